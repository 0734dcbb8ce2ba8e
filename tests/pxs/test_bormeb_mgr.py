"""The token manager: supplied-data sizes, token names, creating and opening tokens and installing
the process's guide. Without a guide installed (as in this process) the size check answers with
the limits every guide has; the cases that install one run in an interpreter of their own."""

import os
import re
import textwrap

import pytest

from pxs_helpers import SHM_DIR, E, Mgr, TSXcp, token_class, no_block_left_behind  # noqa: F401
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti
from kitbase import SNIPPET_PREAMBLE, snippet_runner

MAX_SD = 2146435072


def text(tid, *args):
    return _Runuti.GetText(getattr(_EGilado, tid)).format(*args)


@pytest.mark.parametrize(
    "size, answer, valid",
    [
        (None, 10240, True), (4, 4, True), (MAX_SD, MAX_SD, True), (10240, 10240, True), (True, True, False),
        (3, 3, False), (0, 0, False), (-1, -1, False), (MAX_SD + 1, MAX_SD + 1, False), (2**70, 2**70, False),
        (100.0, 100.0, False), ("100", "100", False),
    ],
)
def test_check_supplied_data_size(size, answer, valid):
    got, msg = Mgr.CheckSuppliedDataSize(size)
    assert got == answer and type(got) is type(answer)
    assert msg == (None if valid else text("eLogMsg_PxsTokenMgr_TID_005", str(size), 4, MAX_SD))


def test_without_a_guide():
    assert Mgr.IsXcpTrackingDisabled() is False
    assert Mgr() is not None  # an instance has no effect


def test_token_names():
    pid = os.getpid()
    names = [Mgr._FwPxsTokenMgr__MakeTokenName(p) for p in (2001, -2002, True) for _ in range(300)]
    pattern = re.compile(rf"nubot_{pid}_(2001|-2002|1)__\d\d_\d\d_\d\d__\d\d\d$")
    assert all(pattern.match(n) for n in names), [n for n in names if not pattern.match(n)][:3]


@pytest.mark.parametrize("name", [None, "", "   ", "\t\n", 42, b"nubot_x"])
def test_open_refuses_names_before_touching_a_block(name):
    with pytest.raises(TSXcp) as info:
        Mgr.OpenToken(name)
    # the class-wide maximum is not in force here: only the type tells
    assert info.value.args == ("_PxsTSException",)


def test_open_a_block(snippet):
    res = snippet(textwrap.dedent("""
        import os, sys
        from pxs_helpers import *
        from tarvikrte._rfw.fwtdb.gilado import _EGilado
        from tarvikrte._rfw.fwtdb.runuti import _Runuti
        def text(tid, *a):
            return _Runuti.GetText(getattr(_EGilado, tid)).format(*a)
        Xcp._DepInjection(9728)   # messages in force, as in a parent with tracking on
        T = token_class()
        name = Mgr._FwPxsTokenMgr__MakeTokenName(2001)
        block = T(name, True, 200)
        tok = Mgr.OpenToken("  " + name + " ")
        assert isinstance(tok, T) and tok._tokenName == name and tok.size == 200
        tok._Close()
        for bad in ("", "  ", None, 7):
            try:
                Mgr.OpenToken(bad)
            except TSXcp as e:
                assert e.code == E.eOpenRteToken and e.message == text("eLogMsg_PxsTokenMgr_TID_003", str(bad)).strip()
        block._CloseUnlink()
        try:
            Mgr.OpenToken(name)
        except TSXcp as e:
            assert e.code == E.eOpenRteToken and e.message.startswith(text("eLogMsg_PxsTokenMgr_TID_004", name, "FileNotFoundError", "")[:30])
            assert isinstance(e.__cause__, FileNotFoundError)
            print("missing")
    """))
    assert res.returncode == 0, res.stdout + res.stderr
    assert "missing" in res.stdout and "leaked" not in res.stderr


# What reaches the host's resource tracker, read from the tracker's pipe: a tracker runs, and the
# process's end of its pipe is swapped for one the snippet reads (the host's own writes land there
# too), so that the line a block's maker or remover writes and the host's call are both seen.
TRACKER_TAP = """
    from pxs_helpers import *
    import multiprocessing.resource_tracker as rt
    rt.ensure_running()
    tap, rt._resource_tracker._fd = os.pipe()
    os.set_blocking(tap, False)
    def told():
        try:
            data = os.read(tap, 1 << 16).decode()
        except BlockingIOError:
            return []
        return [line for line in data.splitlines() if not line.startswith("PROBE:")]
"""

# A block is registered at the host's resource tracker once, by the process that makes it; opening
# it by name (a child's entry) registers nothing, and its removal through either view tells the
# tracker once. The opened view is the host's own: name, size, bytes and close work as for any
# shared memory, in the process itself and in a forked child (which writes its outcome through it).
OPEN_UNTRACKED = TRACKER_TAP + """
    T = token_class()
    name = Mgr._FwPxsTokenMgr__MakeTokenName(2001)
    block = T(name, True, 200)
    block.buf[:3] = b"abc"
    assert told() == [f"REGISTER:/{name}:shared_memory"]
    tok = Mgr.OpenToken(name)
    assert isinstance(tok, T) and (tok.name, tok._tokenName, tok.size) == (name, name, 200)
    assert bytes(tok.buf[:3]) == b"abc" and repr(tok) == f"_FwPxsToken({name!r}, size=200)"
    def child_writes():
        t = Mgr.OpenToken(name)
        t.buf[3:6] = b"def"
        t._Close()
        return t.buf is None and t._fd == -1
    assert in_forked_child(child_writes) == 0
    assert bytes(block.buf[:6]) == b"abcdef" and told() == []
    fd = tok._fd
    tok._CloseUnlink()
    assert tok.buf is None and tok._mmap is None and tok._fd == -1 and name not in os.listdir(SHM_DIR)
    try:
        os.fstat(fd)
    except OSError:
        pass
    else:
        raise AssertionError("the descriptor is still open")
    block._CloseUnlink()          # the name is gone already: nothing more reaches the tracker
    assert told() == [f"UNREGISTER:/{name}:shared_memory"]
    try:
        Mgr.OpenToken(name)
    except TSXcp as e:
        assert isinstance(e.__cause__, FileNotFoundError) and e.__cause__.filename == "/" + name
        print("missing")
"""


def test_opening_a_block_registers_nothing_at_the_resource_tracker(snippet):
    res = snippet(textwrap.dedent(OPEN_UNTRACKED), preamble=True)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "missing" in res.stdout, out
    assert "leaked" not in out and "Traceback" not in out and "KeyError" not in out, out


# A tracker that has ended (its pipe refuses the line) is started anew by the host, and the block
# made meanwhile is registered there: left behind at exit, that tracker removes it and says so.
def test_a_block_made_after_the_tracker_ended_reaches_the_new_tracker(snippet):
    res = snippet(textwrap.dedent("""
        from pxs_helpers import *
        import signal
        import multiprocessing.resource_tracker as rt
        rt.ensure_running()
        first = rt._resource_tracker._pid
        os.kill(first, signal.SIGKILL)
        os.waitpid(first, 0)
        name = Mgr._FwPxsTokenMgr__MakeTokenName(2002)
        block = token_class()(name, True, 64)
        assert rt._resource_tracker._pid not in (None, first)
        block._Close()
        print(name)
    """), preamble=True)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    name = res.stdout.split()[-1]
    assert "relaunching" in res.stderr and "leaked shared_memory" in res.stderr, out
    assert name not in os.listdir(SHM_DIR)


# A block whose registration fails is removed again: its maker never gets the token that would
# remove it.
REFUSED_REGISTRATION = """
        import multiprocessing.resource_tracker as rt
        def refuse(name, rtype):
            raise OSError("no tracker")
        rt._resource_tracker, rt.register = None, refuse
        name = Mgr._FwPxsTokenMgr__MakeTokenName(2003)
        try:
            token_class()(name, True, 64)
        except OSError as e:
            assert str(e) == "no tracker"
        else:
            raise AssertionError("a token was made without its registration")
        assert name not in os.listdir(SHM_DIR)
        print("removed")
"""


def test_a_block_whose_registration_fails_is_removed(snippet):
    res = snippet("from pxs_helpers import *\n" + textwrap.dedent(REFUSED_REGISTRATION), preamble=True)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "removed" in res.stdout, out


PRELUDE = SNIPPET_PREAMBLE + """
import stat
from pxs_helpers import *
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti
def text(tid, *a):
    return _Runuti.GetText(getattr(_EGilado, tid)).format(*a)
"""


run = snippet_runner(PRELUDE, forbid=("leaked shared_memory",), answer="stdout")


def test_injection(snippet):
    run(snippet, """
        assert Mgr._DepInjection(Cmd.eDeInject) is True and Guide._mstr is None
        assert Mgr._DepInjection(Cmd.eInject) is True
        g = Guide._mstr
        assert g._isTrackingProcessXcp and Xcp._PxsException__MAX_XPS == 9728
        assert Mgr.IsXcpTrackingDisabled() is True   # true while tracking is ON (the name is inverted)
        assert Mgr._DepInjection(Cmd.eFinalize) is True    # the same switch: found in place
        assert Mgr._DepInjection(Cmd.eReInject, True) is False  # another switch: nothing injected
        assert Mgr._DepInjection(Cmd.eDeInject) is True and Guide._mstr is g  # never removed
        assert Mgr._DepInjection(Cmd.eInject) is True and Guide._mstr is g
        for bad in (None, 1, "eInject"):
            try:
                Mgr._DepInjection(bad)
            except TypeError:
                continue
            raise AssertionError(bad)
    """)


def test_injection_with_tracking_off(snippet):
    run(snippet, """
        assert Mgr._DepInjection(Cmd.eInject, True) is True
        assert not Guide._mstr._isTrackingProcessXcp and Xcp._PxsException__MAX_XPS is None
        assert Mgr.IsXcpTrackingDisabled() is False
        # parent-side exceptions still carry their message and code
        x = PSXcp("m", E.eCreateRteToken)
        assert (x.message, x.code) == ("m", E.eCreateRteToken)
    """)


def test_injection_finding_a_guide_built_elsewhere(snippet):
    run(snippet, """
        Guide(True)          # registered outside the injection
        assert Mgr._DepInjection(Cmd.eInject, False) is False
        assert Mgr._DepInjection(Cmd.eInject, True) is True
    """)


def test_create_token(snippet):
    out = run(snippet, """
        Mgr._DepInjection(Cmd.eInject)
        g = Guide._mstr
        for size, expected in ((None, g._GetProcessPayloadSize()), (100, g._headerSize + 10240),
                               (50000, g._headerSize + 512 + 50000)):
            tok = Mgr.CreateToken(2001, size)
            assert tok.size == expected and bytes(tok.buf[:g._headerSize]) == g._initialPayload
            assert stat.S_IMODE(os.stat(os.path.join(SHM_DIR, tok._tokenName)).st_mode) == 0o600
            tok._CloseUnlink()

        # sizes no token may have, and UIDs that are no integers, create nothing
        before = own_blocks()
        for puid, size in ((2001, 0), (2001, 3), (2001, 2**40), (2001, "big"), ("2001", None), (None, None), (2.5, 10)):
            try:
                Mgr.CreateToken(puid, size)
            except PSXcp as e:
                assert e.code == E.eCreateRteToken and e.message
                continue
            raise AssertionError((puid, size))
        assert own_blocks() == before

        # a name that is taken: the host refuses to create it again, and the block stays its owner's
        for _ in range(10000):
            first = Mgr.CreateToken(2002)
            try:
                second = Mgr.CreateToken(2002)
            except PSXcp as e:
                assert e.code == E.eCreateRteToken
                assert e.message.endswith(text("eLogMsg_PxsTokenMgr_TID_002", first._tokenName).strip())
                assert isinstance(e.__cause__, FileExistsError)
                assert first._IsReadyToLoad() is E.eDontCare
                first._CloseUnlink()
                print("taken")
                break
            first._CloseUnlink()
            second._CloseUnlink()
    """)
    assert "taken" in out


def test_create_token_without_a_guide(snippet):
    out = run(snippet, """
        try:
            Mgr.CreateToken(2001)
        except PSXcp as e:
            assert e.code == E.eCreateRteToken and e.message
            print("refused")
    """)
    assert "refused" in out
