// Python face of the implementation registry: the class _GImpDpy, whose 21 entries are read and
// set as its class attributes. The entries live in C++; the class's metaclass shows each as a
// property of the class.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfwg/fomofo.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(fomofo, m) {
    using Id = _GImpDpy::Id;
    // The metaclass is made on the module like every class the helper makes, and taken off it
    // again: the module shows the registry only.
    native::PyClass meta(m, "_GImpDpyMeta", nb::handle(reinterpret_cast<PyObject*>(&PyType_Type)));
    for (int i = 0; i < _GImpDpy::kCount; ++i) {
        const Id id = static_cast<Id>(i);
        meta.Attr(_GImpDpy::NameOf(id), KeptAttrProperty(_GImpDpy::Kept(id)));
    }
    nb::object metaCls = meta.Finish();
    nb::delattr(m, "_GImpDpyMeta");

    native::PyClass cls(m, "_GImpDpy", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    cls.Meta(metaCls);
    cls.Attr("__slots__", nb::tuple());
    cls.Static("_Do", [] { _GImpDpy::_Do(); });
    cls.Static("_DoP", [] { _GImpDpy::_DoP(); });
    _GImpDpy::_SetClass(cls.Finish());
}
