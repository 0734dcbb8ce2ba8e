"""The task-API log stand-in: _LogOEC and _LogWarning report through the early console logger (a
warning is a framework warning: it follows the release mode and the framework log level, as the
early console logger's own warnings do), _LogErrorEC to stderr."""

import enum
import sys

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfwpia import tomvar


_E_FE_00434_SINT = E.FE_00434.toSInt


class _Other(enum.IntEnum):
    FE_00416 = int(E.FE_00416)


class _NoTruth:
    def __bool__(self):
        raise ValueError("ambiguous")


@pytest.mark.parametrize(
    "flag, code",
    [(True, E.FE_00416), (True, E.FE_00932), (True, E.VFE_00932), (False, E.VUE_00002), (1, E.UE_00275), ([], E.FE_LCSF_999)],
)
def test_log_oec_reaches_the_early_console_logger(capsys, flag, code):
    # Once the package is loaded the early console logger owns these reports: one line on the
    # console naming the signed code, nothing on stderr.
    assert tomvar._LogOEC(flag, code) is None
    out, err = capsys.readouterr()
    assert err == ""
    assert str(code.toSInt) in out and out.count("\n") == 1


@pytest.mark.parametrize(
    "args",
    [
        (True, int(E.FE_00416)),  # the plain integer is no member
        (True, None),
        (True, "FE_00416"),
        (True, _Other.FE_00416),  # a member of another enumeration with the same value
        (True, E),
        (E.FE_00416, True),  # arguments swapped
        (_NoTruth(), E.FE_00416),
        (True,),
        (),
    ],
)
def test_log_oec_refuses_bad_arguments_with_type_error(capsys, args):
    with pytest.raises(TypeError):
        tomvar._LogOEC(*args)
    assert capsys.readouterr() == ("", "")


def test_log_oec_names_the_cause_of_a_flag_without_truth_value():
    with pytest.raises(TypeError) as info:
        tomvar._LogOEC(_NoTruth(), E.FE_00416)
    assert isinstance(info.value.__cause__, ValueError)


_WARNING_PRELUDE = """
import sys
import tarvikrte
from tarvikrte._rfwpia import tomvar
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogConfig, _ELogLevel as LL
def level(rm, ll):
    _LogConfig(bRelMode_=rm, eLogLevel_=ll, eUserLogLevel_=LL.eInfo, bVSEMode_=False)
"""


def test_exception_of_the_warning_writer_passes_through(snippet):
    res = snippet(_WARNING_PRELUDE + """
level(False, LL.eWarning)
class Broken:
    def write(self, text):
        raise RuntimeError("stream closed")
    def flush(self):
        pass
sys.stdout = Broken()
try:
    tomvar._LogWarning("lost?")
except RuntimeError as e:
    sys.stdout = sys.__stdout__
    print("RAISED", e)
""")
    assert res.returncode == 0 and "RAISED stream closed" in res.stdout, res.stdout + res.stderr


@pytest.mark.parametrize(
    "msg, line",
    [
        ("disk almost full", "disk almost full"),
        ("", "-"),
        ("Grüße ✓", "Grüße ✓"),
        ("lone \udcff surrogate", "lone \\udcff surrogate"),
    ],
)
def test_log_warning_writes_a_framework_warning_line(snippet, msg, line):
    res = snippet(_WARNING_PRELUDE + f"""
level(False, LL.eWarning)
assert tomvar._LogWarning({msg!r}) is None
""")
    assert res.returncode == 0 and res.stderr == "", res.stdout + res.stderr
    [printed] = res.stdout.splitlines()
    assert printed.startswith("\x1b[33m[") and printed.endswith(" WNG] " + line + "\x1b[0m"), printed


@pytest.mark.parametrize("rm, ll", [(True, "eTrace"), (False, "eError"), (True, "eError")])
def test_log_warning_is_dropped_as_framework_warnings_are(snippet, rm, ll):
    # Release mode drops an unforced framework warning; a level below warnings drops it too.
    res = snippet(_WARNING_PRELUDE + f"""
level({rm}, LL.{ll})
tomvar._LogWarning("not shown")
sys.stdout = None
tomvar._LogWarning("not shown either")
""")
    assert res.returncode == 0 and res.stdout == "" and res.stderr == "", res.stdout + res.stderr


@pytest.mark.parametrize("bad", [None, b"bytes", 5, E.FE_00416])
def test_log_warning_refuses_non_text(capsys, bad):
    with pytest.raises(TypeError):
        tomvar._LogWarning(bad)
    assert capsys.readouterr() == ("", "")


def test_direct_import_of_the_module_is_usable(snippet):
    res = snippet(
        """
        from tarvikrte._rfwpia import tomvar
        from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode
        tomvar._LogOEC(True, _EFwErrorCode.FE_00434)
        print("done")
        """
    )
    assert res.returncode == 0, res.stderr
    assert res.stdout.endswith("done\n") and str(_E_FE_00434_SINT) in res.stdout
    assert res.stderr == ""


@pytest.mark.parametrize(
    "code, msg, line",
    [
        (E.UE_00098, "profile not valid", "[tomvar] ERROR: error code UE_00098 (0x4E82): profile not valid"),
        (E.UE_00071, "", "[tomvar] ERROR: error code UE_00071 (0x4E67): "),
        (E.UE_00072, None, "[tomvar] ERROR: error code UE_00072 (0x4E68)"),
    ],
)
def test_log_error_ec_writes_code_and_message(capsys, code, msg, line):
    assert tomvar._LogErrorEC(code, msg) is None
    assert capsys.readouterr() == ("", line + "\n")


@pytest.mark.parametrize("args", [(int(E.UE_00098), "m"), (E.UE_00098, b"m"), (E.UE_00098,), ("m", E.UE_00098)])
def test_log_error_ec_refuses_bad_arguments_with_type_error(capsys, args):
    with pytest.raises(TypeError):
        tomvar._LogErrorEC(*args)
    assert capsys.readouterr() == ("", "")
