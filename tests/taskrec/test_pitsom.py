"""The life-cycle proxy client base: its default answers, setting and clearing the proxy, the
forwarders, following the operation mode, and the error-report processor as a client."""

import pytest

from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe
from tarvikrte._rfw.fwssys.fwcore.lc import pitsom, tasnan
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EExecutionCmdID as XC
from tarvikrte._rfw.fwssys.fwerrh import somnir

from records_helpers import E, make_task_class, reports  # noqa: F401  (fixture)

P = pitsom._Pitsom
C, MODE = tasnan._ELcCompID, tasnan._ELcOperationModeID
SCR = marufe._ETaskSelfCheckResultID
FLAGS = ["_PcIsLcOperable", "_PcIsLcCoreOperable", "_PcIsSizerimModeNormal", "_PcIsSizerimModeShutdown",
         "_PcIsLcMonShutdownEnabled", "_PcIsMainXTaskStarted", "_PcIsMainXTaskStopped", "_PcIsMainXTaskFailed",
         "_PcIsBiblumAvailable", "_PcIsBiblumFailed", "_PcHasLcAnyFailureState"]
GETTERS = ["_PcGetCurProxyInfo", "_PcGetBiblum", "_PcGetTBiblum", "_PcGetButesav", "_PcGetSizerim"]


class Proxy(fakes.Sizerim):
    """A proxy that answers true to every query and records the reports it gets."""

    def __init__(self, shutdown=False, mode=MODE.eLcNormal):
        super().__init__()
        self.shutdown, self.mode, self.calls = shutdown, mode, []
        self.info, self.tmgr = fakes.ProxyInfo(), fakes.TTMgr()

    def _PxyIsSizerimModeShutdown(self):
        return self.shutdown

    def _PxyGetSizerimOperationMode(self):
        return self.mode

    def _PxyHasLcCompAnyFailureState(self, lcCID_, atask_):
        self.calls.append(("has", lcCID_, atask_))
        return True

    def _PxyGetCurProxyInfo(self):
        return self.info

    def _PxyGetBiblum(self):
        return "task manager"

    def _PxyGetTBiblum(self):
        return self.tmgr

    def _PxyGetButesav(self):
        return "first failure"

    def _PxyGetLcCompFrcView(self, lcCID_, atask_):
        return ("view", lcCID_, atask_)

    def _PxySetLcOperationalState(self, lcCID_, bStartStopFlag_, atask_):
        self.calls.append(("state", lcCID_, bStartStopFlag_, atask_))
        return "accepted"

    def _PxyNotifyLcFailure(self, failedCompID_, frcError_, atask_):
        self.calls.append(("failure", failedCompID_, frcError_, atask_))
        return "dropped"


for _flag in FLAGS:
    if _flag not in ("_PcIsSizerimModeShutdown",):
        setattr(Proxy, "_Pxy" + _flag[3:], lambda self: True)


class Watching(P):
    """A client that follows mode changes and records its reactions."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def _PcIsMonitoringLcModeChange(self):
        return True

    def _HMPKME(self, nm_):
        self.seen.append(nm_)
        return XC.eCancelOrNOK


def test_a_client_without_proxy():
    c = P()
    assert not any(getattr(c, f)() for f in FLAGS) and not c._PcIsSizerimSet()
    assert all(getattr(c, g)() is None for g in GETTERS)
    assert c._PcHasLcCompAnyFailureState(C.eXTask) is False and c._PcGetLcCompFrcView(C.eXTask) is None
    assert c._PcNotifyLcFailure(C.eXTask, None) is None and c._PcSetLcOperationalState(C.eXTask, True, None) is False
    assert c._PcSelfCheck() is SCR.eScrStop and c._HMPKMU() is XC.eContinueOrOK and c._Pitsom__m is None
    assert c._HMPKME(MODE.eLcNormal) is XC.eStopOrNOK and c._PcClientName() == "_Pitsom"
    assert Watching()._PcClientName() == "Watching"


def test_the_forwarders():
    p = Proxy()
    c = P()
    c._PcSetSizerim(p)
    task = make_task_class()()
    assert c._PcIsSizerimSet() and c._PcGetSizerim() is p and c._Pitsom__m is MODE.eLcNormal
    assert all(getattr(c, f)() for f in FLAGS if f != "_PcIsSizerimModeShutdown") and not c._PcIsSizerimModeShutdown()
    assert c._PcGetCurProxyInfo() is p.info and c._PcGetTBiblum() is p.tmgr
    assert (c._PcGetBiblum(), c._PcGetButesav()) == ("task manager", "first failure")
    assert c._PcGetLcCompFrcView(C.eXTask, task) == ("view", C.eXTask, task)
    assert c._PcHasLcCompAnyFailureState(C.eXTask) is True
    assert c._PcSetLcOperationalState(C.eMainXTask, False, task) == "accepted"  # the proxy's answer as it is
    assert c._PcNotifyLcFailure(C.eXTask, None, task) is None
    assert p.calls == [("has", C.eXTask, None), ("state", C.eMainXTask, False, task), ("failure", C.eXTask, None, task)]
    assert c._PcSelfCheck() is SCR.eScrOK
    # the start/stop flag goes to the proxy unchecked: the guard behind it alone judges it
    p.calls.clear()
    assert c._PcSetLcOperationalState(C.eMainXTask, "yes", task) == "accepted"
    assert c._PcSetLcOperationalState(C.eMainXTask, 1, task) == "accepted"
    assert [call[2] for call in p.calls] == ["yes", 1]


@pytest.mark.parametrize("client", [P, somnir._Somnir])
@pytest.mark.parametrize("cid, atask", [(5, None), ("eXTask", None), (None, "task"), (C.eXTask, object())])
def test_a_python_proxy_gets_none_for_what_is_no_component_or_task(client, cid, atask):
    # What is no component member or no framework task reaches the proxy as None; the proxy's
    # answer comes back as it is, and without a proxy the default answers.
    p, c = Proxy(), client()
    assert c._PcHasLcCompAnyFailureState(cid, atask) is False
    assert c._PcSetLcOperationalState(cid, "flag", atask) is False
    c._PcSetSizerim(p)
    assert c._PcHasLcCompAnyFailureState(cid, atask) is True
    assert c._PcSetLcOperationalState(cid, "flag", atask) == "accepted"
    want = cid if isinstance(cid, C) else None
    assert p.calls == [("has", want, None), ("state", want, "flag", None)]
    if client is somnir._Somnir:
        c._CleanUp()


ANSWERING = FLAGS + ["_PcHasLcCompAnyFailureState", "_PcSetLcOperationalState"]


def ask_all(c, task=None):
    got = [getattr(c, f)() for f in FLAGS]
    return got + [c._PcHasLcCompAnyFailureState(C.eXTask), c._PcSetLcOperationalState(C.eMainXTask, True, task)]


@pytest.mark.parametrize("client", [P, somnir._Somnir])
@pytest.mark.parametrize("answer", [None, 0, "yes", True])
def test_the_forwarders_answer_what_the_proxy_answers(client, answer):
    # None stays None (never False), and no other answer is turned into a bool.
    class Odd(Proxy):
        pass

    p, c = Odd(), client()
    c._PcSetSizerim(p)
    for f in ANSWERING:
        setattr(Odd, "_Pxy" + f[3:], lambda self, *a, **k: answer)
    assert all(got is answer for got in ask_all(c, make_task_class()())), ask_all(c)
    if client is somnir._Somnir:
        c._CleanUp()


def test_the_forwarders_of_the_bare_proxy_interface_answer_none():
    p, c = tasnan._ISizerim(4711), P()
    c._PcSetSizerim(p)
    assert c._PcIsSizerimSet() and ask_all(c) == [None] * len(ANSWERING)
    c._PcSetSizerim(None, True)
    assert ask_all(c) == [False] * len(ANSWERING)  # no proxy: the defaults
    p.CleanUpByOwnerRequest(4711)


def test_setting_and_clearing_the_proxy(reports):
    first, second = Proxy(), Proxy()
    c = P()
    c._PcSetSizerim(first)
    c._PcSetSizerim(second)  # never replaced, not reported
    c._PcSetSizerim(None)
    assert c._PcGetSizerim() is first and reports() == []
    assert c._Pitsom__p is first and c._Pitsom__isProxySet
    c._PcSetSizerim(None, True)
    assert not c._PcIsSizerimSet() and c._Pitsom__m is None and c._Pitsom__p is None and not c._Pitsom__isProxySet
    c._PcSetSizerim(second)
    assert c._PcGetSizerim() is second
    # Another client hands over its proxy; a client without one is no proxy.
    other = P()
    other._PcSetSizerim(c)
    assert other._PcGetSizerim() is second and reports() == []
    P()._PcSetSizerim(P())
    assert reports() == [E.VFE_00381]
    P()._PcSetSizerim("proxy")
    assert reports() == [E.VFE_00381]
    down = P()
    down._PcSetSizerim(Proxy(shutdown=True))
    assert reports() == [E.VFE_00382] and not down._PcIsSizerimSet() and down._PcIsLcOperable() is False


def test_the_client_keeps_the_proxy_it_is_given():
    # Given only to the client, the proxy lives as long as the client holds it.
    import gc
    import weakref
    c = P()
    pxy = Proxy(mode=MODE.eLcNormal)
    info, gone = pxy.info, weakref.ref(pxy)
    c._PcSetSizerim(pxy)
    del pxy
    gc.collect()
    assert gone() is not None and c._PcGetSizerim() is gone()
    assert c._PcGetCurProxyInfo() is info and c._PcIsSizerimModeNormal() is True and c._Pitsom__m is MODE.eLcNormal
    c._PcSetSizerim(None, True)
    gc.collect()
    assert gone() is None


def test_following_the_operation_mode():
    p = Proxy()
    w = Watching()
    assert w._HMPKMU() is XC.eContinueOrOK and w.seen == []  # no proxy
    w._PcSetSizerim(p)
    assert w._HMPKMU() is XC.eContinueOrOK  # the mode seen at the hand-over
    p.mode = MODE.eLcPreShutdown
    assert w._HMPKMU() is XC.eCancelOrNOK and w._HMPKMU() is XC.eContinueOrOK and w.seen == [MODE.eLcPreShutdown]
    p.mode, p.shutdown = MODE.eLcCeaseMode, True
    assert w._HMPKMU() is XC.eCancelOrNOK and w.seen[-1] is MODE.eLcShutdown
    # A client that does not follow the mode never asks.
    p.shutdown = False
    c = P()
    c._PcSetSizerim(p)
    p.mode = MODE.eLcNormal
    assert c._HMPKMU() is XC.eContinueOrOK and c._Pitsom__m is MODE.eLcCeaseMode


def test_the_error_report_processor_is_a_client():
    p = Proxy()
    s = somnir._Somnir()
    s._PcSetSizerim(p)
    assert s._PcIsSizerimSet() and s._PcIsLcOperable() and s._PcSelfCheck() is SCR.eScrOK
    # Its proxy can be handed over to another client.
    c = P()
    c._PcSetSizerim(s)
    assert c._PcGetSizerim() is p
    s._CleanUp()
    assert not s._PcIsSizerimSet() and s._PcGetSizerim() is None
