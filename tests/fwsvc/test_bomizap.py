"""The process manager service with stand-in agents and connections: creation and clean-up, the
add's refusals in their order with their codes, keys and replacement, joinable and removable
entries, the run cycle under the shut-down countdown, tear-down, and lifetime tries. Each test runs
in a fresh interpreter (the service is a process-wide singleton running as a framework task)."""

import pytest

from pm_helpers import run

UE_FAILED, UE_SHUTDOWN = "ERR:-20237] Child process not added", "ERR:-20238] Child process not added"
VFE_SECOND, VFE_PROFILE, VFE_ARGS = "error -6587 ", "error -6588 ", "error -6598 "


def test_singleton_card_profile_text_and_clean_up(snippet):
    out = run(snippet, """
    assert PM._GetInstance() is None and PM._Bomizap__sgltn is None and PM._Bomizap__tbl is None
    tm, proxy, pm = framework(start=False)
    assert PM._GetInstance() is pm and PM._GetInstance(True) is pm and PM._Bomizap__sgltn is pm
    assert FWS._GetFwsInstance(ID.eBomizap) is pm and pm._fwSID == ID.eBomizap
    card = pm._xcard
    assert (card.runPhaseFreqMS, card.cyclicCeaseTimespanMS) == (40, 20), (card.runPhaseFreqMS, card.cyclicCeaseTimespanMS)
    prf = PM._Bomizap__tskPrf
    assert prf is not None and prf.isValid
    assert pm._Bomizap__ma is not None and pm._Bomizap__md is not None
    # The text form creates the table.
    assert PM._Bomizap__tbl is None and pm.ToString() == "Bomizap: 0" and PM._Bomizap__tbl == {}
    # A second instance is reported, stays without mutexes, and its clean-up leaves the singleton.
    other = PM()
    assert other._Bomizap__ma is None and other._Bomizap__md is None
    other.CleanUp()
    assert PM._GetInstance() is pm and PM._Bomizap__tskPrf is prf and FWS._GetFwsInstance(ID.eBomizap) is pm
    # A Python subclass built and dropped while the singleton lives changes nothing.
    class Sub(PM):
        pass
    s = Sub()
    assert s._Bomizap__ma is None
    del s
    gc.collect()
    assert PM._GetInstance() is pm
    pm.CleanUp()
    assert PM._GetInstance() is None and PM._Bomizap__tskPrf is None and not prf.isValid
    assert pm._Bomizap__ma is None and pm._Bomizap__md is None and pm.ToString() == ""
    assert FWS._GetFwsInstance(ID.eBomizap) is None
    # Clean-up leaves the table alone.
    assert PM._Bomizap__tbl == {}
    """)
    assert out.count(VFE_SECOND) == 2, out


def test_a_subclass_made_first_registers_and_its_clean_up_unregisters(snippet):
    run(snippet, """
    tm, _ = service_table()
    class Sub(PM):
        pass
    s = Sub()
    # Made directly, it is no singleton, but the service base registered it.
    assert PM._GetInstance() is None and FWS._GetFwsInstance(ID.eBomizap) is s
    s.CleanUp()
    assert FWS._GetFwsInstance(ID.eBomizap) is None
    del s
    gc.collect()
    pm = PM._GetInstance(True)
    assert pm is not None and type(pm) is PM and FWS._GetFwsInstance(ID.eBomizap) is pm
    """)


# Each row: the state of the life cycle the add meets, what is logged, and what must not be.
REFUSALS = [
    ("pm_stopped = True", [], [UE_FAILED, UE_SHUTDOWN, VFE_ARGS]),
    ("FWS._HMDrsBB(False)", [], [UE_FAILED, UE_SHUTDOWN, VFE_ARGS]),
    ("proxy.fail = proxy.monsd = True", [UE_FAILED], [UE_SHUTDOWN, VFE_ARGS]),
    ("proxy.monsd = True", [UE_SHUTDOWN], [UE_FAILED, VFE_ARGS]),
    ("proxy.normal = False", [], [UE_FAILED, UE_SHUTDOWN, VFE_ARGS]),
]


@pytest.mark.parametrize("state, logged, silent", REFUSALS)
def test_add_refusals_in_order(snippet, state, logged, silent):
    # Every earlier test wins over the later ones (the arguments are bad as well); a refusal
    # leaves the connection without proxy and its UID unconfirmed, and the table as it was.
    out = run(snippet, f"""
    tm, proxy, pm = framework()
    pm_stopped = False
    {state}
    if pm_stopped:
        shut(tm, pm)
    c = Conn(Agent(pid=5))
    print("---")
    assert pm._AddProcess(c, -3) is False and pm._AddProcess(c, 3) is False
    print("===")
    assert c.confirmed == 0 and not c._PcIsSizerimSet() and keys() in (None, [])
    if not pm_stopped:
        # (The task manager takes the stop request of `shut` only in normal mode; its join waits
        # for the task's end.)
        proxy.normal = True
        shut(tm, pm)
    """)
    section = out.split("---")[1].split("===")[0]
    for text in logged:
        assert section.count(text) == 2, out
    for text in silent:
        assert text not in section, out


BAD_ARGS = ["Conn(), 0", "Conn(), 5", "Conn(), True", "Conn(), False", "Conn(), -1.0", "Conn(), '-1'",
            "Conn(), -2**70", "None, -1", "Agent(), -1", "42, -1"]


def test_bad_arguments_are_refused_with_the_internal_fault(snippet):
    out = run(snippet, f"""
    tm, proxy, pm = framework()
    class NoAgent(fakes.XProcConn):
        _xprocessAgent = None
    bad = [{", ".join("(" + a + ")" for a in BAD_ARGS)}, (NoAgent(), -1)]
    print("---")
    for conn, puid in bad:
        assert pm._AddProcess(conn, puid) is False, (conn, puid)
    print("===")
    assert keys() in (None, [])
    shut(tm, pm)
    """)
    section = out.split("---")[1].split("===")[0]
    assert section.count(VFE_ARGS) == len(BAD_ARGS) + 1, out


def test_accepted_adds_keys_order_and_replacement(snippet):
    run(snippet, """
    tm, proxy, pm = framework()
    conns = {uid: Conn(Agent(pid=100 + uid, started=False)) for uid in (3, 1, 2)}
    for uid, c in conns.items():
        assert pm._AddProcess(c, -uid) is True
        # The connection has the service's own proxy and its UID confirmed once.
        assert c.confirmed == 1 and c._PcIsSizerimSet() and c._PcGetSizerim() is pm._PcGetSizerim()
    assert keys() == [3, 1, 2]
    # A second add under a present key keeps its place and holds the new agent.
    again = Conn(Agent(pid=999, started=False))
    assert pm._AddProcess(again, -1) is True
    assert keys() == [3, 1, 2] and PM._Bomizap__tbl[1]._xpAgent is again._xprocessAgent
    assert pm.ToString() == "Bomizap: 3"
    shut(tm, pm)
    """)


def test_joinable_list_and_removal_each_cycle(snippet):
    run(snippet, """
    tm, proxy, pm = framework()
    agents = {
        1: Agent(pid=11),                      # joinable
        2: Agent(pid=12, started=False),       # neither: not started yet
        3: Agent(pid=None),                    # joinable, but its process ID is unknown
        4: Agent(pid=14),                      # joinable
        5: Agent(pid=15, terminated=True),     # removable
        6: Agent(pid=16, attached=False),      # removable
    }
    # The removal is held off while the table is filled and read: the test holds the data mutex.
    md = pm._Bomizap__md
    md.Take()
    for uid, a in agents.items():
        assert pm._AddProcess(Conn(a), -uid)
    # Several cycles' time: each of them waits for the mutex and removes nothing meanwhile.
    time.sleep(0.3)
    assert keys() == [1, 2, 3, 4, 5, 6]
    assert PM._Bomizap__GetProcEntryList() == []
    assert PM._Bomizap__GetProcEntryList(bRemovableOnly_=True) == [5, 6]
    assert PM._Bomizap__GetProcEntryList(bJoiniableOnly_=True) == [1, 3, 4]
    assert PM._Bomizap__GetProcEntryList(True, True) == [1, 3, 4, 5, 6]
    assert pm._GetJoinableList() == [agents[1], agents[4]]
    assert pm._GetJoinableList([14, 11]) == [agents[1], agents[4]]
    assert pm._GetJoinableList((14,)) == [agents[4]]
    assert pm._GetJoinableList([]) == [] and pm._GetJoinableList([99]) == []
    try:
        pm._GetJoinableList(7)
        raise AssertionError("a process ID list that is no collection was taken")
    except TypeError:
        pass
    md.Give()
    # The service's own cycle drops the ended and detached entries, without detaching them.
    wait_for(lambda: keys() == [1, 2, 3, 4])
    assert agents[5].log == [] and agents[6].log == []
    # An agent that ends or is detached later goes with the next cycle; the unstarted one stays.
    agents[1]._isTerminated = True
    agents[4]._isAttachedToFW = False
    wait_for(lambda: keys() == [2, 3])
    agents[2]._isStarted = True
    assert pm._GetJoinableList() == [agents[2]]
    # Refused while the life cycle failed or the coordinated shut-down is on.
    proxy.fail = True
    assert pm._GetJoinableList() is None
    proxy.fail, proxy.monsd = False, True
    assert pm._GetJoinableList() is None
    proxy.monsd = False
    shut(tm, pm)
    # The tear-down detached the agents left, in table order, and dropped the table.
    assert agents[2].log == [12] and agents[3].log == [None] and keys() is None
    # Refused once the service does not run.
    assert pm._GetJoinableList() is None
    """)


def test_an_entry_is_kept_for_the_tear_down_once_the_life_cycle_left_normal_mode(snippet):
    # Out of normal mode an agent can no longer poll its child and counts one that runs on as
    # ended: the cycles must not drop its entry, or the tear-down never detaches it.
    run(snippet, """
    tm, proxy, pm = framework()

    class Polling(Agent):
        looks = 0

        @property
        def _isTerminated(self):
            Polling.looks += 1
            return not proxy.normal

        @_isTerminated.setter
        def _isTerminated(self, value_):
            pass

    a = Polling(pid=21)
    assert pm._AddProcess(Conn(a), -1)
    wait_for(lambda: Polling.looks >= 2)
    proxy.normal = False
    seen = Polling.looks
    # Three cycles' looks, or the entry gone (then the cycles never look at it again).
    wait_for(lambda: Polling.looks >= seen + 3 or keys() != [1])
    assert keys() == [1], keys()
    # (The task manager takes the stop and join requests of `shut` only in normal mode.)
    proxy.normal = True
    shut(tm, pm)
    assert a.log == [21] and keys() is None, (a.log, keys())
    """)


def test_an_entry_whose_state_cannot_be_read_is_kept_for_the_tear_down(snippet):
    # An agent that cannot read its child's state at the moment (in normal mode too) counts as
    # terminated, yet its child may run on: the cycles keep its entry until its end was read, so
    # that the tear-down still ends that child.
    run(snippet, """
    tm, proxy, pm = framework()

    class Unread(Agent):
        looks = 0
        ended = False

        def _isEnded(self):
            Unread.looks += 1
            return self.ended

        def _SignalTermination(self):
            self.log.append("signalled")
            return True

        def _Terminate(self):
            self.log.append("terminated")
            return True

    a = Unread(pid=31, terminated=True)
    b = Unread(pid=32, terminated=True)
    assert pm._AddProcess(Conn(a), -1) and pm._AddProcess(Conn(b), -2)
    # Three cycles' looks at each, or an entry gone (then the cycles never look at it again).
    wait_for(lambda: Unread.looks >= 6 or keys() != [1, 2])
    assert keys() == [1, 2], keys()
    # Once its end was read the entry goes with the next cycle.
    b.ended = True
    wait_for(lambda: keys() == [1])
    shut(tm, pm)
    assert a.log == ["signalled", "terminated", 31] and b.log == [] and keys() is None, (a.log, b.log)
    """)


def test_the_entry_of_an_agent_still_being_made_is_kept(snippet):
    # A connection adds its child's entry while its agent is still being made, and until it is
    # made the agent answers as a detached one: a cycle that met it then must not drop the entry,
    # or the tear-down never ends that child.
    run(snippet, """
    tm, proxy, pm = framework()

    class Making(Agent):
        looks = 0
        made = False

        def _isMade(self):
            Making.looks += 1
            return self.made

    a = Making(pid=41, attached=False)
    assert pm._AddProcess(Conn(a), -1)
    # Three cycles' looks, or the entry gone (then the cycles never look at it again).
    wait_for(lambda: Making.looks >= 3 or keys() != [1])
    assert keys() == [1], keys()
    # Made (and detached, as this one is), the entry goes with the next cycle.
    a.made = True
    wait_for(lambda: keys() == [])
    shut(tm, pm)
    assert a.log == [] and keys() is None, (a.log, keys())
    """)


def test_agents_are_read_with_no_mutex_of_the_service_held(snippet):
    # Reading an agent may run Python, and a child found ended there reports its failure through
    # the life-cycle proxy's lock, which the lock order places before the service's data mutex: the
    # run cycle and the joinable list read the agents with that mutex given back. Each look asks
    # another thread to take the mutex without waiting.
    run(snippet, """
    tm, proxy, pm = framework()
    md = pm._Bomizap__md

    def held_elsewhere():
        got = []
        t = threading.Thread(target=lambda: got.append(md.TakeNowait() and (md.Give() or True)))
        t.start()
        t.join()
        return not got[0]

    class Looking(Agent):
        held = []

        @property
        def _isTerminated(self):
            Looking.held.append(held_elsewhere())
            return self.ended

        @_isTerminated.setter
        def _isTerminated(self, value_):
            self.ended = value_

    a = Looking(pid=31)
    assert pm._AddProcess(Conn(a), -1)
    wait_for(lambda: len(Looking.held) >= 2)
    assert pm._GetJoinableList() == [a] and keys() == [1]
    a._isTerminated = True
    wait_for(lambda: keys() == [])
    assert Looking.held and not any(Looking.held), Looking.held
    shut(tm, pm)
    """)


def test_countdown_started_then_expired(snippet):
    out = run(snippet, """
    tm, proxy, pm = framework()
    class EndedForMe(Agent):
        # Ended as the test's thread sees it: the service's own cycle keeps the entry.
        ended = False
        @property
        def _isTerminated(self):
            return self.ended and threading.get_ident() == me
        @_isTerminated.setter
        def _isTerminated(self, v):
            pass
    me = threading.get_ident()
    a, b = Agent(pid=21), EndedForMe(pid=22)
    assert pm._AddProcess(Conn(a), -1) and pm._AddProcess(Conn(b), -2)
    FWS._HMDrsBB(False)
    ssm = pm._fwSSM
    assert ssm.hpDrsAA and not ssm.hpDrsAB
    # Adds are refused without a log; joinable lists are still answered; the cycle steps the
    # counter and still removes ended entries.
    print("---")
    assert pm._AddProcess(Conn(Agent(pid=23)), -3) is False
    print("===")
    assert pm._GetJoinableList() == [a, b]
    wait_for(lambda: ssm._HCDRS__c >= 2)
    a._isTerminated = True
    wait_for(lambda: keys() == [2])
    # Once expired, the run callback answers false (the run phase ends) and the table is left
    # alone by it; the tear-down then detaches what is left.
    FWS._HMDrsBB(True)
    assert ssm.hpDrsAB
    b.ended = True
    assert PM._Bomizap__GetProcEntryList(bRemovableOnly_=True) == [2]
    assert pm._RunExecutable() is False and keys() == [2]
    wait_for(lambda: not pm.isRunning)
    tm.JoinTask(pm._dTask.dtaskUID)
    assert keys() is None and b.log == [22] and a.log == []
    # Tear-down of an absent table answers the run state and leaves it absent; the next use
    # creates an empty one.
    assert pm._TearDownExecutable() is False and keys() is None
    assert PM._Bomizap__GetTable() == {} and keys() == []
    """)
    section = out.split("---")[1].split("===")[0]
    assert "ERR" not in section and "FTL" not in section, out


def test_proc_entry():
    from tarvikrte._rfw.fwssys.fwcore.ipc.fws.bomizap import _Bomizap as PM
    agent = object()
    e = PM._ProcEntry(agent)
    assert e._xpAgent is agent and e.ToString() == "" and e._ToString() is None
    e.CleanUp()
    assert e._xpAgent is None
    assert PM._ProcEntry(None)._xpAgent is None


# ---------------------------------------------------------------------------------------------
# Lifetime tries
# ---------------------------------------------------------------------------------------------
def test_clean_up_from_another_thread_while_adds_run(snippet):
    run(snippet, """
    tm, proxy, pm = framework()
    stop, answers = threading.Event(), [[], [], []]   # each adder's answers, in its order
    def adder(k):
        n = 0
        while not stop.is_set():
            n += 1
            answers[k].append(pm._AddProcess(Conn(Agent(pid=n, started=False)), -(k * 1000000 + n)))
            pm._GetJoinableList()
    ts = [threading.Thread(target=adder, args=(k,)) for k in range(3)]
    for t in ts:
        t.start()
    wait_for(lambda: sum(map(sum, answers)) > 30)
    cleaner = threading.Thread(target=pm.CleanUp)
    cleaner.start()
    cleaner.join(WAIT)
    assert not cleaner.is_alive()
    n = [len(a) for a in answers]
    wait_for(lambda: all(len(a) > m + 10 for a, m in zip(answers, n)))
    stop.set()
    for t in ts:
        t.join(WAIT)
    # Once cleaned up, every add is refused, and nothing broke: after the clean-up, an adder
    # records at most the one answer it got before it.
    for a, m in zip(answers, n):
        assert a[-1] is False and not any(a[m + 1:]), (m, a[m:])
    assert PM._GetInstance() is None and pm._GetJoinableList() is None
    """)


def test_fork_while_the_data_mutex_is_held(snippet):
    run(snippet, """
    tm, proxy, pm = framework()
    md = pm._Bomizap__md
    with held_by_another_thread(md.Take, md.Give):
        # The child: the holder does not exist there, so the mutex is free.
        assert in_forked_child(md.TakeNowait) == 0
    assert pm._AddProcess(Conn(Agent(pid=1)), -1) and keys() == [1]
    shut(tm, pm)
    """)


def test_exit_with_daemon_threads_inside_add(snippet):
    # A daemon thread holds the API mutex for good; two daemon threads wait for it inside their
    # adds. The service's task ends (its cycle needs only the data mutex) and the interpreter
    # exits with the adds still inside.
    res = snippet(__import__("pm_helpers").PRELUDE + """
tm, proxy, pm = framework()
ma, held = pm._Bomizap__ma, threading.Event()
def holder():
    ma.Take()
    held.set()
    threading.Event().wait()
threading.Thread(target=holder, daemon=True).start()
held.wait(WAIT)
inside = []
def adder(uid):
    inside.append(uid)
    pm._AddProcess(Conn(Agent(pid=uid)), -uid)
for uid in (1, 2):
    threading.Thread(target=adder, args=(uid,), daemon=True).start()
wait_for(lambda: len(inside) == 2)
time.sleep(0.2)
assert keys() in (None, [])
shut(tm, pm)
print("ok\\n", end="", flush=True)
""", timeout=120)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_a_cycle_through_an_entry_or_the_service_is_collected(snippet):
    run(snippet, """
    import weakref
    tm, _ = service_table()
    class Sub(PM):
        pass
    s = Sub()
    s.cycle = s
    ref = weakref.ref(s)
    s.CleanUp()
    del s
    gc.collect()
    assert ref() is None
    class Holder(Agent):
        pass
    a = Holder(pid=1)
    a.entry = PM._ProcEntry(a)
    gone = []
    weakref.finalize(a, lambda: gone.append(1))
    del a
    gc.collect()
    assert gone == [1]
    """)


def test_the_tear_down_ends_the_running_children_together(snippet):
    # Every child still running is sent the termination signal before any of them is terminated,
    # so that they are given their time to end together, not one after another; only those are
    # terminated, and every agent is detached afterwards.
    run(snippet, """
    tm, proxy, pm = framework()
    calls = []

    class Ending(Agent):
        def __init__(self, pid, running):
            super().__init__(pid=pid)
            self.running = running

        def _SignalTermination(self):
            calls.append(("signal", self._xprocessPID))
            return self.running

        def _Terminate(self):
            calls.append(("terminate", self._xprocessPID))
            return True

        def _DetachFromFW(self):
            calls.append(("detach", self._xprocessPID))

    for i, (pid, running) in enumerate([(21, True), (22, False), (23, True)]):
        assert pm._AddProcess(Conn(Ending(pid, running)), -(i + 1))
    shut(tm, pm)
    kinds = [c[0] for c in calls]
    assert kinds.index("terminate") > max(i for i, k in enumerate(kinds) if k == "signal"), calls
    assert sorted(p for k, p in calls if k == "signal") == [21, 22, 23], calls
    assert [p for k, p in calls if k == "terminate"] == [21, 23], calls
    assert sorted(p for k, p in calls if k == "detach") == [21, 22, 23], calls
    for pid in (21, 23):
        assert calls.index(("terminate", pid)) < calls.index(("detach", pid)), calls
    assert keys() is None
    """)
