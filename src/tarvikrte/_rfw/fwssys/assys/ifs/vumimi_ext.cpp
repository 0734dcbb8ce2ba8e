// Python face of the dispatch-agent interface: a class on the object base whose own operations
// answer none; a Python subclass's overrides answer C++ callers.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/vumimi.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using A = _IDispAgentObject;

class Trampoline : public _AOTrampoline<A> {
public:
    using _AOTrampoline<A>::_AOTrampoline;

    bool _isOperating() override { return Flag("_isOperating", [this] { return A::_isOperating(); }); }
    bool _isFwAgent() override { return Flag("_isFwAgent", [this] { return A::_isFwAgent(); }); }
    bool _isXTaskAgent() override { return Flag("_isXTaskAgent", [this] { return A::_isXTaskAgent(); }); }
    // The subclass's answers read as an identifier (an integer) and a name (a text); any other
    // answer names nothing.
    std::optional<long long> _agentTaskID() override {
        nb::object v = Override("_agentTaskID");
        return v.is_valid() ? native::IntOf<long long>(v) : A::_agentTaskID();
    }
    std::optional<std::string> _agentName() override {
        nb::object v = Override("_agentName");
        return v.is_valid() ? _TextArgOf(v) : A::_agentName();
    }
    std::optional<_EExecutionCmdID> _PushMessage(nb::handle msg_, nb::handle msgDump_, nb::handle pldDump_,
                                                 std::optional<bool> bCustomPL_, nb::handle customDesCB_,
                                                 nb::handle callback_) override {
        nb::object f = Override("_PushMessage");
        if (!f.is_valid()) return A::_PushMessage(msg_, msgDump_, pldDump_, bCustomPL_, customDesCB_, callback_);
        return native::MemberOf<_EExecutionCmdID>(f(msg_, msgDump_, pldDump_, bCustomPL_, customDesCB_, callback_));
    }

private:
    // A property the Python class defines, read as a truth value; else the interface's answer.
    template <class Cpp>
    bool Flag(const char* name_, Cpp cpp_) {
        nb::object v = Override(name_);
        return v.is_valid() ? native::Truth(v) : cpp_();
    }
};

}  // namespace

TARVIK_MODULE(vumimi, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object base

    nb::class_<A, _AbsSlotsObject, Trampoline> cls(m, "_IDispAgent");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<A, Trampoline>(self); });
    for (const char* p : {"_isOperating", "_isFwAgent", "_isXTaskAgent", "_agentTaskID", "_agentName"})
        cls.def_prop_ro(p, [](nb::handle) { return nb::none(); });
    cls.def(
        "_PushMessage",
        [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); },
        Arg("msg_"), Arg("msgDump_"), Arg("pldDump_") = nb::none(), Arg("bCustomPL_") = nb::none(),
        Arg("customDesCB_") = nb::none(), Arg("callback_") = nb::none());
}
