"""The snippet text the task manager's start tests share: the imports and a task that cycles until it
is stopped, with or without an external queue."""

IDLE_TASK = r'''
import threading, time
import tarvik
from kitbase import WAIT, wait_for
E = tarvik.EExecutionCmdID


class Idle(tarvik.Task):
    """Cycles until it is stopped (or waits on its queue); `ran` is set at its first callback."""
    def __init__(self, queue_=False):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 5
        cfg.isExternalQueueEnabled = queue_
        super().__init__(taskConfig_=cfg)
        self.ran = threading.Event()

    def RunXTask(self):
        self.ran.set()
        return E.CONTINUE

    def ProcessExternalMessage(self, msg_):
        return E.CONTINUE
'''
