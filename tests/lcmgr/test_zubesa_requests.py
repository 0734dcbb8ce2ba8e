"""Stop, failure and shut-down requests through the real manager, from two threads at once; the
shut-down starts once; the shut-down request without a monitor; the stop/join request record."""

import pytest

from zb_helpers import codes, run
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC


def test_two_stop_commands_at_once_record_one_external_request(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    sdh, xh = mgr._LcManager__sdh, mgr._LcManager__xh
    barrier = threading.Barrier(2)
    def stop():
        barrier.wait(WAIT)
        return mgr._StopFW()
    a, b = in_thread(stop), in_thread(stop)
    assert a[2].wait(WAIT) and b[2].wait(WAIT) and a[1] == b[1] == [True]
    assert sdh._LcSDHelper__iSR == 1 and sdh._isStopRequestSubmitted and not sdh._isInternalStopRequestSubmitted
    assert xh.IsLcExecutionStateSet(PH.eStopPhase)
    mark("stopped")
    # an internal request after the external one: the record keeps it, the phase is booked again
    assert mgr._LcManager__StopFW(bInternalRequest_=True) and sdh._LcSDHelper__iSR == 1
    # the second internal one is refused
    assert mgr._LcManager__StopFW(True) is True
    assert mgr._JoinFW()
    """)
    assert out.count("Stop of the framework requested.") == 1, out
    assert codes(out.split("MARK-stopped")[0]) == []


def test_the_shut_down_starts_once_under_concurrent_failure_and_shut_down_requests(snippet):
    out = run(snippet, """
    from tarvikrte_testing import fakes
    configure()
    rec, mgr = start()
    rs = mgr._LcManager__rs
    threads = []
    def requests():
        # all three reach the start of the shut-down while its run-state lock is held
        threads.append(in_thread(mgr._LcManager__HMDivDA))
        threads.append(in_thread(mgr._LcManager__HMDivDA, SD.eRPreShutdown))
        threads.append(in_thread(mgr._TIFOnLcShutdownRequest, SD.eRPreShutdown))
        time.sleep(0.5)  # time to get there; the test holds whatever they do
    fakes.HoldRunStateLockWhile(rs, requests)
    assert all(t[2].wait(WAIT) for t in threads)
    assert rs._HMLZAD() and rs._HMLZAC() and not rs._HMLZAB()
    assert mgr._JoinFW()
    """)
    assert out.count("Shut-down of the framework started.") == 1, out
    assert "Join of the framework requested." not in out  # the shut-down had begun
    assert codes(out) == []


def test_a_request_that_lost_the_start_of_the_shut_down_to_another_is_dropped(snippet):
    # A pre-shut-down request waits at the start of the shut-down while another request starts it
    # and the shut-down moves on to its last phase; the late one then finds the shut-down begun and
    # acts no further: no step back to the earlier phase, no fault for it.
    out = run(snippet, """
    from tarvikrte_testing import fakes
    configure()
    rec, mgr = start()
    rs = mgr._LcManager__rs
    late = []
    def overtaken():
        late.append(in_thread(mgr._LcManager__HMDivDA, SD.eRPreShutdown))
        time.sleep(0.5)  # time to pass its checks and wait for the lock this thread holds
        mgr._LcManager__HMDivDA(SD.eRPreShutdown)
        assert rs._HMLZAD()
        assert mgr._TIFOnLcShutdownRequest(SD.eRShutdown)
    fakes.HoldRunStateLockWhile(rs, overtaken)
    assert late[0][2].wait(WAIT)
    mark("late")
    assert mgr._JoinFW()
    """)
    assert out.count("Shut-down of the framework started.") == 1, out
    assert codes(out.split("MARK-late")[0]) == [], out


def test_a_failure_starts_the_shut_down_and_the_join_answers_false(snippet):
    out = run(snippet, """
    configure()
    rec, mgr = start()
    task = Spinner()
    assert task.Start() and task.entered.wait(WAIT)
    # the task's callback raises: the task fails, the guard reports the failure to the manager
    task.boom.set()
    assert wait_for(lambda: mgr._LcManager__rs._HMLZAD())
    assert not mgr._IsLcErrorFree() and mgr._GetLcFailure() is not None
    t, res, done = in_thread(mgr._JoinFW)
    assert done.wait(WAIT) and res == [False]
    assert M._LcManager__sgltn is None
    """, utask=True, traceback=True)
    assert "Life-cycle failure:" in out and "Life-cycle result: FAILED" in out, out


def test_shut_down_request_without_monitor_or_proxy_answers_false(snippet):
    out = run(snippet, """
    configure()
    LF._SetMesovokHistory(mesovok._MesovokHistory(PASS))
    mgr = M(PASS, None, None)      # constructed, never set up: no proxy, no monitor
    assert M._LcManager__sgltn is mgr and mgr._ToString() is None
    assert mgr._TIFOnLcShutdownRequest(SD.eRPreShutdown) is False
    assert mgr._TIFOnLcShutdownRequest(SD.eRShutdown) is False
    assert mgr._TIFFinalizeStopFW(False) is True
    # the join of a manager whose set-up never created the monitor answers the record
    assert mgr._LcManager__JoinFW(True) is True and M._LcManager__sgltn is mgr
    mgr.CleanUpByOwnerRequest(PASS)
    assert M._LcManager__sgltn is None and mgr._LcManager__hpDivBD and mgr._LcManager__hpDivBC
    assert mgr._TIFFinalizeStopFW(True) is False and mgr._LcManager__rs is not None
    """)
    assert codes(out) == []


def test_request_record_first_request_wins_and_a_cleaned_record_answers_false(snippet):
    run(snippet, """
    H = M._LcSDHelper
    h = H()
    assert not (h._isStopRequestSubmitted or h._isJoinRequestSubmitted)
    h._SetStopRequest(True); h._SetStopRequest(False); h._SetJoinRequest(False); h._SetJoinRequest(True)
    assert (h._LcSDHelper__iSR, h._LcSDHelper__iJR) == (-1, 1) and h._isInternalStopRequestSubmitted
    h.CleanUp()
    assert not (h._isStopRequestSubmitted or h._isInternalStopRequestSubmitted or h._isJoinRequestSubmitted)
    assert h._LcSDHelper__iSR is None and h._LcSDHelper__bAS is None
    h._SetStopRequest()
    assert h._LcSDHelper__iSR is None
    """)


def test_a_second_manager_is_refused(snippet):
    out = run(snippet, """
    configure()
    LF._ClearInstance()
    LF._SetMesovokHistory(mesovok._MesovokHistory(PASS))
    first = M(PASS, None, [])
    second = M(PASS, None, None)
    assert M._LcManager__sgltn is first and second._ToString() is None and booked() is EC.FE_LCSF_047
    first.CleanUpByOwnerRequest(PASS)
    """)
    assert codes(out) == [EC.VFE_00359]
