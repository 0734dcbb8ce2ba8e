// The life-cycle manager's start: the start-up policy, the start entry with its hand-over to the
// guard thread, the set-up sequence with its scope steps and the monitor and proxy creation.
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa_detail.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/vuslal.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"

namespace tarvikrte {

namespace zubesa_detail {

// The interrupts of one start. A Ctrl-C lands as a KeyboardInterrupt on the main thread, in
// whatever the start is doing there: the host's wait for the guard thread to run, the wait for the
// set-up, a line that goes out, a lock's wait. Once the guard thread runs, the start belongs to the
// run: an interrupt must not leave it half made (the framework's threads running with nobody
// holding the run), so it is booked as the rest of the run books one, kept, and the start goes on
// to its end; the first one kept is then raised to the caller, whose Ctrl-C it is. The booking
// counts it without a line: the interrupt is handed on, and the caller reports it.
class StartInterrupts {
public:
    // Books the interrupt of `e_` and keeps it when it is the first. Another exception that a
    // signal handler raised in a wait of the start (the application's handler) is kept the same
    // way, unbooked.
    void Keep(nb::python_error& e_) {
        if (e_.matches(PyExc_KeyboardInterrupt)) pufum::_BookKBI(nb::none(), true);
        if (!first_) first_.emplace(std::move(e_));
    }
    // Runs `fn_` until it completes: a step that a keyboard interrupt cut short is run again (each
    // such step may be run more than once).
    template <class F>
    void Retry(F fn_) {
        for (;;) {
            try {
                fn_();
                return;
            } catch (nb::python_error& e) {
                if (!IsKBI(e)) throw;
                Keep(e);
            }
        }
    }
    // Runs `fn_` once: a keyboard interrupt ends it (a step that must not run twice).
    template <class F>
    void Once(F fn_) {
        try {
            fn_();
        } catch (nb::python_error& e) {
            if (!IsKBI(e)) throw;
            Keep(e);
        }
    }
    // Runs `fn_` once where the guard thread may run already: whatever it raises is kept (and raised
    // at the start's end), so that the start goes on to its end.
    template <class F>
    void Guarded(F fn_) {
        try {
            fn_();
        } catch (nb::python_error& e) {
            Keep(e);
        }
    }
    // Keeps the interrupt of `e_` that ended the start before the guard thread ran.
    void EndStart(nb::python_error& e_) {
        Keep(e_);
        bEndedStart_ = true;
    }
    // Whether an interrupt ended the start before the run began: there is no result to print.
    bool endedStart() const { return bEndedStart_; }
    // Raises the first interrupt kept, if there is one.
    void RaiseKept() {
        if (!first_) return;
        nb::python_error e = std::move(*first_);
        first_.reset();
        throw e;
    }

private:
    std::optional<nb::python_error> first_;
    bool bEndedStart_ = false;
};

}  // namespace zubesa_detail

namespace {

using namespace zubesa_detail;

void BookIfErrorFree(EC code_, const _LcFailureMsg& msg_ = {}) {
    if (_LcFailure::IsLcErrorFree()) Book(code_, msg_);
}
bool ErrorFree() { return _LcFailure::IsLcErrorFree(); }

// Records `mark_` at the time stamp `usTicks_` (microseconds since the epoch; nothing: now). The
// book is keyed by Python objects (an application may add its own marks): converted here, once.
void AddKpi(const std::shared_ptr<_KpiLogBook>& kpi_, K mark_, std::optional<std::int64_t> usTicks_ = std::nullopt) {
    if (kpi_) kpi_->AddKPI(native::ToPy(mark_), nb::cast(usTicks_));
}

// The KPI line of a time delta: `textID_` formatted with the delta's time parts.
void KpiDeltaLine(const std::shared_ptr<_KpiLogBook>& kpi_, T textID_, K later_, std::optional<K> earlier_) {
    if (!kpi_) return;
    std::optional<_TimeDelta> td = kpi_->GetKpiTimeDelta(native::ToPy(later_),
                                                         earlier_ ? native::ToPy(*earlier_) : nb::none());
    if (!td) return;
    std::optional<_TimeParts> parts = td->timeParts();
    kafura::_LogKPI(FormatText(textID_, parts ? nb::cast(*parts) : nb::object(nb::none())), true);
    td->CleanUp();
}

// The fixed message of every failure of the start-up policy's creation, held as the hexadecimal
// digits of its UTF-8 bytes.
constexpr std::string_view STARTUP_FAILURE_ERR_MSG_HEX =
    "456e636f756e746572656420736576657265206572726f72207768696c6520707265706172696e6720666f7220737461727475702e";

std::string StartupFailureMessage() {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < STARTUP_FAILURE_ERR_MSG_HEX.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(STARTUP_FAILURE_ERR_MSG_HEX.substr(i, 2)), nullptr, 16)));
    return bytes;
}

}  // namespace

// =============================================================================================
// Start-up policy creation
// =============================================================================================
std::shared_ptr<_Satuvop> _LcManager::_CreateStartupPolicy(nb::handle ppass_) {
    auto build = [&]() -> std::shared_ptr<_Satuvop> {
        const std::string msg = StartupFailureMessage();
        const _ETextDBCreateStatus st = _Runuti::GetCreateStatus();
        const bool bIdle = st == _ETextDBCreateStatus::eTDBIdle;
        if (!bIdle && st != _ETextDBCreateStatus::eTDBCreated) {
            Book(EC::FE_LCSF_096, msg);
            return nullptr;
        }
        std::shared_ptr<_KpiLogBook> kpi = _KpiLogBook::_CreateStartupKPI(native::ToPy(K::eFwStartRequest));
        if (!kpi || !kpi->isValid()) {
            if (kpi) kpi->CleanUp();
            Book(EC::FE_LCSF_097, msg);
            return nullptr;
        }
        // Made by its Python class, as an application's policy would be: holding it holds its object.
        std::shared_ptr<_Satuvop> sup = _InterfaceOf<_Satuvop>(nb::type<_Satuvop>()(native::OrNone(ppass_)));
        if (!sup || !sup->isValid()) {
            if (sup) sup->CleanUpByOwnerRequest(ppass_);
            Book(EC::FE_LCSF_098, msg);
            return nullptr;
        }
        if (bIdle) {
            _Runuti::_CreateDB(sup->_isReleaseModeEnabled());
            if (_Runuti::GetCreateStatus() != _ETextDBCreateStatus::eTDBCreated) {
                sup->CleanUpByOwnerRequest(ppass_);
                Book(EC::FE_LCSF_099, msg);
                return nullptr;
            }
        }
        auto [firstFetch, created] = _Runuti::_GetDBTimestamps();
        AddKpi(kpi, K::eTextDBFirstFetch, firstFetch);
        AddKpi(kpi, K::eTextDBCreate, created);
        return sup;
    };
    std::shared_ptr<_Satuvop> res = build();
    if (!res) PrintLcResult();
    else _Zusumol::_GetInstance()->_AActivate();
    return res;
}

// =============================================================================================
// The start entry
// =============================================================================================
std::shared_ptr<_FwApiReturnRecord> _LcManager::_CreateZubesa(const std::shared_ptr<_Satuvop>& startupPolicy_,
                                                              nb::handle startOptions_) {
    if (__HMDivDD()) return nullptr;
    StartInterrupts intr;
    std::shared_ptr<_FwApiReturnRecord> res;
    if (!pufum::_GetRteConfig()->_isFrozen())
        Book(EC::FE_LCSF_110, T::eLogMsg_LcManager_TID_027);
    else
        res = CreateAndSetUp(startupPolicy_, startOptions_, intr);
    if (!res) {
        // A start refused before the log reader's hand-over would leave its reports, and the
        // result, in the collecting agent's backlog: they go to the console instead.
        intr.Retry([] {
            std::shared_ptr<_Zusumol> agent = _Zusumol::_GetInstance();
            if (agent->isCollecting())
                agent->_ADeactivate(pufum::_IsLogRDConsoleSinkEnabled(), nb::none(), nb::none());
        });
        if (!intr.endedStart()) intr.Once([] { PrintLcResult(); });
    }
    intr.Retry([&] { _HCLZ::_HMLZBA()->_HMLZBC(!res); });
    intr.RaiseKept();
    return res;
}

std::shared_ptr<_FwApiReturnRecord> _LcManager::CreateAndSetUp(const std::shared_ptr<_Satuvop>& startupPolicy_,
                                                               nb::handle startOptions_, StartInterrupts& intr_) {
    if (__HMDivDD()) return nullptr;
    std::shared_ptr<_KpiLogBook> kpi = _KpiLogBook::_GetStartupKPI();
    const std::shared_ptr<_Satuvop>& sup = startupPolicy_;
    if (!sup || !sup->isValid()) {
        intr_.Once([] { Fatal(EC::VFE_00365); });
        return nullptr;
    }
    if (!kpi || !kpi->isValid()) {
        intr_.Once([] { Fatal(EC::VFE_00366); });
        return nullptr;
    }
    nb::object pass = sup->_myPPass();
    // Kept for the whole start, past the steps that made them (each made by its Python class: holding
    // it holds its Python object).
    std::shared_ptr<_MesovokHistory> xh;
    std::shared_ptr<_LcManager> mgr;
    std::shared_ptr<_ZubesaSetupRunner> r;
    bool bKonukoStarted = false;
    try {
        _LcFailure::_ClearInstance();
        if (std::shared_ptr<_MesovokHistory> old = _LcFailure::_GetMesovokHistory())
            old->CleanUpByOwnerRequest(old->_myPPass());
        xh = _InterfaceOf<_MesovokHistory>(nb::type<_MesovokHistory>()(pass));
        if (!xh->IsLcExecutionStateSet(_Mesovok::Bit(P::ePreConfigPhase))) {
            Book(EC::FE_LCSF_104, T::eLogMsg_LcManager_TID_038);
            xh->CleanUpByOwnerRequest(pass);
            return nullptr;
        }
        _LcFailure::_SetMesovokHistory(xh);

        mgr = _InterfaceOf<_LcManager>(nb::type<_LcManager>()(pass, _PyFaceOf(sup), startOptions_, nb::none()));
        if (!xh->isFailureFree()) {
            mgr->CleanUpByOwnerRequest(pass);
            return nullptr;
        }
        r = _InterfaceOf<_ZubesaSetupRunner>(nb::type<_ZubesaSetupRunner>()(pass, startOptions_, nb::none()));
        // From the guard thread's start on, the interrupts are kept (GuardStartAndHandOver).
        bKonukoStarted = mgr->GuardStartAndHandOver(r, intr_);
    } catch (nb::python_error& e) {
        // Before the guard thread ran nothing of the run runs yet: the start ends here, and what
        // it made goes again (also when an error of the host's ended it).
        const bool bInterrupt = IsKBI(e);
        if (bInterrupt) intr_.EndStart(e);
        ReleaseUnstarted(pass, intr_);
        if (!bInterrupt) throw;
        return nullptr;
    }
    const bool bAsyncSetupOK = bKonukoStarted && _LcFailure::IsSetupPhasePassed() && r &&
                               r->isZubesaSetupRunnerSucceeded() && xh->isFailureFree() &&
                               xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase();
    bool bStopFW = false;
    intr_.Retry([&] { mgr->LogReaderHandOver(bAsyncSetupOK); });
    if (bAsyncSetupOK) {
        bool bPublished = false;
        intr_.Retry([&] { bPublished = mgr->PublishConnector(); });
        if (!bPublished) bStopFW = true;
    }
    std::shared_ptr<_FwApiReturnRecord> res;
    intr_.Retry([&] { res = mgr->EvaluateResult(bAsyncSetupOK); });
    if (!res) bStopFW = true;
    if (bStopFW) {
        // A declined publication is a failed start too: the answer is none after the stop and join.
        res.reset();
        intr_.Once([&] { mgr->__StopFW(true); });
        std::shared_ptr<_LcSDHelper> sdh = mgr->sdh_;
        if (!(sdh && sdh->_isJoinRequestSubmitted())) intr_.Once([&] { mgr->__JoinFW(true); });
        // A set-up that failed before the monitor existed leaves a manager the join does not
        // release: it would stay the singleton and refuse every later start of the process.
        if (__HMDivDD() && mgr == _sgltn()) mgr->ReleaseAfterFailedStart(intr_);
    }
    return res;
}

void _LcManager::ReleaseAfterFailedStart(StartInterrupts& intr_) {
    if (std::shared_ptr<_LcDepManager> d = dm_.get()) {
        // The scope goes back to idle, so that the deputies remove what they injected.
        for (int v = static_cast<int>(__curLcScope()) - 1; v >= static_cast<int>(S::eIdle); --v) {
            intr_.Retry([&] {
                if (v == static_cast<int>(S::ePreIPC) && !__tekuse()->isTaskManagerFailed())
                    __SetLcOpState(_ELcCompID::eTMgr, false);
                d->UpdateLcScope(static_cast<S>(v));
            });
        }
    }
    if (std::shared_ptr<_Konuko> g = gi_.get()) intr_.Retry([&] { g->_GJoin(); });
    intr_.Retry([&] { CleanUpByOwnerRequest(_myPPass()); });
    intr_.Once([] { PrintLcResult(); });
}

void _LcManager::ReleaseUnstarted(nb::handle ppass_, StartInterrupts& intr_) {
    intr_.Retry([&] {
        if (std::shared_ptr<_LcManager> m = _sgltn()) m->CleanUpByOwnerRequest(ppass_);
        // A guard that the manager's construction registered before the interrupt, and that the
        // manager did not take over yet, goes as well.
        if (std::shared_ptr<_Konuko> g = _InterfaceOf<_Konuko>(_IKonuko::_sgltn().object())) g->CleanUpByOwnerRequest(ppass_);
    });
}

bool _LcManager::GuardStartAndHandOver(const std::shared_ptr<_ZubesaSetupRunner>& runner_, StartInterrupts& intr_) {
    s_ = HostSemaphore::New();
    const HostSemaphore sem = s_;
    std::shared_ptr<_Konuko> g = gi_.get();
    // An interrupt that comes while the host starts the guard thread is kept: the start is the
    // run's from there on. One that comes before (in the guard's refusals, say) ends the start.
    const bool bStarted = g && g->_GStart(sem, runner_, [&intr_](nb::python_error& e_) { intr_.Keep(e_); });
    // From here on the guard thread may run: nothing raises out of the hand-over any more.
    if (!bStarted) {
        intr_.Guarded([] { BookIfErrorFree(EC::FE_LCSF_002, T::eLogMsg_LcManager_TID_022); });
        return false;
    }
    // The guard thread gives the semaphore once the set-up has ended, whatever its outcome. The
    // wait releases the GIL and wakes at the give; an interrupt is kept, and the wait goes on.
    while (g->_GAwaitSetupEnd() == native::Take::eInterrupted) {
        nb::python_error e;
        intr_.Keep(e);
    }
    // The give's unit, taken without waiting. The host's take runs Python code that an interrupt
    // could cut anywhere (even with its lock left held), so the signals that came meanwhile are
    // handled first and the take is tried once: nothing takes or gives this semaphore later.
    while (PyErr_CheckSignals() != 0) {
        nb::python_error e;
        intr_.Keep(e);
    }
    intr_.Guarded([&] { sem.TryTake(); });
    if (!g->_isGRunning()) {
        intr_.Guarded([] { BookIfErrorFree(EC::FE_LCSF_065); });
        return false;
    }
    return true;
}

void _LcManager::LogReaderHandOver(bool bSetupOK_) {
    bool bHL = false;
    if (std::shared_ptr<_LcDepManager> d = dm_.get())
        if (std::shared_ptr<_Mapip> cfg = d->fwConfig() ? d->fwConfig().get()->mapip().get() : nullptr)
            bHL = cfg->_isLogHighlightingEnabled();
    std::shared_ptr<_AbsFwService> svc = bSetupOK_ ? __GetLogRDService() : nullptr;
    _Zusumol::_GetInstance()->_ADeactivate(pufum::_IsLogRDConsoleSinkEnabled(), nb::bool_(bHL), _PyFaceOf(svc));
}

bool _LcManager::PublishConnector() {
    if (!xh_ || !xh_->hasPassedSetupPhase() || !xh_->hasReachedRuntimePhase()) return false;
    _FwCNPublishFwApiConnector();
    return true;
}

void _LcManager::RollBackHistory() {
    if (!xh_) return;
    if (xh_->hasReachedRuntimePhase()) xh_->_RemoveExecutionState(_Mesovok::Bit(P::eRuntimePhase), Driver());
    if (xh_->hasPassedMxtStartPhase()) xh_->_RemoveExecutionState(_Mesovok::Bit(P::eMxtStartPassed), Driver());
    if (xh_->hasPassedSetupPhase()) xh_->_RemoveExecutionState(_Mesovok::Bit(P::eSetupPassed), Driver());
}

std::shared_ptr<_FwApiReturnRecord> _LcManager::EvaluateResult(bool bAsyncStartupOK_) {
    std::shared_ptr<_MesovokHistory> xh = xh_;
    if (!xh) return nullptr;
    nb::object xhFace = _PyFaceOf(xh);
    const bool bPhasesOK = xh->hasPassedSetupPhase() && xh->hasReachedRuntimePhase() && !xh->hasPassedMxtStartPhase();
    if (bAsyncStartupOK_) {
        if (xh->isFailureFree() && bPhasesOK) return std::make_shared<_FwApiReturnRecord>(m_, HostSemaphore());
        RollBackHistory();
        if (ErrorFree()) {
            const std::optional<std::string> msg = FormatTextStr(T::eLogMsg_LcManager_TID_041, TextBytesOf(nb::str(xhFace)));
            Book(EC::FE_LCSF_107, msg);
            if (xh->isFailureFree()) Book(EC::FE_LCSF_004, msg);
        }
        return nullptr;
    }
    if (!xh->isFailureFree()) return nullptr;
    if (bPhasesOK) return nullptr;
    RollBackHistory();
    Book(EC::FE_LCSF_003, FormatTextStr(T::eLogMsg_LcManager_TID_040, TextBytesOf(nb::str(xhFace))));
    return nullptr;
}

bool _LcManager::_HMBS(nb::handle ppass_, nb::handle startOptions_, nb::handle mainXT_) {
    // A set-up that raises is a failed set-up: the guard then books its failure and gives the start
    // semaphore as after any other failed set-up, so the starting thread never waits for ever.
    try {
        return __SetUp(ppass_, startOptions_, _HeldXTask::FromPython(mainXT_));
    } catch (nb::python_error& e) {
        nb::object text = nb::str(e.value());
        e.restore();
        PyErr_Clear();
        kafura::_LogUrgentWarning(FormatText(T::eLogMsg_LcManager_TID_040, text), true);
        return false;
    }
}

// =============================================================================================
// The set-up sequence
// =============================================================================================
bool _LcManager::__SetUp(nb::handle ppass_, nb::handle startOptions_, const _HeldXTask& mainXT_) {
    return SetUpDriver(ppass_, startOptions_, mainXT_);
}

bool _LcManager::SetUpDriver(nb::handle ppass_, nb::handle startOptions_, const _HeldXTask& mainXT_) {
    if (_LcFailure::IsLcNotErrorFree()) {
        Book(EC::FE_LCSF_059);
        return false;
    }
    if (!xh_ || !xh_->IsLcExecutionStateSet(_Mesovok::Bit(P::ePreConfigPhase))) {
        Book(EC::FE_LCSF_060);
        return false;
    }
    AddPhase(P::eConfigPhase);
    const S tgtScope = _LcConfig::GetTargetScope();
    nb::object lcdm = nb::type<_LcDepManager>()(native::OrNone(ppass_), sup_.face(), gi_.face(),
                                                 native::OrNone(startOptions_));
    std::shared_ptr<_LcDepManager> d = _InterfaceOf<_LcDepManager>(lcdm);
    bool res = ErrorFree() && d && d->lcScope() && *d->lcScope() == S::ePreIPC && __SetLcOpState(_ELcCompID::eZubesa, true);
    if (!res) {
        if (ErrorFree())
            Book(EC::FE_LCSF_102, FormatTextStr(T::eLogMsg_LcManager_TID_013, GetTextStr(T::eMisc_Async)));
        if (d) d->CleanUpByOwnerRequest(ppass_);
        return false;
    }
    std::optional<long long> rclTSMS;
    if (auto* sup = _SSConfigSupervisor::_SgltnSeam().Get())
        if (std::shared_ptr<_SSConfigIPC> ipc = sup->_ipcConfig()) rclTSMS = ipc->konukoRunCycleLoopTimespanMS();
    if (std::shared_ptr<_Konuko> g = gi_.get()) g->_GUpdateRunCycleLoopTimespanMS(rclTSMS);
    m_ = mainXT_;
    dm_.SetPy(lcdm);
    ts_ = tgtScope;

    std::shared_ptr<_Konuko> g = gi_.get();
    res = BoostStep() && ErrorFree() && Has(dm_) && g && g->isLcCoreOperable();
    if (!res) {
        BookIfErrorFree(EC::FE_LCSF_061);
    } else {
        AddKpi(kpi_, K::eLcBoostEnd);
        AddKpi(kpi_, K::eLcCustomSetupStart);
        AddPhase(P::eCustomSetupPhase);
        std::shared_ptr<_Sizerim> p = pi_.get();
        res = p && p->_PxyFinalizeSetup() && ErrorFree();
        if (!res) BookIfErrorFree(EC::FE_LCSF_062);
        else res = __UpdateScope(__curLcScope(), *ts_, false, true);
    }
    if (!res) {
        BookIfErrorFree(EC::FE_LCSF_109, T::eLogMsg_LcManager_TID_017);
    } else {
        AddKpi(kpi_, K::eLcCustomSetupEnd);
        AddPhase(P::eSetupPassed);
        AddPhase(P::eRuntimePhase);
        std::shared_ptr<_Satuvop> sup = sup_.get();
        if (sup && !sup->_isReleaseModeEnabled()) KpiReport();
        KpiDeltaLine(kpi_, T::eLogMsg_LcManager_TID_004, K::eTextDBCreate, std::nullopt);
        KpiDeltaLine(kpi_, T::eLogMsg_LcManager_TID_018, K::eLcCustomSetupEnd, K::eLcConfigStart);
    }
    const bool bFatalRecorded = kafura::_GetFirstFatalError() != nullptr;
    if (!res && bFatalRecorded && ErrorFree()) Fatal(EC::VFE_00374);
    if (res && bFatalRecorded) Fatal(EC::VFE_00375);
    return res;
}

bool _LcManager::BoostStep() {
    AddKpi(kpi_, K::eLcConfigEnd);
    AddKpi(kpi_, K::eLcBoostStart);
    AddPhase(P::eSemiBoostPhase);
    bool res = SemiIPCStep() && ErrorFree() && xh_ && xh_->IsLcExecutionStateSet(_Mesovok::Bit(P::eSemiBoostPhase));
    if (res) {
        AddPhase(P::eFullBoostPhase);
        res = FullIPCStep() && ErrorFree() && xh_->IsLcExecutionStateSet(_Mesovok::Bit(P::eFullBoostPhase));
    }
    if (res) {
        res = ts_ && __curLcScope() == *ts_;
        if (!res) {
            Book(EC::FE_LCSF_050, FormatTextStr(T::eLogMsg_LcManager_TID_007, TextBytesOf(native::FwCompactName(ts_.value_or(S::eIdle))),
                                               TextBytesOf(native::FwCompactName(__curLcScope()))));
        } else {
            std::shared_ptr<_Sizerim> p = pi_.get();
            res = p && p->_PxyStartBeprak() && ErrorFree();
        }
    }
    if (!res) {
        if (ErrorFree())
            Book(EC::FE_LCSF_051, FormatTextStr(T::eLogMsg_LcManager_TID_008, TextBytesOf(native::FwCompactName(ts_.value_or(S::eIdle))),
                                               TextBytesOf(native::FwCompactName(__curLcScope()))));
        return false;
    }
    if (std::shared_ptr<_Konuko> g = gi_.get()) g->_GSetLcMonitorImpl(mi_.get());
    if (std::shared_ptr<_Kamades> tm = std::dynamic_pointer_cast<_Kamades>(_TBiblumSeam().Get())) tm->_SetLcMonitorImpl(mi_.get());
    return true;
}

// =============================================================================================
// Scope steps
// =============================================================================================
bool _LcManager::__UpdateScope(S srcScope_, S dstScope_, bool bForceReinject_, bool bFinalize_) {
    if (_LcFailure::IsLcNotErrorFree() && !_LcFailure::IsConfigPhasePassed()) return true;
    std::shared_ptr<_LcDepManager> d = dm_.get();
    bool res = true;
    if (srcScope_ == dstScope_) {
        if (bForceReinject_)
            res = d && _ExecCmd::isOK(d->UpdateLcScope(dstScope_, true, false));
        else if (bFinalize_)
            res = d && _ExecCmd::isOK(d->UpdateLcScope(dstScope_, false, true));
    } else {
        const int src = static_cast<int>(srcScope_);
        const bool bDown = static_cast<int>(dstScope_) < src;
        const int next = bDown ? src - 1 : src + 1;
        const bool bStop = bDown && srcScope_ == S::eSemiIPC;
        const bool bStart = !bDown && next == static_cast<int>(S::eSemiIPC);
        if (bStop && !__tekuse()->isTaskManagerFailed()) __SetLcOpState(_ELcCompID::eTMgr, false);
        res = d && _ExecCmd::isOK(d->UpdateLcScope(static_cast<S>(next)));
        if (bStart && res) {
            if (!_TBiblumSeam().Get()) {
                res = false;
                Fatal(EC::VFE_00376);
            } else if (!__SetLcOpState(_ELcCompID::eTMgr, true)) {
                res = false;
                Fatal(EC::VFE_00377);
            }
        }
    }
    if (!res && ErrorFree() && !_LcFailure::IsSetupPhasePassed()) Book(EC::FE_LCSF_063);
    return res;
}

bool _LcManager::SemiIPCStep() {
    const S tgt = _LcConfig::GetTargetScope();
    std::shared_ptr<_ITekuse> st = __tekuse();
    if (static_cast<int>(tgt) < static_cast<int>(S::eSemiIPC) || __curLcScope() != S::ePreIPC || !st->isLcStarted() ||
        st->hasLcAnyFailureState()) {
        Fatal(EC::VFE_00367);
        Book(EC::FE_LCSF_052);
        return false;
    }
    bool res = __UpdateScope(__curLcScope(), ts_.value_or(tgt));
    if (res) {
        st = __tekuse();
        res = __curLcScope() == S::eSemiIPC && st->isLcStarted() && st->isTaskManagerStarted();
        if (!res) {
            Book(EC::FE_LCSF_053);
            Fatal(EC::VFE_00369);
        }
    }
    return res;
}

bool _LcManager::FullIPCStep() {
    const S tgt = _LcConfig::GetTargetScope();
    std::shared_ptr<_ITekuse> st = __tekuse();
    if (!ErrorFree() || tgt != S::eFullIPC || __curLcScope() != S::eSemiIPC || !st->isLcStarted() ||
        !st->isTaskManagerStarted() || st->hasLcAnyFailureState()) {
        if (ErrorFree()) {
            Book(EC::FE_LCSF_056);
            Fatal(EC::VFE_00371);
        }
        return false;
    }
    bool res = __UpdateScope(__curLcScope(), ts_.value_or(tgt));
    st = __tekuse();
    res = res && ErrorFree() && __curLcScope() == S::eFullIPC && st->isLcStarted() && st->isTaskManagerStarted();
    if (!res) {
        if (ErrorFree()) {
            Book(EC::FE_LCSF_057);
            Fatal(EC::VFE_00372);
        }
        return false;
    }
    CreateMonitorAndProxy();
    st = __tekuse();
    res = ErrorFree() && Has(pi_) && st->isLcStarted() && st->isTaskManagerStarted() && st->isBeprakStarted();
    if (!res) {
        BookIfErrorFree(EC::FE_LCSF_058);
        if (Has(pi_)) Fatal(EC::VFE_00373);
    }
    return res;
}

// =============================================================================================
// Monitor and proxy creation, KPI report
// =============================================================================================
void _LcManager::CreateMonitorAndProxy() {
    nb::object pass = _myPPass();
    std::shared_ptr<_LcMonitorImpl> m = _LcMonitorImpl::_Create(pass, rs_, xh_);
    if (!(m && m->isValid() && !m->_isDummyMonitor())) {
        if (m) m->CleanUpByOwnerRequest(pass);
        Book(EC::FE_LCSF_070, T::eLogMsg_LcManager_TID_019);
        return;
    }
    mi_.Set(m);
    std::shared_ptr<_IMapip> startupCfg;
    if (std::shared_ptr<_LcDepManager> d = dm_.get())
        if (std::shared_ptr<_FwConfig> c = d->fwConfig().get()) startupCfg = c->mapip().get();
    nb::object pxy = _Sizerim::_Create(pass, __curLcScope(), gi_.get(), m, startupCfg).object();
    std::shared_ptr<_Sizerim> p = _InterfaceOf<_Sizerim>(pxy);
    bool bDropped = false;
    if (!p || IsNone(p->_PxyGetBiblum())) {
        if (p) p->CleanUpByOwnerRequest(pass);
        bDropped = true;
        if (__tekuse()->isTaskManagerStarted()) __SetLcOpState(_ELcCompID::eTMgr, false);
        BookIfErrorFree(EC::FE_LCSF_071, T::eLogMsg_LcManager_TID_020);
    } else if (!__SetLcOpState(_ELcCompID::eBeprak, true)) {
        p->CleanUpByOwnerRequest(pass);
        bDropped = true;
        BookIfErrorFree(EC::FE_LCSF_001,
                        FormatTextStr(T::eLogMsg_LcManager_TID_021, TextBytesOf(native::FwCompactName(_ELcCompID::eBeprak))));
    }
    if (bDropped) {
        if (std::shared_ptr<_LcMonitorImpl> mm = mi_.get()) mm->CleanUpByOwnerRequest(pass);
        mi_.reset();
    } else {
        pi_.Set(p);
    }
}

void _LcManager::KpiReport(bool bForce_) {
    if (!kpi_ || !kpi_->isValid()) return;
    std::shared_ptr<_Satuvop> sup = sup_.get();
    if (!sup || !sup->isValid()) return;
    if (sup->_isReleaseModeEnabled() && !bForce_) return;
    std::string txt = kpi_->ToString();
    if (txt.empty()) return;
    kafura::_LogKPI(FormatText(T::eLogMsg_LcManager_TID_014, native::Str(txt)), true);
}

}  // namespace tarvikrte
