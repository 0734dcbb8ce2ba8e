"""The user task connection: construction and its refusals, the class-level proxy provider with its
access key, the binding to a proxy at the first request, the task label and log prefixes, the
start, stop and join requests with their checks in order (tables of cases with their reports), the
join time-outs, the API mutex after every outcome, and the self-check. Each scenario runs in a
fresh interpreter (the access point, the provider and the proxy are process-wide)."""

import pytest

from kitbase import parts
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from ut_standins import *
from tarvikrte_testing import fakes
from tarvikrte._rfwpia.kazavu import _EUTaskXState as X, _UTaskMirror
from tarvikrte._rfw.fwssys.fwmt.utask.fumiro import _Fumiro
from tarvikrte._rfw.fwtdb.runuti import _Runuti
from tarvikrte._rfw.fwtdb.gilado import _EGilado as T
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskSelfCheckResultID as R
def mark(name):
    print("MARK-" + name, flush=True)
def text(tid, *args):
    return _Runuti.GetText(tid).format(*args)
"""


run = snippet_runner(PRELUDE, ok="last")


def test_construction_refusals_leave_an_invalid_connection_and_the_configuration_unfrozen(snippet):
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwmt import mekotu
        cfg = config()
        bad_mirror = _Fumiro(object(), mekotu._Mekotu(xtCfg_=cfg)); mark("MIRROR")
        ext = mekotu._Mekotu(xtCfg_=cfg)
        bad_cfg = _Fumiro(_UTaskMirror(None, cfg, "x"), cfg); mark("CFG")
        for c in (bad_mirror, bad_cfg):
            assert c._Fumiro__isInvalid and not c._isUTConnected and c._ToString() == "_Fumiro"
            assert not c._Fumiro__isUtConnected and not c._Fumiro__isUtDisconnected
            assert c._Fumiro__utaskName == "" and c._Fumiro__utaskUID is None and c._xrNumber == -1
            assert c._PcSelfCheck() == R.eScrStop and c._currentError is None
            assert not c._StartUTask() and not c._StopUTask() and not c._JoinUTask()
            c.CleanUp(); c.CleanUp()
        assert not ext.isFrozen and not cfg.isFrozen
        good, mirror, ext = connection()
        assert ext.isFrozen and good._isUTConnected and good._taskConfig is ext and good._xCard.isValid
    """)
    p = parts(out)
    assert codes_in(p["MIRROR"]) == [E.VFE_00014] and codes_in(p["CFG"]) == [E.VFE_00017], out


def test_the_card_takes_the_timings_of_the_configuration(snippet):
    # Whole milliseconds (a float of seconds becomes them), the defaults, and a synchronous task's
    # single cycle (0, the infinite time-out) reach the connection's card as the configuration holds
    # them.
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwmt.api.pumled import _Pumled
        cases = [
            (dict(), (_Pumled.GetDefaultRunPhaseFrequencyMS(), _Pumled.GetDefaultRunPhaseMaxProcessingTimeMS())),
            (dict(runPhaseFrequencyMS=2, runPhaseMaxProcessingTimeMS=0.25), (2, 250)),
            (dict(isSyncTask=True, runPhaseMaxProcessingTimeMS=7), (0, 7)),
        ]
        for settings, (freq, mpt) in cases:
            conn, mirror, ext = connection(config(**settings))
            card = conn._xCard
            assert card.isValid, settings
            assert (card.runPhaseFreqMS, card.runPhaseMaxProcTimeMS) == (freq, mpt), (settings, card.runPhaseFreqMS,
                                                                                      card.runPhaseMaxProcTimeMS)
            assert (ext.runPhaseFrequencyMS, ext.runPhaseMaxProcessingTimeMS) == (freq, mpt), settings
    """)


def test_a_connection_cleared_by_the_collector_hands_out_no_configuration(snippet):
    # The collector leaves None where the configuration was; a pin taken after that must not point
    # at the configuration the connection no longer keeps.
    run(snippet, """
        import gc
        conn, mirror, ext = connection()
        assert conn._taskConfig is ext
        del ext
        gc.collect()
        assert fakes.TaskConfigPinAroundGcClear(conn) == (True, False)
        assert conn._taskConfig is None
        conn.CleanUp()
    """)


def test_a_connection_without_driver(snippet):
    run(snippet, """
        conn, mirror, ext = connection(alias="Solo")
        assert conn._xrNumber == -1
        conn._IncEuRNumber()
        assert conn._xrNumber == -1
        states = ("_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled", "_isFailed",
                  "_isStopping", "_isCanceling", "_isAborting")
        assert not any(getattr(conn, s) for s in states) and conn._utXStateToString is None
        assert conn._taskUID is None and conn._Fumiro__isKozofuDisconnected and conn._Fumiro__xd is None
        # named by its mirror; a detach keeps the mirror's own last state
        assert conn._Fumiro__utaskName == "Solo"
        assert conn._Fumiro__logPrefix == text(T.eFumiro_LogPrefix) + "[Solo] "
        conn._DisconnectUTask()
        assert not mirror.mrIsConnected and mirror._mrUTaskXState == X.eUTInitialized
        assert conn._Fumiro__isUtDisconnected and conn._PcSelfCheck() == R.eScrStop
        conn._DisconnectUTask()      # nothing more
        conn.CleanUp(); conn.CleanUp()
        assert conn._Fumiro__isInvalid and conn._Fumiro__utm is None
    """)


@pytest.mark.parametrize("detach", ["conn._DisconnectUTask()", "conn._Fumiro__DisconnectUTMirror(X.eUTDone)",
                                    "conn.CleanUp()"], ids=["request", "mirror", "clean-up"])
def test_the_detached_mirror_is_let_go_of_with_the_data_mutex_given_back(snippet, detach):
    # Held by the connection alone, the mirror goes with the detach and lets go of the user task's
    # agent, whose finaliser is the application's: it asks another thread for the connection's state
    # text, which takes the connection's data mutex. Under the detach's hold that thread would
    # wait for the hold's end, and the finaliser for that thread.
    run(snippet, """
        seen = []

        class Agent(fakes.UTAgent):
            isAttachedToFW = True
            _xtInst = None

            def __del__(self):
                done = []
                t = threading.Thread(target=lambda: done.append(conn._utXStateToString))
                t.start()
                t.join(30)
                seen.append(len(done) == 1)  # the other thread got through

        conn, mirror, ext = connection(alias="Solo", agent=Agent())
        del mirror
        gc.collect()
        assert seen == []
        %s
        assert seen == [True], seen
        conn.CleanUp()
    """ % detach)


def test_binding_to_something_that_is_no_driver_is_refused_never_raised(snippet):
    # Anything that is no framework task or thread: false without a report while there is nothing
    # to bind to (no framework, or a cleaned-up connection), else the internal fault and false.
    out = run(snippet, """
        conn, mirror, ext = connection()
        fakes.SetFwAvailable(False)
        assert conn._UpdateUTD(object()) is False and conn._UpdateUTD(None) is False; mark("NO-FW")
        fakes.SetFwAvailable(True)
        assert conn._UpdateUTD(object()) is False; mark("RUNNING")
        assert conn._UpdateUTD(atask_=42) is False; mark("KEYWORD")
        assert conn._Fumiro__xd is None and mirror.mrIsConnected
        conn.CleanUp()
        assert conn._UpdateUTD("driver") is False; mark("CLEANED")
    """)
    p = parts(out)
    assert not codes_in(p["NO-FW"]) and not codes_in(p["CLEANED"]), out
    assert codes_in(p["RUNNING"]) == [E.VFE_00945] and codes_in(p["KEYWORD"]) == [E.VFE_00945], out


def test_label_and_log_prefixes(snippet):
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwmt import mekotu
        conn, mirror, ext = connection(alias="Worker")
        task, main = text(T.eMisc_Task), text(T.eMisc_Main)
        assert conn._Fumiro__GetFormattedUTLabel() == text(T.eMisc_Shared_FmtStr_001, task, "Worker")
        m, mm, mext = connection(cfg=mekotu._Mekotu(xtCfg_=config(), bMainXT_=True), alias="Boss")
        label = m._Fumiro__GetFormattedUTLabel()
        assert label == text(T.eMisc_Shared_FmtStr_007, main) + text(T.eMisc_Shared_FmtStr_001, task, "Boss")
        # without a name the prefixes carry no brackets; a detached main task is labelled as any
        mirror._MrUpdateTaskID(None, "")
        assert conn._Fumiro__logPrefix == text(T.eFumiro_LogPrefix)
        assert conn._Fumiro__logPrefixStateUpdate == text(T.eFumiro_LogPrefix) + text(T.eFumiro_LogPrefix_StateUpdate)
        m._Fumiro__DisconnectUTMirror(X.eUTDone)
        assert m._Fumiro__GetFormattedUTLabel() == text(T.eMisc_Shared_FmtStr_001, task, "")
    """)


def test_the_proxy_provider_and_the_binding_at_the_first_request(snippet):
    out = run(snippet, """
        fakes.SetFwAvailable(True)
        proxy = Proxy()
        proxy.fake = FakeTMgr()
        # a wrong access key changes nothing
        _Fumiro._ClsDepInjection(_EDepInjCmd.eInject, 12345, Provider); mark("KEY")
        assert _Fumiro._Fumiro__prfc is None
        conn, mirror, ext = connection()
        # no provider: no proxy, the request warns that the proxy is not ready
        assert not conn._Fumiro__isSizerimUnavailable and not conn._PcIsSizerimSet()
        fakes.InjectUTaskConnProvider(_EDepInjCmd.eInject, Provider)
        assert _Fumiro._Fumiro__prfc is Provider
        # a provider answering none, then a proxy in shut-down mode: not bound
        assert not conn._Fumiro__isSizerimUnavailable and not conn._PcIsSizerimSet()
        Provider.proxy = proxy
        proxy.normal, proxy.shutdown = False, True
        assert not conn._Fumiro__isSizerimUnavailable and not conn._PcIsSizerimSet()
        # a proxy in normal mode: bound by the first request, which goes on
        proxy.normal, proxy.shutdown = True, False
        assert conn._StartUTask() and conn._PcIsSizerimSet() and proxy.fake.calls[0][0] == "start"
        # a second provider keeps the first; none removes it; none again does nothing
        fakes.InjectUTaskConnProvider(_EDepInjCmd.eReInject, object)
        assert _Fumiro._Fumiro__prfc is Provider
        fakes.InjectUTaskConnProvider(_EDepInjCmd.eFinalize, None)
        assert _Fumiro._Fumiro__prfc is None
        fakes.InjectUTaskConnProvider(_EDepInjCmd.eDeInject, None); mark("END")
    """)
    p = parts(out)
    assert codes_in(p["KEY"]) == [E.VFE_00035] and not codes_in(p["END"]), out


def test_the_first_request_binds_the_proxy_that_the_running_task_manager_holds(snippet):
    """With the framework's own task manager as the provider, each connection's first ask binds the
    very proxy that the task manager holds (a query, a start, a start from another thread), and
    holds it from then on: one reference of its own."""
    out = run(snippet, """
        import tarvik
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kamades import _Kamades
        from tarvikrte._rfw.fwssys.fwcore.lc.sizerim import _Sizerim
        class Idle(tarvik.Task):
            def __init__(self):
                cfg = tarvik.TaskConfig()
                cfg.isExternalQueueEnabled = cfg.isExternalQueueBlocking = True
                super().__init__(taskConfig_=cfg)
            def ProcessExternalMessage(self, xmsg_):
                return tarvik.EExecutionCmdID.CONTINUE
        tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
        assert tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
        assert _Fumiro._Fumiro__prfc is _Kamades
        pxy = _Kamades._GetSizerim()
        assert type(pxy) is _Sizerim
        tasks = [Idle() for _ in range(3)]
        conns = [t._XTask__a._uTask._Tobsug__utConn for t in tasks]
        assert not any(c._PcIsSizerimSet() for c in conns)
        before = sys.getrefcount(pxy)
        assert conns[0]._Fumiro__isSizerimUnavailable is False
        assert conns[0]._PcGetSizerim() is pxy and sys.getrefcount(pxy) == before + 1
        assert not conns[1]._PcIsSizerimSet() and not conns[2]._PcIsSizerimSet()
        assert tasks[1].Start()
        started = []
        th = threading.Thread(target=lambda: started.append(tasks[2].Start()))
        th.start()
        th.join(WAIT)
        assert started == [True]
        assert all(c._PcGetSizerim() is pxy for c in conns)
        for t in tasks[1:]:
            assert t.Stop() and t.Join(WAIT)
        del pxy
        tarvik.StopTarvik()
        assert tarvik.JoinTarvik()
    """)
    assert not codes_in(out), out


def test_connections_bound_to_the_task_managers_proxy_through_a_restart_and_a_shut_down(snippet):
    """Connections that share the running task manager's proxy: a task started again after its
    join is refused as a detached task, a connection cleaned up from another thread while its
    task starts answers every later request, and the framework's shut-down while a task runs
    stops it and cleans its connection up; nothing is reported."""
    out = run(snippet, """
        import tarvik
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kamades import _Kamades
        go = threading.Event()
        class Spin(tarvik.Task):
            def __init__(self):
                self.cycles = 0
                cfg = tarvik.TaskConfig()
                cfg.runPhaseFrequencyMS = 1
                super().__init__(taskConfig_=cfg)
            def SetUpXTask(self, *args_, **kwargs_):
                return go.wait(WAIT)
            def RunXTask(self, *args_, **kwargs_):
                self.cycles += 1
                return tarvik.EExecutionCmdID.CONTINUE
        tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])
        assert tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
        pxy = _Kamades._GetSizerim()
        go.set()
        t = Spin()
        conn = t._XTask__a._uTask._Tobsug__utConn
        assert t.Start() and conn._PcGetSizerim() is pxy and wait_for(lambda: t.cycles > 2)
        assert t.Stop() and t.Join(WAIT) and t.isDetachedFromFW
        assert not t.Start() and not t.isRunning          # started again after its join: refused
        # cleaned up from another thread while its start waits for the set-up
        go.clear()
        u = Spin()
        uconn = u._XTask__a._uTask._Tobsug__utConn
        cleaner = threading.Thread(target=lambda: (wait_for(lambda: u.isStarted), uconn.CleanUp()))
        cleaner.start()
        started = u.Start()
        cleaner.join(WAIT)
        go.set()
        assert not cleaner.is_alive() and uconn._Fumiro__isInvalid and not uconn._PcIsSizerimSet()
        assert started is True and not u.isRunning
        assert u.Stop() in (True, False) and u.Join(WAIT) in (True, False)   # answered
        # the framework shut down while a task runs
        w = Spin()
        wconn = w._XTask__a._uTask._Tobsug__utConn
        assert w.Start() and wconn._PcGetSizerim() is pxy and wait_for(lambda: w.cycles > 2)
        del pxy
        tarvik.StopTarvik()
        assert tarvik.JoinTarvik()
        assert wait_for(lambda: wconn._Fumiro__isInvalid) and not w.isRunning and w.isDetachedFromFW
        assert not w.Start() and not wconn._PcIsSizerimSet()
    """)
    assert not codes_in(out), out


# The start request's checks in their order: each case sets up one condition (the ones before it
# pass), and expects the answer and the task-API warning it prints, by its text id (the framework
# warnings of the other refusals are below the default framework log level: nothing prints).
START_CASES = {
    "invalid": ("conn = _Fumiro(object(), config())", False, None),
    "disconnected": ("conn._Fumiro__DisconnectUTMirror(X.eUTDone)", False, None),
    "no framework": ("fakes.SetFwAvailable(False)", False, "eLogMsg_Fumiro_TID_001"),
    "proxy in shut-down mode": ("proxy.normal, proxy.shutdown = False, True", False, None),
    "proxy not normal": ("proxy.normal = False", False, None),
    "no task manager": ("proxy.fake.isTMgrAvailable = False", False, "eLogMsg_Fumiro_TID_001"),
    "refused by the task manager": ("proxy.fake.answer = False", False, None),
    "accepted": ("pass", True, None),
}


@pytest.mark.parametrize("case", list(START_CASES))
def test_start_request_checks(snippet, case):
    setup, answer, report = START_CASES[case]
    out = run(snippet, f"""
        proxy, tm = harness()
        conn, mirror, ext = connection(alias="Job")
        if {case!r} == "proxy in shut-down mode":
            assert conn._Fumiro__isSizerimUnavailable is False      # bound while normal
        {setup}
        mark("SETUP")
        r = conn._StartUTask(1, k=2)
        assert r is {answer}, r
        calls = [c[0] for c in tm.calls]
        reached = {case!r} in ("refused by the task manager", "accepted")
        assert calls == (["start"] if reached else []), calls
        # the start arguments are stored only by a start that passed its checks
        if not conn._Fumiro__isInvalid:
            assert (conn._xCard.args, conn._xCard.kwargs) == (((1,), {{"k": 2}}) if reached else ((), {{}}))
        print("LABEL=" + conn._Fumiro__GetFormattedUTLabel(), flush=True)
        mark("CASE")
    """)
    case_out = parts(out)["CASE"]
    if report is not None:
        import re
        from tarvikrte._rfw.fwtdb.runuti import _Runuti
        from tarvikrte._rfw.fwtdb.gilado import _EGilado as T
        label = re.search(r"LABEL=(.*)", case_out).group(1)
        assert _Runuti.GetText(getattr(T, report)).format(label) in case_out, case_out
    assert not codes_in(case_out.split("LABEL=")[0]), case_out


def test_a_second_start_of_a_started_task_is_refused_and_keeps_the_first_arguments(snippet):
    out = run(snippet, """
        tm, proxy = framework(messaging=False)
        class Spin(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=2, aliasName="MixedCase"))
            def RunXTask(self, *args_):
                self.cycles += 1
                return True
        s = Spin()
        assert s.Start("first") and wait_for(lambda: s.cycles > 1)
        conn = s._agent._uTask._Tobsug__utConn
        assert not s.Start("second") and conn._xCard.args == ("first",)
        assert s.Stop() and s.Join()
        tm.CleanUp()
    """)
    assert not codes_in(out), out


# Two threads start the same task: the second start is a start of a started task, refused with
# its warning and never handed to the task manager, also when it passed its checks while the
# first start was still inside the task manager (an asynchronous start holds the connection's API
# mutex there; a synchronous one holds its claim while the task runs on the first thread).
SECOND_START = {
    "asynchronous": dict(runPhaseFrequencyMS=2),
    "synchronous": dict(runPhaseFrequencyMS=2, isSyncTask=True),
}


@pytest.mark.parametrize("kind", list(SECOND_START))
def test_a_start_racing_the_first_start_of_the_same_task_is_refused(snippet, kind):
    out = run(snippet, f"""
        tm, proxy = framework(messaging=False)
        SYNC = {kind!r} == "synchronous"
        leave = threading.Event()

        class Gate(FakeTMgr):
            # the real task manager's start, held at its entry while `block` is set
            checked = threading.Event()

            def _StartUTask(self, utConn_):
                self._Enter("start", utConn_)
                return tm._StartUTask(utConn_)

            @property
            def isTMgrAvailable(self):
                # asked by a start's last check before the connection's API mutex
                if threading.current_thread().name == "second":
                    self.checked.set()
                return True

        class Job(_XTask):
            def __init__(self):
                self.runs = []
                super().__init__(config(**{SECOND_START[kind]!r}))
            def RunXTask(self, *args_):
                self.runs.append(threading.current_thread().name)
                leave.wait(WAIT)
                return False

        j = Job()
        conn = j._agent._uTask._Tobsug__utConn
        gate = proxy.fake = Gate()
        gate.block = True
        gate.release.clear()
        answers = {{}}
        first = threading.Thread(target=lambda: answers.update(first=j.Start("first")), name="first")
        first.start()
        assert gate.inside.wait(WAIT)
        second = threading.Thread(target=lambda: answers.update(second=j.Start("second")), name="second")
        second.start()
        if not SYNC:
            # the second start waits for the connection's API mutex while the first is inside
            assert gate.checked.wait(WAIT) and stays_false(lambda: "second" in answers, 0.3)
            gate.release.set()
        second.join(WAIT)
        gate.release.set()
        assert answers.get("second") is False, answers
        assert [c[0] for c in gate.calls] == ["start"], gate.calls
        assert conn._xCard.args == ("first",), conn._xCard.args
        leave.set()
        first.join(WAIT)
        proxy.fake = None
        # one run, on the first start's thread when synchronous
        assert answers.get("first") is True and len(j.runs) == 1 and (not SYNC or j.runs == ["first"]), (answers, j.runs)
        assert SYNC or j.Join(WAIT)
        assert j.isDone
        tm.CleanUp()
    """)
    assert not codes_in(out), out


def test_a_detach_waits_for_a_start_under_way_and_then_stops_the_started_task(snippet):
    # The application's detach is a request of its own: it comes after an asynchronous start that
    # is inside the task manager (a detach in the middle of it took the user task's agent away from
    # the driver being made), and then stops the task that start started.
    out = run(snippet, """
        tm, proxy = framework(messaging=False)

        class Gate(FakeTMgr):
            def _StartUTask(self, utConn_):
                self._Enter("start", utConn_)
                return tm._StartUTask(utConn_)

        class Spin(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=True))
            def RunXTask(self, *args_):
                self.cycles += 1
                return True

        s = Spin()
        gate = proxy.fake = Gate()
        gate.block = True
        gate.release.clear()
        answers = {}
        first = threading.Thread(target=lambda: answers.update(start=s.Start()))
        first.start()
        assert gate.inside.wait(WAIT)
        detach = threading.Thread(target=lambda: answers.update(detach=s.DetachFromFW()))
        detach.start()
        assert stays_false(lambda: "detach" in answers, 0.3)
        proxy.fake = None
        gate.release.set()
        first.join(WAIT)
        detach.join(WAIT)
        assert answers == {"start": True, "detach": None}, answers
        assert s.isDetachedFromFW
        tm.CleanUp()
    """)
    assert not codes_in(out), out


def test_stop_and_join_requests_and_their_time_outs(snippet):
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.base.ladin import _Timeout
        tm, proxy = framework(messaging=False)
        class Spin(_XTask):
            def __init__(self):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=2))
            def RunXTask(self, *args_):
                self.cycles += 1
                return True
        s = Spin()
        conn = s._agent._uTask._Tobsug__utConn
        # before the first start: no driving task
        assert not conn._StopUTask(); mark("STOP-NODRIVER")
        assert not conn._JoinUTask(); mark("JOIN-NODRIVER")
        assert s.Start() and wait_for(lambda: s.cycles > 1)
        fake = proxy.fake = FakeTMgr()
        # join time-outs: integer milliseconds (a truth value counts), floating-point seconds, or
        # the caller's _Timeout, which the join hands on unchanged and never cleans up
        for value in (0, 2, True, 2.0, 0.5):
            assert conn._JoinUTask(value)
        mine = _Timeout.CreateTimeoutMS(7)
        assert conn._JoinUTask(mine) and conn._JoinUTask(None) and not mine._bCleanedUp and mine.toNSec == 7_000_000
        assert [c[2] for c in fake.calls] == [1_000_000, 2_000_000, 1_000_000, 2_000_000_000, 500_000_000, 7_000_000, None]
        mark("TIMEOUTS")
        assert not conn._JoinUTask(-1); mark("NEG-INT")
        assert not conn._JoinUTask(-0.5); mark("NEG-FLOAT")
        assert not conn._JoinUTask(float("nan")); mark("NAN")
        assert not conn._JoinUTask("1s"); mark("TEXT")
        assert not conn._JoinUTask(float("-inf")) and not conn._JoinUTask(-(10**30)); mark("NEG-HUGE")
        # longer than the longest wait, or beyond 64 bits: refused alike
        for value in (1e12, 2**62, 10**30):
            assert not conn._JoinUTask(value), value
        mark("HUGE")
        assert len(fake.calls) == 7
        # positive infinity is no limit: the join waits with an infinite time-out (0 ns)
        assert conn._JoinUTask(float("inf")) and fake.calls[7][2] == 0, fake.calls[7:]
        mark("INF")
        del fake.calls[7:]
        # stop and cancel reach the task manager with their flags, given on unchanged
        assert conn._StopUTask() and conn._StopUTask(True, False)
        assert fake.calls[-2:] == [("stop", conn, False, True), ("stop", conn, True, False)]
        # coordinated shut-down: the framework no longer carries a join, the connection waits for
        # the driver itself (up to the time-out: the task runs on); a stop is still handed on
        proxy.monShutdown = True
        asked = len(fake.calls)
        assert not conn._JoinUTask(50) and len(fake.calls) == asked; mark("SHUTDOWN")
        assert conn._StopUTask() and fake.calls[-1][0] == "stop"
        proxy.monShutdown = False
        # the API mutex is free after every outcome: another thread's request gets through
        res = []
        th = threading.Thread(target=lambda: res.append(conn._StopUTask()))
        th.start(); th.join(30)
        assert res == [True]
        proxy.fake = None
        assert s.Stop() and s.Join() and s.isDone
        tm.CleanUp()
    """)
    p = parts(out)
    assert codes_in(p["STOP-NODRIVER"]) == [E.UE_00013] and codes_in(p["JOIN-NODRIVER"]) == [E.UE_00014]
    assert not codes_in(p["TIMEOUTS"])
    assert codes_in(p["NEG-INT"]) == [E.UE_00016] and codes_in(p["NEG-FLOAT"]) == [E.UE_00016]
    assert codes_in(p["NAN"]) == [E.UE_00016] and codes_in(p["TEXT"]) == [E.UE_00015]
    assert codes_in(p["NEG-HUGE"]) == [E.UE_00016, E.UE_00016] and codes_in(p["HUGE"]) == [E.UE_00016] * 3
    assert not codes_in(p["INF"]) and "negative" not in p["HUGE"], p["HUGE"]
    assert not codes_in(p["SHUTDOWN"])


def test_pre_check_outcomes_ignorable_and_not_applicable(snippet):
    out = run(snippet, """
        tm, proxy = framework(messaging=False)
        class SyncSpin(_XTask):
            def __init__(self):
                self.cycles, self.own, self.other = 0, None, []
                super().__init__(config(runPhaseFrequencyMS=2, isSyncTask=True))
            def RunXTask(self):
                self.cycles += 1
                if self.cycles == 3:
                    conn = self._agent._uTask._Tobsug__utConn
                    # from the task's own thread a join is ignorable: true, nothing to do
                    self.own = conn._JoinUTask()
                    # the task runs on the main thread: from any other thread a join is not
                    # applicable (reported by the pre-check); the API mutex is free afterwards
                    mark("BEFORE")
                    for _ in range(2):
                        th = threading.Thread(target=lambda: self.other.append(conn._JoinUTask()))
                        th.start(); th.join(30)
                    mark("NA")
                return self.cycles < 5
        s = SyncSpin()
        assert s.Start() and s.isDone
        assert s.own is True and s.other == [False, False], (s.own, s.other)
        mark("AFTER")
        tm.CleanUp()
    """)
    p = parts(out)
    assert codes_in(p["NA"]) == [E.VUE_00012, E.VUE_00012], out
    assert not codes_in(p["AFTER"]), out
