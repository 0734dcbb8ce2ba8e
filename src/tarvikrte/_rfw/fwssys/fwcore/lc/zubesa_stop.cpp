// The life-cycle manager's end of a run: stop requests, the guard's failure and shut-down requests
// with the shared shut-down action, the stop finalisation, the wait for the executable tasks and
// the framework join.
#include <unistd.h>
#include <chrono>
#include <vector>
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa_detail.hpp"

#include "tarvikrte/_rfw/fwssys/assys/ifs/apptask.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/latupin.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"

namespace tarvikrte {

namespace {

using namespace zubesa_detail;
using R = _ELcSDRequest;
using Clock = std::chrono::steady_clock;

void KPI(const std::optional<std::string>& msg_) { kafura::_LogKPI(HostTextOf(msg_), true); }
void Urgent(const std::optional<std::string>& msg_) { kafura::_LogUrgentWarning(HostTextOf(msg_), true); }
// Books a keyboard interrupt. A further one that lands while its line goes out is booked as well
// (each is counted once), so none leaves through the booking.
void BookKBI(const std::optional<std::string>& middle_) {
    nb::object msg = FormatText(T::eMisc_Shared_KeyboardInterrupt, HostTextOf(_LcManager::__MSG_PREFIX()), HostTextOf(middle_));
    for (;;) {
        try {
            pufum::_BookKBI(msg);
            return;
        } catch (nb::python_error& e) {
            if (!IsKBI(e)) throw;
        }
    }
}

// The end of a run that the join drives never leaves by a Ctrl-C: a keyboard interrupt that
// lands in one of its steps, outside the waits that book their own, is booked here (and counted:
// the second of the run's end gives the run up). A wait is ended by it; any other step runs again
// until it is done, so that nothing of the end is left half done.
template <class F>
void EndingWait(T where_, F fn_) {
    try {
        fn_();
    } catch (nb::python_error& e) {
        if (!IsKBI(e)) throw;
        BookKBI(GetTextStr(where_));
    }
}
template <class F>
void EndingStep(T where_, F fn_) {
    for (;;) {
        try {
            fn_();
            return;
        } catch (nb::python_error& e) {
            if (!IsKBI(e)) throw;
            BookKBI(GetTextStr(where_));
        }
    }
}

bool IsTerminatedTask(_AbsKozofu& t_) {
    std::optional<_EState> s = t_.dfetuvuID();
    return s && _StateGroups::isTerminated(*s);
}
bool IsStartedTask(_AbsKozofu& t_) {
    std::optional<_EState> s = t_.dfetuvuID();
    return s && _StateGroups::isStarted(*s);
}

// Ends the services' countdowns (`ExpireCountdowns()`) when it leaves its scope, on every path: the
// start of a shut-down begins them and ends them once the tasks were asked to stop; a start left
// by an exception would leave them begun for ever.
class ServicesResume {
public:
    ServicesResume() = default;
    ServicesResume(const ServicesResume&) = delete;
    ServicesResume& operator=(const ServicesResume&) = delete;
    ~ServicesResume() {
        try {
            _AbsFwService::ExpireCountdowns();
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("_LcManager: ending the services' countdowns");
        }
    }
};

// The text form of a caught Python error (its value), the error being dropped.
std::string ErrorText(nb::python_error& e_) {
    return e_.value().is_valid() ? TextBytesOf(nb::str(e_.value())) : std::string();
}

}  // namespace

// =============================================================================================
// Stop requests
// =============================================================================================
bool _LcManager::_StopFW() {
    Hold h(la_);
    MarkRunEnd();
    const bool bFull = ts_ && *ts_ == S::eFullIPC;
    if (!(bFull && rs_ && rs_->ShutdownBegun())) __StopFW(false);
    return true;
}

bool _LcManager::__StopFW(bool bInternalRequest_) {
    if (__hpDivBC()) return _LcFailure::IsLcErrorFree();
    MarkRunEnd();
    const bool bFull = ts_ && *ts_ == S::eFullIPC;
    std::shared_ptr<_LcSDHelper> sdh = sdh_;
    {
        Hold h(ld_);
        if (bInternalRequest_) {
            if (sdh && sdh->_isInternalStopRequestSubmitted()) {
                Fatal(EC::VFE_00563);
                return false;
            }
            if (sdh) sdh->_SetStopRequest(true);
        } else if (bFull) {
            if (sdh && sdh->_isStopRequestSubmitted()) return true;
            if (sdh) sdh->_SetStopRequest(false);
            if (!(rs_ && rs_->ShutdownBegun())) KPI(GetTextStr(T::eLogMsg_LcManager_TID_012));
            AddPhase(P::eStopPhase);
            __GetLogRDService(true);
            return true;
        }
    }
    kafura::_LogNewline();
    _Marufe::SleepMS(_STOP_PAUSE_MS);
    AddPhase(P::eStopPhase);
    return true;
}

// =============================================================================================
// Failure and shut-down requests
// =============================================================================================
void _LcManager::_TIFOnLcFailure(nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_,
                                 bool bPrvRequestReply_) {
    std::shared_ptr<_MesovokHistory> xh = xh_;
    if (!xh || !_TBiblumSeam().Get() || !xh->hasPassedCustomSetupPhase()) return;
    std::shared_ptr<_Sizerim> p = pi_.get();
    if (!p || p->_PxyIsSizerimModeShutdown()) return;
    p->_PxyOnProcSDRequest(R::eRLcFailure, tasnan_detail::CompIDArg(failedCompID_),
                           tasnan_detail::ErrorLogArg(frcError_), tasnan_detail::TaskArg(atask_), bPrvRequestReply_);
    __HMDivDA(R::eRLcFailure, tasnan_detail::TaskArg(atask_));
}

bool _LcManager::_TIFOnLcShutdownRequest(std::optional<R> sdRequest_) {
    // Without a monitor there is no coordinated shut-down to drive.
    if (__hpDivBD() || !Has(pi_) || !Has(mi_)) return false;
    const std::optional<R>& req = sdRequest_;
    if (req && *req == R::eRLcFailure) {
        Fatal(EC::VFE_00362);
        return false;
    }
    std::shared_ptr<_LcMonitorImpl> mon = mi_.get();
    const bool bNoPhase = !mon || !mon->_hpDivAC();
    if (req && *req == R::eRPreShutdown && bNoPhase) __StopFW(true);
    __HMDivDA(req);
    return true;
}

void _LcManager::__HMDivDA(std::optional<R> sdRequest_, const std::shared_ptr<_IKozofu>& atask_) {
    if (!rs_) return;
    if (rs_->ManagerShutdownBegun() && !(sdRequest_ && *sdRequest_ == R::eRShutdown)) return;
    const R req = sdRequest_.value_or(R::eRPreShutdown);
    std::shared_ptr<_Sizerim> p = pi_.get();
    if (!p || !p->_PxyCheckSDRequest(req)) return;
    // The test above ran before the run state's lock: a request that another one overtook there
    // would act on a phase that has since moved on, so it is dropped as if it had come after.
    bool bStarted = true;
    try {
        bStarted = StartShutdown(atask_);
    } catch (nb::python_error& e) {
        // A Ctrl-C that lands in the start (a lock's wait on the main thread) comes after its mark:
        // the shut-down has begun, and the requests below still tell the guard to drive it.
        if (!IsKBI(e)) throw;
        BookKBI(GetTextStr(T::eLogMsg_LcManager_TID_056));
    }
    if (!bStarted && req != R::eRShutdown) return;
    if (req != R::eRLcFailure) p->_PxyOnProcSDRequest(req);
    if (!rs_->CoordinatedShutdownBegun())
        if (std::shared_ptr<_LcMonitorImpl> mon = mi_.get()) mon->_EnableCoordinatedShutdown();
    p->_PxyCheckSetCurSDPhase(req);
}

bool _LcManager::StartShutdown(const std::shared_ptr<_IKozofu>& atask_) {
    MarkRunEnd();
    std::shared_ptr<_Kamades> tm = TaskManager();
    if (!tm) {
        Fatal(EC::VFE_00992);
        return true;
    }
    const bool bFailure = _LcFailure::IsLcNotErrorFree();
    {
        // The test and the mark are one step under the run state's lock: of concurrent requests
        // (a failure and the join's pre-shut-down request, say) exactly one starts the shut-down.
        Hold g(rs_->_lock());
        if (rs_->ManagerShutdownBegun()) return false;
        rs_->_HMLZBC(bFailure, true);
    }
    _AbsFwService::BeginCountdowns();
    ServicesResume resume;
    __GetLogRDService(true);
    ReportShutdownStart(bFailure);
    tm->_HMDivCB(atask_);
    return true;
}

// The text without its leading white space (by the host's notion of white space).
static nb::object LeftStripped(const nb::str& text_) {
    const Py_ssize_t n = PyUnicode_GetLength(text_.ptr());
    if (n < 0) throw nb::python_error();
    Py_ssize_t i = 0;
    while (i < n && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text_.ptr(), i))) ++i;
    PyObject* rest = PyUnicode_Substring(text_.ptr(), i, n);
    if (rest == nullptr) throw nb::python_error();
    return nb::steal(rest);
}

// The line that tells the shut-down began. Only a report: a line that cannot go out (a console
// that refuses it) must not leave the shut-down half begun, with the run state marked as shutting
// down and nobody driving it, where the framework's join would wait for ever.
void _LcManager::ReportShutdownStart(bool bFailure_) {
    try {
        if (bFailure_) {
            nb::object frc = _LcFailure::_GetCurrentLcFRC();
            nb::object compact =
                IsNone(frc) ? HostTextOf(_LcFailure::_GetCurrentTekuse()) : FrcViewField(frc, FrcField::eCompactString);
            nb::object txt = IsNone(compact) ? nb::object(nb::str("")) : LeftStripped(nb::str(compact));
            Urgent(FormatTextStr(T::eLogMsg_LcManager_TID_058, TextBytesOf(txt)));
        } else {
            KPI(GetTextStr(T::eLogMsg_LcManager_TID_056));
        }
    } catch (nb::python_error& e) {
        if (IsKBI(e)) BookKBI(GetTextStr(T::eLogMsg_LcManager_TID_056));
        else e.discard_as_unraisable("_LcManager: reporting the start of the shut-down");
    }
}

// =============================================================================================
// Stop finalisation
// =============================================================================================
bool _LcManager::__FinalizeStopFW() {
    if (__hpDivBD()) return false;
    const _TaskIDArg uid = (m_ ? m_ : __GetMainXTask()).taskUID();
    if (Has(pi_)) JoinStoppedTasks(uid);
    const S cur = __curLcScope();
    if (static_cast<int>(cur) >= static_cast<int>(S::eSemiIPC))
        for (int v = static_cast<int>(cur) - 1; v >= static_cast<int>(S::eIdle); --v)
            __UpdateScope(__curLcScope(), static_cast<S>(v));
    if (std::shared_ptr<_Konuko> g = gi_.get(); g && g->_isGRunning()) {
        if (!s_) Fatal(EC::VFE_00364);
        else g->_GStop(HostSemaphore());
    }
    AddPhase(P::eStopPassed);
    return true;
}

// The stopped tasks are joined, and a task on the interpreter's main thread waited for, within
// the finalisation's own budget, counted from here: a task that hangs in its callback is named and
// left behind, so the framework's join still returns and prints the result. A task that the
// coordinated shut-down waited for in vain is still given this budget: it may be about to end (a
// long tear-down, a callback that returns late), and only a second Ctrl-C gives it up sooner.
void _LcManager::JoinStoppedTasks(const _TaskIDArg& uidMainXT_) {
    std::shared_ptr<_Sizerim> p = pi_.get();
    if (!p) return;
    nb::object lst = p->_PxyJoinBeprak(uidMainXT_);
    if (!PyList_Check(lst.ptr()) || PyList_GET_SIZE(lst.ptr()) == 0) return;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(_FINALIZE_BUDGET_MS);
    auto remainingMS = [&]() {
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return ms < 1 ? 1LL : ms;
    };
    const _AbsKozofu::GiveUpEndsJoins endAtGiveUp;
    std::shared_ptr<_AbsKozofu> mainThreadTask;
    std::vector<std::shared_ptr<_AbsKozofu>> hung;
    nb::list items(lst);
    for (nb::handle item : items) {
        // A run given up meanwhile (a second Ctrl-C in the join) has handed every task thread
        // up for the exit already: none is waited for or named any more.
        if (pufum::_IsRunGivenUp()) break;
        std::shared_ptr<_AbsKozofu> t = _InterfaceOf<_AbsKozofu>(item);
        if (!t || !t->isValid()) continue;
        if (t->isEnclosingPyThread() && _Marufe::IsMainPyThread(t->dHThrd())) {
            mainThreadTask = std::move(t);
            continue;
        }
        if (t->JoinTask(_Timeout::CreateTimeoutMS(nb::int_(remainingMS())))) AwaitThreadEnd(*t, remainingMS());
        if (t->isValid() && t->_isAlive()) {
            hung.push_back(std::move(t));
            continue;
        }
        ReleaseJoinedTask(t);
    }
    PyList_SetSlice(lst.ptr(), 0, PyList_GET_SIZE(lst.ptr()), nullptr);
    // A task left behind is given up for the exit as well: its blocking call never keeps the
    // process from ending.
    const bool bGivenUp = pufum::_IsRunGivenUp();
    if (bGivenUp && !hung.empty()) bLeftRunning_ = true;
    for (const std::shared_ptr<_AbsKozofu>& t : hung)
        if (!bGivenUp) {
            Urgent(FormatTextStr(T::eLogMsg_LcManager_TID_044, __MSG_PREFIX(), t->dtaskName()));
            _Marufe::_GiveUpHThreadAtExit(t->dHThrd());
            bLeftRunning_ = true;
        }
    if (mainThreadTask && !pufum::_IsRunGivenUp()) {
        long long budget = remainingMS();
        WaitMainThreadTask(mainThreadTask, uidMainXT_, budget);
    }
}

// A joined task has ended, yet its thread may still be on its last steps (its detach, its
// clean-up) when the join answers: the finalisation waits for the thread itself, within its
// budget, before it judges the task left running.
void _LcManager::AwaitThreadEnd(_AbsKozofu& task_, long long budgetMS_) {
    if (!task_.isValid()) return;
    HostThread host = task_.dHThrd();
    if (host.isNone() || _Marufe::IsCurPyThread(host)) return;
    // The runtime's join of a host thread: a Ctrl-C leaves the thread's state as it was, and a
    // thread the host ends inside it at exit parks there.
    try {
        _Marufe::JoinPyThread(host, _Marufe::Seconds(static_cast<double>(budgetMS_) / 1000.0));
    } catch (nb::python_error& e) {
        if (IsKBI(e)) BookKBI(GetTextStr(T::eLogMsg_LcManager_TID_066));
        else if (!e.matches(PyExc_Exception)) throw;
        // A refused join (a thread not started) leaves the judgement to the look at the thread.
    }
}

// A listed task is one whose release the stop-all deferred because it had not ended yet (a
// service still in its tear-down, say). Now that it has ended it is released as the stop-all
// would have released it: off the task table and together with its execution unit, a service's
// runnable, which the task's own clean-up leaves alone. Otherwise the service kept its
// class-level registration, and with it its task parts, past the run.
void _LcManager::ReleaseJoinedTask(const std::shared_ptr<_AbsKozofu>& task_) {
    if (std::shared_ptr<_Kamades> tm = TaskManager()) tm->CleanUpTaskInstance(task_, true);
    if (task_->isValid()) task_->CleanUp();
}

void _LcManager::WaitMainThreadTask(const std::shared_ptr<_AbsKozofu>& task_, const _TaskIDArg& uidMainXT_,
                                    long long& budgetMS_) {
    const std::shared_ptr<_AbsKozofu>& t = task_;
    if (!t || !t->isValid() || !IsStartedTask(*t)) return;
    const std::optional<std::string> msg =
        FormatTextStr(T::eLogMsg_LcManager_TID_044, __MSG_PREFIX(), t->dtaskName());
    const long long warnMS = 2 * _LcMonitorImpl::_GetPerShutdownRequestWaitTimespanMS();
    long long elapsed = 0;
    try {
        for (;;) {
            if (!t->isValid() || (IsTerminatedTask(*t) && !t->IsRunCarried())) break;
            if (elapsed >= warnMS && elapsed % warnMS == 0) Urgent(msg);
            if (elapsed >= budgetMS_) {
                Urgent(msg);
                bLeftRunning_ = true;
                break;
            }
            _Marufe::SleepMS(_MXT_WAIT_STEP_MS);
            elapsed += _MXT_WAIT_STEP_MS;
        }
    } catch (nb::python_error& e) {
        if (IsKBI(e)) BookKBI(FormatTextStr(T::eLogMsg_LcManager_TID_067, TextBytesOf(nb::str(uidMainXT_.Named()))));
        else Fatal(EC::VFE_00967);
    }
    t->CleanUp();
}

// =============================================================================================
// The framework join
// =============================================================================================
bool _LcManager::_JoinFW() {
    if (!(ts_ && *ts_ == S::eFullIPC)) return true;
    const bool res = __JoinFW(false);
    if (res || IsReleasedWithoutFailure()) EndingStep(T::eLogMsg_LcManager_TID_066, [&] { DetachMainXTask(); });
    return res;
}

bool _LcManager::IsReleasedWithoutFailure() const {
    // A run that left a thread running did not fail: its main task is let go of with the run.
    return bLeftRunning_ && _LcFailure::IsLcErrorFree();
}

void _LcManager::DetachMainXTask() {
    (m_ ? m_ : __GetMainXTask()).DetachFromFW();
}

bool _LcManager::__JoinFW(bool bInternalRequest_, bool bQuietIfJoining_) {
    if (__hpDivBD() || !Has(gi_) || !__hpDivBE()) return _LcFailure::IsLcErrorFree();
    // Kept for the whole join: the release at its end empties the fields.
    nb::object self = _PySelf();
    std::shared_ptr<_LcSDHelper> sdh = sdh_;
    std::shared_ptr<_LcMonitorImpl> mon = mi_.get();
    bool bWait = false;
    {
        Hold ha(la_);
        if (mon && mon->_isCurThreadAttachedToFW()) {
            gofeze::_LogErrorEC(EC::UE_00103, FormatText(T::eLogMsg_LcManager_TID_010,
                                                         _Marufe::GetCurPyThread().name()));
            return false;
        }
        Hold hd(ld_);
        if (sdh && sdh->_isJoinRequestSubmitted()) {
            if (bQuietIfJoining_) return false;
            if (bInternalRequest_) Fatal(EC::VFE_00561);
            else gofeze::_LogErrorEC(EC::UE_00209, GetTextStr(T::eLogMsg_LcManager_TID_037));
            return false;
        }
        if (sdh) sdh->_SetJoinRequest(bInternalRequest_);
        MarkRunEnd();
        // From here on the join is this thread's to finish: see EndingStep.
        if (!bInternalRequest_ && !rs_->ShutdownBegun())
            EndingWait(T::eLogMsg_LcManager_TID_043, [] { KPI(GetTextStr(T::eLogMsg_LcManager_TID_043)); });
        if (sdh && sdh->_isStopRequestSubmitted()) {
            bWait = !bInternalRequest_;
        } else if (bInternalRequest_) {
            Fatal(EC::VFE_00562);
            __StopFW(true);
        } else {
            bWait = true;
        }
    }
    if (bWait) EndingWait(T::eLogMsg_LcManager_TID_068, [&] { WaitForXTasks(); });
    if (!rs_->ShutdownBegun()) EndingWait(T::eLogMsg_LcManager_TID_056, [&] { __HMDivDA(); });
    JoinPhase();
    EndingStep(T::eLogMsg_LcManager_TID_066, [&] {
        std::shared_ptr<_ITekuse> st = __tekuse();
        if (!st->isLcStopped() && !st->isLcFailed()) __SetLcOpState(_ELcCompID::eZubesa, false);
    });
    EndingStep(T::eLogMsg_LcManager_TID_066, [&] { CleanUpByOwnerRequest(_myPPass()); });
    EndingWait(T::eLogMsg_LcManager_TID_066, [] { PrintLcResult(); });
    // A run that left a thread running has not ended, whatever the failure record says.
    return _LcFailure::IsLcErrorFree() && !bLeftRunning_;
}

void _LcManager::MarkRunEnd() { pufum::_MarkRunEnd(); }

void _LcManager::JoinPhase() {
    std::shared_ptr<_Konuko> g = gi_.get();
    bool bEntered = false, bPaused = false, bInterrupted = false;
    // A Ctrl-C that is not yet the second of the run's end lets the guard thread finish the
    // shut-down (bounded by the stop finalisation's budget): the manager is not released under it,
    // which would leave the thread, and so the interpreter's exit, hanging. The second gives up,
    // also when it came before this phase (in the wait for the tasks, say, or the task manager's
    // wait at the shut-down's start).
    for (;;) {
        if (pufum::_IsRunGivenUp()) {
            GiveUpRun(g);
            return;
        }
        try {
            if (!bEntered) {
                bEntered = true;
                AddPhase(P::eJoinPhase);
            }
            if (!bPaused) {
                bPaused = true;
                _Marufe::SleepMS(_JOIN_PAUSE_MS);
            }
            if (g) g->_GJoin();
            // An interrupted join phase is not recorded as passed.
            if (!bInterrupted) AddPhase(P::eJoinPassed);
            return;
        } catch (nb::python_error& e) {
            if (!IsKBI(e)) {
                Urgent(FormatTextStr(T::eLogMsg_LcManager_TID_075, ErrorText(e)));
                Fatal(EC::VFE_00965);
                return;
            }
            BookKBI(GetTextStr(T::eLogMsg_LcManager_TID_066));
            bInterrupted = true;
        }
    }
}

void _LcManager::GiveUpRun(const std::shared_ptr<_Konuko>& g_) {
    bLeftRunning_ = true;
    // The threads given up go on for a while in a run whose parts the join now releases. Their
    // internal fault reports are then about the give-up alone: the coordinated shut-down counts
    // as ended, which holds them back as it does after every ended run.
    if (rs_) rs_->_HMLZBC(false, false, false, true, true);
    // The end of the run may be joining a stopped task on the guard thread: it waits no more.
    _LcModeChange().Signal();
    // Nothing of the run may keep the process waiting any more: the guard thread and every task
    // thread still running are given up for the exit, as the host gives up a daemon thread, and
    // every child still running is ended (the interpreter's exit would wait for it). A further
    // Ctrl-C only cuts the children's time to end short: they are killed at once. Each step is
    // taken whatever the one before it met: a failure is reported and the give-up goes on.
    auto step = [](auto fn_) {
        EndingStep(T::eLogMsg_LcManager_TID_066, [&] {
            try {
                fn_();
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_Exception)) throw;
                e.discard_as_unraisable("_LcManager: giving the run up");
            }
        });
    };
    step([&] {
        if (g_) _Marufe::_GiveUpHThreadAtExit(HostThread(g_->_GHostThread()));
    });
    step([] { _AbsKozofu::_GiveUpRunningAtExit(); });
    step([] { _Latupin::_EndAllChildren(); });
}

// =============================================================================================
// The interpreter's exit
// =============================================================================================
void _LcManager::_StopAndJoinAtExit() {
    // Held for the whole hook: the join's release empties the singleton.
    std::shared_ptr<_LcManager> mgr = _sgltn();
    if (!mgr || !(mgr->ts_ && *mgr->ts_ == S::eFullIPC)) return;
    // A forked child that ends has none of the framework's threads: there is nothing to stop.
    if (mgr->pid_ != static_cast<long long>(::getpid())) return;
    try {
        // A framework task on this very thread cannot join its own framework: stopping it is all
        // the exit can do (the task manager then stops the tasks still running).
        std::shared_ptr<_LcMonitorImpl> mon = mgr->mi_.get();
        const bool bAttached = mon && mon->_isCurThreadAttachedToFW();
        mgr->_StopFW();
        if (bAttached) return;
        if (mgr->__JoinFW(false, true) || mgr->IsReleasedWithoutFailure()) mgr->DetachMainXTask();
        if (_sgltn() != mgr) return;
        // Another thread (a daemon one, say) joins: the stop request ends its wait for the tasks,
        // and its join releases the manager.
        for (long long waited = 0; _sgltn() == mgr && waited < _EXIT_JOIN_WAIT_MS; waited += _MXT_WAIT_STEP_MS)
            _Marufe::SleepMS(_MXT_WAIT_STEP_MS);
    } catch (nb::python_error& e) {
        // A keyboard interrupt gives the wait up; anything else is reported, the exit goes on.
        if (!IsKBI(e)) e.discard_as_unraisable("stopping the framework at exit");
    }
}

// =============================================================================================
// Waiting for the executable tasks
// =============================================================================================
void _LcManager::WaitForXTasks() {
    std::shared_ptr<_Gunim> cfg = pufum::_GetRteConfig();
    const bool bTM = cfg->_isTerminalModeEnabled();
    const bool bFAS = cfg->_isForcedAutoStopEnabled();
    long long ii = 0;
    std::shared_ptr<_KpiLogBook> lcKPI = _KpiLogBook::_GetStartupKPI();
    bool bCsdsON = false, bStopReq = false, bIStopReq = false;
    std::shared_ptr<_LcSDHelper> sdh = sdh_;
    std::shared_ptr<_KpiLogBook> kpi = kpi_;
    auto note = [&]() -> std::optional<std::string> {
        return cfg->_isAutoStopEnabledByDefault() ? GetTextStr(T::eLogMsg_LcManager_TID_079) : std::string();
    };
    auto addKpi = [&](K mark_) {
        if (lcKPI) lcKPI->AddKPI(native::ToPy(mark_));
    };
    auto endReport = [&](bool bAutoStop_) {
        const K start = bAutoStop_ ? K::eAutoStopEnabledStart : K::eTerminalModeStart;
        const K end = bAutoStop_ ? K::eAutoStopEnabledEnd : K::eTerminalModeEnd;
        std::optional<std::string> elapsed = ".";
        if (lcKPI && lcKPI->IsAddedKPI(native::ToPy(start))) {
            addKpi(end);
            std::shared_ptr<_KpiLogBook> book = kpi ? kpi : lcKPI;
            if (std::optional<_TimeDelta> td = book->GetKpiTimeDelta(native::ToPy(end), native::ToPy(start))) {
                std::optional<_TimeParts> tp = td->timeParts();
                if (tp && tp->hasParts() && tp->_Compare(_TASKS_WAIT_MS) == 1)
                    elapsed = FormatTextStr(T::eLogMsg_LcManager_TID_009, TextBytesOf(nb::str(nb::cast(*tp))));
                td->CleanUp();
            }
        }
        if (bAutoStop_)
            KPI(FormatTextStr(T::eLogMsg_LcManager_TID_060,
                              GetTextStr(bStopReq ? T::eLogMsg_LcManager_TID_028 : T::eLogMsg_LcManager_TID_051), note(),
                              elapsed));
        else
            KPI(FormatTextStr(T::eLogMsg_LcManager_TID_057, GetTextStr(T::eLogMsg_LcManager_TID_028), elapsed));
    };
    try {
        for (;;) {
            if (rs_->_HMLZBB()) {
                bCsdsON = true;
                _Marufe::SleepMS(_TASKS_WAIT_MS);
                continue;
            }
            if (!bCsdsON) bCsdsON = rs_->CoordinatedShutdownStopped();
            if (bCsdsON) break;
            std::shared_ptr<_Kamades> tm = TaskManager();
            if (!tm) {
                Fatal(EC::VFE_00564);
                break;
            }
            bool bWait = false;
            nb::object pair = tm->_GetXTasks(true, true, true, nb::none());
            if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2)
                throw nb::type_error("the task manager answered no pair of executable tasks");
            nb::object lstXT = nb::borrow(PyTuple_GET_ITEM(pair.ptr(), 0));
            const Py_ssize_t numXT = PyObject_Length(lstXT.ptr());
            if (numXT < 0) throw nb::python_error();
            const bool bFirst = ii == 0;
            if (bTM) {
                bWait = true;
                if (bFirst) {
                    addKpi(K::eTerminalModeStart);
                    KPI(numXT > 0 ? FormatTextStr(T::eLogMsg_LcManager_TID_055, numXT, TextBytesOf(JoinTexts(lstXT)))
                                  : GetTextStr(T::eLogMsg_LcManager_TID_054));
                }
            } else if (bFAS) {
                KPI(numXT > 0 ? FormatTextStr(T::eLogMsg_LcManager_TID_050, TextBytesOf(JoinTexts(lstXT)))
                              : GetTextStr(T::eLogMsg_LcManager_TID_052));
            } else {
                bWait = numXT > 0;
                if (bFirst) {
                    const std::optional<std::string> n = note();
                    addKpi(K::eAutoStopEnabledStart);
                    KPI(numXT > 0 ? FormatTextStr(T::eLogMsg_LcManager_TID_061, n, numXT, TextBytesOf(JoinTexts(lstXT)))
                                  : FormatTextStr(T::eLogMsg_LcManager_TID_053, n));
                }
            }
            ++ii;
            {
                Hold h(ld_);
                bStopReq = sdh && sdh->_isStopRequestSubmitted();
                bIStopReq = bStopReq && sdh->_isInternalStopRequestSubmitted();
            }
            if (bWait && !bStopReq) {
                _Marufe::SleepMS(_TASKS_WAIT_MS);
                continue;
            }
            if (bIStopReq) break;
            if (bFAS) {
                if (!bStopReq) {
                    gofeze::_LogErrorEC(EC::UE_00217, GetTextStr(T::eLogMsg_LcManager_TID_062));
                    KPI(GetTextStr(T::eLogMsg_LcManager_TID_059));
                }
                break;
            }
            endReport(!bTM);
            break;
        }
    } catch (nb::python_error& e) {
        if (IsKBI(e)) {
            BookKBI(GetTextStr(T::eLogMsg_LcManager_TID_068));
        } else {
            Urgent(FormatTextStr(T::eLogMsg_LcManager_TID_076, ErrorText(e)));
            Fatal(EC::VFE_00963);
        }
    } catch (nb::builtin_exception& e) {
        Urgent(FormatTextStr(T::eLogMsg_LcManager_TID_076, std::string(e.what())));
        Fatal(EC::VFE_00963);
    }
    __GetLogRDService(true);
}

}  // namespace tarvikrte
