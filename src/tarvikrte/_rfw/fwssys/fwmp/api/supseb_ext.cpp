// Python face of the process agent.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/supseb.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/kizov.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// An agent made without its constructor (a bare __new__) is no agent: its operations refuse with
// a TypeError.
_XProcessAgent& Agent(nb::handle self_) {
    _XProcessAgent* a = _XProcessAgent::FromPython(self_);
    if (a == nullptr) throw nb::type_error("_XProcessAgent: the object is not initialised");
    return *a;
}

// The state holder's module is made by the first agent, whose connection makes the first holder: a
// run without children never needs it. Read and set under the GIL; the import may release it, and
// another thread's import meanwhile finds the module made.
void MakeHolderModule() {
    static bool made = false;
    if (made) return;
    nb::module_::import_(KIZOV_MODULE);
    made = true;
}

template <typename F>
void Query(nb::class_<_XProcessAgent, _AbsSlotsObject, _AOTrampoline<_XProcessAgent>>& cls_, const char* name_, F f_) {
    cls_.def_prop_ro(name_, [f_](nb::handle self) { return f_(Agent(self)); });
}

}  // namespace

TARVIK_MODULE(supseb, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::module_::import_(TAKUNU_MODULE);  // the interface the agent implements

    using A = _XProcessAgent;
    auto cls = native::GcClass<A, _AbsSlotsObject, _AOTrampoline<A>>(m, "_XProcessAgent");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle target_, nb::handle aliasn_, nb::handle pname_, nb::handle maxSDSize_) {
            MakeHolderModule();
            if (_AOInitInstance<A>(self)) nb::cast<A*>(self)->_Construct(self, target_, aliasn_, pname_, maxSDSize_);
        },
        Arg("target_"), Arg("aliasn_") = nb::none(), Arg("pname_") = nb::none(), Arg("maxSDSize_") = nb::none());

    Query(cls, "_isAttachedToFW", [](A& a) { return a._isAttachedToFW(); });
    Query(cls, "_isStarted", [](A& a) { return a._isStarted(); });
    Query(cls, "_isTerminated", [](A& a) { return a._isTerminated(); });
    Query(cls, "_isRunning", [](A& a) { return a._isRunning(); });
    Query(cls, "_isDone", [](A& a) { return a._isDone(); });
    Query(cls, "_isFailed", [](A& a) { return a._isFailed(); });
    Query(cls, "_isTerminatedByCmd", [](A& a) { return a._isTerminatedByCmd(); });
    Query(cls, "_xprocessPID", [](A& a) { return a._xprocessPID(); });
    Query(cls, "_xprocessName", [](A& a) { return a._xprocessName(); });
    Query(cls, "_xprocessAliasName", [](A& a) { return a._xprocessAliasName(); });
    Query(cls, "_xprocessExitCode", [](A& a) { return a._xprocessExitCode(); });
    Query(cls, "_xprocessExitCodeAsStr", [](A& a) { return a._xprocessExitCodeAsStr(); });
    Query(cls, "_xprocessSuppliedData", [](A& a) { return a._xprocessSuppliedData(); });
    Query(cls, "_xprocessException", [](A& a) { return a._xprocessException(); });
    Query(cls, "_XProcessAgent__isInvalid", [](A& a) { return a._isInvalid(); });
    // The fields without an operation of their own, for the tests of the agent.
    Query(cls, "_XProcessAgent__uid", [](A& a) { return a._xprocessUID(); });
    Query(cls, "_XProcessAgent__xpc", [](A& a) { return a._connection(); });
    Query(cls, "_XProcessAgent__tst", [](A& a) { return a._termState(); });

    cls.def(
        "_Start", [](nb::handle self, nb::args a, nb::kwargs k) { return Agent(self)._Start(a, k); }, nb::arg("args_"),
        nb::arg("kwargs_"));
    cls.def(
        "_Join", [](nb::handle self, nb::handle t) { return Agent(self)._Join(t); }, Arg("maxWTime_") = nb::none());
    cls.def("_Terminate", [](nb::handle self) { return Agent(self)._Terminate(); });
    cls.def("_SignalTermination", [](nb::handle self) { return Agent(self)._SignalTermination(); });
    cls.def(
        "_OnPTerminated",
        [](nb::handle self, nb::handle tst, nb::handle xc, nb::handle sd) { Agent(self)._OnPTerminated(tst, xc, sd); },
        Arg("tst_"), Arg("xc_"), Arg("sd_"));
    cls.def("_DetachFromFW", [](nb::handle self) { Agent(self)._DetachFromFW(); });
    cls.def("_XProcessAgent__UpdateTermState", [](nb::handle self) -> std::optional<_EPState> {
        A& a = Agent(self);
        if (a._isInvalid()) return std::nullopt;
        native::Hold hold(a._lock(), native::kInterruptibly);  // as the agent's own queries take it
        return a._UpdateTermState();
    });
    cls.def(
        "_ToString", [](nb::handle self, nb::args a, nb::kwargs k) { return Agent(self).A::_ToString(a, k); },
        nb::arg("args"), nb::arg("kwargs"));
    cls.def("_CleanUp", [](nb::handle self) { Agent(self).A::_CleanUp(); });

    native::Implements(native::FindClass("takunu._ISupseb"), cls);
}
