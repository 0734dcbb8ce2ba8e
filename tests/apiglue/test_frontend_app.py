"""An application that imports only the front end starts the framework, runs two tasks to their end,
stops and joins it, and finds the not-running answers before the start and after the run. The
messaging and multiprocessing subsystems are switched off: their services are built elsewhere."""

import pytest

APP = r"""
import threading
import tarvik

view = tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMessaging,
                                  tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert view.isSubSystemMessagingDisabled and view.isValid
assert not tarvik.IsTarvikAvailable() and tarvik.IsLcErrorFree() and tarvik.JoinTasks() == 0

class Counter(tarvik.Task):
    def __init__(self, n):
        super().__init__()
        self.n, self.runs = n, 0

    def RunXTask(self):
        self.runs += 1
        return tarvik.EExecutionCmdID.STOP if self.runs >= self.n else tarvik.EExecutionCmdID.CONTINUE

assert tarvik.StartTarvik() is True
assert tarvik.IsTarvikAvailable() and tarvik.StartTarvik() is False      # a second start is refused
a, b = Counter(3), Counter(5)
assert a.isAttachedToFW and b.isAttachedToFW, (a.isAttachedToFW, b.isAttachedToFW)
assert a.Start() and b.Start()
assert a.Join(20000) and b.Join(20000)
assert (a.runs, b.runs) == (3, 5) and a.isDone and b.isDone
assert tarvik.StopTarvik() is True
assert tarvik.JoinTarvik() is True
assert not tarvik.IsTarvikAvailable() and not tarvik.StopTarvik() and not tarvik.JoinTarvik()
left = ["x"]
assert tarvik.JoinTasks(notJoined_=left) == 0 and left == []
assert tarvik.TerminateProcesses() == 0 and tarvik.GetCurRcTask() is None and tarvik.IsTaskRunning(501001) is False
print("E2E-OK", flush=True)
"""


def test_an_application_of_the_front_end_runs_and_ends(snippet):
    res = snippet(APP, timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "E2E-OK" in res.stdout, out
    assert out.count("-20001") == 1, out   # only the second start was refused
    # The framework's own notices (the guard's and the main thread's adopted names replaced by
    # generated ones) follow its log level: a run at the default level shows none.
    assert "WARNING" not in out and "already holds" not in out, out


MAIN_TASK_APP = r"""
import tarvik
from kitbase import wait_for

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMessaging,
                           tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
E, ID = tarvik.EExecutionCmdID, tarvik.EXmsgPredefinedID

class Main(tarvik.MainTask):
    seen = None

    def RunXTask(self):
        Main.seen = (tarvik.IsTaskRunning(ID.MainTask), tarvik.IsTaskRunning(int(ID.MainTask)),
                     tarvik.IsTaskRunning(self.taskUID))
        return E.STOP

assert tarvik.StartTarvik()
assert tarvik.IsTaskRunning(ID.MainTask) is False          # no main task yet
m = Main()
assert m.Start() and wait_for(lambda: Main.seen is not None) and m.Join(20000)
# the identifier MainTask names the running main task; its number names no task
assert Main.seen == (True, False, True), Main.seen
assert tarvik.IsTaskRunning(ID.MainTask) is False          # ended
assert tarvik.StopTarvik() and tarvik.JoinTarvik()
print("MAIN-OK", flush=True)
"""


def test_the_main_task_identifier_names_the_running_main_task(snippet):
    res = snippet(MAIN_TASK_APP, timeout=120)
    assert res.returncode == 0 and "MAIN-OK" in res.stdout, res.stdout + res.stderr


MESSAGING_APP = r"""
import tarvik

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])

class Receiver(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.got = []
    def RunXTask(self):
        return tarvik.EExecutionCmdID.STOP if len(self.got) >= 10 else tarvik.EExecutionCmdID.CONTINUE
    def ProcessExternalMessage(self, xmsg_):
        self.got.append(xmsg_.msgPayload.GetParameter("n"))
        return tarvik.EExecutionCmdID.CONTINUE

class Sender(tarvik.Task):
    def __init__(self, to):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.to, self.ids = to, []
    def RunXTask(self):
        self.ids.append(tarvik.SendMessage(self.to, 1, 1, tarvik.CreatePayload({"n": len(self.ids)})))
        return tarvik.EExecutionCmdID.STOP if len(self.ids) >= 10 else tarvik.EExecutionCmdID.CONTINUE

assert tarvik.StartTarvik() is True
r = Receiver()
assert r.Start()
s = Sender(r.taskUID)
assert s.Start() and s.Join(20000) and r.Join(20000)
assert all(i > 0 for i in s.ids) and r.got == list(range(10)), (s.ids, r.got)
assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
print("MSG-OK", flush=True)
"""


def test_two_tasks_message_each_other_and_the_run_leaves_nothing_at_exit(snippet):
    """Messages between two tasks of the front end through the dispatcher service arrive in order;
    after the join the interpreter ends with nothing of the run left for the binding layer to report
    (the published connector and the run state go at exit)."""
    res = snippet(MESSAGING_APP, timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "MSG-OK" in res.stdout, out
    assert "leaked" not in out, out


PUBLIC_MESSAGE_APP = r"""
import tarvik

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])

class Receiver(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.seen, self.kept = [], []
    def RunXTask(self):
        return tarvik.EExecutionCmdID.STOP if len(self.seen) >= 3 else tarvik.EExecutionCmdID.CONTINUE
    def ProcessExternalMessage(self, xmsg_):
        h, p = xmsg_.msgHeader, xmsg_.msgPayload
        assert isinstance(xmsg_, tarvik.IMessage) and type(xmsg_).__name__ == "_XMessage", type(xmsg_)
        assert isinstance(h, tarvik.IMessageHeader) and h is xmsg_.msgHeader and not h.isInternalMessage
        assert p is None or (isinstance(p, tarvik.IPayload) and p.isValidPayload)
        self.seen.append((xmsg_.msgUniqueID, h.msgLabel, h.msgCluster, h.msgSender, h.msgReceiver,
                          h.isBroadcastMessage, None if p is None else p.GetParameter("n")))
        self.kept.append((xmsg_, h))
        return tarvik.EExecutionCmdID.CONTINUE

class Sender(tarvik.Task):
    def __init__(self, to):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.to, self.ids = to, []
    def RunXTask(self):
        n = len(self.ids)
        if n == 0:
            self.ids.append(tarvik.SendMessage(self.to, 11, 22, tarvik.CreatePayload({"n": "first"})))
        elif n == 1:
            self.ids.append(tarvik.BroadcastMessage(33, 44, tarvik.CreatePayload({"n": "second"})))
        else:
            self.ids.append(tarvik.SendMessage(self.to, 55))
        return tarvik.EExecutionCmdID.STOP if len(self.ids) == 3 else tarvik.EExecutionCmdID.CONTINUE

assert tarvik.StartTarvik() is True
r = Receiver()
assert r.Start()
s = Sender(r.taskUID)
assert s.Start() and s.Join(20000) and r.Join(20000)
DC = tarvik.EXmsgPredefinedID.DontCare
one, two, three = r.seen
assert all(i > 0 for i in s.ids) and [m[0] for m in r.seen] == s.ids, (s.ids, r.seen)
assert one[1:] == (11, 22, s.taskUID, r.taskUID, False, "first"), one
assert two[1:4] == (33, 44, s.taskUID) and two[5:] == (True, "second"), two
assert three[1:] == (55, DC, s.taskUID, r.taskUID, False, None), three
for xmsg, h in r.kept:       # kept beyond the callback: none and false only
    assert (xmsg.msgUniqueID, xmsg.msgHeader, xmsg.msgPayload, xmsg.__str__()) == (None, None, None, None)
    assert (h.isBroadcastMessage, h.msgLabel, h.msgSender, h.msgReceiver, h.__str__()) == (False, None, None, None, None)
assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
print("PUBLIC-MSG-OK", flush=True)
"""


def test_a_task_callback_gets_the_public_form_of_the_delivered_message(snippet):
    """The message a task's callback receives is the public message over the delivered framework
    message: its header, payload and unique number are those sent, unicast and broadcast alike, and
    the view answers only none and false once the callback has returned."""
    res = snippet(PUBLIC_MESSAGE_APP, timeout=120)
    assert res.returncode == 0 and "PUBLIC-MSG-OK" in res.stdout, res.stdout + res.stderr


FULL_APP = r"""
import tarvik

N = 5

def adds(x, y):
    return x + y

class Peer(tarvik.Task):
    '''Sends N numbered messages to its peer (once it knows it) and answers each message it gets.'''
    def __init__(self, name):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.name, self.peer, self.sent, self.got, self.replies = name, None, [], [], []
    def RunXTask(self):
        if self.peer is not None and len(self.sent) < N:
            self.sent.append(tarvik.SendMessage(self.peer, 1, 7, tarvik.CreatePayload({"n": len(self.sent)})))
        done = len(self.sent) == N and len(self.got) == N and len(self.replies) == N
        return tarvik.EExecutionCmdID.STOP if done else tarvik.EExecutionCmdID.CONTINUE
    def ProcessExternalMessage(self, xmsg_):
        h, n = xmsg_.msgHeader, xmsg_.msgPayload.GetParameter("n")
        if h.msgLabel == 1:                       # a request of the peer: answered with label 2
            self.got.append((h.msgSender, n))
            tarvik.SendMessage(h.msgSender, 2, 7, tarvik.CreatePayload({"n": n}))
        else:
            self.replies.append((h.msgSender, n))
        return tarvik.EExecutionCmdID.CONTINUE

assert not tarvik.IsTarvikAvailable() and tarvik.JoinProcesses() == 0
assert tarvik.StartTarvik() is True
a, b = Peer("a"), Peer("b")
assert a.Start() and b.Start()
a.peer, b.peer = b.taskUID, a.taskUID          # known once both run

child = tarvik.XProcess(adds, aliasn_="adder")
assert child._Start(2, 40)
left = ["stale"]
assert tarvik.JoinProcesses([child._xprocessPID], timeout_=30000, notJoined_=left) == 1 and left == [], left
assert child._isDone and child._xprocessSuppliedData == 42 and child._xprocessExitCode == 0

assert a.Join(30000) and b.Join(30000), (a.sent, a.got, a.replies, b.sent, b.got, b.replies)
want = list(range(N))
for me, other in ((a, b), (b, a)):
    assert all(i > 0 for i in me.sent), me.sent
    assert me.got == [(other.taskUID, i) for i in want] and me.replies == [(other.taskUID, i) for i in want]
assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
assert not tarvik.IsTarvikAvailable() and tarvik.JoinProcesses() == 0 and tarvik.TerminateProcesses() == 0
print("FULL-APP-OK", flush=True)
"""


def test_an_application_of_the_front_end_with_messages_and_a_child_process(snippet):
    """An application that imports only the front end starts the framework with every subsystem on,
    runs two tasks that message each other, starts a child process through the front end's class,
    joins it, and stops and joins the framework."""
    res = snippet(FULL_APP, timeout=150)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "FULL-APP-OK" in res.stdout, out
    assert "leaked" not in out and "Traceback" not in out, out


FAILING_RUNS_APP = r"""
import tarvik

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMessaging,
                           tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])

class Boom(tarvik.Task):
    def RunXTask(self):
        raise RuntimeError("broken on purpose")

for run in range(2):
    assert tarvik.StartTarvik() is True, run
    b = Boom()
    assert b.Start()
    assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is False, run
    assert b.isFailed and not b.isErrorFree and not tarvik.IsLcErrorFree(), run
    print("RUN-END", run, flush=True)
print("RUNS-OK", flush=True)
"""


def test_every_failed_run_of_a_process_prints_its_result(snippet):
    # A process may run the framework again after a join: a second failed run is shown like the
    # first, not taken for a result already printed.
    res = snippet(FAILING_RUNS_APP, timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "RUNS-OK" in res.stdout, out
    first, second = out.split("RUN-END 0", 1)
    for part in (first, second):
        assert part.count("Life-cycle result: FAILED") == 1 and "broken on purpose" in part, out


LOG_APP = r"""
import tarvik
from tarvik import LogDebug as early_debug, LogInfo as early_info   # taken before the first request

tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMessaging,
                           tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
assert tarvik.StartTarvik(OPTIONS) is True
from tarvikrte._rfwg import rukador

made = []


class Counting:
    def __init__(self, *a):
        made.append(a)


direct = rukador._ApiCommand(rukador._EApiCmdID.eLogDebug, Counting)
answers = [direct("dbg-direct"), tarvik.LogDebug("dbg-entry"), early_debug("dbg-early"),
           tarvik.LogInfo("inf-entry"), early_info("inf-early"), tarvik.LogDebug(msg_="dbg-keyword")]
assert answers == [None] * 6 and made == [], (answers, made)
assert type(tarvik.LogDebug) is rukador._ApiCommand and type(early_debug).__name__ == "function"
assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
print("LOG-OK", flush=True)
"""

DEBUG_LINES = ["dbg-direct", "dbg-entry", "dbg-early", "dbg-keyword"]


@pytest.mark.parametrize("options,shown", [("None", False), ("'--log-level debug'", True)], ids=["info", "debug"])
def test_log_commands_filter_by_the_user_level_with_no_request_object(snippet, options, shown):
    # The front end's log commands are served without a request object (the request class is
    # never called); below the user log level they print nothing, at or above it their line.
    res = snippet(LOG_APP.replace("OPTIONS", options), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "LOG-OK" in res.stdout, out
    assert "inf-entry" in out and "inf-early" in out, out
    assert [line in out for line in DEBUG_LINES] == [shown] * len(DEBUG_LINES), out


def test_a_tasks_own_error_reaches_it_in_the_engine_whatever_a_subclass_replaced(snippet):
    # The task's error record tells its runnable of a new error inside the engine: a method of the
    # runtime's task class replaced from Python is never called, and the error becomes current.
    res = snippet(r"""
import tarvik
from tarvikrte._rfw.fwssys.fwcore.ipc.fws.resagul import _AbsRunnable
replaced = []
def every(cls):
    yield cls
    for sub in cls.__subclasses__():
        yield from every(sub)
for cls in every(_AbsRunnable):
    cls._OnTENotification = lambda self, *args_: replaced.append(type(self).__name__)

class Faulty(tarvik.Task):
    seen = None
    def RunXTask(self):
        self.SetError("an error the task's record hears of")
        Faulty.seen = (self.isErrorFree, str(self.currentError))
        return tarvik.EExecutionCmdID.STOP

assert tarvik.StartTarvik(["--suppress-start-preamble"])
t = Faulty()
assert t.Start() and t.Join(30.0) and t.isDone
assert Faulty.seen[0] is False and "hears of" in Faulty.seen[1], Faulty.seen
assert replaced == [], replaced
assert tarvik.StopTarvik() and tarvik.JoinTarvik()
print("ERROR-OK", flush=True)
""", timeout=120)
    assert res.returncode == 0 and "ERROR-OK" in res.stdout, res.stdout + res.stderr
