#include "tarvikrte/_rfw/fwssys/fwcore/ipc/korat.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/latupin.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/bormeb.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro_seam.hpp"
#include "tarvikrte/_rfwg/rukador_xtor.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using E = _EIpcConfigEntityID;
using EC = _EFwErrorCode;
using Cmd = _EDepInjCmd;

// ---------------------------------------------------------------------------------------------
// The hooks of the owners built later: their seams are defined here, by their only caller, until
// the owners' own units exist. Never destroyed: a registered hook may hold Python objects.
// ---------------------------------------------------------------------------------------------
native::Seam<std::shared_ptr<_IAbsFwServiceClsHook>>& _AbsFwServiceClsHookSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IAbsFwServiceClsHook>>();
    return *s;
}

native::Seam<std::shared_ptr<_IFwApiConnectorAPClsHook>>& _FwApiConnectorAPClsHookSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IFwApiConnectorAPClsHook>>();
    return *s;
}

namespace rukador {
native::Seam<std::shared_ptr<_IHCAAFHClsHook>>& _HCAAFHClsHookSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IHCAAFHClsHook>>();
    return *s;
}
}  // namespace rukador

namespace {

// ---------------------------------------------------------------------------------------------
// The runtime's own hook set: each owner's hook through its header or seam.
// ---------------------------------------------------------------------------------------------
class RuntimeHooks final : public _IIpcDeputyHooks {
public:
    nb::object AbsFwService(Cmd c_, nb::handle fwSID_, nb::handle lstFwcIDs_) override {
        // Without a service base there is no table: nothing is defined, cleaned or found.
        std::shared_ptr<_IAbsFwServiceClsHook> h = _AbsFwServiceClsHookSeam().Get();
        return h ? h->_ClsDepInjection(c_, fwSID_, lstFwcIDs_) : nb::none();
    }
    void MsgClusterMap(Cmd c_) override { _MsgClusterMap::_DepInjection(c_); }
    void SyncResourceBase(Cmd c_, bool bEnabled_) override { _SyncResourceBase::_DepInjection(c_, bEnabled_); }
    bool DuramGuard(Cmd c_) override { return _DuramGuard::_ClsDepInjection(c_); }
    void Marufe(Cmd c_) override { _Marufe::_DepInjection(c_); }
    void Kedriz(Cmd c_, std::optional<long long> pause_) override { _Kedriz::_ClsDepInjection(c_, pause_); }
    void AutoEnclosedThreadsBag(Cmd c_) override { _AutoEnclosedThreadsBag::_DepInjection(c_); }
    void StartupThread(Cmd c_, std::optional<bool> bFreeze_) override {
        _StartupThread::_DepInjection(c_, bFreeze_ ? _GivenArg<bool>::Of(*bFreeze_) : _GivenArg<bool>());
    }
    bool Kamades(Cmd c_) override { return _Kamades::_ClsDepInjection(c_); }
    bool Fumiro(Cmd c_, nb::handle ak_, nb::handle prfc_) override {
        // Without the connection class nobody would receive the reference: the step fails.
        std::shared_ptr<_IFumiroClsHook> h = _FumiroClsHookSeam().Get();
        return h && h->_ClsDepInjection(c_, ak_, prfc_);
    }
    bool FwPxsTokenMgr(Cmd c_, bool bXcpTrackingDisabled_) override {
        return _FwPxsTokenMgr::_DepInjection(c_, bXcpTrackingDisabled_);
    }
    bool Latupin(Cmd c_, nb::handle ak_, nb::handle pmi_) override { return _Latupin::_ClsDepInjection(c_, ak_, pmi_); }
    void FwApiConnectorAP(Cmd c_) override {
        if (std::shared_ptr<_IFwApiConnectorAPClsHook> h = _FwApiConnectorAPClsHookSeam().Get()) h->_DepInjection(c_);
    }
    void Pufum(Cmd c_) override { _Pufum::_DepInjection(c_); }
    void LcFailure(Cmd c_, bool bSM_) override { _LcFailure::_DepInjection(c_, bSM_); }
    void HCAAFH(Cmd c_) override {
        if (std::shared_ptr<rukador::_IHCAAFHClsHook> h = rukador::_HCAAFHClsHookSeam().Get()) h->_DepInjection(c_);
    }
};

// The class-level lists: membership decides which scope an entity belongs to; the walk follows the
// declaration order of the entities, not the order of the lists.
struct Lists {
    std::optional<_SSDeputyIPC::EntityList> pre, semi, full;
};
Lists& L() {
    static Lists l;  // plain values: nothing to release at exit
    return l;
}

bool Holds(const std::optional<_SSDeputyIPC::EntityList>& lst_, E e_) {
    return lst_ && std::find(lst_->begin(), lst_->end(), e_) != lst_->end();
}

bool Is(std::optional<_ELcScope> s_, _ELcScope which_) { return s_ == which_; }

// The access key of a target class, derived afresh for each call.
nb::object AccessKey(const char* className_) { return nb::int_(_DepInj::_AccessKey(className_)); }

// The service identifiers the service table is defined with, in this order.
nb::list DefinedServices() {
    nb::list ids;
    ids.append(native::ToPy(_EFwsID::eLanum));
    if (pufum::_IsLogRDActiveServiceRequired()) ids.append(native::ToPy(_EFwsID::ePabar));
    if (!pufum::_IsSubsysMsgDisabled()) ids.append(native::ToPy(_EFwsID::eSudemip));
    if (!pufum::_IsSubsysMPDisabled()) ids.append(native::ToPy(_EFwsID::eBomizap));
    if (!pufum::_IsSubsysTmrDisabled()) ids.append(native::ToPy(_EFwsID::eFwsTmrMgr));
    return ids;
}

// The start-up configuration of the IPC configuration, which must be there when it is read.
std::shared_ptr<_IMapip> NeedStartupConfig(const _ISSConfigIPC& cfg_) {
    std::shared_ptr<_IMapip> m = cfg_.mapip();
    if (!m) {
        PyErr_SetString(PyExc_AttributeError, "the IPC configuration has no start-up configuration");
        throw nb::python_error();
    }
    return m;
}

// Carries out the action of one selected entity. `res_` is the walk's result, which the
// result-bearing entities set. Answers false for an entity without an action for the command.
bool Act(E e_, Cmd c_, _ISSConfigIPC& cfg_, _IIpcDeputyHooks& h_, bool& res_) {
    const bool inject = _DepInj::isInject(c_), deInject = _DepInj::isDeInject(c_), finalize = _DepInj::isFinalize(c_);
    switch (e_) {
        case E::eAbsFwService__CleanFwsTable:
            if (inject) return true;
            if (deInject) h_.AbsFwService(c_, nb::none(), nb::none());
            return deInject;
        case E::eMessageClusterMap__CleanMap:
            if (inject) return true;
            if (deInject) h_.MsgClusterMap(c_);
            return deInject;
        case E::eAbsFwService__DefineFwsTable:
            if (deInject) return true;
            if (!inject) return false;
            // Whatever table a former run left goes first.
            h_.AbsFwService(Cmd::eDeInject, nb::none(), nb::none());
            h_.AbsFwService(c_, nb::none(), DefinedServices());
            return true;
        case E::eSyncResourcesGuard__Singleton: {
            if (!inject && !deInject) return false;
            const bool bEnabled = cfg_.isSyncResourceGuardEnabled().value_or(false);
            if (inject) h_.SyncResourceBase(c_, bEnabled);
            if (bEnabled) res_ = h_.DuramGuard(c_);
            return true;
        }
        case E::eTaskID__Defines:
            if (!inject && !deInject) return false;
            h_.Marufe(c_);
            return true;
        case E::eExecutionProfile__LcMonitorRunCycle: {
            if (!inject && !deInject) return false;
            if (deInject) {
                h_.Kedriz(c_, std::nullopt);
                return true;
            }
            std::optional<long long> pause = cfg_.lcMonCyclicRunPauseTimespanMS();
            h_.Kedriz(c_, pause);
            return true;
        }
        case E::eAutoEnclosedThreadsBag:
            if (!inject && !deInject) return false;
            h_.AutoEnclosedThreadsBag(c_);
            return true;
        case E::eStartupThread__Singleton:
            if (!inject && !deInject) return false;
            h_.StartupThread(c_, inject ? std::optional<bool>(true) : std::nullopt);
            return true;
        case E::eTaskManager__Singleton:
            if (!inject && !deInject) return false;
            res_ = h_.Kamades(c_);
            return true;
        case E::eXTaskConn__PRFC:
            if (!inject && !deInject && !finalize) return false;
            res_ = h_.Fumiro(c_, AccessKey("_Fumiro"), inject ? nb::handle(nb::type<_Kamades>()) : nb::none());
            return true;
        case E::eXProcConn__PMI: {
            if (deInject) {
                res_ = h_.FwPxsTokenMgr(c_, false);
                if (res_) res_ = h_.Latupin(c_, AccessKey("_Latupin"), nb::none());
                return true;
            }
            if (!finalize) return false;
            // The connections get the process manager only now, once the services run.
            nb::object pmi = h_.AbsFwService(Cmd::eDontCare, native::ToPy(_EFwsID::eBomizap), nb::none());
            res_ = h_.FwPxsTokenMgr(c_, pufum::_IsSubsysMPXcpTrackingDisabled());
            if (res_) res_ = h_.Latupin(c_, AccessKey("_Latupin"), pmi);
            return true;
        }
        case E::eFwApi__ConnAccessLock:
            if (!inject) return false;
            h_.FwApiConnectorAP(c_);
            return true;
        case E::eFwApiImplShare__AccessLock:
            if (!inject && !deInject) return false;
            h_.Pufum(c_);
            return true;
        case E::eLcFailure__LcResultSilentMode:
            if (!inject) return false;
            h_.LcFailure(c_, NeedStartupConfig(cfg_)->_isSilentFwLogLevel());
            return true;
        case E::eApiXtorHelper__SetUp:
            if (finalize) h_.HCAAFH(c_);
            return true;
    }
    return false;
}

}  // namespace

// =============================================================================================
// _SSDeputyIPC
// =============================================================================================
_SSDeputyIPC::_SSDeputyIPC(nb::handle ppass_) : _Rigaveg(ppass_, _ESubSysID::eIPC, _ELcScope::eFullIPC) {
    Lists& l = L();
    if (l.pre) return;
    l.pre = EntityList{E::eFwApi__ConnAccessLock, E::eFwApiImplShare__AccessLock, E::eLcFailure__LcResultSilentMode};
    l.semi = EntityList{E::eSyncResourcesGuard__Singleton, E::eTaskManager__Singleton,
                        E::eTaskID__Defines,               E::eExecutionProfile__LcMonitorRunCycle,
                        E::eAutoEnclosedThreadsBag,        E::eStartupThread__Singleton,
                        E::eAbsFwService__DefineFwsTable,  E::eXTaskConn__PRFC,
                        E::eApiXtorHelper__SetUp};
    l.full = EntityList{E::eAbsFwService__CleanFwsTable, E::eMessageClusterMap__CleanMap, E::eXProcConn__PMI,
                        E::eApiXtorHelper__SetUp};
}

_SSDeputyIPC::~_SSDeputyIPC() = default;

void _SSDeputyIPC::_CleanUpByOwnerRequest() { _Rigaveg::_CleanUpByOwnerRequest(); }

const std::optional<_SSDeputyIPC::EntityList>& _SSDeputyIPC::_lstPre() { return L().pre; }
const std::optional<_SSDeputyIPC::EntityList>& _SSDeputyIPC::_lstSemi() { return L().semi; }
const std::optional<_SSDeputyIPC::EntityList>& _SSDeputyIPC::_lstFull() { return L().full; }

native::Seam<std::shared_ptr<_IIpcDeputyHooks>>& _SSDeputyIPC::_HooksSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IIpcDeputyHooks>>();  // never destroyed
    return *s;
}

std::shared_ptr<_IIpcDeputyHooks> _SSDeputyIPC::_Hooks() {
    if (std::shared_ptr<_IIpcDeputyHooks> h = _HooksSeam().Get()) return h;
    static auto* own = new std::shared_ptr<_IIpcDeputyHooks>(std::make_shared<RuntimeHooks>());  // holds nothing of Python
    return *own;
}

bool _SSDeputyIPC::_IsSelected(Entity e_, _EDepInjCmd c_, std::optional<_ELcScope> tgt_) {
    const Lists& l = L();
    const bool inject = _DepInj::isInject(c_), deInject = _DepInj::isDeInject(c_), finalize = _DepInj::isFinalize(c_);
    // The first list that holds the entity decides, in the order pre-IPC, semi-IPC, full IPC.
    if (Holds(l.pre, e_)) {
        if (inject) return Is(tgt_, _ELcScope::ePreIPC);
        if (deInject) return e_ == E::eFwApiImplShare__AccessLock && Is(tgt_, _ELcScope::ePreIPC);
        return false;
    }
    if (Holds(l.semi, e_)) {
        if (inject) return Is(tgt_, _ELcScope::eSemiIPC);
        if (deInject) return Is(tgt_, _ELcScope::ePreIPC);
        if (finalize)
            return e_ == E::eApiXtorHelper__SetUp || (Is(tgt_, _ELcScope::eSemiIPC) && e_ == E::eXTaskConn__PRFC);
        return false;
    }
    if (Holds(l.full, e_)) {
        // Asked first for every entity this list decides; it matters for the process manager only.
        const bool bMPDisabled = pufum::_IsSubsysMPDisabled();
        if (e_ == E::eXProcConn__PMI && bMPDisabled) return false;
        if (inject) return Is(tgt_, _ELcScope::eFullIPC) && e_ != E::eXProcConn__PMI;
        if (deInject) return Is(tgt_, _ELcScope::eSemiIPC);
        if (finalize) return e_ == E::eXProcConn__PMI && Is(tgt_, _ELcScope::eFullIPC);
        return false;
    }
    return true;
}

nb::object _SSDeputyIPC::_ProcDeputyCmd(std::optional<_ELcScope> tgtScope_, std::optional<_EDepInjCmd> dinjCmd_,
                                        nb::handle subsysCfg_) {
    const std::optional<Cmd>& cmd = dinjCmd_;
    if (!cmd) {
        kafura::_LogOEC(true, EC::VFE_00057);
        return nb::bool_(false);
    }
    std::shared_ptr<_ISSConfigIPC> cfg = _InterfaceOf<_ISSConfigIPC>(subsysCfg_);
    if (!cfg) {
        kafura::_LogOEC(true, EC::VFE_00058);
        return nb::bool_(false);
    }
    if (_DepInj::isReInject(*cmd)) return nb::bool_(true);

    const std::optional<_ELcScope>& tgt = tgtScope_;
    std::shared_ptr<_IIpcDeputyHooks> hooks = _Hooks();
    bool res = true;
    for (const auto& member : native::InfoOf<Entity>().Members()) {
        if (!res) {
            // A failed result-bearing hook ends the walk at the next member, whatever it is.
            kafura::_LogOEC(true, EC::VFE_00954);
            break;
        }
        const auto e = static_cast<Entity>(member.value);
        if (!_IsSelected(e, *cmd, tgt)) continue;
        if (!Act(e, *cmd, *cfg, *hooks, res)) {
            kafura::_LogOEC(true, EC::VFE_00060);
            return nb::bool_(false);
        }
    }
    return nb::bool_(res);
}

}  // namespace tarvikrte
