// Python face of the framework API connection interface: its own operations answer none; a Python
// subclass's overrides answer C++ callers.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/nufnuz.hpp"

using namespace tarvikrte;
namespace nb = nanobind;
namespace native = tarvikrte::native;

namespace {

using G = _IGivog;

class Trampoline : public _AOTrampoline<G> {
public:
    using _AOTrampoline<G>::_AOTrampoline;

    bool _IsLcErrorFree() override {
        nb::object f = Override("_IsLcErrorFree");
        return f.is_valid() ? native::Truth(f()) : G::_IsLcErrorFree();
    }
    bool _IsXTaskRunning(nb::handle xtUID_) override {
        nb::object f = Override("_IsXTaskRunning");
        return f.is_valid() ? native::Truth(f(xtUID_)) : G::_IsXTaskRunning(xtUID_);
    }
    nb::object _GetLcFailure() override { return Call("_GetLcFailure", [this] { return G::_GetLcFailure(); }); }
    nb::object _GetXTask(nb::handle xtUID_) override {
        return Call("_GetXTask", [&] { return G::_GetXTask(xtUID_); }, xtUID_);
    }
    nb::object _GetCurXTask(bool bRcTask_) override {
        return Call("_GetCurXTask", [&] { return G::_GetCurXTask(bRcTask_); }, nb::bool_(bRcTask_));
    }
    nb::object _GetCurRcTask() override { return Call("_GetCurRcTask", [this] { return G::_GetCurRcTask(); }); }
    bool _StopFW() override {
        nb::object f = Override("_StopFW");
        return f.is_valid() ? native::Truth(f()) : G::_StopFW();
    }
    bool _JoinFW() override {
        nb::object f = Override("_JoinFW");
        return f.is_valid() ? native::Truth(f()) : G::_JoinFW();
    }
    nb::object _JoinTasks(nb::handle tasks_, nb::handle timeout_) override {
        return Call("_JoinTasks", [&] { return G::_JoinTasks(tasks_, timeout_); }, native::OrNone(tasks_),
                    native::OrNone(timeout_));
    }
    nb::object _JoinProcesses(nb::handle procs_, nb::handle timeout_) override {
        return Call("_JoinProcesses", [&] { return G::_JoinProcesses(procs_, timeout_); }, native::OrNone(procs_),
                    native::OrNone(timeout_));
    }
    std::optional<long long> _TerminateProcesses(nb::handle procs_) override {
        nb::object f = Override("_TerminateProcesses");
        if (!f.is_valid()) return G::_TerminateProcesses(procs_);
        nb::object v = f(native::OrNone(procs_));
        long long n = 0;
        if (native::IsInt(v) && nb::try_cast<long long>(v, n)) return n;
        return std::nullopt;
    }
private:
    template <class Cpp, class... Args>
    nb::object Call(const char* name_, Cpp cpp_, Args&&... args_) {
        nb::object f = Override(name_);
        return f.is_valid() ? f(std::forward<Args>(args_)...) : cpp_();
    }
};

using native::Arg;

}  // namespace

TARVIK_MODULE(nufnuz, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the owner-protected base

    nb::class_<G, _ProtAbsSlotsObject, Trampoline> cls(m, "_IGivog");
    cls.def("__init__", [](nb::handle self, nb::handle ppass_) { _AOInitInstance<G, Trampoline>(self, ppass_); },
            Arg("ppass_"));
    auto none0 = [](nb::handle) { return nb::none(); };
    auto none1 = [](nb::handle, nb::handle) { return nb::none(); };
    auto none2 = [](nb::handle, nb::handle, nb::handle) { return nb::none(); };
    cls.def("_IsLcErrorFree", none0)
        .def("_IsXTaskRunning", none1, Arg("xtUID_"))
        .def("_GetLcFailure", none0)
        .def("_GetXTask", none1, Arg("xtUID_") = 0)
        .def("_GetCurXTask", none1, Arg("bRcTask_") = false)
        .def("_GetCurRcTask", none0)
        .def("_StopFW", none0)
        .def("_JoinFW", none0)
        .def("_JoinTasks", none2, Arg("tasks_"), Arg("timeout_") = nb::none())
        .def("_JoinProcesses", none2, Arg("procs_"), Arg("timeout_") = nb::none())
        .def("_TerminateProcesses", none1, Arg("procs_") = nb::none())
        .def("_CleanUpByOwnerRequest", none0);
}
