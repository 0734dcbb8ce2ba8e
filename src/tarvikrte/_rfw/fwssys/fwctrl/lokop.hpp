#pragma once
// The API access point, as far as the deliverables built so far use it: whether the framework is
// available (an API connector is published), whether its life cycle is error-free, and the
// executable tasks (the public task objects) of the calling thread and by task identifier.
//
// The access point registers itself when it exists; until then the framework counts as not
// available, the life cycle's error-freedom comes from the process-wide failure record and no
// task is found.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"

namespace tarvikrte {

class _IKozofu;
class _IUTaskConn;
class _IUTAgent;

// The executable task of the calling thread as the message manager uses it: the task object and,
// for a task that this framework drives, its driving framework task, the connection between the
// two and the task identifier, all found in one look-up. A send hands its message to that
// connection and reads the sender's identifier from here, without asking the task object again
// and without looking the task up by its identifier. Empty (none) when there is no such task; the
// driving task, connection and identifier are empty for an access point that knows only the
// object.
struct TARVIK_API _APXTaskRef {
    nb::object xtask = nb::none();
    std::shared_ptr<_IKozofu> task;
    std::shared_ptr<_IUTaskConn> conn;
    nb::object uid = nb::none();
    // The connection's user-task agent, and whether the task object's class answers the task
    // queries as the runtime's public task does (native::AnswersAsXTask): the message manager then
    // reads them from the agent's user task instead of asking the object.
    std::shared_ptr<_IUTAgent> agent;
    bool bNativeQueries = false;

    // A reference that knows only the executable task (no driving task or connection at hand).
    static _APXTaskRef OfXTask(nb::object xt_) {
        _APXTaskRef r;
        r.xtask = std::move(xt_);
        return r;
    }
};

class TARVIK_API _IFwApiAccessPoint : public native::Interface {
public:
    // True while an API connector is published (the framework runs). May need the GIL.
    virtual bool FwApiIsFwAvailable() = 0;
    // Whether the life cycle is error-free. Needs the GIL.
    virtual bool _APIsLcErrorFree() { return true; }
    // The executable task (`_IXTask`) of the calling thread, or None. Needs the GIL.
    virtual nb::object _APGetCurXTask() { return nb::none(); }
    // The same task with its driving task and connection (see _APXTaskRef). Needs the GIL.
    virtual _APXTaskRef _APGetCurXTaskRef() { return _APXTaskRef::OfXTask(_APGetCurXTask()); }
    // The executable task with the task identifier `xtUID_` (0: the calling thread's), or None.
    // Needs the GIL.
    virtual nb::object _APGetXTask(const _TaskIDArg& xtUID_) { return nb::none(); }
    // The same task with its driving task and connection (see _APXTaskRef). Needs the GIL.
    virtual _APXTaskRef _APGetXTaskRef(const _TaskIDArg& xtUID_) { return _APXTaskRef::OfXTask(_APGetXTask(xtUID_)); }
};

TARVIK_API native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& _FwApiAccessPointSeam();

struct TARVIK_API _Lokop {
    _Lokop() = delete;
    // The registered access point's answer; false while none is registered. While a test's
    // stand-in overrides none and the access point published that it answers true, answered from
    // that publication without a lock: it is asked at every task's start and every send.
    static bool FwApiIsFwAvailable();
    // For the access point registered at the seam, and only for it: publishes what its
    // FwApiIsFwAvailable answers now, after every change of that answer (release; read with
    // acquire). A false publication sends readers to the seam.
    static void _PublishFwAvailable(bool bAvailable_);
    // `_FwApiConnectorAP._APIsFwApiConnected`: the same.
    static bool _APIsFwApiConnected() { return FwApiIsFwAvailable(); }
    // The registered access point's answers; while none is registered: the failure record's
    // error-freedom, and no task.
    static bool _APIsLcErrorFree();
    static nb::object _APGetCurXTask();
    static nb::object _APGetXTask(const _TaskIDArg& xtUID_);
};

}  // namespace tarvikrte
