"""The public classes that user code holds: their answers from the runtime objects they wrap,
the getter-only property overrides, the fixed field sets and the default callbacks."""

import pytest
from testkit import reports  # noqa: F401

import tarvik
from tarvikrte import api
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from tarvikrte._rfw.fwssys.fwerrh.logs import kenuva
from tarvikrte._rfwg import fomofo, kifov, rukador, venupas, vuzoro, ziremos
from tarvikrte._rfwpia import tifmev


def test_front_end_types_are_defined_once():
    for name in ("ITaskError", "IPTException", "IPTWrappedException", "IMessageHeader", "IMessage", "IRteConfig",
                 "override", "ITaskException", "IXPayload", "EXmsgPredefinedID"):
        assert getattr(api, name) is getattr(tarvik, name), name
    f = lambda: 1  # noqa: E731
    assert tarvik.override(f) is f and not hasattr(f, "__override__")
    assert tarvik.EXmsgPredefinedID.Broadcast and tarvik.EXmsgPredefinedID.MainTask


# ---- task configuration ---------------------------------------------------------------------------
NEW_CONFIG = {"isValid": True, "isFrozen": False, "isMainTask": False, "isPrivilegedTask": False,
              "isSyncTask": False, "aliasName": None, "isRunPhaseEnabled": True, "isSetupPhaseEnabled": False,
              "isTeardownPhaseEnabled": False, "isInternalQueueEnabled": False, "isExternalQueueEnabled": False,
              "isExternalQueueBlocking": False, "isCyclicRunPhase": True, "isSingleCycleRunPhase": False,
              "runPhaseFrequencyMS": 100, "runPhaseMaxProcessingTimeMS": 50}


def test_a_new_configuration_answers_the_initial_settings():
    c = vuzoro._XTaskConfig()
    assert {k: getattr(c, k) for k in NEW_CONFIG} == NEW_CONFIG
    assert c.ToString() is None and "alias" in str(c)
    assert vuzoro._XTaskConfig.GetDefaultRunPhaseFrequencyMS() == 100
    assert vuzoro._XTaskConfig.GetDefaultRunPhaseMaxProcessingTimeMS() == 50


# (settings applied in order, expected values, codes reported)
CONFIG_CASES = [
    ("privileged-1", [("isPrivilegedTask", 1)], {"isPrivilegedTask": True}, []),
    ("privileged-none", [("isPrivilegedTask", 1), ("isPrivilegedTask", None)], {"isPrivilegedTask": False}, []),
    ("seconds", [("runPhaseFrequencyMS", 0.25)], {"runPhaseFrequencyMS": 250}, []),
    ("negative", [("runPhaseFrequencyMS", -1), ("isPrivilegedTask", True)],
     {"isValid": False, "isPrivilegedTask": False}, [EC.UE_00182]),
    ("sync", [("isSyncTask", True)], {"runPhaseFrequencyMS": 0, "isSingleCycleRunPhase": True}, []),
    ("sync-after-period", [("runPhaseFrequencyMS", 200), ("isSyncTask", True)], {"runPhaseFrequencyMS": 200}, []),
    ("blocking", [("isExternalQueueBlocking", True)],
     {"isRunPhaseEnabled": False, "isExternalQueueEnabled": True, "runPhaseFrequencyMS": 100}, []),
    ("blocking-then-sync", [("isExternalQueueBlocking", True), ("isSyncTask", True)], {"isValid": False},
     [EC.UE_00179]),
    ("mpt-text", [("runPhaseMaxProcessingTimeMS", "x")], {"isValid": False}, [EC.UE_00183]),
]


@pytest.mark.parametrize("name,settings,expected,codes", CONFIG_CASES, ids=[c[0] for c in CONFIG_CASES])
def test_configuration_settings(reports, name, settings, expected, codes):
    c = vuzoro._XTaskConfig()
    for attr, value in settings:
        setattr(c, attr, value)
    assert {k: getattr(c, k) for k in expected} == expected
    assert reports() == codes


@pytest.mark.parametrize("attr", ["foo", "_XTaskConfig__x", "isValid"])
def test_configuration_refuses_new_attributes(attr):
    with pytest.raises(AttributeError):
        setattr(vuzoro._XTaskConfig(), attr, 1)
    with pytest.raises(TypeError):
        vuzoro._XTaskConfig().__setattr__(5, 1)


# (factory, keyword arguments, expected settings or None for no configuration)
FACTORY_CASES = [
    ("sync", {}, {"isSyncTask": True, "isPrivilegedTask": False, "runPhaseFrequencyMS": 0, "aliasName": None}),
    ("async", {}, {"isSyncTask": False, "runPhaseFrequencyMS": 100}),
    ("sync", {"runFreqMS_": None}, None),
    ("async", {"runFreqMS_": None}, {"runPhaseFrequencyMS": 100}),
    ("sync", {"bPrivileged_": None}, None),
    ("sync", {"bPrivileged_": 1}, {"isPrivilegedTask": True}),
    ("async", {"alias_": "worker", "runFreqMS_": 30}, {"aliasName": "worker", "runPhaseFrequencyMS": 30}),
]


@pytest.mark.parametrize("kind,kwargs,expected", FACTORY_CASES)
def test_configuration_factories(kind, kwargs, expected):
    f = vuzoro._XTaskConfig._CreateSyncTaskProfile if kind == "sync" else vuzoro._XTaskConfig._CreateAsyncTaskProfile
    c = f(**kwargs)
    if expected is None:
        assert c is None
    else:
        assert type(c) is vuzoro._XTaskConfig and {k: getattr(c, k) for k in expected} == expected


def test_clone_and_assign():
    a = vuzoro._XTaskConfig()
    a.runPhaseFrequencyMS = 70
    clone = a.CloneProfile()
    assert clone is not None and not isinstance(clone, vuzoro._XTaskConfig)
    b = vuzoro._XTaskConfig()
    assert b._AssignProfile(object()) is None and b.runPhaseFrequencyMS == 100
    assert b._AssignProfile(a) is not None and b.runPhaseFrequencyMS == 70


# ---- task -----------------------------------------------------------------------------------------
DEFAULT_CALLBACKS = [
    ("SetUpXTask", (1, 2), "Default impl of the setup phase, nothig to do, continue with run phase.", "CONTINUE"),
    ("RunXTask", (1,), "Default impl of the run phase, nothig to do, continue with teardown phase (if configured).",
     "STOP"),
    ("TearDownXTask", (), "Default impl of the tear down phase, nothig to do.", "STOP"),
    ("ProcessExternalMessage", (None,),
     "Default impl of the callback for processing of external messages, nothig to do.", "STOP"),
]


@pytest.mark.parametrize("name,args,text,answer", DEFAULT_CALLBACKS, ids=[c[0] for c in DEFAULT_CALLBACKS])
def test_default_callbacks(snippet, name, args, text, answer):
    res = snippet(f"""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _LogConfig, _ELogLevel as LL
        from tarvikrte._rfwg import vuzoro
        _LogConfig(bRelMode_=False, eLogLevel_=LL.eTrace, eUserLogLevel_=LL.eTrace)
        import tarvik
        t = vuzoro._XTask.__new__(vuzoro._XTask)
        cb = getattr(t, {name!r})
        assert cb.__qualname__ == "_XTask.{name}", cb.__qualname__
        assert getattr(t, {name!r})(*{args!r}) is tarvik.EExecutionCmdID.{answer}
        assert getattr(t, {name!r})(*{args!r}) is tarvik.EExecutionCmdID.{answer}
        print("ok")
    """)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "ok" in res.stdout, out
    assert out.count(text) == 2, out


def test_default_callbacks_bind_as_functions_do(snippet):
    # Read from the class, a default callback is itself; read from an instance, a bound method of
    # it, whether the host binds it or its class's `__get__` is called; a `__get__` given to its
    # class later is the one that binds.
    res = snippet("""
        import tarvikrte
        from tarvikrte._rfwg import vuzoro
        t = vuzoro._XTask.__new__(vuzoro._XTask)
        cb = vars(vuzoro._XTask)["SetUpXTask"]
        kind = type(cb)
        assert vuzoro._XTask.SetUpXTask is cb and kind.__get__(cb, None) is cb
        bound = t.SetUpXTask
        assert type(bound).__name__ == "method" and bound.__self__ is t and bound.__func__ is cb
        again = kind.__get__(cb, t)
        assert again == bound and again.__func__ is cb and again.__self__ is t
        class Other(vuzoro._XTask):
            pass
        assert Other.__new__(Other).RunXTask.__func__ is vars(vuzoro._XTask)["RunXTask"]
        kind.__get__ = lambda self, inst, owner=None: ("bound", inst)
        assert t.SetUpXTask == ("bound", t) and vuzoro._XTask.TearDownXTask == ("bound", None)
        print("ok")
    """)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_a_task_without_user_task_answers_neutral_values(reports):
    class NoCallbacks(vuzoro._XTask):
        pass

    t = NoCallbacks()
    assert reports()  # the user task refused the class
    t.extra = 5  # an application task adds its own attributes
    assert (t.isAttachedToFW, t.isDetachedFromFW, t.Start(1), t.Stop(), t.Cancel(), t.Join()) == \
        (False, True, False, False, False, False)
    assert (t.taskUID, t.taskConfig, t.currentError, t.currentRunPhaseIterationNo) == (None, None, None, -1)
    assert (t.isFirstRunPhaseIteration, t.isMainTask, t.SendMessage(1), t.BroadcastMessage(1)) == (False, False, 0, 0)
    assert (t.TriggerExternalQueueProcessing(), t.SelfCheck(), t.SelfCheckSleep(0), t.ToString()) == \
        (-1, False, False, "")
    assert (t.SetError("m"), t.SetFatalErrorEC("m", 1), t.DetachFromFW(), t.SetTaskOwnedData(1)) == (None,) * 4
    assert reports() == []  # SelfCheckSleep(0) without a user task reports nothing
    assert isinstance(t, tarvik.ITask) and t.extra == 5


# ---- payload --------------------------------------------------------------------------------------
def test_payload_operations(reports):
    src = {"a": 1}
    p = venupas._XPayload(src)
    src["b"] = 2
    assert isinstance(p, tarvik.IXPayload)
    assert (p.isValidPayload, p.numParameters, p.isMarshalingRequired, p.isCustomMarshalingRequired) == \
        (True, 1, True, False)
    p.payloadContainer["c"] = 3
    assert p.numParameters == 2 and p.SetParameter("a", 9) and p.GetParameter("a") == 9 and p.numParameters == 2
    assert p.GetParameter("zz") is None and p.IsIncludingParameter("c")
    assert p.UpdatePayloadContainer({}) is False and p.UpdatePayloadContainer({"a": 0, "d": 4}) and p.GetParameter("a") == 0
    cont = p.DetachContainer()
    assert cont == {"a": 0, "c": 3, "d": 4} and p.DetachContainer() is None
    assert (p.isValidPayload, p.numParameters, p.payloadContainer, p.SetParameter("x", 1)) == (False, 0, None, False)
    assert venupas._XPayload(bSkipSerDes_=True).isMarshalingRequired is False
    assert reports() == []
    assert venupas._XPayload([1]).isValidPayload is False and reports() == [EC.UE_00136]


def test_payload_while_messaging_is_disabled(snippet):
    res = snippet("""
        import tarvik, tarvikrte
        from tarvikrte._rfwa.gunim import _Gunim
        from tarvikrte._rfwg import venupas
        _Gunim._ConfigureRtePolicy(tarvik.ERtePolicyID.eDisableSubSystemMessaging)
        p = venupas._XPayload({"a": 1})
        assert (p.isValidPayload, p.isMarshalingRequired, p.numParameters, p.GetParameter("a")) == (False, False, 0, None)
        assert p.payloadContainer is None and p.DetachContainer() is None and p.SetParameter("a", 1) is False
        print("ok")
    """)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


# ---- task error, task exception, child-process exceptions ------------------------------------------
class Rec:
    _isFatalError, _uniqueID, _message, _errorCode = True, 7, "m", EC.UE_00111

    def __str__(self):
        return "rec"


def test_task_error_and_exception():
    e = ziremos._XTaskError(Rec())
    assert isinstance(e, tarvik.ITaskError) and str(e) == "rec"
    assert (e.isFatalError, e.uniqueID, e.message, e.errorCode) == (True, 7, "m", EC.UE_00111)
    with pytest.raises(AttributeError):
        e.other = 1
    x = ziremos._XTskXcp("plain text")
    assert ziremos._XTskXcp.__qualname__ == "_XTskXcp" and isinstance(x, tarvik.ITaskException)
    before = (x.message, x.uniqueID, x.errorCode, x.callstack, x.traceback, x.isDieException(), str(x))
    assert x.message == "plain text" and x.CleanUp() is None and x.CleanUp() is None
    assert (x.message, x.uniqueID, x.errorCode, x.callstack, x.traceback, x.isDieException(), str(x)) == before
    x.note = 1  # no fixed field set


class PRec:
    message, code, reasonType = "pm", 41, ValueError

    def __init__(self, reason):
        self.reason = reason

    def __str__(self):
        return "prec"


# (reason, public class, wrapped)
PT_CASES = [("text", ziremos._PTWrappedException, True), (ValueError("v"), ziremos._PTException, False),
            (None, ziremos._PTException, False)]


@pytest.mark.parametrize("reason,cls,wrapped", PT_CASES)
def test_child_process_exceptions_from_the_factory(reason, cls, wrapped):
    fomofo._GImpDpy._Do()
    x = rukador._HMCPTX(PRec(reason))
    assert type(x) is cls and x.isWrappedException is wrapped and str(x) == "prec"
    assert (x.message, x.code, x.reason) == ("pm", 41, reason)
    assert isinstance(x, tarvik.IPTException) and isinstance(x, tarvik.IPTWrappedException) is wrapped
    if wrapped:
        assert x.reasonType is ValueError and x.IsReasonType(ValueError)
        assert not x.IsReasonType(ValueError("v")) and not x.IsReasonType(Exception) and not x.IsReasonType(KeyError)


class BrokenText(Rec, PRec):
    def __init__(self):
        super().__init__("r")

    def __str__(self):
        raise LookupError("no text form")


class BrokenImpl(kenuva._XTaskXcpImpl):
    def __str__(self):
        raise LookupError("no text form")


@pytest.mark.parametrize("make", [
    lambda: ziremos._XTaskError(BrokenText()),
    lambda: ziremos._PTException(BrokenText()),
    lambda: ziremos._PTWrappedException(BrokenText()),
    lambda: ziremos._XTskXcp(BrokenImpl(uid_=1, xm_="m")),
], ids=["task error", "child exception", "wrapped child exception", "task exception"])
def test_a_failing_text_form_of_the_wrapped_object_reaches_the_caller(make):
    # The public forms compute nothing of their own: no placeholder text stands in for a failure.
    x = make()
    with pytest.raises(LookupError, match="no text form"):
        str(x)
    with pytest.raises(LookupError):
        f"{x}"


def test_property_overrides_replace_only_the_getter():
    doc = tarvik.IPTException.message.__doc__
    assert ziremos._PTException.message.fset is tarvik.IPTException.message.fset
    assert ziremos._PTException.message.__doc__ == doc


def test_factories_answer_distinct_objects():
    fomofo._GImpDpy._Do()
    r = Rec()
    assert rukador._HMCTE(r) is not rukador._HMCTE(r)
    assert type(rukador._HMCTE(r)) is ziremos._XTaskError and type(rukador._HMCTX("t")) is ziremos._XTskXcp
    p = rukador._HMCP()
    assert type(p) is venupas._XPayload and p.isValidPayload and p.isMarshalingRequired
    assert rukador._HMCP({"a": 1}, True).isMarshalingRequired is False
    with pytest.raises(TypeError):
        rukador._HMCM()


# ---- runtime configuration view, message views, agents --------------------------------------------
def test_runtime_configuration_view(snippet):
    res = snippet("""
        import tarvik, tarvikrte
        from tarvikrte._rfwa.gunim import _Gunim
        from tarvikrte._rfwg import kifov
        v = kifov._RteConfig()
        props = ("isValid", "isAutoStopEnabled", "isForcedAutoStopEnabled", "isTerminalModeEnabled",
                 "isSubSystemMessagingDisabled", "isSubSystemMultiProcessingDisabled",
                 "isExceptionTrackingOfChildProcessesDisabled", "isLogRDConsoleSinkDisabled",
                 "isLogRDFileSinkEnabled", "isLogRDTcpSinkEnabled")
        assert [getattr(v, p) for p in props] == [True, True] + [False] * 8
        _Gunim._ConfigureRtePolicy(tarvik.ERtePolicyID.eEnableTerminalMode)
        assert v.isTerminalModeEnabled and kifov._RteConfig().isTerminalModeEnabled
        assert str(v) == str(_Gunim._GetInstance())
        try:
            v.isValid = False
        except AttributeError:
            pass
        else:
            raise AssertionError("settable")
        print("ok")
    """)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


def test_message_views_answer_none_for_no_message():
    for arg in (None, object(), 5):
        m = venupas._XMessage(arg)
        assert (m.msgUniqueID, m.msgHeader, m.msgPayload, m.__str__()) == (None, None, None, None)
        assert m._Detach() is None and m._Detach() is None
    h = venupas._XMessageHeader(None)
    assert (h.isInternalMessage, h.isBroadcastMessage, h.msgLabel, h.msgSender) == (False, False, None, None)


def test_a_message_view_makes_its_header_view_when_the_header_is_first_read():
    from tarvikrte._rfw.fwssys.fwmsg.apiimpl import fofufu
    # A delivered message as its dump is rebuilt: cluster 5, label 6, sender 501001, receiver 501002.
    msg = fofufu._Rebuild(7, None, 5, 6, 501001, -101, -202, 501002, 0, 8704)
    read, unread = venupas._XMessage(msg), venupas._XMessage(msg)
    assert read._XMessage__xhh is None and unread._XMessage__xhh is None
    h = read.msgHeader
    assert h is read.msgHeader is read._XMessage__xhh and (h.msgLabel, h.msgSender, read.msgUniqueID) == (6, 501001, 7)
    # Detached, both views answer nothing, the header view that was read included.
    for m in (read, unread):
        m._Detach()
    assert (h.msgLabel, read.msgHeader, unread.msgHeader, unread.msgUniqueID, read.msgPayload) == (None,) * 5


@pytest.mark.parametrize("first,cls", [(True, "_RCMTAgent"), (False, "_RCTAgent"), (0, "_RCTAgent")])
def test_remote_controlled_agents_take_positional_arguments(first, cls):
    a = getattr(tifmev, cls)(first, 2)
    assert a._args == (first, 2) and a.taskUID is None and isinstance(a, tarvik.IRCTask)


def test_registry_group_1_fills_whole_and_once(snippet):
    res = snippet("""
        import sys, tarvikrte
        from tarvikrte._rfwg.fomofo import _GImpDpy as G
        G1 = ["_Mgofeze", "_IIDezezad", "_CXMessage", "_CXPayload", "_CXTaskError", "_CKefedaz", "_CPTException",
              "_CXTaskConfig", "_CXTaskXcpImpl", "_CXTskXcp", "_CPTWrappedException"]
        G()  # an instance changes nothing
        assert all(getattr(G, e) is None for e in G1)
        # Made at its first import, which the fill below is: not made yet.
        assert "tarvikrte._rfwg.vuzoro" not in sys.modules
        sys.modules["tarvikrte._rfwg.vuzoro"] = None     # the seventh item fails to load
        try:
            G._Do()
        except ImportError:
            pass
        else:
            raise AssertionError("no failure")
        assert all(getattr(G, e) is None for e in G1)
        del sys.modules["tarvikrte._rfwg.vuzoro"]
        G._Do()
        first = [getattr(G, e) for e in G1]
        assert all(v is not None for v in first) and G._CXPayload.__name__ == "_XPayload"
        assert G._CXTaskConfig is sys.modules["tarvikrte._rfwg.vuzoro"]._XTaskConfig
        G._CXPayload = "kept"
        G._Do()                                       # filled: nothing is loaded again
        assert G._CXPayload == "kept" and G._CLokop is None
        print("ok")
    """)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr


@pytest.mark.parametrize("kind", ["_PxsException", "_PxsPSException", "_PxsTSException"])
@pytest.mark.parametrize("reason,cls", [("text", ziremos._PTWrappedException), (None, ziremos._PTException)],
                         ids=["text", "none"])
def test_child_process_exceptions_of_the_runtime_choose_their_class_by_their_reason(kind, reason, cls):
    # The runtime's own exceptions are asked through their C++ record; a Python subclass through
    # its own property.
    from tarvikrte._rfw.fwssys.fwmp.pxs import tamozog
    fomofo._GImpDpy._Do()
    x = getattr(tamozog, kind)(msg_="pm", code_=41)
    x._PxsException__rsn = reason
    assert x.reason == reason and type(rukador._HMCPTX(x)) is cls
    sub = type("Sub", (getattr(tamozog, kind),), {"reason": property(lambda self: None if reason else "t")})
    assert type(rukador._HMCPTX(sub(msg_="pm", code_=41))) is not cls


@pytest.mark.parametrize("die", [True, False])
def test_die_query_of_a_public_task_exception_asks_its_wrapper(die):
    impl = kenuva._XTaskXcpImpl(uid_=3, xm_="m", bDieXcp_=die)
    x = ziremos._XTskXcp(impl)
    assert kenuva._IsXTDieXcp(x) is die and x.isDieException() is die
    with pytest.raises(AttributeError):  # never initialised: it has no wrapper to ask
        kenuva._IsXTDieXcp(ziremos._XTskXcp.__new__(ziremos._XTskXcp))
