"""The public send of the message API beside the framework send, and the host doing the same hand-over
in plain Python, side by side in one run.

Figures (microseconds per request from the call to its answer, in the sending task's thread; each
the median of alternating rounds):
- framework send: a framework message made (header validated against the task table), handed to
  the sending runnable, dispatched (pickled) into the receiver's external queue, cleaned up; sent
  from a framework task;
- public send: tarvik.SendMessage from a user task: every check of the request, the public header
  (its framework header validated alike) and message, the hand-over to the sending runnable, the
  same dispatch, the clean-up;
- host: a dictionary message with the same fields pickled and put into a queue.Queue.
Each with no payload and with a payload of 3 parameters (marshaled inside the message), and the
ratios public/framework and public/host.

The framework is started through `tarvik`: the task table, the message manager, the access point
and the message dispatcher service are the package's own. The receiver is a user task that holds
its external queue while a round of sends runs (each round stays within the queue's capacity) and
empties it between the rounds.
"""

import itertools
import os
import pickle
import queue
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchtasks import Runnable, card, create_started, framework, stop_all  # noqa: E402
from _benchutil import pair, quick  # noqa: E402

import tarvik  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat  # noqa: E402

ROUNDS = quick(5, 2)
CHUNKS = quick(10, 3)   # rounds of sends per sample, the receiver's queue emptied between them
CHUNK = 300             # within an external queue's capacity (400)
PARAMS = {"a": 1, "b": "two", "c": [3.0]}
CONTINUE = tarvik.EExecutionCmdID.CONTINUE
_ns = time.perf_counter_ns


class Jobs:
    """Functions run in a task's cycle for the benchmark's thread."""

    def __init__(self):
        self.jobs, self.results, self.quit = queue.Queue(), queue.Queue(), False

    def run(self, fn):
        self.jobs.put(fn)
        r = self.results.get(timeout=600)
        if isinstance(r, BaseException):
            raise r
        return r

    def poll(self):
        try:
            fn = self.jobs.get(timeout=0.02)
        except queue.Empty:
            return
        try:
            self.results.put(fn())
        except BaseException as e:  # handed to the benchmark's thread
            self.results.put(e)


class UserSender(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 1
        super().__init__(taskConfig_=cfg)
        self.jobs = Jobs()

    def RunXTask(self):
        if self.jobs.quit:
            return tarvik.EExecutionCmdID.STOP
        self.jobs.poll()
        return CONTINUE


class FwSender(Runnable):
    def __init__(self):
        super().__init__(txCard_=card(1))
        self.jobs = Jobs()

    def _RunExecutable(self):
        if self.jobs.quit:
            return False
        self.jobs.poll()
        return True


class Holding(tarvik.Task):
    """A receiver that leaves its queue alone while a round of sends runs."""

    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 1
        super().__init__(taskConfig_=cfg)
        self.open, self.got, self.quit = threading.Event(), 0, False

    def RunXTask(self):
        if self.quit:
            return tarvik.EExecutionCmdID.STOP
        self.open.wait(0.05)
        return CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        self.got += 1
        return CONTINUE

    def drain(self, sent):
        """Lets the queue be emptied until `sent` messages more than before have arrived."""
        self.expect = getattr(self, "expect", 0) + sent
        self.open.set()
        end = time.monotonic() + 120
        while self.got < self.expect:
            if time.monotonic() > end:
                raise SystemExit(f"the receiver got {self.got} of {self.expect} messages")
            time.sleep(0.001)
        self.open.clear()


def main():
    with framework() as tm:
        rx, us = Holding(), UserSender()
        if not (rx.Start() and us.Start()):
            raise SystemExit("a user task did not start")
        fw = FwSender()
        fid = create_started(tm, fw)
        rid = rx.taskUID
        try:
            measure(fw, us, rx, fw._dTask.dtaskUID, rid)
        finally:
            for j in (us.jobs, fw.jobs):
                j.quit = True
            rx.quit = True
            rx.open.set()
            stop_all(tm, [fid])
            for t in (us, rx):
                t.Join()


def measure(fw, us, rx, sid, rid):
    counter = itertools.count(1)
    host_q = queue.Queue()
    create = _Dezezad.CreateMessage

    def framework_send(payload):
        send = fw._SendMessage

        def op():
            m = create(sid, rid, 7)
            if payload:
                m.AttachPayload(_Kugigat(PARAMS))
            ok = send(m)
            m.CleanUp()
            return ok
        return op

    def public_send(payload):
        send = tarvik.SendMessage
        if payload:
            return lambda: send(rid, 7, 8, tarvik.CreatePayload(PARAMS))
        return lambda: send(rid, 7, 8)

    def host_send(payload):
        put, dumps = host_q.put, pickle.dumps

        def op():
            msg = {"sender": sid, "receiver": rid, "label": 7, "cluster": 8, "uid": next(counter),
                   "payload": dict(PARAMS) if payload else None}
            put(dumps(msg))
            return True
        return op

    def timed(op):
        def chunk():
            ok = 0
            t0 = _ns()
            for _ in range(CHUNK):
                ok += bool(op())
            return _ns() - t0, ok
        return chunk

    def sample(op, runner):
        span = 0
        for _ in range(CHUNKS):
            ns, ok = runner(timed(op))
            if ok != CHUNK:
                raise SystemExit(f"{CHUNK - ok} of {CHUNK} sends were refused")
            span += ns
            if runner is not host_runner:
                rx.drain(ok)
        while not host_q.empty():
            host_q.get_nowait()
        return span / (CHUNKS * CHUNK) / 1000

    def host_runner(fn):
        return fn()

    for payload in (False, True):  # warm-up
        sample(framework_send(payload), fw.jobs.run)
        sample(public_send(payload), us.jobs.run)
    for payload, name in ((False, "send, no payload"), (True, "send, payload of 3 parameters")):
        samples = {"framework": [], "public": [], "host": []}
        for _ in range(ROUNDS):
            samples["framework"].append(sample(framework_send(payload), fw.jobs.run))
            samples["public"].append(sample(public_send(payload), us.jobs.run))
            samples["host"].append(sample(host_send(payload), host_runner))
        med = {k: statistics.median(v) for k, v in samples.items()}
        pair(name, "public send", med["public"], "framework send", med["framework"], "us per request")
        pair(name, "public send", med["public"], "host pickle into queue.Queue", med["host"], "us per request")


if __name__ == "__main__":
    main()
