"""The user task runnable: its construction checks with their codes, the runnable type, the
callbacks its exclusion mask leaves to the engine, its refusals of calls the configuration does not
allow, what the engine makes of a callback's answer (a table of answers on real threads), and a
detach during a running cycle. Each scenario runs in a fresh interpreter."""

import pytest

from kitbase import parts
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from ut_standins import *
from tarvik import EExecutionCmdID
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kedriz, marufe
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID
from tarvikrte._rfw.fwssys.fwmt.utask.terube import _Terube
RT = marufe._ERblType
def mark(name):
    print("MARK-" + name, flush=True)
"""


run = snippet_runner(PRELUDE, ok="last")


def test_construction_refusals(snippet):
    out = run(snippet, """
        class Agent(fakes.UTAgent):
            _xtInst = None
        class Conn(fakes.UTaskConn):
            def __init__(self, agent=None, card=None):
                super().__init__()
                self.agent, self.card = agent, card
            @property
            def _utAgent(self):
                return self.agent
            @property
            def _xCard(self):
                return self.card
        made = [_Terube(object())]; mark("NOCONN")
        made.append(_Terube(Conn())); mark("NOAGENT")
        made.append(_Terube(Conn(Agent()))); mark("NOCARD")
        made.append(_Terube(Conn(Agent(), kedriz._Kedriz()))); mark("NOCONFIG")
        for r in made:
            assert r._rblType is None and r._Terube__isInvalid and r._Terube__mm is True
            assert r._RunExecutable() is None and r._ProcessInternalMsg(object()) is None
            r.CleanUp()
    """)
    p = parts(out)
    assert codes_in(p["NOCONN"]) == [E.VFE_00161] and codes_in(p["NOAGENT"]) == [E.VFE_00162]
    assert codes_in(p["NOCARD"]) == [E.VFE_00164] and codes_in(p["NOCONFIG"]) == [E.VFE_00165]


# configuration -> (run callback allowed, set-up, tear-down, external messages, and the callbacks
# the engine is left with: run, set-up, tear-down, external message, custom queue processing of
# either queue, run-progress notification)
MASKS = {
    "plain": ({}, (True, False, False, False), (True, False, False, False, False, False)),
    "external queue": ({"isExternalQueueEnabled": True}, (True, False, False, True),
                       (True, False, False, True, False, False)),
    "blocking queue": ({"isExternalQueueBlocking": True}, (False, False, False, True),
                       (False, False, False, True, False, False)),
    "all phases": ({"isSetupPhaseEnabled": True, "isTeardownPhaseEnabled": True}, (True, True, True, False),
                   (True, True, True, False, False, False)),
}


@pytest.mark.parametrize("case", list(MASKS))
def test_flags_mask_type_and_refusals(snippet, case):
    settings, flags, provided = MASKS[case]
    out = run(snippet, f"""
        tm, proxy = framework(messaging=False)
        class Task(_XTask):
            def RunXTask(self):
                return True
        class MainTask(_XMainTask):
            def RunXTask(self):
                return True
        for main in (False, True):
            t = (MainTask if main else Task)(config(**{settings!r}))
            conn = t._agent._uTask._Tobsug__utConn
            r = _Terube(conn)
            assert r._rblType == (RT.eMainXTaskRbl if main else RT.eXTaskRbl)
            assert (r._Terube__bR, r._Terube__bS, r._Terube__bT, r._Terube__bPXM) == {flags!r}
            got = (r._isProvidingRunExecutable, r._isProvidingSetUpRunnable, r._isProvidingTearDownRunnable,
                   r._isProvidingProcessExternalMsg,
                   r._isProvidingProcessExternalQueue or r._isProvidingInternalQueue,
                   r._isProvidingOnRunProgressNotification)
            assert got == {provided!r}, got
            assert _Terube._GetMCApiMNL() == [] and _Terube._GetMCApiMNL() is not _Terube._GetMCApiMNL()
            if main:
                t.DetachFromFW()
            mark(f"BUILT{{main}}")
            # calls the configuration does not allow are refused; allowed ones answer false while
            # the task does not run
            res = (r._RunExecutable(), r._SetUpExecutable(), r._TearDownExecutable(), r._ProcessExternalMsg(object()))
            mark(f"CALLED{{main}}")
            # on a valid runnable always refused; a detached task's runnable answers stop quietly
            r._ProcessInternalMsg(object()); mark(f"INTERNAL{{main}}")
            r.CleanUp()
            assert r._Terube__mm is None and r._Terube__bR is None and r._RunExecutable() is None
            print("RES", main, res, flush=True)
        tm.CleanUp()
    """)
    p = parts(out)
    expect = [c for c, allowed in zip((E.VFE_00169, E.VFE_00167, E.VFE_00168, E.VFE_00166), flags) if not allowed]
    assert codes_in(p["CALLEDFalse"]) == expect and codes_in(p["CALLEDTrue"]) == expect, out
    assert codes_in(p["INTERNALFalse"]) == [E.VFE_00170] and codes_in(p["INTERNALTrue"]) == [], out
    res = [line for line in out.splitlines() if line.startswith("RES False")][0]
    assert res == "RES False " + str(tuple(False if ok else None for ok in flags)), res


# callback answer -> (the task's end state, the code the engine reports); every cycle before the
# third answers True, which continues
ANSWERS = {
    "False": ("isDone", None),
    "None": ("isFailed", None),
    "_EExecutionCmdID.eStopOrNOK": ("isDone", None),
    "EExecutionCmdID.STOP": ("isDone", None),
    "EExecutionCmdID.CANCEL": ("isCanceled", None),
    "EExecutionCmdID.ABORT": ("isFailed", None),
    "'text'": ("isDone", "UE_00259"),
    "3.5": ("isDone", "UE_00259"),
}


@pytest.mark.parametrize("answer", list(ANSWERS))
def test_what_the_engine_makes_of_a_callback_answer(snippet, answer):
    state, code = ANSWERS[answer]
    out = run(snippet, f"""
        tm, proxy = framework(messaging=False)
        class Task(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=True))
            def RunXTask(self):
                self.cycles += 1
                return True if self.cycles < 3 else {answer}
        t = Task()
        mark("START")
        assert t.Start() and t.Join()
        mark("END")
        assert t.cycles == 3 and t.{state}, (t.isDone, t.isFailed, t.isCanceled)
        tm.CleanUp()
    """)
    reported = codes_in(parts(out)["END"])
    if code is None:
        assert E.UE_00259 not in reported, out
    else:
        assert E[code] in reported, out


def test_a_detach_during_a_running_cycle_ends_the_task_without_a_failure(snippet):
    out = run(snippet, """
        tm, proxy = framework(messaging=False)
        class Task(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=True,
                                        isTeardownPhaseEnabled=True))
            def RunXTask(self):
                self.cycles += 1
                if self.cycles == 3:
                    self.DetachFromFW()
                return True
            def TearDownXTask(self):
                raise AssertionError("the tear-down of a detached task reaches no application object")
        t = Task()
        assert t.Start()
        drv = tm.GetTask(t.taskUID)
        assert wait_for(lambda: t.isDetachedFromFW) and wait_for(lambda: not drv.isAlive)
        assert t.cycles == 3 and not drv.isFailed and drv.isTerminated, (drv.isDone, drv.isFailed, drv.isCanceled)
        assert t.Join() and not t.isFailed
        tm.CleanUp()
    """)
    assert "AssertionError" not in out and E.FE_00022 not in codes_in(out), out


def test_the_class_hook_of_required_callbacks_decides_for_each_class_alive_at_once(snippet):
    # The runtime class names no required callback: it and the subclasses that keep its hook are
    # built without a check; a subclass's own hook is asked for each runnable made, and one that
    # names a callback its class lacks is refused, whichever other classes are alive.
    out = run(snippet, """
        tm, proxy = framework(messaging=False)
        class Task(_XTask):
            def RunXTask(self):
                return True
        t = Task(config())
        conn = t._agent._uTask._Tobsug__utConn
        asked = []
        class Kept(_Terube):
            pass
        class Named(_Terube):
            @classmethod
            def _GetMCApiMNL(cls):
                asked.append(cls.__name__)
                return ["_RunExecutable"]
        class Missing(Named):
            @classmethod
            def _GetMCApiMNL(cls):
                asked.append(cls.__name__)
                return ["_RunExecutable", "_NoSuchCallback"]
        class Below(Missing):
            pass
        made = []
        for cls in (_Terube, Kept, Named, Missing, Below, _Terube, Named):
            made.append(cls(conn)); mark(cls.__name__ + str(len(made)))
        print("VALID", [r._rblType is not None for r in made], flush=True)
        print("ASKED", asked, flush=True)
        assert type(made[1]).GetMCApiMNL() == [] and _Terube.GetMCApiMNL() == []
        for r in made:
            r.CleanUp()
        tm.CleanUp()
    """)
    p = parts(out)
    assert "VALID [True, True, True, False, False, True, True]" in out, out
    assert "ASKED ['Named', 'Missing', 'Below', 'Named']" in out, out
    assert [codes_in(p[k]) for k in ("_Terube1", "Kept2", "Named3", "_Terube6", "Named7")] == [[]] * 5, out
    assert codes_in(p["Missing4"]) == [E.VFE_00171] and codes_in(p["Below5"]) == [E.VFE_00171], out
