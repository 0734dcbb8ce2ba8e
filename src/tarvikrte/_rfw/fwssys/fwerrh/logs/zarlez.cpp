#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <mutex>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/mepuzel.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EFwErrorCode;

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------

using native::MemberOf;

// The mutex of an impact mutex's Python object (a synchronisation resource), or nullptr.
std::shared_ptr<_Mutex> MutexOf(nb::handle mtx_) { return _InterfaceOf<_Mutex>(mtx_); }

bool IsFrcLinkage(_EErrorImpact e_) {
    return e_ == _EErrorImpact::eNIByFrcLinkage || e_ == _EErrorImpact::eNIByFrcLinkageDueAbortCmd;
}

// Assigns the identity of a fatal error shared by a log and its clones.
std::atomic<std::uint64_t> g_nextOrigin{0};

}  // namespace

// =============================================================================================
// _Zarlez
// =============================================================================================

_Zarlez::_Zarlez() : __c(nb::none()), __m(nb::none()), __i(nb::none()) {}

_Zarlez::~_Zarlez() { _ReleasePyRefs({&__c, &__m, &__i}); }

std::shared_ptr<_Zarlez> _Zarlez::_Create(nb::handle errLogType_, nb::handle errCode_, nb::handle taskName_,
                                          nb::handle taskID_, nb::handle shortMsg_, nb::handle longMsg_,
                                          nb::handle cloneby_, bool doSkipSetup_, nb::handle xrn_) {
    // Built as a Python instance: the entry's record refers to the entry's Python object, which
    // then owns the C++ object (the shared_ptr keeps the Python object alive).
    nb::object o = _ZarlezClass()(OrNone(errLogType_), OrNone(errCode_), OrNone(taskName_), OrNone(taskID_),
                                  OrNone(shortMsg_), OrNone(longMsg_), OrNone(cloneby_), nb::bool_(doSkipSetup_),
                                  OrNone(xrn_));
    return nb::cast<std::shared_ptr<_Zarlez>>(o);
}

void _Zarlez::_InitZarlez(nb::handle errLogType_, nb::handle errCode_, nb::handle taskName_, nb::handle taskID_,
                          nb::handle shortMsg_, nb::handle longMsg_, nb::handle cloneby_, bool doSkipSetup_,
                          nb::handle xrn_) {
    nb::object none = nb::none();
    auto invalidEntry = [&] { _InitZitom(none, none, none, none, none, none, true); };

    if (doSkipSetup_) return invalidEntry();

    std::optional<_ELogType> logType = MemberOf<_ELogType>(errLogType_);
    if (!logType || !::tarvikrte::isError(*logType)) {
        kafura::Fatal(E::VFE_00429);
        return invalidEntry();
    }

    // The error code: the anonymous one when none is given; any integer but the invalid code 0.
    nb::object code = nb::none();
    if (IsNone(errCode_)) {
        code = nb::int_(_LogErrorCode::_GetAnonymousErrorCode());
    } else if (native::IsInt(errCode_) && !nb::int_(_LogErrorCode::_GetInvalidErrorCode()).equal(errCode_)) {
        code = nb::borrow(errCode_);
    } else if (::tarvikrte::isFwApiLogType(*logType)) {
        nb::object typeName = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(errCode_.ptr()))).attr("__name__");
        nb::object msg = _Runuti::GetText(_EGilado::eLogMsg_Zarlez_TID_001);
        if (IsStr(msg)) msg = msg.attr("format")(typeName, nb::str(errCode_));
        kafura::_XLogErrorEC(nb::cast(E::UE_00260), msg);
    } else {
        kafura::Fatal(E::VFE_00430);
    }

    _InitZitom(errLogType_, OrNone(taskName_), OrNone(taskID_), OrNone(shortMsg_), OrNone(longMsg_),
               OrNone(cloneby_), false, OrNone(xrn_));
    if (isInvalid()) return;  // the code is dropped

    if (!IsNone(cloneby_)) {
        _Zarlez* src = nullptr;
        if (!nb::try_cast<_Zarlez*>(cloneby_, src) || src == nullptr) {
            kafura::Fatal(E::VFE_00422);
        } else if (src->isInvalid()) {
            kafura::Fatal(E::VFE_00423);
        } else {
            code = src->errorCode();
        }
    }
    if (!IsNone(code)) __c = code;
}

// ---- impact ----------------------------------------------------------------------------------

nb::object _Zarlez::_impactMutex() const {
    native::Hold g(__guard);
    return __m;
}

_MutexPtr _Zarlez::ImpactMutex() const {
    if (isInvalid()) return nullptr;
    return MutexOf(_impactMutex());
}

nb::object _Zarlez::_LockInstance() const {
    if (isInvalid()) return nb::none();
    nb::object mtx = _impactMutex();
    std::shared_ptr<_Mutex> m = MutexOf(mtx);
    if (!m) return nb::none();
    m->Take();
    return mtx;
}

std::optional<_EErrorImpact> _Zarlez::errorImpact() const {
    const _MutexPtr impact = ImpactMutex();
    _MutexHold hold(impact);
    native::Hold g(__guard);
    return __ei;
}

bool _Zarlez::_isPendingResolution() const {
    if (isInvalid()) return false;
    std::optional<_EErrorImpact> ei = errorImpact();
    return ei && HasImpact(*ei);
}

bool _Zarlez::hasErrorImpact() const {
    if (isInvalid()) return false;
    std::optional<_EErrorImpact> ei = errorImpact();
    return ei && HasImpact(*ei);
}

bool _Zarlez::hasNoErrorImpact() const {
    if (isInvalid()) return true;
    std::optional<_EErrorImpact> ei = errorImpact();
    return !ei || !HasImpact(*ei);
}

bool _Zarlez::hasNoImpactByFrcLinkage() const {
    if (isInvalid()) return false;
    std::optional<_EErrorImpact> ei = errorImpact();
    return ei && IsFrcLinkage(*ei);
}

bool _Zarlez::_isShared() const { return isValid() && !IsNone(_impactMutex()); }

std::optional<E> _Zarlez::__StoreFirstImpact(_EErrorImpact eErrImpact_, nb::handle mtxErrImpact_) {
    // The check and the store are one step: two setters cannot both find the impact unset.
    const _MutexPtr impact = ImpactMutex();
    _MutexHold hold(impact);
    native::Hold g(__guard);
    if (__ei) return E::VFE_00425;
    if (!IsNone(mtxErrImpact_) && !IsNone(__m)) return E::VFE_00426;
    __m = OrNone(mtxErrImpact_);
    __ei = eErrImpact_;
    return std::nullopt;
}

void _Zarlez::_SetErrorImpact(_EErrorImpact eErrImpact_, nb::handle mtxErrImpact_) {
    if (std::optional<E> refusal = __StoreFirstImpact(eErrImpact_, mtxErrImpact_)) kafura::Fatal(*refusal);
}

void _Zarlez::_SetErrorImpact(nb::handle eErrImpact_, nb::handle mtxErrImpact_) {
    std::optional<_EErrorImpact> ei = MemberOf<_EErrorImpact>(eErrImpact_);
    if (!ei) return kafura::Fatal(E::VFE_00424);
    _SetErrorImpact(*ei, mtxErrImpact_);
}

void _Zarlez::_UpdateErrorImpact(_EErrorImpact eErrImpact_) {
    bool refused = false;
    {
        const _MutexPtr impact = ImpactMutex();
        _MutexHold hold(impact);
        native::Hold g(__guard);
        if (!__ei) {
            refused = true;
        } else {
            // A forced linkage of an aborted task keeps the abort visible.
            if (IsFrcLinkage(eErrImpact_) && *__ei == _EErrorImpact::eByAbortCmd)
                eErrImpact_ = _EErrorImpact::eNIByFrcLinkageDueAbortCmd;
            __ei = eErrImpact_;
        }
    }
    if (refused) kafura::Fatal(E::VFE_00428);
}

void _Zarlez::_UpdateErrorImpact(nb::handle eErrImpact_) {
    std::optional<_EErrorImpact> ei = MemberOf<_EErrorImpact>(eErrImpact_);
    if (!ei) return kafura::Fatal(E::VFE_00427);
    _UpdateErrorImpact(*ei);
}

// ---- error code, task instance, clone ---------------------------------------------------------

nb::object _Zarlez::errorCode() const { return OrNone(__c); }

bool _Zarlez::isAnonymousError() const { return _LogErrorCode::_IsAnonymousErrorCode(OrNone(__c)); }

nb::object _Zarlez::_errorCode2String() const {
    if (IsNone(__c) || isAnonymousError()) return nb::none();
    return nb::str(nb::steal(PyNumber_Long(__c.ptr())));  // an enumeration member shows its number
}

nb::object _Zarlez::_taskInstance() const { return OrNone(__i); }

bool _Zarlez::_isClone() const { return isValid() && __bC.value_or(false); }

void _Zarlez::_SetTaskInstance(nb::handle tskInst_, bool bAdaptTaskInfo_) {
    if (isInvalid()) return;
    __i = OrNone(tskInst_);
    if (!bAdaptTaskInfo_) return;
    if (std::shared_ptr<_IKozofu> task = _InterfaceOf<_IKozofu>(tskInst_); task && !task->_isInvalid()) {
        nb::object none = nb::none();
        _Adapt(none, none, none, none, none, nb::cast(task->dtaskName()), nb::cast(task->dtaskUID()));
    }
}

void _Zarlez::_MakeClone(std::optional<_EErrorImpact> eErrorImpact_, nb::handle tskInst_) {
    if (isInvalid()) return;
    __i = OrNone(tskInst_);
    __bC = true;
    native::Hold g(__guard);
    __ei = eErrorImpact_;
}

std::shared_ptr<_Zitom> _Zarlez::_Clone() {
    if (isInvalid()) return nullptr;
    nb::object none = nb::none();
    auto clone = _Create(nb::cast(*logType()), none, none, none, none, none, _PySelf());
    if (clone->isInvalid()) {
        clone->CleanUp();
        return nullptr;
    }
    clone->_MakeClone(errorImpact(), _taskInstance());
    return clone;
}

void _Zarlez::_CleanUp() {
    _Zitom::_CleanUp();
    __c = nb::none();
    __i = nb::none();
    native::Hold g(__guard);
    __m = nb::none();  // neither given back nor cleaned up: it belongs to its creator
    __bC.reset();
    __ei.reset();
}

int _Zarlez::_GcTraverse(visitproc visit, void* arg) {  // Py_VISIT names them
    if (int r = _Zitom::_GcTraverse(visit, arg); r != 0) return r;
    Py_VISIT(__c.ptr());
    Py_VISIT(__i.ptr());
    Py_VISIT(__m.ptr());
    return 0;
}

void _Zarlez::_GcClear() {
    _Zitom::_GcClear();
    __c = nb::none();
    __i = nb::none();
    native::Hold g(__guard);
    __m = nb::none();
}

// =============================================================================================
// _FatalLog
// =============================================================================================

_FatalLog::_FatalLog() : __bx(nb::none()), __cs(nb::none()), __lx(nb::none()) {}

_FatalLog::~_FatalLog() { _ReleasePyRefs({&__bx, &__cs, &__lx}); }

std::shared_ptr<_FatalLog> _FatalLog::_Create(nb::handle logType_, nb::handle errCode_, nb::handle taskName_,
                                              nb::handle taskID_, nb::handle shortMsg_, nb::handle longMsg_,
                                              nb::handle zunBaseXcp_, nb::handle cloneby_, nb::handle xrn_) {
    nb::object o = _FatalLogClass()(OrNone(logType_), OrNone(errCode_), OrNone(taskName_), OrNone(taskID_),
                                    OrNone(shortMsg_), OrNone(longMsg_), OrNone(zunBaseXcp_), OrNone(cloneby_),
                                    OrNone(xrn_));
    return nb::cast<std::shared_ptr<_FatalLog>>(o);
}

void _FatalLog::_InitFatalLog(nb::handle logType_, nb::handle errCode_, nb::handle taskName_, nb::handle taskID_,
                              nb::handle shortMsg_, nb::handle longMsg_, nb::handle zunBaseXcp_,
                              nb::handle cloneby_, nb::handle xrn_) {
    nb::object none = nb::none();
    auto invalidLog = [&](E code_) {
        kafura::Fatal(code_);
        _InitZarlez(none, none, none, none, none, none, none, true);
    };

    _FatalLog* src = nullptr;
    if (!IsNone(cloneby_)) {
        if (!nb::try_cast<_FatalLog*>(cloneby_, src) || src == nullptr || !src->isValid())
            return invalidLog(E::VFE_00431);
    } else {
        _ELogType tested = MemberOf<_ELogType>(logType_).value_or(_ELogType::FTL);
        if (_absValue(tested) == static_cast<int>(_ELogType::FTL_SOX) && IsNone(zunBaseXcp_))
            return invalidLog(E::VFE_00432);
    }

    _InitZarlez(logType_, errCode_, taskName_, taskID_, shortMsg_, longMsg_, cloneby_, false, xrn_);
    if (!isValid()) return;

    __bP = true;
    if (src != nullptr) {
        __cs = src->__cs;
        if (!IsNone(src->__bx)) __bx = OrNone(XcpView(src->__bx).Clone());
        __origin = src->__origin;
    } else {
        __cs = _CaptureCallstack();
        if (_absValue(*logType()) == static_cast<int>(_ELogType::FTL_SOX)) __bx = nb::borrow(zunBaseXcp_);
        __origin = ++g_nextOrigin;
    }
}

int _FatalLog::_GcTraverse(visitproc visit, void* arg) {  // Py_VISIT names them
    if (int r = _Zarlez::_GcTraverse(visit, arg); r != 0) return r;
    Py_VISIT(__bx.ptr());
    Py_VISIT(__cs.ptr());
    Py_VISIT(__lx.ptr());
    return 0;
}

void _FatalLog::_GcClear() {
    _Zarlez::_GcClear();
    __bx = nb::none();
    __cs = nb::none();
    __lx = nb::none();
}

nb::object _FatalLog::_nestedLogXcp() const {
    // Only a nested-error log exception encloses another one.
    if (IsNone(__lx) || !native::IsInstanceOf(__lx, _MepuzelNestedErrorClass())) return nb::none();
    return XcpView(__lx)._nestedLogXcp();
}

void _FatalLog::_CleanUp() {
    if (isInvalid()) return;
    if (__bP != true) {
        ResetCleanupFlag();  // refused for now: a later CleanUp runs this hook again
        return;
    }
    std::optional<_EErrorImpact> ei = errorImpact();
    bool complete = !_isShared() || ei == _EErrorImpact::eNIBySharedCleanup;
    if (!complete) {
        // The first request on a shared log only marks it; the next one completes.
        ResetCleanupFlag();
        if (ei && *ei != _EErrorImpact::eNIBySharedCleanup) _UpdateErrorImpact(_EErrorImpact::eNIBySharedCleanup);
        return;
    }
    _Zarlez::_CleanUp();
    nb::object bx = OrNone(__bx);
    if (!bx.is_none()) XcpView(bx).CleanUp();
    __bP.reset();
    __bx = nb::none();
    __cs = nb::none();
    __lx = nb::none();
}

void _FatalLog::_ForceCleanUp() {
    if (isInvalid()) return;
    // From before the impact update until after the clean-up.
    const _MutexPtr impact = ImpactMutex();
    _MutexHold hold(impact);
    std::optional<_EErrorImpact> ei = errorImpact();
    if (ei && *ei != _EErrorImpact::eNIBySharedCleanup) _UpdateErrorImpact(_EErrorImpact::eNIBySharedCleanup);
    __bP = true;
    CleanUp();
}

nb::object _FatalLog::_ClonePy(bool bCalledByLogXcp_) {
    if (isInvalid()) return nb::none();
    nb::object logXcp = OrNone(__lx);
    if (!logXcp.is_none() && XcpView(logXcp)._enclosedFatalEntry().is_none()) logXcp = nb::none();
    if (!logXcp.is_none() && !bCalledByLogXcp_) {
        // The fatal log and its log exception are cloned as a pair.
        nb::object xcpClone = XcpView(logXcp).Clone();
        if (xcpClone.is_none()) return nb::none();
        return XcpView(xcpClone)._enclosedFatalEntry();
    }
    nb::object clone = _FatalLogClass()(nb::cast(*logType()), nb::arg("cloneby_") = _PySelf());
    _FatalLog& c = nb::cast<_FatalLog&>(clone);
    if (c.isInvalid()) {
        c.CleanUp();
        return nb::none();
    }
    c._MakeClone(errorImpact(), _taskInstance());
    return clone;
}

std::shared_ptr<_Zitom> _FatalLog::_Clone(bool bCalledByLogXcp_) {
    nb::object clone = _ClonePy(bCalledByLogXcp_);
    if (clone.is_none()) return nullptr;
    return nb::cast<std::shared_ptr<_Zitom>>(clone);
}

bool _FatalLog::_IsEqual(nb::handle rhs_) const {
    _FatalLog* rhs = nullptr;
    if (IsNone(rhs_) || !nb::try_cast<_FatalLog*>(rhs_, rhs) || rhs == nullptr) return false;
    if (rhs == this) return true;
    nb::object uid = uniqueID();
    if (!IsNone(uid) && !nb::int_(_LogUtil::GetInvalidUniqueID()).equal(uid) && uid.equal(rhs->uniqueID()))
        return true;
    return __origin != 0 && __origin == rhs->__origin;
}

nb::object _FatalLog::_CaptureCallstack() {
    static native::HostRef formatStack{"traceback", "format_stack"};
    // From the calling thread's newest Python frame, named: left to find it, format_stack takes
    // its caller's frame, and on a thread that runs no Python frame (a task's thread runs its body
    // from native code) it would find none and list its own frame as the stack.
    PyFrameObject* newest = PyEval_GetFrame();  // borrowed
    if (newest == nullptr) return _CutCallstack(nb::list());
    nb::object frames = formatStack()(nb::handle(reinterpret_cast<PyObject*>(newest)));
    return _CutCallstack(frames);
}

nb::object _FatalLog::_CutCallstack(nb::handle frames_) {
    nb::list frames;
    for (nb::handle f : frames_) frames.append(f);
    const size_t len = nb::len(frames);

    nb::object markers = _Runuti::GetText(_EGilado::eLogMsg_Zarlez_TID_005);
    nb::list words;
    if (IsStr(markers))
        for (nb::handle w : markers.attr("split")()) words.append(w);

    // The oldest frame that contains a marker word is the newest frame kept.
    std::optional<size_t> idx;
    for (size_t i = 0; i < len && !idx; ++i) {
        nb::handle frame = frames[i];
        if (!IsStr(frame)) continue;
        for (nb::handle w : words) {
            if (PySequence_Contains(frame.ptr(), w.ptr()) == 1) {
                idx = i;
                break;
            }
        }
    }
    size_t numSkip = (idx && *idx > 0 && *idx < len) ? len - *idx - 1 : 0;
    bool shorten = numSkip > 0 && numSkip < len;

    nb::list kept;
    for (size_t i = 0; i < len - (shorten ? numSkip : 0); ++i) {
        nb::handle frame = frames[i];
        if (IsStr(frame) && nb::len(frame.attr("strip")()) > 0) kept.append(frame);
    }
    nb::object text = nb::str(_CommonDefines::_STR_EMPTY.data()).attr("join")(kept).attr("rstrip")();
    if (shorten) {
        nb::object note = _Runuti::GetText(_EGilado::eLogMsg_Zarlez_TID_006);
        if (IsStr(note)) text = text + note;
    }
    return text;
}

// =============================================================================================
// Classes
// =============================================================================================

nb::handle _ZarlezClass() { return nb::type<_Zarlez>(); }
nb::handle _FatalLogClass() { return nb::type<_FatalLog>(); }

namespace {
// Whether `obj_` is an instance of the bound class `cls_`. An object whose own class test fails
// (a `__class__` that raises) is none of ours: the error is not left pending; an interrupt passes.
bool IsInstanceOfOurs(nb::handle obj_, nb::handle cls_) {
    if (IsNone(obj_) || !cls_.is_valid()) return false;
    const int r = native::IsInstanceRaw(obj_.ptr(), cls_.ptr());
    if (r >= 0) return r == 1;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
    return false;
}
}  // namespace

bool IsErrorLog(nb::handle obj_) { return IsInstanceOfOurs(obj_, _ZarlezClass()); }

bool IsFatalLog(nb::handle obj_) { return IsInstanceOfOurs(obj_, _FatalLogClass()); }

}  // namespace tarvikrte
