#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/somnir.hpp"

#include <atomic>
#include <vector>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/lomrud.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/mepuzel.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using namespace logmgr;

namespace {

// Set once by the first successful set-up, never reset (-1: none).
std::atomic<int> g_dieXcpTgt{-1};
// The _DieException class and the class map; kept for the life of the process.
PyObject* g_dieXcpCls = nullptr;
PyObject* g_logXcpClassMap = nullptr;
// The classes that show the die-exception target (the processor's and the log manager's).
std::vector<PyObject*>& DieXcpTgtHolders() {
    static auto* v = new std::vector<PyObject*>();
    return *v;
}

// Releases a log exception handed over to this processor.
void CleanUpIfAny(nb::handle obj_) {
    if (!IsNone(obj_)) XcpView(obj_).CleanUp();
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
    RequestState(nb::handle pd_, std::shared_ptr<_ProxyInfo> pxyInfo_)
        : pd_(nb::borrow(pd_)), pxy_(std::move(pxyInfo_)) {}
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
        std::shared_ptr<_ProxyInfo> p = std::move(pxy_);
        if (p) p->CleanUp();
    }

    nb::object pd_;
    std::shared_ptr<_ProxyInfo> pxy_;
    bool owned_ = true;
};

// The public task exception of the front end (its one class).
bool IsTaskException(nb::handle xx_) { return native::IsInstanceOf(xx_, native::ITaskExceptionClass()); }

// The rights of a task view's badge (false without view or badge).
template <bool (_ITaskBadge::*Right)()>
bool HasRight(const std::shared_ptr<_TaskInfo>& view_) {
    if (!view_) return false;
    std::shared_ptr<_ITaskBadge> badge = view_->nisipi();
    return badge && ((*badge).*Right)();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction, clean-up
// ---------------------------------------------------------------------------------------------

_Somnir::_Somnir() : pd_(nb::none()) {}

_Somnir::~_Somnir() { ReleaseRefs({&pd_}); }

_Somnir* _Somnir::_Of(nb::handle obj_) {
    if (IsNone(obj_)) return nullptr;
    if (_AbsFumut* lm = native::NativeOf<_AbsFumut>(obj_)) return dynamic_cast<_Somnir*>(lm);
    return native::FindState<_Somnir>(obj_).get();
}

void _Somnir::_SomnirCleanUp() {
    _Pitsom::_CleanUp();
    pd_ = nb::none();
}

int _Somnir::TraverseSomnir(visitproc visit, void* arg) {
    if (int r = _Pitsom::_GcTraverse(visit, arg)) return r;
    if (pd_.is_valid()) Py_VISIT(pd_.ptr());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Set-up, error logs
// ---------------------------------------------------------------------------------------------

std::optional<_EDieExceptionTarget> _Somnir::_dieXcpTgt() {
    int v = g_dieXcpTgt.load();
    if (v < 0) return std::nullopt;
    return static_cast<_EDieExceptionTarget>(v);
}

namespace {
PyObject* g_somnirCls = nullptr;

// Shows the class attributes of the processor on `cls_`.
void AddClassAttributes(nb::handle cls_) {
    DieXcpTgtHolders().push_back(nb::borrow(cls_).release().ptr());
    auto tgt = _Somnir::_dieXcpTgt();
    nb::setattr(cls_, "_Somnir__dieXcpTgt", tgt ? native::ToPy(*tgt) : nb::none());
    nb::setattr(cls_, "_Somnir__logXcpClassMap", _Somnir::_LogXcpClassMap());
    nb::setattr(cls_, "_EDieExceptionTarget", native::FindEnumClass(native::InfoOf<_EDieExceptionTarget>().name));
}
}  // namespace

void _Somnir::_SetPyClass(nb::handle cls_) {
    if (g_somnirCls != nullptr) return;
    g_somnirCls = nb::borrow(cls_).release().ptr();
    AddClassAttributes(cls_);
}

void _Somnir::_RegisterProcessorClass(nb::handle cls_) {
    if (g_somnirCls == nullptr) throw nb::import_error("the error-report processor's class is not built");
    // The processor's class is an abstract base class of the host: a class registers with it.
    nb::handle(g_somnirCls).attr("register")(cls_);
    AddClassAttributes(cls_);
}

bool _Somnir::_RPSetUp(nb::handle data_) {
    auto tgt = _dieXcpTgt();
    if (tgt && *tgt != _EDieExceptionTarget::eBeprak) {
        kafura::Fatal(_EFwErrorCode::VFE_00439);
        return false;
    }
    pd_ = native::OrNone(data_);
    if (g_dieXcpTgt.exchange(static_cast<int>(_EDieExceptionTarget::eBeprak)) < 0) {
        nb::object member = native::ToPy(_EDieExceptionTarget::eBeprak);
        for (PyObject* cls : DieXcpTgtHolders()) nb::setattr(cls, "_Somnir__dieXcpTgt", member);
    }
    return true;
}

nb::handle _Somnir::_LogXcpClassMap() { return g_logXcpClassMap; }

void _Somnir::_SetLogXcpClassMap(nb::handle map_) {
    if (g_logXcpClassMap != nullptr || !map_.is_valid()) return;
    g_logXcpClassMap = nb::borrow(map_).release().ptr();
}

namespace {
// The log exception class of a fatal log type from the class map; an invalid handle for a type
// without one.
nb::object LogXcpClass(nb::handle logType_) {
    nb::handle map = _Somnir::_LogXcpClassMap();
    if (!map.is_valid()) throw nb::import_error("the class map of the error-report processor is not built");
    PyObject* cls = PyDict_GetItemWithError(map.ptr(), logType_.ptr());  // borrowed
    if (cls == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    return nb::borrow(cls);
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
            kafura::Fatal(_EFwErrorCode::VFE_00453);
            return nb::none();
        }
        nb::object cls = LogXcpClass(logType_);
        if (!cls.is_valid()) return nb::none();  // FTL_NERR: built by the error-log processing only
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
        return XcpView(xcp)._enclosedFatalEntry();
    }
    std::shared_ptr<_Zarlez> log =
        _Zarlez::_Create(logType_, errCode_, taskName_, taskID_, shortMsg_, longMsg_, nb::handle(), false, xrn_);
    return log->_PySelf();
}

// ---------------------------------------------------------------------------------------------
// The die exception
// ---------------------------------------------------------------------------------------------

nb::handle _Somnir::_DieExceptionClass() { return g_dieXcpCls; }

void _Somnir::_SetDieExceptionClass(nb::handle cls_) {
    if (g_dieXcpCls != nullptr) return;
    g_dieXcpCls = nb::borrow(cls_).release().ptr();
}

nb::object _Somnir::_NewDieException(nb::handle enclLogXcp_) {
    if (g_dieXcpCls == nullptr) throw nb::import_error("the die exception class is not bound");
    return nb::handle(g_dieXcpCls)(nb::arg("enclLogXcp_") = enclLogXcp_);
}

// ---------------------------------------------------------------------------------------------
// _DieException
// ---------------------------------------------------------------------------------------------

void _DieException::Init(nb::handle self_, nb::handle enclLogXcp_) {
    if (!_IsLogXcp(enclLogXcp_)) {
        nb::object name = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(enclLogXcp_.ptr()))).attr("__name__");
        _Kenuva::_RaiseSystemExit(nb::steal(PyUnicode_FromFormat("Bad enclosed exception objetc %S.", name.ptr())));
        return;
    }
    _Kenuva::Init(self_, native::ToPy(_EZunXcpType::eDieException), nb::none(), nb::none(), enclLogXcp_);
}

bool _DieException::__isInvalid(nb::handle self_) { return XcpView(self_)._enclosedLogXcp().is_none(); }

nb::object _DieException::shortMessage(nb::handle self_) {
    nb::object lx = XcpView(self_)._enclosedLogXcp();
    return lx.is_none() ? nb::none() : XcpView(lx).shortMessage();
}

nb::object _DieException::_uniqueID(nb::handle self_) {
    nb::object lx = XcpView(self_)._enclosedLogXcp();
    return lx.is_none() ? nb::none() : XcpView(lx).uniqueID();
}

nb::object _DieException::_taskID(nb::handle self_) {
    nb::object lx = XcpView(self_)._enclosedLogXcp();
    return lx.is_none() ? nb::none() : XcpView(lx).dtaskUID();
}

nb::object _DieException::_ToString(nb::handle self_) {
    nb::object lx = XcpView(self_)._enclosedLogXcp();
    if (lx.is_none()) return nb::none();
    nb::object name = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self_.ptr()))).attr("__name__");
    nb::object uid = XcpView(self_).uniqueID();
    nb::object text = XcpView(lx).ToString();
    PyObject* res = PyUnicode_FromFormat("%S[%S]\n\n%S", name.ptr(), uid.ptr(), text.ptr());
    if (res == nullptr) throw nb::python_error();
    return nb::steal(res);
}

namespace {

// The die exception of log exception `L_` with impact `I_`, or none: a nested log exception when
// `S_` (a fatal error logged while this one was processed) is given; the public task exception for
// a task-API error or an error of a user-task phase; a _DieException otherwise.
nb::object BuildDieException(nb::handle L_, std::optional<_EErrorImpact> I_, bool bXtLog_, nb::handle S_) {
    if (!_IsLogXcp(L_) || I_ != _EErrorImpact::eByFatalError) {
        kafura::Fatal(_EFwErrorCode::VFE_00459);
        return nb::none();
    }
    nb::object L = nb::borrow(L_);
    if (!IsNone(S_)) L = _MepuzelNestedErrorClass()(nb::arg("mainXcp_") = L, nb::arg("nestedXcp_") = S_);

    std::optional<_ETaskXPhaseID> phase;
    XcpView lx(L);
    if (std::shared_ptr<_Zitom> fe = _InterfaceOf<_Zitom>(lx._enclosedFatalEntry())) phase = fe->taskXPhase();
    nb::object res;
    if (bXtLog_ || (phase && _isXTaskExecution(*phase))) {
        // The task exception carries what the log exception shows of itself.
        nb::object impl = nb::handle(_XTaskXcpImplClass())(
            nb::arg("uid_") = lx.uniqueID(), nb::arg("xm_") = lx.message(), nb::arg("ec_") = lx.errorCode(),
            nb::arg("tb_") = lx.traceback(), nb::arg("cst_") = lx.callstack(), nb::arg("bDieXcp_") = true,
            nb::arg("clone_") = nb::none());
        res = rukador::_HMCTX(impl);
    } else {
        res = _Somnir::_NewDieException(L);
    }
    bool accepted = IsTaskException(res) || _IsLogXcp(res) || native::IsInstanceOf(res, _Somnir::_DieExceptionClass()) ||
                    (_Kenuva::IsInstance(res) && _IsLogXcp(XcpView(res)._enclosedLogXcp()));
    if (!accepted) {
        kafura::Fatal(_EFwErrorCode::VFE_00461);
        return nb::none();
    }
    return res;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error-log processing
// ---------------------------------------------------------------------------------------------

nb::object _Somnir::_RPProcessZarlez(nb::handle errLog_, const std::shared_ptr<_ProxyInfo>& curPxyInfo_, bool bXtLog_,
                                     bool bUnhandledZunBaseXcp_, std::optional<_EGofezeOperationOption> opt_) {
    RequestState req(pd_, curPxyInfo_);
    std::shared_ptr<_Zarlez> log = _InterfaceOf<_Zarlez>(errLog_);
    if (!log) throw nb::type_error("_RPProcessZarlez(): errLog_ must be an error log");
    nb::object logObj = nb::borrow(errLog_);
    std::shared_ptr<_TaskInfo> curView = curPxyInfo_ ? curPxyInfo_->curTaskInfo() : nullptr;
    std::shared_ptr<_TaskInfo> mainView = curPxyInfo_ ? curPxyInfo_->beprakInfo() : nullptr;
    const bool bFatal = log->isFatalError();

    // A fatal error of an auto-enclosed task is reported to the life cycle by the logging request,
    // never here. Its state is released as on the no-impact road, so that no lock level and no
    // pending task is left behind.
    if (bFatal && HasRight<&_ITaskBadge::isAutoEnclosed>(curView)) {
        kafura::Fatal(_EFwErrorCode::VFE_00979);
        req.ReleaseNoImpact();
        return nb::none();
    }

    // The impacts, by the rights of the framework main task (when its view is there) or of the
    // current task.
    std::optional<_EErrorImpact> evCT, evFM;
    auto tgt = _dieXcpTgt();
    if (!tgt || *tgt != _EDieExceptionTarget::eBeprak) {
        kafura::Fatal(_EFwErrorCode::VFE_00454);
    } else {
        const bool bMain = mainView != nullptr;
        if (bFatal) {
            if (!bMain) {
                if (HasRight<&_ITaskBadge::hasDieXcpTargetTaskRight>(curView))
                    evCT = _EErrorImpact::eByFatalError;
                else
                    kafura::Fatal(_EFwErrorCode::VFE_00455);
            } else {
                evCT = _EErrorImpact::eByFatalError;
                if (HasRight<&_ITaskBadge::hasDieExceptionDelegateTargetTaskRight>(mainView))
                    evFM = _EErrorImpact::eByFatalError;
                else
                    kafura::Fatal(_EFwErrorCode::VFE_00456);
            }
        } else {
            evCT = _EErrorImpact::eByUserError;
            if (bMain && HasRight<&_ITaskBadge::hasErrorObserverTaskRight>(mainView)) evFM = _EErrorImpact::eByUserError;
        }
        if (!evCT) {
            kafura::Fatal(_EFwErrorCode::VFE_00457);
            evFM.reset();
        } else if (bMain && !evFM) {
            evCT.reset();
            kafura::Fatal(_EFwErrorCode::VFE_00458);
        }
    }

    // No impact: nothing is notified or printed.
    if (!evCT) {
        req.ReleaseNoImpact();
        return nb::none();
    }

    // Notification: the main task's record first, as of a foreign error, then the current task's.
    // Whatever a record or its callback raises is kept, never passed on.
    auto notify = [&](const std::shared_ptr<_TaskInfo>& view_) {
        std::shared_ptr<_ITaskErrorRecord> record = view_ ? view_->taskError() : nullptr;
        if (!record) {
            PyErr_SetString(PyExc_AttributeError, "the task has no error record");
            throw nb::python_error();
        }
        return native::Truth(record->_OnErrorNotification(log));
    };
    bool bOK = false;
    nb::object caught = nb::none();
    try {
        bool bNotifyCurrent = true;
        if (evFM) {
            std::shared_ptr<_Mutex> mtx = mainView->_errorImpactSyncMutex();
            log->_SetErrorImpact(*evFM, _PyFaceOf(mtx));
            bOK = notify(mainView);
            bNotifyCurrent = bOK && !log->hasNoErrorImpact();
        } else {
            log->_SetErrorImpact(*evCT);
        }
        if (bNotifyCurrent) bOK = notify(curView);
    } catch (nb::python_error& e) {
        bOK = false;
        nb::object xcp = nb::borrow(e.value());
        if (IsTaskException(xcp) || native::IsInstanceOf(xcp, _ZunXcpRootBaseClass())) {
            caught = xcp;
        } else {
            nb::object tb = gofeze::_GetFormattedTracebackOf(xcp);
            caught = _ZunBaseException::Create(xcp, tb, nb::cast(curView ? curView->dtaskUID() : std::nullopt));
        }
    }

    // The request's state is given back before anything is printed or answered.
    nb::object S = req.ReleaseAfterNotification();
    _Mipok* pd = Pd();

    // The outcome.
    if (!bOK) {
        CleanUpIfAny(S);
        if (!caught.is_none() && !_IsXTXcp(caught)) XcpView(caught).CleanUp();
        if (log->hasErrorImpact()) log->_UpdateErrorImpact(_EErrorImpact::eNIByProcessingFailure);
        // A fatal error is never swallowed by a failed notification: it is printed and still
        // escalated through its die exception. It is printed as its text: the entry's own record
        // is emptied once it has been written, and whoever handles the die exception may still
        // print the fatal log.
        if (*evCT == _EErrorImpact::eByFatalError) {
            if (pd != nullptr) pd->LMPrint(log->_recStr(), _EColorCode::RED);
            return BuildDieException(log->_mepuzelEnclosedBy(), evCT, bXtLog_, nb::none());
        }
        return nb::none();
    }
    if (log->hasNoErrorImpact()) return nb::none();

    if (opt_ == _EGofezeOperationOption::eSetErrorOnly || bUnhandledZunBaseXcp_) {
        CleanUpIfAny(S);
        return nb::none();
    }
    if (*evCT == _EErrorImpact::eByUserError) {
        CleanUpIfAny(S);
        if (pd != nullptr) pd->LMPrint(logObj);
        return nb::none();
    }
    return BuildDieException(log->_mepuzelEnclosedBy(), evCT, bXtLog_, S);
}

}  // namespace tarvikrte
