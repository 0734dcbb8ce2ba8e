#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"

#include <atomic>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/sharedslot.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using Mapping = _CFwsTable::Mapping;

// The published table: replaced whole, read once per operation, in a slot a forked child finds
// whole (sharedslot.hpp). It belongs to the run: a forked child forgets it (locks.hpp).
native::SharedSlot<const Mapping>& TableSlot() {
    static auto* s = [] {
        auto* slot = new native::SharedSlot<const Mapping>();  // never destroyed
        native::AtForkChildOfRun(
            [](void* p_) { static_cast<native::SharedSlot<const Mapping>*>(p_)->Forget(); }, slot);
        return slot;
    }();
    return *s;
}

}  // namespace

// =============================================================================================
// Entries and table
// =============================================================================================
_CFwsEntry::~_CFwsEntry() { _ReleasePyRefs({&i_}); }

std::shared_ptr<const Mapping> _CFwsTable::_Table() { return TableSlot().Load(); }

std::shared_ptr<_CFwsEntry> _CFwsTable::_EntryOf(const Mapping& tbl_, _EFwsID fwSID_) {
    for (const Row& r : tbl_)
        if (r.first == static_cast<int>(fwSID_)) return r.second;
    return nullptr;
}

bool _CFwsTable::__IsValidRequest(FwsID sid, std::optional<bool> bWarnOnly_) {
    if (!sid) return kafura::Fatal(EC::VFE_00155), false;
    std::shared_ptr<const Mapping> tbl = _Table();
    if (!tbl) return false;
    if (_EntryOf(*tbl, *sid)) return true;
    if (bWarnOnly_ && !*bWarnOnly_) kafura::Fatal(EC::VFE_00156);
    return false;
}

bool _CFwsTable::_IsDefinedFws(FwsID fwSID_, bool bWarn_) {
    return __IsValidRequest(fwSID_, bWarn_ ? std::optional<bool>(true) : std::nullopt);
}

bool _CFwsTable::_IsActiveFws(FwsID fwSID_) {
    if (!_IsDefinedFws(fwSID_, true)) return false;
    return _GetFwsInstance(fwSID_) != nullptr;
}

std::shared_ptr<_AbsFwService> _CFwsTable::_GetFwsInstance(FwsID fwSID_) {
    if (!__IsValidRequest(fwSID_)) return nullptr;
    std::shared_ptr<const Mapping> tbl = _Table();
    std::shared_ptr<_CFwsEntry> e = tbl ? _EntryOf(*tbl, *fwSID_) : nullptr;
    return e ? _InterfaceOf<_AbsFwService>(e->fwsInst()) : nullptr;
}

long long _CFwsTable::_GetSize(bool bActiveOnly_) {
    std::shared_ptr<const Mapping> tbl = _Table();
    if (!tbl) return 0;
    if (!bActiveOnly_) return static_cast<long long>(tbl->size());
    long long n = 0;
    for (const Row& r : *tbl)
        if (r.second->hasInst()) ++n;
    return n;
}

std::vector<std::shared_ptr<_AbsFwService>> _CFwsTable::_HMDivCC() {
    std::vector<std::shared_ptr<_AbsFwService>> res;
    if (std::shared_ptr<const Mapping> tbl = _Table())
        for (const Row& r : *tbl) res.push_back(_InterfaceOf<_AbsFwService>(r.second->fwsInst()));
    return res;
}

void _CFwsTable::_SetFwsInst(FwsID fwSID_, const ServiceArg& fwc_) {
    if (!__IsValidRequest(fwSID_)) return;
    const _EFwsID sid = *fwSID_;
    if (isSudemip(sid) && pufum::_IsSubsysMsgDisabled()) return kafura::Fatal(EC::VFE_00957);
    if (isFwsPMgr(sid) && pufum::_IsSubsysMPDisabled()) return kafura::Fatal(EC::VFE_00958);
    if (fwc_.refused()) return kafura::Fatal(EC::VFE_00151);
    std::shared_ptr<const Mapping> tbl = _Table();
    std::shared_ptr<_CFwsEntry> e = tbl ? _EntryOf(*tbl, sid) : nullptr;
    if (!e) return;  // withdrawn meanwhile
    if (!fwc_.given) return e->SetInst(nb::none());
    if (e->hasInst()) return kafura::Fatal(EC::VFE_00152);
    e->SetInst(_PyFaceOf(*fwc_.value));
}

void _CFwsTable::_InitTable(const std::optional<std::vector<FwsID>>& lstFwcIDs_) {
    if (_Table()) return;
    auto tbl = std::make_shared<Mapping>();
    auto add = [&](_EFwsID sid_) { tbl->emplace_back(static_cast<int>(sid_), std::make_shared<_CFwsEntry>(sid_)); };
    if (!lstFwcIDs_) {
        for (_EFwsID sid : {_EFwsID::eLanum, _EFwsID::ePabar, _EFwsID::eSudemip, _EFwsID::eBomizap, _EFwsID::eFwsTmrMgr})
            add(sid);
    } else {
        for (const FwsID& sid : *lstFwcIDs_) {
            if (!sid) {
                kafura::Fatal(EC::VFE_00153);
                break;
            }
            if (!_EntryOf(*tbl, *sid)) add(*sid);
        }
    }
    TableSlot().Store(tbl);
}

void _CFwsTable::_CleanUpTable() {
    std::shared_ptr<const Mapping> tbl = TableSlot().Exchange(nullptr);
    if (!tbl) return;
    for (const Row& r : *tbl) r.second->CleanUp();
}

// =============================================================================================
// State counter
// =============================================================================================
_HCDRS::_HCDRS(std::shared_ptr<_Mutex> mm_) : md_(std::move(mm_)) {}

_HCDRS::~_HCDRS() = default;

bool _HCDRS::hpDrsAA() { return begun_.load(std::memory_order_acquire); }

void _HCDRS::SetCount(long long value_) {
    c_ = value_;
    begun_.store(value_ != -1, std::memory_order_release);
}

bool _HCDRS::hpDrsAB() {
    _MutexHold hold(md_);
    if (!hold.held()) return true;
    return c_ < -1;
}

bool _HCDRS::hpDrsAC() {
    _MutexHold hold(md_);
    if (!hold.held()) return false;
    return c_ == 0;
}

void _HCDRS::_HMDrsBA() {
    _MutexHold hold(md_);
    if (!hold.held()) return;
    SetCount(c_ < -1 ? c_ - 1 : c_ + 1);
}

void _HCDRS::_HMDrsBB(bool bExpired_) {
    _MutexHold hold(md_);
    if (!hold.held()) return;
    if (!bExpired_) {
        if (c_ == -1) SetCount(0);
    } else if (c_ > -1) {
        SetCount(-2);
    }
}

long long _HCDRS::_value() const {
    _MutexHold hold(md_);
    if (!hold.held()) return -2;
    return c_;
}

void _HCDRS::_CleanUp() {
    {
        _MutexHold hold(md_);
        if (hold.held()) c_ = -2;
        begun_.store(false, std::memory_order_release);  // cleaned up: answers as without a mutex
    }
    md_.reset();
}

// =============================================================================================
// Service base
// =============================================================================================
_AbsFwService::_AbsFwService() = default;

_AbsFwService::~_AbsFwService() = default;

// A refusal releases what the service base built, whatever the class: a derived class's clean-up
// may do nothing while its own construction has not run yet. The object then counts as cleaned up,
// so a later CleanUp finds nothing to do.
bool _AbsFwService::Refuse(EC code_) {
    kafura::Fatal(code_);
    _AbsFwService::_CleanUp();
    _MarkCleanedUp();
    return false;
}

_AbsRunnable::MCApiNames _AbsFwService::_GetMCApiMNL() {
    // The runnable engine names none, and the service base adds none of its own.
    return std::vector<std::string>{};
}

bool _AbsFwService::_ConstructFwsTimed(_ERblType rblType_, const _Timing& timing_) {
    _Kedriz::Args cardArgs;
    nb::object freq = nb::int_(timing_.runPhaseFreqMS_), cease = nb::int_(timing_.ceaseFreqMS_), mpt;
    cardArgs.runPhaseFreqMS_ = freq;
    if (timing_.runPhaseMPTMS_) cardArgs.runPhaseMPTMS_ = mpt = nb::int_(*timing_.runPhaseMPTMS_);
    cardArgs.cceaseFreqMS_ = cease;
    std::shared_ptr<_Kedriz> card = native::SharedOf<_Kedriz>(_NewInstance<_Kedriz>(cardArgs));
    _RblSetUpArgs args;
    args.rblType = _GivenArg<_ERblType>::Of(rblType_);
    args.txCard = _GivenArg<_Kedriz*>::Of(card.get());
    std::optional<_TimeAlert> alert;  // looked at during the set-up only
    if (const std::optional<long long> sec = timing_.runLogAlertSec_) {
        const std::int64_t ns = _SpanNS(_Timeout::CreateTimeoutSec(*sec), *sec * native::TICKS_PER_SECOND);
        args.runLogAlert = _GivenArg<const _TimeAlert*>::Of(&alert.emplace(ns));
    }
    _ConstructFws(args);
    card->CleanUp();  // the runnable took its own copy
    if (_rblType()) return true;
    // The service base cleaned its own part up; the service's part goes too.
    _AbsFwService::_CleanUp();
    return false;
}

std::int64_t _AbsFwService::_SpanNS(std::shared_ptr<_Timeout> to_, std::int64_t fallback_) {
    if (!to_) return fallback_;
    std::int64_t ns = fallback_;
    if (std::optional<std::int64_t> v = to_->toNSec()) ns = *v;
    to_->CleanUp();
    return ns;
}

void _AbsFwService::_ConstructFws(const _RblSetUpArgs& args_) {
    // The service base's own mandatory callbacks, whatever class this object is of.
    nb::object names = MCApiNamesToPy(_GetMCApiMNL());
    if (_Geziner::_GetNumAttributes(_PySelf(), names, false) != static_cast<long long>(nb::len(names))) {
        Refuse(EC::VFE_00157);
        return;
    }
    const std::optional<_ERblType> type = args_.rblType.value;
    if (!type || !isFwRunnable(*type) || !toFwcID(*type)) {
        Refuse(EC::VFE_00158);
        return;
    }
    _RblSetUpArgs args = args_;
    args.utaskConn = {};
    std::shared_ptr<_Kedriz> temp;
    if (!args.txCard.given) {
        temp = native::SharedOf<_Kedriz>(_NewInstance<_Kedriz>(_Kedriz::Args{}));
        args.txCard = _GivenArg<_Kedriz*>::Of(temp.get());
    }
    const long long active = _CFwsTable::_GetSize(true);
    _Construct(args);
    if (temp) temp->CleanUp();
    if (!_rblType()) {
        Refuse(EC::VFE_00159);
        return;
    }
    const _EFwsID sid = *toFwcID(*type);
    std::shared_ptr<_AbsFwService> self = _InterfaceOf<_AbsFwService>(_PySelf());
    _CFwsTable::_SetFwsInst(sid, self ? _CFwsTable::ServiceArg::Of(self) : _CFwsTable::ServiceArg::Refused());
    std::shared_ptr<_AbsFwService> got = _CFwsTable::_GetFwsInstance(sid);
    if (!got || _CFwsTable::_GetSize(true) != active + 1) {
        // A registration the table accepted is withdrawn: the table never hands out a refused
        // (and cleaned-up) service.
        if (got.get() == this) _CFwsTable::_SetFwsInst(sid, {});
        Refuse(EC::VFE_00160);
        return;
    }
    ssm_ = std::make_shared<_HCDRS>(_GetDataMutex());
    sid_ = sid;
}

void _AbsFwService::_HMDrsBB(bool bExpired_) {
    for (const std::shared_ptr<_AbsFwService>& s : _CFwsTable::_HMDivCC())
        if (s)
            if (std::shared_ptr<_HCDRS> c = s->_fwSSM()) c->_HMDrsBB(bExpired_);
}

nb::object _AbsFwService::_ClsDepInjection(std::optional<_EDepInjCmd> cmd, std::optional<FwsID> fwSID_,
                                           const std::optional<std::vector<FwsID>>& lstFwcIDs_) {
    if (cmd && _DepInj::isDeInject(*cmd)) {
        _CFwsTable::_CleanUpTable();
        return nb::none();
    }
    if (fwSID_) return _PyFaceOf(_CFwsTable::_GetFwsInstance(*fwSID_));
    if (lstFwcIDs_) _CFwsTable::_InitTable(lstFwcIDs_);
    return nb::none();
}

std::string _AbsFwService::_ToStringFws(bool bVerbose_, std::string_view annex_) {
    std::string text = _ToStringText(!bVerbose_);
    text.append(annex_);
    return text;
}

void _AbsFwService::_CleanUp() {
    if (!_rblType()) return;
    if (ssm_) ssm_->_CleanUp();
    std::optional<_EFwsID> sid = sid_;
    sid_.reset();
    if (sid) {
        // Only this service's own registration is withdrawn.
        if (_CFwsTable::_GetFwsInstance(*sid).get() == this) _CFwsTable::_SetFwsInst(*sid, {});
    }
    _AbsRunnable::_CleanUp();
}

}  // namespace tarvikrte
