"""The bootstrap of a host thread the runtime starts: the host's own steps on the new thread, in
every view the host gives of it, and the host's own code wherever an application replaced a part."""

import pytest

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
M = mf._Marufe


def started(target, *args, **kwargs):
    th = threading.Thread(target=target, args=args, kwargs=kwargs)
    assert M._StartHThread(th) is True
    return th


def first_thread():
    # the runtime looks at the host's classes at its first thread: they are the host's then
    th = started(lambda: None)
    th.join(WAIT)
"""

run = snippet_runner(PRELUDE, ok="last")


def test_the_thread_is_the_hosts_in_every_view(snippet):
    run(snippet, """
        first_thread()
        seen = {}
        gate = threading.Event()
        def body():
            cur = threading.current_thread()
            seen.update(current=cur, ident=threading.get_ident(), native_id=threading.get_native_id(),
                        listed=cur in threading.enumerate(), active=threading._active.get(cur.ident) is cur,
                        limbo=cur in threading._limbo, frame=threading.get_ident() in sys._current_frames(),
                        lock=cur._tstate_lock, held=cur._tstate_lock.locked(),
                        shut=cur._tstate_lock in threading._shutdown_locks, target=cur._target is body)
            gate.wait(WAIT)
        th = started(body)
        assert th._started.is_set() and th.is_alive() and th not in threading._limbo
        assert wait_for(lambda: "shut" in seen)
        assert seen["current"] is th and seen["ident"] == th.ident and seen["native_id"] == th.native_id
        assert seen["listed"] and seen["active"] and not seen["limbo"] and seen["frame"] and seen["target"]
        assert seen["lock"] is th._tstate_lock and seen["held"] and seen["shut"]
        gate.set()
        th.join(WAIT)
        assert not th.is_alive() and th.ident not in threading._active and th not in threading.enumerate()
        assert not any(hasattr(th, f) for f in ("_target", "_args", "_kwargs"))
        assert seen["lock"] not in threading._shutdown_locks
        # the start event's condition is left as the host's set leaves it
        cond = th._started._cond
        assert not cond._lock.locked() and len(cond._waiters) == 0
    """)


# Each part of the host's bootstrap that an application may replace, as `owner.name`; the
# replacement records its call and calls the host's own part.
REPLACED = ["Thread._bootstrap", "Thread._bootstrap_inner", "Thread._set_ident", "Thread._set_tstate_lock",
            "Thread._set_native_id", "Thread.run", "Thread._delete", "Event.set", "Condition.notify_all",
            "Condition.notify", "Condition._is_owned", "Condition.__enter__", "Condition.__exit__",
            "threading._maintain_shutdown_locks", "threading.get_ident", "threading._set_sentinel"]


@pytest.mark.parametrize("where", REPLACED)
def test_a_replaced_part_of_the_bootstrap_is_the_one_that_runs(snippet, where):
    run(snippet, f"""
        import _thread
        first_thread()
        owner_name, name = {where!r}.split(".")
        owner = threading if owner_name == "threading" else getattr(threading, owner_name)
        own = getattr(owner, name)
        calls = []
        def replaced(*args, **kwargs):
            calls.append(_thread.get_ident())
            return own(*args, **kwargs)
        setattr(owner, name, replaced)
        ran = []
        th = started(lambda: ran.append(True))
        th.join(WAIT)
        # called on the new thread, by its bootstrap
        assert ran == [True] and th.ident in calls, (ran, calls, th.ident)
        assert not th.is_alive() and th.ident not in threading._active and th._tstate_lock is None
    """)


@pytest.mark.parametrize("where", ["Thread.run", "Event.set"])
def test_a_part_replaced_while_the_thread_starts_is_the_one_that_runs(snippet, where):
    # replaced by the start's own entry of the thread into the table of starting threads: after
    # the start looked at the classes, before the new thread runs
    run(snippet, f"""
        import _thread
        first_thread()
        owner_name, name = {where!r}.split(".")
        owner = getattr(threading, owner_name)
        own = getattr(owner, name)
        calls = []
        def replaced(*args, **kwargs):
            calls.append(_thread.get_ident())
            return own(*args, **kwargs)
        class Limbo(dict):
            def __setitem__(self, key, value):
                setattr(owner, name, replaced)
                super().__setitem__(key, value)
        threading._limbo = Limbo(threading._limbo)
        ran = []
        th = started(lambda: ran.append(True))
        th.join(WAIT)
        assert ran == [True] and th.ident in calls, (ran, calls, th.ident)
    """)


# The hook set before the start, or on the new thread itself after its start was decided and
# before the bootstrap reads the module's hook: as the host's bootstrap, the thread installs it.
TRACE_SET = {
    "before the start": """
        threading.settrace(hook)""",
    "while the thread starts": """
        own = threading._maintain_shutdown_locks
        def maintain():
            threading.settrace(hook)
            own()
        threading._maintain_shutdown_locks = maintain""",
}


@pytest.mark.parametrize("when", list(TRACE_SET))
def test_a_trace_hook_sees_the_threads_frames(snippet, when):
    run(snippet, """
        first_thread()
        seen = []
        def hook(frame, event, arg):
            seen.append((event, frame.f_code.co_name))
            return hook""" + TRACE_SET[when] + """
        def body():
            pass
        th = started(body)
        th.join(WAIT)
        threading.settrace(None)
        assert ("call", "run") in seen and ("call", "body") in seen and ("call", "_delete") in seen, seen
    """)


def test_a_profile_hook_sees_the_bootstraps_return(snippet):
    run(snippet, """
        first_thread()
        seen = []
        def hook(frame, event, arg):
            if threading.get_ident() == th.ident:
                seen.append((event, frame.f_code.co_name))
        th = threading.Thread(target=lambda: None)
        threading.setprofile(hook)
        assert M._StartHThread(th) is True
        th.join(WAIT)
        threading.setprofile(None)
        assert ("return", "_bootstrap_inner") in seen and ("return", "_bootstrap") in seen, seen
    """)



def test_the_shut_down_locks_keep_no_released_lock(snippet):
    # a thread that ended and was never joined leaves a released lock behind: the next thread's
    # bootstrap drops it, as the host's does
    run(snippet, """
        first_thread()
        locks = []
        for _ in range(20):
            th = started(lambda: None)
            lock = th._tstate_lock
            assert wait_for(lambda: not lock.locked())
            locks.append(lock)
        gate = threading.Event()
        last = started(gate.wait, WAIT)
        assert wait_for(lambda: last._tstate_lock is not None)
        assert not any(lock in threading._shutdown_locks for lock in locks)
        assert last._tstate_lock in threading._shutdown_locks
        gate.set()
        last.join(WAIT)
    """)


def test_an_error_of_the_target_goes_to_the_excepthook(snippet):
    run(snippet, """
        first_thread()
        seen = []
        threading.excepthook = lambda args: seen.append((args.thread, args.exc_type, str(args.exc_value),
                                                         sys.exc_info()[0]))
        def body():
            raise ValueError("from the target")
        th = started(body)
        th.join(WAIT)
        assert seen == [(th, ValueError, "from the target", ValueError)], seen
        assert not hasattr(th, "_target") and th.ident not in threading._active and sys.exc_info()[0] is None
        stopped = started(sys.exit, 3)
        stopped.join(WAIT)
        assert seen[1][1] is SystemExit and len(seen) == 2
    """)


def test_an_error_out_of_the_bootstrap_is_reported_as_the_hosts(snippet):
    run(snippet, """
        first_thread()
        seen = []
        sys.unraisablehook = lambda u: seen.append((u.exc_type, repr(u.exc_value.__context__), repr(u.object)))
        def body():
            raise ValueError("from the target")
        def hook(thread):
            raise KeyError("from the hook")
        th = threading.Thread(target=body)
        th._invoke_excepthook = hook  # an error of the thread's own hook leaves the bootstrap
        assert M._StartHThread(th) is True
        th.join(WAIT)
        assert th.ident not in threading._active and len(seen) == 1, seen
        kind, context, where = seen[0]
        assert kind is KeyError and context == "ValueError('from the target')", seen
        assert where.startswith("<bound method Thread._bootstrap of <Thread(Thread-2 (body), "), seen
    """)


def test_a_fork_inside_the_thread(snippet):
    run(snippet, """
        first_thread()
        seen = {}
        def body():
            cur = threading.current_thread()
            def check():
                c = started(lambda: seen.update(child=threading.current_thread()))
                c.join(WAIT)
                return (threading.current_thread() is cur and threading.enumerate() == [cur] and
                        seen["child"] is c and not c.is_alive() and not threading._limbo)
            seen["rc"] = in_forked_child(check)
        th = started(body)
        th.join(WAIT)
        assert seen["rc"] == 0, seen
    """)


def test_the_exit_leaves_a_daemon_thread_running(snippet):
    out = run(snippet, """
        first_thread()
        up = threading.Event()
        def body():
            up.set()
            while True:
                time.sleep(0.01)
        th = threading.Thread(target=body, daemon=True)
        assert M._StartHThread(th) is True and up.wait(WAIT)
        assert th._tstate_lock not in threading._shutdown_locks
    """)
    assert "Traceback" not in out and "Exception" not in out, out
