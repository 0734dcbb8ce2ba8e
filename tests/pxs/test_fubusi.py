"""The outcome catalogue of child processes and the runtime seed."""

import enum
import pickle
import signal

import pytest

from pxs_helpers import E, Seed, no_block_left_behind  # noqa: F401
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti
from kitbase import SNIPPET_PREAMBLE, snippet_runner

SIGTERM_TEXT = _Runuti.GetText(_EGilado.eLogMsg_Latupin_TID_021)
SIGKILL_TEXT = _Runuti.GetText(_EGilado.eLogMsg_Latupin_TID_022)


def test_catalogue_values_and_base():
    assert issubclass(E, enum.IntEnum) and not any(b.__name__.startswith("_Fw") for b in E.__mro__)
    assert [int(m) for m in E] == [0] + list(range(40, 56))
    assert E.eSuccess == 0 and E.eDontCare == 40 and E.eOtherXcpByChildProcess == 55
    assert E.eDontCare.compactName == "DontCare" and E.eLowLevelTokenError.compactName == "LowLevelTokenError"
    # members cross the process boundary and come back as the same members
    for m in E:
        assert pickle.loads(pickle.dumps(m)) is m


@pytest.mark.parametrize("member", list(E))
def test_member_queries_name_exactly_one_member(member):
    assert member._isSuccess == (member is E.eSuccess)
    assert member._isDontCare == (member is E.eDontCare)
    assert member._isLowLevelTokenError == (member is E.eLowLevelTokenError)


DEFAULT = object()


@pytest.mark.parametrize(
    "value, expected",
    [
        (E.eWriteRteToken, E.eWriteRteToken),
        (47, E.eWriteRteToken),
        (0, E.eSuccess),
        (40, E.eDontCare),
        (41, E.eLowLevelTokenError),
        (55, E.eOtherXcpByChildProcess),
        (False, E.eSuccess),  # a boolean is an integer to the host
        (1, DEFAULT),
        (39, DEFAULT),
        (56, DEFAULT),
        (-15, DEFAULT),
        (2**70, DEFAULT),
        ("47", DEFAULT),
        (47.0, DEFAULT),
        (None, DEFAULT),
    ],
)
def test_from_int(value, expected):
    assert E._FromInt(value, DEFAULT) is expected


@pytest.mark.parametrize(
    "value, expected",
    [
        (0, "0:Success"),
        (40, "40:DontCare"),
        (41, "41:LowLevelTokenError"),
        (55, "55:OtherXcpByChildProcess"),
        (E.eOpenRteToken, "46:OpenRteToken"),
        (1, "1"),
        (56, "56"),
        (-1, "-1"),
        (2**70, str(2**70)),
        (-signal.SIGTERM, f"-{int(signal.SIGTERM)}:{SIGTERM_TEXT}"),
        (-signal.SIGKILL, f"-{int(signal.SIGKILL)}:{SIGKILL_TEXT}"),
        (-9, f"-9:{SIGKILL_TEXT}"),  # the SIGKILL number on Linux, distinct from SIGTERM's
        (None, "None"),
        ("text", "text"),
        (4.5, "4.5"),
    ],
)
def test_from_int_to_str(value, expected):
    assert E._FromInt2Str(value) == expected


def test_signal_texts_are_distinct_texts():
    assert SIGTERM_TEXT and SIGKILL_TEXT and SIGTERM_TEXT != SIGKILL_TEXT


# --- the runtime seed: its class-level state belongs to the process image, so each case runs in
# an interpreter of its own ---------------------------------------------------------------------

PRELUDE = SNIPPET_PREAMBLE + """
import pickle
from pxs_helpers import *
"""


run = snippet_runner(PRELUDE, answer="stdout")


def test_master_seed_decision(snippet):
    out = run(snippet, """
        m = Seed.CheckCreateMasterSeed()
        a, b = Seed(), Seed()
        assert a is not b and a.seed == b.seed == m.seed == os.getpid()
        assert m._PxsSeed__bM and a._PxsSeed__bM and str(m) == ""
        assert Seed.CheckCreateMasterSeed() is not m  # a new object each time
        Seed._Reset()
        s = Seed()  # a plain seed first: this process is no master
        assert not s._PxsSeed__bM and not Seed.CheckCreateMasterSeed()._PxsSeed__bM
        Seed._Reset()
        assert Seed.CheckCreateMasterSeed()._PxsSeed__bM
        print("ok")
    """)
    assert "ok" in out


def test_clone_and_update_child(snippet):
    run(snippet, """
        sent = Seed.__new__(Seed)
        sent.__setstate__((4242, True))  # a seed as a master parent sent it
        clone = sent.CloneAndUpdateChild()
        assert clone is not sent and (clone.seed, clone._PxsSeed__bM) == (4242, True)
        assert (sent.seed, sent._PxsSeed__bM) == (os.getpid(), False)
    """)


def test_restoring_a_seed_decides_the_class_state_first(snippet):
    run(snippet, """
        state = (4242, True)
        s = Seed.__new__(Seed)
        s.__setstate__(state)
        assert (s.seed, s._PxsSeed__bM) == (4242, True)
        # the restoration decided this image: own process ID, no master
        n = Seed()
        assert (n.seed, n._PxsSeed__bM) == (os.getpid(), False)
        assert not Seed.CheckCreateMasterSeed()._PxsSeed__bM
    """)


def test_concurrent_first_creations_come_to_one_decision(snippet):
    run(snippet, """
        for _ in range(20):
            Seed._Reset()
            results, go = [], threading.Event()
            def make(master):
                go.wait()
                s = Seed.CheckCreateMasterSeed() if master else Seed()
                results.append(s._PxsSeed__bM)
            ts = [threading.Thread(target=make, args=(i % 2 == 0,)) for i in range(8)]
            for t in ts: t.start()
            go.set()
            for t in ts: t.join()
            # whoever came first decided for all: every later seed carries that one flag
            decided = Seed()._PxsSeed__bM
            assert all(r == decided for r in results), results
    """)


@pytest.mark.parametrize("state", [(), (1,), (1, 2, 3), ("x", True)])
def test_a_bad_seed_state_is_refused(state):
    s = Seed.__new__(Seed)
    with pytest.raises((ValueError, TypeError)):
        s.__setstate__(state)
