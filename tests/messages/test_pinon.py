"""The cluster map and the dispatch registry, in a fresh interpreter (both are process-wide state or
fill the process-wide cluster map): clusters created and extended, resolution of unicast, broadcast,
cluster and callback registrations, insertion and erasure, invalid targets, threads."""

import pytest

from msg_cases import case_outcomes, expect_outcome

SETUP = """
import enum, threading, time
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _DispatchRegistry as R, _MsgClusterMap as M
from tarvikrte._rfw.fwssys.fwmsg.msg.nutudi import _DezezadHeader as H
from tarvikrte._rfw.fwssys.fwmsg.msg.sipuba import _IDezezadHeader

class Agent(fakes.DispAgent):
    def __init__(self, tid, fw=False):
        super().__init__()
        self._agentTaskID, self._isFwAgent, self._isXTaskAgent = tid, fw, not fw
        self._isOperating, self._agentName = True, f"agent{tid}"
    def on_message(self, *args):
        pass

A1, A2, FW, TM = Agent(501001), Agent(501002), Agent(1002, True), Agent(1003, True)
A3 = Agent(501003)

class Rcv(enum.IntEnum):
    R = 501002

def named_and_open():
    # Registrations that name the receiver and open ones, interleaved: the targets keep the
    # registration order, also after one is erased.
    r = registry((F.CreateDispatchFilter(), A1), (F.CreateDispatchFilter(receiverID_=Rcv.R), A2),
                 (F.CreateDispatchFilter(), A3), (default(501001), A1))
    before = names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501002)))
    assert r._EraseDispatchFilter(F.CreateDispatchFilter(), A1)
    return before, names(r._GetAllDispatchTargets(uni(P.ePDontCare, Rcv.R))), names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501001)))

def uni(s, r, c=5, l=6):
    return H(T.eTIntraProcess, Ch.eChInterTask, c, l, s, r)

def default(tid):
    return F._CreateDefaultDispatchFilter(receiverID_=tid)

def names(targets):
    if targets is None:
        return None
    return [(t._dispatchAgent._agentTaskID, t._isCallbackDispatch) for t in targets]

def registry(*regs):
    r = R(True)
    for f, a, *cb in regs:
        assert r._InsertDispatchFilter(f, a, callback_=cb[0] if cb else None)
    return r

class UserHeader(_IDezezadHeader):
    def __init__(self, receiver, sender=501002, cluster=5, label=6):
        super().__init__()
        self.r, self.s, self.c, self.l = receiver, sender, cluster, label
    isValid = property(lambda self: True)
    isFwMsgHeader = property(lambda self: False)
    isBroadcastMsg = property(lambda self: False)
    typeID = property(lambda self: "any type")
    channelID = property(lambda self: "any channel")
    receiverID = property(lambda self: self.r)
    senderID = property(lambda self: self.s)
    clusterID = property(lambda self: self.c)
    labelID = property(lambda self: self.l)

class Ids(enum.IntEnum):
    THIRTY = 30

class Hashed(int):
    # Cluster identifiers whose hashes collide.
    def __hash__(self):
        return 7

def collision():
    r = R()
    f5 = F.CreateDispatchFilter(clusterID_=Hashed(5), receiverID_=501001)
    f6 = F.CreateDispatchFilter(clusterID_=Hashed(6), receiverID_=501001)
    inserted = r._InsertDispatchFilter(f5, A1), r._InsertDispatchFilter(f6, A1)
    size = r._regSize
    erased = r._EraseDispatchFilter(F.CreateDispatchFilter(clusterID_=Hashed(6), receiverID_=501001), A1)
    return inserted, size, erased, r._regSize, f5.isValid, f6.isValid

def duplicates():
    r = R()
    f1, f2 = default(501001), default(501001)
    return r._InsertDispatchFilter(f1, A1), r._InsertDispatchFilter(f2, A1), r._regSize, f1.isValid, f2.isValid

def callbacks():
    r = R()
    def handler(*args):
        pass
    ins = [r._InsertDispatchFilter(F.CreateDispatchFilter(), A1, callback_=handler),
           r._InsertDispatchFilter(F.CreateDispatchFilter(), A1, callback_=A1.on_message)]
    size = r._regSize
    mine = F.CreateDispatchFilter()
    erased = [r._EraseDispatchFilter(mine, A1, callback_=handler), r._EraseDispatchFilter(F.CreateDispatchFilter(), A1, callback_=A1.on_message)]
    again = r._EraseDispatchFilter(F.CreateDispatchFilter(), A1, callback_=handler)
    w = _Sotuf(handler)
    byWrapper = r._InsertDispatchFilter(F.CreateDispatchFilter(), A2, callback_=w), r._EraseDispatchFilter(F.CreateDispatchFilter(), A2, callback_=w)
    return ins, size, erased, again, byWrapper, r._regSize, mine.isValid, w.isValid

def erase_absent():
    r = registry((default(501001), A1))
    mine = default(501002)
    return r._EraseDispatchFilter(mine, A2), mine.isValid, r._regSize

def invalid_targets():
    a = Agent(501002)
    r = registry((default(501002), a), (F.CreateDispatchFilter(), A1))
    a._isOperating = False
    before = names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501002)))
    r._DropInvalidTargets()
    size = r._regSize
    A1._isOperating = False
    r._DropInvalidTargets()
    A1._isOperating = True
    return before, size, r._regSize

def periodic_drop(announces):
    # The dispatcher's periodic step walks its targets only after a change that can make one
    # invalid: an agent that announces its changes and changed unannounced is found at the next
    # announced change; an agent that does not announce them is asked at every step.
    a = fakes.FixedDispAgent(501004)
    a.announces = announces
    r = registry((default(501004), a))
    fakes.DropInvalidTargetsOnChange(r)
    a.operating = False
    fakes.DropInvalidTargetsOnChange(r)
    unannounced = r._regSize
    fakes.BumpDispatchAgentEpoch()
    fakes.DropInvalidTargetsOnChange(r)
    return unannounced, r._regSize

def named_changes():
    # Agents that name their changes (a task's runnable names its task): the step asks the
    # registrations of what a change named, and those made since the last step, whatever else is
    # registered.
    a, b, idle = (fakes.FixedDispAgent(t) for t in (501004, 501005, 501006))
    for x in (a, b, idle):
        x.announces = x.names = True
    r = registry((default(501004), a), (default(501006), idle))
    fakes.DropInvalidTargetsOnChange(r)
    kept = r._regSize
    a.operating = False
    fakes.BumpDispatchAgentEpochOf(a)
    fakes.DropInvalidTargetsOnChange(r)
    named = r._regSize
    assert r._InsertDispatchFilter(default(501005), b)
    b.operating = False
    fakes.DropInvalidTargetsOnChange(r)
    return kept, named, r._regSize

def target_cleaned_up():
    # A target cleaned up on its own, not by its registry: its clean-up names the card it belongs
    # to, and the step drops that registration, whatever else is registered.
    a, idle = fakes.FixedDispAgent(501001), fakes.FixedDispAgent(501002)
    for x in (a, idle):
        x.announces = x.names = True
    r = registry((default(501001), a), (default(501002), idle))
    fakes.DropInvalidTargetsOnChange(r)
    targets = r._GetAllDispatchTargets(uni(P.ePDontCare, 501001))
    assert len(targets) == 1
    targets[0].CleanUp()
    fakes.DropInvalidTargetsOnChange(r)
    return r._regSize, len(r._GetAllDispatchTargets(uni(P.ePDontCare, 501002)))

def cleaned_up():
    f = default(501002)
    r = registry((f, A2))
    r.CleanUp()
    r.CleanUp()
    return (f.isValid, r._InsertDispatchFilter(default(501001), A1), r._EraseDispatchFilter(default(501002), A2),
            r._GetAllDispatchTargets(uni(P.ePDontCare, 501002)), r._regSize, r.ToString(), r._isTaskRegistry,
            r._isCallbackRegistry)

def concurrent():
    r = R(True)
    agents = [Agent(501001) for _ in range(4)]
    errors = []
    def churn(a):
        try:
            for i in range(150):
                assert r._InsertDispatchFilter(F.CreateDispatchFilter(), a)
                assert r._EraseDispatchFilter(F.CreateDispatchFilter(), a)
        except BaseException as e:
            errors.append(e)
    threads = [threading.Thread(target=churn, args=(a,)) for a in agents]
    for t in threads: t.start()
    h = uni(P.ePDontCare, 501002)
    while any(t.is_alive() for t in threads):
        targets = r._GetAllDispatchTargets(h)
        assert targets is None or len(targets) <= 4
    for t in threads: t.join(60)
    return errors, r._regSize

def reused():
    # A registration erased and one made after it, which takes the erased one's kept nodes: the
    # new one answers with its own filter and target only, and the erased one is gone for good.
    r = R(True)
    def handler(*args):
        pass
    assert r._InsertDispatchFilter(default(501001), A1, callback_=handler)
    assert r._EraseDispatchFilter(default(501001), A1, callback_=handler)
    M.UpdateCluster(45, 7)
    assert r._InsertDispatchFilter(F.CreateDispatchFilter(clusterID_=45, labelID_=7, receiverID_=501002), A2)
    return (names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501001))),
            names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501002, 45, 7))),
            names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501002))),
            r._EraseDispatchFilter(default(501001), A1, callback_=handler), r._regSize)

def churn_under_sends():
    # One thread erases registrations and registers others (in the nodes the erased ones left)
    # while another sends to their receivers: a send finds a registration whole or not at all.
    r = R(True)
    regs = [(lambda: default(501001), A1), (lambda: default(501002), A2),
            (lambda: F.CreateDispatchFilter(clusterID_=45, labelID_=7, receiverID_=501002), A2)]
    for make, a in regs[1:]:
        assert r._InsertDispatchFilter(make(), a)
    M.UpdateCluster(45, 7)
    sends = [(uni(P.ePDontCare, 501001), 501001), (uni(P.ePDontCare, 501002), 501002),
             (uni(P.ePDontCare, 501002, 45, 7), 501002)]
    wrong, sent, stop = [], [], threading.Event()
    def send():
        try:
            while not stop.is_set():
                for h, tid in sends:
                    # A target found may be cleaned up by an erasure right after: it names no agent then.
                    got = r._GetAllDispatchTargets(h) or []
                    agents = [t._dispatchAgent for t in got]
                    if len(got) > 1 or any(a is not None and a._agentTaskID != tid for a in agents):
                        wrong.append((tid, agents))
                sent.append(1)
        except BaseException as e:
            wrong.append(repr(e))
    t = threading.Thread(target=send, daemon=True)
    t.start()
    for i in range(300):
        make, a = regs[i % 3]
        nmake, na = regs[(i + 1) % 3]
        assert r._InsertDispatchFilter(make(), a)
        assert r._EraseDispatchFilter(nmake(), na)
    # The sender has sent at least once more after the churn (at most 60 s).
    seen = len(sent)
    deadline = time.monotonic() + 60
    while len(sent) <= seen + 1 and t.is_alive() and time.monotonic() < deadline:
        time.sleep(0.001)
    stop.set()
    t.join(60)
    return wrong, len(sent) > seen + 1, not t.is_alive(), r._regSize

def asked_from_another_thread(r):
    # The registry's size as another thread reads it while this one waits for it (at most 10 s);
    # None when that thread did not get it.
    got = []
    t = threading.Thread(target=lambda: got.append(r._regSize), daemon=True)
    t.start()
    t.join(10)
    return got[0] if got else None

class Asking(fakes.DispAgent):
    # An agent whose answer asks its registry from another thread, once.
    _isFwAgent, _isXTaskAgent, _agentName = False, True, "asking"
    def __init__(self, tid):
        super().__init__()
        self._agentTaskID, self.r, self.seen = tid, None, []
    @property
    def _isOperating(self):
        if self.r is not None and not self.seen:
            self.seen.append(asked_from_another_thread(self.r))
        return True

def agent_answer_asks():
    r, a = R(True), Asking(501002)
    assert r._InsertDispatchFilter(default(501002), a)
    a.r = r
    return names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501002))), a.seen

def equality_asks():
    r, seen = R(), []
    class Handler:
        def __call__(self, *args):
            pass
        def __eq__(self, other):
            if not seen:
                seen.append(asked_from_another_thread(r))
            return isinstance(other, Handler)
        __hash__ = object.__hash__
    assert r._InsertDispatchFilter(F.CreateDispatchFilter(), A1, callback_=Handler())
    return r._EraseDispatchFilter(F.CreateDispatchFilter(), A1, callback_=Handler()), seen, r._regSize

def release_asks():
    r, seen, gone = R(), [], Agent(501004)
    class Handler:
        def __call__(self, *args):
            pass
        def __del__(self):
            seen.append(asked_from_another_thread(r))
    assert r._InsertDispatchFilter(F.CreateDispatchFilter(), gone, callback_=Handler())
    assert r._InsertDispatchFilter(F.CreateDispatchFilter(), A1)
    gone._isOperating = False
    r._DropInvalidTargets()
    return seen, r._regSize

def clean_up_while_resolving():
    r = registry((F.CreateDispatchFilter(), A1), (F.CreateDispatchFilter(), A2))
    h = uni(P.ePDontCare, 501002)
    stop, seen = threading.Event(), []
    def resolve():
        while not stop.is_set():
            seen.append(r._GetAllDispatchTargets(h) is None)
    t = threading.Thread(target=resolve)
    t.start()
    time.sleep(0.05)
    r.CleanUp()
    time.sleep(0.02)
    stop.set()
    t.join(30)
    return seen[-1], r._regSize
"""

# id: (expression, result, early console codes, logged codes); evaluated in this order.
CASES = {
    "no map yet": ("(M._MsgClusterMap__dictMsgClusters, M.IsClusterMember(900, 1), M.GetAllClusters(1), M.GetCluster(900))",
                   "(None, False, None, None)", [], ["UE_00123"]),
    "undefined reported on request": ("M.IsClusterMember(900, 1, bReportError_=True)", "False", [], ["UE_00123"]),
    "undefined ignored": ("(M.IsDefinedCluster(900, True), M.IsDefinedCluster(0, True))", "(False, False)", [],
                          ["UE_00137"]),
    "create and extend": ("(lambda a: (a is M.UpdateCluster(10, 2), M.GetCluster(10).labels))(M.UpdateCluster(10, 1))",
                          "(True, [1, 2])", [], []),
    "labels present": ("(lambda c: (M.UpdateCluster(11, [2, 1], True) is c, c.labels))(M.UpdateCluster(11, [1, 2], True))",
                       "(True, [1, 2])", [], []),
    "dont-care cluster": ("(M.UpdateCluster(C.eCDontCare, 1), M.UpdateCluster(C.eCDontCare, 1, bIgnoreDontCare_=True))",
                          "(None, None)", [], ["UE_00127"]),
    "dont-care labels": ("(M.UpdateCluster(12, L.eLDontCare), M.UpdateCluster(12, [1, L.eLDontCare], True), "
                         "M.UpdateCluster(12, L.eLDontCare, bIgnoreDontCare_=True), M.IsDefinedCluster(12, True))",
                         "(None, None, None, False)", [], ["UE_00130", "UE_00129"]),
    "dont-care label after valid ones": ("(M.UpdateCluster(10, [7, L.eLDontCare], True), M.GetCluster(10).labels)",
                                         "(None, [1, 2])", [], ["UE_00129"]),
    "list not allowed": ("M.UpdateCluster(13, [1, 2])", "None", [], ["UE_00138"]),
    "cluster that refuses": ("(M.UpdateCluster(14, 1).CleanUp(), M.UpdateCluster(14, 2))[1]", "None", [], ["UE_00131"]),
    "all clusters": ("(M.UpdateCluster(15, [3, 4], True), M.UpdateCluster(16, [4], True), M.UpdateCluster(17, [3, 4, 5], True))"
                     " and ([c.clusterID for c in M.GetAllClusters([3, 4], True)], M.GetAllClusters(99))",
                     "([15, 17], None)", [], []),
    "membership": ("(M.IsClusterMember(15, 3), M.IsClusterMember(15, [3, 4], True), M.IsClusterMember(15, 9, bReportError_=True))",
                   "(True, True, False)", [], ["UE_00125"]),
    "keys by value": ("(M.UpdateCluster(30, 1) is M.GetCluster(Ids.THIRTY), M.UpdateCluster(C.eCFrameworkActivity, 1).clusterID)",
                      "(True, <_EMessageCluster.eCFrameworkActivity: -301>)", [], []),
    # --- registry -------------------------------------------------------------------------------------
    "new registry": ("(lambda r: (r._regSize, r._GetAllDispatchTargets(uni(P.ePDontCare, 501002)), r._isTaskRegistry, "
                     "r._isCallbackRegistry, R()._isCallbackRegistry, r.ToString()))(R(True))",
                     "(0, None, True, False, True, '')", [], []),
    "unicast": ("names(registry((default(501001), A1), (default(501002), A2))._GetAllDispatchTargets(uni(P.ePDontCare, 501002)))",
                "[(501002, False)]", [], []),
    "one filter, two agents": ("names(registry((F.CreateDispatchFilter(), A1), (F.CreateDispatchFilter(), A2))"
                               "._GetAllDispatchTargets(uni(P.ePDontCare, 501002)))",
                               "[(501001, False), (501002, False)]", [], []),
    "an agent once": ("names(registry((default(501002), A2), (F.CreateDispatchFilter(), A2))"
                      "._GetAllDispatchTargets(uni(P.ePDontCare, 501002)))", "[(501002, False)]", [], []),
    "callback target last, agent reached once": (
        "names(registry((default(501002), A2), (F.CreateDispatchFilter(), A1), (F.CreateDispatchFilter(), A2, A2.on_message))"
        "._GetAllDispatchTargets(uni(P.ePDontCare, 501002)))", "[(501001, False), (501002, True)]", [], []),
    "no receiver": ("registry((default(501001), A1))._GetAllDispatchTargets(uni(P.ePDontCare, 501002))", "None", [], []),
    "named and open registrations": ("named_and_open()", "([(501001, False), (501002, False), (501003, False)], "
                                     "[(501002, False), (501003, False)], [(501003, False), (501001, False)])", [], []),
    "not a header": ("registry((F.CreateDispatchFilter(), A1))._GetAllDispatchTargets('header')", "None", [], []),
    "specific sender": ("names(registry((F.CreateDispatchFilter(senderID_=501002), A1), (F.CreateDispatchFilter(senderID_=501001), A2))"
                        "._GetAllDispatchTargets(uni(501001, 501002)))", "[(501002, False)]", [], []),
    "global broadcast of a framework task": (
        "names(registry(*[(default(a._agentTaskID), a) for a in (A1, A2, FW, TM)])"
        "._GetAllDispatchTargets(as_task(1002, lambda: uni(P.ePDontCare, P.ePGlobalBroadcast))))",
        "[(501001, False), (501002, False), (1003, False)]", [], []),
    "framework broadcast": ("names(registry(*[(default(a._agentTaskID), a) for a in (A1, A2, FW, TM)])"
                            "._GetAllDispatchTargets(uni(P.ePDontCare, P.ePFwBroadcast)))",
                            "[(1002, False), (1003, False)]", [], []),
    "task broadcast": ("names(registry(*[(default(a._agentTaskID), a) for a in (A1, A2, FW, TM)])"
                       "._GetAllDispatchTargets(uni(P.ePDontCare, P.ePXTaskBroadcast)))",
                       "[(501002, False)]", [], []),
    "header of another kind": ("names(registry((default(501001), A1), (F.CreateDispatchFilter(), A2))"
                               "._GetAllDispatchTargets(UserHeader(501001)))", "[(501001, False), (501002, False)]", [], []),
    "anonymous receiver of another kind": ("registry((F.CreateDispatchFilter(), A1))._GetAllDispatchTargets(UserHeader(P.ePDontCare))",
                                           "None", [], []),
    "cluster membership": (
        "(lambda r: [names(r._GetAllDispatchTargets(uni(P.ePDontCare, 501002, c, l))) for c, l in "
        "((20, 21), (20, 22), (C.eCDontCare, 21), (C.eCDontCare, 23))])"
        "(registry((F.CreateDispatchFilter(clusterID_=20, labelID_=21, receiverID_=501002), A1), "
        "(F.CreateDispatchFilter(clusterID_=20), A2)))",
        "[[(501001, False), (501002, False)], None, [(501001, False), (501002, False)], None]", [], []),
    "duplicate": ("duplicates()", "(True, True, 1, True, False)", [], []),
    "collision": ("collision()", "((True, True), 2, True, 1, True, False)", [], []),
    "callbacks": ("callbacks()", "([True, True], 2, [True, True], False, (True, True), 0, False, True)", [], []),
    "erase absent": ("erase_absent()", "(False, True, 1)", [], []),
    "invalid targets": ("invalid_targets()", "([(501001, False)], 1, 0)", [], []),
    "periodic drop, announced changes": ("periodic_drop(True)", "(1, 0)", [], []),
    "periodic drop, agents that do not announce": ("periodic_drop(False)", "(0, 0)", [], []),
    "periodic drop, named changes": ("named_changes()", "(2, 1, 1)", [], []),
    "periodic drop, a target cleaned up alone": ("target_cleaned_up()", "(1, 1)", [], []),
    "cleaned up": ("cleaned_up()", "(False, False, False, None, 0, '', False, False)", [], []),
    "threads": ("concurrent()", "([], 0)", [], []),
    "a registration in an erased one's nodes": ("reused()", "(None, [(501002, False)], None, False, 1)", [], []),
    "erasures and registrations under sends": ("churn_under_sends()", "([], True, True, 2)", [], []),
    "clean-up while resolving": ("clean_up_while_resolving()", "(True, 0)", [], []),
    # Python that a registry's step runs (an agent's answer, a callable's equality, the release of a
    # callable) asks the registry from another thread and waits: that thread is not kept waiting.
    "an agent's answer asks the registry": ("agent_answer_asks()", "([(501002, False)], [1])", [], []),
    "an equality asks the registry": ("equality_asks()", "(True, [1], 0)", [], []),
    "a release asks the registry": ("release_asks()", "([1], 1)", [], []),
    # --- last: de-injection drops the map ---------------------------------------------------------------
    "de-injection": ("(lambda kept: (M._DepInjection(_EDepInjCmd.eInject), M._DepInjection(_EDepInjCmd.eFinalize), "
                     "M._MsgClusterMap__dictMsgClusters is not None, M._DepInjection(_EDepInjCmd.eDeInject), "
                     "M._MsgClusterMap__dictMsgClusters, kept.isValid, M.GetCluster(10), M.UpdateCluster(10, 1).labels))"
                     "(M.GetCluster(10))",
                     "(None, None, True, None, None, False, None, [1])", [], ["UE_00123"]),
}


outcomes = case_outcomes(SETUP, {k: v[0] for k, v in CASES.items()})


@pytest.mark.parametrize("case", list(CASES))
def test_dispatching(outcomes, case):
    _, result, early, logs = CASES[case]
    expect_outcome(outcomes[case], result, logs, early)


def test_de_injection_while_messaging_is_disabled(snippet):
    snippet("""
        import tarvikrte
        from tarvikrte_testing import fakes
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
        from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _MsgClusterMap as M
        c = M.UpdateCluster(40, 41)
        fakes.RegisterSubsysMsgDisabledQuery(lambda: True)
        M._DepInjection(_EDepInjCmd.eDeInject)
        assert c.isValid and M.GetCluster(40) is c
        fakes.RegisterSubsysMsgDisabledQuery(None)
        M._DepInjection(_EDepInjCmd.eDeInject)
        assert not c.isValid and M._MsgClusterMap__dictMsgClusters is None
    """, check=True)


SLOW_AGENT = """
    import os, sys, threading, time
    import tarvikrte
    from tarvikrte_testing import fakes
    from tarvikrte._rfw.fwssys.fwmsg.disp.meber import _DispatchFilter as F
    from tarvikrte._rfw.fwssys.fwmsg.disp.pinon import _DispatchRegistry as R
    from tarvikrte._rfw.fwssys.fwmsg.msg.nutudi import _DezezadHeader as H
    from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import _EMessageType as T, _EMessageChannel as Ch

    class Agent(fakes.DispAgent):
        _isFwAgent, _isXTaskAgent, _agentName = False, True, "a"
        def __init__(self, tid, slow=False):
            super().__init__()
            self._agentTaskID, self.slow = tid, slow
        @property
        def _isOperating(self):
            if self.slow and threading.current_thread() is not threading.main_thread():
                inside.set()
                time.sleep(10)  # resolving (no lock of the registry is held meanwhile)
            return True

    inside = threading.Event()
    slow = Agent(501001, slow=False)
    r = R(True)
    r._InsertDispatchFilter(F.CreateDispatchFilter(), slow)
    slow.slow = True
    hdr = H(T.eTIntraProcess, Ch.eChInterTask, 5, 6, 501001, 501002, bSkipCheck_=True)
    threading.Thread(target=r._GetAllDispatchTargets, args=(hdr,), daemon=True).start()
    assert inside.wait(30)
"""


def test_fork_while_another_thread_holds_the_registry(snippet):
    snippet(SLOW_AGENT + """
    pid = os.fork()
    if pid == 0:
        slow.slow = False
        ok = r._InsertDispatchFilter(F._CreateDefaultDispatchFilter(receiverID_=501002), Agent(501002))
        ok = ok and len(r._GetAllDispatchTargets(hdr)) == 2 and r._regSize == 2
        os._exit(0 if ok else 3)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, status
    """, check=True)


def test_exit_with_daemon_threads_inside_and_waiting_for_the_registry(snippet):
    res = snippet(SLOW_AGENT + """
    waiter = threading.Thread(target=lambda: r._InsertDispatchFilter(F.CreateDispatchFilter(), Agent(501003)), daemon=True)
    waiter.start()
    time.sleep(0.05)
    print("leaving")
    """, timeout=60)
    assert res.returncode == 0, res.stdout + res.stderr
    assert "leaving" in res.stdout
