#pragma once
// The process agent (_XProcessAgent): the handle of one child process for the public front end
// and the framework services. It owns the child's parent-side connection until the child has
// ended, was terminated by command or the agent was detached, and keeps copies of the child's
// names, PID and UID and, once the child has ended, its final state, exit code and outcome (the
// supplied data, or the child's exception in its public form).
//
// Every state query refreshes the agent's view through the connection while it holds one; the
// connection may then deliver its termination notice to this agent, in the same thread: the
// agent's lock is re-entrant. A refused or impossible request answers false or None; the agent
// raises nothing of its own.
//
// Locks: the agent's lock (fork-safe, re-entrant; a wait releases the GIL and lets Ctrl-C through
// on the main thread) before the connection's mutex (_native/lock_order.hpp, rows 12 and 12a). A
// join waits without the agent's lock.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/takunu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/kizov.hpp"

namespace tarvikrte {

class _Latupin;
class _XProcEnd;

// Python name of this module.
inline constexpr const char* SUPSEB_MODULE = "tarvikrte._rfw.fwssys.fwmp.api.supseb";

class TARVIK_API _XProcessAgent : public _AOHooks<_AbsSlotsObject>, public _ISupseb {
public:
    _XProcessAgent() = default;  // every field none: invalid until constructed

    // The creation on the agent's own Python object `self_`: refused (invalid, nothing raised)
    // while multiprocessing is disabled, before the framework start froze the runtime
    // configuration, without an installed process manager, or when the connection is refused.
    void _Construct(nb::handle self_, nb::handle target_, nb::handle aliasn_, nb::handle pname_, nb::handle maxSDSize_);
    static _XProcessAgent* FromPython(nb::handle obj_);

    bool _isInvalid() const { return !bValid_.load(std::memory_order_acquire); }

    // _ISupseb
    bool _isAttachedToFW() override;
    bool _isStarted() override;
    bool _isTerminated() override;
    // The names and numbers are read without the agent's lock (see the fields).
    nb::object _xprocessPID() override { return native::OrNone(pid_); }
    nb::object _xprocessName() override { return native::OrNone(pn_); }
    nb::object _xprocessAliasName() override { return native::OrNone(pan_); }
    void _OnPTerminated(nb::handle tst_, nb::handle xc_, nb::handle sd_) override;
    void _DetachFromFW() override;
    // The termination signal to a running child, without waiting; the agent keeps its
    // connection, and the terminate that follows waits only what is left of the child's time.
    bool _SignalTermination() override;
    // Lets go of the connection and terminates the child: it is gone when this answers.
    bool _Terminate() override;

    bool _isEnded() override;
    bool _isMade() override { return !_isInvalid(); }
    bool _isRunning();
    bool _isDone();
    bool _isFailed();
    bool _isTerminatedByCmd();
    nb::object _xprocessExitCode();
    nb::object _xprocessExitCodeAsStr();
    nb::object _xprocessSuppliedData();
    nb::object _xprocessException();
    nb::object _xprocessUID() const { return native::OrNone(uid_); }

    bool _Start(nb::handle args_, nb::handle kwargs_);
    bool _Join(nb::handle maxWTime_);
    // The end of the child while the agent holds a started child's connection (nullptr otherwise),
    // for a wait on several children.
    std::shared_ptr<_XProcEnd> _endEvent();

    // The private state refresh (`__UpdateTermState`).
    std::optional<_EPState> _UpdateTermState() TVK_REQUIRES(l_);
    // The agent's lock, for the Python face that calls the refresh under it.
    native::RecursiveLock& _lock() const TVK_RETURN_CAPABILITY(l_) { return l_; }
    std::optional<_EPState> _termState() const;
    nb::object _connection() const;

    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    // Lets go of the connection; everything else stays, so the results still answer.
    void _CleanUp() override;

    // The collector's visit and clear: the object is unreachable (clear) or only looked at
    // (traverse), under the GIL, and the collector must not wait for a lock.
    int _GcTraverse(visitproc visit, void* arg) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

private:
    // A state query: `stored_` answers from a stored termination state, `none_` is the answer when
    // the refresh answers nothing, `fresh_` answers from the refreshed state.
    template <typename Stored, typename Fresh>
    bool Query(Stored stored_, bool none_, Fresh fresh_);
    _Latupin* Connection() const TVK_REQUIRES(l_);

    // `__l`: the agent's lock, re-entrant and fork-safe; guards the agent's fields (lock_order.hpp,
    // row 12); a join waits without it. Its wait lets Ctrl-C
    // through on the main thread. A plain member: every caller holds the agent while it is inside.
    // GIL: a taker may hold it; the wait releases it.
    mutable native::RecursiveLock l_{native::LockRow::eProcessAgent};
    // Whether the construction was accepted (the Python field `__l` is none exactly while not).
    std::atomic<bool> bValid_{false};
    // The names and numbers: written under the lock, read without it, under the GIL (the process
    // manager asks for the PID under its data mutex, which a terminate under this lock may wait
    // for: a read that took this lock would close that cycle).
    nb::object pn_;   // __pn
    nb::object pan_;  // __pan
    nb::object pid_;  // __pid
    nb::object uid_;  // __uid
    nb::object xpc_ TVK_GUARDED_BY(l_);            // __xpc: the connection's Python object
    std::optional<_EPState> tst_ TVK_GUARDED_BY(l_);  // __tst
    nb::object pxc_ TVK_GUARDED_BY(l_);            // __pxc
    nb::object psd_ TVK_GUARDED_BY(l_);            // __psd
    nb::object pxcp_ TVK_GUARDED_BY(l_);           // __pxcp
    // Set while the connection terminates the child on this agent's request: the outcome it
    // collects from a child that had already ended is this agent's, although it let go.
    bool bTerminating_ TVK_GUARDED_BY(l_) = false;
};

}  // namespace tarvikrte
