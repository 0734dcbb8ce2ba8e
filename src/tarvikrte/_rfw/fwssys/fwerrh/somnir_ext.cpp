// Python face of the error-report processor and of the die exception.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/somnir.hpp"

using namespace tarvikrte;
using namespace tarvikrte::logmgr;
namespace nb = nanobind;

namespace {

nb::object Enclosed(nb::handle self_) { return AttrOrNone(self_, "_enclosedLogXcp"); }
bool IsInvalid(nb::handle self_) { return Enclosed(self_).is_none(); }

void BindDieException(nb::module_& m) {
    nb::module_::import_(KENUVA_MODULE);
    if (!_KenuvaClass().is_valid()) throw nb::import_error("the framework exception class is not bound");
    nb::object cls =
        native::PyClass(m, "_DieException", _KenuvaClass())
            .Method(
                "__init__",
                [](nb::handle self, nb::handle enclLogXcp_) {
                    if (!_Kenuva::IsInstance(enclLogXcp_) || !_IsLogXcp(enclLogXcp_)) {
                        nb::object name = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(enclLogXcp_.ptr()))).attr("__name__");
                        _Kenuva::_RaiseSystemExit(nb::str("Bad enclosed exception objetc {}.").attr("format")(name));
                        return;
                    }
                    _Kenuva::Init(self, native::ToPy(_EZunXcpType::eDieException), nb::none(), nb::none(), enclLogXcp_);
                },
                nb::arg("enclLogXcp_").none())
            .Property("shortMessage",
                      [](nb::handle self) { return IsInvalid(self) ? nb::none() : Enclosed(self).attr("shortMessage"); })
            .Property("_uniqueID",
                      [](nb::handle self) { return IsInvalid(self) ? nb::none() : Enclosed(self).attr("uniqueID"); })
            .Property("_taskID",
                      [](nb::handle self) { return IsInvalid(self) ? nb::none() : Enclosed(self).attr("dtaskUID"); })
            .Property("_DieException__isInvalid", [](nb::handle self) { return IsInvalid(self); })
            .Method("_ToString",
                    [](nb::handle self) -> nb::object {
                        if (IsInvalid(self)) return nb::none();
                        nb::object head = nb::str("{}[{}]").attr("format")(
                            nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))).attr("__name__"),
                            self.attr("uniqueID"));
                        return head + nb::str("\n\n") + nb::str(Enclosed(self).attr("ToString")());
                    })
            .Method("_CleanUp", [](nb::handle self) { _Kenuva::_CleanUp(self); })
            .Finish();
    _Somnir::_SetDieExceptionClass(cls);
}

int SomnirTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    nb::handle h(self);
    if (!nb::inst_ready(h)) return 0;
    return nb::inst_ptr<_Somnir>(h)->TraverseSomnir(visit, arg);
}
PyType_Slot g_somnirSlots[] = {{Py_tp_traverse, reinterpret_cast<void*>(&SomnirTraverse)}, {0, nullptr}};

}  // namespace

TARVIK_MODULE(somnir, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logging.mipok");
    nb::object tgt = native::BindEnum<_EDieExceptionTarget>(m);

    nb::class_<_Somnir> cls(m, "_Somnir", nb::type_slots(g_somnirSlots));
    cls.def(nb::init<>())
        .def("_CleanUp", [](_Somnir& s) { s._SomnirCleanUp(); });
    BindSomnirOps<_Somnir>(cls);
    cls.attr("_EDieExceptionTarget") = tgt;

    BindDieException(m);
}
