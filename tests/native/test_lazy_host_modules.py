"""Host modules that only rare paths need are imported on first use, not with the package."""

import pytest

RARE = ("inspect", "ast", "multiprocessing", "argparse", "platform")


def test_the_package_loads_without_the_rarely_needed_host_modules(snippet):
    res = snippet(f"""
        import sys
        import tarvikrte
        print(sorted(m for m in {RARE!r} if m in sys.modules))
        from tarvikrte._rfw.fwssys.fwcore.types import sidalir
        print(sidalir._SystemInfo._GetCpuCoresCount() > 0, "multiprocessing" in sys.modules)
        import multiprocessing, platform
        print(sidalir._PyCpuCount is multiprocessing.cpu_count, sidalir.platform is platform)
    """, check=True)
    assert res.stdout.splitlines() == ["[]", "True True", "True True"]


@pytest.mark.parametrize("module, names, host", [
    ("_rfw.fwssys.fwcore.base.muzuk", ["_PyIsFunction", "_PyIsMethod", "_PyParameter", "_PySignature"],
     ["inspect.isfunction", "inspect.ismethod", "inspect.Parameter", "inspect.Signature"]),
    ("_rfw.fwssys.fwcore.base.sotuf", ["_PyIsFunction", "_PyIsMethod", "_PyIsModule", "_PyIsClass"],
     ["inspect.isfunction", "inspect.ismethod", "inspect.ismodule", "inspect.isclass"]),
    ("_rfw.fwssys.fwcore.base.gevasek", ["_PyHelpFormatter", "_PyArgumentError", "_PyArgumentParser", "_"],
     ["argparse.HelpFormatter", "argparse.ArgumentError", "argparse.ArgumentParser", "gettext.gettext"]),
])
def test_lazily_bound_names_are_the_host_objects(snippet, module, names, host):
    res = snippet(f"""
        import importlib, argparse, gettext, inspect
        m = importlib.import_module("tarvikrte.{module}")
        print([getattr(m, n) is eval(h) for n, h in zip({names!r}, {host!r})])
        try:
            m.noSuchName
        except AttributeError as e:
            print(e)
    """, check=True)
    assert res.stdout.splitlines() == [str([True] * len(names)),
                                       f"module 'tarvikrte.{module}' has no attribute 'noSuchName'"]


def test_lazily_built_classes_derive_from_their_host_bases_and_work(snippet):
    res = snippet("""
        import argparse, inspect
        from tarvikrte._rfw.fwssys.fwcore.base import gevasek, muzuk
        sig = muzuk._CallableSignature
        print(issubclass(sig, inspect.Signature), sig.IsSignatureMatchingRunExecutableCallback(lambda: 0))
        print(issubclass(gevasek._Gevasek, argparse.ArgumentParser), gevasek._Gevasek().isErrorFree)
    """, check=True)
    assert res.stdout.splitlines() == ["True True", "True True"]
