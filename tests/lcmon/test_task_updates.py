"""A task updates the dynamic part of its block at every change of its state and phase, through
its own hold of the part; the mark of a change may wait for the monitor's change log, and the part
outlives every other owner's release until that mark is made."""

from tarvikrte_testing import fakes

from lm_helpers import S, monitor, register  # noqa: F401  (monitor: a fixture)


def test_a_mark_that_waits_for_the_change_log_keeps_alive_what_it_marks(monitor):
    m = monitor()
    t, block = register(m, 1500)
    m._Update()  # takes the first mark: the next change of state is owed one
    held = [block]

    def drop():
        t._lcDynTLB = None  # the task's hold
        held.pop().CleanUp()  # the block's, which the monitor's table holds

    alive, gone = fakes.MarkWaitsWhilePartDropped(m, t, lambda: t._SetGetFetuvu(S.ePendingStopRequest), drop)
    assert alive  # the waiting mark still had the part
    assert gone  # and let go of it once made
    m._Update()  # the mark is in the log: the cycle looks at the ended block and removes it
    assert 1500 not in m._LcMonitorImpl__tt
