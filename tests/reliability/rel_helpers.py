"""Shared by the reliability scenarios, each run in a fresh interpreter: the framework as user tasks
and child processes see it (the stand-ins of the user-task and child-process tests), with a
dispatcher stand-in that drops the registrations of ended tasks at each of its cycles as the
dispatcher service does, and readings of what a process holds (threads, descriptors, named blocks,
memory)."""

import gc
import os
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
for _d in ("utask", "xproc"):
    _p = os.path.join(os.path.dirname(HERE), _d)
    if _p not in sys.path:
        sys.path.insert(0, _p)

import ut_standins  # noqa: E402
import xp_helpers  # noqa: E402
from ut_standins import _XTask, config, wait_for  # noqa: E402,F401


class Dispatcher(ut_standins.Dispatcher):
    """A stopped or cancelled task never withdraws its own registration: the service drops the
    registrations of ended tasks at each cycle."""

    def _RunExecutable(self):
        self.DropInvalidTargets()
        return True


def framework(children=True):
    """A running framework: the task manager with the proxy, the dispatcher stand-in as a task of
    its own and, with `children`, the process manager. Answers (task manager, proxy, dispatcher)."""
    if children:
        xp_helpers.set_up()
    tm, proxy = ut_standins.framework(messaging=False)
    disp = Dispatcher()
    proxy.dispatcherID = tm.CreateTask(rbl_=disp, bStart_=True)
    assert proxy.dispatcherID
    return tm, proxy, disp


def stop_framework(tm, proxy):
    assert tm.StopTask(proxy.dispatcherID) and tm.JoinTask(proxy.dispatcherID)
    tm.CleanUp()


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def tracked_objects():
    gc.collect()
    return len(gc.get_objects())


def thread_names():
    return sorted(t.name for t in threading.enumerate())


__all__ = ["Dispatcher", "_XTask", "config", "descriptors", "framework", "resident_bytes", "stop_framework",
           "thread_names", "tracked_objects", "wait_for"]
