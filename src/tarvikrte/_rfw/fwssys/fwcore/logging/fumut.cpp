#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fumut.hpp"

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/hostoutput.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using namespace logmgr;

namespace {

nb::object Text(_EGilado id_) { return _Runuti::GetText(id_); }
template <typename E>
nb::object Py(E v_) {
    return native::ToPy(v_);
}
// A key-performance mark as the start-up book keeps it.
nb::object Kpi(_ELcKpiID mark_) { return native::ToPy(mark_); }
bool Eq(nb::handle a_, nb::handle b_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// The log entry of a Python object, or nullptr; the error log of an entry, or nullptr.
_Zitom* EntryOf(nb::handle obj_) {
    return native::NativeOf<_Zitom>(obj_);
}
_Zarlez* ErrorLogOf(_Zitom* entry_) { return dynamic_cast<_Zarlez*>(entry_); }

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
    explicit ProxyInfoHold(std::shared_ptr<_ProxyInfo> p_) : p_(std::move(p_)) {}
    ~ProxyInfoHold() {
        try {
            CleanUp();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("_Fumut: releasing the proxy information");
        } catch (...) {
        }
    }
    const std::shared_ptr<_ProxyInfo>& get() const { return p_; }
    bool isNone() const { return p_ == nullptr; }
    // The view of the calling thread's task, or nullptr.
    std::shared_ptr<_TaskInfo> curTaskInfo() const { return p_ ? p_->curTaskInfo() : nullptr; }
    void CleanUp() {
        std::shared_ptr<_ProxyInfo> p = std::move(p_);
        if (p) p->CleanUp();
    }
    std::shared_ptr<_ProxyInfo> HandOver() { return std::move(p_); }

private:
    std::shared_ptr<_ProxyInfo> p_;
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

// The time parts of a span as a Python object (none without span).
nb::object TimePartsOf(const std::optional<_TimeDelta>& td_) {
    if (!td_) return nb::none();
    auto tp = td_->timeParts();
    return tp ? nb::cast(*tp) : nb::none();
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
    return native::NativeOf<_Fumut>(obj_);
}

void _Fumut::SetData(nb::object d_) {
    this->d_ = std::move(d_);
    dp_ = _Mipok::FromPython(this->d_);
}

void _Fumut::_Construct(nb::handle self_, nb::handle lcpxy_, nb::handle startupCfg_) {
    this->self_ = self_.ptr();
    SetData(nb::none());

    if (!_AbsFumut::GetInstance().is_none()) {
        __DoCleanUp(true);
        kafura::Fatal(_EFwErrorCode::VFE_00437);
        return;
    }
    std::shared_ptr<_ISizerim> pxy = _InterfaceOf<_ISizerim>(lcpxy_);
    std::shared_ptr<_IMapip> cfg = _InterfaceOf<_IMapip>(startupCfg_);
    if (!pxy || pxy->_PxyHasLcAnyFailureState() || !cfg || !cfg->_isValid()) {
        __DoCleanUp(true);
        kafura::Fatal(_EFwErrorCode::VFE_00438);
        return;
    }
    SetData(_NewInstance<_Mipok>(startupCfg_));
    if (D() == nullptr || !D()->isValid()) {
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
        _AddLogRequest({.logType = _ELogType::DBG, .msg_ = msg});
        _AbsFumut::_SetInstance(self_);
    } catch (nb::python_error& e) {
        bCaught = true;
        nb::object xcp = nb::borrow(e.value());
        // The early console logger's virtual system exit is taken as it is; anything else is
        // held as a wrapped system exception. Neither is raised further.
        if (!native::IsInstanceOf(xcp, _VSystemExit::_GetClass())) {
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
            XcpView(wrapped).CleanUp();
        }
    } catch (std::exception&) {
        bCaught = true;
    }
    if (bCaught) {
        __DoCleanUp(true);
        kafura::Fatal(_EFwErrorCode::VFE_00440);
        return;
    }
    if (auto book = _KpiLogBook::_GetStartupKPI()) book->AddKPI(Kpi(_ELcKpiID::eGofezeCreate));
}

nb::object _Fumut::_GetInstance(nb::handle lcpxy_, nb::handle startupCfg_) {
    if (_AbsFumut::GetInstance().is_none()) {
        nb::object lm = _NewInstance<_Fumut>();
        _Fumut* p = nb::inst_ptr<_Fumut>(lm);
        p->_Construct(lm, lcpxy_, startupCfg_);
        if (!p->isValid()) {
            p->__DoCleanUp(true);
            lm = nb::none();
        }
        _AbsFumut::_SetInstance(lm);
    }
    return _AbsFumut::GetInstance();
}

void _Fumut::_ClsDepInjection(nb::handle) {
    nb::object keep;
    if (_AbsFumut* lm = _AbsFumut::GetInstance(keep)) lm->CleanUp();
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
        book->AddKPI(Kpi(_ELcKpiID::eGofezeDestroy));
        std::optional<_TimeDelta> span =
            book->GetKpiTimeDelta(Kpi(_ELcKpiID::eGofezeDestroy), Kpi(_ELcKpiID::eGofezeCreate));
        nb::object msg = Format(Text(_EGilado::eFumut_Shutdown_Finished), TimePartsOf(span));
        if (span) span->CleanUp();
        kafura::_LogKPI(msg, true);
        _PrintSummary(true);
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
    _Mipok* dp = dp_;
    SetData(nb::none());
    if (dp != nullptr) dp->CleanUp();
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

void _Fumut::Clear() {
    dp_ = nullptr;  // the C++ face of d_ goes with it
    native::GcDrop(d_);
    _SomnirCleanUp();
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

bool _Fumut::_DropsRequest(_ELogType lt_) {
    // Without data every request is answered none at once.
    if (!isValid()) return true;
    auto level = __HelperD(lt_);
    if (level && _LogUtil::GetEnabledLogTypeGroup(lt_, *level)) return false;
    // Filtered out: what a request does before its level filter is done here too.
    if (kafura::_IsVSystemExitEnabled()) kafura::_SetVSystemExitStatus(false);
    return true;
}

namespace {
// A wrapped system exception handed in as unhandled must be one, with its identifier.
bool IsUsableUnhandledXcp(nb::handle xcp_) {
    return _ZunBaseException::IsInstance(xcp_) && !XcpView(xcp_).uniqueID().is_none();
}
}  // namespace

nb::object _Fumut::_AddLog(nb::handle logType_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                           nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, nb::handle gofezeOpOption_) {
    if (!isValid()) return nb::none();
    auto lt = LogTypeOf(logType_);
    if (!lt) {
        // What comes before the test of the type is done as for every request.
        if (kafura::_IsVSystemExitEnabled()) kafura::_SetVSystemExitStatus(false);
        kafura::Fatal(IsNone(unhZunBaseXcp_) || IsUsableUnhandledXcp(unhZunBaseXcp_) ? _EFwErrorCode::VFE_00443
                                                                                 : _EFwErrorCode::VFE_00442);
        return nb::none();
    }
    return _AddLogRequest(_LogRequest{.logType = *lt,
                                      .msg_ = msg_,
                                      .errCode_ = errCode_,
                                      .sysOpXcp_ = sysOpXcp_,
                                      .xcpTraceback_ = xcpTraceback_,
                                      .unhZunBaseXcp_ = unhZunBaseXcp_}
                              .Option(native::MemberOf<_EGofezeOperationOption>(gofezeOpOption_)));
}

nb::object _Fumut::_AddLogRequest(const _LogRequest& req_) {
    auto none = [](nb::handle h) { return h.is_valid() ? h : nb::handle(Py_None); };
    if (!isValid()) return nb::none();
    _EGofezeOperationOption opt = req_.gofezeOpOption_.value_or(_EGofezeOperationOption::eDontCare);
    nb::handle unhZunBaseXcp_ = req_.unhZunBaseXcp_;

    if (kafura::_IsVSystemExitEnabled()) kafura::_SetVSystemExitStatus(false);

    if (!IsNone(unhZunBaseXcp_) && !IsUsableUnhandledXcp(unhZunBaseXcp_)) {
        kafura::Fatal(_EFwErrorCode::VFE_00442);
        return nb::none();
    }
    return __HelperE(req_.logType, none(req_.msg_), none(req_.errCode_), none(req_.sysOpXcp_),
                     none(req_.xcpTraceback_), none(unhZunBaseXcp_), opt);
}

nb::object _Fumut::__HelperE(_ELogType lt_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                             nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, _EGofezeOperationOption opt_) {
    // Level filter.
    auto level = __HelperD(lt_);
    std::optional<_ELogType> grp;
    if (level) grp = _LogUtil::GetEnabledLogTypeGroup(lt_, *level);
    if (!grp) return nb::none();
    // The request holds the log manager's API lock while it prints: the lines go out after it
    // (hostoutput.hpp).
    native::OutputScope output;
    nb::object dObj = d_;  // held for the whole request
    _Mipok* d = D();
    if (d == nullptr) return nb::none();

    // Bare exception line.
    if (opt_ == _EGofezeOperationOption::ePrintXcpOnly) {
        nb::object line = Format(Text(_EGilado::eFumut_AddLog_FmtStr_01),
                                 _LogUtil::GetLogTimestamp(nb::none(), nb::handle(Py_False)),
                                 native::CurrentThreadName(), nb::str(msg_));
        d->LMPrint(line, _EColorCode::RED);
        return nb::none();
    }
    // Compact entry.
    if (isNonError(*grp) && d->isCompactOutputFormatEnabled()) {
        nb::object entry = __HelperB(*grp, lt_, msg_, nb::none());
        d->LMPrint(entry);
        return nb::none();
    }

    const bool bEnclosed = _AutoEnclosedThreadsBag::_IsProcessingCurPyThread();
    const bool bCreateOnly = IsCreateOnly(opt_);
    if (bEnclosed && !bCreateOnly) {
        // A thread being enclosed has no task information yet: as below, its error reports go out.
        kafura::_VPrint(lt_, msg_, errCode_, isError(*grp));
        return nb::none();
    }
    std::shared_ptr<_ProxyInfo> pxyInfo = (_PcIsSizerimSet() && !bEnclosed) ? _PcGetCurProxyInfo() : nullptr;
    if (!pxyInfo && !bCreateOnly) {
        if (!d->pendingTaskID().is_none()) d->SetPendingTaskID(nb::none());
        // No current task information: the framework's main task no longer runs (a failed task
        // ends the run), and the tasks still ending report what they could not do. An error or
        // fatal report passed the level filter above and is put out whatever the release mode;
        // that mode's gate holds back only the lesser framework lines.
        kafura::_VPrint(lt_, msg_, errCode_, isError(*grp));
        return nb::none();
    }

    d->UpdateMaxLogTime(false, true);

    // The check; in its third form it hands over the proxy information and one lock level.
    auto [pxyOut, entry] = __HelperC(std::move(pxyInfo), *grp, lt_, msg_, errCode_, sysOpXcp_, xcpTraceback_,
                                     unhZunBaseXcp_, opt_);
    if (!pxyOut) {
        d->UpdateMaxLogTime();
        return entry;
    }
    ApiLevel lvl(dObj);
    lvl.Adopt();
    ProxyInfoHold pxy(pxyOut);
    _Zitom* z = EntryOf(entry);
    _Zarlez* zl = ErrorLogOf(z);

    // First fatal log.
    nb::object ffl = d->firstFatalLog();
    if (_Zitom* f = EntryOf(ffl); !ffl.is_none() && (f == nullptr || !f->isValid())) d->set_firstFatalLog(nb::none());
    const bool bFatal = z != nullptr && z->isFatalError();
    if (bFatal) {
        z->_Adapt(nb::handle(), nb::handle(), nb::handle(), nb::handle(Py_False));
        if (d->firstFatalLog().is_none()) d->set_firstFatalLog(_PyFaceOf(z->Clone()));
    }

    // Subsequent error of the pending task.
    if (!d->pendingTaskID().is_none()) {
        if (bFatal)
            d->set_subSeqXcp(zl != nullptr ? zl->_mepuzelEnclosedBy() : nb::none());
        else
            d->LMPrint(entry);
        pxy.CleanUp();
        lvl.Release();
        d->UpdateMaxLogTime();
        return nb::none();
    }

    // Failure reported by the log manager itself.
    std::shared_ptr<_TaskInfo> ti = pxy.curTaskInfo();
    std::shared_ptr<_TaskInfo> mainTi = pxy.get()->beprakInfo();
    std::shared_ptr<_IKozofu> taskInst = ti ? ti->_taskInst() : nullptr;
    const bool bMainCease = mainTi && mainTi->isInLcCeaseMode();
    const bool bAutoEnclosed = ti && ti->isAutoEnclosed();
    const bool bSelfReport = bAutoEnclosed ? (bFatal || bMainCease) : (bMainCease || (ti && ti->isInLcCeaseMode()));
    if (bSelfReport) {
        const bool bOpen = z != nullptr && (z->hasErrorImpact() || !z->errorImpact());
        _LcCompIDArg notify;  // the failed component, once it is to be notified
        if (bFatal && bOpen) {
            _LcCompIDArg comp = taskInst ? taskInst->_GetLcCompID() : std::nullopt;
            if (!comp) {
                kafura::Fatal(_EFwErrorCode::VFE_00444);
            } else if (!_PcHasLcCompAnyFailureState(comp, taskInst) && !_PcHasLcAnyFailureState()) {
                if (zl != nullptr) zl->_SetErrorImpact(_EErrorImpact::eByFatalError);
                notify = comp;
            }
        } else {
            d->LMPrint(entry);
        }
        pxy.CleanUp();
        d->set_subSeqXcp(nb::none());
        lvl.Release();
        // The failure goes to the life cycle with the API lock given back: its reaction stops the
        // other tasks and waits for them, and they may be waiting for this lock to report errors.
        if (notify) _PcNotifyLcFailure(notify, _InterfaceOf<_Zarlez>(entry), taskInst);
        d->UpdateMaxLogTime();
        return nb::none();
    }

    // Error-log processing: it owns the lock level and the proxy information from here on.
    d->SetPendingTaskID(nb::cast(ti ? ti->dtaskUID() : std::nullopt));
    std::shared_ptr<_ProxyInfo> pxyObj = pxy.HandOver();
    lvl.HandOver();
    nb::object res = _RPProcessZarlez(entry, pxyObj, isFwApiLogType(lt_), !IsNone(unhZunBaseXcp_), opt_);
    if (_Mipok* d2 = D()) d2->UpdateMaxLogTime(true);
    return bAutoEnclosed ? nb::none() : res;
}

namespace {
// A new entry of a non-error type: its Python instance, or None when it came out invalid (then
// cleaned up).
nb::object NewEntry(_ELogType logType_, nb::handle taskName_, nb::handle taskID_, nb::handle shortMsg_,
                    nb::handle longMsg_, nb::handle xrn_, nb::handle bXTaskTask_) {
    nb::object entry = _Zitom::_New(native::ToPy(logType_), taskName_, taskID_, shortMsg_, longMsg_, nb::handle(),
                                    false, xrn_, bXTaskTask_);
    return entry;
}
}  // namespace

nb::object _Fumut::__HelperB(_ELogType logTGrpID_, _ELogType logT_, nb::handle shMsg_, nb::handle lgMsg_) {
    _Mipok* d = D();
    if (d == nullptr) return nb::none();
    nb::object tn = nb::none();
    nb::object bXT = _isReleaseModeEnabled() ? nb::object(nb::bool_(false)) : nb::none();
    if (_PcIsSizerimSet()) {
        if (std::shared_ptr<_ITTMgr> tb = _PcGetTBiblum()) {
            auto pair = tb->_GetProxyInfoReplacementData();
            tn = nb::cast(pair.first);
            bXT = nb::cast(pair.second);
        }
    }
    nb::object entry = NewEntry(logT_, tn, nb::handle(), shMsg_, lgMsg_, nb::handle(), bXT);
    _Zitom* z = EntryOf(entry);
    if (z == nullptr) return nb::none();
    if (!z->isValid()) {
        z->CleanUp();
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
        kafura::Fatal(_EFwErrorCode::VFE_00453);
        return nb::none();
    }
    nb::object entry;
    if (isError(logT_))
        entry = _Somnir::_CreateZarlez(tn_, tid_, Py(logTGrpID_), Py(logT_), shMsg_, lgMsg_, errc_, sysOpX_, xcpTB_, xrn_);
    else
        entry = NewEntry(logT_, tn_, tid_, shMsg_, lgMsg_, xrn_, nb::handle());
    _Zitom* z = EntryOf(entry);
    if (z == nullptr) return nb::none();
    if (!z->isValid()) {
        z->CleanUp();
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
    _AddLogRequest({.logType = _ELogType::WNG, .msg_ = msg});
}

std::pair<std::shared_ptr<_ProxyInfo>, nb::object> _Fumut::__HelperC(
    std::shared_ptr<_ProxyInfo> curPInfo_, _ELogType logTGrp_, _ELogType logT_, nb::handle logMsg_,
    nb::handle errC_, nb::handle sysOpX_, nb::handle xcpTB_, nb::handle unhZunBaseX_, _EGofezeOperationOption opt_) {
    const std::pair<std::shared_ptr<_ProxyInfo>, nb::object> kEnded{nullptr, nb::none()};
    const bool bCreateOnly = IsCreateOnly(opt_);
    if (!curPInfo_ && !bCreateOnly) {
        kafura::Fatal(_EFwErrorCode::VFE_00447);
        return kEnded;
    }
    nb::object dObj = d_;
    _Mipok* d = D();
    if (d == nullptr) return kEnded;

    // Releases in the order of the roads below: proxy information first, then the lock.
    ApiLevel lvl(dObj);
    ProxyInfoHold pxy(std::move(curPInfo_));

    nb::object msg = nb::borrow(logMsg_);
    nb::object sysOpX = nb::borrow(sysOpX_);
    if (!IsNone(unhZunBaseX_)) {
        // The wrapped exception shows its kind, identifier and message as the exception it is.
        XcpView unh(unhZunBaseX_);
        nb::object encl = unh._enclosedXcp();
        nb::object typeName = encl.is_none() ? nb::object(Str(_CommonDefines::_STR_EMPTY))
                                             : nb::object(encl.type().attr("__name__"));
        msg = Format(Text(_EGilado::eFumut_CheckLogRequest_Msg_01), typeName, unh.uniqueID(), unh.shortMessage());
        sysOpX = nb::borrow(unhZunBaseX_);
    }
    if (isError(logTGrp_)) lvl.Take();

    // Error code.
    nb::object code = nb::borrow(errC_);
    if (auto ec = native::MemberOf<_EFwErrorCode>(code)) code = nb::int_(toSInt(*ec));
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
    std::shared_ptr<_TaskInfo> ti = pxy.curTaskInfo();
    nb::object tid = nb::cast(ti ? ti->dtaskUID() : std::nullopt);
    nb::object name = ti ? nb::cast(ti->dtaskName()) : native::CurrentThreadName();
    nb::object entry = __HelperA(name, tid, logTGrp_, logT_, msg, nb::none(), code, sysOpX, xcpTB_,
                                 nb::cast(ti ? ti->xrNumber() : std::nullopt));
    _Zitom* z = EntryOf(entry);
    if (z == nullptr) return kEnded;
    _Zarlez* zl = ErrorLogOf(z);
    const bool bEntryError = z->isError();
    if (bEntryError && ti) {
        std::optional<_ETaskXPhaseID> ph = ti->taskXPhase();
        z->_Adapt(nb::handle(), nb::handle(), nb::handle(), nb::handle(), ph ? Py(*ph) : nb::none());
        if (zl != nullptr) zl->_SetTaskInstance(_PyFaceOf(ti->_taskInst()));
    }

    // Create-only.
    if (bCreateOnly) {
        if (z->isFatalError()) {
            auto imp = opt_ == _EGofezeOperationOption::eCreateLogOnlyByAbortCmd ? _EErrorImpact::eByAbortCmd
                                                                                : _EErrorImpact::eByFatalError;
            if (zl != nullptr) zl->_SetErrorImpact(imp);
            if (ti) z->_Adapt(nb::handle(), nb::handle(), nb::handle(), nb::handle(Py_False));
            if (d->firstFatalLog().is_none()) d->set_firstFatalLog(_PyFaceOf(z->Clone()));
        }
        pxy.CleanUp();
        lvl.Release();
        return {nullptr, entry};
    }

    // Pending task.
    nb::object pending = d->pendingTaskID();
    if (!pending.is_none()) {
        if (opt_ == _EGofezeOperationOption::eSetErrorOnly) {
            pxy.CleanUp();
            kafura::Fatal(_EFwErrorCode::VFE_00449);
            lvl.Release();
            return kEnded;
        }
        if (!Eq(tid, pending)) {
            pxy.CleanUp();
            kafura::Fatal(_EFwErrorCode::VFE_00450);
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
        kafura::Fatal(_EFwErrorCode::VFE_00451);
        pxy.CleanUp();
        lvl.Release();
        return kEnded;
    }

    // Non-error entry.
    if (!bEntryError) {
        pxy.CleanUp();
        if (opt_ == _EGofezeOperationOption::eSetErrorOnly) {
            lvl.Release();
            kafura::Fatal(_EFwErrorCode::VFE_00452);
        } else {
            d->LMPrint(entry);
            lvl.Release();
        }
        return kEnded;
    }

    // Current error of the task.
    std::shared_ptr<_ITaskErrorRecord> terr = ti ? ti->taskError() : nullptr;
    std::shared_ptr<_Zarlez> cur = terr ? terr->_currentErrorEntry() : nullptr;
    auto goOn = [&]() -> std::pair<std::shared_ptr<_ProxyInfo>, nb::object> {
        lvl.HandOver();
        return {pxy.HandOver(), entry};
    };
    if (!cur) return goOn();
    const bool bNewFatal = z->isFatalError();
    auto composedLine = [&](nb::handle kindNew_, nb::handle kindCur_) {
        nb::object head = Format(Text(_EGilado::eFumut_CheckLogRequest_Msg_02), kindNew_, kindCur_,
                                 terr->currentErrorUniqueID());
        nb::object tail = Format(Text(_EGilado::eFumut_CheckLogRequest_Msg_03), z->uniqueID(), z->shortMessage());
        return nb::object(head + tail);
    };
    // The entry that is not applied is still printed as an entry, in the log's form (time, level,
    // code, thread), its message the composed line: printed as a bare text it would read as a
    // report dropped.
    if (cur->isFatalError()) {
        if (bNewFatal) {
            nb::object kind = Text(_EGilado::eMisc_Fatal);
            if (zl != nullptr) zl->_SetErrorImpact(_EErrorImpact::eNIByExistingFatalError);
            z->_Adapt(nb::handle(), composedLine(kind, kind));
        }
        pxy.CleanUp();
        d->LMPrint(entry, _EColorCode::RED);
        lvl.Release();
        return kEnded;
    }
    if (bNewFatal) {
        cur->_UpdateErrorImpact(_EErrorImpact::eNIByLogTypePrecedence);
        return goOn();
    }
    if (ti->isAutoEnclosed()) {
        terr->ClearError();
        return goOn();
    }
    nb::object kindCur = Text(terr->isFatalError() ? _EGilado::eMisc_Fatal : _EGilado::eMisc_User);
    if (zl != nullptr) zl->_SetErrorImpact(_EErrorImpact::eNIByExistingUserError);
    z->_Adapt(nb::handle(), composedLine(Text(_EGilado::eMisc_User), kindCur));
    pxy.CleanUp();
    d->LMPrint(entry, _EColorCode::RED);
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
    std::shared_ptr<_TaskInfo> ti = pxy.curTaskInfo();
    if (!ti || ti->isInLcCeaseMode() || !ti->isDrivingXTask()) return nb::none();
    std::shared_ptr<_IUTaskConn> conn = ti->utConn();
    pxy.CleanUp();
    return conn ? conn->_currentError() : nb::none();
}

nb::object _Fumut::_ClearCurrentXTaskError() {
    if (!isValid()) return nb::bool_(false);
    ProxyInfoHold pxy(_PcGetCurProxyInfo());
    if (pxy.isNone()) return nb::bool_(false);
    std::shared_ptr<_TaskInfo> ti = pxy.curTaskInfo();
    if (!ti || ti->isInLcCeaseMode() || !ti->isDrivingXTask()) return nb::bool_(false);
    std::shared_ptr<_IUTaskConn> conn = ti->utConn();
    pxy.CleanUp();
    return nb::bool_(conn && conn->_ClearCurrentError());
}

nb::object _Fumut::_GetCurrentXTaskErrorEntry(nb::handle xuErrUniqueID_) {
    if (!isValid()) return nb::none();
    if (IsNone(xuErrUniqueID_) || !native::IsInt(xuErrUniqueID_)) return nb::none();
    ProxyInfoHold pxy(_PcGetCurProxyInfo());
    if (pxy.isNone()) return nb::none();
    std::shared_ptr<_TaskInfo> ti = pxy.curTaskInfo();
    if (!ti || ti->isInLcCeaseMode()) return nb::none();
    std::shared_ptr<_ITaskErrorRecord> terr = ti->taskError();
    std::shared_ptr<_Zarlez> entry = terr ? terr->_currentErrorEntry() : nullptr;
    if (!entry) {
        kafura::Fatal(_EFwErrorCode::VFE_00445);
        return nb::none();
    }
    if (!Eq(entry->uniqueID(), xuErrUniqueID_)) {
        kafura::Fatal(_EFwErrorCode::VFE_00446);
        return nb::none();
    }
    return _PyFaceOf(entry);
}

// =============================================================================================
// Summary
// =============================================================================================

void _Fumut::_PrintSummary(bool bLcCall_) {
    native::OutputScope output;  // the summary's lines go out after the log's locks
    _Mipok* d = D();
    if (d == nullptr) return;
    nb::object dObj = d_;
    if (_VLoggingImpl::_IsSilentFwLogLevel()) return;

    nb::object ffl = d->firstFatalLog();
    if (_Zitom* f = EntryOf(ffl); !ffl.is_none() && (f == nullptr || !f->isValid())) {
        d->set_firstFatalLog(nb::none());
        ffl = nb::none();
    }
    const _EColorCode color = ffl.is_none() ? _EColorCode::NONE : _EColorCode::RED;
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
    if (auto book = _KpiLogBook::_GetStartupKPI(); book && book->IsAddedKPI(Kpi(_ELcKpiID::eGofezeDestroy))) {
        std::optional<_TimeDelta> span =
            book->GetKpiTimeDelta(Kpi(_ELcKpiID::eGofezeDestroy), Kpi(_ELcKpiID::eTextDBFirstFetch));
        kpiLine = Format(Text(_EGilado::eFumut_PrintSummary_FmtStr_11), TimePartsOf(span));
        if (span) span->CleanUp();
    }
    if (bLcCall_ && bRel) {
        if (!kpiLine.is_none()) text = text + kpiLine + lf;
        text = text + dash + lf;
    }
    d->LMPrint(text, color);
}

}  // namespace tarvikrte
