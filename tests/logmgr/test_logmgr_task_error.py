"""The calling task's current error, read and cleared through the log manager."""

from logmgr_helpers import run


def test_current_task_error_queries(snippet):
    res = run(snippet, """
        set_logging(rel=False)

        class Conn(fakes.Fumiro):
            _currentError = "public-error"
            def _ClearCurrentError(self):
                return True

        pxy = Proxy(task=None)
        lm, _ = install(pxy)
        # no task information: none, none, false
        assert lm._GetCurrentXTaskError() is None and lm._ClearCurrentXTaskError() is False
        assert lm._GetCurrentXTaskErrorEntry(1) is None

        pxy.task = TaskInfo(1, conn=Conn())
        assert gofeze._GetCurrentXTaskError() == "public-error"  # through the logging interface
        assert gofeze._ClearCurrentXTaskError() is True
        assert lm._GetCurrentXTaskErrorEntry(None) is None
        assert lm._GetCurrentXTaskErrorEntry("1") is None
        print("CODE445", code("VFE_00445"))
        assert lm._GetCurrentXTaskErrorEntry(1) is None
        lm._AddLog(LT.XERR, "current-one", 5)
        cur = pxy.task.taskError.cur
        assert lm._GetCurrentXTaskErrorEntry(cur.uniqueID) is cur
        print("CODE446", code("VFE_00446"))
        assert lm._GetCurrentXTaskErrorEntry(cur.uniqueID + 1000) is None

        # a task that drives no executable task: only the entry query serves it
        pxy.task.isDrivingXTask = False
        assert lm._GetCurrentXTaskError() is None and lm._ClearCurrentXTaskError() is False
        assert lm._GetCurrentXTaskErrorEntry(cur.uniqueID) is cur
        # cease mode: nothing, without a report
        pxy.task.isInLcCeaseMode = True
        assert lm._GetCurrentXTaskErrorEntry(cur.uniqueID) is None
        assert all_released(pxy)
        lm.CleanUp()
        n = len(pxy.infos)
        assert lm._GetCurrentXTaskErrorEntry(cur.uniqueID) is None and len(pxy.infos) == n
    """)
    out = res.stdout
    c445 = out.split("CODE445 ")[1].split()[0]
    c446 = out.split("CODE446 ")[1].split()[0]
    assert out.count(c445) == 2 and out.count(c446) == 2
