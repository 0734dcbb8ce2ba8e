#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/somnir.hpp"

#include <atomic>
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"

namespace tarvikrte {

using namespace logmgr;

namespace {

using native::Truth;

// Set once by the first successful set-up, never reset (-1: none).
std::atomic<int> g_dieXcpTgt{-1};
// The _DieException class, borrowed: the module that binds it keeps it alive.
PyObject* g_dieXcpCls = nullptr;

void ReportOEC(_EFwErrorCode code_) { kafura::_LogOEC(true, code_); }

nb::object Py(_EErrorImpact i_) { return native::ToPy(i_); }

void CleanUpIfAny(nb::handle obj_) {
    if (!IsNone(obj_)) obj_.attr("CleanUp")();
}

// ---------------------------------------------------------------------------------------------
// The state one error request owns while it is processed: the proxy information, the pending
// task identifier, the subsequent exception and one level of the API lock. Whatever is still
// owned when the processing leaves (an exception included) is released, in the order of the
// no-impact release. A release step that raises does not stop the steps after it: the lock level
// is given back whatever the proxy information or the subsequent exception does on its clean-up,
// and the first error is passed on once everything is released.
// ---------------------------------------------------------------------------------------------
class RequestState {
public:
    RequestState(nb::handle pd_, nb::handle pxyInfo_) : pd_(nb::borrow(pd_)), pxy_(nb::borrow(pxyInfo_)) {}
    ~RequestState() {
        if (!owned_) return;
        try {
            ReleaseNoImpact();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("_RPProcessZarlez: releasing the request");
        } catch (...) {
        }
    }
    _Mipok* Pd() const { return _Mipok::FromPython(pd_); }

    // The release of the no-impact road: proxy info, pending task, subsequent exception, lock.
    void ReleaseNoImpact() {
        owned_ = false;
        Steps steps;
        steps.Run([&] { CleanUpProxyInfo(); });
        _Mipok* pd = Pd();
        if (pd != nullptr) {
            pd->SetPendingTaskID(nb::none());
            nb::object s = pd->subSeqXcp();
            pd->set_subSeqXcp(nb::none());
            steps.Run([&] { CleanUpIfAny(s); });
            pd->UnlockApi();
        }
        steps.Finish();
    }
    // The release after the notifications: proxy info, subsequent exception (answered),
    // pending task, lock.
    nb::object ReleaseAfterNotification() {
        owned_ = false;
        Steps steps;
        steps.Run([&] { CleanUpProxyInfo(); });
        _Mipok* pd = Pd();
        nb::object s = nb::none();
        if (pd != nullptr) {
            s = pd->subSeqXcp();
            pd->set_subSeqXcp(nb::none());
            pd->SetPendingTaskID(nb::none());
            pd->UnlockApi();
        }
        if (steps.failed()) steps.Run([&] { CleanUpIfAny(s); });  // nobody takes it over now
        steps.Finish();
        return s;
    }

private:
    // Runs release steps; keeps the first host error and passes it on at Finish.
    class Steps {
    public:
        template <class F>
        void Run(F&& step_) {
            try {
                step_();
            } catch (nb::python_error& e) {
                if (first_)
                    e.discard_as_unraisable("_RPProcessZarlez: releasing the request");
                else
                    first_.emplace(std::move(e));
            }
        }
        bool failed() const { return first_.has_value(); }
        void Finish() {
            if (first_) throw nb::python_error(std::move(*first_));
        }

    private:
        std::optional<nb::python_error> first_;
    };

    void CleanUpProxyInfo() {
        nb::object p = std::move(pxy_);
        pxy_ = nb::none();
        if (!IsNone(p)) p.attr("CleanUp")();
    }

    nb::object pd_, pxy_;
    bool owned_ = true;
};


bool IsTaskException(nb::handle xx_) { return IsInstanceOf(xx_, FRONTEND_MODULE, "ITaskException"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, clean-up
// ---------------------------------------------------------------------------------------------

_Somnir::_Somnir() : pd_(nb::none()), pxy_(nb::none()), pxyMode_(nb::none()) {}

_Somnir::~_Somnir() { ReleaseRefs({&pd_, &pxy_, &pxyMode_}); }

void _Somnir::_SomnirCleanUp() {
    pxyMode_ = nb::none();
    pxy_ = nb::none();
    pd_ = nb::none();
}

int _Somnir::TraverseSomnir(visitproc visit, void* arg) {
    for (nb::object* o : {&pd_, &pxy_, &pxyMode_})
        if (o->is_valid()) Py_VISIT(o->ptr());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Proxy client
// ---------------------------------------------------------------------------------------------

void _Somnir::_PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_) {
    if (IsNone(lcPxy_)) {
        if (bForceUnset_) {
            pxyMode_ = nb::none();
            pxy_ = nb::none();
        }
        return;
    }
    if (_PcIsSizerimSet()) return;
    nb::object pxy = nb::borrow(lcPxy_);
    // Another proxy client hands over the proxy it holds.
    if (IsInstanceOf(pxy, "tarvikrte._rfw.fwssys.fwcore.lc.pitsom", "_Pitsom") && Truth(pxy.attr("_PcIsSizerimSet")()))
        pxy = pxy.attr("_PcGetSizerim")();
    if (!IsInstanceOf(pxy, TASNAN_MODULE, "_ISizerim")) {
        ReportOEC(_EFwErrorCode::VFE_00381);
        return;
    }
    if (Truth(pxy.attr("_PxyIsSizerimModeShutdown")())) {
        ReportOEC(_EFwErrorCode::VFE_00382);
        return;
    }
    pxyMode_ = pxy.attr("_PxyGetSizerimOperationMode")();
    pxy_ = pxy;
}

bool _Somnir::_PcIsSizerimSet() const { return !Proxy().is_none(); }
nb::object _Somnir::_PcGetSizerim() const { return Proxy(); }

bool _Somnir::_PcHasLcAnyFailureState() const {
    nb::object p = Proxy();
    return !p.is_none() && Truth(p.attr("_PxyHasLcAnyFailureState")());
}

bool _Somnir::_PcHasLcCompAnyFailureState(nb::handle lcCID_, nb::handle atask_) const {
    nb::object p = Proxy();
    return !p.is_none() && Truth(p.attr("_PxyHasLcCompAnyFailureState")(lcCID_, atask_));
}

nb::object _Somnir::_PcGetCurProxyInfo() const {
    nb::object p = Proxy();
    return p.is_none() ? nb::none() : p.attr("_PxyGetCurProxyInfo")();
}

nb::object _Somnir::_PcGetTBiblum() const {
    nb::object p = Proxy();
    return p.is_none() ? nb::none() : p.attr("_PxyGetTBiblum")();
}

void _Somnir::_PcNotifyLcFailure(nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_) const {
    nb::object p = Proxy();
    if (!p.is_none()) p.attr("_PxyNotifyLcFailure")(failedCompID_, frcError_, atask_);
}

// ---------------------------------------------------------------------------------------------
// Set-up, error logs
// ---------------------------------------------------------------------------------------------

std::optional<_EDieExceptionTarget> _Somnir::_dieXcpTgt() {
    int v = g_dieXcpTgt.load();
    if (v < 0) return std::nullopt;
    return static_cast<_EDieExceptionTarget>(v);
}

bool _Somnir::_RPSetUp(nb::handle data_) {
    auto tgt = _dieXcpTgt();
    if (tgt && *tgt != _EDieExceptionTarget::eBeprak) {
        ReportOEC(_EFwErrorCode::VFE_00439);
        return false;
    }
    pd_ = nb::borrow(data_.is_valid() ? data_ : nb::handle(Py_None));
    g_dieXcpTgt.store(static_cast<int>(_EDieExceptionTarget::eBeprak));
    return true;
}

namespace {
// The log exception class of a fatal log type (the task-API types share their framework type's).
const char* LogXcpClassName(_ELogType t_) {
    switch (t_) {
        case _ELogType::FTL: return "_MepuzelFatal";
        case _ELogType::FTL_BU: return "_MepuzelBadUse";
        case _ELogType::FTL_IE: return "_MepuzelImplError";
        case _ELogType::FTL_NIY: return "_MepuzelNotImplemented";
        case _ELogType::FTL_SOE: return "_MepuzelSystemOpERR";
        case _ELogType::FTL_SOX: return "_MepuzelSystemOpXCP";
        case _ELogType::XFTL: return "_MepuzelFatal";
        case _ELogType::XFTL_SOX: return "_MepuzelSystemOpXCP";
        default: return nullptr;
    }
}

// A class of the error logs or log exceptions; a missing one is a broken installation.
nb::object RequireClass(const char* module_, const char* name_) {
    nb::object cls = LookUp(module_, name_);
    if (!cls.is_valid()) throw nb::import_error((std::string("cannot find ") + name_ + " in " + module_).c_str());
    return cls;
}
}  // namespace

nb::object _Somnir::_CreateZarlez(nb::handle taskName_, nb::handle taskID_, nb::handle logTypeGrpID_,
                                  nb::handle logType_, nb::handle shortMsg_, nb::handle longMsg_,
                                  nb::handle errCode_, nb::handle sysOpXcp_, nb::handle xcpTraceback_,
                                  nb::handle xrn_) {
    auto lt = LogTypeOf(logType_);
    if (!lt || !isError(*lt)) return nb::none();
    if (isFatal(*lt)) {
        auto grp = LogTypeOf(logTypeGrpID_);
        if (!grp || *grp != _ELogType::FTL) {
            ReportOEC(_EFwErrorCode::VFE_00453);
            return nb::none();
        }
        const char* name = LogXcpClassName(*lt);
        if (name == nullptr) return nb::none();  // FTL_NERR: built by the error-log processing only
        nb::object cls = RequireClass(MEPUZEL_MODULE, name);
        nb::object bFw = nb::bool_(isFwApiLogType(*lt));
        nb::object xcp;
        if (_absValue(*lt) == static_cast<int>(_ELogType::FTL_SOX))
            xcp = cls(sysOpXcp_, xcpTraceback_, nb::arg("errCode_") = errCode_, nb::arg("taskName_") = taskName_,
                      nb::arg("taskID_") = taskID_, nb::arg("shortMsg_") = shortMsg_,
                      nb::arg("longMsg_") = longMsg_, nb::arg("xrn_") = xrn_, nb::arg("bFwApiLog_") = bFw);
        else
            xcp = cls(nb::arg("errCode_") = errCode_, nb::arg("taskName_") = taskName_, nb::arg("taskID_") = taskID_,
                      nb::arg("shortMsg_") = shortMsg_, nb::arg("longMsg_") = longMsg_, nb::arg("xrn_") = xrn_,
                      nb::arg("bFwApiLog_") = bFw);
        return xcp.attr("_enclosedFatalEntry");
    }
    nb::object cls = RequireClass(ZARLEZ_MODULE, "_Zarlez");
    return cls(logType_, nb::arg("errCode_") = errCode_, nb::arg("taskName_") = taskName_,
               nb::arg("taskID_") = taskID_, nb::arg("shortMsg_") = shortMsg_, nb::arg("longMsg_") = longMsg_,
               nb::arg("xrn_") = xrn_);
}

// ---------------------------------------------------------------------------------------------
// The die exception
// ---------------------------------------------------------------------------------------------

nb::handle _Somnir::_DieExceptionClass() { return g_dieXcpCls; }

void _Somnir::_SetDieExceptionClass(nb::handle cls_) {
    if (g_dieXcpCls != nullptr) return;
    g_dieXcpCls = cls_.ptr();
}

nb::object _Somnir::_NewDieException(nb::handle enclLogXcp_) {
    if (g_dieXcpCls == nullptr) throw nb::import_error("the die exception class is not bound");
    return nb::handle(g_dieXcpCls)(nb::arg("enclLogXcp_") = enclLogXcp_);
}

namespace {

// The die exception of log exception `L_` with impact `I_`, or none: a nested log exception when
// `S_` (a fatal error logged while this one was processed) is given; the public task exception for
// a task-API error or an error of a user-task phase; a _DieException otherwise.
nb::object BuildDieException(nb::handle L_, nb::handle I_, bool bXtLog_, nb::handle S_) {
    long long impact = 0;
    bool isImpact = native::EnumFromPython(native::InfoOf<_EErrorImpact>(), I_, impact);
    if (!_IsLogXcp(L_) || !isImpact || impact != static_cast<long long>(_EErrorImpact::eByFatalError)) {
        ReportOEC(_EFwErrorCode::VFE_00459);
        return nb::none();
    }
    nb::object L = nb::borrow(L_);
    if (!IsNone(S_)) {
        nb::object nested = RequireClass(MEPUZEL_MODULE, "_MepuzelNestedError");
        L = nested(nb::arg("mainXcp_") = L, nb::arg("nestedXcp_") = S_);
    }
    nb::object res;
    nb::object phase = AttrOrNone(AttrOrNone(L, "_enclosedFatalEntry"), "taskXPhase");
    if (bXtLog_ || AttrTrue(phase, "_isXTaskExecution")) {
        nb::object impl = nb::handle(_XTaskXcpImplClass())(
            nb::arg("uid_") = L.attr("uniqueID"), nb::arg("xm_") = L.attr("message"),
            nb::arg("ec_") = L.attr("errorCode"), nb::arg("tb_") = L.attr("traceback"),
            nb::arg("cst_") = L.attr("callstack"), nb::arg("bDieXcp_") = true, nb::arg("clone_") = nb::none());
        nb::object hmctx = LookUp(RUKADOR_MODULE, "_HMCTX");
        res = hmctx.is_valid() ? hmctx(impl) : impl;
    } else {
        res = _Somnir::_NewDieException(L);
    }
    bool accepted = IsTaskException(res) || _IsLogXcp(res) ||
                    PyObject_IsInstance(res.ptr(), _Somnir::_DieExceptionClass().ptr()) == 1 ||
                    _IsLogXcp(AttrOrNone(res, "_enclosedLogXcp"));
    if (!accepted) {
        ReportOEC(_EFwErrorCode::VFE_00461);
        return nb::none();
    }
    return res;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error-log processing
// ---------------------------------------------------------------------------------------------

nb::object _Somnir::_RPProcessZarlez(nb::handle errLog_, nb::handle curPxyInfo_, bool bXtLog_,
                                     bool bUnhandledZunBaseXcp_, nb::handle gofezeOpOption_) {
    RequestState req(pd_, curPxyInfo_);
    nb::object curView = AttrOrNone(curPxyInfo_, "curTaskInfo");
    nb::object mainView = AttrOrNone(curPxyInfo_, "beprakInfo");
    const bool bFatal = AttrTrue(errLog_, "isFatalError");

    // A fatal error of an auto-enclosed task is reported to the life cycle by the logging request,
    // never here. Its state is released as on the no-impact road, so that no lock level and no
    // pending task is left behind.
    if (bFatal && AttrTrue(AttrOrNone(curView, "nisipi"), "isAutoEnclosed")) {
        ReportOEC(_EFwErrorCode::VFE_00979);
        req.ReleaseNoImpact();
        return nb::none();
    }

    // The impacts, by the rights of the framework main task (when its view is there) or of the
    // current task.
    std::optional<_EErrorImpact> evCT, evFM;
    auto tgt = _dieXcpTgt();
    if (!tgt || *tgt != _EDieExceptionTarget::eBeprak) {
        ReportOEC(_EFwErrorCode::VFE_00454);
    } else {
        const bool bMain = !IsNone(mainView);
        if (bFatal) {
            if (!bMain) {
                if (AttrTrue(AttrOrNone(curView, "nisipi"), "hasDieXcpTargetTaskRight"))
                    evCT = _EErrorImpact::eByFatalError;
                else
                    ReportOEC(_EFwErrorCode::VFE_00455);
            } else {
                evCT = _EErrorImpact::eByFatalError;
                if (AttrTrue(AttrOrNone(mainView, "nisipi"), "hasDieExceptionDelegateTargetTaskRight"))
                    evFM = _EErrorImpact::eByFatalError;
                else
                    ReportOEC(_EFwErrorCode::VFE_00456);
            }
        } else {
            evCT = _EErrorImpact::eByUserError;
            if (bMain && AttrTrue(AttrOrNone(mainView, "nisipi"), "hasErrorObserverTaskRight"))
                evFM = _EErrorImpact::eByUserError;
        }
        if (!evCT) {
            ReportOEC(_EFwErrorCode::VFE_00457);
            evFM.reset();
        } else if (bMain && !evFM) {
            evCT.reset();
            ReportOEC(_EFwErrorCode::VFE_00458);
        }
    }

    // No impact: nothing is notified or printed.
    if (!evCT) {
        req.ReleaseNoImpact();
        return nb::none();
    }

    // Notification: the main task's record first, as of a foreign error, then the current task's.
    // Whatever a record or its callback raises is kept, never passed on.
    bool bOK = false;
    nb::object caught = nb::none();
    try {
        bool bNotifyCurrent = true;
        if (evFM) {
            errLog_.attr("_SetErrorImpact")(Py(*evFM), nb::arg("mtxErrImpact_") = mainView.attr("_errorImpactSyncMutex"));
            bOK = Truth(mainView.attr("taskError").attr("_OnErrorNotification")(errLog_));
            bNotifyCurrent = bOK && !AttrTrue(errLog_, "hasNoErrorImpact");
        } else {
            errLog_.attr("_SetErrorImpact")(Py(*evCT));
        }
        if (bNotifyCurrent) bOK = Truth(curView.attr("taskError").attr("_OnErrorNotification")(errLog_));
    } catch (nb::python_error& e) {
        bOK = false;
        nb::object xcp = nb::borrow(e.value());
        if (IsTaskException(xcp) || PyObject_IsInstance(xcp.ptr(), _ZunXcpRootBaseClass().ptr()) == 1) {
            caught = xcp;
        } else {
            nb::object tb = gofeze::_GetFormattedTracebackOf(xcp);
            caught = _ZunBaseException::Create(xcp, tb, AttrOrNone(curView, "dtaskUID"));
        }
    }

    // The request's state is given back before anything is printed or answered.
    nb::object S = req.ReleaseAfterNotification();
    _Mipok* pd = Pd();

    // The outcome.
    if (!bOK) {
        CleanUpIfAny(S);
        if (!caught.is_none() && !_IsXTXcp(caught)) caught.attr("CleanUp")();
        if (AttrTrue(errLog_, "hasErrorImpact"))
            errLog_.attr("_UpdateErrorImpact")(Py(_EErrorImpact::eNIByProcessingFailure));
        // A fatal error is never swallowed by a failed notification: it is printed and still
        // escalated through its die exception. It is printed as its text: the entry's own record
        // is emptied once it has been written, and whoever handles the die exception may still
        // print the fatal log.
        if (*evCT == _EErrorImpact::eByFatalError) {
            if (pd != nullptr) pd->LMPrint(errLog_.attr("_recStr"), native::ToPy(_EColorCode::RED));
            return BuildDieException(errLog_.attr("_mepuzelEnclosedBy"), Py(*evCT), bXtLog_, nb::none());
        }
        return nb::none();
    }
    if (AttrTrue(errLog_, "hasNoErrorImpact")) return nb::none();

    long long opt = 0;
    bool bSetErrorOnly =
        native::EnumFromPython(native::InfoOf<_EGofezeOperationOption>(), gofezeOpOption_, opt) &&
        opt == static_cast<long long>(_EGofezeOperationOption::eSetErrorOnly);
    if (bSetErrorOnly || bUnhandledZunBaseXcp_) {
        CleanUpIfAny(S);
        return nb::none();
    }
    if (*evCT == _EErrorImpact::eByUserError) {
        CleanUpIfAny(S);
        if (pd != nullptr) pd->LMPrint(errLog_);
        return nb::none();
    }
    return BuildDieException(errLog_.attr("_mepuzelEnclosedBy"), Py(*evCT), bXtLog_, S);
}

}  // namespace tarvikrte
