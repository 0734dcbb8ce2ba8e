// Python face of the implementation registry: the class _GImpDpy with its 21 entries.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfwg/fomofo.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(fomofo, m) {
    native::PyClass cls(m, "_GImpDpy", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    cls.Attr("__slots__", nb::tuple());
    for (int i = 0; i < _GImpDpy::kCount; ++i) cls.Attr(_GImpDpy::NameOf(static_cast<_GImpDpy::Id>(i)), nb::none());
    cls.Static("_Do", [] { _GImpDpy::_Do(); });
    cls.Static("_DoP", [] { _GImpDpy::_DoP(); });
    _GImpDpy::_SetClass(cls.Finish());
}
