"""The start-method policy: its enumeration against the front end's, the host's default, the recorded
start methods (initial, previous, current, fixed), the detection of a change with its one warning
(also when many threads ask at once), names and their members, and the refusal of new connections
once a change was seen. The policy's state belongs to the process: each case runs in a fresh
interpreter."""

import pytest

from tarvik import EProcessStartMethodID as PublicSM
from tarvikrte._rfw.fwssys.fwmp.api.kunad import _EProcessStartMethodID as SM

from xp_helpers import logged_as_expected, no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import multiprocessing as mp
from xp_helpers import *
from tarvik import EProcessStartMethodID as PublicSM
SM = StartMethod
dev_logging()

def state():
    return (Policy._Kunad__INIT_SM_ID, Policy._Kunad__prvSmID, Policy._Kunad__curSmID, Policy._Kunad__fixedSmID)
"""


run = snippet_runner(PRELUDE, timeout=120, forbid=("Traceback",), verify=logged_as_expected(times=1))


def test_the_enumeration():
    assert [(m.name, m.value) for m in SM] == [("eSystemDefault", PublicSM.SystemDefault.value),
                                              ("eSpawn", PublicSM.Spawn.value), ("eFork", PublicSM.Fork.value),
                                              ("eForkServer", PublicSM.ForkServer.value)]
    assert [m.compactName for m in SM] == ["systemdefault", "spawn", "fork", "forkserver"]
    for m in SM:
        assert [m.isSystemDefault, m.isSpawn, m.isFork, m.isForkServer] == [m is n for n in SM]
    assert len({m.value for m in SM}) == 4 and SM.eSystemDefault.value < 0


def test_observing_fixing_and_changing(snippet):
    run(snippet, """
        P = Policy
        assert state() == (None,) * 4
        assert P._ToString() == text("eLogMsg_Kunad_TID_007", "Linux", None, None, None, None)
        # nothing fixed: the host's default on Linux with this interpreter, and no change
        assert P._GetSystemDefaultStartMethodID() is SM.eFork
        assert P._GetCurrentStartMethodID() is SM.eFork
        assert P._IsCurrentStartMethod(SM.eFork) and not P._IsCurrentStartMethod(SM.eSystemDefault)
        assert state() == (SM.eSystemDefault, SM.eSystemDefault, SM.eSystemDefault, None)
        assert P._ToString().endswith("fixed=None)") and not P._IsStartMethodChanged()
        assert mp.get_start_method(allow_none=True) is None   # the policy's own queries fix nothing

        mp.set_start_method("spawn")
        assert not P._IsStartMethodChanged()                   # from nothing fixed to spawn: no change
        assert state() == (SM.eSystemDefault, SM.eSystemDefault, SM.eSpawn, SM.eSpawn)
        assert P._IsCurrentStartMethod(SM.eSpawn)

        mp.set_start_method("fork", force=True)
        assert P._IsStartMethodChanged() and P._IsStartMethodChanged()
        mp.set_start_method("spawn", force=True)
        assert P._IsStartMethodChanged() and P._Kunad__bSmChangeDetected
        assert state() == (SM.eSystemDefault, SM.eFork, SM.eSpawn, SM.eSpawn)
        expect(text("eLogMsg_Kunad_TID_015", "spawn", "fork"))

        # no new child process once a change was seen
        set_up()
        ag = Agent(returns)
        assert ag._XProcessAgent__isInvalid
        expect(code("UE_00113") + " " + text("eLogMsg_Latupin_TID_001"))
    """)


def test_a_change_detected_quietly_is_never_reported(snippet):
    out = run(snippet, """
        mp.set_start_method("forkserver")
        assert not Policy._IsStartMethodChanged()
        mp.set_start_method("spawn", force=True)
        assert Policy._IsStartMethodChanged(False) and Policy._IsStartMethodChanged()
        print("quiet")
    """)
    assert "WNG" not in out, out


def test_the_change_warning_appears_once_across_threads(snippet):
    out = run(snippet, """
        mp.set_start_method("spawn")
        assert not Policy._IsStartMethodChanged()
        mp.set_start_method("fork", force=True)
        go = threading.Barrier(16)
        answers = []
        def ask(i):
            go.wait()
            answers.append(Policy._IsStartMethodChanged())
        in_threads(ask, 16)
        assert answers == [True] * 16
        expect(text("eLogMsg_Kunad_TID_015", "spawn", "fork"))
    """)
    assert out.count("WNG") == 1, out


def test_names_and_members(snippet):
    out = run(snippet, """
        M = Policy._MapStartMethodToID
        assert M(" forkserver ") is SM.eForkServer and M("systemdefault") is SM.eSystemDefault and M("spawn") is SM.eSpawn
        for quiet in ("", "   ", 5, None, b"fork"):
            assert M(quiet) is None, quiet
        assert M("Fork") is None
        expect(text("eLogMsg_Kunad_TID_008", "Fork", Policy._ToString()))
        assert Policy._GetDefinedStartMethdsNameList() == ["fork", "spawn", "forkserver"]
        for bad in (1, PublicSM.Fork, None, "fork"):
            assert Policy._IsCurrentStartMethod(bad) is False
        print("EXPECT-COUNT", 4)
        expect(text("eLogMsg_Kunad_TID_001", "PublicSM", "EProcessStartMethodID").replace("PublicSM", "EProcessStartMethodID"))
    """)
    assert out.count(":-20119]") == 4, out
