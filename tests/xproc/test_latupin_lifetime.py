"""Lifetime of agents and connections: a reference cycle through an agent and its connection (also
one through the application's callable) is collected and its named block removed, and the
interpreter exits cleanly while a daemon thread waits inside a join. Each case runs in a fresh
interpreter."""

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from xp_helpers import *
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AOCommon
pm = set_up()
"""


run = snippet_runner(PRELUDE, check=False, timeout=120, answer=lambda res: (res, res.stdout + res.stderr))


def test_a_cycle_through_an_agent_and_its_connection_is_collected(snippet):
    res, out = run(snippet, """
        class Holder:
            # the application's object holds the agent, the agent's child runs its method
            def work(self):
                return 1

        def block_of(ag):
            return os.path.join(SHM_DIR, ag._XProcessAgent__xpc._Latupin__t._tokenName)

        gc.collect()
        gc.disable()
        missing = _AOCommon._AOCommon__totalNumMissingManagedCleanup
        ag = Agent(returns)                 # agent <-> connection
        h = Holder()
        h.agent = Agent(h.work)             # ... and through the callable the child would run
        blocks = [block_of(ag), block_of(h.agent)]
        assert all(os.path.exists(b) for b in blocks)
        pm.added.clear()                    # the manager's table no longer holds them
        del ag, h
        assert all(os.path.exists(b) for b in blocks)   # nothing but the collector frees them
        gc.collect()
        assert not any(os.path.exists(b) for b in blocks), blocks
        assert _AOCommon._AOCommon__totalNumMissingManagedCleanup >= missing + 4
        print("collected")
    """)
    assert res.returncode == 0 and "collected" in res.stdout, out
    assert "Traceback" not in out and "leaked shared_memory" not in out, out


def test_exit_with_a_daemon_thread_inside_a_join(snippet):
    res, out = run(snippet, """
        import multiprocessing.process
        ag = Agent(sleeps)
        assert ag._Start(2.0, "late")
        # The host's exit handler would wait for the child (and the join would see its end): without
        # it the daemon thread is still waiting inside the join when the interpreter finalises.
        multiprocessing.process._children.discard(ag._XProcessAgent__xpc._Latupin__h)
        inside_at_exit(ag._Join)
        print("exiting", flush=True)
    """)
    assert res.returncode == 0, out
    assert "exiting" in res.stdout and "Fatal Python error" not in out and "terminate called" not in out, out
    # the block of the connection still held at exit is removed by the runtime, not left to the
    # host's resource tracker
    assert "leaked shared_memory" not in out, out


def test_a_child_collecting_a_copy_of_a_connection_leaves_the_parents_block(snippet):
    res, out = run(snippet, """
        gc.collect()
        gc.disable()
        garbage = Agent(returns)            # a cycle nobody collected yet when the child is forked
        block = os.path.join(SHM_DIR, garbage._XProcessAgent__xpc._Latupin__t._tokenName)
        pm.added.clear()
        del garbage
        ag = Agent(collects_garbage)        # the child collects its copy of the cycle
        assert ag._Start() and ag._Join() and ag._isDone and ag._xprocessSuppliedData > 0
        assert os.path.exists(block)        # the parent's block is the parent's
        gc.collect()
        assert not os.path.exists(block)
        print("kept")
    """)
    assert res.returncode == 0 and "kept" in res.stdout, out
