"""The task configuration store: its flags, defaults, identity settings, phase and queue settings
with their couplings, timing values under the host's number rules, freezing and the text form."""

import enum
import math
import threading

import pytest

from taskcfg_helpers import E, F, S, entries, log, state, store  # noqa: F401  (fixture)

INVALID = {"_isValid": False, "_isFrozen": False, "_isMainTask": False, "_isPrivilegedTask": False,
           "_isSyncTask": False, "_aliasName": None, "_isRunPhaseEnabled": False, "_isSetupPhaseEnabled": False,
           "_isTeardownPhaseEnabled": False, "_isInternalQueueEnabled": False, "_isExternalQueueEnabled": False,
           "_isExternalQueueBlocking": False, "_isSingleCycleRunPhase": False, "_runPhaseFrequencyMS": -1,
           "_runPhaseMaxProcessingTimeMS": None, "_XTaskCfgBase__isDefaultRunFreq": False}


def fields(s):
    return (s._XTaskCfgBase__bm, s._XTaskCfgBase__an, s._XTaskCfgBase__mpt, s._XTaskCfgBase__f)


def test_flags():
    assert [(m.name, m.value) for m in F] == [
        ("bfFrozen", 1), ("bfDFreq", 2), ("bfMainXT", 4), ("bfSyncTask", 8), ("bfRunPhase", 16), ("bfIntqueue", 32),
        ("bfExtQueue", 64), ("bfSetupPhase", 128), ("bfPrivileged", 256), ("bfTeardownPhase", 512),
        ("bfBlockingExtQueue", 1024)]
    assert F.bfNone == 0 and issubclass(F, enum.IntFlag) and F.__qualname__ == "_XTaskCfgBase._ETaskPrfFlag"
    assert (F.bfFrozen.compactName, F.bfBlockingExtQueue.compactName) == ("Frozen", "BlockingExtQueue")
    mask = F.AddTaskPrfFlag(F.bfDFreq, F.bfFrozen)
    assert mask == 3 and type(mask) is F
    assert F.RemoveTaskPrfFlag(mask, F.bfDFreq) == F.bfFrozen
    assert F.IsTaskPrfFlagSet(mask, F.bfFrozen) and not F.IsTaskPrfFlagSet(mask, F.bfMainXT)


def test_flag_operations_refuse_other_types(log):
    class Other(enum.IntFlag):
        x = 1

    assert F.AddTaskPrfFlag(2, F.bfFrozen) is None and F.IsTaskPrfFlagSet(F.bfFrozen, Other.x) is False
    assert log()[0], "a misuse of the flag operations is reported"


def test_a_new_store(log):
    s = S()
    assert fields(s) == (F.bfDFreq | F.bfRunPhase, None, 50, 100) and fields(s)[0] == 18
    assert state(s) == {**INVALID, "_isValid": True, "_isRunPhaseEnabled": True, "_runPhaseFrequencyMS": 100,
                        "_runPhaseMaxProcessingTimeMS": 50, "_XTaskCfgBase__isDefaultRunFreq": True}
    assert s._CheckFreezeState() is True and s._XTaskCfgBase__isInvalid is False
    assert (S._GetDefaultRunPhaseFreqMS(), S._GetDefaultRunPhaseMaxProcTimeMS()) == (100, 50)
    assert (S._XTaskCfgBase__DEFAULT_CYCLIC_RPTS_MS, S._XTaskCfgBase__DEFAULT_CYCLIC_MPTS_MS) == (100, 50)
    assert log() == ([], "")


def test_clean_up(log):
    s = store(("_aliasName", "t1"), ("_isSyncTask", True))
    s._CleanUp()
    s._CleanUp()
    assert fields(s) == (None, None, None, None) and state(s) == INVALID
    assert s._CheckFreezeState() is False
    s._isPrivilegedTask = True
    s._runPhaseFrequencyMS = float("nan")  # refused before any conversion
    s._Freeze()
    assert state(s) == INVALID and log() == ([], "")


# (steps on a new store, settings that differ from a new store's, codes reported)
IDENTITY = [
    ([("_isSyncTask", True)], {"_isSyncTask": True, "_runPhaseFrequencyMS": 0, "_isSingleCycleRunPhase": True,
                               "_XTaskCfgBase__isDefaultRunFreq": False}, []),
    ([("_isSyncTask", True), ("_isSyncTask", False)],
     {"_runPhaseFrequencyMS": 0, "_isSingleCycleRunPhase": True, "_XTaskCfgBase__isDefaultRunFreq": False}, []),
    ([("_isSyncTask", True), ("_runPhaseFrequencyMS", 100), ("_isSyncTask", True)],
     {"_isSyncTask": True, "_XTaskCfgBase__isDefaultRunFreq": False}, []),
    ([("_runPhaseFrequencyMS", 250), ("_isSyncTask", 1)],
     {"_isSyncTask": True, "_runPhaseFrequencyMS": 250, "_XTaskCfgBase__isDefaultRunFreq": False}, []),
    ([("_isPrivilegedTask", "yes")], {"_isPrivilegedTask": True}, []),
    ([("_isPrivilegedTask", True), ("_isPrivilegedTask", [])], {}, []),
    ([("_aliasName", "worker-1")], {"_aliasName": "worker-1"}, []),
    ([("_aliasName", "a"), ("_aliasName", "b")], {"_aliasName": "b"}, []),
    ([("_isExternalQueueBlocking", True), ("_isSyncTask", True)], INVALID, [E.UE_00179]),
]


@pytest.mark.parametrize("steps, changed, codes", IDENTITY)
def test_identity_settings(log, steps, changed, codes):
    s = store(*steps)
    expected = INVALID if changed is INVALID else {**state(S()), **changed}
    assert state(s) == expected and log()[0] == codes


@pytest.mark.parametrize("alias, shown", [("a b", "a b"), ("", ""), ("tab\tname", "tab\tname"), (7, "7"),
                                          (None, "None"), (b"x", "b'x'"), ("\x07bell", "\x07bell")])
def test_refused_alias_names(log, alias, shown):
    s = store(("_aliasName", alias))
    codes, text = log()
    assert codes == [E.UE_00267] and f"'{shown}'" in text and state(s) == INVALID
    s._isPrivilegedTask = True
    assert state(s) == INVALID and log() == ([], "")


def test_alias_with_a_failing_text_conversion(log):
    class Odd:
        def __str__(self):
            raise RuntimeError("no text")

    s = store(("_aliasName", Odd()))
    codes, text = log()
    assert codes == [E.UE_00267] and "<Odd object>" in text and not s._isValid


class Millis(enum.IntEnum):
    TEN = 10


# The longest wait of a time-out, in whole milliseconds.
LONGEST_MS = int(threading.TIMEOUT_MAX * 1000)

# Timing values: (value, stored) or (value, (code, text in the message)).
PERIODS = [
    (2.5, 2500), (1.005, 1004), (0.0005, 0), (-0.0004, 0), (0.25, 250), (7, 7), (True, 1), (False, 0),
    (Millis.TEN, 10), (LONGEST_MS, LONGEST_MS),
    # longer than the longest wait a task's time-outs hold (beyond 64 bits too): out of range
    (LONGEST_MS + 1, (E.UE_00182, str(LONGEST_MS + 1))), (2 ** 70, (E.UE_00182, str(2 ** 70))),
    (2 ** 63, (E.UE_00182, str(2 ** 63))), (1e300, (E.UE_00182, str(int(1e300 * 1000)))),
    ("10", (E.UE_00181, "type str")), (None, (E.UE_00181, "type NoneType")), (1j, (E.UE_00181, "type complex")),
    (-1, (E.UE_00182, "of -1 ms")), (-1.5, (E.UE_00182, "of -1500 ms")), (-2 ** 70, (E.UE_00182, str(-2 ** 70))),
    # not finite (also once multiplied to milliseconds): no integer holds it, refused as out of range
    (math.nan, (E.UE_00182, "of nan ms")), (math.inf, (E.UE_00182, "of inf ms")),
    (-math.inf, (E.UE_00182, "of -inf ms")), (1e306, (E.UE_00182, "of inf ms")),
]
PROC_TIMES = [
    (0.001, 1), (500, 500), (True, 1), (LONGEST_MS, LONGEST_MS), (0.0015, 1),
    (2 ** 70, (E.UE_00184, str(2 ** 70))), (LONGEST_MS + 1, (E.UE_00184, str(LONGEST_MS + 1))),
    (0.0005, (E.UE_00184, "of 0 ms")), (False, (E.UE_00184, "of 0 ms")), (0, (E.UE_00184, "of 0 ms")),
    (-3, (E.UE_00184, "of -3 ms")), ("x", (E.UE_00183, "type str")), ([1], (E.UE_00183, "type list")),
    (math.nan, (E.UE_00184, "of nan ms")), (math.inf, (E.UE_00184, "of inf ms")),
    (-math.inf, (E.UE_00184, "of -inf ms")), (1e306, (E.UE_00184, "of inf ms")),
]


@pytest.mark.parametrize("name, value, expected",
                         [("_runPhaseFrequencyMS", v, e) for v, e in PERIODS]
                         + [("_runPhaseMaxProcessingTimeMS", v, e) for v, e in PROC_TIMES])
def test_timing_values(log, name, value, expected):
    s = store((name, value))
    codes, text = log()
    if isinstance(expected, tuple):
        assert codes == [expected[0]] and expected[1] in text and state(s) == INVALID
        s._runPhaseFrequencyMS = 10
        assert state(s) == INVALID and log() == ([], "")
        return
    stored = getattr(s, name)
    assert codes == [] and stored == expected and type(stored) is int
    if name == "_runPhaseFrequencyMS":
        # Every accepted period counts as set, the default value included.
        assert s._isSingleCycleRunPhase is (expected == 0) and not s._XTaskCfgBase__isDefaultRunFreq


@pytest.mark.parametrize("name", ["_runPhaseFrequencyMS", "_runPhaseMaxProcessingTimeMS"])
def test_frozen_store_refuses_a_timing_that_is_not_finite_for_its_freeze(log, name):
    s = store(("_isSetupPhaseEnabled", True))
    s._Freeze(False)
    setattr(s, name, math.nan)  # the freeze-state check comes first
    assert log()[0] == [E.UE_00185] and s._isValid


# Couplings of the phase and queue settings: (steps on a new store, settings that differ from a new
# store's).
COUPLINGS = [
    ([("_isExternalQueueBlocking", True)], {"_isExternalQueueBlocking": True, "_isExternalQueueEnabled": True,
                                             "_isRunPhaseEnabled": False}),
    ([("_runPhaseFrequencyMS", 0), ("_isExternalQueueBlocking", True)],
     {"_isExternalQueueBlocking": True, "_isExternalQueueEnabled": True, "_isRunPhaseEnabled": False,
      "_XTaskCfgBase__isDefaultRunFreq": False}),
    ([("_runPhaseFrequencyMS", 250), ("_isExternalQueueBlocking", True)],
     {"_isExternalQueueBlocking": True, "_isExternalQueueEnabled": True, "_isRunPhaseEnabled": False,
      "_runPhaseFrequencyMS": 250, "_XTaskCfgBase__isDefaultRunFreq": False}),
    ([("_isExternalQueueBlocking", True), ("_runPhaseFrequencyMS", 0)],
     {"_isExternalQueueBlocking": True, "_isExternalQueueEnabled": True, "_isRunPhaseEnabled": False}),
    ([("_isExternalQueueBlocking", True), ("_isRunPhaseEnabled", True)],
     {"_isExternalQueueBlocking": True, "_isExternalQueueEnabled": True}),
    ([("_isRunPhaseEnabled", False), ("_isExternalQueueBlocking", False)], {}),
    ([("_isExternalQueueBlocking", True), ("_isExternalQueueEnabled", False)], {}),
    ([("_isExternalQueueBlocking", True), ("_isExternalQueueBlocking", False)], {"_isExternalQueueEnabled": True}),
    ([("_isExternalQueueEnabled", True), ("_isRunPhaseEnabled", False), ("_isExternalQueueEnabled", False)],
     {"_isRunPhaseEnabled": False}),
    ([("_isSetupPhaseEnabled", 1), ("_isTeardownPhaseEnabled", "x")],
     {"_isSetupPhaseEnabled": True, "_isTeardownPhaseEnabled": True}),
    ([("_isRunPhaseEnabled", False), ("_runPhaseFrequencyMS", 0)],
     {"_isRunPhaseEnabled": False, "_runPhaseFrequencyMS": 0, "_isSingleCycleRunPhase": True,
      "_XTaskCfgBase__isDefaultRunFreq": False}),
    ([("_runPhaseMaxProcessingTimeMS", 500)], {"_runPhaseMaxProcessingTimeMS": 500}),
    ([("_isSyncTask", True), ("_isExternalQueueBlocking", True)], INVALID),
]


@pytest.mark.parametrize("steps, changed", COUPLINGS)
def test_couplings(log, steps, changed):
    s = store(*steps)
    expected = INVALID if changed is INVALID else {**state(S()), **changed}
    assert state(s) == expected
    assert log()[0] == ([E.UE_00179] if changed is INVALID else [])


def test_internal_queue_is_never_enabled():
    s = S()
    assert s._isInternalQueueEnabled is False
    with pytest.raises(AttributeError):
        s._isInternalQueueEnabled = True


@pytest.mark.parametrize("steps, values", [
    ([], None),
    ([("_isExternalQueueEnabled", True)], None),
    ([("_isExternalQueueBlocking", True)], None),
    ([("_isExternalQueueBlocking", True), ("_isRunPhaseEnabled", True)], "True, True, True"),
    ([("_isExternalQueueEnabled", True), ("_isRunPhaseEnabled", False)], "False, True, False"),
    ([("_isRunPhaseEnabled", False)], "False, False, False"),
])
def test_freezing_warns_about_a_mismatch(log, steps, values):
    s = store(*steps)
    before = state(s)
    s._Freeze()
    codes, text = log()
    if values is None:
        assert text == ""
    else:
        run, xq, bxq = values.split(", ")
        assert f"run phase enabled: {run}, external queue enabled: {xq}, external queue blocking: {bxq}" in text
        assert "XWNG" in text and codes == []
    assert state(s) == {**before, "_isFrozen": True}
    s._Freeze()
    assert log() == ([], "")


def test_a_frozen_store_refuses_every_change(log):
    s = store(("_isRunPhaseEnabled", False))
    s._Freeze(False)
    assert log() == ([], "")
    before = fields(s)
    changes = [("_isPrivilegedTask", True), ("_isSyncTask", True), ("_aliasName", "x"), ("_isRunPhaseEnabled", True),
               ("_isSetupPhaseEnabled", True), ("_isTeardownPhaseEnabled", True), ("_isExternalQueueEnabled", True),
               ("_isExternalQueueBlocking", True), ("_runPhaseFrequencyMS", 5), ("_runPhaseMaxProcessingTimeMS", 5)]
    for name, value in changes:
        setattr(s, name, value)
    s._SetMainXTask(True)
    assert s._CheckFreezeState() is False
    assert fields(s) == before and log()[0] == [E.UE_00185] * (len(changes) + 2)


@pytest.mark.parametrize("value, marked", [(True, True), (1, True), (False, False)])
def test_main_task_mark(log, value, marked):
    s = S()
    s._SetMainXTask(value)
    assert s._isMainTask is marked and log() == ([], "")
    s._Freeze()
    s._SetMainXTask(True)
    assert s._isMainTask is marked and log()[0] == [E.UE_00185]


LABELS = ["alias name", "main task", "synchronous task", "privileged task", "run phase enabled",
          "set-up phase enabled", "tear-down phase enabled", "cyclic run phase", "internal queue enabled",
          "external queue enabled", "external queue blocking", "run-phase frequency [ms]",
          "max. run-phase processing time [ms]"]


@pytest.mark.parametrize("steps, values", [
    ([], ["None", "False", "False", "False", "True", "False", "False", "True", "False", "False", "False", "100", "50"]),
    ([("_aliasName", "w1"), ("_SetMainXTask", True), ("_isPrivilegedTask", True), ("_isSetupPhaseEnabled", True),
      ("_isTeardownPhaseEnabled", True), ("_isExternalQueueBlocking", True), ("_runPhaseMaxProcessingTimeMS", 2 ** 40)],
     ["w1", "True", "False", "True", "False", "True", "True", "True", "False", "True", "True", "100", str(2 ** 40)]),
    ([("_isSyncTask", True)],
     ["None", "False", "True", "False", "True", "False", "False", "False", "False", "False", "False", "0", "50"]),
    ([("_CleanUp", None)],
     ["None", "False", "False", "False", "False", "False", "False", "True", "False", "False", "False", "-1", "None"]),
])
def test_text_form(steps, values):
    s = S()
    for name, value in steps:
        if name.startswith("_") and name[1].isupper():
            getattr(s, name)(*(() if value is None else (value,)))
        else:
            setattr(s, name, value)
    header, lines = entries(s._ToString())
    assert header == "Task configuration:" and lines == list(zip(LABELS, values)) and str(s) == s._ToString()
