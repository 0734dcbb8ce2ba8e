#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/bedone.hpp"

#include <nanobind/stl/optional.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kabonek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprotocol.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskscope.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using S = _EState;
using G = _StateGroups;
using X = _ExecCmd;

namespace {

using tsk_detail::BookmarkScope;

nb::handle PyType(PyTypeObject* t_) { return nb::handle(reinterpret_cast<PyObject*>(t_)); }

// The exception the framework hands on for a caught one: framework exceptions and the task
// exceptions the framework recognises pass unchanged; anything else (host exceptions, interrupts
// and exit requests included) is wrapped with its formatted traceback.
nb::object Classify(nb::handle xcp_) {
    const bool bTaskXcp = native::IsInstanceOf(xcp_, native::ITaskExceptionClass());
    const bool bRoot = native::IsInstanceOf(xcp_, _ZunXcpRootBaseClass());
    if ((bTaskXcp && _IsXTXcp(xcp_)) || (!bTaskXcp && bRoot)) return nb::borrow(xcp_);
    return _ZunBaseException::Create(xcp_, gofeze::_GetFormattedTracebackOf(xcp_), nb::none());
}

// The exception object of a caught error (nanobind keeps it normalised).
nb::object XcpOf(nb::python_error& e_) { return nb::borrow(e_.value()); }

// A new dictionary with the entries of a mapping (an empty one for None).
nb::dict DictOf(nb::handle mapping_) {
    if (IsNone(mapping_)) return nb::dict();
    return nb::borrow<nb::dict>(PyType(&PyDict_Type)(mapping_));
}

// The identifier of a callback tag.
std::optional<_EUTaskApiID> ApiIDOf(_EUTaskApiFuncTag t_) {
    switch (t_) {
        case _EUTaskApiFuncTag::eXFTRunXTask: return _EUTaskApiID::eRunXTask;
        case _EUTaskApiFuncTag::eXFTSetUpXTask: return _EUTaskApiID::eSetUpXTask;
        case _EUTaskApiFuncTag::eXFTTearDownXTask: return _EUTaskApiID::eTearDownXTask;
        default: return std::nullopt;
    }
}

// Makes `xcp_` the exception being handled for the duration of `fn_` (so that the formatted
// traceback of the exception being handled is found).
template <class F>
void WhileHandling(nb::handle xcp_, F fn_) {
    PyObject* prev = PyErr_GetHandledException();
    PyErr_SetHandledException(xcp_.ptr());
    try {
        fn_();
    } catch (...) {
        PyErr_SetHandledException(prev);
        Py_XDECREF(prev);
        throw;
    }
    PyErr_SetHandledException(prev);
    Py_XDECREF(prev);
}

// A hold on a collaborator across a call into user code. A hold made from a Python object gives
// its reference back with the GIL; when the host ends the thread at exit inside that call (a
// forced unwind without the GIL), the hold is left as it is instead: nothing of Python is touched.
template <class T>
class UserCallHold {
public:
    explicit UserCallHold(std::shared_ptr<T> p_) : p_(std::move(p_)) {}
    ~UserCallHold() {
        if (p_ && !(native::PythonUsable() && native::HoldsGil())) new std::shared_ptr<T>(std::move(p_));
    }
    UserCallHold(const UserCallHold&) = delete;
    UserCallHold& operator=(const UserCallHold&) = delete;
    T* operator->() const { return p_.get(); }
    T* get() const { return p_.get(); }
    explicit operator bool() const { return p_ != nullptr; }
    const std::shared_ptr<T>& shared() const { return p_; }

private:
    std::shared_ptr<T> p_;
};

// The cached runnable of the message dispatcher service.
struct DispCache {
    // Guards `disp`. A leaf. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eDispatcherCache};
    std::shared_ptr<_IFwsDispatcher> disp TVK_GUARDED_BY(lock);
};
bool IsOperable(_IFwsDispatcher* disp_) { return disp_ != nullptr && disp_->_isValidRunnable(); }
bool IsOperable(const std::shared_ptr<_IFwsDispatcher>& disp_) { return IsOperable(disp_.get()); }
DispCache& Disp() {
    static auto* d = new DispCache();  // never destroyed: it may hold a Python object
    return *d;
}

}  // namespace

// =============================================================================================
// Nested classes
// =============================================================================================

_Bedone::_UTRefs::_UTRefs(const std::shared_ptr<_IUTaskConn>& utConn_) {
    if (utConn_) a_.Set(utConn_->_utAgent());
}

_Bedone::_UTRefs::~_UTRefs() = default;

int _Bedone::_UTRefs::_GcTraverse(visitproc visit, void* arg) const { return a_.Traverse(visit, arg); }

void _Bedone::_UTRefs::_GcClear() { a_.Clear(); }

_Bedone::_XTaskExecutorTable::_XTaskExecutorTable(Table dictExecutors_) : dx_(std::move(dictExecutors_)) {}

_Bedone::_XTaskExecutorTable::~_XTaskExecutorTable() = default;

_Bedone::_XTaskExecutorTable::Ref _Bedone::_XTaskExecutorTable::_GetApiExecutor(_EUTaskApiFuncTag fid_) const {
    if (!dx_) return {};
    auto it = dx_->find(static_cast<long long>(fid_));
    return it == dx_->end() ? Ref() : it->second.pin();
}

void _Bedone::_XTaskExecutorTable::_CleanUp() {
    if (!dx_) return;
    std::optional<Table> dx = std::move(dx_);
    dx_.reset();
    for (auto& [tag, x] : *dx)
        if (Ref ex = x.pin()) ex->CleanUp();
}

// The executors are the table's: each is reported as the Python object it is.
int _Bedone::_XTaskExecutorTable::_GcTraverse(visitproc visit, void* arg) const {
    if (!dx_) return 0;
    for (const auto& [tag, x] : *dx_)
        if (int r = x.Traverse(visit, arg)) return r;
    return 0;
}

void _Bedone::_XTaskExecutorTable::_GcClear() {
    std::optional<Table> dx = std::move(dx_);
    dx_.reset();
}

// =============================================================================================
// User-task API executor
// =============================================================================================

_XTaskApiExecutor::~_XTaskApiExecutor() {
    af_.Release();
    xhPy_.Release();
    if (native::HoldsGil()) return;
    new XcpHandler(std::move(xh_));
}

void _XTaskApiExecutor::_Construct(const std::shared_ptr<_UTaskApiGuide>& apiGuide_,
                                   std::optional<_EUTaskApiFuncTag> fid_, XcpHandler xcpHdlr_) {
    ag_.Set(apiGuide_);
    xh_ = std::move(xcpHdlr_);
    bTD_ = false;
    this->fid_ = fid_;
    auto fail = [this](EC code_) {
        kafura::Fatal(code_);
        CleanUp();
    };
    if (!this->fid_) return fail(EC::VFE_00236);
    if (!xh_) return fail(EC::VFE_00237);
    if (!ag_) return fail(EC::VFE_00238);
    _Bedone* thread = _Bedone::FromPython(ag_.raw()->_bedone());
    if (thread == nullptr) return fail(EC::VFE_00239);
    if (!isXTaskExecutionAPI(*this->fid_)) return fail(EC::VFE_00240);
    af_ = LookUpCallback();
    if (af_.isNone()) return CleanUp();
    const _ETaskXPhaseID phase = MapToTaskExecutionPhaseID(*this->fid_);
    if (_isNA(phase)) return fail(EC::VFE_00241);
    ht_ = thread;
    xph_ = phase;
}

void _XTaskApiExecutor::_Construct(const std::shared_ptr<_UTaskApiGuide>& apiGuide_,
                                   std::optional<_EUTaskApiFuncTag> fid_, AppCallable xcpHdlr_) {
    XcpHandler h;
    if (!xcpHdlr_.isNone()) {
        xhPy_ = std::move(xcpHdlr_);
        h = [this](nb::handle xcp_) {
            const AppCallable f = xhPy_;  // none once cleaned up
            return f.isNone() ? X::Abort() : X::ConvertFrom(f.Call(xcp_));
        };
    }
    _Construct(apiGuide_, fid_, std::move(h));
}

std::shared_ptr<_Bedone> _XTaskApiExecutor::HeldThread() const {
    if (!ag_ || ht_ == nullptr) return nullptr;
    std::shared_ptr<_Bedone> t = _InterfaceOf<_Bedone>(ag_.raw()->_bedone());
    return t.get() == ht_ ? t : nullptr;
}

AppCallable _XTaskApiExecutor::LookUpCallback() {
    if (_isInvalid()) return AppCallable();
    switch (*fid_) {
        case _EUTaskApiFuncTag::eXFTRunXTask:
        case _EUTaskApiFuncTag::eXFTSetUpXTask:
        case _EUTaskApiFuncTag::eXFTTearDownXTask: break;
        default: kafura::Fatal(EC::VFE_00243); return AppCallable();
    }
    AppCallable cb = ag_.raw()->callbackOf(*fid_);
    if (cb.isNone()) kafura::Fatal(EC::VFE_00244);
    return cb;
}

_ExecAnswer _XTaskApiExecutor::CallCallback(const Run& r_, bool& bDone_) {
    _PyHeld<_Kedriz>::Pin card = r_.ht->_xcardPin();
    auto withStartArgs = [&] { return card ? r_.af.Call(card->args(), card->kwargs()) : r_.af.Call(); };
    switch (r_.fid) {
        case _EUTaskApiFuncTag::eXFTTearDownXTask:
            if (bTD_.value_or(false)) {
                bDone_ = true;
                return _ExecAnswer(X::Stop());
            }
            bTD_ = true;
            return _ExecAnswer::Of(r_.af.Call());
        case _EUTaskApiFuncTag::eXFTSetUpXTask: return _ExecAnswer::Of(withStartArgs());
        default: return _ExecAnswer::Of(r_.ag->isProvidingSetUpXTask() ? r_.af.Call() : withStartArgs());
    }
}

void _XTaskApiExecutor::ProcXRAbort(_Bedone& ht_) {
    ht_._CheckSetFetuvu(S::eFailedByXCmdReturn);
    nb::object marker = nb::handle(PyExc_Exception)(nb::str(""));
    WhileHandling(marker, [&ht_] { ht_._CheckNotifyLcFailure(); });
}

_EExecutionCmdID _XTaskApiExecutor::_Execute() {
    if (_isInvalid() || ht_ == nullptr) return X::Abort();
    if (af_.isNone()) {
        kafura::Fatal(EC::VFE_00242);
        return X::Abort();
    }
    // The callback may let another thread clean the thread up, and with it this executor (its
    // fields become empty): the execution works on holds of its own, the thread included.
    Run r{ag_.pin(), af_, xh_, HeldThread(), nullptr, *fid_, *xph_};
    if ((r.ht = r.thr.get()) == nullptr) return X::Abort();  // the thread is gone
    _ExecAnswer res;
    _EExecutionCmdID cmd = X::Abort();
    try {
        try {
            r.ht->_SetTaskXPhase(r.xph);
            r.ag->_ForgetAnswer();  // until the callback has answered
            bool bDone = false;
            res = CallCallback(r, bDone);
            if (bDone) return X::Stop();
            if (!res.isCommandType()) {
                const nb::object value = res.py();
                gofeze::_LogErrorEC(EC::UE_00258,
                                    FormatTextStr(_EGilado::eMisc_Shared_BAD_XCMD_RETURN_TYPE,
                                                  CallbackNameOf(r.ht->_GetTaskApiContext(), true),
                                                  TextBytesOf(nb::repr(value)), _Geziner::_TypeName(value)));
                res = _ExecAnswer(X::Stop());
            }
            r.ht->_SetTaskXPhase(_ETaskXPhaseID::eFwHandling);
            const bool bNOK = _isScrNOK(r.ht->_selfCheckResult());
            // A command taken from the task's state is no answer of the callback.
            if (bNOK) {
                r.ag->_ForgetAnswer();
                res = _ExecAnswer(r.ht->_MapExecStateCmd());
            } else {
                r.ag->_NoteAnswer(res);
            }
            cmd = res.cmd();
            r.ag->_SetReturnedExecCmd(cmd);
            if (!bNOK && X::isAbort(cmd)) ProcXRAbort(*r.ht);
        } catch (nb::python_error& e) {
            cmd = r.xh ? r.xh(Classify(XcpOf(e))) : X::Abort();
        }
    } catch (...) {
        // The host ends this daemon thread at exit inside the callback: no Python is touched, so
        // the execution's holds are left as they are, never dropped.
        if (!native::CaughtForcedUnwind()) throw;
        r.af.Abandon(), res.Abandon();
        new _PyHeld<_UTaskApiGuide>::Pin(std::move(r.ag));
        new std::shared_ptr<_Bedone>(std::move(r.thr));
        throw;
    }
    return cmd;
}

std::optional<std::string> _XTaskApiExecutor::_logPrefix() const {
    const std::shared_ptr<_Bedone> ht = _isInvalid() ? nullptr : HeldThread();
    if (ht == nullptr) return std::nullopt;
    std::optional<_EUTaskApiID> id = ApiIDOf(*fid_);
    return FormatTextStr(_EGilado::eMisc_Shared_FmtStr_003, ht->dtaskName(), id ? functionName(*id) : std::nullopt);
}

nb::object _XTaskApiExecutor::_ToString(nb::args, nb::kwargs) {
    const std::shared_ptr<_Bedone> ht = _isInvalid() ? nullptr : HeldThread();
    if (ht == nullptr) return nb::none();
    std::optional<_EUTaskApiID> id = ApiIDOf(*fid_);
    std::string cls = _PyFace().is_valid() ? TextBytesOf(nb::str(_PyFace().type().attr("__name__"))) : "_XTaskApiExecutor";
    return HostTextOf(
        FormatTextStr(_EGilado::eMisc_Shared_FmtStr_002, cls, ht->dtaskName(), id ? functionName(*id) : std::nullopt));
}

void _XTaskApiExecutor::_CleanUp() {
    xhPy_.Drop();
    af_.Drop();
    ag_.reset();
    ht_ = nullptr;
    xh_ = nullptr;
    bTD_.reset();
    fid_.reset();
    xph_.reset();
}


int _XTaskApiExecutor::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = af_.Visit(visit, arg)) return r;
    if (int r = xhPy_.Visit(visit, arg)) return r;
    return ag_.Traverse(visit, arg);
}

void _XTaskApiExecutor::_GcClear() {
    af_.Drop();
    xhPy_.Drop();
    ag_.Clear();
}

// =============================================================================================
// Framework thread: construction
// =============================================================================================

const _AbsKozofu::TaskKind _Bedone::kKind{
    .what = "framework thread",
    .logPrefix = _EGilado::eMisc_LogPrefix_Thread,
    .profileMissing = EC::VFE_00229,
    .profileUnusable = EC::VFE_00230,
    .profileThreadEnded = EC::VFE_00231,
    .joinLabel = _EGilado::eMisc_Task,
    .startSemOfAdopted = EC::VFE_00213,
    .startSemMissing = EC::VFE_00214,
    .bodyNotStarted = EC::VFE_00222,
    .bodyAdopted = EC::VFE_00223,
    .bodyNoStart = EC::VFE_00224,
    .bodyBadgeLost = std::nullopt,
    .stopStartPending = EC::VFE_00218,
    .joinUnhandled = EC::FE_00020,
    .joinTimedOut = EC::VUE_00022,
    .joinUnended = EC::VUE_00023,
};

_Bedone::~_Bedone() {
    _DetachRecords();
}

std::shared_ptr<_Kedriz> _Bedone::_xcard() { return xc_.get(); }

long long _Bedone::CeasePeriodMS() const {
    _PyHeld<_Kedriz>::Pin card = xc_.pin();
    return card ? card->cyclicCeaseTimespanMS().value_or(0) : 0;
}

_Bedone* _Bedone::FromPython(nb::handle obj_) {
    return native::NativeOf<_Bedone>(obj_);
}

std::shared_ptr<_Bedone> _Bedone::_CreateThread(const Args& args_) {
    return tsk_detail::NewTask<_Bedone>(args_);
}

void _Bedone::_DropOwnParts() {
    if (_PyHeld<_UTRefs>::Pin refs = utr_.pin()) refs->CleanUp();
    if (_PyHeld<_XTaskExecutorTable>::Pin t = xtors_.pin()) t->CleanUp();
    if (_PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin()) guide->CleanUp();
    if (_PyHeld<_Kedriz>::Pin card = xc_.pin()) card->CleanUp();
    if (bA_.value_or(false))
        if (std::shared_ptr<_BedoneProfile> prf = tp_.get()) prf->CleanUp();
    alive_.reset();
    bA_.reset();
    tp_.reset();
    utr_.reset();
    xtors_.reset();
    ag_.reset();
    xc_.reset();
}

struct _Bedone::ThreadBuild : _AbsKozofu::Build {
    explicit ThreadBuild(const Args& a_) : a(a_) {}
    const Args& a;
    std::shared_ptr<_BedoneProfile> bp;      // the profile, as the thread profile it is
    std::shared_ptr<_Kedriz> cardToCopy;     // the card the thread's card copies, or none
    std::shared_ptr<_ITaskConfig> cfg;       // the driven user task's configuration, or none
    bool bAEncl = false;                     // the thread is enclosed automatically
    bool bAutoStart = false;                 // the adopted thread starts in the construction
};

_Bedone::ThreadBuild& _Bedone::Own(Build& b_) { return static_cast<ThreadBuild&>(b_); }

void _Bedone::_Construct(const Args& a_) {
    ThreadBuild b(a_);
    ConstructTask(kKind, b);
}

void _Bedone::_TakeProfile(Build& b_) {
    ThreadBuild& b = Own(b_);
    const Args& a = b.a;
    b.bp = TakeTaskProfile(b, a.fwthrdPrf_, bA_, tp_, [&a] {
        return _BedoneProfile::CreateInstance(
            {a.utaskConn_, a.taskName_, a.enclHThrd_, a.bASEnclHThrd_, a.thrdTgtCIF_, a.args_, a.kwargs_, a.tpAttrs_});
    });
}

bool _Bedone::_IsProfileComplete(Build& b_) { return Own(b_).bp->taskRightsMask().has_value(); }

bool _Bedone::_Identify(Build& b_) {
    ThreadBuild& b = Own(b_);
    _Kedriz* txCard = _Kedriz::FromPython(b.a.txCard_);
    if (!IsNone(b.a.txCard_) && (txCard == nullptr || !txCard->isValid())) {
        b.refusal = EC::VFE_00210;
        return false;
    }
    if (txCard != nullptr) b.cardToCopy = _InterfaceOf<_Kedriz>(b.a.txCard_);
    _SetUtConn(b.bp->utConnIF());
    b.conn = _HeldUtConn().pin();
    if (!IdentifyTask(b)) return false;
    TypeAndName(b);
    return true;
}

bool _Bedone::IdentifyTask(ThreadBuild& b_) {
    if (!b_.conn) {
        const bool bTobsug =
            !_TaskRights::hasKozofuRight(b_.rights.value_or(_ETaskRightFlag::eTobsug));
        b_.tid = _Marufe::GetNextTaskID(bTobsug, b_.bp->isEnclosingStartupThread(), b_.a.bAEnclHThrd_).id;
        return true;
    }
    utr_.SetPy(_NewInstance<_UTRefs>(b_.conn.owner()));
    std::shared_ptr<_Kedriz> cc = b_.conn->_xCard();
    if (!cc || !cc->isValid()) {
        b_.refusal = EC::VFE_00211;
        return false;
    }
    b_.cardToCopy = cc;
    b_.cfg = b_.conn->_taskConfig();
    b_.tid = b_.cfg ? b_.cfg->_bookedTaskID() : std::nullopt;
    return true;
}

void _Bedone::TypeAndName(ThreadBuild& b_) {
    // A target given through the profile makes a target thread too.
    const bool bTarget = !IsNone(b_.a.thrdTgtCIF_) || b_.bp->threadTargetIF() != nullptr;
    b_.type = bTarget                           ? _ETaskType::eCBedone
              : b_.a.bBeprak_                   ? _ETaskType::eBeprakThread
              : !b_.conn                        ? _ETaskType::eBedone
              : (b_.cfg && b_.cfg->isMainTask()) ? _ETaskType::eMainXTaskThread
                                                 : _ETaskType::eXTaskThread;
    b_.bRc = isXTaskThread(b_.type) && b_.cfg && b_.cfg->isRcTask();
    _EGilado prefix = _EGilado::eMisc_TNPrefix_DThread;
    if (isXTaskThread(b_.type)) prefix = b_.bRc ? _EGilado::eMisc_TNPrefix_RCTask : _EGilado::eMisc_TNPrefix_XTask;
    b_.name = GeneratedNameOf(prefix, b_.tid);
}

bool _Bedone::_CheckHostThread(Build& b_) {
    ThreadBuild& b = Own(b_);
    b.bAEncl = b.a.bAEnclHThrd_;
    b.bAutoStart = !b.bAEncl && b.bEncl;
    if (b.bAutoStart)
        b.bAutoStart = IsNone(b.a.bASEnclHThrd_) ? b.bp->isAutoStartEnclHThrdEnabled().value_or(false) : Truth(b.a.bASEnclHThrd_);
    if (b.bAutoStart && !_Marufe::IsCurPyThread(b.bp->enclosedPyThread())) {
        b.refusal = EC::VFE_00212;
        return false;
    }
    return true;
}

void _Bedone::_FillBadge(Build& b_) { b_.badgeArgs.bAEnclHThrd_ = Own(b_).bAEncl; }

bool _Bedone::_HasErrorCallback(Build& b_) { return b_.type != _ETaskType::eCBedone; }

std::shared_ptr<_Sotuf> _Bedone::_MakeErrorCallback(Build&) {
    // The callback checks that the thread still lives: the error record may outlive it.
    alive_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> alive = alive_;
    _Bedone* self = this;
    nb::object fn = nb::cpp_function(
        [alive, self](nb::handle errLog_) -> bool {
            if (!alive.lock()) return false;
            return self->_OnTENotification(_InterfaceOf<_Zarlez>(errLog_));
        },
        nb::arg("errLog_").none(), nb::name("_OnTENotification"));
    return _Sotuf::CreateInstance(fn);
}

bool _Bedone::_AttachOwnParts(Build& b_) {
    AttachCard(Own(b_));
    return AttachGuide();
}

void _Bedone::AttachCard(ThreadBuild& b_) {
    nb::object cardObj;
    if (b_.cardToCopy) {
        cardObj = b_.cardToCopy->_ClonePy();
    } else if (!b_.bAEncl) {
        _Kedriz::Args ka;
        nb::object zero = nb::int_(0);
        if (b_.bEncl) ka.runPhaseFreqMS_ = zero;
        cardObj = _NewInstance<_Kedriz>(ka);
    }
    if (cardObj.is_valid() && !cardObj.is_none()) xc_.SetPy(cardObj);
    if (_PyHeld<_Kedriz>::Pin card = xc_.pin(); card && !b_.badge->isDrivingXTask()) {
        nb::object args = b_.bp->args(), kwargs = b_.bp->kwargs();
        card->_SetStartArgs(nb::borrow<nb::args>(IsNone(args) ? nb::tuple() : nb::tuple(args)), nb::borrow<nb::kwargs>(DictOf(kwargs)));
    }
}

bool _Bedone::AttachGuide() {
    _PyHeld<_UTRefs>::Pin utr = utr_.pin();
    if (!utr) return true;
    std::shared_ptr<_ITaskConfig> acfg = utr->_utAgent() ? utr->_utAgent()->taskConfig() : nullptr;
    _EUTaskApiFuncTag excl = _EUTaskApiFuncTag::eNone;
    if (!acfg || !acfg->isSetupPhaseEnabled()) excl = excl | _EUTaskApiFuncTag::eXFTSetUpXTask;
    if (!acfg || !acfg->isTeardownPhaseEnabled()) excl = excl | _EUTaskApiFuncTag::eXFTTearDownXTask;
    nb::object guideObj = _NewInstance<_UTaskApiGuide>();
    ag_.SetPy(guideObj);
    nb::inst_ptr<_UTaskApiGuide>(guideObj)->_Construct(_PySelf(), _GivenArg<_EUTaskApiFuncTag>::Of(excl), _SharedSelf());
    return ag_.raw()->apiMask() && BuildExecutors();
}

void _Bedone::_CompleteConstruction(Build& b_) {
    ThreadBuild& b = Own(b_);
    if (b.bAEncl) {
        _CheckSetFetuvu(S::eRunning);
        _SetTaskXPhase(_ETaskXPhaseID::eDummyRunningAutoEnclThread);
    } else if (b.bAutoStart) {
        SyncStart();
    }
}

bool _Bedone::BuildExecutors() {
    _XTaskExecutorTable::Table table;
    _Bedone* self = this;
    auto handler = [self](nb::handle xcp_) { return self->_HandleXcp(xcp_, true).value_or(X::Abort()); };
    std::shared_ptr<_UTaskApiGuide> guide = ag_.get();
    for (_EUTaskApiFuncTag tag : {_EUTaskApiFuncTag::eNone, _EUTaskApiFuncTag::eXFTRunXTask,
                                  _EUTaskApiFuncTag::eXFTSetUpXTask, _EUTaskApiFuncTag::eXFTTearDownXTask}) {
        if (!isXTaskExecutionAPI(tag) || !guide->_IsProvidingApiFunction(tag)) continue;
        nb::object x = _NewInstance<_XTaskApiExecutor>();
        nb::inst_ptr<_XTaskApiExecutor>(x)->_Construct(guide, tag, handler);
        table[static_cast<long long>(tag)].SetPy(x);
    }
    xtors_.SetPy(_NewInstance<_XTaskExecutorTable>(std::move(table)));
    return static_cast<bool>(xtors_);
}

// =============================================================================================
// Framework thread: properties
// =============================================================================================

bool _Bedone::_hpKA() {
    _PyHeld<_UTaskApiGuide>::Pin g = ag_.pin();
    if (!g) return false;
    return g->_isAbortReturned();
}

std::optional<std::string> _Bedone::_abortingAnswer() {
    _PyHeld<_UTaskApiGuide>::Pin g = ag_.pin();
    return g ? g->_abortingAnswer() : std::nullopt;
}

bool _Bedone::_isAutoStartEnclHThrdEnabled() {
    std::shared_ptr<_BedoneProfile> p = tp_.get();
    return p && p->isAutoStartEnclHThrdEnabled().value_or(false);
}

std::shared_ptr<_IXUnit> _Bedone::_dxUnit() {
    _PyHeld<_UTRefs>::Pin r = utr_.pin();
    std::shared_ptr<_IUTAgent> a = r ? r->_utAgent() : nullptr;
    return a ? a->_xUnit() : nullptr;
}

std::shared_ptr<_AbsFwProfile> _Bedone::_daprofile() { return _isInvalid() ? nullptr : tp_.get(); }

std::string _Bedone::_logPrefix() { return LogPrefixOf(kKind.logPrefix); }

std::optional<std::string> _Bedone::_logPrefixCtr() { return LogPrefixCtrOf(kKind.logPrefix); }

_ELcCeaseTLBState _Bedone::__lcCeaseState() { return _isInvalid() ? _ELcCeaseTLBState::eNone : ceaseTLBState(); }

bool _Bedone::__isCeaseCapable() {
    std::shared_ptr<_LcDynamicTLB> b = lcDynamicTLB();
    return b && !b->_isDummyTLB();
}

// =============================================================================================
// Framework thread: start, thread body, stop
// =============================================================================================
bool _Bedone::_StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_,
                         const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    return StartTask_(semStart_, semStart_ != nullptr, tskOpPCheck_, curTask_);
}

bool _Bedone::StartTask_(const std::shared_ptr<_BinarySemaphore>& semStart_, bool bSemGiven_,
                         const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    if (dHThrd().isNone() || !_PcIsLcOperable()) return false;
    if (std::optional<bool> res = AcceptStart(kKind, semStart_, bSemGiven_, tskOpPCheck_)) return *res;
    const std::optional<_ELcCompID> comp = _GetLcCompID();
    const bool bMain = LcCompID() == _ELcCompID::eMainXTask;
    if (!isEnclosingPyThread()) {
        if (!LaunchOwnThread(kKind, curTask_)) return false;
        if (bMain && !isFailed() && !_PcIsMainXTaskFailed()) {
            if (isDone()) {
                if (!_PcIsMainXTaskStopped()) _PcSetLcOperationalState(comp, false, _SharedSelf());
            } else if (!_PcIsMainXTaskStarted()) {
                _PcSetLcOperationalState(comp, true, _SharedSelf());
            }
        }
        return true;
    }
    // An adopted thread runs only on itself: started from another thread it would run there.
    if (!_Marufe::IsCurPyThread(dHThrd())) {
        kafura::Fatal(EC::VFE_00212);
        return false;
    }
    if (bMain && !_PcIsMainXTaskStarted()) _PcSetLcOperationalState(comp, true, _SharedSelf());
    std::shared_ptr<_Nisipi> badge = nisipi();
    BookmarkScope bm(badge && badge->isDrivingXTask(), curTask_);
    bm.Set(_EFwApiBookmarkID::eXTaskApiBeginActionStart);
    SyncStart();
    bm.Restore();
    if (_isInvalid() || _PcIsSizerimModeShutdown()) return false;
    if (bMain && !isFailed() && !_PcIsMainXTaskFailed() && !_PcIsMainXTaskStopped())
        _PcSetLcOperationalState(comp, false, _SharedSelf());
    return true;
}

void _Bedone::SyncStart() {
    _CheckSetFetuvu(S::eRunning);
    std::shared_ptr<_Nisipi> badge = nisipi();
    if (!badge || !badge->isDrivingXTask()) {
        _SetTaskXPhase(_ETaskXPhaseID::eRunningNonDrivingXTaskSyncThread);
        return;
    }
    CreateLcTLB();
    _SetTaskXPhase(_ETaskXPhaseID::eFwHandling);
    RunsHere here(*this);
    ExecuteXTask();
    here.Leave();
    DetachAsked();
}

bool _Bedone::_DriverSetsEndState() {
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge && badge->isDrivingXTask();
}

bool _Bedone::_StopsAtExit() { return _DriverSetsEndState(); }

void _Bedone::_RunOwnThread(ThreadBody& b_) {
    const bool bDriving = _DriverSetsEndState();
    if (bDriving) CreateLcTLB();
    b_.GiveStart();
    _Marufe::SleepPreRunDelay();
    if (!bDriving) return RunTarget();
    _SetTaskXPhase(_ETaskXPhaseID::eFwHandling);
    ExecuteXTask();
}

void _Bedone::RunTarget() {
    std::shared_ptr<_BedoneProfile> prf = tp_.get();
    UserCallHold<_Sotuf> target(prf ? prf->threadTargetIF() : nullptr);
    nb::object args = prf ? prf->args() : nb::none(), kwargs = prf ? prf->kwargs() : nb::none();
    prf.reset();
    nb::tuple a = IsNone(args) ? nb::tuple() : nb::tuple(args);
    nb::dict k = DictOf(kwargs);
    _SetTaskXPhase(_ETaskXPhaseID::eRunningNonDrivingXTaskASyncThread);
    try {
        if (target) target->Call(nb::borrow<nb::args>(a), nb::borrow<nb::kwargs>(k));
    } catch (...) {
        if (native::CaughtForcedUnwind()) (void)a.release(), (void)k.release();  // no Python is touched at exit
        throw;
    }
}

bool _Bedone::_StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                        const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) {
    (void)semStop_;
    return RequestStop(kKind, bCancel_, tskOpPCheck_, curTask_);
}

// =============================================================================================
// Framework thread: join
// =============================================================================================

bool _Bedone::_JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                        _IKozofu* curTask_) {
    return JoinHThread(kKind, timeout_, tskOpPCheck_, curTask_);
}

// =============================================================================================
// Framework thread: life-cycle client
// =============================================================================================

void _Bedone::_PropagateSizerim(const std::shared_ptr<_ISizerim>& sizerim_) {
    if (dHThrd().isNone()) return;
    _MutexHold hold(md_);
    std::shared_ptr<_IUTaskConn> conn = _utConn();
    if (!_PcIsSizerimSet() || !conn) return;
    conn->_PcSetSizerim(sizerim_ ? _PyFaceOf(sizerim_) : _PySelf(), false);
}

_ELcCompID _Bedone::LcCompID() {
    if (_isInvalid()) return _ELcCompID::eMiscComp;
    std::shared_ptr<_Nisipi> badge = nisipi();
    if (!badge || !badge->isXTaskThread()) return isAutoEnclosed() ? _ELcCompID::eUThrd : _ELcCompID::eFwThrd;
    return badge->isMainXTaskThread() ? _ELcCompID::eMainXTask : _ELcCompID::eXTask;
}

_EExecutionCmdID _Bedone::_ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) {
    (void)lstFFE_;
    std::optional<_EVotofCBID> id = native::MemberOf<_EVotofCBID>(cbID_);
    std::shared_ptr<_Zarlez> fe = _InterfaceOf<_Zarlez>(curFE_);
    if (!id || (!fe && curFE_.is_valid() && !curFE_.is_none())) return _Votof::_ProcErrorHandlerCallback(cbID_, curFE_, lstFFE_);
    return ProcErrorHandlerCallback(*id, fe);
}

_EExecutionCmdID _Bedone::ProcErrorHandlerCallback(_EVotofCBID cbID_, const std::shared_ptr<_Zarlez>& curFE_) {
    if (cbID_ == _EVotofCBID::eProcessBeprakLcFailure || cbID_ == _EVotofCBID::eProcessObservedForeignFatalErrors)
        return isAborting() ? X::Abort() : X::Continue();
    const _EProcessingFeasibilityID f = _GetProcessingFeasibility(curFE_);
    if (f != _EProcessingFeasibilityID::eFeasible) {
        if (f == _EProcessingFeasibilityID::eUnfeasible) return isAborting() ? X::Abort() : X::Continue();
        return X::Abort();
    }
    _PyHeld<_Kedriz>::Pin card = xc_.pin();
    if (!card || !card->isLcFailureReportPermissionEnabled().value_or(false)) {
        kafura::UserFault(EC::VUE_00024);
        return X::Abort();
    }
    if (!curFE_) return X::Abort();
    // The check and the copy under the error's impact mutex; the report goes out with it given back,
    // as the task's own failure check sends it: the mutex is shared by every error the main task
    // observes, and the life cycle's reaction to the report waits for tasks that ask for it.
    std::shared_ptr<_Zarlez> clone;
    {
        const _MutexPtr impact = curFE_->ImpactMutex();
        _MutexHold hold(impact);
        if (!curFE_->isPendingResolution()) return X::Abort();
        clone = std::dynamic_pointer_cast<_Zarlez>(curFE_->Clone());
    }
    if (!clone) {
        kafura::Fatal(EC::VFE_00219);
        return X::Abort();
    }
    _PcNotifyLcFailure(LcCompID(), clone, _SharedSelf());
    curFE_->_UpdateErrorImpact(_EErrorImpact::eNIByFrcLinkage);
    return X::Abort();
}

bool _Bedone::_PcIsMonitoringLcModeChange() {
    std::optional<S> st = dfetuvuID();
    return st && (G::isRunning(*st) || G::isStopping(*st));
}

_EExecutionCmdID _Bedone::_HMPKME(std::optional<_ELcOperationModeID> nm_) {
    if (!nm_) return X::Continue();
    switch (*nm_) {
        case _ELcOperationModeID::eLcCeaseMode: return HandleCeaseMode(false, false);
        case _ELcOperationModeID::eLcPreShutdown: return HandleCeaseMode(false, true);
        case _ELcOperationModeID::eLcShutdown: return HandleCeaseMode(true, false);
        default: return X::Continue();
    }
}

_EExecutionCmdID _Bedone::HandleCeaseMode(bool bShutdown_, bool bPreShutdown_) {
    if (_isInvalid()) return X::Abort();
    _EExecutionCmdID cmd = isAborting() ? X::Abort() : X::Stop();
    if (bPreShutdown_ && !X::isAbort(cmd)) {
        bool bFailed = false;
        const _EProcessingFeasibilityID f = _GetProcessingFeasibility();
        if (f == _EProcessingFeasibilityID::eOwnLcCompFailureSet) bFailed = true;
        else if (f != _EProcessingFeasibilityID::eFeasible && f != _EProcessingFeasibilityID::eInCeaseMode) cmd = X::Abort();
        if (!X::isAbort(cmd)) {
            if (!bFailed && _PcHasLcAnyFailureState()) bFailed = _PcHasLcCompAnyFailureState(LcCompID(), _SharedSelf());
            if (bFailed) cmd = X::Abort();
        }
    }
    const bool bEnding = bShutdown_ || X::isAbort(cmd);
    if (__isCeaseCapable()) {
        if (!__isInLcCeaseMode()) _CreateCeaseTLB(bEnding);
        else UpdateCeaseTLB(bEnding);
    }
    return cmd;
}

_ETaskSelfCheckResultID _Bedone::_PcSelfCheck() {
    using R = _ETaskSelfCheckResultID;
    R res = _selfCheckResult();
    if (_isInvalid()) return R::eScrStop;
    if (_isScrNOK(res) || !isStarted()) return res;
    if (_isInLcCeaseMode()) return R::eScrStop;
    if (isRunning() && pufum::CoordinatedShutdownBegun()) {
        for (long long waited = 0; waited <= 100;) {
            try {
                _Marufe::SleepMS(10LL);
            } catch (nb::python_error& e) {
                // The wait ends; an interrupt is booked, not lost.
                if (e.matches(PyExc_KeyboardInterrupt))
                    _Pufum::_BookKBI(FormatText(_EGilado::eMisc_Shared_KeyboardInterrupt, _logPrefix(), nb::str(nb::cast(dtaskName()))));
                break;
            }
            waited += 10;
            if (!isRunning()) break;
        }
    }
    res = R::eScrOK;
    if (!isRunning()) {
        if (isAborting() || isFailed()) res = R::eScrAbort;
        else if (_GetTaskApiContext() != _ETaskApiContextID::eTeardown) res = R::eScrStop;
    }
    return res;
}

bool _Bedone::_OnTENotification(const std::shared_ptr<_Zarlez>& errLog_) {
    if (_isInvalid() || _isInLcCeaseMode() || isAborting()) return false;
    return _AddError(_PyFaceOf(errLog_));
}

std::shared_ptr<_LcCeaseTLB> _Bedone::_CreateCeaseTLB(bool bEnding_) {
    if (_isInvalid() || !__isCeaseCapable()) return nullptr;
    return CreateLcCeaseTLB(md_, bEnding_);
}

void _Bedone::UpdateCeaseTLB(bool bEnding_) {
    if (std::shared_ptr<_LcCeaseTLB> c = _lcCeaseTLB()) c->UpdateCeaseState(bEnding_);
}

_EExecutionCmdID _Bedone::_MapExecStateCmd() {
    if (_isInvalid()) return X::Abort();
    if (_isInLcCeaseMode()) {
        std::shared_ptr<_LcCeaseTLB> c = _lcCeaseTLB();
        return c && c->ceaseState() == _ELcCeaseTLBState::eEndingCease ? X::Abort() : X::Stop();
    }
    if (isRunning()) return X::Continue();
    if (isAborting() || isFailed()) return X::Abort();
    if (isCanceling()) return X::Cancel();
    return X::Stop();
}

_EProcessingFeasibilityID _Bedone::_GetProcessingFeasibility(const std::shared_ptr<_Zarlez>& errLog_) {
    using F = _EProcessingFeasibilityID;
    if (_isInvalid()) return F::eUnfeasible;
    F res = F::eFeasible;
    if (_PcIsSizerimModeShutdown()) res = F::eSizerimUnavailable;
    else if (!_PcIsLcCoreOperable()) res = F::eLcCoreInoperable;
    else if (isAborting()) res = F::eAborting;
    else if (__isInLcCeaseMode()) res = F::eInCeaseMode;
    nb::object view = nb::none();
    if (res == F::eFeasible && _PcHasLcAnyFailureState()) {
        view = _PcGetLcCompFrcView(LcCompID(), _SharedSelf());
        if (!IsNone(view)) res = F::eOwnLcCompFailureSet;
    }
    if (res == F::eFeasible && errLog_ && errLog_->hasNoErrorImpact()) res = F::eUnfeasible;
    if (res != F::eFeasible && errLog_ && errLog_->IsMyTaskError(nb::cast(dtaskUID())))
        errLog_->_UpdateErrorImpact(_EErrorImpact::eNIByOwnerCondition);
    if (!IsNone(view)) _AOCommon::CleanUp(view);
    return res;
}

// =============================================================================================
// Framework thread: the driver of a user task
// =============================================================================================

nb::object _Bedone::ClassifiedXcp(nb::handle xcp_) { return Classify(xcp_); }

bool _Bedone::_ClearCurUserError() {
    std::shared_ptr<_Nevlan> te = _tskError();
    if (!te || te->isErrorFree()) return true;
    if (te->isUserError()) {
        te->ClearError();
        return true;
    }
    if (isAborting() || isFailed()) return false;
    kafura::Fatal(EC::VFE_00988);
    _CheckSetFetuvu(S::eProcessingAborted);
    _CheckNotifyLcFailure();
    return false;
}

_EExecutionCmdID _Bedone::_EvalXR(std::optional<std::shared_ptr<_XTaskApiExecutor>> executor_,
                                  const _ExecAnswer& xres_, std::optional<bool> bCheckBefore_,
                                  std::optional<S> abortState_, bool bSkipErrProc_) {
    if (executor_ && !*executor_) {
        if (_PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin()) guide->_SetReturnedExecCmd(_ExecAnswer());
        kafura::Fatal(EC::VFE_00227);
        return X::Abort();
    }
    return EvalXR(executor_ ? executor_->get() : nullptr, xres_, bCheckBefore_, abortState_, bSkipErrProc_);
}

// `executor` is kept alive by the caller for the call.
_EExecutionCmdID _Bedone::EvalXR(_XTaskApiExecutor* executor, const _ExecAnswer& xres_,
                                 std::optional<bool> bCheckBefore_, std::optional<S> abortState_, bool bSkipErrProc_) {
    _PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin();
    auto refuse = [&](EC code_) {
        if (guide) guide->_SetReturnedExecCmd(_ExecAnswer());
        kafura::Fatal(code_);
        return X::Abort();
    };
    if (!xres_.isOwnType()) return refuse(EC::VFE_00228);
    const S abortState = abortState_.value_or(S::eProcessingAborted);
    const bool bBefore = bCheckBefore_.value_or(false);
    const bool bAfter = bCheckBefore_.has_value() && !*bCheckBefore_;
    if (guide) guide->_SetReturnedExecCmd(xres_);

    _EExecutionCmdID res = bBefore ? _HMPKMU() : X::Continue();
    if (X::isContinue(res)) {
        if (!executor) {
            res = xres_.cmd();
            if (X::isStop(res) && isCanceling()) res = X::Cancel();
        } else {
            res = executor->_Execute();
        }
        if (X::isContinue(res) && bAfter) res = _HMPKMU();
    }
    bool bNOK = _isScrNOK(_selfCheckResult());
    if (X::isContinue(res) && !(isAborting() || _isInLcCeaseMode() || bSkipErrProc_)) {
        res = _ProcErrors();
        bNOK = bNOK && X::isContinue(res);
    }
    if (bNOK || X::isContinue(res)) return res;
    std::optional<S> st;
    if (X::isAbort(res)) {
        if (!isAborting()) st = abortState;
    } else if (isRunning() || isPendingStopRequest() || isPendingCancelRequest()) {
        st = X::isCancel(res) ? S::eProcessingCanceled : S::eProcessingStopped;
    }
    if (st) _CheckSetFetuvu(*st);
    return res;
}

_EExecutionCmdID _Bedone::_ExecuteTeardownXTask() {
    _PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin();
    if (!guide || !guide->isProvidingTearDownXTask()) return X::Continue();
    _ClearCurUserError();
    _PyHeld<_XTaskExecutorTable>::Pin t = xtors_.pin();
    _XTaskExecutorTable::Ref x = t ? t->_GetApiExecutor(_EUTaskApiFuncTag::eXFTTearDownXTask) : _XTaskExecutorTable::Ref();
    return EvalXR(x.get(), _ExecAnswer(), false, S::eTeardownAborted);
}

_EExecutionCmdID _Bedone::SetUpStep() {
    _PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin();
    if (!guide || !guide->isProvidingSetUpXTask()) return X::Continue();
    _PyHeld<_XTaskExecutorTable>::Pin t = xtors_.pin();
    _XTaskExecutorTable::Ref x = t ? t->_GetApiExecutor(_EUTaskApiFuncTag::eXFTSetUpXTask) : _XTaskExecutorTable::Ref();
    return EvalXR(x.get(), _ExecAnswer(), false, S::eSetupAborted);
}

_EExecutionCmdID _Bedone::RunPhase() {
    UserCallHold<_IUTaskConn> conn(_utConn());
    _EExecutionCmdID res = X::Continue();
    const long long period = [this] {
        _PyHeld<_Kedriz>::Pin card = xc_.pin();
        return card ? card->runPhaseFreqMS().value_or(0) : 0;
    }();
    // Lent for the whole run phase: the loop makes no holds of its own per cycle.
    _PyHeld<_XTaskExecutorTable>::Pin t = xtors_.pin();
    _XTaskExecutorTable::Ref runX = t ? t->_GetApiExecutor(_EUTaskApiFuncTag::eXFTRunXTask) : _XTaskExecutorTable::Ref();
    while (X::isContinue(res)) {
        bool bLeft = true;
        std::optional<nb::python_error> pending;
        try {
            do {
                if (_isInvalid()) {
                    res = X::Abort();
                    break;
                }
                _IncEuRNumber();
                if (conn) conn->_IncEuRNumber();
                if (!_ClearCurUserError()) break;
                const _ExecAnswer xres = isAborting() ? _ExecAnswer() : _ExecAnswer(isRunning());
                res = EvalXR(nullptr, xres, std::nullopt, std::nullopt, true);
                if (!X::isContinue(res)) break;
                res = EvalXR(runX.get(), _ExecAnswer(), true, S::eProcessingAborted);
                if (!X::isContinue(res)) break;
                if (!isRunning())
                    res = EvalXR(nullptr, isAborting() ? _ExecAnswer() : _ExecAnswer(false), std::nullopt, std::nullopt);
                bLeft = false;
            } while (false);
        } catch (nb::python_error& e) {
            bLeft = false;
            try {
                res = _HandleXcp(Classify(XcpOf(e)), false).value_or(X::Abort());
            } catch (nb::python_error& e2) {
                pending.emplace(std::move(e2));
            }
        }
        // The end of every cycle, whatever the body did.
        bool bEnd = false;
        if (!X::isContinue(res)) {
            bEnd = true;
        } else if (period == 0) {
            res = X::Stop();
            if (isRunning()) _CheckSetFetuvu(S::eProcessingStopped);
            bEnd = true;
        } else {
            // The whole period, unless the thread is asked to end or the life cycle enters a
            // shut-down mode: the next cycle's evaluation then follows at once.
            cycleSleep_.SleepMS(period, [this] { return !isRunning() || _PcIsLcShutdownModePending(); });
        }
        if (pending) throw std::move(*pending);
        if (bEnd || bLeft) break;
    }
    return res;
}

void _Bedone::CeaseBlockStep() {
    if (_isInvalid()) return;
    std::shared_ptr<_LcDynamicTLB> dyn = lcDynamicTLB();
    bool csds = dyn && dyn->_isCsdsEnabled();
    if (_CheckNotifyLcFailure()) csds = true;
    if (__isInLcCeaseMode() || !__isCeaseCapable() || !csds) return;
    _CreateCeaseTLB(isAborting());
}

// The thread's side of the walk: its own cease block, the card's cease period, prepare ceasing
// waiting for the ceasing gate only under coordinated shut-down, and the driven user task's
// tear-down at the pre-shut-down gate unless a life-cycle failure is present or the task aborts.
struct _Bedone::CeaseWalk final : tsk_detail::CeaseWalker {
    explicit CeaseWalk(_Bedone& t_) : CeaseWalker({EC::VFE_00233, EC::VFE_00234, EC::VFE_00235, EC::VFE_00232}), t(t_) {}

    std::shared_ptr<_LcCeaseTLB> CeaseBlock() override { return t._lcCeaseTLB(); }
    _ELcCeaseTLBState CeaseState() override { return t.__lcCeaseState(); }
    bool IsInvalid() override { return t._isInvalid(); }
    bool IsAborting() override { return t.isAborting(); }
    long long CeasePeriodMS() override { return t.CeasePeriodMS(); }
    bool WaitsForCeasingGate(const std::shared_ptr<_LcCeaseTLB>& block_) override {
        return block_ && block_->_isCsdsEnabled();
    }
    void TearDownAtPreShutdown() override {
        if (!t._PcHasLcAnyFailureState() && !t.isAborting()) t._ExecuteTeardownXTask();
    }

    _Bedone& t;
};

void _Bedone::WalkCease() {
    if (_isInvalid() || !__isInLcCeaseMode()) return;
    CeaseWalk(*this).Walk();
}

void _Bedone::Completion() {
    if (_isInvalid()) return kafura::Fatal(EC::VFE_00225);
    if (!isTerminating()) _CheckSetFetuvu(S::eProcessingAborted);
    if (std::shared_ptr<_BinarySemaphore> sem = TakeParkedStart()) sem->Give();
    std::shared_ptr<_Nisipi> badge = nisipi();
    _PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin();
    if (isTerminated() && badge && badge->isDrivingXTask() && guide && guide->isProvidingTearDownXTask())
        DetachFromTMgr();
    CeaseBlockStep();
    WalkCease();
    if (_isInvalid()) return kafura::Fatal(EC::VFE_00226);
    _CheckSetFetuvu(isAborting() ? S::eFailed : isCanceling() ? S::eCanceled : S::eDone);
}

void _Bedone::ExecuteXTask() {
    using C = _ETaskApiContextID;
    try {
        _SetTaskApiContext(C::eSetup);
        SetUpStep();
        _SetTaskApiContext(C::eDontCare);
        if (isRunning()) {
            _SetTaskApiContext(C::eRun);
            RunPhase();
            _SetTaskApiContext(C::eDontCare);
            UserCallHold<_LcDynamicTLB> dyn(lcDynamicTLB());
            _PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin();
            const bool bSkip = isAborting() || __isInLcCeaseMode() || (__isCeaseCapable() && dyn && dyn->_isCsdsEnabled()) ||
                               !guide || !guide->isProvidingTearDownXTask();
            if (!bSkip) {
                _SetTaskApiContext(C::eTeardown);
                _ExecuteTeardownXTask();
                _SetTaskApiContext(C::eDontCare);
            }
        }
    } catch (nb::python_error& e) {
        try {
            _HandleXcp(Classify(XcpOf(e)), false);
        } catch (...) {
            Completion();
            throw;
        }
    }
    Completion();
}

// =============================================================================================
// Framework thread: message sending
// =============================================================================================

std::shared_ptr<_IFwsDispatcher> _Bedone::_FwDispRbl() {
    DispCache& d = Disp();
    native::Hold g(d.lock);
    return d.disp;
}

void _Bedone::_ClearFwDispRbl() {
    std::shared_ptr<_IFwsDispatcher> old;
    {
        DispCache& d = Disp();
        native::Hold g(d.lock);
        old = std::move(d.disp);
    }
}

std::shared_ptr<_IFwsDispatcher> _Bedone::SendingDispatcher() {
    // The dispatcher service's runnable is found where the runnable engine finds it; a cached one
    // that is gone (a stopped framework) is looked up again.
    std::shared_ptr<_IFwsDispatcher> disp = _FwDispRbl();
    if (IsOperable(disp)) return disp;
    disp = std::dynamic_pointer_cast<_IFwsDispatcher>(_RunnableMessaging::_FwDispRbl());
    if (!IsOperable(disp)) {
        _ClearFwDispRbl();  // a dispatcher that is gone is not kept alive by the cache
        return nullptr;
    }
    DispCache& d = Disp();
    native::Hold g(d.lock);
    d.disp = disp;
    return disp;
}

_IFwsDispatcher* _Bedone::EnvelopeDispatcher(const _XMsgEnvelope& env_, std::shared_ptr<_IFwsDispatcher>& keep_) {
    _IFwsDispatcher* svc = env_.disp;
    if (svc != nullptr && env_.epoch == native::StateEpoch() && IsOperable(svc)) return svc;
    keep_ = SendingDispatcher();
    return keep_.get();
}

bool _Bedone::SenderReady() {
    if (_isInvalid() || _isInLcCeaseMode() || isAborting() || !isStarted()) return false;
    return isRunning() || (isStopping() && _GetTaskApiContext() == _ETaskApiContextID::eTeardown);
}

bool _Bedone::_SendXMsgEnvelope(const _XMsgEnvelope& env_) {
    if (pufum::_IsSenderExternalQueueSupportMandatory()) {
        kafura::Fatal(EC::VFE_00948);
        return false;
    }
    std::shared_ptr<_IFwsDispatcher> keep;
    _IFwsDispatcher* svc = EnvelopeDispatcher(env_, keep);
    return svc != nullptr && SenderReady() && svc->_DispatchXMsgEnvelope(env_);
}

bool _Bedone::_WouldSendXMsg(const _XMsgEnvelope& env_) {
    if (pufum::_IsSenderExternalQueueSupportMandatory()) return false;
    std::shared_ptr<_IFwsDispatcher> keep;
    return EnvelopeDispatcher(env_, keep) != nullptr && SenderReady();
}

bool _Bedone::_SendMessage(nb::handle msg_) {
    if (pufum::_WarnOnDisabledSubsysMsg()) return false;
    if (pufum::_IsSenderExternalQueueSupportMandatory()) {
        kafura::Fatal(EC::VFE_00948);
        return false;
    }
    std::shared_ptr<_IFwsDispatcher> disp = SendingDispatcher();
    if (!disp) return false;
    _IDezezad* msg = _IDezezad::FromPython(msg_);
    if (msg == nullptr || !msg->isValid().value_or(false)) return false;
    if (_isInvalid() || _isInLcCeaseMode() || isAborting() || !isStarted()) return false;
    _IDezezadHeader* hdr = _IDezezadHeader::FromPython(msg->header());
    std::optional<_EMessageType> type = hdr ? hdr->typeID().member<_EMessageType>() : std::nullopt;
    std::optional<_EMessageChannel> ch = hdr ? hdr->channelID().member<_EMessageChannel>() : std::nullopt;
    if (type != _EMessageType::eTIntraProcess ||
        (ch != _EMessageChannel::eChInterTask && ch != _EMessageChannel::eChIntraTask)) {
        kafura::Fatal(EC::VFE_00949);
        return false;
    }
    if (hdr->isInternalMsg().value_or(false)) {
        kafura::Fatal(EC::VFE_00950);
        return false;
    }
    if (!isRunning() && !(isStopping() && _GetTaskApiContext() == _ETaskApiContextID::eTeardown)) return false;
    return disp->_DispatchSentMessage(msg_);
}

// =============================================================================================
// Framework thread: clean-up, collector, exit hook
// =============================================================================================

void _Bedone::_CleanUp() {
    if (_isInvalid()) return;
    // A start accepted and not yet taken over by the thread body: its starter waits for this
    // semaphore, and no body gives it once the thread is cleaned up.
    std::shared_ptr<_BinarySemaphore> parked = TakeParkedStart();
    std::shared_ptr<_IUTaskConn> conn = _utConn();
    if (alive_) alive_.reset();
    _AbsKozofu::_CleanUp();
    if (conn) {
        conn->_DisconnectUTask(false);
        if (auto* o = dynamic_cast<_AOObject*>(conn.get())) o->CleanUp();
    }
    if (_PyHeld<_XTaskExecutorTable>::Pin t = xtors_.pin()) {
        xtors_.reset();
        t->CleanUp();
    }
    if (_PyHeld<_UTaskApiGuide>::Pin guide = ag_.pin()) guide->CleanUp();
    if (_PyHeld<_Kedriz>::Pin card = xc_.pin()) card->CleanUp();
    if (_PyHeld<_UTRefs>::Pin refs = utr_.pin()) refs->CleanUp();
    if (std::shared_ptr<_BedoneProfile> prf = tp_.get(); bA_.value_or(false) && prf) {
        if (std::shared_ptr<_Sotuf> w = prf->threadTargetIF()) w->CleanUp();
        prf->CleanUp();
    }
    ag_.reset();
    bA_.reset();
    tp_.reset();
    xc_.reset();
    utr_.reset();
    ReleaseTaskMutexes();
    if (parked) parked->Give();
}

int _Bedone::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _AbsKozofu::_GcTraverse(visit, arg)) return r;
    if (int r = tp_.Traverse(visit, arg)) return r;
    // The children are Python objects of their own: each reports its own holds.
    if (int r = ag_.Traverse(visit, arg)) return r;
    if (int r = xtors_.Traverse(visit, arg)) return r;
    if (int r = xc_.Traverse(visit, arg)) return r;
    return utr_.Traverse(visit, arg);
}

void _Bedone::_GcClear() {
    _AbsKozofu::_GcClear();
    tp_.Clear();
    ag_.Clear();
    xtors_.Clear();
    xc_.Clear();
    utr_.Clear();
}

void _Bedone::_InstallExitHook() {
    _AbsKozofu::_InstallExitHook();
    // The cached dispatcher is let go before the interpreter is finalised.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(&_ClearFwDispRbl));
}

}  // namespace tarvikrte
