"""First-failure records and their list: filling a record from its reporter, matching and adoption,
refused records, the list's text and its clean-up."""

import threading

import pytest

from lcstate_fixtures import C, Task, fatal, on_thread, reports, state_alone  # noqa: F401  (fixtures)

from tarvikrte._rfw.fwssys.fwcore.lc import tekuse
from tarvikrte._rfw.fwssys.fwerrh.butesav import _Butesav
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

Mgr, Rec = tekuse._FrcRecMgr, tekuse._FrcRecord


def clone(code=1):
    return fatal(code=code).Clone()


def test_a_new_list_is_empty_and_its_clean_up_does_nothing():
    m = Mgr()
    assert (m.size, m.firstFrcRecord, m.ToString(), m.FindFrcRecord(C.eZubesa), str(m)) == (0, None, None, None, "")
    m.CleanUp()


def test_two_records_of_one_component_on_one_thread():
    m = Mgr()
    assert m.AddFrcRecord(C.eTMgr, clone(1)) and m.AddFrcRecord(C.eTMgr, clone(2))
    assert m.size == 2 and m.firstFrcRecord.errorCode == 1
    assert m.FindFrcRecord(C.eTMgr).errorCode == 2  # the newest match
    assert m.ToString() == (m.firstFrcRecord.ToString() + "\n\tfurther failures:\n\t[1] "
                            + m.FindFrcRecord(C.eTMgr).ToString())
    m.CleanUp()
    m.CleanUp()
    assert m.size == 0 and m.AddFrcRecord(C.eTMgr, clone()) and m.size == 1


def test_a_host_thread_record_is_adopted_by_a_task_on_that_thread():
    m = Mgr()
    assert m.AddFrcRecord(C.eProcMgr, clone())
    rec = m.firstFrcRecord
    assert rec.isReportedByPyThread and rec.hostThreadID == id(threading.current_thread())
    assert on_thread(lambda: m.FindFrcRecord(C.eProcMgr)) is None
    assert m.FindFrcRecord(C.eProcMgr, Task(5, valid=False)) is None and rec.isReportedByPyThread
    other_thread_task = Task(6, hthrd=threading.Thread())
    assert m.FindFrcRecord(C.eProcMgr, other_thread_task) is None and rec.isReportedByPyThread
    assert m.FindFrcRecord(C.eProcMgr, Task(7, kozofu=True)) is rec
    assert rec.isReportedByKozofu is True and rec.dtaskUID == 7 and rec.dtaskName == "Task_7"


@pytest.mark.parametrize("kozofu, kozofu_view", [(True, True), (False, False)])
def test_records_of_tasks_and_their_views(kozofu, kozofu_view):
    m = Mgr()
    task = Task(11, kozofu=kozofu)
    assert m.AddFrcRecord(C.eXTask, clone(), task)
    rec = m.firstFrcRecord
    v = rec._CloneFrcView()
    assert type(v) is _Butesav and v is not rec and v._feClone is not rec._feClone
    assert (v.isReportedByPyThread, v.isReportedByKozofu) == (False, kozofu_view)
    assert (v.lcCompID, v.hostThreadID, v.hostThreadName) == (rec.lcCompID, rec.hostThreadID, rec.hostThreadName)
    assert m.FindFrcRecord(C.eXTask, task) is rec and m.FindFrcRecord(C.eUThrd, task) is None
    host = Mgr()
    assert host.AddFrcRecord(C.eXTask, clone())
    assert host.firstFrcRecord._CloneFrcView().isReportedByPyThread


@pytest.mark.parametrize("cid, err", [(None, "clone"), (C.eTMgr, "original"), (C.eTMgr, "text")])
def test_refused_records(reports, cid, err):
    m = Mgr()
    ferr = {"clone": clone(), "original": fatal(), "text": "boom"}[err]
    assert m.AddFrcRecord(cid, ferr) is False
    assert reports() == [E.VFE_00408, E.VFE_00413] and m.size == 0 and m.firstFrcRecord is None


def test_a_task_error_reported_without_its_task_is_refused(reports):
    m = Mgr()
    err = fatal(task=Task(12)).Clone()
    assert m.AddFrcRecord(C.eMainXTask, err) is False
    assert reports() == [E.VFE_00409] and m.size == 0


@pytest.mark.parametrize(
    "key, query, found",
    [
        (C.eTMgr, C.eTMgr, True), (C.eTMgr, C.eUThrd, False),
        # An integer of a member's value is the same key, but only a member has a hash.
        (C.eTMgr, -7411, TypeError), (-7411, C.eTMgr, TypeError), (-7411, -7411, TypeError),
        (C.eTMgr, -7411.5, False), (C.eTMgr, "eTMgr", False), (C.eTMgr, True, False),
    ],
)
def test_records_are_found_by_the_value_of_their_component(key, query, found):
    m = Mgr()
    assert m.AddFrcRecord(key, clone())
    if found is TypeError:
        with pytest.raises(TypeError):
            m.FindFrcRecord(query)
    else:
        assert (m.FindFrcRecord(query) is m.firstFrcRecord) is found


def test_hash_of_component_and_host_thread():
    rec = Rec(C.eZubesa, clone())
    h = Rec._FrcRecord__GetHash(C.eZubesa, id(threading.current_thread()))
    assert hash(rec) == h and rec._IsMatching(C.eZubesa) and not rec._IsMatching(C.eTMgr)
    with pytest.raises(TypeError):
        Rec._FrcRecord__GetHash(C.eZubesa, None)
    rec.CleanUp()
    with pytest.raises(TypeError):  # an invalid record has no hash
        hash(rec)
    assert rec._IsMatching(C.eZubesa) is False



def test_refusals_of_a_transition_name_what_was_given(snippet):
    # The texts of the refusals show each argument as given, also where it is no value of its kind.
    res = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.lc import tasnan, tekuse
        from tarvikrte._rfw.fwssys.fwcore.logging import kafura
        C = tasnan._ELcCompID
        kafura._SetVSystemExitStatus(True)

        class Odd:
            def __str__(self):
                return "an odd one"

        t = tekuse._Tekuse(1)
        for args in (("eTMgr", True), (C.eTMgr, 1), (C.eTMgr, True, None, Odd()), (C.eTMgr, None, Odd())):
            try:
                t._SetTekuse(*args)
            except SystemExit as x:
                print("REFUSED", x.code)
    """, check=True)
    texts = [line.split(" ", 1)[1] for line in res.stdout.splitlines() if line.startswith("REFUSED")]
    assert len(texts) == 4, res.stdout
    assert "got an object of type str" in texts[0]
    assert "flag=1," in texts[1] and "error=NoneType, task=NoneType" in texts[1]
    assert "flag=True," in texts[2] and "task=Odd" in texts[2]
    assert "flag=None," in texts[3] and "error=Odd," in texts[3]


@pytest.mark.parametrize("atask", [5, "task", object(), 2**70])
def test_an_object_that_is_no_task_matches_no_record(atask):
    m = Mgr()
    assert m.AddFrcRecord(C.eTMgr, clone())
    rec = m.firstFrcRecord
    assert m.FindFrcRecord(C.eTMgr) is rec and m.FindFrcRecord(C.eTMgr, atask) is None
    assert rec._IsMatching(C.eTMgr) and rec._IsMatching(C.eTMgr, atask) is False
    assert m.FindFrcRecord(2**70, atask) is None and rec._IsMatching(2**70) is False
