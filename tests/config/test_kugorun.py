"""Start options: the option identifiers and definitions, the process-wide option tables and
parser, the acceptance and parsing of option lists with their refusals, and the level rules.

The tables and the parser are process-wide: the cases run in fresh interpreters (a table of option
lists shares one, as a process does)."""

import json

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.config import kugorun
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

from testkit import fault_codes  # noqa: E402
from kitbase import snippet_runner

PRELUDE = """
import json, re
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.config.kugorun import _Kugorun as K, _EFwStartOptionID as O
from tarvikrte._rfw.fwssys.fwcore.lc.mesovok import _LcFailure as LF
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogLevel as LL
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado as TID

def T(name): return _Runuti.GetText(getattr(TID, name))

class Policy(fakes.Satuvop):
    def __init__(self, valid=True):
        super().__init__()
        self.isValid = valid
        self._isReleaseModeEnabled = True

def booked():
    f = LF._GetLcFailure()
    return None if f is None else f.errorCode

def mark(label):
    print("@@" + label, flush=True)
"""


run = snippet_runner(PRELUDE, answer="stdout")


def section(stdout, label):
    return stdout.split("@@" + label + "\n", 1)[1].split("@@", 1)[0]


def user_errors(text):
    """The codes of the task-API error lines in `text`, in order."""
    import re
    return [int(c) for c in re.findall(r"\|XERR:(-\d+)\]", text)]


def test_option_identifiers_and_specification():
    O = kugorun._EFwStartOptionID
    assert issubclass(O, sidalir._FwIntEnum)
    assert [(m.name, m.value) for m in O] == [
        ("eUserLogLevel", 0), ("eFwLogLevel", 1), ("eDisableLogTimestamp", 2), ("eDisableLogHighlighting", 3),
        ("eDisableLogCallstack", 4), ("eSuppressStartPreamble", 5)]
    spec = kugorun._FwStartOptionSpec("--x", False, "help")
    assert (spec.optionName, spec.optionDefault, spec.optionHelp, spec.isSupported, spec.optionChoices) == \
        ("--x", False, "help", True, None)
    spec.isSupported = 0
    spec.optionChoices = ("a",)
    assert spec.isSupported == 0 and spec.optionChoices == ("a",)  # stored unchanged
    other = kugorun._FwStartOptionSpec(name_=None, default_="d", help_=None, bSupported_=False)
    assert other.isSupported is False and other.optionName is None


def test_tables_are_built_once_with_a_valid_policy(snippet):
    stdout = run(snippet, """
        for bad in ((), (None,), ("policy",), (Policy(valid=False),)):
            assert K._Kugorun__GetOptionsSpecTable(*bad) is None
        assert K._Kugorun__ALL_OPT_SPEC_TABLE is None and K._Kugorun__ALL_OPT_NAME_TABLE is None
        assert booked() == EC.FE_LCSF_009.toSInt
        mark("build")
        table = K._Kugorun__GetOptionsSpecTable(Policy())
        assert list(table) == [0, 1, 2, 3, 4, 5] and table is K._Kugorun__ALL_OPT_SPEC_TABLE
        names = K._Kugorun__ALL_OPT_NAME_TABLE
        assert list(names.values()) == [T("eKugorun_ArgSpec_Name_UserLogLevel"), T("eKugorun_ArgSpec_Name_FwLogLevel"),
            T("eKugorun_ArgSpec_Name_DisableLogTimestamp"), T("eKugorun_ArgSpec_Name_DisableLogHighlighting"),
            T("eKugorun_ArgSpec_Name_DisableLogCallstack"), T("eKugorun_ArgSpec_Name_SuppressStartPreamble")]
        user, fw = table[0], table[1]
        assert (user.optionDefault, fw.optionDefault) == (T("eMisc_LogLevel_Info"), T("eMisc_LogLevel_Error"))
        assert user.optionChoices == T("eKugorun_ArgSpec_Choices_UserLogLevel").split() and type(user.optionChoices) is list
        assert user.optionHelp == T("eKugorun_ArgSpec_Help_UserLogLevel")
        for key in (2, 3, 4, 5):
            assert table[key].optionDefault is False and table[key].optionChoices is None
        assert all(s.isSupported is True for s in table.values())
        assert K._Kugorun__ALL_OPT_UNSUPPORTED is None and K._GetUnsupportedOptionsNameList() is None
        # once built: the same table, whatever is passed, and nothing booked
        LF._ClearInstance()
        for again in ((), (None,), (Policy(valid=False),)):
            assert K._Kugorun__GetOptionsSpecTable(*again) is table
        assert K._Kugorun__GetOptionSpec(O.eFwLogLevel) is fw
        assert K._Kugorun__GetOptionSpec(1) is None and booked() is None
        assert K._GetUsage() is None  # no parser yet
    """)
    assert fault_codes(stdout.split("@@build")[0]) == [EC.FE_LCSF_009] * 4
    assert fault_codes(section(stdout, "build")) == []


# option list, expected outcome (None: refused) and the task-API error codes of the refusal
OPTION_CASES = [
    (None, dict(levels=["info", "error"], switches=[False] * 4, accepted=[]), []),
    ([], dict(levels=["info", "error"], switches=[False] * 4, accepted=[]), []),
    (["  --log-level", "debug ", "--disable-log-timestamp", "\t--disable-log-callstack"],
     dict(levels=["debug", "error"], switches=[True, False, True, False],
          accepted=["--log-level", "debug", "--disable-log-timestamp", "--disable-log-callstack"]), []),
    (["--fw-log-level", "warning", "--disable-log-highlighting", "--suppress-start-preamble"],
     dict(levels=["info", "warning"], switches=[False, True, False, True],
          accepted=["--fw-log-level", "warning", "--disable-log-highlighting", "--suppress-start-preamble"]), []),
    (["#--log-level", 7, ""], dict(levels=["info", "error"], switches=[False] * 4, accepted=[]), []),
    (["--disable-log-timestamp", "# --log-level", None],
     dict(levels=["info", "error"], switches=[True, False, False, False], accepted=["--disable-log-timestamp"]), []),
    (("--log-level", "debug"), None, [EC.UE_00188]),
    ("--log-level debug", None, [EC.UE_00188]),
    (["--log-level", "   "], None, [EC.UE_00189]),
    (["--log-level", 3], None, [EC.UE_00189]),
    (["--log-level", "loud"], None, [EC.UE_00191]),
    (["--unknown-option"], None, [EC.UE_00190, EC.UE_00191]),
    (["--log-level"], None, [EC.UE_00191]),  # a missing value is an argument error the parser records
    (["--fw-log-level", "trace"], dict(levels=["info", "trace"], switches=[False] * 4,
                                       accepted=["--fw-log-level", "trace"]), []),
]


def test_option_lists(snippet):
    cases = json.dumps([[repr(opts), expected] for opts, expected, _ in OPTION_CASES])
    stdout = run(snippet, f"""
        cases = json.loads({cases!r})
        K(1, Policy(), [])  # the first start builds tables and parser
        for n, (opts, expected) in enumerate(cases):
            mark(str(n))
            k = K(100 + n, None, eval(opts))
            if expected is None:
                assert not k._isValid and k._userLogLevel is None and k._fwStartOptionsList is None, opts
                assert (k._isLogTimestampDisabled, k._isSuppressStartPreambleEnabled) == (False, False)
                assert k._IsSilentFwLogLevel() is False and k._ToString() is None and str(k) == ""
                assert k._myPPass is None  # released itself
            else:
                assert k._isValid and [k._userLogLevel, k._fwLogLevel] == expected["levels"], opts
                assert [k._isLogTimestampDisabled, k._isLogHighlightingDisabled, k._isLogCallstackDisabled,
                        k._Kugorun__pns.suppress_start_preamble] == expected["switches"], opts
                assert k._fwStartOptionsList == expected["accepted"] and k._ToString() == ""
            assert K._Kugorun__PARSER.isErrorFree  # error-free again after every parse
            assert (k._isReleaseModeEnabled, k._isUserSuppressFwWarningsEnabled) == (True, False)
        mark("end")
        assert booked() is None  # option errors book no set-up failure
    """)
    for n, (opts, expected, codes) in enumerate(OPTION_CASES):
        assert user_errors(section(stdout, str(n))) == [c.toSInt for c in codes], (opts, stdout)


def test_refusal_messages(snippet):
    stdout = run(snippet, """
        K(1, Policy(), [])
        usage = K._GetUsage()
        mark("tuple")
        K(2, None, ("a",))
        print("EXPECT", T("eLogMsg_Kugorun_TID_097").format("tuple"))
        mark("blank")
        K(3, None, ["--x", " "])
        print("EXPECT", T("eLogMsg_Kugorun_TID_098").format(["--x", " "]))
        mark("unknown")
        K(4, None, ["--nope"])
        head = T("eLogMsg_Kugorun_TID_096").format("--nope", "tarvikrte: error: unrecognized arguments: --nope\\n", usage)
        print("EXPECT", head.splitlines()[0])
        mark("end")
    """)
    for label in ("tuple", "blank", "unknown"):
        part = section(stdout, label)
        expected = part.split("EXPECT ", 1)[1].splitlines()[0]
        assert expected in part.split("EXPECT", 1)[0], part


@pytest.mark.parametrize("level, silent", [
    ("fatal", True), ("error", True), ("warning", False), ("kpi", False), ("info", False), ("debug", False),
    ("trace", False)])
def test_level_rules(snippet, level, silent):
    run(snippet, f"""
        for switch in ([], ["--suppress-start-preamble"]):
            k = K(1, Policy(), ["--fw-log-level", "{level}"] + switch)
            assert k._IsSilentFwLogLevel() is {silent}
            assert k._isSuppressStartPreambleEnabled is ({silent} or bool(switch))
            decoded = LL.Decode("{level}")
            assert [k._IsFwLogLevelEnabled(l) for l in LL] == [l <= decoded for l in LL]
            assert k._IsFwLogLevelEnabled(0) is False and k._IsFwLogLevelEnabled("warning") is False
    """)


def test_release_empties_the_handed_out_list(snippet):
    run(snippet, """
        k = K(5, Policy(), ["--disable-log-timestamp"])
        handed = k._fwStartOptionsList
        k.CleanUp()
        k.CleanUpByOwnerRequest(4)
        assert k._isValid and handed == ["--disable-log-timestamp"]
        k.CleanUpByOwnerRequest(5)
        assert handed == [] and k._fwStartOptionsList is None and not k._isValid
        assert K._Kugorun__PARSER is not None  # the class-level state stays
    """)


def test_failed_first_constructions_are_tried_again(snippet):
    stdout = run(snippet, """
        k = K(1, "no policy", [])
        assert not k._isValid and K._Kugorun__PARSER is None and booked() == EC.FE_LCSF_009.toSInt
        LF._ClearInstance()
        mark("no program name")
        assert K._Kugorun__GetOptionsSpecTable(Policy()) is not None
        _Runuti._DestroyDB()
        _Runuti._CreateDB(False, True)
        _Runuti._DestroyDB()  # outside release mode a missing text is none
        k = K(2, None, [])
        assert not k._isValid and K._Kugorun__PARSER is None and booked() == EC.FE_LCSF_006.toSInt
        LF._ClearInstance()
        mark("again")
        _Runuti._CreateDB(True, True)
        k = K(3, "ignored once the tables exist", ["--log-level", "kpi"])
        assert k._isValid and k._userLogLevel == "kpi" and K._Kugorun__PARSER is not None
        parser = K._Kugorun__PARSER
        assert K(4, None, [])._isValid and K._Kugorun__PARSER is parser
        mark("end")
    """)
    assert fault_codes(stdout.split("@@no program name")[0]) == [EC.FE_LCSF_009]
    assert fault_codes(section(stdout, "again")) == []


def test_a_parser_that_cannot_be_built_is_refused(snippet):
    run(snippet, """
        _Runuti._DestroyDB()  # in release mode every text is empty: no option has a name
        assert K._Kugorun__GetOptionsSpecTable(Policy()) is not None
        k = K(1, None, [])
        assert not k._isValid and K._Kugorun__PARSER is None and booked() == EC.FE_LCSF_008.toSInt
    """)
