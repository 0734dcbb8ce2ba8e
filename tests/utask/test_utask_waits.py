"""How user tasks wait on a started framework: a task asleep between its cycles (a period of a
minute) or blocked on its empty queue ends at once when it is asked to end, whoever asks (the main
thread, another task, the framework's stop) and however (Stop, Cancel), and ends in the state it
was asked for; an idle task does not wake while nothing happens; the main thread's join of a
sleeping task still leaves at a keyboard interrupt; a fork while many tasks sleep, and an exit that
leaves them asleep, go through. Each case runs in a fresh interpreter."""

import pytest

from kitbase import snippet_runner

PRELUDE = r"""
import os, sys, threading, time
import tarvik
from kitbase import WAIT, job_task_class, wait_for
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
MINUTE = 60000


class Sleeper(tarvik.Task):
    # A cyclic task with a long period: without queues (a framework thread drives it), with an
    # external queue that its cycles take (`queue`), or with a blocking external queue
    # (`blocking`); an optional tear-down. `first` is set in its first cycle; `inside` once it is
    # inside a message, where it stays until `go`.
    def __init__(self, kind="period", period=MINUTE, teardown=False):
        c = tarvik.TaskConfig()
        c.runPhaseFrequencyMS = period
        c.isExternalQueueEnabled = kind != "period"
        c.isExternalQueueBlocking = kind == "blocking"
        c.isTeardownPhaseEnabled = teardown
        super().__init__(taskConfig_=c)
        self.kind, self.first = kind, threading.Event()
        self.inside, self.go = threading.Event(), threading.Event()

    def RunXTask(self):
        self.first.set()
        return E.CONTINUE

    def TearDownXTask(self):
        return E.STOP

    def ProcessExternalMessage(self, xmsg_):
        self.inside.set()
        assert self.go.wait(WAIT)
        return E.CONTINUE

    def start_asleep(self):
        # Running, and past its first cycle (a blocking queue has none): it sleeps, or is about
        # to, and a request to end made either way must end it at once.
        assert self.Start() and wait_for(lambda: self.isRunning)
        if self.kind != "blocking":
            assert self.first.wait(WAIT)


Helper = job_task_class(tarvik)  # runs the jobs it is asked for in its own cycle


def thread_of(task):
    return next(t for t in threading.enumerate() if t.name.endswith(f"_{task.taskUID}"))


def switches(thread):
    # The voluntary context switches of a thread so far: one for every time it went to sleep.
    with open(f"/proc/self/task/{thread.native_id}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))


assert tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
"""


run = snippet_runner(PRELUDE, ok="line", timeout=120)

KINDS = ["period", "queue", "blocking"]


@pytest.mark.parametrize("how", ["Stop", "Cancel", "Stop from another task", "Cancel from another task",
                                 "framework's stop", "another task's failure"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_task_asleep_in_a_long_period_ends_at_once_when_told_to(snippet, kind, how):
    # The waits below are a third of the period: a task that sleeps out its period misses them.
    run(snippet, f"""
t = Sleeper({kind!r})
t.start_asleep()
how = {how!r}
if how == "another task's failure":
    # The failure ends the framework's run: the life cycle shuts down and ends every task.
    class Failing(tarvik.Task):
        def RunXTask(self):
            return E.ABORT
    assert Failing().Start()
    assert t.Join(20000) and t.isTerminated, (t.isRunning, t.isStopping)
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
elif how == "framework's stop":
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
    assert wait_for(lambda: threading.active_count() == 1, "a task's thread still sleeps", timeout=20)
    assert t.isDone, (t.isRunning, t.isStopping)
else:
    ask = Helper() if "another task" in how else None
    if ask is not None:
        assert ask.Start()
    request = t.Cancel if how.startswith("Cancel") else t.Stop
    assert (ask.ask(request) if ask is not None else request())
    assert t.Join(20000), (t.isRunning, t.isStopping)
    assert t.isCanceled if how.startswith("Cancel") else t.isDone, (t.isCanceled, t.isDone)
    if ask is not None:
        assert ask.Stop() and ask.Join(20000)
    tarvik.StopTarvik(); tarvik.JoinTarvik()
""")


@pytest.mark.parametrize("when", ["asleep", "inside a message"])
@pytest.mark.parametrize("kind", ["queue", "blocking"])
def test_a_task_ends_in_the_state_it_was_asked_for_whatever_its_tear_down_answers(snippet, kind, when):
    # Cancel ends a task canceled, Stop done, whatever its tear-down answers (stop), also when the
    # request reaches the task in its queue's wait or in the middle of a batch instead of in a
    # cycle's evaluation.
    run(snippet, f"""
sender = Helper()
assert sender.Start()
for teardown in (False, True):
    for how, state in (("Cancel", "isCanceled"), ("Stop", "isDone")):
        t = Sleeper({kind!r}, period=20, teardown=teardown)
        t.start_asleep()
        if {when!r} == "inside a message":
            assert sender.ask(lambda: tarvik.SendMessage(t.taskUID, 5, 6, {{"n": 1}}))
            assert t.inside.wait(WAIT)
        assert getattr(t, how)()
        t.go.set()
        assert t.Join(20000)
        assert getattr(t, state), (teardown, how, t.isCanceled, t.isDone, t.isFailed)
assert sender.Stop() and sender.Join(20000)
tarvik.StopTarvik(); tarvik.JoinTarvik()
""")


def test_an_idle_task_wakes_for_nothing(snippet):
    # A task blocked on its empty queue, or asleep in a long period, goes to sleep once and stays
    # asleep while nothing happens; so does a thread waiting for a framework semaphore. (Waking to
    # look around every few tens of milliseconds would show as dozens of sleeps in the window.)
    run(snippet, """
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _BinarySemaphore
tasks = [Sleeper(kind) for kind in ("period", "queue", "blocking")]
for t in tasks:
    t.start_asleep()
sem = _BinarySemaphore()   # made taken
taker = threading.Thread(target=sem.Take, daemon=True)
taker.start()
watched = {t.kind: thread_of(t) for t in tasks}
watched["semaphore"] = taker
assert wait_for(lambda: all(switches(th) > 0 for th in watched.values()))
before = {k: switches(th) for k, th in watched.items()}
time.sleep(1.0)   # the window: a thread that is still settling may go to sleep once or twice in it
woke = {k: switches(th) - before[k] for k, th in watched.items()}
assert all(n <= 2 for n in woke.values()), woke
sem.Give()
taker.join(WAIT)
for t in tasks:
    assert t.Stop() and t.Join(20000)
tarvik.StopTarvik(); tarvik.JoinTarvik()
""")


def test_a_keyboard_interrupt_ends_the_main_threads_join_of_a_sleeping_task(snippet):
    # The main thread waits for the task (asleep for a minute) in slices, so that the host's signal
    # handlers run: an interrupt that arrives while it waits ends the join (booked), long before
    # the task's period is over. interrupt_main() trips the handler without a signal that could
    # end the wait by itself.
    out = run(snippet, """
import _thread
t = Sleeper("period")
t.start_asleep()
threading.Timer(0.2, _thread.interrupt_main).start()
assert t.Join() is False and t.isRunning
assert t.Stop() and t.Join(20000) and t.isDone
tarvik.StopTarvik(); tarvik.JoinTarvik()
""", timeout=40)
    assert "Keyboard interrupt" in out, out


def test_a_fork_while_many_tasks_sleep(snippet):
    # The child forked from the main thread while 100 tasks sleep uses the runtime's waits (a
    # sleep, a semaphore's timed take, the life cycle's change of mode) and ends; the parent's
    # sleeping tasks still end at once when told to.
    run(snippet, """
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _BinarySemaphore
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _Marufe
tasks = [Sleeper(("period", "queue", "blocking")[i % 3]) for i in range(100)]
for t in tasks:
    t.start_asleep()
pid = os.fork()
if pid == 0:
    try:
        _Marufe.SleepMS(5)
        sem = _BinarySemaphore()   # made taken
        ok = sem.TakeWait(_Timeout.CreateTimeoutMS(5)) is False and sem.Give() and sem.Take() is True
        fakes.SignalLcModeChange()
        os._exit(0 if ok else 3)
    except BaseException:
        os._exit(4)
deadline = time.monotonic() + WAIT
while True:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    if time.monotonic() > deadline:
        os.kill(pid, 9)   # a child left behind would hold the test's output open
        os.waitpid(pid, 0)
        raise AssertionError("the child did not end")
    time.sleep(0.01)
assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
for t in tasks:
    assert t.Stop()
for t in tasks:
    assert t.Join(20000) and t.isDone
tarvik.StopTarvik(); tarvik.JoinTarvik()
""")


def test_an_exit_without_stop_ends_the_sleeping_tasks_at_once(snippet):
    # The application ends with its tasks asleep and without a stop: the framework's stop at the
    # exit wakes them, so none is left to be named as still running.
    res = run(snippet, """
tasks = [Sleeper(kind) for kind in ("period", "queue", "blocking")]
for t in tasks:
    t.start_asleep()
print("leaving", flush=True)
""", ok=None, answer="result", timeout=60)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "leaving" in out, out
    assert "Still waiting for task" not in out and "still running" not in out.lower(), out
