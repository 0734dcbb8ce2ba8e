"""Dispatch targets and registration cards: construction with their codes, validity that follows
the agent, identity-based equality and hash, ownership of callback wrappers."""

import gc
import weakref

import pytest

from testkit import E, reports  # noqa: F401  (fixture)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _DispatchRegCard as Card, _DispatchTarget as T


class Agent(fakes.DispAgent):
    def __init__(self, tid, fw=False, operating=True):
        super().__init__()
        self._agentTaskID, self._isFwAgent, self._isXTaskAgent = tid, fw, not fw
        self._isOperating, self._agentName = operating, f"agent{tid}"


def callback(*args):
    return args


@pytest.fixture
def agent():
    return Agent(501001)


# --- targets --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda a: T(None),
    lambda a: T(object()),
    lambda a: T(Agent(501002, operating=False)),
    lambda a: T(a, callback),
    lambda a: T(a, _Sotuf.CreateInstance(callback)).CleanUp() or T(a, (lambda w: (w.CleanUp(), w)[1])(
        _Sotuf.CreateInstance(callback))),
])
def test_refused_targets(reports, agent, make):
    t = make(agent)
    assert not t.isValid and t._dispatchAgent is None and t.ToString() == ""
    assert reports()[-1] == E.VFE_00528


def test_target_validity_follows_its_agent(agent):
    t = T(agent)
    assert t.isValid and not t._isCallbackDispatch and t.ToString() == "agent501001"
    agent._isOperating = False
    assert not t.isValid and t._dispatchAgent is agent and t != t and t.ToString() == ""
    with pytest.raises(TypeError):
        hash(t)
    agent._isOperating = True
    assert t == t


def test_target_equality_and_hash(agent):
    w1, w2 = _Sotuf.CreateInstance(callback), _Sotuf.CreateInstance(callback)
    a1, a2, c1, c1b, c2 = T(agent), T(agent), T(agent, w1), T(agent, w1), T(agent, w2)
    assert a1 == a2 and hash(a1) == hash(a2)
    assert a1 != c1 and a1._IsSameAgent(c1) and c1._IsSameAgent(a1)
    assert c1 == c1b and hash(c1) == hash(c1b)
    assert c1 != c2  # two wrappers of the same function are different callbacks
    assert a1 != T(Agent(501001)) and not a1._IsSameAgent(T(Agent(501001)))
    assert a1 != 3 and a1._IsSameAgent(3) is False
    assert a1._DispatchTarget__IsValid(agent, w1) and not a1._DispatchTarget__IsValid(agent, callback)


def test_target_clean_up_owns_only_its_own_wrapper(agent):
    mine, made = _Sotuf.CreateInstance(callback), _Sotuf.CreateInstance(callback)
    T(agent, mine).CleanUp()
    t = T(agent, made, bAutoDestroy_=True)
    t.CleanUp()
    assert mine.isValid and not made.isValid and agent._isOperating
    assert t._dispatchAgent is None and t.ToString() == ""
    t.CleanUp()


# --- cards ------------------------------------------------------------------------------------------------

def test_refused_cards(reports, agent):
    bad = F(None, None, None, None, None, None)
    reports()
    for make, code in [
        (lambda: Card(bad, agent), E.VFE_00524),
        (lambda: Card("filter", agent), E.VFE_00524),
        (lambda: Card(F.CreateDispatchFilter(), object()), E.VFE_00525),
        (lambda: Card(F.CreateDispatchFilter(), Agent(1, operating=False)), E.VFE_00525),
        (lambda: Card(F.CreateDispatchFilter(), agent, 42), E.VFE_00526),
    ]:
        c = make()
        assert not c.isValid and c.dispatchFilter is None and c.dispatchTarget is None
        assert c.ToString() == "" and c.IsMatchingMsg(None) is False
        assert reports()[-1] == code


def test_refused_card_leaves_the_filter_to_its_owner(agent):
    f = F.CreateDispatchFilter()
    Card(f, Agent(1, operating=False))
    assert f.isValid


def test_card_owns_its_filter_target_and_made_wrapper(agent):
    f = F.CreateDispatchFilter(receiverID_=501001)
    c = Card(f, agent, callback)
    t = c.dispatchTarget
    assert c.isValid and c.dispatchFilter is f and t._isCallbackDispatch
    wrapper = t._dispatchCallback
    assert isinstance(wrapper, _Sotuf) and wrapper._callbackFunction is callback if hasattr(wrapper, "_callbackFunction") else True
    assert c.ToString() == f.ToString()
    c.CleanUp()
    assert not f.isValid and not t.isValid and not wrapper.isValid and agent._isOperating
    given = _Sotuf.CreateInstance(callback)
    Card(F.CreateDispatchFilter(), agent, given).CleanUp()
    assert given.isValid


def test_card_equality_and_hash(agent):
    c1 = Card(F.CreateDispatchFilter(receiverID_=501001), agent)
    c2 = Card(F.CreateDispatchFilter(receiverID_=501001), agent)
    assert c1 == c2 and hash(c1) == hash(c2) and not (c1 != c2)
    r1, r2 = Card(F.CreateDispatchFilter(), agent, callback), Card(F.CreateDispatchFilter(), agent, callback)
    assert r1 != r2 and hash(r1) != hash(r2)
    assert c1 != Card(F.CreateDispatchFilter(receiverID_=501002), agent) and c1 != "card"
    c1.CleanUp()
    assert c1 != c1
    with pytest.raises(TypeError):
        hash(c1)


def test_class_switches_are_off():
    assert Card._DispatchRegCard__bANONY_ADDR_ENABLED is False
    assert Card._DispatchRegCard__bSELF_BROADCASTING_ENABLED is False


def test_a_cycle_through_a_card_is_collected():
    class Holder(fakes.DispAgent):
        _isOperating = _isXTaskAgent = True
        _isFwAgent = False
        _agentTaskID, _agentName = 501009, "h"

    h = Holder()
    h.card = Card(F.CreateDispatchFilter(), h, h.__init__)
    ref = weakref.ref(h)
    del h
    gc.collect()
    assert ref() is None


def test_a_cycle_through_a_callback_registry_is_collected():
    from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _DispatchRegistry

    class Runnable(fakes.DispAgent):
        _isOperating = _isXTaskAgent = True
        _isFwAgent = False
        _agentTaskID, _agentName = 501009, "r"

        def on_message(self, *args):
            pass

    r = Runnable()
    r.registry = _DispatchRegistry()
    assert r.registry._InsertDispatchFilter(F.CreateDispatchFilter(), r, callback_=r.on_message)
    ref = weakref.ref(r)
    del r
    gc.collect()
    assert ref() is None


def test_a_cycle_through_an_agent_registration_is_collected():
    # The collector is shown what a registration holds (its card, with the filter and the target
    # that names the agent), so an agent that holds the registry it registered with is let go.
    from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _DispatchRegistry

    class Runnable(fakes.DispAgent):
        _isOperating = _isXTaskAgent = True
        _isFwAgent = False
        _agentTaskID, _agentName = 501010, "r"

    r = Runnable()
    r.registry = _DispatchRegistry(True)
    f = F.CreateDispatchFilter(receiverID_=501010)
    assert r.registry._InsertDispatchFilter(f, r)
    assert r.registry._regSize == 1
    cards = [c for c in gc.get_referents(r.registry) if isinstance(c, Card)]
    assert len(cards) == 1 and cards[0].dispatchFilter is f  # the filter as the application made it
    ref = weakref.ref(r)
    del r, cards
    gc.collect()
    assert ref() is None


def test_a_registration_makes_the_cluster_its_filter_names_and_none_for_a_dont_care_one(reports):
    from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _DispatchRegistry, _MsgClusterMap as M

    a = Agent(501011)
    reg = _DispatchRegistry(True)
    before = reports()
    clusters = dict(M._MsgClusterMap__dictMsgClusters or {})
    assert reg._InsertDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=501011), a)
    assert dict(M._MsgClusterMap__dictMsgClusters or {}) == clusters and reports() == before
    assert reg._InsertDispatchFilter(F.CreateDispatchFilter(clusterID_=4711, labelID_=5), a)
    assert M.GetCluster(4711).labels == [5] and reports() == before
    reg.CleanUp()


def test_a_wrapper_made_for_a_refusing_target_is_released():
    from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AOCommon

    class Stopping(fakes.DispAgent):
        # Operating when the card asks, stopped when its target asks.
        _isFwAgent, _isXTaskAgent, _agentTaskID, _agentName = False, True, 501009, "s"
        asked = 0

        @property
        def _isOperating(self):
            Stopping.asked += 1
            return Stopping.asked == 1

    gc.collect()  # what earlier tests of this process left behind is not counted below
    missing = _AOCommon._AOCommon__totalNumMissingManagedCleanup
    agent = Stopping()
    card = Card(F.CreateDispatchFilter(), agent, callback)
    assert card.isValid and not card.dispatchTarget.isValid
    card.CleanUp()
    agent.CleanUp()
    del card, agent
    gc.collect()
    assert _AOCommon._AOCommon__totalNumMissingManagedCleanup == missing
