"""The public send of the message API beside the framework send, and the host doing the same hand-over
in plain Python, side by side in one run.

Figures (microseconds per request from the call to its answer, in the sending thread; each the
median of alternating rounds):
- framework send: a framework message made (header validated against the task table), handed to
  the sending runnable, dispatched (pickled) into the receiver's external queue, cleaned up;
- public send: the message manager's send request: every check of the request, the public header
  (its framework header validated alike) and message, the hand-over to the sending runnable, the
  same dispatch, the clean-up;
- host: a dictionary message with the same fields pickled and put into a queue.Queue.
Each with no payload and with a framework payload of 3 parameters (marshaled inside the message),
and the ratios public/framework and public/host.

The task table is answered in C++; the access point and the user task's hand-over are the native
stand-ins of the tests (the sending task object is a plain Python object whose queries the manager
reads); the dispatcher stand-in pickles messages as the dispatcher service does. The receiving
task runs and holds its queue, which is emptied between the measurements.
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

from _benchutil import figure  # noqa: E402

import bench_runnable as br  # noqa: E402  (runnables bound to native task stand-ins)
from tarvikrte._native import fakes  # noqa: E402
from tarvikrte._rfw.fwssys.assys.ifs import kubnip  # noqa: E402
from tarvikrte._rfw.fwssys.assys.pufum import _Pufum  # noqa: E402
from tarvikrte._rfw.fwssys.fwcore.lc.zukila import _HCLZ  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.apiimpl.kefedaz import _Kefedaz  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat  # noqa: E402

ROUNDS = 5
REQUESTS = 10_000
PARAMS = {"a": 1, "b": "two", "c": [3.0]}
_ns = time.perf_counter_ns


class Dispatcher(fakes.FwsDispatcher):
    def __init__(self):
        super().__init__(True, br.card(50))  # messages travel pickled

    def _RunExecutable(self):
        return True


class Sender(br.Rbl):
    def __init__(self):
        super().__init__(txCard_=br.card(50))

    def _RunExecutable(self):
        return True


class Holding(br.Rbl):
    """A running receiver that leaves its queue alone while a measurement runs."""

    def __init__(self):
        self.hold = threading.Event()
        super().__init__(txCard_=br.card(10))

    def _RunExecutable(self):
        self.hold.wait(600)
        return True

    def _ProcessExternalMsg(self, msg, cb):
        return True


class Config:
    isExternalQueueEnabled = True


class XTask(kubnip._IXTask):
    """A public task object as the message manager reads it."""

    def __init__(self, uid):
        super().__init__()
        self.taskUID, self.taskConfig, self.currentError = uid, Config(), None
        self.isRunning, self.isStopping, self.isCanceling, self.isDetachedFromFW = True, False, False, False

    taskConfig = None


def drain(q):
    while q.qsize:
        e = q.PopNowait()
        e.CleanUp()


def per_request(op, q):
    for _ in range(REQUESTS // 10):
        op()
    drain(q)
    start = _ns()
    for _ in range(REQUESTS):
        op()
    span = _ns() - start
    drain(q)
    return span / REQUESTS / 1000


def main():
    run_state = _HCLZ()
    run_state._HMLZBC()  # a normal run, as the life-cycle manager marks it
    _Pufum._HMDivCG(run_state)
    dtask = br.bind(Dispatcher())
    assert dtask.start()
    sender, receiver = Sender(), Holding()
    stask, rtask = br.bind(sender), br.bind(receiver, xq=br.plain_queue())
    assert stask.start() and rtask.start()
    sid, rid = sender._dTask.dtaskUID, receiver._dTask.dtaskUID
    fakes.RegisterTBiblum(fakes.FixedBiblum(sid, [1002, 1003, sid, rid]))
    fakes.SetApiAccessPoint(True, True, XTask(sid), {rid: XTask(rid)})
    fakes.RegisterTobsugSendXMsg(sender)  # the hand-over to the sending runnable, in C++
    q = receiver._xqueue
    assert _Kefedaz._SendXMsg(rid, 7, 8) > 0 and q.qsize == 1
    drain(q)

    create, send, xsend = _Dezezad.CreateMessage, sender._SendMessage, _Kefedaz._SendXMsg
    counter = itertools.count(1)
    host_q = queue.Queue()

    def framework(payload):
        def op():
            m = create(sid, rid, 7)
            if payload:
                m.AttachPayload(_Kugigat(PARAMS))
            send(m)
            m.CleanUp()
        return op

    def public(payload):
        if payload:
            return lambda: xsend(rid, 7, 8, _Kugigat(PARAMS))
        return lambda: xsend(rid, 7, 8)

    def host(payload):
        put, dumps = host_q.put, pickle.dumps

        def op():
            msg = {"sender": sid, "receiver": rid, "label": 7, "cluster": 8, "uid": next(counter),
                   "payload": dict(PARAMS) if payload else None}
            put(dumps(msg))
        return op

    for payload, name in ((False, "send, no payload"), (True, "send, payload of 3 parameters")):
        samples = {"framework": [], "public": [], "host": []}
        for _ in range(ROUNDS):
            samples["framework"].append(per_request(framework(payload), q))
            samples["public"].append(per_request(public(payload), q))
            samples["host"].append(per_request(host(payload), q))
            while not host_q.empty():
                host_q.get_nowait()
        med = {k: statistics.median(v) for k, v in samples.items()}
        for k in ("framework", "public", "host"):
            figure(f"{name} ({k})", med[k], "us per request")
        print(f"{name}: public/framework = {med['public'] / med['framework']:.2f}, "
              f"public/host = {med['public'] / med['host']:.2f}", flush=True)

    receiver.hold.set()
    for t in (stask, rtask, dtask):
        t.stop()
    for t in (stask, rtask, dtask):
        t.join(60)
    for unregister in (fakes.RegisterTobsugSendXMsg, fakes.SetFwAvailable, fakes.RegisterTBiblum):
        unregister(None)
    _Pufum._HMDivCG(None)


if __name__ == "__main__":
    main()
