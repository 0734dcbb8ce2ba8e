#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"

#include <algorithm>

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"

namespace tarvikrte {

namespace {

// Whether a host thread object is alive. The method is looked up without binding it, so that the
// query builds no object of its own (it runs for every log entry).
bool HostThreadAlive(const HostThread& thread_) {
    static PyObject* name = PyUnicode_InternFromString("is_alive");
    PyObject* r = PyObject_CallMethodNoArgs(thread_.ptr(), name);
    if (r == nullptr) throw nb::python_error();
    return native::Truth(nb::steal(r));
}

}  // namespace

std::string _CompactNameAfter(std::string_view name_, std::size_t cut_) {
    return std::string(name_.substr(std::min(cut_, name_.size())));
}

// =============================================================================================
// _TaskInfo
// =============================================================================================
_TaskInfo::_TaskInfo() = default;

_TaskInfo::_TaskInfo(std::shared_ptr<_AbsKozofu> taskInst_, std::shared_ptr<_Mutex> mm_) {
    if (mm_) m_.Set(std::move(mm_));
    if (taskInst_) t_.Set(std::move(taskInst_));
}

_TaskInfo::~_TaskInfo() = default;

std::shared_ptr<_AbsKozofu> _TaskInfo::_task() const { return t_.get(); }

// The task's badge and error record decide validity, in this order.
bool _TaskInfo::_isInvalid() {
    _PyHeld<_AbsKozofu>::Pin t = t_.pin();
    return !t || !t->nisipi() || !t->taskError();
}

#define TVK_TASKINFO_BADGE_FLAG_(name)                                      \
    bool _TaskInfo::name() {                                                \
        if (_isInvalid()) return false;                                     \
        std::shared_ptr<_Nisipi> b = t_.pin()->nisipi();                    \
        return b && b->name();                                              \
    }
TVK_TASKINFO_BADGE_FLAG_(isAutoEnclosed)
TVK_TASKINFO_BADGE_FLAG_(isEnclosingPyThread)
TVK_TASKINFO_BADGE_FLAG_(isDrivingXTask)
#undef TVK_TASKINFO_BADGE_FLAG_

bool _TaskInfo::isInLcCeaseMode() {
    if (_isInvalid()) return false;
    return t_.pin()->isInLcCeaseMode();
}

bool _TaskInfo::isBeprak() { return !_isInvalid() && static_cast<bool>(m_); }

std::optional<long long> _TaskInfo::dtaskUID() {
    if (_isInvalid()) return std::nullopt;
    std::shared_ptr<_Nisipi> b = t_.pin()->nisipi();
    return b ? b->dtaskUID() : std::nullopt;
}

std::optional<std::string> _TaskInfo::dtaskName() {
    if (_isInvalid()) return std::nullopt;
    std::shared_ptr<_Nisipi> b = t_.pin()->nisipi();
    return b ? b->dtaskName() : std::nullopt;
}

std::shared_ptr<_ITaskErrorRecord> _TaskInfo::taskError() {
    if (_isInvalid()) return nullptr;
    return t_.pin()->taskError();
}

std::shared_ptr<_ITaskBadge> _TaskInfo::nisipi() {
    if (_isInvalid()) return nullptr;
    return t_.pin()->nisipi();
}

std::shared_ptr<_IUTaskConn> _TaskInfo::utConn() {
    if (_isInvalid()) return nullptr;
    return t_.pin()->_utConn();
}

std::optional<long long> _TaskInfo::xrNumber() {
    if (_isInvalid()) return std::nullopt;
    return t_.pin()->xrNumber();
}

std::optional<_ETaskXPhaseID> _TaskInfo::taskXPhase() {
    if (_isInvalid()) return _ETaskXPhaseID::eNA;
    return t_.pin()->taskXPhase();
}

std::shared_ptr<_Mutex> _TaskInfo::_errorImpactSyncMutex() {
    if (_isInvalid()) return nullptr;
    return m_.get();
}

bool _TaskInfo::_isResponsive() {
    _PyHeld<_AbsKozofu>::Pin t = t_.pin();
    if (!t || !t->nisipi()) return false;
    const HostThread host = t->dHThrd();
    return !host.isNone() && HostThreadAlive(host);
}

std::shared_ptr<_IKozofu> _TaskInfo::_taskInst() { return t_.get(); }

void _TaskInfo::_CleanUp() {
    m_.reset();
    t_.reset();
}

nb::object _TaskInfo::_ToString(nb::args, nb::kwargs) { return native::TypeName(_PySelf()); }

int _TaskInfo::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = t_.Traverse(visit, arg)) return r;
    return m_.Traverse(visit, arg);
}

void _TaskInfo::_GcClear() {
    t_.Clear();
    m_.Clear();
}

// =============================================================================================
// _ProxyInfo
// =============================================================================================
_ProxyInfo::_ProxyInfo() = default;

_ProxyInfo::_ProxyInfo(const std::shared_ptr<_AbsKozofu>& curTaskInst_, const std::shared_ptr<_TaskInfo>& beprakTaskInfo_,
                       bool bIgnoreCeaseMode_) {
    std::shared_ptr<_AbsKozofu> mainTask = beprakTaskInfo_ ? beprakTaskInfo_->_task() : nullptr;
    if (!curTaskInst_ || !mainTask) {
        CleanUp();
        return;
    }
    // The current task is the framework main task when both run on the same host thread.
    const bool bSame = curTaskInst_->threadUID().sameAs(mainTask->threadUID());
    if (bSame) {
        ci_.Set(beprakTaskInfo_);
    } else {
        ci_.Set(std::make_shared<_TaskInfo>(curTaskInst_, nullptr));
        mi_.Set(beprakTaskInfo_);
    }
    if (!Complete(bIgnoreCeaseMode_, *curTaskInst_, *mainTask)) CleanUp();
}

bool _ProxyInfo::Complete(bool bIgnoreCeaseMode_, _AbsKozofu& curTask_, _AbsKozofu& mainTask_) {
    _PyHeld<_TaskInfo>::Pin ci = ci_.pin();
    if (ci->_isInvalid() || !ci->_isResponsive()) return false;
    // Only the main task's responsiveness counts, not its validity.
    if (_PyHeld<_TaskInfo>::Pin mi = mi_.pin(); mi && !mi->_isResponsive()) return false;
    if (bIgnoreCeaseMode_) return true;
    return !curTask_.isInLcCeaseMode() && !(mi_ && mainTask_.isInLcCeaseMode());
}

_ProxyInfo::~_ProxyInfo() = default;

std::shared_ptr<_TaskInfo> _ProxyInfo::curTaskInfo() { return ci_.get(); }

std::shared_ptr<_TaskInfo> _ProxyInfo::beprakInfo() { return mi_.get(); }

void _ProxyInfo::_CleanUp() {
    // Only a record that made the current task's view owns it; the main task's view is the proxy's.
    _PyHeld<_TaskInfo>::Pin ci = ci_.pin();
    const bool bOwns = ci && static_cast<bool>(mi_);
    ci_.reset();
    mi_.reset();
    if (bOwns) ci->CleanUp();
}

int _ProxyInfo::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = ci_.Traverse(visit, arg)) return r;
    return mi_.Traverse(visit, arg);
}

void _ProxyInfo::_GcClear() {
    ci_.Clear();
    mi_.Clear();
}

}  // namespace tarvikrte
