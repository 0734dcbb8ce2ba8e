// Deliberately wrong locking, one fault per marked line: the thread-safety pass of the test command
// (scripts/thread_safety.py) compiles this unit with the flags of the real build and fails unless
// clang reports every marked line with the text after "expect-tsa:", and nothing else. It proves
// that the pass runs the analysis and that the framework mutex and its hold, the runtime's lock,
// the shared lock of an object and the one hold over both are capabilities it knows. Never built
// into the runtime.
#include <mutex>
#include <vector>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"

namespace tarvikrte {

namespace {
// A lock of the unit's own and what it guards.
constinit native::RecursiveLock g_unitLock{native::LockRow::eNone};
int g_counter TVK_GUARDED_BY(g_unitLock) = 0;
}  // namespace

// Faults around the shared lock of an object (let go of at its clean-up) and the one hold.
class SharedLockViolations {
public:
    // Reads a member of the shared lock without its hold.
    int Unguarded() {
        return count_;  // expect-tsa: reading variable 'count_' requires holding mutex 'l_'
    }

    // Takes the shared lock but goes on when the object had let go of it.
    void TakeNotChecked() {
        native::Hold hold(l_);
        count_ = 1;  // expect-tsa: writing variable 'count_' requires holding mutex 'l_' exclusively
    }

    // Locks a copy of the lock's pointer, which the analysis cannot tie to the member.
    void LocalCopy() {
        std::shared_ptr<native::RecursiveLock> copy = l_.Share();
        native::Hold hold(*copy);
        count_ = 2;  // expect-tsa: writing variable 'count_' requires holding mutex 'l_' exclusively
    }

    // Gives the hold back early and still writes.
    void WriteAfterRelease() {
        native::Hold hold(l_);
        if (!hold.held()) return;
        hold.Release();
        count_ = 3;  // expect-tsa: writing variable 'count_' requires holding mutex 'l_' exclusively
    }

    // Calls a step that requires the lock without holding it.
    void StepWithoutLock() {
        Reset();  // expect-tsa: calling function 'Reset' requires holding mutex 'l_' exclusively
    }

    // Counts under the unit's own lock, then once more without it.
    void UnitLock() {
        {
            native::Hold hold(g_unitLock);
            ++g_counter;
        }
        ++g_counter;  // expect-tsa: writing variable 'g_counter' requires holding mutex 'g_unitLock' exclusively
    }

    // Takes the two plain locks against their written order through the one hold.
    void AgainstTheOrder() {
        native::Hold inner(inner_);
        native::Hold outer(outer_);  // expect-tsa: mutex 'outer_' must be acquired before 'inner_'
    }

private:
    void Reset() TVK_REQUIRES(l_) { count_ = 0; }

    native::SharedLock l_;
    int count_ TVK_GUARDED_BY(l_) = 0;
    native::RecursiveLock outer_{native::LockRow::eNone};
    native::RecursiveLock inner_ TVK_ACQUIRED_AFTER(outer_){native::LockRow::eNone};
};

class TsaViolations {
public:
    // Reads the guarded table without its mutex.
    long long Unguarded() {
        return static_cast<long long>(table_.size());  // expect-tsa: reading variable 'table_' requires holding mutex 'md_'
    }

    // Takes the mutex but goes on when the take failed.
    void TakeNotChecked() {
        _MutexHold hold(md_);
        table_.push_back(1);  // expect-tsa: reading variable 'table_' requires holding mutex 'md_'
    }

    // Holds a local copy of the pointer, which the analysis cannot tie to the member.
    void LocalCopy() {
        std::shared_ptr<_Mutex> m = md_;
        _MutexHold hold(m);  // expect-tsa: cannot resolve lock expression
        if (!hold.held()) return;
    }

    // Calls a step that requires the mutex without holding it.
    void StepWithoutMutex() {
        Drop();  // expect-tsa: calling function 'Drop' requires holding mutex 'md_' exclusively
    }

    // Gives the mutex back early and still writes.
    void WriteAfterRelease() {
        _MutexHold hold(md_);
        if (!hold.held()) return;
        hold.Release();
        count_ = 0;  // expect-tsa: writing variable 'count_' requires holding mutex 'md_' exclusively
    }

    // Holds the runtime's lock through a standard hold, which is no hold to the analysis.
    void StandardHold() {
        std::lock_guard hold(l_);
        ++plain_;  // expect-tsa: writing variable 'plain_' requires holding mutex 'l_' exclusively
    }

private:
    void Drop() TVK_REQUIRES(md_) { table_.clear(); }

    _MutexPtr md_;
    std::vector<int> table_ TVK_GUARDED_BY(md_);
    int count_ TVK_GUARDED_BY(md_) = 0;
    native::RecursiveLock l_{native::LockRow::eNone};
    int plain_ TVK_GUARDED_BY(l_) = 0;
};

}  // namespace tarvikrte
