"""Creating and starting a child process: the agent's and the connection's refusals with their codes
(never a crash), the alias and name rules, the process UID and its confirmation, and that a refused
or failed creation leaves no named block behind. A failed token write never ends a child as a
success. Each case runs in a fresh interpreter."""

import pytest

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from xp_helpers import *
"""


run = snippet_runner(PRELUDE, timeout=120, forbid=("Traceback", "leaked shared_memory"))


@pytest.mark.parametrize("kwargs, code, tid, arg", [
    ({"aliasn_": "a b"}, "UE_00248", "eLogMsg_Latupin_TID_013", "a b"),
    ({"aliasn_": ""}, "UE_00248", "eLogMsg_Latupin_TID_013", ""),
    ({"pname_": "   "}, "UE_00246", "eLogMsg_Latupin_TID_004", "   "),
    ({"pname_": 5}, "UE_00246", "eLogMsg_Latupin_TID_004", 5),
    ({"maxSDSize_": 1}, "UE_00252", None, None),
    ({"maxSDSize_": "big"}, "UE_00252", None, None),
    ({"maxSDSize_": 2 ** 40}, "UE_00252", None, None),
    ({"target_": 42}, "UE_00034", None, None),
    ({"target_": None}, "UE_00034", None, None),
], ids=["alias-blank-inside", "alias-empty", "name-blank", "name-number", "size-small", "size-text", "size-huge",
        "target-number", "target-none"])
def test_bad_input_is_refused_with_its_code(snippet, kwargs, code, tid, arg):
    out = run(snippet, f"""
        set_up()
        kw = dict(target_=returns, **{kwargs!r}) if "target_" not in {kwargs!r} else {kwargs!r}
        ag = Agent(**kw)
        assert ag._XProcessAgent__isInvalid and not ag._isAttachedToFW
        assert ag._Start() is False and ag._Join() is False and ag._Terminate() is False
        assert ag._xprocessExitCode is None and ag._isTerminated is False
        assert str(ag) == text("eXProcessAgent_ToString_001", *"-" * 6)
        # a refused creation takes no process UID (the checks come first)
        ok = Agent(returns)
        assert ok._XProcessAgent__uid == 2001 and ok._xprocessAliasName == text("eMisc_TNPrefix_Process") + "1"
        ok._DetachFromFW()
        print("EXPECT", code({code!r}))
        if {tid!r}:
            print("EXPECT", text({tid!r}, {arg!r}))
    """)
    for line in out.splitlines():
        if line.startswith("EXPECT "):
            assert line[7:] in out.replace(line, ""), (line, out)


def test_names_aliases_and_uids(snippet):
    run(snippet, """
        pm = set_up()
        prefix = text("eMisc_TNPrefix_Process")
        a = Agent(returns)
        b = Agent(returns, aliasn_="job_")
        c = Agent(returns, aliasn_="job", pname_="  padded name ")
        assert (a._xprocessAliasName, b._xprocessAliasName, c._xprocessAliasName) == (prefix + "1", "job_2", "job")
        assert (a._XProcessAgent__uid, b._XProcessAgent__uid, c._XProcessAgent__uid) == (2001, 2002, 2003)
        assert c._xprocessName == "padded name" and a._xprocessName.startswith("Process")
        assert [p for _, p in pm.added] == [-2001, -2002, -2003]   # registered unconfirmed
        assert a._xprocessPID is None
        assert a._Start() is True and a._xprocessPID == a._XProcessAgent__xpc._Latupin__h.pid
        assert a._XProcessAgent__xpc._StartProcess() is False          # started once only
        assert a._Join()
        for ag in (b, c):
            ag._DetachFromFW()
        print("ok")
    """)


def test_an_unconfirmed_process(snippet):
    run(snippet, """
        class Unconfirming(ProcessManager):
            def _AddProcess(self, conn, puid):
                conn._PcSetSizerim(self.proxy)
                return True
        set_up(Unconfirming())
        ag = Agent(returns)
        conn = ag._XProcessAgent__xpc
        assert conn._xprocessUID == 0 and ag._XProcessAgent__uid == 0
        assert "uid=None" in str(ag) and "pid=-" in str(ag) and "state=[-]" in str(ag)
        conn._ConfirmPUID()
        assert conn._xprocessUID == 2001
        conn._ConfirmPUID()
        assert conn._xprocessUID == 0
        ag._DetachFromFW()
        assert conn._xprocessUID is None and not conn.isValid
        print("ok")
    """)


def test_a_refused_registration_leaves_nothing(snippet):
    out = run(snippet, """
        pm = set_up(ProcessManager(refuse=True))
        before = own_blocks()
        ag = Agent(returns)
        assert ag._XProcessAgent__isInvalid and len(pm.added) == 1
        conn = pm.added[0][0]
        assert not conn.isValid and conn._Latupin__t is None and own_blocks() == before
        print("done")
    """)
    assert "ERR" not in out and "WNG" not in out, out


def test_a_start_outside_normal_mode_is_refused(snippet):
    out = run(snippet, """
        pm = set_up()
        ag = Agent(returns)
        pm.proxy.normal = False
        assert ag._Start() is False
        assert ag._isAttachedToFW and not ag._isStarted
        conn = ag._XProcessAgent__xpc
        print("EXPECT", text("eLogMsg_Bomizap_TID_003", f"{conn._processAliasName}:None"))
        pm.proxy.normal = True
        ag._DetachFromFW()
    """)
    expect = next(ln for ln in out.splitlines() if ln.startswith("EXPECT "))[7:]
    assert out.count(expect) == 2, out


def test_creation_without_the_framework(snippet):
    out = run(snippet, """
        from tarvikrte._rfwa.gunim import _Gunim
        from tarvik import ERtePolicyID as P
        dev_logging()
        # no process manager installed: no agent, silently
        _Gunim._GetInstance(True)
        ag = Agent(returns)
        assert ag._XProcessAgent__isInvalid
        print("SILENT-END")
    """)
    assert "WNG" not in out and "ERR" not in out, out
    out = run(snippet, """
        dev_logging()
        ag = Agent(returns)            # before the start froze the runtime configuration
        assert ag._XProcessAgent__isInvalid and ag._Start() is False and ag._isTerminated is False
        assert str(ag) == text("eXProcessAgent_ToString_001", *"-" * 6)
        print("EXPECT", text("eLogMsg_XProcessAgent_001"))
    """)
    expect = next(ln for ln in out.splitlines() if ln.startswith("EXPECT "))[7:]
    assert out.count(expect) == 2, out
    out = run(snippet, """
        from tarvikrte._rfwa.gunim import _Gunim
        from tarvik import ERtePolicyID as P
        dev_logging()
        _Gunim._ConfigureRtePolicy([P.eDisableSubSystemMultiProcessing])
        for _ in range(3):             # disabled: reported once, and before any other check
            assert Agent(returns)._XProcessAgent__isInvalid
        print("EXPECT", code("UE_00240"))
        print("EXPECT", text("eMisc_Shared_Disabled_Subsys_MP"))
    """)
    for line in (ln for ln in out.splitlines() if ln.startswith("EXPECT ")):
        assert out.count(line[7:]) == 2, out
    assert text_of("eLogMsg_XProcessAgent_001") not in out, out


def text_of(tid):
    import xp_helpers
    return xp_helpers.text(tid)


def test_the_host_process_object_failing_leaves_no_block(snippet):
    # Creating the host's process object raises: the error reaches the caller, the token and the
    # record made for the child are released first.
    run(snippet, """
        import multiprocessing
        class Refusing(multiprocessing.Process):
            def __init__(self, *a, **k):
                raise OSError("no more processes")
        multiprocessing.Process = Refusing
        set_up()
        before = own_blocks()
        try:
            Agent(returns)
        except OSError as e:
            assert str(e) == "no more processes"
        else:
            raise AssertionError("the host's error was swallowed")
        assert own_blocks() == before
        print("ok")
    """)


def test_a_host_process_object_without_a_byte_key_is_refused(snippet):
    out = run(snippet, """
        import multiprocessing
        class Keyless(multiprocessing.Process):
            @property
            def authkey(self):
                return "not bytes"
        multiprocessing.Process = Keyless
        set_up()
        before = own_blocks()
        ag = Agent(returns, aliasn_="keyless")
        assert ag._XProcessAgent__isInvalid and own_blocks() == before
        print("EXPECT", code("UE_00250"))
        print("EXPECT", text("eLogMsg_Latupin_TID_018", "keyless"))
    """)
    for line in (ln for ln in out.splitlines() if ln.startswith("EXPECT ")):
        assert out.count(line[7:]) == 2, out


def test_an_unpicklable_target_under_spawn_raises_the_hosts_error(snippet):
    run(snippet, """
        import multiprocessing, pickle
        multiprocessing.set_start_method("spawn")
        set_up()
        local = lambda: 1
        ag = Agent(local)
        try:
            ag._Start()
        except (pickle.PicklingError, AttributeError, TypeError):
            pass
        else:
            raise AssertionError("a target that cannot be serialised was started")
        assert ag._isAttachedToFW and not ag._isStarted
        ag._DetachFromFW()
        assert not ag._isAttachedToFW and ag._xprocessExitCode == 51
        print("ok")
    """)


@pytest.mark.parametrize("tracking", [True, False], ids=["tracking", "no-tracking"])
def test_a_failed_write_never_ends_the_child_as_a_success(snippet, tracking):
    # The supplied data is too large for the child's limit: the write fails. With tracking the
    # token holds the write's exception in place of the exit data; without, it holds nothing, and
    # the write's exception records nothing: the child still ends with the write's failure status.
    out = run(snippet, f"""
        from tarvik import ERtePolicyID as P
        set_up(policies=None if {tracking!r} else [P.eDisableExceptionTrackingOfChildProcesses])
        ag = Agent(returns_big, maxSDSize_=1024)
        assert ag._Start(4096)
        popen = ag._XProcessAgent__xpc._Latupin__h._popen
        assert ag._Join() and ag._isFailed
        assert popen.returncode == 47 and ag._xprocessExitCode == 47, (popen.returncode, ag._xprocessExitCode)
        assert ag._xprocessException is None and ag._xprocessSuppliedData is None
        print("EXPECT", code("UE_00254" if {tracking!r} else "UE_00253"))
    """)
    for line in (ln for ln in out.splitlines() if ln.startswith("EXPECT ")):
        assert out.count(line[7:]) == 2, out
