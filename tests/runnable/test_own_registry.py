"""The runnable's own dispatch registry of a task with an external queue is made at its first use,
most tasks never using it: a first use late in the run, from another thread, finds it as a registry
made with the task's profile would be found, the run's drop of invalid targets reaches it, the
clean-up answers it cleaned up and then none, also to a first use inside the clean-up, and a
reference cycle through it is collected."""

import gc
import weakref

from kitbase import in_another_thread, wait_for
from rbl_helpers import reports  # noqa: F401
from rbl_helpers import PRF, Rbl, bound, card, fakes, plain_queue
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F


class Receiver(Rbl):
    """A cyclic run (2 ms) with an external queue; `cycles` counts the run phase's cycles."""

    def __init__(self, **kw):
        self.cycles = 0
        super().__init__(txCard_=card(2), **kw)

    def _RunExecutable(self, *args, **kwargs):
        self.cycles += 1
        return True

    def _ProcessExternalMsg(self, *args, **kwargs):
        return True


class Agent(fakes.DispAgent):
    def __init__(self, tid):
        super().__init__()
        self._agentTaskID, self._isFwAgent, self._isXTaskAgent = tid, False, True
        self._isOperating, self._agentName = True, f"agent{tid}"

    def on_message(self, *args):
        pass



def test_a_registry_first_used_from_another_thread_during_the_run_is_reached_by_the_run(reports):
    r = Receiver()
    task = bound(r, xq=plain_queue())
    assert task.start()
    wait_for(lambda: r.cycles >= 2)
    agent = Agent(501901)

    def first_use():
        registry = r._AbsRunnable__cbr
        return registry, registry._InsertDispatchFilter(F.CreateDispatchFilter(), agent, callback_=agent.on_message)

    registry, inserted = in_another_thread(first_use)
    assert inserted and registry._isCallbackRegistry and registry._regSize == 1
    assert r._AbsRunnable__cbr is registry  # made once
    # The run's cycles drop a target that no longer operates from the registry made meanwhile.
    agent._isOperating = False
    wait_for(lambda: registry._regSize == 0, "the run did not reach the registry made during it")
    task.stop()
    task.join()
    assert registry._isCallbackRegistry  # the end of the run leaves it; the clean-up empties it
    r.CleanUp()
    assert not registry._isCallbackRegistry and r._AbsRunnable__cbr is None
    assert reports() == []


def test_a_clean_up_from_another_thread_during_the_run_of_a_task_that_never_used_its_registry(reports):
    r = Receiver()
    task = bound(r, xq=plain_queue())
    assert task.start()
    wait_for(lambda: r.cycles >= 2)
    in_another_thread(r.CleanUp)
    task.join()
    assert r._isInvalid and r._AbsRunnable__cbr is None
    assert r._AbsRunnable__ForwardDispatchFilterRequest(F.CreateDispatchFilter()) is False
    assert r._AbsRunnable__cbr is None


class Peek:
    """A start argument whose finaliser looks at the runnable's registry: held by the runnable's
    card alone, it is let go of by the card's clean-up, after the registry's clean-up and before
    the runnable is emptied."""

    def __init__(self, rbl, seen):
        self.rbl, self.seen = rbl, seen

    def __del__(self):
        registry = self.rbl._AbsRunnable__cbr
        self.seen.append(None if registry is None else registry._isCallbackRegistry)


def test_a_first_use_inside_the_clean_up_finds_the_registry_cleaned_up(reports):
    for used_before in (False, True):
        r = Receiver()
        seen = []
        task = bound(r, xq=plain_queue(), args=(Peek(r, seen),))
        if used_before:
            assert r._AbsRunnable__cbr._isCallbackRegistry
        task.profile.profileAttributes[PRF._ATTR_KEY_ARGS].clear()  # the card alone holds the argument
        r.CleanUp()
        assert seen == [False], used_before
        assert r._AbsRunnable__cbr is None
        del task
    assert reports() == []


def test_a_new_profile_with_an_external_queue_gives_a_new_registry(reports):
    r = Receiver()
    assert r._AbsRunnable__cbr is None
    task = bound(r, xq=plain_queue())
    first = r._AbsRunnable__cbr
    assert first is not None and first is r._AbsRunnable__cbr
    r._RblSetTask(None)
    r._RblSetTaskProfile(None)
    assert r._AbsRunnable__cbr is first  # unbinding keeps it
    task = bound(r, xq=plain_queue())
    second = r._AbsRunnable__cbr
    assert second is not None and second is not first and second._isCallbackRegistry
    del task


def test_a_reference_cycle_through_the_registry_made_late_is_collected():
    r = Receiver()
    task = bound(r, xq=plain_queue())
    assert task.start()
    wait_for(lambda: r.cycles >= 2)
    # The registration's callback holds the runnable, which holds the registry made on another thread.
    registry = in_another_thread(lambda: r._AbsRunnable__cbr)
    assert registry._InsertDispatchFilter(F.CreateDispatchFilter(), r, callback_=lambda *a, rbl=r: rbl)
    task.stop()
    task.join()
    ref = weakref.ref(r)
    del r, task, registry
    gc.collect()
    assert ref() is None
