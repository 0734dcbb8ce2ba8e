"""The dependency manager's construction: the failure table (what is booked, what is printed, that
nothing is registered and no exception leaves it), the start preamble and the framework
configuration with its directories. Each case runs in a fresh interpreter."""

import json
from pathlib import Path

import pytest

from dm_helpers import DM_PRELUDE
from ld_helpers import run, section, PRELUDE
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwtdb.runuti import _EGilado as TID, _Runuti
from kitbase import snippet_runner

OPTS = ["--fw-log-level", "warning"]  # a framework log level that lets the preamble out
DASHES = "-" * 80

# case -> (set-up, construction, booked code, codes printed after the set-up, preamble printed)
CASES = {
    "success": ("", "dm = manager(options=OPTS)", None, [], True),
    "a manager is registered": ("first = manager(options=OPTS)", "dm = manager(options=OPTS)",
                                "FE_LCSF_025", [], False),
    "policy of another kind": ("", "dm = DM(7, object(), Guard(), OPTS)", "FE_LCSF_026", [], False),
    "policy and guard of another kind": ("", "dm = DM(7, None, object(), OPTS)", "FE_LCSF_026", [], False),
    "guard of another kind": ("", "dm = DM(7, satuvop._Satuvop(8), tasnan._ITekuse(3), OPTS)", "FE_LCSF_027", [],
                              False),
    "policy not valid": ("pol = satuvop._Satuvop(8); pol.CleanUpByOwnerRequest(8)", "dm = manager(pol, options=OPTS)",
                         "FE_LCSF_037", [EC.FE_LCSF_037], True),
    # the probe's own booking (its option table) stays the recorded failure
    "probe not valid": ("", "dm = manager(Policy(valid=[True, False]), options=OPTS)", "FE_LCSF_009",
                        [EC.FE_LCSF_009, EC.FE_LCSF_038], True),
    "start options rejected": ("", "dm = manager(options=OPTS + ['--no-such-option'])", None,
                               [EC.UE_00190, EC.UE_00191], True),
    "core directory missing": ("", "dm = manager(Policy(root=EMPTY), options=OPTS)", "FE_LCSF_089",
                               [EC.FE_00903, EC.FE_00902, EC.FE_LCSF_089], True),
    "core directory missing after another failure": (
        "LF.CheckSetLcSetupFailure(EC.FE_LCSF_001)", "dm = manager(Policy(root=EMPTY), options=OPTS)", "FE_LCSF_001",
        [EC.FE_00903, EC.FE_00902], True),
    "configuration directory missing": ("", "dm = manager(Policy(root=CORE_ONLY), options=OPTS)", "FE_LCSF_089",
                                        [EC.FE_00904, EC.FE_00902, EC.FE_LCSF_089], True),
    "supervisor configuration refused": (
        "from tarvikrte._rfw.fwssys.fwcore.config import kugorun, mapip\n"
        "p = satuvop._Satuvop(5); other = gurase._SSConfigSupervisor(5, p, mapip._Mapip(5, p, kugorun._Kugorun(5, p, [])))",
        "dm = manager(options=OPTS)", "FE_LCSF_028", [EC.VFE_00934], True),
    "supervisor deputy refused": (
        "from tarvikrte._rfw.fwssys.fwcore.config import kugorun, mapip\n"
        "p = satuvop._Satuvop(5); cs = gurase._SSConfigSupervisor(5, p, mapip._Mapip(5, p, kugorun._Kugorun(5, p, [])))\n"
        "other = koriz._SSDeputySupervisor(5, cs); cs.CleanUpByOwnerRequest(5)",
        "dm = manager(options=OPTS)", "FE_LCSF_029", [EC.VFE_00001], True),
    "step to pre-IPC fails": ("recording_deputies(); ANSWERS[SID.eIPC] = False", "dm = manager(options=OPTS)",
                              "FE_LCSF_090", [EC.VFE_00005, EC.FE_LCSF_090], True),
    "release modes differ, policy in release mode": (
        "recording_deputies(); fanibil._LogConfig(bRelMode_=False)", "dm = manager(options=OPTS)", "FE_LCSF_030", [],
        True),
    "release modes differ, policy not in release mode": (
        "recording_deputies()", "dm = manager(Policy(rel=False), options=OPTS)", "FE_LCSF_031", [], True),
    "an exception": ("fakes.RegisterDeputyFactory(lambda sid, p: 1 / 0)", "dm = manager(options=OPTS)", "FE_LCSF_088",
                     [EC.VFE_00323], True),
    "a keyboard interrupt": (
        "def kbi(sid, p): raise KeyboardInterrupt('stop')\nfakes.RegisterDeputyFactory(kbi)",
        "dm = manager(options=OPTS)", "FE_LCSF_088", [EC.VFE_00323], True),
    "a system exit": ("def bye(sid, p): raise SystemExit(4)\nfakes.RegisterDeputyFactory(bye)",
                      "dm = manager(options=OPTS)", "FE_LCSF_088", [EC.VFE_00323], True),
}


@pytest.mark.parametrize("case", CASES)
def test_construction_outcomes(snippet, tmp_path, case):
    setup, construct, booked, printed, preamble = CASES[case]
    (tmp_path / "core" / "_rfw" / "fwssys" / "fwcore").mkdir(parents=True)
    body = f"""
EMPTY = {str(tmp_path)!r}
CORE_ONLY = {str(tmp_path / "core")!r}
OPTS = {OPTS!r}
history()
{setup}
mark("ctor")
{construct}
mark("after")
ok = case_ok = {case!r} == "success"
if ok:
    assert dm.lcScope is SC.ePreIPC and registered() is dm and dm._LcDepManager__h is not None
else:
    # cleaned up, not registered (or the earlier manager still is)
    assert dm.lcScope is None and dm.fwConfig is None and dm.subsystemConfigSupervisor is None
    assert dm._LcDepManager__isInvalid and registered() is not dm
    assert dm.UpdateLcScope(SC.ePreIPC) is XC.eStopOrNOK
    if {case!r} == "a manager is registered":
        assert registered() is first and first.lcScope is SC.ePreIPC
print("@@BOOKED", json.dumps(failure()), flush=True)
"""
    out = _run(snippet, body)
    booked_now = json.loads(out.split("@@BOOKED ", 1)[1].splitlines()[0])
    assert (booked_now[0] if booked_now else None) == booked
    ctor = section(out, "ctor")
    assert codes_in(ctor) == printed
    assert (DASHES in ctor) is preamble
    if booked == "FE_LCSF_088":
        # the booking names what was raised, with its traceback
        assert "Traceback" in booked_now[1] and ("ZeroDivisionError" in booked_now[1] or "KeyboardInterrupt" in
                                                 booked_now[1] or "SystemExit" in booked_now[1])
    if booked == "FE_LCSF_089":
        assert booked_now[1] == _Runuti.GetText(TID.eLogMsg_LcDepManager_TID_002)
    if booked == "FE_LCSF_090":
        assert booked_now[1] == _Runuti.GetText(TID.eLogMsg_LcDepManager_TID_003).format("Idle", "PreIPC")


_run = snippet_runner(PRELUDE + DM_PRELUDE, ok="last")


def test_preamble_records_and_their_suppression(snippet):
    out = _run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwVersion, _SystemInfo
        from tarvikrte._rfwa.gunim import _Gunim
        history()
        expected = ["-" * 80, "-----", "----- " + _FwVersion._GetFeVersionInfo(), "----- " + _FwVersion._GetRteVersionInfo(),
                    "----- Python " + _SystemInfo._GetPythonVer(), "-----", "-" * 80]
        expected += T("eMisc_Shared_FmtStr_006").format(_Gunim._GetInstance()).splitlines()
        print("@@EXPECTED", json.dumps(expected), flush=True)
        agent = _Zusumol._GetInstance()
        for label, opts in (("default", []), ("warnings", ["--fw-log-level", "warning"]),
                            ("suppressed", ["--fw-log-level", "warning", "--suppress-start-preamble"])):
            mark(label)
            dm = manager(options=opts)
            assert dm.lcScope is SC.ePreIPC
            dm.CleanUpByOwnerRequest(7)
        # while the agent collects, the records wait in its backlog
        agent._AActivate()
        mark("collecting")
        dm = manager(options=["--fw-log-level", "warning"])
        mark("released")
        agent._ADeactivate(True)
        mark("end")
    """)
    expected = json.loads(out.split("@@EXPECTED ", 1)[1].splitlines()[0])
    # silent framework log level (the default) or the option: nothing
    assert DASHES not in section(out, "default") and DASHES not in section(out, "suppressed")
    for label in ("warnings", "released"):
        lines = section(out, label).splitlines()
        start = lines.index(DASHES)
        assert lines[start:start + len(expected)] == expected, label
    assert DASHES not in section(out, "collecting")  # held back until the agent stops collecting


def test_preamble_goes_before_the_booking_of_a_failed_options_step(snippet):
    out = _run(snippet, """
        history()
        pol = satuvop._Satuvop(8)
        pol.CleanUpByOwnerRequest(8)
        mark("ctor")
        dm = manager(pol, options=["--fw-log-level", "warning"])
        mark("end")
    """)
    ctor = section(out, "ctor")
    assert ctor.index(DASHES) < ctor.index("Runtime configuration") < ctor.index(str(EC.FE_LCSF_037.toSInt))


def test_package_directories_exist_where_the_package_lies():
    core = _Runuti.GetText(TID.eFwConfig_TID_001)
    cfg = _Runuti.GetText(TID.eFwConfig_TID_002)
    assert "\\" not in core + cfg
    import tarvikrte

    src_root = Path(__file__).resolve().parents[2] / "src" / "tarvikrte"
    for root in (Path(tarvikrte.__file__).parent, src_root):
        assert (root / core).is_dir() and (root / core / cfg).is_dir(), root


def test_framework_configuration(snippet, tmp_path):
    out = _run(snippet, f"""
        history()
        pol = satuvop._Satuvop(8)
        opts = kugorun._Kugorun(3, pol, [])
        c = vuslal._FwConfig(3, pol, opts)
        assert c.isValid and c.ToString() == "" and str(c) == ""
        assert c.fwCoreDirPath == os.path.join(ROOT, T("eFwConfig_TID_001")) and os.path.isdir(c.fwCoreDirPath)
        assert vuslal._FwConfig._FwConfig__CFG_DIR_REL_PATH == T("eFwConfig_TID_002")
        assert c.fwStartOptions is opts and c.mapip._isValid and c._FwConfig__suc is c.mapip
        m = c.mapip
        c.CleanUpByOwnerRequest(4)  # another pass changes nothing
        assert c.isValid
        c.CleanUpByOwnerRequest(3)
        assert (c.isValid, c.fwCoreDirPath, c.fwStartOptions, c.mapip, c._ToString()) == (False, None, None, None, None)
        assert not opts._isValid and not m._isValid  # released with the configuration's own pass

        mark("no start-up configuration")
        bad = kugorun._Kugorun(3, pol, [])
        bad.CleanUpByOwnerRequest(3)
        keep = kugorun._Kugorun(3, pol, [])
        c = vuslal._FwConfig(3, pol, bad)
        assert not c.isValid and c.fwStartOptions is None and c.mapip is None
        mark("missing core")
        c = vuslal._FwConfig(3, Policy(root={str(tmp_path)!r}), keep)
        assert not c.isValid and keep._isValid  # the options stay with their creator
        mark("no root")
        try:
            vuslal._FwConfig(3, Policy(root=None), keep)
        except TypeError:
            pass
        else:
            raise AssertionError("a path operation's error passes")
        mark("end")
    """)
    assert codes_in(section(out, "no start-up configuration")) == []
    assert codes_in(section(out, "missing core")) == [EC.FE_00903, EC.FE_00902]
