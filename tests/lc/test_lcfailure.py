"""The process-wide failure record: bookings of set-up failures, take-over of the life-cycle state's
reports, the queries and the failure object. Each case runs in a fresh interpreter; a case's
assertions run there, and the fault lines it printed are checked here."""

import textwrap

import pytest

from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc.mesovok import (
    _LcFailure as LF, _MesovokHistory, _MesovokDriver, _EMesovok as E, _LcSetupFailure)
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as CMD
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado as TID

def T(name): return _Runuti.GetText(getattr(TID, name))

from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as LT
from tarvikrte._rfw.fwssys.fwerrh.butesav import _Butesav
from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ELcCompID

def View(msg="view message", code=-321):
    # a failure view of a fatal error, as the life-cycle state hands it on
    ferr = _FatalLog(LT.FTL, code, None, None, msg)
    return _Butesav(cid_=_ELcCompID.eXTask, ferr_=ferr, bFFE_=False, bRTT_=None,
                    thrdName_="MainThread", thrdID_=1)

class Driver(_MesovokDriver):
    pass

def new_history():
    h = _MesovokHistory(1)
    LF._SetMesovokHistory(h)
    return h

def rec():
    return LF._LcFailure__GetInstance()

def kind():
    r = rec()
    if r is None:
        return None
    return "setup" if r._LcFailure__isLcSetupFailure else ("runtime", r._LcFailure__nrf)

def failure():
    f = LF._GetLcFailure()
    return None if f is None else (str(f), f.errorMessage, f.errorCode)

def mark(label):
    print("@@" + label, flush=True)
"""


run = snippet_runner(PRELUDE, answer="stdout")


def faults(stdout, label=None):
    """The fault codes printed (after the mark `label`, up to the next mark)."""
    if label is not None:
        stdout = stdout.split("@@" + label, 1)[1].split("@@", 1)[0]
    return fault_codes(stdout)


CASES = {
    "fresh process": ("""
        assert LF.IsLcErrorFree() is True
        assert (LF.IsLcNotErrorFree(), LF.IsConfigPhasePassed(), LF.IsSetupPhasePassed()) == (False,) * 3
        assert LF.AsStr() == "" and LF._GetLcFailure() is None and rec() is None
        assert LF._GetCurrentLcFRC() is None and LF._GetCurrentTekuse() is None and LF._GetMesovokHistory() is None
    """, []),
    "booking without a history": ("""
        LF.CheckSetLcSetupFailure(EC.FE_LCSF_006)
        assert kind() == "setup" and LF.IsLcErrorFree() is False and LF.IsLcNotErrorFree() is False
        assert failure() == ("None", T("eLogMsg_LcFailure_TID_001"), EC.FE_LCSF_006.toSInt)
    """, []),
    "first booking with a history": ("""
        h = new_history()
        LF.CheckSetLcSetupFailure(-4711, TID.eLogMsg_LcManager_TID_038)
        assert kind() == "setup" and h.hasLcSetupFailure and not h.hasLcRuntimeFailure
        assert LF.IsLcErrorFree() is False and LF.IsLcNotErrorFree() is True
        assert failure() == ("None", T("eLogMsg_LcManager_TID_038"), -4711)
        assert LF.AsStr() == str(rec()) == _LcSetupFailure(-4711, T("eLogMsg_LcManager_TID_038")).ToString()
        # a second booking keeps the first, silently
        mark("second")
        LF.CheckSetLcSetupFailure(-5, "other")
        assert failure() == ("None", T("eLogMsg_LcManager_TID_038"), -4711)
    """, []),
    "forced booking passes the worked-out message": ("""
        new_history()
        LF.CheckSetLcSetupFailure(-1, "first")
        LF.CheckSetLcSetupFailure(-2, TID.eLogMsg_LcManager_TID_038, bForce_=True)
        assert failure() == ("None", T("eLogMsg_LcManager_TID_038"), -2)
        LF.CheckSetLcSetupFailure(EC.FE_LCSF_007, None, True)
        assert failure() == ("None", T("eLogMsg_LcFailure_TID_001"), EC.FE_LCSF_007.toSInt)
    """, []),
    "booking after the set-up passed": ("""
        h = new_history()
        h._AddExecutionState(E.eSetupPassed, Driver(1))
        LF.CheckSetLcSetupFailure(-1, "late")
        assert kind() == "setup" and h.hasLcSetupFailure
        LF._ClearInstance()
        mark("forced")
        LF.CheckSetLcSetupFailure(-1, "late", bForce_=True)
        assert kind() == "setup"
    """, [EC.VFE_00338]),
    "state report without a view": ("""
        h = new_history()
        LF._SetCurrentTekuse("state A", None, 4)
        assert LF._GetCurrentTekuse() == "state A" and LF._GetCurrentLcFRC() is None
        assert rec() is None and h.isFailureFree and LF.IsLcErrorFree()
    """, []),
    "state text kept as given": ("""
        h = new_history()
        state = "Zustand \\u00e4\\nzwei \\udcff"
        LF._SetCurrentTekuse(state, View(), 1)
        assert LF._GetCurrentTekuse() == state and LF.AsStr() == state and failure()[0] == state
        LF._SetCurrentTekuse(None, None)
        assert LF._GetCurrentTekuse() is None
    """, []),
    "runtime failure record follows the count": ("""
        h = new_history()
        v = View()
        LF._SetCurrentTekuse("state A", v, 2)
        assert kind() == ("runtime", 2) and h.hasLcRuntimeFailure and LF._GetCurrentLcFRC() is v
        assert failure() == ("state A", "view message", -321) and LF.AsStr() == "state A"
        LF._SetCurrentTekuse("state B", v, 3)
        assert kind() == ("runtime", 3) and LF.AsStr() == "state B"
        LF._SetCurrentTekuse("state C", View(), 0)
        assert rec() is None and LF.IsLcErrorFree() is False and LF.IsLcNotErrorFree() is True
        assert LF._GetLcFailure() is None
    """, []),
    "runtime failure record without a view answers no message": ("""
        new_history()
        LF._SetCurrentTekuse("state A", View(), 1)
        LF._SetCurrentTekuse("state B", None, 1)
        assert kind() == ("runtime", 1) and failure() == ("state B", "-", None)
    """, []),
    "state report with the default count": ("""
        h = new_history()
        LF._SetCurrentTekuse("state A", View())
        assert rec() is None and h.hasLcRuntimeFailure
    """, [EC.VFE_00335, EC.VFE_00978]),
    "state report without a history": ("""
        LF._SetCurrentTekuse("state A", View(), 2)
        assert rec() is None and LF.IsLcErrorFree() is True
    """, [EC.VFE_00333, EC.VFE_00978]),
    "state report while a set-up failure is booked": ("""
        new_history()
        LF.CheckSetLcSetupFailure(-8, "setup")
        LF._SetCurrentTekuse("state A", View(), 2)
        assert kind() == "setup" and failure() == ("state A", "setup", -8)
        assert LF._GetCurrentTekuse() == "state A"
    """, [EC.VFE_00977]),
    "booking while a runtime failure is booked": ("""
        new_history()
        LF._SetCurrentTekuse("state A", View(), 1)
        LF.CheckSetLcSetupFailure(EC.FE_LCSF_006, "no name")
        assert kind() == ("runtime", 1)
        combined = T("eMisc_Shared_FmtStr_009").format(str(EC.FE_LCSF_006), "no name")
        expected = T("eLogMsg_LcFailure_TID_003").format(combined)
        print("EXPECTED", expected)
    """, [EC.VFE_00337]),
    "clearing keeps the state text and the history": ("""
        h = new_history()
        LF._SetCurrentTekuse("old state", View(), 1)
        LF._ClearInstance()
        assert rec() is None and LF._GetCurrentTekuse() == "old state" and LF._GetMesovokHistory() is h
        LF.CheckSetLcSetupFailure(-3, "next run")
        assert failure() == ("old state", "next run", -3)
    """, []),
    "history, silent switch and record construction": ("""
        h = new_history()
        for other in (None, "history", _LcSetupFailure(-1)):
            LF._SetMesovokHistory(other)
            assert LF._GetMesovokHistory() is h
        for cmd in (CMD.eReInject, CMD.eDeInject, CMD.eFinalize, "eInject"):
            LF._DepInjection(cmd, True)
            assert LF._LcFailure__bFWLLSM is False
        LF._DepInjection(CMD.eInject, True)
        assert LF._LcFailure__bFWLLSM is True
        mark("refusals")
        for bad in ("text", 0, -1, True):
            assert LF(bad).isValid is False and rec() is None
        cleared = _LcSetupFailure(-1)
        cleared._ClearLcFailure()
        assert LF(cleared).isValid is False
        r = LF(3)
        assert r.isValid and rec() is r and kind() == ("runtime", 3)
        assert LF(_LcSetupFailure(-2)).isValid is False and rec() is r
    """, [EC.VFE_00335] * 4 + [EC.VFE_00334, EC.VFE_00332]),
}


@pytest.mark.parametrize("body, expected", list(CASES.values()), ids=list(CASES))
def test_failure_record(snippet, body, expected):
    stdout = run(snippet, body)
    assert faults(stdout) == expected, stdout
    if "EXPECTED" in stdout:
        assert stdout.split("EXPECTED ", 1)[1].splitlines()[0] in stdout.split("EXPECTED", 1)[0]


def test_concurrent_bookings_keep_the_first(snippet):
    """A booking that waits inside its own construction (the message's text form yields the GIL)
    is not overtaken: the other thread's booking finds it and books nothing."""
    stdout = run(snippet, """
        new_history()
        inside = threading.Event()

        class SlowMessage:
            def __str__(self):
                inside.set()
                time.sleep(0.3)
                return "slow"

        first = threading.Thread(target=LF.CheckSetLcSetupFailure, args=(-11, SlowMessage()))
        first.start()
        assert inside.wait(30)
        LF.CheckSetLcSetupFailure(-22, "second")
        first.join(30)
        assert failure() == ("None", "slow", -11)
    """)
    assert faults(stdout) == [EC.VFE_00328]


def test_state_reports_reach_the_record_through_the_seam(snippet):
    run(snippet, """
        h = new_history()
        assert fakes.ReportTekuse("state A", View(), 2) is True
        assert kind() == ("runtime", 2) and h.hasLcRuntimeFailure and LF._GetCurrentTekuse() == "state A"
    """)


def test_daemon_thread_inside_a_booking_at_exit(snippet):
    res = snippet(PRELUDE + textwrap.dedent("""
        new_history()
        inside = threading.Event()

        class Stuck:
            def __str__(self):
                inside.set()
                time.sleep(300)  # far beyond the snippet's time-out
                return "never"

        threading.Thread(target=LF.CheckSetLcSetupFailure, args=(-1, Stuck()), daemon=True).start()
        assert inside.wait(30)
        print("leaving")
    """), timeout=60)
    assert res.returncode == 0 and res.stdout.endswith("leaving\n"), res.stderr


@pytest.mark.lock_takeover  # the child takes the class lock over from the booking thread
def test_fork_while_a_booking_holds_the_record(snippet):
    """The child of a fork made while another thread is inside a booking books and asks as usual:
    the thread that held the record's lock does not exist there."""
    run(snippet, """
        import os
        new_history()
        inside = threading.Event()

        class Slow:
            def __str__(self):
                inside.set()
                time.sleep(1.0)
                return "slow"

        t = threading.Thread(target=LF.CheckSetLcSetupFailure, args=(-1, Slow()), daemon=True)
        t.start()
        assert inside.wait(30)
        pid = os.fork()
        if pid == 0:
            try:
                ok = LF.IsLcErrorFree() is False and rec() is None  # the flag was booked, the record not yet
                LF.CheckSetLcSetupFailure(-2, "child")
                os._exit(0 if ok and failure() == ("None", "child", -2) else 1)
            except BaseException:
                os._exit(2)
        deadline = time.monotonic() + 30
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        if not done:
            os.kill(pid, 9)
            raise AssertionError("the child hangs")
        assert os.waitstatus_to_exitcode(status) == 0
        t.join(30)
        assert failure() == ("None", "slow", -1)
    """)


def test_the_life_cycle_state_reports_its_failures_to_the_record(snippet):
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.lc import tekuse
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI
        h = new_history()
        state = tekuse._Tekuse(1)
        assert state._SetTekuse(_ELcCompID.eZubesa, True)
        assert rec() is None and LF._GetCurrentTekuse() == str(state)
        log = _FatalLog(LT.FTL, -1234, None, None, "boom")
        log._SetErrorImpact(EI.eByFatalError)
        assert state._SetTekuse(_ELcCompID.eTMgr, None, log)
        assert kind() == ("runtime", 1) and h.hasLcRuntimeFailure and LF._GetCurrentTekuse() == str(state)
        f = LF._GetLcFailure()
        assert (str(f), f.errorMessage, f.errorCode) == (str(state), "boom", -1234)
    """)
