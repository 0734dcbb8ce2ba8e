// Python face of the user task agent: _Nodetit, a real class on the agent interface _IUTAgent (and
// so on the front end's ITask), whose operations are implemented here on the C++ state each
// instance holds. Every public operation is marked as overriding the interface operation of the
// same name.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit_face.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using N = _Nodetit;
using Ref = native::StateRef<N>;
using nodetit_face::Op;
using nodetit_face::Opt;

Ref St(nb::handle self_) { return native::StateOf<N>(self_); }

// The agent interface's initialisers as they were found when this module loaded (never destroyed:
// it holds Python objects).
nodetit_face::InterfaceInits& BaseInits() {
    static auto* b = new nodetit_face::InterfaceInits();
    return *b;
}

// The user task of a valid agent, or an empty use (the invalid agent's fixed answers follow).
nodetit_face::UTaskUse UT(nb::handle self_) {
    Ref st = St(self_);
    return st->isInvalid() ? nodetit_face::UTaskUse() : nodetit_face::UTaskUse(st->_uTaskFace(), st->UTaskNow());
}

void BindQueries(native::PyClass& cls) {
    nodetit_face::BindUTaskQueries<UT>([&cls](const char* name_, auto getter_) { cls.Property(name_, std::move(getter_)); });
    cls.Property("currentRunPhaseIterationNo", [](nb::handle self) { return St(self)->currentRunPhaseIterationNo(); });
    cls.Property("isFirstRunPhaseIteration", [](nb::handle self) {
        nb::object n = nb::getattr(self, "currentRunPhaseIterationNo", nb::none());
        return !native::IsNone(n) && PyObject_RichCompareBool(n.ptr(), nb::int_(0).ptr(), Py_EQ) == 1;
    });
    cls.Property("isMainTask", [](nb::handle self) {
        nb::object cfg = nb::getattr(self, "taskConfig", nb::none());
        return !native::IsNone(cfg) && Truth(nb::getattr(cfg, "isMainTask", nb::none()));
    });
    // The internal queries: no validity test (an invalid agent's fields are none).
    cls.Property("_xUnit", [](nb::handle self) { return St(self)->_uTaskFace(); });
    cls.Property("_xtInst", [](nb::handle self) { return St(self)->_xtInst(); });
    cls.Property("_uTask", [](nb::handle self) { return St(self)->_uTaskFace(); });
    cls.Property("_Nodetit__isInvalid", [](nb::handle self) { return St(self)->isInvalid(); });
}

void BindOperations(native::PyClass& cls) {
    nodetit_face::BindUTaskOperations<UT>(cls);
    nb::object dontCare = nb::getattr(native::EXmsgPredefinedIDClass(), "DontCare", nb::none());
    Op(
        cls, "SendMessage",
        [](nb::handle self, nb::handle rx, nb::handle lbl, nb::handle clr, nb::handle pld) {
            return Opt(St(self)->SendMessage(rx, lbl, clr, pld));
        },
        Arg("rxTask_"), Arg("msgLabelID_") = dontCare, Arg("msgClusterID_") = dontCare, Arg("msgPayload_") = nb::none());
    Op(
        cls, "BroadcastMessage",
        [](nb::handle self, nb::handle lbl, nb::handle clr, nb::handle pld) {
            return Opt(St(self)->BroadcastMessage(lbl, clr, pld));
        },
        Arg("msgLabelID_"), Arg("msgClusterID_") = dontCare, Arg("msgPayload_") = nb::none());
    Op(cls, "TriggerExternalQueueProcessing", [](nb::handle self) { return Opt(St(self)->TriggerExternalQueueProcessing()); });
    Op(cls, "SelfCheck", [](nb::handle self) { return St(self)->SelfCheck(); });
    Op(
        cls, "SelfCheckSleep", [](nb::handle self, nb::handle t) { return St(self)->SelfCheckSleep(t); },
        Arg("sleepTime_") = nb::none());
    Op(cls, "ToString", [](nb::handle self) { return St(self)->ToString(); });
    cls.Method("__str__", [](nb::handle self) { return St(self)->ToString(); });
}

}  // namespace

TARVIK_MODULE(nodetit, m) {
    nb::module_::import_(TOBSUG_MODULE);  // the user task each agent creates
    nb::module_::import_(KUBNIP_MODULE);  // the agent interface, the base of the class
    // The C++ state of the agents: a bound class of its own, kept by the agent class (its only
    // name), never by the module.
    nb::object stateCls = native::GcClass<N, _AbsSlotsObject>(m, "_NodetitState", nb::is_final());
    nb::delattr(m, "_NodetitState");

    nb::handle base = native::FindClass("kubnip._IUTAgent");
    if (!base.is_valid()) throw nb::import_error("the user task agent interface is not available");
    BaseInits().Take(base);
    native::PyClass cls(m, "_Nodetit", base);
    cls.Method(
        "__init__",
        [base](nb::handle self, nb::handle xti, nb::handle cfg) {
            if (native::FindState<N>(self)) return;  // constructed already
            nb::object state = _NewInstance<N>();
            native::SetState(self, state);
            if (!BaseInits().Unchanged()) base.attr("__init__")(self);
            nb::inst_ptr<N>(state)->_Init(self, xti, cfg);
        },
        Arg("xti_"), Arg("xtCfg_"));
    BindQueries(cls);
    BindOperations(cls);
    cls.Attr("_Nodetit__State", stateCls);
    nb::object agentCls = cls.Finish();
    native::RegisterClass("nodetit._Nodetit", agentCls);
}
