"""The error-report processor's own operations: error logs by type, set-up and the die exception."""

from logmgr_helpers import run


def test_create_zarlez_by_log_type(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        S = somnir._Somnir
        for lt in (LT.WNG, LT.KPI, LT.INF, LT.XWNG):
            assert S._CreateZarlez("t", 1, fanibil._LogUtil.GetLogTypeGroup(lt), lt, "m") is None
        for lt in (LT.ERR, LT.ERR_NSY, LT.XERR):
            e = S._CreateZarlez("t", 1, LT.ERR, lt, "m-err", None, -1234, ValueError("x"), "tb")
            assert type(e) is zarlez._Zarlez and e.logType == lt and e.shortMessage == "m-err"
        x = ValueError("sys-op")
        fl = S._CreateZarlez("t", 1, LT.FTL, LT.XFTL_SOX, "m-sox", None, 5, x, "the traceback")
        assert isinstance(fl, zarlez._FatalLog)
        logxcp = fl._mepuzelEnclosedBy
        assert isinstance(logxcp, mepuzel._MepuzelSystemOpXCP) and fl.isFwApiLog
        assert isinstance(S._CreateZarlez("t", 1, LT.FTL, LT.FTL_BU, "m")._mepuzelEnclosedBy, mepuzel._MepuzelBadUse)
        print("CODE", code("VFE_00453"))
        assert S._CreateZarlez("t", 1, LT.ERR, LT.FTL, "m") is None
    """)
    c = res.stdout.split("CODE ")[1].split()[0]
    assert res.stdout.count(c) == 2


def test_set_up_and_die_exception(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        T = somnir._Somnir._EDieExceptionTarget
        assert (T.eBeprak, T.eRESERVED) == (0, 1) and Fumut._EDieExceptionTarget is T
        assert somnir._Somnir._Somnir__dieXcpTgt is None
        p = somnir._Somnir()
        a, b = object(), object()
        assert p._RPSetUp(a) and p._RPSetUp(b) and p._Somnir__pd is b
        assert somnir._Somnir._Somnir__dieXcpTgt is T.eBeprak
        p._CleanUp()
        assert p._Somnir__pd is None and somnir._Somnir._Somnir__dieXcpTgt is T.eBeprak

        x = mepuzel._MepuzelFatal(shortMsg_="die-short")
        die = somnir._DieException(x)
        assert isinstance(die, kenuva._Kenuva) and die.shortMessage == "die-short"
        assert die._enclosedLogXcp is x and die.uniqueID == x.uniqueID
        try:
            somnir._DieException(ValueError("no log exception"))
        except SystemExit as e:
            print("EXIT", e)
        else:
            raise AssertionError("no system exit in development mode")
        kenuva._Kenuva._DepInjection(CMD.eInject, True)  # release mode: reported silently
        bad = somnir._DieException(ValueError("no log exception"))
        assert bad.shortMessage is None and bad._DieException__isInvalid
    """)
    assert "EXIT Bad enclosed exception objetc ValueError." in res.stdout


def test_processing_before_set_up(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        p = somnir._Somnir()
        e = zarlez._Zarlez(LT.ERR, shortMsg_="too-early")
        info = ProxyInfo(TaskInfo(1), None)
        print("CODE", code("VFE_00454"))
        assert p._RPProcessZarlez(e, info, False) is None
        assert info.cleanups == 1 and info.curTaskInfo.taskError.calls == [] and e.errorImpact is None
    """)
    c = res.stdout.split("CODE ")[1].split()[0]
    assert res.stdout.count(c) == 2 and "too-early" not in res.stdout


def test_processor_class_and_its_class_map(snippet):
    run(snippet, """
        set_logging(rel=False)
        S = somnir._Somnir
        assert issubclass(Fumut, S) and issubclass(Fumut, AbsFumut)
        lm, pxy = install()
        assert isinstance(lm, S) and isinstance(lm, AbsFumut)
        assert S._PcIsSizerimSet(lm) is True and S._PcGetSizerim(lm) is pxy  # the processor's operations serve it

        m = S._Somnir__logXcpClassMap
        assert Fumut._Somnir__logXcpClassMap is m
        assert m == {LT.FTL: mepuzel._MepuzelFatal, LT.FTL_BU: mepuzel._MepuzelBadUse,
                     LT.FTL_IE: mepuzel._MepuzelImplError, LT.FTL_NIY: mepuzel._MepuzelNotImplemented,
                     LT.FTL_SOE: mepuzel._MepuzelSystemOpERR, LT.FTL_SOX: mepuzel._MepuzelSystemOpXCP,
                     LT.XFTL: mepuzel._MepuzelFatal, LT.XFTL_SOX: mepuzel._MepuzelSystemOpXCP}
        # The processor takes the log exception class from the map.
        class MyBadUse(mepuzel._MepuzelBadUse):
            pass
        m[LT.FTL_BU] = MyBadUse
        fl = S._CreateZarlez("t", 1, LT.FTL, LT.FTL_BU, "m")
        assert type(fl._mepuzelEnclosedBy) is MyBadUse
        del m[LT.FTL_IE]
        assert S._CreateZarlez("t", 1, LT.FTL, LT.FTL_IE, "m") is None
    """)


def test_self_enclosure_is_a_bad_use_raised_by_the_log_manager(snippet):
    # A log exception that would enclose itself is refused with a bad-use report: while the log
    # manager exists the report raises its exception, and nothing is enclosed.
    run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        x = mepuzel._MepuzelFatal(shortMsg_="x")
        try:
            x._SetEnclosedLogXcp(x)
            raise AssertionError("not refused")
        except somnir._DieException as die:
            report = die._enclosedLogXcp
            assert report.isBadUseException and "would enclose itself" in report.shortMessage
        assert x._nestedLogXcp is None and x._enclosedXcp is None
        x.CleanUp()
    """)
