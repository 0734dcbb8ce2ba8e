"""The start-up thread record and the auto-enclosed threads bag (process-wide state: each case
runs in a fresh interpreter)."""

from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import weakref
import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as DI
M, ST, BAG = mf._Marufe, mf._StartupThread, mf._AutoEnclosedThreadsBag

def in_thread(fn, name):
    out = []
    t = threading.Thread(target=lambda: out.append(fn()), name=name)
    t.start()
    t.join(30)
    return out[0] if out else None
"""


run = snippet_runner(PRELUDE, ok="last", answer="stdout")


def test_the_singleton_is_made_on_first_use_and_bound_to_its_maker(snippet):
    out = run(snippet, """
        rec = in_thread(ST._GetInstance, "maker")
        assert ST._GetInstance() is rec and M.GetStartupThread() is rec
        assert rec.dtaskUID == 1001 and rec.hostThreadName == rec.dtaskName == rec.ToString() == str(rec) == "maker"
        assert rec.isMainPyThread is False and rec.hostThreadUID is not None
        assert not M.IsStartupThread(threading.current_thread()) and not M.IsStartupThread(None)
        print("A", flush=True)
        other = ST(42)  # a singleton exists: refused, unbound
        assert (other.hostThreadName, other.hostThreadUID, other.dtaskName, other.dtaskUID, other.isMainPyThread,
                other.ToString()) == (None, None, None, None, False, "")
        assert ST._GetInstance() is rec
        other.CleanUp()  # not the singleton: it stays
        assert ST._GetInstance() is rec
        print("B", flush=True)
        rec.CleanUp()
        assert rec.dtaskUID is None and rec.ToString() == ""
        fresh = ST._GetInstance()
        assert fresh is not rec and fresh.hostThreadUID == id(threading.current_thread()) and fresh.isMainPyThread
        assert M.IsStartupThread(threading.main_thread())
    """)
    a, b = out.index("A\n"), out.index("B\n")
    assert "-6317" in out[a:b] and out.count("-6317") == 1


def test_a_record_made_first_by_its_constructor(snippet):
    run(snippet, """
        rec = ST(7)
        assert ST._GetInstance() is rec and rec.dtaskUID == 7 and rec.isMainPyThread
        assert tuple(M.GetNextTaskID(False, True)) == (7, None)
        rec.CleanUp()
        rec = ST("custom")  # stored as given
        assert ST._GetInstance() is rec and rec.dtaskUID == "custom"
        assert tuple(M.GetNextTaskID(False, True)) == ("custom", None)
    """)


def test_injection_freezes_and_binds(snippet):
    out = run(snippet, """
        inject = lambda: ST._DepInjection(DI.eInject, True)
        in_thread(inject, "first")
        rec = ST._GetInstance()
        assert rec.hostThreadName == "first"
        print("A", flush=True)
        in_thread(inject, "second")              # frozen: refused
        assert rec.hostThreadName == "first"
        ST._DepInjection(DI.eReInject, "yes")    # frozen, a value that is no boolean: refused too
        print("B", flush=True)
        ST._DepInjection(DI.eInject)             # no freeze value: ignored, no report
        ST._DepInjection(DI.eInject, None)
        assert rec.hostThreadName == "first"
        in_thread(lambda: ST._DepInjection(DI.eDeInject), "third")
        assert ST._GetInstance() is rec and rec.hostThreadName == "third" and rec.dtaskUID == 1001
        print("C", flush=True)
        ST._DepInjection(DI.eInject, 1)          # unfrozen, no boolean: ignored
        assert rec.hostThreadName == "third"
        in_thread(inject, "fourth")
        assert rec.hostThreadName == "fourth"
        rec.CleanUp()                            # the flag stays set: freeze values are refused
        print("D", flush=True)
        ST._DepInjection(DI.eInject, True)
        print("E", flush=True)
        assert ST._GetInstance().hostThreadName == "MainThread"
    """)
    sections = [out[out.index(a + "\n"):out.index(b + "\n")] for a, b in zip("ABCD", "BCDE")]
    assert [s.count("-6319") for s in sections] == [2, 0, 0, 1]


def test_de_inject_without_record_creates_it_unfrozen(snippet):
    run(snippet, """
        ST._DepInjection(DI.eDeInject)
        rec = ST._GetInstance()
        assert rec.hostThreadName == "MainThread"
        in_thread(lambda: ST._DepInjection(DI.eInject, True), "later")
        assert rec.hostThreadName == "later"
    """)


def test_the_bag(snippet):
    run(snippet, """
        me = threading.current_thread()
        other = threading.Thread(target=print)
        BAG._AddPyThread(me)                     # not injected: ignored
        assert not BAG._IsProcessingCurPyThread() and not BAG._IsProcessingCurPyThread(me)
        BAG._DepInjection(DI.eInject)
        BAG._AddPyThread(me)
        BAG._AddPyThread(me)
        assert BAG._IsProcessingCurPyThread() and BAG._IsProcessingCurPyThread(me)
        assert not BAG._IsProcessingCurPyThread(other)
        assert in_thread(BAG._IsProcessingCurPyThread, "t") is False
        BAG._RemovePyThread(other)               # not in the bag: nothing changes
        BAG._RemovePyThread(me)                  # added twice, one entry
        assert not BAG._IsProcessingCurPyThread()
        BAG._RemovePyThread(me)
        BAG._AddPyThread(other)
        anything = object()
        BAG._AddPyThread(anything)                # no check of the argument, compared by identity
        assert BAG._IsProcessingCurPyThread(other) and BAG._IsProcessingCurPyThread(anything)
        assert BAG._IsProcessingCurPyThread(object()) is False
        BAG._DepInjection(DI.eReInject)          # a fresh, empty bag
        assert not BAG._IsProcessingCurPyThread(other)
        BAG._AddPyThread(other)
        BAG._DepInjection(DI.eDeInject)
        assert not BAG._IsProcessingCurPyThread(other)
        BAG._AddPyThread(other)
        assert not BAG._IsProcessingCurPyThread(other)
        # The bag keeps what it holds alive and lets go of it when emptied.
        BAG._DepInjection(DI.eInject)
        class Obj: pass
        o = Obj(); w = weakref.ref(o)
        BAG._AddPyThread(o); del o; gc.collect()
        assert w() is not None
        BAG._DepInjection(DI.eDeInject); gc.collect()
        assert w() is None
    """)


def test_bag_injection_races_with_its_operations(snippet):
    run(snippet, """
        BAG._DepInjection(DI.eInject)
        stop = threading.Event()
        errors = []
        def worker():
            try:
                me = threading.current_thread()
                while not stop.is_set():
                    BAG._AddPyThread(me)
                    BAG._IsProcessingCurPyThread()
                    BAG._RemovePyThread(me)
            except BaseException as e:
                errors.append(e)
        workers = [threading.Thread(target=worker) for _ in range(4)]
        for w in workers: w.start()
        for i in range(2000):
            BAG._DepInjection(DI.eDeInject if i % 2 else DI.eReInject)
        stop.set()
        for w in workers: w.join(30)
        assert not errors
        BAG._DepInjection(DI.eInject)
        assert not any(BAG._IsProcessingCurPyThread(w) for w in workers)
    """)
