"""Requests of the logging interface reach the registered log manager and take their roads."""

from logmgr_helpers import run


def test_user_error_through_the_logging_interface(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        fomaba._XLogErrorEC("boom-1", 5)
        d = lm._Fumut__d
        rec = pxy.task.taskError
        assert d.counter[60] == 1, dict(d.counter)
        assert rec.cur is not None and rec.cur.shortMessage == "boom-1"
        assert rec.cur.uniqueID > 0 and rec.cur.errorImpact == EI.eByUserError
        assert all_released(pxy) and len(pxy.infos) == 1
        assert d._Mipok__nl == 0 and d.pendingTaskID is None and d.subSeqXcp is None
        print("DONE")
    """)
    assert "boom-1" in res.stdout and "DONE" in res.stdout


def test_fatal_errors_answer_the_die_exception(snippet):
    run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        # Task API: the public task exception, raised by the logging interface in the task.
        try:
            fomaba._XLogFatalEC("die-api", 7)
        except XTskXcp as xcp:
            first = pxy.task.taskError.cur
            assert first.isFatalError and xcp.impl._uniqueID == first.uniqueID
        else:
            raise AssertionError("no task exception raised")
        # Framework type, another task: a _DieException around the log exception.
        pxy.task = TaskInfo(2)
        die = lm._AddLog(LT.FTL, "die-fw", -1234)
        assert isinstance(die, somnir._DieException), die
        logxcp = die._enclosedLogXcp
        assert isinstance(logxcp, mepuzel._MepuzelFatal)
        assert die.uniqueID == logxcp.uniqueID == pxy.task.taskError.cur.uniqueID
        assert die.ToString().startswith("_DieException[%d]\\n\\n" % die.uniqueID)
        assert lm._Fumut__d.firstFatalLog is not None and lm._Fumut__d.firstFatalLog.isValid
        assert all_released(pxy)
        die.CleanUp()
        assert die.shortMessage is None and die.uniqueID is None and die.ToString() is None
    """)


def test_level_filter_and_exception_line(snippet):
    res = run(snippet, """
        set_logging(rel=False, fw=LL.eError, user=LL.eInfo)
        lm, pxy = install()
        d = lm._Fumut__d
        fomaba._XLogDebug("debug-dropped")
        fomaba._XLogInfo("info-passes")
        assert lm._AddLog(LT.WNG, "fw-warning-dropped") is None
        gofeze._PrintException(ValueError("xcp-line"))
        assert d.counter[30] == 1 and d.counter[20] == 0 and d.counter[50] == 0, dict(d.counter)
        assert d.counter[70] == 0  # the exception line counts nothing
        assert len(pxy.infos) == 0  # none of them asked the proxy
    """)
    assert "info-passes" in res.stdout and "xcp-line" in res.stdout
    assert "dropped" not in res.stdout
    xcp_line = [ln for ln in res.stdout.splitlines() if "xcp-line" in ln][0]
    assert xcp_line.startswith("\x1b[31m") and "MainThread" in xcp_line


def test_free_type_by_level(snippet):
    res = run(snippet, """
        lm, pxy = install()
        out = {}
        for lvl in LL:
            set_logging(rel=False, fw=lvl)
            fanibil._LogConfig()  # the log manager reads the configuration it was created with
            d = lm._Fumut__d
            # a fresh manager per level: the level lives in the data's configuration copy
            lm.CleanUp()
            lm, pxy = install()
            before = lm._Fumut__d.counter[0]
            lm._AddLog(LT.FREE, "free-%s" % lvl.name)
            out[lvl.name] = lm._Fumut__d.counter[0] - before
        print(out)
        assert out == {"eFatal": 0, "eError": 0, "eWarning": 0, "eKPI": 1, "eInfo": 1, "eDebug": 1, "eTrace": 1}
    """)
    assert "free-eKPI" in res.stdout and "free-eError" not in res.stdout


def test_requests_after_clean_up_go_to_the_early_logger(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        lm.CleanUp()
        assert AbsFumut.GetInstance() is None and not lm.isValid
        assert lm._AddLog(LT.ERR, "after-cleanup-direct", -1234) is None
        lm.CleanUp()  # a second clean-up does nothing
        fomaba._XLogErrorEC("after-cleanup-early", 5)
        assert pxy.infos == []
        assert lm.ToString() == "" and lm._GetCurrentXTaskError() is None
        assert lm._ClearCurrentXTaskError() is False
    """)
    assert "after-cleanup-direct" not in res.stdout
    assert "after-cleanup-early" in res.stdout


def test_construction_refusals(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        assert Fumut._GetInstance() is None and AbsFumut.GetInstance() is None
        print("A", code("VFE_00438"))
        bad = Proxy(task=TaskInfo(1)); bad.failed = True
        assert Fumut._GetInstance(bad, _Mapip()) is None
        assert Fumut._GetInstance(Proxy(), _Mapip(valid=False)) is None
        print("B")
        assert Fumut._GetInstance(Proxy(), _Mapip(fw=LL.eTrace)) is None  # differs from the configuration
        print("C", code("VFE_00462"))
        lm, pxy = install()
        assert Fumut._GetInstance(None, None) is lm  # answered unchanged, nothing constructed
        second = Fumut(Proxy(), _Mapip())
        assert not second.isValid and AbsFumut.GetInstance() is lm
        second.CleanUp()
        assert AbsFumut.GetInstance() is lm
        print("D", code("VFE_00437"))
    """)
    out = res.stdout
    a, b = out.index("A "), out.index("B\n")
    vfe438 = out[a:].split()[1]
    assert out[a:b].count(vfe438) == 1 + 2  # the marker line itself and one line per refusal
    c = out.index("C ")
    assert out[c:].split()[1] in out[b:c]
    d = out.index("D ")
    assert out[d:].split()[1] in out[c:d]


def test_enclosing_thread_and_missing_task_information(snippet):
    res = run(snippet, """
        set_logging(rel=False)

        class Bag:
            enclosing = True

        fakes.RegisterEnclosedThreadsQuery(lambda: Bag.enclosing)
        lm, pxy = install()
        assert lm._AddLog(LT.XERR, "while-enclosing", 5) is None
        assert pxy.infos == [] and pxy.task.taskError.calls == []
        fl = lm._AddLog(LT.FTL, "created-while-enclosing", -1234, gofezeOpOption_=OPT.eCreateLogOnly)
        assert isinstance(fl, zarlez._FatalLog) and fl.dtaskName == "MainThread" and fl.uniqueID > 0
        assert pxy.infos == []

        Bag.enclosing = False
        pxy.task = None  # the proxy has no task information for this thread
        d = lm._Fumut__d
        d.SetPendingTaskID(77)
        assert lm._AddLog(LT.XERR, "without-task-info", 5) is None
        assert d.pendingTaskID is None and d.counter[60] == 0 and d.counter[70] == 1
    """)
    assert "while-enclosing" in res.stdout and "without-task-info" in res.stdout
    assert "created-while-enclosing" not in res.stdout


def test_a_thread_in_the_task_utilities_bag_is_being_enclosed(snippet):
    # The log manager asks the real bag of auto-enclosed threads when no query stands in for it.
    res = run(snippet, """
        set_logging(rel=False)
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe
        bag = marufe._AutoEnclosedThreadsBag
        bag._DepInjection(sidalir._EDepInjCmd.eInject)
        bag._AddPyThread(threading.current_thread())
        lm, pxy = install()
        assert lm._AddLog(LT.XERR, "while-in-the-bag", 5) is None
        assert pxy.infos == [] and pxy.task.taskError.calls == []
        bag._RemovePyThread(threading.current_thread())
        assert lm._AddLog(LT.XERR, "after-the-bag", 5) is None
        assert len(pxy.infos) == 1
    """)
    assert "while-in-the-bag" in res.stdout and "after-the-bag" in res.stdout


def test_a_filtered_request_is_dropped_before_the_log_manager_builds_anything(snippet):
    run(snippet, """
        set_logging(rel=False, fw=LL.eWarning, user=LL.eInfo)
        lm, pxy = install()
        d = lm._Fumut__d
        infos = len(pxy.infos)
        # As every request does, a filtered one switches the virtual system exit off first.
        kafura._SetVSystemExitStatus(True)
        assert kafura._IsVSystemExitEnabled()
        for call in (lambda: gofeze._LogInfo("dropped"), lambda: gofeze._XLogDebug("dropped"),
                     lambda: fomaba._XLogDebug("dropped")):
            call()
            assert not kafura._IsVSystemExitEnabled()
            kafura._SetVSystemExitStatus(True)
        # Nothing was asked of the life cycle, counted or kept.
        assert len(pxy.infos) == infos and d.counter[30] == 0 and d.counter[20] == 0
        # A request whose level is enabled reaches the log manager.
        fomaba._XLogInfo("kept")
        assert d.counter[30] == 1
    """)
