"""The life-cycle result block: printed once per run (unless forced; each new history is a new
run), green for an error-free run and red otherwise, never green for a failed run, and something
always for a failed run.

Each case runs in a fresh interpreter whose log reader agent hands every record to a service that
keeps its type, colour and text."""

import pytest

from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from kitbase import snippet_runner

PRELUDE = """
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc.mesovok import _LcFailure as LF, _MesovokHistory, _EMesovok as E
from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _EColorCode as C, _ELRType as R
from tarvikrte._rfw.fwssys.fwcore.logrd.nifas import _ILogRDService
from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as CMD
from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado as TID

def T(name): return _Runuti.GetText(getattr(TID, name))

class Service(_ILogRDService):
    def __init__(self):
        super().__init__()
        self.records = []
    def _AddLR(self, logRec_):
        text = logRec_._recToStr
        print(text)  # fault lines are read from the output
        if not any(mark in text for mark in ("Internal fatal error", "|XFTL")):
            self.records.append((logRec_._recType, logRec_._recColor, text))
    def _FlushBacklog(self, backlog_, bHLEnabled_):
        pass

S = Service()
_Zusumol._GetInstance()._AActivate()
_Zusumol._GetInstance()._ADeactivate(True, None, S)

from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as LT
from tarvikrte._rfw.fwssys.fwerrh.butesav import _Butesav
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcCompID

def View(msg="view message", code=-321):
    # a failure view of a fatal error, as the life-cycle state hands it on
    ferr = _FatalLog(LT.FTL, code, None, None, msg)
    return _Butesav(cid_=_ELcCompID.eXTask, ferr_=ferr, bFFE_=False, bRTT_=None,
                    thrdName_="MainThread", thrdID_=1)

LONG, SHORT = "-" * 80, "-" * 5

def block(word, details=""):
    head = T("eLogMsg_LcFailure_TID_016").format(T(word)) + details
    return T("eLogMsg_LcFailure_TID_017").format(LONG, head, SHORT, LONG)

GREEN = (R.LR_FREE, C.GREEN)
RED = (R.LR_FTL, C.RED)

def printed():
    out = list(S.records)
    S.records.clear()
    return out

def new_history():
    h = _MesovokHistory(1)
    LF._SetMesovokHistory(h)
    return h
"""


run = snippet_runner(PRELUDE, answer="stdout")


CASES = {
    "error-free run, printed once, again when forced": ("""
        new_history()
        LF._SetCurrentTekuse("state line", None)
        LF._PrintLcResult()
        assert printed() == [GREEN + (block("eMisc_LcResultSuccess", "\\n----- \\tstate line"),)]
        LF._PrintLcResult()
        assert printed() == []
        LF._PrintLcResult(bForcePrint_=True)
        assert printed() == [GREEN + (block("eMisc_LcResultSuccess", "\\n----- \\tstate line"),)]
    """, []),
    "each run's history prints its own result once, the same history no more": ("""
        new_history()
        LF.CheckSetLcSetupFailure(-5, "bad")
        LF._PrintLcResult()
        first = printed()
        assert first == [RED + (block("eMisc_LcResultFailed", "\\n----- \\t" + LF.AsStr()),)]
        LF._SetMesovokHistory(LF._GetMesovokHistory())
        LF._PrintLcResult()
        assert printed() == []
        LF._ClearInstance()
        new_history()
        LF.CheckSetLcSetupFailure(-5, "bad")
        LF._PrintLcResult()
        assert printed() == first
        LF._PrintLcResult()
        assert printed() == []
    """, []),
    "no state text and no record: the head only": ("""
        LF._PrintLcResult()
        assert printed() == [GREEN + (block("eMisc_LcResultSuccess"),)]
        assert LF._LcFailure__bLcResultPrinted is True
    """, []),
    "silent mode hides an error-free result only": ("""
        LF._DepInjection(CMD.eInject, True)
        LF._PrintLcResult()
        assert printed() == [] and LF._LcFailure__bLcResultPrinted is False
        LF._PrintLcResult(True)
        assert printed() == [GREEN + (block("eMisc_LcResultSuccess"),)]
        LF.CheckSetLcSetupFailure(-5, "bad")
        LF._PrintLcResult(True)
        assert printed() == [RED + (block("eMisc_LcResultFailed", "\\n----- \\t" + LF.AsStr()),)]
    """, []),
    "set-up failure without state text": ("""
        new_history()
        LF.CheckSetLcSetupFailure(-5, "bad")
        LF._PrintLcResult()
        assert printed() == [RED + (block("eMisc_LcResultFailed", "\\n----- \\t" + LF.AsStr()),)]
    """, []),
    "state text of several lines": ("""
        new_history()
        LF._SetCurrentTekuse("L1\\nL2\\r\\nL3", View(), 1)
        LF._PrintLcResult()
        assert printed() == [RED + (block("eMisc_LcResultFailed", "\\n----- \\tL1\\n----- L2\\r\\n----- L3"),)]
    """, []),
    "cleared runtime record with the failure flag kept: red, never green": ("""
        new_history()
        LF._SetCurrentTekuse("failed state", View(), 1)
        LF._SetCurrentTekuse("later state", View(), 0)
        LF._PrintLcResult()
        assert printed() == [RED + (block("eMisc_LcResultFailed", "\\n----- \\tlater state"),)]
        print("INCONSISTENT", T("eLogMsg_LcFailure_TID_015").format(True, False))
    """, [EC.VFE_00976]),
    "record without the history's failure flag: red": ("""
        LF.CheckSetLcSetupFailure(-5, "bad")  # no history: the flag is nowhere
        new_history()
        LF._PrintLcResult()
        assert printed() == [RED + (block("eMisc_LcResultFailed", "\\n----- \\t" + LF.AsStr()),)]
        print("INCONSISTENT", T("eLogMsg_LcFailure_TID_015").format(False, True))
    """, [EC.VFE_00976]),
    "set-up failure without text database: one red line, once": ("""
        LF.CheckSetLcSetupFailure(-5, "bad")
        _Runuti._DestroyDB()
        assert LF.AsStr() == ""  # the record cannot render itself without its texts
        LF._PrintLcResult()
        [(kind, color, text)] = printed()
        assert (kind, color) == RED and "FAILED" in text
        LF._PrintLcResult()
        assert printed() == []
    """, []),
    "runtime failure without text database: the state text": ("""
        new_history()
        LF._SetCurrentTekuse("failed state", View(), 1)
        _Runuti._DestroyDB()
        LF._PrintLcResult()
        assert printed() == [RED + ("failed state",)] and LF._LcFailure__bLcResultPrinted
    """, []),
    "failed run without text database and without state text: a fixed line": ("""
        new_history()
        LF._SetCurrentTekuse(None, View(), 1)
        _Runuti._DestroyDB()
        LF._PrintLcResult()
        [(kind, color, text)] = printed()
        assert (kind, color) == RED and "FAILED" in text
    """, []),
}


@pytest.mark.parametrize("body, expected", list(CASES.values()), ids=list(CASES))
def test_result_print(snippet, body, expected):
    stdout = run(snippet, body)
    assert fault_codes(stdout) == expected, stdout
    if "INCONSISTENT" in stdout:
        report, line = stdout.split("INCONSISTENT ", 1)
        assert line.splitlines()[0] in report


def test_console_block(snippet):
    stdout = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.lc.mesovok import _LcFailure as LF
        LF._SetCurrentTekuse("state", None)
        LF._PrintLcResult()
    """, check=True).stdout
    lines = stdout.splitlines()
    assert lines[0] == "\x1b[32m" + "-" * 80 and lines[-1] == "-" * 80 + "\x1b[0m"
    assert lines[1].startswith("----- ") and lines[2] == "----- \tstate"
