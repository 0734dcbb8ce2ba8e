"""The task-API log stand-in: _LogOEC reports through the early console logger, _LogErrorEC and
_LogWarning to stderr."""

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


def test_exception_of_the_warning_writer_passes_through(monkeypatch):
    class Broken:
        def write(self, text):
            raise RuntimeError("stream closed")

    monkeypatch.setattr(sys, "stderr", Broken())
    with pytest.raises(RuntimeError, match="stream closed"):
        tomvar._LogWarning("lost?")


def test_without_sys_stderr_the_warning_reaches_file_descriptor_2(capfd, monkeypatch):
    monkeypatch.setattr(sys, "stderr", None)
    tomvar._LogWarning("still here")
    monkeypatch.undo()
    assert "[tomvar] WARNING: still here\n" in capfd.readouterr().err


@pytest.mark.parametrize(
    "msg, line",
    [
        ("disk almost full", "[tomvar] WARNING: disk almost full"),
        ("", "[tomvar] WARNING: "),
        ("Grüße ✓", "[tomvar] WARNING: Grüße ✓"),
        ("lone \udcff surrogate", "[tomvar] WARNING: lone \\udcff surrogate"),
    ],
)
def test_log_warning_writes_the_message(capsys, msg, line):
    assert tomvar._LogWarning(msg) is None
    assert capsys.readouterr() == ("", line + "\n")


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
