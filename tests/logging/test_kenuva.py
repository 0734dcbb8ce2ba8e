"""Exception types: kinds, roots, framework exception, wrapped system exception, task exceptions."""

import enum
import sys

import pytest

from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogUniqueID, _LogUtil
from tarvikrte._rfw.fwssys.fwerrh.logs import kenuva
from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import (
    _EZunXcpType as K, _Kenuva, _XTaskXcpBase, _XTaskXcpImpl, _ZunBaseException, _ZunXcpRootBase,
    _ZunXcpRootImpl)
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

ANON = -sys.maxsize - 1


def text(name):
    return _Runuti.GetText(getattr(_EGilado, name))


# Stand-ins for the subclasses other modules build on _Kenuva: they serve their own hooks.
class LogXcp(_Kenuva):
    """A log exception: kind eMepuzel, its own unique id and fatal entry."""

    def __init__(self, uid=7, fatalEntry=None, msg="log"):
        super().__init__(K.eMepuzel, msg)
        self.uid, self.fe, self.cleanups = uid, fatalEntry, 0

    @property
    def _uniqueID(self):
        return self.uid

    @property
    def _enclosedFatalEntry(self):
        return self.fe

    def _CleanUp(self):
        self.cleanups += 1
        self.uid = None
        _Kenuva._CleanUp(self)


class DieXcp(_Kenuva):
    def __init__(self, logXcp):
        super().__init__(K.eDieException, None, None, logXcp)

    @property
    def _uniqueID(self):
        return 99


class VSystemExit(_Kenuva):
    def __init__(self):
        super().__init__(K.eVSystemExitException, "vse")

    @property
    def _uniqueID(self):
        return 5


class FatalEntry:
    errorCode = -1234


# --- the kind enumeration -------------------------------------------------------------------

def test_kinds_values_and_compact_names():
    assert not issubclass(K, int) and issubclass(K, enum.Enum)
    assert [m.value for m in K] == [10, 11, 12, 13, 40, 41] + list(range(100, 113))
    names = {m.name: m.compactName for m in K}
    assert names["eBaseException"] == "BaseException"
    assert names["eBaseExceptionVSystemExit"] == "VSystemExit"
    assert names["eBaseExceptionAssertionErrorr"] == "AssertionErrorr"
    assert names["eXTaskDieException"] == "XTaskDieException"
    assert names["eVSystemExitException"] == "VSystemExitException"


@pytest.mark.parametrize("prop, true_for", [
    ("_isXTaskException", {K.eXTaskException}),
    ("_isXTaskDieException", {K.eXTaskDieException}),
    ("_isLogXcp", {K.eMepuzel}),
    ("_isDieXcp", {K.eDieException}),
    ("_isInternalErrorXcp", {K.eInternalErrorException}),
    ("_isVSystemExitXcp", {K.eVSystemExitException}),
    ("_isBaseException", {m for m in K if m.value >= 100}),
    ("_isBaseExceptionAtrributeError", {K.eBaseExceptionAttributeError}),
])
def test_kind_predicates(prop, true_for):
    assert {m for m in K if getattr(m, prop) is True} == true_for
    assert all(getattr(m, prop) is False for m in K if m not in true_for)


# --- roots ------------------------------------------------------------------------------------

def test_root_base_answers_empty_and_is_a_host_exception():
    x = _ZunXcpRootBase("m")
    assert isinstance(x, Exception) and x.args == ("m",)
    assert _ZunXcpRootBase().args == (None,)
    assert (x._isDieXcp, x.uniqueID, x.message, x.errorCode, x.callstack, x.traceback) == (None,) * 6
    with pytest.raises(_ZunXcpRootBase) as info:
        raise x
    assert info.value is x


@pytest.mark.parametrize("kind, expected", [
    (None, K.eBaseException), (12, K.eBaseException), ("eMepuzel", K.eBaseException),
    (K.eMepuzel, K.eMepuzel), (K.eXTaskDieException, K.eXTaskDieException),
])
def test_root_impl_kind(kind, expected):
    x = _ZunXcpRootImpl(kind, "m")
    assert x._eExceptionType is expected and x._exceptionTypeName == expected.compactName
    assert (x._message, x._traceback, x._callstack) == ("m", None, None)
    assert x.args == ("m",)


def test_root_impl_task_kinds():
    die = _ZunXcpRootImpl(K.eXTaskDieException)
    assert K.eXTaskDieException._isXTaskException is False
    assert die._isXTaskException is True and die._isXTaskDieException is True
    plain = _ZunXcpRootImpl(K.eXTaskException, None, "tb", "cst")
    assert plain._isXTaskException is True and plain._isXTaskDieException is False
    assert (plain._traceback, plain._callstack) == ("tb", "cst")


# --- the framework exception -----------------------------------------------------------------

@pytest.mark.parametrize("args, message", [
    ((K.eMepuzel,), "-"),
    ((K.eMepuzel, ""), "-"),
    ((K.eMepuzel, "text"), "text"),
    ((K.eMepuzel, None, None, ValueError("boom")), "boom"),
    ((K.eMepuzel, None, None, ValueError()), "-"),
    ((K.eMepuzel, "own", None, ValueError("boom")), "own"),
    ((K.eDieException, None, None, LogXcp(msg="inner")), "inner"),
])
def test_framework_exception_message(args, message):
    x = _Kenuva(*args)
    assert x.message == message and x.shortMessage == message
    assert str(x) == message and x.ToString() == message
    assert x.xcpType is args[0] and x.xcpTypeName == args[0].compactName
    assert x.args == (message,)


def test_framework_exception_accessors_and_hooks():
    x = _Kenuva(K.eVSystemExitException, "m", "tb")
    assert (x.isZunBaseXcp, x.isClone, x.uniqueID, x.dtaskUID, x.dtaskName) == (False, False, None, None, None)
    assert (x.traceback, x.callstack, x.errorCode, x._nestedLogXcp) == ("tb", None, None, None)
    assert (x._isLogXcp, x._isDieXcp, x._isInternalErrorXcp, x._isVSystemExitXcp) == (False, False, False, True)
    assert x.Clone() is None
    assert _Kenuva(K.eBaseExceptionTypeError).isZunBaseXcp is True

    class Hooked(_Kenuva):
        @property
        def _message(self):
            return "from hook"
    h = Hooked(K.eMepuzel, "stored")
    assert h.message == "from hook" and h.shortMessage == "stored"


@pytest.mark.parametrize("args", [
    (None,), ("eMepuzel",), (12,),
    (K.eMepuzel, 5), (K.eMepuzel, None, 5), (K.eMepuzel, None, None, "not an exception"),
    (K.eMepuzel, None, None, _Kenuva(K.eDieException)),
    (K.eMepuzel, None, None, _ZunBaseException(ValueError("x"))),
])
def test_refused_construction_in_release_mode_leaves_root_defaults(args, capsys):
    assert _Kenuva._IsReleaseModeEnabled() is True
    x = _Kenuva(*args)
    assert x.xcpType is K.eBaseException and x.isZunBaseXcp is True
    assert x.message is None and x.traceback is None and x._enclosedXcp is None
    assert str(x) == "-"
    assert capsys.readouterr() == ("", "")


def test_error_code_follows_the_enclosed_chain():
    assert _Kenuva(K.eMepuzel).errorCode is None               # no unique id, no code
    log = LogXcp(fatalEntry=FatalEntry())
    assert log.errorCode == -1234
    assert LogXcp(fatalEntry=None).errorCode is None
    die = DieXcp(log)
    assert die._enclosedXcp is log and die._enclosedLogXcp is log
    assert die._enclosedFatalEntry is log.fe and die.errorCode == -1234
    log.CleanUp()                                              # the chain breaks
    assert die._enclosedXcp is None and die._enclosedLogXcp is None
    assert die._enclosedFatalEntry is None and die.errorCode is None


def test_host_exception_enclosed_is_not_a_log_exception():
    err = KeyError("k")
    x = _Kenuva(K.eMepuzel, None, None, err)
    assert x._enclosedXcp is err and x._enclosedLogXcp is None and x._enclosedFatalEntry is None


def test_clean_up_runs_once_and_cleans_the_enclosed_once():
    log = LogXcp()
    x = _Kenuva(K.eDieException, "m", "tb", log)
    x.CleanUp()
    assert (x.xcpType, x.message, x.shortMessage, x.traceback, x._enclosedXcp) == (None,) * 5
    assert (x.isZunBaseXcp, x._isDieXcp, x._isLogXcp, x.xcpTypeName, x.ToString()) == (False, False, False, None, None)
    assert str(x) == "-"                                       # the host can always print it
    x.CleanUp()
    assert log.cleanups == 1


def test_set_enclosed_log_exception_once():
    x = _Kenuva(K.eMepuzel, "nested")
    first, second = LogXcp(), LogXcp()
    x._SetEnclosedLogXcp(first)
    assert x._enclosedXcp is first
    x._SetEnclosedLogXcp(second)                 # already enclosing one: nothing changes
    assert x._enclosedXcp is first
    y = _Kenuva(K.eMepuzel, "nested")
    for bad in (None, ValueError(), _Kenuva(K.eDieException, "d")):
        y._SetEnclosedLogXcp(bad)
        assert y._enclosedXcp is None


def test_a_log_exception_never_encloses_itself(capsys):
    # Refused with a bad-use report (printed by the early logger while no log manager exists) and
    # nothing changes, so that clean-up, text forms and clones of every exception end.
    x = LogXcp(1)
    x._SetEnclosedLogXcp(x)
    assert x._enclosedXcp is None
    a, b, c = LogXcp(2), LogXcp(3), LogXcp(4)
    a._SetEnclosedLogXcp(b)
    b._SetEnclosedLogXcp(a)                      # a and b would enclose each other
    b._SetEnclosedLogXcp(c)
    c._SetEnclosedLogXcp(a)                      # a -> b -> c -> a
    assert (a._enclosedXcp, b._enclosedXcp, c._enclosedXcp) == (b, c, None)
    _Kenuva.__init__(c, K.eMepuzel, None, None, a)  # the constructor refuses it too: c keeps its defaults
    assert (c.xcpType, c._enclosedXcp) == (K.eBaseException, None)
    out = capsys.readouterr().out
    assert out.count("|FTL]") == 4, out
    assert (str(a), a.Clone()) == ("log", None)
    a.CleanUp()
    assert (a.cleanups, b.cleanups, c.cleanups) == (1, 1, 1)


@pytest.mark.parametrize("rel_mode", [False, True])
def test_self_enclosure_report_of_the_early_logger_names_the_refusal(snippet, rel_mode):
    # No code of the catalogue names this bad use: in both modes the early logger's line carries
    # the refusal itself, never a line about a missing code.
    r = snippet(f"""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogConfig
        from tarvikrte._rfw.fwssys.fwcore.logging import kafura
        from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _Kenuva, _EZunXcpType as K
        _LogConfig(bRelMode_={rel_mode})
        x = _Kenuva(K.eMepuzel, "log")
        x._SetEnclosedLogXcp(x)
        assert x._enclosedXcp is None
        assert "would enclose itself" in kafura._GetFirstFatalError().errorMessage
    """)
    assert r.returncode == 0, r.stdout + r.stderr
    [line] = r.stdout.splitlines()
    assert "|FTL] _Kenuva: refused to enclose a _Kenuva: the log exception would enclose itself." in line, line
    assert "None" not in line and "Internal" not in line
    head = line.split("[", 2)[2].split("]")[0]
    assert head.isdigit() == rel_mode, line  # release mode shows the line's identifier first


def test_clean_up_of_a_long_chain_counts_against_the_recursion_limit(snippet):
    # Clean-up follows the chain of enclosed exceptions natively: a chain longer than the host's
    # recursion limit ends in a RecursionError instead of running the stack out.
    r = snippet("""
        import sys
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _Kenuva, _EZunXcpType as K
        head = _Kenuva(K.eMepuzel, "0")
        for n in range(400):
            outer = _Kenuva(K.eMepuzel, str(n))
            outer._SetEnclosedLogXcp(head)
            head = outer
        sys.setrecursionlimit(150)
        try:
            head.CleanUp()
            print("ended")
        except RecursionError:
            print("recursion error")
        """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[0] == "recursion error"


def test_equality_uses_the_named_comparison_method():
    assert text("ePreDefinedMethod_IsEqual") == "_IsEqual"
    a, b = _Kenuva(K.eMepuzel, "m"), _Kenuva(K.eMepuzel, "m")
    assert a == a and a != b and a != "m"

    class ByMessage(_Kenuva):
        def _IsEqual(self, rhs_):
            return isinstance(rhs_, _Kenuva) and rhs_.message == self.message
    assert ByMessage(K.eMepuzel, "m") == b and ByMessage(K.eMepuzel, "m") != _Kenuva(K.eMepuzel, "n")


def test_release_mode_off_turns_refusals_into_system_exits(snippet):
    r = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado as G
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as C
        from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _Kenuva, _ZunBaseException, _EZunXcpType as K

        def refused(call):
            try:
                call()
            except SystemExit as e:
                return e.args[0]
            raise AssertionError("no system exit")

        _Kenuva._DepInjection(C.eDontCare, False)
        assert _Kenuva._IsReleaseModeEnabled() is False
        die = _Kenuva(K.eDieException, "d")
        t = lambda n: _Runuti.GetText(getattr(G, n))
        cases = [
            (lambda: _Kenuva(None), t("eLogMsg_Kenuva_TID_001").format("None")),
            (lambda: _Kenuva(K.eMepuzel, 5), t("eLogMsg_Kenuva_TID_002").format("eMepuzel", "5")),
            (lambda: _Kenuva(K.eMepuzel, None, 3.5), t("eLogMsg_Kenuva_TID_003").format("eMepuzel", "3.5")),
            (lambda: _Kenuva(K.eMepuzel, None, None, "x"), t("eLogMsg_Kenuva_TID_004").format("eMepuzel", "x")),
            (lambda: _Kenuva(K.eMepuzel, None, None, die), t("eLogMsg_Kenuva_TID_005").format("eMepuzel", "d")),
            (lambda: _ZunBaseException(die), t("eLogMsg_Kenuva_TID_008").format("d")),
            (lambda: _ZunBaseException("x"), t("eLogMsg_Kenuva_TID_009").format("baseXcp_", "str", "x")),
        ]
        for call, expected in cases:
            got = refused(call)
            assert got == expected, (got, expected)

        log = _Kenuva(K.eMepuzel, "L")
        holder = _Kenuva(K.eMepuzel, "H", None, ValueError("v"))
        assert refused(lambda: holder._SetEnclosedLogXcp(log)) == t("eLogMsg_Kenuva_TID_006").format("H")
        empty = _Kenuva(K.eMepuzel, "E")
        assert refused(lambda: empty._SetEnclosedLogXcp(3)) == t("eLogMsg_Kenuva_TID_007").format("Mepuzel", "3")
        assert refused(lambda: _Kenuva._RaiseSystemExit("bye")) == "bye"

        _Kenuva._DepInjection(C.eFinalize, True)
        assert _Kenuva._RaiseSystemExit("bye") is None
        print("ok")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


# --- crossing between C++ and Python ---------------------------------------------------------

def test_raised_from_native_code_and_caught_in_python():
    z = _ZunBaseException(ValueError("v"), "tb")
    for catch in (_ZunBaseException, _Kenuva, _ZunXcpRootImpl, _ZunXcpRootBase, Exception):
        with pytest.raises(catch) as info:
            _LogUtil._RaiseException(z)
        assert info.value is z and info.value.uniqueID == z.uniqueID
    with pytest.raises(_XTaskXcpImpl) as info:
        _LogUtil._RaiseException(_XTaskXcpImpl)       # a class is constructed first
    assert info.value._eExceptionType is K.eXTaskException


def test_raised_in_python_passes_native_code_unchanged():
    inner = _ZunBaseException(KeyError("k"))

    class Failing(_Kenuva):
        def _ToString(self):
            raise inner

        @property
        def _uniqueID(self):
            raise inner
    f = Failing(K.eMepuzel, "m")
    with pytest.raises(_ZunBaseException) as info:
        f.ToString()                                    # C++ operation calling the hook
    assert info.value is inner
    with pytest.raises(_ZunBaseException) as info:
        _ = f.errorCode
    assert info.value is inner and inner.xcpType is K.eBaseException


# --- hooks: what the runtime asks of an exception ----------------------------------------------

def test_hook_overrides_follow_changes_of_the_classes():
    # The runtime works out once per class whether a hook is overridden; a later change of the
    # class or of one of its bases must be seen.
    class Base(_Kenuva):
        pass

    class Sub(Base):
        pass
    x = Sub(K.eMepuzel, "stored")
    assert (x.message, x.ToString()) == ("stored", "stored")
    Base._message = property(lambda self: "from base")
    assert (x.message, x.ToString()) == ("from base", "from base")
    Sub._message = property(lambda self: "from sub")
    assert (x.message, str(x)) == ("from sub", "from sub")
    del Sub._message, Base._message
    assert (x.message, x.ToString()) == ("stored", "stored")


def test_an_instance_attribute_overrides_an_operation_hook():
    x = _Kenuva(K.eMepuzel, "m")
    x._ToString = lambda: "own"
    assert (x.ToString(), str(x)) == ("own", "own")
    del x._ToString
    assert x.ToString() == "m"


def test_an_override_reaches_the_native_hook_through_super():
    class Framed(_ZunBaseException):
        def _ToString(self):
            return "<" + super()._ToString() + ">"

        @property
        def _uniqueID(self):
            return super()._uniqueID * 10
    z = Framed(ValueError("v"))
    plain = _ZunBaseException._ToString(z)          # the native text with the overridden identifier
    assert z.uniqueID % 10 == 0 and str(z) == "<" + plain + ">"
    assert str(z.uniqueID) in plain


def test_a_native_hook_taken_over_by_an_unrelated_class_checks_its_instance():
    class Borrowing(_Kenuva):
        _IsEqual = _ZunBaseException._IsEqual
    b = Borrowing(K.eMepuzel, "m")
    with pytest.raises(TypeError):
        b == b                                          # as the host calls it: not a wrapped exception


def test_a_class_with_its_own_attribute_lookup_is_asked_in_python():
    seen = []

    class Watching(_Kenuva):
        def __getattribute__(self, name):
            seen.append(name)
            return super().__getattribute__(name)
    w = Watching(K.eMepuzel, "m")
    seen.clear()
    assert w.ToString() == "m"
    assert {"_ToString", "message", "_message"} <= set(seen), seen


# --- the wrapped system exception ---------------------------------------------------------------

class Both(TypeError, AttributeError):
    pass


class Custom(Exception):
    pass


@pytest.mark.parametrize("err, kind", [
    (AssertionError(), K.eBaseExceptionAssertionErrorr), (AttributeError(), K.eBaseExceptionAttributeError),
    (PermissionError(), K.eBaseExceptionPermissionError), (NameError(), K.eBaseExceptionNameError),
    (FileNotFoundError(), K.eBaseExceptionFileNotFoundError), (OSError(), K.eBaseExceptionOSError),
    (IsADirectoryError(), K.eBaseExceptionOSError), (SyntaxError(), K.eBaseExceptionSyntaxError),
    (SystemError(), K.eBaseExceptionSystemError), (SystemExit(), K.eBaseExceptionSystemExit),
    (TypeError(), K.eBaseExceptionTypeError), (KeyboardInterrupt(), K.eBaseExceptionKeyboardInterrupt),
    (ValueError(), K.eBaseException), (Custom(), K.eBaseException), (Both(), K.eBaseExceptionAttributeError),
])
def test_kind_mapping(err, kind):
    z = _ZunBaseException(err)
    assert z.xcpType is kind and z.isZunBaseXcp is True and z._enclosedXcp is err


def test_wrapping_fields_and_unique_ids():
    err = ValueError("bad value")
    first = _ZunBaseException(err, "TB", "task-1")
    second = _ZunBaseException(err)
    assert second.uniqueID == first.uniqueID + 1
    assert (first.message, first.traceback, first.dtaskUID, first.errorCode) == ("bad value", "TB", "task-1", None)
    assert first.args == ("bad value",)
    abandoned = [_ZunBaseException(x) for x in (first, LogXcp(), "text", None, 5)]
    for a in abandoned:
        assert (a.uniqueID, a.dtaskUID, a.xcpType, a.isZunBaseXcp) == (None, None, None, False)
    assert _ZunBaseException(ValueError()).uniqueID == second.uniqueID + 1   # refusals draw none


def test_wrapping_the_virtual_system_exit():
    vse = VSystemExit()
    z = _ZunBaseException(vse)
    assert z.xcpType is K.eBaseExceptionVSystemExit and z._enclosedXcp is vse and z.message == "vse"


def test_task_id_and_clone():
    z = _ZunBaseException(OSError("o"), "tb")
    z._SetTaskID("t1")
    z._SetTaskID("t2")
    assert z.dtaskUID == "t1"
    nxt = _LogUniqueID._GetNextUniqueID()
    c = z.Clone()
    assert isinstance(c, _ZunBaseException) and c is not z
    assert (c.uniqueID, c.dtaskUID, c.traceback, c.xcpType) == (z.uniqueID, "t1", "tb", z.xcpType)
    assert c._enclosedXcp is z._enclosedXcp and c == z
    assert _LogUniqueID._GetNextUniqueID() == nxt + 2            # the clone drew one number
    z.CleanUp()
    assert z.Clone() is None and (z.uniqueID, z.dtaskUID, z.xcpType) == (None, None, None)
    z.CleanUp()


def test_text_form():
    f1, f2 = text("eMisc_Shared_FmtStr_010"), text("eKenuva_ZunBaseException_ToString_01")
    z = _ZunBaseException(ValueError("v"))
    assert str(z) == f1.format(z.uniqueID) + f2.format("ValueError", "v", "-")
    t = _ZunBaseException(KeyError("k"), "TB", "task")
    assert t.ToString() == f1.format(t.uniqueID) + f1.format("task") + f2.format("KeyError", "'k'", "TB")


def test_content_equality():
    err = ValueError("v")
    a, b = _ZunBaseException(err, "tb"), _ZunBaseException(err, "tb")
    assert a.uniqueID != b.uniqueID and a == b and a._IsEqual(b)
    assert a != _ZunBaseException(err, "other tb")
    assert a != _ZunBaseException(ValueError("v"), "tb")         # another caught object
    assert a._IsEqual(None) is False and (a == 5) is False
    b.CleanUp()
    assert a != b                                                # a cleaned-up one differs


# --- task exceptions ---------------------------------------------------------------------------

def test_task_exception_implementation_defaults_and_text():
    f3 = text("eKenuva_XTaskExceptionBase_ToString_01")
    x = _XTaskXcpImpl()
    assert x._eExceptionType is K.eXTaskException and x._isDieXcp is False
    assert (x._uniqueID, x._errorCode, x._traceback, x._callstack, x._message) == (None,) * 5
    assert (x.uniqueID, x.errorCode, x.message) == (None, None, None)     # the root answers
    assert str(x) == f3.format(None) + " None"
    with pytest.raises(TypeError):
        _XTaskXcpImpl(1)                                             # keyword arguments only


@pytest.mark.parametrize("ec, cst, tail", [
    (ANON, None, " msg"), (None, None, " msg"), (-5, None, "[-5] msg"), (17, None, "[17] msg"),
])
def test_task_exception_text_error_code_part(ec, cst, tail):
    f3 = text("eKenuva_XTaskExceptionBase_ToString_01")
    x = _XTaskXcpImpl(uid_=3, xm_="msg", ec_=ec, cst_=cst)
    assert str(x) == f3.format(3) + tail


def test_task_exception_text_callstack_part():
    f3, f4 = text("eKenuva_XTaskExceptionBase_ToString_01"), text("eZitom_ToString_01")
    x = _XTaskXcpImpl(uid_=3, xm_="msg", cst_="a\n  b\n\n")
    assert str(x) == f3.format(3) + " msg" + f4.format("a\n  b")


def test_task_exception_die_flag_and_clone():
    die = _XTaskXcpImpl(uid_=1, xm_="m", ec_=9, tb_="tb", cst_="cs", bDieXcp_=True)
    assert die._eExceptionType is K.eXTaskDieException and die._isDieXcp is True
    copy = _XTaskXcpImpl(clone_=die, bDieXcp_=False, xm_="ignored")
    assert copy._isDieXcp is True and copy._message == "m" and copy._uniqueID is None  # root's uniqueID
    log = LogXcp(uid=42, fatalEntry=FatalEntry(), msg="fatal")
    from_log = _XTaskXcpImpl(clone_=log, bDieXcp_=True)
    assert (from_log._uniqueID, from_log._message, from_log._errorCode, from_log._isDieXcp) == (42, "fatal", -1234, False)


def test_task_exception_wrapper():
    impl = _XTaskXcpImpl(uid_=8, xm_="m", ec_=4, tb_="tb", cst_="cs", bDieXcp_=True)
    w = _XTaskXcpBase(impl)
    assert isinstance(w, _ZunXcpRootBase) and w.args == (None,)
    assert (w._isDieXcp, w.uniqueID, w.message, w.errorCode, w.callstack, w.traceback) == (True, 8, "m", 4, "cs", "tb")
    assert str(w) == str(impl)
    p = _XTaskXcpBase("plain text")
    assert (p.message, p.uniqueID, p.errorCode, p._isDieXcp) == ("plain text", None, None, False)
    assert _XTaskXcpBase(_XTaskXcpImpl()).message == "None"
    assert _XTaskXcpBase._XTaskXcpBase__Validate(impl) is impl
    assert _XTaskXcpBase._XTaskXcpBase__Validate(12)._message == "12"


def test_predicates():
    wrapper, die = _XTaskXcpBase(_XTaskXcpImpl()), _XTaskXcpBase(_XTaskXcpImpl(bDieXcp_=True))
    others = [_XTaskXcpImpl(), _Kenuva(K.eMepuzel), ValueError(), None, "x"]
    assert kenuva._IsXTXcp(wrapper) and kenuva._IsXTXcp(die)
    assert not any(kenuva._IsXTXcp(o) for o in others)
    assert kenuva._IsXTDieXcp(die) and not kenuva._IsXTDieXcp(wrapper)
    assert not any(kenuva._IsXTDieXcp(o) for o in others)
    assert kenuva._IsLogXcp(LogXcp()) and kenuva._IsLogXcp(_Kenuva(K.eMepuzel))
    assert not any(kenuva._IsLogXcp(o) for o in (ValueError(), _ZunBaseException(ValueError()), wrapper, None))
    assert not any(kenuva._HMETA(o) for o in (wrapper, ValueError(), None))


def test_public_task_exception_is_recognised_by_its_class_name(here):
    # Classes made and checked, nothing process-wide: the worker runs it.
    r = here("""
        import tarvik
        import tarvikrte
        from tarvikrte.api import ITaskException
        assert ITaskException is tarvik.ITaskException and issubclass(ITaskException, Exception)
        from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado as G
        from tarvikrte._rfw.fwssys.fwerrh.logs import kenuva as kv
        name = _Runuti.GetText(G.eLogMsg_Kenuva_TID_010)
        def make(clsname, die):
            return type(clsname, (ITaskException,), {"isDieException": lambda self: die})()
        public, dying, other = make(name, False), make(name, True), make(name + "X", True)
        assert kv._HMETA(public) and kv._IsXTXcp(public)
        assert not kv._IsXTDieXcp(public) and kv._IsXTDieXcp(dying)
        assert not kv._HMETA(other) and not kv._IsXTXcp(other) and not kv._IsXTDieXcp(other)
        assert not kv._HMETA(ValueError())
        print(name)
    """)
    assert r.returncode == 0, r.stderr


def test_exceptions_in_reference_cycles_are_collected():
    import gc
    import weakref

    def wrapped_in_cycle():
        try:
            raise ValueError("x")
        except ValueError as err:
            z = _ZunBaseException(err, "tb")
            err.wrapper = z            # caught exception -> wrapper -> its state -> caught exception
            return weakref.ref(z)

    ref = wrapped_in_cycle()
    k = _Kenuva(K.eMepuzel, "m")
    k.me = k
    kref = weakref.ref(k)
    del k
    gc.collect()
    assert ref() is None and kref() is None
