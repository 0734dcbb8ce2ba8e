// Python face of the log records: the record types, the colours, the record provider interface
// and the log record.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

template <typename E, typename F>
void Predicate(nb::handle cls, const char* name, F f) {
    native::AddProperty(cls, name, nb::cpp_function([f](E e) { return f(e); }));
}

// The record provider interface: no base class, no fields, empty operations. Built on the host's
// ABCMeta so that providers bound on other bases can be registered as virtual subclasses.
nb::object BuildProviderInterface(nb::module_& m) {
    nb::object property = nb::module_::import_("builtins").attr("property");
    nb::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "_IRDLogRP";
    ns["__slots__"] = nb::tuple();
    ns["__init__"] = nb::cpp_function([](nb::handle) {}, nb::is_method(), nb::name("__init__"));
    ns["_recStr"] = property(nb::cpp_function([](nb::handle) { return nb::none(); }, nb::is_method()));
    ns["_bopafe"] = property(nb::cpp_function([](nb::handle) { return nb::none(); }, nb::is_method()));
    ns["_CleanUpLE"] = nb::cpp_function([](nb::handle) {}, nb::is_method(), nb::name("_CleanUpLE"));
    nb::object meta = nb::module_::import_("abc").attr("ABCMeta");
    nb::object cls = meta("_IRDLogRP", nb::make_tuple(), ns);
    m.attr("_IRDLogRP") = cls;
    return cls;
}

// Whether the Python object owns its C++ record (built by the class) or only shows one made in C++.
bool OwnsRecord(PyObject* self) { return nb::inst_state(self).second; }

// A record and the provider that holds it form a cycle until the record is cleaned up; the host's
// cycle collector may break it.
int BopafeTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<_Bopafe>(self)->_TraverseHostRefs(visit, arg, OwnsRecord(self));
}

int BopafeClear(PyObject* self) {
    if (nb::inst_ready(self)) nb::inst_ptr<_Bopafe>(self)->_ClearHostRefs(OwnsRecord(self));
    return 0;
}

PyType_Slot g_bopafeSlots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(BopafeTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(BopafeClear)},
    {0, nullptr},
};

}  // namespace

TARVIK_MODULE(bopafe, m) {
    native::BindEnumWhenNeeded<_ELRType>(m, [](nb::handle lrType) {
        Predicate<_ELRType>(lrType, "isFree", [](_ELRType t) { return isFree(t); });
        Predicate<_ELRType>(lrType, "isInfo", [](_ELRType t) { return isInfo(t); });
        Predicate<_ELRType>(lrType, "isWarning", [](_ELRType t) { return isWarning(t); });
        Predicate<_ELRType>(lrType, "isError", [](_ELRType t) { return isError(t); });
        Predicate<_ELRType>(lrType, "isFatal", [](_ELRType t) { return isFatal(t); });
    });

    native::BindEnumWhenNeeded<_EColorCode>(m, [](nb::handle color) {
        Predicate<_EColorCode>(color, "isColor", [](_EColorCode c) { return isColor(c); });
        Predicate<_EColorCode>(color, "isEnd", [](_EColorCode c) { return isEnd(c); });
        Predicate<_EColorCode>(color, "isGreen", [](_EColorCode c) { return isGreen(c); });
        Predicate<_EColorCode>(color, "isBlue", [](_EColorCode c) { return isBlue(c); });
        Predicate<_EColorCode>(color, "isRed", [](_EColorCode c) { return isRed(c); });
        Predicate<_EColorCode>(color, "isYellow", [](_EColorCode c) { return isYellow(c); });
        native::AddProperty(color, "code", nb::cpp_function([](_EColorCode c) -> nb::object {
                                std::string_view esc = code(c);
                                if (esc.data() == nullptr) return nb::none();
                                return nb::str(esc.data(), esc.size());
                            }));
    });

    _IRDLogRP::_SetPyClass(BuildProviderInterface(m));

    nb::class_<_Bopafe>(m, "_Bopafe", nb::type_slots(g_bopafeSlots))
        .def(nb::init<nb::handle, nb::handle, nb::handle>(), nb::arg("rec_").none(),
             nb::arg("color_").none() = native::ToPy(_EColorCode::NONE),
             nb::arg("logType_").none() = native::ToPy(_ELRType::LR_FREE))
        .def_prop_ro("_recType", &_Bopafe::_recType)
        .def_prop_ro("_recColor", &_Bopafe::_recColor)
        .def_prop_ro("_recToStr", &_Bopafe::_recToStr)
        .def_prop_ro("_recItem", &_Bopafe::_recItem)
        .def("_CleanUp", &_Bopafe::_CleanUp);
}
