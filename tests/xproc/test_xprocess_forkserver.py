"""A child started through the fork server: the runtime goes on the server's preload list before the
first child, with the host's shared-memory module that the child's result token needs, so that every
child is forked from a server that has imported both (a child that imports them itself pays most of
its start for that), and the application's own list is kept. The child's entry then imports no
module."""

import pytest

BODY = """
import contextlib, io, multiprocessing as mp, os, sys
from xp_helpers import returns
from multiprocessing import forkserver
mp.set_start_method("forkserver")
if PRELOAD is not None:
    mp.set_forkserver_preload(PRELOAD)
# Put first, after the list is set: each module a child of the server imports is told.
forkserver._forkserver._preload_modules.insert(0, "server_import_audit")
import tarvik
with contextlib.redirect_stdout(io.StringIO()):
    tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eEnableAutoStop])
    assert tarvik.StartTarvik()
before = list(forkserver._forkserver._preload_modules)[1:]
children = [tarvik.XProcess(returns) for _ in range(2)]
results = []
for child in children:
    assert child._Start(7) and child._Join(60.0)
    results.append(child._xprocessSuppliedData)
print(before, results)
print(forkserver._forkserver._preload_modules[1:])
with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
"""


# What the targets' module (xp_helpers) imports of the runtime beyond the package's own import.
TARGET_MODULE_NEEDS = {"tarvikrte._rfw.fwssys.fwmp.kizov"}


@pytest.mark.parametrize("preload, expected", [
    (None, ["__main__", "tarvikrte", "multiprocessing.shared_memory"]),
    (["json"], ["json", "tarvikrte", "multiprocessing.shared_memory"]),
    (["json", "tarvikrte"], ["json", "tarvikrte", "multiprocessing.shared_memory"]),
], ids=["default", "application-list", "already-listed"])
def test_the_runtime_is_preloaded_in_the_fork_server(snippet, preload, expected):
    res = snippet(f"PRELOAD = {preload!r}\n" + BODY, timeout=180)
    assert res.returncode == 0, res.stdout + res.stderr
    lines = res.stdout.splitlines()
    assert lines[-2] == f"{preload or ['__main__']!r} [7, 7]", res.stdout + res.stderr
    assert lines[-1] == repr(expected), res.stdout + res.stderr
    # a child imports what its target's module needs (the helpers name the state holder's module,
    # which the package makes at its first import), but nothing of the runtime's own entry
    imported = {ln.split()[-1] for ln in res.stderr.splitlines() if ln.startswith("CHILD IMPORT ")}
    runtime = {n for n in imported if n == "tarvikrte" or n.startswith("tarvikrte.")} - TARGET_MODULE_NEEDS
    assert not runtime and "multiprocessing.shared_memory" not in imported, res.stderr
