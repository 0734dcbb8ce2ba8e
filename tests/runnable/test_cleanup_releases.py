"""What a runnable's clean-up lets go of runs the application's code: the finalisers of its start
arguments and of the entries left in its queues run when the last hold goes. None of it may meet the
runnable's data mutex held, which other threads take for the task's error handler and cease block: a
finaliser that waits for such a thread would wait for ever, and one that takes a runtime lock such a
thread takes before the data mutex inverts the order of the two."""

import threading

import pytest

from rbl_helpers import reports  # noqa: F401
from rbl_helpers import Rbl, bound, plain_queue
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F


class Probe:
    """An application object whose finaliser asks another thread to take the runnable's data mutex
    at that moment (without waiting, and given back at once), with a generous bound for the thread."""

    def __init__(self, mtx, seen):
        self.mtx, self.seen = mtx, seen

    def __del__(self):
        got = []

        def take():
            ok = self.mtx._TakeNowait() is True
            if ok:
                self.mtx._Give()
            got.append(ok)

        t = threading.Thread(target=take)
        t.start()
        t.join(30)
        self.seen.append(got == [True])


class Worker(Rbl):
    def _RunExecutable(self, *args, **kwargs):
        return True


class Receiver(Worker):
    def _ProcessExternalMsg(self, *args, **kwargs):
        return True


def bind(r, where, probe):
    """Binds `r` so that the runnable alone ends up holding `probe`: in a start argument, a keyword
    argument, an entry left in its external queue or a message callback registered with it."""
    if where == "args":
        task = bound(r, args=(probe,))
    elif where == "kwargs":
        task = bound(r, kwargs={"k": probe})
    elif where == "queue":
        q = plain_queue()
        task = bound(r, xq=q)
        assert q.PushNowait(probe)
        task.profile.xq = None
    else:
        task = bound(r, xq=plain_queue())
        task.profile.xq = None
        assert r._AbsRunnable__cbr._InsertDispatchFilter(F.CreateDispatchFilter(), r, lambda *a: probe)
    task.profile = None  # the runnable holds the profile from here on
    return task


@pytest.mark.parametrize("where", ["args", "kwargs", "queue", "callback"])
def test_what_the_clean_up_lets_go_of_is_finalised_with_the_data_mutex_given_back(where, reports):
    r = Receiver() if where in ("queue", "callback") else Worker()
    seen = []
    probe = Probe(None, seen)
    task = bind(r, where, probe)
    probe.mtx = r._GetDataMutex()
    assert probe.mtx is not None and probe.mtx._isValid
    del probe
    assert seen == []  # still held by the runnable alone
    r.CleanUp()
    assert r._isInvalid and task.isValid
    assert seen == [True]
    assert reports() == []
