"""The shut-down coordinator: the per-task time-outs of its passes, the order of its gates
(executable tasks before framework tasks, the monitor's gate flags), the waits for the shut-down
requests with the main task's ceasing alive counter counted per poll and per block while the main
runnable manages the shut-down, the unexpected shut-down request, a coordinated shut-down stopped
under way, a block whose mutex stays taken, and real framework tasks walked through the three
gates."""

import os
import sys
import threading
import time

import pytest

from lm_helpers import CS, E, F, M, S, SD, TT, XS, monitor, register, reports, wait_for  # noqa: F401
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc import mesovok, zukila
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import bobnip, fukud

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fwtask"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fwthread"))

GF = bobnip._ELcCeaseGateFlag
C = fukud._LcSDCoordinator


class Recorder(fakes.Mutex):
    """A cease part's mutex that records each take within a time-out: (task, time-out in ms)."""

    def __init__(self, log, uid, on_wait=None):
        super().__init__()
        self.log, self.uid, self.on_wait = log, uid, on_wait

    def OnTakeWait(self, ms):
        self.log.append((self.uid, ms))
        if self.on_wait is not None:
            self.on_wait(self.uid)


def ready(m, log, uid, xtask=False, ttype=None, on_wait=None):
    """A registered task whose cease part (with a recording mutex) waits at prepare ceasing."""
    register(m, uid, xtask=xtask, ttype=ttype)
    return m._CreateCeaseTLB(uid, Recorder(log, uid, on_wait), False)


def gates(c):
    return int(c._LcCeaseTLB__cgf)


def running(m, managed=False):
    if managed:
        m._ActivateCsdsByMR(20)
    m._EnableCoordinatedShutdown()
    return m


@pytest.mark.parametrize("kind, n, share", [
    ("xt", 1, 10000), ("xt", 2, 5000), ("xt", 9, 1111),
    ("fw", 1, 200), ("fw", 9, 200), ("fw", 10, 1000), ("fw", 11, 909),
])
def test_per_task_time_outs(monitor, kind, n, share):
    m, log = monitor(), []
    parts = [ready(m, log, 1101 + i, xtask=kind == "xt") for i in range(n)]
    running(m)
    C(m)._ExecuteCoordinatedCeasingGate()
    assert sorted(log) == [(1101 + i, share) for i in range(n)]
    assert all(gates(c) == int(GF.ebfCeasingGate) for c in parts)


def test_the_three_gates_executable_tasks_first(monitor, reports):
    m, log = monitor(), []
    fw = [ready(m, log, 1101), ready(m, log, 1102)]
    xt = [ready(m, log, 1201, xtask=True)]
    main = ready(m, log, 1100, ttype=TT.eBeprakTask)  # the guard drives: the main block is opened too
    running(m)
    c = C(m)
    assert c._LcSDCoordinator__act is None and not c._LcSDCoordinator__bM
    c._ExecuteCoordinatedCeasingGate()
    assert [u for u, _ in log] == [1201, 1100, 1102, 1101]  # youngest first within a kind
    assert m._LcMonitorImpl__m & F.ebfCeasingGate and not m._isCsdsPreShutdownGateOpened
    del log[:]
    c._ExecuteCoordinatedPreShutdownGate()  # the pre-shut-down request is current: no wait
    m._HMDivCD(SD.eRShutdown)
    c._ExecuteCoordinatedShutdownGate()
    assert [u for u, _ in log] == [1201, 1100, 1102, 1101] * 2
    assert all(gates(p) == 7 for p in fw + xt + [main])
    assert m._isCsdsPreShutdownGateOpened and m._isCsdsShutdownGateOpened and m._isCsdsRunning
    assert reports() == []


def test_the_main_runnable_driving_counts_its_life_sign(monitor):
    m, log = monitor(), []
    part = ready(m, log, 1101)
    xpart = ready(m, log, 1201, xtask=True)
    main = ready(m, log, 1100, ttype=TT.eBeprakTask)
    running(m, managed=True)
    c = C(m)
    assert c._LcSDCoordinator__bM
    c._ExecuteCoordinatedCeasingGate()
    assert [u for u, _ in log] == [1201, 1101] and gates(main) == 0  # the driving main task opens none
    assert main.ceaseAliveCounter == 2  # one per block
    c._ExecuteCoordinatedPreShutdownGate()
    assert main.ceaseAliveCounter == 4  # the request was current: no poll counted
    c._ExecuteCoordinatedShutdownGate()  # the request stays pre-shut-down: 50 polls, then the passes
    assert main.ceaseAliveCounter == 4 + 50 + 2
    assert gates(part) == gates(xpart) == 7 and gates(main) == 0 and m._isCsdsShutdownGateOpened


def test_an_unexpected_shut_down_request_stops_the_coordinated_shut_down(monitor, reports):
    rs, xh = zukila._HCLZ(), mesovok._MesovokHistory(4711)
    m, log = monitor(rs, xh), []
    part = ready(m, log, 1101)
    running(m)
    c = C(m)
    c._ExecuteCoordinatedCeasingGate()
    m._HMDivCD(SD.eRShutdown)
    c._ExecuteCoordinatedPreShutdownGate()
    assert E.VFE_00421 in reports()
    assert not m._isCsdsRunning and not m._isCsdsPreShutdownGateOpened and gates(part) == int(GF.ebfCeasingGate)
    assert rs._HMLZAJ() and not xh.IsLcExecutionStateSet(XS.eShutdownPassed)


def test_a_stop_under_way_skips_the_rest_of_the_gate(monitor):
    m, log = monitor(), []
    stop_at = lambda uid: uid == 1203 and m._StopCoordinatedShutdown()  # noqa: E731
    xt = [ready(m, log, 1201 + i, xtask=True, on_wait=stop_at) for i in range(5)]
    fw = ready(m, log, 1101)
    running(m)
    c = C(m)
    c._ExecuteCoordinatedCeasingGate()
    # Youngest first: 1205, 1204, 1203 opened (the stop came while 1203 was opened); the rest and
    # the framework pass are skipped; the gate's flag is set all the same.
    assert [u for u, _ in log] == [1205, 1204, 1203]
    assert [gates(p) for p in xt] == [0, 0, 1, 1, 1] and gates(fw) == 0
    assert m._LcMonitorImpl__m & F.ebfCeasingGate
    # A request wait that begins without a running shut-down ends at its first poll.
    c._ExecuteCoordinatedShutdownGate()
    assert m._isCsdsShutdownGateOpened and len(log) == 3


def test_a_block_whose_mutex_stays_taken_keeps_its_gate_closed(monitor):
    """The task of the older block takes its mutex while the coordinator opens the younger one's
    gate (the collection before asks every block's state under its mutex) and keeps it."""
    m, log = monitor(), []
    register(m, 1101)
    md = Recorder(log, 1101)
    held = m._CreateCeaseTLB(1101, md, False)
    taken, done = threading.Event(), threading.Event()

    def hold():
        md.Take()
        taken.set()
        done.wait(60)
        md.Give()

    holder = threading.Thread(target=hold)
    other = ready(m, log, 1102, on_wait=lambda uid: taken.is_set() or (holder.start(), taken.wait(30)))
    running(m)
    C(m)._ExecuteCoordinatedCeasingGate()  # 200 ms for each framework task
    done.set()
    holder.join(30)
    assert [u for u, _ in log] == [1102, 1101]
    assert gates(held) == 0 and gates(other) == int(GF.ebfCeasingGate)


def test_a_coordinator_before_the_ceasing_gate_has_no_lists(monitor):
    m, log = monitor(), []
    part = ready(m, log, 1101)
    running(m)
    c = C(m)
    c._ExecuteCoordinatedPreShutdownGate()
    assert log == [] and gates(part) == 0 and m._isCsdsPreShutdownGateOpened


# ---------------------------------------------------------------------------------------------
# Real framework tasks
# ---------------------------------------------------------------------------------------------
def test_real_framework_tasks_pass_the_three_gates(monitor, reports):
    """A framework task running an engine runnable and a framework thread driving a user task cease
    as the coordinator, driven by the guard's thread, opens their gates in turn."""
    from kz_helpers import Worker, new_task, start
    from fw_helpers import driven_thread, start as start_thread
    from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout

    class Ceasing(Worker):
        def __init__(self):
            super().__init__(period=2)
            self.teardowns = 0
            self._xcard.cyclicCeaseTimespanMS = 5

        def _TearDownExecutable(self):
            self.teardowns += 1
            return True

    class UserTask:
        def __init__(self):
            self.teardowns, self.ran = 0, threading.Event()

        def SetUpXTask(self, *a, **kw):
            return True

        def RunXTask(self, *a, **kw):
            self.ran.set()
            return True

        def TearDownXTask(self):
            self.teardowns += 1
            return True

    m = monitor()
    rbl, user = Ceasing(), UserTask()
    task = new_task(rbl)
    thread = driven_thread(user, 2)
    ok, came = start(task)
    assert ok and came and start_thread(thread)
    assert rbl.cycle.wait(30) and user.ran.wait(30)
    uids = [task.dtaskUID, thread.dtaskUID]
    wait_for(lambda: all(u in m._LcMonitorImpl__tt for u in uids), "blocks registered")

    m._EnableCoordinatedShutdown()  # the guard drives (the main runnable did not take it over)
    assert task.StopTask() and thread.StopTask()
    coordinated = threading.Event()

    def guard():
        c = C(m)
        c._ExecuteCoordinatedCeasingGate()
        if m._isCsdsRunning:
            c._ExecuteCoordinatedPreShutdownGate()
        m._HMDivCD(SD.eRShutdown)  # the shut-down request, recorded as the proxy records it
        if m._isCsdsRunning:
            c._ExecuteCoordinatedShutdownGate()
        coordinated.set()

    th = threading.Thread(target=guard)
    th.start()
    assert coordinated.wait(60)
    parts = [m._LcMonitorImpl__tt[u].lcCeaseTLB for u in uids]
    wait_for(lambda: all(p._isDeceased for p in parts), "deceased")
    m._StopCoordinatedShutdown()
    th.join(30)
    for t in (task, thread):
        assert t.JoinTask(_Timeout.CreateTimeoutMS(30000))
    assert [gates(p) for p in parts] == [7, 7] and rbl.teardowns == 1 and user.teardowns == 1
    assert m._isCsdsShutdownGateOpened and [c for c in reports() if c.name.startswith("VFE")] == []
    task.CleanUp()
    thread.CleanUp()


@pytest.mark.parametrize("release, warnings", [(True, 1), (False, 0)])
def test_a_task_that_never_creates_its_cease_part(snippet, release, warnings):
    """The collection waits 11000 ms for a live task without a cease part, reports it once in
    release mode only, records it as late, and the coordinator opens the gates of the tasks that
    were ready."""
    res = snippet(f"""
        import sys, threading, time
        sys.path[:0] = ["tests/lcmon", "tests"]
        from lm_helpers import M, PASS, register, card
        from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
        from tarvikrte._rfw.fwssys.fwcore.lc import mesovok, zukila
        from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import fukud
        from tarvikrte._rfw.fwssys.fwcore.logging import fanibil
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as CMD
        LL = fanibil._ELogLevel
        fanibil._LogConfig._DepInjection(CMD.eInject, bRelMode_={release!r}, eLogLevel_=LL.eError,
                                         eUserLogLevel_=LL.eInfo, bVSEMode_=False)
        m = M(PASS, zukila._HCLZ(), mesovok._MesovokHistory(PASS))
        never, _ = register(m, 1101)
        t, _ = register(m, 1102)
        ready = m._CreateCeaseTLB(1102, t.md, False)
        m._EnableCoordinatedShutdown()
        c = fukud._LcSDCoordinator(m)
        started = time.monotonic()
        c._ExecuteCoordinatedCeasingGate()
        waited = time.monotonic() - started
        print("waited", waited >= 10.5, "gate", int(ready._LcCeaseTLB__cgf),
              "listed", [x.lcStaticTLB.nisipi.dtaskUID for x in c._LcSDCoordinator__act],
              "late", [u for u in (1101, 1102, "1101", None) if m._isLateTask(u)])
        m.CleanUpByOwnerRequest(PASS)
    """, timeout=120)
    out = res.stdout
    # the task waited for in vain is recorded as late
    assert res.returncode == 0 and "waited True gate 1 listed [1102] late [1101]" in out, out + res.stderr
    assert out.count("wait limit reached with 1 task(s) still pending") == warnings, out
