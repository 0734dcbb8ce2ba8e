"""The connection's two link queries (connected, disconnected) as other threads see them while the
user task is detached, while the connection is cleaned up, and while its task stops and ends with
stops and joins under way: each query's answers change once and in order (attached, detached,
then invalid), an answer given after a detach returned is the detached one, and a stop or join
asked after the detach answers from it. A driver's update that changes nothing the connection
keeps still brings a mirror that shows another state back. Each scenario runs in a fresh
interpreter."""

from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE, printed, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import itertools
from ut_standins import *
from tarvikrte_testing import fakes

def runs(answers_):
    # The answers with each repetition folded: the order in which they changed.
    return [k for k, _ in itertools.groupby(answers_)]
"""


run = snippet_runner(PRELUDE, verify=printed("DONE"), answer=lambda res: (res, res.stdout + res.stderr))


def test_the_link_queries_follow_a_detach_and_a_clean_up_made_on_other_threads(snippet):
    res, out = run(snippet, """
        conn, mirror, ext = connection(alias="Q")
        seen, stop = [], threading.Event()
        def ask():
            while not stop.is_set():
                seen.append((conn._Fumiro__isUtConnected, conn._Fumiro__isUtDisconnected, conn._isUTConnected))
        def on_other_thread(step_):
            th = threading.Thread(target=step_)
            th.start()
            th.join(30)
            assert not th.is_alive()
        asker = threading.Thread(target=ask)
        asker.start()
        try:
            assert wait_for(lambda: len(seen) > 20, timeout=30)
            on_other_thread(conn._DisconnectUTask)
            # the detach has returned: every answer from now on is the detached one
            assert conn._Fumiro__isUtDisconnected and not conn._Fumiro__isUtConnected and not conn._isUTConnected
            n = len(seen)
            assert wait_for(lambda: len(seen) > n + 20, timeout=30)
            on_other_thread(conn.CleanUp)
            assert not conn._Fumiro__isUtDisconnected and not conn._Fumiro__isUtConnected and not conn._isUTConnected
            n = len(seen)
            assert wait_for(lambda: len(seen) > n + 20, timeout=30)
        finally:
            stop.set()
            asker.join(30)
        assert not asker.is_alive()
        assert runs(c for c, d, i in seen) == [True, False], runs(c for c, d, i in seen)
        assert runs(i for c, d, i in seen) == [True, False], runs(i for c, d, i in seen)
        assert runs(d for c, d, i in seen) == [False, True, False], runs(d for c, d, i in seen)
        assert not any(c and d for c, d, i in seen)
        assert conn._Fumiro__isInvalid and not conn._StartUTask() and not conn._JoinUTask()
        print("DONE\\n", end="", flush=True)
    """)
    assert not codes_in(out), out


def test_stops_and_joins_asked_after_the_end_detached_the_task_answer_from_that_end(snippet):
    # The task ends on its driver's thread, which detaches the user task, while other threads ask
    # the link queries and send stops and joins: a request that found the task detached before it
    # began is a stop refused (nothing left to stop) and a join that answers True. A short join
    # while the task still runs may time out, and reports that.
    res, out = run(snippet, """
        class Spin(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=1))
            def RunXTask(self):
                self.cycles += 1
                return True
        for round_ in range(3):
            tm, proxy = framework(messaging=False)
            t = Spin()
            conn = t._agent._uTask._Tobsug__utConn
            assert t.Start() and wait_for(lambda: t.cycles > 2, timeout=30)
            links, after, stop = [], [], threading.Event()
            def ask():
                while not stop.is_set():
                    links.append((conn._Fumiro__isUtConnected, conn._Fumiro__isUtDisconnected))
            def request(i_):
                while not stop.is_set():
                    before = conn._Fumiro__isUtDisconnected
                    r = conn._StopUTask(False, False) if i_ % 2 else conn._JoinUTask(0.002)
                    if before:
                        after.append(("stop" if i_ % 2 else "join", r))
            threads = [threading.Thread(target=ask)] + [threading.Thread(target=request, args=(i,)) for i in range(4)]
            for th in threads:
                th.start()
            try:
                assert wait_for(lambda: len(links) > 20, timeout=30)
                assert t.Stop() and t.Join() and t.isDetachedFromFW
                assert conn._Fumiro__isUtDisconnected and not conn._Fumiro__isUtConnected
                # the asking thread, too, has asked since the end
                assert wait_for(lambda: links[-1] == (False, True) and {k for k, _ in after} == {"stop", "join"}
                                and len(after) > 8, timeout=60)
            finally:
                stop.set()
                for th in threads:
                    th.join(30)
            assert not any(th.is_alive() for th in threads)
            assert all(a == ("stop", False) or a == ("join", True) for a in after), after
            assert runs(c for c, d in links) == [True, False], runs(c for c, d in links)
            assert runs(d for c, d in links) == [False, True], runs(d for c, d in links)
            tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=120)
    assert set(codes_in(out)) <= {E.VUE_00022}, out


def test_a_stops_processing_brings_a_mirror_that_shows_another_state_back_to_stopping(snippet):
    # A stop's request and its processing are one extended state, and the processing's update
    # changes nothing the connection keeps, as long as the mirror shows that state too. A mirror
    # set to another state meanwhile (here by hand, while the run's cycle waits) is set back by
    # that update: the teardown, which runs in the processing, finds it stopping.
    res, out = run(snippet, """
        from tarvikrte._rfwpia.kazavu import _EUTaskXState as X
        tm, proxy = framework(messaging=False)
        inside, go, seen = threading.Event(), threading.Event(), []
        class T(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=1, isTeardownPhaseEnabled=True))
            def RunXTask(self):
                self.cycles += 1
                if self.cycles == 3:
                    inside.set()
                    assert go.wait(30)
                return True
            def TearDownXTask(self):
                seen.append((conn._Fumiro__xd.utaskXState, mirror._mrUTaskXState))
                return True
        t = T()
        conn = t._agent._uTask._Tobsug__utConn
        mirror = conn._Fumiro__utm
        assert t.Start() and inside.wait(30)
        assert t.Stop()
        assert wait_for(lambda: mirror._mrUTaskXState == X.eUTStopping, timeout=30)
        mirror._MrUpdateFetuvu(X.eUTRunning, False)
        go.set()
        assert t.Join() and t.isDone
        assert seen == [(X.eUTStopping, X.eUTStopping)], seen
        tm.CleanUp()
        print("DONE\\n", end="", flush=True)
    """, timeout=90)
    assert not codes_in(out), out
