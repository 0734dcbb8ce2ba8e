"""The log reader agent: console output with colours, backlog while collecting, service hand-over.

Every case runs in a fresh interpreter: the agent is a process-wide singleton.
"""

import textwrap

import pytest

PRELUDE = textwrap.dedent(
    """
    import contextlib, io, sys
    import tarvikrte
    from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol
    from tarvikrte._rfw.fwssys.fwcore.logrd.bopafe import _EColorCode, _ELRType

    def cap(fn, *a, **kw):
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            fn(*a, **kw)
        return buf.getvalue()

    class Rec:
        # A log record object: renders its text on every read, cleans itself up once asked.
        def __init__(self, text, color, typ):
            self.text, self.color, self.typ, self.cleaned = text, color, typ, 0
        @property
        def _recToStr(self): return self.text
        @property
        def _recColor(self): return self.color
        @property
        def _recType(self): return self.typ
        def _CleanUp(self): self.cleaned += 1

    class Service:
        def __init__(self): self.calls = []
        def _AddLR(self, logRec_): self.calls.append(("add", logRec_))
        def _FlushBacklog(self, backlog_, bHLEnabled_): self.calls.append(("flush", list(backlog_), bHLEnabled_))

    A = _Zusumol._GetInstance()
    ESC = "\\x1b"
    """
)


def run(snippet, body):
    res = snippet(PRELUDE + textwrap.dedent(body))
    assert res.returncode == 0, res.stderr
    return res


def test_singleton_and_duplicate_agent(snippet):
    run(snippet, """
        assert A is _Zusumol._GetInstance() and A._isValid
        dup = _Zusumol()
        assert not dup._isValid and _Zusumol._GetInstance() is A
        A._CleanUp()
        assert not A._isValid
        B = _Zusumol._GetInstance()
        assert B is not A and B._isValid and not B._Zusumol__isA
        try:
            A._PutLR("late")
        except RuntimeError:
            pass
        else:
            raise AssertionError("a cleaned-up agent accepted a line")
    """)


def test_direct_mode_lines_and_colours(snippet):
    run(snippet, """
        assert cap(A._PutLR, "abc", _EColorCode.RED, _ELRType.LR_WNG) == ESC + "[31mabc" + ESC + "[0m\\n"
        assert cap(A._PutLR, None) == "\\n"
        assert cap(A._PutLR, 42) == "42\\n"
        # NONE, END and a plain integer are no colours.
        for color in (_EColorCode.NONE, _EColorCode.END, 3, "red"):
            assert cap(A._PutLR, "abc", color) == "abc\\n", color
        for color, esc in ((_EColorCode.GREEN, "[32m"), (_EColorCode.BLUE, "[34m"), (_EColorCode.YELLOW, "[33m")):
            assert cap(A._PutLR, "t", color) == ESC + esc + "t" + ESC + "[0m\\n"
    """)


def test_handed_in_record_keeps_its_colour_and_is_cleaned_up(snippet):
    run(snippet, """
        r = Rec("rec", _EColorCode.GREEN, _ELRType.LR_ERR)
        assert cap(A._PutLR, r, _EColorCode.RED, _ELRType.LR_INF) == ESC + "[32mrec" + ESC + "[0m\\n"
        assert r.cleaned == 1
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


def test_backlog_discarded_without_console_and_service(snippet):
    run(snippet, """
        r = Rec("kept", _EColorCode.NONE, _ELRType.LR_INF)
        A._AActivate()
        A._PutLR("gone")
        A._PutLR(r)
        assert r.cleaned == 0
        assert cap(A._ADeactivate, False) == ""
        assert r.cleaned == 1
        assert cap(A._PutLR, "dropped") == ""
        A._AActivate()
        A._PutLR("back")
        assert cap(A._ADeactivate, True, False) == "back\\n"
    """)


def test_service_takes_backlog_then_every_record(snippet):
    run(snippet, """
        s = Service()
        r1 = Rec("r1", _EColorCode.RED, _ELRType.LR_ERR)
        A._AActivate()
        A._PutLR(r1)
        A._PutLR("text", _EColorCode.BLUE, _ELRType.LR_KPI)
        assert cap(A._ADeactivate, True, False, s) == ""
        kind, backlog, flag = s.calls[0]
        assert kind == "flush" and flag is False and len(backlog) == 2
        assert backlog[0] is r1 and r1.cleaned == 1
        r2 = Rec("r2", _EColorCode.NONE, _ELRType.LR_INF)
        assert cap(A._PutLR, r2) == ""
        assert s.calls[1] == ("add", r2) and r2.cleaned == 1
        A._AActivate()  # never collects again once a service is attached
        assert not A._Zusumol__isA
    """)


@pytest.mark.parametrize("arg, expected", [(None, True), (False, False), (True, True)])
def test_highlighting_decision(snippet, arg, expected):
    run(snippet, f"""
        assert _Zusumol._Zusumol__ChkHL({arg!r}) is {expected!r}
    """)


def test_highlighting_off_after_deactivation(snippet):
    run(snippet, """
        A._AActivate()
        A._PutLR("red", _EColorCode.RED)
        assert cap(A._ADeactivate, True, False) == "red\\n"
        assert cap(A._PutLR, "red", _EColorCode.RED) == "red\\n"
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


def test_text_form_failure_reaches_caller_and_releases_lock(snippet):
    run(snippet, """
        import threading
        class Bad:
            def __str__(self): raise ValueError("no text")
        try:
            A._PutLR(Bad())
        except ValueError:
            pass
        else:
            raise AssertionError("the failure was swallowed")
        done = []
        t = threading.Thread(target=lambda: done.append(cap(A._PutLR, "other thread")))
        t.start(); t.join(30)
        assert done == ["other thread\\n"], done
    """)
