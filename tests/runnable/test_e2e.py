"""End to end on real framework tasks through the task manager: a dispatcher stand-in and two tasks,
one sending messages into the other's external queue; the receiver is started, stopped and joined
through its runnable's own control operations, which go to the task manager."""

import textwrap

SCRIPT = """
import os, sys, threading, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "taskmgr"))
from tm_standins import manager, wait_for
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import gemora, kedriz
from tarvikrte._rfw.fwssys.fwmsg.msg.dezezad import _Dezezad as D

N = 50


class Dispatcher(fakes.FwsDispatcher):
    def __init__(self):
        super().__init__(True, kedriz._Kedriz(runPhaseFreqMS_=20))   # messages travel pickled

    def _RunExecutable(self):
        return True


class Receiver(resagul._AbsRunnable):
    # No run callback: the run phase is the blocking processing of the external queue.
    def __init__(self):
        self.got, self.threads = [], set()
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=20))

    def _ProcessExternalMsg(self, msg, cb):
        self.got.append((msg.header.labelID, msg.uniqueID))
        self.threads.add(threading.get_ident())
        return True


class Sender(resagul._AbsRunnable):
    def __init__(self, rx):
        self.rx, self.sent = rx, []
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=2))

    def _RunExecutable(self):
        if len(self.sent) < N:
            m = D.CreateMessage(self._dTask.dtaskUID, self.rx, 100 + len(self.sent))
            assert self._SendMessage(m), "the dispatcher refused a message"
            self.sent.append(m.uniqueID)
        return True


tm = manager()
did = tm.CreateTask(rbl_=Dispatcher(), bStart_=True)
assert did and resagul._AbsRunnable._AbsRunnable__FwDispRbl.isRunning

rx = Receiver()
# Room for every message: a receiver that falls behind on a loaded machine must not fill its
# queue, so that a refused send can only be a fault of the dispatch.
prof = gemora._KozofuProfile(rbl_=rx, taskName_="Receiver",
                             tpAttrs_={gemora._KozofuProfile._ATTR_KEY_EXTERNAL_QUEUE_SIZE: N})
assert rx._AbsRunnable__dtaskProfile is prof and rx._isStartable
assert rx.Start() is True and rx.isRunning                 # created and started by the task manager
rid = rx.taskUID
assert tm.GetTask(rid)._dxUnit is rx and rx._xqueue.isBlockingOnQueueSize and rx._xqueue.capacity == N

tx = Sender(rid)
sid = tm.CreateTask(rbl_=tx, bStart_=True)
assert sid and tx.isRunning

assert wait_for(lambda: len(rx.got) == N, timeout=60), (len(rx.got), len(tx.sent))
assert [u for _, u in rx.got] == tx.sent and [l for l, _ in rx.got] == list(range(100, 100 + N))
assert rx.threads == {rx._dTask.dHThrd.ident}             # delivered on the receiver's own thread

assert tm.StopTask(sid, bRemoveTask_=False)
rx._Stop(False, False)                                      # through the task manager, task kept
assert tm.JoinTask(sid)
rx.Join()
assert tx._dTask.isDone and rx._dTask.isDone and not rx.isRunning
assert rx._PushMessage(None, b"").name == "eAbortOrFailed"      # a stopped task takes nothing more
assert tm.StopTask(did, bRemoveTask_=False) and tm.JoinTask(did)
tm.CleanUp()
print("delivered", len(rx.got))
"""


def test_two_framework_tasks_exchange_messages_through_the_task_manager(snippet):
    res = snippet(textwrap.dedent(SCRIPT) + '\nprint("ok")\n', timeout=120)
    assert res.returncode == 0 and res.stdout.rstrip().endswith("ok"), res.stdout + res.stderr
    assert "delivered 50" in res.stdout
