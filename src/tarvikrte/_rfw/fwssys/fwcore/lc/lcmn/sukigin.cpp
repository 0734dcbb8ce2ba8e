#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"

#include <algorithm>
#include <chrono>
#include <typeinfo>
#include "tarvikrte/_native/clock.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zukila.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using F = _ELcMonStateFlag;
using CS = _ELcCeaseTLBState;

// The current monitor (`__theLcMon`), held through its Python object as a class attribute holds
// it. Never destroyed; let go of at exit.
_PyHeld<_LcMonitorImpl>& Current() {
    static auto* s = new _PyHeld<_LcMonitorImpl>();
    return *s;
}

// A task object offered to the deferred clean-up must still be usable. A stand-in of a test answers
// its validity itself.
bool IsUsableTaskObject(nb::handle obj_) {
    if (IsNone(obj_)) return false;
    if (_AbsKozofu* t = _AbsKozofu::FromPython(obj_)) return t->isValid();
    return native::Truth(nb::getattr(obj_, "isValid", nb::bool_(false)));
}

// Whether the task of `block_` is still at work in the framework: its cease part says so while it
// has a valid one, else its task state.
bool IsAtWork(const std::shared_ptr<_LcTLB>& block_) {
    if (!block_ || !block_->isValid()) return false;
    if (std::shared_ptr<_LcCeaseTLB> c = block_->lcCeaseTLB(); c && c->isValid()) {
        const CS st = c->ceaseState();
        return !_isNone(st) && !_LcCeaseStates::_isDeceased(st);
    }
    std::shared_ptr<_LcDynamicTLB> dyn = block_->lcDynamicTLB();
    if (!dyn || !dyn->isValid()) return false;
    std::optional<_EState> st = dyn->fetuvu();
    return !(st && _StateGroups::isTerminated(*st));
}

}  // namespace

// =============================================================================================
// _LcTaskObject
// =============================================================================================
_LcTaskObject::_LcTaskObject(_AbsKozofu& task_) : o_(task_._PySelf()), id_(reinterpret_cast<std::uintptr_t>(o_.ptr())) {}

_LcTaskObject _LcTaskObject::FromPython(nb::handle obj_) {
    _LcTaskObject t;
    if (!obj_.is_valid()) return t;
    t.o_ = nb::borrow(obj_);
    t.id_ = reinterpret_cast<std::uintptr_t>(obj_.ptr());
    return t;
}

_LcTaskObject::~_LcTaskObject() { _ReleasePyRefs({&o_}); }

std::shared_ptr<_AbsKozofu> _LcTaskObject::task() const { return id_ != 0 ? _InterfaceOf<_AbsKozofu>(o_) : nullptr; }

bool _LcTaskObject::isUsable() const { return id_ != 0 && IsUsableTaskObject(o_); }

void _LcTaskObject::CleanUp() const {
    if (id_ != 0) _AOCommon::_CleanUpHeld(o_);
}

nb::object _LcTaskObject::face() const { return id_ != 0 ? o_ : nb::none(); }

void _LcTaskObject::reset() {
    _LcTaskObject old = std::move(*this);  // released after the fields are empty
}

// =============================================================================================
// _TlbSummary
// =============================================================================================
bool _TlbSummary::operator!=(const _TlbSummary& rhs_) const {
    return nt_ != rhs_.nt_ || nxt_ != rhs_.nxt_ || nrt_ != rhs_.nrt_ || nrxt_ != rhs_.nrxt_;
}

void _TlbSummary::_Update(const _TlbSummary& rhs_) {
    if (*this != rhs_) {
        c_ = 0;
        nt_ = rhs_.nt_;
        nxt_ = rhs_.nxt_;
        nrt_ = rhs_.nrt_;
        nrxt_ = rhs_.nrxt_;
    } else {
        ++c_;
    }
}

// =============================================================================================
// _LcMonGC
// =============================================================================================
_LcMonGC::~_LcMonGC() {
    // Items hold Python objects: let go of them with the GIL only.
    if (held_ && !held_->empty() && !native::HoldsGil()) new std::vector<std::shared_ptr<_LcMonGCItem>>(std::move(*held_));
}

std::shared_ptr<_LcMonGCItem> _LcMonGC::Hold(const _LcTaskObject& item_) {
    auto item = std::make_shared<_LcMonGCItem>(item_);
    held_->push_back(item);
    ++heldIDs_[item->itemID()];
    return item;
}

void _LcMonGC::Unindex(std::uintptr_t id_) {
    auto it = heldIDs_.find(id_);
    if (it != heldIDs_.end() && --it->second == 0) heldIDs_.erase(it);
}

std::shared_ptr<_LcMonGCItem> _LcMonGC::_AddItem(const _LcTaskObject& item_, const std::vector<std::uintptr_t>& allIDs_) {
    if (!held_) return nullptr;
    const std::uintptr_t id = item_.id();
    if (std::find(allIDs_.begin(), allIDs_.end(), id) != allIDs_.end()) return nullptr;
    return Hold(item_);
}

void _LcMonGC::CleanUpItems(const std::vector<_LcTaskObject>& items_) {
    if (!held_) return;
    auto& held = *held_;
    // An offer is checked against what was held before this call only; the items admitted now
    // follow those, and only those before them age.
    const std::size_t before = held.size();
    std::vector<const _LcTaskObject*> admit;
    for (const _LcTaskObject& obj : items_)
        if (!heldIDs_.contains(obj.id())) admit.push_back(&obj);
    for (const _LcTaskObject* obj : admit) Hold(*obj);
    std::vector<std::shared_ptr<_LcMonGCItem>> released;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
        if (i < before) {
            held[i]->IncAge();
            if (held[i]->itemAge() > _MAX_ITEM_AGE) {
                Unindex(held[i]->itemID());
                released.push_back(std::move(held[i]));
                continue;
            }
        }
        if (kept != i) held[kept] = std::move(held[i]);
        ++kept;
    }
    held.resize(kept);
    for (const auto& it : released) it->item().CleanUp();
}

void _LcMonGC::CleanUp() {
    if (!held_) return;
    std::vector<std::shared_ptr<_LcMonGCItem>> dropped = std::move(*held_);
    held_.reset();
    heldIDs_.clear();
}

int _LcMonGC::_GcTraverse(visitproc visit, void* arg) const {
    if (held_)
        for (const auto& it : *held_)
            if (int r = it->_GcTraverse(visit, arg)) return r;
    return 0;
}

void _LcMonGC::_GcClear() {
    if (!held_) return;
    // A cleared item holds no object any more: its identity is that of none.
    heldIDs_.clear();
    for (const auto& it : *held_) {
        it->_GcClear();
        ++heldIDs_[it->itemID()];
    }
}

// =============================================================================================
// _LcMonitorImpl: construction, validity, clean-up
// =============================================================================================
_LcMonitorImpl::_LcMonitorImpl() : _MesovokDriver(nb::int_(0)) {}

_LcMonitorImpl::_LcMonitorImpl(nb::handle ppass_, const std::shared_ptr<_HCLZ>& rst_,
                               const std::shared_ptr<_MesovokHistory>& xhist_)
    : _MesovokDriver(ppass_) {
    rs_.Set(rst_);
    xh_.Set(xhist_);  // stored now, in use once _Init has made the monitor valid
}

_LcMonitorImpl::~_LcMonitorImpl() = default;

std::shared_ptr<_LcMonitorImpl> _LcMonitorImpl::_Create(nb::handle ppass_, const std::shared_ptr<_HCLZ>& rst_,
                                                        const std::shared_ptr<_MesovokHistory>& xhist_) {
    std::shared_ptr<_LcMonitorImpl> mon = _InterfaceOf<_LcMonitorImpl>(_NewInstance<_LcMonitorImpl>(ppass_, rst_, xhist_));
    mon->_Init();
    return mon;
}

void _LcMonitorImpl::_Init() {
    if (bInit_) return;
    bInit_ = true;
    std::shared_ptr<_LcMonitorImpl> me = _InterfaceOf<_LcMonitorImpl>(_PySelf());
    Current().Set(me);  // the previous one is released after the slot changed
    m_.store(0, std::memory_order_release);
    bM_ = false;
    gc_ = std::make_unique<_LcMonGC>();
    ma_ = std::make_shared<_Mutex>(native::LockRow::eMonitorFlags);
    md_ = std::make_shared<_Mutex>(native::LockRow::eMonitorTable);
    tt_.emplace();
    spareKeys_.reserve(kSpareEntries);
    log_ = std::make_shared<_LcChangeLog>();
    _LcCeaseTLB::_SetLcMonitorImpl(me);
    _LcDynamicTLB::_SetLcMonitorImpl(me);
    linkEpoch_ = _LcDynamicTLB::_LinkEpoch();
    _LcDummyDynamicTLB::_CreateDummyTLB();
}

std::shared_ptr<_LcMonitorImpl> _LcMonitorImpl::_TheLcMon() { return Current().get(); }

void _LcMonitorImpl::_ReleaseAtExit() {
    Current().reset();
}

void _LcMonitorImpl::_CleanUpByOwnerRequest() {
    if (IsInvalid()) return;
    _PyHeld<_LcMonitorImpl>& cur = Current();
    if (cur.raw() == this) {
        _PyHeld<_LcMonitorImpl>::Pin old = cur.pin();  // released after the slot is empty
        cur.reset();
        _LcCeaseTLB::_SetLcMonitorImpl(nullptr);
        _LcDynamicTLB::_SetLcMonitorImpl(nullptr);
        _LcDummyDynamicTLB::_CleanUpDummyTLB();
    }
    // The fields leave under their mutexes, one after the other; what they held is cleaned up
    // outside both: the ended tasks of the deferred clean-up first, while the table still holds
    // their blocks, then the blocks.
    std::unique_ptr<_LcMonGC> gc;
    {
        _MutexHold hold(md_);
        if (hold.held()) gc = std::move(gc_);
    }
    if (gc) gc->CleanUp();
    gc.reset();
    Table blocks;
    {
        _MutexHold hold(md_);
        if (hold.held()) {
            if (tt_) blocks.swap(*tt_);
            idx_.clear();
            spare_.clear();
            spareKeys_.clear();
            tt_.reset();
            mt_.reset();
            readers_.clear();
            ended_.clear();
            counts_ = Counts{};
        }
    }
    for (Entry& e : blocks)
        if (std::shared_ptr<_LcTLB> b = e.hold.get(); b && b->isValid()) b->CleanUp();
    {
        _MutexHold hold(ma_);
        if (hold.held()) {
            m_.store(0, std::memory_order_release);
            bM_.reset();
            cph_.reset();
        }
    }
    std::shared_ptr<_Mutex> ma = std::move(ma_), md = std::move(md_);  // md_ none: invalid from here on
    if (ma) ma->CleanUp();
    if (md) md->CleanUp();
    rs_.reset();
    ts_.reset();
    xh_.reset();
}

int _LcMonitorImpl::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _ProtState::_GcTraverse(visit, arg)) return r;
    if (int r = mt_.Traverse(visit, arg)) return r;
    if (int r = xh_.Traverse(visit, arg)) return r;
    if (int r = rs_.Traverse(visit, arg)) return r;
    if (tt_)
        for (const Entry& e : *tt_)
            if (int r = e.hold.Traverse(visit, arg)) return r;
    return gc_ ? gc_->_GcTraverse(visit, arg) : 0;
}

void _LcMonitorImpl::_GcClear() {
    _ProtState::_GcClear();
    mt_.Clear();
    xh_.Clear();
    rs_.Clear();
    if (tt_)
        for (Entry& e : *tt_) e.hold.Clear();
    if (gc_) gc_->_GcClear();
}

// =============================================================================================
// Queries
// =============================================================================================
std::optional<bool> _LcMonitorImpl::FlagQuick(bool (*test_)(int), bool invalid_) const {
    if (IsInvalid()) return invalid_;
    // Every task asks these on every run cycle, of the one monitor of the process. While no
    // coordinated shut-down is under way the word holds no flag but the main runnable's mark,
    // which changes in single stores: its reading without the mutex is one a reader holding the
    // mutex could make. Once a shut-down sets its flags, which it does in more than one store
    // under the mutex, the query waits for the mutex again.
    if (const int w = m_.load(std::memory_order_acquire); (w & ~_LcMonFlags::Bit(F::ebfCoordSDByMR)) == 0)
        return test_(w);
    return std::nullopt;
}

std::optional<bool> _LcMonitorImpl::_CsdsEnabledQuick() const { return FlagQuick(&_LcMonFlags::_IsCsdsEnabled); }

bool _LcMonitorImpl::FlagQuery(bool (*test_)(int), bool invalid_) {
    if (std::optional<bool> quick = FlagQuick(test_, invalid_)) return *quick;
    _MutexHold hold(ma_);
    if (!hold.held() || IsInvalid()) return invalid_;
    return test_(m_.load(std::memory_order_acquire));
}

bool _LcMonitorImpl::_isCsdsIdle() { return FlagQuery(&_LcMonFlags::_IsCsdsIdle); }
bool _LcMonitorImpl::_isCsdsByMR() { return FlagQuery(&_LcMonFlags::_IsCsdsByMR); }
bool _LcMonitorImpl::_isCsdsEnabled() { return FlagQuery(&_LcMonFlags::_IsCsdsEnabled); }
bool _LcMonitorImpl::_isCsdsRunning() { return FlagQuery(&_LcMonFlags::_IsCsdsRunning); }
bool _LcMonitorImpl::_isCsdsPreShutdownGateOpened() { return FlagQuery(&_LcMonFlags::_IsCsdsGatePreShutdown); }
bool _LcMonitorImpl::_isCsdsShutdownGateOpened() { return FlagQuery(&_LcMonFlags::_IsCsdsGateShutdown); }

bool _LcMonitorImpl::_IsCsdsEnabledUnlocked() {
    return !IsInvalid() && _LcMonFlags::_IsCsdsEnabled(m_.load(std::memory_order_acquire));
}

std::optional<_ELcSDRequest> _LcMonitorImpl::_hpDivAC() {
    if (IsInvalid()) return std::nullopt;
    _MutexHold hold(ma_);
    if (!hold.held() || IsInvalid()) return std::nullopt;
    return cph_;
}

bool _LcMonitorImpl::_isCsdsManagedByMR() {
    if (IsInvalid()) return false;
    _MutexHold hold(ma_);
    if (!hold.held() || IsInvalid()) return false;
    return bM_.value_or(false);
}

std::shared_ptr<_LcTLB> _LcMonitorImpl::_mainTLB() {
    if (IsInvalid()) return nullptr;
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return nullptr;
    return mt_.get();
}

std::shared_ptr<_LcTLB> _LcMonitorImpl::BlockOf(long long tskID_) const {
    auto it = idx_.find(tskID_);
    return it == idx_.end() ? nullptr : it->second->hold.get();
}

_PyHeld<_LcTLB>::Pin _LcMonitorImpl::PinOf(long long tskID_) const {
    auto it = idx_.find(tskID_);
    return it == idx_.end() ? _PyHeld<_LcTLB>::Pin() : it->second->hold.pin();
}

_LcMonitorImpl::Entry& _LcMonitorImpl::TableAppend(long long tskID_) {
    if (spare_.empty()) {
        tt_->emplace_back();
    } else {
        tt_->splice(tt_->end(), spare_, spare_.begin());
        Entry& e = tt_->back();
        e.seq = 0;
        e.limitMS = 0;
        e.found = Found{};
        e.lookedAt = 0;
    }
    Entry& e = tt_->back();
    e.id = tskID_;
    const Table::iterator at = std::prev(tt_->end());
    if (auto it = idx_.find(tskID_); it != idx_.end()) {
        it->second = at;  // a key whose entry lost its block (the collector cleared the hold)
    } else if (!spareKeys_.empty()) {
        Index::node_type key = std::move(spareKeys_.back());
        spareKeys_.pop_back();
        key.key() = tskID_;
        key.mapped() = at;
        idx_.insert(std::move(key));
    } else {
        idx_.emplace(tskID_, at);
    }
    return e;
}

void _LcMonitorImpl::TableRemove(long long tskID_) {
    auto it = idx_.find(tskID_);
    if (it == idx_.end() || !tt_) return;
    Keep(*it->second, Found{});  // out of the counts and the lists first
    if (spare_.size() < kSpareEntries) {
        Entry& e = *it->second;
        e.hold.reset();
        e.id = 0;
        spare_.splice(spare_.end(), *tt_, it->second);
    } else {
        tt_->erase(it->second);
    }
    if (spareKeys_.size() < kSpareEntries)
        spareKeys_.push_back(idx_.extract(it));
    else
        idx_.erase(it);
}

nb::list _LcMonitorImpl::_TableBlocks() {
    nb::list res;
    if (IsInvalid()) return res;
    _MutexHold hold(md_);
    if (!hold.held() || !tt_) return res;
    for (const Entry& e : *tt_) res.append(nb::make_tuple(e.id, e.hold.face()));
    return res;
}

std::shared_ptr<_MesovokHistory> _LcMonitorImpl::_history() const { return xh_.get(); }
std::shared_ptr<_HCLZ> _LcMonitorImpl::_runState() const { return rs_.get(); }

std::optional<bool> _LcMonitorImpl::_managedMark() {
    _MutexHold hold(ma_);
    if (!hold.held()) return std::nullopt;
    return bM_;
}

// =============================================================================================
// Life signs
// =============================================================================================
void _LcMonitorImpl::Counts::Add(const Found& f_, long long sign_) {
    if (!f_.bCounted) return;
    nt += sign_;
    if (f_.bXTask) nxt += sign_;
    if (f_.bRunning) {
        nrt += sign_;
        if (f_.bXTask) nrxt += sign_;
    }
}

void _LcMonitorImpl::Keep(Entry& e_, const Found& f_) {
    counts_.Add(e_.found, -1);
    counts_.Add(f_, 1);
    if (e_.found.bReads != f_.bReads) {
        if (f_.bReads)
            readers_.emplace(e_.limitMS, e_.id);
        else
            readers_.erase({e_.limitMS, e_.id});
    }
    if (e_.found.bEnded != f_.bEnded) {
        if (f_.bEnded)
            ended_.emplace(e_.seq, e_.id);
        else
            ended_.erase(e_.seq);
    }
    e_.found = f_;
}

void _LcMonitorImpl::Look(Entry& e_, long long cycle_, std::int64_t cycleUS_, std::vector<long long>& removals_) {
    e_.lookedAt = cycle_;
    ++looks_;
    _PyHeld<_LcTLB>::Pin block = e_.hold.pin();
    const _LcTLB::CycleVisit visit = block ? block->_VisitInCycle(cycle_, cycleUS_) : _LcTLB::CycleVisit{};
    const _LcTLB::MonitorLook& look = visit.look;
    Found f;
    f.bGone = look.bGone;
    if (!look.bGone && !look.bMain) {
        f.bXTask = look.bXTask;
        f.bEnded = look.bTerminatedAfterStart && look.bXTask;
        f.bCounted = !look.bTerminatedAfterStart;
        f.bRunning = f.bCounted && look.bRunning;
        f.bReads = visit.bReads;
    }
    Keep(e_, f);
    if (f.bGone) removals_.push_back(e_.id);
}

const std::vector<_LcMonitorImpl::Entry*>& _LcMonitorImpl::MarkedEntries() {
    std::vector<Entry*>& res = toLook_;
    res.clear();
    log_->Take(marked_);
    if (const std::uint64_t epoch = _LcDynamicTLB::_LinkEpoch(); epoch != linkEpoch_) {
        linkEpoch_ = epoch;
        for (Entry& e : *tt_) res.push_back(&e);
        return res;
    }
    for (long long id : marked_)
        if (auto it = idx_.find(id); it != idx_.end()) res.push_back(&*it->second);
    std::sort(res.begin(), res.end(), [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
    res.erase(std::unique(res.begin(), res.end()), res.end());
    return res;
}

void _LcMonitorImpl::_Update(_TlbSummary* tlbSum_) {
    if (IsInvalid()) return;
    // Suspended for the whole coordinated shut-down; the flag word is read without its mutex.
    if (_IsCsdsEnabledUnlocked()) return;

    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid() || !tt_) return;
    // One time for every reading of the cycle: the span since the previous cycle is the interval of
    // every block that took a reading in it, so that the readers whose limit it does not exceed
    // are left alone.
    const std::int64_t nowUS = native::GetCurTicksNS() / native::TICKS_PER_USECOND;
    const long long cycle = cycle_ + 1;
    looks_ = 0;
    std::vector<long long> removals;
    // The blocks whose task changed something, in registration order (the walk's order).
    for (Entry* e : MarkedEntries()) Look(*e, cycle, nowUS, removals);
    // The readers with an alarm: those whose limit the span exceeds by more than the threshold.
    if (cycle_ > 0) {
        const double spanMS = static_cast<double>((nowUS - cycleUS_) * native::TICKS_PER_USECOND) /
                              static_cast<double>(native::TICKS_PER_MSECOND);
        std::vector<long long> alarmed;
        for (const auto& [limitMS, id] : readers_) {
            if (spanMS - static_cast<double>(limitMS) <= _LcTLB::_LSAT) break;
            alarmed.push_back(id);
        }
        for (long long id : alarmed)
            if (auto it = idx_.find(id); it != idx_.end() && it->second->lookedAt != cycle)
                Look(*it->second, cycle, nowUS, removals);
    }
    // Complete before anything below may run Python: a block asked meanwhile takes the cycle
    // into account as one without an alarm, which it is for every reader not looked at.
    cycle_ = cycle;
    cycleUS_ = nowUS;
    log_->Completed({cycle, nowUS});

    // The ended executable tasks, in registration order, every cycle.
    std::vector<_LcTaskObject> deferred;
    std::vector<_PyHeld<_LcTLB>::Pin> ended;
    ended.reserve(ended_.size());
    for (const auto& kv : ended_)
        if (_PyHeld<_LcTLB>::Pin b = PinOf(kv.second)) ended.push_back(std::move(b));
    for (const _PyHeld<_LcTLB>::Pin& b : ended)
        if (const _LcTaskObject& task = b->_taskInstance(); task.isUsable()) deferred.push_back(task);

    if (tlbSum_ != nullptr) {
        _TlbSummary fresh;
        fresh.setNumTasks(counts_.nt);
        fresh.setNumXTasks(counts_.nxt);
        fresh.setNumRunningTasks(counts_.nrt);
        fresh.setNumRunningXTasks(counts_.nrxt);
        tlbSum_->_Update(fresh);
        // A block's update adds nothing to the report text, which starts empty: no report.
        tlbSum_->setLifeSignAlarmReport(std::nullopt);
    }
    for (long long key : removals) {
        // Pinned through the table's hold before the entry goes: the pin keeps the block for its
        // clean-up.
        _PyHeld<_LcTLB>::Pin b = PinOf(key);
        TableRemove(key);
        if (b) b->CleanUp();
    }
    if (!deferred.empty() && gc_) gc_->CleanUpItems(deferred);
}

long long _LcMonitorImpl::_looksOfLastUpdate() {
    if (IsInvalid()) return 0;
    _MutexHold hold(md_);
    if (!hold.held()) return 0;
    return looks_;
}

_LcAliveReading _LcMonitorImpl::_GetAliveCounter() {
    if (IsInvalid()) return {};
    _LcAliveReading r;
    {
        _MutexHold hold(ma_);
        if (!hold.held() || IsInvalid()) return {};
        r.phase = cph_;
        r.bEnabled = _LcMonFlags::_IsCsdsEnabled(m_.load(std::memory_order_acquire));
    }
    // The two mutexes one after the other, never nested.
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return {};
    std::shared_ptr<_LcTLB> main = mt_.get();
    if (!main) return {};
    r.counter = *r.bEnabled && main->lcCeaseTLB() ? main->ceaseAliveCounter() : main->aliveCounter();
    return r;
}

// =============================================================================================
// Task blocks
// =============================================================================================
std::shared_ptr<_LcTLB> _LcMonitorImpl::_CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                   const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) {
    return RegisterTLB(tskInst_, tskBadg_, xcard_.get(), bUTask_).owner();
}

_CppMade<_LcDynamicTLB> _LcMonitorImpl::_CreateDynTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                      const _PyHeld<_Kedriz>::Pin& xcard_, bool bUTask_) {
    // A block's dynamic part is made by the block itself, in C++.
    if (typeid(*this) != typeid(_LcMonitorImpl)) {
        std::shared_ptr<_LcTLB> block = _CreateTLB(tskInst_, tskBadg_, xcard_.owner(), bUTask_);
        return block ? block->lcDynamicMade() : _CppMade<_LcDynamicTLB>();
    }
    _PyHeld<_LcTLB>::Pin block = RegisterTLB(tskInst_, tskBadg_, xcard_.get(), bUTask_);
    return block ? block->lcDynamicMade() : _CppMade<_LcDynamicTLB>();
}

_PyHeld<_LcTLB>::Pin _LcMonitorImpl::RegisterTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                                 _Kedriz* xcard_, bool bUTask_) {
    if (IsInvalid() || !tskInst_.isValid()) return {};
    std::optional<long long> uid = tskBadg_ ? tskBadg_->_taskID() : std::nullopt;
    if (!uid || !xcard_ || !xcard_->isValid()) return {};
    _LcTaskObject taskObj(tskInst_);

    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid() || !tt_) return {};
    if (_PyHeld<_LcTLB>::Pin known = PinOf(*uid)) return known;
    // Owned by its new Python object, which the table entry holds.
    nb::object made = _NewInstance<_LcTLB>(std::move(taskObj), tskBadg_, xcard_, bUTask_);
    _LcTLB* block = nb::inst_ptr<_LcTLB>(made);
    if (!block->isValid()) {
        block->CleanUp();
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00418);
        return {};
    }
    Entry& e = TableAppend(*uid);
    e.seq = nextSeq_++;
    e.limitMS = block->limitMS();
    e.hold.SetReached(block, made);
    block->_Watch({log_, *uid});  // marks it for the next update
    _PyHeld<_LcTLB>::Pin held = e.hold.pin();
    // The block read its static part's badge copy when it was made (a valid block has one), and
    // nothing has changed that copy since.
    if (block->isMainTLB()) mt_.SetAs(held);
    return held;
}

std::shared_ptr<_LcCeaseTLB> _LcMonitorImpl::_CreateCeaseTLB(std::optional<long long> tskID_, const std::shared_ptr<_Mutex>& md_,
                                                             bool bEnding_) {
    if (IsInvalid()) return nullptr;
    const std::optional<long long>& uid = tskID_;
    if (!uid || !md_) return nullptr;

    _MutexHold hold(this->md_);
    if (!hold.held() || IsInvalid()) return nullptr;
    std::shared_ptr<_LcTLB> block = BlockOf(*uid);
    if (!block || !block->isValid()) return nullptr;
    std::shared_ptr<_LcCeaseTLB> cease = _InterfaceOf<_LcCeaseTLB>(_NewInstance<_LcCeaseTLB>(block->lcStaticTLB(), md_, bEnding_));
    if (!cease || !cease->isValid()) {
        if (cease) cease->CleanUp();
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00419);
        return nullptr;
    }
    block->_SetCeaseTLB(cease);
    return cease;
}

std::shared_ptr<_LcTLB> _LcMonitorImpl::_GetCurrentTLB() {
    if (IsInvalid()) return nullptr;
    const _HostThreadID uid(_Marufe::GetPyThreadUID(HostThread::Current()));
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid() || !tt_) return nullptr;
    std::vector<std::shared_ptr<_LcTLB>> blocks;
    for (const Entry& e : *tt_) blocks.push_back(e.hold.get());
    // A thread's identifier is its host object's address, which a thread made after another one
    // ended may get again while the ended task's block is still in the table: a block whose task
    // is at work is the calling thread's before one whose task has ended. Found first, the ended
    // task's block made a task started on a reused address count as no longer at work, and so
    // its join of the framework went ahead on the task's own thread and waited for the task itself.
    std::shared_ptr<_LcTLB> ended;
    for (auto& b : blocks) {
        std::shared_ptr<_LcStaticTLB> st = b ? b->lcStaticTLB() : nullptr;
        if (!st || !st->isValid()) continue;
        std::shared_ptr<_Nisipi> badge = st->nisipi();
        if (!badge || !badge->threadUID().sameAs(uid)) continue;
        if (IsAtWork(b)) return b;
        if (!ended) ended = b;
    }
    return ended;
}

bool _LcMonitorImpl::_isCurThreadAttachedToFW() { return IsAtWork(_GetCurrentTLB()); }

// =============================================================================================
// Cease-part collection
// =============================================================================================
struct _LcMonitorImpl::CeaseScan {
    std::vector<long long> fwReady, xtReady, finished, pendingIDs;
    std::vector<std::optional<std::string>> pendingNames;  // the badges' task names

    bool Known(long long id_) const {
        for (const auto* v : {&fwReady, &xtReady, &finished})
            if (std::find(v->begin(), v->end(), id_) != v->end()) return true;
        return false;
    }
    std::optional<std::size_t> PendingAt(const std::optional<std::string>& name_) const {
        for (std::size_t i = 0; i < pendingNames.size(); ++i)
            if (pendingNames[i] == name_) return i;
        return std::nullopt;
    }
    void Unpend(const std::optional<std::string>& name_) {
        if (std::optional<std::size_t> i = PendingAt(name_)) {
            pendingNames.erase(pendingNames.begin() + static_cast<std::ptrdiff_t>(*i));
            pendingIDs.erase(pendingIDs.begin() + static_cast<std::ptrdiff_t>(*i));
        }
    }
};

void _LcMonitorImpl::ScanCeaseParts(_ELcCeaseTLBState cstate_, CeaseScan& s_) {
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid() || !tt_) return;
    std::vector<std::shared_ptr<_LcTLB>> blocks;
    for (const Entry& e : *tt_) blocks.push_back(e.hold.get());
    for (auto& b : blocks) {
        if (!b || !b->isValid() || b->isCleanedUp() || b->isTerminated()) continue;
        std::shared_ptr<_LcCeaseTLB> cease = b->lcCeaseTLB();
        std::shared_ptr<_LcStaticTLB> st = b->lcStaticTLB();
        std::shared_ptr<_Nisipi> badge = st ? st->nisipi() : nullptr;
        std::optional<long long> id = badge ? badge->_taskID() : std::nullopt;
        if (!id) continue;
        const std::optional<std::string> name = badge->dtaskName();
        if (s_.Known(*id)) continue;
        if (!cease || !cease->isValid() || cease->_isDeceased() || cease->_isEndingCease()) {
            if (cease) {
                s_.finished.push_back(*id);
                s_.Unpend(name);
            } else if (!s_.PendingAt(name)) {
                s_.pendingNames.push_back(name);
                s_.pendingIDs.push_back(*id);
            }
            continue;
        }
        s_.Unpend(name);
        if (cease->ceaseState() != cstate_) continue;
        (st->isXTaskTLB().value_or(false) ? s_.xtReady : s_.fwReady).push_back(*id);
    }
}

_LcMonitorImpl::CeaseList _LcMonitorImpl::BuildCeaseList(const std::vector<long long>& ids_, bool bRSorted_) {
    std::vector<std::shared_ptr<_LcTLB>> blocks;
    for (long long id : ids_)
        if (std::shared_ptr<_LcTLB> b = BlockOf(id)) blocks.push_back(std::move(b));  // gone meanwhile: skipped
    if (blocks.empty()) return std::nullopt;
    if (bRSorted_) {
        auto startOf = [](const std::shared_ptr<_LcTLB>& b) {
            std::shared_ptr<_StopWatch> sw = b->stopWatch();
            std::optional<std::int64_t> t = sw ? sw->startTimeTicksUS() : std::nullopt;
            return t.value_or(0);
        };
        std::stable_sort(blocks.begin(), blocks.end(), [&](const auto& a, const auto& b) { return startOf(a) > startOf(b); });
    }
    std::vector<std::shared_ptr<_LcCeaseTLB>> res;
    for (auto& b : blocks) res.push_back(b->lcCeaseTLB());
    return res;
}

void _LcMonitorImpl::CountMainCeaseAlive() {
    std::shared_ptr<_LcTLB> main = _mainTLB();
    if (std::shared_ptr<_LcCeaseTLB> c = main ? main->lcCeaseTLB() : nullptr) c->IncrementCeaseAliveCounter();
}

std::pair<_LcMonitorImpl::CeaseList, _LcMonitorImpl::CeaseList> _LcMonitorImpl::_GetCeaseTLBLists(
    _ELcCeaseTLBState cstate_, bool bRSorted_) {
    const std::pair<CeaseList, CeaseList> none2{std::nullopt, std::nullopt};
    if (IsInvalid()) return none2;
    const long long step = _GetPerSingleStepWaitTimespanMS();
    // The phase's total wait is kept on the monotonic clock: on a loaded machine a step takes
    // longer than its sleep, and a count of steps would stretch the wait well past its budget.
    // The bound is this wait's own: a wait of the run's end before it (the task manager's for the
    // stopped tasks) does not shorten it.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(_GetPerShutdownPhaseTotalWaitTimespanMS());
    const bool bRelease = kafura::_IsReleaseModeEnabled();
    const bool bByMR = _isCsdsManagedByMR();
    CeaseScan s;
    for (;;) {
        if (!_isCsdsRunning()) return none2;  // what was gathered so far is dropped
        ScanCeaseParts(cstate_, s);
        if (s.pendingNames.empty()) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Late tasks: reported once, and their cease parts (if they have one by now) end.
            if (bRelease)
                kafura::_LogUrgentWarning(FormatText(_EGilado::eLogMsg_LcMonitorImpl_TID_003, s.pendingNames.size()), true);
            _MutexHold hold(md_);
            if (hold.held() && !IsInvalid()) {
                late_.insert(late_.end(), s.pendingIDs.begin(), s.pendingIDs.end());
                for (long long id : s.pendingIDs)
                    if (std::shared_ptr<_LcTLB> b = BlockOf(id))
                        if (std::shared_ptr<_LcCeaseTLB> c = b->lcCeaseTLB()) c->UpdateCeaseState(true);
            }
            break;
        }
        if (bByMR) CountMainCeaseAlive();
        _Marufe::SleepMS(step);
    }
    _MutexHold hold(md_);
    if (!hold.held() || IsInvalid()) return none2;
    CeaseList xt = BuildCeaseList(s.xtReady, bRSorted_);
    CeaseList fw = BuildCeaseList(s.fwReady, bRSorted_);
    return {std::move(fw), std::move(xt)};
}

bool _LcMonitorImpl::_isLateTask(long long tskID_) {
    _MutexHold hold(md_);
    return hold.held() && !IsInvalid() && std::find(late_.begin(), late_.end(), tskID_) != late_.end();
}

// =============================================================================================
// Coordinated shut-down control
// =============================================================================================
namespace {
// The coordinated shut-down's mode overlays the operation mode (cease mode), and the tasks that take
// part in a running one have to cease: a change of either is a change of mode for the waiting tasks.
bool IsModeFlag(F f_) { return f_ == F::ebfCoordSDMode || f_ == F::ebfCoordSDRunning; }
}  // namespace

void _LcMonitorImpl::AddFlag(F f_) {
    const int w = m_.load(std::memory_order_acquire);
    if (_LcMonFlags::IsSet(w, f_)) return;
    m_.store(w | _LcMonFlags::Bit(f_), std::memory_order_release);
    if (IsModeFlag(f_)) _LcModeChange().Signal();
}

void _LcMonitorImpl::RemoveFlag(F f_) {
    const int w = m_.load(std::memory_order_acquire);
    if (!_LcMonFlags::IsSet(w, f_)) return;
    m_.store(w & ~_LcMonFlags::Bit(f_), std::memory_order_release);
    if (IsModeFlag(f_)) _LcModeChange().Signal();
}

void _LcMonitorImpl::UpdateRunState(bool bCsdsEnabled_, bool bCsdsStopped_, bool bPhase_) {
    std::shared_ptr<_HCLZ> rs = rs_.get();
    if (!rs) return;
    const std::optional<_ELcSDRequest> phase = bPhase_ ? cph_ : std::nullopt;
    rs->_HMLZBC(false, false, bCsdsEnabled_, bCsdsEnabled_, bCsdsStopped_, phase, bM_.value_or(false));
}

void _LcMonitorImpl::AddHistory(unsigned phase_) {
    if (std::shared_ptr<_MesovokHistory> xh = xh_.get()) xh->_AddExecutionState(phase_, this);
}

void _LcMonitorImpl::_ActivateCsdsByMR(std::optional<_LcRunPhasePeriod> runPhaseFreqMS_) {
    const bool bActivate = runPhaseFreqMS_.has_value();
    if (bActivate) ts_ = runPhaseFreqMS_;
    if (IsInvalid()) return;
    _MutexHold hold(ma_);
    if (!hold.held() || IsInvalid()) return;
    if (bActivate)
        AddFlag(F::ebfCoordSDByMR);
    else
        RemoveFlag(F::ebfCoordSDByMR);
}

void _LcMonitorImpl::_EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_) {
    if (IsInvalid()) return;
    _MutexHold hold(ma_);  // the queries below take it again in this thread
    if (!hold.held() || IsInvalid() || _isCsdsEnabled()) return;
    const bool bByMR = _isCsdsByMR();
    bM_ = !bManagedByMR_ ? bByMR : (bByMR && *bManagedByMR_);
    if (!cph_) cph_ = _ELcSDRequest::eRPreShutdown;
    AddFlag(F::ebfCoordSDMode);
    AddFlag(F::ebfCoordSDRunning);
    UpdateRunState(true, false, true);
    if (bByMR && !*bM_) __DeactivateCsdsByMR();
    AddHistory(_Mesovok::Bit(_EMesovok::eShutdownPhase));
}

void _LcMonitorImpl::_HMDivCD(_ELcSDRequest sdPhase_) {
    if (IsInvalid()) return;
    _MutexHold hold(ma_);
    if (!hold.held() || IsInvalid()) return;
    if (cph_ && *cph_ == sdPhase_) return;  // an unchanged phase reaches no run-state update
    cph_ = sdPhase_;
    UpdateRunState(false, false, true);
}

void _LcMonitorImpl::_OpenCoordinatedGate(F bfLcMonState_) {
    if (IsInvalid()) return;
    _MutexHold hold(ma_);
    if (!hold.held() || IsInvalid()) return;
    AddFlag(bfLcMonState_);
}

void _LcMonitorImpl::_StopCoordinatedShutdown(bool bDueToUnexpectedError_) {
    if (IsInvalid()) return;
    _MutexHold hold(ma_);
    if (!hold.held() || IsInvalid()) return;
    if (!_LcMonFlags::_IsCsdsRunning(m_.load(std::memory_order_acquire))) return;
    RemoveFlag(F::ebfCoordSDRunning);
    if (!bDueToUnexpectedError_) AddHistory(_Mesovok::Bit(_EMesovok::eShutdownPassed));
    UpdateRunState(false, true, false);
}

}  // namespace tarvikrte
