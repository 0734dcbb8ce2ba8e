#pragma once
// A child process and its parent: the child's entry (_XProcessTarget) and the parent-side
// connection to one child (_Latupin).
//
// _XProcessTarget is what the host's child-process facility runs in the child: it attaches the
// data-exchange record, opens the result token, runs the application's callable with the start
// arguments, writes the outcome into the token and ends the child with an exit status of
// _EPxsTXErrorID. It logs nothing; a failed write never ends the child with status 0. From the
// moment its token is open, the child ends with its parent process, whatever ends that, and then
// removes the token's named block itself (the parent-death signal, or a watch of the parent's
// process descriptor for a child of the host's fork server).
//
// _Latupin owns everything the parent holds of one child: the host process object, the token,
// the data-exchange record, the state holder and a mutex (its validity flag). It registers with
// the process manager service (installed in the class-level slot by the IPC deputy, which alone
// knows the access key), starts the child, and judges its outcome when asked: a token is read
// only once the host reports the child ended, so a child's write is never read half-done. Every
// creation that is refused or fails releases what it had made, the named block included.
//
// Locks: the agent's lock before the connection's mutex, never the other way round; the
// termination notice reaches the agent from inside a state poll, in the same thread. The mutex is
// held in a terminate while the child is given time to end (at most 3 s, ending with the child)
// and, when it outlived that time, while it is killed and reaped (at most 5 s more, ending with the
// child), and in a detach while the host process object is closed (at most 300 ms, ending with the
// child). Every wait waits for the child's end (_XProcEnd), not in steps, releases the GIL and
// lets the host's signal handlers run on the main thread. A join waits for the child's end, a
// release of its connection (a terminate or detach by another thread), the life cycle's change of
// mode and, on a task's thread, that task's stop request, whichever comes first.
//
// A terminate never leaves its child running: a child still alive once its time to end is over
// (it ignores or handles the termination signal) is killed, and its end is awaited before the
// outcome is recorded, so a join answers only once the child is gone. Its exit code is then the
// host's status of a killed process (minus the kill signal's number), with the state terminated by
// command. A child that ends by itself before the signal keeps its own outcome.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/takunu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/kizov.hpp"

namespace tarvikrte {

class _PxsDataExchange;
enum class _EPxsTXErrorID : int;

// Python name of this module.
inline constexpr const char* LATUPIN_MODULE = "tarvikrte._rfw.fwssys.fwmp.latupin";

// =============================================================================================
// The child's entry
// =============================================================================================
class TARVIK_API _XProcessTarget {
public:
    _XProcessTarget() : t_(nb::none()) {}
    // No validation: the connection checks the callable's signature before.
    explicit _XProcessTarget(nb::handle hpTarget_);

    bool isValid() const { return t_.is_valid() && !t_.is_none(); }
    nb::object target() const { return t_; }

    // The run in the child, on this target's Python object `self_`: answers the exit status,
    // which the Python face raises as the host's exit request (the host's process runner turns it
    // into the process's exit status). Failures it does not turn into a status pass as they are
    // (the host reports them and ends the child). In a child that the host's facility started for
    // it, it first takes the host process object's references to itself and its record back (they
    // end with the run, not with the interpreter) and gives SIGTERM its default disposition,
    // unblocked.
    nb::object Run(nb::handle self_, nb::handle rteDX_);

    nb::object _GetState() const { return nb::make_tuple(t_); }
    void _SetState(nb::handle state_);

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    nb::object t_;  // __t
};

// =============================================================================================
// A child's end, as an event
// =============================================================================================
// The end of one started child, as the waits for it see it: set once the host can report that the
// child ended (its process descriptor, or the fork server's report on the host's sentinel, is
// readable; one thread of this process watches them all), and every change of its connection that
// such a wait looks at (a terminate, a detach, the release), announced to the waiters. A wait reads
// the mark, looks at what it waits for, and then awaits the next change, which it cannot miss. One
// per started child, shared by its connection and by whoever waits for it, so that it outlives a
// release meanwhile. Needs no GIL; its waits release it.
class TARVIK_API _XProcEnd {
public:
    _XProcEnd() = default;
    ~_XProcEnd();
    _XProcEnd(const _XProcEnd&) = delete;
    _XProcEnd& operator=(const _XProcEnd&) = delete;

    // The end of the child `hproc_` (just started: nobody can have reaped it yet), watched from
    // now on; an end that nothing shows (no descriptor could be opened) is not watched. Needs the
    // GIL.
    static std::shared_ptr<_XProcEnd> Watch(nb::handle hproc_);

    // Whether the host can report the child's end now.
    bool Ended() const { return ended_.load(std::memory_order_acquire); }
    // Whether this process watches the end: false for an end nothing shows, and in a child forked
    // from the process that watches it. A wait for an end that is not watched ends after one step
    // of its own at most and looks again.
    bool Watched() const;

    std::uint32_t Mark() const { return changes_.load(std::memory_order_acquire); }
    // Sleeps with the GIL released until a change after `mark_` (the end, an announced change, a
    // wake-up through `Waiters`/`Changes`), at most `timeout_` (negative: no bound), and only until
    // the event of `until_` when given. On the main thread the host's signal handlers run
    // meanwhile (eInterrupted: one raised, its Python error set).
    native::Take AwaitChange(std::uint32_t mark_, std::chrono::nanoseconds timeout_,
                             const native::EventMark* until_ = nullptr);
    // The same until the end itself (eTaken: ended).
    native::Take AwaitEnd(std::chrono::nanoseconds timeout_);
    // A change of the connection that its waiters look at.
    void Announce();
    // Stops watching (the connection let go of a child that may run on).
    void Forget();

    // What a wake-up from elsewhere counts in and wakes (a stop request of a waiting task).
    native::WaitQueue& Waiters() { return waiters_; }
    std::atomic<std::uint32_t>& Changes() { return changes_; }

private:
    friend class _XProcEndWatch;
    // Ended: the watch saw it.
    void SetEnded();

    std::atomic<bool> ended_{false};
    std::atomic<std::uint32_t> changes_{0};
    native::WaitQueue waiters_;
    // Written before the end is handed to the watch, read by the watch only.
    int fd_ = -1;       // the process descriptor, or a duplicate of the host's sentinel
    long long pid_ = 0;
    // The descriptor is the sentinel of a child of this process (no process descriptors): readable
    // a moment before the child's end can be reported, which the watch then waits for.
    bool bSentinelOfOwnChild_ = false;
    long long watcher_ = 0;  // the process that watches it, 0: none
};

// =============================================================================================
// The parent-side connection
// =============================================================================================
class TARVIK_API _Latupin : public _Pitsom, public _IXProcConn {
public:
    // Every field none: invalid until _Construct ran.
    _Latupin() = default;
    ~_Latupin() override;

    // The creation, on the connection's own Python object `self_`: every check, the token, the
    // record, the host process object and the registration with the process manager. A refusal
    // leaves an invalid connection and logs what the creation says; a fatal report and the host's
    // failures pass as Python errors after everything made so far was released.
    void _Construct(nb::handle self_, nb::handle xpa_, nb::handle target_, nb::handle aliasn_, nb::handle pname_,
                    nb::handle maxSDSize_);
    // A new connection (its Python object owns it).
    static nb::object Create(nb::handle xpa_, nb::handle target_, nb::handle aliasn_, nb::handle pname_,
                             nb::handle maxSDSize_);
    static _Latupin* FromPython(nb::handle obj_);

    // ---- queries ----------------------------------------------------------------------------
    bool isValid() const { return static_cast<bool>(ma_); }
    std::shared_ptr<_ISupseb> _xprocessAgent() override { return a_.get(); }
    nb::object _xprocessAgentObject() const { return a_.face(); }
    nb::object _processPID() const;
    nb::object _processName() const;
    nb::object _processAliasName() const;
    // 0 while the process manager has not confirmed the process.
    nb::object _xprocessUID() const;
    void _ConfirmPUID() override;
    // The fields as they are (None when empty), for the tests of the connection.
    nb::object _fieldH() const { return native::OrNone(h_); }
    nb::object _fieldT() const { return native::OrNone(t_); }
    nb::object _fieldDX() const { return native::OrNone(dx_); }
    nb::object _fieldST() const { return native::OrNone(st_); }
    nb::object _fieldU() const { return u_ ? nb::object(nb::int_(*u_)) : nb::none(); }

    // ---- the child ---------------------------------------------------------------------------
    bool _StartProcess(nb::handle args_, nb::handle kwargs_);
    // The evaluated state; nothing on an invalid connection or outside normal life-cycle mode.
    // A final state releases the connection.
    std::optional<_EPState> _GetPState();
    // The termination report to the agent that an evaluation found (a final state). Told once the
    // mutex is given back (Tell): the agent's lock comes before it (lock_order.hpp, rows 12 and
    // 12a), and a poll of the connection's own (not through its agent) holds no agent lock.
    struct AgentNotice {
        _PyHeld<_ISupseb>::Pin agent;
        _EPState state;
        nb::object xc, sd;
        void Tell() const;
    };
    // The evaluation, its caller holding the mutex (`__GetPState`); the notice goes to `notice_`.
    // `bKilled_`: after a terminate command that had to kill the child.
    std::optional<_EPState> _EvaluatePState(bool bTermByCmd_, std::optional<AgentNotice>& notice_,
                                            bool bKilled_ = false) TVK_REQUIRES(ma_);
    // The same for the Python face, which holds no mutex: taken here; nothing once released.
    std::optional<_EPState> _EvaluatePStateHeld(bool bTermByCmd_);
    bool _JoinProcess(nb::handle timeout_);
    // Ends a running child: the termination signal, its time to end, then the kill (see above).
    bool _TerminateProcess();
    // Sends a running child the termination signal without waiting for its end, so that several
    // children are given their time to end together; the terminate that follows waits only what
    // is left of that time. Whether the signal was sent now.
    bool _SignalTermination();
    std::optional<_EPState> _DetachFromFW();

    // The end of the child once started (nullptr before).
    std::shared_ptr<_XProcEnd> _endEvent() const { return end_; }

    // ---- host process object ------------------------------------------------------------------
    // (alive, exit code): the exit code only once the process has ended; never waits.
    static nb::tuple _FetchExitCode(nb::handle hproc_);
    // Drops the host process object, closing it once ended (waiting up to 300 ms for a child still
    // running with `bWait_`).
    nb::tuple _CloseHostProc(bool bWait_ = true);

    // ---- protocol -------------------------------------------------------------------------------
    // `bSkipMtx_`: the caller holds the mutex and cleans it up itself after releasing it. Outside
    // the analysis: the mutex leaves the connection first, so an operation that takes it after
    // that finds the connection invalid and touches no field.
    void _CleanUpConn(bool bSkipMtx_) TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _CleanUp() override { _CleanUpConn(false); }
    // None on an invalid connection.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // ---- the class-level slot of the process manager ------------------------------------------
    // Changes the slot as the IPC deputy commands it; `ak_` must be the class's access key. A slot
    // holding the identity number of a removed manager counts as empty for the next install.
    static bool _ClsDepInjection(_EDepInjCmd dinjCmd_, nb::handle ak_, nb::handle pmi_);
    static bool _IsAvailable() { return !_IsUnAvailable(); }
    static bool _IsUnAvailable();
    static bool _IsPMISet() { return static_cast<bool>(_pmiInst()); }
    static std::shared_ptr<_IBomizap> _pmiInst();
    // The slot as it is: None, the installed object, or an identity number.
    static nb::object _pmiSlot();
    // Drops the slot once the host finalises this module.
    static void _ReleaseSlotAtFinalisation() noexcept;
    // At interpreter exit (after the host has joined its children): removes the named blocks of
    // the connections this process still holds, which nobody else would remove.
    static void _RemoveBlocksAtExit();
    // For a run that is given up: ends every child this process still runs and books how each
    // ended, as the framework's end does, through each child's agent: the termination signal to
    // all of them at once, then the terminate of each (what is left of its 3 s to end, then the
    // kill and the wait for its end), then the detach of every agent (a child that ended by
    // itself keeps its outcome, an unstarted one is detached). A thread of the abandoned run that
    // is inside an agent or a connection (ending the same child, say) is waited for in the locks'
    // order. A Ctrl-C meanwhile kills every child at once (only a signal: the host process
    // objects are not looked at), which ends every wait; the steps go on, each child's end is
    // booked (killed by command), and the interrupt passes on afterwards. Needs the GIL.
    static void _EndAllChildren();

    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    // The creation once the checks passed: the process identifier, the result token and the record
    // for the child, the alias, the host process, the entry at the process manager and the fields.
    // A failure cleans the connection up and releases the token and record made for it. `size_`
    // is the child's supplied-data limit.
    void Register(nb::handle self_, nb::handle xpa_, nb::handle target_, nb::handle aliasn_, nb::handle pname_,
                  nb::handle size_);
    _Kizov* Holder() const { return _Kizov::FromPython(st_); }
    _PxsDataExchange* Record() const;
    nb::object ProcessText() const;
    nb::object Prefix() const;
    // The same of an alias name and a process ID read earlier.
    static nb::object ProcessTextOf(nb::handle alias_, nb::handle pid_);
    static nb::object PrefixOf(nb::handle processText_);
    _EPxsTXErrorID PollReadiness() TVK_REQUIRES(ma_);
    nb::object ReadToken() TVK_REQUIRES(ma_);
    // `bKilled_`: the terminate had to kill the child after its time to end. `ended_`: the
    // (alive, exit code) its caller fetched just before and found the child ended by, if any.
    std::optional<_EPState> Evaluate(_EPxsTXErrorID errID_, bool bTermByCmd_, bool bKilled_,
                                     std::optional<AgentNotice>& notice_,
                                     const std::optional<nb::tuple>& ended_ = std::nullopt) TVK_REQUIRES(ma_);
    // `ended_`: the host process object's answer that the child has ended, once it was given: an
    // ended child stays ended with the same exit code, and is not asked again.
    nb::tuple CloseHost(bool bWait_, const std::optional<nb::tuple>& ended_ = std::nullopt);
    // Releases the connection after a final state: its fields (the caller released the mutex),
    // its bases and the mutex itself.
    void Release(const std::shared_ptr<_Mutex>& mtx_);

    // The process that made the token: only it removes the block (a child started as a copy of
    // this process holds a copy of the connection, never the block).
    long long owner_ = 0;
    std::optional<long long> u_;   // __u: the process UID, negative until confirmed
    nb::object n_;                 // __n
    nb::object an_;                // __an
    nb::object h_;                 // __h
    nb::object st_;                // __st: the state holder's Python object
    // `__ma`: guards the connection's state changes (token, host process object, state holder, the
    // time the termination signal was sent): a start, a terminate and the evaluation of an ended
    // child (the steps that require it) run whole under it; the queries and the clean-up read the
    // fields without it (lock_order.hpp, row 12a). Held while a terminate gives the child its time
    // to end and kills it (at most 3 s and 5 s), and while a detach closes the host process object
    // (at most 300 ms); each of these waits ends with the child.
    // GIL: a taker may hold it; the wait releases it.
    _MutexPtr ma_;
    nb::object dx_;                // __dx
    nb::object t_;                 // __t
    _PyHeld<_ISupseb> a_;          // __a
    // The child's end, from its start on; the waits keep their own reference.
    std::shared_ptr<_XProcEnd> end_;
    // When the termination signal was sent to the child: from then on its end counts as an end by
    // command, and a terminate gives it its time to end from this moment.
    std::optional<std::chrono::steady_clock::time_point> termSent_ TVK_GUARDED_BY(ma_);
};

}  // namespace tarvikrte
