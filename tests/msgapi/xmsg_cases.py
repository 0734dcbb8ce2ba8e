"""Runs tables of message API cases in one fresh interpreter with stand-ins of the manager's
collaborators installed (process-wide state, hence the separate interpreter):

- the kit's recording log manager: REC.logs holds [log type, code name, message, ...] of every report;
- a task manager answering badges from TASKS (the header's validation); CUR names the calling
  thread's task;
- the API access point answered in C++: XTASKS holds the executable tasks (the public task objects)
  by identifier, the calling thread's is XTASKS[CUR[0]] (set_cur changes it), and `access()`
  replaces the answers on availability and error-freedom;
- the sending user task's hand-over: HANDED records what each hand-over got, ANSWER[0] is what it
  answers (True, False, None, or an exception it raises);
- the glue's payload factory: XPayload, a public payload around a framework payload.

Every case is a Python expression evaluated after the common set-up and the module's own; its
outcome is the repr of its value (or the exception it raised), the error codes printed on the
console meanwhile ("early") and the reports the log manager received."""

import testkit
from testkit import RECORDER, TASK_TABLE, TASK_TABLE_END, expect_outcome, logged  # noqa: F401  (for the tests)

PRELUDE = RECORDER + TASK_TABLE + r'''
import enum, gc, pickle
from tarvikrte._rfw.fwssys.assys.ifs import kubnip
from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwmsg.apiimpl.fofufu import _Fofufu as F
from tarvikrte._rfw.fwssys.fwmsg.apiimpl.kefedaz import _Kefedaz as K
from tarvikrte._rfw.fwssys.fwmsg.apiimpl.samolam import _XMsgHeaderImpl as H
from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _MsgClusterMap
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import (_EMessageType as T, _EMessageChannel as Ch,
    _EMessageCluster as C, _EMessageLabel as L, _EMessagePeer as P, _SubsysMsgUtil as U)
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat
from tarvikrte._rfw.fwssys.fwmsg.msg.nutudi import _DezezadHeader
from tarvik import EXmsgPredefinedID as X, IPayload, IXPayload, IRCTask

TASKS = {uid: Badge(uid) for uid in (501001, 501002, 501003, 501004, 501005, 501006)}


class Config:
    def __init__(self, xq=True):
        self.isExternalQueueEnabled = xq


class XT(kubnip._IXTask):
    """A public task object as the message manager reads it."""

    def __init__(self, uid, xq=True, running=True, stopping=False, canceling=False, detached=False, error=None):
        super().__init__()
        self.taskUID, self.isRunning, self.isStopping, self.isCanceling = uid, running, stopping, canceling
        self.isDetachedFromFW, self.currentError, self.cfg = detached, error, Config(xq)
        self.isAttachedToFW = not detached

    @property
    def taskConfig(self):
        return self.cfg


XTASKS = {501001: XT(501001), 501002: XT(501002), 501003: XT(501003, xq=False),
          501004: XT(501004, running=False), 501005: XT(501005, running=False, stopping=True),
          501006: XT(501006, running=False, canceling=True)}


def access(available=True, errorFree=True):
    fakes.SetApiAccessPoint(available, errorFree, XTASKS.get(CUR[0]), XTASKS)


def set_cur(uid):
    CUR[0] = uid
    access()


HANDED, ANSWER = [], [True]


def snapshot(tx, msg):
    """What the sending task is handed: its identifier, the message's validity, label, cluster and
    receiver, and its payload (class name and number of parameters)."""
    h, p = msg.header, msg.payload
    pld = None if p is None else (type(p).__name__, p.numParameters)
    return (tx.taskUID, msg.isValid, U.StringizeID(h.labelID), U.StringizeID(h.clusterID),
            U.StringizeID(h.receiverID), pld)


def handover(tx, msg):
    HANDED.append((tx, msg, snapshot(tx, msg)))
    if isinstance(ANSWER[0], BaseException):
        raise ANSWER[0]
    return ANSWER[0]


'''

# The glue's public payload, as the payload factory of the glue makes it (made here by the stand-in
# of that factory: every one made is in XPayload.made).
XPAYLOAD = r'''
from tarvik import IXPayload
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat


class XPayload(IXPayload):
    """The glue's public payload: a framework payload around the container, or none."""

    made = []

    def __init__(self, cont_=None, bSkipSerDes_=False):
        self.p = _Kugigat(cont_, bSkipSerDes_=bSkipSerDes_)
        self.detached = 0
        XPayload.made.append(self)

    @property
    def isValidPayload(self):
        return self.p is not None and self.p.isValidPayload

    @property
    def isMarshalingRequired(self):
        return self.p is not None and self.p.isMarshalingRequired

    @property
    def isCustomMarshalingRequired(self):
        return False

    @property
    def numParameters(self):
        return 0 if self.p is None else self.p.numParameters

    def GetParameter(self, paramkey_):
        return None if self.p is None else self.p.GetParameter(paramkey_)

    def DetachContainer(self):
        self.detached += 1
        if self.p is None:
            return None
        p, self.p = self.p, None
        cont = p.DetachContainer()
        p.CleanUp()
        return cont
'''

PRELUDE += XPAYLOAD + r'''

access()
fakes.RegisterTobsugSendXMsg(handover)
fakes.RegisterHMCP(lambda cont_, bSkipSerDes_: XPayload(cont_, bSkipSerDes_))
'''


def run_cases(setup, cases):
    """Evaluates `cases` (id -> expression) after `setup`; answers id -> outcome."""
    return testkit.run_cases(setup, cases, prelude=PRELUDE, epilogue=TASK_TABLE_END)


def case_outcomes(setup, cases):
    """The module's fixture `outcomes`: the outcomes of `cases` (id -> expression) after `setup`."""
    return testkit.outcomes_fixture(setup, cases, prelude=PRELUDE, epilogue=TASK_TABLE_END)


def log_types(outcome: dict) -> list:
    return [r[0] for r in outcome["reports"]]
