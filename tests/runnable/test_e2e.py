"""End to end through the task manager: a dispatcher stand-in and two tasks whose runnables run on
their own host threads; one sends messages into the other's external queue, both are stopped and
joined through the task manager (the receiver through its runnable's own stop and join)."""

import textwrap

SCRIPT = """
import os, sys, threading, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "runnable"))
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "taskmgr"))
from rbl_helpers import *
from tm_standins import manager
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad as D
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessagePeer as P

N = 50


class ManagedTask(Task):
    # The framework task's part the task manager calls: start on an own host thread that runs the
    # runnable (the runnable gives the start semaphore), stop requests, join.
    def __init__(self, profile, rbl):
        super().__init__(profile, rbl)
        self.host = threading.Thread(target=self._body, args=(None,), daemon=True, name=f"T{self.tid}")
        self._dHThrd = self.host
        self._tskBadge._UpdateRuntimeIDs(id(self.host))

    def _StartTask(self, semStart_=None, tskOpPCheck_=None, curTask_=None):
        self._SetGetFetuvu(S.ePendingRun)
        self.host._args = (semStart_,)
        self.host.start()
        return True

    def _StopTask(self, bCancel_=False, semStop_=None, tskOpPCheck_=None, curTask_=None):
        if self.isRunning:
            self.stop(bCancel_)
        return True

    def _JoinTask(self, timeout_=None, tskOpPCheck_=None, curTask_=None):
        self.host.join(30)
        return self.isTerminated


def managed(tm, rbl, **profile_kw):
    prof = Profile(**profile_kw)
    rbl._RblSetTaskProfile(prof)
    task = ManagedTask(prof, rbl)
    rbl._PcSetSizerim(Proxy())
    assert tm._AddTaskEntry(task) == task.tid
    return task


class Dispatcher(fakes.FwsDispatcher):
    def __init__(self):
        super().__init__(True, card(20))

    def _RunExecutable(self):
        return True


class Receiver(Rbl):
    def __init__(self):
        self.got, self.done = [], threading.Event()
        super().__init__(txCard_=card(20))

    def _ProcessExternalMsg(self, msg, cb):
        self.got.append(msg.uniqueID)
        if len(self.got) == N:
            self.done.set()
        return True


class Sender(Rbl):
    def __init__(self, rx):
        self.rx, self.sent = rx, []
        super().__init__(txCard_=card(2))

    def _RunExecutable(self):
        if len(self.sent) < N:
            m = D.CreateMessage(P.ePDontCare, self.rx)
            assert self._SendMessage(m), "the dispatcher refused a message"
            self.sent.append(m.uniqueID)
        return True


tm = manager()
disp = Dispatcher()
dtask = managed(tm, disp)
assert tm.StartTask(dtask.tid) and disp.isRunning

rx = Receiver()
rtask = managed(tm, rx, name="Receiver", xq=blocking_queue())
assert rx.Start() is True and rx.isRunning          # through the task manager
tx = Sender(rtask.tid)
ttask = managed(tm, tx, name="Sender")
assert tm.StartTask(ttask.tid) and tx.isRunning

assert rx.done.wait(60), (len(rx.got), len(tx.sent))
assert rx.got == tx.sent                            # delivered once each, in creation order

tm.StopTask(ttask.tid, False, False)
rx.Stop()                                           # the runnable's stop goes to the task manager
assert tm.JoinTask(ttask.tid)
rx.Join()
assert rtask.isTerminated and ttask.isTerminated
assert (rtask.dfetuvuID.name, ttask.dfetuvuID.name) == ("eDone", "eDone"), (rtask.dfetuvuID, ttask.dfetuvuID)
assert rtask.result is None and ttask.result is None
tm.StopTask(dtask.tid, False, False)
assert tm.JoinTask(dtask.tid)
print("delivered", len(rx.got))
"""


def test_two_tasks_exchange_messages_through_the_task_manager(snippet):
    res = snippet(textwrap.dedent(SCRIPT) + '\nprint("ok")\n', timeout=120)
    assert res.returncode == 0 and res.stdout.rstrip().endswith("ok"), res.stdout + res.stderr
    assert "delivered 50" in res.stdout
