"""The result token: its byte format, the child-side write, the parent-side readiness check and
read, and the removal of its named block. The token reads the process's guide singleton, so every
case runs in an interpreter of its own that installs it (the token manager's injection)."""


import pytest

from pxs_helpers import no_block_left_behind  # noqa: F401
from kitbase import SNIPPET_PREAMBLE, snippet_runner

PRELUDE = SNIPPET_PREAMBLE + """
import pickle, stat
from pxs_helpers import *
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti
def text(tid, *args):
    return _Runuti.GetText(getattr(_EGilado, tid)).format(*args)
PREFIX = text("eLogMsg_PxsException_TID_009", os.getpid())
T = token_class()
def check(x, message, code=E.eWriteRteToken):
    # with exception tracking off a child-side exception records nothing (the child then takes its
    # exit status from the failure itself)
    assert isinstance(x, TSXcp)
    if TRACKING_DISABLED:
        assert (x.message, x.code) == (None, None)
    else:
        assert (x.message, x.code) == (message, code)
def exists(tok):
    return os.path.exists(os.path.join(SHM_DIR, tok._tokenName))
def raw_token(size, header=True):
    # a block of any size, named like a token, with the initial header when asked
    tok = T(Mgr._FwPxsTokenMgr__MakeTokenName(9999) + "_raw", True, size)
    if header:
        tok.buf[:len(G._initialPayload)] = G._initialPayload
    return tok
"""

INJECT = """
assert Mgr._DepInjection(Cmd.eInject, TRACKING_DISABLED)
G = Guide._mstr
"""


def run(snippet, body, tracking_disabled=False, inject=True, timeout=90):
    """The kit's runner after the prelude, the tracking switch and the token manager's injection
    (or its guide alone)."""
    prelude = PRELUDE + f"TRACKING_DISABLED = {tracking_disabled}\n" + (INJECT if inject else "G = Guide(False, True)\n")
    return snippet_runner(prelude, forbid=("leaked shared_memory",), answer="stdout")(snippet, body, timeout=timeout)


def test_fresh_token(snippet):
    run(snippet, """
        tok = Mgr.CreateToken(2001)
        assert isinstance(tok, T) and tok.size == G._GetProcessPayloadSize()
        assert bytes(tok.buf[:G._headerSize]) == G._initialPayload
        # created exclusively, for its owner alone
        assert stat.S_IMODE(os.stat(os.path.join(SHM_DIR, tok._tokenName)).st_mode) == 0o600
        assert [tok._IsReadyToLoad() for _ in range(3)] == [E.eDontCare] * 3 and tok.buf is not None
        x = tok._ReadUnlink()   # never written: nothing to read, and the block is gone all the same
        assert isinstance(x, PSXcp) and x.code == E.eUnlinkRteToken
        assert x.message == PREFIX + text("eLogMsg_PxsException_TID_012", tok.size, G._headerSize, 0)
        assert not exists(tok) and tok.buf is None
    """)


def test_readiness_and_read_without_a_guide(snippet):
    run(snippet, """
        tok = raw_token(G._minTokenPldSize + 100)
        assert tok._IsReadyToLoad() is E.eLowLevelTokenError and exists(tok)
        x = tok._ReadUnlink()
        assert isinstance(x, PSXcp) and x.code == E.eUnlinkRteToken and not exists(tok)
        assert T._GetTokenGuide() is None
    """, inject=False)


@pytest.mark.parametrize("garbage", [b"\\x00" * 8, b"not a pickle", b"\\x80\\x04N."])
def test_a_header_that_is_no_header(snippet, garbage):
    run(snippet, f"""
        tok = raw_token(G._minTokenPldSize + 100)
        tok.buf[:{len(garbage)}] = {garbage!r}
        assert tok._IsReadyToLoad() is E.eLowLevelTokenError
        x = tok._ReadUnlink()
        assert isinstance(x, PSXcp) and x.code == E.eUnlinkRteToken and not exists(tok)
        assert x.message == PREFIX + text("eLogMsg_PxsException_TID_011", tok.size)
    """)


@pytest.mark.parametrize("tracking_disabled", [False, True])
def test_written_and_read_back(snippet, tracking_disabled):
    run(snippet, """
        data = {"k": b"v" * 1000, "e": E.eOpenRteToken}
        xd = exit_data(data, E.eSuccess, 3)
        limit = len(pickle.dumps(xd))                 # exactly the limit: written as it is
        tok = Mgr.CreateToken(2001, limit)
        w = Mgr.OpenToken(tok._tokenName)             # the child's own view
        assert w._WriteClose(xd, G, limit) is None and w.buf is None and exists(tok)
        assert tok._IsReadyToLoad() is E.eSuccess
        back = tok._ReadUnlink()
        assert (back.exitCode, back.exitData, back.errorID) == (3, data, E.eSuccess)
        assert back.errorID is E.eSuccess and back.exitData["e"] is E.eOpenRteToken and not exists(tok)
    """, tracking_disabled=tracking_disabled)


def test_headers_of_many_sizes_each_read_back(snippet):
    # Children that hand back results of one size write the same header bytes, others differ only
    # in the size: each block reads back its own payload, in whatever order the blocks are read.
    run(snippet, """
        sizes = [10, 300, 10, 4000, 300, 1, 20000]
        toks = []
        for i, n in enumerate(sizes):
            tok = Mgr.CreateToken(2001 + i, 30000)
            assert Mgr.OpenToken(tok._tokenName)._WriteClose(exit_data("x" * n, E.eSuccess, i), G, 30000) is None
            toks.append(tok)
        fresh = Mgr.CreateToken(2100, 30000)
        for i in (3, 0, 6, 1, 5, 2, 4):
            assert fresh._IsReadyToLoad() is E.eDontCare and toks[i]._IsReadyToLoad() is E.eSuccess
            back = toks[i]._ReadUnlink()
            assert (back.exitData, back.exitCode) == ("x" * sizes[i], i)
        fresh._CloseUnlink()
    """)


@pytest.mark.parametrize("tracking_disabled", [False, True])
def test_exit_data_over_the_limit(snippet, tracking_disabled):
    run(snippet, """
        xd = exit_data("x" * 2000)
        n = len(pickle.dumps(xd))
        tok = Mgr.CreateToken(2001, n - 1)            # one byte short
        x = Mgr.OpenToken(tok._tokenName)._WriteClose(xd, G, n - 1)
        check(x, PREFIX + text("eLogMsg_PxsException_TID_015", n, n - 1))
        assert tok._IsReadyToLoad() is E.eSuccess     # written all the same, with a replacement
        back = tok._ReadUnlink()
        if TRACKING_DISABLED:
            assert back is None                       # the failure payload
        else:
            assert type(back) is TSXcp and (back.message, back.code) == (x.message, E.eWriteRteToken)
    """, tracking_disabled=tracking_disabled)


def test_exit_data_over_the_capacity(snippet):
    run(snippet, """
        tok = raw_token(G._headerSize + 2000)          # room for 2000 bytes of payload
        xd = exit_data("y" * 3000)
        n = len(pickle.dumps(xd))
        x = Mgr.OpenToken(tok._tokenName)._WriteClose(xd, G, 10**6)
        assert x.message == PREFIX + text("eLogMsg_PxsException_TID_004", n, 2000)
        back = tok._ReadUnlink()
        assert type(back) is TSXcp and back.message == x.message and not exists(tok)
    """)


def test_exit_data_that_cannot_be_serialised(snippet):
    run(snippet, """
        import threading
        tok = Mgr.CreateToken(2001)
        x = Mgr.OpenToken(tok._tokenName)._WriteClose(exit_data(threading.Lock()), G, 10240)
        assert x.message == PREFIX + text("eLogMsg_PxsException_TID_005") and x.reasonType is TypeError
        back = tok._ReadUnlink()
        assert type(back) is TSXcp and back.reasonType is TypeError
    """)


@pytest.mark.parametrize("tracking_disabled", [False, True])
def test_refused_payloads_and_blocks(snippet, tracking_disabled):
    run(snippet, """
        tok = Mgr.CreateToken(2001)
        for bad in (None, "exit data", {"exitCode": 0}):
            w = Mgr.OpenToken(tok._tokenName)
            x = w._WriteClose(bad, G, 10240)
            check(x, text("eLogMsg_PxsException_TID_014", tok._tokenName, tok.size, G._minTokenPldSize))
            assert w.buf is None
        x = Mgr.OpenToken(tok._tokenName)._WriteClose(exit_data(), "no guide", 10240)
        check(x, text("eLogMsg_PxsException_TID_014", tok._tokenName, tok.size, "-"))
        assert bytes(tok.buf[:G._headerSize]) == G._initialPayload   # nothing written
        assert tok._IsReadyToLoad() is E.eDontCare
        tok._CloseUnlink()

        small = raw_token(G._minTokenPldSize - 1)
        x = small._WriteClose(exit_data(), G, 10240)
        check(x, text("eLogMsg_PxsException_TID_014", small._tokenName, small.size, G._minTokenPldSize))
        small._CloseUnlink()

        # a block of exactly the minimum passes that check; only the failure payload fits it
        least = raw_token(G._minTokenPldSize)
        xd = exit_data()
        x = Mgr.OpenToken(least._tokenName)._WriteClose(xd, G, 10240)
        if TRACKING_DISABLED:
            check(x, None)
            assert least._IsReadyToLoad() is E.eSuccess and least._ReadUnlink() is None
        else:
            # the exception does not fit: the copy fails and nothing is written
            assert isinstance(x, TSXcp) and x.code == E.eWriteRteToken and x.isCausedByException
            import re
            n = int(re.search("[0-9]+", x.message[len(PREFIX):]).group())
            assert x.message == PREFIX + text("eLogMsg_PxsException_TID_008", n) and n > least.size
            assert least._IsReadyToLoad() is E.eDontCare
            assert isinstance(least._ReadUnlink(), PSXcp)
        assert not exists(least)
    """, tracking_disabled=tracking_disabled)


def test_blocks_of_a_size_no_token_has_are_not_read(snippet):
    run(snippet, """
        for size in (G._minTokenPldSize - 1, G._maxTokenPldSize + 1):
            tok = raw_token(size)
            x = tok._ReadUnlink()
            assert x.message == PREFIX + text("eLogMsg_PxsException_TID_010", size) and not exists(tok)
        tok = raw_token(G._minTokenPldSize + 10)   # a header claiming more than the block holds
        tok.buf[:G._headerSize] = pickle.dumps(Header(G._headerOffset + 20))
        assert tok._IsReadyToLoad() is E.eSuccess
        x = tok._ReadUnlink()
        assert x.message == PREFIX + text("eLogMsg_PxsException_TID_012", tok.size, G._headerSize, 20)
        tok = raw_token(G._minTokenPldSize + 10)   # a complete header over a payload of garbage
        tok.buf[:G._headerSize] = pickle.dumps(Header(G._headerOffset + 5))
        tok.buf[G._headerSize:G._headerSize + 5] = b"\\x80\\x04\\x95zz"
        x = tok._ReadUnlink()
        assert x.message == PREFIX + text("eLogMsg_PxsException_TID_013", tok.size, G._headerSize, 5)
        assert x.isCausedByException and not exists(tok)
    """)


def test_close_and_unlink_are_inert(snippet):
    run(snippet, """
        tok = Mgr.CreateToken(2001)
        assert tok.close() is None and tok.unlink() is None
        assert exists(tok) and tok._IsReadyToLoad() is E.eDontCare
        assert tok._CloseUnlink() is None and not exists(tok)
        assert tok._CloseUnlink() is None and tok._Close() is None   # already gone: harmless
        assert tok._IsReadyToLoad() is E.eLowLevelTokenError
        x = tok._ReadUnlink()
        assert isinstance(x, PSXcp)
    """)


def test_operations_refuse_other_objects(snippet):
    run(snippet, """
        from multiprocessing import shared_memory
        other = shared_memory.SharedMemory(create=True, size=100)
        for op in (T._IsReadyToLoad, T._ReadUnlink, T._CloseUnlink):
            for self_ in (None, 1, other):
                try:
                    op(self_)
                except TypeError:
                    continue
                raise AssertionError(op)
        other.close(); other.unlink()
    """)


def test_a_reader_never_sees_a_ready_header_over_an_unfinished_payload(snippet):
    # The reader here reads as soon as the header says ready, while the child still runs (the
    # process connection waits for the child's end as well): the payload must be complete then.
    out = run(snippet, """
        import multiprocessing as mp
        size = 24 * 1024 * 1024
        ctx = mp.get_context("fork")
        for round_ in range(3):
            tok = Mgr.CreateToken(2001 + round_, size + 1024)
            p = ctx.Process(target=big_writer, args=(tok._tokenName, size))
            p.start()
            while tok._IsReadyToLoad() is not E.eSuccess:
                assert p.exitcode is None, p.exitcode
            alive = p.is_alive()
            back = tok._ReadUnlink()
            assert isinstance(back, ExitData), back
            assert back.exitCode == 7 and len(back.exitData) == size
            p.join(30)
            assert p.exitcode == 0 and not exists(tok)
            print("read while alive", alive)
    """, timeout=120)
    assert "read while alive True" in out


def test_a_token_closed_from_another_thread_during_a_write_or_read(snippet):
    run(snippet, """
        import threading, time
        inside, go_on = threading.Event(), threading.Event()

        def slow_restore():
            inside.set()
            assert go_on.wait(30)
            return "restored"

        class SlowToRead:
            def __reduce__(self):
                return slow_restore, ()

        class SlowToWrite:
            def __reduce__(self):
                inside.set()
                assert go_on.wait(30)
                return str, ("written",)

        # the write: the view is closed and the block removed while the exit data is serialised
        tok = Mgr.CreateToken(2001)
        result = {}
        t = threading.Thread(target=lambda: result.setdefault("w", tok._WriteClose(exit_data(SlowToWrite()), G, 10240)))
        t.start()
        assert inside.wait(30)
        tok._CloseUnlink()
        go_on.set()
        t.join(30)
        x = result["w"]
        assert isinstance(x, TSXcp) and not exists(tok)

        # the read: the bytes are copied out before they are restored, so the read completes
        inside.clear(); go_on.clear()
        tok = Mgr.CreateToken(2002)
        assert Mgr.OpenToken(tok._tokenName)._WriteClose(exit_data(SlowToRead()), G, 10240) is None
        t = threading.Thread(target=lambda: result.setdefault("r", tok._ReadUnlink()))
        t.start()
        assert inside.wait(30)
        tok._CloseUnlink()
        go_on.set()
        t.join(30)
        assert isinstance(result["r"], ExitData) and result["r"].exitData == "restored" and not exists(tok)
    """)
