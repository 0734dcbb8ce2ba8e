#pragma once
// The runtime's lock order across components, written once, as the C++ table below (kLockOrder).
// Every runtime lock is made with its row (RecursiveLock's constructor takes one, a framework mutex
// is given one by its maker), and each lock's own contract (what it guards, who takes it) is at its
// declaration, which points here. The table says which locks a thread may take while it holds one:
// only those its row names. Ranked rows are in order: a row names only rows below it (checked at
// compile time below), so no two threads can wait for each other through them. Under every ranked
// row a thread may also take every leaf, and the rows below it that every row may take: those of
// the lines (15, 16: a line is logged anywhere) and the framework resources' API lock (R2, inside
// a semaphore's take or give). A leaf takes only the leaves its row names.
//
// Three checks keep the order:
// - Where one class owns both locks of a pair, TVK_ACQUIRED_AFTER at the declaration states it to
//   clang's thread-safety pass (scripts/thread_safety.py), which checks it where both are taken
//   whole (plain locks).
// - The checked mode (lockcheck.hpp; the test command turns it on for the whole suite) checks
//   every take of every ranked lock against this table while the tests run: a take against it is
//   reported with both locks and the places that took them, on its first interleaving.
// - Review, for what neither sees: a path the tests do not run.
//
// The table names each row by the id the declarations cite ("row 6", "rows S2 and S3").
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tarvikrte::native {

// The rows, in the order of the table. A lock without a row (eNone) is an application's: a
// framework mutex made by Python, or a lock of the tests; the runtime orders it with nothing.
enum class LockRow : std::uint8_t {
    eNone,
    // Ranked rows, top to bottom.
    eStart,               // S1
    eLcManagerApi,        // S2
    eLcManagerStop,       // S3
    eUTaskApi,            // 1
    eTaskManagerApi,      // 2
    eTaskManagerData,     // 3
    eProcessManagerApi,   // P1
    eProcessManagerData,  // P2
    eProcessAgent,        // 12
    eProcessConnection,   // 12a
    eChildState,          // 12b
    eDispatchApi,         // M1
    eDispatchData,        // M2
    eTaskApi,             // 4
    eLogManagerApi,       // 5
    eTaskData,            // 6
    eForeignErrors,       // 7
    eTaskState,           // 8
    eUTaskData,           // 9
    eErrorImpact,         // 10
    eProxyApi,            // 11
    eMonitorFlags,        // 11a
    eMonitorTable,        // 11b
    eOptionsClass,        // 11c
    eLcGuard,             // 13
    eLcState,             // 13a
    eFailureRecordClass,  // 14
    eFailureRecord,       // 14a
    eResourceGuard,       // R1
    eResourceApi,         // R2
    eLogReader,           // 15
    eLogService,          // 16
    // Leaves.
    eProxyMode,
    eRunState,
    eErrorLogFields,
    eDispatchRegistry,
    eSendClass,
    eClusterMap,
    eEarlyConsole,
    eLogManagerTime,
    eQueue,
    eRuntimeConfig,
    eShareState,
    eTextDatabase,
    eLogIds,
    eAccessPointFields,
    eSeam,
    eJoinWake,
    eStopWatch,
    eStartupBook,
    eStartMethods,
    eSeed,
    eLiveConnections,
    eChildEndWatch,
    eTaskIds,
    eEnclosedThreads,
    ePendingCleanUps,
    eSkippedTasks,
    eTaskNotices,
    eLiveTasks,
    eDispatcherCache,
    eMainTaskMark,
    eMonitorChangeLog,
    eAtomicInteger,
    eHostOutputGate,
    eCount
};

inline constexpr std::size_t kLockRows = static_cast<std::size_t>(LockRow::eCount);

// A set of rows.
struct LockRows {
    std::uint64_t bits[2] = {0, 0};
    static_assert(kLockRows <= 128, "more rows than a set holds");

    constexpr LockRows() = default;
    constexpr LockRows(LockRow row_) { Add(row_); }  // NOLINT: a row is a set of one
    constexpr void Add(LockRow row_) {
        const auto i = static_cast<std::size_t>(row_);
        bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    constexpr bool Has(LockRow row_) const {
        const auto i = static_cast<std::size_t>(row_);
        return (bits[i / 64] >> (i % 64)) & 1;
    }
    constexpr LockRows operator|(LockRows other_) const {
        LockRows r = *this;
        r.bits[0] |= other_.bits[0];
        r.bits[1] |= other_.bits[1];
        return r;
    }
};
constexpr LockRows operator|(LockRow a_, LockRow b_) { return LockRows(a_) | LockRows(b_); }
constexpr LockRows operator|(LockRow a_, LockRows b_) { return LockRows(a_) | b_; }

// The rows from `first_` to `last_`, both included.
constexpr LockRows RowsFrom(LockRow first_, LockRow last_) {
    LockRows r;
    for (auto i = static_cast<std::size_t>(first_); i <= static_cast<std::size_t>(last_); ++i)
        r.Add(static_cast<LockRow>(i));
    return r;
}

// One row: its id as the declarations cite it, the lock (or locks) it is, where they are declared,
// and the rows a thread may take while it holds one of them.
struct LockRowSpec {
    LockRow row;
    const char* id;
    const char* lock;
    const char* declaredAt;
    LockRows mayTake;
    // Whether another lock of the same row may be taken under one (different objects of one kind).
    bool nests = false;
    // Whether every ranked row above it may take it: the lines' rows (a line is logged anywhere)
    // and the framework resources' API lock (taken inside a semaphore's take or give).
    bool underEveryRow = false;
};

// The marks of a row whose contract says more than what it may take.
constexpr LockRowSpec Nests(LockRowSpec s_) {
    s_.nests = true;
    return s_;
}
constexpr LockRowSpec UnderEveryRow(LockRowSpec s_) {
    s_.underEveryRow = true;
    return s_;
}

using R = LockRow;

// The table. Each entry says why its row may take what it names.
inline constexpr LockRowSpec kLockOrder[] = {
    {R::eNone, "-", "a lock without a row (an application's)", "-", {}},

    // ---- Ranked rows ---------------------------------------------------------------------------
    // One start at a time, held through a whole start: the manager's creation, set-up and
    // publication run under it.
    {R::eStart, "S1", "start lock", "g_startLock (lokop_api.cpp)", RowsFrom(R::eLcManagerApi, R::eLogService)},
    // The life-cycle manager's API lock `__la`, also the API connector's lock and the access
    // point's access lock (one lock): the task look-ups through the task manager, the failure
    // queries, the publication.
    {R::eLcManagerApi, "S2", "life-cycle manager's API lock `__la` (also the API connector's and the access point's)",
     "_LcManager::la_, _FwApiConnector::l_", R::eLcManagerStop | RowsFrom(R::eTaskManagerApi, R::eLogService)},
    // The life-cycle manager's stop/join lock `__ld`: its lines, the history, the log-record
    // service's immediate mode.
    {R::eLcManagerStop, "S3", "life-cycle manager's stop/join lock `__ld`", "_LcManager::ld_",
     RowsFrom(R::eLogManagerApi, R::eLogService)},
    // A start, stop or join request runs through the task manager under it.
    {R::eUTaskApi, "1", "user-task connection's API mutex `__ma`", "_Fumiro::ma_",
     R::eTaskManagerApi | R::eTaskManagerData | RowsFrom(R::eTaskApi, R::eProxyApi)},
    {R::eTaskManagerApi, "2", "task manager's API mutex `__ma`", "_Kamades::ma_",
     R::eTaskManagerData | R::eTaskApi | RowsFrom(R::eTaskData, R::eProxyApi)},
    // A task's state (a driver's state change updates its connection under the connection's data
    // mutex), the clean-up of an ended task (which ends the process agents a task owns).
    {R::eTaskManagerData, "3", "task manager's data mutex `__md`", "_Kamades::md_",
     R::eProcessAgent | R::eTaskApi | RowsFrom(R::eTaskData, R::eProxyApi)},
    // Never taken while P2 is held.
    {R::eProcessManagerApi, "P1", "process manager's API mutex `__ma`", "_Bomizap::ma_",
     RowsFrom(R::eProcessManagerData, R::eChildState) | R::eLogManagerApi},
    // An add calls into the connection, the run cycle and the joinable list read the agents'
    // state; the tear-down ends the children after it let go of P2. An error it logs notifies the
    // log manager (row 5).
    {R::eProcessManagerData, "P2", "process manager's data mutex `__md`", "_Bomizap::md_",
     RowsFrom(R::eProcessAgent, R::eChildState) | R::eLogManagerApi},
    // The process manager reads the agent's names without it; a join waits without it. A child's
    // start reports to the proxy (row 11).
    {R::eProcessAgent, "12", "process agent's lock `__l`", "_XProcessAgent::l_",
     R::eProcessConnection | R::eChildState | R::eLogManagerApi | R::eProxyApi},
    // Held whole by a start, a terminate (the child's time to end, at most 3 s and 5 s) and the
    // evaluation of an ended child; the agent (row 12) is told the end after it is given back.
    {R::eProcessConnection, "12a", "process connection's mutex `__ma`", "_Latupin::ma_",
     R::eChildState | R::eLogManagerApi | R::eProxyApi},
    // Guards the child's state from a read to its store; the state's lines are logged under it.
    {R::eChildState, "12b", "a child process's state mutex `__ma`", "_Kizov::ma_", {}},
    // M2 by the clean-up only: a send lets go of M1 before it takes M2. An error it logs notifies
    // the log manager (row 5).
    {R::eDispatchApi, "M1", "message dispatch service's API mutex `__ma`", "_FwsDispatcher::ma_",
     R::eDispatchData | R::eLogManagerApi},
    // A receiver's queue lock (a leaf); never M1.
    {R::eDispatchData, "M2", "message dispatch service's data mutex `__md`", "_FwsDispatcher::md_", {}},
    // A request's checks.
    {R::eTaskApi, "4", "task's API mutex `__ma`", "_AbsKozofu::ma_", R::eTaskState | R::eErrorImpact | R::eProxyApi},
    // The notified task's record and bins, the error's impact, the proxy's view of a failure.
    {R::eLogManagerApi, "5", "log manager's API lock", "_Mipok::l_", RowsFrom(R::eTaskData, R::eProxyApi)},
    // A task's or a runnable's data mutex, which is also its error handler's mutex, its error
    // record's and its own error bin's. Nests: the data mutex of the task's own runnable (the
    // record's callback stores the error there).
    Nests({R::eTaskData, "6", "a task's or a runnable's data mutex (also its error handler's, error record's and error bin's)",
           "_AbsKozofu::md_, _AbsRunnable::md_, _Votof::ma_, _Nevlan::ma_",
           R::eForeignErrors | R::eTaskState | R::eErrorImpact | R::eProxyApi}),
    {R::eForeignErrors, "7", "error handler's foreign error table mutex", "_Votof::md_", {}},
    // The connection's update, the main task's stop report.
    {R::eTaskState, "8", "task-state mutex `__mst`", "_AbsKozofu::mst_", R::eUTaskData | R::eErrorImpact | R::eProxyApi},
    {R::eUTaskData, "9", "user-task connection's data mutex `__md`", "_Fumiro::md_", R::eErrorImpact | R::eProxyApi},
    // One shared by every error the main task observes.
    {R::eErrorImpact, "10", "an error's impact mutex", "_Zarlez::__m, _Sizerim::me_", {}},
    // The guard's booking of a failure and its view of one (rows 13 to 14a).
    {R::eProxyApi, "11", "life-cycle proxy's API lock `__la`", "_Sizerim::la_", {}},
    // The monitor's two mutexes are never held at once. Under the flag mutex the run state is
    // updated and the history booked (row 14a); under the table mutex a stop watch is read.
    {R::eMonitorFlags, "11a", "life-cycle monitor's flag mutex `__ma`", "_LcMonitorImpl::ma_ (sukigin.hpp)", {}},
    {R::eMonitorTable, "11b", "life-cycle monitor's table mutex `__md`", "_LcMonitorImpl::md_ (sukigin.hpp)", {}},
    // The rows below are taken under every row above them: the start options read, the life
    // cycle's state asked, a failure booked, a framework resource taken or given and a line logged
    // anywhere.
    // Serialises the start options' one-time constructions: the host's parsers are made under it,
    // and a refused option is reported from there (its lines, the failure record).
    UnderEveryRow({R::eOptionsClass, "11c", "start options' class-level lock", "ClassState::lock (kugorun.cpp)", {}}),
    // The life-cycle guard's lock, then the life-cycle state's lock.
    UnderEveryRow({R::eLcGuard, "13", "life-cycle guard's lock `__l`", "_Konuko::l_", RowsFrom(R::eLcState, R::eFailureRecord)}),
    // The state's report to the failure record.
    UnderEveryRow({R::eLcState, "13a", "life-cycle state's lock", "_Tekuse::l_", R::eFailureRecordClass | R::eFailureRecord}),
    // The record's and the history's locks after the class lock.
    UnderEveryRow({R::eFailureRecordClass, "14", "failure record's class lock", "LcfState::lock (mesovok.cpp)", R::eFailureRecord}),
    UnderEveryRow({R::eFailureRecord, "14a", "a failure record's lock or an execution history's lock",
                   "_LcFailure::l_, _MesovokHistory::l_", {}}),
    // A take or give of a framework resource books its holder under it; a release gives back
    // under it.
    UnderEveryRow({R::eResourceGuard, "R1", "lock of the guard of held synchronisation resources", "_DuramGuard::rl_",
                   R::eResourceApi}),
    // Taken inside a semaphore's take or give and a clean-up, and nothing waits for one under it.
    UnderEveryRow({R::eResourceApi, "R2", "a framework mutex's or semaphore's API lock (a semaphore's take or give, a clean-up)",
                   "_SyncResCore::apiLock", {}}),
    // A record handed on to the service.
    UnderEveryRow({R::eLogReader, "15", "log reader agent's lock", "_Zusumol::lock_", R::eLogService}),
    // Its sinks, the runtime configuration's lock, its flush alert.
    UnderEveryRow({R::eLogService, "16", "log-record dispatch service's lock `__l`", "_Pabar::l_", {}}),

    // ---- Leaves --------------------------------------------------------------------------------
    // Under it only the monitor's flag word is read.
    {R::eProxyMode, "leaf", "life-cycle proxy's mode lock `__lm`", "_Sizerim::lm_", {}},
    {R::eRunState, "leaf", "run state's lock `__l`", "_HCLZ::l_ (zukila.hpp)", {}},
    // After the impact mutex (row 10).
    {R::eErrorLogFields, "leaf", "an error log's field guard", "_Zarlez::__guard", {}},
    // No Python runs under the registry's lock; matching takes the cluster map's lock after it.
    {R::eDispatchRegistry, "leaf", "dispatch registry's lock", "pinon.hpp", R::eClusterMap},
    // A send resolves its clusters under it.
    {R::eSendClass, "leaf", "message API's class-wide lock `__ma`", "_Kefedaz::_ma (kefedaz.cpp)", R::eClusterMap},
    {R::eClusterMap, "leaf", "cluster map's lock", "ClusterMap::lock (pinon.cpp)", {}},
    {R::eEarlyConsole, "leaf", "early console logger's lock", "LoggerStatics::lock (kafura.cpp)", {}},
    // The log times are read from its stop watch.
    {R::eLogManagerTime, "leaf", "log manager's time lock", "_Mipok::tm_", R::eStopWatch},
    {R::eQueue, "leaf", "a message queue's lock", "_Garebig::lock_", {}},
    {R::eRuntimeConfig, "leaf", "runtime configuration's lock", "gunim.hpp", {}},
    {R::eShareState, "leaf", "shared subsystem state's share lock", "Share::lock (pufum.cpp)", {}},
    {R::eTextDatabase, "leaf", "text database's lock", "g_dbLock (runuti.cpp)", {}},
    {R::eLogIds, "leaf", "log-identifier counter's lock", "g_uidLock (fanibil.cpp)", {}},
    {R::eAccessPointFields, "leaf", "access point's fields lock", "APState::fields (tesuv.cpp)", {}},
    {R::eSeam, "leaf", "a seam's lock", "Seam::lock_ (seam.hpp)", {}},
    // After row 8: a stop request wakes the join its task waits in.
    {R::eJoinWake, "leaf", "a task's join-wake lock", "_AbsKozofu::joinWakeLock_ (gomure.hpp)", {}},
    {R::eStopWatch, "leaf", "a stop watch's lock", "_StopWatch::m_ (fiplud.hpp)", {}},
    {R::eStartupBook, "leaf", "start-up log book's lock", "g_startupMtx (fiplud.cpp)", {}},
    {R::eStartMethods, "leaf", "start-method policy's lock", "PolicyState::lock (kunad.cpp)", {}},
    {R::eSeed, "leaf", "process data exchange's seed lock", "SeedClassState::lock (fubusi.cpp)", {}},
    // After a connection's mutex (row 12a).
    {R::eLiveConnections, "leaf", "live process connections' lock", "LiveConnections::lock (latupin.cpp)", {}},
    // Also after a connection's mutex; the watching thread holds nothing else.
    {R::eChildEndWatch, "leaf", "watch of the children's ends' lock", "_XProcEndWatch::lock_ (latupin.cpp)", {}},
    {R::eTaskIds, "leaf", "task identifier counters' lock", "Counters::lock (marufe.cpp)", {}},
    {R::eEnclosedThreads, "leaf", "auto-enclosed threads' lock", "Bag::lock (marufe.cpp)", {}},
    {R::ePendingCleanUps, "leaf", "task manager's pending clean-ups lock", "PendingList::m (kamades.cpp)", {}},
    {R::eSkippedTasks, "leaf", "task manager's skipped-tasks lock", "g_skippedLock (kamades.cpp)", {}},
    // Taken by a clean-up and by a connection or the manager under its data mutex (rows 9, 3).
    {R::eTaskNotices, "leaf", "task manager's notices lock (ended rows, gone drivers)", "Notices::m (kamades.cpp)", {}},
    {R::eLiveTasks, "leaf", "a live-object list's lock", "LiveSet::lock_ (taskscope.hpp)", {}},
    {R::eDispatcherCache, "leaf", "framework thread's dispatcher cache lock", "DispCache::lock (bedone.cpp)", {}},
    {R::eMainTaskMark, "leaf", "main-task mark's lock", "MainTaskMark::lock (tobsug.cpp)", {}},
    // A block of a monitor's table marks its task under it, the monitor's cycle takes the marks.
    {R::eMonitorChangeLog, "leaf", "a monitor's change log lock", "_LcChangeLog::l_ (bobnip.hpp)", {}},
    // Also the lock an application takes as Python takes an RLock (`_lock`), around code of its own.
    // Nests: a value that wraps another atomic integer is read under it.
    Nests({R::eAtomicInteger, "leaf", "an atomic integer's lock", "_AtomicIntegerLock::l_ (fiblif.hpp)", {}}),
    // Held through every write of the runtime to the host's output and by a forking thread across
    // its fork; it guards no data, only the moment of a fork, and only host code runs under it (a
    // replaced sys.stdout or a logger's handlers, which may be the application's and take locks of
    // their own). Taken under any lock a writer holds, so its takes are not ordered and let Python
    // run (hostlocks.cpp: a take like the application's), and a fork waits for it at most 2 s.
    {R::eHostOutputGate, "leaf", "host output gate", "g_outputGate (hostlocks.cpp)", {}},
};

static_assert(std::size(kLockOrder) == kLockRows, "a row of LockRow without its entry, or the other way round");

inline constexpr const LockRowSpec& RowSpec(LockRow row_) { return kLockOrder[static_cast<std::size_t>(row_)]; }

inline constexpr bool IsLeaf(LockRow row_) { return row_ >= LockRow::eProxyMode; }
inline constexpr bool IsRanked(LockRow row_) { return row_ != LockRow::eNone && !IsLeaf(row_); }

// Whether a thread that holds a lock of row `held_` may take a lock of row `next_` (another lock:
// a lock taken again by its holder is always taken at once).
constexpr bool MayTake(LockRow held_, LockRow next_) {
    if (held_ == LockRow::eNone || next_ == LockRow::eNone) return true;
    const LockRowSpec& h = RowSpec(held_);
    if (held_ == next_) return h.nests;
    if (h.mayTake.Has(next_)) return true;
    return IsRanked(held_) && (IsLeaf(next_) || (RowSpec(next_).underEveryRow && next_ > held_));
}

namespace lock_order_checks {
// Entries in the order of the enumeration, and a ranked row names only rows below it.
constexpr bool TableIsInOrder() {
    for (std::size_t i = 0; i < kLockRows; ++i) {
        const LockRowSpec& s = kLockOrder[i];
        if (static_cast<std::size_t>(s.row) != i) return false;
        for (std::size_t j = 1; j <= i; ++j)
            if (s.mayTake.Has(static_cast<LockRow>(j))) return false;
        if (IsLeaf(s.row))
            for (std::size_t j = 1; j < kLockRows; ++j)
                if (s.mayTake.Has(static_cast<LockRow>(j)) && !IsLeaf(static_cast<LockRow>(j))) return false;
    }
    return true;
}
static_assert(TableIsInOrder(), "the lock order's table is out of order: a row names a row above it, a leaf a ranked row");
}  // namespace lock_order_checks

// The failure road keeps the order by two rules, which the table cannot say:
// - A failure is reported to the life cycle (_Pitsom::_PcNotifyLcFailure, _PxyNotifyLcFailure)
//   with none of rows 3 to 11 held by the reporting thread. The life cycle's reaction, the
//   life-cycle manager's start of the shut-down, takes row 3 and the rows 4, 6 and 8 of every task
//   it stops, and waits for those tasks to end, while they take rows 5 to 11 to report errors of
//   their own. So the processing point gives its handler mutex back before it hands an own fatal
//   error or an unexpected call to the owner's callback; a thread driver's report leaves the
//   impact mutex; a task's failure check before an abort runs before the task-state mutex is
//   taken; and the log manager reports its own failures after its API lock. The processing point
//   hands the foreign errors to the callback, and an error record calls its task's error
//   callback, after row 6 is given back. One place still reports under a lock: a user-task
//   request holds row 1 when the task manager reports a fault of its own.
// - The proxy's API lock (row 11) is held for decisions only. A failure notification holds it
//   while the guard books the failure and asks the life-cycle manager, whose reply (the failure's
//   shut-down request) decides under it and ends that hold; the hand-over to the main task's
//   shut-down action and the manager's processing of the failure run without it.
//
// A clean-up takes the mutexes of the objects it cleans up once more to invalidate them: it is
// made by the owner of those objects (the task manager for an ended task, a task for its parts).

}  // namespace tarvikrte::native
