"""The multiprocessing utilities behind the public start-method queries: refusals while the framework
is not available (a warning on each) and while multiprocessing is disabled (the disabled-subsystem
error once), the conversion between the policy's members and the front end's, and the argument
checks. Each case runs in a fresh interpreter."""

from kitbase import SNIPPET_PREAMBLE, printed, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import multiprocessing as mp
from xp_helpers import *
from tarvik import EProcessStartMethodID as PublicSM, ERtePolicyID as P
SM = StartMethod
U = Utils
dev_logging()
"""


run = snippet_runner(PRELUDE, timeout=120, forbid=("Traceback",), verify=printed("done"))


def test_before_the_framework_is_available(snippet):
    out = run(snippet, """
        assert U._MPGetSystemDefaultStartMethodID() is PublicSM.Fork
        assert U._MPMapStartMethodToID(None) is SM.eSystemDefault       # negative: the policy's member
        assert U._MPMapStartMethodToID("spawn") is PublicSM.Spawn
        assert U._MPMapStartMethodToID("nope") is None
        refused = [U._MPIsCurrentStartMethod(PublicSM.Fork), U._MPIsCurrentStartMethod(None),
                   U._MPIsValidStartMethodName("fork"), U._MPGetCurrentStartMethodID(),
                   U._MPGetCurrentStartMethodName(), U._MPCurrentStartMethodAsString(),
                   U._MPGetDefinedStartMethdsNameList()]
        assert refused == [False, False, False, None, None, None, None], refused
        print("WARNING", text("eLogMsg_Regumil_TID_002"))
        print("done")
    """)
    warning = next(ln for ln in out.splitlines() if ln.startswith("WARNING "))[8:]
    assert out.count(warning) == 1 + 7, out      # one per refused call
    assert ":-20118]" not in out, out           # the argument is checked only once available


def test_with_multiprocessing_disabled(snippet):
    out = run(snippet, """
        from tarvikrte._rfwa.gunim import _Gunim
        _Gunim._ConfigureRtePolicy([P.eDisableSubSystemMultiProcessing])
        fakes.SetFwAvailable(True)
        answers = [U._MPIsCurrentStartMethod(PublicSM.Fork), U._MPIsValidStartMethodName("fork"),
                   U._MPGetSystemDefaultStartMethodID(), U._MPGetCurrentStartMethodID(),
                   U._MPGetCurrentStartMethodName(), U._MPMapStartMethodToID("fork"),
                   U._MPCurrentStartMethodAsString(), U._MPGetDefinedStartMethdsNameList(),
                   U._Regumil__IsFWAvailable()]
        assert answers == [False, False, None, None, None, None, None, None, False], answers
        print("done")
    """)
    assert out.count(":-20240]") == 1, out


def test_while_the_framework_runs(snippet):
    out = run(snippet, """
        fakes.SetFwAvailable(True)
        for bad in (SM.eFork, 1, None, "fork"):
            assert U._MPIsCurrentStartMethod(bad) is False
        assert U._MPIsCurrentStartMethod(PublicSM.Fork) is True
        assert U._MPIsCurrentStartMethod(PublicSM.Spawn) is False
        assert U._MPIsValidStartMethodName("fork") and not U._MPIsValidStartMethodName("Fork")
        assert not U._MPIsValidStartMethodName(5)
        assert U._MPGetCurrentStartMethodID() is PublicSM.Fork and U._MPGetCurrentStartMethodName() == "fork"
        assert U._MPCurrentStartMethodAsString() == Policy._ToString()
        assert U._MPGetDefinedStartMethdsNameList() == ["fork", "spawn", "forkserver"]
        mp.set_start_method("forkserver")
        assert U._MPGetCurrentStartMethodID() is PublicSM.ForkServer
        print("MSG", text("eLogMsg_Regumil_TID_001", "NoneType", "EProcessStartMethodID"))
        print("done")
    """)
    assert out.count(":-20118]") == 4, out
    msg = next(ln for ln in out.splitlines() if ln.startswith("MSG "))[4:]
    assert out.count(msg) == 2, out
    assert "WNG" not in out, out
