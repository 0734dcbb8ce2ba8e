"""User tasks on real threads: an application task class is created, started through the real task
manager, cycles, receives messages that another user task sends through the message API and the
dispatcher, and is stopped, cancelled and joined; a synchronous task runs on the calling thread; a
raising callback fails its task; the set-up phase gets the start arguments; the main task is one
per run of the framework. Each scenario runs in a fresh interpreter."""


from kitbase import parts
from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from ut_standins import *
from tarvikrte._rfwpia.kazavu import _EUTaskXState as X
from tarvik import EXmsgPredefinedID
def mark(name):
    print("MARK-" + name, flush=True)
class Q(_XTask):
    # A task with an external queue that runs three cycles and ends (the profile tests' task).
    def __init__(self):
        self.cycles = 0
        super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=True))
    def RunXTask(self):
        self.cycles += 1
        return self.cycles < 3
"""


run = snippet_runner(PRELUDE, ok="last")


def test_tasks_cycle_exchange_messages_and_are_stopped_cancelled_and_joined(snippet):
    out = run(snippet, """
        tm, proxy = framework()

        class Receiver(_XTask):
            def __init__(self):
                self.got, self.threads, self.cycles = [], set(), 0
                super().__init__(config(runPhaseFrequencyMS=5, isExternalQueueEnabled=True, aliasName="Rx_"))
            def RunXTask(self):
                self.cycles += 1
                return True
            def ProcessExternalMessage(self, xmsg_, *args_):
                self.got.append(xmsg_.header.labelID)
                self.threads.add(threading.current_thread().name)
                return True

        class Sender(_XTask):
            def __init__(self, to, count):
                self.to, self.count, self.sent = to, count, []
                super().__init__(config(runPhaseFrequencyMS=2))
            def RunXTask(self):
                if len(self.sent) < self.count:
                    self.sent.append(self.SendMessage(self.to, 100 + len(self.sent)))
                    return True
                return False

        rx = Receiver()
        assert rx.aliasName == "Rx_" + str(rx.taskCompoundUID.uniqueNumber) and rx.taskUID is None
        assert rx.Start() and rx.isRunning and not rx.isStarted is False
        uid = rx.taskUID
        assert uid == rx.taskCompoundUID.taskUID and rx.taskName
        # the driver's generated name: its kind's prefix text and the task's identifier
        from tarvikrte._rfw.fwtdb.runuti import _Runuti
        from tarvikrte._rfw.fwtdb.gilado import _EGilado as T
        assert rx.taskName == _Runuti.GetText(T.eMisc_TNPrefix_CXTask) + str(uid), rx.taskName
        tx = Sender(rx.taskUID, 20)
        assert tx.Start() and tx.Join(30.0) and tx.isDone and tx.isDetachedFromFW
        assert tx.taskName == _Runuti.GetText(T.eMisc_TNPrefix_XTask) + str(tx.taskUID), tx.taskName
        assert all(n > 0 for n in tx.sent) and len(set(tx.sent)) == 20, tx.sent
        assert wait_for(lambda: len(rx.got) == 20), rx.got
        # delivered in the order sent, on the receiver's own thread, while it kept cycling
        assert rx.got == list(range(100, 120)) and rx.threads == {rx.taskName}, (rx.got, rx.threads)
        n = rx.cycles
        assert wait_for(lambda: rx.cycles > n + 2) and rx.currentRunPhaseIterationNo >= rx.cycles - 1
        assert rx.Stop() and rx.Join() and rx.isDone and not rx.isRunning and rx.isDetachedFromFW
        assert rx.taskUID == uid and rx.currentRunPhaseIterationNo == -1 and rx.isErrorFree

        # cancelled while cycling, then joined
        class Spin(_XTask):
            def __init__(self, q):
                self.cycles = 0
                super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=q))
            def RunXTask(self):
                self.cycles += 1
                return True
        for q in (False, True):
            s = Spin(q)
            assert s.Start() and wait_for(lambda: s.cycles > 2)
            assert s.Cancel() and s.Join() and s.isCanceled and not s.isDone, q
        tm.CleanUp()
    """)
    assert not codes_in(out), out


def test_a_broadcast_reaches_the_other_user_tasks_and_refused_sends_answer_0(snippet):
    out = run(snippet, """
        tm, proxy = framework()

        class Member(_XTask):
            # sends what it is asked to in its own cycle, and keeps what it receives
            def __init__(self, queue=True):
                self.jobs, self.answers, self.got = [], [], []
                super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=queue))
            def RunXTask(self):
                while self.jobs:
                    self.answers.append(self.jobs.pop(0)())
                return True
            def ProcessExternalMessage(self, xmsg_, *args_):
                self.got.append((xmsg_.header.labelID, xmsg_.header.senderID, threading.current_thread().name))
                return True
            def ask(self, job):
                n = len(self.answers)
                self.jobs.append(job)
                assert wait_for(lambda: len(self.answers) > n)
                return self.answers[n]

        a, b, c, quiet = Member(), Member(), Member(), Member(queue=False)
        assert all(t.Start() for t in (a, b, c, quiet))
        uid = a.ask(lambda: a.BroadcastMessage(7))
        assert uid > 0
        # every other task with an external queue gets it once, in its own thread; the sender does not
        assert wait_for(lambda: len(b.got) == 1 and len(c.got) == 1), (b.got, c.got)
        assert [g[:2] for g in (b.got[0], c.got[0])] == [(7, a.taskUID)] * 2
        assert b.got[0][2] == b.taskName and c.got[0][2] == c.taskName and a.got == []
        mark("SENT")
        # refused: a receiver without an external queue, one that ended (gone from the task manager),
        # a broadcast without a label;
        # a send outside any task's thread
        assert a.ask(lambda: a.SendMessage(quiet.taskUID, 8)) == 0
        assert c.Stop() and c.Join()
        assert a.ask(lambda: a.SendMessage(c.taskUID, 9)) == 0
        assert a.ask(lambda: a.BroadcastMessage(X_.DontCare)) == 0
        assert b.SendMessage(a.taskUID, 10) == 0
        mark("REFUSED")
        assert all(t.Stop() and t.Join() for t in (a, b, quiet))
        tm.CleanUp()
    """.replace("X_.", "EXmsgPredefinedID."))
    sent, refused = parts(out)["SENT"], parts(out)["REFUSED"]
    assert not codes_in(sent), out
    assert codes_in(refused) == [E.UE_00206, E.UE_00203, E.UE_00207], out


def test_a_synchronous_task_runs_on_the_calling_thread_and_the_start_arguments_reach_one_callback(snippet):
    out = run(snippet, """
        tm, proxy = framework()

        class Sync(_XTask):
            def __init__(self):
                self.seen = []
                super().__init__(config(isSyncTask=True, runPhaseFrequencyMS=0))
            def RunXTask(self, *args_, **kwargs_):
                self.seen.append((threading.current_thread(), args_, kwargs_))
                return False

        s = Sync()
        assert s.isSyncTask
        assert s.Start(1, 2, key="v")          # returns once the task has ended
        assert s.seen == [(threading.current_thread(), (1, 2), {"key": "v"})] and s.isDone

        # with a set-up phase the start arguments go to the set-up callback only; the run
        # callback gets none on every cycle, and the tear-down ends the run
        class Phased(_XTask):
            def __init__(self):
                self.calls = []
                super().__init__(config(runPhaseFrequencyMS=2, isSetupPhaseEnabled=True,
                                        isTeardownPhaseEnabled=True, isExternalQueueEnabled=True))
            def SetUpXTask(self, *args_, **kwargs_):
                self.calls.append(("setup", args_, kwargs_))
                return True
            def RunXTask(self, *args_, **kwargs_):
                self.calls.append(("run", args_, kwargs_))
                return len(self.calls) < 3
            def TearDownXTask(self):
                self.calls.append("teardown")
                return True
        p = Phased()
        assert p.Start("a", b=1) and p.Join() and p.isDone
        assert p.calls == [("setup", ("a",), {"b": 1}), ("run", (), {}), ("run", (), {}), "teardown"], p.calls
        tm.CleanUp()
    """)
    assert not codes_in(out), out


def test_the_runtime_reaches_thread_bodies_and_its_own_callbacks_without_their_python_names(snippet):
    # A runtime class's method replaced from Python redirects nothing the engine calls: the body of
    # a task's thread and the callbacks of the runtime's own runnables are reached through C++
    # (only an application's subclass stands in for a callback, by its name).
    out = run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.bedone import _Bedone
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kozofu import _Kozofu
        from tarvikrte._rfw.fwssys.fwmt.utask.terube import _Terube
        replaced = []
        def replace(cls, name):
            setattr(cls, name, lambda self, *args_, **kwargs_: replaced.append(name))
        for name in ("_SetUpExecutable", "_RunExecutable", "_TearDownExecutable", "_ProcessExternalMsg",
                     "_ProcessInternalMsg"):
            replace(_Terube, name)
        replace(_Kozofu, "_Kozofu__RunHThread")
        replace(_Bedone, "_Bedone__RunHThread")
        tm, proxy = framework()

        class Phased(_XTask):
            def __init__(self, queue):
                self.calls = []
                super().__init__(config(runPhaseFrequencyMS=2, isSetupPhaseEnabled=True,
                                        isTeardownPhaseEnabled=True, isExternalQueueEnabled=queue))
            def SetUpXTask(self, *args_, **kwargs_):
                self.calls.append("setup")
                return True
            def RunXTask(self, *args_, **kwargs_):
                self.calls.append("run")
                return len(self.calls) < 3
            def TearDownXTask(self):
                self.calls.append("teardown")
                return True
        for queue in (True, False):  # driven by a runnable on a task's thread, and by a thread alone
            p = Phased(queue)
            assert p.Start() and p.Join(30.0) and p.isDone, queue
            assert p.calls == ["setup", "run", "run", "teardown"], (queue, p.calls)
        assert replaced == [], replaced
        tm.CleanUp()
    """)
    assert not codes_in(out), out


def test_a_raising_callback_fails_its_task_which_never_reports_itself_error_free(snippet):
    out = run(snippet, """
        tm, proxy = framework()
        for queue in (False, True):
            class Boom(_XTask):
                def __init__(self):
                    super().__init__(config(runPhaseFrequencyMS=2, isExternalQueueEnabled=queue))
                def RunXTask(self):
                    raise ValueError("boom")
            b = Boom()
            assert b.Start() and b.Join(), queue
            assert b.isFailed and not b.isDone and b.isDetachedFromFW, queue
            # the mirror kept the failure: detached, the task still reports its error
            assert not b.isErrorFree and not b.isFatalErrorFree and b.currentError is None, queue
            assert b.ToString().endswith("(UTFailed)"), b.ToString()
        tm.CleanUp()
    """)
    assert "ValueError: boom" in out


def test_one_main_task_per_run_of_the_framework(snippet):
    out = run(snippet, """
        from tarvikrte_testing import fakes
        from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
        from tarvikrte._rfw.fwssys.fwmt.utask.tobsug import _Tobsug
        tm, proxy = framework(messaging=False)

        class Main(_XMainTask):
            def RunXTask(self):
                return False
        def cfg():
            return config()
        m = Main(cfg())
        assert m.isAttachedToFW and m.isMainTask and _Pufum._GetMainXTask() is m
        assert _Tobsug._Tobsug__sgltnID == id(m)
        print("MARK-FIRST", flush=True)
        second = Main(cfg())
        assert not second.isAttachedToFW and second.taskUID is None
        # detaching the main task clears the shared state's entry, not the mark of the run
        m.DetachFromFW()
        assert _Pufum._GetMainXTask() is None and _Tobsug._Tobsug__sgltnID == id(m)
        print("MARK-SECOND", flush=True)
        assert not Main(cfg()).isAttachedToFW
        print("MARK-THIRD", flush=True)
        # the framework stops (the IPC deputy's de-inject): the next run can create its main task
        fakes.InjectUTaskConnProvider(_EDepInjCmd.eDeInject, None)
        assert _Tobsug._Tobsug__sgltnID is None
        fakes.InjectUTaskConnProvider(_EDepInjCmd.eInject, kamades._Kamades)
        again = Main(cfg())
        assert again.isAttachedToFW and _Tobsug._Tobsug__sgltnID == id(again)
        tm.CleanUp()
    """)
    first, rest = out.split("MARK-FIRST")
    second, rest = rest.split("MARK-SECOND")
    third, rest = rest.split("MARK-THIRD")
    assert E.UE_00167 not in codes_in(first) and codes_in(second) == [E.UE_00167] and codes_in(third) == [E.UE_00167]
    assert not codes_in(rest), rest


def test_two_threads_never_both_create_a_main_task(snippet):
    run(snippet, """
        tm, proxy = framework(messaging=False)

        class Main(_XMainTask):
            def RunXTask(self):
                return False
        made, gate = [], threading.Barrier(8)
        def create():
            c = config()
            gate.wait()
            made.append(Main(c).isAttachedToFW)
        threads = [threading.Thread(target=create) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert sorted(made) == [False] * 7 + [True], made
        tm.CleanUp()
    """)


def test_the_driver_profile_of_a_user_task_is_applied_through_a_handler_list_changed_from_python(snippet):
    # A task's profile that the runtime makes for a user task with a queue is applied through the
    # handler list of its class while that list is changed: a record replaced, one added.
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora import _KozofuProfile as P
        from tarvikrte._rfw.fwssys.fwcore.ipc.fws.resagul import _AbsRunnable
        from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile
        tm, proxy = framework(messaging=False)

        def run_one():
            t = Q()
            assert t.Start() and t.Join(30.0) and t.isDone and t.isErrorFree and t.cycles == 3, t.cycles

        run_one()                                  # the class's list is registered by now
        handlers = P(rbl_=None)._GetProfileHandlersList()
        original = handlers[0]
        assert original.attrName == P._ATTR_KEY_RUNNABLE
        seen = []
        def wrapped(prf, rbl, *rest):
            seen.append((type(prf), isinstance(rbl, _AbsRunnable), rest))
            return original.handler(prf, rbl, *rest)
        handlers[0] = _AbsFwProfile._ProfileAttributeHandler(original.attrName, wrapped, original.optAttrsNames)
        run_one()
        assert len(seen) == 1 and seen[0][0] is P and seen[0][1], seen
        assert len(seen[0][2]) == 3 and seen[0][2][0] is None and seen[0][2][2] is None, seen
        handlers[0] = original
        run_one()                                  # the list is the class's own again
        assert len(seen) == 1, seen
        added = []
        handlers.append(_AbsFwProfile._ProfileAttributeHandler(P._ATTR_KEY_TASK_RIGHTS, lambda prf, v: added.append(v)))
        run_one()
        assert len(added) == 1 and added[0] == seen[0][2][1], (added, seen)
        handlers.pop()
        run_one()
        assert len(added) == 1, added
        tm.CleanUp()
    """)


def test_the_driver_profile_of_a_user_task_answers_as_one_made_through_the_handler_list(snippet):
    # The runtime makes the profile of a user task's driver without an attribute set of its own;
    # with one (here empty) the profile is made through its class's handler list. The two answer
    # alike while valid, once frozen and after their clean-up, and so does the profile of a task
    # that ran, while it runs and after its end.
    run(snippet, """
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora import _KozofuProfile as P
        from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kamades import _Kamades as K
        tm, proxy = framework(messaging=False)

        NAMES = ["isValid", "isFrozen", "profileStatus", "isExternalQueueEnabled", "isInternalQueueEnabled",
                 "isExternalQueueOnSizeBlocking", "taskRightsMask", "dtaskUID", "dtaskName", "args", "kwargs",
                 "delayedStartTimeSpanMS", "resourcesMask", "externalQueueSize", "isEnclosingPyThread",
                 "isAutoStartEnclHThrdEnabled", "timerResource", "timerProfile", "isDrivingXTaskTaskProfile",
                 "_isDrivingXTaskTaskProfile", "internalQueue"]
        def answers(p):
            out = {n: getattr(p, n) for n in NAMES}
            out["runnable"] = type(p.runnable).__name__
            out["externalQueue"] = type(p.externalQueue).__name__
            a = p.profileAttributes
            out["attrs"] = None if a is None else [
                (k, type(v).__name__, v if isinstance(v, (int, str, list, dict, type(None))) else None)
                for k, v in a.items()]
            return out

        t = Q()
        conn = t._agent._uTask._Tobsug__utConn
        # the one made through the list first: the first profile of the class registers the list
        listed = K._Kamades__CreateXTaskProfile(conn, profileAttrs_={})
        direct = K._Kamades__CreateXTaskProfile(conn)
        assert type(direct) is P and type(listed) is P
        valid = answers(direct)
        assert valid == answers(listed), (valid, answers(listed))
        assert valid["isValid"] and not valid["isFrozen"] and valid["isExternalQueueEnabled"], valid
        assert valid["runnable"] == "_Terube" and [k for k, *_ in valid["attrs"]][-2:] == [
            P._ATTR_KEY_RUNNABLE, P._ATTR_KEY_TASK_RIGHTS], valid
        assert direct.Freeze(4711, "Drv") and listed.Freeze(4711, "Drv")
        frozen = answers(direct)
        assert frozen == answers(listed) and frozen != valid, (frozen, answers(listed))
        assert frozen["isFrozen"] and frozen["dtaskUID"] == 4711 and frozen["dtaskName"] == "Drv", frozen
        assert frozen["args"] == [] and frozen["kwargs"] == {}, frozen
        for p in (direct, listed):
            p.CleanUp()
        assert answers(direct) == answers(listed), (answers(direct), answers(listed))

        # the profile of the task the start makes: frozen with the task's identifier and name
        assert t.Start()
        drv = tm.GetTask(t.taskUID)
        prf = drv._dtaskProfile
        running = answers(prf)
        expect = dict(frozen, dtaskUID=t.taskUID, dtaskName=t.taskName)
        expect["attrs"] = [(k, n, t.taskUID if k == P._ATTR_KEY_TASK_ID else t.taskName if k == P._ATTR_KEY_TASK_NAME else v)
                           for k, n, v in frozen["attrs"]]
        assert running == expect, (running, expect)
        assert t.Join(30.0) and t.isDone and t.cycles == 3
        assert answers(prf) == running, (answers(prf), running)
        tm.CleanUp()
    """)
