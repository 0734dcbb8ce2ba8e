#include "tarvikrte/_rfw/fwssys/fwcore/lc/konuko.hpp"

#include <string_view>

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/fukud.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using S = _EKonukoState;

void Book(EC code_) { _LcFailure::CheckSetLcSetupFailure(native::ToPy(code_), nb::none(), false); }

// "Not set yet" of the process-wide minimum offset.
constexpr long long NO_OFFSET = -1;
std::atomic<long long> g_minOffset{NO_OFFSET};

// A time alert of `ms_` milliseconds, its span read from a temporary timeout as the time
// utilities give it.
std::shared_ptr<_TimeAlert> NewAlert(long long ms_) {
    _TimeoutPtr to = _Timeout::CreateTimeoutMS(ms_);
    std::int64_t ns = ms_ * native::TICKS_PER_MSECOND;
    if (to) {
        if (std::optional<std::int64_t> v = to->toNSec()) ns = *v;
        to->CleanUp();
    }
    return std::make_shared<_TimeAlert>(ns);
}

// The host semaphore type the start protocol uses (looked up once, kept for the process).
native::HostRef g_semaphoreClass{native::HostRef::kOnFirstUse, "threading", "Semaphore"};

// A strict integer (bool excluded).
bool IsStrictInt(nb::handle v_) { return native::IsInt(v_) && !PyBool_Check(v_.ptr()); }

// The host's low-level thread start (no thread object, no Python code of its own).
native::HostRef g_startNewThread{"_thread", "start_new_thread"};

// One start of a host thread on a helper thread: written by the helper with the GIL held, read by
// the starter once `done` is set.
struct AsideStart {
    std::atomic<bool> done{false};
    native::WaitQueue q;
    std::optional<nb::python_error> error;
};

// Starts the host thread `thread_` through the host's start, which runs on a helper thread of the
// host's low-level kind while the calling thread waits for it without the GIL, woken when the start
// has returned. The host's start runs Python code that waits for the new thread to run; on the main
// thread a Ctrl-C could land anywhere in that code, also where it leaves one of the host's locks
// held (the new thread then blocks for ever before it runs) or reports an error for a thread that
// runs. The helper gets no signals: the start is never cut short. The calling thread's interrupts
// meanwhile go to `keep_`; without it the first is raised once the start has returned. An error of
// the host's start is raised in the calling thread.
void StartAside(const HostThread& thread_, const std::function<void(nb::python_error&)>& keep_) {
    auto st = std::make_shared<AsideStart>();
    nb::object body = nb::cpp_function([st, thread = thread_]() {
        try {
            _Marufe::_StartHThread(thread, true);
        } catch (nb::python_error& e) {
            st->error.emplace(std::move(e));
        } catch (...) {
            PyErr_SetString(PyExc_RuntimeError, "the host thread could not be started");
            st->error.emplace();
        }
        st->done.store(true, std::memory_order_release);
        st->q.WakeAll();
    });
    g_startNewThread()(body, nb::tuple());
    std::optional<nb::python_error> first;
    while (native::WaitFor(st->q, [&st] { return st->done.load(std::memory_order_acquire); },
                           std::chrono::nanoseconds(-1)) == native::Take::eInterrupted) {
        nb::python_error e;
        if (keep_) keep_(e);
        else if (!first) first.emplace(std::move(e));
    }
    if (st->error) throw nb::python_error(std::move(*st->error));
    if (first) throw nb::python_error(std::move(*first));
}

// An error log that is taken care of without a failure booking.
void Dismiss(const std::shared_ptr<_Zarlez>& log_) {
    if (log_) {
        log_->_UpdateErrorImpact(_EErrorImpact::eNIByOwnerCondition);
        log_->CleanUp();
    }
}

// Whether the framework main task of the block no longer runs. Once the coordinated shut-down is
// enabled the block's recorded state stays as it was, so a task that ended since is seen by its
// cease part (deceased) or by its host thread.
bool MainTaskGone(const std::shared_ptr<_LcTLB>& main_) {
    if (!main_ || !main_->isRunning()) return true;
    if (std::shared_ptr<_LcCeaseTLB> c = main_->lcCeaseTLB(); c && c->_isDeceased()) return true;
    std::shared_ptr<_AbsKozofu> task = main_->_taskInstance().task();
    return task && !task->isAlive();
}

// Whether the framework main task is past the point where it opens the gates it manages: it opens
// them from its prepare-ceasing step only, so a cease part that is ending (where an aborted main
// task starts its walk) or deceased leaves a closed gate closed for good, while its cease walk may
// still count its life signs.
bool MainTaskPastGates(const std::shared_ptr<_LcTLB>& main_) {
    std::shared_ptr<_LcCeaseTLB> c = main_ ? main_->lcCeaseTLB() : nullptr;
    return c && (c->_isEndingCease() || c->_isDeceased());
}

}  // namespace

// =============================================================================================
// The handshake's semaphore
// =============================================================================================
HostSemaphore::HostSemaphore(nb::handle sem_) {
    if (sem_.is_valid() && !sem_.is_none()) o_ = nb::borrow(sem_);
}

bool HostSemaphore::isSemaphore() const { return !isNone() && native::IsInstanceOf(o_, g_semaphoreClass()); }

HostSemaphore HostSemaphore::New() { return HostSemaphore(g_semaphoreClass()(0)); }

void HostSemaphore::TryTake() const {
    if (!isNone()) o_.attr("acquire")(false);
}

void HostSemaphore::Give() {
    HostSemaphore s = std::exchange(*this, HostSemaphore());
    if (!s.isNone()) s.o_.attr("release")();
}

void HostSemaphore::Release() noexcept { _ReleasePyRefs({&o_}); }

int HostSemaphore::Visit(visitproc visit, void* arg) const {
    Py_VISIT(o_.ptr());
    return 0;
}

void HostSemaphore::Drop() { native::GcDrop(o_); }

// =============================================================================================
// Alive-watch record
// =============================================================================================
_LcMonData::_LcMonData(std::optional<long long> lcMonAACThreshold_) : trsh_(lcMonAACThreshold_) {}

_LcMonData::~_LcMonData() = default;

void _LcMonData::_Update(std::optional<bool> bSDEnabled_, std::optional<_ELcSDRequest> curSDPh_,
                         std::optional<long long> aliveCtr_) {
    bS_ = bSDEnabled_;
    csdph_ = curSDPh_;
    ac_ = aliveCtr_;
}

void _LcMonData::_CleanUp() {
    ac_.reset();
    bS_.reset();
    aac_.reset();
    trsh_.reset();
    csdph_.reset();
}

// =============================================================================================
// Construction
// =============================================================================================
// Whether another guard is registered is decided before the interface's constructor runs: a guard
// refused because another one is registered never registers itself.
_Konuko::_Konuko(nb::handle ppass_) : _Konuko(ppass_, !_IKonuko::_sgltn()) {}

_Konuko::_Konuko(nb::handle ppass_, bool bRegister_) : _IKonuko(ppass_, bRegister_), bRegistered_(bRegister_) {}

_Konuko::~_Konuko() {
    h_.Release();
    s_.Release();
}

_PyOwned<_Konuko> _Konuko::_Create(nb::handle ppass_, const std::shared_ptr<_TILcManager>& zubesaTIF_) {
    _PyOwned<_Konuko> guard = _PyOwned<_Konuko>::New(ppass_);
    guard->_Init(zubesaTIF_);
    return guard;
}

void _Konuko::Unregister() {
    if (_IKonuko::_sgltn().get() == this) _IKonuko::_SetSgltn({});
    bRegistered_ = false;
}

void _Konuko::_Init(const std::shared_ptr<_TILcManager>& zubesaTIF_) {
    if (bInit_) return;
    bInit_ = true;
    if (!bRegistered_) {
        // Holds nothing and never becomes valid: it counts as cleaned up, like every refused guard.
        _MarkCleanedUp();
        kafura::Fatal(EC::FE_LCSF_039);
        Book(EC::FE_LCSF_039);
        return;
    }
    if (!zubesaTIF_) {
        CleanUpByOwnerRequest(_myPPass());
        Unregister();
        kafura::Fatal(EC::FE_LCSF_040);
        Book(EC::FE_LCSF_040);
        return;
    }
    _PyOwned<_Tekuse> st = _PyOwned<_Tekuse>::New(_myPPass());
    if (!st || !st->_isLcIdle() || !_LcFailure::IsLcErrorFree()) {
        if (st) st->CleanUpByOwnerRequest(_myPPass());
        CleanUpByOwnerRequest(_myPPass());
        Unregister();
        if (_LcFailure::IsLcErrorFree()) {
            kafura::Fatal(EC::FE_LCSF_041);
            Book(EC::FE_LCSF_041);
        }
        return;
    }
    f_.store(__DEFAULT_RUN_CYCLE_LOOP_TIMESPAN_MS);
    l_.Make(native::LockRow::eLcGuard);
    st_.SetPy(st.object());
    mi_.Set(zubesaTIF_);
    SetState(S::eInitialized);
    md_.SetPy(_NewInstance<_LcMonData>(std::optional<long long>(__LC_MON_ALIVE_ALARM_COUNTER_THRESHOLD)));
    a_ = NewAlert(__LOG_ALERT_TIMESPAN_MS);
    aa_ = NewAlert(__LOG_ALERT_AA_TIMESPAN_MS);
    if constexpr (__MAX_EXEC_TIME_ALERT_TIMESPAN_MS > 0) am_ = NewAlert(__MAX_EXEC_TIME_ALERT_TIMESPAN_MS);
}

std::optional<long long> _Konuko::__MIN_OFFSET_RELATIVE_TO_LC_MON_CYCLE() {
    long long v = g_minOffset.load(std::memory_order_acquire);
    return v == NO_OFFSET ? std::nullopt : std::optional<long long>(v);
}

std::optional<long long> _Konuko::_MSArg(nb::handle v_) {
    // A value beyond 64 bits is no usable one, like one that is no integer.
    return IsStrictInt(v_) ? native::IntOf<long long>(v_) : std::nullopt;
}

long long _Konuko::_FixMinOffset(std::optional<long long> runPhaseFreqMS_, long long cycleMS_) {
    long long v = g_minOffset.load(std::memory_order_acquire);
    if (v != NO_OFFSET) return v;
    long long offset = 1;
    if (runPhaseFreqMS_ && cycleMS_ > 0 && *runPhaseFreqMS_ >= cycleMS_) offset = *runPhaseFreqMS_ / cycleMS_;
    long long expected = NO_OFFSET;
    g_minOffset.compare_exchange_strong(expected, offset);
    return g_minOffset.load(std::memory_order_acquire);
}

// =============================================================================================
// The state and its writes
// =============================================================================================
std::shared_ptr<_ITekuse> _Konuko::_GGetTekuse(bool bBypassApiLock_) {
    if (__isInvalid()) return nullptr;
    if (bBypassApiLock_) {
        _PyHeld<_Tekuse>::Pin st = st_.pin();
        return st ? _InterfaceOf<_ITekuse>(_PyFaceOf(st.get())) : nullptr;
    }
    native::Hold hold(l_);
    if (!hold.held()) return nullptr;  // cleaned up, also while this call waited
    _PyHeld<_Tekuse>::Pin st = st_.pin();
    return st ? _InterfaceOf<_ITekuse>(_PyFaceOf(st.get())) : nullptr;
}

bool _Konuko::_GSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                      const std::shared_ptr<_IKozofu>& atask_, bool bForeignTask_) {
    if (__isInvalid()) return false;
    if (!lcCID_) return kafura::Fatal(EC::VFE_00348), false;
    const std::optional<bool> flag = bStartStopFlag_.boolValue();
    if (!flag) return kafura::Fatal(EC::VFE_00349), false;
    if (bForeignTask_) return kafura::Fatal(EC::VFE_00350), false;
    native::Hold hold(l_);
    if (!hold.held()) return false;
    _PyHeld<_Tekuse>::Pin st = st_.pin();
    if (!st) return false;
    bool bOK = st->_SetTekuse(_TekuseArgs::Transition(*lcCID_, *flag, atask_));
    if (!bOK) kafura::UserFault(EC::VUE_00030);
    return bOK;
}

bool _Konuko::_GSetLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                             const std::shared_ptr<_IKozofu>& atask_, bool bForeignTask_, bool bSkipReply_,
                             bool bInternalCall_) {
    if (__isInvalid()) return false;
    if (!failedCompID_) return kafura::Fatal(EC::VFE_00351), false;
    if (!std::dynamic_pointer_cast<_FatalLog>(frcError_)) return kafura::Fatal(EC::VFE_00352), false;
    if (bForeignTask_) return kafura::Fatal(EC::VFE_00353), false;
    _ETekuseSetResult res = _ETekuseSetResult::eRefused;
    {
        native::Hold hold(l_);
        if (!hold.held()) return false;
        _PyHeld<_Tekuse>::Pin st = st_.pin();
        if (!st) return false;
        res = st->_SetTekuseResult(_TekuseArgs::Failure(*failedCompID_, frcError_, atask_));
    }
    // A failure after the first one booked is refused without a fault report: the first failure
    // stays the run's.
    if (res == _ETekuseSetResult::eRefusedLaterFailure) return false;
    if (res != _ETekuseSetResult::eApplied) return kafura::UserFault(EC::VUE_00031), false;
    if (!bSkipReply_) {
        nb::object task = tasnan_detail::FaceOf(atask_);
        if (task.is_none()) task = native::OrNone(frcError_->_taskInstance());
        if (_PyHeld<_TILcManager>::Pin mi = mi_.pin())
            mi->_TIFOnLcFailure(tasnan_detail::FaceOf(failedCompID_), tasnan_detail::FaceOf(frcError_), task,
                                !bInternalCall_);
    }
    return true;
}

bool _Konuko::_GSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                      const std::shared_ptr<_IKozofu>& atask_) {
    return _GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_, false);
}

bool _Konuko::_GSetLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                             const std::shared_ptr<_IKozofu>& atask_, bool bSkipReply_, bool bInternalCall_) {
    return _GSetLcFailure(failedCompID_, frcError_, atask_, false, bSkipReply_, bInternalCall_);
}

// =============================================================================================
// The state queries
// =============================================================================================
template <class F>
auto _Konuko::Query(F f_, decltype(f_(std::declval<_Tekuse&>())) invalid_) -> decltype(invalid_) {
    if (__isInvalid()) return invalid_;
    native::Hold hold(l_);
    if (!hold.held()) return invalid_;
    _PyHeld<_Tekuse>::Pin st = st_.pin();
    return st ? f_(*st) : invalid_;
}

// Every task's processing point asks whether a failure is booked after each callback: while the
// state's mask shows none, that answer is given without the two locks (NoFailureBooked).
#define TVK_KONUKO_QUERY_DEFINE_(name)                                        \
    bool _Konuko::name() {                                                    \
        if constexpr (std::string_view(#name) == "hasLcAnyFailureState")     \
            if (NoFailureBooked()) return false;                              \
        return Query([](_Tekuse& s) { return s.name(); }, false);             \
    }
TVK_ITEKUSE_FLAGS(TVK_KONUKO_QUERY_DEFINE_)
#undef TVK_KONUKO_QUERY_DEFINE_

// The state's mask is an atomic that its writers store (release) under the state's lock, and a
// request never takes a failure flag away (it takes away only a started flag). A mask without a
// failure flag read here is the answer of a query made just before a booking in progress took the
// locks: no thread can have heard of that booking yet (it is told once the booking has stored its
// flag, which the acquiring read then sees). A failure flag seen here may belong to a request
// still being checked, which may be taken back: that answer, and a released state, go through the
// locks as before.
bool _Konuko::NoFailureBooked() const {
    if (__isInvalid()) return false;
    _PyHeld<_Tekuse>::Pin st = st_.pin();
    return st && st->_NoFailureFlagNow();
}

_PyOwned<_Butesav> _Konuko::butesav() { return Query([](_Tekuse& s) { return s.butesav(); }, {}); }

bool _Konuko::HasLcCompFRC(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
    return Query([&](_Tekuse& s) { return s.HasLcCompFRC(lcCID_, atask_); }, false);
}

_PyOwned<_Butesav> _Konuko::GetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
    return Query([&](_Tekuse& s) { return s.GetLcCompFrcView(lcCID_, atask_); }, {});
}

bool _Konuko::HasLcCompFRC(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_) {
    return Query([&](_Tekuse& s) { return s.HasLcCompFRC(lcCID_, atask_); }, false);
}

_PyOwned<_Butesav> _Konuko::GetLcCompFrcView(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_) {
    return Query([&](_Tekuse& s) { return s.GetLcCompFrcView(lcCID_, atask_); }, {});
}

// =============================================================================================
// The guard thread
// =============================================================================================
bool _Konuko::_isGRunning() const { return !__isInvalid() && StateIs(S::eRunning); }

void _Konuko::_GSetLcMonitorImpl(const std::shared_ptr<_LcMonitorImpl>& sukigin_) {
    if (sukigin_ && sukigin_->isValid() && !sukigin_->_isDummyMonitor()) m_.Set(sukigin_);
}

void _Konuko::_GUpdateRunCycleLoopTimespanMS(std::optional<long long> rclTSMS_) {
    if (rclTSMS_ && *rclTSMS_ > 0) f_.store(*rclTSMS_);
    else kafura::Fatal(EC::VFE_00347);
}

bool _Konuko::_GStart(const HostSemaphore& semStartStop_, const std::shared_ptr<_ZubesaSetupRunner>& zubesaSetupRunner_,
                      const std::function<void(nb::python_error&)>& keepInterrupt_) {
    std::optional<std::pair<EC, EC>> refusal;
    if (!h_.isNone())
        refusal = {EC::FE_LCSF_042, EC::VFE_00354};
    else if (!semStartStop_.isSemaphore())
        refusal = {EC::FE_LCSF_043, EC::VFE_00355};
    else if (!zubesaSetupRunner_)
        refusal = {EC::FE_LCSF_044, EC::VFE_00356};
    if (refusal) {
        kafura::Fatal(refusal->second);
        Book(refusal->first);
        return false;
    }
    if (__isInvalid()) return false;  // nothing to run a thread for
    const std::optional<std::string> name = GetTextStr(_EGilado::eLogMsg_Konuko_TID_004);
    s_ = semStartStop_;
    // The target holds the guard until the thread's run has ended (the host then drops it).
    nb::object self = _PySelf();
    nb::object target = nb::cpp_function([self]() { nb::cast<_Konuko*>(self)->__RunHThread(); });
    h_ = HostThread(native::ThreadClass()(nb::arg("group") = nb::none(), nb::arg("target") = target,
                                          nb::arg("name") = HostTextOf(name), nb::arg("args") = nb::tuple(),
                                          nb::arg("kwargs") = nb::dict(), nb::arg("daemon") = nb::none()));
    SetState(S::ePendingRun);
    msr_.Set(zubesaSetupRunner_);
    StartAside(h_, keepInterrupt_);
    return _LcFailure::IsLcErrorFree();
}

void _Konuko::ReleaseSemaphore() { s_.Give(); }

void _Konuko::MarkSetupEnded() {
    bSetupEnded_.store(true, std::memory_order_release);
    setupQ_.WakeAll();
}

native::Take _Konuko::_GAwaitSetupEnd() {
    return native::WaitFor(setupQ_, [this] { return bSetupEnded_.load(std::memory_order_acquire); },
                           std::chrono::nanoseconds(-1));
}

void _Konuko::__RunHThread() {
    // However the thread leaves (a set-up that the host ends, say), the starting thread's wait ends.
    struct SetupEnd {
        _Konuko& g;
        ~SetupEnd() { g.MarkSetupEnded(); }
    } setupEnd{*this};
    SetState(S::eRunning);
    if (!SetupStep()) return;
    Loop();
    ReleaseSemaphore();
    if (!__isInvalid()) SetState(S::eDone);
}

bool _Konuko::SetupStep() {
    bool bOK = false;
    _PyHeld<_ZubesaSetupRunner>::Pin msr = msr_.pin();
    if (!msr) {
        Book(EC::FE_LCSF_045);
    } else {
        _PyHeld<_TILcManager>::Pin mi = mi_.pin();
        // The manager's set-up may raise; the start semaphore is given all the same.
        try {
            bool bS = mi && mi->_HMBS(msr->_p(), msr->_a(), msr->_m());
            msr->_SetBS(bS);
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("the life-cycle manager's set-up");
            msr->_SetBS(false);
        }
        bOK = msr->isZubesaSetupRunnerSucceeded() && _LcFailure::IsLcErrorFree();
        if (!bOK) {
            kafura::UserFault(EC::VUE_00032);
            SetState(S::eFailed);
            if (_LcFailure::IsLcErrorFree()) Book(EC::FE_LCSF_046);
        }
    }
    ReleaseSemaphore();
    MarkSetupEnded();
    return bOK;
}

void _Konuko::Loop() {
    while (_isGRunning()) {
        _PyHeld<_LcMonitorImpl>::Pin pin = m_.pin();
        std::shared_ptr<_LcMonitorImpl> mon = pin ? _InterfaceOf<_LcMonitorImpl>(_PyFaceOf(pin.get())) : nullptr;
        _PyHeld<_LcMonData>::Pin md = md_.pin();
        if (mon && md) {
            if (!mon->_isCsdsIdle() && mon->_mainTLB() && mon->_isCsdsByMR()) AliveCheck(mon, *md);
            if (mon->_isCsdsEnabled()) {
                DriveShutdown(mon, *md);
                break;
            }
        }
        _Marufe::SleepMS(f_.load(std::memory_order_relaxed));
    }
}

void _Konuko::AliveCheck(const std::shared_ptr<_LcMonitorImpl>& mon_, _LcMonData& md_) {
    const _LcAliveReading reading = mon_->_GetAliveCounter();
    if (!reading.bEnabled) return;
    if (!reading.counter) {
        kafura::Fatal(EC::VFE_00357);
        return;
    }
    const std::optional<long long> prev = md_.aliveCounter();
    const std::optional<bool> recorded = md_.isShutdownEnabled();
    const bool bInitial = !recorded;
    bool bEnabled = *reading.bEnabled;
    bool bCeasingStart = false;
    if (bInitial) bEnabled = false;
    else bCeasingStart = *recorded != bEnabled && bEnabled;
    md_._Update(bEnabled, reading.phase, reading.counter);
    if (bInitial || bCeasingStart) {
        silent_ = 0;
        md_.setAliveAlarmCounter(0);
        return;
    }
    const bool bWasOn = md_.isAliveAlarmOn();
    const long long offset = _FixMinOffset(mon_->_lcMonRunPhaseFreqMS(), f_.load(std::memory_order_relaxed));
    const long long before = prev.value_or(0);
    // Any growth of the counter is a life sign. A main task whose run-phase period spans `offset`
    // guard cycles leaves that many checks without one while it cycles normally, so only the checks
    // beyond them count towards the alarm (demanding more than `offset` run cycles per guard cycle
    // instead would keep the alarm on for every healthy run, and a single reading of the main
    // task's block as not running would then fail the framework).
    if (*reading.counter > before) {
        silent_ = 0;
        md_.setAliveAlarmCounter(0);
    } else if (++silent_ > offset) {
        md_.CountAlarm();
    }
    if (!md_.isAliveAlarmOn()) return;

    std::shared_ptr<_LcTLB> main = mon_->_mainTLB();
    std::optional<std::int64_t> elapsed = main ? main->elapsedTimeSinceLastUpdate() : std::nullopt;
    bool bFailure = __bSET_LC_FAILURE_UPON_LC_MON_ALIVE_ALARM;
    if (bFailure && !__bIGNORE_MRBL_STATE_UPON_LC_MON_ALIVE_ALARM) bFailure = !(main && main->isRunning());
    if (!bFailure) {
        if (bWasOn && aa_) aa_->_CheckAlert();
        return;
    }
    md_.setAliveAlarmCounter(0);
    std::shared_ptr<_Zarlez> log = _InterfaceOf<_Zarlez>(
        gofeze::_CreateLogImplErrorEC(EC::FE_00376, FormatTextStr(_EGilado::eLogMsg_Konuko_TID_001, elapsed)));
    mon_->_EnableCoordinatedShutdown(false);
    if (mon_->_isCsdsManagedByMR()) {
        Dismiss(log);
        return;
    }
    if (!log) {
        kafura::Fatal(EC::VFE_00358);
        return;
    }
    if (!_GSetLcFailure(_ELcCompID::eBeprak, log, nullptr, false, false, true)) Dismiss(log);
}

void _Konuko::DriveShutdown(const std::shared_ptr<_LcMonitorImpl>& mon_, _LcMonData& md_) {
    md_.setAliveCounter(0);
    _PyHeld<_TILcManager>::Pin mi = mi_.pin();
    auto request = [&](_ELcSDRequest r_) {
        if (mi) mi->_TIFOnLcShutdownRequest(r_);
    };
    std::unique_ptr<_LcSDCoordinator> coord;
    if (!mon_->_hpDivAC()) request(_ELcSDRequest::eRPreShutdown);
    if (mon_->_isCsdsRunning()) {
        if (!mon_->_isCsdsManagedByMR()) {
            coord = std::make_unique<_LcSDCoordinator>(mon_);
            coord->_ExecuteCoordinatedCeasingGate();
            if (mon_->_isCsdsRunning()) coord->_ExecuteCoordinatedPreShutdownGate();
        } else {
            GateWait(mon_, md_, false);
        }
    }
    request(_ELcSDRequest::eRShutdown);
    if (mon_->_isCsdsRunning()) {
        if (coord) {
            coord->_ExecuteCoordinatedShutdownGate();
            gofeze::_LogKPI(GetTextStr(_EGilado::eLogMsg_Konuko_TID_003));
        } else {
            GateWait(mon_, md_, true);
        }
    }
    mon_->_StopCoordinatedShutdown(false);
    if (mi) mi->_TIFFinalizeStopFW(false);
    kafura::_LogNewline();
    kafura::_LogNewline();
    _PyHeld<_Tekuse>::Pin st = st_.pin();
    if (st && !st->isLcStopped())
        _GSetLcOperationalState(_ELcCompID::eZubesa, false, nullptr, false);
}

// The gate wait ends when the gate opens, and also once the task that was to open it never will:
// the alive alarm is on while the main task's block no longer runs (or is gone), or the main task's
// cease walk has passed its prepare-ceasing step with the gate still closed, or the monitor was
// released under the wait (a join that gave the run up releases it while this thread runs on).
void _Konuko::GateWait(const std::shared_ptr<_LcMonitorImpl>& mon_, _LcMonData& md_, bool bPendingShutdownGate_) {
    for (;;) {
        // A monitor released meanwhile (the join gave the run up) has no gate left to open.
        if (!mon_->isValid()) return;
        // Read before the gate: the main runnable opens its gates before its cease part moves on.
        const bool bMainPast = MainTaskPastGates(mon_->_mainTLB());
        bool bOpen = bPendingShutdownGate_ ? mon_->_isCsdsShutdownGateOpened() : mon_->_isCsdsPreShutdownGateOpened();
        if (bOpen || bMainPast) return;
        _Marufe::SleepMS(GATE_POLL_MS);
        const std::optional<long long> prev = md_.aliveCounter();
        const _LcAliveReading reading = mon_->_GetAliveCounter();
        md_._Update(reading.bEnabled, reading.phase, reading.counter);
        const std::optional<long long> now = md_.aliveCounter();
        if (now && prev && *now > *prev)
            md_.setAliveAlarmCounter(0);
        else
            md_.CountAlarm();
        if (md_.isAliveAlarmOn() && MainTaskGone(mon_->_mainTLB())) return;
    }
}

// =============================================================================================
// Stop, join, clean-up
// =============================================================================================
void _Konuko::_GStop(const HostSemaphore& semStartStop_) {
    if (h_.isNone()) return;
    if (!_isGRunning()) return;
    if (!s_.isNone()) return;
    s_ = semStartStop_;
    SetState(S::ePendingStop);
}

std::optional<_EKonukoState> _Konuko::_state() const {
    int v = mst_.load(std::memory_order_acquire);
    if (v == NO_STATE) return std::nullopt;
    return static_cast<S>(v);
}

bool _Konuko::__isGStarted() const {
    std::optional<S> s = _state();
    return !__isInvalid() && s && static_cast<int>(*s) >= static_cast<int>(S::ePendingRun);
}
bool _Konuko::__isGStopped() const { return !__isInvalid() && StateIs(S::eDone); }
bool _Konuko::__isGFailed() const { return !__isInvalid() && StateIs(S::eFailed); }

void _Konuko::_GJoin() {
    if (__isInvalid() || h_.isNone()) return;
    if (!__isGStarted() || __isGStopped() || __isGFailed()) return;
    const HostThread h = h_;  // kept for the join: a clean-up meanwhile drops only the field
    if (h.isAlive() || !StateIs(S::eDone)) _Marufe::JoinPyThread(h);
}

nb::object _Konuko::_ToString(nb::args, nb::kwargs) {
    if (__isInvalid()) return nb::none();
    native::Hold hold(l_);
    if (!hold.held()) return nb::none();
    std::optional<S> s = _state();
    if (!s) return nb::none();
    return HostTextOf(FormatTextStr(_EGilado::eKonuko_ToString_001, tasnan_detail::CompactNameOf(*s)));
}

void _Konuko::_CleanUpByOwnerRequest() {
    if (__isInvalid()) return;
    if (_IKonuko::_sgltn().get() != this) return;
    _IKonuko::_SetSgltn({});
    if (_PyHeld<_LcMonData>::Pin md = md_.pin()) md->CleanUp();
    if (_PyHeld<_Tekuse>::Pin st = st_.pin()) st->CleanUpByOwnerRequest(_myPPass());
    if (_PyHeld<_ZubesaSetupRunner>::Pin msr = msr_.pin()) msr->CleanUp();
    a_.reset();
    f_.store(0);
    const HostThread h = std::exchange(h_, HostThread());
    l_.Drop();
    m_.reset();
    const HostSemaphore s = std::exchange(s_, HostSemaphore());
    aa_.reset();
    am_.reset();
    mi_.reset();
    md_.reset();
    st_.reset();
    msr_.reset();
    mst_.store(NO_STATE);
}

nb::object _Konuko::_Field(const char* name_) {
    const std::string n(name_);
    auto faceOf = [](auto& held) -> nb::object {
        auto pin = held.pin();
        return pin ? _PyFaceOf(pin.get()) : nb::none();
    };
    if (n == "__a") return a_ ? nb::cast(a_) : nb::none();
    if (n == "__aa") return aa_ ? nb::cast(aa_) : nb::none();
    if (n == "__am") return am_ ? nb::cast(am_) : nb::none();
    if (n == "__f") return f_.load() > 0 ? nb::object(nb::int_(f_.load())) : nb::none();
    if (n == "__h") return h_.py();
    if (n == "__s") return s_.py();
    if (n == "__sm") return nb::none();
    if (n == "__l") return l_.IsSet() ? nb::object(nb::bool_(true)) : nb::none();
    if (n == "__m") return faceOf(m_);
    if (n == "__mi") return faceOf(mi_);
    if (n == "__md") return faceOf(md_);
    if (n == "__st") return faceOf(st_);
    if (n == "__msr") return faceOf(msr_);
    if (n == "__mst") {
        std::optional<S> s = _state();
        return s ? native::ToPy(*s) : nb::none();
    }
    return nb::none();
}

int _Konuko::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = h_.Visit(visit, arg)) return r;
    if (int r = s_.Visit(visit, arg)) return r;
    if (int r = m_.Traverse(visit, arg)) return r;
    if (int r = mi_.Traverse(visit, arg)) return r;
    if (int r = md_.Traverse(visit, arg)) return r;
    if (int r = st_.Traverse(visit, arg)) return r;
    if (int r = msr_.Traverse(visit, arg)) return r;
    return _ProtState::_GcTraverse(visit, arg);
}

void _Konuko::_GcClear() {
    const HostThread h = std::exchange(h_, HostThread());
    s_.Drop();
    m_.Clear();
    mi_.Clear();
    md_.Clear();
    st_.Clear();
    msr_.Clear();
    _ProtState::_GcClear();
}

}  // namespace tarvikrte
