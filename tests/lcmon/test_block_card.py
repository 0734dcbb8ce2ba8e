"""A task's block making is handed the execution card the task answers: the runnable's own card,
or the card a subclass that answers `_xcard` itself answers. A stand-in of the monitor's block
making (the seam's link) sees the card it is handed: fresh interpreters, as the link is
process-wide."""

CODE = """
import tarvikrte
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, gemora, kedriz, kozofu


class Link(fakes.LcMonitorLink):
    def __init__(self):
        super().__init__()
        self.cards = []

    def _CreateTLB(self, tskInst_, tskBadg_, xcard_, bUTask_):
        self.cards.append(xcard_)
        return None

    def _GetDummyTLB(self):
        return None


class Worker(resagul._AbsRunnable):
    def __init__(self):
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=2))

    def _RunExecutable(self):
        return False


class OwnCard(kozofu._Kozofu):
    own = kedriz._Kedriz(runPhaseFreqMS_=7)

    @property
    def _xcard(self):
        return self.own


def made_with(cls):
    link.cards.clear()
    rbl = Worker()
    t = cls(fwtPrf_=gemora._KozofuProfile(rbl_=rbl))
    assert t.isValid
    t._SetGetFetuvu(fetuvu._EState.eRunning)  # a block is made for a running task only
    assert t.CreateLcTLB() is None  # the link makes none
    assert len(link.cards) == 1
    card = link.cards.pop()
    t.CleanUp()
    return rbl, card


link = Link()
fakes.RegisterLcMonitorLink(link)
rbl, card = made_with(kozofu._Kozofu)
assert card is not None and card is rbl._xcard, (card, rbl._xcard)
rbl, card = made_with(OwnCard)
assert card is OwnCard.own and card is not rbl._xcard, (card, rbl._xcard)
fakes.RegisterLcMonitorLink(None)
print("ok\\n", end="")
"""


def test_the_block_making_is_handed_the_card_the_task_answers(snippet):
    res = snippet(CODE)
    assert res.returncode == 0 and res.stdout.splitlines()[-1:] == ["ok"], res.stderr
