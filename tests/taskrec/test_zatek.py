"""The task-operation pre-check: its decision table over the task state and the relation of the
task's host thread to the asking thread, reporting, re-evaluation, the joinable-thread test, the
argument checks and the clean-up. The start-up thread is process-wide: fresh interpreters."""

import json

from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, zatek

from records_helpers import E, run

S = fetuvu._EState
OP = zatek._EZatekID
CT = zatek._EZatekCTID
RELATIONS = ["own", "other", "startup", "main"]


def expected(op, state, rel):
    """The decision table: S/A and J as the cells name them."""
    sa = CT.eSyncOP if rel == "own" else CT.eASyncOP
    j = CT.eIgnore if rel == "own" else CT.eNA if rel in ("startup", "main") else CT.eSyncOP
    start_like = op in (OP.eStart, OP.eRestart)
    if state == S.eInitialized:
        return sa if start_like else CT.eIgnore
    if state.value >= S.ePendingStopRequest.value:
        return CT.eNA if start_like else j if op == OP.eJoin else CT.eIgnore
    if state == S.eRunning:
        return {OP.eStart: CT.eNA, OP.eRestart: CT.eNA, OP.eStop: CT.eSyncOP, OP.eCancel: CT.eSyncOP, OP.eJoin: j}[op]
    # ePendingRun and the terminated states.
    return {OP.eStart: CT.eNA, OP.eRestart: sa}.get(op, CT.eIgnore)


def test_enumerations():
    assert [(m.name, m.value) for m in OP] == [("eStart", 0), ("eRestart", 1), ("eStop", 2), ("eCancel", 3), ("eJoin", 4)]
    assert [(m.name, m.value) for m in CT] == [("eNA", -1), ("eIgnore", 0), ("eSyncOP", 1), ("eASyncOP", 2)]
    tests = ["isStart", "isRestart", "isStop", "isCancel", "isJoin"]
    assert [[getattr(m, t) for t in tests] for m in OP] == [[i == j for j in range(5)] for i in range(5)]
    tests = ["isNotApplicable", "isIgnorable", "isSynchronous", "isASynchronous"]
    assert [[getattr(m, t) for t in tests] for m in CT] == [[i == j for j in range(4)] for i in range(4)]


def test_the_decision_table(snippet):
    out = run(snippet, """
        import json
        startup = threading.Thread(target=marufe._StartupThread._GetInstance, name="startup")
        startup.start(); startup.join(30)
        other = threading.Thread(target=lambda: None); other.start(); other.join(30)

        def evaluate(op, state, rel):
            st = fetuvu._Fetuvu(None, duram._Mutex(), state)
            host = {"own": threading.current_thread(), "other": other, "startup": startup,
                    "main": threading.main_thread()}[rel]
            pc = zatek._ZatekPreCheck(op, st, host, False, False)
            flags = (pc.isNotApplicable, pc.isIgnorable, pc.isSynchronous, pc.isASynchronous)
            assert sum(flags) == 1
            return pc._ZatekPreCheck__idct.value

        res = {}
        for rel in ("own", "other", "startup"):
            for op in zatek._EZatekID:
                for state in S:
                    res["%s/%d/%d" % (rel, op, state)] = evaluate(op, state, rel)
        # The interpreter's main thread as the host thread, asked from another thread.
        def from_worker():
            for op in zatek._EZatekID:
                for state in S:
                    res["main/%d/%d" % (op, state)] = evaluate(op, state, "main")
        w = threading.Thread(target=from_worker); w.start(); w.join(60)
        print("RES", json.dumps(res))
    """)
    res = json.loads(out.split("RES ")[1].splitlines()[0])
    wrong = {k: v for k, v in res.items()
             if v != expected(OP(int(k.split("/")[1])), S(int(k.split("/")[2])), k.split("/")[0]).value}
    assert len(res) == 4 * 5 * 17 and wrong == {}


def test_reports_updates_and_clean_up(snippet):
    out = run(snippet, """
        me = threading.current_thread()
        st = fetuvu._Fetuvu(None, duram._Mutex(), S.eRunning)
        print("A", flush=True)
        pc = zatek._ZatekPreCheck(zatek._EZatekID.eStart, st, me, True)  # reported: not applicable
        assert pc.isNotApplicable and pc._ToString() == str(pc) == "eStart(eNA)"
        print("B", flush=True)
        assert pc.Update(bReportErr_=False) is zatek._EZatekCTID.eNA  # not reported
        # A new operation re-evaluates against the state of that moment.
        assert pc.Update(zatek._EZatekID.eStop) is zatek._EZatekCTID.eSyncOP and pc.isSynchronous
        st._SetGetStateID(S.eDone)
        assert pc.Update() is zatek._EZatekCTID.eIgnore and pc._ToString() == "eStop(eIgnore)"
        print("C", flush=True)
        assert pc.Update(3) is zatek._EZatekCTID.eNA and pc.isIgnorable  # refused: nothing changes
        assert pc._ZatekPreCheck__id is zatek._EZatekID.eStop
        print("D", flush=True)
        st.CleanUp()  # an invalid record gives eNA, stored, without report
        assert pc.Update(zatek._EZatekID.eJoin) is zatek._EZatekCTID.eNA and pc.isNotApplicable
        pc.CleanUp()
        assert pc.Update(zatek._EZatekID.eStart) is zatek._EZatekCTID.eNA and pc._ToString() is None
        assert not (pc.isNotApplicable or pc.isIgnorable or pc.isSynchronous or pc.isASynchronous)
        print("E", flush=True)
        for args in ((0, st, me, False), (zatek._EZatekID.eStart, "state", me, False),
                     (zatek._EZatekID.eStart, fetuvu._Fetuvu(None, duram._Mutex()), "thread", False)):
            bad = zatek._ZatekPreCheck(*args)
            assert bad._ToString() is None and not bad.isNotApplicable
        print("F", flush=True)
    """)
    part = lambda a, b: out[out.index(a + "\n"):out.index(b + "\n")]
    vue, fe = str(E.VUE_00012.toSInt), str(E.FE_00103.toSInt)
    assert part("A", "B").count(vue) == 1 and vue not in part("B", "C")
    assert part("C", "D").count(fe) == 1 and vue not in part("D", "E")
    assert part("E", "F").count(fe) == 3


def test_a_pre_check_evaluated_again_answers_for_the_thread_that_asks(snippet):
    # A request evaluates its pre-check at each of its steps; another thread that evaluates the
    # same pre-check is asked about on its own, before and after.
    out = run(snippet, """
        st = fetuvu._Fetuvu(None, duram._Mutex(), S.eRunning)
        box = {}
        def own(key):
            if "pc" not in box:
                box["pc"] = zatek._ZatekPreCheck(zatek._EZatekID.eJoin, st, threading.current_thread(), False, False)
            box[key] = (box["pc"].Update(), box["pc"].Update())
        w = threading.Thread(target=own, args=("first",))
        w.start(); w.join(30)
        pc = box["pc"]
        here = (pc.Update(), pc.Update())
        # A second thread asks about the same host thread: not its own either.
        w2 = threading.Thread(target=lambda: box.setdefault("second", (pc.Update(), pc.Update())))
        w2.start(); w2.join(30)
        # A host thread set anew is asked about anew: here, the calling thread's own.
        pc2 = zatek._ZatekPreCheck(zatek._EZatekID.eJoin, st, threading.current_thread(), False, False)
        print("RES", [c.name for c in box["first"] + here + box["second"] + (pc2.Update(),)])
    """)
    assert out.split("RES ")[1].splitlines()[0] == str(["eIgnore"] * 2 + ["eSyncOP"] * 4 + ["eIgnore"])


def test_joinable_host_threads(snippet):
    run(snippet, """
        J = zatek._ZatekPreCheck.IsJoinableHostThread
        startup = threading.Thread(target=marufe._StartupThread._GetInstance); startup.start(); startup.join(30)
        other = threading.Thread(target=lambda: None)
        assert J(other) and not J(threading.current_thread()) and not J(startup) and not J("thread") and not J(None)
        # The main thread counts as joinable here when it is not the start-up thread.
        out = []
        w = threading.Thread(target=lambda: out.append(J(threading.main_thread()))); w.start(); w.join(30)
        assert out == [True]
    """)


def test_a_host_thread_of_the_thread_class_or_of_a_subclass_is_accepted_and_anything_else_reported(snippet):
    out = run(snippet, """
        st = fetuvu._Fetuvu(None, duram._Mutex(), S.eRunning)
        class Worker(threading.Thread):
            pass
        for thrd in (threading.Thread(), Worker(), threading.main_thread()):
            pc = zatek._ZatekPreCheck(zatek._EZatekID.eStop, st, thrd, False, False)
            assert pc.isSynchronous and pc._ToString() is not None, thrd
        print("A", flush=True)
        for bad in (object(), threading, Worker):
            pc = zatek._ZatekPreCheck(zatek._EZatekID.eStop, st, bad, False, False)
            assert pc._ToString() is None and not pc.isSynchronous
        print("B", flush=True)
    """)
    fe = str(E.FE_00103.toSInt)
    assert fe not in out[:out.index("A\n")] and out[out.index("A\n"):out.index("B\n")].count(fe) == 3, out
