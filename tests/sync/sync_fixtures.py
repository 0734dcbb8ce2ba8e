"""Fixtures of the synchronisation tests (imported by the test modules): the stand-in of the task
manager with its framework tasks, and the error codes a call reported."""

import threading

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import fixture

from tarvikrte_testing import fakes
from testkit import Task
from testkit import named_reports as reports  # noqa: F401  (fixture of the test modules)


class TaskManager(fakes.Biblum):
    """The task manager: a framework task per enclosed host thread; `hold_up` (a callable) runs
    once inside the next look-up of the current task."""

    def __init__(self):
        super().__init__()
        self.tasks = {}
        self._HMDivCH = False
        self.hold_up = None

    def _GetCurTask(self):
        hold_up, self.hold_up = self.hold_up, None
        if hold_up is not None:
            hold_up()
        return self.tasks.get(threading.get_ident())

    def enclose(self, uid):
        """The calling thread becomes the framework task `uid`."""
        self.tasks[threading.get_ident()] = Task(uid)

    def release(self):
        self.tasks.pop(threading.get_ident(), None)

    def set_shutting_down(self, flag):
        self._HMDivCH = flag


@fixture
def tmgr():
    """A task manager stand-in (the resources' error gate is open); the calling thread is the
    framework task 7001."""
    tm = TaskManager()
    fakes.RegisterTBiblum(tm)
    tm.enclose(7001)
    yield tm
    fakes.RegisterTBiblum(None)
