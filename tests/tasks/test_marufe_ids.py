"""Task and process identifiers: sequences, ranges and refusals, validity, alias names."""

import sys
import threading

import pytest

from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
from kitbase import snippet_runner

M = mf._Marufe
D = mf._TaskIDDefines

PRELUDE = """
import tarvikrte, tarvik
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe as mf
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as DI
M = mf._Marufe
"""


run = snippet_runner(PRELUDE, check=False, answer="result")


def test_constants():
    assert [(n, getattr(D, n)) for n in D.__dict__ if n.isupper() or n.startswith("_") and n[1:].isupper()] == [
        ("_STARTUP_THREAD_ID", 1001), ("_TASK_ID_RANGE_SIZE", 100000), ("_TASK_ID_BASE_FACTOR", 5),
        ("_TASK_ID_RANGE_MAXSIZE", 10000000), ("_ENCL_TASK_ID_BASE_FACTOR", 1),
        ("_INVALID_TASK_ID", -sys.maxsize - 1), ("_NATIVE_THREAD_ID_SUPPORT_EVAL", D._NATIVE_THREAD_ID_SUPPORT_EVAL),
        ("_PUID_BASE", 2000), ("_UTASK_ID_BASE", 501000), ("_KOZOFU_ID_BASE", 1001), ("_AENCL_TASK_ID_BASE", 101000)]
    assert D.GetStartupThreadID() == 1001
    assert M.GetInvalidTaskID() == -sys.maxsize - 1 and type(M.GetInvalidTaskID()) is int


def test_first_identifiers_and_restart_after_de_inject(snippet):
    res = run(snippet, """
        def draw():
            return [tuple(M.GetNextTaskID(False)), tuple(M.GetNextTaskID(0, bAEnclHThrd_=1)),
                    tuple(M.GetNextTaskID(True)), tuple(M.GetNextTaskID(True)), tuple(M.GetNextProcessID())]
        first = draw()
        assert first == [(1002, None), (101001, None), (501001, 1), (501002, 2), (2001, 1)], first
        uid = M.GetNextTaskID(True)
        assert isinstance(uid, tarvik.CompoundTUID) and uid == (501003, 3)
        # The start-up thread's identifier touches no counter, whatever the other flags say.
        assert tuple(M.GetNextTaskID(True, True)) == (1001, None)
        assert tuple(M.GetNextTaskID(False, True, True)) == (1001, None)
        M._DepInjection(DI.eInject)
        M._DepInjection(DI.eReInject)
        M._DepInjection(DI.eFinalize)
        assert tuple(M.GetNextTaskID(False)) == (1003, None) and tuple(M.GetNextTaskID(True)) == (501004, 4)
        M._DepInjection(DI.eDeInject)
        M._DepInjection(DI.eInject)
        assert draw() == first
        M._DepInjection(DI.eDeInject)
        assert draw() == first
        print("ok")
    """, check=True)
    assert res.stdout.strip() == "ok"


def test_sequences_refuse_to_leave_their_ranges(snippet):
    res = run(snippet, """
        last = None
        for _ in range(99998):
            last = M.GetNextTaskID(False)
        assert tuple(last) == (100999, None)
        print("kozofu-end", flush=True)
        inv = M.GetInvalidTaskID()
        assert tuple(M.GetNextTaskID(False)) == (inv, None)
        assert tuple(M.GetNextTaskID(False)) == (inv, None)
        for _ in range(400000):
            last = M.GetNextTaskID(False, bAEnclHThrd_=True)
        assert tuple(last) == (501000, None)
        print("aencl-end", flush=True)
        assert tuple(M.GetNextTaskID(False, bAEnclHThrd_=True)) == (inv, None)
        # The other sequences go on.
        assert tuple(M.GetNextTaskID(True)) == (501001, 1) and tuple(M.GetNextProcessID()) == (2001, 1)
        print("ok")
    """, check=True, timeout=120)
    out = res.stdout
    assert out.rstrip().endswith("ok")
    kozofu, aencl = out.split("kozofu-end")[1].split("aencl-end")
    assert kozofu.count("-6320") == 2 and aencl.count("-6320") == 1


def test_identifiers_from_eight_python_threads_are_distinct():
    got, errors = [], []

    def draw(kind):
        try:
            for _ in range(2000):
                uid = M.GetNextProcessID() if kind == "p" else M.GetNextTaskID(kind == "u", bAEnclHThrd_=kind == "a")
                got.append((kind, uid.taskUID))
        except BaseException as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=draw, args=(k,)) for k in "kuapkuap"]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors and len(got) == 16000 and len(set(got)) == 16000


@pytest.mark.parametrize("kind", ["kozofu", "aencl", "utask", "process"])
def test_identifiers_from_eight_native_threads_are_distinct(kind):
    drawn = fakes.DrawTaskIDs(kind, 8, 5000)
    flat = [i for ids in drawn for i in ids]
    assert len(flat) == 40000 and len(set(flat)) == 40000
    assert all(ids == sorted(ids) for ids in drawn)


@pytest.mark.parametrize(
    "value, kozofu, tobsug",
    [
        (1001, False, False), (1002, True, False), (100999, True, False), (101000, False, False),
        (501000, False, False), (501001, False, True), (2**70, False, True), (-2**70, False, False),
        (sys.maxsize, False, True), (-sys.maxsize - 1, False, False),
        (mf._ETaskType.eCBedone * 0 + 1500, True, False),
        ("501001", False, False), (501001.0, False, False), (None, False, False), (True, False, False),
    ],
)
def test_identifier_validity(value, kozofu, tobsug):
    assert (M.IsValidKozofuID(value), M.IsValidTobsugID(value)) == (kozofu, tobsug)


def test_integer_enumeration_members_are_judged_by_value():
    import enum

    class Ids(enum.IntEnum):
        eFw = 1500
        eUser = 501001

    assert M.IsValidKozofuID(Ids.eFw) and not M.IsValidTobsugID(Ids.eFw)
    assert M.IsValidTobsugID(Ids.eUser)


class Text(str):
    pass


@pytest.mark.parametrize(
    "name, expected",
    [("Task_1", True), (Text("sub_class"), True), ("täsk", True), ("", False), ("a b", False), ("a\tb", False),
     ("a\nb", False), ("a\x0bb", False), ("a\x0cb", False), ("a\rb", False), ("a\u2028b", False),
     ("a\x00", False), (b"bytes", False), (None, False), (5, False)],
)
def test_alias_names(name, expected):
    assert M.IsValidAliasName(name) is expected


def _host_rule(name):
    return isinstance(name, str) and name != "" and name.isprintable() and not any(c.isspace() for c in name)


@pytest.mark.parametrize("wrap", [str, Text], ids=["str", "subclass"])
def test_alias_names_follow_the_host_rule_for_every_ascii_character(wrap):
    # Every ASCII character alone, between two letters and at both ends: the boundaries of the
    # printable range (the space, "!", "~", DEL) and the control characters included.
    for code in range(128):
        c = chr(code)
        for name in (c, "a" + c + "b", c + "ab", "ab" + c):
            assert M.IsValidAliasName(wrap(name)) is _host_rule(name), (code, name)


@pytest.mark.parametrize(
    "name",
    ["a\x85b", "a\xa0b", "a\u3000b", "\u00e9t\u00e9", "\u00ad", "a\u200bb", "\U0001f600", "x\U0001f600\x7f",
     "t\u00e4sk\x01", "t\u00e4sk~", "\u2028", "\ufeff"],
)
def test_alias_names_follow_the_host_rule_beyond_ascii(name):
    assert M.IsValidAliasName(name) is _host_rule(name)


@pytest.mark.lock_takeover  # the child takes the counters' lock over from a drawing thread
def test_forks_while_other_threads_draw_identifiers(snippet):
    # Native threads hold the counters' lock nearly all the time; every child still draws.
    res = run(snippet, """
        import os, threading, time
        from tarvikrte_testing import fakes
        drawer = threading.Thread(target=fakes.DrawTaskIDs, args=("process", 4, 400000))
        drawer.start()
        time.sleep(0.05)
        statuses = []
        for _ in range(20):
            pid = os.fork()
            if pid == 0:
                os._exit(0 if M.GetNextProcessID().taskUID > 2000 and M.GetNextTaskID(True).uniqueNumber >= 1 else 3)
            deadline = time.monotonic() + 10
            while True:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    statuses.append(status)
                    break
                if time.monotonic() > deadline:
                    os.kill(pid, 9)
                    os.waitpid(pid, 0)
                    statuses.append("hung")
                    break
                time.sleep(0.005)
        drawer.join(60)
        print(statuses)
    """, check=True)
    assert res.stdout.strip() == str([0] * 20)


def test_identifiers_are_the_front_ends_named_tuples_and_a_changed_class_is_called(snippet):
    res = run(snippet, """
        C = tarvik.CompoundTUID
        plain, method = C.__new__, C.__dict__["__new__"]
        made = []
        def counting(cls, *a):
            made.append(a)
            return plain(cls, *a)
        # Changed before the first identifier: the class's own __new__ makes it.
        C.__new__ = counting
        first = M.GetNextTaskID(True)
        assert made == [(501001, 1)] and type(first) is C, made
        C.__new__ = method
        made.clear()

        def alike(got):
            same = C(*tuple(got))
            assert type(got) is C and got == same and tuple(got) == tuple(same), got
            assert repr(got) == repr(same) and hash(got) == hash(same) and str(got) == str(same)
            assert (got.taskUID, got.uniqueNumber) == (same.taskUID, same.uniqueNumber) and len(got) == 2
            assert got._asdict() == same._asdict() and not hasattr(got, "__dict__")
            return tuple(got)
        assert [alike(M.GetNextTaskID(True)), alike(M.GetNextTaskID(False)), alike(M.GetNextProcessID()),
                alike(M.GetNextTaskID(False, True))] == [(501002, 2), (1002, None), (2001, 1), (1001, None)]

        # An __init__ given to the class runs for each identifier; taken away, it runs no more.
        C.__init__ = lambda self, *a: made.append(("init",) + a)
        assert tuple(M.GetNextTaskID(True)) == (501003, 3) and made == [("init", 501003, 3)], made
        del C.__init__
        assert alike(M.GetNextTaskID(True)) == (501004, 4) and made == [("init", 501003, 3)]
        made.clear()

        # Its static method made again around another function (the class itself untouched), then
        # __new__ replaced on the class, with another function and the plain one again.
        method.__init__(counting)
        assert tuple(M.GetNextTaskID(True)) == (501005, 5) and made == [(501005, 5)], made
        method.__init__(plain)
        assert alike(M.GetNextTaskID(True)) == (501006, 6) and made == [(501005, 5)]
        C.__new__ = counting
        assert tuple(M.GetNextTaskID(True)) == (501007, 7) and made == [(501005, 5), (501007, 7)]
        C.__new__ = plain
        assert alike(M.GetNextTaskID(True)) == (501008, 8) and len(made) == 2
        # The function's code replaced in place.
        code = plain.__code__
        plain.__code__ = (lambda _cls, taskUID, uniqueNumber=None: _tuple_new(_cls, (taskUID, -uniqueNumber))).__code__
        assert tuple(M.GetNextTaskID(True)) == (501009, -9)
        plain.__code__ = code
        assert alike(M.GetNextTaskID(True)) == (501010, 10)
        print("ok")
    """, check=True)
    assert res.stdout.strip() == "ok"
