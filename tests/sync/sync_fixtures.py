"""Fixtures of the synchronisation and life-cycle state tests (imported by the test modules): the
stand-ins of the task manager and its framework tasks, and the error codes a call reported."""

import re
import threading

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._native import fakes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

_BY_SIGNED_CODE = {member.toSInt: member for member in E}
_SIGNED = re.compile(r"(?<![\w.])-\d+")
_NAMED = re.compile(r"\[tomvar\] [A-Z ()a-z-]*: error code (\w+)")


def codes_in(text):
    """The error codes reported in `text`: the early console logger's fault lines (signed codes)
    and the logging interface's own lines (code names), in order of appearance."""
    found = []
    for m in re.finditer(_SIGNED.pattern + "|" + _NAMED.pattern, text):
        if m.group(1):
            found.append(E[m.group(1)])
        elif int(m.group(0)) in _BY_SIGNED_CODE:
            found.append(_BY_SIGNED_CODE[int(m.group(0))])
    return found


@pytest.fixture
def reports(capsys):
    """Call to get the error codes reported since the last call (both console streams)."""

    def read():
        out, err = capsys.readouterr()
        return codes_in(out + err)

    read()
    return read


class Badge(fakes.Nisipi):
    def __init__(self, kozofu=True):
        super().__init__()
        self.isKozofu = kozofu
        self.isAutoEnclosed = False


class Task(fakes.Kozofu):
    """A framework task: its identifier, badge and host thread (the creating thread by default)."""

    def __init__(self, uid, kozofu=True, hthrd=None, name=None):
        super().__init__()
        self.isValid = True
        self.dtaskUID = uid
        self.dtaskName = name if name is not None else f"Task_{uid}"
        self.nisipi = Badge(kozofu)
        self.dHThrd = hthrd if hthrd is not None else threading.current_thread()

    def GetLcCompID(self):
        return None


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


@pytest.fixture
def tmgr():
    """A task manager stand-in (the resources' error gate is open); the calling thread is the
    framework task 7001."""
    tm = TaskManager()
    fakes.RegisterTBiblum(tm)
    tm.enclose(7001)
    yield tm
    fakes.RegisterTBiblum(None)
