"""A user task's stop and join through its public API: a stop and a join from other threads while the
task ends by itself (its connection is cleaned up under them), a join whose time-out expires on a
task that goes on running, and a stop the task asks for from inside its own run. Each scenario runs
in a fresh interpreter."""

from kitbase import printed_lines

PRELUDE = r"""
import threading, tarvik
from kitbase import WAIT, wait_for
E = tarvik.EExecutionCmdID
tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert tarvik.StartTarvik(["--suppress-start-preamble", "--log-level", "fatal", "--fw-log-level", "fatal"])


class Counted(tarvik.Task):
    # Ends by itself once it ran `ends` cycles (never with None); `hook` runs in its cycle `at`.
    def __init__(self, ends=None, at=None, hook=None):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 1
        super().__init__(taskConfig_=cfg)
        self.cycles, self.ends, self.at, self.hook, self.asked = 0, ends, at, hook, None

    def RunXTask(self):
        self.cycles += 1
        if self.cycles == self.at:
            self.asked = self.hook(self)
        return E.STOP if self.ends is not None and self.cycles >= self.ends else E.CONTINUE


def end_of(t):
    return [name for name in ("isDone", "isCanceled", "isFailed", "isRunning") if getattr(t, name)]
"""

END = """
tarvik.StopTarvik()
print("JoinTarvik", tarvik.JoinTarvik(), flush=True)
"""


def run(snippet, body, timeout=120):
    res = snippet(PRELUDE + body + END, timeout=timeout)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    lines = printed_lines(res.stdout)
    assert "JoinTarvik True" in lines, out
    return lines, out


def test_a_stop_and_a_join_from_other_threads_while_the_task_ends_by_itself(snippet):
    # The requests go on while the task ends and its connection is cleaned up: each answers, the
    # joins that find it ended answer True, and the task's own end is the one it asked for.
    lines, out = run(snippet, """
bad = []
for round_ in range(30):
    t = Counted(ends=3 + round_ % 4)
    answers = {"stop": [], "join": []}
    go, done = threading.Event(), threading.Event()
    def stopper():
        go.wait(WAIT)
        while not done.is_set():
            answers["stop"].append(t.Stop())
    def joiner():
        go.wait(WAIT)
        while not done.is_set():
            answers["join"].append((t.Join(0.002), t.isTerminated))
    threads = [threading.Thread(target=f) for f in (stopper, joiner, joiner)]
    for th in threads:
        th.start()
    assert t.Start()
    go.set()
    joined = t.Join(WAIT)
    # what the other threads ask from now on finds the task ended (the one under way may not)
    n = len(answers["join"])
    assert wait_for(lambda: len(answers["join"]) > n + 4 and len(answers["stop"]) > 4)
    done.set()
    for th in threads:
        th.join(WAIT)
    if any(th.is_alive() for th in threads) or not joined:
        bad.append(("stuck", round_))
    if not all(a in (True, False) for a in answers["stop"]):
        bad.append(("stop", round_, answers["stop"][:6]))
    # a join that answers False found the task still running when its time-out expired
    if any(j is not True and j is not False for j, _ in answers["join"]):
        bad.append(("join", round_, answers["join"][:6]))
    if not all(j and ended for j, ended in answers["join"][n + 2:]):
        bad.append(("join after the end", round_, answers["join"][n:n + 6]))
    # the end: done, whether the task's STOP or a stop request ended it
    if end_of(t) != ["isDone"] or not t.isDetachedFromFW:
        bad.append(("end", round_, end_of(t)))
print("BAD", bad, flush=True)
""")
    assert "BAD []" in lines, out


def test_a_join_whose_time_out_expires_answers_false_and_the_task_runs_on(snippet):
    lines, out = run(snippet, """
t = Counted()
assert t.Start() and wait_for(lambda: t.cycles > 2)
res = []
th = threading.Thread(target=lambda: res.append(t.Join(0.05)))
th.start()
th.join(WAIT)
n = t.cycles
print("EXPIRED", res, t.Join(50), t.Join(0.001), t.isRunning, flush=True)
assert wait_for(lambda: t.cycles > n + 2)
print("THEN", t.Stop(), t.Join(WAIT), end_of(t), flush=True)
""")
    assert "EXPIRED [False] False False True" in lines, out
    assert "THEN True True ['isDone']" in lines, out


def test_a_stop_from_inside_the_task_ends_it(snippet):
    # The stop is asked on the task's own thread, in its run: it answers, and the task ends done
    # after that cycle; a join of the task from its own thread has nothing to wait for.
    lines, out = run(snippet, """
for cancel in (False, True):
    t = Counted(at=3, hook=lambda self: (self.Cancel() if cancel else self.Stop(), self.Join(0.01)))
    assert t.Start()
    print("INSIDE", cancel, t.Join(WAIT), t.asked, t.cycles, end_of(t), flush=True)
""")
    assert "INSIDE False True (True, True) 3 ['isDone']" in lines, out
    assert "INSIDE True True (True, True) 3 ['isCanceled']" in lines, out
