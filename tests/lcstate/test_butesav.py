"""The life-cycle failure view: its own clone of the fatal error, the reporter queries, the compact
and verbose texts, the adoption by a task, and the clean-up."""

import threading

import pytest

from lcstate_fixtures import C, Task, fatal

from tarvikrte._rfw.fwssys.fwerrh.butesav import _Butesav


def view(err, bRTT=None, bFFE=False, name="Host-1", tid=4711, cid=C.eMainXTask):
    return _Butesav(cid_=cid, ferr_=err, bFFE_=bFFE, bRTT_=bRTT, thrdName_=name, thrdID_=tid)


def test_the_view_clones_the_error_and_answers_from_the_clone():
    err = fatal(code=321, msg="went wrong")
    v = view(err)
    assert v.isValid and not v._isInvalid and v._feClone.isClone and v._feClone is not err
    assert (v.errorCode, v.errorMessage, v.errorImpact) == (321, err.message, err.errorImpact)
    assert (v.lcCompID, v.hostThreadID, v.hostThreadName) == (C.eMainXTask, 4711, "Host-1")
    assert (v.isReportedByPyThread, v.isReportedByKozofu, v.isReportedByBedone, v._isFFE) == (True, False, False, False)
    with pytest.raises(TypeError):
        _Butesav(C.eMainXTask, err, False, None, "x", 1)  # keyword arguments only


def test_texts():
    err = fatal(code=321, msg="went wrong")
    v = view(err)
    # An error logged outside any task: no task identifier, the host thread stands in.
    head = f"LcFailure(taskUID=None, component=MainXTask, code=321, reporter={err.dtaskName}:4711)"
    assert v.asCompactString == head + " went wrong"
    assert v.asVerboseString == v.ToString() == str(v) == head + " " + v._feClone.ToString()


def test_anonymous_code_shows_a_dash():
    v = view(fatal(code=None))
    assert v.errorCode is None and ", code=-, " in v.asCompactString


@pytest.mark.parametrize("kind, task, pythread, kozofu, bedone, uid",
                         [(True, True, False, True, False, 9001), (False, False, False, False, True, None)])
def test_update_of_the_reporter(kind, task, pythread, kozofu, bedone, uid):
    v = view(fatal())
    v._UpdateTaskInfo(kind, Task(9001, name="worker") if task else None)
    assert (v.isReportedByPyThread, v.isReportedByKozofu, v.isReportedByBedone) == (pythread, kozofu, bedone)
    assert v.dtaskUID == uid
    if task:
        assert v.dtaskName == "worker" and "taskUID=9001" in v.asCompactString


def test_clean_up_twice_and_a_view_of_a_cleaned_up_error():
    v = view(fatal(), bRTT=True, bFFE=True)
    clone = v._feClone
    v.CleanUp()
    v.CleanUp()
    assert not v.isValid and clone.isInvalid
    assert (v.lcCompID, v.hostThreadID, v.hostThreadName, v.errorCode, v.asCompactString) == (None,) * 5
    assert (v.isReportedByPyThread, v.isReportedByKozofu, v._isFFE) == (True, False, False)
    v._UpdateTaskInfo(True, None)
    assert v.isReportedByPyThread

    gone = fatal()
    gone.CleanUp()
    w = view(gone)
    assert not w.isValid and w.asCompactString is None and w.lcCompID is C.eMainXTask and str(w) == ""
