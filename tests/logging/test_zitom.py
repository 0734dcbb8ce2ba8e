"""Log entries: the record of one log request, its class-wide format tags and its rendering.

The cases in this process read the format tags as the class sets them when it loads; every case
that changes them, or that makes the early console logger report (which records the first fatal
error of the process), runs in a fresh interpreter.
"""

import re
import textwrap
import threading

import pytest

import tarvikrte  # noqa: F401  (loads every deliverable)
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskXPhaseID as P
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as I
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as T
from tarvikrte._rfw.fwssys.fwcore.logging.zitom import _Zitom
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _IRDLogRP
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _EColorCode as C
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _ELRType as R
from kitbase import snippet_runner

TIME_OF_DAY = re.compile(r"^\d\d:\d\d:\d\d\.\d\d\d$")
THREAD = threading.current_thread().name


@pytest.fixture
def entries():
    """Makes entries and cleans every one of them up afterwards."""
    made = []

    def make(*args, cls=_Zitom, **kwargs):
        e = cls(*args, **kwargs)
        made.append(e)
        return e

    yield make
    for e in made:
        e.CleanUp()


def render(e, line):
    """The expected text: `line` with the entry's time stamp filled in."""
    return line.format(ts=e.timestampMS)


# =============================================================================================
# The record
# =============================================================================================
class TestNewEntry:
    def test_fields_of_a_new_entry(self, entries):
        long_msg = {"detail": 1}
        e = entries(T.INF, " T1 ", 17, "  hello  ", long_msg, xrn_=4)
        assert e.isValid and not e.isInvalid
        assert e.logType is T.INF
        assert (e.dtaskName, e.dtaskUID) == ("T1", 17)
        assert e.shortMessage == "hello"
        assert e.longMessage is long_msg
        assert e.message == "hello"
        assert e.uniqueID == -1
        assert e.xrNumber == 4 and e._xrNumber == 4
        assert e.taskXPhase is P.eNA
        assert TIME_OF_DAY.match(e.timestampMS)
        for name in ("filePath", "fileName", "functionName", "lineNo", "errorImpact", "errorCode", "callstack",
                     "_errorCode2String", "_causedBySystemException", "_nestedLogXcp", "_taskInstance"):
            assert getattr(e, name) is None, name
        assert (e.isClone, e.isPendingResolution, e.hasErrorImpact, e.hasNoErrorImpact,
                e.hasNoImpactByFrcLinkage) == (False, False, False, True, False)

    @pytest.mark.parametrize(
        "log_type, color, rec_type, groups",
        [
            (T.FREE, C.NONE, R.LR_FREE, {"isFreeLog"}),
            (T.TRC, C.NONE, R.LR_TRC, set()),
            (T.DBG, C.NONE, R.LR_DBG, set()),
            (T.INF, C.NONE, R.LR_INF, set()),
            (T.KPI, C.BLUE, R.LR_KPI, {"isKPI"}),
            (T.WNG, C.YELLOW, R.LR_WNG, {"isWarning"}),
            (T.WNG_URGENT, C.RED, R.LR_WNG, {"isWarning"}),
            (T.ERR, C.RED, R.LR_ERR, {"isError", "isUserError"}),
            (T.ERR_NSY, C.RED, R.LR_ERR, {"isError", "isUserError"}),
            (T.FTL, C.RED, R.LR_FTL, {"isError", "isFatalError"}),
            (T.FTL_BU, C.RED, R.LR_FTL, {"isError", "isFatalError"}),
            (T.FTL_SOX, C.RED, R.LR_FTL, {"isError", "isFatalError"}),
            (T.FTL_NERR, C.RED, R.LR_FTL, {"isError", "isFatalError"}),
            (T.XINF, C.NONE, R.LR_INF, set()),
            (T.XKPI, C.BLUE, R.LR_KPI, {"isKPI"}),
            (T.XWNG, C.YELLOW, R.LR_WNG, {"isWarning"}),
            (T.XWNG_URGENT, C.RED, R.LR_WNG, {"isWarning"}),
            (T.XERR_NSY, C.RED, R.LR_ERR, {"isError", "isUserError"}),
            (T.XFTL_SOX, C.RED, R.LR_FTL, {"isError", "isFatalError"}),
        ],
    )
    def test_record_colour_type_and_group_queries(self, entries, log_type, color, rec_type, groups):
        e = entries(log_type, shortMsg_="m")
        rec = e._bopafe
        assert (rec._recColor, rec._recType) == (color, rec_type)
        assert rec._recItem is e
        for q in ("isError", "isUserError", "isFatalError", "isKPI", "isWarning", "isFreeLog"):
            assert getattr(e, q) is (q in groups), q
        assert e.isFwApiLog is (log_type.value < 0)

    @pytest.mark.parametrize(
        "log_type, task_name, x_task, expected",
        [
            (T.INF, "  T1  ", None, "T1"),
            (T.INF, "   ", None, THREAD),   # only blanks: none, then the thread's name
            (T.INF, None, None, THREAD),
            (T.XINF, None, None, THREAD),   # the user header shows task names as well
            (T.INF, "T1", True, "T1"),
            (T.INF, "T1", False, None),     # an explicit false drops even a given name
            (T.INF, None, False, None),
        ],
    )
    def test_task_name(self, entries, log_type, task_name, x_task, expected):
        assert entries(log_type, task_name, bXTaskTask_=x_task).dtaskName == expected

    def test_task_name_is_the_constructing_threads(self, entries):
        got = {}
        t = threading.Thread(target=lambda: got.setdefault("e", entries(T.INF)), name="logger-7")
        t.start()
        t.join(timeout=30)
        assert got["e"].dtaskName == "logger-7"

    @pytest.mark.parametrize(
        "log_type, short_msg, expected",
        [
            (T.INF, "   ", ""),
            (T.INF, None, ""),
            (T.FREE, "  x  ", "  x  "),   # a free line keeps its blanks
            (T.FREE, None, ""),
            (T.INF, 42, 42),              # no text: stored as it is
        ],
    )
    def test_short_message(self, entries, log_type, short_msg, expected):
        assert entries(log_type, shortMsg_=short_msg).shortMessage == expected

    @pytest.mark.parametrize("task_id, expected", [("12", None), (3.5, None), (12, 12)])
    def test_task_id_that_is_no_integer_becomes_none(self, entries, task_id, expected):
        e = entries(T.INF, taskID_=task_id)
        assert e.isValid and e.dtaskUID == expected

    def test_skipped_setup_gives_an_invalid_entry_without_clean_up(self, entries, capsys):
        e = entries(None, doSkipSetup_=True)
        assert e.isInvalid and not e._bCleanedUp
        assert e._bopafe is None and e.uniqueID is None
        assert capsys.readouterr().out == ""

    def test_message_falls_back_to_the_long_message(self, entries):
        e = entries(T.INF, longMsg_="long")
        e._Adapt(shortMsg_="x")
        assert e.message == "x"
        e.CleanUp()
        assert e.message is None


class TestCloneAndAdapt:
    def test_clone_shares_the_values_of_its_source(self, entries):
        src = entries(T.ERR, "T1", 5, "m", "l", xrn_=2)
        src._Adapt(uniqueID_=9, eTaskExecPhaseID_=P.eFwHandling)
        c = entries(T.INF, "other", 1, "ignored", cloneby_=src)
        for name in ("logType", "dtaskName", "dtaskUID", "shortMessage", "longMessage", "uniqueID",
                     "timestampMS", "xrNumber", "taskXPhase"):
            assert getattr(c, name) == getattr(src, name), name
        assert c._bopafe is src._bopafe
        assert c._bopafe._recItem is src
        # The two entries are independent afterwards.
        c._Adapt(shortMsg_="changed")
        assert src.shortMessage == "m"

    def test_clone_of_an_invalid_entry_is_invalid_without_report(self, entries, capsys):
        src = entries(None, doSkipSetup_=True)
        c = entries(T.INF, cloneby_=src)
        assert c.isInvalid and not c._bCleanedUp
        assert capsys.readouterr().out == ""

    def test_adapt_applies_without_validation(self, entries):
        e = entries(T.INF, "T1", 1, "m")
        e._Adapt(logType_=T.ERR, shortMsg_=7, uniqueID_=11, bCleanupPermitted_=True,
                 eTaskExecPhaseID_=P.eRblRun, taskName_="  T2 ", taskID_="x")
        assert e.isError and e.logType is T.ERR
        # The record keeps the colour and type of construction.
        assert (e._bopafe._recColor, e._bopafe._recType) == (C.NONE, R.LR_INF)
        assert (e.shortMessage, e.uniqueID, e.taskXPhase, e.dtaskName, e.dtaskUID) == (7, 11, P.eRblRun, "  T2 ", "x")

    def test_adapt_with_none_changes_nothing(self, entries):
        e = entries(T.INF, "T1", 1, "m")
        e._Adapt()
        assert (e.logType, e.shortMessage, e.uniqueID, e.taskXPhase, e.dtaskName, e.dtaskUID) == (
            T.INF, "m", -1, P.eNA, "T1", 1)

    @pytest.mark.parametrize("kwargs", [{"logType_": 30}, {"eTaskExecPhaseID_": 21}])
    def test_adapt_refuses_a_non_member_for_an_enumerated_slot(self, entries, kwargs):
        e = entries(T.INF, shortMsg_="m")
        with pytest.raises(TypeError):
            e._Adapt(shortMsg_="new", **kwargs)
        assert e.shortMessage == "m"


class TestQueriesAndCleanUp:
    @pytest.mark.parametrize(
        "log_type, tid, my_tid, mine",
        [
            (T.ERR, 5, 5, True),
            (T.ERR, 5, 6, False),
            (T.XFTL, 5, 5, True),
            (T.ERR, 5, None, False),
            (T.INF, 5, 5, False),   # no error at all
            (T.ERR, None, 5, False),
        ],
    )
    def test_own_and_foreign_task_errors(self, entries, log_type, tid, my_tid, mine):
        e = entries(log_type, taskID_=tid)
        assert e.IsMyTaskError(my_tid) is mine
        assert e.IsForeignTaskError(my_tid) is (not mine)

    def test_clean_up_empties_the_entry_and_drops_its_record(self, entries):
        e = entries(T.ERR, "T1", 5, "m")
        rec = e._bopafe
        e._Adapt(eTaskExecPhaseID_=P.eFwHandling)
        e.CleanUp()
        assert e._bCleanedUp and e.isInvalid
        assert (e.isError, e.isFwApiLog, e.uniqueID, e.logType, e.shortMessage, e.dtaskName, e._bopafe) == (
            False, False, None, None, None, None, None)
        assert e.taskXPhase is P.eNA
        assert TIME_OF_DAY.match(e.timestampMS)   # a missing time stamp renders as now
        assert e.header is None and e.ToString() == "-"
        # The record itself is not cleaned up.
        assert rec._recItem is e and rec._recType is R.LR_ERR

    @pytest.mark.parametrize("op", ["CleanUp", "_CleanUpLE", "_ForceCleanUp"])
    def test_every_clean_up_road_runs_once(self, entries, op):
        e = entries(T.INF, shortMsg_="m")
        getattr(e, op)()
        assert e._bCleanedUp and e.isInvalid
        getattr(e, op)()   # a second request does nothing
        assert e.isInvalid

    def test_set_clean_up_permission_has_no_effect(self, entries):
        e = entries(T.INF, shortMsg_="m")
        e._SetCleanUpPermission(False)
        e.CleanUp()
        assert e.isInvalid


class TestRecordProvider:
    def test_entry_is_a_record_provider(self, entries):
        e = entries(T.INF, shortMsg_="m")
        assert isinstance(e, _IRDLogRP)
        assert isinstance(e._bopafe, _Bopafe)
        assert e._bopafe is e._bopafe

    def test_record_text_is_rendered_when_read(self, entries):
        e = entries(T.INF, "T1", shortMsg_="first")
        rec = e._bopafe
        assert rec._recToStr == e._recStr == str(e) == render(e, "[{ts} INF][T1] first")
        e._Adapt(shortMsg_="second")
        assert rec._recToStr == render(e, "[{ts} INF][T1] second")

    @pytest.mark.parametrize("log_type, cleaned", [(T.INF, True), (T.WNG, True), (T.ERR, False), (T.FTL, False)])
    def test_record_clean_up_cleans_only_a_non_error_entry(self, entries, log_type, cleaned):
        e = entries(log_type, shortMsg_="m")
        e._bopafe._CleanUp()
        assert e.isInvalid is cleaned

    def test_uncleaned_entries_are_collected(self):
        import gc
        import weakref

        class Probe:
            pass

        marker = Probe()
        ref = weakref.ref(marker)
        _Zitom(T.INF, shortMsg_="m", longMsg_=marker)
        del marker
        gc.collect()
        assert ref() is None


# =============================================================================================
# The execution phases an entry carries (error headers show them by number)
# =============================================================================================
def test_execution_phases():
    assert [(p.name, p.value) for p in P] == [
        ("eNA", 0), ("eDummyRunningAutoEnclThread", 11), ("eRunningNonDrivingXTaskSyncThread", 12),
        ("eRunningNonDrivingXTaskASyncThread", 13), ("eFwHandling", 21), ("eRblSetup", 31), ("eRblTeardown", 32),
        ("eRblRun", 33), ("eRblProcIntMsg", 34), ("eRblProcIntQueue", 35), ("eRblProcExtMsg", 36),
        ("eRblProcExtQueue", 37), ("eRblMisc", 38), ("eXTaskSetup", 41), ("eXTaskTeardown", 42),
        ("eXTaskRun", 43), ("eXTaskProcIntMsg", 44), ("eXTaskProcExtMsg", 45)]
    assert {p.value for p in P if p._isRunnableExecution} == set(range(31, 39))
    assert {p.value for p in P if p._isXTaskExecution} == set(range(41, 46))
    assert [p for p in P if p._isFwHandling] == [P.eFwHandling] and [p for p in P if p._isNA] == [P.eNA]
    assert P(33) is P.eRblRun and P.eRblRun == 33
    with pytest.raises(ValueError):
        P(14)


# =============================================================================================
# Rendering with the tags of the loaded class
# =============================================================================================
class FatalLike(_Zitom):
    """An entry that supplies the hooks of the error log and the fatal log."""

    def __init__(self, *args, impact=None, ec_text=None, stack=None, cause=None, nested=None, **kwargs):
        self._v = dict(errorImpact=impact, _errorCode2String=ec_text, callstack=stack,
                       _causedBySystemException=cause, _nestedLogXcp=nested)
        super().__init__(*args, **kwargs)

    errorImpact = property(lambda self: self._v["errorImpact"])
    _errorCode2String = property(lambda self: self._v["_errorCode2String"])
    callstack = property(lambda self: self._v["callstack"])
    _causedBySystemException = property(lambda self: self._v["_causedBySystemException"])
    _nestedLogXcp = property(lambda self: self._v["_nestedLogXcp"])


BLOCKS = dict(stack="  File a\n    x()  \n\n", cause=ValueError("bad\nvalue"), nested="N1\nN2\n")
BLOCKS_TEXT = "\nCall stack:\n  File a\n    x()\nRaised by:\n\tbad\n\tvalue\nNested log exception:\n\tN1\n\tN2"


class TestRendering:
    @pytest.mark.parametrize(
        "args, kwargs, adapt, line",
        [
            # Non-errors: the compact header.
            ((T.INF, "T1"), dict(shortMsg_="hello"), {}, "[{ts} INF][T1] hello"),
            ((T.INF, "T1"), {}, {}, "[{ts} INF][T1] -"),
            ((T.INF, "T1"), dict(shortMsg_="a", longMsg_="b"), {}, "[{ts} INF][T1] a - b"),
            ((T.INF, "T1"), dict(longMsg_="b"), {}, "[{ts} INF][T1] b"),
            ((T.TRC, "T1", 3), dict(shortMsg_="t"), dict(uniqueID_=4), "[{ts} TRC][T1] t"),
            ((T.KPI, "T1"), dict(shortMsg_="k"), {}, "[{ts} KPI][T1] k"),
            ((T.WNG_URGENT, "T1"), dict(shortMsg_="w"), {}, "[{ts} WNG][T1] w"),
            ((T.XWNG_URGENT, "T1"), dict(shortMsg_="w"), {}, "[{ts} XWNG][T1] w"),
            ((T.XINF, "T1"), dict(shortMsg_="hello"), dict(eTaskExecPhaseID_=P.eFwHandling),
             "[{ts} XINF][T1] hello"),
            ((T.INF, None), dict(bXTaskTask_=False, shortMsg_="m"), {}, "[{ts} INF][" + THREAD + "] m"),
            # Free lines: no header, leading blanks removed.
            ((T.FREE,), dict(shortMsg_="   free text "), {}, "free text "),
            ((T.FREE,), {}, {}, "-"),
            # Errors: the full header; outside the framework's phases with the user tags.
            ((T.ERR, "T1", 5), dict(shortMsg_="m"), dict(uniqueID_=7), "[{ts} ERR][T1:5] m"),
            ((T.ERR_NSY, "T1", 5), dict(shortMsg_="m"), dict(eTaskExecPhaseID_=P.eXTaskRun),
             "[{ts} ERR][T1:5] m"),
            ((T.FTL, "T1"), dict(shortMsg_="m", xrn_=3), {}, "[{ts} FTL][T1] m"),
            # ... in framework handling or a runnable's callbacks with the framework tags.
            ((T.ERR, "T1", 5), dict(shortMsg_="m", xrn_=3), dict(uniqueID_=7, eTaskExecPhaseID_=P.eFwHandling),
             "[7][{ts} ERR][T1:5|3|ph21] m"),
            ((T.ERR, "T1", 5), dict(shortMsg_="m"), dict(uniqueID_=7, eTaskExecPhaseID_=P.eRblSetup),
             "[7][{ts} ERR][T1:5|-|ph31] m"),
            # A framework type is labelled by its group.
            ((T.FTL_IE, "T1"), dict(shortMsg_="m"), dict(eTaskExecPhaseID_=P.eRblMisc),
             "[{ts} FTL][T1|-|ph38] m"),
            # Task-API errors always take the user tags.
            ((T.XERR, "T1", 5), dict(shortMsg_="m", xrn_=3), dict(uniqueID_=7, eTaskExecPhaseID_=P.eFwHandling),
             "[{ts} XERR][T1:5] m"),
            ((T.XFTL_SOX, "T1", 5), dict(shortMsg_="m"), {}, "[{ts} XFTL][T1:5] m"),
        ],
    )
    def test_lines(self, entries, args, kwargs, adapt, line):
        e = entries(*args, **kwargs)
        e._Adapt(**adapt)
        assert e.ToString() == render(e, line)

    def test_header_is_the_lines_prefix(self, entries):
        e = entries(T.ERR, "T1", 5, "m")
        assert e.header == e._Zitom__GetHeader() == e._Zitom__GetHeader(True) == render(e, "[{ts} ERR][T1:5]")
        assert entries(T.FREE, shortMsg_="x").header is None

    def test_rendering_fills_in_the_renderers_thread_name(self, entries):
        e = entries(T.INF, "T1", bXTaskTask_=False, shortMsg_="m")
        assert e.dtaskName is None
        got = {}
        t = threading.Thread(target=lambda: got.setdefault("text", e._bopafe._recToStr), name="sink-1")
        t.start()
        t.join(timeout=30)
        assert got["text"] == render(e, "[{ts} INF][sink-1] m")
        assert e.dtaskName == "sink-1"
        assert e.ToString() == got["text"]

    @pytest.mark.parametrize(
        "args, adapt, hooks, line",
        [
            # Framework tags: the impact code and the error-code text in the type field.
            ((T.FTL, "T1", 5, "m"), dict(uniqueID_=7, eTaskExecPhaseID_=P.eFwHandling),
             dict(impact=I.eByFatalError, ec_text="E-1234"), "[7][{ts} FTL:EF9 E-1234][T1:5|-|ph21] m"),
            ((T.ERR, "T1", 5, "m"), dict(eTaskExecPhaseID_=P.eFwHandling),
             dict(impact=I.eByUserError), "[{ts} ERR:EF8][T1:5|-|ph21] m"),
            # The user tags show no impact.
            ((T.XERR, "T1", 5, "m"), {}, dict(impact=I.eByUserError, ec_text="E-1"), "[{ts} XERR E-1][T1:5] m"),
            # The blocks of a fatal entry.
            ((T.FTL, "T1", None, "m"), {}, BLOCKS, "[{ts} FTL][T1] m" + BLOCKS_TEXT),
            ((T.XFTL, "T1", None, "m"), {}, BLOCKS, "[{ts} XFTL][T1] m" + BLOCKS_TEXT),
            # No blocks for a user error.
            ((T.ERR, "T1", None, "m"), {}, BLOCKS, "[{ts} ERR][T1] m"),
        ],
    )
    def test_hooks_of_derived_entries(self, entries, args, adapt, hooks, line):
        e = entries(*args, cls=FatalLike, **hooks)
        e._Adapt(**adapt)
        assert e.ToString() == render(e, line)

    def test_cleaned_up_fatal_entry_renders_no_block(self, entries):
        e = entries(T.FTL, "T1", None, "m", cls=FatalLike, **BLOCKS)
        e.CleanUp()
        assert e.ToString() == "-"


# =============================================================================================
# Class-wide tags and what depends on them (fresh interpreters)
# =============================================================================================
PRELUDE = textwrap.dedent(
    """
    import contextlib, io, threading
    import tarvikrte
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskXPhaseID as P
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as T, _EErrorImpact as I
    from tarvikrte._rfw.fwssys.fwcore.logging.zitom import _Zitom
    from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as D

    NAMES = ["UniqueID", "Timestamp", "TaskName", "TaskID", "FuncName", "FileName", "LineNo",
             "Callstack", "RaisedByInfo", "EuNum", "ErrorImpact", "TExecPhase"]

    def tags(user):
        pre = "_Zitom__ufmttagIncl" if user else "_Zitom__fmttagIncl"
        return {n: getattr(_Zitom, pre + n) for n in NAMES}

    def line(e, text):
        return text.format(ts=e.timestampMS)

    class FatalLike(_Zitom):
        def __init__(self, *args, impact=None, stack=None, cause=None, nested=None, **kwargs):
            self._v = (impact, stack, cause, nested)
            super().__init__(*args, **kwargs)
        errorImpact = property(lambda self: self._v[0])
        callstack = property(lambda self: self._v[1])
        _causedBySystemException = property(lambda self: self._v[2])
        _nestedLogXcp = property(lambda self: self._v[3])
    """
)


run = snippet_runner(PRELUDE, answer="stdout")


def test_initial_tags(here):
    # It only reads the tags, as the cases above do: the worker runs it.
    run(here, """
        assert tags(False) == {n: True for n in NAMES}
        assert tags(True) == dict(UniqueID=False, Timestamp=True, TaskName=True, TaskID=True, FuncName=False,
                                  FileName=True, LineNo=True, Callstack=True, RaisedByInfo=True, EuNum=False,
                                  ErrorImpact=False, TExecPhase=False)
        assert _Zitom._Zitom__bCOFE is True and _Zitom._IsCompactOutputFormatEnabled() is True
        assert _Zitom._Zitom__bLHE is True
    """)


def test_injection_with_the_command_alone_sets_nine_framework_tags(snippet):
    run(snippet, """
        _Zitom._ClsDepInjection(D.eInject, includeEuNum_=False)   # EuNum off first
        _Zitom._ClsDepInjection(D.eInject)
        assert tags(False) == dict(UniqueID=True, Timestamp=True, TaskName=False, TaskID=False, FuncName=True,
                                   FileName=True, LineNo=True, Callstack=True, RaisedByInfo=True, EuNum=False,
                                   ErrorImpact=True, TExecPhase=True)
        assert tags(True)["TaskName"] is True   # the other set stays
    """)


def test_injection_of_the_user_set(snippet):
    run(snippet, """
        before = tags(True)
        _Zitom._DepInjection(D.eReInject, bUserFmt_=True)
        after = tags(True)
        changed = {n for n in NAMES if before[n] != after[n]}
        assert changed == {"UniqueID", "FuncName", "TaskName", "TaskID"}
        assert tags(False) == {n: True for n in NAMES}
    """)


def test_highlighting_call_changes_nothing_else(snippet):
    run(snippet, """
        before = (tags(False), tags(True))
        _Zitom._ClsDepInjection(D.eInject, False, True, False, False, False, False)
        assert _Zitom._Zitom__bLHE is False
        assert (tags(False), tags(True)) == before
        assert _Zitom._Zitom__bCOFE is True
    """)


def test_last_three_tags_keep_their_value_on_none(snippet):
    run(snippet, """
        _Zitom._ClsDepInjection(D.eInject, includeEuNum_=False, includeErrImp_=None, includeExecPhase_=False)
        t = tags(False)
        assert (t["EuNum"], t["ErrorImpact"], t["TExecPhase"]) == (False, True, False)
        _Zitom._ClsDepInjection(D.eInject, None, False, True, True, True, True, True, True, True, True, True,
                                None, False, None)
        t = tags(False)
        assert (t["EuNum"], t["ErrorImpact"], t["TExecPhase"]) == (False, False, False)
    """)


def test_settings_take_their_values_truth_and_none_leaves_an_optional_one_unset(snippet):
    run(snippet, """
        class Raising:
            def __bool__(self): raise ZeroDivisionError("no truth")

        _Zitom._ClsDepInjection(D.eInject, [1])            # the highlighting switch alone
        assert _Zitom._Zitom__bLHE is True
        _Zitom._ClsDepInjection(D.eInject, "")
        assert _Zitom._Zitom__bLHE is False
        _Zitom._ClsDepInjection(D.eInject, None, 0, "yes", [], includeEuNum_=[0], includeErrImp_=None,
                                includeExecPhase_=())
        t = tags(False)
        assert (t["UniqueID"], t["Timestamp"], t["EuNum"], t["ErrorImpact"], t["TExecPhase"]) == (
            True, False, True, True, False)
        before = (tags(False), tags(True), _Zitom._Zitom__bLHE)
        for kw in ({"bHLMode_": Raising()}, {"includeTaskName_": Raising()}, {"includeEuNum_": Raising()}):
            try:
                _Zitom._ClsDepInjection(D.eInject, **kw)
            except ZeroDivisionError:
                pass
            else:
                raise AssertionError(kw)
        assert (tags(False), tags(True), _Zitom._Zitom__bLHE) == before
    """)


def test_every_command_applies_alike(snippet):
    run(snippet, """
        seen = []
        for cmd in D:
            _Zitom._ClsDepInjection(cmd, None, True, False, False, True, False, True, False)
            seen.append(tags(True))
            _Zitom._ClsDepInjection(cmd, None, True)   # back to the defaults of the call
        assert all(s == seen[0] for s in seen) and len(seen) == len(list(D))
        assert _Zitom._Zitom__bCOFE is True
    """)


@pytest.mark.parametrize(
    "inject, make, adapt, expected",
    [
        # Full header, time stamp off and task name on: "[" takes the time stamp's place.
        ("includeTimestamp_=False, includeTaskName_=True, includeTaskID_=True",
         "_Zitom(T.ERR, 'T1', 5, 'm')", "uniqueID_=7, eTaskExecPhaseID_=P.eFwHandling",
         "[7][ERR][T1:5|-|ph21] m"),
        # Time stamp, task name and ID, function and file name all off: unique ID and label only.
        ("includeTimestamp_=False, includeFuncName_=False, includeFileName_=False",
         "_Zitom(T.ERR, 'T1', 5, 'm', xrn_=3)", "uniqueID_=7, eTaskExecPhaseID_=P.eFwHandling",
         "[7][ERR] m"),
        # ... and without a unique ID: the label only.
        ("includeTimestamp_=False, includeFuncName_=False, includeFileName_=False",
         "_Zitom(T.ERR, 'T1', 5, 'm')", "eTaskExecPhaseID_=P.eFwHandling", "[ERR] m"),
        # Function name on (none present), everything else off: "[" and the type field only.
        ("includeUniqueID_=False, includeTimestamp_=False, includeFileName_=False",
         "_Zitom(T.ERR, 'T1', 5, 'm')", "uniqueID_=7, eTaskExecPhaseID_=P.eFwHandling", "[ERR] m"),
        # Run number and phase only behind a shown task; the phase only for errors.
        ("includeTaskID_=True", "_Zitom(T.ERR, 'T1', None, 'm', xrn_=3)",
         "eTaskExecPhaseID_=P.eFwHandling", "[{ts} ERR] m"),
        ("includeTaskName_=True", "_Zitom(T.ERR, 'T1', 5, 'm', xrn_=3)",
         "eTaskExecPhaseID_=P.eFwHandling, uniqueID_=-1", "[{ts} ERR][T1|3|ph21] m"),
        ("includeTaskName_=True, includeTaskID_=True, includeExecPhase_=False",
         "_Zitom(T.ERR, 'T1', 5, 'm', xrn_=3)", "eTaskExecPhaseID_=P.eFwHandling", "[{ts} ERR][T1:5|3] m"),
        # Compact headers follow the framework set for framework types.
        ("includeTaskName_=True, includeTimestamp_=False", "_Zitom(T.INF, 'T1', 5, 'm')", "", "[INF][T1] m"),
        ("includeTaskName_=False, includeTimestamp_=False", "_Zitom(T.INF, 'T1', 5, 'm')", "", "[INF] m"),
        ("includeTaskName_=False", "_Zitom(T.INF, 'T1', 5, 'm')", "", "[{ts} INF] m"),
        # A framework error outside the framework's phases reads the user set (unchanged here).
        ("includeTaskName_=False, includeTimestamp_=False", "_Zitom(T.ERR, 'T1', 5, 'm')", "",
         "[{ts} ERR][T1:5] m"),
    ],
)
def test_framework_tags_in_the_rendering(snippet, inject, make, adapt, expected):
    run(snippet, f"""
        _Zitom._ClsDepInjection(D.eInject, {inject})
        e = {make}
        e._Adapt({adapt})
        assert e.ToString() == line(e, {expected!r}), (e.ToString(), {expected!r})
    """)


def test_task_name_tag_off_leaves_no_task_name(snippet):
    run(snippet, """
        _Zitom._ClsDepInjection(D.eInject, includeTaskName_=False, includeTimestamp_=False)
        e = _Zitom(T.INF, shortMsg_="m")
        assert e.dtaskName is None and e.ToString() == "[INF] m" and e.dtaskName is None
        x = _Zitom(T.XINF, shortMsg_="m")      # the user set still shows task names
        assert x.dtaskName == threading.current_thread().name
    """)


def test_user_tags_in_the_rendering(snippet):
    run(snippet, """
        _Zitom._ClsDepInjection(D.eInject, None, True, includeTimestamp_=False, includeTaskName_=True,
                                includeCallstack_=False, includeEuNum_=True, includeErrImp_=True,
                                includeExecPhase_=True)
        e = FatalLike(T.XFTL, "T1", 5, "m", xrn_=2, impact=I.eByAbortCmd, stack="S", cause="C", nested="N")
        e._Adapt(uniqueID_=3, eTaskExecPhaseID_=P.eXTaskRun)
        expected = "[3][XFTL:EFA][T1|2|ph43] m\\nRaised by:\\n\\tC\\nNested log exception:\\n\\tN"
        assert e.ToString() == expected, e.ToString()
        # A framework fatal entry uses the framework set for its blocks (call stack shown).
        f = FatalLike(T.FTL, "T1", None, "m", stack="S", nested="N")
        assert f.ToString().endswith("m\\nCall stack:\\nS\\nNested log exception:\\n\\tN"), f.ToString()
    """)


def test_callstack_and_raised_by_tags_off_keep_the_nested_block(snippet):
    run(snippet, """
        _Zitom._ClsDepInjection(D.eInject, includeCallstack_=False, includeRaisedByInfo_=False,
                                includeTaskName_=True)
        e = FatalLike(T.FTL, "T1", None, "m", stack="S", cause="C", nested="N")
        e._Adapt(eTaskExecPhaseID_=P.eFwHandling)
        assert e.ToString() == line(e, "[{ts} FTL][T1|-|ph21] m\\nNested log exception:\\n\\tN"), e.ToString()
    """)


@pytest.mark.parametrize(
    "make, code",
    [
        ("_Zitom(T.INF, cloneby_='not an entry')", "-6433"),
        ("_Zitom(None)", "-6434"),
        ("_Zitom(30, shortMsg_='m')", "-6434"),
        ("_Zitom(T.INF, 5)", "-6435"),
        ("_Zitom(T.INF, b'T1')", "-6435"),
    ],
)
def test_refused_construction_reports_and_cleans_up(snippet, make, code):
    out = run(snippet, f"""
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            e = {make}
        assert e.isInvalid and e._bCleanedUp, "entry"
        print(buf.getvalue())
    """)
    assert code in out and "fatal" in out.lower()


def test_plain_entry_cannot_be_cloned(snippet):
    out = run(snippet, """
        e = _Zitom(T.INF, shortMsg_="m")
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            assert e.Clone() is None and e._Clone() is None
        assert e.isValid
        print(buf.getvalue())
    """)
    assert out.count("-8038") == 2 and "fatal" not in out.lower()
