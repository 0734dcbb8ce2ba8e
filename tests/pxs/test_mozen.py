"""The exit data and the data-exchange record. Both are serialised across the process boundary;
the tests here restore them in the same process (the start-method tests send them to real
children). The record's seed operations decide the seed's class-level state, so cases that attach
a record run in an interpreter of their own."""

import enum
import gc
import pickle
import textwrap
import weakref

import pytest

from pxs_helpers import DX, E, ExitData, Seed, Xcp, no_block_left_behind  # noqa: F401
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti

State = DX._ERteDataState


def text(tid):
    return _Runuti.GetText(getattr(_EGilado, tid))


# --- exit data ----------------------------------------------------------------------------------

def test_exit_data_defaults():
    x = ExitData()
    assert (x.exitCode, x.exitData, x.errorID, x.isProcessSucceeded) == (0, None, E.eDontCare, False)
    assert x.errorID is E.eDontCare and str(x) == ""


@pytest.mark.parametrize(
    "value, stored",
    [(3, 3), (-9, -9), (True, True), (2**70, 2**70), ("3", 0), (3.0, 0), (None, 0)],
)
def test_exit_code_takes_integers_only(value, stored):
    x = ExitData()
    x.exitCode = value
    assert x.exitCode == stored and type(x.exitCode) is type(stored)


@pytest.mark.parametrize(
    "value, stored",
    [(E.eSuccess, E.eSuccess), (E.eWriteRteToken, E.eWriteRteToken), (0, E.eDontCare), (47, E.eDontCare),
     ("eSuccess", E.eDontCare), (None, E.eDontCare)],
)
def test_error_id_takes_members_only(value, stored):
    x = ExitData()
    x.errorID = value
    assert x.errorID is stored


def test_success_is_the_error_identifier_alone():
    x = ExitData()
    x.exitCode = 55
    x.errorID = E.eSuccess
    assert x.isProcessSucceeded
    x.exitCode = 0
    x.errorID = E.eOtherXcpByChildProcess
    assert not x.isProcessSucceeded


def test_exit_data_round_trip_keeps_members():
    x = ExitData()
    x.exitCode, x.exitData, x.errorID = True, {"k": [1, E.eOpenRteToken]}, E.eSysExitXcpByChildProcess
    back = pickle.loads(pickle.dumps(x))
    assert back.exitCode is True and back.exitData == {"k": [1, E.eOpenRteToken]}
    assert back.errorID is E.eSysExitXcpByChildProcess and back.exitData["k"][1] is E.eOpenRteToken


@pytest.mark.parametrize("state", [(), (0, None), (0, None, 47), (0, None, "x"), [0, None, E.eSuccess]])
def test_bad_exit_data_state_is_refused(state):
    x = ExitData.__new__(ExitData)
    with pytest.raises((ValueError, TypeError)):
        x.__setstate__(state)


class Sentinel:
    """Lives as long as the cycle it sits on."""


def test_a_cycle_through_exit_data_is_collected():
    x = ExitData()
    s = Sentinel()
    x.exitData = [x, s]
    r = weakref.ref(s)
    del x, s
    gc.collect()
    assert r() is None


# --- the record ---------------------------------------------------------------------------------

def test_state_enumeration():
    assert issubclass(State, enum.IntEnum) and (State.eInit, State.eAttachedToChild) == (20, 21)
    assert State.eInit.compactName == "Init" and State.eAttachedToChild.compactName == "AttachedToChild"
    assert State.__qualname__ == "_PxsDataExchange._ERteDataState"
    assert all(pickle.loads(pickle.dumps(s)) is s for s in State)


@pytest.mark.parametrize("seed", [None, 1234, "seed", object()])
def test_a_record_without_a_seed_is_invalid(seed):
    d = DX(seed, "tok", 100, True)
    assert not d.isValid and d.isXcpTrackingEnabled is False
    assert (d.childRteSeed, d.rteTokenName, d.childProcessMaxSDSize, d.childProcessStartArgs) == (None,) * 4
    assert d._SetPStartArgs(1) is False and str(d) == ""
    assert d.AttchToChildProcess() is None and d._PxsDataExchange__st is None


def test_record_creation_stores_without_validation():
    s = Seed()
    d = DX(s, 42, "not a size", "yes")
    assert d.isValid and d._PxsDataExchange__st is State.eInit
    assert (d.childRteSeed, d.rteTokenName, d.childProcessMaxSDSize, d.isXcpTrackingEnabled) == (s, 42, "not a size", "yes")
    assert (d.childProcessStartArgs, d.childProcessStartKwargs) == (None, None)


def test_start_arguments():
    d = DX(Seed(), "tok", 100, True)
    assert d._SetPStartArgs() is True
    assert (d.childProcessStartArgs, d.childProcessStartKwargs) == ((), {})
    kw = {"a": 1}
    assert d._SetPStartArgs(1, [2], **kw) is True
    kw["b"] = 2  # the record keeps its own copy
    assert (d.childProcessStartArgs, d.childProcessStartKwargs) == ((1, [2]), {"a": 1})
    assert d._SetPStartArgs(3) and d.childProcessStartArgs == (3,) and d.childProcessStartKwargs == {}


def test_text_forms():
    s = Seed()
    d = DX(s, "tok", 100, True)
    head = text("eLogMsg_PxsDataExchange_TID_003").format("PxsDataExchange", "Init")
    assert str(d) == text("eLogMsg_PxsDataExchange_TID_004").format(head, "", "-", "-")
    d._SetPStartArgs(1, 2, k=3)
    assert str(d) == text("eLogMsg_PxsDataExchange_TID_004").format(head, "", 2, 1)


def test_clean_up():
    d = DX(Seed(), "tok", 100, True)
    d._SetPStartArgs(1)
    d._CleanUp()
    d._CleanUp()
    assert not d.isValid and d.isXcpTrackingEnabled is False and str(d) == ""
    assert (d.childRteSeed, d.rteTokenName, d.childProcessStartArgs, d.childProcessStartKwargs) == (None,) * 4
    assert d._SetPStartArgs(1) is False


def test_record_round_trip():
    s = Seed()
    d = DX(s, "tok", 4096, True)
    d._SetPStartArgs("a", n=E.eSuccess)
    back = pickle.loads(pickle.dumps(d))
    assert back._PxsDataExchange__st is State.eInit and back.rteTokenName == "tok"
    assert back.childProcessMaxSDSize == 4096 and back.isXcpTrackingEnabled is True
    assert back.childProcessStartArgs == ("a",) and back.childProcessStartKwargs["n"] is E.eSuccess
    assert isinstance(back.childRteSeed, Seed) and back.childRteSeed.seed == s.seed


@pytest.mark.parametrize(
    "state",
    [(), (20,) * 7, ("eInit", None, None, None, "t", None, None, 1), (99, None, None, None, "t", None, None, 1)],
)
def test_bad_record_state_is_refused(state):
    d = DX.__new__(DX)
    with pytest.raises((ValueError, TypeError)):
        d.__setstate__(state)


def test_a_cycle_through_the_start_arguments_is_collected():
    d = DX(Seed(), "tok", 100, True)
    s = Sentinel()
    d._SetPStartArgs(d, s)
    r = weakref.ref(s)
    del d, s
    gc.collect()
    assert r() is None


def test_attach(snippet):
    res = snippet(textwrap.dedent("""
        import os, sys
        from pxs_helpers import *
        master = Seed.__new__(Seed)
        master.__setstate__((4242, True))      # as a master parent sent it
        d = DX(master, "tok", 100, True)
        d._SetPStartArgs(1)
        d.AttchToChildProcess()
        assert d._PxsDataExchange__st is DX._ERteDataState.eAttachedToChild
        p = d._PxsDataExchange__p
        assert (p.seed, p._PxsSeed__bM) == (4242, True)
        assert (d.childRteSeed.seed, d.childRteSeed._PxsSeed__bM) == (os.getpid(), False)
        assert d._SetPStartArgs(2) is False and d.childProcessStartArgs == (1,)
        try:
            d.AttchToChildProcess()
        except Xcp as e:
            assert type(e) is Xcp and e.args == ("_PxsException",)
            print("raised", e.code)
        assert d._PxsDataExchange__p is p and d._PxsDataExchange__st is DX._ERteDataState.eAttachedToChild
        Xcp._DepInjection(9728)  # with a maximum in force the exception carries its message and code
        try:
            d.AttchToChildProcess()
        except Xcp as e:
            assert e.code == int(E.eAttchToChildProcess) and type(e.code) is int and str(d).strip() in e.message
            print("raised", e.code)
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert res.stdout.split() == ["raised", "None", "raised", "44"]
