"""Clones and assignments of task configurations end with their sources' settings, whatever the
couplings between the setters; an unset alias is never copied as a text."""

import random

import pytest

from taskcfg_helpers import E, ITaskConfig, M, P, S, log, state, store  # noqa: F401  (fixture)

SETTERS = [("_isSyncTask", [True, False]), ("_isPrivilegedTask", [True, False]), ("_isRunPhaseEnabled", [True, False]),
           ("_isSetupPhaseEnabled", [True, False]), ("_isTeardownPhaseEnabled", [True, False]),
           ("_isExternalQueueEnabled", [True, False]), ("_isExternalQueueBlocking", [True, False]),
           ("_aliasName", ["a1", "b2"]), ("_runPhaseFrequencyMS", [0, 5, 100, 250, 0.5]),
           ("_runPhaseMaxProcessingTimeMS", [1, 50, 70])]


def random_store(rng, target):
    """A valid, unfrozen store reached by a random sequence of setters."""
    while True:
        s = target if target is not None else S()
        for _ in range(rng.randrange(0, 9)):
            name, values = rng.choice(SETTERS)
            setattr(s, name, rng.choice(values))
        if s._isValid:
            return s
        target = None


def random_config(rng):
    p = P()
    random_store(rng, p._Pumled__b)
    if not p.isValid:
        return random_config(rng)
    if rng.random() < 0.2:
        p._SetMainXTask(True)
    if rng.random() < 0.3:
        p._Freeze()
    return p


def test_clones_end_with_their_sources_settings(log):
    rng = random.Random(4011)
    for _ in range(300):
        src = random_config(rng)._Pumled__b
        log()
        clone = src._Clone()
        assert state(clone, "_isMainTask") == state(src, "_isMainTask"), src._ToString()
        assert clone._isMainTask is False and log() == ([], "")


def test_assignments_end_with_their_sources_settings(log):
    rng = random.Random(4012)
    for _ in range(300):
        src = random_config(rng)
        target = random_store(rng, None)
        if rng.random() < 0.3:
            target._SetMainXTask(True)
        own = state(target)
        log()
        assert target._AssignProfile(src) is target
        expected = {**state(src), "_isMainTask": own["_isMainTask"], "_XTaskCfgBase__isDefaultRunFreq": False}
        if src.aliasName is None:
            expected["_aliasName"] = own["_aliasName"]
        assert state(target) == expected, (src.ToString(), own)
        assert log() == ([], ""), "an assignment from a valid configuration reports nothing"


@pytest.mark.parametrize("steps", [
    [("_isExternalQueueBlocking", True), ("_isRunPhaseEnabled", True)],
    [("_isExternalQueueEnabled", True), ("_isExternalQueueBlocking", True), ("_isRunPhaseEnabled", True),
     ("_runPhaseFrequencyMS", 7)],
    [("_isExternalQueueBlocking", True), ("_isExternalQueueBlocking", False), ("_isRunPhaseEnabled", False)],
])
def test_couplings_do_not_change_a_copy(steps):
    src = store(*steps)
    assert state(src._Clone()) == state(src)
    p = P()
    for name, value in steps:
        setattr(p._Pumled__b, name, value)
    t = S()
    t._AssignProfile(p)
    assert state(t) == {**state(src), "_XTaskCfgBase__isDefaultRunFreq": False}


@pytest.mark.parametrize("target_steps, source_steps", [
    ([("_isExternalQueueBlocking", True)], [("_isSyncTask", True)]),
    ([("_isSyncTask", True)], [("_isExternalQueueBlocking", True)]),
])
def test_a_synchronous_task_and_a_blocking_queue_swap_places(log, target_steps, source_steps):
    t = store(*target_steps)
    p = P()
    for name, value in source_steps:
        setattr(p._Pumled__b, name, value)
    assert t._AssignProfile(p) is t and t._isValid
    assert state(t) == {**state(p), "_XTaskCfgBase__isDefaultRunFreq": False} and log()[0] == []


def test_unset_alias(log):
    s = S()
    assert s._Clone()._aliasName is None
    t = store(("_aliasName", "t1"))
    t._AssignProfile(P())
    assert t._aliasName == "t1"
    named = P()
    named.aliasName = "n1"
    assert t._AssignProfile(named) is t and t._aliasName == "n1" and named.CloneProfile()._aliasName == "n1"
    assert log() == ([], "")


def test_default_period_flag():
    assert S()._Clone()._XTaskCfgBase__isDefaultRunFreq is True
    assert store(("_runPhaseFrequencyMS", 100))._Clone()._XTaskCfgBase__isDefaultRunFreq is False
    t = S()
    t._AssignProfile(P())
    assert not t._XTaskCfgBase__isDefaultRunFreq and t._runPhaseFrequencyMS == 100
    t._isSyncTask = True
    assert t._runPhaseFrequencyMS == 100


def test_frozen_and_main_marks(log):
    src = store(("_isRunPhaseEnabled", False))
    src._SetMainXTask(True)
    src._Freeze(False)
    clone = src._Clone()
    assert clone._isFrozen and not clone._isMainTask and log() == ([], "")
    p = P()
    p._SetMainXTask(True)
    p._Pumled__b._isRunPhaseEnabled = False
    p._Freeze()
    log()
    t = S()
    assert t._AssignProfile(p) is t and t._isFrozen and not t._isMainTask and log() == ([], "")
    main = S()
    main._SetMainXTask(True)
    main._AssignProfile(P())
    assert main._isMainTask
    assert S()._Clone()._isFrozen is False


@pytest.mark.parametrize("rhs", [S(), object(), None, "cfg"])
def test_assignment_refuses_what_is_no_valid_configuration(log, rhs):
    t = store(("_aliasName", "keep"))
    before = state(t)
    assert t._AssignProfile(rhs) is None and state(t) == before and log() == ([], "")
    gone = P()
    gone._CleanUp()
    assert t._AssignProfile(gone) is None and state(t) == before


def test_assignment_to_a_frozen_or_cleaned_up_store(log):
    t = S()
    t._Freeze()
    assert t._AssignProfile(P()) is None and log()[0] == [E.UE_00185]
    t._CleanUp()
    assert t._AssignProfile(P()) is None and log() == ([], "")


class PyConfig(ITaskConfig):
    """A configuration that only Python knows."""

    def __init__(self, **values):
        self.values = dict(isValid=True, isFrozen=False, isMainTask=False, isPrivilegedTask=True, isSyncTask=False,
                           aliasName="py", isRunPhaseEnabled=True, isSetupPhaseEnabled=True,
                           isTeardownPhaseEnabled=False, isExternalQueueEnabled=True, isExternalQueueBlocking=False,
                           runPhaseFrequencyMS=0.5, runPhaseMaxProcessingTimeMS=20)
        self.values.update(values)

    def __getattribute__(self, name):
        values = object.__getattribute__(self, "values")
        return values[name] if name in values else object.__getattribute__(self, name)


def test_assignment_from_a_configuration_only_python_knows(log):
    t = S()
    assert t._AssignProfile(PyConfig()) is t
    assert (t._isPrivilegedTask, t._aliasName, t._isSetupPhaseEnabled, t._isExternalQueueEnabled,
            t._runPhaseFrequencyMS, t._runPhaseMaxProcessingTimeMS) == (True, "py", True, True, 500, 20)
    assert S()._AssignProfile(PyConfig(isValid=False)) is None and log() == ([], "")


def test_a_refused_copy_step_leaves_an_invalid_store(log):
    t = S()
    assert t._AssignProfile(PyConfig(aliasName="two words", runPhaseFrequencyMS="x")) is t
    assert not t._isValid and log()[0] == [E.UE_00267]


def named_config():
    p = P()
    p.aliasName, p.runPhaseFrequencyMS, p.runPhaseMaxProcessingTimeMS = "Kept_1", 250, 30
    p.isPrivilegedTask, p.isSetupPhaseEnabled = True, True
    return p


@pytest.mark.parametrize("copy", [lambda p: M(p), lambda p: M(p)._Pumled__b, lambda p: S()._AssignProfile(p),
                                  lambda p: p._Pumled__b._Clone()])
def test_a_copy_does_not_change_with_its_source(log, copy):
    # a copy may hold the very values of its source (they cannot change), never its store
    p = named_config()
    made = copy(p)
    before = state(made)
    assert before["_aliasName"] == "Kept_1" and before["_runPhaseFrequencyMS"] == 250
    p.aliasName, p.runPhaseFrequencyMS, p.runPhaseMaxProcessingTimeMS, p.isSetupPhaseEnabled = "Other", 9, 4, False
    assert (p.aliasName, p.runPhaseFrequencyMS) == ("Other", 9) and state(made) == before
    p._CleanUp()
    assert not p.isValid and state(made) == before and log() == ([], "")


class OtherText(str):
    """A text whose own conversion answers another text."""

    def __str__(self):
        return "two words"


def test_a_stored_text_its_setter_did_not_test_is_tested_by_each_copy(log):
    p = P()
    p.aliasName = OtherText("one")
    assert p.isValid and p.aliasName == "two words" and log() == ([], "")
    assert not p._Pumled__b._Clone()._isValid and log()[0] == [E.UE_00267]
    t = S()
    assert t._AssignProfile(p) is t and not t._isValid and log()[0] == [E.UE_00267]
    m = M(p)
    assert not m.isValid and log()[0] == [E.UE_00267]


def test_a_subclass_is_read_as_it_answers(log):
    class Answering(P):
        aliasName = property(lambda self: "From_sub")
        runPhaseFrequencyMS = property(lambda self: 0.4)
        isTeardownPhaseEnabled = property(lambda self: True)

    a = Answering()
    P.aliasName.fset(a, "Stored")
    for made in (M(a), S()._AssignProfile(a)):
        s = state(made)
        assert (s["_aliasName"], s["_runPhaseFrequencyMS"], s["_isTeardownPhaseEnabled"]) == ("From_sub", 400, True)
    assert a._Pumled__b._aliasName == "Stored" and log() == ([], "")
