// Python face of the callback cases: _EXCallbackID, _XCallback and _Migruz.
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/muzuk.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/migruz.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using ID = _EXCallbackID;
using X = _XCallback;
using C = _Migruz;

// The five member tests, named after the members.
void BindCallbackID(nb::module_& m) {
    nb::object cls = native::BindEnum<ID>(m);
    native::AddMemberTest(cls, "isSetup", ID::eSetup);
    native::AddMemberTest(cls, "isRun", ID::eRun);
    native::AddMemberTest(cls, "isTeardown", ID::eTeardown);
    native::AddMemberTest(cls, "isProcExtMsg", ID::eProcExtMsg);
    native::AddMemberTest(cls, "isProcIntMsg", ID::eProcIntMsg);
}

void BindXCallback(nb::module_& m) {
    auto cls = native::GcClass<X, _AbsSlotsObject, _AOTrampoline<X>>(m, "_XCallback");
    cls.def(
        "__init__", [](nb::handle self, nb::handle id_, nb::handle cbif_, nb::handle bG_) { _AOInitInstance<X>(self, id_, cbif_, bG_); },
        Arg("id_"), Arg("cbif_"), Arg("bGeneric_"));
    cls.def_prop_ro("isValid", &X::isValid)
        .def_prop_ro("_XCallback__isInvalid", [](X& x) { return !x.isValid(); })
        .def_prop_ro("isSetup", [](X& x) { return x.Is(ID::eSetup); })
        .def_prop_ro("isRun", [](X& x) { return x.Is(ID::eRun); })
        .def_prop_ro("isTeardown", [](X& x) { return x.Is(ID::eTeardown); })
        .def_prop_ro("isProcExtMsg", [](X& x) { return x.Is(ID::eProcExtMsg); })
        .def_prop_ro("isProcIntMsg", [](X& x) { return x.Is(ID::eProcIntMsg); })
        .def_prop_ro("isGeneric", &X::isGeneric)
        .def_prop_ro("callbackID", &X::callbackID)
        .def_prop_ro("callbackName", &X::callbackName)
        .def_prop_ro("ifsoruce", &X::ifsoruce)
        .def_prop_ro("ifSpecType", &X::ifSpecType)
        .def_prop_ro("_callbackFunction", &X::_callbackFunction)
        .def("__call__", [](X& x, nb::args a, nb::kwargs k) { return x.Call(a, k); })
        .def("CheckCallbackSignature", [](X& x, nb::handle n) { return x.CheckCallbackSignature(n); },
             Arg("rctClassName_"))
        .def("_ToString", [](X& x, nb::args a, nb::kwargs k) { return x.X::_ToString(a, k); })
        .def("_CleanUp", [](X& x) { x.X::_CleanUp(); });
}

nb::object CallbacksOrNone(const C& c) {
    if (!c._callbacks()) return nb::none();
    nb::list l;
    for (const nb::object& cb : *c._callbacks()) l.append(cb);
    return l;
}

void BindMigruz(nb::module_& m) {
    auto cls = native::GcClass<C, _AbsSlotsObject, _AOTrampoline<C>>(m, "_Migruz");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle name, nb::handle run, nb::handle setup, nb::handle teardown, nb::handle ext,
           nb::handle intl, nb::handle phxf, Truthy msgCase, Truthy blocking, nb::handle generic,
           Truthy iqueue) {
            C::Args a;
            a.rctClassName_ = name;
            a.cbRun_ = run;
            a.cbSetup_ = setup;
            a.cbTeardown_ = teardown;
            a.cbProcExtMsg_ = ext;
            a.cbProcIntMsg_ = intl;
            a.cbPhXFInst_ = phxf;
            a.bMsgCase_ = msgCase;
            a.bBlockingExtQ_ = blocking;
            a.bGenericParam_ = generic;
            a.bIQueueEnabled_ = iqueue;
            _AOInitInstance<C>(self, a);
        },
        Arg("rctClassName_"), Arg("cbRun_") = nb::none(), Arg("cbSetup_") = nb::none(),
        Arg("cbTeardown_") = nb::none(), Arg("cbProcExtMsg_") = nb::none(), Arg("cbProcIntMsg_") = nb::none(),
        Arg("cbPhXFInst_") = nb::none(), Arg("bMsgCase_") = false, Arg("bBlockingExtQ_") = false,
        Arg("bGenericParam_") = false, Arg("bIQueueEnabled_") = false);

    cls.def_prop_ro_static("_Migruz__lstBaseClassNames", [](nb::handle) {
        nb::list baseNames;
        for (const std::string& n : C::_lstBaseClassNames()) baseNames.append(native::Str(n));
        return baseNames;
    });

    cls.def_prop_ro("isValid", &C::isValid)
        .def_prop_ro("_Migruz__isInvalid", [](C& c) { return !c.isValid(); })
        .def_prop_ro("isGeneric", &C::isGeneric)
        .def_prop_ro("numCallbacks", &C::numCallbacks)
        .def_prop_ro("runCallback", [](C& c) { return c.Callback(ID::eRun); })
        .def_prop_ro("setupCallback", [](C& c) { return c.Callback(ID::eSetup); })
        .def_prop_ro("teardownCallback", [](C& c) { return c.Callback(ID::eTeardown); })
        .def_prop_ro("procExtMsgCallback", [](C& c) { return c.Callback(ID::eProcExtMsg); })
        .def_prop_ro("procIntMsgCallback", [](C& c) { return c.Callback(ID::eProcIntMsg); })
        .def_prop_ro("phasedXFInst", &C::phasedXFInst)
        .def_prop_ro("_Migruz__a", [](C& c) { return CallbacksOrNone(c); })
        .def_prop_ro("_Migruz__i", &C::phasedXFInst)
        .def("_Migruz__GetCallback", [](C& c, nb::handle cid) { return c._GetCallback(cid); }, Arg("cid_"))
        .def("_ToString", [](C& c, nb::args a, nb::kwargs k) { return c.C::_ToString(a, k); })
        .def("_CleanUp", [](C& c) { c.C::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(migruz, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the object base
    nb::module_::import_(SOTUF_MODULE);    // the callback wrappers a case makes
    nb::module_::import_(MUZUK_MODULE);    // the signature checks
    // The names of the phased interface classes, taken when the class is defined.
    _Migruz::_LoadClassConstants();
    BindCallbackID(m);
    BindXCallback(m);
    BindMigruz(m);
}
