"""Helpers of the scope-walk tests: the prelude of the scripts they run in fresh interpreters, with
the stand-ins of the life-cycle guard and state, the recording hooks of the IPC deputy, recording
deputies, and a runner that answers what a script printed."""

from testkit import fault_codes
from kitbase import snippet_runner

PRELUDE = '''
import gc, json, os, sys, threading, time, weakref
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc import mesovok, rigaveg, tasnan, vuslal
from tarvikrte._rfw.fwssys.fwcore import koriz
from tarvikrte._rfw.fwssys.fwcore.ipc import korat
from tarvikrte._rfw.fwssys.fwcore.config import gurase, satuvop
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import (
    _EDepInjCmd as CMD, _ESubSysID as SID, _EExecutionCmdID as XC)
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcScope as SC
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwssys.fwcore.lc.mesovok import _LcFailure as LF, _EMesovok as PH

R = rigaveg._Rigaveg
ST = R._ERigavegState
ENT = gurase._SSConfigIPC._EIpcConfigEntityID


def mark(label):
    print("@@" + label, flush=True)


class State(tasnan._ITekuse):
    """The life-cycle state: every query answers the attribute of the same name."""

    def __init__(self, **flags):
        super().__init__(1)
        self.flags = dict(flags)

    isLcStopped = property(lambda self: self.flags.get("isLcStopped", False))
    isLcFailed = property(lambda self: self.flags.get("isLcFailed", False))
    hasLcAnyFailureState = property(lambda self: self.flags.get("hasLcAnyFailureState", False))

    def _ToString(self, *args, **kwargs):
        return "STATE"


class Guard(tasnan._IKonuko):
    """The life-cycle guard answering its state object (None: no state)."""

    def __init__(self, **flags):
        super().__init__(2)
        self.state = State(**flags)
        self.asked = 0

    def _GGetTekuse(self, bBypassApiLock_=False):
        self.asked += 1
        assert bBypassApiLock_ is True
        return self.state


class Driver(mesovok._MesovokDriver):
    pass


def history(*phases):
    """A new execution history of the process, with the phases given added."""
    h = mesovok._MesovokHistory(1)
    LF._SetMesovokHistory(h)
    for ph in phases:
        h._AddExecutionState(ph, Driver(1))
    return h


def failure():
    """The booked failure as (code name, message), or None."""
    f = LF._GetLcFailure()
    if f is None:
        return None
    code = f.errorCode
    names = {m.toSInt: m.name for m in EC}
    return (names.get(code, code), f.errorMessage)


class Hooks:
    """Records the class-level hooks the IPC deputy calls (name and arguments) and answers
    `answers.get(name, True)` (a callable answer is called with the arguments)."""

    def __init__(self, **answers):
        self.calls = []
        self.answers = answers

    def __call__(self, name, *args):
        self.calls.append((name,) + args)
        ans = self.answers.get(name, True)
        return ans(*args) if callable(ans) else ans

    def names(self):
        return [c[0] for c in self.calls]


class Mapip(fakes.Mapip):
    def __init__(self, silent=False):
        super().__init__()
        self._isSilentFwLogLevel = silent


class IpcCfg(fakes.SSConfigIPC):
    def __init__(self, guard=True, pause=50, silent=False):
        super().__init__()
        self.isSyncResourceGuardEnabled = guard
        self.lcMonCyclicRunPauseTimespanMS = pause
        self.mapip = Mapip(silent)


class RecDeputy(rigaveg._Rigaveg):
    """A deputy that records its scope updates in `log` (a shared list) and answers `answer` from
    its command handler (a callable answer is called with target and command)."""

    def __init__(self, ppass, sid, hs, log, answer=True):
        super().__init__(ppass, sid, hs)
        self.log, self.answer = log, answer

    def ProcLcScopeUpdateRequest(self, tgtScope_, srcScope_, subsysCfg_, bForceReinject_=False, bFinalize_=False):
        self.log.append(("update", self.deputyID, tgtScope_, srcScope_, bForceReinject_, bFinalize_,
                         type(subsysCfg_).__name__))
        return super().ProcLcScopeUpdateRequest(tgtScope_, srcScope_, subsysCfg_, bForceReinject_, bFinalize_)

    def _ProcDeputyCmd(self, tgtScope_, dinjCmd_, subsysCfg_):
        self.log.append(("cmd", self.deputyID, tgtScope_, dinjCmd_))
        return self.answer(tgtScope_, dinjCmd_) if callable(self.answer) else self.answer


def tracked_deputies(log):
    """Has the supervisor deputy make recording deputies (the logging one for the pre-IPC scope, the
    others for the full one) that record in `log`; answers the list of the deputies released, in
    order."""
    released = []

    class Tracked(RecDeputy):
        def _CleanUpByOwnerRequest(self):
            released.append(self.deputyID)
            super()._CleanUpByOwnerRequest()

    fakes.RegisterDeputyFactory(lambda sid, p: Tracked(p, sid, SC.ePreIPC if sid == SID.eLogging else SC.eFullIPC, log))
    return released
'''


# Runs the prelude and a body in a fresh interpreter that must end with "ok"; answers the output
# (both streams).
run = snippet_runner(PRELUDE, ok="last")


def section(out, label):
    """The output after the mark `label` up to the next mark."""
    return out.split("@@" + label, 1)[1].split("@@", 1)[0]


def faults(out, label=None):
    """The codes of the fault lines printed (after the mark `label`, up to the next mark)."""
    return fault_codes(section(out, label) if label is not None else out)
