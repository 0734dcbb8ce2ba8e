"""The API connector access point and the framework API base: the not-running defaults, the
connection test under the connector's re-entrant lock, publication, withdrawal and reset. Each
scenario changes process-wide state, so it runs in a fresh interpreter."""

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import tarvikrte
from tarvikrte._rfw.fwssys.fwctrl.tesuv import _FwApiConnectorAP as AP, _ApiLock
from tarvikrte._rfw.fwssys.fwctrl.lokop import _Lokop as L
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
from tarvikrte._rfwg import rukador
C = rukador._EApiCmdID

class Req:
    def __init__(self, k, a=(), kw=None, a3=None):
        self._hpK, self._hpA, self._hpA2, self._hpA3 = k, a, ({} if kw is None else kw), a3

class CN:
    '''A published connector answering tagged values.'''
    def _FwCNIsLcErrorFree(self): return False
    def _FwCNIsXTaskRunning(self, x): return x == 7
    def _FwCNGetLcFailure(self): return "failure"
    def FwCNGetXTask(self, x): return ("task", x)
    def FwCNGetCurXTask(self): return "cur"
    def FwCNGetCurRcTask(self): return "rc"
    def FwCNStopZunFW(self): return True
    def FwCNJoinZunFW(self): return True
    def FwCNJoinTasks(self, t, timeout_=None): return [2, ["t"]]
    def FwCNJoinProcesses(self, p, timeout_=None): return (1, ["p"])
    def FwCNTerminateProcesses(self, p): return 3

NOT_RUNNING = {"_APIsFwApiConnected": False, "_APIsLcErrorFree": True, "_APGetLcFailure": None,
               "_APStopFW": False, "_APJoinFW": False, "_APGetXTask": None, "_APGetCurXTask": None,
               "_APGetCurRcTask": None, "_APJoinTasks": (0, None), "_APJoinProcesses": (0, None),
               "_APTerminateProcesses": 0}
LOKOP_NOT_RUNNING = {"FwApiIsFwAvailable": False, "FwApiIsLcErrorFree": True, "FwApiGetLcFailure": None,
                     "FwApiStopZunFW": False, "FwApiJoinZunFW": False, "FwApiJoinTasks": (0, None),
                     "FwApiJoinProcesses": (0, None), "FwApiTerminateProcesses": 0}

def not_running():
    assert {k: getattr(AP, k)() for k in NOT_RUNNING} == NOT_RUNNING
    assert AP._APIsXTaskRunning(7) is False and L.FwApiIsXTaskRunning(7) is False
    assert {k: getattr(L, k)() for k in LOKOP_NOT_RUNNING} == LOKOP_NOT_RUNNING
    out = ["stale"]
    assert rukador._HMAIF(Req(C.eJoinTasks, a3=out)) == 0 and out == []
    assert rukador._HMAIF(Req(C.eGetCTask, (1,), {"x": 2})) is None
"""


run = snippet_runner(PRELUDE, ok="last")


def test_defaults_before_a_start_and_the_host_queries(snippet):
    run(snippet, """
        not_running()
        assert L.FwApiGetTarvikFeVer() == "-" and L.FwApiGetPlatform() == "Linux"
        assert L.FwApiIsFTPythonVersion() is False and isinstance(L.FwApiAvailableCpuCoresCount(), int)
        assert L.FwApiGetPythonVer().startswith("3.11") and L.FwApiGetTarvikRteVer()[0].isdigit()
    """)


def test_publication_forwarding_withdrawal_and_reset(snippet):
    run(snippet, """
        l = _ApiLock()
        AP._APSetFwApiConnector(CN(), None)          # no lock given, none installed: nothing published
        not_running()
        l.acquire()
        AP._APSetFwApiConnector(CN(), l)             # re-entrant: the publisher holds the lock
        l.release()
        assert AP._APIsFwApiConnected() and L.FwApiIsFwAvailable()
        assert (AP._APIsLcErrorFree(), AP._APGetLcFailure(), AP._APGetCurRcTask()) == (False, "failure", "rc")
        assert AP._APGetXTask() == "cur" and AP._APGetXTask(0) == "cur" and AP._APGetXTask(5) == ("task", 5)
        assert AP._APIsXTaskRunning(7) and not AP._APIsXTaskRunning(8)
        assert AP._APJoinTasks() == (2, ["t"]) and L.FwApiJoinProcesses() == (1, ["p"])
        assert AP._APStopFW() and AP._APJoinFW() and AP._APTerminateProcesses() == 3
        out = []
        assert rukador._HMAIF(Req(C.eJoinTasks, a3=out)) == 2 and out == ["t"]
        assert rukador._HMAIF(Req(C.eGetCTask)) == "rc"
        other = _ApiLock()
        AP._APSetFwApiConnector(CN(), other)         # a second lock is ignored, the first stays
        assert AP._FwApiConnectorAP__theCAL()
        AP._APSetFwApiConnector(None, l)             # withdrawal clears both
        not_running()
        AP._APSetFwApiConnector(None, l)             # withdrawal while not connected
        not_running()
        AP._APSetFwApiConnector(CN(), l)
        for cmd in list(_EDepInjCmd):
            AP._APSetFwApiConnector(CN(), l)
            AP._DepInjection(cmd)
            not_running()
    """)


def test_a_query_never_waits_for_the_api_lock(snippet):
    # Another thread holds the manager's API lock (as during a stop): a query answers at once, and a
    # withdrawal made under that lock ends the connection for the next query.
    run(snippet, """
        l = _ApiLock()
        AP._APSetFwApiConnector(CN(), l)
        holding, withdraw, done = threading.Event(), threading.Event(), threading.Event()
        def manager():
            with l:
                holding.set()
                withdraw.wait(20)
                AP._APSetFwApiConnector(None, l)
            done.set()
        t = threading.Thread(target=manager)
        t.start()
        assert holding.wait(20)
        assert AP._APIsFwApiConnected() and AP._APGetCurXTask() == "cur"   # no wait for the held lock
        withdraw.set()
        assert done.wait(20)
        t.join(20)
        not_running()
    """)


def test_a_join_answer_that_is_no_pair_reaches_the_caller(snippet):
    run(snippet, """
        class Bad(CN):
            def FwCNJoinTasks(self, t, timeout_=None): return (1, 2, 3)
        l = _ApiLock()
        AP._APSetFwApiConnector(Bad(), l)
        try:
            AP._APJoinTasks()
        except ValueError:
            pass
        else:
            raise AssertionError("no error")
        assert rukador._HMAIF(Req(C.eJoinTasks, a3=[])) is None   # reported by the executor
    """)


def test_connection_tests_under_stop_and_join_do_not_deadlock(snippet):
    # Components asking the access point while they hold a lock of their own, against a manager
    # whose stop and join take the API lock and call back into such a component.
    run(snippet, """
        l = _ApiLock()
        own = threading.RLock()
        class Mgr(CN):
            def FwCNStopZunFW(self):
                with l:
                    with own:
                        return True
            def FwCNJoinZunFW(self):
                with l:
                    AP._APSetFwApiConnector(None, l)
                    return True
        AP._APSetFwApiConnector(Mgr(), l)
        stop = threading.Event()
        def component():
            while not stop.is_set():
                with own:
                    AP._APIsFwApiConnected()
                    AP._APGetCurXTask()
        threads = [threading.Thread(target=component) for _ in range(3)]
        for t in threads:
            t.start()
        for _ in range(200):
            assert L.FwApiStopZunFW()
        assert L.FwApiJoinZunFW()
        stop.set()
        for t in threads:
            t.join(20)
        assert not any(t.is_alive() for t in threads)
        not_running()
    """)


def test_a_child_forked_during_a_run_finds_no_framework_there(snippet):
    # The run's connector is published (the connection test answers from that publication without
    # its lock); a child forked meanwhile forgets the parent's run, and both questions answer there
    # as without a run, while the parent's run goes on.
    run(snippet, """
        import tarvik
        from tarvikrte._rfw.fwssys.fwmp.api.regumil import _Regumil
        def answers():
            return AP._APIsFwApiConnected(), L.FwApiIsFwAvailable(), _Regumil._Regumil__IsFWAvailable()
        assert tarvik.StartTarvik()
        assert answers() == answers() == (True, True, True)
        assert in_forked_child(lambda: answers() == (False, False, False)) == 0
        assert answers() == (True, True, True)
        assert tarvik.StopTarvik() and tarvik.JoinTarvik() is True
        assert answers() == (False, False, False)
    """)
