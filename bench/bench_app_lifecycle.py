"""The framework's life cycle as an application sees it through the front end, beside the host doing
the least of the same shape, in one run.

Figures (medians of ROUNDS rounds in one process: a join leaves the process ready for the next
start; the first round, which also loads the runtime's texts and classes, is printed apart):
- start: from the call of tarvik.StartTarvik until the first run cycle of a user task that the
  application creates and starts as soon as the start has answered (the start call itself and the
  task's start to its first cycle are printed apart), aim at most 100 ms; beside the host starting a
  thread and waiting for its first cycle;
- orderly shut-down: with that task still cycling, tarvik.StopTarvik, then the join from its call
  until it returns (the tasks stopped and joined, the gates passed, the result printed), aim at most
  150 ms beyond the fixed pauses: the join's 200 ms pause and one 20 ms step per gate (ceasing,
  pre-shut-down, shut-down) and per cease block (one per task still running at the join), which the
  guard thread passes during that pause, so the longer of the two counts; beside the host
  signalling that thread and joining it.
Each figure is printed with the ratio runtime / host; the aims say whether they are reached.
"""

import contextlib
import io
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import aim, figure, pair, quick  # noqa: E402

import tarvik  # noqa: E402

ROUNDS = quick(7, 2)
# Every subsystem, as an application gets it by default (the process manager service included).
POLICIES = [tarvik.ERtePolicyID.eEnableAutoStop]
JOIN_PAUSE_MS, STEP_MS, GATES = 200, 20, 3
START_AIM_MS, STOP_AIM_MS = 100, 150
_now = time.perf_counter


class Cycler(tarvik.Task):
    """Notes the time of its first run cycle, then keeps cycling until the framework stops it."""

    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.first, self.at = threading.Event(), None

    def RunXTask(self):
        if self.at is None:
            self.at = _now()
            self.first.set()
        return tarvik.EExecutionCmdID.CONTINUE


def task_threads():
    return sum(1 for t in threading.enumerate() if t.name.startswith(("FwTask_", "XTask_", "CXTask_")))


def runtime_round():
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        tarvik.RtePolicyConfigure(POLICIES)
        t0 = _now()
        started = tarvik.StartTarvik()
        t1 = _now()
        task = Cycler()
        t2 = _now()
        ok = started and task.Start() and task.first.wait(30)
        blocks = task_threads()
        stopped = tarvik.StopTarvik()
        t3 = _now()
        joined = tarvik.JoinTarvik()
        t4 = _now()
    if not (ok and stopped and joined):
        raise SystemExit(f"the framework did not run its round (started {started}, first cycle {ok}, "
                         f"stopped {stopped}, joined {joined})")
    return {"start": (task.at - t0) * 1000, "start call": (t1 - t0) * 1000, "task start": (task.at - t2) * 1000,
            "join": (t4 - t3) * 1000, "cease blocks": blocks}


def host_round():
    stop, first = threading.Event(), threading.Event()
    at = []

    def body():
        at.append(_now())
        first.set()
        while not stop.wait(0.005):
            pass

    t0 = _now()
    thread = threading.Thread(target=body)
    thread.start()
    first.wait()
    t1 = _now()
    stop.set()
    thread.join()
    t2 = _now()
    return {"start": (at[0] - t0) * 1000, "join": (t2 - t1) * 1000}


def main():
    first = runtime_round()
    host_round()
    rt, host = [], []
    for _ in range(ROUNDS):
        rt.append(runtime_round())
        host.append(host_round())
    med = {k: statistics.median(r[k] for r in rt) for k in rt[0]}
    h = {k: statistics.median(r[k] for r in host) for k in host[0]}
    blocks = max(r["cease blocks"] for r in rt)
    # The guard thread passes the gates and cease blocks while the join pauses: the fixed part of the
    # join is the longer of the two.
    steps = STEP_MS * (GATES + blocks)
    fixed = max(JOIN_PAUSE_MS, steps)

    figure("first start in the process, start call to the task's first cycle", first["start"], "ms")
    figure("start call to the first cycle of a user task", med["start"], "ms")
    figure("  of it the start call until it answers", med["start call"], "ms")
    figure("  of it the task's creation and start until its first cycle", med["task start"], "ms")
    pair("start to the first cycle", "user task through tarvik", med["start"],
         "host thread's start until its first cycle", h["start"], "ms")
    aim(f"start to the first user-task cycle at most {START_AIM_MS} ms", med["start"] <= START_AIM_MS,
        f"{med['start']:.0f} ms")

    figure("fixed pause of the join", JOIN_PAUSE_MS, "ms")
    figure(f"fixed steps: {GATES} gates and {blocks} cease blocks (tasks at the join) of {STEP_MS} ms, "
           "during the pause", steps, "ms")
    figure("join call until it returns", med["join"], "ms")
    pair("join", "beyond its fixed pauses", max(med["join"] - fixed, 0.0), "host thread signalled and joined",
         h["join"], "ms")
    aim(f"join at most {STOP_AIM_MS} ms beyond its fixed pauses", med["join"] - fixed <= STOP_AIM_MS,
        f"{med['join'] - fixed:.0f} ms")


if __name__ == "__main__":
    main()
