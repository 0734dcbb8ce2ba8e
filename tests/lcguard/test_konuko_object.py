"""The life-cycle guard object: its construction rules with the set-up failure each refusal books
(a refused guard never stays registered), its fields and constants, the state writes with their
argument checks and codes, the manager's call-back, and the state queries (also on a cleaned-up
guard)."""

import pytest

from kg_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

import tarvikrte  # noqa: F401
from tarvikrte._rfw.fwssys.fwcore.lc import konuko


def test_construction_rules_with_their_codes(snippet):
    out = run(snippet, """
    def case(name, build, code, registered):
        reset()
        print("@@" + name, flush=True)
        g = build()
        assert booked() == code, (name, booked())
        assert (tasnan._IKonuko._sgltn is g) == registered, name
        print("@@end", flush=True)
        return g

    first = case("ok", lambda: new_guard()[0], None, True)
    # A second guard while one is registered: refused, the first one stays registered and usable.
    second = K(PASS, Manager())
    assert booked() == EC.FE_LCSF_039 and tasnan._IKonuko._sgltn is first
    assert second._Konuko__isInvalid and second._GGetTekuse() is None and second._GGetTekuse(True) is None
    assert second._bCleanedUp  # a refused guard ends cleaned up
    assert first._GSetLcOperationalState(C.eTMgr, True) and first.isTaskManagerStarted

    # A manager of the wrong type: refused and no longer registered, so the next start can go on.
    bad = case("manager", lambda: K(PASS, object()), EC.FE_LCSF_040, False)
    assert bad._GGetTekuse() is None and bad._Konuko__st is None and bad._bCleanedUp
    LF._ClearInstance()
    ok = K(PASS, Manager())
    assert booked() is None and tasnan._IKonuko._sgltn is ok

    # A failure record that is no longer error-free: invalid, unregistered, nothing new booked.
    reset()
    LF.CheckSetLcSetupFailure(EC.FE_LCSF_001)
    late = K(PASS, Manager())
    assert booked() == EC.FE_LCSF_001 and tasnan._IKonuko._sgltn is None and late._GGetTekuse() is None
    assert late._bCleanedUp
    """)
    marked = {}
    for block in out.split("@@")[1:]:
        name, _, rest = block.partition("\n")
        marked[name] = fault_codes(rest)
    assert marked["manager"] == [EC.FE_LCSF_040]
    assert EC.FE_LCSF_039 in fault_codes(out)
    assert EC.FE_LCSF_041 not in fault_codes(out)


def test_a_refused_construction_stays_registered_without_the_withdrawal(snippet):
    # The same as above seen from the next start: a guard refused for its manager must not make
    # every later construction fail as a second guard.
    run(snippet, """
    reset()
    K(PASS, "not a manager")
    LF._ClearInstance()
    g = K(PASS, Manager())
    assert booked() is None, booked()
    assert not g._Konuko__isInvalid
    """)


def test_fields_and_constants_after_construction(snippet):
    run(snippet, """
    reset()
    g, mgr = new_guard()
    assert g._Konuko__f == 20 and g._Konuko__mst is KS.eInitialized and g._Konuko__mi is mgr
    for f in ("__h", "__s", "__m", "__msr", "__sm", "__am"):
        assert getattr(g, "_Konuko" + f) is None, f
    assert g._Konuko__a.alertTimespanMS == 3000 and g._Konuko__aa.alertTimespanMS == 1000
    assert g._Konuko__md._LcMonData__trsh == 20 and g._Konuko__md.aliveCounter is None
    st = g._GGetTekuse()
    assert isinstance(st, tekuse._Tekuse) and st._isLcIdle and g._GGetTekuse(True) is st
    assert g._ToString() == "LcGuard(state=Initialized)"
    assert (K._Konuko__MAX_EXEC_TIME_ALERT_TIMESPAN_MS, K._Konuko__bSET_LC_FAILURE_UPON_LC_MON_ALIVE_ALARM,
            K._Konuko__bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM) == (0, True, False)
    assert [s.value for s in KS] == [-1, 0, 1, 2, 3, 4]
    # The state is created with the guard's pass: only that pass releases it.
    g.CleanUpByOwnerRequest(PASS)
    assert g._Konuko__isInvalid and st._Tekuse__isInvalid and tasnan._IKonuko._sgltn is None
    assert [getattr(g, "_Konuko" + f) for f in ("__f", "__l", "__st", "__md", "__mst", "__a")] == [None] * 6
    """)


def test_state_writes_with_their_checks(snippet):
    out = run(snippet, """
    reset()
    g, mgr = new_guard()
    task = register(monitor(), 1101)[0]
    rows = [
        # (call, expected answer, code printed)
        (lambda: g._GSetLcOperationalState("eTMgr", True), False, [EC.VFE_00348]),
        (lambda: g._GSetLcOperationalState(C.eTMgr, 1), False, [EC.VFE_00349]),
        (lambda: g._GSetLcOperationalState(C.eTMgr, True, atask_="task"), False, [EC.VFE_00350]),
        (lambda: g._GSetLcOperationalState(C.eBeprak, True), True, []),
        (lambda: g._GSetLcOperationalState(C.eFwDspr, True), True, []),
        (lambda: g._GSetLcOperationalState(C.eTMgr, True, atask_=task), True, []),
        (lambda: g._GSetLcOperationalState(C.eTMgr, True), True, []),
        (lambda: g._GSetLcFailure(-7411, fatal()), False, [EC.VFE_00351]),
        (lambda: g._GSetLcFailure(C.eTMgr, None), False, [EC.VFE_00352]),
        (lambda: g._GSetLcFailure(C.eTMgr, fatal(), atask_=3), False, [EC.VFE_00353]),
    ]
    for i, (call, answer, codes) in enumerate(rows):
        print(f"@@{i}", flush=True)
        assert call() is answer, i
    print("@@checked", flush=True)
    assert g.isBeprakStarted and g.isTaskManagerStarted and not g.isFwCompFailed and mgr.calls == []
    """)
    blocks = out.split("@@")[1:]
    seen = [fault_codes(b.partition("\n")[2]) for b in blocks[:10]]
    assert seen == [[EC.VFE_00348], [EC.VFE_00349], [EC.VFE_00350], [], [], [], [],
                    [EC.VFE_00351], [EC.VFE_00352], [EC.VFE_00353]]


def test_failures_and_the_managers_call_back(snippet):
    out = run(snippet, """
    reset()
    g, mgr = new_guard()
    task = register(monitor(), 1101)[0]
    err = fatal()
    # Booked and handed to the manager, with the reply flag from the internal-call flag.
    assert g._GSetLcFailure(C.eFwDspr, err, atask_=task) is True
    assert g.isFwCompFailed and g.hasLcAnyFailureState and not g.isLcOperable
    assert mgr.calls[-1] == ("failure", C.eFwDspr, err, task, True)
    assert g._GSetLcFailure(C.eMiscComp, fatal(), bInternalCall_=True)
    assert mgr.calls[-1][0] == "failure" and mgr.calls[-1][4] is False and mgr.calls[-1][3] is None
    # Skipping the reply books only.
    n = len(mgr.calls)
    assert g._GSetLcFailure(C.eTMgr, fatal(), bSkipReply_=True) and g.isTaskManagerFailed and len(mgr.calls) == n
    # The state refuses a second failure of the same component and task: no call-back, and no
    # fault report (a failure after the first one booked is none).
    print("@@refused", flush=True)
    assert g._GSetLcFailure(C.eFwDspr, fatal(), atask_=task) is False and len(mgr.calls) == n
    # A start after the row's failure is refused by the state (its own fatal line first).
    print("@@start after failure", flush=True)
    assert g._GSetLcOperationalState(C.eTMgr, True) is False
    print("@@view", flush=True)
    assert g.HasLcCompFRC(C.eFwDspr, task) and g.GetLcCompFrcView(C.eFwDspr, task) is not None
    assert g.butesav is not None and not g.HasLcCompFRC(C.eProcMgr)
    # Cleaned up: every operation answers as for an invalid guard, silently.
    print("@@cleaned", flush=True)
    g.CleanUpByOwnerRequest(PASS)
    assert not g._GSetLcFailure(C.eTMgr, fatal()) and not g._GSetLcOperationalState(C.eTMgr, True)
    assert not g.isFwCompFailed and g.butesav is None and g.GetLcCompFrcView(C.eFwDspr, task) is None
    assert g._ToString() is None and g._GGetTekuse() is None
    """)
    parts = {b.partition("\n")[0]: fault_codes(b.partition("\n")[2]) for b in out.split("@@")[1:]}
    assert parts["refused"] == []
    assert parts["start after failure"] == [EC.VFE_00413, EC.VUE_00030]
    assert parts["cleaned"] == []


def test_a_failure_without_a_task_reaches_the_manager_with_the_errors_task(snippet):
    run(snippet, """
    reset()
    g, mgr = new_guard()
    task = register(monitor(), 1101)[0]
    err = fatal()
    err._taskInstance  # the error's own task (none for a log made off any task)
    assert g._GSetLcFailure(C.eFwDspr, err)
    assert mgr.calls[-1][3] is err._taskInstance
    """)


@pytest.mark.parametrize("value, code", [(35, None), (0, EC.VFE_00347), (-5, EC.VFE_00347), (True, EC.VFE_00347),
                                         (20.0, EC.VFE_00347), ("20", EC.VFE_00347), (None, EC.VFE_00347)])
def test_cycle_time_setting(snippet, value, code):
    out = run(snippet, f"""
    reset()
    g, mgr = new_guard()
    g._GUpdateRunCycleLoopTimespanMS({value!r})
    assert g._Konuko__f == ({value!r} if {code is None} else 20)
    """)
    assert fault_codes(out) == ([] if code is None else [code])


@pytest.mark.parametrize("period, cycle, offset", [(None, 20, 1), (10, 20, 1), (100, 20, 5), (30, 20, 1),
                                                   (20, 20, 1), ("100", 20, 1)])
def test_minimum_offset_is_fixed_once_per_process(snippet, period, cycle, offset):
    run(snippet, f"""
    assert K._Konuko__MinOffset() is None
    assert K._Konuko__FixMinOffset({period!r}, {cycle}) == {offset}
    # Fixed for the rest of the process, whatever the period or cycle time later.
    assert K._Konuko__FixMinOffset(1000, 10) == {offset} and K._Konuko__MinOffset() == {offset}
    """)


# ---------------------------------------------------------------------------------------------
# The alive-watch record (no process-wide state: in this interpreter)
# ---------------------------------------------------------------------------------------------
D = konuko._Konuko._LcMonData


def test_alive_watch_record():
    d = D(20)
    assert (d.isShutdownEnabled, d.aliveAlarmCounter, d.aliveCounter, d._hpDivAB, d.isAliveAlarmOn) == \
        (None, None, None, None, False)
    d._Update(False, None, 7)
    assert (d.isShutdownEnabled, d._hpDivAB, d.aliveCounter) == (False, None, 7)
    d.aliveAlarmCounter = 3
    d._Update(True, None, 7)  # one value differs: all three recorded; the alarm counter stays
    assert (d.isShutdownEnabled, d.aliveCounter, d.aliveAlarmCounter, d._LcMonData__trsh) == (True, 7, 3, 20)


@pytest.mark.parametrize("count, on", [(None, False), (0, False), (20, False), (21, True), (50, True)])
def test_alarm_is_on_above_the_threshold(count, on):
    d = D(20)
    d.aliveAlarmCounter = count
    assert d.isAliveAlarmOn is on
    d.CleanUp()
    assert (d.aliveAlarmCounter, d._LcMonData__trsh, d.isAliveAlarmOn) == (None, None, False)


@pytest.mark.parametrize("field, value", [
    ("aliveAlarmCounter", "3"), ("aliveAlarmCounter", 2.5), ("aliveCounter", object()),
    ("aliveAlarmCounter", 2 ** 64), ("isShutdownEnabled", "yes"), ("isShutdownEnabled", 1),
])
def test_the_record_keeps_only_values_of_its_kinds(field, value):
    d = D(20)
    d._Update(True, None, 7)
    d.aliveAlarmCounter = 3
    with pytest.raises(TypeError):
        setattr(d, field, value)
    assert (d.isShutdownEnabled, d.aliveCounter, d.aliveAlarmCounter) == (True, 7, 3)
    with pytest.raises(TypeError):
        d._Update(True, "phase", 7)
    with pytest.raises(TypeError):
        D("20")


def test_no_threshold_no_alarm():
    d = D(None)
    d.aliveAlarmCounter = 1000
    assert d.isAliveAlarmOn is False
    d.CleanUp()
