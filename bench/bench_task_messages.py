"""Messages between two framework tasks against the host and a thread-actor library, side by side.

Two real framework tasks, created and started by the task manager of a framework started through
`tarvik`, exchange framework messages sent with _SendMessage through the framework's message
dispatcher service (sudemip: each message packed once per send into its transport form, a tuple of
plain values, not pickled; receivers resolved and pushed natively; the receiver's engine rebuilds
the message before its callback). Each task runs the
engine's blocking processing of its external queue and gets every message through its message
callback; a third framework task kicks each round off for the benchmark's thread.

Figures (each the median of alternating rounds, with the ratios):
- round trip: task A sends to task B, B's callback answers A, A's callback sends the next one; the
  time per round trip, against a pair of queue.Queue between two threads (one thread puts into the
  first and takes from the second, the other answers) and against pykka's ask (ActorRef.ask of an
  actor that answers);
- one way: messages per second from task A to task B (A sends them all in one callback, B counts
  them), against a thread putting into a queue.Queue that another thread drains, and pykka's tell.
The cases run three times, each in a fresh interpreter: between framework tasks through the message
dispatcher service, and as an application writes them:
two user tasks of a framework started through the front end, sending with tarvik.SendMessage a
payload handed over as it is or pickled.

Aims (ratios to pykka in the same run): a round trip at most 0.5x its ask and at least 3x the rate
of its tell, for the framework tasks and the front end with its payload handed over as it is; with
the payload pickled, at most its ask and at least its tell, judged on the front end's pickled rows
only (the framework tasks' messages carry no payload and are not pickled).

pykka comes from bench/requirements.txt; without it the benchmark reports its figures as skipped (it
installs nothing: run_all.py --install-requirements, or pip install -r bench/requirements.txt).
"""

import os
import queue
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from _benchutil import ensure_pykka, pair, quick, run_sections  # noqa: E402
from _benchtasks import Card, Event, Kicker, Runnable, create_started, framework, stop_all  # noqa: E402

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora import _KozofuProfile  # noqa: E402
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad  # noqa: E402

ROUNDS = quick(5, 2)
TRIPS = quick(2_000, 400)
ONE_WAY = quick(20_000, 4_000)
_ns = time.perf_counter_ns
Create = _Dezezad.CreateMessage


# ---------------------------------------------------------------------------------------------
# Framework tasks
# ---------------------------------------------------------------------------------------------
class Endpoint(Runnable):
    """A task whose run phase is the blocking processing of its external queue."""

    def __init__(self):
        super().__init__(txCard_=Card(runPhaseFreqMS_=20))
        self.peer = None   # the task identifier messages go to
        self.left = 0
        self.done = Event()

    @property
    def tid(self):
        return self._dTask.dtaskUID


class Pinger(Endpoint):
    """Counts the answers down, sending the next ping from each answer's callback. A message from
    anyone but its peer starts a round (of `left` round trips); with `burst` the round is one way:
    that many messages sent in one go."""

    burst = 0

    def _ProcessExternalMsg(self, msg, cb):
        if msg.header.senderID != self.peer:
            if self.burst:
                send, peer, me = self._SendMessage, self.peer, self.tid
                for i in range(self.burst):
                    while not send(Create(me, peer, 7)):
                        time.sleep(0)  # the receiver's queue is full: let it drain
                return True
        else:
            self.left -= 1
            if self.left == 0:
                self.done.set()
                return True
        self._SendMessage(Create(self.tid, self.peer, 5))
        return True


class Ponger(Endpoint):
    """Answers every ping; counts one-way messages down."""

    def _ProcessExternalMsg(self, msg, cb):
        if msg.header.labelID == 7:
            self.left -= 1
            if self.left == 0:
                self.done.set()
            return True
        self._SendMessage(Create(self.tid, self.peer, 6))
        return True


class Tasks:
    def __init__(self):
        self._fw = framework()
        self.tm = self._fw.__enter__()
        self.a, self.b, self.kicker = Pinger(), Ponger(), Kicker()
        # Room for a whole one-way burst, as the host's queues and the actor's mailbox have.
        attrs = {_KozofuProfile._ATTR_KEY_EXTERNAL_QUEUE_SIZE: ONE_WAY + 1}
        self.ids = [create_started(self.tm, r, attrs) for r in (self.b, self.a)]
        self.ids.append(create_started(self.tm, self.kicker))
        self.a.peer, self.b.peer, self.kicker.peer = self.b.tid, self.a.tid, self.a.tid

    def kick(self):
        # The pinger sees a stranger's message and starts the round.
        self.kicker.go.set()

    def round_trip_us(self, n=TRIPS):
        self.a.burst, self.a.left = 0, n
        t0 = _ns()
        self.kick()
        self.a.done.wait()
        return (_ns() - t0) / n / 1000

    def one_way_per_s(self, n=ONE_WAY):
        self.a.burst, self.b.left = n, n
        t0 = _ns()
        self.kick()
        self.b.done.wait()
        return n * 1e9 / (_ns() - t0)

    def close(self):
        self.kicker.quit = True
        stop_all(self.tm, self.ids)
        self._fw.__exit__(None, None, None)


# ---------------------------------------------------------------------------------------------
# User tasks of a framework started through the front end
# ---------------------------------------------------------------------------------------------
def front_end_tasks(pickled):
    """Two user tasks of a framework started through `tarvik`, each processing its external queue
    in blocking mode, sending with tarvik.SendMessage (through the message dispatcher service) and
    carrying a payload of one parameter: pickled (the payload's default) or handed over as it is.
    A third, cyclic user task kicks each round off for the benchmark's thread, which is no task."""
    import tarvik

    CONTINUE = tarvik.EExecutionCmdID.CONTINUE
    send, payload = tarvik.SendMessage, tarvik.CreatePayload
    skip = not pickled

    def blocking():
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.isExternalQueueBlocking = True
        return cfg

    class Pinger(tarvik.Task):
        def __init__(self):
            super().__init__(taskConfig_=blocking())
            self.peer, self.left, self.burst, self.done = None, 0, 0, threading.Event()
            self.refused = 0

        def ProcessExternalMessage(self, xmsg_):
            label = xmsg_.msgHeader.msgLabel
            if label == 1:            # the kick: a round starts
                if self.burst:
                    peer = self.peer
                    for i in range(self.burst):
                        while not send(peer, 7, 1, payload({"i": i}, skip)):
                            self.refused += 1
                            time.sleep(0)  # refused (a full queue is logged as an error): retried
                    return CONTINUE
            else:                     # an answer
                xmsg_.msgPayload.GetParameter("i")
                self.left -= 1
                if self.left == 0:
                    self.done.set()
                    return CONTINUE
            send(self.peer, 5, 1, payload({"i": self.left}, skip))
            return CONTINUE

    class Ponger(tarvik.Task):
        def __init__(self):
            super().__init__(taskConfig_=blocking())
            self.peer, self.left, self.done = None, 0, threading.Event()

        def ProcessExternalMessage(self, xmsg_):
            hdr = xmsg_.msgHeader
            i = xmsg_.msgPayload.GetParameter("i")
            if hdr.msgLabel == 7:
                self.left -= 1
                if self.left == 0:
                    self.done.set()
                return CONTINUE
            send(self.peer, 6, 1, payload({"i": i}, skip))
            return CONTINUE

    class Kicker(tarvik.Task):
        def __init__(self, to_):
            cfg = tarvik.TaskConfig()
            cfg.runPhaseFrequencyMS = 1
            super().__init__(taskConfig_=cfg)
            self.to, self.go, self.quit = to_, threading.Event(), False

        def RunXTask(self):
            if self.quit:
                return tarvik.EExecutionCmdID.STOP
            if self.go.wait(0.02):
                self.go.clear()
                if not send(self.to, 1, 1, None):
                    raise SystemExit("the kick message was refused")
            return CONTINUE

    class Pair:
        def __init__(self):
            tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
            if not tarvik.StartTarvik():
                raise SystemExit("the framework did not start")
            self.a, self.b = Pinger(), Ponger()
            if not (self.b.Start() and self.a.Start()):
                raise SystemExit("a user task did not start")
            self.a.peer, self.b.peer = self.b.taskUID, self.a.taskUID
            self.kicker = Kicker(self.a.taskUID)
            if not self.kicker.Start():
                raise SystemExit("the kicking task did not start")

        def _round(self, done):
            done.clear()
            self.kicker.go.set()
            if not done.wait(300):
                raise SystemExit("a round did not end")

        def round_trip_us(self, n=TRIPS):
            self.a.burst, self.a.left = 0, n
            t0 = _ns()
            self._round(self.a.done)
            return (_ns() - t0) / n / 1000

        def one_way_per_s(self, n=ONE_WAY):
            self.a.burst, self.b.left = n, n
            t0 = _ns()
            self._round(self.b.done)
            return n * 1e9 / (_ns() - t0)

        def close(self):
            print(f"one way, front end: sends refused and retried: {self.a.refused}", flush=True)
            self.kicker.quit = True
            tarvik.StopTarvik()
            tarvik.JoinTarvik()

    return Pair()


# ---------------------------------------------------------------------------------------------
# Host: two threads and two queue.Queue
# ---------------------------------------------------------------------------------------------
class HostPair:
    def __init__(self):
        self.to_b, self.to_a = queue.Queue(), queue.Queue()
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        get, put = self.to_b.get, self.to_a.put
        while True:
            m = get()
            if m is None:
                return
            if m[0] == 7:
                if m[1] == 0:
                    put(None)
                continue
            put((6, m[1]))

    def round_trip_us(self, n=TRIPS):
        put, get = self.to_b.put, self.to_a.get
        t0 = _ns()
        for i in range(n):
            put((5, i))
            get()
        return (_ns() - t0) / n / 1000

    def one_way_per_s(self, n=ONE_WAY):
        put = self.to_b.put
        t0 = _ns()
        for i in range(n - 1, -1, -1):
            put((7, i))
        self.to_a.get()
        return n * 1e9 / (_ns() - t0)

    def close(self):
        self.to_b.put(None)
        self.thread.join()


# ---------------------------------------------------------------------------------------------
# pykka
# ---------------------------------------------------------------------------------------------
def pykka_pair(pykka):
    class Counter:
        left, done = 0, threading.Event()

    class Answer(pykka.ThreadingActor):
        def __init__(self, counter):
            super().__init__()
            self.counter = counter

        def on_receive(self, message):
            if message[0] == 7:
                c = self.counter
                c.left -= 1
                if c.left == 0:
                    c.done.set()
                return None
            return (6, message[1])

    class Pair:
        def __init__(self):
            self.actor = Counter()
            self.ref = Answer.start(self.actor)

        def round_trip_us(self, n=TRIPS):
            ask = self.ref.ask
            t0 = _ns()
            for i in range(n):
                ask((5, i))
            return (_ns() - t0) / n / 1000

        def one_way_per_s(self, n=ONE_WAY):
            tell = self.ref.tell
            self.actor.left = n
            self.actor.done.clear()
            t0 = _ns()
            for i in range(n):
                tell((7, i))
            if not self.actor.done.wait(120):
                raise SystemExit("pykka did not finish a round")
            return n * 1e9 / (_ns() - t0)

        def close(self):
            self.ref.stop()

    return Pair()


# ---------------------------------------------------------------------------------------------
def medians(measures):
    samples = {name: [] for name in measures}
    for _ in range(ROUNDS):
        for name, m in measures.items():
            samples[name].append(m())
    return {name: statistics.median(s) for name, s in samples.items()}


def case(pickled, front_end=False):
    pykka = ensure_pykka()
    if front_end:
        tasks, ours = front_end_tasks(pickled), "user tasks"
        kind = f"front end, {'pickled' if pickled else 'not pickled'}"
    else:
        tasks, ours = Tasks(), "framework tasks"
        kind = "dispatcher service"
    host = HostPair()
    peer = pykka_pair(pykka) if pykka is not None else None
    sides = {ours: tasks, "queue.Queue pair": host}
    if peer is not None:
        sides["pykka"] = peer
    for s in sides.values():  # warm-up
        s.round_trip_us(200)
        s.one_way_per_s(2_000)

    # The aims of pickled messages belong to the rows that pickle: the front end's pickled section.
    # The framework tasks' messages are packed, not pickled: they are held to the other pair.
    limits = [(1.0, 1.0, "")] if pickled is True else [(0.5, 3.0, "")]
    rt = medians({name: s.round_trip_us for name, s in sides.items()})
    pair(f"round trip, {kind}", ours, rt[ours], "queue.Queue pair", rt["queue.Queue pair"], "us")
    if peer is not None:
        pair(f"round trip, {kind}", ours, rt[ours], "pykka ask", rt["pykka"], "us",
             aim=[(f"round trip, {kind}{note}: at most {a}x pykka's ask", rt[ours] / rt["pykka"] <= a)
                  for a, _, note in limits])
    else:
        print(f"round trip, {kind}: pykka skipped", flush=True)

    ow = medians({name: s.one_way_per_s for name, s in sides.items()})
    pair(f"one way, {kind}", ours, ow[ours], "queue.Queue pair", ow["queue.Queue pair"], "messages/s",
         rate=True)
    if peer is not None:
        pair(f"one way, {kind}", ours, ow[ours], "pykka tell", ow["pykka"], "messages/s", rate=True,
             aim=[(f"one way, {kind}{note}: at least {a:g}x pykka's tell", ow[ours] / ow["pykka"] >= a)
                  for _, a, note in limits])
    else:
        print(f"one way, {kind}: pykka skipped", flush=True)

    for s in sides.values():
        s.close()


def main():
    run_sections(__file__, {"real-dispatcher": lambda: case("real"),
                            "front-end": lambda: case(False, front_end=True),
                            "front-end-pickled": lambda: case(True, front_end=True)}, sys.argv)


if __name__ == "__main__":
    main()
