#include "tarvikrte/_rfw/fwssys/fwcore/koriz.hpp"

#include <string>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/korat.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kibmeg.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using T = _ESingleScopeTransID;
using S = _ESubSysID;

namespace {

int Key(T t_) { return static_cast<int>(t_); }

// Raises the look-up error of a step the map does not know.
[[noreturn]] void RaiseNoStep(nb::handle tgtScope_, nb::handle srcScope_) {
    nb::object key = nb::make_tuple(native::OrNone(tgtScope_), native::OrNone(srcScope_));
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw nb::python_error();
}

}  // namespace

const std::vector<_SSDeputySupervisor::TransEntry>& _SSDeputySupervisor::_SINGLE_STEP_TRANS_MAP_TO_SSYS() {
    // Logging first where it is listed, then IPC; the supervisor itself always last.
    static const std::vector<TransEntry> map{
        {Key(T::eIdle_2_PreIPC), {S::eLogging, S::eIPC, S::eSupervisor}},
        {Key(T::ePreIPC_2_SemiIPC), {S::eIPC, S::eSupervisor}},
        {Key(T::eSemiIPC_2_FullIPC), {S::eIPC, S::eSupervisor}},
        {Key(T::eReEnter), {S::eLogging, S::eIPC, S::eSupervisor}},
        {Key(T::ePreIPC_2_Idle), {S::eLogging, S::eSupervisor}},
        {Key(T::eSemiIPC_2_PreIPC), {S::eIPC, S::eSupervisor}},
        {Key(T::eFullIPC_2_SemiIPC), {S::eIPC, S::eSupervisor}},
    };
    return map;
}

native::Seam<_SSDeputySupervisor*>& _SSDeputySupervisor::_SgltnSeam() {
    static auto* s = native::NewRunSeam<_SSDeputySupervisor*>();  // never destroyed
    return *s;
}

native::Seam<_SSDeputySupervisor::DeputyFactory>& _SSDeputySupervisor::_DeputyFactorySeam() {
    static auto* s = new native::Seam<DeputyFactory>();  // never destroyed: a factory may hold Python objects
    return *s;
}

_SSDeputySupervisor::_SSDeputySupervisor(nb::handle ppass_, nb::handle ssysCfgSupv_)
    : _Rigaveg(ppass_, S::eSupervisor, _ELcScope::eFullIPC) {
    // The map exists from the start, so that a clean-up after any later refusal finds it.
    ad_.emplace();
    if (!deputyID()) {
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    if (_SgltnSeam().IsPresent()) {
        CleanUpByOwnerRequest(ppass_);
        kafura::_LogOEC(true, EC::VFE_00001);
        return;
    }
    std::shared_ptr<_SSConfigSupervisor> cfg = _InterfaceOf<_SSConfigSupervisor>(ssysCfgSupv_);
    if (!cfg) {
        CleanUpByOwnerRequest(ppass_);
        kafura::_LogOEC(true, EC::VFE_00002);
        return;
    }
    if (!CreateDeputies()) {
        // Releases the deputies made so far as well.
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    s_.Set(std::move(cfg));
    _SgltnSeam().Register(this);
}

_SSDeputySupervisor::~_SSDeputySupervisor() { _SgltnSeam().Withdraw(this); }

std::shared_ptr<_Rigaveg> _SSDeputySupervisor::MakeDeputy(S id_, nb::handle ppass_) {
    if (DeputyFactory make = _DeputyFactorySeam().Get()) return _InterfaceOf<_Rigaveg>(make(id_, ppass_));
    // Owned by their Python objects, so that the cycle collector sees who holds them.
    if (_SubSys::_isLogging(id_)) return _InterfaceOf<_Rigaveg>(_NewInstance<_SSDeputyLogging>(ppass_));
    if (_SubSys::_isIPC(id_)) return _InterfaceOf<_Rigaveg>(_NewInstance<_SSDeputyIPC>(ppass_));
    return nullptr;
}

bool _SSDeputySupervisor::CreateDeputies() {
    nb::object pass = _myPPass();
    for (const auto& member : native::InfoOf<S>().Members()) {
        const auto id = static_cast<S>(member.value);
        if (_SubSys::_isTLSubsystem(id) || !_SubSys::_isCoreMember(id) || _SubSys::_isSupervisor(id)) continue;
        std::shared_ptr<_Rigaveg> d = MakeDeputy(id, pass);
        if (!d || !d->deputyID()) {
            if (d) d->CleanUpByOwnerRequest(pass);
            break;
        }
        auto held = std::make_shared<_PyHeld<_Rigaveg>>();
        held->Set(std::move(d));
        ad_->emplace_back(member.value, std::move(held));
    }
    if (numSubsystems() == _SubSys::_GetCoreMembersCount() - 1) return true;
    kafura::_LogOEC(true, EC::VFE_00006);
    return false;
}

long long _SSDeputySupervisor::numSubsystems() const {
    if (!deputyID() || !ad_) return 0;
    return static_cast<long long>(ad_->size());
}

int _SSDeputySupervisor::_TransKey(_ELcScope tgtScope_, _ELcScope srcScope_) {
    if (tgtScope_ == srcScope_) return _KEY_BASE;
    const int t = _LcScope::lcTransitionalOrder(tgtScope_), s = _LcScope::lcTransitionalOrder(srcScope_);
    // Down: named by the scope it leaves; up: by the scope it enters.
    return t < s ? -(_KEY_BASE + s) : _KEY_BASE + t;
}

std::shared_ptr<_Rigaveg> _SSDeputySupervisor::HeldDeputy(S id_) const {
    if (!ad_) return nullptr;
    for (const auto& [key, held] : *ad_)
        if (key == static_cast<long long>(id_)) return held ? held->get() : nullptr;
    return nullptr;
}

bool _SSDeputySupervisor::SwitchLcScope(nb::handle tgtScope_, nb::handle srcScope_, bool bForceReinject_,
                                        bool bFinalize_) {
    if (!deputyID()) return false;
    std::optional<_ELcScope> tgt = native::MemberOf<_ELcScope>(tgtScope_);
    std::optional<_ELcScope> src = native::MemberOf<_ELcScope>(srcScope_);
    if (!tgt || !src) RaiseNoStep(tgtScope_, srcScope_);
    const int key = _TransKey(*tgt, *src);
    const std::vector<S>* asked = nullptr;
    for (const auto& [k, lst] : _SINGLE_STEP_TRANS_MAP_TO_SSYS())
        if (k == key) asked = &lst;
    if (asked == nullptr) RaiseNoStep(tgtScope_, srcScope_);

    // What a deputy does may release this deputy or its configuration: both stay for the switch.
    nb::object keepSelf = _PyFace();
    auto cfg = s_.pin();
    for (S id : *asked) {
        // A deputy of the map stays alive for its turn, whatever its update does to the map.
        std::shared_ptr<_Rigaveg> held = _SubSys::_isSupervisor(id) ? nullptr : HeldDeputy(id);
        _Rigaveg* deputy = _SubSys::_isSupervisor(id) ? this : held.get();
        // A walk that stops before a deputy's update answers false: the step is never reported as done.
        if (!deputy || deputy->isDeputyFailed()) {
            kafura::_LogOEC(true, EC::VFE_00003);
            return false;
        }
        nb::object subCfg = cfg ? cfg->GetSubSystemConfig(native::ToPy(id)) : nb::none();
        if (native::IsNone(subCfg)) {
            kafura::_LogOEC(true, EC::VFE_00004);
            return false;
        }
        const bool ok = native::Truth(deputy->ProcLcScopeUpdateRequest(tgt, src, subCfg, bForceReinject_, bFinalize_));
        if (!ok || deputy->isDeputyFailed()) {
            kafura::_LogOEC(true, EC::VFE_00005);
            return false;
        }
    }
    return true;
}

std::vector<std::pair<long long, nb::object>> _SSDeputySupervisor::_DeputyFaces() const {
    std::vector<std::pair<long long, nb::object>> res;
    if (ad_)
        for (const auto& [k, held] : *ad_) res.emplace_back(k, held ? held->face() : nb::none());
    return res;
}

void _SSDeputySupervisor::_CleanUpByOwnerRequest() {
    _SgltnSeam().Withdraw(this);
    if (ad_) {
        nb::object pass = _myPPass();
        // In creation order; each entry leaves the map before its deputy is released.
        auto held = std::move(*ad_);
        ad_.reset();
        for (auto& [k, h] : held)
            if (h && *h) {
                auto pin = h->pin();
                pin->CleanUpByOwnerRequest(pass);
            }
    }
    s_.reset();
    _Rigaveg::_CleanUpByOwnerRequest();
}

nb::object _SSDeputySupervisor::_ToString(nb::args, nb::kwargs) { return native::Str(_CommonDefines::_STR_EMPTY); }

int _SSDeputySupervisor::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Rigaveg::_GcTraverse(visit, arg); r != 0) return r;
    if (int r = s_.Traverse(visit, arg); r != 0) return r;
    if (ad_)
        for (const auto& [k, h] : *ad_)
            if (h)
                if (int r = h->Traverse(visit, arg); r != 0) return r;
    return 0;
}

void _SSDeputySupervisor::_GcClear() {
    _Rigaveg::_GcClear();
    s_.Clear();
    if (ad_)
        for (auto& [k, h] : *ad_)
            if (h) h->Clear();
}

}  // namespace tarvikrte
