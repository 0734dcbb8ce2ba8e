"""A runnable's executors are made at the executor table's first use, most runnables never calling
most of their callbacks: they take the callbacks the guide had when the runnable was made, also
when the guide changes (a callback set, its clean-up) before that use; a first use from another
thread during the run is the table the run delivers through; a first use inside the runnable's
clean-up, after the table's clean-up, finds it cleaned up, and none after the runnable is
emptied; two kinds of runnable side by side, and a class whose callback changed after a first
runnable of it, each get their own."""

import gc
import weakref

from kitbase import SNIPPET_PREAMBLE, in_another_thread, snippet_runner, wait_for
from rbl_helpers import reports  # noqa: F401
from rbl_helpers import TAG, XC, Rbl, bound, card, plain_queue


class Runner(Rbl):
    def __init__(self, **kw):
        self.calls = []
        super().__init__(txCard_=card(0), **kw)

    def _RunExecutable(self, *args, **kwargs):
        self.calls.append("run")
        return True


class Receiver(Rbl):
    """Message-driven: the run waits in the external queue and calls nothing until a message."""

    def __init__(self):
        self.got = []
        super().__init__(txCard_=card(2))

    def _RunExecutable(self, *args, **kwargs):
        return True

    def _ProcessExternalMsg(self, msg, cb):
        self.got.append(msg)
        return True


run = snippet_runner(SNIPPET_PREAMBLE + """
from rbl_helpers import *
use_table()
""", ok="last", answer="stdout")


def run_executor(r):
    return r._AbsRunnable__xtors._GetApiExecutor(TAG.eRFTRunExecutable)



def test_a_callback_set_on_the_guide_before_the_first_use_leaves_the_executor_its_first_callback(reports):
    r = Runner()
    guide = r._AbsRunnable__ag
    guide.runExecutable = lambda *a, **k: XC.eStopOrNOK
    ex = run_executor(r)
    assert ex is not None and ex._Execute() is XC.eContinueOrOK and r.calls == ["run"]
    assert run_executor(r) is ex and r._AbsRunnable__xtors is r._AbsRunnable__xtors  # made once
    # Once made, the guide's changes do not reach it either.
    guide.runExecutable = lambda *a, **k: XC.eCancelOrNOK
    assert ex._Execute() is XC.eContinueOrOK and r.calls == ["run", "run"]
    assert reports() == []


def test_a_guide_cleaned_up_before_the_first_use_leaves_the_executors_it_would_have_made(reports):
    r = Runner()
    r._AbsRunnable__ag._CleanUp()
    ex = run_executor(r)
    assert ex is not None and ex._RunnableApiExecutor__fid is TAG.eRFTRunExecutable
    assert ex._Execute() is XC.eContinueOrOK and r.calls == ["run"]
    assert reports() == []


def test_the_table_first_used_from_another_thread_during_the_run_is_the_one_the_run_delivers_through(snippet):
    # The dispatcher's runnable is registered for the whole process: a fresh interpreter.
    run(snippet, """
    class Disp(fakes.FwsDispatcher):
        def __init__(self):
            super().__init__(False, card(20))
        def _RunExecutable(self):
            return True

    disp = Disp()
    assert bound(disp).start() and disp.isRunning

    class Waiter(Rbl):
        # Message-driven without a run callback: the run waits in its queue, calling nothing.
        def __init__(self):
            self.got = []
            super().__init__(txCard_=card(0))
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg)
            return True

    r = Waiter()
    task = bound(r, xq=blocking_queue())
    assert task.start()
    ex = in_another_thread(lambda: r._AbsRunnable__xtors._GetApiExecutor(TAG.eRFTProcessExternalMsg))
    assert ex is not None and ex._RunnableApiExecutor__er is None  # not called yet
    assert r._xqueue.PushNowait(Rbl._ARBackZitom(False, 1, "m1", None, None, None, None))
    wait_for(lambda: r.got, "nothing was delivered")
    wait_for(lambda: ex._RunnableApiExecutor__er is not None, "the run delivered through another executor")
    assert ex._RunnableApiExecutor__er is XC.eContinueOrOK
    assert r._AbsRunnable__xtors._GetApiExecutor(TAG.eRFTProcessExternalMsg) is ex
    task.stop()
    task.join()
    r.CleanUp()
    assert r._AbsRunnable__xtors is None and ex._RunnableApiExecutor__fid is None
    """)


def test_a_clean_up_from_another_thread_during_the_run_of_a_task_that_never_used_its_table(reports):
    r = Receiver()
    task = bound(r, xq=plain_queue())
    assert task.start()
    wait_for(lambda: task.xrNumber >= 2)
    in_another_thread(r.CleanUp)
    task.join()
    assert r._isInvalid and r._AbsRunnable__xtors is None


class Peek:
    """A callback the guide alone holds: let go of by the guide's clean-up, after the table's clean-up
    and before the runnable is emptied, it looks at the runnable's table then."""

    def __init__(self, rbl, seen):
        self.rbl, self.seen = rbl, seen

    def __call__(self, *args, **kwargs):
        return True

    def __del__(self):
        table = self.rbl._AbsRunnable__xtors
        self.seen.append(None if table is None else table._GetApiExecutor(TAG.eRFTRunExecutable))


def test_a_first_use_inside_the_clean_up_finds_the_table_cleaned_up(reports):
    for used_before in (False, True):
        seen = []

        class Late(Rbl):
            def __init__(self):
                self._RunExecutable = Peek(self, seen)  # found on the instance by the guide
                super().__init__(txCard_=card(0))
                del self._RunExecutable  # from here on the guide holds it alone

        r = Late()
        if used_before:
            assert run_executor(r) is not None
        r.CleanUp()
        assert seen == [None], used_before  # a table, cleaned up: no executor
        assert r._AbsRunnable__xtors is None
    assert reports() == []


def test_two_kinds_side_by_side_and_a_callback_changed_after_a_first_runnable_of_its_class(reports):
    a1, b1 = Runner(), Receiver()
    assert b1._AbsRunnable__xtors._GetApiExecutor(TAG.eRFTProcessExternalMsg) is not None
    assert a1._AbsRunnable__xtors._GetApiExecutor(TAG.eRFTProcessExternalMsg) is None
    a2 = Runner()
    assert run_executor(a1) is not run_executor(a2) and run_executor(a1) is not run_executor(b1)
    assert run_executor(a1)._Execute() is XC.eContinueOrOK

    class Changing(Runner):
        pass

    first = Changing()
    assert run_executor(first)._Execute() is XC.eContinueOrOK
    Changing._RunExecutable = lambda self, *a, **k: XC.eStopOrNOK
    second, untouched = Changing(), Changing()
    assert run_executor(second)._Execute() is XC.eStopOrNOK
    assert run_executor(first)._Execute() is XC.eContinueOrOK and first.calls == ["run", "run"]
    assert run_executor(untouched) is not None
    assert reports() == []


def test_a_reference_cycle_through_a_table_made_late_is_collected():
    r = Receiver()
    task = bound(r, xq=plain_queue())
    assert task.start()
    wait_for(lambda: task.xrNumber >= 2)
    assert in_another_thread(lambda: r._AbsRunnable__xtors) is not None  # its executors hold the runnable
    task.stop()
    task.join()
    ref = weakref.ref(r)
    del r, task
    gc.collect()
    assert ref() is None


def test_the_first_guide_of_the_process_made_on_another_thread_finds_its_callbacks_by_name(snippet):
    run(snippet, """
    class R(Rbl):
        def __init__(self):
            super().__init__(txCard_=card(0))
        def _RunExecutable(self):
            return True
        def _OnRunProgressNotification(self, progress):
            return True

    made = in_another_thread(R)
    assert made._isProvidingRunExecutable and made._isProvidingOnRunProgressNotification
    assert not made._isProvidingSetUpRunnable and not made._isProvidingTearDownRunnable
    guide = made._AbsRunnable__ag
    assert guide.runExecutable == made._RunExecutable and guide.setUpRunnable is None
    assert R()._isProvidingOnRunProgressNotification  # the same names on this thread
    """)
