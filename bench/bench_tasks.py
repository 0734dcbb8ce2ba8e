"""Task records against their plain-Python counterparts, side by side in one run.

Figures (each the median of several alternating rounds, with the ratio runtime / host):
- a state query of a task (isRunning through the abstract task, its state record and state mutex,
  reconciled with the host thread) against a Python object whose state sits behind a
  threading.RLock and whose thread is asked is_alive();
- a state change and its read-back (_SetGetStateID) against the same object's locked store;
- a badge query (isKozofu) against a plain attribute read.
Aims: the state query and change no worse than 3x the host, the badge query no worse than 2x.
"""

import itertools
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchutil import pair, quick  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gomure, marufe, nevlan, nisipi  # noqa: E402

CALLS = quick(200_000, 40_000)
ROUNDS = quick(5, 2)
S = fetuvu._EState


class Task(gomure._AbsKozofu):
    _isInvalid = False


def make_task():
    b = nisipi._Nisipi(taskName_="Bench", taskID_=1020, threadUID_=1, taskType_=marufe._ETaskType.eKozofu)
    t = Task()
    t._tskBadge, t._dHThrd, t._tstMtx = b, threading.current_thread(), duram._Mutex()
    t._tskState = fetuvu._Fetuvu(t, t._tstMtx, S.eRunning)
    t._tskError = nevlan._Nevlan(duram._Mutex(), b)
    return t


class HostTask:
    """The same state kept by plain Python."""

    def __init__(self):
        self.lock, self.state, self.host, self.kozofu = threading.RLock(), 2, threading.current_thread(), True

    @property
    def isRunning(self):
        with self.lock:
            self.host.is_alive()
            return self.state == 2

    def set_get(self, s):
        with self.lock:
            self.host.is_alive()
            if self.state != s:
                self.state = s
            return self.state


def per_call_ns(op, n=CALLS):
    for _ in range(n // 10):
        op()
    t0 = time.perf_counter_ns()
    for _ in range(n):
        op()
    return (time.perf_counter_ns() - t0) / n


def compare(name, runtime_op, host_op):
    rt, host = [], []
    for _ in range(ROUNDS):
        rt.append(per_call_ns(runtime_op))
        host.append(per_call_ns(host_op))
    r, h = statistics.median(rt), statistics.median(host)
    pair(name, "runtime", r, "host", h, "ns/call")


def main():
    t, h = make_task(), HostTask()
    st, badge = t._tskState, t._tskBadge
    compare("state query", lambda: t.isRunning, lambda: h.isRunning)
    states, hstates = itertools.cycle([S.ePendingRun, S.eRunning]), itertools.cycle([1, 2])
    compare("state change", lambda: st._SetGetStateID(next(states)), lambda: h.set_get(next(hstates)))
    compare("badge query", lambda: badge.isKozofu, lambda: h.kozofu)
    t.CleanUp()


if __name__ == "__main__":
    main()
