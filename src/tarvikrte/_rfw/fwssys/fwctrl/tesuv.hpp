#pragma once
// The API connector access point (_FwApiConnectorAP): the one place where the framework API finds
// the running framework. It holds, process-wide, the published API connector and the access lock
// that guards it (the connector's lock, re-entrant: publication acquires it twice in one thread).
// While a connector is published every forwarding operation calls it, after the access lock was
// released; while none is, each answers its framework-not-running default and logs nothing.
//
// A run belongs to the process that started it: a child forked while a connector is published
// finds none there (locks.hpp, AtForkChildOfRun), so that every query answers as without a run and
// the child may start a run of its own.
//
// The deliverables below this floor reach it through the access-point seam of lokop.hpp, where it
// registers itself. A test's stand-in installed at that seam answers in its place while no
// connector is published here, for the queries that seam offers.
//
// Threads and the GIL: every operation needs the GIL; the access lock releases it while a thread
// waits for it. The access lock is the connector's own lock (the manager's API lock): a
// publication or withdrawal is made under it by its owner, so it is ordered with the manager's
// operations, and the access point records that one is installed. The fields are read and
// written under a small lock of their own, held only to copy or store them. The connection test
// takes only that small lock, never the access lock: the manager calls components under its API
// lock while they test the connection under theirs, and a test waiting for the API lock would
// deadlock with it. While the test answers true (the common state of a run) it answers from a
// flag published under the small lock, without taking it.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* TESUV_MODULE = "tarvikrte._rfw.fwssys.fwctrl.tesuv";

class TARVIK_API _IFwApiConnectorAPClsHook : public native::Interface {
public:
    // Whatever the command, withdraws the published API connector and its access lock.
    virtual void _DepInjection(_EDepInjCmd dinjCmd_) = 0;
};

// Its value may hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_IFwApiConnectorAPClsHook>>& _FwApiConnectorAPClsHookSeam();

// What a published API connector offers the access point (the API connector base implements it).
// Every operation needs the GIL; the joins answer a pair (number joined, list not joined). A task
// identifier 0 names the calling thread's task.
class TARVIK_API _IFwApiConnector : public native::Interface {
public:
    // False once the connector withdrew itself; the access point then counts as not connected.
    // A connector whose answer changes while it is published calls
    // _FwApiConnectorAP::_ConnectorAvailabilityChanged after each change. Takes no lock.
    virtual bool _FwCNIsFwApiAvailable() { return true; }
    virtual bool _FwCNIsLcErrorFree() = 0;
    virtual bool _FwCNIsXTaskRunning(const _TaskIDArg& xtUID_) = 0;
    virtual nb::object _FwCNGetLcFailure() = 0;
    virtual nb::object FwCNGetXTask(const _TaskIDArg& xtUID_) = 0;
    virtual nb::object FwCNGetCurXTask() = 0;
    // The same task with its driving task and connection (lokop.hpp); a connector that knows
    // only the object answers that.
    virtual _APXTaskRef FwCNGetCurXTaskRef() { return _APXTaskRef::OfXTask(FwCNGetCurXTask()); }
    virtual _APXTaskRef FwCNGetXTaskRef(const _TaskIDArg& xtUID_) { return _APXTaskRef::OfXTask(FwCNGetXTask(xtUID_)); }
    virtual nb::object FwCNGetCurRcTask() = 0;
    virtual bool FwCNStopZunFW() = 0;
    virtual bool FwCNJoinZunFW() = 0;
    virtual nb::object FwCNJoinTasks(nb::handle tasks_, nb::handle timeout_) = 0;
    virtual nb::object FwCNJoinProcesses(nb::handle procs_, nb::handle timeout_) = 0;
    virtual nb::object FwCNTerminateProcesses(nb::handle procs_) = 0;
};

using _ApiLockPtr = std::shared_ptr<native::RecursiveLock>;

// The Python face of an API lock (`_ApiLock`, re-entrant): the object a connector's owner hands to
// its connector and the access point installs. Its lock lives as long as anyone refers to it.
// Python takes and gives it (acquire, release, a with block); the runtime holds it through the
// SharedLock of its owner.
struct TARVIK_API _ApiLock {
    _ApiLockPtr l = std::make_shared<native::RecursiveLock>(native::LockRow::eLcManagerApi);
};

struct TARVIK_API _FwApiConnectorAP {
    _FwApiConnectorAP() = delete;

    // A task identifier from Python as the life cycle's task queries take it, the front end's
    // main-task identifier marked as such. Needs the GIL.
    static _TaskIDArg TaskUIDArg(nb::handle xtUID_);
    // The same for the task look-ups, where a value equal to 0 (0.0 and False too) names the
    // calling thread's task.
    static _TaskIDArg XTaskUIDArg(nb::handle xtUID_);

    static bool _APIsFwApiConnected();
    static bool _APIsLcErrorFree();
    static bool _APIsXTaskRunning(const _TaskIDArg& xtUID_);
    static nb::object _APGetLcFailure();
    static nb::object _APGetXTask(const _TaskIDArg& xtUID_);
    static nb::object _APGetCurXTask();
    static _APXTaskRef _APGetCurXTaskRef();
    static _APXTaskRef _APGetXTaskRef(const _TaskIDArg& xtUID_);
    static nb::object _APGetCurRcTask();
    static bool _APStopFW();
    static bool _APJoinFW();
    static nb::object _APJoinTasks(nb::handle tasks_, nb::handle timeout_);
    static nb::object _APJoinProcesses(nb::handle procs_, nb::handle timeout_);
    static nb::object _APTerminateProcesses(nb::handle procs_);

    // Publication (a connector) or withdrawal (null) by the connector's owner, under the
    // connector's lock, which is installed as the access lock unless one is already.
    static void _APSetFwApiConnector(std::shared_ptr<_IFwApiConnector> fwConnecctor_,
                                     const native::SharedLock& connAccessLck_) TVK_REQUIRES(connAccessLck_);
    // The reset of the IPC subsystem deputy: both fields cleared, without the lock.
    static void _DepInjection(_EDepInjCmd dinjCmd_);
    // Called by a connector after its own availability (_FwCNIsFwApiAvailable) changed, so that
    // the connection test's lock-free answer follows it. A connector whose availability can change
    // calls it after every change; takes the fields lock (a leaf).
    static void _ConnectorAvailabilityChanged();

    // Registers this access point where the lower floors ask for it (lokop.hpp); done once by
    // the module face.
    static void _RegisterAsAccessPoint();

    // Whether an access lock is installed, for the Python face and the tests.
    static bool _theCAL();
    static bool _HasConnector();

    // `__IsFwApiDisconnected`: the connector found by the connection test, or null.
    static std::shared_ptr<_IFwApiConnector> __Connected();
};

}  // namespace tarvikrte
