// Python face of the data-exchange exceptions: real exception classes on the host's Exception.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/tamozog.hpp"

using namespace tarvikrte;
namespace native = tarvikrte::native;

namespace {

using P = _PxsException;

auto Arg(const char* name) { return nb::arg(name).none() = nb::none(); }

// The metaclass of the exceptions: a change of a class attribute reaches the runtime's hook (the
// class-wide maximum is kept in C++ as well).
nb::object BindMeta(nb::module_& m) {
    return native::PyClass(m, "_PxsExceptionMeta", nb::handle(reinterpret_cast<PyObject*>(&PyType_Type)))
        .Method("__setattr__",
                [](nb::handle cls, nb::handle name, nb::handle value) {
                    if (PyType_Type.tp_setattro(cls.ptr(), name.ptr(), value.ptr()) != 0) throw nb::python_error();
                    P::_ClassAttrChanged(cls, name, value);
                },
                nb::arg("name"), nb::arg("value").none())
        .Method("__delattr__",
                [](nb::handle cls, nb::handle name) {
                    if (PyType_Type.tp_setattro(cls.ptr(), name.ptr(), nullptr) != 0) throw nb::python_error();
                    P::_ClassAttrChanged(cls, name, nb::handle());
                },
                nb::arg("name"))
        .Finish();
}

nb::object BindBase(nb::module_& m) {
    nb::object cls =
        native::PyClass(m, "_PxsException", nb::handle(PyExc_Exception))
            .Meta(BindMeta(m))
            .Method(
                "__init__",
                [](nb::handle self, nb::handle msg_, nb::handle code_, nb::handle xcp_, nb::handle maxXPS_) {
                    P::Init(self, msg_, code_, xcp_, maxXPS_, false);
                },
                Arg("msg_"), Arg("code_"), Arg("xcp_"), Arg("maxXPS_"))
            .Method("__str__", [](nb::handle self) { return P::ToString(self); })
            .Property("message", [](nb::handle self) { return P::message(self); })
            .Property(
                "code", [](nb::handle self) { return P::code(self); },
                [](nb::handle self, nb::handle code_) { P::SetCode(self, code_); })
            .Property("reason", [](nb::handle self) { return P::reason(self); })
            .Property("reasonType", [](nb::handle self) { return P::reasonType(self); })
            .Property("isCausedByException", [](nb::handle self) { return P::isCausedByException(self); })
            .Method("_Serialize", [](nb::handle self) { return P::_Serialize(self); })
            .Static("_DepInjection", [](nb::handle maxXPS_) { P::_DepInjection(maxXPS_); }, nb::arg("maxXPS_").none())
            .Attr("_PxsException__MAX_XPS", nb::none())
            .Finish();
    P::_SetClass(_EPxsXcpKind::eBase, cls);
    return cls;
}

void BindVariants(nb::module_& m, nb::handle base) {
    nb::object ps =
        native::PyClass(m, "_PxsPSException", base)
            .Method(
                "__init__",
                [](nb::handle self, nb::handle msg_, nb::handle code_, nb::handle xcp_) {
                    P::Init(self, msg_, code_, xcp_, nb::none(), true);
                },
                Arg("msg_"), Arg("code_"), Arg("xcp_"))
            .Finish();
    P::_SetClass(_EPxsXcpKind::eParentSide, ps);
    nb::object ts =
        native::PyClass(m, "_PxsTSException", base)
            .Method(
                "__init__",
                [](nb::handle self, nb::handle msg_, nb::handle code_, nb::handle xcp_, nb::handle maxXPS_) {
                    P::Init(self, msg_, code_, xcp_, maxXPS_, false);
                },
                Arg("msg_"), Arg("code_"), Arg("xcp_"), Arg("maxXPS_"))
            .Finish();
    P::_SetClass(_EPxsXcpKind::eTargetSide, ts);
}

}  // namespace

TARVIK_MODULE(tamozog, m) {
    nb::object base = BindBase(m);
    BindVariants(m, base);
}
