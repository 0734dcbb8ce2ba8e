"""Message model and dispatching against the host, side by side in one run.

Figures (each the median of alternating rounds, with the ratio runtime / host):
- one push and one pop of an object through the framework queue _Garebig (PushNowait/PopNowait)
  against queue.Queue (put_nowait/get_nowait) and collections.deque (append/popleft), in one thread;
- the same hand-over between a producer and a consumer thread (time per entry);
- construction and validation of one message header (_DezezadHeader in a framework task's cycle,
  against the task table of a framework started through `tarvik`, to a framework task with an
  external queue) against the same checks written in Python over a dictionary task table;
- resolution of a unicast header by the dispatch registry with 1, 10 and 1000 registrations (agents
  written in Python on the agent interface: only the one match's agent is asked, its answers are
  Python properties) against the same matching written in Python over a list of registrations.
Aim: the framework queue at least 3x faster than queue.Queue.
"""

import collections
import os
import queue
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from _benchtasks import Card, Runnable, create_started, framework, stop_all  # noqa: E402
from _benchutil import pair, quick, series  # noqa: E402

import tarvikrte  # noqa: E402,F401  (loads every deliverable in order)
from tarvikrte._rfw.fwssys.assys.ifs.vumimi import _IDispAgent  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _DispatchRegistry  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import (  # noqa: E402
    _EMessageChannel as Ch,
    _EMessageCluster as C,
    _EMessageLabel as L,
    _EMessagePeer as P,
    _EMessageType as T,
)
from tarvikrte._rfw.fwssys.fwmsg.msg.nutudi import _DezezadHeader  # noqa: E402

PAIRS = quick(300_000, 50_000)
HANDOVERS = quick(200_000, 40_000)
HEADERS = quick(100_000, 20_000)
ROUNDS = quick(5, 2)


def median_rounds(measures):
    """Runs the measurements alternately ROUNDS times; answers their medians in order."""
    samples = [[] for _ in measures]
    for _ in range(ROUNDS):
        for i, m in enumerate(measures):
            samples[i].append(m())
    return [statistics.median(s) for s in samples]


def print_side_by_side(name, runtime, hosts):
    for host_name, value in hosts:
        pair(name, "runtime", runtime, host_name, value, "ns")


# --- queue: one thread -----------------------------------------------------------------------------

def pair_ns(push, pop, n=PAIRS):
    item = object()
    for _ in range(n // 10):
        push(item)
        pop()
    t0 = time.perf_counter_ns()
    for _ in range(n):
        push(item)
        pop()
    return (time.perf_counter_ns() - t0) / n


def queue_single_thread():
    q = _Garebig.CreateInstance(_Garebig.GetFiniteQueueDefaultSize())
    hq = queue.Queue(_Garebig.GetFiniteQueueDefaultSize())
    dq = collections.deque()
    rt, h1, h2 = median_rounds([
        lambda: pair_ns(q.PushNowait, q.PopNowait),
        lambda: pair_ns(hq.put_nowait, hq.get_nowait),
        lambda: pair_ns(dq.append, dq.popleft),
    ])
    print_side_by_side("queue push+pop, one thread", rt, [("queue.Queue", h1), ("deque", h2)])
    q.CleanUp()


# --- queue: producer and consumer ------------------------------------------------------------------

def handover_ns(push, pop, empty, n=HANDOVERS):
    """Nanoseconds per entry handed from a producer thread to a consumer thread."""

    def produce():
        item = object()
        for _ in range(n):
            push(item)

    got = 0
    producer = threading.Thread(target=produce)
    t0 = time.perf_counter_ns()
    producer.start()
    while got < n:
        if pop() is empty:
            continue
        got += 1
    span = time.perf_counter_ns() - t0
    producer.join()
    return span / n


def queue_producer_consumer():
    q = _Garebig.CreateInstance()
    hq = queue.Queue()
    dq = collections.deque()
    none = object()

    def hq_pop():
        try:
            return hq.get_nowait()
        except queue.Empty:
            return none

    def dq_pop():
        try:
            return dq.popleft()
        except IndexError:
            return none

    def q_pop():
        e = q.PopNowait()
        return none if e is None else e

    rt, h1, h2 = median_rounds([
        lambda: handover_ns(q.PushNowait, q_pop, none),
        lambda: handover_ns(hq.put_nowait, hq_pop, none),
        lambda: handover_ns(dq.append, dq_pop, none),
    ])
    print_side_by_side("queue producer->consumer, per entry", rt, [("queue.Queue", h1), ("deque", h2)])
    q.CleanUp()


# --- header construction and validation ---------------------------------------------------------------

class PyBadge:
    __slots__ = ("uid", "ext", "intq", "fw")

    def __init__(self, uid):
        self.uid, self.ext, self.intq, self.fw = uid, True, True, uid < 101000


class PyHeader:
    """The header's checks in Python: identifiers, current task, sender and receiver badges."""

    __slots__ = ("t", "ch", "c", "l", "s", "r", "bm")
    MIN = 1

    def __init__(self, table, cur, t, ch, c, l, s, r):
        self.bm = None
        if type(t) is not T or t is not T.eTIntraProcess:
            return
        if type(ch) is not Ch or ch not in (Ch.eChInterTask, Ch.eChIntraTask, Ch.eChCustom):
            return
        if not (type(c) is C or (isinstance(c, int) and c >= self.MIN)):
            return
        if not (type(l) is L or (isinstance(l, int) and l >= self.MIN)):
            return
        if not (type(s) is P and not s.isPBroadcast or isinstance(s, int) and s > 1001):
            return
        if not (type(r) is P or isinstance(r, int) and r > 1001):
            return
        badge = table.get(cur)
        if badge is None:
            return
        if s is P.ePDontCare:
            sender, sb = badge.uid, badge
        else:
            sb = table.get(int(s))
            if sb is None or (not badge.fw and sb.uid != badge.uid):
                return
            sender = int(s)
        if type(r) is P:
            return
        rb = table.get(int(r))
        if rb is None or not rb.ext:
            return
        self.t, self.ch, self.c, self.l, self.s, self.r, self.bm = t, ch, c, l, sender, int(r), 0


class Endpoint(Runnable):
    """A framework task with an external queue: a valid receiver."""

    def __init__(self):
        super().__init__(txCard_=Card(runPhaseFreqMS_=20))

    def _ProcessExternalMsg(self, msg, cb):
        return True


class HeaderRounds(Runnable):
    """Runs the header rounds in its first cycle: headers are made by a task of the framework."""

    def __init__(self):
        super().__init__(txCard_=Card(runPhaseFreqMS_=20))
        self.peer, self.table, self.result, self.done = None, None, None, threading.Event()

    def _ProcessExternalMsg(self, msg, cb):
        return True

    def _RunExecutable(self):
        if self.done.is_set():
            return True
        try:
            me = self._dTask.dtaskUID
            args = (T.eTIntraProcess, Ch.eChInterTask, 5, 6, P.ePDontCare, self.peer)
            if not (_DezezadHeader(*args).isValid and PyHeader(self.table, me, *args).bm == 0):
                raise SystemExit("a header of the benchmark is not valid")
            n, table = HEADERS, self.table

            def runtime():
                t0 = time.perf_counter_ns()
                for _ in range(n):
                    _DezezadHeader(*args)
                return (time.perf_counter_ns() - t0) / n

            def host():
                t0 = time.perf_counter_ns()
                for _ in range(n):
                    PyHeader(table, me, *args)
                return (time.perf_counter_ns() - t0) / n

            self.result = median_rounds([runtime, host])
        finally:
            self.done.set()
        return True


def header_construction():
    with framework() as tm:
        rx, hr = Endpoint(), HeaderRounds()
        ids = [create_started(tm, rx)]
        hr.peer = rx._dTask.dtaskUID
        # The framework's own tasks (main task and services) are senders but no receivers here.
        tid = tm.CreateTask(rbl_=hr)
        if not tid:
            raise SystemExit("a framework task was not created")
        hr.table = {i: PyBadge(i) for i in (hr.peer, tid)}
        ids.append(tid)
        if not tm.StartTask(tid):
            raise SystemExit("a framework task did not start")
        if not hr.done.wait(600) or hr.result is None:
            raise SystemExit("the header rounds did not run")
        stop_all(tm, ids)
    rt, py = hr.result
    print_side_by_side("header construction and validation", rt, [("same checks in Python", py)])


# --- registry resolution ---------------------------------------------------------------------------------

def py_resolve(regs, hdr):
    """Unicast matching of a header (type, channel, cluster, label, sender, receiver) in Python."""
    agents = []
    for (t, ch, c, l, s, r), agent in regs:
        if not agent.operating:
            continue
        if t != hdr[0] or ch != hdr[1]:
            continue
        if s != P.ePDontCare and s != hdr[4]:
            continue
        if c != C.eCDontCare and hdr[2] != C.eCDontCare and c != hdr[2]:
            continue
        if l != L.eLDontCare and hdr[3] != L.eLDontCare and l != hdr[3]:
            continue
        if r != P.ePDontCare and r != hdr[5]:
            continue
        if agent not in agents:
            agents.append(agent)
    return agents or None


class Agent(_IDispAgent):
    """A dispatch agent of a framework task, operating."""

    def __init__(self, tid):
        super().__init__()
        self.tid = tid

    _isOperating = property(lambda self: True)
    operating = True
    _isFwAgent = property(lambda self: True)
    _isXTaskAgent = property(lambda self: False)
    _agentTaskID = property(lambda self: self.tid)
    _agentName = property(lambda self: "agent")


def registry_resolution():
    points = []
    for n in (1, 10, 1000):
        agents = [Agent(501001 + i) for i in range(n)]
        reg = _DispatchRegistry(True)
        regs = []
        for a, i in zip(agents, range(n)):
            reg._InsertDispatchFilter(_DispatchFilter._CreateDefaultDispatchFilter(receiverID_=501001 + i), a)
            regs.append(((T.eTIntraProcess, Ch.eChInterTask, C.eCDontCare, L.eLDontCare, P.ePDontCare, 501001 + i), a))
        target = 501001 + n - 1
        hdr = _DezezadHeader(T.eTIntraProcess, Ch.eChInterTask, 5, 6, 501001, target, bSkipCheck_=True)
        pyhdr = (T.eTIntraProcess, Ch.eChInterTask, 5, 6, 501001, target)
        assert len(reg._GetAllDispatchTargets(hdr)) == 1 and len(py_resolve(regs, pyhdr)) == 1
        calls = max(200, quick(200_000, 40_000) // n)

        def runtime():
            t0 = time.perf_counter_ns()
            for _ in range(calls):
                reg._GetAllDispatchTargets(hdr)
            return (time.perf_counter_ns() - t0) / calls

        def host():
            t0 = time.perf_counter_ns()
            for _ in range(calls):
                py_resolve(regs, pyhdr)
            return (time.perf_counter_ns() - t0) / calls

        rt, py = median_rounds([runtime, host])
        print_side_by_side(f"registry resolution, {n} registrations", rt, [("same matching in Python", py)])
        points.append((n, {"runtime": rt, "same matching in Python": py}))
        reg.CleanUp()
    series("registry resolution of a unicast header", "registrations", points, "ns")


def main():
    queue_single_thread()
    queue_producer_consumer()
    header_construction()
    registry_resolution()


if __name__ == "__main__":
    main()
