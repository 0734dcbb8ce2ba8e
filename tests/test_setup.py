"""The set-up as a new user meets it. A build for another interpreter than CPython 3.11 is refused at
once, with a message that names the interpreter found, before anything is compiled (the runtime uses
that version's interpreter internals): pip refuses through the project's requires-python, a direct
CMake build through its own check, the project's scripts before they make a virtual environment.
The scripts say which system packages they are about to install before they run apt-get."""

import os
import shutil
import subprocess
import sys
import tempfile
import tomllib
from pathlib import Path

import pytest
from packaging.specifiers import SpecifierSet

ROOT = Path(__file__).resolve().parents[1]


def test_pip_admits_only_python_3_11():
    spec = SpecifierSet(tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["requires-python"])
    assert [v for v in ("3.11.0", "3.11.7", "3.11.12") if v not in spec] == []
    assert [v for v in ("3.10.13", "3.12.0", "3.12.1", "3.13.0", "3.14.0", "4.0") if v in spec] == []


def other_interpreters():
    """The interpreters of other versions that this machine has (none: the cases are skipped)."""
    found = []
    pyenv = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    for minor in (10, 12, 13):
        name = f"python3.{minor}"
        candidates = [shutil.which(name)] + sorted(str(p) for p in pyenv.glob(f"3.{minor}.*/bin/{name}"))
        for exe in filter(None, candidates):
            ok = subprocess.run([exe, "-c", f"import sys; assert sys.version_info[:2] == (3, {minor})"],
                                capture_output=True).returncode == 0
            if ok:
                found.append(pytest.param(exe, f"3.{minor}", id=name))
                break
    return found or [pytest.param(None, None, marks=pytest.mark.skip(reason="no other Python on this machine"))]


@pytest.mark.timeout(120)
@pytest.mark.parametrize("exe, version", other_interpreters())
def test_cmake_refuses_another_python_before_compiling(exe, version):
    cmake = shutil.which("cmake") or shutil.which("cmake", path=os.path.dirname(sys.executable))
    if cmake is None:
        pytest.skip("no cmake")
    with tempfile.TemporaryDirectory() as build:
        res = subprocess.run([cmake, "-S", str(ROOT), "-B", build, f"-DPython_EXECUTABLE={exe}"],
                             capture_output=True, text=True)
        compiled = list(Path(build).rglob("*.o"))
    out = " ".join((res.stdout + res.stderr).split())
    assert res.returncode != 0, out
    assert f"tarvikrte builds only for CPython 3.11, but {exe} is CPython {version}" in out, out
    assert compiled == []


@pytest.mark.timeout(120)
@pytest.mark.parametrize("exe, version", other_interpreters())
def test_the_scripts_refuse_another_python_before_making_an_environment(exe, version):
    with tempfile.TemporaryDirectory() as tmp:
        venv = Path(tmp) / "venv"
        env = {k: v for k, v in os.environ.items() if k != "VIRTUAL_ENV"}
        env.update(PYTHON=exe, TARVIKRTE_VENV=str(venv))
        res = subprocess.run(["bash", "-c", ". scripts/_env.sh && ensure_python_env"], cwd=ROOT, env=env,
                             capture_output=True, text=True)
        made = venv.exists()
    assert res.returncode != 0, res.stdout + res.stderr
    assert f"tarvikrte builds only for CPython 3.11, but {exe} is CPython {version}" in res.stderr, res.stderr
    assert not made


def test_the_scripts_say_what_they_install_before_apt_get_runs():
    # As root, without g++ and clang: the missing packages are named before the first apt-get call
    # (a stand-in apt-get that only reports its call).
    with tempfile.TemporaryDirectory() as tmp:
        bin_ = Path(tmp)
        (bin_ / "id").write_text("#!/bin/sh\necho 0\n")
        (bin_ / "apt-get").write_text("#!/bin/sh\necho \"apt-get called: $*\" >&2\n")
        for tool in ("id", "apt-get"):
            (bin_ / tool).chmod(0o755)
        env = {"PATH": str(bin_), "TARVIKRTE_NEED_CLANG": "1"}
        res = subprocess.run([shutil.which("bash"), "-c", ". scripts/_env.sh && ensure_system_packages"], cwd=ROOT,
                             env=env, capture_output=True, text=True)
    err = res.stderr
    assert res.returncode == 0, err
    said = err.find("installing the missing system packages")
    assert 0 <= said < err.find("apt-get called: update"), err
    assert "g++" in err[said:err.find("\n", said)] and "clang" in err[said:err.find("\n", said)], err
