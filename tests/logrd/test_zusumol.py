"""The log reader agent: console output with colours, backlog while collecting, service hand-over.

Every case that makes the agent runs in a fresh interpreter: the agent is a process-wide singleton.
"""

import textwrap

import pytest
from kitbase import snippet_runner

PRELUDE = textwrap.dedent(
    """
    import contextlib, io, sys, threading
    import tarvikrte
    from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
    from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _Bopafe, _EColorCode, _ELRType, _IRDLogRP
    from tarvikrte._rfw.fwssys.fwcore.logrd.nifas import _ILogRDService

    def cap(fn, *a, **kw):
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            fn(*a, **kw)
        return buf.getvalue()

    class Prov(_IRDLogRP):
        # A record provider: renders its text on every read, counts its clean-ups.
        def __init__(self, text): self.text, self.cleaned = text, 0
        @property
        def _recStr(self): return self.text
        def _CleanUpLE(self): self.cleaned += 1

    class Service(_ILogRDService):
        # Keeps what it is handed: the records themselves and their texts at the time of the call.
        def __init__(self):
            super().__init__()
            self.calls = []
        def _AddLR(self, logRec_):
            self.calls.append(("add", logRec_, logRec_._recToStr))
        def _FlushBacklog(self, backlog_, bHLEnabled_):
            self.calls.append(("flush", list(backlog_), [r._recToStr for r in backlog_], bHLEnabled_))

    def other_thread_puts(text):
        done = []
        t = threading.Thread(target=lambda: done.append(cap(A._PutLR, text)))
        t.start(); t.join(30)
        return done

    A = _Zusumol._GetInstance()
    ESC = "\\x1b"
    """
)


run = snippet_runner(PRELUDE, answer="result")


def test_singleton_and_duplicate_agent(snippet):
    run(snippet, """
        assert A is _Zusumol._GetInstance() and A._isValid and _Zusumol._Zusumol__sgltn is A
        assert _Zusumol._Zusumol__ES == ""
        dup = _Zusumol()
        assert not dup._isValid and _Zusumol._GetInstance() is A
        A._CleanUp()
        assert not A._isValid and _Zusumol._Zusumol__sgltn is None
        B = _Zusumol._GetInstance()
        assert B is not A and B._isValid and not B._Zusumol__isA
        assert cap(B._PutLR, "direct again", _EColorCode.RED) == ESC + "[31mdirect again" + ESC + "[0m\\n"
        try:
            A._PutLR("late")
        except RuntimeError:
            pass
        else:
            raise AssertionError("a cleaned-up agent accepted a line")
    """)


def test_concurrent_first_calls_get_one_agent(snippet):
    run(snippet, """
        A._CleanUp()
        got, barrier = [], threading.Barrier(8)
        def first():
            barrier.wait(30)
            got.append(_Zusumol._GetInstance())
        threads = [threading.Thread(target=first) for _ in range(8)]
        for t in threads: t.start()
        for t in threads: t.join(30)
        assert len(got) == 8 and all(a is got[0] for a in got) and got[0]._isValid
    """)


def test_direct_mode_lines_and_colours(snippet):
    run(snippet, """
        assert cap(A._PutLR, "abc", _EColorCode.RED, _ELRType.LR_WNG) == ESC + "[31mabc" + ESC + "[0m\\n"
        assert cap(A._PutLR, None) == "\\n"
        assert cap(A._PutLR, 42) == "42\\n"
        # NONE, END, a plain integer and other values are no colours.
        for color in (_EColorCode.NONE, _EColorCode.END, 3, "red"):
            assert cap(A._PutLR, "abc", color) == "abc\\n", color
        for color, esc in ((_EColorCode.GREEN, "[32m"), (_EColorCode.BLUE, "[34m"), (_EColorCode.YELLOW, "[33m")):
            assert cap(A._PutLR, "t", color) == ESC + esc + "t" + ESC + "[0m\\n"
    """)


def test_handed_in_record_keeps_its_colour_and_is_cleaned_up(snippet):
    run(snippet, """
        p = Prov("rec")
        r = _Bopafe(p, _EColorCode.GREEN, _ELRType.LR_WNG)
        assert cap(A._PutLR, r, _EColorCode.RED, _ELRType.LR_INF) == ESC + "[32mrec" + ESC + "[0m\\n"
        assert r._recItem is None and p.cleaned == 1
        # The provider of an error record is left to its other holders.
        p2 = Prov("err")
        r2 = _Bopafe(p2, _EColorCode.RED, _ELRType.LR_ERR)
        assert cap(A._PutLR, r2) == ESC + "[31merr" + ESC + "[0m\\n"
        assert r2._recItem is None and p2.cleaned == 0
    """)


def test_backlog_then_console(snippet):
    run(snippet, """
        A._AActivate()
        assert A._Zusumol__isA
        assert cap(lambda: [A._PutLR(t) for t in ("one", "two", "three")]) == ""
        A._AActivate()  # a second activation keeps the backlog
        assert cap(A._ADeactivate, True) == "one\\ntwo\\nthree\\n"
        assert not A._Zusumol__isA
        assert cap(A._PutLR, "four") == "four\\n"
        assert cap(A._ADeactivate, True) == ""  # not collecting: nothing
    """)


def test_collector_leaves_collected_records_alone(snippet):
    run(snippet, """
        import gc
        class Holder(Prov):
            pass
        A._AActivate()
        p = Holder("held by backlog")
        p.rec = _Bopafe(p, _EColorCode.NONE, _ELRType.LR_ERR)  # a cycle: provider <-> record
        A._PutLR(p.rec)
        del p
        gc.collect()
        assert cap(A._ADeactivate, True) == "held by backlog\\n"
    """)


def test_backlog_discarded_without_console_and_service(snippet):
    run(snippet, """
        p = Prov("kept")
        A._AActivate()
        A._PutLR("gone")
        A._PutLR(_Bopafe(p, _EColorCode.NONE, _ELRType.LR_INF))
        assert p.cleaned == 0
        assert cap(A._ADeactivate, False) == ""
        assert p.cleaned == 1
        assert cap(A._PutLR, "dropped") == ""
        A._AActivate()
        A._PutLR("back", _EColorCode.RED)
        assert cap(A._ADeactivate, True, False) == "back\\n"
        assert cap(A._PutLR, "red", _EColorCode.RED) == "red\\n"  # highlighting off from now on
    """)


def test_service_takes_backlog_then_every_record(snippet):
    run(snippet, """
        s = Service()
        r1 = _Bopafe("r1", _EColorCode.RED, _ELRType.LR_ERR)
        A._AActivate()
        A._PutLR(r1)
        A._PutLR("text", _EColorCode.BLUE, _ELRType.LR_KPI)
        assert cap(A._ADeactivate, True, None, s) == ""
        kind, backlog, texts, flag = s.calls[0]
        assert kind == "flush" and flag is True and texts == ["r1", "text"]
        assert backlog[0] is r1 and r1._recItem is None  # cleaned up once the call returned
        assert backlog[1]._recColor is None
        p = Prov("r2")
        r2 = _Bopafe(p, _EColorCode.NONE, _ELRType.LR_INF)
        assert cap(A._PutLR, r2) == ""
        assert s.calls[1] == ("add", r2, "r2") and p.cleaned == 1
        A._PutLR("plain", _EColorCode.RED)
        kind, rec, text = s.calls[2]
        assert text == "plain" and rec._recItem is None
        A._AActivate()  # never collects again once a service is attached
        assert not A._Zusumol__isA
        A._ADeactivate(True, None, Service())  # ignored
        assert len(s.calls) == 3
    """)


def test_service_must_be_a_log_reader_service(snippet):
    run(snippet, """
        A._AActivate()
        A._PutLR("waiting")
        class Duck:
            def _AddLR(self, r): pass
            def _FlushBacklog(self, b, h): pass
        try:
            A._ADeactivate(True, None, Duck())
        except TypeError:
            pass
        else:
            raise AssertionError("a duck service was accepted")
        assert A._Zusumol__isA  # nothing changed
        assert cap(A._ADeactivate, True) == "waiting\\n"
    """)


@pytest.mark.parametrize("arg, expected", [(None, True), (False, False), (True, True)])
def test_highlighting_decision(arg, expected):
    # A static decision: it reads no agent, so the worker asks it.
    from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol

    assert _Zusumol._Zusumol__ChkHL(arg) is expected


def test_invalid_runtime_configuration_ends_collecting(snippet):
    run(snippet, """
        from tarvikrte._rfwa.gunim import _Gunim
        cfg = _Gunim._GetInstance()
        assert A._Zusumol__r is cfg  # watched from the agent's creation on
        p = Prov("early error")
        A._AActivate()
        A._PutLR(_Bopafe(p, _EColorCode.RED, _ELRType.LR_WNG))
        A._PutLR("second")
        assert cap(A._PutLR, "still collecting") == ""
        # A refused request leaves the configuration invalid: its own report ends collecting. The
        # lines collected so far are written before it, not lost, and cleaned up.
        out = cap(_Gunim._ConfigureRtePolicy, "no policy")
        head = ESC + "[31mearly error" + ESC + "[0m\\nsecond\\nstill collecting\\n"
        assert out.startswith(head) and "Invalid runtime policy: no policy" in out[len(head):], out
        assert p.cleaned == 1 and not A._Zusumol__isA
        assert cap(A._PutLR, "console mode") == "console mode\\n"
        # Another implementation of the configuration's interface may stand in; None watches nothing.
        A._Zusumol__r = None
        assert A._Zusumol__r is None
        try:
            A._Zusumol__r = object()
        except TypeError:
            pass
        else:
            raise AssertionError("a duck configuration was accepted")
    """)


def test_console_without_usable_stdout(snippet):
    run(snippet, """
        class NoWrite: pass
        saved = sys.stdout
        try:
            sys.stdout = None
            A._PutLR("nowhere")
            sys.stdout = NoWrite()
            A._PutLR("nowhere either")
        finally:
            sys.stdout = saved
        print("alive")
    """)


def test_failures_reach_caller_and_release_the_lock(snippet):
    run(snippet, """
        class Bad:
            def __str__(self): raise ValueError("no text")
        try:
            A._PutLR(Bad())
        except ValueError:
            pass
        else:
            raise AssertionError("the failure was swallowed")
        assert other_thread_puts("after text failure") == ["after text failure\\n"]

        class Broken:
            def write(self, s): raise OSError("console broken")
        r = _Bopafe("x", _EColorCode.NONE, _ELRType.LR_INF)
        with contextlib.redirect_stdout(Broken()):
            try:
                A._PutLR(r)
            except OSError:
                pass
            else:
                raise AssertionError("the print failure was swallowed")
        assert r._recToStr == "x"  # not cleaned up on the failed path
        assert other_thread_puts("after print failure") == ["after print failure\\n"]
    """)


def test_service_failures_reach_caller_and_release_the_lock(snippet):
    run(snippet, """
        class Failing(Service):
            def _FlushBacklog(self, backlog_, bHLEnabled_):
                raise RuntimeError("backlog refused")
            def _AddLR(self, logRec_):
                raise KeyError("record refused")
        s = Failing()
        r = _Bopafe("collected")
        A._AActivate()
        A._PutLR(r)
        try:
            A._ADeactivate(True, False, s)
        except RuntimeError:
            pass
        else:
            raise AssertionError("the hand-over failure was swallowed")
        assert not A._Zusumol__isA and r._recToStr == "collected"  # collecting ended; record kept
        r2 = _Bopafe("added")
        try:
            A._PutLR(r2)
        except KeyError:
            pass
        else:
            raise AssertionError("the service failure was swallowed")
        assert r2._recToStr == "added"
        done = []
        t = threading.Thread(target=lambda: done.append(A._AActivate()))
        t.start(); t.join(30)
        assert done == [None]  # the agent lock was free again
    """)
