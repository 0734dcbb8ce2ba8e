"""The time utilities the log manager relies on: stop watch, spans and the start-up KPI book."""

from logmgr_helpers import run


def test_stop_watch_and_kpi_book(snippet):
    run(snippet, """
        F = fiplud._Fiplud
        assert (F.TICKS_PER_SECOND, F.TICKS_PER_MSECOND, F.TICKS_PER_USECOND, F.TICKS_PER_NSECOND) == (10**9, 10**6, 10**3, 1)
        t0 = F.GetCurTicksNS(); assert F.GetCurTicksNS() >= t0

        sw = fiplud._StopWatch()
        sw.Restart(); sw.Stop()
        td = sw.timeDelta
        assert td.totalMS >= 0 and sw.timeDelta.totalNS == td.totalNS  # stopped: the span stays
        sw.CleanUp()
        assert sw.timeDelta is None and not sw.isValid

        K = _ELcKpiID
        assert fiplud._KpiLogBook._GetStartupKPI() is None
        book = fiplud._KpiLogBook._CreateStartupKPI(K.eFwStartRequest)
        assert fiplud._KpiLogBook._GetStartupKPI() is book and book.IsAddedKPI(K.eFwStartRequest)
        assert book.AddKPI(K.eTextDBFirstFetch, usTimeTicksKPI_=1_000_000)
        assert book.AddKPI(K.eGofezeCreate, usTimeTicksKPI_=3_500_000 + 86_400_000_000)
        span = book.GetKpiTimeDelta(K.eGofezeCreate, K.eTextDBFirstFetch)
        assert span.totalMS == 2_500 + 86_400_000 and str(span.timeParts) == "1d 0:00:02.500"
        assert "{}".format(span.timeParts) == "1d 0:00:02.500"
        span.CleanUp()
        assert span.timeParts is None and span.totalMS is None
        assert book.GetKpiTimeDelta(K.eGofezeDestroy, K.eTextDBFirstFetch) is None  # mark missing
        assert not book.AddKPI(K.eGofezeDestroy, usTimeTicksKPI_="soon") and not book.AddKPI([])

        # one mark: the span from the book's start, the earliest moment it holds (a mark recorded
        # with an earlier time stamp than the book's opening included), never negative
        now = F.GetCurTimeUS()
        assert book.GetKpiTimeDelta(K.eFwStartRequest).totalMS >= 0
        assert book.AddKPI(K.eTextDBCreate, usTimeTicksKPI_=2_000_000)
        assert book.GetKpiTimeDelta(K.eTextDBCreate).totalMS == 1_000       # from eTextDBFirstFetch
        assert book.GetKpiTimeDelta(K.eFwStartRequest).totalUS >= now - 1_000_000 - 1_000

        newer = fiplud._KpiLogBook._CreateStartupKPI(K.eFwStartRequest)
        assert not book.isValid and not book.IsAddedKPI(K.eFwStartRequest)
        newer.CleanUp()
        assert fiplud._KpiLogBook._GetStartupKPI() is None
    """)


def test_start_up_book_lets_go_of_its_marks_at_exit(snippet):
    # The start-up book lives in the runtime for the whole process; its marks (any objects) are let
    # go while the interpreter still runs, so that no object is left behind when it has finished.
    r = snippet("""
        import tarvikrte
        from tarvikrte._rfwpia import fiplud
        from tarvikrte._rfw.fwssys.fwcore.config import gurase
        mark = gurase._SSConfigLogging(1, None, None)  # any object, here a runtime object
        book = fiplud._KpiLogBook._CreateStartupKPI(mark)
        assert book.isValid and book.IsAddedKPI(mark)
        del book, mark
    """)
    assert r.returncode == 0 and "leaked" not in r.stderr, r.stderr


def test_an_interrupt_while_a_mark_is_hashed_is_not_lost(snippet):
    # A mark's hash may run Python code, where a Ctrl-C can land: the book does not take that mark,
    # but the keypress reaches the program as an interrupt of its own instead of being cleared with
    # the failed look-up.
    run(snippet, """
        class Pressed:
            def __hash__(self):
                raise KeyboardInterrupt

        book = fiplud._KpiLogBook._CreateStartupKPI(_ELcKpiID.eFwStartRequest)
        for ask in (book.AddKPI, book.IsAddedKPI):
            try:
                answer = ask(Pressed())
                for _ in range(1000):
                    pass
            except KeyboardInterrupt:
                pass
            else:
                raise AssertionError(f"{ask.__name__}: the interrupt was lost (answered {answer!r})")
        assert not book.IsAddedKPI(Pressed) and book.IsAddedKPI(_ELcKpiID.eFwStartRequest)
        book.CleanUp()
    """)
