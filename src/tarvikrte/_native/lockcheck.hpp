#pragma once
// The checked mode of the runtime's locks: the lock order (lock_order.hpp) and the rule that no
// application code runs under a runtime lock, checked on every take while the process runs.
//
// Switched on for a process by the environment when the runtime loads: TARVIKRTE_LOCK_ORDER=1 (or
// `abort`: every report then ends the process at once, for a core to look at). The test command
// turns it on for the whole suite, and every process a test starts inherits it. Off, a take and a
// give pay one test of a flag that never changes; on, each lock carries its row (every lock is made
// with one), each thread keeps the locks it holds, each with the place that took it, and
//   - a take that may wait, of a lock whose row the rows held do not allow under them, is reported
//     with both locks and both places before it waits (a cycle shows on its first interleaving,
//     not only when two threads meet in it);
//   - a take of a lock whose holder is gone (not in this forked child, or parked or ended at exit)
//     is reported with the gone holder's place: what the lock guards may be half changed;
//   - application code (Python code outside the host's standard library and its import system,
//     other than the methods of the runtime's own objects, see below) that starts to run while
//     the thread holds a runtime lock is reported, unless the code marks the call as allowed at its
//     place (PythonAllowed, with its reason). A lock that the application itself took through a
//     lock's Python face (ApplicationTake: an atomic integer's lock, the API lock, a framework
//     mutex's Take) is the application's to hold around its own code, and does not count here (its
//     order is checked all the same). The interpreter tells: while a thread holds a runtime lock
//     and has the GIL, its profile hook is set, so every Python frame that starts on it passes the
//     check (the hook is set when such a thread takes the lock with the GIL or takes the GIL back,
//     and taken off when it gives the last such lock back). The host's own library is left out: it
//     runs under runtime locks by design (a host thread's start, an enumeration's value), and what
//     it calls of the application's (a replaced sys.stdout, a warning's handler) is a frame of its
//     own that the check sees.
// A report goes to the standard error in one write, and, where TARVIKRTE_LOCK_ORDER_REPORTS names
// a folder (read when the runtime loads), into a file of its own there: the test suite's conftest
// gives each test such a folder and fails the test that a report came from, also one made by a
// fresh interpreter or a forked child that the test started. Each report is made once per
// process. The checker itself calls no Python and takes no runtime lock of a row.
#include <cstdint>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/lock_order.hpp"

namespace tarvikrte::native {

// Where a lock is taken: the caller's file and line, as the default argument `Place()` of a take
// fills them in.
struct Place {
    explicit constexpr Place(const char* file_ = __builtin_FILE(), unsigned line_ = __builtin_LINE())
        : file(file_), line(line_) {}
    const char* file;
    unsigned line;
};

namespace lockcheck {

// Whether the checked mode is on; fixed when the library loads.
TARVIK_API extern bool g_on;
inline bool On() { return g_on; }

// For the lock's own takes (locks.cpp). `lock_` is the lock's address, `row_` its row.
// Before a take: checks it against the rows held when it may wait and is no second take of a
// lock held; answers the place to book it under (a TakeSite's, else `where_`).
TARVIK_API Place BeforeTake(const void* lock_, LockRow row_, Place where_, bool again_, bool mayWait_);
// After a first take that succeeded; answers whether it was the application's.
TARVIK_API bool Taken(const void* lock_, LockRow row_, Place at_);
// A take found the lock's holder gone (`gone_`, a thread tag) and took it over; `heldAt_` is where
// that holder took it (a null file when unknown), `heldForApplication_` whether it was the
// application's hold.
TARVIK_API void TakenOver(const void* lock_, LockRow row_, Place heldAt_, bool heldForApplication_, std::uint64_t gone_);
// The last level was given back.
TARVIK_API void Given(const void* lock_, LockRow row_);
// The thread has the GIL back (GilRelease, GilAcquire): the profile hook follows its holds.
TARVIK_API void AfterGilTaken();

// A TakeSite's place, and whether the take is the application's.
TARVIK_API void SetSite(Place where_, bool byApplication_);
TARVIK_API void ClearSite();
// Set while the runtime's fork handlers run in the child (locks.cpp), where no Python is touched.
TARVIK_API void InForkChild(bool bIn_);

}  // namespace lockcheck

// Marks the calls into Python in its scope as allowed under the runtime locks this thread holds
// now (a lock taken inside the scope is checked again). Give the reason where it is used:
//
//     native::PythonAllowed allowed("the start lock holds a whole start, the application's set-up
//                                    included: a second start waits for it");
class TARVIK_API PythonAllowed {
public:
    explicit PythonAllowed(const char* why_);
    ~PythonAllowed();
    PythonAllowed(const PythonAllowed&) = delete;
    PythonAllowed& operator=(const PythonAllowed&) = delete;

private:
    int saved_ = -1;
};

// Books the runtime lock that the next take on this thread takes under `where_` instead of the
// place inside the lock's own code: for a hold that takes through a lock object's operations
// (a framework mutex's _MutexHold). With `byApplication_`, the take is the application's (see
// ApplicationTake).
class TakeSite {
public:
    explicit TakeSite(Place where_, bool byApplication_ = false) {
        if (lockcheck::On()) [[unlikely]] lockcheck::SetSite(where_, byApplication_);
    }
    ~TakeSite() {
        if (lockcheck::On()) [[unlikely]] lockcheck::ClearSite();
    }
    TakeSite(const TakeSite&) = delete;
    TakeSite& operator=(const TakeSite&) = delete;
};

// Marks the next take on this thread as the application's: a lock's Python face (acquire, a with
// block, a framework mutex's Take), after which the application's code runs under the lock.
class ApplicationTake : public TakeSite {
public:
    explicit ApplicationTake(Place where_ = Place()) : TakeSite(where_, true) {}
};

}  // namespace tarvikrte::native
