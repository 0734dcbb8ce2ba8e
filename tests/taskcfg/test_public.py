"""The public task configuration: its answers over one store, the truth-value conversion of its flag
arguments, its copies, freezing and clean-up, and its place as an implementation of the task
configuration interface."""

import gc
import weakref

import pytest

from taskcfg_helpers import E, ITaskConfig, M, P, S, log, state  # noqa: F401  (fixture)

QUERIES = ("isValid", "isFrozen", "isMainTask", "isPrivilegedTask", "isSyncTask", "aliasName", "isRunPhaseEnabled",
           "isSetupPhaseEnabled", "isTeardownPhaseEnabled", "isInternalQueueEnabled", "isExternalQueueEnabled",
           "isExternalQueueBlocking", "isCyclicRunPhase", "isSingleCycleRunPhase", "runPhaseFrequencyMS",
           "runPhaseMaxProcessingTimeMS")


def answers(cfg):
    return {q: getattr(cfg, q) for q in QUERIES}


NEW = {"isValid": True, "isFrozen": False, "isMainTask": False, "isPrivilegedTask": False, "isSyncTask": False,
       "aliasName": None, "isRunPhaseEnabled": True, "isSetupPhaseEnabled": False, "isTeardownPhaseEnabled": False,
       "isInternalQueueEnabled": False, "isExternalQueueEnabled": False, "isExternalQueueBlocking": False,
       "isCyclicRunPhase": True, "isSingleCycleRunPhase": False, "runPhaseFrequencyMS": 100,
       "runPhaseMaxProcessingTimeMS": 50}


def test_a_new_configuration(log):
    p = P()
    assert answers(p) == NEW and p._CheckFreezeState() is True and isinstance(p._Pumled__b, S)
    assert (P.GetDefaultRunPhaseFrequencyMS(), P.GetDefaultRunPhaseMaxProcessingTimeMS()) == (100, 50)
    assert (p._Pumled__isValid, p._Pumled__isInvalid) == (True, False)
    assert log() == ([], "")


def test_it_is_a_task_configuration():
    assert isinstance(P(), ITaskConfig) and isinstance(M(), ITaskConfig) and issubclass(M, P)
    assert not isinstance(S(), ITaskConfig)


@pytest.mark.parametrize("value, truth", [(1, True), ("x", True), ([0], True), (0, False), (None, False),
                                          ("", False), ([], False)])
@pytest.mark.parametrize("name", ["isPrivilegedTask", "isSyncTask", "isSetupPhaseEnabled", "isTeardownPhaseEnabled",
                                  "isExternalQueueEnabled", "isExternalQueueBlocking"])
def test_flag_arguments_by_their_truth_value(name, value, truth):
    p = P()
    setattr(p, name, value)
    assert getattr(p, name) is truth


def test_a_failing_truth_value_raises_and_changes_nothing():
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    p = P()
    with pytest.raises(ZeroDivisionError):
        p.isSetupPhaseEnabled = Bad()
    assert answers(p) == NEW


def test_timing_and_alias_pass_unchanged(log):
    p = P()
    p.runPhaseFrequencyMS = 0
    assert (p.isSingleCycleRunPhase, p.isCyclicRunPhase) == (True, False)
    p.runPhaseFrequencyMS = 0.25
    p.aliasName = "t-1"
    assert (p.runPhaseFrequencyMS, p.isCyclicRunPhase, p.aliasName) == (250, True, "t-1")
    with pytest.raises(AttributeError):
        p.isRunPhaseEnabled = False
    p.runPhaseMaxProcessingTimeMS = "1"
    assert log()[0] == [E.UE_00183] and not p.isValid


def test_copies_and_assignment(log):
    p = P()
    clone = p.CloneProfile()
    assert type(clone) is S and clone is not p._Pumled__b
    p.isSetupPhaseEnabled = True
    assert clone._isSetupPhaseEnabled is False
    q = P()
    assert q._AssignProfile(p) is q._Pumled__b and q.isSetupPhaseEnabled
    for other in (S(), object(), None, 5):
        assert q._AssignProfile(other) is None
    assert log() == ([], "")


def test_frozen_and_cleaned_up(log):
    p = P()
    p._Freeze()
    assert p.isFrozen and p._CheckFreezeState() is False and log()[0] == [E.UE_00185]
    for name in ("isSyncTask", "isSetupPhaseEnabled", "isExternalQueueEnabled"):
        setattr(p, name, True)
    p.runPhaseFrequencyMS = 3
    assert answers(p) == {**NEW, "isFrozen": True} and log()[0] == [E.UE_00185] * 4
    p._CleanUp()
    gone = {**dict.fromkeys(QUERIES, False), "aliasName": None, "runPhaseFrequencyMS": -1,
            "runPhaseMaxProcessingTimeMS": None, "isCyclicRunPhase": True}
    assert answers(p) == gone and p._CheckFreezeState() is False and p._Pumled__isValid
    p.isSyncTask = True
    p._Freeze()
    p._SetMainXTask(True)
    assert answers(p) == gone and log() == ([], "")
    assert P.CloneProfile(p)._isValid  # a clone of a cleaned-up store has the defaults


def test_text_form_and_base_versions():
    p, m = P(), M()
    assert p.ToString() == str(p) == p._Pumled__b._ToString()
    # The base class's versions stay reachable on an extended configuration.
    assert P.ToString(m) == p.ToString() and m.ToString().startswith(p.ToString())
    assert type(P.CloneProfile(m)) is S and type(m.CloneProfile()) is M
    assert P._AssignProfile(m, p) is m._Pumled__b and M._AssignProfile(m, p) is None


def test_a_python_subclass(log):
    class MyCfg(P):
        def ToString(self):
            return "mine"

    c = MyCfg()
    c.aliasName = "sub"
    assert str(c) == "mine" and c.aliasName == "sub" and isinstance(c, ITaskConfig)
    q = P()
    assert q._AssignProfile(c) is not None and q.aliasName == "sub"
    ref = weakref.ref(c)
    del c
    gc.collect()
    assert ref() is None and log() == ([], "")
