"""The user task agent: a real class on the agent interface and the front end's task interface,
the fixed answers of an invalid agent, the forwarding of a valid one, the derived queries, and the
self-check sleep with its accepted and refused sleep times. Each scenario runs in a fresh
interpreter."""

import pytest

from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from ut_standins import *
from tarvik import ITask, EXmsgPredefinedID
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.assys.ifs import kubnip
from tarvikrte._rfw.fwssys.fwmt.utask.nodetit import _Nodetit
from tarvikrte._rfw.fwssys.fwmt.utask.tobsug import _Tobsug
def mark(name):
    print("MARK-" + name, flush=True)
"""


run = snippet_runner(PRELUDE, ok="last")


def test_an_invalid_agent_gives_its_fixed_answers(snippet):
    out = run(snippet, """
        fakes.SetFwAvailable(True)
        class NoRun:
            pass
        a = _Nodetit(NoRun(), config())
        mark("MADE")
        assert isinstance(a, kubnip._IUTAgent) and isinstance(a, kubnip._IXTask) and isinstance(a, ITask)
        assert a._xtInst is None and a._xUnit is None and a._uTask is None and a._Nodetit__isInvalid
        false = ("isAttachedToFW", "isStarted", "isPendingRun", "isRunning", "isDone", "isCanceled", "isFailed",
                 "isTerminated", "isTerminating", "isStopping", "isCanceling", "isAborting", "isSyncTask",
                 "isFirstRunPhaseIteration", "isErrorFree", "isFatalErrorFree", "isMainTask")
        assert not any(getattr(a, q) for q in false) and a.isDetachedFromFW is True
        for q in ("taskUID", "taskName", "aliasName", "taskCompoundUID", "currentError", "taskConfig"):
            assert getattr(a, q) is None, q
        assert a.currentRunPhaseIterationNo == -1 and a.TriggerExternalQueueProcessing() == -1
        assert a.Start(1, k=2) is False and a.Stop() is False and a.Cancel() is False and a.Join(5) is False
        assert a.ClearCurrentError() is False and a.SelfCheck() is False and a.SelfCheckSleep() is False
        assert a.SendMessage(1) == 0 and a.BroadcastMessage(1) == 0 and a.GetTaskOwnedData() is None
        assert a.DetachFromFW() is None and a.SetTaskOwnedData(1) is None and a.SetError("m") is None
        assert a.SetErrorEC("m", 1) is None and a.SetFatalError("m") is None and a.SetFatalErrorEC("m", 1) is None
        assert a.ToString() == "" and str(a) == ""
        mark("ANSWERS")
    """)
    parts = out.split("MARK-MADE")
    assert codes_in(parts[0]) == [E.UE_00173] and not codes_in(parts[1]), out


def test_a_valid_agent_forwards_and_marks_its_operations(snippet):
    run(snippet, """
        tm, proxy = framework(messaging=False)
        class Counter(_XTask):
            def __init__(self, **kw):
                self.firsts = []
                super().__init__(config(runPhaseFrequencyMS=2, **kw))
            def RunXTask(self, *args_):
                self.firsts.append(self.isFirstRunPhaseIteration)
                return len(self.firsts) < 3
        for queue in (False, True):
            c = Counter(isExternalQueueEnabled=queue)
            a = c._agent
            assert a._xtInst is c and isinstance(a._uTask, _Tobsug) and a._xUnit is a._uTask
            assert a.isAttachedToFW and not a.isMainTask and a.taskConfig.isFrozen
            assert str(a) == a.ToString() == a._uTask._ToString()
            assert c.Start() and c.Join() and c.firsts == [True, False, False], (queue, c.firsts)
        # the public operations are marked as overriding the interface's (the host's marker, or the
        # framework's own wrapper where the host has none)
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import override
        marked = type(override(lambda: None))
        for name in ("Start", "Stop", "Cancel", "Join", "SendMessage", "SelfCheckSleep", "ToString"):
            op = _Nodetit.__dict__[name]
            assert isinstance(op, marked) or getattr(op, "__override__", False), name
        tm.CleanUp()
    """)


# sleep time -> (answer with a passing self-check, the type name reported with UE_00257 or None)
SLEEPS = {
    "None": (True, None),
    "3": (True, None),
    "0.002": (True, None),
    "0.0019": (True, None),
    "True": (True, None),
    "0": (False, "int"),
    "-4": (False, "int"),
    "0.0004": (False, "int"),
    "-0.5": (False, "int"),
    "'20'": (False, "str"),
    "float('inf')": (False, "float"),
    "float('nan')": (False, "float"),
}


@pytest.mark.parametrize("value", list(SLEEPS))
def test_self_check_sleep(snippet, value):
    answer, typename = SLEEPS[value]
    out = run(snippet, f"""
        from tarvikrte._rfw.fwtdb.runuti import _Runuti
        from tarvikrte._rfw.fwtdb.gilado import _EGilado as T
        tm, proxy = framework(messaging=False)
        class Spin(_XTask):
            def __init__(self):
                self.res = None
                super().__init__(config(runPhaseFrequencyMS=2))
            def RunXTask(self):
                if self.res is None:
                    mark("BEFORE")
                    self.res = self.SelfCheckSleep({value})
                    mark("AFTER")
                return True
        s = Spin()
        assert s.Start() and wait_for(lambda: s.res is not None)
        assert s.res is {answer}, s.res
        assert s.Stop() and s.Join()
        tm.CleanUp()
    """)
    # (an error report of the framework type prints its code only, in release mode)
    between = out.split("MARK-BEFORE")[1].split("MARK-AFTER")[0]
    assert codes_in(between) == ([] if typename is None else [E.UE_00257]), out


def test_self_check_sleep_answers_a_failed_self_check_at_once(snippet):
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskSelfCheckResultID as R
        tm, proxy = framework(messaging=False)
        class Spin(_XTask):
            def __init__(self):
                self.res = None
                super().__init__(config(runPhaseFrequencyMS=2))
            def RunXTask(self):
                return True
        s = Spin()
        assert s.Start()
        s._agent._uTask._Tobsug__utm._mrSelfCheckResult = R.eScrAbort
        # an hour's sleep: answered false at once, without sleeping
        assert s.SelfCheckSleep(3_600_000) is False and s.SelfCheck() is False
        assert s.Stop() and s.Join()
        tm.CleanUp()
    """, timeout=60)
