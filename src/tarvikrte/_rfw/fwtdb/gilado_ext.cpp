// Module `gilado`: the text-identifier enumeration _EGilado, a plain host Enum (unique).
#include <nanobind/stl/string_view.h>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(gilado, m) {
    // Hundreds of members, which a run reads mostly in C++: the class is built when first needed.
    native::BindEnumWhenNeeded<_EGilado>(m, [](nb::handle cls) {
        // The class carries no documentation text of its own.
        native::SetEnumClassAttr(cls, "__doc__", nb::none());
        native::AddProperty(cls, "compactName",
                            nb::cpp_function([](_EGilado id) { return GiladoCompactName(id); }));
    });
}
