"""The child-process states and the state holder: the six queries of every state, the holder's
construction and refusals, storing and reading with the aliveness check, the shared or own mutex,
forgetting the host process object, and the clean-up."""

import textwrap

import pytest

from tarvikrte._rfw.fwssys.fwmp.kizov import _EPState as S

QUERIES = ("isPStarted", "isPRunning", "isPDone", "isPFailed", "isPTerminated", "isPTerminatedByCmd")
TRUTH = {
    S.ePInitialized: (False, False, False, False, False, False),
    S.ePRunning: (True, True, False, False, False, False),
    S.ePDone: (True, False, True, False, True, False),
    S.ePFailed: (True, False, False, True, True, False),
    S.ePTermByCmd: (True, False, False, False, True, True),
}


@pytest.mark.parametrize("state", list(S))
def test_state_queries(state):
    assert tuple(getattr(state, q) for q in QUERIES) == TRUTH[state]
    assert state.compactName == state.name[1:]


def test_state_values():
    assert [(s.name, s.value) for s in S] == [("ePInitialized", 30), ("ePRunning", 31), ("ePDone", 32),
                                             ("ePFailed", 33), ("ePTermByCmd", 34)]


BODY = """
import multiprocessing, os, sys, threading
from xp_helpers import *
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _Mutex

class Counting(multiprocessing.Process):
    # a host process object whose aliveness is set by the test, counting the questions
    def __init__(self, alive):
        super().__init__()
        self.alive, self.asked = alive, 0
    def is_alive(self):
        self.asked += 1
        return self.alive

K = Holder
k = K()
assert k.isValid and k.GetPStateID() is S.ePInitialized and k._Kizov__bM is False and k._Kizov__h is None
assert K(xpState_=S.ePDone).GetPStateID() is S.ePDone

# running without a host process: a mismatch, cleared by the check after storing an end state
k = K(S.ePRunning)
assert k.GetPStateID() is S.ePRunning and k._Kizov__bM is True
assert k.SetGetPStateID(S.ePDone) is S.ePDone and k._Kizov__bM is False

# alive while not started yet: set by the read before the store, cleared by the check after it
p = Counting(True)
k = K(hostProc_=p)
assert k.SetGetPStateID(S.ePRunning) is S.ePRunning and k._Kizov__bM is False and p.asked == 1
assert k.SetGetPStateID(S.ePRunning) is S.ePRunning and p.asked == 2     # nothing to store
assert k._Kizov__GetPStateID() == (S.ePRunning, True)
p.alive = False
assert k.GetPStateID() is S.ePRunning and k._Kizov__bM is True           # ended, not yet recorded
assert k.SetGetPStateID(S.ePDone) is S.ePDone and k._Kizov__bM is False
assert k.SetGetPStateID(S.ePRunning) is S.ePRunning                     # no transition rule
k._UnsetHostProcess()
asked = p.asked
assert k.GetPStateID() is S.ePRunning and p.asked == asked and k._Kizov__bM is True

# a value that is no member: reported, nothing stored
assert k.SetGetPStateID(31) is None and k.SetGetPStateID("ePDone") is None
assert k.GetPStateID() is S.ePRunning

# a shared mutex stays its owner's; the holder's own goes with the holder
m = _Mutex()
k = K(mtx_=m)
assert k.isValid
assert m.Take() and k.GetPStateID() is S.ePInitialized and m.Give()   # re-entrant for its holder
k.CleanUp()
assert not k.isValid and k.GetPStateID() is None and k.SetGetPStateID(S.ePDone) is None
assert m.Take() and m.Give()
k.CleanUp()

# refused arguments leave an invalid holder
for kw in ({"xpState_": 31}, {"xpState_": "ePDone"}, {"hostProc_": object()}, {"mtx_": threading.RLock()}):
    bad = K(**kw)
    assert not bad.isValid and bad.GetPStateID() is None and bad._Kizov__isInvalid, kw
print("done")
"""


def test_holder(snippet):
    res = snippet(textwrap.dedent(BODY))
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    # every refused value was reported (two stores, four constructions)
    assert "done" in res.stdout and out.count("fatal error -10103 ") == 6, out
