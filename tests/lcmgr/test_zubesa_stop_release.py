"""The framework's stop releases every framework service, also one whose task ended only after the
task manager's stop-all had passed it by (its release deferred, then finished by the stop
finalisation's join): after the join no service is registered any more, and the interpreter exits
without a leak report. The late end is made certain rather than left to a loaded machine: the
process manager's tear-down lasts while it detaches a child process that still runs, or a stand-in
child whose detach takes its time. Each case runs in a fresh interpreter through the front end."""

import textwrap

import pytest

from kitbase import SNIPPET_PREAMBLE

PRELUDE = SNIPPET_PREAMBLE + """
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "fwsvc"))
import tarvik
from pm_helpers import sleeps
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.bomizap import _Bomizap as PM
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.sudemip import _FwsDispatcher as DISP
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.pabar import _Pabar as LOGRD


class SlowAgent(fakes.Supseb):
    # A started child's agent whose detach from the framework takes half a second.
    def __init__(self):
        super().__init__()
        self._xprocessPID, self._isStarted, self._isAttachedToFW, self._isTerminated = 999999, True, True, False
        self.detached = False

    def _DetachFromFW(self):
        time.sleep(0.5)
        self._isAttachedToFW, self.detached = False, True


class Conn(fakes.XProcConn):
    def __init__(self, agent):
        super().__init__()
        self._xprocessAgent = agent

    def _ConfirmPUID(self):
        pass
"""

CASES = {
    # A real child process still runs at the stop: the service's tear-down waits for it a while
    # before it lets it go (the host joins the child at exit).
    "running child": """
        p = tarvik.XProcess(sleeps, "sleeper")
        assert p._Start(2)
        time.sleep(0.3)
        """,
    # No child process at all: a stand-in whose detach lasts.
    "slow detach": """
        agent = SlowAgent()
        assert PM._GetInstance()._AddProcess(Conn(agent), -7)
        """,
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_service_whose_task_ends_late_is_released_by_the_stop(snippet, case):
    body = textwrap.dedent("""
    assert tarvik.StartTarvik()
    """) + textwrap.dedent(CASES[case]) + textwrap.dedent("""
    assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
    if "agent" in globals():
        assert agent.detached
    assert (PM._GetInstance(), DISP._GetInstance(), LOGRD._GetInstance()) == (None, None, None)
    assert (PM._Bomizap__sgltn, PM._Bomizap__tskPrf) == (None, None)
    print("ok\\n", end="", flush=True)
    """)
    res = snippet(PRELUDE + body, timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "ok" in res.stdout.splitlines(), out
    assert "leaked" not in res.stderr and "Traceback" not in out, out
