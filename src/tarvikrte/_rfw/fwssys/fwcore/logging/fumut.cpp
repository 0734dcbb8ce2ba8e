#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fumut.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"

namespace tarvikrte {

using namespace logmgr;

namespace {

using native::Str;
using native::Truth;


nb::object Text(_EGilado id_) { return _Runuti::GetText(id_); }
void ReportOEC(_EFwErrorCode code_) { kafura::_LogOEC(true, code_); }
template <typename E>
nb::object Py(E v_) {
    return native::ToPy(v_);
}
bool Eq(nb::handle a_, nb::handle b_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// ---------------------------------------------------------------------------------------------
// What a request owns: one level of the API lock and the proxy information. Given back once, on
// the path that ends the request or, when an exception leaves the request, by the destructors
// (proxy information first, then the lock, as the ordinary roads do).
// ---------------------------------------------------------------------------------------------
class ApiLevel {
public:
    explicit ApiLevel(nb::handle d_) : d_(nb::borrow(d_)) {}
    ~ApiLevel() {
        if (!held_) return;
        try {
            Release();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("_Fumut: giving back the API lock");
        } catch (...) {
        }
    }
    void Take() {
        if (_Mipok* p = _Mipok::FromPython(d_)) {
            p->LockApi();
            held_ = true;
        }
    }
    void Adopt() { held_ = true; }
    void Release() {
        if (!held_) return;
        held_ = false;
        if (_Mipok* p = _Mipok::FromPython(d_)) p->UnlockApi();
    }
    void HandOver() { held_ = false; }
    bool held() const { return held_; }

private:
    nb::object d_;
    bool held_ = false;
};

class ProxyInfoHold {
public:
    explicit ProxyInfoHold(nb::handle p_) : p_(nb::borrow(p_.is_valid() ? p_ : nb::handle(Py_None))) {}
    ~ProxyInfoHold() {
        try {
            CleanUp();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("_Fumut: releasing the proxy information");
        } catch (...) {
        }
    }
    nb::handle get() const { return p_; }
    bool isNone() const { return p_.is_none(); }
    void CleanUp() {
        nb::object p = std::move(p_);
        p_ = nb::none();
        if (!IsNone(p)) p.attr("CleanUp")();
    }
    nb::object HandOver() {
        nb::object p = std::move(p_);
        p_ = nb::none();
        return p;
    }

private:
    nb::object p_;
};

// Adds 1 to the count of a type group (absolute value). Dictionary operations of the C API on an
// integer key run no Python code, so no other thread interleaves and no count is lost.
void CountGroup(_Mipok& d_, _ELogType grp_) {
    nb::object c = d_.counter();
    if (c.is_none()) return;
    nb::int_ key(_absValue(grp_));
    PyObject* cur = PyDict_GetItemWithError(c.ptr(), key.ptr());  // borrowed
    if (cur == nullptr && PyErr_Occurred()) throw nb::python_error();
    long long n = cur == nullptr ? 0 : PyLong_AsLongLong(cur);
    if (PyDict_SetItem(c.ptr(), key.ptr(), nb::int_(n + 1).ptr()) != 0) throw nb::python_error();
}

long long CountOf(_Mipok& d_, _ELogType t_) {
    nb::object c = d_.counter();
    if (c.is_none()) return 0;
    nb::int_ key(static_cast<int>(t_));
    PyObject* cur = PyDict_GetItemWithError(c.ptr(), key.ptr());
    if (cur == nullptr) {
        PyErr_Clear();
        return 0;
    }
    return PyLong_AsLongLong(cur);
}

// A key-performance mark of the life cycle, or an invalid object while the marks are not there.
nb::object KpiMark(const char* name_) {
    nb::object e = LookUp(MESOVOK_MODULE, "_ELcKpiID");
    if (!e.is_valid()) return nb::object();
    return AttrOrNone(e, name_);
}

// The time parts of a span as a Python object (none without span).
nb::object TimePartsOf(const std::optional<_TimeDelta>& td_) {
    if (!td_) return nb::none();
    auto tp = td_->timeParts();
    return tp ? nb::cast(*tp) : nb::none();
}

bool IsBeingEnclosed() {
    nb::object bag = LookUp(MARUFE_MODULE, "_AutoEnclosedThreadsBag");
    if (!bag.is_valid()) return false;
    return Truth(bag.attr("_IsProcessingCurPyThread")());
}

nb::object NewEntry(nb::handle logType_, nb::kwargs kw_) {
    nb::object cls = LookUp(ZITOM_MODULE, "_Zitom");
    if (!cls.is_valid()) return nb::none();
    return cls(logType_, **kw_);
}

nb::object ThreadName() { return nb::module_::import_("threading").attr("current_thread")().attr("name"); }

std::optional<_EGofezeOperationOption> OptionOf(nb::handle v_) {
    return native::MemberOf<_EGofezeOperationOption>(v_);
}

bool IsCreateOnly(_EGofezeOperationOption o_) {
    return static_cast<int>(o_) > static_cast<int>(_EGofezeOperationOption::eSetErrorOnly);
}

}  // namespace

// =============================================================================================
// Construction, singleton, clean-up
// =============================================================================================

_Fumut::_Fumut() : d_(nb::none()) {}

_Fumut::~_Fumut() { ReleaseRefs({&d_}); }

_Fumut* _Fumut::FromPython(nb::handle obj_) {
    _Fumut* p = nullptr;
    if (IsNone(obj_) || !nb::inst_check(obj_) || !nb::inst_ready(obj_)) return nullptr;
    return nb::try_cast<_Fumut*>(obj_, p) ? p : nullptr;
}

nb::handle _Fumut::_Class() {
    nb::handle cls = nb::type<_Fumut>();
    if (!cls.is_valid()) throw nb::import_error("the log manager class is not bound");
    return cls;
}

void _Fumut::_Construct(nb::handle self_, nb::handle lcpxy_, nb::handle startupCfg_) {
    this->self_ = self_.ptr();
    d_ = nb::none();

    if (!_AbsFumut::GetInstance().is_none()) {
        __DoCleanUp(true);
        ReportOEC(_EFwErrorCode::VFE_00437);
        return;
    }
    bool bProxyOK = IsInstanceOf(lcpxy_, TASNAN_MODULE, "_ISizerim") &&
                    !Truth(nb::borrow(lcpxy_).attr("_PxyHasLcAnyFailureState")());
    if (!bProxyOK || !IsInstanceOf(startupCfg_, MAPIP_MODULE, "_Mapip") || !AttrTrue(startupCfg_, "_isValid")) {
        __DoCleanUp(true);
        ReportOEC(_EFwErrorCode::VFE_00438);
        return;
    }
    nb::object mipokCls = LookUp("tarvikrte._rfw.fwssys.fwcore.logging.mipok", "_Mipok");
    d_ = mipokCls(nb::arg("startupCfg_") = startupCfg_);
    if (D() == nullptr || D()->logConf().is_none()) {
        __DoCleanUp(true);
        return;
    }
    _PcSetSizerim(lcpxy_);
    if (!_RPSetUp(d_)) {
        __DoCleanUp(true);
        return;
    }

    // The final step: the set-up line, then the registration; any exception ends the set-up.
    bool bCaught = false;
    try {
        nb::object msg = Format(Text(_EGilado::eFumut_AddLog_FmtStr_02), ToString());
        _AddLog(Py(_ELogType::DBG), msg, nb::none(), nb::none(), nb::none(), nb::none(), nb::none());
        _AbsFumut::_SetInstance(self_);
    } catch (nb::python_error& e) {
        bCaught = true;
        nb::object xcp = nb::borrow(e.value());
        // The early console logger's virtual system exit is taken as it is; anything else is
        // held as a wrapped system exception. Neither is raised further.
        if (!PyObject_IsInstance(xcp.ptr(), _VSystemExit::_GetClass().ptr())) {
            e.restore();
            PyObject* et = nullptr;
            PyObject* ev = nullptr;
            PyObject* etb = nullptr;
            PyErr_Fetch(&et, &ev, &etb);
            PyErr_NormalizeException(&et, &ev, &etb);
            if (etb != nullptr && ev != nullptr) PyException_SetTraceback(ev, etb);
            nb::object val = nb::steal(ev);
            Py_XDECREF(et);
            Py_XDECREF(etb);
            nb::object tb = gofeze::_GetFormattedTracebackOf(val);
            nb::object wrapped = _ZunBaseException::Create(val, tb);
            wrapped.attr("CleanUp")();
        }
    } catch (std::exception&) {
        bCaught = true;
    }
    if (bCaught) {
        __DoCleanUp(true);
        ReportOEC(_EFwErrorCode::VFE_00440);
        return;
    }
    if (auto book = _KpiLogBook::_GetStartupKPI()) {
        nb::object mark = KpiMark("eGofezeCreate");
        if (mark.is_valid() && !mark.is_none()) book->AddKPI(mark);
    }
}

nb::object _Fumut::_GetInstance(nb::handle lcpxy_, nb::handle startupCfg_) {
    if (_AbsFumut::GetInstance().is_none()) {
        nb::object lm = _Class()(lcpxy_, startupCfg_);
        _Fumut* p = FromPython(lm);
        if (p == nullptr || p->D() == nullptr || p->D()->logConf().is_none()) {
            if (p != nullptr) p->__DoCleanUp(true);
            lm = nb::none();
        }
        _AbsFumut::_SetInstance(lm);
    }
    return _AbsFumut::GetInstance();
}

void _Fumut::_ClsDepInjection(nb::handle) {
    nb::object lm = _AbsFumut::GetInstance();
    if (!lm.is_none()) lm.attr("CleanUp")();
}

void _Fumut::CleanUp() {
    if (bCleanedUp_) return;
    bCleanedUp_ = true;
    _CleanUp();
}

void _Fumut::_CleanUp() {
    // The object may lose its last other reference (the singleton slot) on the way.
    nb::object keep = self_ != nullptr ? nb::borrow(self_) : nb::object();

    if (auto book = _KpiLogBook::_GetStartupKPI()) {
        nb::object destroy = KpiMark("eGofezeDestroy");
        nb::object create = KpiMark("eGofezeCreate");
        if (destroy.is_valid() && create.is_valid()) {
            book->AddKPI(destroy);
            std::optional<_TimeDelta> span = book->GetKpiTimeDelta(destroy, create);
            nb::object msg = Format(Text(_EGilado::eFumut_Shutdown_Finished), TimePartsOf(span));
            if (span) span->CleanUp();
            kafura::_LogKPI(msg, true);
            _PrintSummary(true);
        }
    }
    __DoCleanUp(false);
    _SomnirCleanUp();
    _AbsFumut::CleanUp();
}

void _Fumut::__DoCleanUp(bool bSkipVLogCleanup_) {
    if (IsNone(d_)) return;
    nb::object keep = self_ != nullptr ? nb::borrow(self_) : nb::object();
    if (self_ != nullptr && _AbsFumut::GetInstance().ptr() == self_) _AbsFumut::_SetInstance(nb::none());
    _PcSetSizerim(nb::none(), true);
    nb::object d = std::move(d_);
    d_ = nb::none();
    d.attr("CleanUp")();
    if (!bSkipVLogCleanup_) kafura::_ClearLogHistory();
}

nb::object _Fumut::ToString() {
    nb::object s = _ToString();
    return nb::isinstance<nb::str>(s) ? s : nb::object(Str(_CommonDefines::_STR_EMPTY));
}

nb::object _Fumut::_ToString() {
    if (!isValid()) return Str(_CommonDefines::_STR_EMPTY);
    auto fw = __HelperD(_ELogType::ERR);
    auto user = __HelperD(_ELogType::XERR);
    nb::object clsName = self_ != nullptr ? nb::handle(self_).type().attr("__name__") : nb::object(nb::str("_Fumut"));
    return Format(Text(_EGilado::eFumut_ToString_01), clsName,
                  fw ? nb::object(Str(compactName(*fw))) : nb::none(),
                  user ? nb::object(Str(compactName(*user))) : nb::none());
}

void _Fumut::_ClearLogHistory() {
    kafura::_ClearLogHistory();
    if (_Mipok* d = D()) d->_ClearLogHistory();
}

bool _Fumut::_isReleaseModeEnabled() const {
    _Mipok* d = D();
    const _LogConfig* cfg = d != nullptr ? d->_logConfig() : nullptr;
    return cfg != nullptr && cfg->isReleaseModeEnabled().value_or(false);
}

nb::object _Fumut::_logLevel() const {
    auto l = __HelperD(_ELogType::ERR);
    return l ? Py(*l) : nb::none();
}

nb::object _Fumut::_userLogLevel() const {
    auto l = __HelperD(_ELogType::XERR);
    return l ? Py(*l) : nb::none();
}

int _Fumut::Traverse(visitproc visit, void* arg) {
    if (d_.is_valid()) Py_VISIT(d_.ptr());
    return TraverseSomnir(visit, arg);
}

// =============================================================================================
// The logging request
// =============================================================================================

std::optional<_ELogLevel> _Fumut::__HelperD(_ELogType lt_) const {
    _Mipok* d = D();
    const _LogConfig* cfg = d != nullptr ? d->_logConfig() : nullptr;
    if (cfg == nullptr) return std::nullopt;
    return isFwApiLogType(lt_) ? cfg->userLogLevel() : cfg->logLevel();
}

nb::object _Fumut::_AddLog(nb::handle logType_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                           nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, nb::handle gofezeOpOption_) {
    auto none = [](nb::handle h) { return h.is_valid() ? h : nb::handle(Py_None); };
    if (IsNone(d_)) return nb::none();
    _EGofezeOperationOption opt = OptionOf(gofezeOpOption_).value_or(_EGofezeOperationOption::eDontCare);

    if (kafura::_IsVSystemExitEnabled()) kafura::_SetVSystemExitStatus(false);

    if (!IsNone(unhZunBaseXcp_)) {
        bool ok = PyObject_IsInstance(unhZunBaseXcp_.ptr(), _ZunBaseExceptionClass().ptr()) == 1 &&
                  !AttrOrNone(unhZunBaseXcp_, "uniqueID").is_none();
        if (!ok) {
            ReportOEC(_EFwErrorCode::VFE_00442);
            return nb::none();
        }
    }
    auto lt = LogTypeOf(logType_);
    if (!lt) {
        ReportOEC(_EFwErrorCode::VFE_00443);
        return nb::none();
    }
    return __HelperE(*lt, none(msg_), none(errCode_), none(sysOpXcp_), none(xcpTraceback_), none(unhZunBaseXcp_), opt);
}

nb::object _Fumut::__HelperE(_ELogType lt_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                             nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, _EGofezeOperationOption opt_) {
    // Level filter.
    auto level = __HelperD(lt_);
    std::optional<_ELogType> grp;
    if (level) grp = _LogUtil::GetEnabledLogTypeGroup(lt_, *level);
    if (!grp) return nb::none();
    nb::object dObj = d_;  // held for the whole request
    _Mipok* d = D();
    if (d == nullptr) return nb::none();

    // Bare exception line.
    if (opt_ == _EGofezeOperationOption::ePrintXcpOnly) {
        nb::object line = Format(Text(_EGilado::eFumut_AddLog_FmtStr_01), _LogUtil::GetLogTimestamp(nb::none(), nb::handle(Py_False)), ThreadName(),
                                 nb::str(msg_));
        d->LMPrint(line, Py(_EColorCode::RED));
        return nb::none();
    }
    // Compact entry.
    if (isNonError(*grp) && d->isCompactOutputFormatEnabled()) {
        nb::object entry = __HelperB(*grp, lt_, msg_, nb::none());
        d->LMPrint(entry);
        return nb::none();
    }

    const bool bEnclosed = IsBeingEnclosed();
    const bool bCreateOnly = IsCreateOnly(opt_);
    if (bEnclosed && !bCreateOnly) {
        kafura::_VPrint(lt_, msg_, errCode_);
        return nb::none();
    }
    nb::object pxyInfo = (_PcIsSizerimSet() && !bEnclosed) ? _PcGetCurProxyInfo() : nb::none();
    if (pxyInfo.is_none() && !bCreateOnly) {
        if (!d->pendingTaskID().is_none()) d->SetPendingTaskID(nb::none());
        kafura::_VPrint(lt_, msg_, errCode_);
        return nb::none();
    }

    d->UpdateMaxLogTime(false, true);

    // The check; in its third form it hands over the proxy information and one lock level.
    auto [pxyOut, entry] = __HelperC(pxyInfo, *grp, lt_, msg_, errCode_, sysOpXcp_, xcpTraceback_, unhZunBaseXcp_, opt_);
    if (pxyOut.is_none()) {
        d->UpdateMaxLogTime();
        return entry;
    }
    ApiLevel lvl(dObj);
    lvl.Adopt();
    ProxyInfoHold pxy(pxyOut);

    // First fatal log.
    nb::object ffl = d->firstFatalLog();
    if (!ffl.is_none() && !AttrTrue(ffl, "isValid")) d->set_firstFatalLog(nb::none());
    const bool bFatal = AttrTrue(entry, "isFatalError");
    if (bFatal) {
        entry.attr("_Adapt")(nb::arg("bCleanupPermitted_") = false);
        if (d->firstFatalLog().is_none()) d->set_firstFatalLog(entry.attr("Clone")());
    }

    // Subsequent error of the pending task.
    if (!d->pendingTaskID().is_none()) {
        if (bFatal)
            d->set_subSeqXcp(entry.attr("_mepuzelEnclosedBy"));
        else
            d->LMPrint(entry);
        pxy.CleanUp();
        lvl.Release();
        d->UpdateMaxLogTime();
        return nb::none();
    }

    // Failure reported by the log manager itself.
    nb::object ti = AttrOrNone(pxy.get(), "curTaskInfo");
    nb::object taskInst = AttrOrNone(ti, "_taskInst");
    const bool bMainCease = AttrTrue(AttrOrNone(pxy.get(), "beprakInfo"), "isInLcCeaseMode");
    const bool bAutoEnclosed = AttrTrue(ti, "isAutoEnclosed");
    const bool bSelfReport = bAutoEnclosed ? (bFatal || bMainCease) : (bMainCease || AttrTrue(ti, "isInLcCeaseMode"));
    if (bSelfReport) {
        const bool bOpen = AttrTrue(entry, "hasErrorImpact") || AttrOrNone(entry, "errorImpact").is_none();
        if (bFatal && bOpen) {
            nb::object comp = taskInst.is_none() ? nb::none() : taskInst.attr("GetLcCompID")();
            if (comp.is_none()) {
                ReportOEC(_EFwErrorCode::VFE_00444);
            } else if (!_PcHasLcCompAnyFailureState(comp, taskInst) && !_PcHasLcAnyFailureState()) {
                entry.attr("_SetErrorImpact")(Py(_EErrorImpact::eByFatalError));
                _PcNotifyLcFailure(comp, entry, taskInst);
            }
        } else {
            d->LMPrint(entry);
        }
        pxy.CleanUp();
        d->set_subSeqXcp(nb::none());
        lvl.Release();
        d->UpdateMaxLogTime();
        return nb::none();
    }

    // Error-log processing: it owns the lock level and the proxy information from here on.
    d->SetPendingTaskID(AttrOrNone(ti, "dtaskUID"));
    nb::object pxyObj = pxy.HandOver();
    lvl.HandOver();
    nb::object res = _RPProcessZarlez(entry, pxyObj, isFwApiLogType(lt_), !IsNone(unhZunBaseXcp_), Py(opt_));
    if (_Mipok* d2 = D()) d2->UpdateMaxLogTime(true);
    return bAutoEnclosed ? nb::none() : res;
}

nb::object _Fumut::__HelperB(_ELogType logTGrpID_, _ELogType logT_, nb::handle shMsg_, nb::handle lgMsg_) {
    _Mipok* d = D();
    if (d == nullptr) return nb::none();
    nb::object tn = nb::none();
    nb::object bXT = _isReleaseModeEnabled() ? nb::object(nb::bool_(false)) : nb::none();
    if (_PcIsSizerimSet()) {
        nb::object tb = _PcGetTBiblum();
        if (!tb.is_none()) {
            nb::object pair = tb.attr("_GetProxyInfoReplacementData")();
            tn = pair[0];
            bXT = pair[1];
        }
    }
    nb::kwargs kw;
    kw["taskName_"] = tn;
    kw["shortMsg_"] = shMsg_;
    kw["longMsg_"] = lgMsg_;
    kw["bXTaskTask_"] = bXT;
    nb::object entry = NewEntry(Py(logT_), kw);
    if (entry.is_none()) return nb::none();
    if (!AttrTrue(entry, "isValid")) {
        entry.attr("CleanUp")();
        return nb::none();
    }
    CountGroup(*d, logTGrpID_);
    d->AddZitom(entry);
    return entry;
}

nb::object _Fumut::__HelperA(nb::handle tn_, nb::handle tid_, _ELogType logTGrpID_, _ELogType logT_,
                             nb::handle shMsg_, nb::handle lgMsg_, nb::handle errc_, nb::handle sysOpX_,
                             nb::handle xcpTB_, nb::handle xrn_) {
    if (isFatal(logT_) && logTGrpID_ != _ELogType::FTL) {
        ReportOEC(_EFwErrorCode::VFE_00453);
        return nb::none();
    }
    nb::object entry;
    if (isError(logT_)) {
        entry = _Somnir::_CreateZarlez(tn_, tid_, Py(logTGrpID_), Py(logT_), shMsg_, lgMsg_, errc_, sysOpX_, xcpTB_, xrn_);
    } else {
        nb::kwargs kw;
        kw["taskName_"] = tn_;
        kw["taskID_"] = tid_;
        kw["shortMsg_"] = shMsg_;
        kw["longMsg_"] = lgMsg_;
        kw["xrn_"] = xrn_;
        entry = NewEntry(Py(logT_), kw);
    }
    if (IsNone(entry)) return nb::none();
    if (!AttrTrue(entry, "isValid")) {
        entry.attr("CleanUp")();
        return nb::none();
    }
    _Mipok* d = D();
    if (d == nullptr) return nb::none();
    CountGroup(*d, logTGrpID_);
    d->AddZitom(entry);
    return entry;
}

void _Fumut::Warn(_EGilado txt_, nb::handle errCode_) {
    nb::object msg = Format(Text(txt_), errCode_);
    _AddLog(Py(_ELogType::WNG), msg, nb::none(), nb::none(), nb::none(), nb::none(), nb::none());
}

std::pair<nb::object, nb::object> _Fumut::__HelperC(nb::handle curPInfo_, _ELogType logTGrp_, _ELogType logT_,
                                                    nb::handle logMsg_, nb::handle errC_, nb::handle sysOpX_,
                                                    nb::handle xcpTB_, nb::handle unhZunBaseX_,
                                                    _EGofezeOperationOption opt_) {
    const std::pair<nb::object, nb::object> kEnded{nb::none(), nb::none()};
    const bool bCreateOnly = IsCreateOnly(opt_);
    if (IsNone(curPInfo_) && !bCreateOnly) {
        ReportOEC(_EFwErrorCode::VFE_00447);
        return kEnded;
    }
    nb::object dObj = d_;
    _Mipok* d = D();
    if (d == nullptr) return kEnded;

    // Releases in the order of the roads below: proxy information first, then the lock.
    ApiLevel lvl(dObj);
    ProxyInfoHold pxy(curPInfo_);

    nb::object msg = nb::borrow(logMsg_);
    nb::object sysOpX = nb::borrow(sysOpX_);
    if (!IsNone(unhZunBaseX_)) {
        nb::object encl = AttrOrNone(unhZunBaseX_, "_enclosedXcp");
        nb::object typeName = encl.is_none() ? nb::object(Str(_CommonDefines::_STR_EMPTY))
                                             : nb::object(encl.type().attr("__name__"));
        msg = Format(Text(_EGilado::eFumut_CheckLogRequest_Msg_01), typeName, unhZunBaseX_.attr("uniqueID"),
                     unhZunBaseX_.attr("shortMessage"));
        sysOpX = nb::borrow(unhZunBaseX_);
    }
    if (isError(logTGrp_)) lvl.Take();

    // Error code.
    nb::object code = nb::borrow(errC_);
    long long ecv = 0;
    if (native::EnumFromPython(native::InfoOf<_EFwErrorCode>(), code, ecv))
        code = nb::int_(toSInt(static_cast<_EFwErrorCode>(ecv)));
    if (!code.is_none()) {
        if (_LogErrorCode::_IsAnonymousErrorCode(code))
            code = nb::none();
        else if (_LogErrorCode::_IsInvalidErrorCode(code))
            Warn(_EGilado::eMisc_Shared_Logging_001, nb::str(code));
        else if (isFwApiLogType(logT_)) {
            if (opt_ == _EGofezeOperationOption::eStrictEcMatch && !_LogErrorCode::_IsValidApiErrorCode(code))
                Warn(_EGilado::eMisc_Shared_Logging_002, code);
        } else if (!_LogErrorCode::_IsValidFwErrorCode(code)) {
            Warn(_EGilado::eMisc_Shared_Logging_003, code);
        }
    }

    // Entry: an exception raised here leaves through the guards (proxy information, lock).
    nb::object ti = AttrOrNone(pxy.get(), "curTaskInfo");
    nb::object tid = AttrOrNone(ti, "dtaskUID");
    nb::object name = ti.is_none() ? ThreadName() : ti.attr("dtaskName");
    nb::object entry = __HelperA(name, tid, logTGrp_, logT_, msg, nb::none(), code, sysOpX, xcpTB_,
                                 AttrOrNone(ti, "xrNumber"));
    if (IsNone(entry)) return kEnded;
    const bool bEntryError = AttrTrue(entry, "isError");
    if (bEntryError && !ti.is_none()) {
        entry.attr("_Adapt")(nb::arg("eTaskExecPhaseID_") = ti.attr("taskXPhase"));
        entry.attr("_SetTaskInstance")(nb::arg("tskInst_") = ti.attr("_taskInst"));
    }

    // Create-only.
    if (bCreateOnly) {
        if (AttrTrue(entry, "isFatalError")) {
            auto imp = opt_ == _EGofezeOperationOption::eCreateLogOnlyByAbortCmd ? _EErrorImpact::eByAbortCmd
                                                                                : _EErrorImpact::eByFatalError;
            entry.attr("_SetErrorImpact")(Py(imp));
            if (!ti.is_none()) entry.attr("_Adapt")(nb::arg("bCleanupPermitted_") = false);
            if (d->firstFatalLog().is_none()) d->set_firstFatalLog(entry.attr("Clone")());
        }
        pxy.CleanUp();
        lvl.Release();
        return {nb::none(), entry};
    }

    // Pending task.
    nb::object pending = d->pendingTaskID();
    if (!pending.is_none()) {
        if (opt_ == _EGofezeOperationOption::eSetErrorOnly) {
            pxy.CleanUp();
            ReportOEC(_EFwErrorCode::VFE_00449);
            lvl.Release();
            return kEnded;
        }
        if (!Eq(tid, pending)) {
            pxy.CleanUp();
            ReportOEC(_EFwErrorCode::VFE_00450);
            lvl.Release();
            return kEnded;
        }
        if (!d->subSeqXcp().is_none()) {
            pxy.CleanUp();
            d->LMPrint(entry);
            lvl.Release();
            return kEnded;
        }
    } else if (!d->subSeqXcp().is_none()) {
        ReportOEC(_EFwErrorCode::VFE_00451);
        pxy.CleanUp();
        lvl.Release();
        return kEnded;
    }

    // Non-error entry.
    if (!bEntryError) {
        pxy.CleanUp();
        if (opt_ == _EGofezeOperationOption::eSetErrorOnly) {
            lvl.Release();
            ReportOEC(_EFwErrorCode::VFE_00452);
        } else {
            d->LMPrint(entry);
            lvl.Release();
        }
        return kEnded;
    }

    // Current error of the task.
    nb::object terr = AttrOrNone(ti, "taskError");
    nb::object cur = AttrOrNone(terr, "_currentErrorEntry");
    auto goOn = [&]() -> std::pair<nb::object, nb::object> {
        lvl.HandOver();
        return {pxy.HandOver(), entry};
    };
    if (cur.is_none()) return goOn();
    const bool bNewFatal = AttrTrue(entry, "isFatalError");
    auto composedLine = [&](nb::handle kindNew_, nb::handle kindCur_) {
        nb::object head = Format(Text(_EGilado::eFumut_CheckLogRequest_Msg_02), kindNew_, kindCur_,
                                 terr.attr("currentErrorUniqueID"));
        nb::object tail = Format(Text(_EGilado::eFumut_CheckLogRequest_Msg_03), entry.attr("uniqueID"),
                                 entry.attr("shortMessage"));
        return nb::object(head + tail);
    };
    if (AttrTrue(cur, "isFatalError")) {
        nb::object printed = entry;
        if (bNewFatal) {
            nb::object kind = Text(_EGilado::eMisc_Fatal);
            entry.attr("_SetErrorImpact")(Py(_EErrorImpact::eNIByExistingFatalError));
            nb::object line = composedLine(kind, kind);
            entry.attr("_Adapt")(nb::arg("shortMsg_") = line);
            printed = line;
        }
        pxy.CleanUp();
        d->LMPrint(printed, Py(_EColorCode::RED));
        lvl.Release();
        return kEnded;
    }
    if (bNewFatal) {
        cur.attr("_UpdateErrorImpact")(Py(_EErrorImpact::eNIByLogTypePrecedence));
        return goOn();
    }
    if (AttrTrue(ti, "isAutoEnclosed")) {
        terr.attr("ClearError")();
        return goOn();
    }
    nb::object kindCur = Text(AttrTrue(terr, "isFatalError") ? _EGilado::eMisc_Fatal : _EGilado::eMisc_User);
    entry.attr("_SetErrorImpact")(Py(_EErrorImpact::eNIByExistingUserError));
    nb::object line = composedLine(Text(_EGilado::eMisc_User), kindCur);
    entry.attr("_Adapt")(nb::arg("shortMsg_") = line);
    pxy.CleanUp();
    d->LMPrint(line, Py(_EColorCode::RED));
    lvl.Release();
    return kEnded;
}

// =============================================================================================
// Current task error
// =============================================================================================

nb::object _Fumut::_GetCurrentXTaskError() {
    if (!isValid()) return nb::none();
    ProxyInfoHold pxy(_PcGetCurProxyInfo());
    if (pxy.isNone()) return nb::none();
    nb::object ti = AttrOrNone(pxy.get(), "curTaskInfo");
    if (ti.is_none() || AttrTrue(ti, "isInLcCeaseMode") || !AttrTrue(ti, "isDrivingXTask")) return nb::none();
    nb::object conn = AttrOrNone(ti, "utConn");
    pxy.CleanUp();
    return conn.is_none() ? nb::none() : conn.attr("_currentError");
}

nb::object _Fumut::_ClearCurrentXTaskError() {
    if (!isValid()) return nb::bool_(false);
    ProxyInfoHold pxy(_PcGetCurProxyInfo());
    if (pxy.isNone()) return nb::bool_(false);
    nb::object ti = AttrOrNone(pxy.get(), "curTaskInfo");
    if (ti.is_none() || AttrTrue(ti, "isInLcCeaseMode") || !AttrTrue(ti, "isDrivingXTask")) return nb::bool_(false);
    nb::object conn = AttrOrNone(ti, "utConn");
    pxy.CleanUp();
    if (conn.is_none()) return nb::bool_(false);
    return conn.attr("_ClearCurrentError")();
}

nb::object _Fumut::_GetCurrentXTaskErrorEntry(nb::handle xuErrUniqueID_) {
    if (!isValid()) return nb::none();
    if (IsNone(xuErrUniqueID_) || !PyLong_Check(xuErrUniqueID_.ptr())) return nb::none();
    ProxyInfoHold pxy(_PcGetCurProxyInfo());
    if (pxy.isNone()) return nb::none();
    nb::object ti = AttrOrNone(pxy.get(), "curTaskInfo");
    if (ti.is_none() || AttrTrue(ti, "isInLcCeaseMode")) return nb::none();
    nb::object terr = AttrOrNone(ti, "taskError");
    nb::object entry = AttrOrNone(terr, "_currentErrorEntry");
    if (entry.is_none()) {
        ReportOEC(_EFwErrorCode::VFE_00445);
        return nb::none();
    }
    if (!Eq(entry.attr("uniqueID"), xuErrUniqueID_)) {
        ReportOEC(_EFwErrorCode::VFE_00446);
        return nb::none();
    }
    return entry;
}

// =============================================================================================
// Summary
// =============================================================================================

void _Fumut::_PrintSummary(bool bLcCall_) {
    _Mipok* d = D();
    if (d == nullptr) return;
    nb::object dObj = d_;
    if (_VLoggingImpl::_IsSilentFwLogLevel()) return;

    nb::object ffl = d->firstFatalLog();
    if (!ffl.is_none() && !AttrTrue(ffl, "isValid")) {
        d->set_firstFatalLog(nb::none());
        ffl = nb::none();
    }
    nb::object color = Py(ffl.is_none() ? _EColorCode::NONE : _EColorCode::RED);
    const bool bRel = _isReleaseModeEnabled();
    const bool bSkipFatal = bRel || ffl.is_none();

    nb::str lf = Str(_CommonDefines::_CHAR_SIGN_LF);
    nb::str dash = Str(_CommonDefines::_DASH_LINE_LONG);
    auto count = [&](_ELogType t) { return nb::str(nb::int_(CountOf(*d, t))); };
    nb::object counts = Text(_EGilado::eFumut_PrintSummary_FmtStr_01) + count(_ELogType::FTL) +
                        Text(_EGilado::eFumut_PrintSummary_FmtStr_02) + count(_ELogType::ERR) +
                        Text(_EGilado::eFumut_PrintSummary_FmtStr_03) + count(_ELogType::WNG) +
                        Text(_EGilado::eFumut_PrintSummary_FmtStr_04) + count(_ELogType::INF) +
                        Str(_CommonDefines::_CHAR_SIGN_RIGHT_PARANTHESIS) + lf;

    nb::object text = Str(_CommonDefines::_STR_EMPTY);
    if (bLcCall_ && bRel) text = text + lf + dash + lf;
    text = text + counts;
    if (!bSkipFatal) {
        std::string gt(_CommonDefines::_CHAR_SIGN_LARGER_THAN);
        nb::str marker((gt + gt + gt).c_str());
        nb::object block = Format(Text(_EGilado::eFumut_PrintSummary_FmtStr_06), ffl) +
                           Text(_EGilado::eFumut_PrintSummary_FmtStr_07);
        nb::object sep = lf + marker + nb::str(" ");
        nb::object joined = sep.attr("join")(block.attr("split")(lf));
        text = text + lf + marker + lf + marker + nb::str(" ") + joined + lf + marker + lf + counts;
    }

    nb::object kpiLine = nb::none();
    if (auto book = _KpiLogBook::_GetStartupKPI()) {
        nb::object destroy = KpiMark("eGofezeDestroy");
        nb::object firstFetch = KpiMark("eTextDBFirstFetch");
        if (destroy.is_valid() && firstFetch.is_valid() && book->IsAddedKPI(destroy)) {
            std::optional<_TimeDelta> span = book->GetKpiTimeDelta(destroy, firstFetch);
            kpiLine = Format(Text(_EGilado::eFumut_PrintSummary_FmtStr_11), TimePartsOf(span));
            if (span) span->CleanUp();
        }
    }
    if (bLcCall_ && bRel) {
        if (!kpiLine.is_none()) text = text + kpiLine + lf;
        text = text + dash + lf;
    }
    d->LMPrint(text, color);
}

}  // namespace tarvikrte
