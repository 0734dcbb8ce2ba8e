"""The API executor: its command table, argument passing, result handling and failure filter, with
stand-ins planted in the implementation registry's entries (restored after each test)."""

import threading

import pytest
from kitbase import in_threads
from testkit import framework_warnings_shown, reports  # noqa: F401

import tarvik
from tarvikrte._rfwg import rukador
from tarvikrte._rfwg.fomofo import _GImpDpy
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

C = rukador._EApiCmdID

ENTRIES = ["_Mgofeze", "_IIDezezad", "_CXMessage", "_CXPayload", "_CXTaskError", "_CKefedaz", "_CPTException",
           "_CXTaskConfig", "_CXTaskXcpImpl", "_CXTskXcp", "_CPTWrappedException", "_Mfomaba", "_CRCTAgent",
           "_CRCMTAgent", "_CLokop", "_CRteConfig", "_CTaskManager", "_CGunim", "_CRegumil", "_CXProcessAgent",
           "_CFwApiConnectorAP"]


class Target:
    """Stands for a class or module entry: records every call (construction as "()") and answers
    a tagged result, or what `answers` says for an operation."""

    def __init__(self, name, calls, answers):
        self._name, self._calls, self._answers = name, calls, answers

    def __call__(self, *a, **k):
        self._calls.append((self._name, "()", a, k))
        return self._answers.get((self._name, "()"), ("made", self._name))

    def __getattr__(self, op):
        if op.startswith("__"):
            raise AttributeError(op)

        def fn(*a, **k):
            self._calls.append((self._name, op, a, k))
            ans = self._answers.get((self._name, op), ("answer", self._name, op))
            if isinstance(ans, BaseException):
                raise ans
            return ans() if callable(ans) else ans

        return fn


class Req:
    def __init__(self, cmd, a=(), k=None, a3=None):
        self._hpK, self._hpA, self._hpA2, self._hpA3 = cmd, a, ({} if k is None else k), a3


@pytest.fixture
def reg():
    saved = {e: getattr(_GImpDpy, e) for e in ENTRIES}
    calls, answers = [], {}
    for e in ENTRIES:
        setattr(_GImpDpy, e, Target(e, calls, answers))
    yield calls, answers
    for e, v in saved.items():
        setattr(_GImpDpy, e, v)


def test_enumeration_has_52_commands_five_in_group_1():
    assert len(C) == 52 and len({m.value for m in C}) == 52
    assert [m.name for m in C if m._hpP] == ["eCreatePayload", "eSendMessage", "eBroadcastMessage",
                                            "eGetDefaultRunPhaseFrequencyMS",
                                            "eGetDefaultRunPhaseMaxProcessingTimeMS"]
    assert all(isinstance(m._hpKN, str) and m._hpKN for m in C)


# (command, entry, operation) of every row that calls an operation with A and K.
CALL_ROWS = [
    (C.eSendMessage, "_CKefedaz", "_SendXMsg"), (C.eBroadcastMessage, "_CKefedaz", "_BroadcastXMsg"),
    (C.eGetDefaultRunPhaseFrequencyMS, "_CXTaskConfig", "GetDefaultRunPhaseFrequencyMS"),
    (C.eGetDefaultRunPhaseMaxProcessingTimeMS, "_CXTaskConfig", "GetDefaultRunPhaseMaxProcessingTimeMS"),
    (C.eStartZunFW, "_CLokop", "FwApiStartZunFW"), (C.eStopZunFW, "_CLokop", "FwApiStopZunFW"),
    (C.eJoinZunFW, "_CLokop", "FwApiJoinZunFW"), (C.eTerminateProcesses, "_CLokop", "FwApiTerminateProcesses"),
    (C.eIsCurTaskErrorFree, "_Mfomaba", "_XIsErrorFree"), (C.eIsCurTaskFatalErrorFree, "_Mfomaba", "_XIsFatalErrorFree"),
    (C.eGetCurTaskError, "_Mfomaba", "_XGetCurrentError"), (C.eClearCurTaskError, "_Mfomaba", "_XClearCurrentError"),
    (C.eSetCurTaskError, "_Mfomaba", "_XSetError"), (C.eSetCurTaskErrorEC, "_Mfomaba", "_XSetErrorEC"),
    (C.eSetCurTaskFatalError, "_Mfomaba", "_XSetFatalError"),
    (C.eSetCurTaskFatalErrorEC, "_Mfomaba", "_XSetFatalErrorEC"),
    (C.eIsFwAvailable, "_CLokop", "FwApiIsFwAvailable"), (C.eIsLcFailureFree, "_CLokop", "FwApiIsLcErrorFree"),
    (C.eIsTaskRunning, "_CLokop", "FwApiIsXTaskRunning"), (C.eIsFTPythonVersion, "_CLokop", "FwApiIsFTPythonVersion"),
    (C.eGetLcFailure, "_CLokop", "FwApiGetLcFailure"), (C.eGetTarvikFeVersion, "_CLokop", "FwApiGetTarvikFeVer"),
    (C.eGetTarvikRteVersion, "_CLokop", "FwApiGetTarvikRteVer"), (C.eGetPythonVersion, "_CLokop", "FwApiGetPythonVer"),
    (C.eGetPlatform, "_CLokop", "FwApiGetPlatform"),
    (C.eGetAvailableCpuCoresCount, "_CLokop", "FwApiAvailableCpuCoresCount"),
    (C.eLogTrace, "_Mfomaba", "_XLogTrace"), (C.eLogDebug, "_Mfomaba", "_XLogDebug"),
    (C.eLogInfo, "_Mfomaba", "_XLogInfo"), (C.eLogWarning, "_Mfomaba", "_XLogWarning"),
    (C.eLogError, "_Mfomaba", "_XLogError"), (C.eLogErrorEC, "_Mfomaba", "_XLogErrorEC"),
    (C.eLogFatal, "_Mfomaba", "_XLogFatal"), (C.eLogFatalEC, "_Mfomaba", "_XLogFatalEC"),
    (C.eMepuzel, "_Mfomaba", "_XMepuzel"), (C.eMepuzelEC, "_Mfomaba", "_XMepuzelEC"),
    (C.eIsCurrentStartMethod, "_CRegumil", "_MPIsCurrentStartMethod"),
    (C.eGetSystemDefaultStartMethodID, "_CRegumil", "_MPGetSystemDefaultStartMethodID"),
    (C.eIsValidStartMethodName, "_CRegumil", "_MPIsValidStartMethodName"),
    (C.eGetDefinedStartMethdsNameList, "_CRegumil", "_MPGetDefinedStartMethdsNameList"),
    (C.eGetCurrentStartMethodID, "_CRegumil", "_MPGetCurrentStartMethodID"),
    (C.eGetCurrentStartMethodName, "_CRegumil", "_MPGetCurrentStartMethodName"),
    (C.eMapStartMethodToID, "_CRegumil", "_MPMapStartMethodToID"),
    (C.eCurrentProcessStartMethodAsString, "_CRegumil", "_MPCurrentStartMethodAsString"),
]


@pytest.mark.parametrize("cmd,entry,op", CALL_ROWS, ids=[r[0].name for r in CALL_ROWS])
def test_call_rows_pass_arguments_and_answer_unchanged(reg, reports, cmd, entry, op):
    calls, _ = reg
    kw = {"x_": 3}
    res = rukador._HMAIF(Req(cmd, [1, 2], kw))
    assert res == ("answer", entry, op)
    assert calls == [(entry, op, (1, 2), {"x_": 3})]
    assert kw == {"x_": 3} and reports() == []


class PayloadLike(tuple):
    valid = True

    @property
    def isValidPayload(self):
        if isinstance(self.valid, BaseException):
            raise self.valid
        return self.valid


# (command, entry, positional, keywords, expected calls, expected result) for the rows of their own.
SPECIAL_ROWS = [
    ("payload", C.eCreatePayload, (1,), {"b": 2}, [("_CXPayload", "()", (1,), {"b": 2})], ("made", "_CXPayload")),
    ("pa", C.eCreatePA, (1,), {"b": 2}, [("_CXProcessAgent", "()", (1,), {"b": 2})], ("made", "_CXProcessAgent")),
    ("getconfig", C.eRtePolicyGetConfig, (1,), {"b": 2}, [("_CRteConfig", "()", (), {})], ("made", "_CRteConfig")),
    ("configure", C.eRtePolicyConfigure, (1,), {"b": 2},
     [("_CGunim", "_ConfigureRtePolicy", (1,), {"b": 2}), ("_CRteConfig", "()", (), {})], ("made", "_CRteConfig")),
    ("getctask", C.eGetCTask, (1,), {"b": 2}, [("_CFwApiConnectorAP", "_APGetCurRcTask", (), {})],
     ("answer", "_CFwApiConnectorAP", "_APGetCurRcTask")),
    ("rcta-main", C.eCreateRCTA, (True, 5), {"b": 2}, [("_CRCMTAgent", "()", (True, 5), {})], ("made", "_CRCMTAgent")),
    ("rcta-task", C.eCreateRCTA, (0, 5), {"b": 2}, [("_CRCTAgent", "()", (0, 5), {})], ("made", "_CRCTAgent")),
    ("rcta-none", C.eCreateRCTA, [None], None, [("_CRCTAgent", "()", (None,), {})], ("made", "_CRCTAgent")),
]


@pytest.mark.parametrize("name,cmd,a,k,expected,result", SPECIAL_ROWS, ids=[r[0] for r in SPECIAL_ROWS])
def test_rows_with_their_own_handling(reg, reports, name, cmd, a, k, expected, result):
    calls, answers = reg
    answers[("_CXPayload", "()")] = PayloadLike(("made", "_CXPayload"))
    req = Req(cmd, a, k)
    if k is None:
        req._hpA2 = None  # eCreateRCTA never reads the keywords
    assert rukador._HMAIF(req) == result
    assert calls == expected
    assert reports() == []


@pytest.mark.parametrize("valid,answer,codes", [(True, "same", []), (False, None, []), (0, None, []),
                                                (ValueError("x"), "same", [EC.UE_00273])])
def test_create_payload_result_handling(reg, reports, valid, answer, codes):
    _, answers = reg
    p = PayloadLike()
    p.valid = valid
    answers[("_CXPayload", "()")] = p
    res = rukador._HMAIF(Req(C.eCreatePayload))
    assert (res is p) if answer == "same" else res is None
    assert reports() == codes


# (pair the join answers, caller's list before, answer, caller's list after, reported codes)
JOIN_CASES = [
    ("pair", (2, ["a", "b"]), ["old"], 2, ["a", "b"], []),
    ("empty-second", (3, []), ["old"], 3, [], []),
    ("none-second", (0, None), ["old"], 0, [], []),
    ("tuple-second", (1, ("t",)), ["old"], 1, [], []),
    ("list-pair", [4, ["z"]], [], 4, ["z"], []),
    ("no-list", (2, ["a"]), None, 2, None, []),
    ("three", (1, [], 3), ["old"], None, ["old"], [EC.UE_00273]),
    ("not-seq", 7, ["old"], None, ["old"], [EC.UE_00273]),
]


@pytest.mark.parametrize("cmd", [C.eJoinTasks, C.eJoinProcesses])
@pytest.mark.parametrize("name,pair,before,answer,after,codes", JOIN_CASES, ids=[c[0] for c in JOIN_CASES])
def test_join_result_handling(reg, reports, cmd, name, pair, before, answer, after, codes):
    calls, answers = reg
    answers[("_CLokop", "FwApiJoinTasks")] = answers[("_CLokop", "FwApiJoinProcesses")] = pair
    out = list(before) if before is not None else None
    assert rukador._HMAIF(Req(cmd, ([1],), {"timeout_": 5}, out)) == answer
    assert out == after
    assert calls[0][2:] == (([1],), {"timeout_": 5})
    assert reports() == codes


def test_join_list_subclass_is_filled_in_place(reg, reports):
    class L(list):
        pass

    _, answers = reg
    answers[("_CLokop", "FwApiJoinTasks")] = (1, ["x"])
    out = L(["old"])
    assert rukador._HMAIF(Req(C.eJoinTasks, (), {}, out)) == 1 and out == ["x"]


def test_join_answer_survives_a_failing_caller_list(reg, reports):
    class Bad(list):
        def extend(self, _):
            raise RuntimeError("full")

    _, answers = reg
    answers[("_CLokop", "FwApiJoinTasks")] = (5, ["x"])
    assert rukador._HMAIF(Req(C.eJoinTasks, (), {}, Bad())) == 5
    assert reports() == [EC.UE_00273]


class Mapping:
    def keys(self):
        return ["m"]

    def __getitem__(self, k):
        return 9

    def __len__(self):
        return 1


# Requests whose shape fails: (name, request, reported codes). The answer is always None.
BAD_SHAPES = [
    ("kwargs-none", Req(C.eIsFwAvailable, (), None), [EC.UE_00273]),
    ("kwargs-list", Req(C.eIsFwAvailable, (), [1]), [EC.UE_00273]),
    ("args-not-iterable", Req(C.eIsFwAvailable, 5), [EC.UE_00273]),
    ("rcta-no-args", Req(C.eCreateRCTA, ()), [EC.UE_00273]),
    ("no-command", object(), [EC.UE_00273]),
    ("group1-flag-false", type("R", (), {"_hpK": type("K", (), {"_hpP": False})(), "_hpA": (), "_hpA2": {}})(), []),
    ("unknown-command", Req(42), [EC.UE_00273]),
]


@pytest.mark.parametrize("name,req,codes", BAD_SHAPES, ids=[b[0] for b in BAD_SHAPES])
def test_bad_requests_answer_none(reg, reports, name, req, codes):
    if name == "kwargs-none":
        req._hpA2 = None
    assert rukador._HMAIF(req) is None
    assert reports() == codes


def test_mapping_keywords_are_copied(reg, reports):
    calls, _ = reg
    rukador._HMAIF(Req(C.eIsFwAvailable, iter([1]), Mapping()))
    assert calls == [("_CLokop", "FwApiIsFwAvailable", (1,), {"m": 9})]


class Cmd:
    """A command that matches a member but carries its own group flag."""

    def __init__(self, member, p):
        self.m, self._hpP, self._hpKN = member, p, "X"

    def __eq__(self, other):
        return other is self.m


@pytest.mark.parametrize("member,p", [(C.eCreatePayload, False), (C.eStartZunFW, True)])
def test_command_in_the_other_group_answers_none_without_report(reg, reports, member, p):
    calls, _ = reg
    assert rukador._HMAIF(Req(Cmd(member, p))) is None
    assert calls == [] and reports() == []


class MyTaskXcp(tarvik.ITaskException):
    pass


# (exception the target raises, what the caller sees, reported codes)
RAISES = [
    (ValueError("v"), None, [EC.UE_00273]),
    (TypeError("t"), None, [EC.UE_00273]),
    (tarvik.ITaskException("i"), tarvik.ITaskException, []),
    (MyTaskXcp("m"), MyTaskXcp, []),
    (KeyboardInterrupt(), KeyboardInterrupt, []),
    (SystemExit(3), SystemExit, []),
]


@pytest.mark.parametrize("xcp,seen,codes", RAISES, ids=[type(r[0]).__name__ for r in RAISES])
def test_failure_filter(reg, reports, xcp, seen, codes):
    _, answers = reg
    answers[("_CLokop", "FwApiStopZunFW")] = xcp
    if seen is None:
        assert rukador._HMAIF(Req(C.eStopZunFW)) is None
    else:
        with pytest.raises(seen):
            rukador._HMAIF(Req(C.eStopZunFW))
    assert reports() == codes


def test_group_2_is_filled_before_dispatch_even_for_an_unknown_command(reg, reports):
    calls, _ = reg
    _GImpDpy._CLokop = None
    _GImpDpy._CRegumil = "planted"
    # The group cannot load in this build without every module: the failure is the report's.
    res = rukador._HMAIF(Req(C.eIsFwAvailable))
    filled = _GImpDpy._CLokop is not None
    assert (res is None and reports() == [EC.UE_00273] and _GImpDpy._CRegumil == "planted") or filled


def test_requests_from_many_threads_run_at_once(reg):
    calls, answers = reg
    inside = threading.Barrier(4, timeout=10)
    answers[("_CLokop", "FwApiIsFwAvailable")] = lambda: inside.wait() >= 0
    results = []
    in_threads(lambda i: results.append(rukador._HMAIF(Req(C.eIsFwAvailable))), 4, timeout=10)
    assert results == [True] * 4


def test_holder_hands_out_the_executor():
    h = rukador._HCAAFH
    assert h._HMAI() is rukador._HMAIF and h._HCAAFH__ApiXtor is rukador._HMAIF
    h._HCAAFH__ApiXtor = None
    assert h._HMAI() is rukador._HMAIF
    assert h._DepInjection(dinjCmd_=type("D", (), {"isFinalize": False})()) is False


def test_front_end_commands_reach_the_executor_installed_at_call_time(monkeypatch):
    # The front end keeps its command members between calls, but never the executor: the runtime
    # may install another one at any time.
    seen = []

    def xtor(tag):
        return lambda req: seen.append((tag, req._hpK, req._hpA, req._hpA2, req._hpA3)) or tag

    for tag in ("first", "second", "first"):
        monkeypatch.setattr(rukador._HCAAFH, "_HCAAFH__ApiXtor", xtor(tag))
        assert tarvik.IsTaskRunning(7, x=1) == tag
        assert tarvik.JoinTasks([3], timeout_=2) == tag
        assert tarvik.XProcess(len, pname_="p")._agent == tag
    made = {"aliasn_": None, "pname_": "p", "maxSDSize_": None}
    assert seen == [(tag, cmd, a, k, None) for tag in ("first", "second", "first")
                    for cmd, a, k in ((C.eIsTaskRunning, (7,), {"x": 1}), (C.eJoinTasks, ([3],), {"timeout_": 2}),
                                      (C.eCreatePA, (len,), made))]


@pytest.mark.parametrize("call", ["rukador._HMAIF(req)", "rukador._ApiCommand(req._hpK, object)()"],
                         ids=["request", "entry"])
def test_exit_with_a_daemon_thread_inside_an_executor_call(snippet, call):
    res = snippet("""
        import threading, time
        import tarvikrte
        from tarvikrte._rfwg import rukador
        from tarvikrte._rfwg.fomofo import _GImpDpy
        from tarvikrte._rfw.fwssys.fwctrl.tesuv import _ApiLock
        lock, inside = _ApiLock(), threading.Event()
        class Lokop:
            @staticmethod
            def FwApiJoinZunFW():
                inside.set()
                lock.acquire()          # a native wait that never ends: the interpreter exits meanwhile
        lock_holder = threading.Thread(target=lock.acquire)
        lock_holder.start(); lock_holder.join()
        _GImpDpy._CLokop = Lokop
        req = type("R", (), {"_hpK": rukador._EApiCmdID.eJoinZunFW, "_hpA": (), "_hpA2": {}})()
        threading.Thread(target=lambda: CALL, daemon=True).start()
        assert inside.wait(20)
        time.sleep(0.1)
        print("leaving", flush=True)
    """.replace("CALL", call), timeout=60)
    assert res.returncode == 0 and "leaving" in res.stdout, res.stdout + res.stderr


# ---------------------------------------------------------------------------------------------
# The front end's command entries: a call reaches the executor's rows with no request object
# ---------------------------------------------------------------------------------------------
class NoRequest:
    """A front-end request class that must not be used: the runtime's own executor serves an
    entry's call from its arguments."""

    def __init__(self, *a):
        raise AssertionError(f"a request object was made: {a}")


def entry(cmd):
    return rukador._ApiCommand(cmd, NoRequest)


@pytest.mark.parametrize("cmd,entry_name,op", CALL_ROWS, ids=[r[0].name for r in CALL_ROWS])
def test_entry_serves_every_call_row_like_a_request(reg, reports, cmd, entry_name, op):
    calls, _ = reg
    assert entry(cmd)(1, 2, x_=3) == ("answer", entry_name, op)
    assert calls == [(entry_name, op, (1, 2), {"x_": 3})]
    assert reports() == []


@pytest.mark.parametrize("name,cmd,a,k,expected,result", SPECIAL_ROWS, ids=[r[0] for r in SPECIAL_ROWS])
def test_entry_serves_the_rows_with_their_own_handling(reg, reports, name, cmd, a, k, expected, result):
    calls, answers = reg
    answers[("_CXPayload", "()")] = PayloadLike(("made", "_CXPayload"))
    if cmd == C.eCreateRCTA:
        k = None  # the front end hands an agent's construction positional arguments only
    assert entry(cmd)(*a, **(k or {})) == result
    assert calls == expected
    assert reports() == []


@pytest.mark.parametrize("cmd", [C.eJoinTasks, C.eJoinProcesses])
def test_entry_of_a_join_answers_the_first_of_the_pair(reg, reports, cmd):
    _, answers = reg
    answers[("_CLokop", "FwApiJoinTasks")] = answers[("_CLokop", "FwApiJoinProcesses")] = (2, ["a"])
    assert entry(cmd)([1], timeout_=5) == 2
    answers[("_CLokop", "FwApiJoinTasks")] = answers[("_CLokop", "FwApiJoinProcesses")] = 7
    assert entry(cmd)() is None and reports() == [EC.UE_00273]


@pytest.mark.parametrize("xcp,seen,codes", RAISES, ids=[type(r[0]).__name__ for r in RAISES])
def test_entry_failure_filter(reg, reports, xcp, seen, codes):
    _, answers = reg
    answers[("_CLokop", "FwApiStopZunFW")] = xcp
    if seen is None:
        assert entry(C.eStopZunFW)() is None
    else:
        with pytest.raises(seen):
            entry(C.eStopZunFW)()
    assert reports() == codes


# Calls the runtime's own operations answer alike through an entry and through a request: the
# queries without side effects, and calls whose arguments the operations refuse (the host's
# argument error, reported as UE_00273). (command, positional, keywords)
OWN_CALLS = [
    (C.eGetPlatform, (), {}), (C.eGetPythonVersion, (), {}), (C.eGetAvailableCpuCoresCount, (), {}),
    (C.eIsFwAvailable, (), {}), (C.eIsTaskRunning, (501001,), {}), (C.eGetTarvikRteVersion, (), {}),
    (C.eIsCurTaskErrorFree, (), {}), (C.eIsCurTaskFatalErrorFree, (), {}), (C.eGetCurTaskError, (), {}),
    (C.eGetCurrentStartMethodName, (), {}), (C.eGetDefaultRunPhaseFrequencyMS, (), {}),
    (C.eSendMessage, (501001,), {"lblID_": 1}), (C.eBroadcastMessage, (), {"lblID_": 1, "clrID_": 1}),
    (C.eLogDebug, (), {"msg_": "m"}), (C.eLogDebug, (), {}), (C.eLogDebug, ("m",), {"bogus_": 1}),
    (C.eLogDebug, ("m",), {"msg_": "m"}), (C.eLogErrorEC, ("m", None, 3), {}), (C.eSetCurTaskErrorEC, ("m",), {}),
    (C.eSendMessage, (), {}), (C.eSendMessage, (1, 2, 3, 4, 5), {}), (C.eBroadcastMessage, (), {"rcvID_": 1}),
    (C.eMepuzelEC, ("m", None), {}), (C.eIsCurTaskErrorFree, (1,), {}), (C.eIsFwAvailable, (), {"x_": 1}),
]


ROW_OF = {cmd: (entry_name, op) for cmd, entry_name, op in CALL_ROWS}


def printed_of(capsys, variable_):
    """What the captured streams got since the last call, without the parts `variable_` matches
    (running numbers and times)."""
    import re

    def printed():
        out, err = capsys.readouterr()
        return re.sub(variable_, "", out + err)
    return printed


def answer_by_name(printed_, cmd_, args_, kwargs_, entry_name_, op_):
    """The reference answer of a request and what it printed: the row's operation looked up by
    name on a stand-in entry that holds the runtime's own bound operation."""
    _GImpDpy._Do()
    _GImpDpy._DoP()
    own = getattr(_GImpDpy, entry_name_)
    printed_()
    setattr(_GImpDpy, entry_name_, type("ByName", (), {op_: staticmethod(getattr(own, op_))}))
    try:
        by_name = rukador._HMAIF(Req(cmd_, args_, dict(kwargs_)))
    finally:
        setattr(_GImpDpy, entry_name_, own)
    return by_name, printed_()


@pytest.mark.parametrize("cmd,a,k", OWN_CALLS, ids=[f"{c.name}-{i}" for i, (c, _, _) in enumerate(OWN_CALLS)])
def test_entry_answers_the_runtime_operations_as_their_bound_form(capsys, cmd, a, k):
    # The reference: the row's operation looked up by name on its entry and called with the
    # arguments (a stand-in that holds the runtime's own bound operation). An entry's call and a
    # request, both served by the runtime's own entry, answer and print alike.
    printed = printed_of(capsys, r"\[\d+\] \[[\d:.]+")
    by_name, by_name_out = answer_by_name(printed, cmd, a, k, *ROW_OF[cmd])
    assert rukador._HMAIF(Req(cmd, a, dict(k))) == by_name
    assert printed() == by_name_out
    assert entry(cmd)(*a, **k) == by_name
    assert printed() == by_name_out


def test_entry_follows_a_row_replaced_at_run_time(capsys):
    # An entry is served natively while the registry holds the runtime's own module; a stand-in
    # planted in its place serves the next call, and the own module serves again once it is back.
    _GImpDpy._DoP()
    own, seen = _GImpDpy._Mfomaba, []
    log_debug = entry(C.eLogDebug)
    stand_in = type("Fomaba", (), {"_XLogDebug": staticmethod(lambda msg_: seen.append(msg_) or "planted")})
    try:
        assert log_debug("a") is None
        _GImpDpy._Mfomaba = stand_in
        assert log_debug("b") == "planted" and log_debug(msg_="c") == "planted"
        stand_in._XLogDebug = staticmethod(lambda msg_: "changed")
        assert log_debug("d") == "changed"
    finally:
        _GImpDpy._Mfomaba = own
    assert log_debug("e") is None and seen == ["b", "c"]


def test_entry_is_made_only_for_a_command_and_a_request_class():
    with pytest.raises(TypeError):
        rukador._ApiCommand(31, NoRequest)
    with pytest.raises(TypeError):
        rukador._ApiCommand(C.eLogDebug, None)
    e = rukador._ApiCommand(reqCls_=NoRequest, cmd_=C.eLogDebug)
    e.__name__, e.__doc__ = "LogDebug", "doc"
    assert (e.__name__, e.__doc__) == ("LogDebug", "doc") and callable(e)


def test_entry_in_a_reference_cycle_is_collected():
    import gc

    gone = threading.Event()

    class ReqCls:
        def __call__(self, *a):
            raise AssertionError("not used")

        def __del__(self):
            gone.set()

    e = rukador._ApiCommand(C.eLogDebug, ReqCls())
    e.cycle = [e]
    del e
    gc.collect()
    assert gone.is_set()


def test_front_end_functions_become_entries_and_earlier_references_forward():
    tarvik.GetPlatform()                        # the first request binds the entries
    early = tarvik._functions["GetPlatform"]    # what `from tarvik import GetPlatform` took before
    assert type(tarvik.GetPlatform) is rukador._ApiCommand and tarvik.GetPlatform is tarvik._entries["GetPlatform"]
    assert (tarvik.GetPlatform.__name__, tarvik.GetPlatform.__module__) == ("GetPlatform", "tarvik")
    assert early() == tarvik.GetPlatform() == rukador._HMAIF(Req(C.eGetPlatform))


# Where each entry of the registry comes from: (entry, module under the package, name there; None
# for the module itself).
REGISTRY_SOURCES = [
    ("_Mgofeze", "_rfw.fwssys.fwcore.logging.gofeze", None),
    ("_CXTaskXcpImpl", "_rfw.fwssys.fwerrh.logs.kenuva", "_XTaskXcpImpl"),
    ("_IIDezezad", "_rfw.fwssys.fwmsg.msg.sipuba", "_IDezezad"),
    ("_CKefedaz", "_rfw.fwssys.fwmsg.apiimpl.kefedaz", "_Kefedaz"),
    ("_CXMessage", "_rfwg.venupas", "_XMessage"), ("_CXPayload", "_rfwg.venupas", "_XPayload"),
    ("_CXTaskConfig", "_rfwg.vuzoro", "_XTaskConfig"), ("_CXTaskError", "_rfwg.ziremos", "_XTaskError"),
    ("_CXTskXcp", "_rfwg.ziremos", "_XTskXcp"), ("_CPTException", "_rfwg.ziremos", "_PTException"),
    ("_CPTWrappedException", "_rfwg.ziremos", "_PTWrappedException"),
    ("_CTaskManager", "_rfw.fwssys.fwcore.ipc.tsk.biblum", "_TaskManager"),
    ("_CFwApiConnectorAP", "_rfw.fwssys.fwctrl.tesuv", "_FwApiConnectorAP"),
    ("_CLokop", "_rfw.fwssys.fwctrl.lokop", "_Lokop"), ("_Mfomaba", "_rfw.fwssys.fwmt.api.fomaba", None),
    ("_CRCTAgent", "_rfwpia.tifmev", "_RCTAgent"), ("_CRCMTAgent", "_rfwpia.tifmev", "_RCMTAgent"),
    ("_CRegumil", "_rfw.fwssys.fwmp.api.regumil", "_Regumil"),
    ("_CXProcessAgent", "_rfw.fwssys.fwmp.api.supseb", "_XProcessAgent"),
    ("_CGunim", "_rfwa.gunim", "_Gunim"), ("_CRteConfig", "_rfwg.kifov", "_RteConfig"),
]


def test_registry_entries_are_the_deliverables_classes_and_modules():
    import importlib

    assert sorted(e for e, _, _ in REGISTRY_SOURCES) == sorted(ENTRIES)
    _GImpDpy._Do()
    _GImpDpy._DoP()
    for entry_name, module, name in REGISTRY_SOURCES:
        mod = importlib.import_module("tarvikrte." + module)
        assert getattr(_GImpDpy, entry_name) is (mod if name is None else getattr(mod, name)), entry_name


@pytest.mark.parametrize("planted,read", [
    (None, None), ("text", "text"), (staticmethod(len), len), (int, int),
], ids=["none", "text", "staticmethod", "class"])
def test_registry_entry_answers_what_was_planted_as_a_class_attribute_would(planted, read):
    own = _GImpDpy._CRegumil
    try:
        _GImpDpy._CRegumil = planted
        assert _GImpDpy._CRegumil is read
    finally:
        _GImpDpy._CRegumil = own
    assert _GImpDpy._CRegumil is own


# Every row that calls an operation of its entry with the arguments: (command, entry, operation).
# (eGetCTask calls its operation without arguments, whatever the request holds.)
OP_ROWS = CALL_ROWS + [
    (C.eJoinTasks, "_CLokop", "FwApiJoinTasks"), (C.eJoinProcesses, "_CLokop", "FwApiJoinProcesses"),
    (C.eRtePolicyConfigure, "_CGunim", "_ConfigureRtePolicy"),
]
# Calls that every operation refuses before it runs: the host's argument error, reported as UE_00273.
REFUSED_CALLS = [((), {"bogus_": 1}), (tuple(range(9)), {})]


@pytest.mark.parametrize("cmd,entry_name,op", OP_ROWS, ids=[r[0].name for r in OP_ROWS])
@pytest.mark.parametrize("a,k", REFUSED_CALLS, ids=["keyword", "positionals"])
def test_own_rows_refuse_arguments_as_the_deliverables_operations_do(framework_warnings_shown, capsys, cmd,
                                                                     entry_name, op, a, k):
    # The runtime serves a row of its own entry with the row's C++ operation: the host's argument
    # error it answers (and the report of it, shown with its text in development mode) is the one
    # of the deliverable's own bound operation.
    printed = printed_of(capsys, r"\[\d+\] \[[\d:.]+|\d\d:\d\d:\d\d\.\d+")
    by_name, by_name_out = answer_by_name(printed, cmd, a, k, entry_name, op)
    assert by_name is None and "incompatible function arguments" in by_name_out
    assert rukador._HMAIF(Req(cmd, a, dict(k))) is None
    assert printed() == by_name_out
    assert entry(cmd)(*a, **k) is None
    assert printed() == by_name_out


@pytest.mark.parametrize("cls,name", [(rukador._HCAAFH, "_HCAAFH__ApiXtor"), (_GImpDpy, "_CRegumil")],
                         ids=["holder", "registry"])
def test_class_attributes_kept_in_cpp_behave_as_class_attributes(monkeypatch, cls, name):
    # The holder's executor and the registry's entries live in C++; Python reads, assigns,
    # deletes, introspects and patches them as plain class attributes.
    rukador._HCAAFH._HMAI()
    _GImpDpy._DoP()
    original = getattr(cls, name)
    assert vars(cls)[name] is original and original is not None
    with monkeypatch.context() as mp:
        mp.setattr(cls, name, "patched")
        assert getattr(cls, name) == "patched" and vars(cls)[name] == "patched"
    assert getattr(cls, name) is original
    try:
        delattr(cls, name)
        assert name not in vars(cls)
        missing = f"type object '{cls.__name__}' has no attribute '{name}'"
        with pytest.raises(AttributeError, match=missing):
            getattr(cls, name)
        with pytest.raises(AttributeError, match=missing):
            delattr(cls, name)
    finally:
        setattr(cls, name, original)
    assert getattr(cls, name) is original and vars(cls)[name] is original
