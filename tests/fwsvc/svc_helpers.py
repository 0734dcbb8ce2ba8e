"""Helpers of the framework-service tests: a fresh interpreter with a task manager (its life-cycle
proxy answered in C++), the service table defined with the dispatcher, the real dispatcher started
as a framework task, and receiving framework tasks whose message processing a test can hold."""

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import noluteb, resagul, sudemip
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import gemora, kamades, kedriz, marufe
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad as DZ
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessagePeer as P

from tarvikrte._rfw.fwssys.fwcore.logging import fanibil
# Warnings of the framework are printed (the dispatcher's retry warnings carry no code).
fanibil._LogConfig._DepInjection(sidalir._EDepInjCmd.eInject, bRelMode_=False, eLogLevel_=fanibil._ELogLevel.eInfo,
                                 eUserLogLevel_=fanibil._ELogLevel.eInfo, bVSEMode_=False)

FWS = noluteb._AbsFwService
D = sudemip._FwsDispatcher
ID = marufe._EFwsID
XQ_SIZE = gemora._KozofuProfile._ATTR_KEY_EXTERNAL_QUEUE_SIZE


def framework(start=True):
    # The task manager and the service table with the dispatcher; the dispatcher made through its
    # creating accessor and, with `start`, running as a framework task.
    tm = kamades._Kamades()
    tm._InjectSizerim(fakes.NativeProxy())
    FWS._ClsDepInjection(sidalir._EDepInjCmd.eInject, None, [ID.eLanum, ID.eSudemip])
    d = D._GetInstance(True)
    assert d is not None and d._rblType is not None
    if start:
        assert d._Start()
        wait_for(lambda: d.isRunning)
    return tm, d


GATES = []


def _open_gates_then_report(*exc, _report=sys.excepthook):
    # A snippet that fails leaves its receivers held: opened first, so that the exit, which waits
    # for their threads, does not wait out each held message before the failure is seen.
    for gate in GATES:
        gate.set()
    _report(*exc)


sys.excepthook = _open_gates_then_report


class Receiver(resagul._AbsRunnable):
    # A framework task that records the label of every message it processes; while `gate` is
    # cleared, its processing waits (so its external queue fills up).
    def __init__(self):
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=10))
        self.got, self.uids, self.gate = [], [], threading.Event()
        self.gate.set()
        GATES.append(self.gate)
        self.busy = threading.Event()

    def _ProcessExternalMsg(self, msg, cb):
        self.busy.set()
        self.gate.wait(WAIT)
        self.got.append(int(msg.header.labelID))
        self.uids.append(msg.uniqueID)
        return True

    @property
    def tid(self):
        return self._dTask.dtaskUID


def receiver(tm, xq=2):
    r = Receiver()
    assert tm.CreateTask(rbl_=r, bStart_=True, tpAttrs_={XQ_SIZE: xq})
    wait_for(lambda: r.isRunning)
    return r


def send(d, rid, label):
    # A framework message from the calling (enclosed) thread to `rid`, through the dispatcher.
    return d._DispatchMessage(DZ.CreateMessage(P.ePDontCare, rid, label))


def backlogged(d):
    # The back-log's entries, counted under the data mutex: a retry cycle takes every entry out of
    # the queue while it retries them, so a count without the mutex may meet an empty queue.
    md = d._FwsDispatcher__md
    md.Take()
    try:
        return d._FwsDispatcher__iq.qsize
    finally:
        md.Give()


def stall(d, r):
    # `r` takes a first message and holds it: its queue then fills up with what follows (the message
    # it holds has left the queue and no longer counts against its size).
    r.gate.clear()
    assert send(d, r.tid, 1)
    wait_for(r.busy.is_set)


def shut(tm, d, *rbls):
    for r in rbls:
        tm.StopTask(r.tid, bRemoveTask_=False)
    for r in rbls:
        tm.JoinTask(r.tid)
    did = d._dTask.dtaskUID
    tm.StopTask(did, bRemoveTask_=False)
    tm.JoinTask(did)
"""


run = snippet_runner(PRELUDE, ok="line", timeout=120)
