"""End to end on real tasks: user tasks driven by framework tasks of the real task manager send and
broadcast through the message manager; the sending task hands the message to its runnable, whose
dispatcher (the stand-in of the dispatcher service, pickling the message) pushes it to the
receivers' external queues; each receiving runnable rebuilds the message in its own thread and
calls its callback with it. The API access point and the user task's hand-over are stand-ins
behind their seams."""

import textwrap

from kitbase import SNIPPET_PREAMBLE, snippet_runner
from xmsg_cases import XPAYLOAD

PRELUDE = SNIPPET_PREAMBLE + """
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "taskmgr"))
from tm_standins import manager, wait_for, UTaskConn, TaskConfig, Receiver
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.assys.ifs import kubnip
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kedriz, marufe
from tarvikrte._rfw.fwssys.fwmsg.apiimpl.fofufu import _Fofufu
from tarvikrte._rfw.fwssys.fwmsg.apiimpl.kefedaz import _Kefedaz as K
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _SubsysMsgUtil as U
from tarvikrte._rfw.fwssys.fwmsg.msg.kugigat import _Kugigat
from tarvik import EXmsgPredefinedID as X, IPayload, IXPayload


class Dispatcher(fakes.FwsDispatcher):
    def __init__(self):
        super().__init__(True, kedriz._Kedriz(runPhaseFreqMS_=20))   # messages travel pickled

    def _RunExecutable(self):
        return True


""" + XPAYLOAD + """


class ByRef(IPayload):
    # an application's payload that travels by reference (and could not be pickled)
    isValidPayload = property(lambda self: True)
    isMarshalingRequired = property(lambda self: False)
    isCustomMarshalingRequired = property(lambda self: False)
    numParameters = property(lambda self: 1)

    def __init__(self):
        self.unpicklable = lambda: None


class Config:
    isExternalQueueEnabled = True


class XT(kubnip._IXTask):
    # the public task object of a user task, as the application reads it
    def __init__(self, conn):
        super().__init__()
        self.conn = conn
        self.isDetachedFromFW, self.currentError = False, None

    taskUID = property(lambda self: self.conn._taskUID)
    taskConfig = property(lambda self: Config())
    isRunning = property(lambda self: self.conn.task is not None and self.conn.task.isRunning)
    isStopping = property(lambda self: False)
    isCanceling = property(lambda self: False)
    isAttachedToFW = property(lambda self: True)


CUR, XTASKS, RUNNABLES = {}, {}, {}


class Member(resagul._AbsRunnable):
    # A user task's runnable: runs the requests queued for it in its own thread and keeps what it
    # receives (read in its callback: the receiving engine takes the container back afterwards).
    def __init__(self, conn):
        self.jobs, self.results, self.got = [], [], []
        super().__init__(rblType_=marufe._ERblType.eXTaskRbl, utaskConn_=conn, txCard_=kedriz._Kedriz(runPhaseFreqMS_=2))

    def _RunExecutable(self):
        CUR[threading.get_ident()] = XTASKS[self._dTask.dtaskUID]
        while self.jobs:
            self.results.append(self.jobs.pop(0)())
        return True

    def _ProcessExternalMsg(self, msg, callback=None):
        h, p = msg.header, msg.payload
        if p is None:
            content = None
        elif isinstance(p, ByRef):
            content = p
        else:
            content = {k: p.GetParameter(k) for k in ("k", "n")}
        self.got.append((type(msg).__name__, msg.uniqueID, h.senderID, U.StringizeID(h.labelID),
                         U.StringizeID(h.clusterID), U.StringizeID(h.receiverID), type(p).__name__, content,
                         threading.get_ident()))
        return True


def run_in(rbl, job, timeout=30):
    rbl.jobs.append(job)
    n = len(rbl.results) + len(rbl.jobs)
    assert wait_for(lambda: len(rbl.results) >= n, timeout)
    return rbl.results[n - 1]


tm = manager()
made = []
fakes.RegisterTerubeFactory(lambda conn: made.append(Member(conn)) or made[-1])
fakes.SetApiAccessPoint(True, True, CUR, XTASKS)
fakes.RegisterTobsugSendXMsg(lambda tx, m: RUNNABLES[tx.taskUID]._SendMessage(m))
fakes.RegisterHMCP(lambda cont_, bSkipSerDes_: XPayload(cont_, bSkipSerDes_))
did = tm.CreateTask(rbl_=Dispatcher(), bStart_=True)
assert did


def user_task():
    uid = marufe._Marufe.GetNextTaskID(True)[0]
    conn = UTaskConn(TaskConfig(uid))
    XTASKS[uid] = XT(conn)
    assert tm.StartUTask(conn) and conn._taskUID == uid
    rbl = RUNNABLES[uid] = made[-1]
    assert wait_for(lambda: rbl.isRunning and uid in {x.taskUID for x in CUR.values()})
    return conn, rbl, uid


def stop_all(conns):
    for conn in conns:
        assert tm.StopUTask(conn, bCleanupDriver_=False) and tm.JoinUTask(conn)
    assert tm.StopTask(did, bRemoveTask_=False) and tm.JoinTask(did)
    tm.CleanUp()
    # The stand-ins leave their seams: nothing of the run outlives the interpreter.
    for unregister in (fakes.RegisterTobsugSendXMsg, fakes.RegisterHMCP, fakes.RegisterTerubeFactory, fakes.SetFwAvailable):
        unregister(None)
"""


def nothing_leaked(res):
    assert "leaked" not in res.stderr, res.stderr


run = snippet_runner(textwrap.dedent(PRELUDE), ok="last", timeout=120, answer="stdout", verify=nothing_leaked)


def test_each_payload_form_travels_between_two_user_tasks(snippet):
    run(snippet, """
        (ca, a, aid), (cb, b, bid) = user_task(), user_task()
        sent = []
        forms = [None, {"k": "v", "n": 1}, XPayload({"k": [1, 2], "n": 2}), _Kugigat({"k": "fw", "n": 3}), ByRef(),
                 XPayload({"k": "shared", "n": 4}, True)]
        for i, pld in enumerate(forms):
            uid = run_in(a, lambda pld=pld, i=i: K._SendXMsg(bid, 10 + i, 20, payload_=pld))
            assert uid > 0, (i, uid)
            sent.append(uid)
        assert sent == sorted(sent)
        assert wait_for(lambda: len(b.got) == len(forms)), b.got
        assert [g[1] for g in b.got] == sent
        assert all(g[0] == "_Fofufu" and g[2] == aid and g[5] == str(bid) and g[4] == "20" for g in b.got), b.got
        assert [g[3] for g in b.got] == [str(10 + i) for i in range(len(forms))]
        got = {i: (g[6], g[7]) for i, g in enumerate(b.got)}
        assert got[0] == ("NoneType", None)
        assert got[1] == ("XPayload", {"k": "v", "n": 1})            # a dictionary wrapped by the glue
        assert got[2] == ("XPayload", {"k": [1, 2], "n": 2})         # marshaled inside the message
        assert got[3] == ("_Kugigat", {"k": "fw", "n": 3})
        assert got[4] == ("ByRef", forms[4])                          # the same object, never pickled
        assert got[5][0] == "XPayload" and got[5][1] is not None      # by reference as well
        assert all(g[8] == b._dTask.dHThrd.ident for g in b.got)     # delivered in the receiver's thread
        # A dictionary the sender handed in stays its own; a custom payload is refused.
        assert forms[1] == {"k": "v", "n": 1}
        class Custom(ByRef):
            isMarshalingRequired = property(lambda self: True)
            isCustomMarshalingRequired = property(lambda self: True)
        assert run_in(a, lambda: K._SendXMsg(bid, 30, 20, Custom())) == 0
        # Replies go the other way; a receiver given as the task object or by the main task.
        assert run_in(b, lambda: K._SendXMsg(XTASKS[aid], 40)) > 0
        assert wait_for(lambda: len(a.got) == 1) and a.got[0][2] == bid and a.got[0][3] == "40"
        from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
        _Pufum._SetMainXTask(XTASKS[aid])
        assert run_in(b, lambda: K._SendXMsg(X.MainTask, 41)) > 0
        assert wait_for(lambda: len(a.got) == 2) and a.got[1][3] == "41"
        _Pufum._SetMainXTask(None)
        # A receiver that stopped is refused.
        assert tm.StopUTask(cb, bCleanupDriver_=False) and tm.JoinUTask(cb)
        assert run_in(a, lambda: K._SendXMsg(bid, 7, 8)) == 0
        stop_all([ca])
    """)


def test_a_broadcast_reaches_the_other_user_tasks_only(snippet):
    run(snippet, """
        tasks = [user_task() for _ in range(3)]
        (ca, a, aid), (cb, b, bid), (cc, c, cid) = tasks
        fw = Receiver(period=2)                          # a framework task with an external queue
        fid = tm.CreateTask(rbl_=fw, bStart_=True)
        assert fid and wait_for(lambda: fw.isRunning)
        uid = run_in(a, lambda: K._BroadcastXMsg(9, payload_={"k": "all", "n": 0}))
        assert uid > 0
        assert wait_for(lambda: len(b.got) == 1 and len(c.got) == 1)
        for r in (b, c):
            assert r.got[0][1:8] == (uid, aid, "9", "DontCare", "ePXTaskBroadcast", "XPayload", {"k": "all", "n": 0})
        # Sending to Broadcast is the same broadcast.
        uid2 = run_in(c, lambda: K._SendXMsg(X.Broadcast, 11))
        assert uid2 > uid and wait_for(lambda: len(a.got) == 1 and len(b.got) == 2)
        time.sleep(0.2)                                  # give a wrong delivery the time to arrive
        assert a.got[0][1] == b.got[1][1] == uid2 and len(c.got) == 1 and len(a.got) == 1
        assert fw.got == []                              # not a task of the broadcast's kind
        # A broadcast needs a specific label.
        assert run_in(a, lambda: K._BroadcastXMsg(X.DontCare)) == 0
        assert tm.StopTask(fid, bRemoveTask_=False) and tm.JoinTask(fid)
        stop_all([t[0] for t in tasks])
    """)
