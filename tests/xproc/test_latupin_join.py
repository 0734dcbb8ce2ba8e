"""Ending the parent's relation to a child: join (with and without a time-out, interrupted by Ctrl-C,
ended by another thread's detach or terminate), terminate (a live child, an unstarted one, one that
has ended but was not polled yet) and detach (a running child, an ended one), with their codes,
texts and final states. Each case runs in a fresh interpreter and leaves no named block behind."""

import pytest

from xp_helpers import logged_as_expected, no_block_left_behind, text  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import signal
from xp_helpers import *
from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
pm = set_up()

def prefix_of(conn):
    return text("eLogMsg_Latupin_TID_002", f"{conn._processAliasName}:{conn._processPID}")
"""


run = snippet_runner(PRELUDE, timeout=120, forbid=("Traceback", "leaked shared_memory"), verify=logged_as_expected())


def test_joins(snippet):
    run(snippet, """
        # without a time-out: true in the pass that sees the child's end
        ag, conn = started(sleeps, 0.3, "slept")
        assert ag._Join() is True and ag._isDone and ag._xprocessSuppliedData == "slept"
        assert ag._Join(0.01) is True                      # a stored end is answered at once

        # a time-out that runs out while the child keeps running: false, the child untouched
        ag, conn = started(sleeps, 30)
        assert ag._Join(250) is False and ag._Join(0.2) is False and ag._isRunning
        assert ag._Join(0.0005) is False and ag._isRunning  # under 1 ms: 1 ms, never no limit
        assert ag._Join("soon") is False and ag._isRunning   # refused by the time-out conversion
        # a time-out object of no length waits without limit; another thread ends the child
        threading.Timer(0.5, lambda: os.kill(conn._processPID, signal.SIGTERM)).start()
        assert ag._Join(_Timeout.CreateInfiniteTimeout()) is True
        assert ag._isTerminatedByCmd and ag._xprocessExitCode == -signal.SIGTERM

        # never started: answered at once; detached: false
        ag = Agent(returns)
        assert ag._XProcessAgent__xpc._JoinProcess() is True and ag._Join() is True
        ag._DetachFromFW()
        assert ag._Join() is False and ag._xprocessExitCode == 51
    """)


def test_terminating_a_live_child(snippet):
    run(snippet, """
        ag, conn = started(sleeps, 30)
        pid, prefix = conn._processPID, prefix_of(conn)
        assert ag._Terminate() is True
        assert ag._isTerminatedByCmd and ag._isTerminated and not ag._isDone and not ag._isFailed
        assert not ag._isAttachedToFW and not conn.isValid and conn._Latupin__t is None
        # The child is given the time to end: it is read as ended by the signal, never as a child
        # still alive whose exit status says nothing.
        assert ag._xprocessExitCode == -signal.SIGTERM, ag._xprocessExitCode
        expect(prefix + text("eLogMsg_Latupin_TID_015"),
               prefix + text("eLogMsg_Latupin_TID_011", f"-{int(signal.SIGTERM)}:SIGTERM"))
        assert ag._Terminate() is False and ag._Join() is True
        assert "done=False, PTermByCmd" in str(ag)
        for _ in range(500):   # the child does end
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            import multiprocessing; multiprocessing.active_children()
            time.sleep(0.01)
        else:
            raise AssertionError("the terminated child lives on")
    """)


@pytest.mark.parametrize("case", ["outlives its time", "signalled before", "interrupted"])
def test_a_child_that_outlives_its_time_to_end_is_killed(snippet, case):
    # The child handles the termination signal and runs on: once its time to end is over it is
    # killed, and the terminate answers with the child gone; a join waiting meanwhile answers only
    # then; the exit code is the kill's, and the line says the child was terminated by command,
    # never that it is still running (it is gone). A child sent the signal before is not sent it
    # again. A Ctrl-C during the wait ends the wait, not the kill: the interrupt passes on after it.
    out = run(snippet, f"""
        import tempfile
        CASE = {case!r}
        ready = os.path.join(tempfile.mkdtemp(), "ready")
        ag, conn = started(outlives_sigterm, ready)
        pid, prefix = conn._processPID, prefix_of(conn)
        wait_for_file(ready)
        if CASE == "signalled before":
            assert ag._SignalTermination() is True and ag._SignalTermination() is False
            assert wait_for(lambda: open(ready).read() == "SIGTERM\\n")
            assert ag._isRunning and ag._isAttachedToFW
        joined = []
        joiner = threading.Thread(target=lambda: joined.append((ag._Join(), is_running(pid))))
        joiner.start()
        if CASE == "interrupted":
            # Ctrl-C once the child has its signal, that is inside the terminate's wait
            def interrupt():
                wait_for(lambda: open(ready).read())
                os.kill(os.getpid(), signal.SIGINT)
            threading.Thread(target=interrupt).start()
            try:
                ag._Terminate()
                raise AssertionError("the interrupt was swallowed")
            except KeyboardInterrupt:
                pass
        else:
            assert ag._Terminate() is True
            expect(prefix + text("eLogMsg_Latupin_TID_015"),
                   prefix + text("eLogMsg_Latupin_TID_011", f"-{{int(signal.SIGKILL)}}:SIGKILL"))
        assert not is_running(pid)                  # gone, not merely asked to end
        joiner.join(60)
        assert joined == [(True, False)], joined
        assert ag._isTerminatedByCmd and not ag._isAttachedToFW and not conn.isValid
        assert ag._xprocessExitCode == -signal.SIGKILL, ag._xprocessExitCode
        assert ag._xprocessExitCodeAsStr == f"-{{int(signal.SIGKILL)}}:SIGKILL"
        assert open(ready).read() == "SIGTERM\\n"    # one signal, then the kill
        assert ag._Join() is True and ag._Terminate() is False
    """)
    assert text("eLogMsg_Latupin_TID_014", 3000) not in out, out
    assert text("eLogMsg_Latupin_TID_014", 8000) not in out, out


def test_a_child_that_ends_by_itself_within_its_time_to_end_is_not_killed(snippet):
    # It runs on after the termination signal, but ends by itself before its time is over: it is
    # never killed, and its own exit status is read.
    out = run(snippet, """
        import tempfile
        ready = os.path.join(tempfile.mkdtemp(), "ready")
        ag, conn = started(outlives_sigterm, ready, 0.3)
        prefix = prefix_of(conn)
        wait_for_file(ready)
        assert ag._Terminate() is True
        assert ag._isTerminatedByCmd and ag._xprocessExitCode == 0, ag._xprocessExitCode
        expect(prefix + text("eLogMsg_Latupin_TID_015"), prefix + text("eLogMsg_Latupin_TID_011", 0))
    """)
    assert text("eLogMsg_Latupin_TID_014", 3000) not in out, out


@pytest.mark.parametrize("how", ["terminate", "signal, then join"])
def test_a_child_that_ends_on_the_termination_signal_ends_by_command(snippet, how):
    # The child ends its run by the host's exit request when the signal arrives, and writes that
    # outcome: it ended by command all the same, with its exit status and without the outcome,
    # whether a terminate waited for its end or a join saw the end of a child only sent the signal.
    run(snippet, f"""
        import tempfile
        ready = os.path.join(tempfile.mkdtemp(), "ready")
        ag, conn = started(exits_on_sigterm, ready)
        wait_for_file(ready)
        if {how!r} == "terminate":
            assert ag._Terminate() is True
        else:
            assert ag._SignalTermination() is True
            assert ag._Join(60000) is True
        assert ag._isTerminatedByCmd and not ag._isFailed, (ag._isFailed, ag._xprocessExitCode)
        assert ag._xprocessExitCode == 54 and ag._xprocessException is None
    """)


def test_terminating_an_unstarted_child(snippet):
    run(snippet, """
        ag = Agent(returns)
        conn = ag._XProcessAgent__xpc
        assert ag._Terminate() is False
        assert conn.isValid and conn._TerminateProcess() is False
        assert not ag._isAttachedToFW and not ag._isStarted and ag._isTerminated
        # the connection the agent let go of removes its block when it goes
        del conn
        pm.added.clear()
        gc.collect()
    """)


def test_terminating_a_child_that_has_ended_keeps_its_outcome(snippet):
    # The child ended with a result nobody has polled yet: terminate reads it first, as a poll
    # would, instead of recording a termination by command.
    run(snippet, """
        from multiprocessing.connection import wait
        ag, conn = started(returns, 7)
        h = conn._Latupin__h
        assert wait([h.sentinel], 30)
        while h.is_alive():
            time.sleep(0.01)
        assert ag._Terminate() is True
        assert ag._isDone and not ag._isTerminatedByCmd and ag._xprocessSuppliedData == 7
        assert ag._xprocessExitCode == 0 and not conn.isValid
    """)


def test_detaching(snippet):
    run(snippet, """
        # a running child goes on alone; its token is gone; the agent gets no notice
        ag, conn = started(sleeps, 1.5, "late")
        pid = conn._processPID
        name = conn._Latupin__t._tokenName
        ag._DetachFromFW()
        assert not ag._isAttachedToFW and ag._isTerminated and not ag._isDone and not ag._isStarted
        assert ag._xprocessExitCode == 51 and ag._xprocessExitCodeAsStr == "51:DetachedFromFW"
        assert ag._xprocessSuppliedData is None and not conn.isValid
        assert not os.path.exists(os.path.join(SHM_DIR, name))
        os.kill(pid, 0)   # still running
        ag._DetachFromFW()  # a second detach changes nothing
        assert ag._xprocessExitCode == 51

        # a child that ended since the last poll: its outcome is collected, logged and given to
        # the agent (its own exit code, what it returned), never replaced by the detach's code
        ag, conn = started(ends_without_writing, 3)
        prefix = prefix_of(conn)
        h = conn._Latupin__h
        while h.is_alive():
            time.sleep(0.01)
        ag._DetachFromFW()
        assert ag._isFailed and ag._xprocessExitCode == 3 and ag._xprocessSuppliedData is None
        expect(prefix + text("eLogMsg_Latupin_TID_011", 3))
        ag, conn = started(returns, "late")
        h = conn._Latupin__h
        while h.is_alive():
            time.sleep(0.01)
        ag._DetachFromFW()
        assert ag._isDone and ag._xprocessExitCode == 0 and ag._xprocessSuppliedData == "late"
        assert not ag._isAttachedToFW and not conn.isValid

        # after the notice arrived a detach changes nothing
        ag, conn = started(returns, "kept")
        assert ag._Join()
        ag._DetachFromFW()
        assert ag._isDone and ag._xprocessExitCode == 0 and ag._xprocessSuppliedData == "kept"
    """)


def test_another_thread_ends_a_join(snippet):
    run(snippet, """
        for end in ("detach", "terminate"):
            ag, conn = started(sleeps, 30 if end == "terminate" else 1.5)
            answer = []
            t = threading.Thread(target=lambda: answer.append(ag._Join()))
            t.start()
            time.sleep(0.3)
            if end == "detach":
                ag._DetachFromFW()
            else:
                assert ag._Terminate()
            t.join(30)
            assert not t.is_alive() and answer == [True], (end, answer)
            assert ag._isTerminated and (ag._isTerminatedByCmd == (end == "terminate"))
    """)


def test_a_termination_notice_between_the_joins_looks_answers_true(snippet):
    # Another thread's poll delivers the end of the child right between the join's two looks at
    # its agent (terminated? then attached?): the agent is found detached, and is terminated.
    run(snippet, """
        class Agent2(fakes.Supseb):
            def __init__(self):
                super().__init__()
                self._isStarted, self.term, self.looks = True, False, 0
            @property
            def _isTerminated(self):
                return self.term
            @property
            def _isAttachedToFW(self):
                self.looks += 1
                if self.looks == 2:         # inside the join's pass: the notice arrives now
                    self.term = True
                return not self.term
        agent = Agent2()
        conn = Conn(agent, returns)
        assert conn.isValid
        assert conn._JoinProcess(5000) is True and agent.looks == 2
        conn._DetachFromFW()
    """)


def test_an_end_noted_by_another_poll_as_the_join_begins_answers_true(snippet):
    # The child has ended; right as the agent's join hands over to its connection, another
    # thread's poll notes the end and lets go of the connection (run from inside the connection's
    # first question to the life-cycle proxy, which waits for it).
    run(snippet, """
        ag, conn = started(returns, "v")
        h = conn._Latupin__h
        end = time.monotonic() + 30
        while h.is_alive():
            assert time.monotonic() < end
            time.sleep(0.01)
        proxy = pm.proxy
        polled = []
        def question():
            del proxy._PxyIsSizerimModeNormal        # once
            poll = threading.Thread(target=lambda: polled.append(ag._isTerminated))
            poll.start()
            poll.join(30)
            return True
        proxy._PxyIsSizerimModeNormal = question
        assert ag._Join(5000) is True
        assert polled == [True] and not conn.isValid and ag._isDone and ag._xprocessSuppliedData == "v"
    """)


def test_a_join_interrupted_by_ctrl_c_is_booked(snippet):
    out = run(snippet, """
        ag, conn = started(sleeps, 30)
        text_ = conn._processAliasName + ":" + str(conn._processPID)
        prefix = prefix_of(conn)
        threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        assert ag._Join() is False          # the interrupt ends the join; it is not raised again
        assert _Pufum._Pufum__numKBI == 1 and ag._isRunning
        expect(text("eMisc_Shared_KeyboardInterrupt", prefix, text("eLogMsg_Latupin_TID_012", text_)))
        assert ag._Terminate()
    """)
    assert "KeyboardInterrupt" not in out, out


def test_the_connections_text_form(snippet):
    run(snippet, """
        ag, conn = started(sleeps, 0.2)
        dx = conn._Latupin__dx
        assert conn._ToString() == text("eLatupin_ToString_01", conn._processAliasName, conn._processName, str(dx))
        assert ag._Join() and conn._ToString() is None and conn.ToString() == ""
    """)
