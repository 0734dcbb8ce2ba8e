"""Log exceptions: the base, the seven kinds, nested errors, clones, equality, raising."""

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as LT, _LogUtil
from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _EZunXcpType as K, _Kenuva, _ZunBaseException
from tarvikrte._rfw.fwssys.fwerrh.logs.mepuzel import (
    _Mepuzel, _MepuzelBadUse, _MepuzelFatal, _MepuzelImplError, _MepuzelNestedError, _MepuzelNotImplemented,
    _MepuzelSystemOpERR, _MepuzelSystemOpXCP)
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

PREDICATES = ("isFatalException", "isBadUseException", "isImplErrorException", "isNotImplementedException",
              "isSystemOperationErrorException", "isSystemOperationRaisedException", "isNestedErrorException")


def text(name):
    return _Runuti.GetText(getattr(_EGilado, name))


def host_exception(msg="disk full"):
    try:
        raise OSError(msg)
    except OSError as e:
        return e


def true_predicates(x):
    return [p for p in PREDICATES if getattr(x, p)]


def fe_of(x):
    return x._enclosedFatalEntry


# --- the seven kinds ----------------------------------------------------------------------------

SOX = host_exception()


@pytest.mark.parametrize("make, logType, predicate, typeName", [
    (lambda: _MepuzelFatal(), LT.FTL, "isFatalException", "eMepuzel_TypeName_Fatal"),
    (lambda: _MepuzelBadUse(), LT.FTL_BU, "isBadUseException", "eMepuzel_TypeName_BadUse"),
    (lambda: _MepuzelImplError(), LT.FTL_IE, "isImplErrorException", "eMepuzel_TypeName_ImplError"),
    (lambda: _MepuzelNotImplemented(), LT.FTL_NIY, "isNotImplementedException", "eMepuzel_TypeName_NotImplemented"),
    (lambda: _MepuzelSystemOpERR(), LT.FTL_SOE, "isSystemOperationErrorException", "eMepuzel_TypeName_SystemOpERR"),
    (lambda: _MepuzelSystemOpXCP(SOX), LT.FTL_SOX, "isSystemOperationRaisedException",
     "eMepuzel_TypeName_SystemOpXCP"),
    (lambda: _Mepuzel(), LT.FTL, "isFatalException", "eMepuzel_TypeName_Fatal"),
])
def test_each_kind_encloses_a_fatal_log_of_its_type(make, logType, predicate, typeName):
    x = make()
    fe = fe_of(x)
    assert isinstance(fe, _FatalLog) and fe.isValid and fe.logType is logType
    assert fe._mepuzelEnclosedBy is x
    assert true_predicates(x) == [predicate]
    assert x.xcpType is K.eMepuzel and x._isLogXcp
    assert x.message == "-" and fe.message == ""  # no message given: the empty one becomes "-"
    assert x.ToString() == text("eMisc_Shared_FmtStr_009").format(text(typeName), fe.ToString())
    assert str(x) == x.ToString()


@pytest.mark.parametrize("cls, fwApiType", [
    (_MepuzelFatal, LT.XFTL), (_MepuzelBadUse, LT.FTL_BU), (_MepuzelImplError, LT.FTL_IE),
    (_MepuzelNotImplemented, LT.FTL_NIY), (_MepuzelSystemOpERR, LT.FTL_SOE),
])
def test_task_api_flag_and_positional_error_code(cls, fwApiType):
    x = cls(4711, "task", 3, "short", "long", 8, None, True)
    fe = fe_of(x)
    assert fe.logType is fwApiType
    assert (x.errorCode, x.shortMessage, x._taskName, x._taskID, fe.longMessage, fe.xrNumber) == (
        4711, "short", "task", 3, "long", 8)
    assert x.message == "short" and x.uniqueID == -1 and not x.isClone


def test_task_api_types_answer_no_kind_and_have_no_text_form():
    for x in (_MepuzelFatal(bFwApiLog_=True), _MepuzelSystemOpXCP(SOX, bFwApiLog_=True)):
        assert fe_of(x).logType in (LT.XFTL, LT.XFTL_SOX)
        assert true_predicates(x) == []
        assert x.ToString() is None
        assert str(x) == x.message  # still printable


def test_system_operation_kind_wraps_its_exception():
    with pytest.raises(TypeError):
        _MepuzelSystemOpXCP()
    host = host_exception("no space")
    x = _MepuzelSystemOpXCP(host, "tb-text", 12, taskID_=5)
    cause = x._causedBySystemException
    assert isinstance(cause, _ZunBaseException) and cause._enclosedXcp is host
    assert cause.traceback == "tb-text" and cause.dtaskUID == 5
    assert cause is fe_of(x)._causedBySystemException

    already = _ZunBaseException(host_exception())
    assert _MepuzelSystemOpXCP(already)._causedBySystemException is already


def test_system_operation_query_without_fatal_log():
    x = _MepuzelSystemOpXCP(SOX)
    fe_of(x).CleanUp()
    assert x._causedBySystemException is None


# --- failed preconditions (release mode: silent) ------------------------------------------------

def assert_without_fatal_log(x):
    assert fe_of(x) is None and x.message == "-"
    assert true_predicates(x) == [] and not x._isClone
    assert (x.errorCode, x.shortMessage, x._uniqueID, x._taskID, x._taskName, x._callstack) == (None,) * 6
    assert x.ToString() is None and x.Clone() is None and x._DetachEnclosedFatalEntry() is None
    assert str(x) == "-"


@pytest.mark.parametrize("make", [
    lambda: _Mepuzel(initByFE_="not a log"),
    lambda: _MepuzelFatal(initByFE_=_MepuzelFatal()),
    lambda: _Mepuzel(LT.FTL_SOX),
    lambda: _Mepuzel(LT.FTL_SOX, initByFE_=_FatalLog(LT.FTL)),  # checked even with a valid log
    lambda: _Mepuzel(LT.XFTL_SOX),  # not reported here, but the fatal log refuses it
    lambda: _Mepuzel(LT.INF),
])
def test_log_exception_without_fatal_log(make):
    assert_without_fatal_log(make())


def test_invalid_log_to_adopt():
    fe = _FatalLog(LT.FTL)
    fe.CleanUp()
    assert_without_fatal_log(_Mepuzel(initByFE_=fe))


def test_wrapper_that_refused_its_argument_is_no_cause():
    # "text" is no exception: its wrapper has no kind, so FTL_SOX has no cause.
    assert_without_fatal_log(_MepuzelSystemOpXCP("text"))


def test_adoption_moves_the_link():
    first = _MepuzelBadUse(1, shortMsg_="adopted")
    fe = fe_of(first)
    second = _Mepuzel(LT.FTL_IE, 99, initByFE_=fe)  # every other argument is ignored
    assert fe_of(second) is fe and fe_of(first) is fe
    assert fe._mepuzelEnclosedBy is second and fe.logType is LT.FTL_BU
    assert second.errorCode == 1 and second.message == "adopted"


def test_fatal_log_cleaned_up_elsewhere_is_dropped():
    x = _MepuzelFatal(5, shortMsg_="gone")
    fe_of(x).CleanUp()
    assert fe_of(x) is None and not x.isFatalException and x.errorCode is None
    assert x.message == "gone"


# --- equality, detaching, clean-up ---------------------------------------------------------------

def test_equality():
    x = _MepuzelFatal()
    empty1, empty2 = _Mepuzel(initByFE_=1), _Mepuzel(initByFE_=2)
    assert x == x and not x._IsEqual(object()) and not x._IsEqual(fe_of(x))
    assert empty1 == empty2
    assert not x._IsEqual(empty1) and not empty1._IsEqual(x)
    assert x != _MepuzelFatal()  # two unrelated errors
    clone = x.Clone()
    assert x == clone and clone == x
    assert len({x, clone}) == 2  # hashable


def test_detach():
    x = _MepuzelFatal()
    fe = fe_of(x)
    assert x._DetachEnclosedFatalEntry() is fe
    assert fe.isValid and fe._mepuzelEnclosedBy is None
    assert x._DetachEnclosedFatalEntry() is None


def test_cleanup_cleans_the_fatal_log():
    x = _MepuzelSystemOpXCP(SOX, errCode_=3)
    fe, cause = fe_of(x), x._causedBySystemException
    x.CleanUp()
    assert fe.isInvalid and cause.uniqueID is None
    assert x.xcpType is None and fe_of(x) is None


# --- clones ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda: _MepuzelFatal(7, shortMsg_="s"),
    lambda: _MepuzelNotImplemented(7, shortMsg_="s"),
    lambda: _MepuzelFatal(7, shortMsg_="s", bFwApiLog_=True),
    lambda: _MepuzelSystemOpXCP(host_exception(), None, 7, shortMsg_="s"),
])
def test_clone_is_the_same_kind_around_a_cloned_fatal_log(make):
    x = make()
    clone = x.Clone()
    assert type(clone) is type(x) and clone is not x
    fe, cfe = fe_of(x), fe_of(clone)
    assert cfe is not fe and cfe.isClone and clone.isClone and not x.isClone
    assert cfe._mepuzelEnclosedBy is clone and fe._mepuzelEnclosedBy is x
    assert cfe.logType is fe.logType and clone.errorCode == 7 and clone.shortMessage == "s"
    assert true_predicates(clone) == true_predicates(x)
    if fe._causedBySystemException is not None:
        assert cfe._causedBySystemException is not fe._causedBySystemException
        assert cfe._causedBySystemException.uniqueID == fe._causedBySystemException.uniqueID


def test_fatal_log_clones_through_its_log_exception():
    x = _MepuzelBadUse(1)
    fe = fe_of(x)
    paired = fe.Clone()
    assert paired.isClone and isinstance(paired._mepuzelEnclosedBy, _MepuzelBadUse)
    assert paired._mepuzelEnclosedBy is not x and fe_of(paired._mepuzelEnclosedBy) is paired
    plain = fe._Clone(True)
    assert plain.isClone and plain._mepuzelEnclosedBy is None
    x._DetachEnclosedFatalEntry()
    fe._SetMepuzel(x)  # the log names x, but x no longer encloses it
    assert fe.Clone()._mepuzelEnclosedBy is None


# --- nested errors --------------------------------------------------------------------------------

def nested_pair():
    main = _MepuzelFatal(11, shortMsg_="first")
    nested = _MepuzelBadUse(22, shortMsg_="second")
    return main, nested, _MepuzelNestedError(main, nested)


def test_nested_error_shares_the_main_fatal_log():
    main, nested, ne = nested_pair()
    fe = fe_of(ne)
    assert fe is fe_of(main) and fe._mepuzelEnclosedBy is ne
    assert fe.logType is LT.FTL_NERR
    assert ne.message == "first"  # the message from before the adaptation
    expected = text("eMisc_Shared_FmtStr_009").format("_MepuzelNestedError", "first")
    assert ne.shortMessage == main.shortMessage == expected
    assert true_predicates(main) == true_predicates(ne) == ["isNestedErrorException"]
    assert (ne.errorCode, ne._uniqueID) == (main.errorCode, main._uniqueID) == (11, -1)
    assert ne._nestedLogXcp is nested and fe._nestedLogXcp is nested
    assert fe_of(nested).logType is LT.FTL_BU
    assert fe._isCleanupPermitted is True
    assert ne.ToString().startswith(text("eMepuzel_TypeName_NestedError"))


def test_nested_error_keeps_permission_and_drops_a_cleaned_nested():
    main = _MepuzelFatal(shortMsg_="first")
    fe_of(main)._SetCleanUpPermission(False)
    nested = _MepuzelFatal()
    ne = _MepuzelNestedError(main, nested)
    assert fe_of(ne)._isCleanupPermitted is False
    nested.CleanUp()
    assert ne._nestedLogXcp is None and ne._nestedLogXcp is None


def test_nested_error_clone():
    main, nested, ne = nested_pair()
    clone = ne.Clone()
    assert type(clone) is _MepuzelNestedError and clone.isClone
    assert clone.shortMessage == ne.shortMessage  # not prefixed a second time
    assert clone.isNestedErrorException and clone == ne
    assert clone._nestedLogXcp is not nested and clone._nestedLogXcp == nested


def test_cleanup_of_a_nested_error_cleans_both():
    main, nested, ne = nested_pair()
    ne.CleanUp()
    assert fe_of(main) is None and nested.xcpType is None


@pytest.mark.parametrize("make_args", [
    lambda: (_FatalLog(LT.FTL), _MepuzelFatal()),          # main is no log exception
    lambda: (_Mepuzel(initByFE_=1), _MepuzelFatal()),       # main without fatal log
    lambda: (_MepuzelFatal(), "nested"),                    # nested is no log exception
    lambda: (_MepuzelFatal(), _Mepuzel(initByFE_=1)),       # nested without fatal log
])
def test_failed_nested_error_stops_without_touching_the_main_log(make_args):
    main, nested = make_args()
    before = fe_of(main) if isinstance(main, _Mepuzel) else None
    ne = _MepuzelNestedError(main, nested)
    assert_without_fatal_log(ne)
    assert ne.xcpType is K.eMepuzel and ne._nestedLogXcp is None
    if before is not None:
        assert before.logType is LT.FTL and before._mepuzelEnclosedBy is main


# --- raising and catching ----------------------------------------------------------------------

def test_raised_and_caught_as_log_exception():
    with pytest.raises(_MepuzelBadUse) as info:
        raise _MepuzelBadUse(5, shortMsg_="bad")
    assert isinstance(info.value, (_Mepuzel, _Kenuva, Exception))
    assert info.value.errorCode == 5

    x = _MepuzelImplError(6)
    try:
        _LogUtil._RaiseException(x)  # raised by the runtime library
    except _Mepuzel as caught:
        assert caught is x and caught.isImplErrorException
    else:
        pytest.fail("not raised")


# --- outside release mode the reports raise SystemExit (a fresh interpreter) ---------------------

def test_reports_outside_release_mode(snippet):
    r = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as LT
        from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _Kenuva
        from tarvikrte._rfw.fwssys.fwerrh.logs.mepuzel import _Mepuzel, _MepuzelFatal, _MepuzelNestedError
        from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
        _Kenuva._DepInjection(_EDepInjCmd.eInject, False)
        cases = [
            lambda: _Mepuzel(initByFE_=3.5),
            lambda: _Mepuzel(LT.FTL_SOX),
            lambda: _MepuzelNestedError(_FatalLog(LT.FTL), _MepuzelFatal()),
            lambda: _MepuzelNestedError(_MepuzelFatal(), _Mepuzel(initByFE_=None, logType_=LT.INF)),
            lambda: _MepuzelFatal(bFwApiLog_=True).ToString(),
        ]
        for case in cases:
            try:
                case()
                print("no exit")
            except SystemExit as e:
                print("exit:", e.code)
    """)
    assert r.returncode == 0, r.stderr
    lines = [l for l in r.stdout.splitlines() if l.startswith(("exit:", "no exit"))]
    from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType
    assert lines == [
        "exit: " + text("eLogMsg_Mepuzel_TID_001").format("float"),
        "exit: " + text("eLogMsg_Mepuzel_TID_003"),
        "exit: " + text("eLogMsg_Mepuzel_TID_005").format("_FatalLog"),
        "exit: " + text("eLogMsg_Mepuzel_TID_008"),
        "exit: " + text("eLogMsg_Mepuzel_TID_004").format(_ELogType.XFTL),
    ]
