// Python face of the implementation registry: the class _GImpDpy with its 21 entries.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfwg/fomofo.hpp"

using namespace tarvikrte;
namespace nb = nanobind;

namespace {
constexpr const char* kEntries[] = {
    // group 1
    "_Mgofeze", "_IIDezezad", "_CXMessage", "_CXPayload", "_CXTaskError", "_CKefedaz", "_CPTException",
    "_CXTaskConfig", "_CXTaskXcpImpl", "_CXTskXcp", "_CPTWrappedException",
    // group 2
    "_Mfomaba", "_CRCTAgent", "_CRCMTAgent", "_CLokop", "_CRteConfig", "_CTaskManager", "_CGunim", "_CRegumil",
    "_CXProcessAgent", "_CFwApiConnectorAP",
};
}  // namespace

TARVIK_MODULE(fomofo, m) {
    native::PyClass cls(m, "_GImpDpy", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    cls.Attr("__slots__", nb::tuple());
    for (const char* e : kEntries) cls.Attr(e, nb::none());
    cls.Static("_Do", [] { _GImpDpy::_Do(); });
    cls.Static("_DoP", [] { _GImpDpy::_DoP(); });
    _GImpDpy::_SetClass(cls.Finish());
}
