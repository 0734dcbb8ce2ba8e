"""The manager's API operations on a running framework (fresh interpreter): task look-ups, joins of
tasks with their refusals and time limit, and the child-process operations while multiprocessing is
disabled; after the release every operation answers without the manager."""

from zb_helpers import codes, parts, run
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


def test_task_look_ups_and_joins(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    task = Spinner()
    assert task.Start() and task.entered.wait(WAIT)
    uid = task.taskUID
    mark("running")
    assert mgr._GetXTask(uid) is task and mgr._IsXTaskRunning(uid) and not mgr._IsXTaskRunning(99999)
    assert mgr._GetXTask(99999) is None                         # warned: no such task
    assert mgr._GetXTask("x7") is None and mgr._GetXTask(2 ** 70) is None   # named as given
    assert mgr._IsXTaskRunning(EXmsgPredefinedID.MainTask) is False   # no main task registered
    mark("look-ups")
    # refused identifiers and time spans answer (0, None)
    assert mgr._JoinTasks([0]) == (0, None) and mgr._JoinTasks(["x"]) == (0, None)
    assert mgr._JoinTasks([uid], -5) == (0, None)
    mark("refusals")
    # an identifier without a task counts as joined; the running task is not, after its time limit
    assert mgr._JoinTasks([99999]) == (1, None)
    t0 = time.monotonic()
    assert mgr._JoinTasks([uid], 250) == (0, [uid])
    # a float is seconds: a fraction of one is a limit too (a span under 1 ms ends after one
    # poll), never a refusal that fails the run
    for seconds in (0.25, 0.01, 0.0005):
        t1 = time.monotonic()
        assert mgr._JoinTasks([uid], seconds) == (0, [uid]) and time.monotonic() - t1 < 5, seconds
    assert mgr._IsLcErrorFree()
    mark("float limits")
    # a stop request does not end a waiting join (the task runs on): the join answers at the task's end
    t, res, done = in_thread(mgr._JoinTasks, [uid])
    assert not done.wait(0.3)
    assert mgr._StopFW() and not done.wait(0.3) and task.isRunning
    task.stop.set()
    assert done.wait(WAIT) and res == [(1, None)] and task.isTerminated
    assert mgr._JoinFW()
    # released: the manager answers without its guard and monitor
    assert mgr._JoinTasks([uid]) == (0, None) and mgr._GetXTask(uid) is None and mgr._GetCurXTask() == (None, None)
    assert not mgr._IsXTaskRunning(uid) and mgr._IsLcErrorFree() and mgr._GetLcFailure() is None
    """, utask=True)
    p = parts(out)
    assert "No executable task 99999 attached to the framework." in p["look-ups"]
    for named in ("x7", str(2 ** 70)):
        assert f"No executable task {named} attached to the framework." in p["look-ups"], p["look-ups"]
    assert codes(p["float limits"]) == [], p["float limits"]
    refused = codes(p["refusals"])
    assert refused[:2] == [EC.UE_00242, EC.UE_00242] and len(refused) == 3, refused


def test_child_process_operations_while_multiprocessing_is_disabled(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    assert mgr._JoinProcesses() == (0, None) and mgr._JoinProcesses([1]) == (0, None)
    assert mgr._TerminateProcesses() == 0 and mgr._TerminateProcesses([-1]) == 0
    assert mgr._JoinFW()
    assert mgr._TerminateProcesses() == 0
    """)
    # the disabled subsystem is reported once per run
    assert codes(out) == [EC.UE_00240], codes(out)


def test_a_task_that_answers_its_detachment_itself_is_asked_without_the_api_lock(snippet):
    # The look-ups ask such a task (the application's code) after the manager's API lock: another
    # thread takes that lock while the task answers.
    run(snippet, """
    configure()
    rec, mgr = start()
    la, asking, taken = mgr._LcManager__la, threading.Event(), []
    class Answering(Spinner):
        @property
        def isDetachedFromFW(self):
            if asking.is_set():
                note_lock_taken_meanwhile(la, taken)
            return False
    task = Answering()
    assert task.Start() and task.entered.wait(WAIT)
    asking.set()
    assert mgr._GetXTask(task.taskUID) is task
    asking.clear()
    assert taken == [True], taken
    task.stop.set()
    assert mgr._JoinFW()
    """, utask=True)


def test_a_joining_task_that_answers_its_identifier_itself_is_asked_without_the_api_lock(snippet):
    # A join from a task asks the calling task for its identifier (the application's code, where
    # its class answers it) before the manager's API lock: another thread takes that lock while
    # the task answers.
    run(snippet, """
    configure()
    rec, mgr = start()
    la, asking, taken = mgr._LcManager__la, threading.Event(), []
    class Joining(Spinner):
        @property
        def taskUID(self):
            if asking.is_set() and threading.current_thread() is self.thread:
                note_lock_taken_meanwhile(la, taken)
            return _XTask.taskUID.__get__(self)
        def RunXTask(self, *args_, **kwargs_):
            self.thread = threading.current_thread()
            if asking.is_set() and not self.joined:
                self.joined.append(mgr._JoinTasks([self.taskUID, other.taskUID], 10))
            return super().RunXTask(*args_, **kwargs_)
    other = Spinner()
    task = Joining()
    task.joined, task.thread = [], None
    assert other.Start() and task.Start() and task.entered.wait(WAIT) and other.entered.wait(WAIT)
    asking.set()
    assert wait_for(lambda: task.joined)
    asking.clear()
    assert task.joined == [(0, [other.taskUID])] and taken and all(taken), (task.joined, taken)
    task.stop.set(), other.stop.set()
    assert mgr._JoinFW()
    """, utask=True)
