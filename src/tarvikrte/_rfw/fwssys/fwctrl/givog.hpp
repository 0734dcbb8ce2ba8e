#pragma once
// The API connector base (_FwApiConnector): the base through which the life-cycle manager offers
// itself to the public API. It is the framework API connection (_IGivog), whose operations the
// derived class overrides, and the connector the access point (tesuv.hpp) forwards to: each
// forwarding operation answers its framework-not-running default unless the connector is
// available, and otherwise calls the matching _IGivog operation on the object itself. It also
// publishes itself at the access point and withdraws itself there.
//
// Locks: the connector lock is the owner's re-entrant API lock (handed in with _FwCNSetFwApiLock,
// never owned here); the access point installs the same object as its access lock, so publication
// and withdrawal take it twice in one thread. The availability flag is changed only under that
// lock (publication, withdrawal, and the sleep after a withdrawal). It is read without waiting for
// the lock: the owner holds its API lock while it calls components that hold locks of their own,
// and those components ask whether the framework is available while they hold them; a reader that
// waited for the API lock would close that cycle into a deadlock. A reader therefore sees the flag
// as the last publication or withdrawal left it. Every change of the flag or of the lock is
// followed by a republication at the access point, whose connection test answers from it.
// Forwarded calls run without the lock, so a stop or a join that waits long never keeps other
// threads from asking.
//
// The connector lock is set once (a lock that may be held is never swapped for another) and let
// go of at the clean-up; a publication or withdrawal made meanwhile keeps it until it has left.
//
// Threads and the GIL: every operation needs the GIL; the connector lock releases it while a
// thread waits for it, and so does the sleep after a withdrawal.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/nufnuz.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* GIVOG_MODULE = "tarvikrte._rfw.fwssys.fwctrl.givog";

class TARVIK_API _FwApiConnector : public _IGivog, public _IFwApiConnector {
public:
    // The owner's pass token goes to the protected base; no lock, not available.
    explicit _FwApiConnector(nb::handle ppass_);

    // ---- forwarding operations (the access point calls them) -----------------------------------
    bool _FwCNIsFwApiAvailable() override;
    bool _FwCNIsLcErrorFree() override;
    bool _FwCNIsXTaskRunning(const _TaskIDArg& xtUID_) override;
    nb::object _FwCNGetLcFailure() override;
    // 0 (by value) means the executable task of the calling thread, never the main task.
    nb::object FwCNGetXTask(const _TaskIDArg& xtUID_) override;
    nb::object FwCNGetCurXTask() override;
    _APXTaskRef FwCNGetCurXTaskRef() override;
    _APXTaskRef FwCNGetXTaskRef(const _TaskIDArg& xtUID_) override;
    nb::object FwCNGetCurRcTask() override;
    bool FwCNStopZunFW() override;
    bool FwCNJoinZunFW() override;
    // The joins answer a new pair made of the override's two elements; any other answer raises.
    nb::object FwCNJoinTasks(nb::handle tasks_, nb::handle timeout_) override;
    nb::object FwCNJoinProcesses(nb::handle procs_, nb::handle timeout_) override;
    // The number of child processes terminated; none when the override answered nothing.
    nb::object FwCNTerminateProcesses(nb::handle procs_) override;

    // ---- publication and lock ---------------------------------------------------------------------
    // Publishes (or, with `bDisconnect_`, withdraws) this connector at the access point, holding
    // the connector lock; nothing without a lock, nothing when already in the asked state. After a
    // withdrawal it sleeps `disconnectSleepTimespanMS_` milliseconds (none: no sleep; anything but
    // a positive integer: 1 ms) still holding the lock.
    void _FwCNPublishFwApiConnector(bool bDisconnect_ = false, nb::handle disconnectSleepTimespanMS_ = nb::handle());
    // Uses `fwApiLck_` as the connector lock; once only: a later lock is ignored. Null lets go of
    // the lock for good.
    void _FwCNSetFwApiLock(_ApiLockPtr fwApiLck_);
    // Whether the connector has its lock, and the availability flag as it stands.
    bool _FwCNHasLock() const { return l_.IsSet(); }
    bool _bA() const { return bA_.load(); }

    // The owner's clean-up: a connector with a lock is withdrawn (no sleep) and forgets the lock;
    // then the interface's clean-up runs.
    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUpByOwnerRequest; }
    void _CleanUpByOwnerRequest() override;

protected:
    // The calling thread's executable task with its driving task and connection: only the task
    // object here; a connector that finds the task natively answers all of it.
    virtual _APXTaskRef _GetCurXTaskRef() { return _APXTaskRef::OfXTask(CurXTaskOfPair()); }
    // The same for the task with the identifier `xtUID_` (not 0).
    virtual _APXTaskRef _GetXTaskRef(const _TaskIDArg& xtUID_) { return _APXTaskRef::OfXTask(_GetXTask(xtUID_)); }
    // The first element of _GetCurXTask's pair; a non-pair answer raises.
    nb::object CurXTaskOfPair();

private:
    // This object as the access point holds it: through its Python object, which it keeps alive
    // while it is published.
    std::shared_ptr<_IFwApiConnector> SelfAsConnector();

    // `__l`, the connector lock: the owner's API lock (lock_order.hpp, row S2), shared with it; guards the
    // publication and withdrawal. GIL: a taker may hold it; the wait releases it.
    native::SharedLock l_;
    std::atomic<bool> bA_{false};  // `__bA`
};

}  // namespace tarvikrte
