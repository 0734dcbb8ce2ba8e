"""Helpers of the dependency manager tests: what their scripts add to the common prelude (start-up
policies whose answers a test sets, recording deputies, a manager made in one call)."""

DM_PRELUDE = '''
from tarvikrte._rfw.fwssys.fwcore.config import kugorun, mapip
from tarvikrte._rfw.fwssys.fwcore.logging import fanibil, kafura
from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado as TID

ROOT = satuvop._Satuvop(99)._tarvikRootDir
DM = vuslal._LcDepManager


def T(name):
    return _Runuti.GetText(getattr(TID, name))


class Policy(fakes.Satuvop):
    """A start-up policy: `valid` is its validity, or a list of the answers to its next questions
    (true once the list is used up)."""

    def __init__(self, root=ROOT, valid=True, rel=True):
        super().__init__()
        self._tarvikRootDir = root
        self.valid = valid
        self._isReleaseModeEnabled = rel

    @property
    def isValid(self):
        if isinstance(self.valid, list):
            return self.valid.pop(0) if self.valid else True
        return self.valid


LOG = []
ANSWERS = {}


def factory(sid, ppass):
    """A recording deputy answering ANSWERS[sid] (a callable answer is called), True by default."""
    def answer(tgt, cmd):
        ans = ANSWERS.get(sid, True)
        return ans(tgt, cmd) if callable(ans) else ans

    hs = SC.ePreIPC if sid == SID.eLogging else SC.eFullIPC
    return RecDeputy(ppass, sid, hs, LOG, answer=answer)


def recording_deputies():
    fakes.RegisterDeputyFactory(factory)


def asked():
    """The scope updates the deputies got since the last call: (deputy, target, source, flags)."""
    res = [(e[1].name, e[2].name, e[3].name, e[4], e[5]) for e in LOG if e[0] == "update"]
    del LOG[:]
    return res


def manager(policy=None, guard=None, options=(), ppass=7):
    return DM(ppass, policy if policy is not None else satuvop._Satuvop(8), guard if guard is not None else Guard(),
              list(options))


def registered():
    return DM._LcDepManager__sgltn
'''
