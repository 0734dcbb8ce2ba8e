"""The life-cycle state's report, exactly: the component names, the separator, the mask outside
release mode, the first failure's code (or a dash), and the record list of the full form.

Each mode runs in a fresh interpreter (the release mode is process-wide)."""


import pytest

from conftest import run_snippet
from kitbase import marked_json

RUNNER = r'''
import json, sys
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan, tekuse
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as CMD
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog

C = tasnan._ELcCompID
LL = fanibil._ELogLevel
fakes.RegisterLcFailure(None)  # the state alone: its reports go nowhere
fanibil._LogConfig._DepInjection(CMD.eInject, bRelMode_=REL, eLogLevel_=LL.eError, eUserLogLevel_=LL.eInfo,
                                 bVSEMode_=False)


def fatal(code):
    log = _FatalLog(LT.FTL, code, None, None, "boom")
    log._SetErrorImpact(EI.eByFatalError)
    return log


def state(*steps):
    t = tekuse._Tekuse(1)
    for step in steps:
        assert t._SetTekuse(*step) is True, step
    return t


out = {}
for cid, steps in CASES.items():
    t = state(*steps)
    records = t._Tekuse__rm
    out[cid] = {"full": t._ToString(), "compact": t._ToString(True), "str": str(t),
                "records": [records.firstFrcRecord.ToString()] if records.size else [],
                "list": records.ToString()}
print("@@" + json.dumps(out))
'''

CASES = {
    "idle": "[]",
    "lc-started": "[(C.eZubesa, True)]",
    "lc-failed-after-start": "[(C.eZubesa, True), (C.eZubesa, None, fatal(7))]",
    "tmgr-stopped-main-started": "[(C.eTMgr, False), (C.eBeprak, True)]",
    "everything": "[(C.eZubesa, True), (C.eTMgr, True), (C.eBeprak, True), (C.eMainXTask, True), "
                  "(C.eFwDspr, None, fatal(11)), (C.eUThrd, None, fatal(None)), (C.eXTask, None, fatal(13)), "
                  "(C.eMiscComp, None, fatal(14))]",
    "main-stopped": "[(C.eBeprak, False), (C.eMainXTask, False)]",
}


def outcomes(rel):
    code = RUNNER.replace("REL", str(rel)).replace(
        "out = {}", "CASES = {" + ", ".join(f"{k!r}: {v}" for k, v in CASES.items()) + "}\nout = {}")
    res = run_snippet(code, check=True)
    return marked_json(res.stdout)


@pytest.fixture(scope="module")
def released():
    return outcomes(True)


@pytest.fixture(scope="module")
def developing():
    return outcomes(False)


# The bodies, and the masks the development form shows.
BODIES = {
    "idle": (" idle", "0x0"),
    "lc-started": (" LcStarted", "0x1"),
    "lc-failed-after-start": (" LcFailed", "0x10000"),
    "tmgr-stopped-main-started": (", TMgrStopped, FwMainStarted", "0x4008"),
    "everything": (" LcStarted, TMgrStarted, FwSrvFailed, FwMainStarted, UThreadFailed, XTaskFailed, "
                   "MainXTaskStarted, MiscCompFailed", "0xb4004b"),
    "main-stopped": (", FwMainStopped, MainXTaskStopped", "0x1200"),
}
# The first failure's code in the report (none: no first record).
FIRST = {"lc-failed-after-start": "7", "everything": "11"}


@pytest.mark.parametrize("cid", list(CASES))
def test_report_in_release_mode(released, cid):
    got = released[cid]
    body, _ = BODIES[cid]
    head = "LcState:" + body
    if cid in FIRST:
        head += f" (first failure code: {FIRST[cid]})"
    expected = head if got["list"] is None else head + "\n\t" + got["list"]
    assert got["full"] == got["str"] == expected
    # Records exist only with a failure bit, which makes the compact form the full form.
    assert got["compact"] == expected


@pytest.mark.parametrize("cid", list(CASES))
def test_report_outside_release_mode_shows_the_mask(developing, cid):
    got = developing[cid]
    body, mask = BODIES[cid]
    head = f"LcState[{mask}]:" + body
    if cid in FIRST:
        head += f" (first failure code: {FIRST[cid]})"
    expected = head if got["list"] is None else head + "\n\t" + got["list"]
    assert got["full"] == expected


def test_record_list_text(developing):
    got = developing["everything"]
    first = got["records"][0]
    assert first.startswith("LcFailure(taskUID=None, component=FwDispatcher, code=11, reporter=MainThread:")
    parts = got["list"].split("\n\tfurther failures:")
    assert parts[0] == first and len(parts) == 2
    entries = parts[1].split("\n\t[")
    assert [e[:3] for e in entries[1:]] == ["1] ", "2] ", "3] "]
    # The user thread's error has the anonymous code: a dash in its record.
    assert "component=UserThread, code=-," in entries[1]
