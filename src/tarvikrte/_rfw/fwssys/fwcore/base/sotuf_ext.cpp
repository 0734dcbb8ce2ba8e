// Python face of the callback wrapper: _ECIFSpecType and _Sotuf.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using ST = _ECIFSpecType;

// Flags are taken by their truth value, as the host does.
nb::object OrNone(const _SotufPtr& p_) { return p_ ? nb::cast(p_) : nb::none(); }

nb::object SpecTuple(const _Sotuf::Spec& spec_) {
    return nb::make_tuple(native::ToPy(spec_.st), spec_.s, spec_.f, spec_.fn);
}

void BindSpecType(nb::module_& m) {
    nb::object cls = native::BindEnum<ST>(m);
    native::AddProperty(cls, "isValidSpec", nb::cpp_function([](ST c) { return c != ST::eInvalid; }));
    native::AddMemberTests<ST>(cls, {{"isSpecifiedByStaticMethod", ST::eByStaticMethod},
                                    {"isSpecifiedByInstanceMethod", ST::eByInstanceMethod},
                                    {"isSpecifiedByFunction", ST::eByFunction},
                                    {"isSpecifiedByModuleFunction", ST::eByModuleFunction},
                                    {"isSpecifiedByCallableIF", ST::eByCallableIF},
                                    {"isSpecifiedByCallableInstance", ST::eByCallableInstance},
                                    {"isSpecifiedByCallableClass", ST::eByCallableClass}});
}

// The host's introspection predicates, bound when first read: importing `inspect` costs much and
// only the evaluation of a callback spec needs it.
void BindHostPredicates(nb::handle m) {
    nb::module_ inspect = nb::module_::import_("inspect");
    nb::setattr(m, "_PyIsFunction", inspect.attr("isfunction"));
    nb::setattr(m, "_PyIsMethod", inspect.attr("ismethod"));
    nb::setattr(m, "_PyIsModule", inspect.attr("ismodule"));
    nb::setattr(m, "_PyIsClass", inspect.attr("isclass"));
}

}  // namespace

TARVIK_MODULE(sotuf, m) {
    nb::module_::import_(SIDALIR_MODULE);
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    native::LazyAttributes(m, {"_PyIsFunction", "_PyIsMethod", "_PyIsModule", "_PyIsClass"}, &BindHostPredicates);

    BindSpecType(m);
    nb::class_<_Sotuf, _AbsSlotsObject, _AOTrampoline<_Sotuf>> cls(m, "_Sotuf", nb::type_slots(native::GcSlots<_Sotuf, &_Sotuf::Traverse, &_Sotuf::Clear>()));
    cls.def(
           "__init__",
           [](nb::handle self, nb::handle ifsource_, nb::handle methodName_, Truthy bThrowx_, Truthy bWarn_,
              nb::handle cloneBy_) {
               _AOInitInstance<_Sotuf>(self, ifsource_, methodName_, bThrowx_, bWarn_, cloneBy_);
           },
           Arg("ifsource_"), Arg("methodName_") = nb::none(), Arg("bThrowx_") = true, Arg("bWarn_") = true,
           Arg("cloneBy_") = nb::none())
        // Equality is the negation of the object's own inequality, so a derived class that
        // redefines inequality decides both. An operand that is no wrapper is never equal.
        .def("__eq__",
             [](nb::handle self, nb::handle other_) { return !Truth(self.attr("__ne__")(other_)); },
             Arg("other_"))
        .def("__ne__",
             [](const _Sotuf& self, nb::handle other_) {
                 const _Sotuf* other = _Sotuf::FromPython(other_);
                 return other == nullptr || self.NotEqual(*other);
             },
             Arg("other_"))
        .def("__hash__",
             [](const _Sotuf& self) {
                 std::optional<Py_hash_t> h = self.Hash();
                 if (!h) throw nb::type_error("unhashable: an invalid _Sotuf has no hash");
                 return *h;
             })
        .def("__call__", [](const _Sotuf& self, nb::args args_, nb::kwargs kwargs_) { return self.Call(args_, kwargs_); })
        .def_static(
            "IsValidCallableSpec",
            [](nb::handle ifsource_, nb::handle methodName_, Truthy bThrowx_, Truthy bWarn_) {
                return _Sotuf::IsValidCallableSpec(ifsource_, methodName_, bThrowx_, bWarn_);
            },
            Arg("ifsource_"), Arg("methodName_") = nb::none(), Arg("bThrowx_") = false, Arg("bWarn_") = false)
        .def_static(
            "GetCallableSpecType",
            [](nb::handle ifsource_, nb::handle methodName_, Truthy bThrowx_, Truthy bWarn_) {
                return _Sotuf::GetCallableSpecType(ifsource_, methodName_, bThrowx_, bWarn_);
            },
            Arg("ifsource_"), Arg("methodName_") = nb::none(), Arg("bThrowx_") = false, Arg("bWarn_") = false)
        .def_static(
            "CreateInstance",
            [](nb::handle ifsource_, nb::handle methodName_, Truthy bWarn_) {
                return OrNone(_Sotuf::CreateInstance(ifsource_, methodName_, bWarn_));
            },
            Arg("ifsource_"), Arg("methodName_") = nb::none(), Arg("bWarn_") = true)
        .def_prop_ro("isValid", [](const _Sotuf& self) { return self.isValid(); })
        .def_prop_ro("ifSpecType", [](const _Sotuf& self) { return self.SpecTypeObject(); })
        .def_prop_ro("isSpecifiedByStaticMethod", [](const _Sotuf& self) { return self.isSpecifiedByStaticMethod(); })
        .def_prop_ro("isSpecifiedByInstanceMethod",
                     [](const _Sotuf& self) { return self.isSpecifiedByInstanceMethod(); })
        .def_prop_ro("isSpecifiedByCallableInstance",
                     [](const _Sotuf& self) { return self.isSpecifiedByCallableInstance(); })
        .def_prop_ro("isSpecifiedByCallableClass", [](const _Sotuf& self) { return self.isSpecifiedByCallableClass(); })
        .def_prop_ro("isSpecifiedByFunction", [](const _Sotuf& self) { return self.isSpecifiedByFunction(); })
        .def_prop_ro("isSpecifiedByModuleFunction",
                     [](const _Sotuf& self) { return self.isSpecifiedByModuleFunction(); })
        .def_prop_ro("ifsoruce", [](const _Sotuf& self) { return self.ifsoruce(); })
        .def_prop_ro("callbackName", [](const _Sotuf& self) { return self.callbackName(); })
        .def("Clone", [](const _Sotuf& self) { return OrNone(self.Clone()); })
        // The protocol's hooks, bound again so that a Python subclass's super() reaches them.
        .def("_CleanUp", [](_Sotuf& self) { self._Sotuf::_CleanUp(); })
        .def("_ToString",
             [](_Sotuf& self, nb::args args_, nb::kwargs kwargs_) { return self._Sotuf::_ToString(args_, kwargs_); })
        .def_prop_ro("_callbackFunction", [](const _Sotuf& self) { return self._callbackFunction(); })
        .def_static(
            "_Sotuf__EvaluateSpec",
            [](nb::handle ifsource_, nb::handle methodName_, Truthy bThrowx_, Truthy bWarn_) {
                return SpecTuple(_Sotuf::_EvaluateSpec(ifsource_, methodName_, bThrowx_, bWarn_));
            },
            Arg("ifsource_"), Arg("methodName_") = nb::none(), Arg("bThrowx_") = true, Arg("bWarn_") = true);

}
