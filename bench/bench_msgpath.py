"""The message path of an application, each path side by side with its peers, round by round.

Every figure comes from the installed package alone: the user tasks, the sends and the log requests
through the front end `tarvik`; the framework tasks through the running framework's own task manager
and message dispatcher service. No test-support module is imported (an import hook refuses them).

Sections, each in a fresh interpreter with a framework started through tarvik.StartTarvik
(`bench_msgpath.py <section>` runs one; `--quick` runs fewer rounds of fewer messages; `--cores N`
runs every section on N of the cores the process may use):

  front-end-rt          round trip between two user tasks, each processing its external queue in
                        blocking mode, sending with tarvik.SendMessage a payload of one parameter
                        handed over as it is (not pickled); a third, cyclic user task kicks each
                        round off for the benchmark's thread, which is no task
  front-end-rt-pickled  the same with the payload pickled (the payload's default)
  front-end-one-way     one way between the same two user tasks: a burst of sends in one callback,
                        counted down by the receiver (microseconds per message and messages per second)
  fw-tasks              round trip and one way between two framework tasks created by the running
                        framework's task manager, sending framework messages through its message
                        dispatcher service (which packs each message into its transport form, a
                        tuple of plain values, once per send: nothing is pickled)
  cpu-rt                the process's CPU time per round trip (all its threads), the front end's
                        with the payload not pickled and pickled, beside pykka's ask and the
                        framework tasks' round trip through the dispatcher service
  sender-costs          the sender's time per accepted send (bursts of 200 within the receiver's
                        capacity) and per refused send (the receiver held, its queue and the
                        dispatcher's back-log full), one way in those bursts, and one way with a
                        sender faster than its receiver (refused sends retried at once), each
                        beside pykka's tell with the same message count
  log-debug             tarvik.LogDebug filtered out by the user log level (information, the
                        default), from the application's thread and from a user task, against
                        logging.getLogger(...).debug filtered out by the logger's level
  senders-1, -4, -16    one way from 1, 4 and 16 cyclic user tasks to one receiving user task,
                        microseconds per message (payload not pickled)

Peers, in the same process, rounds alternating with ours (the order swapped every other round):
pykka's ask for a round trip and its tell for one way (n tells until the actor has counted them;
with as many sender threads as we have sender tasks), a pair of queue.Queue between two threads
(one way: producer threads into one queue that a consumer thread drains), and for round trips the
floor of any hand-off: two bare threading.Lock ping-ponged between two threads. The payload is one
parameter, pickled or not; the peers hand a tuple over as it is in every row.

Each round prints our time, each peer's and the ratio ours / peer; each row then prints the median
times, the median of the per-round ratios and its aim with "reached" or "NOT reached". Nothing is
lost silently: a send refused by the runtime (its answer 0; logged as an error) is retried and
counted, and a one-way message whose send was taken but which never arrives (a message the
dispatcher drops is logged as an error naming it) is counted lost once every
sender has returned and nothing has arrived for 1 s; such a round's time runs to its last delivery.
Both counts are printed per round. A whole run ends with a summary of every row.

pykka comes from bench/requirements.txt; without it its figures are reported as skipped (nothing is
installed: run_all.py --install-requirements, or pip install -r bench/requirements.txt).
"""

import contextlib
import json
import logging
import os
import queue
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import _benchutil  # noqa: E402
from _benchutil import blocking_queue, ensure_pykka, framework  # noqa: E402


_benchutil.installed_package_only()

QUICK = _benchutil.QUICK   # _benchutil took --quick (and --json PATH) off the command line
ARGS = sys.argv[1:]
ROUNDS = 3 if QUICK else 9
SCALE = 0.4 if QUICK else 1.0
REPORT_ENV = "TARVIK_BENCH_MSGPATH_REPORT"   # set by the parent: children also print their rows as JSON
SECTION_LIMIT_S = 240                        # a section still running then is ended by the parent
WAIT = 120.0                                 # bound of any one round
STALL_NS = 1_000_000_000                     # silence after the last send that counts the rest lost
CORES_ENV = "TARVIK_BENCH_MSGPATH_CORES"     # set by --cores N: every section runs on N cores
_ns, _cpu = time.perf_counter_ns, time.process_time


def _cores_option():
    """`--cores N` (taken off the command line, passed to the sections through the environment):
    each section then runs on N of the cores this process may use, its threads included."""
    global ARGS
    if "--cores" in ARGS:
        i = ARGS.index("--cores")
        os.environ[CORES_ENV] = ARGS[i + 1]
        ARGS = ARGS[:i] + ARGS[i + 2:]
    n = int(os.environ.get(CORES_ENV, "0") or 0)
    if n > 0 and hasattr(os, "sched_setaffinity"):
        allowed = sorted(os.sched_getaffinity(0))
        os.sched_setaffinity(0, allowed[-n:])   # threads made afterwards inherit it


_cores_option()


def n_of(count):
    """A message count scaled for --quick, a multiple of 16 (every sender gets an equal share)."""
    return max(16, int(count * SCALE) // 16 * 16)


def _wait(ev, what):
    if not ev.wait(WAIT):
        raise SystemExit(f"{what} did not finish within {WAIT:.0f} s")
    ev.clear()


# ---------------------------------------------------------------------------------------------
# Rows: alternating rounds, per-round lines, medians and aims
# ---------------------------------------------------------------------------------------------
class Counts:
    """Per round: sends refused and retried, and one-way messages lost after their send was taken."""

    def __init__(self):
        self.refused = self.lost = 0

    def take(self):
        taken = (self.refused, self.lost)
        self.refused = self.lost = 0
        return taken


def _fmt(v):
    return f"{v:,.0f}" if v >= 1000 else f"{v:.3g}" if v < 10 else f"{v:.1f}"


def measure_row(title, unit, ours, peers, aim=None, counts=None, extra=None):
    """Runs ROUNDS rounds of `ours` and each peer (name, fn; a peer None is skipped), alternating:
    even rounds ours first, odd rounds the peers first. Each fn answers a time in `unit` (lower is
    better). `aim` is (peer name, highest ratio) or None; `extra(value)` adds a text to our figure."""
    print(f"\n{title}", flush=True)
    skipped = [name for name, fn in peers if fn is None]
    peers = [(name, fn) for name, fn in peers if fn is not None]
    times = {"ours": []}
    times.update({name: [] for name, _ in peers})
    ratios = {name: [] for name, _ in peers}
    refused = lost = 0
    if counts is not None:
        counts.take()   # whatever the warm-up left
    for r in range(ROUNDS):
        order = [("ours", ours)] + peers if r % 2 == 0 else peers + [("ours", ours)]
        got = {name: fn() for name, fn in order}
        for name, v in got.items():
            times[name].append(v)
        parts = [f"ours {_fmt(got['ours'])} {unit}" + (f" ({extra(got['ours'])})" if extra else "")]
        for name, _ in peers:
            ratio = got["ours"] / got[name]
            ratios[name].append(ratio)
            parts.append(f"{name} {_fmt(got[name])} {unit} {ratio:.2f}x")
        if counts is not None:
            rf, ls = counts.take()
            refused, lost = refused + rf, lost + ls
            parts.append(f"refused and retried {rf}, lost {ls}")
        print(f"  round {r + 1}: " + " | ".join(parts), flush=True)

    med = {name: statistics.median(v) for name, v in times.items()}
    mratio = {name: statistics.median(v) for name, v in ratios.items()}
    parts = [f"ours {_fmt(med['ours'])} {unit}" + (f" ({extra(med['ours'])})" if extra else "")]
    parts += [f"{name} {_fmt(med[name])} {unit} {mratio[name]:.2f}x" for name, _ in peers]
    if counts is not None:
        parts.append(f"refused and retried {refused}, lost {lost} in all")
    print("  median: " + " | ".join(parts), flush=True)
    for name in skipped:
        print(f"  {name}: skipped", flush=True)
    verdict = None
    if aim is not None:
        peer, most = aim
        if peer in mratio:
            verdict = mratio[peer] <= most
            print(f"  aim: at most {most}x {peer}: {'reached' if verdict else 'NOT reached'} ({mratio[peer]:.2f}x)",
                  flush=True)
        else:
            print(f"  aim: at most {most}x {peer}: not judged ({peer} skipped)", flush=True)
    for name, _ in peers:
        row = {"what": title, "ours": "ours", "ours_value": med["ours"], "peer": name, "peer_value": med[name],
               "unit": unit, "ratio": mratio[name]}
        if aim is not None and aim[0] == name:
            row["aim"], row["reached"] = f"at most {aim[1]}x {name}", "reached" if verdict else "NOT reached"
        _benchutil.record(row)
    if os.environ.get(REPORT_ENV):
        print("@@" + json.dumps({"row": title, "unit": unit, "medians": med, "ratios": mratio,
                                 "aim": list(aim) if aim else None, "reached": verdict,
                                 "refused": refused if counts else None, "lost": lost if counts else None}),
              flush=True)
    return med, mratio


# ---------------------------------------------------------------------------------------------
# Peers: pykka, queue.Queue, the two-lock floor
# ---------------------------------------------------------------------------------------------
class PykkaPeer:
    """An actor that answers an ask and counts tells down; tells from 1..k threads."""

    def __init__(self, pykka):
        done = self.done = threading.Event()
        counter = self.counter = [0]

        class Answer(pykka.ThreadingActor):
            def on_receive(self, message):
                if message[0] == 7:
                    counter[0] -= 1
                    if counter[0] == 0:
                        done.set()
                    return None
                return (6, message[1])

        self.ref = Answer.start()

    def round_trip_us(self, n):
        ask = self.ref.ask
        t0 = _ns()
        for i in range(n):
            ask((5, i))
        return (_ns() - t0) / n / 1000

    def round_trip_cpu_us(self, n):
        """The process's CPU time per ask (every thread of the process)."""
        c0 = _cpu()
        self.round_trip_us(n)
        return (_cpu() - c0) / n * 1e6

    def tells(self, n):
        """n tells from the calling thread: (the sender's microseconds per tell, microseconds per
        message until the actor has counted them all)."""
        self.counter[0] = n
        tell = self.ref.tell
        t0 = _ns()
        for i in range(n):
            tell((7, i))
        t1 = _ns()
        _wait(self.done, "pykka")
        return (t1 - t0) / n / 1000, (_ns() - t0) / n / 1000

    def one_way_us(self, n, senders=1):
        """Microseconds per message of n tells from `senders` threads, until all are counted."""
        self.counter[0] = n // senders * senders
        tell = self.ref.tell

        def send_k(k):
            for i in range(k):
                tell((7, i))
        return _fan_out(senders, n, send_k, lambda: _wait(self.done, "pykka"))

    def close(self):
        self.ref.stop()


class QueuePair:
    """Two threads and two queue.Queue: one thread answers each message; one way, it drains one
    queue that 1..k producer threads fill."""

    def __init__(self):
        self.to_b, self.to_a = queue.Queue(), queue.Queue()
        self.left = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        get, put = self.to_b.get, self.to_a.put
        while True:
            m = get()
            if m is None:
                return
            if m[0] == 7:
                self.left -= 1
                if self.left == 0:
                    self.done.set()
                continue
            put((6, m[1]))

    def round_trip_us(self, n):
        put, get = self.to_b.put, self.to_a.get
        t0 = _ns()
        for i in range(n):
            put((5, i))
            get()
        return (_ns() - t0) / n / 1000

    def one_way_us(self, n, senders=1):
        self.left = n // senders * senders
        put = self.to_b.put

        def send_k(k):
            for i in range(k):
                put((7, i))
        return _fan_out(senders, n, send_k, lambda: _wait(self.done, "queue.Queue"))

    def close(self):
        self.to_b.put(None)
        self.thread.join()


class LockFloor:
    """Two bare threading.Lock ping-ponged between two threads: the least that a hand-off there and
    back between two threads costs in this interpreter."""

    def __init__(self):
        self.ping, self.pong = threading.Lock(), threading.Lock()
        self.ping.acquire()
        self.pong.acquire()
        self.stop = False
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        take, give = self.ping.acquire, self.pong.release
        while True:
            take()
            if self.stop:
                return
            give()

    def round_trip_us(self, n):
        give, take = self.ping.release, self.pong.acquire
        t0 = _ns()
        for _ in range(n):
            give()
            take()
        return (_ns() - t0) / n / 1000

    def close(self):
        self.stop = True
        self.ping.release()
        self.thread.join()


def _started_together(k, body):
    """Starts k threads that each call body() once a barrier releases them all; answers the threads
    and the time of the release."""
    barrier = threading.Barrier(k + 1)

    def work():
        barrier.wait(WAIT)
        body()

    threads = [threading.Thread(target=work, daemon=True) for _ in range(k)]
    for t in threads:
        t.start()
    barrier.wait(WAIT)
    return threads, _ns()


def _all_at_once_us(k, m, trips):
    """Microseconds per trip as each of k threads sees it: k threads, each calling trips(m) (m round
    trips), released together; the span runs from the release until the last returns."""
    threads, t0 = _started_together(k, lambda: trips(m))
    for t in threads:
        t.join(WAIT)
    return (_ns() - t0) / m / 1000


def _fan_out(senders, n, send_k, wait_done):
    """Microseconds per message: `senders` threads, each calling send_k(n // senders), released
    together; the span runs from the release until wait_done() returns."""
    share = n // senders
    threads, t0 = _started_together(senders, lambda: send_k(share))
    wait_done()
    span = _ns() - t0
    for t in threads:
        t.join()
    return span / (share * senders) / 1000


@contextlib.contextmanager
def peers(pykka, floor=True):
    """The peers of a section, started and closed: (pykka or None, queue pair, lock floor or None)."""
    objs = [PykkaPeer(pykka) if pykka is not None else None, QueuePair(), LockFloor() if floor else None]
    try:
        yield objs
    finally:
        for o in objs:
            if o is not None:
                o.close()


# ---------------------------------------------------------------------------------------------
# Ours: user tasks of a framework started through the front end
# ---------------------------------------------------------------------------------------------


def await_one_way(rx, t0, total, senders_done, counts):
    """Waits until the receiver `rx` has counted a one-way round of `total` down; answers its
    microseconds per delivered message. Once every sender has returned (senders_done()) and
    nothing has arrived for STALL_NS, the rest counts as lost and the round's span ends at the
    last delivery."""
    end = time.monotonic() + WAIT
    while not rx.done.wait(0.05):
        if time.monotonic() > end:
            raise SystemExit(f"a one-way round did not finish within {WAIT:.0f} s")
        if senders_done() and _ns() - max(rx.last, t0) > STALL_NS:
            lost, rx.left = rx.left, -(1 << 60)   # a late arrival cannot end a later round
            counts.lost += lost
            return (rx.last - t0) / max(1, total - lost) / 1000
    rx.done.clear()
    return (rx.last - t0) / total / 1000


def check_delivery(sent, counts_lost, received):
    """Prints how many one-way messages were sent (each retried send once), counted lost and
    received, after a little time for late ones."""
    time.sleep(0.2)
    got = received()
    sound = got == sent - counts_lost
    print(f"  delivery: {sent} sent, {counts_lost} lost, {got} received"
          + ("" if sound else " (received is not sent less lost)"), flush=True)




def user_tasks(tarvik, counts):
    """The task classes of the front-end sections, bound to `tarvik` and counting refused sends."""
    CONTINUE, STOP = tarvik.EExecutionCmdID.CONTINUE, tarvik.EExecutionCmdID.STOP
    send, payload = tarvik.SendMessage, tarvik.CreatePayload

    def send_retrying(to, label, pld):
        refused = 0
        while not send(to, label, 1, pld):
            refused += 1
            counts.refused += 1
            if refused > 1_000_000:
                raise SystemExit("a send was refused a million times in a row")
            time.sleep(0)  # the receiver's queue is full: let it drain

    def cyclic():
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 1
        return cfg

    class Pinger(tarvik.Task):
        """A kick (label 1) starts a round: `burst` messages one way, or the first ping of `left`
        round trips, the next ping sent from each answer's callback."""

        def __init__(self, skip):
            super().__init__(taskConfig_=blocking_queue(tarvik))
            self.peer, self.left, self.burst, self.skip, self.done = None, 0, 0, skip, threading.Event()
            self.sending = False

        def ProcessExternalMessage(self, xmsg_):
            if xmsg_.msgHeader.msgLabel == 1:
                if self.burst:
                    peer, skip = self.peer, self.skip
                    for i in range(self.burst):
                        send_retrying(peer, 7, payload({"i": i}, skip))
                    self.sending = False
                    return CONTINUE
            else:
                xmsg_.msgPayload.GetParameter("i")
                self.left -= 1
                if self.left == 0:
                    self.done.set()
                    return CONTINUE
            send_retrying(self.peer, 5, payload({"i": self.left}, self.skip))
            return CONTINUE

    class Ponger(tarvik.Task):
        """Answers each ping; counts one-way messages (label 7) down, noting the time of the last."""

        def __init__(self, skip):
            super().__init__(taskConfig_=blocking_queue(tarvik))
            self.peer, self.left, self.skip, self.done = None, 0, skip, threading.Event()
            self.received, self.last = 0, 0

        def ProcessExternalMessage(self, xmsg_):
            i = xmsg_.msgPayload.GetParameter("i")
            if xmsg_.msgHeader.msgLabel == 7:
                self.last = _ns()
                self.received += 1
                self.left -= 1
                if self.left == 0:
                    self.done.set()
                return CONTINUE
            send_retrying(self.peer, 6, payload({"i": i}, self.skip))
            return CONTINUE

    class Cyclic(tarvik.Task):
        """Runs `job` in its own thread when asked (`go`), waiting for a request at most 20 ms in
        each cycle of 1 ms."""

        def __init__(self, job=None):
            super().__init__(taskConfig_=cyclic())
            self.job, self.quit, self.result = job, False, None
            self.go, self.done = threading.Event(), threading.Event()

        def RunXTask(self):
            if self.quit:
                return STOP
            if self.go.wait(0.02):
                self.go.clear()
                self.result = self.job()
                self.done.set()
            return CONTINUE

        def ask(self):
            self.go.set()
            _wait(self.done, "a user task's job")
            return self.result

    def start(*tasks):
        for t in tasks:
            if not t.Start():
                raise SystemExit(f"the user task {type(t).__name__} did not start")

    return Pinger, Ponger, Cyclic, send_retrying, payload, start


class FrontEndPair:
    """Two user tasks (blocking external queues) and a cyclic user task that kicks each round."""

    def __init__(self, tarvik, pickled, counts):
        Pinger, Ponger, Cyclic, send_retrying, _, start = user_tasks(tarvik, counts)
        self.counts = counts
        self.a, self.b = Pinger(not pickled), Ponger(not pickled)
        start(self.b, self.a)
        self.a.peer, self.b.peer = self.b.taskUID, self.a.taskUID
        to = self.a.taskUID
        self.kicker = Cyclic(lambda: send_retrying(to, 1, None))
        start(self.kicker)
        self.sent = self.lost = 0

    def round_trip_us(self, n):
        self.a.burst, self.a.left = 0, n
        t0 = _ns()
        self.kicker.go.set()
        _wait(self.a.done, "a round-trip round")
        return (_ns() - t0) / n / 1000

    def round_trip_cpu_us(self, n):
        """The process's CPU time per round trip (every thread of the process)."""
        c0 = _cpu()
        self.round_trip_us(n)
        return (_cpu() - c0) / n * 1e6

    def one_way_us(self, n):
        self.a.burst, self.b.left, self.a.sending = n, n, True
        self.b.done.clear()
        lost = self.counts.lost
        t0 = _ns()
        self.kicker.go.set()
        us = await_one_way(self.b, t0, n, lambda: not self.a.sending, self.counts)
        self.sent, self.lost = self.sent + n, self.lost + self.counts.lost - lost
        return us

    def close(self):
        if self.sent:
            check_delivery(self.sent, self.lost, lambda: self.b.received)
        self.kicker.quit = True


def front_end_round_trip(pickled):
    pykka, counts = ensure_pykka(), Counts()
    n = n_of(1000)
    what = "pickled" if pickled else "not pickled"
    with framework() as tarvik, peers(pykka) as (pk, qp, floor):
        ours = FrontEndPair(tarvik, pickled, counts)
        for s in (ours, pk, qp, floor):   # warm-up
            if s is not None:
                s.round_trip_us(100)
        measure_row(f"front end, round trip between two user tasks, payload {what} ({n} per round)", "us/trip",
                    lambda: ours.round_trip_us(n),
                    [("pykka ask", pk and (lambda: pk.round_trip_us(n))),
                     ("queue.Queue pair", lambda: qp.round_trip_us(n)),
                     ("two-lock floor", lambda: floor.round_trip_us(n))],
                    aim=("pykka ask", 2.5 if pickled else 1.5), counts=counts)
        ours.close()


def front_end_one_way():
    pykka, counts = ensure_pykka(), Counts()
    n = n_of(5000)
    with framework() as tarvik, peers(pykka, floor=False) as (pk, qp, _):
        ours = FrontEndPair(tarvik, False, counts)
        for s in (ours, pk, qp):
            if s is not None:
                s.one_way_us(500)
        measure_row(f"front end, one way between two user tasks, payload not pickled ({n} per round)", "us/msg",
                    lambda: ours.one_way_us(n),
                    [("pykka tell", pk and (lambda: pk.one_way_us(n))), ("queue.Queue", lambda: qp.one_way_us(n))],
                    aim=("pykka tell", 1.5), counts=counts, extra=lambda us: f"{1e6 / us:,.0f} msg/s")
        ours.close()


def cpu_round_trip():
    """The process's CPU time per round trip (every thread of the process: what a trip costs the
    machine, whatever else keeps the cores busy), the front end's with its payload not pickled and
    pickled, beside pykka's ask and the framework's own tasks through the dispatcher service."""
    pykka, counts = ensure_pykka(), Counts()
    n = n_of(1000)
    with framework() as tarvik, peers(pykka, floor=False) as (pk, _, _):
        plain, pickled = FrontEndPair(tarvik, False, counts), FrontEndPair(tarvik, True, counts)
        fw = FwPair(counts, 64)
        try:
            for s in (plain, pickled, fw, pk):   # warm-up
                if s is not None:
                    s.round_trip_us(100)
            for pair, what, aim in ((plain, "not pickled", 1.0), (pickled, "pickled", 1.1)):
                measure_row(f"front end, CPU per round trip, payload {what} ({n} per round)", "us CPU/trip",
                            lambda pair=pair: pair.round_trip_cpu_us(n),
                            [("pykka ask", pk and (lambda: pk.round_trip_cpu_us(n))),
                             ("framework tasks", lambda: fw.round_trip_cpu_us(n))],
                            aim=("pykka ask", aim), counts=counts)
        finally:
            fw.close()
            plain.close()
            pickled.close()


def sender_costs():
    """What a send costs its sender, and one way in bursts within the receiver's capacity and from a
    sender faster than its receiver, each beside pykka's tell with the same message count:

    - the sender's time per accepted tarvik.SendMessage: the time of a burst's send loop in the
      sending task over its sends (the receiver takes them meanwhile);
    - one way in bursts: from a burst's first send to its last delivery, per message;
    - the sender's time per refused send: the receiver held in its callback, its queue and the
      dispatcher's back-log full, every send of the loop refused;
    - one way with a sender faster than its receiver: a burst far beyond the receiver's queue, each
      refused send tried again at once, from the first send to the last delivery, per message.
    """
    pykka, counts = ensure_pykka(), Counts()
    burst, bursts, refusals, flood = 200, 5 if QUICK else 10, n_of(2000), n_of(5000)
    with framework() as tarvik, peers(pykka, floor=False) as (pk, _, _):
        _, Ponger, Cyclic, send_retrying, payload, start = user_tasks(tarvik, counts)
        CONTINUE = tarvik.EExecutionCmdID.CONTINUE
        send = tarvik.SendMessage

        class Receiver(Ponger):
            """Counts one-way messages down (label 7); a message of label 9 holds it in its callback
            until `release` is set."""

            def __init__(self):
                super().__init__(True)
                self.holding, self.release = threading.Event(), threading.Event()

            def ProcessExternalMessage(self, xmsg_):
                if xmsg_.msgHeader.msgLabel == 9:
                    self.holding.set()
                    _wait(self.release, "the held receiver's release")
                    return CONTINUE
                return super().ProcessExternalMessage(xmsg_)

        rx = Receiver()
        tx = Cyclic()     # runs each job below in its own thread; a job times its own loops
        start(rx, tx)
        to = rx.taskUID
        pld = payload({"i": 1}, True)

        def timed_burst(n):
            """n sends retried until taken: (sender's ns, t0)."""
            t0 = _ns()
            for i in range(n):
                if not send(to, 7, 1, pld):
                    send_retrying(to, 7, pld)
            return _ns() - t0, t0

        def burst_round():
            """`bursts` bursts of `burst` sends, each delivered before the next: (sender's us per send,
            us per delivered message)."""
            sending = delivering = 0
            for _ in range(bursts):
                rx.left = burst
                rx.done.clear()
                tx.job = lambda: timed_burst(burst)
                spent, t0 = tx.ask()
                _wait(rx.done, "a burst's delivery")
                sending += spent
                delivering += rx.last - t0
            n = burst * bursts
            return sending / n / 1000, delivering / n / 1000

        def refused_round():
            """The sender's us per refused send, with the receiver held and its room full."""
            def job():
                rx.holding.clear()
                rx.release.clear()
                if not send(to, 9, 1, pld):
                    raise SystemExit("the holding message was refused")
                _wait(rx.holding, "the receiver's hold")
                accepted = 0
                while send(to, 7, 1, pld):
                    accepted += 1
                    if accepted > 1_000_000:
                        raise SystemExit("a held receiver took a million messages")
                rx.left = accepted
                rx.done.clear()
                taken = 0
                t0 = _ns()
                for _ in range(refusals):
                    if send(to, 7, 1, pld):
                        taken += 1
                spent = _ns() - t0
                rx.left += taken
                rx.release.set()
                return spent, taken
            tx.job = job
            spent, taken = tx.ask()
            _wait(rx.done, "the held receiver's delivery")
            if taken:
                print(f"  ({taken} of the refused sends were taken)", flush=True)
            return spent / refusals / 1000

        def flood_round():
            rx.left = flood
            rx.done.clear()
            tx.job = lambda: timed_burst(flood)
            _, t0 = tx.ask()
            _wait(rx.done, "a flood's delivery")
            return (rx.last - t0) / flood / 1000

        def pk_bursts():
            sending = delivering = 0
            for _ in range(bursts):
                s, d = pk.tells(burst)
                sending, delivering = sending + s, delivering + d
            return sending / bursts, delivering / bursts

        burst_round()
        refused_round()
        flood_round()
        if pk is not None:
            pk_bursts()
            pk.tells(flood)
        tell = "pykka tell"
        measure_row(f"sender's time per accepted send, bursts of {burst} within the receiver's capacity "
                    f"({bursts} bursts per round)", "us/send", lambda: burst_round()[0],
                    [(tell, pk and (lambda: pk_bursts()[0]))], aim=(tell, 2.0), counts=counts)
        med, _ = measure_row(f"one way in bursts of {burst} within the receiver's capacity ({bursts} bursts per round)",
                             "us/msg", lambda: burst_round()[1], [(tell, pk and (lambda: pk_bursts()[1]))],
                             aim=(tell, 1.5), counts=counts, extra=lambda us: f"{1e6 / us:,.0f} msg/s")
        measure_row(f"sender's time per refused send, the receiver's queue and the back-log full "
                    f"({refusals} per round)", "us/send", refused_round,
                    [(tell, pk and (lambda: pk.tells(refusals)[0]))], aim=(tell, 2.0), counts=counts)
        fl, _ = measure_row(f"one way with a sender faster than its receiver ({flood} per round, refused sends "
                            f"retried)", "us/msg", flood_round, [(tell, pk and (lambda: pk.tells(flood)[1]))],
                            counts=counts, extra=lambda us: f"{1e6 / us:,.0f} msg/s")
        growth = fl["ours"] / med["ours"]
        _benchutil.aim("one way with a faster sender at most 1.3x the burst figure", growth <= 1.3,
                       f"{growth:.2f}x", indent="  ")
        if os.environ.get(REPORT_ENV):
            print("@@" + json.dumps({"row": "one way, a faster sender over bursts within capacity", "unit": "x",
                                     "medians": {"ours": growth}, "ratios": {}, "aim": None, "reached": None,
                                     "refused": None, "lost": None}), flush=True)
        tx.quit = True


def senders(k):
    """One way from k cyclic user tasks to one receiving user task."""
    pykka, counts = ensure_pykka(), Counts()
    n = n_of(4800)
    with framework() as tarvik, peers(pykka, floor=False) as (pk, qp, _):
        _, Ponger, Cyclic, send_retrying, payload, start = user_tasks(tarvik, counts)
        rx = Ponger(True)
        start(rx)
        to, share = rx.taskUID, [0]

        def burst():
            for i in range(share[0]):
                send_retrying(to, 7, payload({"i": i}, True))

        txs = [Cyclic(burst) for _ in range(k)]
        start(*txs)
        tally = {"sent": 0, "lost": 0}

        def ours(total):
            share[0], rx.left = total // k, total // k * k
            total = share[0] * k
            for t in (rx, *txs):
                t.done.clear()
            lost = counts.lost
            t0 = _ns()
            for t in txs:
                t.go.set()
            us = await_one_way(rx, t0, total, lambda: all(t.done.is_set() for t in txs), counts)
            for t in txs:           # every sender's callback has returned before the next round
                _wait(t.done, "a sender")
            tally["sent"] += total
            tally["lost"] += counts.lost - lost
            return us

        ours(16 * k)
        for s in (pk, qp):
            if s is not None:
                s.one_way_us(16 * k, k)
        plural = "s" if k > 1 else ""
        med, _ = measure_row(f"one way from {k} sender{plural} to one receiver, user tasks, payload not pickled "
                    f"({n} per round)", "us/msg", lambda: ours(n),
                    [(f"pykka tell ({k} thread{plural})", pk and (lambda: pk.one_way_us(n, k))),
                     (f"queue.Queue ({k} thread{plural})", lambda: qp.one_way_us(n, k))],
                    counts=counts)
        curves = {"user tasks": med["ours"], "queue.Queue": med[f"queue.Queue ({k} thread{plural})"]}
        if f"pykka tell ({k} thread{plural})" in med:
            curves["pykka tell"] = med[f"pykka tell ({k} thread{plural})"]
        _benchutil.series("one way, senders to one receiver", "senders", [(k, curves)], "us/msg")
        check_delivery(tally["sent"], tally["lost"], lambda: rx.received)
        for t in txs:
            t.quit = True


def senders_round_trip(k):
    """Round trips from k user tasks to one answering user task, all at once: microseconds per round
    trip as each sender sees it (the span of a round over the trips of one sender). pykka: k threads
    asking one actor, as many asks each."""
    pykka, counts = ensure_pykka(), Counts()
    per = max(4, n_of(1600) // k)
    with framework() as tarvik, peers(pykka, floor=False) as (pk, qp, _):
        Pinger, _, Cyclic, send_retrying, payload, start = user_tasks(tarvik, counts)
        CONTINUE = tarvik.EExecutionCmdID.CONTINUE

        class Answerer(tarvik.Task):
            """Answers every ping to its sender."""

            def __init__(self):
                super().__init__(taskConfig_=blocking_queue(tarvik))

            def ProcessExternalMessage(self, xmsg_):
                send_retrying(xmsg_.msgHeader.msgSender, 6, payload({"i": xmsg_.msgPayload.GetParameter("i")}, True))
                return CONTINUE

        rx = Answerer()
        start(rx)
        txs = [Pinger(True) for _ in range(k)]
        start(*txs)
        for t in txs:
            t.peer = rx.taskUID
        tx_ids = [t.taskUID for t in txs]
        kicker = Cyclic(lambda: [send_retrying(to, 1, None) for to in tx_ids])
        start(kicker)

        def ours(m):
            for t in txs:
                t.burst, t.left = 0, m
            t0 = _ns()
            kicker.go.set()
            for t in txs:
                _wait(t.done, "a sender's round trips")
            span = _ns() - t0
            _wait(kicker.done, "the kick")
            return span / m / 1000

        def pykka_rt(m):
            ask = pk.ref.ask

            def asks(n_):
                for i in range(n_):
                    ask((5, i))
            return _all_at_once_us(k, m, asks)

        def queue_rt(m):
            # k threads, each with its own answer queue, through one queue to one answering thread.
            answers = [queue.Queue() for _ in range(k)]
            inbox = queue.Queue()

            def answer():
                get = inbox.get
                while True:
                    msg = get()
                    if msg is None:
                        return
                    answers[msg[0]].put((6, msg[1]))
            th = threading.Thread(target=answer, daemon=True)
            th.start()
            slot = iter(range(k))
            lock = threading.Lock()

            def trips(n_):
                with lock:
                    me = next(slot)
                put, get = inbox.put, answers[me].get
                for i in range(n_):
                    put((me, i))
                    get()
            try:
                return _all_at_once_us(k, m, trips)
            finally:
                inbox.put(None)
                th.join()

        ours(8)
        if pk is not None:
            pykka_rt(8)
        plural = "s" if k > 1 else ""
        measure_row(f"round trip from {k} sender{plural} to one answering user task, payload not pickled "
                    f"({per} per sender and round)", "us/trip", lambda: ours(per),
                    [(f"pykka ask ({k} thread{plural})", pk and (lambda: pykka_rt(per))),
                     (f"queue.Queue pair ({k} thread{plural})", lambda: queue_rt(per))],
                    aim=(f"pykka ask ({k} thread{plural})", 2.0), counts=counts)
        kicker.quit = True


def idle_tasks_round_trip(idle):
    """The front end's round trip (payload not pickled) before and after `idle` more user tasks are
    alive, each waiting on its empty blocking external queue; pykka's ask beside both. Figures only:
    the aim of the round trip with idle tasks alive is judged once, by bench_idle.py's roundtrip
    section, whose rounds alternate the two sides."""
    pykka, counts = ensure_pykka(), Counts()
    n = n_of(1000)
    with framework() as tarvik, peers(pykka, floor=False) as (pk, qp, _):
        ours = FrontEndPair(tarvik, False, counts)
        for s in (ours, pk):
            if s is not None:
                s.round_trip_us(100)
        rows = [("pykka ask", pk and (lambda: pk.round_trip_us(n))),
                ("queue.Queue pair", lambda: qp.round_trip_us(n))]
        none, _ = measure_row(f"front end, round trip, no idle task alive ({n} per round)", "us/trip",
                              lambda: ours.round_trip_us(n), rows, counts=counts)

        class Idle(tarvik.Task):
            def __init__(self):
                super().__init__(taskConfig_=blocking_queue(tarvik))

            def ProcessExternalMessage(self, xmsg_):
                return tarvik.EExecutionCmdID.CONTINUE

        idlers = [Idle() for _ in range(idle)]
        for t in idlers:
            if not t.Start():
                raise SystemExit("an idle user task did not start")
        ours.round_trip_us(100)
        some, _ = measure_row(f"front end, round trip, {idle} idle tasks alive ({n} per round)", "us/trip",
                              lambda: ours.round_trip_us(n), rows, counts=counts)
        growth = some["ours"] / none["ours"]
        peer_growth = some["pykka ask"] / none["pykka ask"] if "pykka ask" in some else float("nan")
        print(f"  {idle} idle tasks over none: ours {growth:.2f}x (pykka ask {peer_growth:.2f}x); judged once, "
              f"by bench_idle.py roundtrip", flush=True)
        if os.environ.get(REPORT_ENV):
            # a summary row of figures only, as the verdict is bench_idle's
            print("@@" + json.dumps({"row": f"front end, round trip, {idle} idle tasks over none", "unit": "x",
                                     "medians": {"ours": growth}, "ratios": {}, "refused": None, "lost": None}),
                  flush=True)
        for t in idlers:
            t.Stop()
        ours.close()


# ---------------------------------------------------------------------------------------------
# Ours: framework tasks of the running framework, through its message dispatcher service
# ---------------------------------------------------------------------------------------------
class FwPair:
    """Two framework tasks of the running framework (its task manager creates them) that process
    their external queues in blocking mode and send framework messages through its message
    dispatcher service, and a third that kicks each round off from its cycle."""

    def __init__(self, counts, queue_size):
        from tarvikrte._rfw.fwssys.fwcore.ipc.fws.resagul import _AbsRunnable
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.biblum import _TaskManager
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora import _KozofuProfile
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kedriz import _Kedriz
        from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad

        create = _Dezezad.CreateMessage
        tm = self.tm = _TaskManager._theTMgrImpl
        if tm is None:
            raise SystemExit("the running framework has no task manager")

        class Endpoint(_AbsRunnable):
            """A framework task whose run phase is the blocking processing of its external queue."""

            def __init__(self, period_ms=20):
                super().__init__(txCard_=_Kedriz(runPhaseFreqMS_=period_ms))
                self.peer, self.left, self.burst, self.done = None, 0, 0, threading.Event()
                self.received, self.last, self.sending = 0, 0, False

            @property
            def tid(self):
                return self._dTask.dtaskUID

            def send(self, label):
                refused = 0
                while not self._SendMessage(create(self.tid, self.peer, label)):
                    refused += 1
                    counts.refused += 1
                    if refused > 1_000_000:
                        raise SystemExit("a send was refused a million times in a row")
                    time.sleep(0)

        class Pinger(Endpoint):
            def _ProcessExternalMsg(self, msg, cb):
                if msg.header.senderID != self.peer:      # the kick
                    if self.burst:
                        for _ in range(self.burst):
                            self.send(7)
                        self.sending = False
                        return True
                else:
                    self.left -= 1
                    if self.left == 0:
                        self.done.set()
                        return True
                self.send(5)
                return True

        class Ponger(Endpoint):
            def _ProcessExternalMsg(self, msg, cb):
                if msg.header.labelID == 7:
                    self.last = _ns()
                    self.received += 1
                    self.left -= 1
                    if self.left == 0:
                        self.done.set()
                    return True
                self.send(6)
                return True

        class Kicker(Endpoint):
            """Sends the kick of each round from a framework task's cycle (the benchmark's thread is
            no task of the framework)."""

            def __init__(self):
                super().__init__(period_ms=1)
                self.go, self.quit = threading.Event(), False

            def _RunExecutable(self):
                if self.quit:
                    return False
                if self.go.wait(0.02):
                    self.go.clear()
                    self.send(1)
                return True

        # Room for a whole one-way burst in the receiver's queue, as the actor's mailbox and the
        # host's queue have (a framework task's queue size is its creator's to choose).
        attrs = {_KozofuProfile._ATTR_KEY_EXTERNAL_QUEUE_SIZE: queue_size}
        self.counts = counts
        self.a, self.b, self.kick = a, b, kick = Pinger(), Ponger(), Kicker()
        self.ids = []
        for r in (b, a, kick):
            tid = tm.CreateTask(rbl_=r, bStart_=True, tpAttrs_=attrs if r is not kick else None)
            if not tid:
                self.close()
                raise SystemExit("a framework task did not start")
            self.ids.append(tid)
        a.peer, b.peer, kick.peer = b.tid, a.tid, a.tid
        self.tally = {"sent": 0, "lost": 0}

    def round_trip_us(self, n):
        a = self.a
        a.burst, a.left = 0, n
        t0 = _ns()
        self.kick.go.set()
        _wait(a.done, "a round-trip round")
        return (_ns() - t0) / n / 1000

    def round_trip_cpu_us(self, n):
        """The process's CPU time per round trip (every thread of the process)."""
        c0 = _cpu()
        self.round_trip_us(n)
        return (_cpu() - c0) / n * 1e6

    def one_way_us(self, n):
        a, b, counts = self.a, self.b, self.counts
        a.burst, b.left, a.sending = n, n, True
        b.done.clear()
        lost = counts.lost
        t0 = _ns()
        self.kick.go.set()
        us = await_one_way(b, t0, n, lambda: not a.sending, counts)
        self.tally["sent"] += n
        self.tally["lost"] += counts.lost - lost
        return us

    def close(self):
        self.kick.quit = True
        for tid in self.ids:
            self.tm.StopTask(tid, bRemoveTask_=False)
        for tid in self.ids:
            self.tm.JoinTask(tid)


def fw_tasks():
    pykka, counts = ensure_pykka(), Counts()
    n_rt, n_ow = n_of(2000), n_of(20000)
    with framework(), peers(pykka) as (pk, qp, floor):
        fw = FwPair(counts, n_ow + 1)
        try:
            fw.round_trip_us(100)
            fw.one_way_us(1000)
            for s in (pk, qp):
                if s is not None:
                    s.round_trip_us(100)
                    s.one_way_us(1000)
            floor.round_trip_us(100)
            measure_row(f"framework tasks through the dispatcher service, round trip ({n_rt} per round)", "us/trip",
                        lambda: fw.round_trip_us(n_rt),
                        [("pykka ask", pk and (lambda: pk.round_trip_us(n_rt))),
                         ("queue.Queue pair", lambda: qp.round_trip_us(n_rt)),
                         ("two-lock floor", lambda: floor.round_trip_us(n_rt))],
                        aim=("pykka ask", 1.0), counts=counts)
            measure_row(f"framework tasks through the dispatcher service, one way ({n_ow} per round)", "us/msg",
                        lambda: fw.one_way_us(n_ow),
                        [("pykka tell", pk and (lambda: pk.one_way_us(n_ow))),
                         ("queue.Queue", lambda: qp.one_way_us(n_ow))],
                        aim=("pykka tell", 1.0), counts=counts, extra=lambda us: f"{1e6 / us:,.0f} msg/s")
            check_delivery(fw.tally["sent"], fw.tally["lost"], lambda: fw.b.received)
        finally:
            fw.close()


# ---------------------------------------------------------------------------------------------
# Filtered debug lines
# ---------------------------------------------------------------------------------------------
def log_debug():
    logger = logging.getLogger("bench_msgpath")
    logger.setLevel(logging.INFO)
    logger.propagate = False
    logger.addHandler(logging.StreamHandler(sys.stdout))   # never reached: the level filters first
    text = "a debug line with a few words of text"
    n = n_of(200_000)
    with framework() as tarvik:
        ours_debug, host_debug = tarvik.LogDebug, logger.debug

        def loop(fn):
            def timed():
                t0 = _ns()
                for _ in range(n):
                    fn(text)
                return (_ns() - t0) / n / 1000
            return timed

        _, _, Cyclic, _, _, start = user_tasks(tarvik, Counts())
        in_task = {name: Cyclic(loop(fn)) for name, fn in (("ours", ours_debug), ("host", host_debug))}
        start(*in_task.values())
        loop(ours_debug)()
        loop(host_debug)()
        for t in in_task.values():
            t.ask()
        measure_row(f"tarvik.LogDebug filtered out, from the application's thread ({n} per round)", "us/call",
                    loop(ours_debug), [("logger.debug filtered out", loop(host_debug))],
                    aim=("logger.debug filtered out", 1.5))
        measure_row(f"tarvik.LogDebug filtered out, from a user task ({n} per round)", "us/call",
                    in_task["ours"].ask, [("logger.debug filtered out", in_task["host"].ask)],
                    aim=("logger.debug filtered out", 1.5))
        for t in in_task.values():
            t.quit = True


# ---------------------------------------------------------------------------------------------
SECTIONS = {
    "front-end-rt": lambda: front_end_round_trip(False),
    "front-end-rt-pickled": lambda: front_end_round_trip(True),
    "front-end-one-way": front_end_one_way,
    "fw-tasks": fw_tasks,
    "cpu-rt": cpu_round_trip,
    "sender-costs": sender_costs,
    "log-debug": log_debug,
    "senders-1": lambda: senders(1),
    "senders-4": lambda: senders(4),
    "senders-16": lambda: senders(16),
    "senders-64": lambda: senders(64),
    "senders-rt-1": lambda: senders_round_trip(1),
    "senders-rt-4": lambda: senders_round_trip(4),
    "senders-rt-16": lambda: senders_round_trip(16),
    "senders-rt-64": lambda: senders_round_trip(64),
    "idle-500": lambda: idle_tasks_round_trip(500),
}
FLAT_AIM = 1.25   # "flat": our cost per message with 64 senders at most this much over 1 sender's


def run_all():
    """Each section in a fresh interpreter (its output passed through); a summary at the end."""
    rows, started = [], time.monotonic()
    env = dict(os.environ, **{REPORT_ENV: "1"})
    for name in SECTIONS:
        cmd = [sys.executable, os.path.abspath(__file__), name] + (["--quick"] if QUICK else [])
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, text=True)
        # A section that hangs (a round that never ends, an exit that never comes) is ended here.
        watchdog = threading.Timer(SECTION_LIMIT_S, proc.kill)
        watchdog.start()
        for line in proc.stdout:
            if line.startswith("@@"):
                rows.append(json.loads(line[2:]))
            else:
                sys.stdout.write(line)
                sys.stdout.flush()
        code = proc.wait()
        watchdog.cancel()
        if code != 0:
            print(f"{name}: section failed with exit code {code}"
                  + (f" (ended after {SECTION_LIMIT_S} s)" if code == -9 else ""), flush=True)
    summary(rows)
    print(f"\nwhole run: {time.monotonic() - started:.0f} s; load average {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} cores", flush=True)


def summary(rows):
    print("\nsummary: medians; ratio = ours / peer (median of the per-round ratios)", flush=True)
    for row in rows:
        med, ratios = row["medians"], row["ratios"]
        parts = [f"ours {_fmt(med['ours'])} {row['unit']}"]
        parts += [f"{peer} {_fmt(med[peer])} {ratio:.2f}x" for peer, ratio in ratios.items()]
        if row.get("aim"):
            peer, most = row["aim"]
            parts.append(_benchutil.aim_text(f"at most {most}x {peer}", row["reached"]))
        if row["refused"] or row["lost"]:
            parts.append(f"refused and retried {row['refused']}, lost {row['lost']}")
        print(f"- {row['row']}\n    " + " | ".join(parts), flush=True)
    per_msg = {r["row"].split(" ")[3]: r["medians"]["ours"] for r in rows if r["row"].startswith("one way from ")}
    most = max((k for k in ("16", "64") if k in per_msg), key=int, default=None)
    if "1" in per_msg and most:
        growth = per_msg[most] / per_msg["1"]
        print("- senders: ours per message with "
              + ", ".join(f"{k}: {_fmt(per_msg[k])} us" for k in ("1", "4", "16", "64") if k in per_msg)
              + f"; {most} over 1: {growth:.2f}x", flush=True)
        _benchutil.aim(f"one way per message flat from 1 to {most} senders (at most {FLAT_AIM}x)",
                       growth <= FLAT_AIM, f"{growth:.2f}x", indent="    ")


def main():
    if ARGS:
        if ARGS[0] not in SECTIONS:
            raise SystemExit(f"unknown section {ARGS[0]!r}; one of: {', '.join(SECTIONS)}")
        SECTIONS[ARGS[0]]()
    else:
        run_all()


if __name__ == "__main__":
    main()
