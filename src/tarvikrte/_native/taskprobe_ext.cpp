// Test stand-ins for the collaborators of the task utilities that are not built yet: a framework
// thread driving a user task (through the framework task, connection and agent interfaces) and a
// runnable offering callbacks by name, each registered through the owner's look-up seam; and a
// native stress of the identifier counters from threads that do not hold the GIL.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>
#include <thread>
#include <vector>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"

using namespace tarvikrte;
namespace nb = nanobind;

namespace {

// One object plays framework thread, connection and agent: `xtInst` is the application's task
// object; without `connected` the thread drives no user task.
class FakeKozofu final : public _IKozofu,
                         public _IUTaskConn,
                         public _IUTAgent,
                         public std::enable_shared_from_this<FakeKozofu> {
public:
    FakeKozofu(nb::handle xtInst_, bool connected_) : xtInst(nb::borrow(xtInst_)), connected(connected_) {}
    std::shared_ptr<_IUTaskConn> _utConn() const override {
        if (!connected) return nullptr;
        return std::const_pointer_cast<FakeKozofu>(shared_from_this());
    }
    std::shared_ptr<_IUTAgent> _utAgent() const override {
        return std::const_pointer_cast<FakeKozofu>(shared_from_this());
    }
    nb::object _xtInst() const override {
        ++reads;
        return xtInst;
    }

    nb::object xtInst;
    bool connected;
    mutable int reads = 0;
};

std::shared_ptr<_IKozofu> LookupKozofu(nb::handle obj_) {
    if (!nb::isinstance<FakeKozofu>(obj_)) return nullptr;
    return nb::cast<std::shared_ptr<FakeKozofu>>(obj_);
}

// A runnable whose callbacks are the entries of a dictionary (name -> callback).
class FakeRunnable final : public _IRblCallbacks {
public:
    explicit FakeRunnable(nb::handle callbacks_) : callbacks(nb::borrow(callbacks_)) {}
    nb::object _GetCallback(std::string_view name_) const override {
        names.emplace_back(name_);
        return callbacks.attr("get")(nb::str(name_.data(), name_.size()));
    }
    nb::object callbacks;
    mutable std::vector<std::string> names;
};

const _IRblCallbacks* LookupRunnable(nb::handle obj_) {
    if (!nb::isinstance<FakeRunnable>(obj_)) return nullptr;
    return nb::inst_ptr<FakeRunnable>(obj_);
}

nb::object& Field(FakeKozofu& k) { return k.xtInst; }
nb::object& Field(FakeRunnable& r) { return r.callbacks; }

template <typename T>
int Traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    auto [ready, destruct] = nb::inst_state(self);
    if (ready && destruct) Py_VISIT(Field(*nb::inst_ptr<T>(self)).ptr());
    return 0;
}
template <typename T>
int Clear(PyObject* self) {
    auto [ready, destruct] = nb::inst_state(self);
    if (ready && destruct) Field(*nb::inst_ptr<T>(self)) = nb::none();
    return 0;
}

PyType_Slot g_kozofuSlots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&Traverse<FakeKozofu>)},
                               {Py_tp_clear, reinterpret_cast<void*>(&Clear<FakeKozofu>)},
                               {0, nullptr}};
PyType_Slot g_runnableSlots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&Traverse<FakeRunnable>)},
                                 {Py_tp_clear, reinterpret_cast<void*>(&Clear<FakeRunnable>)},
                                 {0, nullptr}};

// Draws `perThread_` identifiers in each of `threads_` native threads that run without the GIL;
// kind: "kozofu", "aencl", "utask" or "process". Answers every thread's identifiers.
std::vector<std::vector<long long>> DrawIDs(const std::string& kind_, int threads_, int perThread_) {
    std::vector<std::vector<long long>> res(threads_);
    {
        nb::gil_scoped_release release;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads_; ++t)
            pool.emplace_back([&, t] {
                res[t].reserve(perThread_);
                for (int i = 0; i < perThread_; ++i) {
                    _TaskUID uid = kind_ == "process" ? _Marufe::GetNextProcessID()
                                                      : _Marufe::GetNextTaskID(kind_ == "utask", false, kind_ == "aencl");
                    res[t].push_back(uid.id);
                }
            });
        for (auto& th : pool) th.join();
    }
    return res;
}

}  // namespace

TARVIK_MODULE(taskprobe, m) {
    nb::module_::import_(MARUFE_MODULE_NAME);

    nb::class_<FakeKozofu>(m, "_FakeKozofu", nb::type_slots(g_kozofuSlots))
        .def(nb::init<nb::handle, bool>(), nb::arg("xtInst_").none(), nb::arg("connected_") = true)
        .def_prop_ro("reads", [](const FakeKozofu& k) { return k.reads; });
    nb::class_<FakeRunnable>(m, "_FakeRunnable", nb::type_slots(g_runnableSlots))
        .def(nb::init<nb::handle>(), nb::arg("callbacks_"))
        .def_prop_ro("names", [](const FakeRunnable& r) { return r.names; });
    _IKozofu::_RegisterLookup(&LookupKozofu);
    _IRblCallbacks::_RegisterLookup(&LookupRunnable);

    m.def("draw_ids", &DrawIDs, nb::arg("kind"), nb::arg("threads"), nb::arg("per_thread"));
    // The same through the C++ guide factories, as a framework thread or runnable creates them.
    m.def("make_utask_guide", [](nb::handle fwthrd, nb::handle xm) { return _UTaskApiGuide::Create(fwthrd, xm); },
          nb::arg("fwthrd_").none(), nb::arg("xtXM_").none());
    m.def("make_rbl_guide", [](nb::handle rbl, nb::handle xm) { return _ARblApiGuide::Create(rbl, xm); },
          nb::arg("rbl_").none(), nb::arg("rblXM_").none());
}
