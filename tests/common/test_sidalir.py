"""Common definitions: enumeration bases, host shims, execution commands, constants, versions, host queries."""

import enum
import inspect
import json
import textwrap

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
import tarvik
from tarvikrte._rfw.fwssys.fwcore.types import sidalir as S

E = S._EExecutionCmdID
SUB = S._ESubSysID
DI = S._EDepInjCmd


# --------------------------------------------------------------------------------------------
# Enumeration bases
# --------------------------------------------------------------------------------------------

class _Plain(S._FwEnum):
    eFullIPC = "x"
    xOther = "y"
    äUmlaut = "z"


class _Int(S._FwIntEnum):
    eOne = 1
    eAlias = 1  # the bases are not unique: a derived enumeration may alias


class _Flag(S._FwIntFlag):
    eNone = 0
    eA = 1
    eB = 4
    eC = 8


@pytest.mark.parametrize("member, compact", [
    (_Plain.eFullIPC, "FullIPC"), (_Plain.xOther, "Other"), (_Plain.äUmlaut, "Umlaut"), (_Int.eOne, "One"), (_Flag.eB, "B"),
    (E.eCancelOrNOK, "CancelOrNOK"), (SUB.eSupervisor, "Supervisor"), (DI.eReInject, "ReInject"),
])
def test_compact_name_drops_exactly_the_first_character(member, compact):
    assert member.compactName == compact


def test_bases_declare_no_members_and_are_not_unique():
    for base, host in [(S._FwEnum, enum.Enum), (S._FwIntEnum, enum.IntEnum), (S._FwIntFlag, enum.IntFlag)]:
        assert issubclass(base, host) and len(base.__members__) == 0
    assert _Int.eAlias is _Int.eOne


@pytest.mark.parametrize("value", [2, 16])
def test_compact_name_of_an_unnamed_flag_value_raises_the_host_type_error(value):
    assert _Flag(value).name is None
    with pytest.raises(TypeError):
        _Flag(value).compactName


@pytest.mark.parametrize("value, left, right", [
    (0, -1, -1), (1, 0, 0), (4, 2, 2), (12, 3, 2), (13, 3, 0), (-6, 1, 1),
    ((1 << 100) | (1 << 70), 100, 70), (1 << 63, 63, 63),
])
def test_bit_positions(value, left, right):
    get = S._FwIntFlag._FwIntFlag__GetBitPosition
    assert get(value, False) == left and get(value, True) == right
    assert get(value, 0) == left and get(value, 1) == right  # flags taken by truth value


def test_bit_position_properties_of_flag_members():
    both = _Flag.eA | _Flag.eC
    assert (both.leftMostBitPosition, both.rightMostBitPosition) == (3, 0)
    assert (_Flag.eNone.leftMostBitPosition, _Flag.eNone.rightMostBitPosition) == (-1, -1)


@pytest.mark.parametrize("bad", [None, object(), [1]])
def test_bit_position_of_a_non_integer_raises_a_host_exception(bad):
    with pytest.raises(TypeError):
        S._FwIntFlag._FwIntFlag__GetBitPosition(bad, True)


# --------------------------------------------------------------------------------------------
# Host bindings and shims
# --------------------------------------------------------------------------------------------

def test_host_bindings():
    import multiprocessing
    import sys
    assert S._PY_MAX_SIZE == sys.maxsize
    assert S._PyCpuCount is multiprocessing.cpu_count
    assert S._PyIsGilEnabled() is True  # 3.11: fall-back in force
    assert S._SystemInfo._IsGilDisabled() is False


def test_fallback_override_wraps_and_forwards_everything():
    class Base:
        @S.override
        def Public(self, a, b=2, *rest, **kw):
            """documented"""
            return (self, a, b, rest, kw)

        @S.override
        def _Internal(self):
            raise KeyError("passes")

    obj = Base()
    assert obj.Public(1, 3, 4, x=5) == (obj, 1, 3, (4,), {"x": 5})
    assert Base.Public(obj, 1) == (obj, 1, 2, (), {})
    with pytest.raises(KeyError):
        obj._Internal()
    assert Base.Public.__name__ == "FwDecoFunc" and Base._Internal.__name__ == "_FwDecoFunc"
    assert Base.Public.__doc__ is None and not hasattr(Base.Public, "__wrapped__")
    assert str(inspect.signature(obj.Public)) == "(*args_, **kwargs_)"


def test_fallback_override_under_other_decorators():
    class Base:
        @property
        @S.override
        def value(self):
            return 42

        @staticmethod
        @S.override
        def Twice(x):
            return 2 * x

    assert Base().value == 42 and Base.Twice(3) == 6 and Base().Twice(4) == 8


def test_host_shims_use_the_host_only_when_both_facilities_exist(snippet):
    code = """
        import sys, typing
        {inject}
        from tarvikrte._rfw.fwssys.fwcore.types import sidalir as S
        def f(): return 7
        print(S._PyIsGilEnabled(), S._SystemInfo._IsGilDisabled(), S.override(f) is f, S.override(f).__name__)
    """
    both = "sys._is_gil_enabled = lambda: False\ntyping.override = lambda m: m"
    only_override = "typing.override = lambda m: m"
    code = textwrap.dedent(code)
    res = snippet(code.format(inject=both))
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["False", "True", "True", "f"]
    res = snippet(code.format(inject=only_override))
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["True", "False", "False", "FwDecoFunc"]


def test_an_interrupt_while_binding_the_shims_fails_the_import(snippet):
    res = snippet("""
        import sys
        class Boom:
            def __getattr__(self, name): raise KeyboardInterrupt
        sys.modules["typing"] = Boom()
        sys._is_gil_enabled = lambda: True
        try:
            from tarvikrte._rfw.fwssys.fwcore.types import sidalir
        except KeyboardInterrupt:
            print("interrupted")
        except ImportError as e:
            print("interrupted" if isinstance(e.__cause__, KeyboardInterrupt) else repr(e))
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == "interrupted"


# --------------------------------------------------------------------------------------------
# Execution commands
# --------------------------------------------------------------------------------------------

def test_execution_commands_are_a_unique_host_int_enum():
    assert issubclass(E, enum.IntEnum) and not issubclass(E, S._FwIntEnum)
    assert [(m.name, m.value) for m in E] == [
        ("eAbortOrFailed", -1), ("eCancelOrNOK", 0), ("eStopOrNOK", 1), ("eContinueOrOK", 2)]
    assert E.eContinueOrOK == 2 and E.eAbortOrFailed == -1


@pytest.mark.parametrize("member, cont, stop, cancel, abort, ok, nok", [
    (E.eContinueOrOK, True, False, False, False, True, False),
    (E.eStopOrNOK, False, True, False, False, False, True),
    (E.eCancelOrNOK, False, False, True, False, False, True),
    (E.eAbortOrFailed, False, False, False, True, False, False),
])
def test_execution_command_properties(member, cont, stop, cancel, abort, ok, nok):
    assert (member.isContinue, member.isStop, member.isCancel, member.isAbort, member.isOK, member.isNOK) == \
        (cont, stop, cancel, abort, ok, nok)


def test_execution_command_static_operations():
    assert (E.Continue(), E.Stop(), E.Cancel(), E.Abort()) == \
        (E.eContinueOrOK, E.eStopOrNOK, E.eCancelOrNOK, E.eAbortOrFailed)
    assert E.OK() is E.Continue() and E.NOK() is E.Stop()


class _OtherInt(enum.IntEnum):
    eTwo = 2
    eZero = 0
    eThree = 3
    eMinusTwo = -2
    eHuge = 1 << 80


class _OneFlag(enum.IntFlag):
    eOne = 1


class _PlainEnum(enum.Enum):
    eTwo = 2


@pytest.mark.parametrize("value, expected", [
    (True, E.eContinueOrOK), (False, E.eStopOrNOK),
    (None, E.eAbortOrFailed), (2, E.eAbortOrFailed), (1, E.eAbortOrFailed), ("eContinueOrOK", E.eAbortOrFailed),
    (object(), E.eAbortOrFailed), (_OneFlag.eOne, E.eAbortOrFailed), (_PlainEnum.eTwo, E.eAbortOrFailed),
    (_OtherInt.eTwo, E.eContinueOrOK), (_OtherInt.eZero, E.eCancelOrNOK),
    (_OtherInt.eThree, E.eAbortOrFailed), (_OtherInt.eMinusTwo, E.eAbortOrFailed), (_OtherInt.eHuge, E.eAbortOrFailed),
    (tarvik.EExecutionCmdID.CONTINUE, E.eContinueOrOK), (tarvik.EExecutionCmdID.STOP, E.eStopOrNOK),
    (tarvik.EExecutionCmdID.CANCEL, E.eCancelOrNOK), (tarvik.EExecutionCmdID.ABORT, E.eAbortOrFailed),
    (SUB.eCore, E.eAbortOrFailed), (DI.eReInject, E.eContinueOrOK),
])
def test_convert_from(value, expected):
    assert E.ConvertFrom(value) is expected


def test_convert_from_answers_own_members_unchanged():
    for member in E:
        assert E.ConvertFrom(member) is member


class _Inst:
    """An execution instance recording which of its properties were read."""

    def __init__(self, tlb=None, **flags):
        self.flags = flags
        self.tlb = tlb
        self.reads = []

    def __getattr__(self, name):
        if name in ("flags", "tlb", "reads"):
            raise AttributeError(name)
        self.reads.append(name)
        if name == "_lcCeaseTLB":
            return self.tlb
        return self.flags.get(name, False)


class _Tlb:
    def __init__(self, ending):
        self._isEndingCease = ending


@pytest.mark.parametrize("flags, tlb, expected, reads", [
    (dict(_isInvalid=True, isRunning=True), None, E.eAbortOrFailed, ["_isInvalid"]),
    (dict(_isInLcCeaseMode=True), None, E.eStopOrNOK, ["_isInvalid", "_isInLcCeaseMode", "_lcCeaseTLB"]),
    (dict(_isInLcCeaseMode=True), _Tlb(False), E.eStopOrNOK, ["_isInvalid", "_isInLcCeaseMode", "_lcCeaseTLB"]),
    (dict(_isInLcCeaseMode=True, isRunning=True), _Tlb(True), E.eAbortOrFailed,
     ["_isInvalid", "_isInLcCeaseMode", "_lcCeaseTLB"]),
    (dict(isRunning=True, isAborting=True, isFailed=True), None, E.eContinueOrOK,
     ["_isInvalid", "_isInLcCeaseMode", "isRunning"]),
    (dict(isAborting=1), None, E.eAbortOrFailed, ["_isInvalid", "_isInLcCeaseMode", "isRunning", "isAborting"]),
    (dict(isFailed=True, isCanceling=True), None, E.eAbortOrFailed,
     ["_isInvalid", "_isInLcCeaseMode", "isRunning", "isAborting", "isFailed"]),
    (dict(isCanceling=[0]), None, E.eCancelOrNOK,
     ["_isInvalid", "_isInLcCeaseMode", "isRunning", "isAborting", "isFailed", "isCanceling"]),
    ({}, None, E.eStopOrNOK, ["_isInvalid", "_isInLcCeaseMode", "isRunning", "isAborting", "isFailed", "isCanceling"]),
])
def test_map_exec_state_reads_each_property_at_most_once_in_order(flags, tlb, expected, reads):
    inst = _Inst(tlb, **flags)
    assert E.MapExecState2ExecCmdID(inst) is expected
    assert inst.reads == reads


def test_map_exec_state_of_none_and_host_exceptions():
    assert E.MapExecState2ExecCmdID(None) is E.eAbortOrFailed

    class Partial:
        _isInvalid = False
        _isInLcCeaseMode = False
        isRunning = False

    with pytest.raises(AttributeError):
        E.MapExecState2ExecCmdID(Partial())

    class BadTruth:
        def __bool__(self):
            raise ZeroDivisionError

    with pytest.raises(ZeroDivisionError):
        E.MapExecState2ExecCmdID(_Inst(_isInvalid=BadTruth()))


# --------------------------------------------------------------------------------------------
# Limits, protocol versions, policy base, DI commands, subsystem identifiers
# --------------------------------------------------------------------------------------------

def test_limits_follow_the_host_word_size():
    import sys
    assert S._Limits.MAX_INT == sys.maxsize
    assert S._Limits.MIN_INT + S._Limits.MAX_INT == -1


def test_protocol_versions_are_plain_members():
    assert not issubclass(S._EPPVersion, S._FwEnum) and issubclass(S._EPPVersion, enum.Enum)
    assert [m.value for m in S._EPPVersion] == [0, 1, 2, 3, 4, 5]
    assert S._EPPVersion(5) is S._EPPVersion.eVersion5
    assert S._EPPVersion.eVersion3 != 3 and S._EPPVersion.eVersion3.value == 3
    assert not hasattr(S._EPPVersion.eVersion3, "compactName")
    with pytest.raises(ValueError):
        S._EPPVersion(6)


def test_policy_base_is_an_empty_derivable_flag():
    assert issubclass(S._ERtePolicyBase, S._FwIntFlag) and len(S._ERtePolicyBase.__members__) == 0

    class Policy(S._ERtePolicyBase):
        eAutoStop = 2
        eTerminal = 8

    both = Policy.eAutoStop | Policy.eTerminal
    assert type(both) is Policy and (both.leftMostBitPosition, both.rightMostBitPosition) == (3, 1)
    assert Policy.eTerminal.compactName == "Terminal"


@pytest.mark.parametrize("member, answers", [
    (DI.eDontCare, (False, False, False, False)),
    (DI.eInject, (True, False, False, False)),
    (DI.eReInject, (False, True, False, False)),
    (DI.eDeInject, (False, False, True, False)),
    (DI.eFinalize, (False, False, False, True)),
])
def test_dep_inj_commands(member, answers):
    assert (member.isInject, member.isReInject, member.isDeInject, member.isFinalize) == answers


def test_dep_inj_and_subsystem_values():
    assert issubclass(DI, S._FwIntEnum) and issubclass(SUB, S._FwIntEnum)
    assert [(m.name, m.value) for m in DI] == [
        ("eDontCare", 0), ("eInject", 1), ("eReInject", 2), ("eDeInject", 3), ("eFinalize", 4)]
    assert [(m.name, m.value) for m in SUB] == [
        ("eCore", 100), ("eLogging", 101), ("eIPC", 102), ("eSupervisor", 103),
        ("eErrH", 200), ("eTmr", 300), ("eMsg", 400), ("eMP", 500)]
    assert DI.eInject == 1 and SUB.eMsg == 400
    assert SUB._GetCoreMembersCount() == 3


_SUB_PROPS = ("_isTLSubsystem", "_isPublicSubsystem", "_isCoreMember", "_isSupervisor", "_isIPC", "_isLogging",
              "_isTmr", "_isMsg", "_isMP")


@pytest.mark.parametrize("member, true_props", [
    (SUB.eCore, {"_isTLSubsystem"}),
    (SUB.eLogging, {"_isCoreMember", "_isLogging"}),
    (SUB.eIPC, {"_isCoreMember", "_isIPC"}),
    (SUB.eSupervisor, {"_isCoreMember", "_isSupervisor"}),
    (SUB.eErrH, {"_isTLSubsystem"}),
    (SUB.eTmr, {"_isTLSubsystem", "_isPublicSubsystem", "_isTmr"}),
    (SUB.eMsg, {"_isTLSubsystem", "_isPublicSubsystem", "_isMsg"}),
    (SUB.eMP, {"_isTLSubsystem", "_isPublicSubsystem", "_isMP"}),
])
def test_subsystem_groups(member, true_props):
    assert {p for p in _SUB_PROPS if getattr(member, p) is True} == true_props
    assert all(getattr(member, p) is False for p in _SUB_PROPS if p not in true_props)


# --------------------------------------------------------------------------------------------
# Common defines
# --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, value", [
    ("_CHAR_SIGN_LF", "\n"), ("_CHAR_SIGN_CR", "\r"), ("_CHAR_SIGN_BAR", "|"), ("_CHAR_SIGN_DOT", "."),
    ("_CHAR_SIGN_TAB", "\t"), ("_CHAR_SIGN_DASH", "-"), ("_CHAR_SIGN_HASH", "#"), ("_CHAR_SIGN_COLON", ":"),
    ("_CHAR_SIGN_COMMA", ","), ("_CHAR_SIGN_SLASH", "/"), ("_CHAR_SIGN_SPACE", " "), ("_CHAR_SIGN_ESCAP", "\\"),
    ("_CHAR_SIGN_UNDERSCORE", "_"), ("_CHAR_SIGN_APOSTROPHE", "'"), ("_CHAR_SIGN_LEFT_BRACE", "{"),
    ("_CHAR_SIGN_RIGHT_BRACE", "}"), ("_CHAR_SIGN_LESS_THAN", "<"), ("_CHAR_SIGN_LARGER_THAN", ">"),
    ("_CHAR_SIGN_LEFT_PARANTHESIS", "("), ("_CHAR_SIGN_RIGHT_PARANTHESIS", ")"),
    ("_CHAR_SIGN_LEFT_SQUARED_BRACKET", "["), ("_CHAR_SIGN_RIGHT_SQUARED_BRACKET", "]"),
    ("_CHAR_SIGN_FILE_MODE_READ", "r"), ("_CHAR_SIGN_FILE_MODE_WRITE", "w"), ("_CHAR_SIGN_FILE_MODE_APPEND", "a"),
    ("_CHAR_SIGN_FILE_MODE_BINARY", "b"), ("_STR_NONE", "None"), ("_STR_EMPTY", ""), ("_STR_TIME_UNIT_MS", "ms"),
    ("_STR_ENCODING_UTF8", "utf-8"), ("_DASH_LINE_LONG", "-" * 80), ("_DASH_LINE_SHORT", "-" * 5),
])
def test_common_define_constants(name, value):
    got = getattr(S._CommonDefines, name)
    assert type(got) is str and got == value


@pytest.mark.parametrize("text, answer, one_way", [
    ("true", True, True), ("false", False, False),
    ("True", None, False), ("FALSE", None, False), ("yes", None, False), ("1", None, False), ("", None, False),
    (1, None, False), (None, None, False), (b"true", None, False),
])
def test_str_to_bool(text, answer, one_way):
    assert S._CommonDefines._StrToBool(text) is answer
    assert S._CommonDefines._StrToBool(text, True) is one_way
    assert S._CommonDefines._StrToBool(text, bOneWayMatch_=1) is one_way


# --------------------------------------------------------------------------------------------
# Version information
# --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("raw, default, short, no_prefix, short_no_prefix", [
    (None, "-", "-", "-", "-"),
    ((1, 0, None), "v1.0", "v1.0", "1.0", "1.0"),
    ((1, 2, 3), "v1.2.3", "v1.2", "1.2.3", "1.2"),
    ((2, 1, 0, "rc", 2), "v2.1.0rc2", "v2.1rc2", "2.1.0rc2", "2.1rc2"),
    ((2, 1, 4, None, 7), "v2.1.4", "v2.1", "2.1.4", "2.1"),
    ([3, 4, None, "b"], "v3.4b", "v3.4b", "3.4b", "3.4b"),
])
def test_version_texts(raw, default, short, no_prefix, short_no_prefix):
    get = S._FwVersion._GetVersionInfo
    assert get(raw) == default and S._FwVersion._FwVersion__GetVInfo(raw) == default
    assert get(raw, True) == short and get(raw, bSkipPrefix_=True) == no_prefix
    assert get(raw, bShort_=1, bSkipPrefix_="yes") == short_no_prefix


def test_version_text_failures_are_host_exceptions():
    assert S._FwVersion._GetVersionInfo((3, 0), bShort_=True) == "v3.0"
    with pytest.raises(IndexError):
        S._FwVersion._GetVersionInfo((3, 0))
    with pytest.raises(TypeError):
        S._FwVersion._GetVersionInfo(5)


def test_runtime_version():
    assert S._FwVersion._GetRteVersionInfo() == "v1.0"
    assert S._FwVersion._GetRteVersionInfo(bSkipPrefix_=True) == "1.0"
    assert S._FwVersion._GetRteVersionRawInfo() == (1, 0, 0)
    assert S._FwVersion._FwVersion__VER_RAW_INFO_RTE == (1, 0, None)


def test_front_end_version_is_stored_and_rendered(snippet):
    res = snippet("""
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwVersion as V
        out = [V._FwVersion__VER_RAW_INFO_FE, V._GetFeVersionInfo(), V._GetFeVersionInfo(True, True)]
        for raw in [(2, 1), (2, 1, 0), (2, 1, 5, "rc"), [7, 8, 9.0]]:
            V._SetFeVersionRawInfo(raw)
            out += [V._FwVersion__VER_RAW_INFO_FE, V._GetFeVersionInfo(), V._GetFeVersionInfo(bSkipPrefix_=True)]
        for bad in (5, None):
            try:
                V._SetFeVersionRawInfo(bad)
            except TypeError:
                out.append("TypeError")
        out.append(V._FwVersion__VER_RAW_INFO_FE)
        print(repr(out))
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == repr([
        None, "-", "-",
        (2, 1, None), "v2.1", "2.1",
        (2, 1, None), "v2.1", "2.1",
        (2, 1, 5), "v2.1.5", "2.1.5",
        (7, 8, 9.0), "v7.8.9.0", "7.8.9.0",
        "TypeError", "TypeError", (7, 8, 9.0),
    ])


# --------------------------------------------------------------------------------------------
# System information
# --------------------------------------------------------------------------------------------

def test_system_info_on_this_host():
    import platform
    import sys
    SI = S._SystemInfo
    assert SI() is not None
    assert SI._IsBigEndian() == (sys.byteorder == "big") and SI._IsLittleEndian() == (sys.byteorder == "little")
    assert not (SI._IsBigEndian() and SI._IsLittleEndian())
    assert SI._GetPlatform() == platform.system()
    assert SI._GetPythonVer() == platform.python_version()
    assert SI._GetPythonVerInfo() == (platform.python_version(), sys.version_info.major, sys.version_info.minor)
    assert SI._SystemInfo__IsPlatform(platform.system().upper()) is True
    assert SI._SystemInfo__IsPlatform(platform.system().lower()) is True
    assert SI._SystemInfo__IsPlatform(platform.system()[:-1]) is False
    assert SI._SystemInfo__IsPlatform(platform.system() + "x") is False
    assert SI._IsPlatformLinux() == (platform.system() == "Linux")
    assert isinstance(SI._GetCpuCoresCount(), int) and SI._GetCpuCoresCount() >= 1


@pytest.mark.parametrize("args, kwargs, answer", [
    ((3,), {}, True), ((3, 11), {}, True), ((3, 12), {}, False), ((3, 11), {"bExactMatch_": True}, True),
    ((3, 10), {"bExactMatch_": True}, False), ((3, 10), {}, True), ((2, 7), {}, True), ((2, 12), {}, False),
    ((2, None), {}, True), ((4,), {}, False), (("3",), {}, False), ((3, "11"), {}, False), ((3.0, 11), {}, False),
    ((None,), {}, False), ((2,), {"bExactMatch_": 1}, False),
])
def test_python_version_compatibility_on_3_11(args, kwargs, answer):
    import sys
    if sys.version_info[:2] != (3, 11):
        pytest.skip("table written for a 3.11 host")
    assert S._SystemInfo._IsPythonVersionCompatible(*args, **kwargs) is answer


_HOST_PROBE = """
    import json, sys, platform, types
    from tarvikrte._rfw.fwssys.fwcore.types import sidalir as S
    SI = S._SystemInfo
    out = []
    for major, minor, micro, level, name in json.loads({cases!r}):
        class V(tuple):
            pass
        v = V((major, minor, micro, level, 0))
        v.major, v.minor, v.micro, v.releaselevel = major, minor, micro, level
        real_vi, real_system = sys.version_info, platform.system
        sys.version_info, platform.system = v, (lambda: name)
        try:
            out.append([SI._IsPyVersionSupported(), SI._IsPyVersionSupportedFTPython(),
                        SI._IsPyVersionSupportedOfficialFTPython(), SI._IsPythonVersionCompatible(3, 14),
                        SI._IsPlatformLinux(), SI._IsPlatformWindows(), SI._IsPlatformMacOS()])
        finally:
            sys.version_info, platform.system = real_vi, real_system
    print(json.dumps(out))
"""


def test_version_queries_read_the_host_at_call_time_and_platform_queries_the_system(snippet):
    # The platform queries answer the operating system's name as uname gives it (what the host's
    # platform library answers on POSIX), whatever the platform library is made to answer.
    import os

    cases = [
        [3, 11, 7, "final", "Linux"],
        [3, 14, 0, "candidate", "WINDOWS"],
        [3, 14, 0, "final", "darwin"],
        [3, 14, 1, "beta", "Windowsx"],
        [4, 0, 0, "final", "linux"],
        [4, 15, 0, "alpha", ""],
    ]
    res = snippet(_HOST_PROBE.format(cases=json.dumps(cases)))
    assert res.returncode == 0, res.stderr
    system = os.uname().sysname.lower()
    platforms = [system == "linux", system == "windows", system == "darwin"]
    assert json.loads(res.stdout) == [row + platforms for row in [
        [True, False, False, False],
        [True, True, False, True],
        [True, True, True, True],
        [True, True, True, True],
        [False, False, False, False],   # minors compared each on its own
        [True, True, False, True],
    ]]


def test_cpu_count_not_available_answers_zero_other_errors_pass(snippet):
    res = snippet("""
        from tarvikrte._rfw.fwssys.fwcore.types import sidalir as S
        def unknown(): raise NotImplementedError
        def broken(): raise OSError("no")
        S._PyCpuCount = unknown
        print(S._SystemInfo._GetCpuCoresCount())
        S._PyCpuCount = broken
        try:
            S._SystemInfo._GetCpuCoresCount()
        except OSError:
            print("OSError")
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["0", "OSError"]
