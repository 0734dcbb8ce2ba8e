"""Real child processes, started with each start method, write their outcome into tokens that the
parent reads back: every payload kind, the records and members crossing the boundary both ways,
and the seed's class-level state (inherited under fork, undecided in a child that starts fresh).
Also the exchange's lifetime at interpreter exit."""

import pytest

from pxs_helpers import no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import pickle
import multiprocessing as mp
from pxs_helpers import *
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti
def text(tid, *a):
    return _Runuti.GetText(getattr(_EGilado, tid)).format(*a)
"""


run = snippet_runner(PRELUDE, timeout=120, forbid=("leaked shared_memory", "Traceback"), answer="stdout")


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_children_write_every_payload_kind(snippet, method):
    out = run(snippet, f"""
        METHOD = {method!r}
        assert Mgr._DepInjection(Cmd.eInject)       # the parent tracks child exceptions
        ctx = mp.get_context(METHOD)
        limit = 2000
        for puid, kind in enumerate(PAYLOAD_KINDS, start=2001):
            tok = Mgr.CreateToken(puid, limit)
            tracking = kind != "failure"
            dx = DX(Seed.CheckCreateMasterSeed(), tok._tokenName, limit, tracking)
            assert dx._SetPStartArgs(kind, extra=E.eSuccess)
            p = ctx.Process(target=child_target, args=(dx,))
            p.start()
            p.join(60)
            assert p.exitcode == 0, (kind, p.exitcode)
            assert tok._IsReadyToLoad() is E.eSuccess
            back = tok._ReadUnlink()
            assert not os.path.exists(os.path.join(SHM_DIR, tok._tokenName))
            assert dx._PxsDataExchange__st is DX._ERteDataState.eInit   # the parent's copy stays
            if kind == "exitdata":
                assert type(back) is ExitData and back.errorID is E.eSuccess and back.isProcessSucceeded
                seen = back.exitData
                assert seen["pid"] == p.pid and seen["child_seed"] == p.pid
                assert (seen["parent_seed"], seen["parent_master"]) == (os.getpid(), True)
                assert seen["state"] is DX._ERteDataState.eAttachedToChild
                assert seen["member"] is E.eOpenRteToken and seen["kwargs"]["extra"] is E.eSuccess
                if METHOD == "fork":   # a copy of the parent: its decision came along
                    assert (seen["class_seed"], seen["class_master"]) == (os.getpid(), True)
                else:                  # started fresh: decided there, by the record's restoration
                    assert (seen["class_seed"], seen["class_master"]) == (p.pid, False)
            elif kind == "exception":
                assert type(back) is TSXcp and back.code == E.eWriteRteToken
                n = len(pickle.dumps(exit_data("x" * (limit + 1))))
                assert back.message.endswith(text("eLogMsg_PxsException_TID_015", n, limit))
            else:
                assert back is None
            p.close()
        print("done", METHOD)
    """)
    assert f"done {method}" in out


def test_a_child_started_fresh_begins_undecided(snippet):
    run(snippet, """
        Seed.CheckCreateMasterSeed()                 # the parent is the master
        for method in ("spawn", "fork"):
            q = mp.get_context(method).SimpleQueue()
            p = mp.get_context(method).Process(target=undecided_seed_report, args=(q,))
            p.start()
            pid, seed, master, master_after = q.get()
            p.join(60)
            if method == "spawn":   # its first seed decides: its own process, no master
                assert (seed, master, master_after) == (p.pid, False, False)
            else:                   # inherited: the parent's seed and master flag
                assert (seed, master, master_after) == (os.getpid(), True, True)
    """)


def test_exit_while_daemon_threads_write_and_read_tokens(snippet):
    # one daemon thread is inside a token write (serialising exit data that takes its time), one
    # inside a token read (restoring a payload that takes its time) when the interpreter ends
    out = run(snippet, """
        import threading, time
        assert Mgr._DepInjection(Cmd.eInject)
        inside = {"write": threading.Event(), "read": threading.Event()}

        def slow_restore():
            inside["read"].set()
            while True:
                time.sleep(0.01)

        class SlowToWrite:
            def __reduce__(self):
                inside["write"].set()
                while True:
                    time.sleep(0.01)

        class SlowToRead:
            def __reduce__(self):
                return slow_restore, ()

        w = Mgr.CreateToken(2001)
        r = Mgr.CreateToken(2002)
        assert Mgr.OpenToken(r._tokenName)._WriteClose(exit_data(SlowToRead()), Guide._mstr, 10240) is None
        writer = Mgr.OpenToken(w._tokenName)
        threading.Thread(target=lambda: writer._WriteClose(exit_data(SlowToWrite()), Guide._mstr, 10240),
                         daemon=True).start()
        threading.Thread(target=r._ReadUnlink, daemon=True).start()
        assert inside["write"].wait(30) and inside["read"].wait(30)
        # the parent's own removal of both blocks; the daemon threads never finish theirs
        w._CloseUnlink()
        Mgr.OpenToken(r._tokenName)._CloseUnlink()
        print("exiting", flush=True)
    """)
    assert "exiting" in out


# The views of a block that this process holds: its mappings and its open descriptors.
VIEWS = """
def views(name):
    path = os.path.join(SHM_DIR, name)
    maps = sum(1 for line in open("/proc/self/maps") if line.rstrip().endswith(path))
    fds = sum(1 for f in os.listdir("/proc/self/fd") if os.path.realpath(f"/proc/self/fd/{f}") == path)
    return maps, fds
from tarvikrte._rfw.fwssys.fwmp.latupin import _XProcessTarget
"""
run_in_place = snippet_runner(PRELUDE + VIEWS, timeout=120, forbid=("leaked shared_memory", "Traceback"), answer="stdout")


def test_the_entry_gives_the_block_back_once_it_wrote(snippet):
    """The child's entry maps the token's block itself and unmaps and closes it once it wrote the
    outcome: called in place, the process holds only the views its own token had before."""
    out = run_in_place(snippet, """
        assert Mgr._DepInjection(Cmd.eInject)
        outcomes = [lambda x: x * 2, lambda x: "x" * 5000, lambda x: 1 / 0]
        for puid, target in enumerate(outcomes, start=3001):
            tok = Mgr.CreateToken(puid, 2000)
            dx = DX(Seed.CheckCreateMasterSeed(), tok._tokenName, 2000, True)
            assert dx._SetPStartArgs(5)
            before = views(tok._tokenName)
            try:
                _XProcessTarget(target)(dx)
            except SystemExit as e:
                status = e.code
            assert views(tok._tokenName) == before, (puid, before, views(tok._tokenName))
            assert tok._IsReadyToLoad() is E.eSuccess
            back = tok._ReadUnlink()
            print(puid, status == E.eSuccess, status == E.eWriteRteToken, type(back).__name__)
    """)
    lines = out.splitlines()
    assert lines[0] == "3001 True False _ChildProcExitData", out
    assert lines[1].startswith("3002 False True "), out
    assert lines[2].startswith("3003 False False "), out


def test_the_entry_refuses_a_block_that_is_gone(snippet):
    """A token whose block was removed before the child opened it ends the child with the open's
    status, the target not run, and no view of the name left open."""
    out = run_in_place(snippet, """
        assert Mgr._DepInjection(Cmd.eInject)
        tok = Mgr.CreateToken(3101, 2000)
        name = tok._tokenName
        dx = DX(Seed.CheckCreateMasterSeed(), name, 2000, True)
        assert dx._SetPStartArgs(5)
        tok._CloseUnlink()
        ran = []
        try:
            _XProcessTarget(ran.append)(dx)
        except SystemExit as e:
            print("status", e.code == E.eOpenRteToken, ran, views(name))
    """)
    assert out.strip() == "status True [] (0, 0)", out
