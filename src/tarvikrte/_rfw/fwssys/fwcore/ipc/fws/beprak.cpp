#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/beprak.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;

void Book(EC code_) { _LcFailure::CheckSetLcSetupFailure(native::ToPy(code_), nb::none(), false); }

std::shared_ptr<_Beprak>& Registered() {
    static auto* s = native::RunSlot(new std::shared_ptr<_Beprak>());  // a forked child forgets it (locks.hpp)
    return *s;
}

}  // namespace

_Beprak::_Beprak() = default;

_Beprak::~_Beprak() = default;

std::shared_ptr<_Beprak> _Beprak::__sgltn() { return Registered(); }

nb::object _Beprak::_Create(std::shared_ptr<_LcMonitorImpl> lcMon_) {
    nb::object obj = _NewInstance<_Beprak>();
    nb::cast<_Beprak*>(obj)->_ConstructBeprak(std::move(lcMon_));
    return obj;
}


void _Beprak::_ConstructBeprak(std::shared_ptr<_LcMonitorImpl> lcMon_) {
    std::optional<std::pair<EC, EC>> early;
    if (__sgltn()) early = {EC::FE_LCSF_010, EC::VFE_00079};
    else if (!lcMon_) early = {EC::FE_LCSF_011, EC::VFE_00080};
    if (early) {
        CleanUp();
        Book(early->first);
        kafura::Fatal(early->second);
        return;
    }
    using F = _ETaskRightFlag;
    const F rights = _TaskRights::_AddKozofuRightFlag(_TaskRights::_KozofuRightDefaultMask(),
                                                      F::eDieXcpTarget | F::eErrorObserver | F::eDieXcpDelegateTarget);
    nb::dict attrs;
    attrs[_AbsFwProfile::_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(rights);
    attrs[_KozofuProfile::KeyOf(_KozofuProfile::Key::eOnSizeBlockingXQueue)] = nb::bool_(false);

    std::optional<EC> code;
    nb::object rbl = _NewInstance<_Lanum>();
    nb::inst_ptr<_Lanum>(rbl)->_ConstructLanum(std::move(lcMon_));
    nb::object prf;
    if (!nb::inst_ptr<_Lanum>(rbl)->_lcMonitorImpl()) {
        rbl = nb::object();  // dropped, not cleaned up
        code = EC::FE_LCSF_012;
    } else {
        prf = _NewInstance<_KozofuProfile>();
        _KozofuProfile::Args pa;
        pa.rbl_ = rbl;
        pa.tpAttrs_ = attrs;
        nb::inst_ptr<_KozofuProfile>(prf)->_Construct(pa);
        if (!nb::inst_ptr<_KozofuProfile>(prf)->isValid()) {
            code = EC::FE_LCSF_013;
        } else {
            _Kozofu::Args ka;
            ka.fwtPrf_ = _TaskProfileArg::Of(native::SharedOf<_KozofuProfile>(prf));
            ka.bBeprak_ = true;
            _Construct(ka);
            if (!nisipi()) {
                code = EC::FE_LCSF_014;
                _Kozofu::_CleanUp();
            }
        }
    }
    if (code) {
        if (prf.is_valid()) _AOCommon::_CleanUpHeld(prf);
        if (rbl.is_valid()) _AOCommon::_CleanUpHeld(rbl);
        Book(*code);
        kafura::Fatal(*code);
        return;
    }
    Registered() = _InterfaceOf<_Beprak>(_PySelf());
    mp_.Set(native::SharedOf<_KozofuProfile>(prf));
    mr_.Set(native::SharedOf<_Lanum>(rbl));
}

bool _Beprak::_StartBeprak(const std::shared_ptr<_BinarySemaphore>& sem) {
    if (!StartTask(sem)) {
        // Refused: nobody will give the semaphore, so it is not waited for.
        kafura::UserFault(EC::VUE_00002);
        return false;
    }
    if (sem) sem->Take();
    if (!isRunning()) {
        kafura::UserFault(EC::VUE_00003);
        return false;
    }
    return true;
}

bool _Beprak::_StopBeprak(const std::shared_ptr<_BinarySemaphore>& semStop_) {
    bool bOK = StopTask(false, semStop_);
    if (!bOK) kafura::UserFault(EC::VUE_00004);
    return bOK;
}

bool _Beprak::_FinalizeCustomSetup() {
    if (!_PcIsSizerimModeNormal()) {
        kafura::Fatal(EC::VFE_00081);
        return false;
    }
    std::shared_ptr<_Lanum> mr = _Runnable();
    if (!mr) {
        kafura::UserFault(EC::VUE_00005);
        return false;
    }
    std::shared_ptr<_Kedriz> card = mr->_xcard();
    const long long periodMS = card && card->runPhaseFreqMS() ? *card->runPhaseFreqMS() : 20;
    // Polls only while the main task runs: a main task that ended will never end the wait.
    while (mr->_isAwaitingCustomSetup() && isRunning()) _Marufe::SleepMS(periodMS);
    bool bDone = !mr->_isAwaitingCustomSetup() && mr->_isCustomSetupDone();
    if (!bDone) kafura::UserFault(EC::VUE_00005);
    return bDone;
}

bool _Beprak::_HandShutdownAction(std::optional<_ELcSDRequest> sdAction_, bool bFailedComp_) {
    std::shared_ptr<_Lanum> mr = _Runnable();
    if (!mr || !mr->_rblType()) return false;
    mr->_OnProcShutdownAction(sdAction_, bFailedComp_);
    return true;
}

bool _Beprak::_ProcShutdownAction(nb::handle sdAction_, nb::handle failedCompID_, nb::handle, nb::handle) {
    _HandShutdownAction(native::MemberOf<_ELcSDRequest>(sdAction_), !IsNone(failedCompID_));
    return false;  // the truth of the action's answer (none), or of the refusal (false)
}

void _Beprak::_CleanUp() {
    std::shared_ptr<_Beprak>& reg = Registered();
    if (reg.get() != this) return;
    const std::shared_ptr<_Beprak> self = std::move(reg);  // let go of once the clean-up is done
    reg.reset();
    _Kozofu::_CleanUp();
    _PyHeld<_Lanum>::Pin mr = mr_.pin();
    _PyHeld<_KozofuProfile>::Pin mp = mp_.pin();
    mr_.reset();
    mp_.reset();
    if (mr) mr->CleanUp();
    if (mp) mp->CleanUp();
}

int _Beprak::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = mp_.Traverse(visit, arg)) return r;
    if (int r = mr_.Traverse(visit, arg)) return r;
    return _Kozofu::_GcTraverse(visit, arg);
}

void _Beprak::_GcClear() {
    mp_.Clear();
    mr_.Clear();
    _Kozofu::_GcClear();
}

}  // namespace tarvikrte
