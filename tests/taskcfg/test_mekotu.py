"""The extended task configuration: its construction from other configurations and the refusals,
the remote-controlled task instance and the mirror, the booked identifier pair (never carried by
a copy), the main-task mark on copies of frozen configurations, its text form and clean-up."""

import gc
import weakref

import pytest

from taskcfg_helpers import E, ITaskConfig, M, P, S, XF, entries, log, run, state  # noqa: F401  (fixture)


def ext_fields(m):
    return (m._Mekotu__xbm, m._Mekotu__utm, m._Mekotu__i, m._Mekotu__tid, m._Mekotu__idx)


def test_flags():
    assert [(f.name, f.value) for f in XF] == [("bfRcTask", 1), ("bfUnitTest", 2)] and XF.bfNone == 0
    assert (XF.bfRcTask.compactName, XF.bfUnitTest.compactName) == ("RcTask", "UnitTest")
    assert XF.AddTaskPrfFlag(XF.bfNone, XF.bfRcTask) is XF.bfRcTask
    assert XF.IsTaskPrfFlagSet(XF.bfRcTask, XF.bfRcTask) and XF.RemoveTaskPrfFlag(XF.bfRcTask, XF.bfRcTask) == 0


def test_a_new_extended_configuration(log):
    m = M()
    assert m.isValid and not m.isFrozen and not m.isMainTask and not m.isRcTask
    assert (m._rcTaskInst, m._utaskMirror, m._bookedTaskID, m._bookedTaskIndex) == (None, None, None, None)
    assert ext_fields(m) == (XF.bfNone, None, None, None, None) and state(m) == state(P())
    assert isinstance(m, ITaskConfig) and log() == ([], "")


def cleaned():
    p = P()
    p._CleanUp()
    return p


@pytest.mark.parametrize("make, type_name", [(lambda: 5, "int"), (lambda: "cfg", "str"), (S, "_XTaskCfgBase"),
                                             (cleaned, "_Pumled"), (object, "object")])
def test_what_cannot_be_copied(log, make, type_name):
    m = M(make(), True, object())
    codes, text = log()
    assert codes == [E.UE_00186] and f"type {type_name} " in text
    assert not m.isValid and not m.isRcTask and not m.isMainTask and ext_fields(m) == (None, None, None, None, None)


def test_copy_of_a_public_configuration(log):
    p = P()
    p.aliasName, p.isSetupPhaseEnabled, p.runPhaseFrequencyMS = "w", True, 30
    m = M(p, True)
    assert state(m, "_isMainTask", "_XTaskCfgBase__isDefaultRunFreq") == state(p, "_isMainTask",
                                                                             "_XTaskCfgBase__isDefaultRunFreq")
    assert m.isMainTask and not p.isMainTask and m._bookedTaskID is None and log() == ([], "")
    rc = object()
    r = M(rctInst_=rc)
    assert r.isRcTask and r._rcTaskInst is rc and r._Mekotu__xbm == XF.bfRcTask


class Toggling:
    """A configuration whose validity goes away after the first question."""

    asked = 0

    @property
    def isValid(self):
        self.asked += 1
        return self.asked == 1


class TogglingPublic(Toggling, P):
    pass


class TogglingExtended(Toggling, M):
    pass


@pytest.mark.parametrize("cls, code", [(TogglingPublic, E.UE_00187), (TogglingExtended, E.UE_00235)])
def test_a_copy_that_is_refused_half_way(log, cls, code):
    m = M(cls())
    codes, text = log()
    assert codes == [code] and f"type {cls.__name__}" in text and not m.isValid


def test_the_mirror_is_stored_without_any_test():
    m = M()
    m._Freeze()
    mirror = object()
    m._utaskMirror = mirror
    assert m._utaskMirror is mirror
    m._CleanUp()
    m._utaskMirror = 5
    assert m._utaskMirror == 5


def test_booking(snippet):
    run(snippet, """
        base = marufe._TaskIDDefines._UTASK_ID_BASE
        a, b = M(), M()
        a._BookTaskID(); b._BookTaskID(); a._BookTaskID()
        assert (a._bookedTaskID, a._bookedTaskIndex, b._bookedTaskID, b._bookedTaskIndex) == (base + 1, 1, base + 2, 2)
        # Neither a copy nor a clone carries the pair: each task books its own.
        copies = [M(a), a.CloneProfile(), M()]
        copies[2]._AssignProfile(a)
        assert all(c._bookedTaskID is None and c._bookedTaskIndex is None for c in copies)
        for c in copies:
            c._BookTaskID()
        pairs = [(x._bookedTaskID, x._bookedTaskIndex) for x in [a, b] + copies]
        assert pairs == [(base + i, i) for i in range(1, 6)]
        # An assignment keeps the target's own pair.
        b._AssignProfile(a)
        assert (b._bookedTaskID, b._bookedTaskIndex) == (base + 2, 2)
    """)


def test_copies_of_an_extended_configuration(log):
    rc, mirror = object(), object()
    e = M(None, True, rc)
    e.aliasName, e.isTeardownPhaseEnabled = "e1", True
    e._utaskMirror = mirror
    e._BookTaskID()
    for copy in (M(e), e.CloneProfile()):
        assert state(copy, "_XTaskCfgBase__isDefaultRunFreq") == state(e, "_XTaskCfgBase__isDefaultRunFreq")
        assert copy.isMainTask and copy.isRcTask and copy._rcTaskInst is rc
        assert copy._utaskMirror is None and copy._bookedTaskID is None and type(copy) is M
        copy.isSyncTask = True
        assert not e.isSyncTask
    # A copied instance wins over the one given; the flag always tells whether one is held.
    other = object()
    assert M(e, False, other)._rcTaskInst is rc and M(M(), False, other)._rcTaskInst is other
    plain = M(M(), False, other)
    assert plain.isRcTask and not M(M()).isRcTask
    assert log() == ([], "")


def test_assignment(log):
    e = M(None, True, object())
    t = M()
    assert t._AssignProfile(P()) is None and state(t) == state(M())
    assert t._AssignProfile(e) is t and t.isMainTask and t.isRcTask
    t._Freeze()
    assert t._AssignProfile(M()) is None and log()[0] == [E.UE_00185]
    gone = M()
    gone._CleanUp()
    assert gone.CloneProfile() is None and gone._AssignProfile(e) is None and M()._AssignProfile(gone) is None
    assert log() == ([], "")


@pytest.mark.parametrize("make", [lambda: P(), lambda: M(), lambda: M(None, True)])
def test_a_copy_of_a_frozen_configuration_is_marked_as_the_main_tasks(log, make):
    src = make()
    src._Freeze()
    for m in (M(src, True), M(src, True, object())):
        assert m.isValid and m.isFrozen and m.isMainTask
    assert log() == ([], "")


def test_text_form(log):
    m = M(rctInst_=object())
    header, lines = entries(m.ToString())
    assert lines[-1] == ("remote-controlled task", "True") and len(lines) == 14
    assert m.ToString() == str(m) == P.ToString(m) + "\n\tremote-controlled task: True"
    m._CleanUp()
    m._CleanUp()
    assert entries(m.ToString())[1][-1] == ("remote-controlled task", "False") and not m.isValid
    assert ext_fields(m) == (None, None, None, None, None) and m._Mekotu__xbm is None and log() == ([], "")


def test_a_cycle_through_the_mirror_is_collected():
    class Mirror:
        pass

    mirror = Mirror()
    mirror.cfg = M(rctInst_=mirror)
    mirror.cfg._utaskMirror = mirror
    ref = weakref.ref(mirror)
    # A clone is owned by its Python object as well: a cycle through it is collected too.
    clone = mirror.cfg.CloneProfile()
    marker = Mirror()
    clone._utaskMirror, marker.cfg = marker, clone
    mref = weakref.ref(marker)
    del mirror, clone, marker
    gc.collect()
    assert ref() is None and mref() is None


def test_a_python_subclass():
    class MyExt(M):
        pass

    x = MyExt(P(), True)
    assert x.isMainTask and isinstance(x, ITaskConfig)
    y = M(x)
    assert y.isValid and y.isMainTask
    ref = weakref.ref(x)
    del x
    gc.collect()
    assert ref() is None
