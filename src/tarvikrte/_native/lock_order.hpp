#pragma once
// The runtime's lock order across components, written once. Each lock's own contract (what it
// guards, who takes it) is at its declaration, which points here; this table says which locks a
// thread may take while it holds one of them: only those its row names, and leaves. Rows are in
// order: a row names only rows below it, so no two threads can wait for each other through them.
// Where one class owns both locks of a pair, TVK_ACQUIRED_AFTER at the declaration states it to the
// compiler too; the compiler checks it where both are taken whole (plain locks), while for takes
// that may fail (framework mutexes, shared locks) the written order is the contract, checked by
// review.
//
//  row  lock                                         declared at                may take while held
//  ---  -------------------------------------------  -------------------------  -----------------------
//   S1  start lock: one start at a time, held        g_startLock                S2 and every row below:
//       through a whole start                        (lokop_api.cpp)            the manager's creation,
//                                                                               set-up and publication
//   S2  life-cycle manager's API lock `__la`, also   _LcManager::la_,           S3, 2 to 16: the task
//       the API connector's lock and the access      _FwApiConnector::l_        look-ups through the task
//       point's access lock (one lock)                                          manager, the failure
//                                                                               queries, the publication
//   S3  life-cycle manager's stop/join lock `__ld`   _LcManager::ld_            5 to 16: its lines, the
//                                                                               history, the log-record
//                                                                               service's immediate mode
//   1   user-task connection's API mutex `__ma`      _Fumiro::ma_               2 to 11: a start, stop or
//                                                                               join request runs through
//                                                                               the task manager under it
//   2   task manager's API mutex `__ma`              _Kamades::ma_              3, 4, 6 to 11
//   3   task manager's data mutex `__md`             _Kamades::md_              4, 6 to 11: a task's state,
//                                                                               the connected test, the
//                                                                               clean-up of an ended task
//   4   task's API mutex `__ma`                      _AbsKozofu::ma_            8, 10, 11: a request's checks
//   5   log manager's API lock                       _Mipok::l_                 6 to 11, 13 to 16: the
//                                                                               notified task's record and
//                                                                               bins, the error's impact,
//                                                                               the proxy's view of a
//                                                                               failure
//   6   a task's or a runnable's data mutex, which   _AbsKozofu::md_,           7, 8, 10, 11, and the data
//       is also its error handler's mutex, its       _AbsRunnable::md_,         mutex of the task's own
//       error record's and its own error bin's       _Votof::ma_, _Nevlan::ma_  runnable (the record's
//                                                                               callback stores the error)
//   7   error handler's foreign error table mutex    _Votof::md_                leaves
//   8   task-state mutex `__mst`                     _AbsKozofu::mst_           9, 10, 11: the connection's
//                                                                               update, the main task's stop
//                                                                               report
//   9   user-task connection's data mutex `__md`     _Fumiro::md_               10, 11, and the driver's
//                                                                               error record (row 6) when
//                                                                               a failed run detaches
//  10   an error's impact mutex (one shared by       _Zarlez::__m,              leaves
//       every error the main task observes)          _Sizerim::me_
//  11   life-cycle proxy's API lock `__la`           _Sizerim::la_              13 to 16: the guard's
//                                                                               booking of a failure and
//                                                                               its view of one
//  P1   process manager's API mutex `__ma`           _Bomizap::ma_              P2 and the rows below it;
//                                                                               never taken while P2 is
//                                                                               held
//  P2   process manager's data mutex `__md`          _Bomizap::md_              12, 12a: an add calls into
//                                                                               the connection, the run
//                                                                               cycle and the joinable list
//                                                                               read the agents' state; the
//                                                                               tear-down ends the children
//                                                                               after it let go of P2
//  12   process agent's lock `__l`                   _XProcessAgent::l_         12a; the process manager
//                                                                               reads the agent's names
//                                                                               without it; a join waits
//                                                                               without it
//  12a  process connection's mutex `__ma`            _Latupin::ma_              15, 16; held whole by a
//                                                                               start, a terminate (the
//                                                                               child's time to end, at most
//                                                                               3 s and 5 s) and the
//                                                                               evaluation of an ended child
//  13   life-cycle guard's lock `__l`, then the      _Konuko::l_,               14: the state's report to
//       life-cycle state's lock                      _Tekuse's lock             the failure record
//  14   failure record's class lock, then a          LcfState::lock             leaves: the record's and
//       record's lock or the history's lock          (mesovok.cpp),             the history's locks after
//                                                    _LcFailure::l_,            the class lock
//                                                    _MesovokHistory::l_
//  M1   message dispatch service's API mutex `__ma`  _FwsDispatcher::ma_        M2 (by the clean-up only: a
//                                                                               send lets go of M1 before it
//                                                                               takes M2), the dispatch
//                                                                               registry's lock
//  M2   message dispatch service's data mutex `__md` _FwsDispatcher::md_        a receiver's queue lock;
//                                                                               never M1
//  R1   lock of the guard of held synchronisation    _DuramGuard::rl_           R2: a release gives back
//       resources                                                               under it
//  R2   a framework mutex's or semaphore's API lock  _SyncResCore::apiLock      leaves; taken inside the
//       (a semaphore's take or give, a clean-up)                                mutex or semaphore itself
//                                                                               (its resource lock: every
//                                                                               row that names a framework
//                                                                               mutex), and nothing waits
//                                                                               for one under it
//  15   log reader agent's lock                      _Zusumol::lock_            16: a record handed on to
//                                                                               the service
//  16   log-record dispatch service's lock `__l`     _Pabar::l_                 17 and leaves: its sinks,
//                                                                               the runtime configuration's
//                                                                               lock, its flush alert
//  17   host output gate: held through every write   g_outputGate               leaves; only host code runs
//       of the runtime to the host's output and      (hostlocks.cpp)            under it (the stream's and
//       by a forking thread across its fork                                     handler's own locks)
//
// Row 17 is taken under any row (a line is printed under whatever the printing thread holds) and
// by a thread that forks, before the host's own fork handlers take their locks: no host stream
// or handler lock is then held by a runtime thread at the fork.
//
// Rows 15 and 16 carry the lines: a line of any logger (the early console logger's included) goes
// to the log reader agent and from there to the log-record service, under whatever locks the
// logging thread holds, so every row may take them (a line printed under it). Under them only the
// sinks (the console the host's print writes to), the runtime configuration and the service's own
// running state are reached.
//
// Leaves take nothing but leaves (and only a leaf whose own contract says so): the proxy's mode
// lock `__lm` (after row 11), the monitor's flag and phase mutexes, the run state's lock,
// an error log's field guard (after the impact mutex, row 10), the dispatch registry's lock and
// the cluster map's lock (no Python runs under the registry's lock; matching takes the map's lock
// after it), the early console logger's lock, the log manager's time lock, a
// queue's lock, the runtime configuration's lock, the shared subsystem state's share lock, the
// text database's lock, the log-identifier counter's lock, the access point's fields lock, a
// seam's lock, a task's join-wake lock (after row 8: a stop request wakes the join its task waits
// in).
//
// A clean-up takes the mutexes of the objects it cleans up once more to invalidate them: it is
// made by the owner of those objects (the task manager for an ended task, a task for its parts).
//
// The failure road keeps the order by two rules:
// - A failure is reported to the life cycle (_Pitsom::_PcNotifyLcFailure, _PxyNotifyLcFailure)
//   with none of rows 3 to 11 held by the reporting thread. The life cycle's reaction, the
//   life-cycle manager's start of the shut-down, takes row 3 and the rows 4, 6 and 8 of every task
//   it stops, and waits for those tasks to end, while they take rows 5 to 11 to report errors of
//   their own. So the processing point gives its handler mutex back before it hands an own fatal
//   error or an unexpected call to the owner's callback; a thread driver's report leaves the
//   impact mutex; a task's failure check before an abort runs before the task-state mutex is
//   taken; and the log manager reports its own failures after its API lock. Two places still
//   report under a lock: the foreign errors' callback of the processing point runs under row 6
//   (it only stores them; a fault of its own is reported from there), and a user-task request
//   holds row 1 when the task manager reports a fault of its own.
// - The proxy's API lock (row 11) is held for decisions only. A failure notification holds it
//   while the guard books the failure and asks the life-cycle manager, whose reply (the failure's
//   shut-down request) decides under it and ends that hold; the hand-over to the main task's
//   shut-down action and the manager's processing of the failure run without it.
