// Python face of the error-code catalogue: _EFwErrorCode on the host's IntEnum, its class constant
// and its read-only properties.
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(satobi, m) {
    // Hundreds of members, which a run without errors never hands to Python: the class is built
    // when first needed. Building it fails if two members share a stored value (the class is
    // declared unique); the test of the catalogue builds it.
    native::BindEnumWhenNeeded<_EFwErrorCode>(m, [](nb::handle cls) {
        // Class-private constant: an ordinary class attribute under its mangled name, no member.
        native::SetEnumClassAttr(cls, "_EFwErrorCode__FE_OFFSET", nb::int_(FE_OFFSET));
        native::AddProperty(cls, "_EFwErrorCode__netValue",
                            nb::cpp_function([](_EFwErrorCode c) { return netValue(c); }));
        native::AddProperty(cls, "toInt", nb::cpp_function([](_EFwErrorCode c) { return toInt(c); }));
        native::AddProperty(cls, "toSInt", nb::cpp_function([](_EFwErrorCode c) { return toSInt(c); }));
        native::AddProperty(cls, "toStr", nb::cpp_function([](_EFwErrorCode c) { return toStr(c); }));
    });
}
