// Deliberately wrong locking, one fault per marked line: the thread-safety pass of the test command
// (scripts/thread_safety.py) compiles this unit with the flags of the real build and fails unless
// clang reports every marked line with the text after "expect-tsa:", and nothing else. It proves
// that the pass runs the analysis and that the framework mutex and its hold are capabilities it
// knows. Never built into the runtime.
#include <vector>
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"

namespace tarvikrte {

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

    // Takes the two runtime locks against their written order.
    void AgainstTheOrder() {
        std::lock_guard inner(inner_);
        std::lock_guard outer(outer_);  // expect-tsa: mutex 'outer_' must be acquired before 'inner_'
    }

private:
    void Drop() TVK_REQUIRES(md_) { table_.clear(); }

    _MutexPtr md_;
    std::vector<int> table_ TVK_GUARDED_BY(md_);
    int count_ TVK_GUARDED_BY(md_) = 0;
    native::RecursiveLock outer_;
    native::RecursiveLock inner_ TVK_ACQUIRED_AFTER(outer_);
};

}  // namespace tarvikrte
