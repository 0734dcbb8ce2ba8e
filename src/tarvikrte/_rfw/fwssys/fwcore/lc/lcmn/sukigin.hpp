#pragma once
// The life-cycle monitor (_LcMonitorImpl), one per process: the life-cycle block of every task
// that registered (the block table, in registration order) and the state of coordinated shut-down
// (a flag word of _ELcMonStateFlag, the current shut-down phase, whether the framework main
// runnable manages the shut-down). Besides:
//   - the life-sign update (_Update) that the framework main runnable drives once per run cycle,
//     counting into a life-sign summary (_TlbSummary) and handing the task objects of ended
//     executable tasks to a deferred clean-up (_LcMonGC, which cleans each up in the eleventh
//     update after it first held it), and the alive counter the guard watches. Its answers are
//     those of a walk over every block, but a cycle in which nothing changed costs the same at any
//     number of tasks: the update keeps the counts, the ended executable tasks and the blocks that
//     take a life-sign reading (ordered by their limit) as of its last look at each block, and
//     looks again only at the blocks whose task marked itself in the change log (bobnip.hpp) and
//     at those whose limit the span since the previous cycle exceeds (an alarm);
//   - the making and finding of task blocks and their cease parts (the block classes of bobnip.hpp
//     reach the monitor through their class-wide link, which the monitor sets at its construction
//     and removes at its owner clean-up);
//   - the collection of the cease parts for the shut-down coordinator (fukud.hpp), which waits in
//     20 ms steps up to 11000 ms for live tasks to create theirs;
//   - the switches of coordinated shut-down, reported to the run state and the phase history;
//   - the fixed waiting budgets of the shut-down.
//
// The monitor is an owner-protected object: made by the life-cycle manager with its pass token,
// released only by the owner's clean-up request. It is valid exactly while its table mutex exists.
// Stand-ins of tests derive from it and answer the virtual queries themselves.
//
// Locks: the flag mutex guards the flag word, the phase and the managed mark; the table mutex
// guards the block table, the main block and the deferred clean-up. Both are framework mutexes
// (recursive; waits release the GIL). No operation holds both at once: under the flag mutex only
// the run state's and the history's locks are taken; under the table mutex only the blocks' own
// mutexes, the change log's lock and the stop watches' (both leaves), and whatever a clean-up of an
// ended task takes. The flag word is one atomic word, read
// without the mutex where the life-sign update and the hot paths of the proxy need it.
//
// Threads and the GIL: every operation needs the GIL and runs in its caller's thread; every wait
// (a mutex, a step of the cease-part collection) releases it.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* SUKIGIN_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.lcmn.sukigin";

enum class _ELcSDRequest : int;       // femeta.hpp
enum class _ELcCeaseTLBState : int;   // bobnip.hpp
class _AbsKozofu;
class _HCLZ;
class _Kedriz;
class _LcCeaseTLB;
class _LcDynamicTLB;
class _LcChangeLog;
class _LcTLB;
class _Nisipi;

// The coordinated-shut-down flags of the monitor (nested in _LcMonitorImpl in Python).
#define TVK_ELCMONSTATEFLAG_MEMBERS(X)                                                          \
    X(ebfIdle, 0) X(ebfCoordSDByMR, 1) X(ebfCoordSDMode, 2) X(ebfCoordSDRunning, 4)             \
    X(ebfCeasingGate, 8) X(ebfPreShutdownGate, 16) X(ebfShutdownGate, 32)
TARVIK_DECLARE_ENUM(_ELcMonStateFlag, int, FwIntFlag, true, TVK_ELCMONSTATEFLAG_MEMBERS)

// The flag-word tests on plain values.
struct TARVIK_API _LcMonFlags {
    static constexpr int Bit(_ELcMonStateFlag f_) { return static_cast<int>(f_); }
    static constexpr bool IsSet(int word_, _ELcMonStateFlag f_) { return (word_ & Bit(f_)) == Bit(f_) && Bit(f_) != 0; }
    static constexpr bool _IsCsdsIdle(int word_) { return word_ == 0; }
    static constexpr bool _IsCsdsByMR(int word_) { return IsSet(word_, _ELcMonStateFlag::ebfCoordSDByMR); }
    static constexpr bool _IsCsdsEnabled(int word_) { return IsSet(word_, _ELcMonStateFlag::ebfCoordSDMode); }
    static constexpr bool _IsCsdsRunning(int word_) { return IsSet(word_, _ELcMonStateFlag::ebfCoordSDRunning); }
    static constexpr bool _IsCsdsGatePreShutdown(int word_) { return IsSet(word_, _ELcMonStateFlag::ebfPreShutdownGate); }
    static constexpr bool _IsCsdsGateShutdown(int word_) { return IsSet(word_, _ELcMonStateFlag::ebfShutdownGate); }
};

// =============================================================================================
// Task object
// =============================================================================================
// A task object as a task's life-cycle block and the deferred clean-up of ended tasks hold it: the
// runtime's task (_AbsKozofu) the block was made for, or whatever object a stand-in of a test hands
// in instead. Copies hold the same object; an empty one holds none. Needs the GIL but for the
// emptiness test and the identity.
class TARVIK_API _LcTaskObject {
public:
    _LcTaskObject() = default;
    // The Python object of the runtime's task `task_`.
    explicit _LcTaskObject(_AbsKozofu& task_);
    // Any object a Python caller hands in, as it is.
    static _LcTaskObject FromPython(nb::handle obj_);
    ~_LcTaskObject();
    _LcTaskObject(const _LcTaskObject&) = default;
    _LcTaskObject& operator=(const _LcTaskObject&) = default;
    // A moved-from object is empty.
    _LcTaskObject(_LcTaskObject&& other_) noexcept : o_(std::move(other_.o_)), id_(std::exchange(other_.id_, 0)) {}
    _LcTaskObject& operator=(_LcTaskObject&& other_) noexcept {
        std::swap(o_, other_.o_);
        std::swap(id_, other_.id_);
        return *this;
    }

    explicit operator bool() const { return id_ != 0; }
    // The identity of the held object (its address; 0: none).
    std::uintptr_t id() const { return id_; }
    // The runtime's task it is, or null (another object, or none).
    std::shared_ptr<_AbsKozofu> task() const;
    // Still usable: a valid runtime task, or another object that answers that it is valid.
    bool isUsable() const;
    // Cleans the object up as the object protocol cleans up what it holds.
    void CleanUp() const;
    // The object for Python (None when empty).
    nb::object face() const;
    // Lets the object go.
    void reset();

    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(o_.ptr());
        return 0;
    }
    void Clear() {
        native::GcDrop(o_);
        id_ = 0;
    }

private:
    nb::object o_;
    std::uintptr_t id_ = 0;
};

// =============================================================================================
// Life-sign summary
// =============================================================================================
class TARVIK_API _TlbSummary {
public:

    long long unchangedCounter() const { return c_; }
    long long numTasks() const { return nt_; }
    long long numFwTasks() const { return nt_ - nxt_; }
    long long numXTasks() const { return nxt_; }
    long long numRunningTasks() const { return nrt_; }
    long long numRunningFwTasks() const { return nrt_ - nrxt_; }
    long long numRunningXTasks() const { return nrxt_; }
    // The report of a life-sign alarm (UTF-8, see TextBytesOf), nothing while none.
    const std::optional<std::string>& lifeSignAlarmReport() const { return rl_; }
    void setNumTasks(long long v_) { nt_ = v_; }
    void setNumXTasks(long long v_) { nxt_ = v_; }
    void setNumRunningTasks(long long v_) { nrt_ = v_; }
    void setNumRunningXTasks(long long v_) { nrxt_ = v_; }
    void setLifeSignAlarmReport(std::optional<std::string> v_) { rl_ = std::move(v_); }

    // The four counts differ (the counter and the report take no part).
    bool operator!=(const _TlbSummary& rhs_) const;
    bool operator==(const _TlbSummary& rhs_) const { return !(*this != rhs_); }
    // Takes the counts of `rhs_` when they differ (the unchanged counter back to 0), else counts
    // the unchanged counter up; the report is left alone.
    void _Update(const _TlbSummary& rhs_);

private:
    long long c_ = 0;    // `__c`
    std::optional<std::string> rl_;  // `__rl`
    long long nt_ = 0;   // `__nt`
    long long nrt_ = 0;  // `__nrt`
    long long nxt_ = 0;  // `__nxt`
    long long nrxt_ = 0; // `__nrxt`
};

// =============================================================================================
// Deferred clean-up
// =============================================================================================
class TARVIK_API _LcMonGCItem {
public:
    explicit _LcMonGCItem(_LcTaskObject item_) : i_(std::move(item_)) {}
    const _LcTaskObject& item() const { return i_; }
    // The identity of the held object.
    std::uintptr_t itemID() const { return i_.id(); }
    long long itemAge() const { return a_; }
    void IncAge() { ++a_; }
    bool operator==(const _LcMonGCItem& rhs_) const { return itemID() == rhs_.itemID(); }

    int _GcTraverse(visitproc visit, void* arg) const { return i_.Traverse(visit, arg); }
    void _GcClear() { i_.Clear(); }

private:
    long long a_ = 0;    // `__a`
    _LcTaskObject i_;    // `__i`
};

class TARVIK_API _LcMonGC {
public:
    static constexpr long long _MAX_ITEM_AGE = 10;  // `__MAX_ITEM_AGE`

    _LcMonGC() : held_(std::make_optional<std::vector<std::shared_ptr<_LcMonGCItem>>>()) {}
    ~_LcMonGC();

    // Admits the objects not held yet, ages the others and cleans up those aged past the limit.
    void CleanUpItems(const std::vector<_LcTaskObject>& items_);
    // The new item of `item_`, unless its identity is in `allIDs_` (nullptr then).
    std::shared_ptr<_LcMonGCItem> _AddItem(const _LcTaskObject& item_, const std::vector<std::uintptr_t>& allIDs_);
    // Drops every item without cleaning its object up; the list is gone afterwards.
    void CleanUp();
    // The held items (nothing after CleanUp).
    const std::optional<std::vector<std::shared_ptr<_LcMonGCItem>>>& _items() const { return held_; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // Appends the item of `item_`, recorded in the index.
    std::shared_ptr<_LcMonGCItem> Hold(const _LcTaskObject& item_);
    // Takes the identity of one held item out of the index.
    void Unindex(std::uintptr_t id_);

    std::optional<std::vector<std::shared_ptr<_LcMonGCItem>>> held_;  // `__ai`
    // How many held items have each identity: what an offer is checked against, so that a cycle
    // costs what it is offered and holds, not their product (the same list may hold an identity
    // twice when one offer named it twice).
    std::unordered_map<std::uintptr_t, std::size_t> heldIDs_;
};

// =============================================================================================
// Life-cycle monitor
// =============================================================================================
// The reading of the alive counter that the guard watches: whether coordinated shut-down is
// enabled, its current phase and the main task's counter (its cease part's once it has one while
// the shut-down is enabled). All nothing while the monitor is invalid or has no main block.
struct _LcAliveReading {
    std::optional<bool> bEnabled;
    std::optional<_ELcSDRequest> phase;
    std::optional<long long> counter;
};

// The run-phase period that activated the main runnable's management of coordinated shut-down, as
// given: an integer of 64 bits, or a truth value (the host counts it as an integer; it names no
// period).
struct _LcRunPhasePeriod {
    long long value = 0;
    bool bTruth = false;
};

class TARVIK_API _LcMonitorImpl : public _MesovokDriver {
public:
    // The waiting budgets, in milliseconds.
    static constexpr long long _PER_SINGLE_STEP_WAIT_TIMESPAN_MS = 20;
    static constexpr long long _PER_OPEN_GATE_WAIT_TIMESPAN_MS = 200;
    static constexpr long long _PER_SHUTDOWN_REQUEST_WAIT_TIMESPAN_MS = 1000;
    static constexpr long long _PER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS = 10000;
    static constexpr long long _PER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS = 1000;
    static long long _GetPerSingleStepWaitTimespanMS() { return _PER_SINGLE_STEP_WAIT_TIMESPAN_MS; }
    static long long _GetPerOpenGateWaitTimespanMS() { return _PER_OPEN_GATE_WAIT_TIMESPAN_MS; }
    static long long _GetPerShutdownRequestWaitTimespanMS() { return _PER_SHUTDOWN_REQUEST_WAIT_TIMESPAN_MS; }
    static long long _GetPerShutdownPhaseWaitTimespanMS() { return _PER_SHUTDOWN_PHASE_WAIT_TIMESPAN_MS; }
    static long long _GetPerShutdownPhaseFwcWaitTimespanMS() { return _PER_SHUTDOWN_PHASE_FWC_WAIT_TIMESPAN_MS; }
    static long long _GetPerShutdownPhaseTotalWaitTimespanMS() {
        return _GetPerShutdownPhaseWaitTimespanMS() + _GetPerShutdownPhaseFwcWaitTimespanMS();
    }

    // The owner pass and the two fields given (`rst_`: the run state, `xhist_`: the phase history;
    // either may be null); the rest is _Init's, once the object is owned.
    _LcMonitorImpl(nb::handle ppass_, const std::shared_ptr<_HCLZ>& rst_, const std::shared_ptr<_MesovokHistory>& xhist_);
    ~_LcMonitorImpl() override;
    // The set-up: the monitor becomes the current one, gets its mutexes and table and links the
    // block classes to itself. Outside the analysis, as a constructor is: the mutexes it makes
    // guard nothing before it has made them.
    void _Init() TVK_NO_THREAD_SAFETY_ANALYSIS;
    // A new monitor owned by its Python object (for C++ owners).
    static std::shared_ptr<_LcMonitorImpl> _Create(nb::handle ppass_, const std::shared_ptr<_HCLZ>& rst_,
                                                   const std::shared_ptr<_MesovokHistory>& xhist_);
    // The current monitor (`__theLcMon`), or null.
    static std::shared_ptr<_LcMonitorImpl> _TheLcMon();
    // Lets go of the current monitor while the interpreter still runs (registered with atexit).
    static void _ReleaseAtExit();

    // ---- queries --------------------------------------------------------------------------------
    virtual bool isValid() { return !IsInvalid(); }
    // Always false for this class.
    virtual bool _isDummyMonitor() { return false; }
    bool _isCsdsIdle();
    virtual bool _isCsdsByMR();
    virtual bool _isCsdsEnabled();
    // The answer of this class's _isCsdsEnabled where it needs no mutex (none: it needs one, and
    // may let the GIL go while it waits for it). Releases no GIL.
    std::optional<bool> _CsdsEnabledQuick() const;
    virtual bool _isCsdsRunning();
    bool _isCsdsPreShutdownGateOpened();
    virtual bool _isCsdsShutdownGateOpened();
    // The current shut-down phase (nothing: none).
    virtual std::optional<_ELcSDRequest> _hpDivAC();
    virtual bool _isCsdsManagedByMR();
    // The enabled flag read without the flag mutex (one atomic word), for the hot paths.
    virtual bool _IsCsdsEnabledUnlocked();
    std::shared_ptr<_LcTLB> _mainTLB();
    // The period of the last activation, as given (nothing before the first), and as a period in
    // milliseconds (nothing for a truth value).
    const std::optional<_LcRunPhasePeriod>& _runPhasePeriod() const { return ts_; }
    std::optional<long long> _lcMonRunPhaseFreqMS() const {
        return ts_ && !ts_->bTruth ? std::optional<long long>(ts_->value) : std::nullopt;
    }
    // The flag word as it stands (0 once invalid).
    int _flagWord() const { return m_.load(std::memory_order_acquire); }

    // ---- life signs -------------------------------------------------------------------------------
    void _Update(_TlbSummary* tlbSum_ = nullptr);
    // How many blocks the last update looked at (for tests: a cycle without changes looks at none).
    long long _looksOfLastUpdate();
    // The change log its blocks mark their tasks in (none before _Init), for tests.
    const std::shared_ptr<_LcChangeLog>& _changeLogOfTests() const { return log_; }
    _LcAliveReading _GetAliveCounter();

    // ---- task blocks ------------------------------------------------------------------------------
    // The registered block of the task (made when there is none yet), or nullptr.
    virtual std::shared_ptr<_LcTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                               const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_);
    // The dynamic part of the block _CreateTLB answers (empty: none), without the shared owner of
    // the block that _CreateTLB makes for its caller: what the task keeps of its block. A class
    // derived from the monitor (a stand-in of a test) is asked through its _CreateTLB.
    // The card is pinned by the caller; an owner of it is made only for a derived monitor's
    // _CreateTLB.
    _CppMade<_LcDynamicTLB> _CreateDynTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                          const _PyHeld<_Kedriz>::Pin& xcard_, bool bUTask_);
    // The cease part of the task `tskID_` (an integer), attached to its block, or nullptr.
    virtual std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(std::optional<long long> tskID_, const std::shared_ptr<_Mutex>& md_,
                                                         bool bEnding_);
    std::shared_ptr<_LcTLB> _GetCurrentTLB();
    bool _isCurThreadAttachedToFW();

    // ---- cease-part collection ----------------------------------------------------------------------
    using CeaseList = std::optional<std::vector<std::shared_ptr<_LcCeaseTLB>>>;
    // (framework tasks' cease parts, executable tasks' cease parts), each nothing when there is none.
    std::pair<CeaseList, CeaseList> _GetCeaseTLBLists(_ELcCeaseTLBState cstate_, bool bRSorted_ = true);
    // Whether a collection waited its whole budget for the task `tskID_` in vain (a late task: one
    // that did not come to cease, stuck in a callback, say).
    bool _isLateTask(long long tskID_);

    // ---- coordinated shut-down control ---------------------------------------------------------------
    // A period activates the main runnable's management (and is kept); nothing withdraws it.
    void _ActivateCsdsByMR(std::optional<_LcRunPhasePeriod> runPhaseFreqMS_);
    void _ActivateCsdsByMR(std::optional<long long> runPhaseFreqMS_) {
        _ActivateCsdsByMR(runPhaseFreqMS_ ? std::optional<_LcRunPhasePeriod>({*runPhaseFreqMS_, false}) : std::nullopt);
    }
    void __DeactivateCsdsByMR() { _ActivateCsdsByMR(std::optional<_LcRunPhasePeriod>()); }
    // `bManagedByMR_`: nothing lets the current activation decide.
    void _EnableCoordinatedShutdown(std::optional<bool> bManagedByMR_ = std::nullopt);
    void _HMDivCD(_ELcSDRequest sdPhase_);
    void _OpenCoordinatedGate(_ELcMonStateFlag bfLcMonState_);
    void _StopCoordinatedShutdown(bool bDueToUnexpectedError_ = false);

    // ---- protocol -----------------------------------------------------------------------------------
    bool _HasHook(_EAOHook hook_) const override { return hook_ != _EAOHook::eCleanUp; }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return nb::str(""); }
    void _CleanUpByOwnerRequest() override;

    // The fields, for tests (nothing or null when empty; each read under its mutex).
    nb::list _TableBlocks();
    std::optional<bool> _managedMark();
    std::shared_ptr<_Mutex> _flagMutex() const { return ma_; }
    std::shared_ptr<_Mutex> _tableMutex() const { return md_; }
    std::shared_ptr<_MesovokHistory> _history() const;
    std::shared_ptr<_HCLZ> _runState() const;

    // Outside the analysis: the collector may not wait for the mutexes; it runs with the GIL,
    // which every change of the table and the main block holds too.
    int _GcTraverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

protected:
    // A monitor that stays invalid (stand-ins of tests derive from it).
    _LcMonitorImpl();

private:
    // What the life-sign update found of a block when it last looked at it.
    struct Found {
        bool bGone = true;      // not looked at yet, or to be removed
        bool bCounted = false;  // counted in the summary
        bool bXTask = false;
        bool bRunning = false;
        bool bEnded = false;    // an ended executable task's block: its task object is deferred
        bool bReads = false;    // takes a life-sign reading at every cycle
    };
    // One block of the table.
    struct Entry {
        long long id = 0;
        std::uint64_t seq = 0;   // registration order
        long long limitMS = 0;   // the block's processing limit per cycle
        _PyHeld<_LcTLB> hold;    // in place: the entry is its block's only hold in the table
        Found found;
        long long lookedAt = 0;  // the cycle that last looked at the block
    };
    using Table = std::list<Entry>;
    // The counts of the summary, over the blocks as last found.
    struct Counts {
        long long nt = 0, nxt = 0, nrt = 0, nrxt = 0;
        void Add(const Found& f_, long long sign_);
    };

    bool IsInvalid() const { return md_ == nullptr; }
    // The block of the task as its table entry holds it, made and registered when the table has
    // none for it yet (empty: refused). Takes the table mutex, which may let the GIL go: the caller
    // keeps the card alive for the call (the block only copies it).
    _PyHeld<_LcTLB>::Pin RegisterTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_, _Kedriz* xcard_,
                                     bool bUTask_);
    // A flag-word read under the flag mutex; `invalid_` when the monitor is (or becomes) invalid.
    bool FlagQuery(bool (*test_)(int), bool invalid_ = false);
    // FlagQuery's answer where it needs no mutex (none: it needs one). Releases no GIL.
    std::optional<bool> FlagQuick(bool (*test_)(int), bool invalid_ = false) const;
    // Read-modify-write of the flag word.
    void AddFlag(_ELcMonStateFlag f_) TVK_REQUIRES(ma_);
    void RemoveFlag(_ELcMonStateFlag f_) TVK_REQUIRES(ma_);
    std::shared_ptr<_LcTLB> BlockOf(long long tskID_) const TVK_REQUIRES(md_);
    // The same block held through its table entry's hold, for a use within the caller's scope:
    // no shared owner is made for it (empty when the table has none for the task).
    _PyHeld<_LcTLB>::Pin PinOf(long long tskID_) const TVK_REQUIRES(md_);
    // A new entry at the end of the table for the task `tskID_`, indexed, its fields but the key
    // at their initial values: the list node and the index node of a removed entry are used again
    // while there are some (see spare_).
    Entry& TableAppend(long long tskID_) TVK_REQUIRES(md_);
    void TableRemove(long long tskID_) TVK_REQUIRES(md_);
    // The entries the next update has to look at: those marked since the last one (every entry
    // when the blocks' monitor link changed meanwhile), each once, in registration order.
    // The answer lives in the monitor (toLook_) until the next call.
    const std::vector<Entry*>& MarkedEntries() TVK_REQUIRES(md_);
    // Looks at the block of `e_` in the cycle `cycle_` (readings ending at `cycleUS_`) and keeps
    // what it found: the counts, the ended tasks, the readers. A gone block's key goes to
    // `removals_`.
    void Look(Entry& e_, long long cycle_, std::int64_t cycleUS_, std::vector<long long>& removals_) TVK_REQUIRES(md_);
    void Keep(Entry& e_, const Found& f_) TVK_REQUIRES(md_);
    // One scan of the cease-part collection (table mutex held inside).
    struct CeaseScan;
    void ScanCeaseParts(_ELcCeaseTLBState cstate_, CeaseScan& s_);
    CeaseList BuildCeaseList(const std::vector<long long>& ids_, bool bRSorted_) TVK_REQUIRES(md_);
    void CountMainCeaseAlive();
    void UpdateRunState(bool bCsdsEnabled_, bool bCsdsStopped_, bool bPhase_) TVK_REQUIRES(ma_);
    void AddHistory(unsigned phase_);

    // The two mutexes are never held at once (see the file comment). GIL: a taker may hold them;
    // the wait releases it.
    _MutexPtr ma_;                                            // `__ma`: the flag mutex
    _MutexPtr md_;                                            // `__md`: the table mutex
    std::unique_ptr<_LcMonGC> gc_ TVK_GUARDED_BY(md_);        // `__gc`
    // `__tt`, in registration order, and its index by task identifier.
    std::optional<Table> tt_ TVK_GUARDED_BY(md_);
    using Index = std::unordered_map<long long, Table::iterator>;
    Index idx_ TVK_GUARDED_BY(md_);
    // The list nodes and the index nodes of removed entries, kept for the next blocks (at most
    // kSpareEntries of each, so what they keep does not grow with the tasks): a block joins the
    // table on its task's thread and leaves it on the monitor's, so a node of the heap costs the
    // heap's slow path at both ends. A spare entry holds no block.
    static constexpr std::size_t kSpareEntries = 16;
    Table spare_ TVK_GUARDED_BY(md_);
    std::vector<Index::node_type> spareKeys_ TVK_GUARDED_BY(md_);
    // The room of the update's marked tasks and of the entries it looks at, kept between cycles:
    // the change log takes the marks' room in exchange (_LcChangeLog::Take).
    std::vector<long long> marked_ TVK_GUARDED_BY(md_);
    std::vector<Entry*> toLook_ TVK_GUARDED_BY(md_);
    _PyHeld<_LcTLB> mt_ TVK_GUARDED_BY(md_);                  // `__mt`
    // What the life-sign update keeps between its cycles (see the file comment). The change log is
    // made once, at _Init, and shared with the blocks of the table.
    std::shared_ptr<_LcChangeLog> log_;
    Counts counts_ TVK_GUARDED_BY(md_);
    std::set<std::pair<long long, long long>> readers_ TVK_GUARDED_BY(md_);  // (limit, task) of the readers
    std::map<std::uint64_t, long long> ended_ TVK_GUARDED_BY(md_);           // registration number -> task
    std::uint64_t nextSeq_ TVK_GUARDED_BY(md_) = 0;
    long long cycle_ TVK_GUARDED_BY(md_) = 0;                 // the cycles completed
    std::int64_t cycleUS_ TVK_GUARDED_BY(md_) = 0;            // the end of the last one's readings
    std::uint64_t linkEpoch_ TVK_GUARDED_BY(md_) = 0;         // the blocks' monitor link, as last seen
    long long looks_ TVK_GUARDED_BY(md_) = 0;                 // blocks the last update looked at
    std::atomic<int> m_{0};                                   // `__m`: written under `ma_`
    std::optional<_ELcSDRequest> cph_ TVK_GUARDED_BY(ma_);    // `__cph`
    std::vector<long long> late_ TVK_GUARDED_BY(md_);         // the tasks the cease collection gave up on
    std::optional<bool> bM_ TVK_GUARDED_BY(ma_);              // `__bM`
    std::optional<_LcRunPhasePeriod> ts_;                     // `__ts`
    _PyHeld<_MesovokHistory> xh_;                             // `__xh`
    _PyHeld<_HCLZ> rs_;                                       // `__rs`
    bool bInit_ = false;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcMonStateFlag)
