"""The message API the way users break things: messaging disabled, a fork while the class-wide lock
is held, interpreter exit with daemon threads sending, reference cycles through a payload, Python
subclasses. Each runs in a fresh interpreter with the stand-ins of the case runner."""

import pytest

from xmsg_cases import PRELUDE
from kitbase import snippet_runner


run = snippet_runner(PRELUDE, answer="result")


def test_messaging_disabled_builds_nothing(snippet):
    run(snippet, """
        from tarvik import ERtePolicyID as RP
        from tarvikrte._rfwa.gunim import _Gunim
        with contextlib.redirect_stdout(io.StringIO()):
            _Gunim._ConfigureRtePolicy([RP.eDisableSubSystemMessaging])
        before = K._Kefedaz__ProcSendRequest(7, 8, 501002)[0]
        before.CleanUp()
        REC.logs.clear()
        assert K._SendXMsg(501002, 7, 8) == 0 and K._BroadcastXMsg(7, payload_={"a": 1}) == 0
        assert K._SendXMsg(X.Broadcast, 7) == 0
        assert HANDED == [] and XPayload.made == []
        # The shared state reports the disabled subsystem, once in the process.
        assert [r[1] for r in REC.logs] == ["UE_00241"], REC.logs
        assert "messaging operations are not available" in REC.logs[0][2]
    """)


def test_fork_while_the_class_wide_lock_is_held(snippet):
    # The child has only the forking thread: the lock another thread held is free there, so its
    # sends (whose cluster check takes the lock) go through. A parent sender waits until the lock
    # is given back.
    run(snippet, """
        import threading
        from kitbase import held_by_another_thread, in_forked_child
        answers = []
        sender = threading.Thread(target=lambda: answers.append(K._SendXMsg(501002, 27, 28)))
        with held_by_another_thread(within=fakes.HoldKefedazLockWhile):
            assert in_forked_child(lambda: K._SendXMsg(501002, 17, 18) > 0
                                   and _MsgClusterMap.IsClusterMember(18, 17)) == 0
            sender.start()
        sender.join(30)
        assert not sender.is_alive() and answers[0] > 0
    """)


def test_exit_with_daemon_threads_sending(snippet):
    # One daemon thread holds the class-wide lock for ever, another waits for it inside a send,
    # others keep sending: the interpreter still exits cleanly.
    res = run(snippet, """
        import threading
        inside, never = threading.Event(), threading.Event()
        threading.Thread(target=lambda: fakes.HoldKefedazLockWhile(lambda: (inside.set(), never.wait())),
                         daemon=True).start()
        assert inside.wait(30)
        started = threading.Barrier(4)
        def waiting():
            started.wait()
            K._SendXMsg(501002, 37, 38)         # a new pair: its cluster check waits for the lock
        def sending():
            started.wait()
            while True:
                K._SendXMsg(501002, 7, payload_={"a": 1})   # no cluster check: never waits
        for fn in (waiting, sending, sending):
            threading.Thread(target=fn, daemon=True).start()
        started.wait()
        print("exiting", flush=True)
    """)
    assert res.stdout.endswith("exiting\n"), res.stdout
    assert "Fatal Python error" not in res.stderr and "terminate" not in res.stderr, res.stderr


def test_cycles_through_a_payload_and_subclasses_are_collected(snippet):
    run(snippet, """
        import weakref
        hdr = lambda: H(5, 6, 501002, 501001)
        # message -> payload -> message
        p = XPayload({"a": 1})
        m = F(1, hdr(), payld_=p)
        p.back = m
        wp = weakref.ref(p)
        del p, m
        XPayload.made.clear()            # the stand-in's record of the payloads it made
        gc.collect()
        assert wp() is None
        # nothing of the runtime keeps a sent message's payload
        class Keeper(XPayload):
            pass
        k = Keeper({"a": 1})
        k.self = k
        wk = weakref.ref(k)
        assert K._SendXMsg(501002, 7, 8, k) > 0
        HANDED.clear()
        XPayload.made.clear()
        del k
        gc.collect()
        assert wk() is None
        # Python subclasses of the header and the message
        class MyH(H):
            pass
        class MyF(F):
            def _ToString(self):
                return "mine"
        h = MyH(5, 6, 501002, 501001)
        f = MyF(2, h)
        assert h.isValid and f.isValid and f.ToString() == "mine" and f.header is h
        f.ref = f
        wf = weakref.ref(f)
        del f, h
        gc.collect()
        assert wf() is None
    """)


@pytest.mark.lock_python  # hostile identifiers compare in code of their own, where they are kept
def test_hostile_arguments_never_crash_the_interpreter(snippet):
    # Objects whose every operation raises, integers beyond 64 bits, framework identifiers, classes
    # and payloads that fail their own queries, in every position of a request, a header and a
    # message: each call answers or raises a Python exception.
    res = run(snippet, """
        import itertools
        class Evil:
            def __getattr__(self, n): raise RuntimeError("attr " + n)
            def __eq__(self, o): raise RuntimeError("eq")
            def __hash__(self): raise RuntimeError("hash")
            def __bool__(self): raise RuntimeError("bool")
            def __index__(self): raise RuntimeError("index")
            def __str__(self): raise RuntimeError("str")
            __repr__ = __str__
        class EvilInt(int):
            def __eq__(self, o): raise RuntimeError("eq")
            def __hash__(self): raise RuntimeError("hash")
            def __format__(self, s): raise RuntimeError("format")
        class Huge(enum.IntEnum):
            H = 2**80
            N = -2**80
        class EvilTask(kubnip._IXTask):
            def __getattribute__(self, n): raise RuntimeError("task " + n)
        class EvilRC(IRCTask):
            taskUID = property(lambda self: 1 / 0)
        class EvilPayload(IXPayload):
            isValidPayload = property(lambda self: 1 / 0)
        ids = [None, 0, -1, 2**70, 1.5, "x", Evil(), EvilInt(501002), EvilInt(7), Huge.H, Huge.N, X.DontCare,
               X.Broadcast, X.MainTask, C.eCDontCare, L.eLDontCare, P.ePXTaskBroadcast, True]
        receivers = ids + [EvilTask(), EvilRC(), H, object()]
        payloads = [None, {1: 2}, EvilPayload(), Evil(), 5]
        survived = 0
        with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
            for r, l, c, p in itertools.product(receivers, ids, ids[:9], payloads):
                for call in (lambda: K._SendXMsg(r, l, c, p), lambda: K._BroadcastXMsg(l, c, p),
                             lambda: H(c, l, r, l), lambda: F(r, H(c, l, 501002, 501001), p)):
                    try:
                        call()
                    except Exception:
                        pass
                    survived += 1
        print("survived", survived)
    """, timeout=300)
    assert "survived" in res.stdout, res.stdout + res.stderr
