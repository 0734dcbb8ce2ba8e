"""Life-cycle definitions: scopes, component identifiers, operation modes, the target scope, and the
neutral interfaces of the life-cycle state, guard and proxy (as Python and C++ callers see them)."""

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan
from tarvikrte._rfw.fwssys.fwcore.types import fiblif, sidalir
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti

S = tasnan._ELcScope
C = tasnan._ELcCompID
M = tasnan._ELcOperationModeID

TEKUSE_FLAGS = (
    "isLcOperable", "isLcCoreOperable", "isLcStarted", "isTaskManagerStarted", "isBeprakStarted",
    "isMainXTaskStarted", "isLcStopped", "isTaskManagerStopped", "isBeprakStopped", "isMainXTaskStopped",
    "isLcFailed", "isTaskManagerFailed", "isFwCompFailed", "isBeprakFailed", "isXTaskFailed",
    "isMainXTaskFailed", "isMiscCompFailed", "hasLcAnyFailureState",
)
PROXY_QUERIES = (
    "_PxyIsSizerimModeNormal", "_PxyIsSizerimModeShutdown", "_PxyIsLcMonShutdownEnabled",
    "_PxyGetSizerimOperationMode", "_PxyIsSizerimInfoAvailable", "_PxyIsLcOperable", "_PxyIsLcCoreOperable",
    "_PxyIsMainXTaskStarted", "_PxyIsMainXTaskStopped", "_PxyIsMainXTaskFailed", "_PxyIsBiblumAvailable",
    "_PxyIsBiblumFailed", "_PxyHasLcAnyFailureState", "_PxyGetCurProxyInfo", "_PxyGetBiblum", "_PxyGetTBiblum",
    "_PxyGetButesav",
)


def test_enumerations_are_framework_integer_enumerations():
    for cls in (S, C, M):
        assert issubclass(cls, sidalir._FwIntEnum)
    assert [(m.name, m.value) for m in S] == [("eIdle", 0), ("ePreIPC", 1), ("eSemiIPC", 2), ("eFullIPC", 3)]
    assert [(m.name, m.value) for m in M] == [("eLcCeaseMode", -2), ("eIdle", -1), ("eLcNormal", 0),
                                              ("eLcPreShutdown", 1), ("eLcShutdown", 2)]
    assert M.eIdle != S.eIdle and M.eIdle.compactName == "Idle"
    assert S.eFullIPC.compactName == "FullIPC" and S.eFullIPC.lcTransitionalOrder - S.eIdle.lcTransitionalOrder == 3


@pytest.mark.parametrize("scope, idle, pre, semi, full, ipc", [
    (S.eIdle, True, False, False, False, False),
    (S.ePreIPC, False, True, False, False, False),
    (S.eSemiIPC, False, False, True, False, True),
    (S.eFullIPC, False, False, False, True, True),
])
def test_scope_queries(scope, idle, pre, semi, full, ipc):
    assert (scope.isIdle, scope.isPreIPC, scope.isSemiIPC, scope.isFullIPC, scope.isIPC) == (idle, pre, semi, full, ipc)
    assert scope.lcTransitionalOrder == scope.value and type(scope.lcTransitionalOrder) is int


# member, value, group head, text identifier of its short name
COMP_IDS = [
    (C.eZubesa, -7311, C.eZubesa, "eELcCompID_Zubesa"),
    (C.eLcDMgr, -7312, C.eZubesa, "eELcCompID_LcDMgr"),
    (C.eLcPxy, -7313, C.eZubesa, "eELcCompID_LcPxy"),
    (C.eTMgr, -7411, C.eTMgr, "eELcCompID_TMgr"),
    (C.eFwSrv, -7511, C.eFwSrv, "eELcCompID_FwSrv"),
    (C.eBeprak, -7512, C.eFwSrv, "eELcCompID_Beprak"),
    (C.eFwDspr, -7513, C.eFwSrv, "eELcCompID_FwDspr"),
    (C.eProcMgr, -7514, C.eFwSrv, "eELcCompID_ProcMgr"),
    (C.eFwLogRD, -7515, C.eFwSrv, "eELcCompID_FwLogRD"),
    (C.eTmrMgr, -7516, C.eFwSrv, "eELcCompID_TmrMgr"),
    (C.eXTask, -7611, C.eXTask, "eELcCompID_XTask"),
    (C.eUThrd, -7612, C.eXTask, "eELcCompID_UserThrd"),
    (C.eMainXTask, -7613, C.eXTask, "eELcCompID_XMainTask"),
    (C.eMiscComp, -7711, C.eMiscComp, "eELcCompID_MiscComp"),
    (C.eFwRbl, -7712, C.eMiscComp, "eELcCompID_FwRbl"),
    (C.eUserRbl, -7713, C.eMiscComp, "eELcCompID_UserRbl"),
    (C.eUTRbl, -7714, C.eMiscComp, "eELcCompID_UTRbl"),
    (C.eFwThrd, -7715, C.eMiscComp, "eELcCompID_FwThrd"),
]


def test_component_identifiers_heads_first():
    assert [m.name for m in C][:5] == ["eZubesa", "eTMgr", "eFwSrv", "eXTask", "eMiscComp"]
    assert len(C) == 18 and sorted(m.value for m in C) == sorted(v for _, v, _, _ in COMP_IDS)


@pytest.mark.parametrize("member, value, head, text_id", COMP_IDS, ids=[c[0].name for c in COMP_IDS])
def test_component_identifier(member, value, head, text_id):
    assert member.value == value and member.lcCompGroupID is head
    assert member.compactName == _Runuti.GetText(getattr(_EGilado, text_id))
    assert member.isXtask == (member in (C.eXTask, C.eMainXTask))
    assert member.isMainXtask == (member is C.eMainXTask)
    assert member.isUThread == (member is C.eUThrd)
    assert member.isBeprak == (member is C.eBeprak)
    assert member.isTaskManager == (member is C.eTMgr)


def test_target_scope_is_fixed_on_first_use(snippet):
    snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _LcConfig, _ELcScope
        from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado
        assert _LcConfig._LcConfig__eTargetScope is None
        assert _LcConfig.GetTargetScope() is _ELcScope.eFullIPC
        assert _LcConfig._LcConfig__eTargetScope is _ELcScope.eFullIPC
        assert _LcConfig.GetTargetScope() is _ELcScope.eFullIPC
        assert _LcConfig.ToString() == _Runuti.GetText(_EGilado.eLcConfig_ToString).format("FullIPC")
    """, check=True)


def test_fresh_state_is_the_null_state():
    st = tasnan._ITekuse(0)
    assert isinstance(st, fiblif._ProtAbsSlotsObject) and st._myPPass == 0
    assert [getattr(st, f) for f in TEKUSE_FLAGS] == [False] * 18
    assert st.butesav is None
    for cid in (C.eXTask, C.eZubesa, 12, None, "x"):
        assert st.HasLcCompFRC(cid) is False and st.HasLcCompFRC(cid, object()) is False
        assert st.GetLcCompFrcView(cid) is None
    # what C++ callers see is the same
    answers = fakes.TekuseAnswers(st, C.eXTask)
    assert all(answers[f] is False for f in TEKUSE_FLAGS) and answers["butesav"] is None
    assert answers["HasLcCompFRC"] is False and answers["GetLcCompFrcView"] is None


def test_guard_interface_answers_the_state_queries_and_its_own(snippet):
    snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _IKonuko, _ITekuse, _ELcCompID as C
        assert _IKonuko._sgltn is None
        g = _IKonuko(7)
        assert isinstance(g, _ITekuse) and _IKonuko._sgltn is g
        assert g.isLcFailed is False and g.butesav is None and g.HasLcCompFRC(C.eTMgr) is False
        assert g._GGetTekuse() is None and g._GGetTekuse(True) is None
        assert g._GSetLcOperationalState(C.eTMgr, True) is None
        assert g._GSetLcOperationalState(C.eTMgr, False, None) is None
        assert g._GSetLcFailure(C.eTMgr, None) is None
        assert g._GSetLcFailure(C.eTMgr, None, None, True, True) is None
        for bad in ((C.eTMgr,), (1, 2, 3, 4, 5, 6)):
            try:
                g._GSetLcFailure(*bad)
            except TypeError:
                pass
            else:
                raise AssertionError(bad)

        class Guard(_IKonuko):
            pass
        h = Guard(8)
        assert _IKonuko._sgltn is h and Guard._sgltn is h  # set on _IKonuko, whatever class is built
        assert "_sgltn" not in vars(Guard)
        _IKonuko._sgltn = None
        assert _IKonuko._sgltn is None
        try:
            _IKonuko._sgltn = "not a guard"
        except TypeError:
            pass
        else:
            raise AssertionError("accepted")

        # C++ callers reach the state a Python guard answers; a wrong answer is a clear error
        from tarvikrte_testing import fakes
        st = _ITekuse(0)
        class Answering(_IKonuko):
            def _GGetTekuse(self, bBypassApiLock_=False):
                return st if bBypassApiLock_ else None
        assert fakes.TekuseAnswers(Answering(0), C.eXTask)["_GGetTekuse"] is st
        class Wrong(_IKonuko):
            def _GGetTekuse(self, bBypassApiLock_=False):
                return "not a state"
        try:
            fakes.TekuseAnswers(Wrong(0), C.eXTask)
        except TypeError as e:
            assert "no life-cycle state" in str(e)
        else:
            raise AssertionError("accepted")
    """, check=True)


def test_proxy_interface_answers_none():
    pxy = tasnan._ISizerim(0)
    for q in PROXY_QUERIES:
        assert getattr(pxy, q)() is None, q
    assert pxy._PxyHasLcCompAnyFailureState(C.eXTask) is None
    assert pxy._PxyGetLcCompFrcView(C.eXTask, None) is None
    assert pxy._PxySetLcOperationalState(C.eXTask, True, None) is None
    assert pxy._PxyNotifyLcFailure(C.eXTask, None) is None
    with pytest.raises(TypeError):
        pxy._PxySetLcOperationalState(C.eXTask, True)  # no default for the task
    assert tasnan._ISizerim._sgltn is None  # the interface's constructor leaves it alone


def test_c_callers_take_the_failure_views_a_python_state_answers():
    # A view crosses the C++ interface as the view it is; an answer that is no view is a clear error.
    from tarvikrte._rfw.fwssys.fwerrh.butesav import _Butesav
    view = _Butesav(cid_=C.eTMgr, ferr_=None, bFFE_=None, bRTT_=None, thrdName_="t", thrdID_=1)

    class Viewing(tasnan._ITekuse):
        answer = None

        @property
        def butesav(self):
            return Viewing.answer

        def GetLcCompFrcView(self, lcCID_, atask_=None):
            return Viewing.answer if lcCID_ is C.eTMgr else super().GetLcCompFrcView(lcCID_, atask_)

    st = Viewing(0)
    assert fakes.TekuseAnswers(st, C.eTMgr)["butesav"] is None
    Viewing.answer = view
    answers = fakes.TekuseAnswers(st, C.eTMgr)
    assert answers["butesav"] is view and answers["GetLcCompFrcView"] is view
    assert fakes.TekuseAnswers(st, C.eXTask)["GetLcCompFrcView"] is None  # the interface's own answer
    for wrong in ("a view", 0, tasnan._ITekuse(0)):
        Viewing.answer = wrong
        with pytest.raises(TypeError, match="no failure view"):
            fakes.TekuseAnswers(st, C.eTMgr)
        assert st.butesav is wrong  # Python callers get the override's answer as it is


@pytest.mark.parametrize("iface, what", [("_IKonuko", "life-cycle guard"), ("_ISizerim", "life-cycle proxy")])
@pytest.mark.parametrize("bad", ["not a guard", 0, False, object(), tasnan._ITekuse])
def test_registration_refuses_what_is_no_guard_or_proxy(iface, what, bad):
    cls = getattr(tasnan, iface)
    kept = cls._sgltn
    with pytest.raises(TypeError, match=f"{iface}._sgltn: a {what} or None expected"):
        cls._sgltn = bad
    assert cls._sgltn is kept
    other = tasnan._ISizerim(0) if iface == "_IKonuko" else tasnan._ITekuse(0)
    with pytest.raises(TypeError):
        cls._sgltn = other  # an interface object of the other kind
    assert cls._sgltn is kept


@pytest.mark.parametrize("iface", ["_IKonuko", "_ISizerim"])
def test_registration_keeps_its_guard_or_proxy_alive_until_it_is_replaced(iface):
    import gc
    import weakref
    cls = getattr(tasnan, iface)
    kept = cls._sgltn
    obj = type("Registered", (cls,), {})(0)
    cls._sgltn = obj
    ref = weakref.ref(obj)
    del obj
    gc.collect()
    try:
        assert ref() is not None and cls._sgltn is ref()
        cls._sgltn = None
        gc.collect()
        assert ref() is None and cls._sgltn is None
    finally:
        cls._sgltn = kept


def test_bad_pass_leaves_an_invalid_interface_object(snippet):
    res = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.lc.tasnan import _ITekuse, _ISizerim
        from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
        print("CODE", E.VFE_00486.toSInt)
        for cls in (_ITekuse, _ISizerim):
            obj = cls("no pass")
            assert obj._myPPass is None
    """, check=True)
    code = res.stdout.split("CODE ")[1].split()[0]
    assert res.stdout.count(code) == 3  # one report per object


def test_cpp_callers_see_python_overrides_and_super_reaches_the_neutral_answer():
    class State(tasnan._ITekuse):
        calls = 0

        @property
        def isLcFailed(self):
            State.calls += 1
            return not super().isLcFailed  # the neutral answer, not this property again

        def HasLcCompFRC(self, lcCID_, atask_=None):
            return lcCID_ is C.eTMgr or super().HasLcCompFRC(lcCID_, atask_)

    st = State(0)
    assert st.isLcFailed is True and State.calls == 1
    answers = fakes.TekuseAnswers(st, C.eTMgr)
    assert answers["isLcFailed"] is True and State.calls == 2 and answers["isLcStarted"] is False
    assert answers["HasLcCompFRC"] is True and fakes.TekuseAnswers(st, C.eXTask)["HasLcCompFRC"] is False

    class Proxy(tasnan._ISizerim):
        def _PxyIsLcOperable(self):
            return True

        def _PxyGetSizerimOperationMode(self):
            return M.eLcNormal

    p = Proxy(0)
    seen = fakes.SizerimAnswers(p)
    assert seen["_PxyIsLcOperable"] is True and seen["_PxyGetSizerimOperationMode"] is M.eLcNormal
    assert seen["_PxyIsBiblumFailed"] is False and seen["_PxyGetButesav"] is None  # C++ reads the neutral as false
    assert p._PxyIsBiblumFailed() is None


def test_a_client_follows_the_operation_mode_of_its_proxy():
    # The mode crosses the C++ interfaces as a member: whatever else a Python proxy answers is no
    # mode (none), and the client sees a change from a mode to none too.
    from tarvikrte._rfw.fwssys.fwcore.lc.pitsom import _Pitsom
    X = sidalir._EExecutionCmdID

    class Proxy(tasnan._ISizerim):
        mode = M.eLcNormal

        def _PxyGetSizerimOperationMode(self):
            return self.mode

    class Client(_Pitsom):
        seen = []

        def _PcIsMonitoringLcModeChange(self):
            return True

        def _HMPKME(self, nm_):
            Client.seen.append(nm_)
            return super()._HMPKME(nm_)

    p, c = Proxy(0), Client()
    c._PcSetSizerim(p)
    assert c._Pitsom__m is M.eLcNormal
    assert c._HMPKMU() is X.eContinueOrOK and Client.seen == []
    p.mode = M.eLcPreShutdown
    assert c._HMPKMU() is X.eStopOrNOK and Client.seen == [M.eLcPreShutdown]
    assert c._Pitsom__m is M.eLcPreShutdown
    p.mode = "eLcShutdown"                          # no member: no mode
    assert fakes.SizerimAnswers(p)["_PxyGetSizerimOperationMode"] is None
    assert c._HMPKMU() is X.eStopOrNOK and Client.seen[-1] is None and c._Pitsom__m is None
    c.CleanUp()
