"""Error requests of many threads at once: no deadlock, no lost line, no lock left behind."""

import pytest

from logmgr_helpers import run


def test_errors_from_many_threads(snippet):
    res = run(snippet, """
        import time
        set_logging(rel=False)

        class SlowRecord(ErrRecord):
            def _OnErrorNotification(self, errLog_):
                time.sleep(0)  # lets other threads run while the API lock is held
                return super()._OnErrorNotification(errLog_)

        N, M = 8, 25
        pxy = Proxy(task=None)
        lm, _ = install(pxy)
        barrier = threading.Barrier(N)

        def worker(i):
            # an enclosed task: each new user error replaces the current one and is processed
            pxy.by_thread[threading.get_ident()] = TaskInfo(i + 1, record=SlowRecord(owner=i + 1), auto=True)
            barrier.wait(timeout=30)
            for j in range(M):
                fomaba._XLogErrorEC("line-t%d-j%d" % (i, j), 5)
                fomaba._XLogInfo("info-t%d-j%d" % (i, j))

        in_threads(worker, N, timeout=60)
        d = lm._Fumut__d
        assert d.counter[60] == N * M and d.counter[30] == N * M, dict(d.counter)
        assert d._Mipok__nl == 0 and d.pendingTaskID is None and d.subSeqXcp is None
        assert len(pxy.infos) == N * M and all_released(pxy)
        # the lock is free for the next request
        pxy.task = TaskInfo(100)
        lm._AddLog(LT.XERR, "after-all", 5)
        print("DONE")
    """)
    lines = res.stdout.splitlines()
    for kind in ("line", "info"):
        seen = [ln.split("%s-t" % kind)[1].split("\x1b")[0] for ln in lines if "%s-t" % kind in ln]
        assert len(seen) == 8 * 25 and len(set(seen)) == 8 * 25, (kind, len(seen))
    assert "after-all" in res.stdout and "DONE" in res.stdout


def test_fatal_errors_from_many_threads(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        N = 8
        pxy = Proxy(task=None)
        lm, _ = install(pxy)
        barrier = threading.Barrier(N)
        raised = []

        def worker(i):
            pxy.by_thread[threading.get_ident()] = TaskInfo(i + 1)
            barrier.wait(timeout=30)
            fomaba._XLogErrorEC("user-t%d" % i, 5)
            try:
                fomaba._XLogFatalEC("fatal-t%d" % i, 7)
            except XTskXcp:
                raised.append(i)
            fomaba._XLogErrorEC("late-t%d" % i, 6)  # the task holds a fatal error already

        in_threads(worker, N, timeout=60)
        assert sorted(raised) == list(range(N))
        d = lm._Fumut__d
        assert d.counter[70] == N and d.counter[60] == 2 * N, dict(d.counter)
        assert d._Mipok__nl == 0 and d.pendingTaskID is None and d.subSeqXcp is None
        assert all_released(pxy)
        for ti in pxy.by_thread.values():
            assert ti.taskError.cur.isFatalError and len(ti.taskError.calls) == 2
        print("DONE")
    """)
    for i in range(8):
        assert res.stdout.count("user-t%d\x1b" % i) == 1 and res.stdout.count("late-t%d\x1b" % i) == 1
    assert "DONE" in res.stdout


# Where a request meets an exception: while its entry is built (the task name cannot be read), or
# after its processing, when the proxy information refuses its release.
RAISING = {
    "building-the-entry": """
        class Broken(TaskInfo):
            @property
            def dtaskName(self):
                raise RuntimeError("no name")

            @dtaskName.setter
            def dtaskName(self, v):
                pass

        pxy = Proxy(task=Broken(1))
    """,
    "releasing-the-proxy-information": """
        class Unreleasable(ProxyInfo):
            def CleanUp(self):
                self.cleanups += 1
                raise RuntimeError("no release")

        class OnceBroken(Proxy):
            def _PxyGetCurProxyInfo(self):
                if self.infos:
                    return super()._PxyGetCurProxyInfo()
                pi = Unreleasable(self.task, self.main)
                self.infos.append(pi)
                return pi

        pxy = OnceBroken(task=TaskInfo(1))
    """,
}


@pytest.mark.parametrize("where", sorted(RAISING))
def test_an_exception_inside_a_request_gives_the_lock_back(snippet, where):
    res = run(snippet, RAISING[where] + """
        set_logging(rel=False)
        lm, _ = install(pxy)
        try:
            lm._AddLog(LT.XERR, "first-request", 5)
        except RuntimeError as e:
            assert str(e) in ("no name", "no release"), e
        else:
            raise AssertionError("the exception did not reach the caller")
        d = lm._Fumut__d
        assert d._Mipok__nl == 0 and d.pendingTaskID is None and all_released(pxy)

        # another thread's error request is served at once
        done = threading.Event()
        def other():
            pxy.by_thread[threading.get_ident()] = TaskInfo(2)
            lm._AddLog(LT.XERR, "from-other-thread", 5)
            done.set()
        t = threading.Thread(target=other)
        t.start()
        assert done.wait(30), "the API lock was left taken"
        t.join(30)
        print("DONE")
    """)
    assert "from-other-thread" in res.stdout and "first-request" not in res.stdout


def test_a_forked_child_logs_although_a_parent_thread_held_the_lock(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        d = lm._Fumut__d
        def child():
            # only the forking thread exists here: the holder's lock level must not block the child
            lm._AddLog(LT.XERR, "from-the-child", 5)
            return d._Mipok__nl == 0 and pxy.task.taskError.cur is not None
        with held_by_another_thread(d.LockApi, d.UnlockApi):
            assert in_forked_child(child, timeout=60) == 0
        print("DONE")
    """)
    assert "from-the-child" in res.stdout and "DONE" in res.stdout
