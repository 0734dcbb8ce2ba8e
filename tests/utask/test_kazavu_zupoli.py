"""The outside package's user-task definitions: the extended state (fixed values, which states count
as started, the text form with and without a mirror), the user-task mirror (its values before the
first update, the connected phase that a detaching state update ends for good, the task-owned data
with and without serialisation, clean-up and cycles through it), and the task error of the task API."""

import gc
import weakref

import pytest

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskSelfCheckResultID as R
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfwpia.kazavu import _EUTaskXState as X, _UTaskMirror
from tarvikrte._rfwpia.zupoli import _XTaskErrorImpl

QUERIES = ("isUtPendingRun", "isUtRunning", "isUtDone", "isUtCanceled", "isUtFailed", "isUtStopping", "isUtCanceling",
           "isUtAborting")


def test_extended_state_values_and_queries():
    # the first six carry the driver's state values; the three groups each have a value of their own
    assert [(m.name, int(m)) for m in X] == [
        ("eUTInitialized", 0), ("eUTPendingRun", 1), ("eUTRunning", 2), ("eUTDone", 3), ("eUTCanceled", 4),
        ("eUTFailed", 5), ("eUTStopping", 6), ("eUTCanceling", 7), ("eUTAborting", 10)]
    assert X(2) is X.eUTRunning and X(10) is X.eUTAborting
    with pytest.raises(ValueError):
        X(8)
    named = dict(zip(QUERIES, list(X)[1:]))
    for m in X:
        # each query is true for the state it names only; every state after initialized is started
        assert [q for q in QUERIES if getattr(m, q)] == [q for q, s in named.items() if s is m], m
        assert m.isUtStarted is (m is not X.eUTInitialized), m


@pytest.mark.parametrize("state", list(X))
def test_extended_state_text_names_the_state_and_marks_a_detached_task(state):
    attached, detached = state._ToString(False), state._ToString(True)
    assert isinstance(attached, str) and attached and attached in detached and detached != attached


def test_mirror_before_and_through_its_connected_phase():
    agent, cfg, conn = object(), object(), object()
    mr = _UTaskMirror(agent, cfg, "Alias_1")
    # before the driver names the task: its alias; not connected; initialized, which is not started
    assert (mr.mrUTaskUID, mr.mrUTaskName, mr.mrAliasName) == (None, "Alias_1", "Alias_1")
    assert mr.mrUTAgent is agent and mr.mrUTaskProfile is cfg and not mr.mrIsConnected and mr.mrUTConn is None
    assert mr._mrUTaskXState is X.eUTInitialized and not mr.mrIsStarted and mr._mrSelfCheckResult is R.eScrNA
    assert mr._mrLastErrorFatal is None and mr._mrLastErrorCode is None

    other = object()
    mr._MrUpdateConn(conn, other, True)
    mr._MrUpdateTaskID(501001, "XTask_501001")
    assert mr.mrIsConnected and mr.mrUTConn is conn and mr.mrUTAgent is other and mr.mrIsSyncTask
    assert (mr.mrUTaskUID, mr.mrUTaskName, mr.mrAliasName) == (501001, "XTask_501001", "Alias_1")
    mr._MrUpdateFetuvu(X.eUTRunning)
    assert mr.mrIsConnected and mr.mrIsStarted and not mr.mrIsDone and "XTask_501001" in mr.ToString()

    # a detaching update ends the connected phase for good; the flags keep the state it stored
    mr._MrUpdateFetuvu(X.eUTFailed, bDetach_=True)
    assert not mr.mrIsConnected and mr.mrUTConn is None
    assert mr.mrIsFailed and mr.mrIsStarted and not mr.mrIsDone and not mr.mrIsAborting
    assert mr._mrUTaskXStateAsStr == X.eUTFailed._ToString(False)
    mr._MrUpdateFetuvu(X.eUTDone)
    assert not mr.mrIsConnected and mr.mrUTConn is None and mr.mrIsDone

    # read and written
    mr.mrAliasName, mr._mrTaskCompUID, mr._mrSelfCheckResult = None, ("cuid",), R.eScrStop
    assert (mr.mrAliasName, mr._mrTaskCompUID, mr._mrSelfCheckResult) == (None, ("cuid",), R.eScrStop)


@pytest.mark.parametrize("bad", [None, 2, "eUTRunning"])
def test_mirror_refuses_a_state_that_is_no_member(bad):
    mr = _UTaskMirror(None, None, None)
    with pytest.raises(TypeError):
        mr._MrUpdateFetuvu(bad)
    with pytest.raises(TypeError):
        mr._mrSelfCheckResult = bad
    assert mr._mrUTaskXState is X.eUTInitialized and mr._mrSelfCheckResult is R.eScrNA


def test_task_owned_data_by_reference_and_serialised():
    mr = _UTaskMirror(None, None, None)
    assert mr._MrGetUData() is None
    data = {"k": [1, 2]}
    mr._MrSetUData(data)
    assert mr._MrGetUData() is data and mr._MrGetUData(bDeser_=False) is data
    # serialised: a copy comes back; the stored form is answered when not deserialised
    mr._MrSetUData(data, bSer_=True)
    data["k"].append(3)
    assert mr._MrGetUData() == {"k": [1, 2]} and isinstance(mr._MrGetUData(bDeser_=False), bytes)
    # what cannot be serialised is not stored: the data stored before stays
    mr._MrSetUData(lambda: None, bSer_=True)
    assert mr._MrGetUData() == {"k": [1, 2]}


def test_mirror_clean_up_and_a_cycle_through_it_is_collected():
    class Agent:
        pass

    agent = Agent()
    agent.mirror = _UTaskMirror(agent, None, "a")
    agent.mirror._MrUpdateConn(agent, agent, False)
    agent.mirror._MrSetUData(agent)
    ref = weakref.ref(agent)
    del agent
    gc.collect()
    assert ref() is None

    mr = _UTaskMirror(object(), object(), "a")
    mr._MrUpdateConn(object(), object(), False)
    mr.CleanUp()
    assert mr.mrUTAgent is None and mr.mrUTConn is None and not mr.mrIsConnected and mr._mrUTaskXState is None
    assert not mr.mrIsStarted and mr._MrGetUData() is None


@pytest.mark.parametrize("fatal, code, anonymous", [(True, E.FE_00921, False), (False, E.UE_00111, False),
                                                    (False, None, True)])
def test_task_error_of_the_task_api(fatal, code, anonymous):
    e = _XTaskErrorImpl(7, fatal, "went wrong", code)
    assert (e.uniqueID, e.isFatalError, e.isUserError, e.message, e.errorMessage, e.errorCode, e.isAnonymousError) \
        == (7, fatal, not fatal, "went wrong", "went wrong", code, anonymous)
    assert "went wrong" in e.ToString() and ("Fatal" in e.ToString()) is fatal
    # the public task error reads it through its own properties
    from tarvikrte._rfwg.ziremos import _XTaskError
    pub = _XTaskError(e)
    assert (pub.uniqueID, pub.isFatalError, pub.message, pub.errorCode) == (7, fatal, "went wrong", code)
    with pytest.raises(TypeError):
        type("Sub", (_XTaskErrorImpl,), {})
