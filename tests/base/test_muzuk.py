"""Callback signature checks: the predefined shapes, counted checks and their user-error log."""

import ast
import enum
import functools
import inspect
import types

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from testkit import run_cases
from tarvikrte._rfw.fwssys.fwcore.base.muzuk import _CallableSignature as CS
from tarvikrte._rfw.fwssys.fwcore.base.muzuk import _EPredefinedCallableID as P
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti


def f_none(): pass
def f_p(p): pass
def f_pq(p, q): pass
def f_p_qdef(p, q=0): pass
def f_p_args(p, *args): pass
def f_p_kw(p, **kw): pass
def f_p_qdef_kwonly(p, q=0, *, r): pass
def f_pqr(p, q, r): pass
def f_opt(x=1): pass
def f_args(*args): pass
def f_kw(**kw): pass


class Handler:
    def msg(self, msg): pass
    def nothing(self): pass
    def __call__(self, msg): pass


BOUND_MSG = Handler().msg


@pytest.fixture
def logged(capsys):
    """Answers how many user errors UE_00034 were logged since the last call, and the output."""
    def read():
        out, err = capsys.readouterr()
        return (out + err).count(str(E.UE_00034.toSInt)), out + err
    read()
    return read


def test_predefined_callable_ids():
    assert [(m.name, m.value) for m in P] == [
        ("eDontCare", 0), ("eSetupXtbl", 1), ("eTearDownXtbl", 2), ("eRunXtbl", 3), ("eProcExtMsg", 4),
        ("eProcIntMsg", 5), ("eXProcessTgt", 6)]
    assert issubclass(P, enum.IntEnum) and P.eRunXtbl == 3 and P.eRunXtbl.compactName == "RunXtbl"
    props = ["isDontCare", "isSetupExecutable", "isTearDownExecutable", "isRunExecutable",
             "isProcessExternalMessage", "isProcessInternalMessage", "isXProcessTarget"]
    for m in P:
        assert [getattr(m, p) for p in props] == [m.value == i for i in range(7)]


@pytest.mark.parametrize("callable_, minimum, tail, expected", [
    (f_pq, 1, False, False),
    (f_p_qdef, 1, False, True),
    (f_p_args, 1, False, True),
    (f_p_kw, 1, False, True),
    (f_p_qdef_kwonly, 1, False, True),  # only the first surplus parameter is examined
    (f_pqr, 1, True, True),
    (f_pqr, 1, False, False),
    (f_p, 2, False, False),
    (f_p, 0, False, False),
    (f_p, 0, True, True),
    (f_p, 1, False, True),
    (f_none, 0, False, True),
    (f_pqr, -1, False, True),
    (f_none, -1, False, True),
    (Handler, 0, False, True),  # a class is introspected: no parameters
    (Handler(), 1, False, True),  # a callable instance: (msg)
    (BOUND_MSG, 1, False, True),  # the bound instance is not counted
    (Handler.msg, 1, False, False),  # taken from the class, self counts
    (5, -1, False, False),  # nothing to introspect
    ("text", 0, True, False),
])
def test_count_check(logged, callable_, minimum, tail, expected):
    assert CS.CheckSignatureParamsCount(callable_, minimum, tail) is expected
    assert logged()[0] == 0  # logging is off by default


SHORTCUTS = {
    P.eSetupXtbl: CS.IsSignatureMatchingSetupExecutableCallback,
    P.eTearDownXtbl: CS.IsSignatureMatchingTearDownExecutableCallback,
    P.eRunXtbl: CS.IsSignatureMatchingRunExecutableCallback,
    P.eProcExtMsg: CS.IsSignatureMatchingProcessExternalMessageCallback,
    P.eProcIntMsg: CS.IsSignatureMatchingProcessInternalMessageCallback,
    P.eXProcessTgt: CS.IsSignatureMatchingXProcessTargetCallback,
}

CALLABLES = [f_none, f_p, f_pq, f_p_qdef, f_pqr, f_opt, f_args, f_kw, BOUND_MSG, Handler.msg, Handler().nothing,
             f_p_qdef_kwonly]
# Expected answer per kind, in the order of CALLABLES.
SHAPES = {
    P.eDontCare:     [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
    P.eSetupXtbl:    [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
    P.eRunXtbl:      [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
    P.eXProcessTgt:  [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1],
    P.eTearDownXtbl: [1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0],
    P.eProcExtMsg:   [0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1],
    P.eProcIntMsg:   [0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1],
}


@pytest.mark.parametrize("kind", list(SHAPES), ids=[k.name for k in SHAPES])
def test_predefined_shapes(logged, kind):
    answers = [CS.CheckSignature(kind, c, False) for c in CALLABLES]
    assert answers == [bool(x) for x in SHAPES[kind]]
    if kind in SHORTCUTS:
        assert [SHORTCUTS[kind](c, bDoLogOnError_=False) for c in CALLABLES] == answers
    assert logged()[0] == 0


@pytest.mark.parametrize("kind", list(SHAPES), ids=[k.name for k in SHAPES])
@pytest.mark.parametrize("callable_", [Handler, Handler(), len, 5, None], ids=["class", "instance", "builtin",
                                                                              "number", "none"])
def test_predefined_checks_take_only_methods_and_functions(logged, kind, callable_):
    assert CS.CheckSignature(kind, callable_, False) is False
    assert CS.CheckSignature(kind, callable_) is False
    assert logged()[0] == 1


def test_failed_checks_log_one_user_error_each(logged):
    assert CS.IsSignatureMatchingTearDownExecutableCallback(f_pq) is False
    assert logged()[0] == 1
    assert CS.IsSignatureMatchingTearDownExecutableCallback(f_pq, False) is False
    assert CS.IsSignatureMatchingTearDownExecutableCallback(f_none) is True
    assert CS.CheckSignatureParamsCount(f_p, 2, False) is False
    assert logged()[0] == 0
    assert CS.CheckSignatureParamsCount(f_p, 2, False, True) is False
    assert logged()[0] == 1


def test_log_messages():
    """The messages as a log manager receives them: user error UE_00034, rebuilt from kind and callable."""
    setup = """
        from tarvikrte._rfw.fwssys.fwcore.base.muzuk import _CallableSignature as CS, _EPredefinedCallableID as P
        from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti
        def T(n): return _Runuti.GetText(getattr(_EGilado, "eLogMsg_CallableSignature_TID_" + n))
        def full(kind, ctx, sig, cb): return T("014").format(T(kind), T(ctx), str(cb), T(sig))
        def short(cb): return T("006").format(str(cb))
        def fpq(p, q): pass
        def f0(): pass
        class H:
            def nothing(self): pass
        NOTHING = H().nothing
        INST = H()
    """
    cases = {
        "setup": "[CS.IsSignatureMatchingSetupExecutableCallback(H), short(H)]",
        "teardown": "[CS.IsSignatureMatchingTearDownExecutableCallback(fpq), full('008', '002', '009', fpq)]",
        "run": "[CS.CheckSignature(P.eRunXtbl, 5), short(5)]",
        "external": "[CS.IsSignatureMatchingProcessExternalMessageCallback(NOTHING), full('007', '004', '011', NOTHING)]",
        "internal": "[CS.IsSignatureMatchingProcessInternalMessageCallback(f0), full('008', '005', '011', f0)]",
        "xprocess": "[CS.IsSignatureMatchingXProcessTargetCallback(INST), short(INST)]",
        "dontcare": "[CS.CheckSignature(P.eDontCare, H), short(H)]",
        "counted": "[CS.CheckSignatureParamsCount(f0, 1, True, True), short(f0)]",
        "quiet": "[CS.CheckSignatureParamsCount(f0, 1, True), None]",
        "passing": "[CS.IsSignatureMatchingProcessInternalMessageCallback(fpq.__get__(1)), None]",
    }
    results = run_cases(setup, cases)
    for cid, outcome in results.items():
        answer, message = ast.literal_eval(outcome["result"])
        expected = [] if message is None else [["ERR", "UE_00034", message, None, False]]
        assert outcome["reports"] == expected, cid
        assert answer is (cid == "passing"), cid


def test_signature_records_are_of_this_class():
    sig = CS._CallableSignature__CreateInstance(P.eProcExtMsg, f_p_qdef)
    assert type(sig) is CS and isinstance(sig, inspect.Signature)
    assert sig.callableID is P.eProcExtMsg
    assert str(sig) == _Runuti.GetText(_EGilado.eCallableSignature_ToString_01).format(
        "ProcExtMsg", str(inspect.signature(f_p_qdef)))
    assert sig == inspect.signature(f_p_qdef) and hash(sig) == hash(inspect.signature(f_p_qdef))

    plain = CS.from_callable(BOUND_MSG)  # built through the class's constructor
    assert type(plain) is CS and plain.callableID is None and list(plain.parameters) == ["msg"]
    assert str(plain) == "(msg)"  # without a kind, the parameter list alone
    with pytest.raises(AttributeError):
        plain.extra = 1
    assert CS().parameters == {} and CS(return_annotation=int).return_annotation is int


def test_private_helpers():
    sig = CS.from_callable(f_p_qdef)
    assert sig._CallableSignature__GetParameter(-1) is None
    assert sig._CallableSignature__GetParameter(2) is None
    assert sig._CallableSignature__GetParameter(1) is sig.parameters["q"]
    assert sig._CallableSignature__GetParameter(0) is sig.parameters["p"]
    assert CS._CallableSignature__IsParamOptional("q") is False
    assert CS._CallableSignature__IsParamOptional(sig.parameters["q"]) is True
    assert CS._CallableSignature__IsParamOptional(sig.parameters["p"]) is False
    assert CS._CallableSignature__CreateInstance(P.eRunXtbl, Handler) is None  # not a method or function
    assert CS._CallableSignature__CreateInstance(P.eRunXtbl, Handler, False).callableID is P.eRunXtbl


@pytest.mark.parametrize("callable_, method, function, callback, any_callable", [
    (f_p, False, True, True, True),
    (BOUND_MSG, True, False, True, True),
    (Handler, False, False, False, True),
    (Handler(), False, False, False, True),
    (len, False, False, False, True),
    (5, False, False, False, False),
])
def test_callable_tests(callable_, method, function, callback, any_callable):
    assert CS.IsInstanceMethod(callable_) is method and CS.IsFunction(callable_) is function
    assert CS.IsCallback(callable_) is callback and CS.IsCallback(callable_, False) is any_callable


def test_introspection_errors_and_bad_arguments_pass_unlogged(logged):
    def odd(): pass
    odd.__signature__ = 5  # the host cannot make a signature of it
    with pytest.raises(TypeError):
        CS.CheckSignature(P.eRunXtbl, odd)
    with pytest.raises(TypeError):
        CS.CheckSignatureParamsCount(odd, 0, True, True)
    with pytest.raises(AttributeError):
        CS.CheckSignature(3, f_p)  # a kind that is no member
    with pytest.raises(TypeError):
        CS.CheckSignatureParamsCount(f_p, "1", False, True)  # a minimum that is no integer
    assert logged()[0] == 0


def test_record_not_of_this_class_counts_as_no_instance(logged):
    def foreign(p): pass
    foreign.__signature__ = inspect.Signature()  # the host hands this record back unchanged
    assert CS.CheckSignature(P.eDontCare, foreign) is False
    assert CS.CheckSignatureParamsCount(foreign, -1, True) is False
    assert logged()[0] == 1


def _redirected(attr_, value_):
    def fn(): pass
    setattr(fn, attr_, value_)
    return fn


def _bound(fn_):
    return types.MethodType(fn_, Handler())


def f_kwonly(*, a): pass


# Callables whose host signature look-up fails, or answers other than the function's own code
# does: the kinds that take any parameters must still ask the host about them.
@pytest.mark.parametrize("kind", [P.eSetupXtbl, P.eRunXtbl, P.eXProcessTgt], ids=lambda k: k.name)
@pytest.mark.parametrize("callable_, outcome", [
    (_redirected("__wrapped__", 5), ValueError),
    (_redirected("__signature__", 5), TypeError),
    (_bound(functools.wraps(f_none)(lambda x_: 0)), ValueError),  # the wrapped function has nothing to bind
    (_bound(f_none), ValueError),  # no first parameter to bind the instance to
    (_bound(f_kwonly), ValueError),
    (_bound(f_args), True),
    (functools.wraps(f_none)(lambda x_: 0), True),
], ids=["wrapped", "own-signature", "bound-wrapped", "bound-no-parameter", "bound-keyword-only",
        "bound-varargs", "wrapped-callable"])
def test_any_parameter_kinds_follow_the_host_look_up(logged, kind, callable_, outcome):
    if outcome is True:
        assert CS.CheckSignature(kind, callable_, False) is True
    else:
        with pytest.raises(outcome):
            CS.CheckSignature(kind, callable_, False)
    assert logged()[0] == 0
