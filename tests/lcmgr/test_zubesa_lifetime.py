"""Lifetime tries of the life-cycle manager, each in a fresh interpreter: the interpreter exits while
daemon threads are inside its operations (a stop, a task look-up, a join of tasks); a main thread
that used the task API (and so was enclosed as a task) joins and gets its answer; a Python subclass
of the manager is built and dropped; a reference cycle through the manager is collected."""

import pytest

from zb_helpers import codes, run
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


@pytest.mark.parametrize("op", ["stop", "look-up", "task join"])
def test_exit_with_a_daemon_thread_inside_an_operation(snippet, op):
    out = run(snippet, f"""
    configure()
    rec, mgr = start()
    task = Spinner()
    assert task.Start() and task.entered.wait(WAIT)
    uid = task.taskUID
    calls = {{
        "stop": lambda: (mgr._StopFW(), mgr._IsLcErrorFree()),
        "look-up": lambda: mgr._GetXTask(uid),
        "task join": lambda: mgr._JoinTasks([uid], 60000),
    }}
    inside = threading.Event()
    def loop():
        while True:
            inside.set()
            calls[{op!r}]()
    threading.Thread(target=loop, daemon=True).start()
    assert inside.wait(WAIT)
    time.sleep(0.2)
    # the interpreter ends without a join; the running task is asked to stop at exit
    task.stop.set()
    """, utask=True, timeout=90, exit_output=True)
    assert "Fatal Python error" not in out


def test_a_main_thread_that_used_the_task_api_joins_and_gets_its_answer(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    # the main thread asks for its own task: the task manager encloses it
    assert mgr._GetCurXTask() == (None, None) and mgr._GetCurRcTask() is None and mgr._GetXTask(0) is None
    t, res, done = in_thread(lambda: None)
    res = mgr._JoinFW()
    print("answer", res, flush=True)
    assert M._LcManager__sgltn is None
    """)
    assert "answer True" in out, out


def test_a_python_subclass_is_built_and_dropped_and_a_cycle_is_collected(snippet):
    run(snippet, """
    import weakref
    configure()
    LF._SetMesovokHistory(mesovok._MesovokHistory(PASS))
    class Mine(M):
        pass
    m = Mine(PASS, None, None)
    assert M._LcManager__sgltn is m and m._LcManager__gi is not None
    m.cycle = m              # a cycle through the manager, and the guard holds the manager too
    ref = weakref.ref(m)
    m.CleanUpByOwnerRequest(PASS)
    assert M._LcManager__sgltn is None and m._LcManager__gi is None
    del m
    gc.collect()
    assert ref() is None
    """)
