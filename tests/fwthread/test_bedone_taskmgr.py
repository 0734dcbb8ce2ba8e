"""Framework threads built by the task manager through its factory seam: this deliverable registers
the factory when it loads, so the manager's threads and the threads it encloses are real framework
threads on real host threads."""

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from fw_helpers import *
from fw_helpers import _Sotuf
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades
tm = kamades._Kamades()
tm._InjectSizerim(Proxy())
"""


run = snippet_runner(PRELUDE, ok="last", timeout=60)


def test_manager_runs_joins_and_encloses_framework_threads(snippet):
    run(snippet, """
        got = []
        def work(a, b=0):
            got.append((a, b, threading.current_thread().name))
        def boom():
            raise ValueError("boom")
        tid = tm._CreateThread(thrdTgtCIF_=_Sotuf(work), args_=[1], kwargs_={"b": 2}, taskName_="Worker", bStart_=True)
        assert isinstance(tid, int)
        assert tm._JoinTask(tid, timeout_ms(10000))
        t = tm._GetTask(tid, False)
        assert type(t).__name__ == "_Bedone" and t.isDone
        assert got == [(1, 2, t.dtaskName)] and t.dtaskName.endswith(str(tid))  # generated, not "Worker"
        # a raising target: the thread ends failed and the join still answers
        fid = tm._CreateThread(thrdTgtCIF_=_Sotuf(boom), bStart_=True)
        assert tm._JoinTask(fid, timeout_ms(10000))
        assert tm._GetTask(fid, False).isFailed
        # a host thread the manager meets for the first time is enclosed by a framework thread
        res = []
        th = threading.Thread(target=lambda: res.append(tm._GetCurTask(True)))
        th.start(); th.join(10)
        assert type(res[0]).__name__ == "_Bedone" and res[0].dHThrd is th and res[0].isEnclosingPyThread
        tm.CleanUp()
    """)
