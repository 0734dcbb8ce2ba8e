// The life-cycle manager's API operations besides stop and join: failure queries, task look-ups,
// joins of tasks and child processes, termination of child processes.
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa_detail.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/apptask.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/bomizap.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/supseb.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/latupin.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"

namespace tarvikrte {

namespace {

using namespace zubesa_detail;
using Clock = std::chrono::steady_clock;

// `isDetachedFromFW` of the executable task `xt_` that the agent `a_` serves: read from the agent
// when the task's class answers the query as the runtime's public task does, else asked.
bool IsDetachedFromFW(nb::handle xt_, const std::shared_ptr<_IUTAgent>& a_, bool& bNative_) {
    bNative_ = a_ && native::AnswersAsXTask(xt_);
    return bNative_ ? !a_->isAttachedToFW() : AppTask(xt_).isDetachedFromFW();
}

// The front end's main-task identifier (EXmsgPredefinedID.MainTask), or none when the front end
// does not load.
nb::object MainTaskID() {
    static native::HostRef predefined{native::HostRef::kOnFirstUse, "tarvik", "EXmsgPredefinedID"};
    try {
        return nb::borrow(predefined()).attr("MainTask");
    } catch (nb::python_error&) {
        return nb::none();
    }
}
bool IsMainTaskID(nb::handle v_) {
    nb::object mt = MainTaskID();
    if (mt.is_none() || IsNone(v_)) return false;
    return v_.type().is(mt.type()) && v_.equal(mt);
}

// The value an identifier item stands for: an integer enumeration member counts by its value.
nb::object IdValue(nb::handle item_) {
    if (PyLong_Check(item_.ptr()) && !PyLong_CheckExact(item_.ptr()) && !PyBool_Check(item_.ptr()))
        return nb::int_(nb::borrow(item_));
    return nb::borrow(item_);
}
bool IsPositiveInt(nb::handle v_) {
    return PyLong_Check(v_.ptr()) && PyObject_RichCompareBool(v_.ptr(), nb::int_(0).ptr(), Py_GT) == 1;
}

// The joinable children of the process manager service while its task runs, else nullptr.
std::shared_ptr<_IXProcJoinables> RunningProcessManager() {
    std::shared_ptr<_AbsFwService> inst = _AbsFwService::_GetFwsInstance(_EFwsID::eBomizap);
    return (inst && inst->isRunning()) ? std::dynamic_pointer_cast<_IXProcJoinables>(inst) : nullptr;
}

nb::tuple ErrRes() { return nb::make_tuple(0, nb::none()); }

// What a join of several units waits on for one of them: its end as an event (the state record of
// the framework task that drives a task, a child's end), or nothing that tells of its end.
struct UnitEnd {
    std::shared_ptr<_Fetuvu> rec;
    std::shared_ptr<_XProcEnd> end;
};

// A task's: its driver's state record, whose every change (the end, the detach of the task) it
// announces, while the task's class answers its state as the runtime's public task does (an
// application's own answer may change at any moment, which nothing announces).
UnitEnd TaskEnd(nb::handle xt_) {
    AppTask xt(xt_);
    if (!xt.answersNatively()) return {};
    std::shared_ptr<_Kamades> tm = TaskManager();
    if (!tm) return {};
    std::shared_ptr<_AbsKozofu> t = std::dynamic_pointer_cast<_AbsKozofu>(tm->_GetTask(_TaskIDArg(xt.taskUID()), false));
    return {t ? t->_tskState() : nullptr, nullptr};
}

// A child's: its end, where this process watches it.
UnitEnd ProcessEnd(nb::handle xpa_) {
    std::shared_ptr<_XProcessAgent> a = _InterfaceOf<_XProcessAgent>(xpa_);
    std::shared_ptr<_XProcEnd> e = a ? a->_endEvent() : nullptr;
    return {nullptr, e && e->Watched() ? e : nullptr};
}

}  // namespace

// =============================================================================================
// Failure queries
// =============================================================================================
bool _LcManager::_IsLcErrorFree() {
    if (__hpDivBD()) return _LcFailure::IsLcErrorFree();
    // The guard is only asked a question: a pin keeps it alive for that (no shared owner is made)
    // and is let go of after the lock, which it is declared before.
    _PyHeld<_Konuko>::Pin g;
    Hold h(la_);
    bool res = _LcFailure::IsLcErrorFree();
    if (res && (g = gi_.pin())) res = !g->hasLcAnyFailureState();
    return res;
}

nb::object _LcManager::_GetLcFailure() {
    if (__hpDivBD()) return _LcFailure::_GetLcFailure();
    Hold h(la_);
    nb::object res = _LcFailure::_GetLcFailure();
    if (res.is_none()) {
        std::shared_ptr<_Konuko> g = gi_.get();
        nb::object frcv = g ? g->butesav().object() : nb::object(nb::none());
        if (!IsNone(frcv) && !(PyBool_Check(frcv.ptr()) && !native::Truth(frcv)))
            res = _NewLcFailureIFImpl(nb::str(frcv), FrcViewField(frcv, FrcField::eErrorMessage),
                                      FrcViewField(frcv, FrcField::eErrorCode));
    }
    return res;
}

// =============================================================================================
// Task look-ups
// =============================================================================================
bool _LcManager::LookupReady(bool bTBiblum_) {
    (void)bTBiblum_;
    if (!rs_ || rs_->CoordinatedShutdownBegun()) return false;
    if (!TaskManager()) return false;
    std::shared_ptr<_Sizerim> p = pi_.get();
    return p && p->_PxyIsSizerimModeNormal();
}

bool _LcManager::_IsXTaskRunning(const _TaskIDArg& xtUID_) {
    if (__hpDivBD()) return false;
    if (xtUID_.bMainTask) {
        return __GetMainXTask().isRunning();
    }
    Hold h(la_);
    std::shared_ptr<_Kamades> tm = TaskManager();
    std::shared_ptr<_Sizerim> p = pi_.get();
    if (__hpDivBC() || !tm || !p || !p->_PxyIsSizerimModeNormal()) return false;
    std::shared_ptr<_AbsKozofu> t = std::dynamic_pointer_cast<_AbsKozofu>(tm->_GetTask(xtUID_, false));
    if (!t) return false;
    std::shared_ptr<_Nisipi> badge = t->nisipi();
    if (!badge || !badge->isDrivingXTask()) return false;
    std::shared_ptr<_IUTaskConn> c = t->_utConn();
    std::shared_ptr<_IUTAgent> a = c ? c->_utAgent() : nullptr;
    std::shared_ptr<_IXUnit> u = a ? a->_xUnit() : nullptr;
    return u && u->_isRunning();
}

nb::object _LcManager::_GetXTask(const _TaskIDArg& xtUID_) {
    if (!ts_ || !(*ts_ == S::eSemiIPC || *ts_ == S::eFullIPC)) return nb::none();
    if (__hpDivBD()) return nb::none();
    if (xtUID_.isZero())
        return nb::borrow(_GetCurXTask(false)[0]);
    return XTaskRef(xtUID_).xtask;
}

_APXTaskRef _LcManager::_GetXTaskRef(const _TaskIDArg& xtUID_) {
    if (!ts_ || !(*ts_ == S::eSemiIPC || *ts_ == S::eFullIPC)) return _APXTaskRef{};
    if (__hpDivBD()) return _APXTaskRef{};
    if (xtUID_.isZero()) return _GetCurXTaskRef();
    return XTaskRef(xtUID_);
}

_APXTaskRef _LcManager::XTaskRef(const _TaskIDArg& xtUID_) {
    _APXTaskRef ref;
    {
        Hold h(la_);
        if (!LookupReady(false)) {
            gofeze::_LogWarning(FormatText(T::eLogMsg_LcManager_TID_045, xtUID_.Named()));
            return _APXTaskRef{};
        }
        if (std::shared_ptr<_AbsKozofu> t = std::dynamic_pointer_cast<_AbsKozofu>(TaskManager()->_GetTask(xtUID_, false))) {
            std::shared_ptr<_Nisipi> badge = t->nisipi();
            // The task that a framework task drives, read from its connection's agent.
            if (badge && badge->isDrivingXTask() && !IsNone(_PyFaceOf(t))) {
                std::shared_ptr<_IUTaskConn> c = t->_utConn();
                std::shared_ptr<_IUTAgent> a = c ? c->_utAgent() : nullptr;
                if (nb::object xt = a ? native::OrNone(a->_xtInst()) : nb::object(nb::none()); !IsNone(xt))
                    ref = _APXTaskRef{std::move(xt), t, std::move(c), nb::cast(badge->dtaskUID()), std::move(a)};
            }
        }
    }
    // Asked without the API lock: the task's class may answer it itself.
    if (IsNone(ref.xtask) || IsDetachedFromFW(ref.xtask, ref.agent, ref.bNativeQueries)) {
        gofeze::_LogWarning(FormatText(T::eLogMsg_LcManager_TID_046, xtUID_.Named()));
        return _APXTaskRef{};
    }
    return ref;
}

_APXTaskRef _LcManager::CurXTaskRef(bool bRcTask_, _HeldXTask& rc_, bool bWantRc_) {
    _APXTaskRef ref;
    rc_ = _HeldXTask();
    if (__hpDivBD()) return ref;
    {
        Hold h(la_);
        if (!LookupReady(true)) {
            gofeze::_LogWarning(GetTextStr(T::eLogMsg_LcManager_TID_001));
            return ref;
        }
        std::shared_ptr<_AbsKozofu> t = std::dynamic_pointer_cast<_AbsKozofu>(TaskManager()->_GetCurTask(true));
        std::shared_ptr<_Nisipi> badge = t ? t->nisipi() : nullptr;
        if (badge && badge->isDrivingXTask() && !(bRcTask_ && !badge->isRcTask())) {
            std::shared_ptr<_IUTaskConn> c = t->_utConn();
            std::shared_ptr<_IUTAgent> a = c ? c->_utAgent() : nullptr;
            nb::object xt = a ? native::OrNone(a->_xtInst()) : nb::object(nb::none());
            if (!IsNone(xt)) {
                if (bWantRc_) {
                    std::shared_ptr<_Mekotu> m = std::dynamic_pointer_cast<_Mekotu>(c->_taskConfig());
                    if (m) rc_ = _HeldXTask::FromPython(m->_rcTaskInst());
                }
                ref = _APXTaskRef{std::move(xt), t, std::move(c), nb::cast(badge->dtaskUID()), std::move(a)};
            }
        }
    }
    // Asked without the API lock: the task's class may answer it itself.
    if (!IsNone(ref.xtask) && IsDetachedFromFW(ref.xtask, ref.agent, ref.bNativeQueries)) ref = _APXTaskRef{};
    return ref;
}

nb::object _LcManager::_GetCurXTask(bool bRcTask_) {
    _HeldXTask rc;
    _APXTaskRef ref = CurXTaskRef(bRcTask_, rc);
    return nb::make_tuple(ref.xtask, rc.face());
}

_APXTaskRef _LcManager::_GetCurXTaskRef() {
    _HeldXTask rc;
    return CurXTaskRef(false, rc, false);
}

nb::object _LcManager::_GetCurRcTask() {
    _HeldXTask rc;
    (void)CurXTaskRef(true, rc);
    return rc.face();
}

// =============================================================================================
// Joining tasks and processes
// =============================================================================================
nb::object _LcManager::_JoinTasks(nb::handle tasks_, nb::handle timeout_) {
    nb::tuple r = __JoinXUnits(true, tasks_, timeout_);
    return nb::make_tuple(r[0], r[1]);
}

nb::object _LcManager::_JoinProcesses(nb::handle procs_, nb::handle timeout_) {
    nb::tuple r = __JoinXUnits(false, procs_, timeout_);
    return nb::make_tuple(r[0], r[1]);
}

nb::tuple _LcManager::__JoinXUnits(bool bTasks_, nb::handle xunits_, nb::handle timeout_) {
    // A join only waits and changes nothing: it is served for as long as the manager holds its run,
    // also once the framework shuts down (a failed task's shut-down, a stop request), and answers
    // from the units' own end.
    if (__hpDivBD() || !Has(gi_) || !Has(mi_)) return ErrRes();
    if (!ts_ || *ts_ != S::eFullIPC) return ErrRes();
    if (!bTasks_ && pufum::_WarnOnDisabledSubsysMP(false, _EGilado::eMisc_Shared_Disabled_Subsys_MP)) return ErrRes();
    _TimeoutPtr tmo;
    if (!IsNone(timeout_)) {
        tmo = _Timeout::TimespanToTimeout(timeout_);
        if (!tmo) return ErrRes();
    }
    nb::object unitsText = Text(bTasks_ ? T::eMisc_Tasks : T::eMisc_Processes);
    nb::list items = IsNone(xunits_) ? nb::list() : nb::list(nb::borrow(xunits_));
    nb::list ids;
    bool bMainRequested = false;
    for (nb::handle item : items) {
        nb::object v = IdValue(item);
        if (!IsPositiveInt(v)) {
            gofeze::_LogErrorEC(EC::UE_00242, FormatText(T::eLogMsg_LcManager_TID_063, unitsText, nb::str(item)));
            return ErrRes();
        }
        if (bTasks_ && IsMainTaskID(item)) bMainRequested = true;
        else ids.append(v);
    }
    if (bMainRequested) {
        nb::object mxt = _Pufum::_GetMainXTask();
        if (!IsNone(mxt)) ids.append(AppTask(mxt).taskUID());
    }

    nb::list units;
    if (bTasks_) {
        // The calling task is asked for its identifier before the API lock: its class may answer
        // the query itself.
        nb::object cur = nb::borrow(_GetCurXTask(false)[0]);
        nb::object curUID = IsNone(cur) ? nb::object(nb::none()) : AppTask(cur).taskUID();
        Hold h(la_);
        if (!IsNone(curUID) && native::Contains(ids, curUID)) {
            if (nb::len(ids) < 2) {
                gofeze::_LogErrorEC(EC::UE_00244, FormatText(T::eLogMsg_LcManager_TID_064, curUID));
                return ErrRes();
            }
            const Py_ssize_t at = PySequence_Index(ids.ptr(), curUID.ptr());
            if (at < 0 || PySequence_DelItem(ids.ptr(), at) != 0) throw nb::python_error();
            gofeze::_LogWarning(FormatText(T::eLogMsg_LcManager_TID_065, curUID));
        }
        const bool bAll = nb::len(ids) == 0;
        std::shared_ptr<_Kamades> tm = TaskManager();
        if (!tm) {
            Fatal(EC::VFE_00959);
            return ErrRes();
        }
        nb::object pair = tm->_GetXTasks(false, true, false, bAll ? nb::object(nb::none()) : nb::object(ids));
        nb::object first = nb::borrow(pair[0]), second = nb::borrow(pair[1]);
        const bool bAcceptable = IsNone(second) || (nb::len(second) == 1 && !IsNone(curUID) && second[0].equal(curUID));
        if (!bAcceptable) {
            gofeze::_LogErrorEC(EC::UE_00245, FormatText(T::eLogMsg_LcManager_TID_070, JoinTexts(ids)));
            return nb::make_tuple(0, second);
        }
        if (nb::len(first) == 0) return nb::make_tuple(bAll ? 0 : static_cast<long long>(nb::len(ids)), nb::none());
        units = nb::list(first);
    } else {
        std::shared_ptr<_IXProcJoinables> pm = RunningProcessManager();
        if (!pm) {
            // Once the shut-down has begun, the service ends with it (and ends its children): no
            // fault of the run.
            if (!__hpDivBC()) Fatal(EC::VFE_00960);
            return ErrRes();
        }
        nb::object lst = pm->_GetJoinableList(nb::len(ids) > 0 ? nb::object(ids) : nb::object(nb::none()));
        if (!PyList_Check(lst.ptr()) || PyList_GET_SIZE(lst.ptr()) == 0)
            return nb::make_tuple(static_cast<long long>(nb::len(ids)), nb::none());
        units = nb::list(lst);
    }

    const long long numXU = static_cast<long long>(nb::len(units));
    // Whole milliseconds, 0 meaning no limit: a finite limit under 1 ms counts as 1 ms (it ends
    // after the first look), never as no limit. The limit is kept on the monotonic clock, so a
    // loaded machine never stretches it.
    const long long maxMS = tmo && tmo->isFiniteTimeout() ? std::max<long long>(1, tmo->toMSec().value_or(1)) : 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(maxMS);
    auto pending = [&](nb::handle u_) -> bool {
        if (bTasks_) {
            AppTask t(u_);
            return !t.isDetachedFromFW() && !t.isTerminated();
        }
        std::shared_ptr<_XProcessAgent> a = _InterfaceOf<_XProcessAgent>(u_);
        return a && a->_isAttachedToFW() && !a->_isTerminated();
    };
    // The wait sleeps on the first unit still pending: its end wakes it, and so do the life cycle's
    // change of mode and a stop or cancel request of the calling task; once that unit has ended the
    // next one is waited for. Only a unit without an end to wait on is looked at again after each
    // pass of the join's own length.
    std::vector<UnitEnd> ends;
    native::WaitQueue idle;  // the wait of such a unit, woken only by the calling task's request
    std::atomic<std::uint32_t> idleChanges{0};
    try {
        for (nb::handle u : units) ends.push_back(bTasks_ ? TaskEnd(u) : ProcessEnd(u));
        for (;;) {
            // Read before the looks below: a change after them ends the wait.
            const UnitEnd awaited = ends.empty() ? UnitEnd{} : ends.front();
            const nb::object first = nb::len(units) > 0 ? nb::object(units[0]) : nb::none();
            std::optional<_AbsKozofu::JoinWake> wake;
            if (awaited.rec)
                wake.emplace(awaited.rec.get());
            else if (awaited.end)
                wake.emplace(awaited.end->Waiters(), awaited.end->Changes());
            else
                wake.emplace(idle, idleChanges);
            const std::uint32_t mark = awaited.rec ? awaited.rec->ChangeMark()
                                       : awaited.end ? awaited.end->Mark()
                                                     : idleChanges.load();
            const native::EventMark mode{&_LcModeChange(), _LcModeChange().Mark()};
            // Termination first: a unit that ended within the last wait was joined, whatever the
            // time left.
            nb::list left;
            std::vector<UnitEnd> leftEnds;
            for (std::size_t i = 0; i < ends.size(); ++i) {
                nb::handle u = units[i];
                if (!pending(u)) continue;
                left.append(u);
                leftEnds.push_back(ends[i]);
            }
            const bool bSameFirst = nb::len(left) > 0 && left[0].is(first);
            units = left;
            ends = std::move(leftEnds);
            if (nb::len(units) == 0) break;
            std::chrono::nanoseconds wait(-1);
            if (maxMS > 0) {
                wait = deadline - Clock::now();
                if (wait.count() <= 0) break;
            }
            // Neither the framework's shut-down nor a stop request ends the wait: the units end
            // through them. Only a caller that has to cease in the running shut-down answers at
            // once (the shut-down waits for that very caller).
            if (_AbsKozofu::IsCallerCeasing()) break;
            // The unit waited for has ended: the next one is waited for, its mark read first.
            if (!bSameFirst) continue;
            native::Take woke;
            if (awaited.rec) {
                woke = awaited.rec->AwaitChange(mark, wait, &mode);
            } else if (awaited.end) {
                woke = awaited.end->AwaitChange(mark, wait, &mode);
            } else {
                const std::chrono::nanoseconds pass = std::chrono::milliseconds(_XUNITS_POLL_MS);
                wait = wait.count() < 0 ? pass : std::min(wait, pass);
                woke = native::WaitFor(idle, [&] { return idleChanges.load() != mark; }, wait, &mode);
            }
            if (woke == native::Take::eInterrupted) throw nb::python_error();
        }
    } catch (nb::python_error& e) {
        if (IsKBI(e))
            pufum::_BookKBI(FormatText(T::eMisc_Shared_KeyboardInterrupt, HostTextOf(__MSG_PREFIX()),
                                       FormatText(T::eLogMsg_LcManager_TID_069, unitsText)));
        else
            Fatal(EC::VFE_00966);
    }
    nb::list unjoined;
    for (nb::handle u : units) unjoined.append(bTasks_ ? AppTask(u).taskUID() : nb::borrow(u));
    const long long joined = numXU - static_cast<long long>(nb::len(unjoined));
    return nb::make_tuple(joined, nb::len(unjoined) == 0 ? nb::object(nb::none()) : nb::object(unjoined));
}

// =============================================================================================
// Process termination
// =============================================================================================
std::optional<long long> _LcManager::_TerminateProcesses(nb::handle procs_) {
    if (__hpDivBC()) return 0;
    if (!ts_ || *ts_ != S::eFullIPC) return 0;
    if (pufum::_WarnOnDisabledSubsysMP(false, _EGilado::eMisc_Shared_Disabled_Subsys_MP)) return 0;
    nb::list ids = IsNone(procs_) ? nb::list() : nb::list(nb::borrow(procs_));
    for (nb::handle item : ids) {
        if (!IsPositiveInt(item)) {
            gofeze::_LogErrorEC(EC::UE_00256, FormatText(T::eLogMsg_LcManager_TID_072, nb::str(item)));
            return -1;
        }
    }
    std::shared_ptr<_IXProcJoinables> pm = RunningProcessManager();
    if (!pm) {
        Fatal(EC::VFE_00971);
        return -1;
    }
    nb::object lst = pm->_GetJoinableList(nb::len(ids) > 0 ? nb::object(ids) : nb::object(nb::none()));
    if (!PyList_Check(lst.ptr()) || PyList_GET_SIZE(lst.ptr()) == 0) return 0;
    long long count = 0;
    nb::list pids;
    // Every child is sent the termination signal first, so that the children are given their time
    // to end together; each terminate then waits only what is left of it (and kills a child that
    // outlived it).
    std::vector<std::shared_ptr<_XProcessAgent>> agents;
    for (nb::handle item : nb::list(lst)) {
        agents.push_back(_InterfaceOf<_XProcessAgent>(item));
        if (agents.back()) agents.back()->_SignalTermination();
    }
    for (const std::shared_ptr<_XProcessAgent>& a : agents) {
        if (a && a->_Terminate()) ++count;
        pids.append(a ? a->_xprocessPID() : nb::object(nb::none()));
    }
    if (count == 0) return 0;
    gofeze::_LogInfo(FormatText(T::eLogMsg_LcManager_TID_074, nb::len(lst), JoinTexts(pids)));
    return count;
}

}  // namespace tarvikrte
