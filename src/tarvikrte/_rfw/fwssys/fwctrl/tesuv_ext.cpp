// Python face of the API connector access point: _FwApiConnectorAP (static operations), the lock
// type it installs (_ApiLock, re-entrant) and its class-level injection hook.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// A connector handed in from Python: its operations are the object's own (an application-side or
// test connector), called with the GIL held.
class PyConnector final : public _IFwApiConnector {
public:
    explicit PyConnector(nb::handle obj_) : obj_(nb::borrow(obj_)) {}
    ~PyConnector() override {
        if (Py_IsInitialized()) {
            native::GilAcquire gil;
            obj_.reset();
        } else {
            obj_.release();
        }
    }
    bool _FwCNIsLcErrorFree() override { return native::Truth(obj_.attr("_FwCNIsLcErrorFree")()); }
    bool _FwCNIsXTaskRunning(const _TaskIDArg& x) override {
        return native::Truth(obj_.attr("_FwCNIsXTaskRunning")(x.Face()));
    }
    nb::object _FwCNGetLcFailure() override { return obj_.attr("_FwCNGetLcFailure")(); }
    nb::object FwCNGetXTask(const _TaskIDArg& x) override { return obj_.attr("FwCNGetXTask")(x.Face()); }
    nb::object FwCNGetCurXTask() override { return obj_.attr("FwCNGetCurXTask")(); }
    nb::object FwCNGetCurRcTask() override { return obj_.attr("FwCNGetCurRcTask")(); }
    bool FwCNStopZunFW() override { return native::Truth(obj_.attr("FwCNStopZunFW")()); }
    bool FwCNJoinZunFW() override { return native::Truth(obj_.attr("FwCNJoinZunFW")()); }
    nb::object FwCNJoinTasks(nb::handle t, nb::handle to) override {
        return obj_.attr("FwCNJoinTasks")(t, nb::arg("timeout_") = to);
    }
    nb::object FwCNJoinProcesses(nb::handle p, nb::handle to) override {
        return obj_.attr("FwCNJoinProcesses")(p, nb::arg("timeout_") = to);
    }
    nb::object FwCNTerminateProcesses(nb::handle p) override { return obj_.attr("FwCNTerminateProcesses")(p); }
    nb::handle Obj() const { return obj_; }

private:
    nb::object obj_;
};

class Hook final : public _IFwApiConnectorAPClsHook {
public:
    void _DepInjection(_EDepInjCmd c_) override { _FwApiConnectorAP::_DepInjection(c_); }
};

}  // namespace

TARVIK_MODULE(tesuv, m) {
    // Python takes and gives the lock as it takes and gives its own locks: the hold spans Python
    // code, outside the analysis (the lock's own operations, as lock() and unlock() are).
    nb::class_<_ApiLock>(m, "_ApiLock")
        .def(nb::init<>())
        .def("acquire", [](_ApiLock& s) TVK_NO_THREAD_SAFETY_ANALYSIS {
            native::ApplicationTake app;
            s.l->lock();
            return true;
        })
        .def("release", [](_ApiLock& s) TVK_NO_THREAD_SAFETY_ANALYSIS {
            if (!s.l->IsHeldByThisThread()) throw nb::value_error("the lock is not held by this thread");
            s.l->unlock();
        })
        .def("__enter__", [](_ApiLock& s) TVK_NO_THREAD_SAFETY_ANALYSIS {
            native::ApplicationTake app;
            s.l->lock();
            return true;
        })
        .def("__exit__", [](_ApiLock& s, nb::args) TVK_NO_THREAD_SAFETY_ANALYSIS { s.l->unlock(); })
        .def_prop_ro("_isHeldByThisThread", [](_ApiLock& s) { return s.l->IsHeldByThisThread(); });

    native::PyClass cls(m, "_FwApiConnectorAP", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    using AP = _FwApiConnectorAP;
    cls.Attr("__slots__", nb::tuple());
    cls.Static("_APIsFwApiConnected", [] { return AP::_APIsFwApiConnected(); });
    cls.Static("_APIsLcErrorFree", [] { return AP::_APIsLcErrorFree(); });
    cls.Static("_APIsXTaskRunning", [](nb::handle x) { return AP::_APIsXTaskRunning(AP::TaskUIDArg(x)); }, nb::arg("xtUID_").none());
    cls.Static("_APGetLcFailure", [] { return AP::_APGetLcFailure(); });
    cls.Static("_APGetXTask", [](nb::handle x) { return AP::_APGetXTask(AP::XTaskUIDArg(x)); }, nb::arg("xtUID_").none() = 0);
    cls.Static("_APGetCurXTask", [] { return AP::_APGetCurXTask(); });
    cls.Static("_APGetCurRcTask", [] { return AP::_APGetCurRcTask(); });
    cls.Static("_APStopFW", [] { return AP::_APStopFW(); });
    cls.Static("_APJoinFW", [] { return AP::_APJoinFW(); });
    cls.Static("_APJoinTasks", [](nb::handle t, nb::handle to) { return AP::_APJoinTasks(t, to); },
               nb::arg("tasks_").none() = nb::none(), nb::arg("timeout_").none() = nb::none());
    cls.Static("_APJoinProcesses", [](nb::handle p, nb::handle to) { return AP::_APJoinProcesses(p, to); },
               nb::arg("procs_").none() = nb::none(), nb::arg("timeout_").none() = nb::none());
    cls.Static("_APTerminateProcesses", [](nb::handle p) { return AP::_APTerminateProcesses(p); },
               nb::arg("procs_").none() = nb::none());
    cls.Static(
        "_APSetFwApiConnector",
        [](nb::handle cn, nb::handle lck) {
            // Made under the lock handed in, as its owner makes it; without a lock nothing changes.
            if (native::IsNone(lck)) return;
            _ApiLock* al = nullptr;
            if (!nb::try_cast<_ApiLock*>(lck, al) || al == nullptr) throw nb::type_error("connAccessLck_: not an _ApiLock");
            native::SharedLock given;
            given.Make(al->l);
            native::Hold hold(given);
            if (!hold.held()) return;
            AP::_APSetFwApiConnector(native::IsNone(cn) ? nullptr : std::make_shared<PyConnector>(cn), given);
        },
        nb::arg("fwConnecctor_").none(), nb::arg("connAccessLck_").none());
    cls.Static("_DepInjection", [](_EDepInjCmd c) { AP::_DepInjection(c); }, nb::arg("dinjCmd_"));
    cls.Static("_FwApiConnectorAP__IsFwApiDisconnected", [] { return !AP::_APIsFwApiConnected(); });
    cls.Static("_FwApiConnectorAP__theCAL", [] { return AP::_theCAL(); });
    cls.Static("_FwApiConnectorAP__theFwCN", [] { return AP::_HasConnector(); });
    native::RegisterClass("tesuv._FwApiConnectorAP", cls.Finish());

    _FwApiConnectorAPClsHookSeam().Register(std::make_shared<Hook>());
    AP::_RegisterAsAccessPoint();

    // A published connector holds the life-cycle manager of the last run (and through it the run's
    // objects): it goes before the interpreter does, unless daemon threads may still reach it.
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(
        [] {
            if (!native::OtherHostThreadsRun()) AP::_DepInjection(_EDepInjCmd::eDeInject);
        },
        nb::name("_ReleaseConnectorAtExit")));
}
