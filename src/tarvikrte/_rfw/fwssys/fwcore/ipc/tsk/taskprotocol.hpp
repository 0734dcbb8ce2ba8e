#pragma once
// The task protocol that the framework task and the framework thread share through the abstract
// framework task (gomure.hpp): their construction, start, stop and join; and the walk of a task's cease block that the framework thread and
// the runnable engine both drive. Internal to the library.

#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskscope.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {


// The reports and texts by which one kind of task tells its protocol apart; each concrete class
// has one.
struct _AbsKozofu::TaskKind {
    const char* what;                   // the kind in words, for exceptions sent to the unraisable hook
    _EGilado logPrefix;                 // the first part of the kind's log prefix
    _EFwErrorCode profileMissing;       // a construction without a profile
    _EFwErrorCode profileUnusable;      // a construction from an invalid or incomplete profile
    _EFwErrorCode profileThreadEnded;   // a construction adopting a host thread that ended
    std::optional<_EGilado> joinLabel;  // a join's interrupt message names the task "<label> <name>"
                                        // (none: by its name alone)
    _EFwErrorCode startSemOfAdopted;    // a start of an adopted host thread was given a semaphore
    _EFwErrorCode startSemMissing;      // a start of an own host thread was given none
    _EFwErrorCode bodyNotStarted;       // the thread body runs for a task that was not started
    _EFwErrorCode bodyAdopted;          // the thread body runs for a task that adopts its thread
    std::optional<_EFwErrorCode> bodyNoStart;    // the body finds no parked start (none: it runs on)
    std::optional<_EFwErrorCode> bodyBadgeLost;  // the task lost its badge during the run
    _EFwErrorCode stopStartPending;     // a stop while an accepted start is not taken over yet
    _EFwErrorCode joinUnhandled;        // an exception that ended a join's wait
    _EFwErrorCode joinTimedOut;         // a join with a time-out that did not see the end
    _EFwErrorCode joinUnended;          // a join without a time-out that did not see the end
};

// What one construction made so far, handed from step to step. A kind derives its own with its
// inputs and what only it makes; its hooks receive that one.
struct _AbsKozofu::Build {
    Build() = default;
    Build(const Build&) = delete;
    Build& operator=(const Build&) = delete;
    virtual ~Build() = default;

    std::shared_ptr<_AbsTaskProfile> prf;  // the profile the task is made from (none: refused)
    bool bFrozenBefore = false;            // the profile had an identity already
    // The profile enclosed a host thread at its check: the check then asked the host whether the
    // thread lives (host code ran), otherwise no host code ran between the check and the
    // identification.
    bool bEnclAtCheck = false;
    std::optional<_EFwErrorCode> refusal;  // the report of the hook that refused, if any
    std::optional<_ETaskRightFlag> rights;  // the profile's rights mask (none: it has none)
    // The user-task connection, or none: a pin of the task's own hold of it.
    _PyHeld<_IUTaskConn>::Pin conn;
    _ETaskType type = _ETaskType::eKozofu;
    std::optional<long long> tid;          // task identifier (none: a user task booked none)
    std::optional<std::string> name;       // and generated name
    bool bRc = false;                      // a remote-control task
    bool bEncl = false;                    // the task adopts a running host thread
    HostThread thrd;                       // the host thread
    _HostThreadID nid;                     // and its native identifier
    _Nisipi::Args badgeArgs;               // the badge's inputs
    std::shared_ptr<_Nisipi> badge;
};

// The profile step of a construction, alike for both kinds: the profile handed in (`given_`), or,
// when none is, the kind's own one that `make_` makes. `bOwn_` records which it was, `held_` keeps
// it, and the build takes it as the task's profile. Answers it as the kind's profile class.
template <class Profile, class Make>
std::shared_ptr<Profile> TakeTaskProfile(_AbsKozofu::Build& b_, const _TaskProfileArg& given_, std::optional<bool>& bOwn_,
                                         _PyHeld<Profile>& held_, Make&& make_) {
    bOwn_ = given_.isNone();
    std::shared_ptr<Profile> p = !*bOwn_ ? std::dynamic_pointer_cast<Profile>(given_.prf) : make_();
    held_.Set(p);
    b_.prf = p;
    return p;
}

// What a thread body holds while it runs and owes on every way out. Made once the body owns the
// run; it puts the task into the set of running bodies that the exit hook asks to stop.
struct _AbsKozofu::ThreadBody {
    explicit ThreadBody(_AbsKozofu& t_);
    ThreadBody(const ThreadBody&) = delete;
    ThreadBody& operator=(const ThreadBody&) = delete;

    // Gives the starter's semaphore, when the body still has it.
    void GiveStart();
    // Keeps `p_` (what the run drives) for the run's duration; a forced unwind leaves it held.
    template <class T>
    T* Keep(std::shared_ptr<T> p_) {
        T* raw = p_.get();
        drives = std::move(p_);
        return raw;
    }
    // The same for what a Python object owns, kept as that object (`owner_`, borrowed): no shared
    // owner is made for it.
    void KeepOwned(nb::handle owner_) { drivesFace = nb::borrow(owner_); }
    // Gives a semaphore the run did not take over, sets the end state and releases the
    // synchronisation resources still held under the task's identifier; each step runs even when
    // one before it raised (the first error passes on).
    void Exit(const TaskKind& k_, bool bRaised_);
    // The host ends this daemon thread at exit: nothing of Python may be touched any more.
    void Abandon();

    _AbsKozofu& t;
    std::shared_ptr<_AbsKozofu> keep;         // the task, held for the body's duration
    RunsHere here;                            // this thread runs the task, for the body's duration
    std::optional<long long> tid;             // the task identifier as the body began
    // The starter's semaphore, taken over from the task: a handshake, not a lock (nothing is
    // guarded by it). GIL: a taker may hold it; the wait releases it.
    std::shared_ptr<_BinarySemaphore> sem{};
    std::shared_ptr<void> drives{};           // what the run drives (Keep)
    nb::object drivesFace{};                  // or the Python object that owns it (KeepOwned)
    bool bTookStart = false;                  // the body took the parked start over
    bool bHanded = false;                     // the run took the semaphore over: it gives it
    // The body's place in the set of running bodies; the last member, so that it leaves the set
    // before the task is let go.
    tsk_detail::LiveSet<_AbsKozofu>::Entry live{t};
};

namespace tsk_detail {

// A new task of the concrete kind T built from `a_` (made as a Python object, which the answer
// holds); nullptr when the construction refused (the task is cleaned up then).
template <class T>
std::shared_ptr<T> NewTask(const typename T::Args& a_) {
    std::shared_ptr<T> t = _InterfaceOf<T>(_NewInstance<T>());
    t->_Construct(a_);
    if (t->nisipi() != nullptr) return t;
    t->CleanUp();
    return nullptr;
}

// The reports of one driver of the cease walk.
struct CeaseWalkCodes {
    _EFwErrorCode notPrepareCeasing;  // prepare ceasing entered in another cease state
    _EFwErrorCode notEnterCeasing;    // ceasing entered in another cease state
    _EFwErrorCode notEnding;          // ending entered with a block that is not ending
    _EFwErrorCode notDeceased;        // the walk ended in another state than deceased
};

// The walk of a task's cease block by the task's own thread after its run, in step with the
// shut-down coordinator: prepare ceasing (the wait for the ceasing gate), ceasing (the cease
// iterations up to the shut-down gate, with the tear-down at the pre-shut-down gate) and ending
// (the wait while the coordinated shut-down runs), each step once and in this order as the cease
// state calls for it; a walk that does not end deceased is reported.
//
// The block is asked of the task afresh at every turn and after every sleep or call into the
// task: the task's clean-up may drop it at any time, and the walk then ends without another hop.
// The walk holds no block across a sleep or a callback.
//
// A driver derives from it and answers the hooks; the walk runs in the task's own thread with the
// GIL held (every sleep releases it).
class CeaseWalker {
public:
    explicit CeaseWalker(const CeaseWalkCodes& codes_) : k_(codes_) {}
    virtual ~CeaseWalker() = default;
    CeaseWalker(const CeaseWalker&) = delete;
    CeaseWalker& operator=(const CeaseWalker&) = delete;

    void Walk();

protected:
    // The task's cease block as it is now, or none.
    virtual std::shared_ptr<_LcCeaseTLB> CeaseBlock() = 0;
    // The task's cease state as the driver reads it (eNone: not in cease mode).
    virtual _ELcCeaseTLBState CeaseState() = 0;
    virtual bool IsInvalid() = 0;
    // Every hop passes it as its ending flag: an aborting task leaves the walk at its next hop.
    virtual bool IsAborting() = 0;
    // The pause of one cease iteration and of the ending wait, in milliseconds.
    virtual long long CeasePeriodMS() = 0;
    // Prepare ceasing left to a callback of the task: true when the callback took the step over
    // (the block `block_`, possibly none, as it was when the step began).
    virtual bool PrepareCeasingByCallback(const std::shared_ptr<_LcCeaseTLB>& block_) { return false; }
    // Whether prepare ceasing waits for the ceasing gate before its hop.
    virtual bool WaitsForCeasingGate(const std::shared_ptr<_LcCeaseTLB>& block_) { return true; }
    // The task's cease iteration, after each cease period.
    virtual void RunCeaseIteration() {}
    // The tear-down at the pre-shut-down gate, where the task's conditions let it run.
    virtual void TearDownAtPreShutdown() = 0;

private:
    void PrepareCeasing();
    void Ceasing();
    void Ending();
    // Hops the block, when the task still has one, to its next cease state.
    void Hop(bool bEnding_);
    bool InCeaseMode();
    // Whether the coordinator opened `gate_` for the task's block (a valid block only).
    bool GateOpened(_ELcCeaseGateFlag gate_);

    CeaseWalkCodes k_;
};

}  // namespace tsk_detail
}  // namespace tarvikrte
