"""The log summary and the log manager's shut-down line."""

from logmgr_helpers import run

COUNTS0 = "Log summary (fatal:0, errors:0, warnings:0, info:0)"
DASH = "-" * 80


def test_fresh_counts_and_cleared_history(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        lm._PrintSummary()
        print("--")
        lm._AddLog(LT.XERR, "e1", 5)
        lm._AddLog(LT.ERR, "e2", -1234)
        lm._PrintSummary()
        print("--")
        lm._ClearLogHistory()
        assert len(lm._Fumut__d.counter) == 0  # the keys are gone, the counts read 0
        lm._PrintSummary()
    """)
    first, second, third = res.stdout.split("--\n")
    assert COUNTS0 in first and first.count("\x1b[31m") == 0
    assert "Log summary (fatal:0, errors:2, warnings:0, info:0)" in second
    assert COUNTS0 in third


def test_fatal_block_in_development_mode(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        lm._AddLog(LT.FTL, "boom-line", -1234)
        print("==")
        lm._PrintSummary()
    """)
    out = res.stdout.split("==\n")[1]
    assert out.startswith("\x1b[31m")
    lines = out.replace("\x1b[31m", "").replace("\x1b[0m", "").rstrip("\n").split("\n")
    count_line = "Log summary (fatal:1, errors:0, warnings:0, info:0)"
    assert lines[0] == count_line and lines[-1] == count_line
    block = [ln for ln in lines[1:-1] if ln]
    # framed by a line holding only the marker, every inner line carries it in front
    assert block[0] == ">>>" and block[-1] == ">>>", block
    assert all(ln.startswith(">>> ") for ln in block[1:-1]) and len(block) > 3
    assert any("boom-line" in ln for ln in block)


def test_dropped_first_fatal_log_and_release_mode(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        lm._AddLog(LT.FTL, "gone-fatal", -1234)
        d = lm._Fumut__d
        d.firstFatalLog._ForceCleanUp()
        print("==")
        lm._PrintSummary()
        assert d.firstFatalLog is None
    """)
    out = res.stdout.split("==\n")[1]
    assert ">>>" not in out and "\x1b[31m" not in out and "fatal:1" in out


def test_shut_down_with_start_up_book_in_release_mode(snippet):
    res = run(snippet, """
        set_logging(rel=True, fw=LL.eKPI)  # the early console logger applies its level to KPI lines
        book = fiplud._KpiLogBook._CreateStartupKPI(_ELcKpiID.eFwStartRequest)
        book.AddKPI(_ELcKpiID.eTextDBFirstFetch)
        lm, pxy = install()
        assert book.IsAddedKPI(_ELcKpiID.eGofezeCreate)
        lm._PrintSummary(True)  # no destroy mark yet: no KPI line
        print("==")
        Fumut._DepInjection(CMD.eDeInject)
        assert AbsFumut.GetInstance() is None and not lm.isValid
        assert book.IsAddedKPI(_ELcKpiID.eGofezeDestroy)
    """)
    before, after = res.stdout.split("==\n")
    assert before.startswith("\n" + DASH + "\n" + COUNTS0 + "\n" + DASH)
    assert before.count(DASH) == 2 and "Time from first text fetch" not in before
    assert "Log manager shut down; it ran for" in after
    assert after.count(DASH) == 2 and "Time from first text fetch to end of logging:" in after
    kpi = [ln for ln in after.splitlines() if "Time from first text fetch" in ln][0]
    assert kpi.split(": ", 1)[1].count(":") == 2  # h:mm:ss.mmm


def test_clean_up_without_start_up_book(snippet):
    res = run(snippet, """
        set_logging(rel=False)
        lm, pxy = install()
        d = lm._Fumut__d
        lm.CleanUp()
        assert AbsFumut.GetInstance() is None and not d.isValid and d.counter is None
        assert not lm._PcIsSizerimSet() and lm._Fumut__d is None
        lm._PrintSummary()  # a cleaned-up log manager prints nothing
    """)
    assert "Log summary" not in res.stdout and "shut down" not in res.stdout
