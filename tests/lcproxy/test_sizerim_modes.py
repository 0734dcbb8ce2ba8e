"""The proxy's operation mode and shut-down requests: the bit-mask update and decode by their
tables, the cease-mode overlay of the operation-mode query, the request check against the
monitor's phase, the recording of a phase, and the classification of a request with its hand-over
to the framework main task's shut-down action."""

import json

import pytest

from px_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

# mask before (the bits set one after the other to reach it), bit asked, mask after, mode after
UPDATES = [
    ([], 0, 0, "eIdle"), ([], 1, 1, "eLcNormal"), ([], 2, 2, "eLcPreShutdown"), ([], 4, 4, "eLcShutdown"),
    ([1], 1, 1, "eLcNormal"), ([1], 2, 2, "eLcPreShutdown"), ([1], 4, 4, "eLcShutdown"),
    ([2], 2, 2, "eLcPreShutdown"), ([2], 4, 4, "eLcShutdown"), ([4], 4, 4, "eLcShutdown"),
    ([2], 1, 3, "eLcNormal"), ([4], 1, 5, "eLcNormal"), ([4], 2, 6, "eLcPreShutdown"),
]
# the bits set, the decoded triple, the code reported
DECODES = [
    ([], [False, False, False], None), ([1], [True, False, False], None), ([2], [False, True, False], None),
    ([4], [False, False, True], None), ([2, 1], [None] * 3, "VFE_00402"), ([4, 1], [None] * 3, "VFE_00402"),
    ([4, 2, 1], [None] * 3, "VFE_00402"), ([4, 2], [None] * 3, "VFE_00404"),
    # a bit outside the three, none of them set
    ([8], [None] * 3, "VFE_00403"),
]
# mode (bits set), request, answer, code reported, handed to the shut-down action
REQUESTS = [
    ([], "eRLcFailure", False, "VFE_00392", False), ([], "eRPreShutdown", True, None, True),
    ([], "eRShutdown", False, "VFE_00392", False),
    ([1], "eRLcFailure", True, None, True), ([1], "eRPreShutdown", True, None, True),
    ([1], "eRShutdown", False, "VFE_00392", False),
    ([2], "eRLcFailure", False, None, False), ([2], "eRPreShutdown", False, None, False),
    ([2], "eRShutdown", True, None, True),
    ([4], "eRLcFailure", False, None, False), ([4], "eRPreShutdown", False, "VFE_00392", False),
    ([4], "eRShutdown", False, None, False),
    ([2, 1], "eRShutdown", False, "VFE_00402", False),
]
# monitor phase (with coordinated shut-down enabled or not), request, answer, code reported
CHECKS = [
    (None, False, "eRLcFailure", True, None), (None, False, "eRShutdown", True, None),
    ("eRPreShutdown", False, "eRLcFailure", False, None), ("eRPreShutdown", False, "eRPreShutdown", False, None),
    ("eRPreShutdown", False, "eRShutdown", True, None),
    ("eRShutdown", True, "eRLcFailure", False, "VFE_00995"), ("eRShutdown", True, "eRPreShutdown", False, "VFE_00995"),
    ("eRShutdown", False, "eRPreShutdown", False, None), ("eRShutdown", True, "eRShutdown", False, None),
]

BODY = """
import json
w = World()
results = {}
def fresh(bits=()):
    w.reset()
    pxy = w.proxy()
    for b in bits:
        pxy._Sizerim__UpdateLcOpBM(B(b))
    return pxy
def mark(label):
    print("@@" + label, flush=True)

for i, (bits, bit, after, mode) in enumerate(json.loads(UPDATES)):
    pxy = fresh(bits)
    pxy._Sizerim__UpdateLcOpBM(B(bit))
    results["u%d" % i] = [int(pxy._Sizerim__mm), pxy._Sizerim__mid.name]
for i, (bits, triple, code) in enumerate(json.loads(DECODES)):
    pxy = fresh(bits)
    mark("d%d" % i)
    results["d%d" % i] = list(pxy._Sizerim__DecodeCurOpBM())
    assert int(pxy._Sizerim__mm) == sum(set(bits))  # the decode changes nothing
for i, (bits, req, answer, code, handed) in enumerate(json.loads(REQUESTS)):
    pxy = fresh(bits)
    w.mon._ActivateCsdsByMR(20)  # the main runnable manages: requests are handed to it
    main = pxy._Sizerim__m
    mark("r%d" % i)
    got = pxy._PxyOnProcSDRequest(getattr(SD, req), C.eMainXTask)
    results["r%d" % i] = [got, len(main.actions) == 1, pxy._Sizerim__apiLockHoldCount]
    w.mon._ActivateCsdsByMR(None)
for i, (phase, enabled, req, answer, code) in enumerate(json.loads(CHECKS)):
    pxy = fresh()
    w.mon = sukigin._LcMonitorImpl(PASS, w.rs, w.history)
    w.reset()
    pxy = w.proxy()
    if enabled:
        w.mon._EnableCoordinatedShutdown()
    if phase is not None:
        w.mon._HMDivCD(getattr(SD, phase))
    mark("c%d" % i)
    results["c%d" % i] = [pxy._PxyCheckSDRequest(getattr(SD, req))]
mark("end")
print("@@RESULT@@" + json.dumps(results), flush=True)
"""


def sections(out):
    res = {}
    for part in out.split("@@")[1:]:
        name, _, text = part.partition("\n")
        res[name] = fault_codes(text)
    return res


@pytest.fixture(scope="module")
def outcome(tmp_path_factory):
    from conftest import run_snippet
    from px_helpers import PRELUDE
    tables = "".join(f"{name} = {json.dumps(json.dumps(t))}\n" for name, t in
                     [("UPDATES", UPDATES), ("DECODES", DECODES), ("REQUESTS", REQUESTS), ("CHECKS", CHECKS)])
    res = run_snippet(PRELUDE + tables + BODY, timeout=120)
    marker = [line for line in res.stdout.splitlines() if line.startswith("@@RESULT@@")]
    assert res.returncode == 0 and marker, res.stdout + res.stderr
    return json.loads(marker[-1][len("@@RESULT@@"):]), sections(res.stdout.split("@@RESULT@@")[0])


@pytest.mark.parametrize("i", range(len(UPDATES)))
def test_mode_updates(outcome, i):
    bits, bit, after, mode = UPDATES[i]
    assert outcome[0]["u%d" % i] == [after, mode]


@pytest.mark.parametrize("i", range(len(DECODES)))
def test_mode_decodes(outcome, i):
    bits, triple, code = DECODES[i]
    assert outcome[0]["d%d" % i] == triple
    assert outcome[1]["d%d" % i] == ([EC[code]] if code else [])


@pytest.mark.parametrize("i", range(len(REQUESTS)))
def test_request_classification(outcome, i):
    bits, req, answer, code, handed = REQUESTS[i]
    assert outcome[0]["r%d" % i] == [answer, handed, 0]
    assert outcome[1]["r%d" % i] == ([EC[code]] if code else [])


@pytest.mark.parametrize("i", range(len(CHECKS)))
def test_request_checks(outcome, i):
    phase, enabled, req, answer, code = CHECKS[i]
    assert outcome[0]["c%d" % i] == [answer]
    assert outcome[1]["c%d" % i] == ([EC[code]] if code else [])


def test_the_operation_mode_and_the_cease_overlay(snippet):
    run(snippet, """
        w = World()
        pxy = w.proxy()
        assert pxy._PxyGetSizerimOperationMode() is MODE.eIdle and not pxy._PxyIsSizerimModeNormal()
        pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal)
        assert pxy._PxyGetSizerimOperationMode() is MODE.eLcNormal and pxy._PxyIsSizerimModeNormal()
        w.mon._EnableCoordinatedShutdown()
        assert pxy._PxyGetSizerimOperationMode() is MODE.eLcCeaseMode and pxy._PxyIsSizerimModeNormal()
        pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal)  # nothing changes, not even the overlay
        assert pxy._Sizerim__mid is MODE.eLcCeaseMode and pxy._PxyIsLcMonShutdownEnabled()
        pxy._Sizerim__UpdateLcOpBM(B.ebfLcPreShutdown)
        assert pxy._PxyGetSizerimOperationMode() is MODE.eLcPreShutdown
        # Recording a failure phase: the monitor's phase is already pre-shut-down; the mode moves.
        pxy._PxyCheckSetCurSDPhase(SD.eRShutdown)
        assert w.mon._hpDivAC is SD.eRShutdown and pxy._PxyGetSizerimOperationMode() is MODE.eLcShutdown
        assert pxy._PxyIsSizerimModeShutdown() and pxy._Sizerim__isUnavailable

        # A dummy monitor: the stored mode, never cease mode.
        class Dummy(fakes.LcMonitor):
            def __init__(self):
                super().__init__()
                self.isValid, self._isDummyMonitor, self._isCsdsEnabled, self._isCsdsRunning = True, True, True, True
                self._isCsdsManagedByMR = self._isCsdsShutdownGateOpened = self._isCsdsByMR = False
                self._hpDivAC = None
        w.reset()
        dpxy = w.proxy(lcMon_=Dummy())
        dpxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal)
        assert dpxy._PxyGetSizerimOperationMode() is MODE.eLcNormal
        # With a dummy monitor every request that is acted on reaches the shut-down action.
        assert dpxy._PxyOnProcSDRequest(SD.eRPreShutdown) and dpxy._Sizerim__m.actions == [(SD.eRPreShutdown, None)]
        # A failure phase is recorded as pre-shut-down.
        w.reset()
        w.mon = sukigin._LcMonitorImpl(PASS, w.rs, w.history)
        fpxy = w.proxy()
        fpxy._PxyCheckSetCurSDPhase(SD.eRLcFailure)
        assert w.mon._hpDivAC is SD.eRPreShutdown and fpxy._PxyGetSizerimOperationMode() is MODE.eLcPreShutdown
    """)


def test_a_failure_request_without_a_component(snippet):
    out = run(snippet, """
        w = World()
        pxy = w.proxy()
        pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal)
        assert pxy._PxyOnProcSDRequest(SD.eRLcFailure) is False and pxy._Sizerim__mm == B.ebfLcNormal
        assert pxy._PxyOnProcSDRequest("no request") is False and pxy._Sizerim__apiLockHoldCount == 0
        assert pxy._PxyCheckSDRequest(51) is False
    """)
    assert fault_codes(out) == [EC.VFE_00391, EC.VFE_00392]


def test_every_change_of_mode_is_announced_to_the_waiting_tasks(snippet):
    # The tasks asleep between their cycles and in blocking pops look at the mode only when the
    # life cycle announces a change: the proxy's operation mode, the monitor's coordinated
    # shut-down and the run state's shut-down each announce theirs, and nothing else is announced.
    run(snippet, """
        F = sukigin._LcMonitorImpl._ELcMonStateFlag
        w = World()
        pxy = w.proxy()
        def announced(change):
            mark = fakes.LcModeChangeMark()
            change()
            return fakes.LcModeChangedSince(mark)
        assert announced(lambda: pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal))
        assert not announced(lambda: pxy._Sizerim__UpdateLcOpBM(B.ebfLcNormal))   # nothing changes
        assert announced(lambda: w.mon._OpenCoordinatedGate(F.ebfCoordSDMode))      # the cease mode's overlay
        assert not announced(lambda: w.mon._OpenCoordinatedGate(F.ebfCeasingGate))  # a gate is no mode
        assert announced(lambda: pxy._Sizerim__UpdateLcOpBM(B.ebfLcPreShutdown))
        assert announced(lambda: w.rs._HMLZBC(bFwssmEnabled_=True))                 # a shut-down begins
        assert not announced(lambda: w.rs._HMLZBC(bFwssmEnabled_=True))
    """)
