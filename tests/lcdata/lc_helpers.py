"""Helpers of the life-cycle data tests: a stand-in of the life-cycle monitor that keeps real task
life-cycle blocks and cease blocks (until the monitor itself is built), badges, cards and the
codes a call reported."""


import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import fixture

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, kedriz, marufe, nisipi
from tarvikrte._rfw.fwssys.fwcore.lc.lcmn import bobnip
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

S = fetuvu._EState
TT, PH = marufe._ETaskType, marufe._ETaskXPhaseID
CS, GF = bobnip._ELcCeaseTLBState, bobnip._ELcCeaseGateFlag
from testkit import codes_in, reports  # noqa: E402,F401  (for the test modules)


def badge(uid=1012, name="W", ttype=TT.eXTaskTask, **kw):
    return nisipi._Nisipi(taskName_=name, taskID_=uid, threadUID_=1, taskType_=ttype, **kw)


def card(period=10):
    return kedriz._Kedriz(runPhaseFreqMS_=period)


class Monitor(fakes.LcMonitor):
    """The life-cycle monitor as the blocks need it: the coordinated shut-down flags a test sets,
    one task life-cycle block per task (made on the first request) and the cease blocks attached
    to them, as the monitor makes them."""

    def __init__(self, csds=False, running=None):
        super().__init__()
        self.isValid, self._isDummyMonitor = True, False
        self._isCsdsEnabled = csds
        self._isCsdsRunning = csds if running is None else running
        self._isCsdsShutdownGateOpened = False
        self._isCsdsManagedByMR = False
        self._hpDivAC = None
        self.blocks = {}

    def _CreateTLB(self, tskInst_, tskBadg_, xcard_, bUTask_):
        uid = tskBadg_.dtaskUID
        if uid not in self.blocks:
            block = bobnip._LcTLB(tskInst_, tskBadg_, xcard_, bUTask_)
            if not block.isValid:
                return None
            self.blocks[uid] = block
        return self.blocks[uid]

    def _CreateCeaseTLB(self, tskID_, md_, bEnding_):
        block = self.blocks.get(tskID_)
        if block is None or not block.isValid:
            return None
        cease = bobnip._LcCeaseTLB(block.lcStaticTLB, md_, bEnding_)
        if not cease.isValid:
            cease.CleanUp()
            return None
        block._SetCeaseTLB(cease)
        return cease

    def link(self):
        """What the monitor does at the end of its construction."""
        bobnip._LcCeaseTLB._SetLcMonitorImpl(self)
        bobnip._LcDynamicTLB._SetLcMonitorImpl(self)
        bobnip._LcDummyDynamicTLB._CreateDummyTLB()
        return self

    def unlink(self):
        """What the monitor does when its owner cleans it up; its blocks go with it."""
        bobnip._LcCeaseTLB._SetLcMonitorImpl(None)
        bobnip._LcDynamicTLB._SetLcMonitorImpl(None)
        bobnip._LcDummyDynamicTLB._CleanUpDummyTLB()
        for block in self.blocks.values():
            block.CleanUp()
        self.blocks.clear()


@fixture
def monitor():
    """Call to link a stand-in monitor (keyword arguments as Monitor's); unlinked at the end."""
    linked = []

    def link(**kw):
        linked.append(Monitor(**kw).link())
        return linked[-1]

    yield link
    for m in reversed(linked):
        m.unlink()
