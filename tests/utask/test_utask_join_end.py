"""A join of a user task waits for the task's end, whatever way the task ends: a stop or a cancel, an
abort its run callback answers, an exception raised in any of its callbacks (set-up, run, tear-down,
a message). The failure of a task begins the framework's shut-down, which then no longer carries the
join: the join still waits for the end and answers from it, with or without a time-out, on the
thread that started the task or on another, for a task driven by a framework thread or (with a
message queue) by a framework task, and the task manager's own join of the driver does the same. A
task that does not end keeps the join waiting up to its time-out, then it answers false. Each case
runs in a fresh interpreter through the public API."""

import pytest

from kitbase import printed_lines

APP = r"""
import threading, time, tarvik
from kitbase import WAIT, wait_for
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.biblum import _TaskManager
from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
OPTS = ["--suppress-start-preamble", "--log-level", "fatal", "--fw-log-level", "fatal"]
WAY = {way!r}


class Task(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        cfg.isExternalQueueEnabled = WAY == "a message raises"
        cfg.isSetupPhaseEnabled = cfg.isTeardownPhaseEnabled = True
        super().__init__(taskConfig_=cfg)
        self.cycles = 0

    def SetUpXTask(self, *args_):
        if WAY == "the set-up raises":
            raise ValueError("planned failure in the set-up")
        return E.CONTINUE

    def RunXTask(self):
        self.cycles += 1
        if self.cycles < 3 or WAY == "cancel":
            return E.CONTINUE
        if WAY == "the run raises":
            raise ValueError("planned failure in the run")
        if WAY == "the run aborts":
            return E.ABORT
        if WAY == "a message raises":
            if self.cycles == 3:
                assert Poster(self.taskUID).Start()
            return E.CONTINUE
        return E.STOP

    def TearDownXTask(self):
        if WAY == "the tear-down raises":
            raise ValueError("planned failure in the tear-down")
        return E.CONTINUE

    def ProcessExternalMessage(self, xmsg_, *args_):
        raise ValueError("planned failure in a message")


class Poster(tarvik.Task):
    # A task sends no external message to itself: this one sends it one and ends.
    def __init__(self, to):
        super().__init__()
        self.to = to

    def RunXTask(self):
        assert self.SendMessage(self.to, 7)
        return E.STOP


def by_task_manager(t, timeout_s):
    # The driver's join through the task manager, by the driver's identifier.
    return _TaskManager._theTMgrImpl._JoinTask(t.taskUID, _Timeout.CreateTimeoutMS(int(timeout_s * 1000)))


def end_of(t):
    return [name for name in ("isDone", "isCanceled", "isFailed", "isRunning") if getattr(t, name)]


JOINS = {{
    "Join(10.0)": lambda t: t.Join(10.0),
    "Join()": lambda t: t.Join(),
    "Join(10.0) on another thread": None,
    "the task manager's join": lambda t: by_task_manager(t, 10.0),
}}
for kind, join in JOINS.items():
    assert tarvik.StartTarvik(OPTS)
    t = Task()
    assert t.Start()
    if WAY == "cancel":
        assert wait_for(lambda: t.cycles > 2) and t.Cancel()
    if join is None:
        res = []
        th = threading.Thread(target=lambda: res.append((t.Join(10.0), end_of(t))))
        th.start()
        th.join(WAIT)
        answer, end = res[0]
    else:
        answer = join(t)
        end = end_of(t)
    print(f"{{kind}}: {{answer}} {{end}}", flush=True)
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
"""

# The way a task ends, and the state its join finds it in.
WAYS = {
    "stop": "isDone",
    "cancel": "isCanceled",
    "the run aborts": "isFailed",
    "the run raises": "isFailed",
    "the set-up raises": "isFailed",
    "the tear-down raises": "isFailed",
    "a message raises": "isFailed",
}


@pytest.mark.parametrize("way", WAYS)
def test_a_join_waits_for_the_end_whatever_the_way_out(snippet, way):
    res = snippet(APP.format(way=way), timeout=150)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    answers = [ln for ln in res.stdout.splitlines() if ln.startswith(("Join", "the task manager's join"))]
    end = WAYS[way]
    # The task manager answers for the driver; the task's own joins also find the task ended.
    expected = [f"Join(10.0): True ['{end}']", f"Join(): True ['{end}']",
                f"Join(10.0) on another thread: True ['{end}']"]
    assert answers[:3] == expected and answers[3].startswith("the task manager's join: True"), out


HANG = r"""
import threading, time, tarvik
from kitbase import WAIT, stays_false, wait_for
from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager as M
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
release = threading.Event()


class Hanging(tarvik.Task):
    def __init__(self):
        super().__init__()
        self.inside = threading.Event()

    def RunXTask(self):
        self.inside.set()
        release.wait(WAIT)
        return E.STOP


class Failing(tarvik.Task):
    def RunXTask(self):
        raise ValueError("planned failure")


assert tarvik.StartTarvik(["--suppress-start-preamble", "--log-level", "fatal", "--fw-log-level", "fatal"])
h = Hanging()
assert h.Start() and h.inside.wait(WAIT)
print("running:", h.Join(0.2), h.isTerminated, flush=True)
# another task's failure begins the shut-down, which no longer carries joins once its coordinated
# part runs; it waits for the hanging task to cease, and so does the failed task's end
f = Failing()
monitor = M._LcManager__sgltn._LcManager__mi
assert f.Start() and wait_for(lambda: monitor._isCsdsEnabled)
print("shutting down:", h.Join(0.3), f.Join(0.3), h.isTerminated, flush=True)
# a join without time-out waits through the shut-down for the failed task's end
joined = []
th = threading.Thread(target=lambda: joined.append(f.Join()))
th.start()
assert stays_false(lambda: joined, 0.3)
release.set()
th.join(WAIT)
print("ended:", joined, f.isFailed, h.Join(WAIT), h.isDone, flush=True)
tarvik.StopTarvik()
tarvik.JoinTarvik()
"""


def test_a_join_of_a_task_that_does_not_end_answers_false_at_its_time_out(snippet):
    res = snippet(HANG, timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    for line in ("running: False False", "shutting down: False False False", "ended: [True] True True True"):
        assert line in res.stdout, out



LONG = r"""
import math, tarvik
E = tarvik.EExecutionCmdID


class Ends(tarvik.Task):
    # ends by itself after some cycles
    def __init__(self, queue):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 10
        cfg.isExternalQueueEnabled = queue
        super().__init__(taskConfig_=cfg)
        self.n = 0

    def RunXTask(self):
        self.n += 1
        return E.CONTINUE if self.n < 20 else E.STOP

    def ProcessExternalMessage(self, xmsg_, *args_):
        return E.CONTINUE


assert tarvik.StartTarvik(["--suppress-start-preamble"])
for queue in (False, True):
    t = Ends(queue)
    assert t.Start()
    print("JOIN inf", queue, t.Join(math.inf), t.n, t.isDone, flush=True)
    t = Ends(queue)
    assert t.Start()
    # longer than the longest wait, or beyond 64 bits: refused at once, the task runs on
    print("HUGE", queue, [t.Join(v) for v in (1e12, 2**62, 10**30)], t.isRunning, flush=True)
    assert t.Join()
tarvik.StopTarvik()
print("JoinTarvik", tarvik.JoinTarvik(), flush=True)
"""


def test_a_join_of_an_infinite_time_out_waits_for_the_end_and_one_too_long_is_refused(snippet):
    # Positive infinity is no limit: the join answers once the task has ended, as Join() does. A
    # finite time-out no wait can hold is refused with its own error line, never called negative.
    res = snippet(LONG, timeout=90)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    lines = printed_lines(res.stdout)
    for queue in (False, True):
        assert f"JOIN inf {queue} True 20 True" in lines, out
        assert f"HUGE {queue} [False, False, False] True" in lines, out
    assert out.count("longer than the longest wait") == 6 and "negative" not in out, out
    assert "JoinTarvik True" in lines, out
