"""Host modules that only rare paths need are imported on first use, not with the package; those
that a run needs but the package's loading does not (the host's tracebacks, patterns and
serialiser) on first use or ahead of the next fork, on the forking thread; every other host module
the runtime calls is imported with the package. So a fork never happens while another thread
imports one of them (it would leave the child an import lock nobody gives back)."""

import textwrap

import pytest

# The start of a fork test's script, after its imports: a finder that makes every later import
# run its module slowly, setting `started` as the first such module starts to run. Its loader
# derives from no base of the host's import package, which imports the host's patterns.
SLOW_IMPORTS = """
started = threading.Event()
class SlowImports:
    def find_spec(self, name, path=None, target=None):
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        if spec is None or spec.loader is None:
            return spec
        real = spec.loader
        class Loader:
            def create_module(self, spec):
                return real.create_module(spec)
            def exec_module(self, mod):
                started.set()
                time.sleep(0.5)
                real.exec_module(mod)
        spec.loader = Loader()
        return spec

"""

# The end of a fork test's script: the parent joins its thread, then waits for the forked child
# and prints its exit code, or "child hung" once a generous bound has passed.
REAP_FORKED_CHILD = """
t.join()
deadline = time.monotonic() + 20
while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
    time.sleep(0.05)
if done[0] == 0:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    print("child hung")
else:
    print("child", os.waitstatus_to_exitcode(done[1]))
"""

RARE = ("inspect", "ast", "multiprocessing", "argparse", "platform", "logging")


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


def test_lazily_built_classes_derive_from_their_host_bases_and_work(snippet, tmp_path):
    res = snippet(f"""
        import argparse, inspect, sys
        from tarvikrte._rfw.fwssys.fwcore.base import gevasek, muzuk
        from tarvikrte._rfwa import gunim
        sig = muzuk._CallableSignature
        print(issubclass(sig, inspect.Signature), sig.IsSignatureMatchingRunExecutableCallback(lambda: 0))
        print(issubclass(gevasek._Gevasek, argparse.ArgumentParser), gevasek._Gevasek().isErrorFree)
        print("logging" in sys.modules)
        import logging
        h = gunim._RDFileHandler({str(tmp_path / "f.log")!r})
        print(issubclass(gunim._RDFileHandler, logging.FileHandler), gunim._RDFileHandler.__module__)
        h.close()
    """, check=True)
    assert res.stdout.splitlines() == ["True True", "True True", "False", "True tarvikrte._rfwa.gunim"]


def test_the_runtime_imports_no_module_on_a_thread_once_the_package_is_loaded(snippet):
    # the first log line and its platform query, a task created, run and joined through the task
    # manager, a refused start (an error report), a thread target's callback spec
    res = snippet("""
        import os, sys, threading
        sys.path.insert(0, os.path.join(os.getcwd(), "tests", "taskmgr"))
        from tm_standins import manager, Worker
        from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
        from tarvikrte._rfw.fwssys.fwcore.types import sidalir
        from tarvikrte._rfw.fwssys.fwcore.base import sotuf
        imported = []
        class Watch:
            def find_spec(self, name, path=None, target=None):
                imported.append(name)
        sys.meta_path.insert(0, Watch())
        def work():
            gofeze._XLogInfo("first line")
            SI = sidalir._SystemInfo
            SI._IsPlatformWindows(), SI._IsPlatformLinux(), SI._GetPythonVer(), SI._GetPlatform()
            tm = manager()
            w = Worker(runs=3)
            assert tm.JoinTask(tm.CreateTask(rbl_=w, bStart_=True)) and w.runs == 3
            assert not tm.StartTask(424242)
            sotuf._Sotuf(work)
            tm.CleanUp()
        t = threading.Thread(target=work)
        t.start()
        t.join(60)
        print("imported", imported)
    """, check=True)
    assert res.stdout.splitlines()[-1] == "imported []", res.stdout + res.stderr


def test_a_fork_while_another_thread_writes_the_first_log_line(snippet):
    # Every import made after the package loaded runs its module slowly: a fork while the logging
    # thread imports leaves the child that module's import lock, held by no thread of the child.
    res = snippet(textwrap.dedent("""
        import importlib.machinery, os, sys, threading, time
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging import gofeze

    """) + SLOW_IMPORTS + textwrap.dedent("""
        sys.meta_path.insert(0, SlowImports())
        t = threading.Thread(target=gofeze._XLogInfo, args=("first line of the process",))
        t.start()
        time.sleep(0.2)
        pid = os.fork()
        if pid == 0:
            gofeze._XLogInfo("child logs")
            os._exit(0)
    """) + REAP_FORKED_CHILD, timeout=60)
    assert res.returncode == 0 and res.stdout.splitlines()[-1] == "child 0", res.stdout + res.stderr


@pytest.mark.parametrize("module, pending", [("_rfw.fwssys.fwerrh.satobi", "_EFwErrorCode"),
                                             ("_rfw.fwtdb.gilado", "_EGilado")])
def test_a_module_whose_enumeration_is_built_when_first_read_answers_missing_names_as_the_host(
        snippet, module, pending):
    res = snippet(f"""
        import importlib
        m = importlib.import_module("tarvikrte.{module}")
        print(hasattr(m, "noSuchName"), getattr(m, "noSuchName", "default"))
        try:
            m.noSuchName
        except AttributeError as e:
            print(type(e).__name__, e)
        print(getattr(m, {pending!r}).__name__, {pending!r} in vars(m))
    """, check=True)
    assert res.stdout.splitlines() == ["False default",
                                       f"AttributeError module 'tarvikrte.{module}' has no attribute 'noSuchName'",
                                       f"{pending} True"]


DEFERRED = ("traceback", "re", "_pickle")


def test_the_package_loads_without_the_modules_a_run_imports_on_first_use_or_fork(snippet):
    res = snippet(f"""
        import os, sys
        import tarvik
        tarvik.IsTarvikAvailable()
        print(sorted(m for m in {DEFERRED!r} if m in sys.modules))
        from tarvikrte._rfw.fwssys.fwcore.types import sidalir
        from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
        S = sidalir._SystemInfo
        print(S._IsPlatformLinux(), S._IsPlatformWindows(), S._IsPlatformMacOS(), "re" in sys.modules)
        print(S._SystemInfo__IsPlatform("LINUX"), S._SystemInfo__IsPlatform("Lin.x"), S._SystemInfo__IsPlatform("Lin"))
        import re
        print(sidalir.re is re, _Timeout._Timeout__cpHexString is _Timeout._Timeout__cpHexString)
        print(_Timeout._Timeout__cpHexString.pattern, _Timeout._Timeout__cpHexString.flags & re.IGNORECASE != 0)
    """, check=True)
    assert res.stdout.splitlines() == ["[]", "True False False False", "True True False", "True True",
                                       r"^\s*0x([0-9A-F]+)\s*$ True"], res.stdout + res.stderr


def test_a_fork_imports_the_modules_a_run_imports_on_first_use_ahead_of_it(snippet):
    res = snippet(f"""
        import os, sys
        import tarvikrte
        print(sorted(m for m in {DEFERRED!r} if m in sys.modules))
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(w, repr(sorted(m for m in {DEFERRED!r} if m in sys.modules)).encode())
            os._exit(0)
        os.close(w)
        print(os.read(r, 1000).decode())
        print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        print(sorted(m for m in {DEFERRED!r} if m in sys.modules))
    """, check=True, timeout=60)
    assert res.stdout.splitlines() == ["[]", str(sorted(DEFERRED)), "0", str(sorted(DEFERRED))], res.stdout


def test_a_fork_while_another_thread_imports_a_module_on_first_use(snippet):
    # A time-out given as a hexadecimal text compiles the runtime's pattern on first use, importing
    # the host's patterns on that thread, slowly here: the fork waits for that import, and the child
    # uses the pattern without waiting for a lock of a thread it does not have.
    res = snippet(textwrap.dedent("""
        import importlib.machinery, os, sys, threading, time
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout

    """) + SLOW_IMPORTS + textwrap.dedent("""
        assert "re" not in sys.modules
        sys.meta_path.insert(0, SlowImports())
        t = threading.Thread(target=_Timeout, args=("0x10",))
        t.start()
        assert started.wait(30)
        pid = os.fork()
        if pid == 0:
            _Timeout("0x20")
            os._exit(0)
    """) + REAP_FORKED_CHILD, timeout=60)
    assert res.returncode == 0 and res.stdout.splitlines()[-1] == "child 0", res.stdout + res.stderr
