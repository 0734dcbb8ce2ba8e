"""The shared subsystem state: feature flags, disabled subsystems and their warnings, keyboard-
interrupt bookings, the main task, the run state, and the module functions.

The state is process-wide: every case runs in a fresh interpreter.
"""

import textwrap

import pytest
from kitbase import snippet_runner

PRELUDE = textwrap.dedent(
    """
    import contextlib, io, threading
    import tarvikrte
    from tarvik import ERtePolicyID as P
    from tarvikrte._rfw.fwssys.assys import pufum as S
    from tarvikrte._rfw.fwssys.assys.pufum import _Pufum, _SSC
    from tarvikrte._rfw.fwssys.assys.ifs.deznob import _HCSLZ
    from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _ESubSysID as I, _EDepInjCmd as C
    from tarvikrte._rfw.fwtdb.gilado import _EGilado as G
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode
    from tarvikrte._rfwa.gunim import _Gunim
    from tarvikrte_testing import fakes
    E = _SSC._ESSCF

    def captured(fn, *a, **kw):
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            res = fn(*a, **kw)
        return res, buf.getvalue()

    def code(name):
        return "XERR:" + str(_EFwErrorCode[name].toSInt) + "]"

    def policy(*p):
        _, out = captured(_Gunim._ConfigureRtePolicy, list(p))
        assert out == "", out

    FEATURES = ["_IsInternalQueueSupportEnabled", "_IsSelfExternalMessagingEnabled", "_IsAnonymousAddressingEnabled",
                "_IsNegativeDispatchFiltersEnabled", "_IsCustomPayloadSerDesEnabled",
                "_IsSenderExternalQueueSupportMandatory"]
    """
)


run = snippet_runner(PRELUDE, answer="result")


def test_loading_creates_the_runtime_configuration(snippet):
    run(snippet, """
        g = _Gunim._Gunim__sgltn
        assert g is not None and not g._isFrozen and S._GetRteConfig() is g is _Gunim._GetInstance()
        assert S._SSC._SSC__RTE_CFG is g
        names = ["_HMDivCF", "_IsRteCfgFrozen", "_IsLogRDConsoleSinkEnabled", "_IsLogRDActiveServiceRequired",
                 "_GetRteConfig", "_IsSubsysDisabled", "_WarnOnDisabledSubsys", "_IsSubsysTmrDisabled",
                 "_WarnOnDisabledSubsysTmr", "_IsSubsysMPDisabled", "_WarnOnDisabledSubsysMP",
                 "_IsSubsysMPXcpTrackingDisabled", "_IsSubsysMsgDisabled", "_WarnOnDisabledSubsysMsg", "_BookKBI",
                 "_IsInternalQueueSupportEnabled", "_IsSenderExternalQueueSupportMandatory",
                 "_IsCustomPayloadSerDesEnabled", "_IsAutoCreateClusterEnabled", "_IsAnonymousAddressingEnabled",
                 "_IsSelfExternalMessagingEnabled", "_IsNegativeDispatchFiltersEnabled"]
        assert all(callable(getattr(S, n)) for n in names) and len(names) == 22
    """)


def test_feature_flags(snippet):
    run(snippet, """
        assert [(m.name, int(m)) for m in E] == [
            ("eSubsysTmrMgr", 2), ("eIntQueueSupport", 4), ("eSelfExtMessaging", 8), ("eAutoCreateCluster", 16),
            ("eAnonymousAddressing", 32), ("eCustomPayloadSerDes", 64), ("eNegativeDispatchFilters", 128),
            ("eMandatorySenderExtQueue", 256)] and E.eNone == 0
        assert E.eNegativeDispatchFilters._compactName == "NegativeDispatchFilters" and E.eNone._compactName == "None"
        BM = _SSC._SSC__SUBSYSTEM_CONFIG_BM
        assert BM is E.eAutoCreateCluster
        T = E._ESSCF__IsSubsysFlagSet
        import enum
        class Other(enum.IntFlag):
            x = 16
        for mask, flags, expected in [(16, E.eAutoCreateCluster, False), (BM, [E.eAutoCreateCluster], True),
                                      (BM, [E.eAutoCreateCluster, E.eIntQueueSupport], False), (BM, [], True),
                                      (BM, E.eAutoCreateCluster | E.eAnonymousAddressing, True),
                                      (BM, Other.x, False), (BM, 16, False), (None, [], False)]:
            assert T(mask, flags) is expected, (mask, flags)
        assert E._IsAutoCreateClusterSet(BM) and not E._IsSubsysTmrMgrSet(BM) and not E._IsIntQueueSupportSet(BM)
        assert E._IsIntQueueSupportSet(eSubsysMask_=E.eIntQueueSupport | E.eSelfExtMessaging)

        # Built in: cluster creation, under every policy; no timer; the others need messaging,
        # which is enabled, and are not built in.
        for disabled in (False, True):
            if disabled:
                policy(P.eDisableSubSystemMessaging)
            assert _SSC._IsSubsysXMsgEnabled() is (not disabled)
            assert _SSC._IsAutoCreateClusterEnabled() is S._IsAutoCreateClusterEnabled() is True
            assert _SSC._IsSubsysTmrConfigured() is False and S._IsSubsysTmrDisabled() is True
            assert all(getattr(_SSC, f)() is getattr(S, f)() is False for f in FEATURES)
    """)


def test_feature_flags_read_the_current_configuration(snippet):
    run(snippet, """
        assert _SSC._IsSubsysXmpEnabled() and not _SSC._IsSubsysXmpXcpTrackingDisabled()
        policy(P.eDisableSubSystemMultiProcessing)
        assert not _SSC._IsSubsysXmpEnabled() and _SSC._IsSubsysXmpXcpTrackingDisabled()
        assert S._IsSubsysMPDisabled() and S._IsSubsysMPXcpTrackingDisabled()
        # A configuration cleaned up and made anew is the one asked from then on.
        _Gunim._GetInstance().CleanUp()
        assert _SSC._IsSubsysXmpEnabled() and not S._IsSubsysMPDisabled()
        policy(P.eDisableSubSystemMessaging)
        assert not _SSC._IsSubsysXMsgEnabled() and S._IsSubsysMsgDisabled() and _SSC._SSC__RTE_CFG is _Gunim._GetInstance()
    """)


def test_runtime_configuration_shortcuts(snippet):
    run(snippet, """
        assert not S._IsRteCfgFrozen() and S._IsLogRDConsoleSinkEnabled() and not S._IsLogRDActiveServiceRequired()
        import socket
        s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
        _Gunim._ConfigureRtePolicy([P.eDisableLogRDConsoleSink, P.eEnableLogRDTcpSink], fwrdTcpSinkPort_=port)
        assert not S._IsLogRDConsoleSinkEnabled() and S._IsLogRDActiveServiceRequired()
        _Gunim._GetInstance(True)
        assert S._IsRteCfgFrozen()
    """)


def test_disabled_subsystems(snippet):
    run(snippet, """
        for value in (400, "eMsg", None, P.eDisableSubSystemMessaging):
            res, out = captured(S._IsSubsysDisabled, value)
            assert res is True and out == ""
            res, out = captured(S._WarnOnDisabledSubsys, value)
            assert res is True and out == ""
        for member in (I.eCore, I.eLogging, I.eIPC, I.eSupervisor, I.eErrH, I.eMsg, I.eMP):
            assert captured(S._WarnOnDisabledSubsys, member) == (False, "")
        assert _Pufum._Pufum__lstWng is None  # enabled subsystems leave no record

        # Timers: never configured. The check never logs nor records; the first warning logs.
        assert captured(S._IsSubsysDisabled, I.eTmr) == (True, "") and _Pufum._Pufum__lstWng is None
        res, out = captured(S._WarnOnDisabledSubsysTmr)
        assert res and code("UE_00239") in out and "The timer subsystem is not configured." in out, out
        assert captured(S._WarnOnDisabledSubsysTmr) == (True, "")
        res, out = captured(S._WarnOnDisabledSubsys, I.eTmr, bForce_=True, annexID_=G.eMisc_Main)
        assert res and "The timer subsystem is not configured: Main" in out, out
        res, out = captured(_Pufum._WarnOnDisabledSubsys, I.eTmr, True, "not a text identifier")
        assert res and "The timer subsystem is not configured.\\x1b" in out, out
        assert _Pufum._Pufum__lstWng == [300]

        # Messaging and multiprocessing disabled by policy: each reported on its own.
        policy(P.eDisableSubSystemMessaging, P.eDisableSubSystemMultiProcessing)
        assert S._IsSubsysMsgDisabled() and S._IsSubsysMPDisabled() and _Pufum._Pufum__lstWng == [300]
        res, out = captured(S._WarnOnDisabledSubsysMsg, annexID_=G.eMisc_Main)
        assert res and code("UE_00241") in out and "The messaging subsystem is disabled: Main" in out, out
        assert captured(S._WarnOnDisabledSubsysMsg) == (True, "")
        res, out = captured(S._WarnOnDisabledSubsysMP)
        assert res and code("UE_00240") in out, out
        assert _Pufum._Pufum__lstWng == [300, 400, 500]

        # De-inject forgets the warnings: each is reported once more.
        _Pufum._DepInjection(C.eDeInject)
        assert _Pufum._Pufum__lstWng is None
        assert code("UE_00241") in captured(S._WarnOnDisabledSubsysMsg)[1]
    """)


def test_keyboard_interrupt_bookings(snippet):
    run(snippet, """
        res, out = captured(S._BookKBI, "interrupted while joining")
        assert res == 1 and "interrupted while joining" in out and "WNG" in out, out
        assert captured(S._BookKBI, "quiet", True) == (2, "")
        assert captured(_Pufum._BookKBI, wngMsg_="x", bIgnoreWng_=True) == (3, "")
        _Pufum._DepInjection(C.eDeInject)
        assert _Pufum._Pufum__numKBI == 3
        for cmd in (C.eInject, C.eReInject, C.eFinalize, C.eDontCare):
            _Pufum._DepInjection(cmd)
            assert _Pufum._Pufum__numKBI == 0
            assert captured(S._BookKBI, "x", True) == (1, "")
        _Pufum._DepInjection("not a command")
        assert _Pufum._Pufum__numKBI == 1
    """)


def test_main_task(snippet):
    run(snippet, """
        class Task:
            def __init__(self): self.attached = True
            @property
            def isAttachedToFW(self): return self.attached
        assert _Pufum._GetMainXTask() is None
        t = Task()
        _Pufum._SetMainXTask(t)
        assert _Pufum._GetMainXTask() is t
        t.attached = False
        assert _Pufum._GetMainXTask() is None
        t.attached = True
        assert _Pufum._GetMainXTask() is None  # forgotten
        _Pufum._SetMainXTask(t)
        _Pufum._SetMainXTask(mainXT_=None)
        assert _Pufum._GetMainXTask() is None
        _Pufum._SetMainXTask(object())  # no attachment query: gone at the look-up
        assert _Pufum._GetMainXTask() is None
        _Pufum._SetMainXTask(t)
        _Pufum._DepInjection(C.eInject)
        assert _Pufum._GetMainXTask() is t
        _Pufum._DepInjection(C.eDeInject)
        assert _Pufum._GetMainXTask() is None
    """)


# Application code that the share lock's operations reach: the main task's attachment query, the
# drop of a main task (its finaliser), the console that a warning or a booking's line goes to.
# Each case's code waits, inside, for another thread to take the share lock (a read of the warned
# subsystems), so it fails whenever that code runs under the lock.
_APPLICATION_CODE = {
    "attachment query": """
        class Task:
            @property
            def isAttachedToFW(self):
                other_thread_takes_the_share_lock()
                return True
        t = Task()
        _Pufum._SetMainXTask(t)
        assert _Pufum._GetMainXTask() is t
    """,
    "task found detached": """
        class Task:
            @property
            def isAttachedToFW(self): return False
            def __del__(self): other_thread_takes_the_share_lock()
        _Pufum._SetMainXTask(Task())
        assert _Pufum._GetMainXTask() is None
    """,
    "task replaced": """
        class Task:
            def __del__(self): other_thread_takes_the_share_lock()
        _Pufum._SetMainXTask(Task())
        _Pufum._SetMainXTask(None)
    """,
    "task de-injected": """
        class Task:
            def __del__(self): other_thread_takes_the_share_lock()
        _Pufum._SetMainXTask(Task())
        _Pufum._DepInjection(C.eDeInject)
    """,
    "warning line": """
        with console_taking_the_share_lock():
            assert S._WarnOnDisabledSubsysTmr()
    """,
    "booking line": """
        with console_taking_the_share_lock():
            assert S._BookKBI("interrupted") == 1
    """,
}


@pytest.mark.parametrize("case", list(_APPLICATION_CODE))
def test_application_code_runs_without_the_share_lock(snippet, case):
    run(snippet, """
        taken = []
        def other_thread_takes_the_share_lock():
            done = threading.Event()
            threading.Thread(target=lambda: (_Pufum._Pufum__lstWng, done.set()), daemon=True).start()
            taken.append(done.wait(30))

        @contextlib.contextmanager
        def console_taking_the_share_lock():
            class Console(io.StringIO):
                def write(self, text):
                    other_thread_takes_the_share_lock()
                    return super().write(text)
            with contextlib.redirect_stdout(Console()), contextlib.redirect_stderr(Console()):
                yield
    """ + _APPLICATION_CODE[case] + """
        assert taken and all(taken), taken
    """)


def test_share_lock_stays_one_lock_across_injections(snippet):
    # An injection while a thread holds the share lock: the next thread still waits for that holder
    # (a lock made anew would let it in beside the holder).
    run(snippet, """
        from kitbase import stays_false
        inside, go = threading.Event(), threading.Event()
        def holder():
            inside.set()
            assert go.wait(60)
        th = threading.Thread(target=lambda: fakes.HoldPufumLockWhile(holder), daemon=True)
        th.start()
        assert inside.wait(30)
        _Pufum._DepInjection(C.eInject)
        done = threading.Event()
        other = threading.Thread(target=lambda: (_Pufum._SetMainXTask(None), done.set()), daemon=True)
        other.start()
        assert stays_false(done.is_set, 0.5), "a thread went in beside the share lock's holder"
        go.set()
        assert done.wait(30)
        th.join(30)
        other.join(30)
    """)


def test_run_state(snippet):
    run(snippet, """
        rs = S._HMDivCF()
        assert type(rs) is _HCSLZ and _Pufum._HMDivCE() is rs and S._HMDivCF() is rs
        assert [getattr(rs, q)() for q in ("_HMLZAA", "_HMLZAB", "_HMLZAC", "_HMLZAD", "_HMLZAE", "_HMLZAF",
                                           "_HMLZAG", "_HMLZAH", "_HMLZAJ", "_HMLZAK")] == [False] * 9 + [None]
        assert fakes.RunStateAnswers() == (False,) * 9 + (None,)

        class RunState(fakes.RunState):
            def _HMLZAC(self): return True
            def _HMLZAG(self): return True
            def _HMLZAK(self): return "phase"
        real = RunState()
        _Pufum._HMDivCG(real)
        assert S._HMDivCF() is real
        # C++ callers see the registered run state's answers.
        assert fakes.RunStateAnswers() == (False, False, True, False, False, False, True, False, False, "phase")

        # Unchecked: whatever is registered is answered; C++ callers see the default answers for
        # an object without a run state of its own.
        other = object()
        _Pufum._HMDivCG(rs_=other)
        assert S._HMDivCF() is other and fakes.RunStateAnswers() == (False,) * 9 + (None,)
    """)


def test_run_state_interface(snippet):
    run(snippet, """
        import abc
        rs = _HCSLZ()
        assert isinstance(_HCSLZ, abc.ABCMeta) and _HCSLZ.__slots__ == ()
        try:
            rs.extra = 1
        except AttributeError:
            pass
        else:
            raise AssertionError("the interface has no field set")
        for _ in range(3):
            assert rs._HMLZAJ() is False and rs._HMLZAK() is None
        try:
            rs._HMLZAA(1)
        except TypeError:
            pass
        else:
            raise AssertionError("queries take no argument")
        class Mine(_HCSLZ):
            def _HMLZAA(self): return True
        m = Mine()
        assert m._HMLZAA() and not m._HMLZAB() and isinstance(m, _HCSLZ)
    """)
