"""The API connector base: each forwarding operation answers its not-running default until the
connector is published, reaches the derived class's operation while it is published and answers the
default again once it withdrew; publication and withdrawal hold the owner's lock; a stop and a join
racing queries of other threads end without a deadlock. Publication changes the process-wide access
point, so every scenario runs in a fresh interpreter."""

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import tarvikrte
from tarvikrte._rfw.fwssys.fwctrl.givog import _FwApiConnector
from tarvikrte._rfw.fwssys.fwctrl.tesuv import _FwApiConnectorAP as AP, _ApiLock

class Mgr(_FwApiConnector):
    '''A connector whose framework operations record their calls and answer tagged values.'''
    def __init__(self):
        super().__init__(7)
        self.calls = []
    def _IsLcErrorFree(self):
        self.calls.append("_IsLcErrorFree"); return False
    def _IsXTaskRunning(self, xtUID_):
        self.calls.append(("_IsXTaskRunning", xtUID_)); return True
    def _GetLcFailure(self):
        self.calls.append("_GetLcFailure"); return "failure"
    def _GetXTask(self, xtUID_=0):
        self.calls.append(("_GetXTask", xtUID_)); return ("task", xtUID_)
    def _GetCurXTask(self, bRcTask_=False):
        self.calls.append(("_GetCurXTask", bRcTask_)); return ("cur", "rc-of-cur")
    def _GetCurRcTask(self):
        self.calls.append("_GetCurRcTask"); return "rc"
    def _StopFW(self):
        self.calls.append("_StopFW"); return True
    def _JoinFW(self):
        self.calls.append("_JoinFW"); return True
    def _JoinTasks(self, tasks_, *, timeout_):          # the time-out only by keyword
        self.calls.append(("_JoinTasks", tasks_, timeout_)); return [2, ["t"]]
    def _JoinProcesses(self, procs_, *, timeout_):
        self.calls.append(("_JoinProcesses", procs_, timeout_)); return (1, ["p"])
    def _TerminateProcesses(self, procs_=None):
        self.calls.append(("_TerminateProcesses", procs_)); return 3

# operation, arguments, answer while not available, answer while available, calls it makes
CASES = [
    ("_FwCNIsLcErrorFree", (), True, False, ["_IsLcErrorFree"]),
    ("_FwCNIsXTaskRunning", (5,), False, True, [("_IsXTaskRunning", 5)]),
    ("_FwCNGetLcFailure", (), None, "failure", ["_GetLcFailure"]),
    ("FwCNGetXTask", (9,), None, ("task", 9), [("_GetXTask", 9)]),
    ("FwCNGetXTask", (0,), None, "cur", [("_GetCurXTask", False)]),
    ("FwCNGetXTask", (0.0,), None, "cur", [("_GetCurXTask", False)]),
    ("FwCNGetXTask", (), None, "cur", [("_GetCurXTask", False)]),
    ("FwCNGetCurXTask", (), None, "cur", [("_GetCurXTask", False)]),
    ("FwCNGetCurRcTask", (), None, "rc", ["_GetCurRcTask"]),
    ("FwCNStopZunFW", (), False, True, ["_StopFW"]),
    ("FwCNJoinZunFW", (), False, True, ["_JoinFW"]),
    ("FwCNJoinTasks", ([4], 250), (0, None), (2, ["t"]), [("_JoinTasks", [4], 250)]),
    ("FwCNJoinTasks", (), (0, None), (2, ["t"]), [("_JoinTasks", None, None)]),
    ("FwCNJoinProcesses", ([4], 250), (0, None), (1, ["p"]), [("_JoinProcesses", [4], 250)]),
    ("FwCNTerminateProcesses", ([4],), 0, 3, [("_TerminateProcesses", [4])]),
]

def check(c, available):
    for name, args, default, forwarded, calls in CASES:
        c.calls.clear()
        got = getattr(c, name)(*args)
        want = forwarded if available else default
        assert got == want and type(got) is type(want), (name, args, available, got)
        assert c.calls == (calls if available else []), (name, args, c.calls)
    assert c._FwCNIsFwApiAvailable() is available

def connected():
    return AP._APIsFwApiConnected()
"""


run = snippet_runner(PRELUDE, ok="last", answer="result")


def test_each_forwarding_operation_before_while_and_after_publication(snippet):
    run(snippet, """
        c = Mgr()
        check(c, False)                                  # constructed: no lock
        c._FwCNPublishFwApiConnector()                   # without a lock nothing is published
        assert not connected() and not c._FwApiConnector__bA
        l = _ApiLock()
        c._FwCNSetFwApiLock(l)
        check(c, False)                                  # locked, not published
        c._FwCNPublishFwApiConnector()
        assert connected() and c._FwApiConnector__l and c._FwApiConnector__bA
        check(c, True)
        c.calls.clear()                                  # the access point reaches the same operations
        assert AP._APJoinTasks([1], 5) == (2, ["t"]) and AP._APGetXTask(0) == "cur" and AP._APStopFW()
        assert c.calls == [("_JoinTasks", [1], 5), ("_GetCurXTask", False), "_StopFW"]
        c._FwCNPublishFwApiConnector(bDisconnect_=True)  # withdrawn: the defaults again
        assert not connected()
        check(c, False)
        c._FwCNPublishFwApiConnector()                   # published again, then cleaned up
        check(c, True)
        c._CleanUpByOwnerRequest()
        assert not connected() and not c._FwApiConnector__l and not c._FwApiConnector__bA
        check(c, False)
        c._FwCNPublishFwApiConnector()                   # no lock any more: nothing happens
        assert not connected()
        Mgr()._CleanUpByOwnerRequest()                   # never locked: only the base's clean-up
        assert AP._APIsLcErrorFree() is True and AP._APGetLcFailure() is None
    """)


def test_publication_states_and_bad_answers(snippet):
    run(snippet, """
        l = _ApiLock()
        c = Mgr()
        c._FwCNSetFwApiLock(l)
        c._FwCNPublishFwApiConnector()
        AP._APSetFwApiConnector(None, l)                 # the access point withdrawn behind its back
        c._FwCNPublishFwApiConnector()                   # already published: no second call
        assert not connected()
        c._FwCNPublishFwApiConnector(True)
        c._FwCNPublishFwApiConnector(True, 10 ** 6)      # not published: no withdrawal, no sleep
        for sleep in (0, -3, "x", 2.5):                  # sleeps 1 ms, whatever the value
            c._FwCNPublishFwApiConnector()
            c._FwCNPublishFwApiConnector(True, sleep)
            assert not connected()
        try:
            c._FwCNSetFwApiLock(threading.RLock())
        except TypeError:
            pass
        else:
            raise AssertionError("a foreign lock was taken")

        class Bad(Mgr):
            def _GetCurXTask(self, bRcTask_=False): return ("one", "two", "three")
            def _JoinTasks(self, tasks_, timeout_=None): return 5
            def _TerminateProcesses(self, procs_=None): return "many"
        b = Bad()
        b._FwCNSetFwApiLock(l)
        b._FwCNPublishFwApiConnector()
        for call, exc in ((b.FwCNGetCurXTask, ValueError), (lambda: b.FwCNGetXTask(0), ValueError),
                          (b.FwCNJoinTasks, TypeError)):
            try:
                call()
            except exc:
                pass
            else:
                raise AssertionError(call)
        assert b.FwCNTerminateProcesses() is None and b.FwCNGetXTask(3) == ("task", 3)
        b._CleanUpByOwnerRequest()
    """)


def test_publication_and_withdrawal_hold_the_owners_lock(snippet):
    run(snippet, """
        l = _ApiLock()
        c = Mgr()
        c._FwCNSetFwApiLock(l)
        published = threading.Event()
        p = threading.Thread(target=lambda: (c._FwCNPublishFwApiConnector(), published.set()))
        with held_by_another_thread(l):
            p.start()
            assert not published.wait(0.5) and not connected()   # waits for the owner's lock
            assert c._FwCNIsFwApiAvailable() is False             # a query does not wait for it
        assert published.wait(20) and connected()
        p.join(20)

        # A withdrawal keeps the lock through its sleep; the flag is already down meanwhile.
        started = time.monotonic()
        w = threading.Thread(target=lambda: c._FwCNPublishFwApiConnector(True, 1500))
        w.start()
        deadline = time.monotonic() + 20
        while c._FwCNIsFwApiAvailable() and time.monotonic() < deadline:
            time.sleep(0.001)
        assert not c._FwCNIsFwApiAvailable() and not connected()
        with l:
            acquired = time.monotonic()
        w.join(20)
        assert acquired - started >= 1.4, acquired - started
    """)


def test_queries_racing_a_stop_and_a_join_do_not_deadlock(snippet):
    # Components ask through the access point while they hold a lock of their own; the manager's
    # stop takes its API lock and then such a component's lock, its join withdraws the connector.
    run(snippet, """
        l = _ApiLock()
        own = threading.RLock()
        class Manager(Mgr):
            def _StopFW(self):
                with l:
                    with own:
                        return True
            def _JoinFW(self):
                with l:
                    with own:
                        self._CleanUpByOwnerRequest()
                        return True
        m = Manager()
        m._FwCNSetFwApiLock(l)
        m._FwCNPublishFwApiConnector()
        stop, answers = threading.Event(), []
        def component():
            while not stop.is_set():
                with own:
                    answers.append((AP._APIsFwApiConnected(), AP._APIsLcErrorFree(), AP._APGetCurXTask()))
        threads = [threading.Thread(target=component) for _ in range(3)]
        for t in threads:
            t.start()
        for _ in range(200):
            assert AP._APStopFW()
        assert AP._APJoinFW()
        deadline = time.monotonic() + 20                 # the components go on and see the withdrawal
        while answers[-1] != (False, True, None) and time.monotonic() < deadline:
            time.sleep(0.001)
        stop.set()
        for t in threads:
            t.join(20)
        assert not any(t.is_alive() for t in threads)
        assert not connected() and answers[-1] == (False, True, None) and (True, False, "cur") in answers
    """, timeout=120)


def test_front_end_queries_racing_the_frameworks_stop_and_join(snippet):
    # The life-cycle manager as the published connector: threads query the framework while it is
    # stopped and joined; every query ends, and after the join each answers its default.
    run(snippet, """
        import tarvik
        tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
        assert tarvik.StartTarvik() is True
        from tarvikrte._rfw.fwssys.fwcore.lc.zubesa import _LcManager
        mgr = _LcManager._LcManager__sgltn
        assert isinstance(mgr, _FwApiConnector) and mgr._FwApiConnector__bA and connected()
        stop = threading.Event()
        def ask():
            while not stop.is_set():
                tarvik.IsTarvikAvailable(); tarvik.IsLcErrorFree(); tarvik.GetCurRcTask()
                tarvik.IsTaskRunning(501001); tarvik.GetLcFailure()
        threads = [threading.Thread(target=ask) for _ in range(4)]
        for t in threads:
            t.start()
        assert tarvik.StopTarvik() is True and tarvik.JoinTarvik() is True
        stop.set()
        for t in threads:
            t.join(30)
        assert not any(t.is_alive() for t in threads)
        assert not connected() and not mgr._FwApiConnector__bA and not mgr._FwApiConnector__l
        assert not tarvik.IsTarvikAvailable() and not tarvik.StopTarvik() and not tarvik.JoinTarvik()
    """, timeout=150)


def test_exit_with_daemon_threads_inside_a_publication(snippet):
    # One daemon thread holds the owner's lock for good, another waits for it inside a publication:
    # the interpreter still ends normally.
    run(snippet, """
        l = _ApiLock()
        c = Mgr()
        c._FwCNSetFwApiLock(l)
        holding = threading.Event()
        def hold():
            l.acquire()
            holding.set()
            threading.Event().wait()
        threading.Thread(target=hold, daemon=True).start()
        assert holding.wait(20)
        inside_at_exit(c._FwCNPublishFwApiConnector, settle=0.1)
    """)


def test_a_connector_keeps_its_first_lock(snippet):
    # A second lock handed in while another thread holds the first: a publication still waits for
    # that holder (a lock swapped in would let it in beside the holder), and after the clean-up no
    # lock comes back.
    run(snippet, """
        first, second = _ApiLock(), _ApiLock()
        c = Mgr()
        c._FwCNSetFwApiLock(first)
        holding, go = threading.Event(), threading.Event()
        def hold():
            with first:
                holding.set()
                assert go.wait(60)
        holder = threading.Thread(target=hold, daemon=True)
        holder.start()
        assert holding.wait(WAIT)
        c._FwCNSetFwApiLock(second)
        done = threading.Event()
        publisher = threading.Thread(target=lambda: (c._FwCNPublishFwApiConnector(), done.set()), daemon=True)
        publisher.start()
        assert stays_false(done.is_set, 0.5), "a publication went in beside the lock's holder"
        go.set()
        assert done.wait(WAIT) and connected()
        holder.join(WAIT)
        publisher.join(WAIT)
        c._CleanUpByOwnerRequest()
        c._FwCNSetFwApiLock(second)
        assert not c._FwApiConnector__l and not connected()
    """)


def test_a_task_identifier_reaches_the_derived_class_as_the_caller_gave_it(snippet):
    # The front end's main-task identifier keeps its class on its way down (the manager takes it
    # for the application's main task, never for the task numbered as it), a flag stays a flag.
    run(snippet, """
        from tarvik import EXmsgPredefinedID
        c = Mgr()
        c._FwCNSetFwApiLock(_ApiLock())
        c._FwCNPublishFwApiConnector()
        main = EXmsgPredefinedID.MainTask
        for ask in (c._FwCNIsXTaskRunning, c.FwCNGetXTask, AP._APIsXTaskRunning, AP._APGetXTask):
            c.calls.clear()
            ask(main), ask(True), ask(12)
            got = [(x, type(x)) for _, x in c.calls]
            assert got == [(main, EXmsgPredefinedID), (True, bool), (12, int)], (ask, got)
        c._CleanUpByOwnerRequest()
    """)


def test_the_connection_test_follows_every_change_of_what_it_reads(snippet):
    # While the connection test answers true it answers from its last publication: the connector's
    # own lock let go of, its withdrawal, the deputy's reset, and a test's stand-in at the lower
    # floors' seam (which answers for them, not for the access point) each show at the next
    # question, in this thread and in another one.
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
        from tarvikrte._rfw.fwssys.fwmp.api.regumil import _Regumil
        from tarvikrte_testing import fakes
        def answers():
            # The access point's own test, and the lower floors' question as the process API asks it.
            return connected(), _Regumil._Regumil__IsFWAvailable()
        def in_thread():
            return in_another_thread(answers)
        l = _ApiLock()
        c = Mgr()
        assert answers() == (False, False)
        c._FwCNSetFwApiLock(l)
        c._FwCNPublishFwApiConnector()
        assert answers() == answers() == in_thread() == (True, True)
        c._FwCNSetFwApiLock(None)                        # the connector's lock let go of while published
        assert answers() == in_thread() == (False, False) and AP._FwApiConnectorAP__theFwCN()

        d = Mgr()
        d._FwCNSetFwApiLock(_ApiLock())
        AP._DepInjection(_EDepInjCmd.eDeInject)
        d._FwCNPublishFwApiConnector()
        assert answers() == in_thread() == (True, True)
        d._FwCNPublishFwApiConnector(True)               # withdrawn
        assert answers() == in_thread() == (False, False)
        d._FwCNPublishFwApiConnector()
        assert answers() == (True, True)
        AP._DepInjection(_EDepInjCmd.eDeInject)          # the deputy's reset
        assert answers() == in_thread() == (False, False)

        d._FwCNPublishFwApiConnector(True)
        d._FwCNPublishFwApiConnector()
        assert answers() == (True, True)
        fakes.SetFwAvailable(False)                      # a stand-in answers for the lower floors
        assert answers() == in_thread() == (True, False)
        fakes.SetFwAvailable(None)
        assert answers() == (True, False)
        d._CleanUpByOwnerRequest()
        assert answers() == (False, False)
    """)
