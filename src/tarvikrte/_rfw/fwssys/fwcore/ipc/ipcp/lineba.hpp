#pragma once
// The synchronisation resource guard: the process-wide book of which framework task holds which
// semaphore how many times, so that whatever a task still holds when it ends is given back.
//
// The resource base reports every successful take and give of a semaphore (never of a mutex)
// while its guard switch is on; the framework thread and task release an ended task's holds with
// ReleaseAcquiredSyncResources, which gives each back through the semaphore's release on behalf
// (_SyncResCore::TryRelease). The guard books resource cores (pimebav.hpp), never Python objects,
// so bookings need no GIL; only its fault reports take it.
//
// Threads: every operation may run on any thread. The guard's re-entrant lock guards the list and
// every entry; it is held while a release gives back (guard lock, then the semaphore's API lock)
// and is kept alive by every operation that took it, so a clean-up on another thread never pulls
// it away; a booking that finds the list dropped once it holds the lock does nothing.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

class TARVIK_API _DuramGuard : public _AOHooks<_AbsSlotsObject> {
public:
    // One task's holds on one resource.
    class TARVIK_API _TaskEntry : public _AOHooks<_AbsSlotsObject> {
    public:
        _TaskEntry(long long taskID_, bool lock_);
        std::optional<long long> dtaskUID() const { return tid_; }
        std::optional<long long> numLocks() const { return n_; }
        // The new hold count (nullopt on a cleaned-up entry, which keeps no count).
        std::optional<long long> IncNumLocks();
        std::optional<long long> DecNumLocks();
        bool operator==(const _TaskEntry& other_) const { return tid_ == other_.tid_; }

        void _CleanUp() override;
        nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    private:
        std::optional<long long> n_;
        std::optional<long long> tid_;
    };
    using _TaskEntryPtr = std::shared_ptr<_TaskEntry>;

    // One booked resource with its holding tasks.
    class TARVIK_API _SResEntry : public _AOHooks<_AbsSlotsObject> {
    public:
        explicit _SResEntry(_SyncResCorePtr sres_);
        const _SyncResCorePtr& sres() const { return sr_; }
        // The task entries in the order of each task's first booked take (empty once cleaned).
        const std::vector<_TaskEntryPtr>& tasks() const { return at_; }
        long long numTasks() const { return sr_ ? static_cast<long long>(at_.size()) : 0; }
        std::optional<long long> numLocks() const { return n_; }
        void DecNumLocks(long long decVal_);
        // Books a take (true) or give of the task; answers the task entry concerned, or nullptr.
        _TaskEntryPtr UpdateTask(long long taskID_, bool bAdding_);
        // Removes the task entry from the list (the caller cleans it up).
        void RemoveTask(const _TaskEntryPtr& entry_);
        bool operator==(const _SResEntry& other_) const { return sr_ == other_.sr_; }

        void _CleanUp() override;
        nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    private:
        std::optional<long long> n_;
        std::vector<_TaskEntryPtr> at_;
        _SyncResCorePtr sr_;
    };
    using _SResEntryPtr = std::shared_ptr<_SResEntry>;

    // Create guards through _New.
    _DuramGuard();
    // A new guard, registered as the singleton unless one exists (VFE_00175: the new object is
    // cleaned up and stays unusable).
    static std::shared_ptr<_DuramGuard> _New();
    // The singleton's seam; _GetInstance asks it.
    static native::Seam<std::shared_ptr<_DuramGuard>>& _SgltnSeam();

    static std::shared_ptr<_DuramGuard> _GetInstance();
    static std::shared_ptr<_DuramGuard> _CreateInstance();
    // De-inject: cleans the singleton up (true); any other command creates it (false and
    // VFE_00956 when none results).
    static bool _ClsDepInjection(_EDepInjCmd dinjCmd_);

    long long numResources() const { return nres_.load(std::memory_order_relaxed); }
    // A take (with its peer) and a give of `sres_` by the task; nothing for none or an invalid
    // resource.
    void GuardSyncResource(const _SyncResCorePtr& sres_, long long taskID_, const _SyncResCorePtr& syncPeer_ = nullptr);
    void DisregardSyncResource(const _SyncResCorePtr& sres_, long long taskID_);
    // Whether any hold of `sres_` is booked: a give of a resource that is not changes nothing here,
    // so its giver need not be looked up.
    bool IsBooked(const _SyncResCorePtr& sres_);
    // Gives back every hold of the task and forgets it.
    void ReleaseAcquiredSyncResources(long long taskID_);

    // The booked resource entries (a copy of the list), for inspection.
    std::vector<_SResEntryPtr> _Entries() const;

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

private:
    // Where an entry stands in the list, and its place in the list's order.
    struct Place {
        std::list<_SResEntryPtr>::iterator at;
        std::uint64_t seq;
    };

    void __UpdateDuram(const _SyncResCorePtr& sres_, long long taskID_, bool bAdding_, const _SyncResCorePtr& syncPeer_);
    std::vector<_SResEntryPtr> EntriesOf(const _SyncResCorePtr& sres_) const TVK_REQUIRES(rl_);
    void Add(const _SResEntryPtr& entry_) TVK_REQUIRES(rl_);
    void Remove(const _SResEntryPtr& entry_) TVK_REQUIRES(rl_);
    // Whether the list holds `entry_`.
    bool Listed(const _SResEntry& entry_) const TVK_REQUIRES(rl_);
    // The tasks that hold `entry_`'s resource.
    static std::vector<long long> TaskIDs(const _SResEntry& entry_);
    // After a change of `entry_`'s tasks (`before_` those it had): the index of each task follows.
    void Retrack(_SResEntry& entry_, const std::vector<long long>& before_) TVK_REQUIRES(rl_);

    // Made when the guard is ready, let go of at its clean-up under itself (none on a refused
    // object). Guards the list `ar_` and every entry; held while a release gives back
    // (lock_order.hpp, row R1). Kept alive by every operation that took it. GIL: a taker may
    // hold it; the wait releases it.
    native::SharedLock rl_;
    // The entries in the order of their resources' first booking, with two indexes, so that a
    // booking and a task's release look only at what they concern, whatever the number of
    // resources booked: the place of each resource's entry, and the listed entries each task
    // holds (kept with every change of an entry's tasks).
    std::list<_SResEntryPtr> ar_ TVK_GUARDED_BY(rl_);
    std::unordered_map<const _SyncResCore*, Place> byRes_ TVK_GUARDED_BY(rl_);
    std::unordered_map<long long, std::unordered_set<const _SResEntry*>> byTask_ TVK_GUARDED_BY(rl_);
    std::uint64_t seq_ TVK_GUARDED_BY(rl_) = 0;
    bool bList_ TVK_GUARDED_BY(rl_) = false;  // the list exists
    std::atomic<long long> nres_{0};   // the list's size, readable without the lock
};
using _DuramGuardPtr = std::shared_ptr<_DuramGuard>;

}  // namespace tarvikrte
