"""Starts of tasks from tasks and threads at the same time, and one after another: every start's
handshake with its new thread takes the one give of that thread, so no internal fault about the
start semaphore is printed and every start answers true. Tasks started from tasks with and without
queues, from several tasks at once, from plain host threads at once, after the starting task has
ended, and while the starting task is asked to stop. Each case in a fresh interpreter."""

import pytest

from kitbase import printed, snippet_runner
from tm_snippets import IDLE_TASK

PRELUDE = IDLE_TASK + r'''

class Starter(tarvik.Task):
    """Its run callback starts `count_` tasks (with external queues when `queue_`) once `go` is set,
    keeps them and the number of starts that answered true, and answers stop."""
    def __init__(self, count_, queue_, go_=None):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        cfg.isExternalQueueEnabled = queue_
        super().__init__(taskConfig_=cfg)
        self.count, self.queue, self.go = count_, queue_, go_ or threading.Event()
        self.started, self.ok, self.thread, self.done = [], 0, None, threading.Event()

    def RunXTask(self):
        self.thread = threading.current_thread()
        assert self.go.wait(WAIT)
        for _ in range(self.count):
            t = Idle(self.queue)
            self.started.append(t)
            self.ok += bool(t.Start())
        self.done.set()
        return E.STOP

    def ProcessExternalMessage(self, msg_):
        return E.CONTINUE


def stop_all(tasks_):
    for t in tasks_:
        t.Stop()
    assert all(t.Join(WAIT) for t in tasks_)


OPTS = ["--suppress-start-preamble", "--disable-log-highlighting"]
'''

run = snippet_runner(PRELUDE, epilogue='\nprint("STARTS-OK", flush=True)\n', verify=printed("STARTS-OK"),
                     forbid=("Traceback", "Fatal Python error", "Internal fatal error", "Internal user error"),
                     timeout=120)


@pytest.mark.parametrize("starters,count,queue", [(2, 10, False), (4, 10, True), (8, 5, False)])
def test_tasks_that_start_tasks_at_the_same_moment(snippet, starters, count, queue):
    run(snippet, f"""
    assert tarvik.StartTarvik(OPTS)
    go = threading.Event()
    ss = [Starter({count}, {queue}, go) for _ in range({starters})]
    assert all(s.Start() for s in ss)
    go.set()
    assert all(s.Join(WAIT) for s in ss)
    kids = [t for s in ss for t in s.started]
    assert sum(s.ok for s in ss) == len(kids) == {starters * count}
    assert all(t.ran.wait(WAIT) for t in kids) and tarvik.IsLcErrorFree()
    stop_all(kids)
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)


@pytest.mark.parametrize("queue", [False, True], ids=["without queue", "with external queue"])
def test_a_start_after_the_starting_task_ended(snippet, queue):
    """The handshakes of an ended starting task leave nothing behind: the next start waits for the
    give of its own thread."""
    run(snippet, f"""
    assert tarvik.StartTarvik(OPTS)
    first = Starter(3, {queue})
    assert first.Start()
    first.go.set()
    assert first.Join(WAIT) and first.ok == 3
    assert wait_for(lambda: first.thread is not None and not first.thread.is_alive())
    later = [Idle({queue}) for _ in range(3)]
    assert all(t.Start() for t in later) and all(t.ran.wait(WAIT) for t in later)
    second = Starter(3, not {queue})
    assert second.Start()
    second.go.set()
    assert second.Join(WAIT) and second.ok == 3
    stop_all(first.started + later + second.started)
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)


def test_plain_host_threads_that_start_tasks_at_the_same_moment(snippet):
    run(snippet, """
    assert tarvik.StartTarvik(OPTS)
    go, kids, oks = threading.Barrier(4), [], []
    def starter(queue_):
        go.wait(WAIT)
        mine = [Idle(queue_) for _ in range(5)]
        oks.append(sum(bool(t.Start()) for t in mine))
        kids.extend(mine)
    threads = [threading.Thread(target=starter, args=(i % 2 == 1,)) for i in range(4)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(WAIT)
    assert sorted(oks) == [5, 5, 5, 5] and all(t.ran.wait(WAIT) for t in kids)
    after = Idle()
    assert after.Start() and after.ran.wait(WAIT)
    stop_all(kids + [after])
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)


def test_a_start_racing_a_stop_of_the_starting_task(snippet):
    run(snippet, """
    assert tarvik.StartTarvik(OPTS)
    s = Starter(20, False)
    assert s.Start()
    s.go.set()
    assert wait_for(lambda: len(s.started) >= 3) and s.Stop()
    assert s.Join(WAIT) and s.done.is_set() and s.ok == 20
    assert wait_for(lambda: not s.thread.is_alive())
    after = Idle(True)
    assert after.Start() and after.ran.wait(WAIT)
    stop_all(s.started + [after])
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)
