"""The proxy's reports: a component's start or stop, and the failure notification with its hold of
the API lock. Whatever the guard and the life-cycle manager behind it do with a failure, the
notifying thread gives back the lock it took before the notification returns; the manager's reply
decides inside that hold and ends it, so that the hand-over to the main task and the manager's own
processing of the failure run without it; while coordinated shut-down is enabled the notification
takes no lock."""

import pytest

from px_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


def test_start_and_stop_reports(snippet):
    out = run(snippet, """
        w = World()
        pxy = w.proxy()
        main = pxy._Sizerim__m
        assert pxy._PxySetLcOperationalState(C.eBeprak, True, main) is True
        assert w.guard.calls[-1] == ("state", C.eBeprak, True, main)
        # the flag reaches the guard as it was given: the guard alone checks it
        assert pxy._PxySetLcOperationalState(C.eBeprak, "yes", main) is True
        assert main._PcSetLcOperationalState(C.eBeprak, 1, main) is True
        assert [c[2] for c in w.guard.calls[-2:]] == ["yes", 1]
        w.guard.accept = False
        assert pxy._PxySetLcOperationalState(C.eBeprak, False, main) is False
        print("@@refused", flush=True)
        assert pxy._PxySetLcOperationalState(-7512, True, main) is False
        assert pxy._PxySetLcOperationalState(C.eBeprak, True, "no task") is False
        assert len(w.guard.calls) == 4
        w.guard.state.flags["isLcCoreOperable"] = False
        print("@@core", flush=True)
        assert pxy._PxySetLcOperationalState(C.eBeprak, True, main) is False and len(w.guard.calls) == 4
    """)
    refused, core = out.split("@@refused")[1].split("@@core")
    assert fault_codes(refused) == [EC.VFE_00387, EC.VFE_00389] and fault_codes(core) == []


START_STOP_FLAG = """
import tarvik
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan
C = tasnan._ELcCompID
assert tarvik.StartTarvik()
try:
    pxy = tasnan._ISizerim._sgltn
    guard, main = pxy._Sizerim__g, pxy._Sizerim__m
    for flag in (1, "yes", None):
        print("@@", repr(flag), flush=True)
        got = (pxy._PxySetLcOperationalState(C.eMainXTask, flag, main),
               main._PcSetLcOperationalState(C.eMainXTask, flag, main))
        assert got == (False, False), (flag, got)
    print("@@ end", flush=True)
    assert not pxy._PxyIsMainXTaskStarted()  # nothing was booked from a wrong flag
finally:
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
print("ok\\n", end="", flush=True)
"""


def test_a_start_stop_flag_that_is_no_bool_is_refused_by_the_guard(snippet):
    # The proxy and its clients hand the flag on unchecked; the real guard refuses it (one fatal
    # line each time) and the report answers False, so no start is booked from 1 or "yes".
    res = snippet(START_STOP_FLAG, timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "ok" in res.stdout.splitlines(), out
    for part in out.split("@@ ")[1:4]:
        assert fault_codes(part) == [EC.VFE_00349, EC.VFE_00349], out


# How the guard and the manager answer a failure: (guard books it, manager replies, bits of the mode,
# the main runnable manages) -> the shut-down action was called.
OUTCOMES = {
    "guard refuses": (False, False, [1], True, False),
    "no reply": (True, False, [1], True, False),
    "reply acted on": (True, True, [1], True, True),
    "reply ignored": (True, True, [2], True, False),
    "reply refused as bad": (True, True, [], True, False),
    "reply not managed by the main runnable": (True, True, [1], False, False),
}


@pytest.mark.parametrize("case", list(OUTCOMES))
def test_a_failure_notified_while_another_thread_waits_leaves_the_api_lock_free(snippet, case):
    accept, reply, bits, managed, acted = OUTCOMES[case]
    out = run(snippet, f"""
        w = World()
        pxy = w.proxy()
        for b in {bits!r}:
            pxy._Sizerim__UpdateLcOpBM(B(b))
        if {managed!r}:
            w.mon._ActivateCsdsByMR(20)
        w.guard.accept = {accept!r}
        if {reply!r}:
            w.guard.manager = manager_of(pxy, w.mon)
        main = pxy._Sizerim__m

        # The notifier waits for the lock another thread holds; it stays alive after its call, so
        # that a lock it kept could not be taken over from an ended thread.
        held, go, notified, leave = (threading.Event() for _ in range(4))
        def holder():
            pxy._Sizerim__LockAPI(True, 0)
            held.set()
            go.wait(60)
            pxy._Sizerim__LockAPI(False, 0)
        def notifier():
            pxy._PxyNotifyLcFailure(C.eMainXTask, fatal(), None)
            notified.set()
            leave.wait(60)
        h = threading.Thread(target=holder); h.start()
        assert held.wait(30)
        n = threading.Thread(target=notifier); n.start()
        time.sleep(0.1)
        assert not notified.is_set()  # it waits for the lock
        go.set()
        assert notified.wait(30)
        h.join(30)
        # While the notifier is still alive, the lock is free for any other thread.
        got = []
        other = threading.Thread(target=lambda: got.append(pxy._PxyGetLcCompFrcView(C.eMainXTask)))
        other.start()
        other.join(30)
        assert not other.is_alive() and len(got) == 1, "the API lock is still held"
        leave.set()
        n.join(30)
        assert [c[:3] for c in w.guard.calls] == [("failure", C.eMainXTask, False)]
        assert (len(main.actions) == 1) == {acted!r}
    """)
    assert EC.VFE_00390 not in fault_codes(out)


def test_a_failure_during_coordinated_shut_down_takes_no_lock(snippet):
    run(snippet, """
        w = World()
        pxy = w.proxy()
        w.guard.manager = manager_of(pxy, w.mon)
        w.mon._EnableCoordinatedShutdown()
        pxy._Sizerim__LockAPI(True, 0)  # held by this thread ...
        done = threading.Event()
        threading.Thread(target=lambda: (pxy._PxyNotifyLcFailure(C.eXTask, fatal()), done.set())).start()
        assert done.wait(30)              # ... and the notification does not wait for it
        pxy._Sizerim__LockAPI(False, 0)
        assert w.guard.calls == [("failure", C.eXTask, True)]
    """)


def test_refused_failure_notifications(snippet):
    out = run(snippet, """
        w = World()
        pxy = w.proxy()
        assert pxy._PxyNotifyLcFailure(-7613, fatal()) is None and w.guard.calls == []
        pxy.CleanUpByOwnerRequest(PASS)
        pxy._PxyNotifyLcFailure(C.eMainXTask, fatal())
        assert w.guard.calls == []
    """)
    assert fault_codes(out) == [EC.VFE_00390]


def test_the_failure_road_of_a_task(snippet):
    """A running framework task fails: its failure check notifies the proxy, the guard books it,
    the manager's reply hands the failure to the main task's shut-down action, coordinated shut-down
    is enabled and the proxy moves to the pre-shut-down mode."""
    run(snippet, """
        from kz_helpers import Worker, new_task, start
        w = World()
        pxy = w.proxy()
        pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal)
        w.mon._ActivateCsdsByMR(20)
        w.guard.manager = manager_of(pxy, w.mon)
        task = new_task(Worker(fail=True), proxy=False)
        task._PcSetSizerim(pxy)
        from kitbase import wait_for
        from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
        ok, came = start(task)
        assert ok and came
        wait_for(lambda: w.guard.calls, "failure notified")
        main = pxy._Sizerim__m
        assert [c[0] for c in w.guard.calls] == ["failure"] and main.actions[0][0] is SD.eRLcFailure
        assert w.mon._isCsdsEnabled and pxy._PxyGetSizerimOperationMode() is MODE.eLcPreShutdown
        assert pxy._Sizerim__apiLockHoldCount == 0
        w.mon._StopCoordinatedShutdown()  # no coordinator here: the task ends its ceasing at once
        assert task.JoinTask(_Timeout.CreateTimeoutMS(30000)) and task.isFailed
        task.CleanUp()
    """)


def test_the_reaction_to_a_failure_runs_without_the_api_lock(snippet):
    """The manager's reaction to a failure stops the other tasks and waits for them, and they ask
    the proxy (taking its API lock) to learn whether they failed: the hand-over to the main task's
    shut-down action and the manager's processing after its reply run with the lock given back, so
    another thread's query answers meanwhile."""
    run(snippet, """
        seen = {}

        def free_for_others(where):
            got = []
            other = threading.Thread(target=lambda: got.append(pxy._PxyGetLcCompFrcView(C.eXTask)))
            other.start()
            other.join(WAIT)
            seen[where] = (pxy._Sizerim__apiLockHoldCount, not other.is_alive() and len(got) == 1)

        class Handing(Main):
            def _ProcShutdownAction(self, sdAction_, failedCompID_=None, frcError_=None, atask_=None):
                free_for_others("hand-over")
                return super()._ProcShutdownAction(sdAction_, failedCompID_, frcError_, atask_)

        w = World(main=lambda: Handing(rbl_=Worker(), tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: RIGHTS}))
        pxy = w.proxy()
        pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal)
        w.mon._ActivateCsdsByMR(20)
        reply = manager_of(pxy, w.mon, process=False)
        def react(comp, err, atask, bPrvRequestReply_):
            reply(comp, err, atask, bPrvRequestReply_)
            free_for_others("processing")
            assert pxy._PxyCheckSDRequest(SD.eRLcFailure)
            w.mon._EnableCoordinatedShutdown()
            pxy._PxyCheckSetCurSDPhase(SD.eRLcFailure)
        w.guard.manager = react
        pxy._PxyNotifyLcFailure(C.eXTask, fatal())
        assert seen == {"hand-over": (0, True), "processing": (0, True)}, seen
        assert pxy._Sizerim__m.actions[0][0] is SD.eRLcFailure
        assert pxy._PxyGetSizerimOperationMode() is MODE.eLcPreShutdown and pxy._Sizerim__apiLockHoldCount == 0
    """)
