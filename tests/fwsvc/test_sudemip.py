"""The message dispatcher service: its retry map and back-log entry, first delivery between real
framework tasks, the back-log and its retries (order, maximum, irresponsive agents), refusals with
their codes, rebuilding of delivered messages, and the lifetime tries (clean-up under senders,
exit with senders inside, fork while the data mutex is held). Everything that starts tasks runs in
a fresh interpreter."""

import pytest

from svc_helpers import run
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.sudemip import _FwsDispatcher as D
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

M = D._DeliveryRetryMap
Z = D._DispBackZitom


# ---------------------------------------------------------------------------------------------
# Retry map and back-log entry (no tasks)
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize(
    "start, steps, answers, counts, warned",
    [
        # No counters yet: the first update creates them at 1.
        (None, [("u", 7)], [False], {7: 1}, 0),
        (None, [("u", None)], [False], None, 0),
        # 8 -> 9 warns once and answers true; 9 -> 10 answers true without a warning.
        ({7: 8}, [("u", 7), ("u", 7)], [True, True], {7: 10}, 1),
        ({7: 8}, [("uq", 7)], [True], {7: 9}, 0),  # bWarn_ false
        ({7: 9, 8: 1}, [("t", 7), ("t", 8), ("t", 99), ("t", None)], [True, False, False, False], {7: 9, 8: 1}, 0),
        ({7: 3, 8: 1}, [("r", 7), ("r", 99), ("r", None)], [None, None, None], {8: 1}, 0),
    ],
)
def test_retry_map(snippet, start, steps, answers, counts, warned):
    out = run(snippet, f"""
    m = D._DeliveryRetryMap(9, {start!r})
    ops = {{"u": m._UpdateMap, "uq": lambda t: m._UpdateMap(t, False), "t": m._IsThresholdReached, "r": m._RemoveTask}}
    assert [ops[op](tid) for op, tid in {steps!r}] == {answers!r}
    assert m._DeliveryRetryMap__map == {counts!r}
    """)
    assert out.count("9 refused deliveries reached for the task 7") == warned, out


@pytest.mark.parametrize(
    "start, tasks, reached, counts",
    [
        (None, [1, 2], None, None),                         # no counters: nothing happens
        ({1: 1, 2: 2, 3: 0}, [2, 3, 4], [2], {2: 3, 3: 1}),  # 1 leaves, 4 is not added
        ({1: 0}, [1], None, {1: 1}),                          # none reached: None, not []
    ],
)
def test_retry_map_by_list(start, tasks, reached, counts):
    m = M(3, start)
    assert m._UpdateMapByList(tasks) == reached and m._DeliveryRetryMap__map == counts


def test_retry_map_refuses_what_is_no_task_identifier():
    with pytest.raises(TypeError):
        M(3, {"a": 1})
    with pytest.raises(TypeError):
        M(3)._UpdateMap("a")


def test_backlog_entry_without_targets_and_after_clean_up():
    e = Z(False, -5, b"dump", None, {1: 2}, pldDump_=None)
    assert Z._MAX_RETRY_COUNT == 3 and e._retryMap._DeliveryRetryMap__map == {1: 2}
    assert e._msgUID == -5 and e._msgDump == b"dump" and e._dispatchTargets is None
    assert e._UpdateDispTargetList([]) is None and e._dispatchTargets is None
    e.CleanUp()
    e.CleanUp()
    assert e._message is None and e._msgDump is None and e._retryMap is None


@pytest.mark.parametrize("given", [[object()], [None, 3, "t"]])
def test_backlog_entry_holds_only_dispatch_targets(given):
    # Anything else in the list would be passed over at every delivery attempt.
    e = Z(False, -5, b"dump", given, {})
    assert e._dispatchTargets == []
    assert e._UpdateDispTargetList(given) is None and e._dispatchTargets is None


# ---------------------------------------------------------------------------------------------
# Between real tasks
# ---------------------------------------------------------------------------------------------
def test_first_delivery_backlog_and_order_per_receiver(snippet):
    # The receiver holds its first message while its queue (3 entries) fills: the fifth message
    # is refused and back-logged with starting count 1, the sixth goes behind it (count 0) without a
    # push; every send answers true, and the receiver gets all of them in order once it goes on.
    out = run(snippet, """
    tm, d = framework()
    r = receiver(tm, xq=3)   # the message in hand left the queue: three more fit
    stall(d, r)
    assert [send(d, r.tid, i) for i in (2, 3, 4, 5, 6)] == [True] * 5
    assert d._FwsDispatcher__p == [r.tid]
    assert backlogged(d) in (1, 2)
    r.gate.set()
    wait_for(lambda: len(r.got) == 6)
    assert r.got == [1, 2, 3, 4, 5, 6], r.got
    wait_for(lambda: d._FwsDispatcher__p == [] and backlogged(d) == 0)
    assert d._FwsDispatcher__iam._DeliveryRetryMap__map in (None, {})
    assert "registrations=" in d.ToString()
    shut(tm, d, r)
    """)
    assert "FTL" not in out and "ERR" not in out, out


def test_a_tasks_own_default_filter_takes_its_backlog_and_is_gone_after_the_task_ends(snippet):
    # The default filter a task registers at the start of its run equals the one an application
    # makes for the task: registering that one again is a duplicate (answered true, no second
    # registration), and withdrawing it withdraws the task's own. Messages back-logged while the
    # task's queue is full and messages sent after reach it in order; once the task ended its
    # registration is gone and a send to it is refused as a send to nobody. An application's
    # filter is still checked and reported as before.
    out = run(snippet, """
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    tm, d = framework()
    r = receiver(tm, xq=3)
    assert d._numRegisterations == 1
    assert d._RegisterAgentDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=r.tid), r)
    assert d._numRegisterations == 1
    stall(d, r)
    assert [send(d, r.tid, i) for i in (2, 3, 4, 5, 6)] == [True] * 5
    assert d._FwsDispatcher__p == [r.tid]
    r.gate.set()
    wait_for(lambda: d._FwsDispatcher__p == [] and backlogged(d) == 0)
    assert [send(d, r.tid, i) for i in (7, 8)] == [True] * 2
    wait_for(lambda: len(r.got) == 8)
    assert r.got == [1, 2, 3, 4, 5, 6, 7, 8], r.got
    assert d._DeregisterAgentDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=r.tid), r)
    assert d._numRegisterations == 0 and send(d, r.tid, 9) is False
    assert d._RegisterAgentDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=r.tid), r)
    assert send(d, r.tid, 10)
    wait_for(lambda: len(r.got) == 9)
    print("BAD FILTERS", flush=True)
    assert F._CreateDefaultDispatchFilter(labelID_=5, receiverID_=r.tid) is None
    assert r._AbsRunnable__ForwardDispatchFilterRequest("filter") is False
    print("ENDING", flush=True)
    tid = r.tid
    tm.StopTask(tid, bRemoveTask_=False)
    tm.JoinTask(tid)
    wait_for(lambda: d._numRegisterations == 0)
    print("SENDING", flush=True)
    assert send(d, tid, 11) is False
    print("SENT", flush=True)
    did = d._dTask.dtaskUID
    tm.StopTask(did, bRemoveTask_=False)
    tm.JoinTask(did)
    """)
    head, rest = out.split("BAD FILTERS", 1)
    bad, rest = rest.split("ENDING", 1)
    sent = rest.split("SENDING", 1)[1].split("SENT", 1)[0]
    assert codes_in(bad) == [E.VUE_00040, E.UE_00120, E.VFE_00117], out
    assert "-20061" in sent, out
    # The one report before the bad filters: the send while the task had no registration.
    assert "FTL" not in head and head.count("ERR") == 1 and "ERR:-20061" in head, out


def test_three_receivers_each_get_every_message_in_order(snippet):
    # Several targets (a label filter of two more receivers beside the addressee's own): each push
    # carries its own dump copy; a back-logged receiver does not hold the others up.
    run(snippet, """
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    tm, d = framework()
    rs = [receiver(tm, xq=4) for _ in range(3)]
    for r in rs[1:]:
        assert d._RegisterAgentDispatchFilter(F.CreateDispatchFilter(labelID_=42, receiverID_=rs[0].tid), r)
    rs[1].gate.clear()
    sent = []
    for i in range(8):
        m = DZ.CreateMessage(P.ePDontCare, rs[0].tid, 42)
        sent.append(m.uniqueID)
        assert d._DispatchMessage(m), i
    wait_for(lambda: len(rs[0].got) == 8 and len(rs[2].got) == 8)
    rs[1].gate.set()
    wait_for(lambda: len(rs[1].got) == 8)
    assert all(r.uids == sent for r in rs), ([r.uids for r in rs], sent)
    shut(tm, d, *rs)
    """)


def test_a_stalled_receiver_keeps_its_backlog_past_every_retry_maximum(snippet):
    # A receiver that does not go on for many retry cycles: its back-logged messages are kept past
    # an entry's 3 attempts and past the 9 refusals that make it irresponsive (warned about once,
    # without code); later sends to it still answer true and wait behind the others. Once it goes
    # on it gets every message, in order, and an accepted push forgets its count. No error.
    out = run(snippet, """
    tm, d = framework()
    r = receiver(tm)
    stall(d, r)
    iam, iq = d._FwsDispatcher__iam, d._FwsDispatcher__iq
    answers = [send(d, r.tid, i) for i in (2, 3, 4, 5)]
    wait_for(lambda: iam._IsThresholdReached(r.tid))
    counted = iam._DeliveryRetryMap__map[r.tid]
    wait_for(lambda: iam._DeliveryRetryMap__map[r.tid] >= counted + 3)
    answers += [send(d, r.tid, i) for i in (6, 7)]
    assert all(answers), answers
    assert backlogged(d) >= 3 and d._FwsDispatcher__p == [r.tid]
    r.gate.set()
    wait_for(lambda: len(r.got) == 7)
    assert r.got == [1, 2, 3, 4, 5, 6, 7], r.got
    wait_for(lambda: backlogged(d) == 0 and d._FwsDispatcher__p == [])
    assert not iam._IsThresholdReached(r.tid)
    shut(tm, d, r)
    """)
    assert out.count("9 refused deliveries reached for the task 501001") == 1, out
    assert "given up" not in out and "ERR" not in out, out


def backlogged_uids(d):
    # The unique numbers of the back-logged messages, read under the data mutex (the retry cycle
    # waits meanwhile).
    return """
    md, iq = d._FwsDispatcher__md, d._FwsDispatcher__iq
    md.Take()
    entries = [iq.PopNowait() for _ in range(iq.qsize)]
    uids = [e._msgUID for e in entries]
    assert all(iq.PushNowait(e) for e in entries)
    md.Give()
    """


@pytest.mark.parametrize("ending", ["stop", "abort"])
def test_a_receiver_that_ends_with_a_backlog_gets_it_when_it_stops_and_names_each_drop_when_it_aborts(snippet, ending):
    # A receiver is told to end while messages wait for it in the back-log. Stopped, it no longer
    # takes new messages but still gets those, after its queue and in order: the retries hold them
    # for it and it takes them over as its intake ends; no error. Aborting, it drops them, each with
    # an error at the default level that names the message's unique number, sender and receiver.
    out = run(snippet, """
    class Ending(Receiver):
        abort = False

        def _ProcessExternalMsg(self, msg, cb):
            super()._ProcessExternalMsg(msg, cb)
            return sidalir._EExecutionCmdID.eAbortOrFailed if self.abort else True

    tm, d = framework()
    r = Ending()
    assert tm.CreateTask(rbl_=r, bStart_=True, tpAttrs_={XQ_SIZE: 2})
    wait_for(lambda: r.isRunning)
    stall(d, r)
    assert all(send(d, r.tid, i) for i in range(2, 8))
    """ + backlogged_uids("d") + f"""
    assert len(uids) >= 3, uids
    print(f"BACKLOGGED {{uids}}\\n", end="", flush=True)  # one write: log lines of other threads interleave
    if {ending!r} == "stop":
        stopper = threading.Thread(target=tm.StopTask, args=(r.tid,), kwargs={{"bRemoveTask_": False}})
        stopper.start()
        wait_for(lambda: not r.isRunning)
        assert send(d, r.tid, 99) is False       # a new message is refused at once
        # A few retry cycles pass: the messages wait for the receiver instead of being dropped.
        assert stays_false(lambda: backlogged(d) < len(uids), 0.2), backlogged(d)
        r.gate.set()
        stopper.join(WAIT)
        tm.JoinTask(r.tid)
        assert r.got == [1, 2, 3, 4, 5, 6, 7], r.got
        assert iq.qsize == 0 and not d._FwsDispatcher__p, (iq.qsize, d._FwsDispatcher__p)
        wait_for(lambda: d._numRegisterations == 0)   # the registration ends once it took them
    else:
        r.abort = True
        r.gate.set()
        tm.JoinTask(r.tid)
        assert r.got == [1], r.got
        wait_for(lambda: backlogged(d) == 0)
    did = d._dTask.dtaskUID
    tm.StopTask(did, bRemoveTask_=False); tm.JoinTask(did)
    """)
    uids = eval(out.split("BACKLOGGED ", 1)[1].splitlines()[0])
    errors = [line for line in out.splitlines() if "ERR" in line and "-2015" in line]
    if ending == "stop":
        assert not errors, out
        return
    for uid in uids:
        line = [e for e in errors if f"uid={uid}," in e]
        assert len(line) == 1, (uid, out)
        assert "sender=1001" in line[0] and "receiver=501001" in line[0], line
        assert "agent=501001" in line[0] or "Receiver task 501001" in line[0], line


def test_a_full_backlog_drops_at_once_and_the_send_answers_false_unless_another_receiver_took_it(snippet):
    # 200 entries wait for a held receiver: a further send to it is refused at once (false), which
    # lost nothing and is only warned about; one that another receiver takes answers true, and the
    # held receiver's drop is an error naming the message. Once it goes on the held receiver gets
    # exactly what was accepted for it, in order.
    out = run(snippet, """
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    tm, d = framework()
    r, other = receiver(tm), receiver(tm, xq=8)
    assert d._RegisterAgentDispatchFilter(F.CreateDispatchFilter(labelID_=42), other)
    stall(d, r)
    iq, accepted, label = d._FwsDispatcher__iq, [1], 100
    while backlogged(d) < 200:
        assert send(d, r.tid, label), label
        accepted.append(label)
        label += 1
    refused = DZ.CreateMessage(P.ePDontCare, r.tid, 7)
    assert d._DispatchMessage(refused) is False
    both = DZ.CreateMessage(P.ePDontCare, r.tid, 42)
    assert d._DispatchMessage(both) is True
    print(f"DROPPED {[refused.uniqueID, both.uniqueID]}\\n", end="", flush=True)  # one write: log lines of other threads interleave
    wait_for(lambda: other.got == [42])
    r.gate.set()
    wait_for(lambda: len(r.got) >= len(accepted) and backlogged(d) == 0)
    assert r.got == accepted, (r.got, accepted)
    shut(tm, d, r, other)
    """)
    refused, both = eval(out.split("DROPPED ", 1)[1].splitlines()[0])
    for uid, kind in ((refused, "WNG"), (both, "ERR")):
        line = [e for e in out.splitlines() if f"uid={uid}," in e]
        assert len(line) == 1 and kind in line[0] and "back-log is full" in line[0], (uid, out)
        assert "sender=1001" in line[0] and "receiver=501001" in line[0], line
    assert "-20152" not in line_of(out, refused) and "-20152" in line_of(out, both)


def line_of(out, uid):
    return next(e for e in out.splitlines() if f"uid={uid}," in e)


# A receiver given up at the first delivery: it refuses the push (abort), or refuses it as full
# while it ends. Alone, it leaves the send refused (false): nothing was accepted, nothing lost, and
# no error is logged. Beside a receiver that takes the message, the send answers true and the one
# given up has lost an accepted message: an error naming it.
@pytest.mark.parametrize("alone", [True, False], ids=["alone", "beside-a-taker"])
@pytest.mark.parametrize("answer", ["X.eAbortOrFailed", "self.end()"], ids=["refuses", "full-while-it-ends"])
def test_a_receiver_given_up_at_the_first_delivery_is_an_error_only_when_the_send_answers_success(
        snippet, answer, alone):
    out = run(snippet, f"""
    from tarvikrte._rfw.fwssys.assys.ifs import vumimi
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    X = sidalir._EExecutionCmdID

    class Agent(vumimi._IDispAgent):
        operating = True

        @property
        def _isOperating(self):
            return self.operating

        @property
        def _agentTaskID(self):
            return 1500

        def end(self):
            self.operating = False
            return X.eStopOrNOK

        def _PushMessage(self, msg_, msgDump_, pldDump_=None, bCustomPL_=None, customDesCB_=None, callback_=None):
            return {answer}

    tm, d = framework()
    r, agent = receiver(tm, xq=8), Agent()
    if {alone}:  # the addressed receiver does not take it: only the agent's registration matches
        assert d._DeregisterAgentDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=r.tid), r)
    assert d._RegisterAgentDispatchFilter(F.CreateDispatchFilter(labelID_=77), agent)
    msg = DZ.CreateMessage(P.ePDontCare, r.tid, 77)
    assert d._DispatchMessage(msg) is (not {alone})
    print(f"UID {{msg.uniqueID}}\\n", end="", flush=True)
    wait_for(lambda: r.got == ([] if {alone} else [77]))
    shut(tm, d, r)
    """)
    uid = int(out.split("UID ", 1)[1].splitlines()[0])
    named = [e for e in out.splitlines() if f"uid={uid}," in e]
    if alone:
        assert named == [] and "ERR" not in out, out
    else:
        assert len(named) == 1 and "ERR" in named[0] and "-20152" in named[0], out


REFUSALS = """
tm, d = framework()
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
r = receiver(tm)
msg = DZ.CreateMessage(P.ePDontCare, r.tid, 1)
{body}
"""


@pytest.mark.parametrize(
    "body, code",
    [
        # A dispatcher that never ran; the service stopped.
        ("assert D()._DispatchMessage(msg) is False", "-6063"),
        ("did = d._dTask.dtaskUID; tm.StopTask(did, bRemoveTask_=False); tm.JoinTask(did)\n"
         "assert d._DispatchMessage(msg) is False", "-6063"),
        ("assert d._DispatchMessage(None) is False and d._DispatchMessage(object()) is False", "-6064"),
        # No registration matches (the dispatcher's own task registers none).
        ("assert d._DeregisterAgentDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=r.tid), r)\n"
         "assert d._DispatchMessage(msg) is False", "-20061"),
        # The services' countdown began: no dispatch, no registration, count 0.
        ("assert d._numRegisterations == 1\n"
         "FWS._HMDrsBB(False)\n"
         "assert d._numRegisterations == 0 and d._DispatchMessage(msg) is False\n"
         "assert d._RegisterAgentDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=r.tid), r) is False", "-6063"),
    ],
)
def test_refusals(snippet, body, code):
    out = run(snippet, REFUSALS.format(body=body))
    assert code in out, out


@pytest.mark.parametrize("end", ["countdown", "stopped"])
def test_a_running_sender_meets_the_dispatcher_ending_quietly(snippet, end):
    # The dispatcher ends on its own thread at its own moment of a shut-down, while the tasks still
    # run: a sender checks its own state, and its send that meets the ending dispatcher is refused
    # as an ending receiver refuses it (false, no report), never as an internal fault. Asked
    # directly, the dispatcher still reports its end (see test_refusals).
    out = run(snippet, REFUSALS.format(body=f"""
sender = receiver(tm)
if {end == "countdown"}:
    FWS._HMDrsBB(False)
else:
    did = d._dTask.dtaskUID; tm.StopTask(did, bRemoveTask_=False); tm.JoinTask(did)
assert sender.isRunning
print("SENDING", flush=True)
assert sender._SendMessage(msg) is False
print("SENT", flush=True)
"""))
    sent = out.split("SENDING", 1)[1].split("SENT", 1)[0]
    assert "-6063" not in sent and "FTL" not in sent, out


def test_a_task_that_starts_as_the_dispatcher_ends_ends_before_its_run_quietly(snippet):
    # The dispatcher's countdown begins at its own moment of a shut-down, which the life cycle may
    # not show yet: a task with a queue that starts then cannot register its filter, and its run
    # ends before it begins, as at the life cycle's end, never as a failure of its own.
    out = run(snippet, REFUSALS.format(body="""
FWS._HMDrsBB(False)
print("STARTING", flush=True)
late = Receiver()
assert tm.CreateTask(rbl_=late, bStart_=True, tpAttrs_={XQ_SIZE: 2})
wait_for(lambda: late._dTask is None or late._dTask.isTerminated)
print("ENDED", flush=True)
"""))
    late = out.split("STARTING", 1)[1].split("ENDED", 1)[0]
    assert "Failed to register default dispatch filter" not in late and "FTL" not in late, out


def test_registrations_refused_before_the_run_and_for_what_is_no_filter(snippet):
    run(snippet, """
    tm, d = framework(start=False)
    assert d._numRegisterations == 0
    assert d._RegisterAgentDispatchFilter(object(), None) is False
    assert d._Start(); wait_for(lambda: d.isRunning)
    r = receiver(tm)
    assert d._RegisterAgentDispatchFilter(object(), r) is False
    assert d._RegisterAgentDispatchFilter(None, None) is False
    assert d._DeregisterAgentDispatchFilter(42, r) is False
    shut(tm, d, r)
    """)


def test_singleton_profile_and_clean_up(snippet):
    # One singleton with its profile; a second construction is reported and never unregisters the
    # live one when it is cleaned up; cleaning the singleton up resets both.
    out = run(snippet, """
    assert D._GetInstance() is None
    tm, d = framework(start=False)
    assert D._GetInstance() is d and D._GetInstance(True) is d and d._isSelfManagingInternalQueue
    prf = D._FwsDispatcher__tskPrf
    assert prf is not None and prf.isValid and D._FwsDispatcher__IRRESP_THRESHOLD == 9
    other = D()
    other.CleanUp()
    assert D._GetInstance() is d and D._FwsDispatcher__tskPrf is prf and other.ToString() == ""
    d.CleanUp()
    assert D._GetInstance() is None and D._FwsDispatcher__tskPrf is None
    assert d._FwsDispatcher__iq is None and d._FwsDispatcher__iam is None and d.ToString() == ""
    """)
    assert "-6061" in out, out


@pytest.mark.parametrize(
    "call, code",
    [
        ("D._DeserializeMsg(False, -3, dump, b'x', True, boom)", "Custom payload deserialization failed for the message #-3"),
        ("D._DeserializeMsg(False, -3, dump, b'x', True, lambda b: None)", "did not return a valid payload for the message #-3"),
        ("D._DeserializeMsg(False, -3, b'garbage')", "Failed to rebuild the message #-3"),
        ("D._DeserializeMsg(True, 4, b'garbage', b'x', True, lambda b: K({}))", "Failed to rebuild the message #4"),
    ],
)
def test_rebuilding_refusals(snippet, call, code):
    out = run(snippet, f"""
    from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K
    tm, d = framework()
    r = receiver(tm)
    dump = DZ.SerializeFwMsg(DZ.CreateMessage(P.ePDontCare, r.tid, 3))
    def boom(b):
        raise ValueError("bad dump")
    assert {call} is None
    # Without a payload dump no deserialiser is called; a payload object is attached as it is.
    m = D._DeserializeMsg(False, -3, dump, None, True, boom)
    assert m is not None and m.payload is None
    p = K({{"a": 1}}, bSkipSerDes_=True)
    assert D._DeserializeMsg(False, -3, dump, p, False).payload is p
    """)
    assert code in out, out


def test_a_rebuilt_message_releases_only_a_payload_of_its_own(snippet):
    # A payload handed over by reference is shared: the rebuilt message lets it go; one that the
    # custom deserialiser made, or one attached later, is the message's own and goes with it.
    run(snippet, """
    from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K
    tm, d = framework()
    r = receiver(tm)
    dump = DZ.SerializeFwMsg(DZ.CreateMessage(P.ePDontCare, r.tid, 3))
    shared, made = K({"a": 1}, bSkipSerDes_=True), []
    m = D._DeserializeMsg(False, -3, dump, shared, False)
    m.CleanUp()
    assert not m.isValid and shared.isValidPayload and shared.GetParameter("a") == 1
    m = D._DeserializeMsg(False, -3, dump, b"x", True, lambda b: made.append(K({"b": 2})) or made[-1])
    m.CleanUp()
    assert not made[0].isValidPayload
    m, own = D._DeserializeMsg(False, -3, dump, shared, False), K({"c": 3})
    assert m.AttachPayload(own) is shared
    m.CleanUp()
    assert not own.isValidPayload and shared.isValidPayload
    """)


def test_a_by_reference_payload_is_handed_over_and_survives_the_backlog(snippet):
    # A payload that skips serialisation reaches the receiver as the sender's object, valid, also
    # through the back-log (whose clean-up lets the rebuilt message go without releasing it); the
    # sender's message keeps its payload attached after the send.
    run(snippet, """
    from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K
    tm, d = framework()
    seen = []
    class Keep(Receiver):
        def _ProcessExternalMsg(self, msg, cb):
            seen.append((msg.payload, msg.payload.isValidPayload))
            return super()._ProcessExternalMsg(msg, cb)
    r = Keep()
    assert tm.CreateTask(rbl_=r, bStart_=True, tpAttrs_={XQ_SIZE: 2}); wait_for(lambda: r.isRunning)
    r.gate.clear()
    plds = [K({"k": [i]}, bSkipSerDes_=True) for i in range(5)]
    for i, pld in enumerate(plds):
        m = DZ.CreateMessage(P.ePDontCare, r.tid, i + 1)
        m.AttachPayload(pld)
        assert d._DispatchMessage(m) and m.payload is pld
        if i == 0:
            wait_for(r.busy.is_set)
    assert backlogged(d) >= 1
    r.gate.set()
    wait_for(lambda: len(r.got) == 5)
    assert r.got == [1, 2, 3, 4, 5]
    assert all(p is pld and ok for (p, ok), pld in zip(seen, plds)), seen
    shut(tm, d, r)
    """)


def test_one_by_reference_payload_broadcast_to_three_receivers_stays_valid_for_all(snippet):
    # One payload object travels by reference to three receivers of a broadcast. Each receiver reads
    # it in its own task once the previous receiver's engine has released its delivered message:
    # that release must not release the payload the others (and the sender) still hold. Once every
    # holder has let it go, the payload itself is gone.
    run(snippet, """
    import weakref
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K
    tm, d = framework()
    seen, delivered = {}, {}
    class Reader(Receiver):
        def _ProcessExternalMsg(self, msg, cb):
            # The previous receiver's delivered message is released (cleaned up) by now.
            if self.idx:
                wait_for(lambda: self.idx - 1 in delivered and not delivered[self.idx - 1].isValid)
            p = msg.payload
            seen[self.idx] = (p is pld, p.isValidPayload, p.GetParameter("k"))
            delivered[self.idx] = msg
            return super()._ProcessExternalMsg(msg, cb)
    rs = []
    for i in range(3):
        r = Reader()
        r.idx = i
        assert tm.CreateTask(rbl_=r, bStart_=True, tpAttrs_={XQ_SIZE: 4})
        wait_for(lambda: r.isRunning)
        assert d._RegisterAgentDispatchFilter(F.CreateDispatchFilter(labelID_=42), r)
        rs.append(r)
    pld = K({"k": [1, 2]}, bSkipSerDes_=True)
    m = DZ.CreateMessage(P.ePDontCare, P.ePGlobalBroadcast, 42)
    m.AttachPayload(pld)
    assert m.isBroadcastMsg and d._DispatchMessage(m)
    wait_for(lambda: len(seen) == 3 and all(len(r.got) == 1 for r in rs))
    assert seen == {i: (True, True, [1, 2]) for i in range(3)}, seen
    # The sender's payload is still its own, usable and attached to its message.
    assert m.payload is pld and pld.isValidPayload and pld.GetParameter("k") == [1, 2]
    assert pld.AddParameter("k2", 3) and pld.numParameters == 2
    gone = weakref.ref(pld)
    del m, pld
    gc.collect()
    assert gone() is None
    shut(tm, d, *rs)
    """)


# ---------------------------------------------------------------------------------------------
# Lifetime tries
# ---------------------------------------------------------------------------------------------
def test_clean_up_while_senders_dispatch_and_receivers_register(snippet):
    run(snippet, """
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    tm, d = framework()
    r = receiver(tm, xq=1000)
    stop, answers, regs = threading.Event(), [], []
    def sender():
        while not stop.is_set():
            answers.append(send(d, r.tid, 1))
    def registrar():
        f = F._CreateDefaultDispatchFilter(receiverID_=r.tid)
        while not stop.is_set():
            regs.append((d._RegisterAgentDispatchFilter(f, r), d._numRegisterations))
    ts = [threading.Thread(target=sender) for _ in range(3)] + [threading.Thread(target=registrar)]
    for t in ts:
        t.start()
    wait_for(lambda: len(answers) > 50 and len(regs) > 10)
    # The service's task ends, then the dispatcher is cleaned up while senders and the registrar
    # go on: they are refused (false, 0) and nothing breaks.
    did = d._dTask.dtaskUID
    tm.StopTask(did, bRemoveTask_=False)
    tm.JoinTask(did)
    d.CleanUp()
    n, k = len(answers), len(regs)
    wait_for(lambda: len(answers) > n + 20 and len(regs) > k + 5)
    stop.set()
    for t in ts:
        t.join(WAIT)
    assert answers[-1] is False and regs[-1] == (False, 0)
    tm.StopTask(r.tid, bRemoveTask_=False); tm.JoinTask(r.tid)
    """)


def test_cycles_through_by_reference_payloads_are_collected_after_the_run(snippet):
    # Each payload holds a user object that holds the payload, the sender's message, the delivered
    # message and the receiving task: once the run is over and the application lets go, the host's
    # collector frees all of it, and nothing freed is touched later (debug allocator: a use after
    # free fails loudly).
    res = snippet(__import__("svc_helpers").PRELUDE + """
import weakref
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K

class Holder:
    pass

class Keep(Receiver):
    def _ProcessExternalMsg(self, msg, cb):
        h = msg.payload.GetParameter("h")
        h.delivered, h.receiver = msg, self
        return super()._ProcessExternalMsg(msg, cb)

def exchange(tm, d, r, n):
    refs = []
    for i in range(n):
        h = Holder()
        pld = K({"h": h}, bSkipSerDes_=True)
        m = DZ.CreateMessage(P.ePDontCare, r.tid, i + 1)
        m.AttachPayload(pld)
        h.msg, h.pld = m, pld
        assert d._DispatchMessage(m)
        refs += [weakref.ref(h), weakref.ref(pld)]
    wait_for(lambda: len(r.got) == n)
    return refs

tm, d = framework()
r = Keep()
assert tm.CreateTask(rbl_=r, bStart_=True, tpAttrs_={XQ_SIZE: 4})
wait_for(lambda: r.isRunning)
refs = exchange(tm, d, r, 3)
tm.StopTask(r.tid, bRemoveTask_=False)
tm.JoinTask(r.tid)
del r
gc.collect()
assert [x() for x in refs if x() is not None] == []
# The runtime goes on after the collection: a new receiver is served as the first was.
r = Keep()
assert tm.CreateTask(rbl_=r, bStart_=True, tpAttrs_={XQ_SIZE: 4})
wait_for(lambda: r.isRunning)
refs = exchange(tm, d, r, 2)
shut(tm, d, r)
del r
gc.collect()
assert [x() for x in refs if x() is not None] == []
print("ok\\n", end="", flush=True)
""", timeout=120, env={"PYTHONMALLOC": "debug"})
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


EXIT_WITH_SENDERS = """
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat as K
tm, d = framework()
fast, slow = receiver(tm, xq=50), receiver(tm, xq=2)
slow.gate.clear()   # its queue fills up: back-logged messages and retries are under way at exit
assert d._RegisterAgentDispatchFilter(F.CreateDispatchFilter(labelID_=42), slow)
inside = []

def sender(by_ref):
    # The messages are made here, by a task's thread; the daemon thread dispatches them again and
    # again (a message stays its sender's, with its payload given back).
    ev, msgs = threading.Event(), []
    for n in range(8):
        m = DZ.CreateMessage(P.ePDontCare, fast.tid, 42)
        if by_ref:
            m.AttachPayload(K({"n": n}, bSkipSerDes_=True))
        msgs.append(m)
    def loop():
        while True:
            for m in msgs:
                d._DispatchMessage(m)
            ev.set()
    threading.Thread(target=loop, daemon=True).start()
    inside.append(ev)

for i in range(4):
    sender(i % 2 == 0)
assert all(ev.wait(WAIT) for ev in inside)
wait_for(lambda: d._FwsDispatcher__iq.qsize > 0 and len(fast.got) > 10)
slow.gate.set()
if STOP_FIRST:
    shut(tm, d, fast, slow)
print("exiting", flush=True)
"""


@pytest.mark.timeout(600)
@pytest.mark.lock_takeover  # the exit takes over what the parked daemon threads hold
@pytest.mark.parametrize("stop_first", [False, True], ids=["services-running", "services-stopped"])
def test_exit_with_daemon_threads_sending_ten_of_ten(snippet, stop_first):
    # Daemon threads dispatch real messages (by reference and inside the dump) while the
    # interpreter ends, with the dispatcher's task and the receivers still running, or after they
    # were stopped: every run exits with status 0, without a crash or a hang.
    code = __import__("svc_helpers").PRELUDE + f"STOP_FIRST = {stop_first}\n" + EXIT_WITH_SENDERS
    for run_ in range(10):
        res = snippet(code, timeout=120)
        out = res.stdout + res.stderr
        assert res.returncode == 0 and "exiting" in res.stdout, (run_, out[-5000:])
        for bad in ("Fatal Python error", "terminate called", "Traceback", "Segmentation"):
            assert bad not in out, (run_, bad, out[-5000:])


def test_fork_while_the_data_mutex_is_held(snippet):
    run(snippet, """
    tm, d = framework()
    r = receiver(tm)
    md = d._FwsDispatcher__md
    with held_by_another_thread(md.Take, md.Give):
        # The child: the holder does not exist there, so the mutex is free.
        assert in_forked_child(md.TakeNowait) == 0
    assert send(d, r.tid, 1)
    wait_for(lambda: r.got == [1])
    shut(tm, d, r)
    """)


def test_a_receiver_with_backlogged_messages_gets_no_push_and_starting_counts(snippet):
    # The test holds the data mutex (the retry cycle waits; the sends of this thread take it again):
    # the refused message is back-logged with starting count 1, the next one without a push with
    # starting count 0, and only the refusal is counted for the receiver.
    run(snippet, """
    tm, d = framework()
    r = receiver(tm, xq=3)   # the message in hand left the queue: three more fit
    stall(d, r)
    md, iq = d._FwsDispatcher__md, d._FwsDispatcher__iq
    md.Take()
    assert [send(d, r.tid, i) for i in (2, 3, 4, 5, 6)] == [True] * 5
    entries = [iq.PopNowait() for _ in range(iq.qsize)]
    assert [e._retryMap._DeliveryRetryMap__map for e in entries] == [{r.tid: 1}, {r.tid: 0}]
    assert d._FwsDispatcher__iam._DeliveryRetryMap__map == {r.tid: 1} and d._FwsDispatcher__p == [r.tid]
    assert all(iq.PushNowait(e) for e in entries)
    md.Give()
    r.gate.set()
    wait_for(lambda: r.got == [1, 2, 3, 4, 5, 6])
    shut(tm, d, r)
    """)


def test_a_dispatcher_that_stops_inside_a_retry_cycle_keeps_the_entries_for_its_clean_up(snippet):
    # The dispatcher stops while its retry cycle is inside a push: the entry in hand and those the
    # cycle has not reached go back into the back-log, where the dispatcher's clean-up releases
    # them; none is left to nobody (the exit's leak report would name them), and each message that
    # was accepted for the receiver and never delivered is named in an error.
    out = run(snippet, """
    from tarvikrte._rfw.fwssys.assys.ifs import vumimi
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    X = sidalir._EExecutionCmdID

    class Agent(vumimi._IDispAgent):
        def __init__(self):
            super().__init__()
            self.calls, self.inside, self.gate = 0, threading.Event(), threading.Event()

        @property
        def _isOperating(self):
            return True

        @property
        def _agentTaskID(self):
            return 1500

        def _PushMessage(self, msg_, msgDump_, pldDump_=None, bCustomPL_=None, customDesCB_=None, callback_=None):
            self.calls += 1
            if self.calls > 3:  # the first push of the retry cycle waits
                self.inside.set()
                self.gate.wait(WAIT)
            return X.eStopOrNOK

    tm, d = framework()
    r, agent = receiver(tm, xq=8), Agent()
    assert d._RegisterAgentDispatchFilter(F.CreateDispatchFilter(labelID_=77), agent)
    iq = d._FwsDispatcher__iq
    md = d._FwsDispatcher__md
    md.Take()  # the three sends land in the back-log before a retry cycle sees any
    assert all(send(d, r.tid, 77) for _ in range(3))
    assert iq.qsize == 3
    md.Give()
    wait_for(agent.inside.is_set)
    did = d._dTask.dtaskUID
    tm.StopTask(did, bRemoveTask_=False)
    wait_for(lambda: not d.isRunning)
    agent.gate.set()
    tm.JoinTask(did)
    assert iq.qsize == 3, iq.qsize
    tm.StopTask(r.tid, bRemoveTask_=False); tm.JoinTask(r.tid)
    print("CLEAN-UP", flush=True)
    d.CleanUp()
    """)
    assert "leaked" not in out, out
    given_up = [line for line in out.split("CLEAN-UP", 1)[1].splitlines() if "Delivery given up" in line]
    assert len(given_up) == 3 and all("1500" in line and "FwMessage(uid=" in line for line in given_up), out


def test_a_receiver_counted_without_a_backlog_is_forgotten_when_it_ends(snippet):
    # A receiver whose full queue refused a message that the full back-log could not take keeps
    # its refusal counted although nothing waits for it. Once the back-log is empty again and the
    # receiver ends, its count is gone with it.
    out = run(snippet, """
    tm, d = framework()
    r, r2 = receiver(tm), receiver(tm)
    stall(d, r)
    label = 100
    while backlogged(d) < 200:
        assert send(d, r.tid, label), label
        label += 1
    stall(d, r2)
    assert send(d, r2.tid, 2) and send(d, r2.tid, 3)   # its queue's room
    assert send(d, r2.tid, 4) is False   # refused by its queue, not taken by the full back-log
    iam = d._FwsDispatcher__iam
    r.gate.set()
    wait_for(lambda: backlogged(d) == 0 and d._FwsDispatcher__p == [])
    assert r2.tid in (iam._DeliveryRetryMap__map or {}), iam._DeliveryRetryMap__map
    r2.gate.set()
    wait_for(lambda: r2.got == [1, 2, 3])
    tm.StopTask(r2.tid, bRemoveTask_=False)
    tm.JoinTask(r2.tid)
    assert r2.tid not in (iam._DeliveryRetryMap__map or {}), iam._DeliveryRetryMap__map
    shut(tm, d, r)
    """)
    assert "FTL" not in out and "ERR" not in out, out


def test_sends_from_another_thread_while_tasks_register_and_end_lose_nothing_accepted(snippet):
    # A thread sends to a task from before its start (its registration is made at the start of its
    # run) until after its end, while its processing is slow enough for its queue to fill and
    # messages to wait in the back-log. Every send that answered true reaches the task, in order,
    # once it is stopped; the others found no registration or a receiver that no longer takes
    # messages. No accepted message is reported as lost.
    out = run(snippet, """
    class Slow(Receiver):
        def _ProcessExternalMsg(self, msg, cb):
            time.sleep(0.001)
            return super()._ProcessExternalMsg(msg, cb)

    tm, d = framework()
    for round_ in range(6):
        r = Slow()
        assert tm.CreateTask(rbl_=r, bStart_=False, tpAttrs_={XQ_SIZE: 2})
        tid, stop, accepted = r.tid, threading.Event(), []
        # Made here: a thread that the framework does not know sends messages made by one it knows.
        msgs = [DZ.CreateMessage(P.ePDontCare, tid, label) for label in range(1, 4001)]
        def sender():
            for msg in msgs:
                if stop.is_set():
                    break
                if d._DispatchMessage(msg):
                    accepted.append(int(msg.header.labelID))
                time.sleep(0.0001)   # a pace, so that the sends outlast the task
        t = threading.Thread(target=sender)
        t.start()
        assert tm.StartTask(tid)
        wait_for(lambda: len(r.got) >= 5)
        tm.StopTask(tid, bRemoveTask_=False)
        tm.JoinTask(tid)
        stop.set()
        t.join(WAIT)
        assert r.got == accepted, (round_, r.got, accepted)
        wait_for(lambda: tid not in (d._FwsDispatcher__p or []))
    wait_for(lambda: d._numRegisterations == 0)   # each ended task's registration is dropped
    did = d._dTask.dtaskUID
    tm.StopTask(did, bRemoveTask_=False)
    tm.JoinTask(did)
    """)
    assert "FTL" not in out and "-2015" not in out, out


def test_a_registration_does_not_wait_for_the_api_mutex_and_an_erasure_does(snippet):
    # While a send resolves its receivers under the API mutex (held here by the test), a task's
    # registration goes in under the registry's own lock and is found by the next send; the
    # erasure of a registration waits for the mutex, so that no resolving send is handed a target
    # that it cleans up meanwhile.
    run(snippet, """
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    tm, d = framework()
    r, other = receiver(tm, xq=8), receiver(tm, xq=8)
    f = F.CreateDispatchFilter(labelID_=42)
    ma = d._FwsDispatcher__ma
    ma.Take()
    try:
        assert in_another_thread(lambda: d._RegisterAgentDispatchFilter(f, other)) is True
        erased = []
        t = threading.Thread(target=lambda: erased.append(d._DeregisterAgentDispatchFilter(f, other)))
        t.start()
        assert stays_false(lambda: erased, 0.2), erased
    finally:
        ma.Give()
    t.join(WAIT)
    assert erased == [True]
    assert d._RegisterAgentDispatchFilter(F.CreateDispatchFilter(labelID_=42), other)
    assert send(d, r.tid, 42)
    wait_for(lambda: other.got == [42] and r.got == [42])
    shut(tm, d, r, other)
    """)
