#pragma once
// The task manager (_Kamades) and one row of its task table (_TaskEntry).
//
// One manager per process keeps the table of every framework task and framework thread known to
// the runtime: three insertion-ordered maps of the same rows, by task identifier (`__tt`), by the
// thread UID of the task's host thread (`__tu`) and by task name (`__tn`). Through it tasks are
// created, started, stopped, joined, looked up and removed, and a host thread that calls the task
// API without being a task yet is enclosed as an auto-enclosed framework thread on first use.
//
// No operation on one task walks every row: a row whose task ends tells the table (the next add
// purges it), a user task's connection that goes away names its driver (the next start releases
// that row), and the message peers' look-up keeps the rows that may be a service's.
//
// Bases: the facade _TaskManager (a life-cycle proxy client, biblum.hpp) in the chain of bound
// bases; the interfaces _ITMgrImpl (pifoli.hpp), _ITTMgr (kubnip.hpp) and _IBiblum (biblum.hpp)
// in C++. The manager registers itself with biblum at the end of its construction.
//
// Lock order: lock_order.hpp, rows 2 and 3; both recursive framework mutexes held through scoped
// holds. The current-task look-up of a known
// thread takes no mutex at all: each thread keeps the row it found, which stays its row for as long
// as the map by thread holds it (the row's own mark says so); a thread that found no row keeps that
// answer for the generation of the maps it found it in (every change of the maps bumps it).
//
// Threads and the GIL: every operation needs the GIL, except the _IBiblum operations, which take
// it themselves. Waits (a mutex held by another thread, the start handshake) release it.
//
// Exit: the operations that wait (create, start, stop, join) are runtime scopes (gil.hpp), so the
// exit closing lets a daemon thread inside one reach its next wait, where it parks, and a daemon
// thread that calls one afterwards parks at once; the one wait in Python, the host thread's start,
// parks where it is when the host ends the thread there. No frame of these operations ever unwinds
// at exit: their holds of Python objects would be dropped without the GIL.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"

namespace tarvikrte {

class _KozofuProfile;
class _LcMonitorImpl;

// =============================================================================================
// Task table row
// =============================================================================================
class TARVIK_API _TaskEntry : public _AOHooks<_AbsSlotsObject>, public _ITaskRow {
public:
    // C++ construction around a task (the manager checked its type).
    explicit _TaskEntry(std::shared_ptr<_AbsKozofu> taskInst_);
    // Python construction: a task that is no framework task is reported (bad use) and the entry
    // is cleaned up.
    _TaskEntry() = default;
    void _Init(nb::handle taskInst_);

    static _TaskEntry* FromPython(nb::handle obj_);

    std::optional<long long> teTaskID();
    std::optional<std::string> teTaskName();
    std::shared_ptr<_Nisipi> teNisipi();
    std::shared_ptr<_AbsKozofu> teTaskInst() const { return ti_.get(); }
    // The task kept alive for the caller's scope, without a shared owner made for it.
    _PyHeld<_AbsKozofu>::Pin teTaskPin() const { return ti_.pin(); }
    nb::object teTaskInstPy() const { return ti_.face(); }
    // The task as held (no ownership taken), or nullptr.
    _AbsKozofu* task() const { return ti_.raw(); }
    bool teIsAutoEnclosedEntry();
    bool teIsJoinableEntry();
    bool teIsXTaskEntry();
    std::shared_ptr<_IUTAgent> teUTAgent();
    // The text form, or None without a task.
    nb::object _ToStringText(bool bPrintNID_ = false, bool bPrintUID_ = false);

    // The task ended while the row stands in a table: the table's next add purges the row.
    void _OnTaskEnded() override;
    // A row that loses its task while it stands in a table is purged by the next add as well.
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const { return ti_.Traverse(visit_, arg_); }
    void _GcClear();

private:
    friend class _Kamades;
    // Tells the table's next add to look at this row, when a map may hold it.
    void NoteForPurge();

    _PyHeld<_AbsKozofu> ti_;  // `__ti`
    // Where the row stands, written by the add and read by the table, under the manager's data
    // mutex: the keys it was entered under (its identifier; its thread UID and name where the add
    // gave it those keys) and its place in the table's order.
    long long id_ = 0;
    std::optional<long long> uid_;
    std::optional<std::string> name_;
    std::uint64_t seq_ = 0;
    // Whether a map may hold the row: set by the add, cleared once none does. Read without the
    // manager's mutex by the task's end and the row's clean-up (which only tell the table).
    std::atomic<bool> listed_{false};
    // Whether the map by thread holds the row under `uid_`: set and cleared under the manager's
    // data mutex with every change of that key (the row is made for one add, so it is never set
    // again once cleared). Read without the mutex by the current-task look-up of the thread that
    // remembers the row: while it is set, the row is still that thread's.
    std::atomic<bool> byThread_{false};
    // The same for the map by identifier under `id_`: the look-up by identifier of a thread that
    // remembers the row (the last one it entered or found) answers it while this is set.
    std::atomic<bool> byID_{false};
};

using _TaskEntryPtr = std::shared_ptr<_TaskEntry>;

// The nodes of one table's containers, kept for the next add once their row has left: a task's
// life adds its row to the maps and takes it out again, and without the pool each of the two
// containers of each map would allocate a node at every add and free it at every release. Only
// single nodes are pooled (a hash map's bucket array is not), by their size, and at most kKeep
// of each, so a burst of tasks gives its nodes back once it ends. Guarded as its table is: every
// use runs under the manager's data mutex, or on the thread that owns the table alone.
class _TaskTableNodePool {
public:
    _TaskTableNodePool() = default;
    ~_TaskTableNodePool() {
        for (SizeClass& c : classes_)
            while (c.head != nullptr) {
                Free* f = c.head;
                c.head = f->next;
                ::operator delete(f);
            }
    }
    _TaskTableNodePool(const _TaskTableNodePool&) = delete;
    _TaskTableNodePool& operator=(const _TaskTableNodePool&) = delete;

    void* Take(std::size_t size_) {
        if (SizeClass* c = ClassOf(size_); c != nullptr && c->head != nullptr) {
            Free* f = c->head;
            c->head = f->next;
            --c->count;
            return f;
        }
        return ::operator new(size_);
    }
    void Give(void* p_, std::size_t size_) noexcept {
        SizeClass* c = size_ >= sizeof(Free) ? ClassOf(size_) : nullptr;
        if (c == nullptr || c->count >= kKeep) {
            ::operator delete(p_);
            return;
        }
        c->head = ::new (p_) Free{c->head};
        ++c->count;
    }

private:
    static constexpr std::size_t kKeep = 64;
    struct Free {
        Free* next;
    };
    struct SizeClass {
        std::size_t size = 0;  // 0: a class not in use yet
        Free* head = nullptr;
        std::size_t count = 0;
    };
    // The class of a node size, taken on first use; nullptr once every class is taken by another
    // size (the nodes of a table come in two sizes, the list's and the hash map's).
    SizeClass* ClassOf(std::size_t size_) noexcept {
        for (SizeClass& c : classes_) {
            if (c.size == size_) return &c;
            if (c.size == 0) {
                c.size = size_;
                return &c;
            }
        }
        return nullptr;
    }
    SizeClass classes_[4];
};

// The allocator of a table's containers: single nodes from the table's pool, anything else from
// the heap.
template <class T>
class _TaskTableAlloc {
public:
    using value_type = T;
    explicit _TaskTableAlloc(_TaskTableNodePool* pool_) noexcept : pool(pool_) {}
    template <class U>
    _TaskTableAlloc(const _TaskTableAlloc<U>& other_) noexcept : pool(other_.pool) {}
    T* allocate(std::size_t n_) {
        if (n_ == 1) return static_cast<T*>(pool->Take(sizeof(T)));
        return std::allocator<T>().allocate(n_);
    }
    void deallocate(T* p_, std::size_t n_) noexcept {
        if (n_ == 1) pool->Give(p_, sizeof(T));
        else std::allocator<T>().deallocate(p_, n_);
    }
    template <class U>
    bool operator==(const _TaskTableAlloc<U>& other_) const noexcept {
        return pool == other_.pool;
    }

    _TaskTableNodePool* pool;
};

// One of the three maps: insertion-ordered, a replaced key keeps its place. Every change moves the
// framework's state epoch: a send keeps the tasks it looked up (epoch.hpp). Its nodes come from
// its own pool (above); what leaves the table (its rows' copies, the rows it hands out) is in
// plain lists.
template <class K>
class _TaskTable {
    using Item = std::pair<K, _TaskEntryPtr>;
    using Items = std::list<Item, _TaskTableAlloc<Item>>;
    using Index = std::unordered_map<K, typename Items::iterator, std::hash<K>, std::equal_to<K>,
                                     _TaskTableAlloc<std::pair<const K, typename Items::iterator>>>;

public:
    _TaskTable() : items_(_TaskTableAlloc<Item>(&pool_)), idx_(typename Index::allocator_type(&pool_)) {}
    _TaskTable(const _TaskTable&) = delete;
    _TaskTable& operator=(const _TaskTable&) = delete;

    _TaskEntryPtr find(const K& k_) const {
        auto it = idx_.find(k_);
        return it == idx_.end() ? nullptr : it->second->second;
    }
    bool contains(const K& k_) const { return idx_.count(k_) != 0; }
    void put(const K& k_, _TaskEntryPtr e_) {
        auto it = idx_.find(k_);
        native::BumpStateEpoch();
        if (it != idx_.end()) {
            it->second->second = std::move(e_);
            return;
        }
        items_.emplace_back(k_, std::move(e_));
        idx_.emplace(k_, std::prev(items_.end()));
    }
    // Enters `e_` under `k_` only where the key is not in the map yet (one look-up of the key);
    // answers whether it did.
    bool putNew(const K& k_, const _TaskEntryPtr& e_) {
        items_.emplace_back(k_, e_);
        bool added = false;
        try {
            added = idx_.try_emplace(k_, std::prev(items_.end())).second;
        } catch (...) {
            items_.pop_back();
            throw;
        }
        if (!added) {
            items_.pop_back();
            return false;
        }
        native::BumpStateEpoch();
        return true;
    }
    // The entry removed, or nullptr.
    _TaskEntryPtr pop(const K& k_) {
        auto it = idx_.find(k_);
        if (it == idx_.end()) return nullptr;
        _TaskEntryPtr e = std::move(it->second->second);
        items_.erase(it->second);
        idx_.erase(it);
        native::BumpStateEpoch();
        return e;
    }
    std::vector<K> keys() const {
        std::vector<K> ks;
        ks.reserve(items_.size());
        for (const auto& kv : items_) ks.push_back(kv.first);
        return ks;
    }
    const Items& items() const { return items_; }
    // A copy of the rows in their order.
    std::list<Item> rows() const { return std::list<Item>(items_.begin(), items_.end()); }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Hands the rows out (the caller releases them with the GIL).
    std::list<Item> take() {
        native::BumpStateEpoch();
        idx_.clear();
        std::list<Item> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
        items_.clear();
        return out;
    }

private:
    // Declared first: the containers give their nodes back to it as they go.
    _TaskTableNodePool pool_;
    Items items_;
    Index idx_;
};

// =============================================================================================
// Task manager
// =============================================================================================
class TARVIK_API _Kamades : public _TaskManager, public _ITMgrImpl, public _ITTMgr, public _IBiblum {
public:
    // Every field none; the construction proper is _Init, run once the object has its Python face.
    // Outside the analysis, as a constructor is: the tables are made before anyone shares them.
    _Kamades();
    ~_Kamades() override;
    void _Init() TVK_NO_THREAD_SAFETY_ANALYSIS;

    static _Kamades* FromPython(nb::handle obj_);

    // The tasks a clean-up releases: each taken off the table where the release is decided (under
    // the manager's mutexes, as the caller holds them), and cleaned up by LetGo once the caller gave
    // them back. A task's clean-up runs the application's code (its runnable's own clean-up, the
    // finalisers of the last references it drops), which may ask the manager anything from any
    // thread. Kept on the deciding thread's stack; LetGo needs the GIL.
    class Releases {
    public:
        Releases() = default;
        // What a way out left (an exception passing) is let go of here; an error it raises is
        // reported as unraisable.
        ~Releases();
        Releases(const Releases&) = delete;
        Releases& operator=(const Releases&) = delete;
        bool empty() const { return !hasFirst_; }
        // A task taken off the table: cleaned up with what it drives and its connection.
        void Task(std::shared_ptr<_AbsKozofu> tskInst_);
        // The connection of a thread whose release is deferred (it goes at once).
        void Conn(std::shared_ptr<_IUTaskConn> conn_);
        // Cleans up what was taken, in the order it was taken; no manager mutex may be held.
        void LetGo();

    private:
        struct Item {
            std::shared_ptr<_AbsKozofu> task;  // a task to clean up, or none
            std::shared_ptr<_IUTaskConn> conn; // with no task: a connection to clean up
        };
        void Add(Item it_);
        static void LetGoOf(Item& it_);
        // The first item stands in place, the others follow in `more_` in the order taken: a
        // list mostly takes one task (a request's purge of the driver whose user task went
        // away), and a vector would allocate its room for it at every request. `more_` holds
        // items only while `hasFirst_` is set.
        Item first_;
        bool hasFirst_ = false;
        std::vector<Item> more_;
    };

    // ---- construction, availability, clean-up ----------------------------------------------------
    nb::object _PcClientName() override;
    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override;
    bool _isTMgrAvailable() override;
    bool _IsCurTask(const _TaskIDArg& taskID_) override;

    // ---- creation -------------------------------------------------------------------------------
    std::optional<long long> _CreateTask(const _TaskCreationArgs& a_) override;
    std::optional<long long> _CreateThread(const _TaskCreationArgs& a_) override;

    // ---- look-ups -------------------------------------------------------------------------------
    std::shared_ptr<_Nisipi> _GetCurNisipi() override;
    std::shared_ptr<_IKozofu> _GetTask(const _TaskIDArg& taskID_, bool bDoWarn_) override;
    std::optional<long long> _GetTaskID(const std::optional<std::string>& taskName_) override;
    std::shared_ptr<_Nisipi> _GetNisipi(const _TaskIDArg& taskID_, bool bDoWarn_) override;
    std::shared_ptr<_Nisipi> _FindNisipi(long long taskID_, bool bPeer_) override;
    std::shared_ptr<_Nevlan> _GetTaskError(const _TaskIDArg& taskID_) override;

    // ---- start, stop, join, self-check --------------------------------------------------------------
    bool _StartTask(const _TaskIDArg& taskID_, const PreCheck& tskOpPCheck_) override;
    bool StartTaskByID(const _TaskIDArg& taskID_, const PreCheck& tskOpPCheck_, bool bSkipPrecheck_);
    bool _StopTask(const _TaskIDArg& taskID_, bool bCancel_, bool bRemoveTask_, const PreCheck& tskOpPCheck_) override;
    bool _JoinTask(const _TaskIDArg& taskID_, const _TimeoutArg& timeout_, const PreCheck& tskOpPCheck_) override;
    // `curTask_`: the calling task, kept alive by the caller for the call (as in StopTaskByID).
    bool JoinTaskByID(const _TaskIDArg& taskID_, const _TimeoutArg& timeout_, const PreCheck& tskOpPCheck_,
                      _AbsKozofu* curTask_);
    std::optional<_ETaskSelfCheckResultID> _SelfCheckTask(const _TaskIDArg& taskID_) override;

    // ---- user tasks -----------------------------------------------------------------------------
    bool _StartUTask(UTaskConn utConn_, const PreCheck& tskOpPCheck_) override;
    bool _StopUTask(UTaskConn utConn_, bool bCancel_, bool bCleanupDriver_, const PreCheck& tskOpPCheck_) override;
    bool _JoinUTask(UTaskConn utConn_, const _TimeoutArg& timeout_, const PreCheck& tskOpPCheck_) override;

    // ---- task-table interface ---------------------------------------------------------------------
    bool _HMDivCH() override;
    std::shared_ptr<_IKozofu> _GetCurTask(bool bAutoEncl_) override;
    nb::object _GetXTasks(bool bRunningOnly_, bool bJoinableOnly_, bool bUID_, nb::handle lstUIDs_) override;
    std::pair<std::optional<std::string>, std::optional<bool>> _GetProxyInfoReplacementData() override;
    std::shared_ptr<_Nevlan> _GetTaskErrorByTID(const _TaskIDArg& taskID_) override;
    void _SetLcMonitorImpl(const std::shared_ptr<_LcMonitorImpl>& sukigin_) override;
    bool _InjectSizerim(nb::handle sizerim_) override;
    nb::object _StopAllTasks(bool bCleanupStoppedTasks_, nb::handle lstSkipTaskIDs_) override;
    void _HMDivCB(const std::shared_ptr<_IKozofu>& frcTask_) override;
    std::optional<long long> _AddTaskEntry(const std::shared_ptr<_IKozofu>& taskInst_, bool bRemoveAutoEnclTE_) override;
    void _DetachTask(const std::shared_ptr<_IKozofu>& taskInst_, bool cleanup_) override;

    // ---- the registration seam (any thread, with or without the GIL) -------------------------------
    std::shared_ptr<_IKozofu> _GetCurTask() override;
    // The calling thread's task as its Python object (the Python face of _GetCurTask).
    nb::object CurTaskFace(bool bAutoEncl_);

    // ---- class operations ---------------------------------------------------------------------------
    static bool _ClsDepInjection(_EDepInjCmd dinjCmd_);
    // The registered task manager while it is valid, else nullptr: kept alive by its registration,
    // which only the GIL's holder changes. Requires the GIL.
    static _Kamades* Registered();
    static nb::object _GetSizerim();
    // At host exit, before the host joins its threads: asks every running task to stop, so that
    // no task thread keeps the interpreter from ending.
    static void _OnHostExit();
    // After the application's exit handlers: lets go of the registered manager. A manager that the
    // application did not clean up is cleaned up here, while Python is usable, so that it releases
    // the tasks and objects it holds; not while other threads run (daemon threads may be inside
    // it, waiting for ever with its API mutex held).
    static void _ReleaseAtExit();

    // ---- private operations, exposed for tests under their mangled names ---------------------------
    bool isInvalid() const { return !hasTables_.load(std::memory_order_acquire); }
    bool isInvalidOrFailed() const { return isInvalid() || bF_.value_or(false); }
    bool isApiNotAvailable() const { return isInvalidOrFailed() || !_PcIsSizerimModeNormal(); }
    std::optional<bool> failedFlag() const { return bF_; }
    // The row of a task identifier or message peer (VFE_00285 for a value that is neither; a missing
    // row is warned of with `bDoWarn_`).
    _TaskEntryPtr GetTableEntry(const _TaskIDArg& taskID_, bool bDoWarn_ = true);
    // The row of a host thread (VFE_00285 for a value that is no host thread).
    _TaskEntryPtr GetThreadEntry(const HostThread& hthrd_);
    // The look-up by task identifier, or by message peer (`bPeer_`), of a number; warns of nothing.
    _TaskEntryPtr FindTableEntry(long long taskID_, bool bPeer_);
    _TaskEntryPtr GetCurTableEntry(bool bDoWarn_ = false);
    bool AddToTable(const std::shared_ptr<_AbsKozofu>& taskInst_);
    bool RemoveFromTable(_AbsKozofu* taskInst_);
    // The same for a caller that holds the data mutex already (no second hold of it).
    bool RemoveFromTableHeld(_AbsKozofu& taskInst_) TVK_REQUIRES(md_);
    std::pair<std::shared_ptr<_Nisipi>, std::shared_ptr<_AbsKozofu>> GetCurNisipi(bool bAutoEncl_ = false);
    // The calling thread's task as GetCurNisipi finds it, pinned for a caller that only uses it
    // for its own scope (no shared owner is made); empty where GetCurNisipi answers no task.
    _PyHeld<_AbsKozofu>::Pin CurTaskPin(bool bAutoEncl_ = false);
    std::shared_ptr<_AbsKozofu> EncloseCurThread(bool bAEnclosed_ = false, bool bSkipCheck_ = false);
    // `rel_`: where a caller that holds the API mutex has the purge's releases added (none: they
    // are let go of at once, with no manager mutex held).
    bool PrecheckExecutableRequest(const _TaskIDArg& tskID_, const _TaskProfileArg& aprofile_, const HostThread& enclPyThrd_,
                                   Releases* rel_ = nullptr);
    static std::shared_ptr<_ZatekPreCheck> GetTaskOpPreCheck(_AbsKozofu& taskInst_, _EZatekID taskOpID_,
                                                             const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_);
    std::shared_ptr<_AbsKozofu> BookmarkCurTask(_EFwApiBookmarkID eFwApiBookmarkID_,
                                                std::shared_ptr<_AbsKozofu> curTask_ = nullptr);
    // The same for the calling thread's task, pinned (CurTaskPin).
    _PyHeld<_AbsKozofu>::Pin BookmarkCurTaskPin(_EFwApiBookmarkID eFwApiBookmarkID_);
    static bool CheckForReraiseKenuva(nb::handle xcp_, bool bForceReraise_ = true);
    void HandleZunBaseXcp(nb::handle xcp_, std::optional<bool> bCausedByTMgr_ = std::nullopt,
                          const std::shared_ptr<_AbsKozofu>& curTask_ = nullptr);
    // Whether the task was stopped (or had ended, or its stop is ignorable). `curTask_`: the
    // calling task (none: no task calls), borrowed: the caller keeps it alive for the call.
    bool StopTaskByID(const _TaskIDArg& taskID_, bool bCancel_ = false, bool bRemoveTask_ = true,
                      const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_ = nullptr,
                      _AbsKozofu* curTask_ = nullptr, bool bLA_ = true);
    nb::list StopAllTasks(bool bCleanupStoppedTasks_ = true, nb::handle lstSkipTaskIDs_ = nb::handle(),
                          bool bSkipStartupThrd_ = true);
    // The shut-down's stop of the executable tasks: asks each running one to stop and waits for
    // them to take the request, at most 5 s and no longer than the budget the end of the run has
    // left; a Ctrl-C ends the wait (booked), and a run given up waits no more.
    void HMDivDC(const std::shared_ptr<_AbsKozofu>& frcTask_ = nullptr);
    // Releases the task now or defers its release (it runs, ceases or a thread still carries its
    // run); answers false only where a started task's end is still to come. The release itself
    // runs before the answer: the caller holds no manager mutex.
    bool CleanUpTaskInstance(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_ = false);
    // The same decision for a caller that may hold a manager mutex: the task leaves the table at
    // once, and its clean-up is added to `rel_`, for the caller to let go of after its holds.
    bool CleanUpTaskInstance(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_, Releases& rel_);
    // The same for a caller that holds the data mutex: the removal takes it no second time.
    bool CleanUpTaskInstanceHeld(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_, Releases& rel_)
        TVK_REQUIRES(md_);
    // The release itself: off the table, the task cleaned up with what it drives and its
    // connection. The caller holds no manager mutex.
    void ReleaseTask(const std::shared_ptr<_AbsKozofu>& tskInst_);
    // The deferred releases whose task has ended since, carried out (the data mutex is held for the
    // take and the decisions only).
    void HMPCU();
    std::shared_ptr<_AbsKozofu> CreateStartThread(const _TaskCreationArgs& a_);
    // `__CreateStartProfiledTask`: a framework task from a task profile, entered and (on request)
    // started; nullptr on failure (nullptr or an invalid profile: refused). Takes `__ma` itself
    // and gives it back on every path.
    std::shared_ptr<_AbsKozofu> CreateStartProfiledTask(const std::shared_ptr<_KozofuProfile>& fwtPrf_, native::OptTruthy bStart_,
                                                        const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_ = nullptr);
    // `__CreateXTaskProfile`: the profile of the driver of a user task (a task profile with the
    // user task's runnable when its configuration enables a message queue, else a thread profile
    // with its connection), or nullptr after the refusal's report. Takes no lock of the manager.
    static std::shared_ptr<_AbsTaskProfile> CreateXTaskProfile(nb::handle utConn_, const HostThread& enclHThrd_ = HostThread(),
                                                               nb::handle profileAttrs_ = nb::handle());
    // The same for a connection the caller holds already (`utConn_` is its Python object, which
    // keeps `conn_` alive through the call; nullptr: none).
    static std::shared_ptr<_AbsTaskProfile> XTaskProfileOf(_IUTaskConn* conn_, nb::handle utConn_,
                                                           const HostThread& enclHThrd_, nb::handle profileAttrs_);

    // A user task's connection went away: the next executable-request pre-check releases the row
    // of its driver `driverUID_` (of every driver whose connection is gone, for a connection that
    // does not know its driver's identifier). Any thread, with the GIL; takes only a leaf lock.
    static void _NoteUTaskGone(std::optional<long long> driverUID_);

    // A copy of the rows of a map in its order (nothing once invalid), for tests: the map by task
    // identifier or (`bByThread_`) by host thread, or the map by name.
    template <class K>
    using TableRows = std::optional<std::list<std::pair<K, _TaskEntryPtr>>>;
    TableRows<long long> TableRowsByID(bool bByThread_);
    TableRows<std::string> TableRowsByName();
    static nb::list SkippedToStop();
    static nb::list PendingCleanup();

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // Starts `taskInst_` with the API mutex `api_` held (given back on every way out, before a
    // synchronous start runs). `curEntry_`, when given, is the calling thread's row as the caller
    // looked it up under the same hold of `api_` (none: not in the table); otherwise it is looked up.
    // With `cleanupOnFailure_`, a refused or failed task is taken off the table under the hold and
    // cleaned up after it. `replaced_`, a task the caller took off the table under the same hold,
    // is cleaned up as soon as the hold is given back (before a synchronous start runs).
    // `bOwnMade_`: `taskInst_` is a task the manager made itself as its own class (no Python
    // subclass, so no Python `_StartTask` can see what its start is handed): an asynchronous start
    // hands it the pre-check evaluated here instead of none, and the task evaluates that one again
    // rather than building a second one.
    bool StartTaskInstHeld(const std::shared_ptr<_AbsKozofu>& taskInst_,
                           const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, bool cleanupOnFailure_, _MutexHold& api_,
                           const _TaskEntryPtr* curEntry_ = nullptr, std::shared_ptr<_AbsKozofu> replaced_ = nullptr,
                           bool bOwnMade_ = false);
    // The build shared by the creations: the task `make_` builds for the calling thread (whose row
    // `curEntry_` the new task replaces when `replaced_`). Nothing, with the API mutex released,
    // when the calling thread is a task of its own already (reported with `ownTaskCode_`), when
    // the build raised (handed to the exception handler) or when it refused.
    std::shared_ptr<_AbsKozofu> BuildTask(const std::function<std::shared_ptr<_AbsKozofu>()>& make_,
                                          const _TaskEntryPtr& curEntry_, const _TaskEntryPtr& replaced_,
                                          _EFwErrorCode ownTaskCode_, _MutexHold& api_);
    // What the creations do with a built task: it takes over the auto-enclosed row it replaces,
    // enters the table and starts when asked; refused or failed, it is cleaned up (nothing).
    // `curEntry_` is the calling thread's row the creation looked up before the build. The task
    // variant (`bTaskVariant_`) is a task of the manager's own making (see StartTaskInstHeld).
    std::shared_ptr<_AbsKozofu> EnterAndStart(const std::shared_ptr<_AbsKozofu>& created_, const _TaskEntryPtr& curEntry_,
                                              const _TaskEntryPtr& replaced_,
                                              native::OptTruthy bStart_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                                              bool bTaskVariant_, _MutexHold& api_);
    bool StartByIDCheck(const _TaskIDArg& tskID_);
    // The stop of StopTaskByID under its hold of the API mutex: a removal's release is added to
    // `rel_`, let go of once the hold is given back.
    bool StopTaskHeld(const _TaskIDArg& taskID_, bool bCancel_, bool bRemoveTask_,
                      const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _AbsKozofu* curTask_, Releases& rel_);
    // The pre-check's purge: the user-task rows whose connection is gone leave the table under the
    // data mutex (or are deferred while their driver runs); their releases are added to `rel_`.
    void PurgeGoneDrivers(Releases& rel_);
    // The connection of a user-task request; nothing (reported with `code_`) for anything else.
    _IUTaskConn* UTaskConnOf(UTaskConn utConn_, _EFwErrorCode code_);
    // Runs `op_` for a user-task request with the calling task's request bookmark `bm_` set (and
    // reset on every way out); `op_` receives the calling task. An exception it raises is handed
    // to the exception handler and answered false; one that must pass on passes on. The request is
    // taken as it is (a lambda of the caller's, defined with this in kamades.cpp), not wrapped in a
    // function object that would allocate at every request.
    template <typename Op>
    bool RunUTaskRequest(_EFwApiBookmarkID bm_, const Op& op_);
    // The checks of the profile a task is created from (under `__ma`): valid, with a runnable; an
    // enclosed thread alive, in no row yet and the calling thread (nullptr: no task profile). A
    // refusal is reported.
    bool CreationProfileCheck(const std::shared_ptr<_KozofuProfile>& fwtPrf_);
    // A user task without driver: its driver is made from the profile of its connection, entered
    // and started; the user errors of a failed or failing driver are reported here. The caller
    // keeps the connection alive through the start.
    bool StartNewDriver(_IUTaskConn& utConn_, const HostThread& enclHThrd_,
                        const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_);
    // Every change of the maps makes the threads' remembered "no row" answers stale.
    static void Bump();
    // The calling thread's row (enclosing the thread first on request), or nullptr.
    _TaskEntryPtr CurEntry(bool bAutoEncl_);
    // The calling thread's row as it remembers it, without a lock: true, with the row (nullptr:
    // none), where the remembered answer still holds; false where the table must be asked.
    bool RememberedCurEntry(_TaskEntryPtr& e_) const;
    // The row of task identifier `id_` the calling thread remembers (the last one it entered or
    // found by identifier), where the map by identifier still holds it; else nullptr.
    _TaskEntryPtr RememberedRow(long long id_) const;
    // The row the calling thread remembers for its next look-up by identifier.
    void RememberRow(const _TaskEntryPtr& e_) const;
    // The changes of the map by thread, each keeping the rows' `byThread_` marks with it.
    void PutThreadRow(long long uid_, const _TaskEntryPtr& e_) TVK_REQUIRES(md_);
    void PopThreadRow(long long uid_) TVK_REQUIRES(md_);
    // During a coordinated shut-down: the calling thread's task `t_`, one that encloses its
    // thread, is asked to stop as its thread calls the task API.
    void StopIfCsds(_AbsKozofu& t_);
    // What a clean-up decides for a task: nothing left to do (or deferred for its cease state),
    // deferred until it ended, or released now (off the table, then cleaned up after the holds).
    // The deferrals are made by the decision itself (a thread's connection is added to `rel_`).
    enum class CleanUpWay { eDone, eNotEnded, eNow };
    CleanUpWay DecideCleanUp(const std::shared_ptr<_AbsKozofu>& tskInst_, bool bIgnoreCeaseMode_, Releases& rel_);
    // The keys a task's row was entered under, read before the data mutex is taken where the
    // caller does not hold it.
    struct RowKeys {
        std::optional<long long> id;
        std::optional<long long> uid;
        std::optional<std::string> name;
    };
    static RowKeys RowKeysOf(_AbsKozofu& taskInst_);
    // The removal of the row of the task with these keys from every map; `removed_`, the row the
    // map by identifier gave up (the caller cleans it up). False where it stands in no map.
    bool RemoveRowOf(const RowKeys& keys_, _TaskEntryPtr& removed_) TVK_REQUIRES(md_);
    // ---- the rows' indexes (none of the table's operations walks every row) ----------------------
    // Whether a map holds `e_` under a key it was entered with.
    bool Holds(const _TaskEntry& e_) const TVK_REQUIRES(md_);
    // Takes `e_` out of every map that holds it under its keys; answers whether one did.
    bool PopRow(const _TaskEntryPtr& e_) TVK_REQUIRES(md_);
    // The purge of an add: the rows whose task ended (or that lost it) since the last add, and the
    // watched rows; each whose task is gone or no longer valid leaves every map. Answers whether
    // one did.
    bool PurgeEndedRows() TVK_REQUIRES(md_);
    // The pre-check's purge: the user-task rows whose connection is gone, from the connections'
    // notices (every row after a notice without a driver), each looked at once, in table order;
    // added to `gone_` (empty when given).
    using GoneList = std::vector<std::pair<long long, std::shared_ptr<_AbsKozofu>>>;
    void GoneDrivers(GoneList& gone_) TVK_REQUIRES(md_);
    // The row of the framework main task (`main_`) or of the timer manager service.
    _TaskEntryPtr ServiceEntry(bool main_) TVK_REQUIRES(md_);
    // The starter's wait for the start handshake: true once the started thread gave the semaphore;
    // ends also once the task's thread ended without giving it.
    bool WaitStartHandshake(const std::shared_ptr<_AbsKozofu>& task_, const std::shared_ptr<_BinarySemaphore>& sem_);

    _PyHeld<_LcMonitorImpl> m_;            // `__m`: the life-cycle monitor, with the collector's view
    std::shared_ptr<_LcMonitorImpl> mi_;   // the same, read by the task API calls
    // `__s`: the start handshake, given by the started task's thread once it runs. Not a lock:
    // nothing is guarded by it. GIL: a taker may hold it; the wait releases it.
    std::shared_ptr<_BinarySemaphore> s_;
    std::optional<bool> bF_;               // `__bF`
    // `__md`, the data mutex: guards the three task tables (`__tn`, `__tt`, `__tu`) and the bump of
    // their generation (lock_order.hpp, row 3). GIL: a taker may hold it; the wait releases it.
    _MutexPtr md_ TVK_ACQUIRED_AFTER(ma_);
    // `__ma`, the API mutex: serialises create, start, stop, entering from outside and enclosing.
    // Its place in the lock order: lock_order.hpp, row 2. A request hands its hold
    // (_MutexHold) on to its steps, which give the mutex back early on their own ways (a synchronous
    // start never runs under it): the analysis cannot follow a hold handed on, and the mutex guards
    // no data. GIL: a taker may hold it; the wait releases it.
    _MutexPtr ma_;
    std::unique_ptr<_TaskTable<std::string>> tn_ TVK_GUARDED_BY(md_);  // `__tn`
    std::unique_ptr<_TaskTable<long long>> tt_ TVK_GUARDED_BY(md_);    // `__tt`
    std::unique_ptr<_TaskTable<long long>> tu_ TVK_GUARDED_BY(md_);    // `__tu`
    // The rows whose task answers its validity itself (a Python subclass, a stand-in), looked at
    // by every add; and the rows that may be a framework service's (the message peers' look-up):
    // those whose badge names a service when they are entered, and the watched ones. Both in table
    // order; a row that left the maps is dropped when met.
    std::vector<std::weak_ptr<_TaskEntry>> watched_ TVK_GUARDED_BY(md_);
    std::vector<std::weak_ptr<_TaskEntry>> services_ TVK_GUARDED_BY(md_);
    std::uint64_t seq_ TVK_GUARDED_BY(md_) = 0;  // the order of the adds
    // The room of the purge's list of gone drivers, kept empty from one pre-check to the next (a
    // request's purge finds one driver mostly: without it, each would allocate its list).
    GoneList goneRoom_ TVK_GUARDED_BY(md_);
    // Whether the tables exist (the manager is valid): set when they are made, cleared under `md_`
    // when the clean-up takes them, read without the mutex.
    std::atomic<bool> hasTables_{false};
};

using _KamadesPtr = std::shared_ptr<_Kamades>;

}  // namespace tarvikrte
