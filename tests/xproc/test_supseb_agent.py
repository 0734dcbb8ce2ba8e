"""The process agent: which termination notices it accepts and what it keeps of them (the supplied
data, or the child's exception in its public form), its text form, its clean-up, the interfaces it
and its connection implement, Python subclasses, and objects that were never constructed. Each case
runs in a fresh interpreter."""

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
from xp_helpers import *
from tarvikrte._rfw.fwssys.assys.ifs import takunu
pm = set_up()
"""


def printed_ok(res):
    """The snippet printed "ok" as a word of its own once done."""
    assert "ok" in res.stdout.split(), res.stdout + res.stderr


run = snippet_runner(PRELUDE, timeout=120, forbid=("Traceback", "leaked shared_memory"), verify=printed_ok)


def test_the_childs_exception_in_its_public_form(snippet):
    run(snippet, """
        fakes.RegisterHMCPTX(lambda x: ("public", type(x).__name__, x.code))
        ag = Agent(raises_value_error)
        assert ag._Start() and ag._Join()
        assert ag._xprocessException == ("public", "_PxsTSException", 55)
        assert ag._xprocessSuppliedData is None and ag._xprocessExitCode == 55
        fakes.RegisterHMCPTX(None)
        ag = Agent(returns, aliasn_="v")
        assert ag._Start(None) and ag._Join()
        assert ag._xprocessSuppliedData is None and ag._xprocessException is None and ag._isDone
        print("ok")
    """)


def test_which_notices_the_agent_accepts(snippet):
    run(snippet, """
        # while it holds its connection: accepted; the agent lets go of it
        ag = Agent(returns)
        conn = ag._XProcessAgent__xpc
        ag._OnPTerminated(S.ePDone, 0, "data")
        assert (ag._isDone, ag._xprocessExitCode, ag._xprocessSuppliedData) == (True, 0, "data")
        assert not ag._isAttachedToFW and ag._xprocessException is None
        ag._OnPTerminated(S.ePFailed, 9, "other")     # let go, not by command: ignored
        assert (ag._isDone, ag._xprocessExitCode) == (True, 0)
        ag._OnPTerminated(S.ePTermByCmd, 50, None)    # by command: accepted even now
        assert ag._isTerminatedByCmd and ag._xprocessExitCode == 50 and ag._xprocessSuppliedData is None
        conn._DetachFromFW()

        # an exception as the outcome goes to the exception, never to the supplied data
        ag = Agent(returns)
        conn = ag._XProcessAgent__xpc
        x = PSXcp(msg_="parent side", code_=49)
        ag._OnPTerminated(S.ePFailed, 49, x)
        assert ag._xprocessException is x and ag._xprocessSuppliedData is None and ag._isFailed
        conn._DetachFromFW()

        # a detached agent (no notice pending) ignores every notice but one by command
        ag = Agent(returns)
        ag._DetachFromFW()
        ag._OnPTerminated(S.ePDone, 0, "late")
        assert not ag._isDone and ag._xprocessSuppliedData is None and ag._xprocessExitCode == 51
        print("ok")
    """)


def test_text_forms(snippet):
    run(snippet, """
        ag = Agent(returns, aliasn_="tf", pname_="text form")
        assert str(ag) == ag.ToString() == text("eXProcessAgent_ToString_001", 2001, "tf", "text form", "-", "-", "-")
        assert ag._Start("r") and ag._Join()
        pid = ag._xprocessPID
        state = text("eXProcessAgent_ToString_002", "True", "PDone")
        assert str(ag) == text("eXProcessAgent_ToString_001", 2001, "tf", "text form", pid, "0:Success", state)
        print("ok")
    """)


def test_clean_up_keeps_the_results(snippet):
    run(snippet, """
        ag = Agent(returns)
        assert ag._Start([1, 2]) and ag._Join()
        ag.CleanUp()
        assert not ag._isAttachedToFW and ag._xprocessSuppliedData == [1, 2] and ag._isDone
        assert not ag._XProcessAgent__isInvalid
        # an agent cleaned up before its child ended lets go of the connection only
        ag = Agent(returns)
        conn = ag._XProcessAgent__xpc
        ag.CleanUp()
        assert not ag._isAttachedToFW and conn.isValid and ag._Start() is False
        conn._DetachFromFW()
        print("ok")
    """)


def test_interfaces_subclasses_and_unconstructed_objects(snippet):
    run(snippet, """
        ag = Agent(returns)
        conn = ag._XProcessAgent__xpc
        assert isinstance(ag, takunu._ISupseb) and isinstance(conn, takunu._IXProcConn)
        assert conn._xprocessAgent is ag
        ag._DetachFromFW()
        assert conn._xprocessAgent is None

        class MyAgent(Agent):
            pass
        for _ in range(3):
            a = MyAgent(adds, aliasn_="sub_")
            assert a._Start(1) and a._Join() and a._xprocessSuppliedData == 2
            del a
            gc.collect()

        for cls, op in ((Agent, "_isDone"), (Conn, "_GetPState"), (Conn, "isValid")):
            bare = cls.__new__(cls)
            try:
                v = getattr(bare, op)
                v() if callable(v) else v
            except TypeError:
                pass
            else:
                raise AssertionError((cls, op))
        try:
            Agent()
        except TypeError:
            pass
        else:
            raise AssertionError("an agent without its target")
        t = Target(returns)
        assert t.isValid and not Target(None).isValid
        print("ok")
    """)
