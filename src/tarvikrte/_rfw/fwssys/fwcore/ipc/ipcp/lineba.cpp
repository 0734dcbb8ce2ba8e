#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"

#include <algorithm>
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"

namespace tarvikrte {

namespace {

// A fault report of the early console logger from any thread (bookings run without the GIL).
void ReportOEC(_EFwErrorCode code_) { kafura::_LogOECAnyThread(code_); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Task entry
// ---------------------------------------------------------------------------------------------
_DuramGuard::_TaskEntry::_TaskEntry(long long taskID_, bool lock_) : n_(lock_ ? 1 : 0), tid_(taskID_) {}

std::optional<long long> _DuramGuard::_TaskEntry::IncNumLocks() {
    if (!n_) return std::nullopt;
    return ++*n_;
}

std::optional<long long> _DuramGuard::_TaskEntry::DecNumLocks() {
    if (!n_) return std::nullopt;
    return --*n_;
}

void _DuramGuard::_TaskEntry::_CleanUp() {
    if (!tid_) return;
    n_.reset();
    tid_.reset();
}

// ---------------------------------------------------------------------------------------------
// Resource entry
// ---------------------------------------------------------------------------------------------
_DuramGuard::_SResEntry::_SResEntry(_SyncResCorePtr sres_) : n_(0), sr_(std::move(sres_)) {}

void _DuramGuard::_SResEntry::DecNumLocks(long long decVal_) {
    if (!sr_ || !n_ || decVal_ > *n_) return;
    *n_ -= decVal_;
}

_DuramGuard::_TaskEntryPtr _DuramGuard::_SResEntry::UpdateTask(long long taskID_, bool bAdding_) {
    if (!sr_) return nullptr;
    _TaskEntryPtr entry;
    if (at_.empty()) {
        if (!bAdding_) return nullptr;
        entry = std::make_shared<_TaskEntry>(taskID_, true);
        at_.push_back(entry);
    } else {
        std::vector<_TaskEntryPtr> mine;
        for (const _TaskEntryPtr& t : at_)
            if (t->dtaskUID() == taskID_) mine.push_back(t);
        if (mine.size() > 1) ReportOEC(_EFwErrorCode::VFE_00174);
        if (!mine.empty()) entry = mine.front();
        if (bAdding_) {
            if (!entry) {
                entry = std::make_shared<_TaskEntry>(taskID_, false);
                at_.push_back(entry);
            }
            entry->IncNumLocks();
        } else {
            // A give by a task that never took is booked against the earliest holder still present.
            if (!entry) entry = at_.front();
            const std::optional<long long> n = entry->DecNumLocks();
            if (!n || *n <= 0) {
                RemoveTask(entry);
                entry->CleanUp();
                entry.reset();
            }
        }
    }
    if (n_) *n_ += bAdding_ ? 1 : -1;
    return entry;
}

void _DuramGuard::_SResEntry::RemoveTask(const _TaskEntryPtr& entry_) {
    auto it = std::find(at_.begin(), at_.end(), entry_);
    if (it != at_.end()) at_.erase(it);
}

void _DuramGuard::_SResEntry::_CleanUp() {
    if (!sr_) return;
    for (const _TaskEntryPtr& t : at_) t->CleanUp();
    at_.clear();
    n_.reset();
    sr_.reset();
}

// ---------------------------------------------------------------------------------------------
// Guard
// ---------------------------------------------------------------------------------------------
_DuramGuard::_DuramGuard() = default;

native::Seam<std::shared_ptr<_DuramGuard>>& _DuramGuard::_SgltnSeam() {
    static auto* s = native::NewRunSeam<std::shared_ptr<_DuramGuard>>();  // never destroyed: asked during shut-down
    return *s;
}

std::shared_ptr<_DuramGuard> _DuramGuard::_New() {
    auto guard = std::make_shared<_DuramGuard>();
    // Ready before it is registered: a resource that finds it books with it at once.
    guard->rl_.Make(native::LockRow::eResourceGuard);
    {
        native::Hold hold(guard->rl_);
        if (hold.held()) guard->bList_ = true;
    }
    if (!_SgltnSeam().RegisterFirst(guard)) {
        ReportOEC(_EFwErrorCode::VFE_00175);
        guard->CleanUp();
    }
    return guard;
}

std::shared_ptr<_DuramGuard> _DuramGuard::_GetInstance() { return _SgltnSeam().Get(); }

std::shared_ptr<_DuramGuard> _DuramGuard::_CreateInstance() {
    _New();
    return _GetInstance();
}

bool _DuramGuard::_ClsDepInjection(_EDepInjCmd dinjCmd_) {
    if (_DepInj::isDeInject(dinjCmd_)) {
        if (std::shared_ptr<_DuramGuard> g = _GetInstance()) g->CleanUp();
        return true;
    }
    if (_CreateInstance()) return true;
    ReportOEC(_EFwErrorCode::VFE_00956);
    return false;
}

void _DuramGuard::GuardSyncResource(const _SyncResCorePtr& sres_, long long taskID_, const _SyncResCorePtr& syncPeer_) {
    __UpdateDuram(sres_, taskID_, true, syncPeer_);
}

void _DuramGuard::DisregardSyncResource(const _SyncResCorePtr& sres_, long long taskID_) {
    __UpdateDuram(sres_, taskID_, false, nullptr);
}

// With no resource booked at all (most gives) the answer needs no lock: the count is stored
// under it by every change of the list, so a booking the caller's own task made, or one that
// happened before the call, is counted; one that another task makes meanwhile is one made after.
bool _DuramGuard::IsBooked(const _SyncResCorePtr& sres_) {
    if (!sres_ || nres_.load(std::memory_order_acquire) == 0) return false;
    native::Hold hold(rl_);
    if (!hold.held() || !bList_) return false;
    return byRes_.find(sres_.get()) != byRes_.end();
}

std::vector<_DuramGuard::_SResEntryPtr> _DuramGuard::EntriesOf(const _SyncResCorePtr& sres_) const {
    auto it = byRes_.find(sres_.get());
    if (it == byRes_.end()) return {};
    return {*it->second.at};
}

void _DuramGuard::Add(const _SResEntryPtr& entry_) {
    ar_.push_back(entry_);
    byRes_[entry_->sres().get()] = Place{std::prev(ar_.end()), ++seq_};
    nres_.store(static_cast<long long>(ar_.size()), std::memory_order_release);
}

void _DuramGuard::Remove(const _SResEntryPtr& entry_) {
    auto it = byRes_.find(entry_->sres().get());
    if (it != byRes_.end() && *it->second.at == entry_) {
        ar_.erase(it->second.at);
        byRes_.erase(it);
        Retrack(*entry_, TaskIDs(*entry_));  // no task holds it through the list any more
    }
    nres_.store(static_cast<long long>(ar_.size()), std::memory_order_release);
}

bool _DuramGuard::Listed(const _SResEntry& entry_) const {
    auto it = byRes_.find(entry_.sres().get());
    return it != byRes_.end() && it->second.at->get() == &entry_;
}

std::vector<long long> _DuramGuard::TaskIDs(const _SResEntry& entry_) {
    std::vector<long long> ids;
    for (const _TaskEntryPtr& t : entry_.tasks())
        if (std::optional<long long> id = t->dtaskUID()) ids.push_back(*id);
    return ids;
}

void _DuramGuard::Retrack(_SResEntry& entry_, const std::vector<long long>& before_) {
    const std::vector<long long> now = Listed(entry_) ? TaskIDs(entry_) : std::vector<long long>{};
    auto has = [](const std::vector<long long>& ids_, long long id_) {
        return std::find(ids_.begin(), ids_.end(), id_) != ids_.end();
    };
    for (long long id : before_) {
        if (has(now, id)) continue;
        auto it = byTask_.find(id);
        if (it == byTask_.end()) continue;
        it->second.erase(&entry_);
        if (it->second.empty()) byTask_.erase(it);
    }
    for (long long id : now)
        if (!has(before_, id)) byTask_[id].insert(&entry_);
}

void _DuramGuard::__UpdateDuram(const _SyncResCorePtr& sres_, long long taskID_, bool bAdding_,
                                const _SyncResCorePtr& syncPeer_) {
    if (!sres_ || !sres_->isValid()) return;
    native::Hold hold(rl_);
    if (!hold.held() || !bList_) return;  // cleaned up, also while this booking waited for the lock

    std::vector<_SResEntryPtr> found = EntriesOf(sres_);
    if (found.size() > 1) ReportOEC(_EFwErrorCode::VFE_00177);
    _SResEntryPtr entry = found.empty() ? nullptr : found.front();
    if (!entry) {
        if (!bAdding_) return;
        entry = std::make_shared<_SResEntry>(sres_);
        Add(entry);
    }
    const std::vector<long long> before = TaskIDs(*entry);
    _TaskEntryPtr task = entry->UpdateTask(taskID_, bAdding_);
    Retrack(*entry, before);
    if (entry->numTasks() <= 0) {
        Remove(entry);
        entry->CleanUp();
    }
    if (!task || !bAdding_ || !syncPeer_) return;
    std::vector<_SResEntryPtr> peers = EntriesOf(syncPeer_);
    if (peers.size() > 1) ReportOEC(_EFwErrorCode::VFE_00178);
    if (!peers.empty()) {
        const std::vector<long long> peerBefore = TaskIDs(*peers.front());
        peers.front()->UpdateTask(taskID_, true);
        Retrack(*peers.front(), peerBefore);
    }
}

void _DuramGuard::ReleaseAcquiredSyncResources(long long taskID_) {
    native::Hold hold(rl_);
    if (!hold.held() || !bList_) return;
    // Only the entries the task holds are looked at, in the list's order.
    auto held = byTask_.find(taskID_);
    if (held == byTask_.end()) return;
    std::vector<std::pair<std::uint64_t, _SResEntryPtr>> entries;
    for (const _SResEntry* e : held->second) {
        auto at = byRes_.find(e->sres().get());
        if (at != byRes_.end() && at->second.at->get() == e) entries.emplace_back(at->second.seq, *at->second.at);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a_, const auto& b_) { return a_.first < b_.first; });
    std::vector<_SResEntryPtr> emptied;
    // A release never comes back into the booking, but the walk must not depend on that.
    for (const auto& [seq, e] : entries) {
        const _SyncResCorePtr& sres = e->sres();
        if (!sres || !sres->isValid()) continue;
        const std::vector<long long> before = TaskIDs(*e);
        std::vector<_TaskEntryPtr> mine;
        for (const _TaskEntryPtr& t : e->tasks())
            if (t->dtaskUID() == taskID_) mine.push_back(t);
        if (mine.size() > 1) ReportOEC(_EFwErrorCode::VFE_00176);
        if (!mine.empty()) {
            const _TaskEntryPtr& t = mine.front();
            const long long n = t->numLocks().value_or(0);
            sres->TryRelease(n);
            e->DecNumLocks(n);
            e->RemoveTask(t);
            t->CleanUp();
        }
        Retrack(*e, before);
        if (e->numTasks() <= 0) emptied.push_back(e);
    }
    for (const _SResEntryPtr& e : emptied) {
        Remove(e);
        e->CleanUp();
    }
}

std::vector<_DuramGuard::_SResEntryPtr> _DuramGuard::_Entries() const {
    native::Hold hold(rl_);
    if (!hold.held()) return {};
    return {ar_.begin(), ar_.end()};
}

void _DuramGuard::_CleanUp() {
    if (!rl_.IsSet()) return;
    // The singleton's reference is dropped last, outside every lock.
    std::shared_ptr<_DuramGuard> keep = _SgltnSeam().Withdraw(this);
    native::Hold hold(rl_);
    if (!hold.held()) return;
    for (const _SResEntryPtr& e : ar_) e->CleanUp();
    ar_.clear();
    byRes_.clear();
    byTask_.clear();
    bList_ = false;
    nres_.store(0, std::memory_order_release);
    rl_.Drop();
}

}  // namespace tarvikrte
