"""The one list of deliverables: what the build made is what the package loads and installs."""

import importlib.machinery
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tarvikrte

# The one extension module that holds every deliverable's face.
FACES = "_native.faces"


def _BuiltModules(root=None):
    root = root or Path(tarvikrte.__file__).parent
    suffixes = sorted(importlib.machinery.EXTENSION_SUFFIXES, key=len, reverse=True)
    found = set()
    for f in root.rglob("*.so"):
        if f.name.startswith("lib"):  # the shared libraries beside the modules
            continue
        suffix = next(s for s in suffixes if f.name.endswith(s))
        found.add(".".join(f.relative_to(root).with_name(f.name[: -len(suffix)]).parts))
    return found


def test_every_listed_deliverable_is_made_by_the_one_module_of_faces_and_loaded():
    from tarvikrte._native import faces, loader

    for rel in sorted(loader.LAZY):  # made when first imported (tests/native/test_import_contract.py)
        importlib.import_module("tarvikrte." + rel)
    listed = tarvikrte._DELIVERABLES
    assert len(listed) == len(set(listed))
    # The package holds the one module of faces and nothing else: the test-support modules lie
    # beside it, in a package of their own.
    assert _BuiltModules() == {FACES}
    # The faces register by their module's last name.
    assert set(faces._Faces()) == {n.rsplit(".", 1)[-1] for n in listed}
    for name in listed:
        mod = sys.modules["tarvikrte." + name]
        assert mod.__name__ == mod.__spec__.name == "tarvikrte." + name
        assert mod.__file__ == faces.__file__
        parent, _, last = mod.__name__.rpartition(".")
        assert getattr(sys.modules[parent], last) is mod
        # Loaded, as the import system marks a module it has loaded: every later import of it (the
        # host's serialiser imports the module of each name it dumps or loads) reads the mark.
        assert mod.__spec__._initializing is False


def test_a_face_runs_on_a_module_marked_as_the_import_system_marks_one_it_executes(snippet):
    # While its face runs, a module's spec carries the mark the import system's own loading gives (a
    # read of a name the module lacks asks the mark); after, loaded or failed, it no longer does.
    # The loader runs on a package of its own here, with faces that only record what they see.
    res = snippet("""
        import os, sys, tempfile, types
        from tarvikrte._native import loader
        root = tempfile.mkdtemp()
        os.mkdir(os.path.join(root, "sub"))
        open(os.path.join(root, "sub", "__init__.py"), "w").close()
        pkg = types.ModuleType("fakepkg")
        pkg.__path__ = [root]
        sys.modules["fakepkg"] = pkg
        seen = []

        class Faces:
            __file__ = os.path.join(root, "faces.so")

            @staticmethod
            def _Create(spec_):
                return types.ModuleType(spec_.name)

            @staticmethod
            def _Exec(module_):
                seen.append((module_, module_.__spec__._initializing))
                if module_.__name__.endswith("bad"):
                    raise RuntimeError("face failed")

        loader._LoadFaces = lambda: Faces
        loader.DELIVERABLES, loader.LAZY = ("sub.good", "sub.bad"), frozenset()
        try:
            loader.LoadAll("fakepkg")
        except RuntimeError:
            pass
        print([(m.__name__, during, m.__spec__._initializing) for m, during in seen])
        print(sorted(n for n in sys.modules if n.startswith("fakepkg.sub.")))
    """, check=True)
    assert res.stdout.splitlines() == [
        "[('fakepkg.sub.good', True, False), ('fakepkg.sub.bad', True, False)]", "['fakepkg.sub.good']"], res.stdout


def test_the_packages_of_the_tree_are_made_as_the_import_system_makes_them():
    # The loader makes the packages that hold the deliverables itself; each is the module the
    # import system makes from the same directory, and a package whose __init__ holds code runs it.
    root = Path(tarvikrte.__file__).parent
    packages = sorted(".".join(("tarvikrte",) + d.relative_to(root).parts) for d in
                      (p.parent for p in root.rglob("__init__.py")) if d != root)
    assert "tarvikrte._rfw.fwssys.fwcore.types" in packages
    for name in packages:
        mod = sys.modules[name]
        parent, _, last = name.rpartition(".")
        ref = importlib.machinery.PathFinder.find_spec(name, sys.modules[parent].__path__)
        spec = mod.__spec__
        assert (spec.name, spec.origin, spec.submodule_search_locations, spec.cached, spec.parent,
                spec.has_location, type(spec.loader)) == (ref.name, ref.origin, ref.submodule_search_locations,
                                                         ref.cached, ref.parent, ref.has_location, type(ref.loader))
        assert (mod.__file__, mod.__path__, mod.__cached__, mod.__package__, mod.__loader__) == (
            spec.origin, spec.submodule_search_locations, spec.cached, name, spec.loader)
        assert "__builtins__" in vars(mod) and getattr(sys.modules[parent], last) is mod
    from tarvik import ITask
    assert tarvikrte.api.ITask is ITask  # the one package whose __init__ holds code


def test_a_deliverable_imported_by_its_dotted_name_holds_its_classes(snippet):
    res = snippet("""
        import pickle
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe
        import tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kedriz as kedriz
        card = kedriz._Kedriz(runPhaseFreqMS_=7)
        print(marufe._ETaskType.__module__, kedriz._Kedriz.__module__, type(card).__qualname__)
        print(pickle.loads(pickle.dumps(marufe._ETaskType.eKozofu)) is marufe._ETaskType.eKozofu)
    """, check=True)
    assert res.stdout.splitlines() == [
        "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kedriz _Kedriz", "True"]


def test_the_installed_package_holds_no_test_support_module(tmp_path):
    # `pip install .` installs what the build's install rules name: every deliverable, never the
    # modules that the build tree carries for the tests.
    build_dir = Path(tarvikrte.__file__).parent.parent.parent  # <build>/python/tarvikrte
    cmake = shutil.which("cmake")
    assert cmake, "cmake is not on the path"
    res = subprocess.run([cmake, "--install", str(build_dir), "--prefix", str(tmp_path)],
                         capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stdout + res.stderr
    assert _BuiltModules(tmp_path / "tarvikrte") == {FACES}
    assert sorted(p.name for p in tmp_path.iterdir()) == ["tarvik", "tarvikrte"]
    # Nor the build tree's redirects from the test-support modules' former place.
    assert sorted(p.name for p in (tmp_path / "tarvikrte" / "_native").glob("*.py")) == ["__init__.py", "loader.py"]


def test_the_build_tree_hands_out_the_test_support_modules_at_their_former_place_too():
    # Scripts written before they left the runtime's package import them from there.
    import tarvikrte_testing.fakes
    import tarvikrte_testing.probe
    from tarvikrte._native import fakes, probe

    assert fakes is tarvikrte_testing.fakes and probe is tarvikrte_testing.probe
    assert sys.modules["tarvikrte._native.fakes"] is tarvikrte_testing.fakes


@pytest.mark.parametrize("enabled", [True, False])
def test_loading_leaves_the_callers_collector_setting(snippet, enabled):
    # The collector is off while the package loads, and the caller's setting comes back after.
    res = snippet(f"import gc\nif not {enabled}: gc.disable()\nimport tarvikrte\nprint(gc.isenabled())\n")
    assert res.returncode == 0 and res.stdout.strip() == str(enabled), res.stdout + res.stderr


@pytest.mark.parametrize("flags", ["os.RTLD_NOW", "os.RTLD_NOW | os.RTLD_GLOBAL", "os.RTLD_LAZY"])
def test_loading_leaves_the_callers_loading_mode_of_shared_objects(snippet, flags):
    # The package's shared objects load with their functions bound on first call; the host's mode
    # for every later extension module is the caller's again once the package is loaded.
    code = (f"import os, sys\nsys.setdlopenflags({flags})\nimport tarvikrte\n"
            f"print(sys.getdlopenflags() == ({flags}))\nimport _ctypes\nprint(sys.getdlopenflags() == ({flags}))\n")
    res = snippet(code)
    assert res.returncode == 0 and res.stdout.split() == ["True", "True"], res.stdout + res.stderr


@pytest.mark.parametrize("frozen", [False, True])
def test_loading_leaves_no_young_objects_and_the_callers_frozen_ones(snippet, frozen):
    # Without frozen objects of the caller, the package's objects land in the oldest generation: the
    # first young collection after the load walks only what was made after it. A caller's frozen
    # objects stay frozen (the interpreter may free some of its own frozen objects meanwhile, so the
    # check follows one of the caller's: a frozen object is in no generation that gc lists).
    code = (
        "import gc\n"
        "marker = [object()]\n"
        f"if {frozen}: gc.freeze()\n"
        "walked = [0]\n"
        "def seen(phase, info):\n"
        "    if phase == 'start' and info['generation'] == 0:\n"
        "        walked.append(len(gc.get_objects(0)))\n"
        "gc.callbacks.append(seen)\n"
        "import tarvikrte\n"
        "made = [[] for _ in range(10 * gc.get_threshold()[0])]\n"
        f"still_frozen = not any(o is marker for o in gc.get_objects()) if {frozen} else True\n"
        "print(max(walked) < 2 * gc.get_threshold()[0], still_frozen)\n"
    )
    res = snippet(code)
    assert res.returncode == 0, res.stdout + res.stderr
    young_ok, frozen_ok = res.stdout.split()
    assert frozen_ok == "True"
    if not frozen:
        assert young_ok == "True"
