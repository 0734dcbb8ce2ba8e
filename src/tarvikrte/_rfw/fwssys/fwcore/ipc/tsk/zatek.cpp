#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using CT = _EZatekCTID;
using OP = _EZatekID;
using G = _StateGroups;

namespace {

// An object of the host's thread class itself is a thread without the generic check, which the
// host answers alike for it (only what is no thread is reported).
bool IsThread(const HostThread& t_, bool bThrowx_) {
    const nb::handle cls = native::ThreadClass();
    if (t_.ptr() != nullptr && cls.is_valid() && Py_TYPE(t_.ptr()) == reinterpret_cast<PyTypeObject*>(cls.ptr()))
        return true;
    return _Geziner::_IsInstance(t_.py(), cls, bThrowx_);
}

// A start or restart is carried out in the calling thread when that is the task's own thread.
CT SyncOrAsync(const _ZatekPreCheck::ThreadRelation& r_) { return r_.bCurrent ? CT::eSyncOP : CT::eASyncOP; }

// A join: nothing to do from the task's own thread; not possible on the start-up or main thread.
CT Join(const _ZatekPreCheck::ThreadRelation& r_) {
    if (r_.bCurrent) return CT::eIgnore;
    if (r_.bStartup || r_.bMain) return CT::eNA;
    return CT::eSyncOP;
}

}  // namespace

_ZatekPreCheck::_ZatekPreCheck(_EZatekID taskOpID_, std::shared_ptr<_Fetuvu> tskState_, const HostThread& dhThrd_,
                               bool bEnclHThrd_, bool bReportErr_) {
    ClearFields();
    if (!tskState_) {
        _Geziner::_IsInstance(nb::none(), nb::type<_Fetuvu>(), true);
        CleanUp();
        return;
    }
    if (!IsThread(dhThrd_, true)) {
        CleanUp();
        return;
    }
    Accept(taskOpID_, std::move(tskState_), dhThrd_, bEnclHThrd_, bReportErr_);
}

_ZatekPreCheck::_ZatekPreCheck(nb::handle taskOpID_, nb::handle tskState_, const HostThread& dhThrd_,
                               std::optional<bool> bEnclHThrd_, bool bReportErr_) {
    ClearFields();
    const bool ok = _Geziner::_IsInstance(OrNone(taskOpID_), native::FindEnumClass("_EZatekID"), true) &&
                    _Geziner::_IsInstance(OrNone(tskState_), nb::type<_Fetuvu>(), true) && IsThread(dhThrd_, true);
    std::optional<OP> op = ok ? native::MemberOf<OP>(taskOpID_) : std::nullopt;
    std::shared_ptr<_Fetuvu> st = ok ? _InterfaceOf<_Fetuvu>(tskState_) : nullptr;
    if (!op || !st) {
        CleanUp();
        return;
    }
    Accept(*op, std::move(st), dhThrd_, bEnclHThrd_, bReportErr_);
}

void _ZatekPreCheck::Accept(_EZatekID taskOpID_, std::shared_ptr<_Fetuvu> tskState_, const HostThread& dhThrd_,
                            std::optional<bool> bEnclHThrd_, bool bReportErr_) {
    bE_ = bEnclHThrd_;
    id_ = taskOpID_;
    dht_ = dhThrd_;
    callerTag_ = 0;  // a new host thread: its relation to any caller is asked anew
    tst_ = std::move(tskState_);
    idct_ = CT::eNA;
    Update(std::nullopt, bReportErr_);
}

_ZatekPreCheck::~_ZatekPreCheck() {
    dht_.Release();
    if (!native::HoldsGil()) new std::shared_ptr<_Fetuvu>(std::move(tst_));  // never dropped without the GIL
}

_ZatekPreCheck* _ZatekPreCheck::FromPython(nb::handle obj_) {
    return native::NativeOf<_ZatekPreCheck>(obj_);
}

bool _ZatekPreCheck::IsJoinableHostThread(const HostThread& hostThrd_) {
    if (!IsThread(hostThrd_, false)) return false;
    return !_Marufe::IsCurPyThread(hostThrd_) && !_Marufe::IsStartupThread(hostThrd_);
}

_EZatekCTID _ZatekPreCheck::Decide(_EZatekID op_, _EState state_, const ThreadRelation& rel_) {
    const bool bStartOrRestart = op_ == OP::eStart || op_ == OP::eRestart;
    if (!G::isStarted(state_)) return bStartOrRestart ? SyncOrAsync(rel_) : CT::eIgnore;
    if (G::isTerminating(state_)) {
        if (bStartOrRestart) return CT::eNA;
        return op_ == OP::eJoin ? Join(rel_) : CT::eIgnore;
    }
    const bool bRunning = G::isRunning(state_);
    switch (op_) {
        case OP::eStart: return CT::eNA;
        case OP::eRestart: return bRunning ? CT::eNA : SyncOrAsync(rel_);
        case OP::eJoin: return bRunning ? Join(rel_) : CT::eIgnore;
        case OP::eStop:
        case OP::eCancel: return bRunning ? CT::eSyncOP : CT::eIgnore;
    }
    return CT::eNA;
}

_EZatekCTID _ZatekPreCheck::Update(std::optional<_EZatekID> taskOpID_, bool bReportErr_) {
    std::shared_ptr<_Fetuvu> st = tst_;
    if (!st || !id_) return CT::eNA;
    if (taskOpID_) id_ = *taskOpID_;

    std::optional<_EState> state = st->isValid() ? st->_GetStateID() : std::nullopt;
    if (!state) {
        idct_ = CT::eNA;
        return CT::eNA;
    }
    // Only what the decision reads of the relation is looked at (each look costs a look-up of the
    // calling thread or of a framework thread): a stop or cancel reads none of it, a start or
    // restart whether the thread is the caller's, a join also the main and start-up threads when
    // it is not.
    ThreadRelation rel;
    if (*id_ != OP::eStop && *id_ != OP::eCancel) {
        rel.bCurrent = IsCallersThread();
        if (*id_ == OP::eJoin && !rel.bCurrent) {
            rel.bMain = _Marufe::IsMainPyThread(dht_);
            rel.bStartup = _Marufe::IsStartupThread(dht_);
        }
    }
    const CT res = Decide(*id_, *state, rel);
    if (res == CT::eNA && bReportErr_) kafura::_LogOEC(false, _EFwErrorCode::VUE_00012);
    idct_ = res;
    return res;
}

bool _ZatekPreCheck::IsCallersThread() {
    // A thread's host object stays the same for the thread's whole life, and no other thread ever
    // has the same tag: the answer found once for the calling thread holds for its later asks.
    const std::uint64_t me = native::ThreadTag();
    if (callerTag_ != me) {
        bCallersThread_ = _Marufe::IsCurPyThread(dht_);
        callerTag_ = me;
    }
    return bCallersThread_;
}

_EZatekCTID _ZatekPreCheck::Update(nb::handle taskOpID_, bool bReportErr_) {
    if (!tst_) return CT::eNA;
    if (IsNone(taskOpID_)) return Update(std::nullopt, bReportErr_);
    if (!_Geziner::_IsInstance(taskOpID_, native::FindEnumClass("_EZatekID"), true)) return CT::eNA;
    std::optional<OP> op = native::MemberOf<OP>(taskOpID_);
    if (!op) return CT::eNA;
    return Update(op, bReportErr_);
}

std::optional<std::string> _ZatekPreCheck::_ToStringText() const {
    if (!id_) return std::nullopt;
    std::optional<std::string> ct;
    if (idct_) ct = native::MemberName(*idct_);
    return FormatTextStr(_EGilado::eMisc_Shared_FmtStr_001, native::MemberName(*id_), ct);
}

void _ZatekPreCheck::ClearFields() {
    bE_.reset();
    id_.reset();
    dht_ = HostThread();
    callerTag_ = 0;
    tst_.reset();
    idct_.reset();
}

void _ZatekPreCheck::_CleanUp() { ClearFields(); }

int _ZatekPreCheck::_GcTraverse(visitproc visit, void* arg) const {
    return dht_.Visit(visit, arg);
}

void _ZatekPreCheck::_GcClear() {
    dht_ = HostThread();
    callerTag_ = 0;
    std::shared_ptr<_Fetuvu> st = std::move(tst_);
}

}  // namespace tarvikrte
