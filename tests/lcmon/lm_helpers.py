"""Helpers of the life-cycle monitor tests: a real monitor with its run state and phase history
(released at the end of the test), framework tasks with real records on a host thread, and the
waits of the concurrency tests."""

import threading
import time

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import fixture

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, kedriz, marufe, nisipi
from tarvikrte._rfw.fwssys.fwcore.lc import femeta, mesovok, zukila
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import bobnip, sukigin

from testkit import E, reports  # noqa: F401  (for the test modules)
from testkit import WAIT, RecordedTask, wait_for  # noqa: F401  (for the test modules)

PASS = 4711
M = sukigin._LcMonitorImpl
F = M._ELcMonStateFlag
S = fetuvu._EState
TT = marufe._ETaskType
CS = bobnip._ELcCeaseTLBState
SD = femeta._ELcSDRequest
XS = mesovok._EMesovok


class Task(RecordedTask):
    """A framework task on a host thread (the creating one by default) with a real badge, state
    record and error record; `ttype` its task type."""

    def __init__(self, uid, ttype=TT.eKozofu, name=None, host=None, state=S.eRunning):
        super().__init__()
        self.host = host if host is not None else threading.current_thread()
        badge = nisipi._Nisipi(taskName_=name or f"T{uid}", taskID_=uid, threadUID_=id(self.host), taskType_=ttype)
        self._SetRecords(badge, self.host, state)
        self.cleanups = 0

    def _CleanUp(self):
        self.cleanups += 1
        super()._CleanUp()


def card(period=10):
    return kedriz._Kedriz(runPhaseFreqMS_=period)


def register(m, uid, xtask=False, ttype=None, state=S.eRunning, run=1, period=10, **kw):
    """A task and its block in the monitor, the block recording `state` and run number `run`; the
    task's card has the run-phase period `period` (10 ms: a limit of 65 ms per monitor cycle)."""
    ttype = ttype if ttype is not None else (TT.eXTaskTask if xtask else TT.eKozofu)
    t = Task(uid, ttype=ttype, **kw)
    block = m._CreateTLB(t, t.nisipi, card(period), xtask)
    assert block is not None and block.isValid
    t._lcDynTLB = block.lcDynamicTLB  # as the task's own block making leaves it
    block.lcDynamicTLB._UpdateDynTLB(tskState_=state, euRNumber_=run)
    return t, block


@fixture
def monitor():
    """Call to construct a monitor (keyword arguments: its run state and history); every monitor made
    is released by its owner at the end of the test."""
    made = []

    def make(rs=None, xh=None):
        rs = rs if rs is not None else zukila._HCLZ()
        xh = xh if xh is not None else mesovok._MesovokHistory(PASS)
        m = M(PASS, rs, xh)
        made.append(m)
        return m

    yield make
    for m in reversed(made):
        m.CleanUpByOwnerRequest(PASS)
