"""The proxy client's static faces of the task reactions (state change, failure notification,
exception handling): the abstract framework task provides them, and a subclass overriding a
reaction reaches the task's own reaction through them."""

import threading

from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, marufe, nevlan, nisipi
from tarvikrte._rfw.fwssys.fwcore.lc import pitsom, tasnan
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as XC

from records_helpers import make_task_class, reports  # noqa: F401  (fixture)

S = fetuvu._EState


class Delegating(make_task_class()):
    """Overrides each reaction and hands it on to the client's static of the same reaction."""

    calls = None

    def _CheckSetFetuvu(self, newState_, bSetOnly_=False):
        self.calls.append("state change")
        return pitsom._Pitsom._HMPKUSTZ(self, newState_, bSetOnly_)

    def _CheckNotifyLcFailure(self):
        self.calls.append("notification")
        return pitsom._Pitsom._HMPKUSLF(self)

    def _HandleXcp(self, xcp_, bCaughtByApiXtor_=True):
        self.calls.append("handling")
        return pitsom._Pitsom._HMPKBA(self, xcp_, bCaughtByApiXtor_)


def delegating_task():
    b = nisipi._Nisipi(taskName_="W", taskID_=1013, threadUID_=1, taskType_=marufe._ETaskType.eXTaskTask)
    t = Delegating(b, threading.current_thread(), tdmtx=duram._Mutex(), comp=tasnan._ELcCompID.eMainXTask)
    t.calls = []
    t._tstMtx = duram._Mutex()
    t._tskState = fetuvu._Fetuvu(t, t._tstMtx, S.eRunning)
    t._tskError = nevlan._Nevlan(t._tdMtx, b)
    return t


def test_an_override_reaches_the_task_reactions_through_the_client_statics(reports):
    t = delegating_task()
    assert t._CheckSetFetuvu(S.eDone) is S.eDone and t.dfetuvuID is S.eDone
    assert t._CheckNotifyLcFailure() is False  # no proxy: nothing to notify
    assert t._HandleXcp(ValueError()) is XC.eStopOrNOK  # done already: stop
    # Each static ran the task's own reaction, never the override again.
    assert t.calls == ["state change", "notification", "handling"]
    assert reports() == []
