#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/zizuru.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;

// The services the base knows, in creation order.
constexpr _EFwsID CREATION_ORDER[] = {_EFwsID::ePabar, _EFwsID::eSudemip, _EFwsID::eBomizap, _EFwsID::eFwsTmrMgr};

}  // namespace

native::Seam<_FwsCreator>& _FwsCreatorSeam(_EFwsID fwSID_) {
    static auto* seams = new native::Seam<_FwsCreator>[5];
    return seams[static_cast<int>(fwSID_) - static_cast<int>(_EFwsID::eLanum)];
}

native::Seam<_TimerMgrSink>& _TimerMgrSinkSeam() {
    static auto* s = new native::Seam<_TimerMgrSink>();
    return *s;
}

_Zizuru::_Zizuru() = default;

_Zizuru::~_Zizuru() = default;  // each held service lets go of its Python object as _PyHeld does

_AbsRunnable::MCApiNames _Zizuru::_GetMCApiMNL() {
    MCApiNames names = _AbsFwService::_GetMCApiMNL();
    for (_ERblApiID id : {_ERblApiID::ePrepareCeasing, _ERblApiID::eRunCeaseIteration,
                          _ERblApiID::eProcFwcErrorHandlerCallback, _ERblApiID::eOnRunProgressNotification})
        names->emplace_back(functionName(id));
    return names;
}

void _Zizuru::HandTimerMgr(nb::handle mgr_) {
    if (_TimerMgrSink sink = _TimerMgrSinkSeam().Get()) sink(native::OrNone(mgr_));
}

void _Zizuru::_ConstructZizuru() {
    if (!(_AbsFwService::GetDefinedFwsNum() > 0 && _AbsFwService::IsDefinedFws(_EFwsID::eLanum, true))) {
        kafura::Fatal(EC::VFE_00067);
        return;
    }
    nb::object names = MCApiNamesToPy(_GetMCApiMNL());
    if (_Geziner::_GetNumAttributes(_PySelf(), names, true) != static_cast<long long>(nb::len(names))) {
        kafura::Fatal(EC::VFE_00068);
        return;
    }
    // The run-log alert: three seconds, read from a temporary timeout.
    std::int64_t ns = 3LL * native::TICKS_PER_SECOND;
    if (_TimeoutPtr to = _Timeout::CreateTimeoutSec(3)) {
        if (std::optional<std::int64_t> v = to->toNSec()) ns = *v;
        to->CleanUp();
    }
    const _TimeAlert alert(ns);  // looked at during the set-up only
    _Kedriz::Args cardArgs;
    cardArgs.bLcMonitor_ = true;
    std::shared_ptr<_Kedriz> card = native::SharedOf<_Kedriz>(_NewInstance<_Kedriz>(cardArgs));
    _RblSetUpArgs args;
    args.rblType = _GivenArg<_ERblType>::Of(_ERblType::eBeprakRbl);
    args.runLogAlert = _GivenArg<const _TimeAlert*>::Of(&alert);
    args.txCard = _GivenArg<_Kedriz*>::Of(card.get());
    _ConstructFws(args);
    card->CleanUp();  // the runnable took its own copy
    // The base's own clean-up, whatever the class: the main runnable's clean-up does nothing
    // before its construction ended, which would leave a refused base looking valid.
    std::shared_ptr<_Mutex> md = _GetDataMutex();
    if (!_rblType() || !md) {
        _Zizuru::_CleanUp();
    } else if (!CreateServices()) {
        UndoServices();
        _Zizuru::_CleanUp();
    }
    if (_rblType() != _ERblType::eBeprakRbl) {
        kafura::Fatal(EC::VFE_00069);
        return;
    }
    md_ = std::move(md);
}

bool _Zizuru::CreateServices() {
    if (_AbsFwService::GetDefinedFwsNum() < 2) {
        bA_ = true;
        return true;
    }
    bool bOK = false;
    dc_.emplace();
    for (_EFwsID sid : CREATION_ORDER) {
        if (!_AbsFwService::IsDefinedFws(sid)) continue;
        if (_FwsCreator make = _FwsCreatorSeam(sid).Get()) make();
        std::shared_ptr<_AbsFwService> inst = _AbsFwService::_GetFwsInstance(sid);
        bOK = inst != nullptr;
        if (bOK) bOK = _AbsFwService::IsActiveFws(sid);
        if (bOK) bOK = __AddFws(sid, inst);
        if (!bOK) {
            if (inst) _AOCommon::_CleanUpHeld(_PyFaceOf(inst));
            return false;
        }
    }
    if (bOK) bA_ = true;
    return true;
}

void _Zizuru::UndoServices() {
    if (!dc_ || dc_->empty()) {
        dc_.reset();
        return;
    }
    while (!dc_->empty()) {
        auto last = std::prev(dc_->end());
        const int key = last->first;
        _PyHeld<_AbsFwService>::Pin svc = last->second.pin();
        if (isFwsTmrMgr(static_cast<_EFwsID>(key))) HandTimerMgr(nb::none());
        dc_->erase(last);
        _AOCommon::_CleanUpHeld(_PyFaceOf(svc.get()));
    }
    dc_.reset();
}

bool _Zizuru::__AddFws(std::optional<_EFwsID> sid, const std::shared_ptr<_AbsFwService>& fwc_) {
    if (!sid || !fwc_) return kafura::Fatal(EC::VFE_00077), false;
    if (!dc_) dc_.emplace();
    const int key = static_cast<int>(*sid);
    if (dc_->count(key)) return kafura::Fatal(EC::VFE_00078), false;
    (*dc_)[key].Set(fwc_);
    return true;
}

namespace {
bool Runs(const _PyHeld<_AbsFwService>::Pin& svc_) { return svc_ && svc_->isRunning(); }
}  // namespace

void _Zizuru::SetAwaiting(bool v_) {
    _MutexHold hold(md_);
    if (hold.held()) bA_ = v_;  // not established (or cleaned up): no state to set
}

bool _Zizuru::IsStateEstablished() {
    _MutexHold hold(md_);
    if (!hold.held()) return false;
    return bA_.has_value();
}

std::optional<bool> _Zizuru::_state() const {
    _MutexHold hold(md_);
    if (!hold.held()) return std::nullopt;
    return bA_;
}

bool _Zizuru::_StartFWCs() {
    if (_AbsFwService::GetDefinedFwsNum() < 2) {
        SetAwaiting(false);
        return true;
    }
    bool bOK = false;
    // A copy: the services stay referenced while they start, whatever happens to the dictionary.
    std::vector<std::pair<int, _PyHeld<_AbsFwService>::Pin>> services;
    if (dc_)
        for (auto& [key, held] : *dc_) services.emplace_back(key, held.pin());
    for (auto& [key, s] : services) {
        try {
            bOK = s && s->_Start(nb::steal<nb::args>(PyTuple_New(0)), nb::kwargs());
        } catch (nb::python_error& e) {
            e.restore();
            PyErr_Clear();
        } catch (const std::exception&) {
        }
        if (!bOK) {
            kafura::Fatal(EC::VFE_00075);
            break;
        }
        bOK = Runs(s);
        if (!bOK) {
            kafura::Fatal(EC::VFE_00076);
            break;
        }
        if (isFwsTmrMgr(static_cast<_EFwsID>(key))) HandTimerMgr(_PyFaceOf(s.get()));
    }
    if (!bOK)
        for (auto& [key, s] : services)
            if (Runs(s)) s->_Stop(false, true);
    SetAwaiting(false);
    return bOK;
}

bool _Zizuru::_isAwaitingCustomSetup() {
    if (_isInvalid()) return false;
    _MutexHold hold(md_);
    if (!hold.held()) return false;
    return bA_.value_or(false);
}

// A main runnable that is invalid or whose state is not established has not done its custom
// set-up: its services' start is never reported as done.
bool _Zizuru::_isCustomSetupDone() {
    if (_isInvalid()) return false;
    _MutexHold hold(md_);
    if (!hold.held() || !bA_) return false;
    if (*bA_) return false;
    if (!dc_) return true;
    bool bRuns = false;
    for (auto it = dc_->rbegin(); it != dc_->rend(); ++it) {
        bRuns = Runs(it->second.pin());
        if (!bRuns) break;
    }
    return bRuns;
}

bool _Zizuru::_isCustomSetupFailed() {
    if (_isInvalid() || !IsStateEstablished() || _isAwaitingCustomSetup()) return false;
    return !_isCustomSetupDone();
}

nb::object _Zizuru::_services() const {
    if (!dc_) return nb::none();
    nb::dict d;
    for (auto& [key, svc] : *dc_) d[nb::int_(key)] = svc.face();
    return d;
}

void _Zizuru::_CleanUp() {
    _AbsFwService::_CleanUp();
    {
        _MutexHold hold(md_);
        if (hold.held()) bA_.reset();
    }
    md_.reset();
    std::optional<std::map<int, _PyHeld<_AbsFwService>>> dc = std::move(dc_);
    dc_.reset();
}

int _Zizuru::_GcTraverse(visitproc visit, void* arg) const {
    if (dc_)
        for (auto& kv : *dc_)
            if (int r = kv.second.Traverse(visit, arg)) return r;
    return _AbsRunnable::_GcTraverse(visit, arg);
}

void _Zizuru::_GcClear() {
    if (dc_)
        for (auto& kv : *dc_) kv.second.Clear();
    _AbsRunnable::_GcClear();
}

}  // namespace tarvikrte
