"""The connection class's process manager slot and its injection hook: only the IPC deputy's access key
changes it (the key never reaches Python; the tests use the deputy's own path through the test
module), install, refused installs, removal with the manager's identity number, a later install
after a removal (a later framework start), and an installed object that is no process manager."""

import textwrap

BODY = """
import os, sys
from xp_helpers import *
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfwa.gunim import _Gunim
_Gunim._GetInstance(True)
assert Mgr._DepInjection(Cmd.eInject)      # the token guide; the slot below is the hook's alone

def oec(name):
    return f"error {EC[name].toSInt} "

def slot():
    return (Conn._IsAvailable(), Conn._Latupin__IsUnAvailable(), Conn._Latupin__IsPMISet(), Conn._Latupin__pmiInst)

inject = fakes.LatupinDepInjection
pm = ProcessManager()
assert Conn._Latupin__pmi is None and slot() == (False, True, False, None)
assert Agent(returns)._XProcessAgent__isInvalid                   # nothing installed: no agent
print("MARK refused-installs", flush=True)
assert inject(Cmd.eInject, pm) is True and slot() == (True, False, True, pm) and Conn._Latupin__pmi is pm
for cmd in (Cmd.eInject, Cmd.eReInject, Cmd.eFinalize, Cmd.eDontCare):
    assert inject(cmd, ProcessManager()) is False and Conn._Latupin__pmi is pm
print("MARK wrong-keys", flush=True)
assert Conn._ClsDepInjection(Cmd.eDeInject, 12345, None) is False and Conn._Latupin__pmi is pm
assert Conn._DepInjection(Cmd.eInject, -1, ProcessManager()) is False and Conn._Latupin__pmi is pm
print("MARK removed", flush=True)
assert inject(Cmd.eDeInject) is True and Conn._Latupin__pmi == id(pm) and slot() == (False, True, False, None)
assert inject(Cmd.eDeInject) is False
print("MARK reinstalled", flush=True)
assert inject(Cmd.eInject, None) is False and Conn._Latupin__pmi == id(pm)
pm2 = ProcessManager()
assert inject(Cmd.eFinalize, pm2) is True and slot() == (True, False, True, pm2)   # a later start installs
ag = Agent(returns)
assert ag._isAttachedToFW and pm2.added and not pm.added
ag._DetachFromFW()
assert inject(Cmd.eDeInject) is True
print("MARK odd", flush=True)
odd = object()
assert inject(Cmd.eInject, odd) is True and slot() == (True, False, False, None)
ag = Agent(returns)                                     # an unregistered connection: no start
conn = ag._XProcessAgent__xpc
assert conn.isValid and conn._xprocessUID == 0 and not conn._PcIsSizerimSet() and ag._Start() is False
ag._DetachFromFW()
assert inject(Cmd.eDeInject) is False and Conn._Latupin__pmi is odd
for bad in ("inject", None, 1):
    try:
        Conn._ClsDepInjection(bad, 0, None)
    except TypeError:
        pass
    else:
        raise AssertionError(bad)
print("MARK end", flush=True)
for name in ("VFE_00953", "VFE_00955"):
    print("CODE", name, oec(name))
"""


def test_the_process_manager_slot(snippet):
    res = snippet(textwrap.dedent(BODY), timeout=120)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    codes = dict(ln.split(" ", 2)[1:] for ln in res.stdout.splitlines() if ln.startswith("CODE "))
    marks = {}
    current = None
    for ln in out.splitlines():
        if ln.startswith("MARK "):
            current = ln[5:]
            marks[current] = []
        elif current is not None and "error" in ln:
            marks[current].append(ln)

    def count(mark, name):
        return sum(codes[name] in ln for ln in marks[mark])

    assert count("refused-installs", "VFE_00955") == 4 and count("refused-installs", "VFE_00953") == 0, out
    # a wrong key: reported as such, then as nothing changed, for each of the two calls
    wrong = [ln for ln in marks["wrong-keys"] if "error" in ln]
    assert [codes["VFE_00953"] in ln for ln in wrong] == [True, False, True, False], out
    assert all(codes["VFE_00955"] in ln for ln in wrong[1::2]), out
    assert count("removed", "VFE_00955") == 1 and count("removed", "VFE_00953") == 0, out   # removed twice
    assert count("reinstalled", "VFE_00955") == 1, out       # installing None
    assert count("odd", "VFE_00955") == 1, out               # removing what is no manager
    assert "MARK end" in out, out
