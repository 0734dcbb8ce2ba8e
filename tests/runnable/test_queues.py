"""Queue processing, back-log entries, triggered processing, message intake and sending and the
dispatch filters. The dispatcher service's runnable is registered for the whole process once it is
constructed, so every case runs in a fresh interpreter with a stand-in dispatcher running as a
task."""

import pytest

from rbl_helpers import E, codes_in
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from rbl_helpers import *
from rbl_helpers import codes_in
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad as D
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessagePeer as P
Z = Rbl._ARBackZitom
use_table()

class Disp(fakes.FwsDispatcher):
    def __init__(self, serialize=True):
        super().__init__(serialize, card(20))
    def _RunExecutable(self):
        return True

def start_dispatcher(serialize=True):
    d = Disp(serialize)
    t = bound(d)
    assert t.start() and d.isRunning
    return d, t

class Seen(list):
    pass
"""


run = snippet_runner(PRELUDE, ok="last", answer="stdout")


def test_batches_are_sorted_by_creation_and_a_message_callbacks_stop_lets_the_batch_finish(snippet):
    run(snippet, """
    disp, dtask = start_dispatcher(serialize=False)
    assert Rbl._AbsRunnable__FwDispRbl is disp and Z._FwDispInst is disp

    class R(Rbl):
        def __init__(self, uids, stop_at=None):
            self.uids, self.stop_at, self.got, self.entries = uids, stop_at, [], []
            super().__init__(txCard_=card(0))
        def _SetUpExecutable(self):
            for uid in self.uids:  # the entries present when the run phase starts
                e = Z(False, uid, f"m{uid}", None, None, None, None)
                self.entries.append(e)
                assert self._xqueue.PushNowait(e)
            return True
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg)
            return msg != self.stop_at
        def _RunExecutable(self):
            return True

    r = R([-7, 3, -5, 3])
    task = bound(r, xq=plain_queue())
    assert task.start(); task.join()
    assert r.got == ["m3", "m3", "m-5", "m-7"], r.got   # |uid| ascending, equal keys in queue order
    assert all(e._message is None and e._msgUID is None for e in r.entries)
    assert r._xqueue.qsize == 0 and disp.deserialized == 4

    # The senders of 3 and 4 were told that their messages were accepted: a callback's stop ends the
    # run once the batch is through, as a stop requested from outside does.
    r = R([1, 2, 3, 4], stop_at="m2")
    task = bound(r, xq=plain_queue())
    assert task.start(); task.join()
    assert r.got == ["m1", "m2", "m3", "m4"] and all(e._msgUID is None for e in r.entries), r.got
    assert task.dfetuvuID is S.eDone and r._xqueue.qsize == 0
    """)


def test_entries_rebuild_once_sort_by_magnitude_and_detach_public_payloads(snippet):
    run(snippet, """
    from tarvik import IXPayload
    from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezad

    e = Z(False, -12, "dump")
    assert e._message is None and e._sortKey == 12 and e.ToString() == ""   # no dispatcher yet
    disp, dtask = start_dispatcher(serialize=False)
    assert e._message == "dump" and e._message == "dump" and disp.deserialized == 1 and Z(True, 7, "x")._sortKey == 7

    class Pld(IXPayload):
        detached = 0
        @property
        def isMarshalingRequired(self):
            return True
        def DetachContainer(self):
            Pld.detached += 1
            return {}

    class Msg(_IDezezad):
        cleaned = 0
        def AttachPayload(self, payld_):
            return Pld()
        def _CleanUp(self):
            Msg.cleaned += 1

    m = Msg()
    e = Z(True, 5, m)
    assert e._message is m and e._callback is None
    e.CleanUp(); e.CleanUp()
    assert (Pld.detached, Msg.cleaned) == (1, 1) and e._message is None and e._sortKey is None
    never = Z(True, 6, Msg())
    never.CleanUp()
    assert Msg.cleaned == 1   # a message never rebuilt is not touched
    """)


def test_blocking_mode_delivers_pushed_messages_and_notices_a_stop(snippet):
    out = run(snippet, """
    disp, dtask = start_dispatcher()

    class R(Rbl):
        def __init__(self):
            self.got = []
            super().__init__(txCard_=card(30))
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append((msg.uniqueID, cb))
            return True

    r = R()
    task = bound(r, xq=blocking_queue())
    assert task.start()
    runs0 = task.xrNumber
    msgs = [D.CreateMessage(P.ePDontCare, task.tid) for _ in range(5)]
    wrapper = _Sotuf(print)
    res = [r._PushMessage(m, D.SerializeFwMsg(m), None, None, None, wrapper) for m in msgs]
    assert res == [XC.eContinueOrOK] * 5
    wait_for(lambda: len(r.got) == 5)
    assert [u for u, _ in r.got] == [m.uniqueID for m in msgs], (r.got, [m.uniqueID for m in msgs])
    assert r.got[0][1] is wrapper, r.got
    assert task.xrNumber == runs0 + 5   # every delivered entry counts one run
    task.stop()
    task.join()
    assert task.dfetuvuID is S.eDone and r._PushMessage(msgs[0], b"") is XC.eAbortOrFailed

    class Plain(R):
        pass
    p = Plain()
    task = bound(p, xq=plain_queue())
    assert task.start(); task.join()
    assert p._xqueue.qsize == 0 and task.isTerminated   # blocking mode refused: VFE_00940
    """)
    assert E.VFE_00940 in codes_in(out)


def test_blocking_batches_one_after_another_deliver_each_entry_once_in_order(snippet):
    # Batches of one entry and of several follow each other: each starts with only the entries it
    # took, whatever the batches before it held, so every entry counts one run and is delivered once.
    run(snippet, """
    disp, dtask = start_dispatcher()

    class R(Rbl):
        def __init__(self):
            self.got = []
            self.hold, self.holding = threading.Event(), threading.Event()
            self.hold.set()
            super().__init__(txCard_=card(30))
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg.uniqueID)
            if not self.hold.is_set():
                self.holding.set()
                self.hold.wait(60)
            return True

    r = R()
    task = bound(r, xq=blocking_queue())
    assert task.start()
    runs0 = task.xrNumber
    sent = []
    def send(wait=True):
        m = D.CreateMessage(P.ePDontCare, task.tid)
        assert r._PushMessage(m, D.SerializeFwMsg(m), None, None, None, None) is XC.eContinueOrOK
        sent.append(m.uniqueID)
        if wait:
            wait_for(lambda: len(r.got) == len(sent))

    send()
    send()
    # Three entries wait while the task delivers one: the next batch takes them together.
    r.hold.clear()
    send(wait=False)
    assert r.holding.wait(60)
    for _ in range(3):
        send(wait=False)
    r.hold.set()
    wait_for(lambda: len(r.got) == len(sent))
    send()
    send()
    assert r.got == sent, (r.got, sent)
    assert task.xrNumber == runs0 + len(sent), (task.xrNumber, runs0, len(sent))
    task.stop()
    task.join()
    assert task.dfetuvuID is S.eDone and r.got == sent
    """)


def test_internal_queue_in_the_run_cycle_cleans_up_every_taken_entry(snippet):
    run(snippet, """
    disp, dtask = start_dispatcher()

    class R(Rbl):
        def __init__(self, stop_at):
            self.stop_at, self.got, self.msgs = stop_at, [], []
            super().__init__(txCard_=card(0))
        def _SetUpExecutable(self):
            for i in range(4):
                m = D.CreateMessage(P.ePDontCare, self._taskUID)
                self.msgs.append(m)
                assert self._iqueue.PushNowait(m)
            return True
        def _ProcessInternalMsg(self, msg, cb):
            self.got.append(msg)
            return len(self.got) != self.stop_at
        def _ProcessExternalMsg(self, msg, cb):
            return True
        def _RunExecutable(self):
            self.ran = True
            return True

    r = R(stop_at=2)
    task = bound(r, xq=plain_queue(), iq=plain_queue())
    assert task.start(); task.join()
    assert r.got == r.msgs[:2] and not hasattr(r, "ran")
    assert not any(m.isValid for m in r.msgs)   # delivered and undelivered messages are released
    """)


def test_triggered_processing(snippet):
    run(snippet, """
    disp, dtask = start_dispatcher(serialize=False)
    seen = {}

    class R(Rbl):
        def __init__(self):
            self.got = []
            super().__init__(txCard_=card(0))
        def _SetUpExecutable(self):
            seen["setup"] = self._TriggerQueueProc(True)          # set-up context: nothing queued
            return True
        def _RunExecutable(self):
            for uid in (3, -1, 2):
                self._xqueue.PushNowait(Z(False, uid, f"m{uid}"))
            seen["run"] = self._TriggerQueueProc(True)
            seen["ctx"] = self._GetTaskApiContext()
            seen["internal"] = self._TriggerQueueProc(False)
            return True
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg)
            seen["nested"] = self._TriggerQueueProc(True)
            return True

    r = R()
    task = bound(r, xq=plain_queue())
    assert task.start(); task.join()
    assert (seen["setup"], seen["run"], seen["nested"], seen["internal"]) == (0, 3, 0, -1), seen
    assert r.got == ["m-1", "m2", "m3"] and seen["ctx"] is CTX.eRun
    assert r._TriggerQueueProc(True) == -1   # the task does not run any more
    """)


def test_an_internal_trigger_without_message_callback_takes_nothing(snippet):
    # A runnable whose internal queue is custom-managed has no internal-message callback: a trigger
    # of that queue must not take (and release) entries it cannot deliver.
    run(snippet, """
    seen = {}

    class R(Rbl):
        def __init__(self):
            super().__init__(txCard_=card(0))
        def _RunExecutable(self):
            for uid in (1, 2):
                self._iqueue.PushNowait(D.CreateMessage(P.ePDontCare, 0))
            seen["trigger"] = self._TriggerQueueProc(False)
            seen["left"] = self._iqueue.qsize
            return True
        def _ProcessInternalQueue(self):
            return True
        def _ProcessExternalMsg(self, msg, cb):
            return True

    r = R()
    task = bound(r, iq=plain_queue(), xq=plain_queue())
    assert task.start(); task.join()
    assert seen == {"trigger": 0, "left": 2}, seen
    """)


def test_intake_refuses_once_stopping_and_when_the_queue_is_full(snippet):
    run(snippet, """
    disp, dtask = start_dispatcher()
    hold = threading.Event()

    class R(Rbl):
        def __init__(self):
            self.got = []
            super().__init__(txCard_=card(5))
        def _RunExecutable(self):
            hold.wait(30)
            return True
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg)
            return True

    r = R()
    task = bound(r, xq=plain_queue(2))
    m = D.CreateMessage(P.ePDontCare, task.tid)
    dump = D.SerializeFwMsg(m)
    assert r._PushMessage(m, dump) is XC.eAbortOrFailed   # not started
    assert task.start()
    assert [r._PushMessage(m, dump) for _ in range(3)] == [XC.eContinueOrOK, XC.eContinueOrOK, XC.eStopOrNOK]
    task.stop()   # pending stop: nothing more is accepted that the run will not process
    assert r._PushMessage(m, dump) is XC.eAbortOrFailed
    hold.set()
    task.join()
    assert len(r.got) == 2   # the two accepted before the stop are delivered before the run ends
    """)


def test_sending_and_filters(snippet):
    out = run(snippet, """
    disp, dtask = start_dispatcher()
    got = []

    class Rx(Rbl):
        def __init__(self):
            super().__init__(txCard_=card(5))
        def _RunExecutable(self):
            return True
        def _ProcessExternalMsg(self, msg, cb):
            got.append(msg.uniqueID)
            return True

    class Tx(Rbl):
        def __init__(self):
            self.sent = []
            super().__init__(txCard_=card(5))
        def _RunExecutable(self):
            return True
        def _TearDownExecutable(self):
            # Stopping, in its tear-down: a task may still send; a stopping receiver takes nothing.
            self.sent.append(self._SendMessage(D.CreateMessage(P.ePDontCare, rtask.tid)))
            self.sent.append(self._TriggerQueueProc(True))
            return True

    rx, tx = Rx(), Tx()
    rtask, ttask = bound(rx, xq=plain_queue()), bound(tx)
    m = D.CreateMessage(P.ePDontCare, rtask.tid)
    assert tx._SendMessage(m) is False   # not started
    assert rtask.start() and ttask.start()
    msgs = [D.CreateMessage(P.ePDontCare, rtask.tid) for _ in range(3)]
    assert all(tx._SendMessage(x) for x in msgs)
    wait_for(lambda: len(got) == 3)
    assert got == [x.uniqueID for x in msgs]
    assert tx._SendMessage(D.CreateMessage(P.ePDontCare, 501999)) is False   # nobody receives it
    assert tx._SendMessage("not a message") is False

    # Dispatch filters of a runnable.
    req = rx._AbsRunnable__ForwardDispatchFilterRequest
    assert disp._AbsRunnable__ForwardDispatchFilterRequest(F.CreateDispatchFilter()) is False  # VFE_00116
    assert req("filter") is False                                                              # VFE_00117
    assert tx._AbsRunnable__ForwardDispatchFilterRequest(F.CreateDispatchFilter()) is False   # VFE_00120
    assert req(F.CreateDispatchFilter(), lambda: None) is False                                 # bad signature
    f = F._CreateDefaultDispatchFilter(receiverID_=rtask.tid + 1000)
    assert req(f, None, True) is True
    assert req(F._CreateDefaultDispatchFilter(receiverID_=rtask.tid + 1000), None, False) is True
    ttask.stop(); ttask.join()
    assert tx.sent == [True, -1]   # tear-down send accepted; no external queue to trigger
    wait_for(lambda: len(got) == 4)
    rtask.stop(); rtask.join()

    # A header that is not intra-process is refused.
    from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezad, _IDezezadHeader
    from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessageType as MT, _EMessageChannel as MC
    class Hdr(_IDezezadHeader):
        isValid = True
        typeID = MT.eTIncoming
        channelID = MC.eChInterTask
    class Msg(_IDezezad):
        isValid = True
        header = Hdr()
    t2 = bound(Tx())
    assert t2.start()
    assert t2.rbl._SendMessage(Msg()) is False   # VFE_00111
    t2.stop(); t2.join()
    """)
    codes = codes_in(out)
    assert codes.count(E.VFE_00116) == 1 and codes.count(E.VFE_00117) == 1 and codes.count(E.VFE_00120) == 1
    assert codes.count(E.VFE_00111) == 1


def test_a_clean_up_from_another_thread_while_a_message_is_delivered(snippet):
    # The runnable is cleaned up while its message callback runs: the callback returns into an
    # emptied runnable, whose batch is still released and whose run ends with its one report. The
    # host's debug allocator turns a use of a released executor into a crash.
    out = run(snippet, """
    disp, dtask = start_dispatcher()
    inside, release = threading.Event(), threading.Event()

    class R(Rbl):
        def __init__(self):
            self.got = []
            super().__init__(txCard_=card(10))
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg.uniqueID)
            inside.set()
            assert release.wait(30)
            return True

    r = R()
    task = bound(r, xq=blocking_queue())
    msgs = [D.CreateMessage(P.ePDontCare, task.tid) for _ in range(3)]
    for m in msgs:
        assert r._xqueue.PushNowait(Z(False, m.uniqueID, D.SerializeFwMsg(m))) is True
    assert task.start() and inside.wait(30)
    r.CleanUp()
    release.set()
    task.join()
    assert r.got == [msgs[0].uniqueID] and r._isInvalid and task.result is None
    assert r._xqueue is None and r._AbsRunnable__xtors is None
    """, env={"PYTHONMALLOC": "debug"})
    assert codes_in(out).count(E.VFE_00114) == 1


# How a run ends right after a message was accepted that no batch had taken yet: the run phase
# (blocking passes, or the run loop with its period), where the push happens (in the message
# callback of the first message, or in the run callback), how the run is told to end, and what
# becomes of the accepted message.
LATE_PUSH_CASES = {
    "message callback answers stop": ("blocking", 20, "message", "answer stop", "delivered"),
    "stop request during a message": ("blocking", 20, "message", "stop request", "delivered"),
    "run callback answers stop": ("loop", 20, "run", "answer stop", "delivered"),
    "stop request during the run callback": ("loop", 20, "run", "stop request", "delivered"),
    "cancel request during the run callback": ("loop", 20, "run", "cancel request", "delivered"),
    "single cycle": ("loop", 0, "run", "cycle end", "delivered"),
    "run callback answers abort": ("loop", 20, "run", "answer abort", "released"),
}


@pytest.mark.parametrize("case", list(LATE_PUSH_CASES))
def test_a_message_accepted_after_the_last_batch_is_still_delivered(snippet, case):
    # Another thread's push is accepted while the task still runs, after the batch of the cycle
    # was taken; then the run ends. An accepted message is delivered before the task leaves its
    # run, unless the task fails (then it is released with the queue); any push after the end of
    # the run is refused as after a stop.
    mode, period, where, ending, fate = LATE_PUSH_CASES[case]
    run(snippet, f"""
    disp, dtask = start_dispatcher()
    mode, where, ending, fate = {mode!r}, {where!r}, {ending!r}, {fate!r}

    def push_from_another_thread(rbl, msg):
        res = []
        t = threading.Thread(target=lambda: res.append(rbl._PushMessage(msg, D.SerializeFwMsg(msg))))
        t.start(); t.join(30)
        return res[0]

    class R(Rbl):
        def __init__(self):
            self.got, self.answers, self.late = [], [], None
            super().__init__(txCard_=card({period}))
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg.uniqueID)
            return self.late_push() if where == "message" else True
        def late_push(self):
            if self.late is not None:
                return True
            self.late = D.CreateMessage(P.ePDontCare, task.tid)
            self.answers.append(push_from_another_thread(self, self.late))
            if ending in ("stop request", "cancel request"):
                task.stop(cancel=ending == "cancel request")
            return {{"answer stop": False, "answer abort": None}}.get(ending, True)

    if mode == "loop":
        class R(R):
            def _RunExecutable(self):
                return self.late_push()

    r = R()
    task = bound(r, xq=blocking_queue() if mode == "blocking" else plain_queue())
    assert task.start()
    first = D.CreateMessage(P.ePDontCare, task.tid)
    if where == "message":
        assert r._PushMessage(first, D.SerializeFwMsg(first)) is XC.eContinueOrOK
    task.join()
    assert r.answers == [XC.eContinueOrOK], r.answers
    expected = ([first.uniqueID] if where == "message" else [])
    if fate == "delivered":
        expected.append(r.late.uniqueID)
    assert r.got == expected, (r.got, expected)
    assert task.dfetuvuID is {{"answer abort": S.eFailed, "cancel request": S.eCanceled}}.get(ending, S.eDone)
    assert r._PushMessage(first, D.SerializeFwMsg(first)) is XC.eAbortOrFailed
    """)


def test_a_push_overtaken_by_the_end_of_the_run_is_refused(snippet):
    # The push passed its state check while the task ran, then the task ended before the entry
    # reached the queue (the message's number is read in between). It is refused: nothing is
    # left in a queue that no run will process.
    run(snippet, """
    disp, dtask = start_dispatcher()
    from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezad
    inside, release = threading.Event(), threading.Event()

    class SlowMsg(_IDezezad):
        @property
        def uniqueID(self):
            inside.set()
            assert release.wait(30)
            return 77

    class R(Rbl):
        def __init__(self):
            self.got = []
            super().__init__(txCard_=card(10))
        def _ProcessExternalMsg(self, msg, cb):
            self.got.append(msg)
            return True
        def _RunExecutable(self):
            return True

    r = R()
    task = bound(r, xq=plain_queue())
    assert task.start()
    res = []
    pusher = threading.Thread(target=lambda: res.append(r._PushMessage(SlowMsg(), b"late")))
    pusher.start()
    assert inside.wait(30)
    task.stop(); task.join()
    release.set(); pusher.join(30)
    assert res == [XC.eAbortOrFailed] and r.got == [] and r._xqueue.qsize == 0, (res, r.got)
    """)


# What becomes of a batch of external messages when the task is told to end while its first message
# is delivered: a stop or cancel request (from another thread) lets the batch finish, since its
# senders were told the messages were accepted; an abort ends it and releases the rest. Cases: how
# the external queue is processed, what arrives, how many of the five messages are delivered, and
# the task's end state.
BATCH_END_CASES = {
    "stop request, blocking passes": ("blocking", "stop", 5, "eDone"),
    "cancel request, blocking passes": ("blocking", "cancel", 5, "eCanceled"),
    "stop request, blocking passes with an internal queue": ("blocking+iq", "stop", 5, "eDone"),
    "stop request, run cycle": ("loop", "stop", 5, "eDone"),
    "cancel request, run cycle": ("loop", "cancel", 5, "eCanceled"),
    "stop request, triggered from the run callback": ("trigger", "stop", 5, "eDone"),
    "abort, blocking passes": ("blocking", "abort", 1, "eFailed"),
    "abort, run cycle": ("loop", "abort", 1, "eFailed"),
    "stop request, then abort at the third, blocking passes": ("blocking", "stop+abort", 3, "eFailed"),
}


@pytest.mark.parametrize("case", list(BATCH_END_CASES))
def test_a_request_to_end_lets_the_batch_being_delivered_finish(snippet, case):
    mode, arrives, delivered, end = BATCH_END_CASES[case]
    out = run(snippet, f"""
    disp, dtask = start_dispatcher(serialize=False)
    mode, arrives = {mode!r}, {arrives!r}
    UIDS = [1, 2, 3, 4, 5]

    def from_another_thread(what):
        if what == "abort":
            act = lambda: task._SetGetFetuvu(S.eProcessingAborted)
        else:
            act = lambda: task.stop(cancel=what == "cancel")
        t = threading.Thread(target=act)
        t.start(); t.join(30)
        assert not t.is_alive()

    class R(Rbl):
        def __init__(self):
            self.got, self.entries, self.triggered = [], [], None
            super().__init__(txCard_=card(20))
        def queue_all(self):
            for uid in UIDS:
                e = Z(False, uid, f"m{{uid}}")
                self.entries.append(e)
                assert self._xqueue.PushNowait(e)
        def _ProcessExternalMsg(self, msg, cb):
            first, _, then = arrives.partition("+")
            if len(self.got) == 0:
                from_another_thread(first)
            elif len(self.got) == 2 and then:
                from_another_thread(then)
            self.got.append(msg)
            return True

    if mode in ("blocking", "blocking+iq"):
        class R(R):
            pass
        if mode == "blocking+iq":
            class R(R):
                def _ProcessInternalMsg(self, msg, cb):
                    return True
    elif mode == "loop":
        class R(R):
            def _RunExecutable(self):
                return True
    else:
        class R(R):
            def _RunExecutable(self):
                if self.triggered is None:
                    self.queue_all()
                    self.triggered = self._TriggerQueueProc(True)
                return True

    r = R()
    task = bound(r, xq=blocking_queue() if mode.startswith("blocking") else plain_queue(),
                 iq=plain_queue() if mode == "blocking+iq" else None)
    if mode != "trigger":
        r.queue_all()   # one batch: all five are present when the first is taken
    assert task.start(); task.join()
    assert r.got == [f"m{{u}}" for u in UIDS[:{delivered}]], r.got
    assert all(e._msgUID is None for e in r.entries)   # delivered or not, every entry is released
    assert r._xqueue.qsize == 0 and task.dfetuvuID is S.{end}, (r._xqueue.qsize, task.dfetuvuID)
    if mode == "trigger":
        assert r.triggered == {delivered}, r.triggered
    """)
    # Each accepted message left undelivered is reported as an error (the early logger prints the
    # code only; the user task tests read the lines that name the messages).
    assert codes_in(out).count(E.UE_00151) == 5 - delivered, out


@pytest.mark.parametrize("cancel", [False, True])
def test_a_task_asked_to_end_before_its_run_begins_registers_no_filter_and_fails_nothing(snippet, cancel):
    # The request to end comes between the task's running state and its run's first step (a stop
    # of every task by a failure's shut-down, say, just as the task starts): the run registers no
    # dispatch filter for a queue that takes nothing more, and ends as it was asked to, with no
    # report; it never reports the refused registration of an agent that no longer operates.
    out = run(snippet, f"""
    disp, dtask = start_dispatcher(serialize=False)

    class R(Rbl):
        def __init__(self):
            super().__init__(txCard_=card(5))
        def _RunExecutable(self):
            return True
        def _ProcessExternalMsg(self, msg, cb):
            return True

    r = R()
    task = bound(r, xq=plain_queue())
    task._SetGetFetuvu(S.eRunning)
    task.stop({cancel!r})
    sem = duram._BinarySemaphore()
    r._Run(sem)                 # the run on this thread, as the task's body runs it
    assert sem.TakeNowait() is True
    print("END", task.dfetuvuID.name, flush=True)
    """, answer="out")
    assert "END eProcessing" in out and not codes_in(out.split("END")[0]), out


@pytest.mark.parametrize("dispatcher", ["running", "stopped"])
def test_a_run_with_an_external_queue_starts_only_while_the_dispatcher_runs(snippet, dispatcher):
    # The run's first step registers the task's default filter with the dispatcher: a dispatcher
    # that is registered but no longer runs takes none, and the run ends before its run callback.
    out = run(snippet, f"""
    disp, dtask = start_dispatcher(serialize=False)
    if {dispatcher!r} == "stopped":
        dtask.stop(); dtask.join()
        assert not disp.isRunning

    class R(Rbl):
        def __init__(self):
            self.ran = False
            super().__init__(txCard_=card(5))
        def _ProcessExternalMsg(self, msg, cb):
            return True
        def _RunExecutable(self):
            self.ran = True
            return False

    r = R()
    task = bound(r, xq=plain_queue())
    task.start(); task.join()
    print("END", r.ran, task.dfetuvuID.name, flush=True)
    """, answer="out")
    assert f"END {dispatcher == 'running'} eDone" in out, out
