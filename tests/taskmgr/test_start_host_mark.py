"""A task's start through the task manager and the host's own mark of the task's thread as started:
once the start answers, the host reports the thread started and alive (the start completes the
host's start of the thread), also for a thread that is slow to mark itself started, which the start
waits for instead of taking it for a thread that ended. Tasks with and without queues; each case in
a fresh interpreter."""

import pytest

from kitbase import printed, snippet_runner
from tm_snippets import IDLE_TASK

PRELUDE = IDLE_TASK + r'''

def started_thread(task_):
    """Starts the task; answers the start's answer and the one host thread that appeared."""
    before = set(threading.enumerate())
    ok = task_.Start()
    new = [t for t in threading.enumerate() if t not in before]
    assert len(new) == 1, new
    return ok, new[0]


def marked_started(th_):
    """What the host reports of a thread its start completed."""
    return (th_.is_alive() and th_._started.is_set() and th_.ident is not None and th_.native_id is not None
            and th_ not in threading._limbo and "started" in repr(th_))


OPTS = ["--suppress-start-preamble", "--disable-log-highlighting"]
'''

run = snippet_runner(PRELUDE, epilogue='\nprint("MARK-OK", flush=True)\n', verify=printed("MARK-OK"),
                     forbid=("Traceback", "Fatal Python error", "Internal fatal error", "Internal user error"),
                     timeout=120)

QUEUES = pytest.mark.parametrize("queue", [False, True], ids=["without queue", "with external queue"])


@QUEUES
def test_a_started_task_has_a_host_thread_marked_started(snippet, queue):
    run(snippet, f"""
    assert tarvik.StartTarvik(OPTS)
    tasks = []
    for _ in range(20):
        t = Idle({queue})
        ok, th = started_thread(t)
        # checked before anything else runs: the start itself completed the host's start
        assert ok and marked_started(th), (ok, th)
        tasks.append(t)
    assert all(t.ran.wait(WAIT) for t in tasks)
    for t in tasks:
        t.Stop()
    assert all(t.Join(WAIT) for t in tasks)
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)


@QUEUES
def test_a_thread_slow_to_mark_itself_started_is_waited_for(snippet, queue):
    run(snippet, f"""
    assert tarvik.StartTarvik(OPTS)
    go = threading.Event()

    def release():
        # the new thread is held before its mark until it is seen starting
        wait_for(lambda: len(threading._limbo) == 1, "no thread seen starting")
        go.set()

    helper = threading.Thread(target=release)
    helper.start()  # before the hold below: its own start is not held
    own = threading.Thread._set_tstate_lock

    def held(self):
        assert go.wait(WAIT), "never released"
        return own(self)

    threading.Thread._set_tstate_lock = held
    t = Idle({queue})
    ok, th = started_thread(t)
    threading.Thread._set_tstate_lock = own
    helper.join(WAIT)
    assert ok and go.is_set() and marked_started(th) and t.ran.wait(WAIT)
    t.Stop()
    assert t.Join(WAIT)
    tarvik.StopTarvik()
    assert tarvik.JoinTarvik()
    """)
