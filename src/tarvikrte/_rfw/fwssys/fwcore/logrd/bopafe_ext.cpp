// Python face of the log records: the record types and the colours.
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"

using namespace tarvikrte;
namespace nb = nanobind;
namespace native = tarvikrte::native;

TARVIK_MODULE(bopafe, m) {
    nb::object lrType = native::BindEnum<_ELRType>(m);
    native::AddMemberProperty<_ELRType>(lrType, "isFree", [](_ELRType t) { return isFree(t); });
    native::AddMemberProperty<_ELRType>(lrType, "isInfo", [](_ELRType t) { return isInfo(t); });
    native::AddMemberProperty<_ELRType>(lrType, "isWarning", [](_ELRType t) { return isWarning(t); });
    native::AddMemberProperty<_ELRType>(lrType, "isError", [](_ELRType t) { return isError(t); });
    native::AddMemberProperty<_ELRType>(lrType, "isFatal", [](_ELRType t) { return isFatal(t); });

    nb::object color = native::BindEnum<_EColorCode>(m);
    native::AddMemberProperty<_EColorCode>(color, "isColor", [](_EColorCode c) { return isColor(c); });
    native::AddMemberProperty<_EColorCode>(color, "isEnd", [](_EColorCode c) { return isEnd(c); });
    native::AddMemberProperty<_EColorCode>(color, "isGreen", [](_EColorCode c) { return isGreen(c); });
    native::AddMemberProperty<_EColorCode>(color, "isBlue", [](_EColorCode c) { return isBlue(c); });
    native::AddMemberProperty<_EColorCode>(color, "isRed", [](_EColorCode c) { return isRed(c); });
    native::AddMemberProperty<_EColorCode>(color, "isYellow", [](_EColorCode c) { return isYellow(c); });
    native::AddProperty(color, "code", nb::cpp_function([](_EColorCode c) -> nb::object {
                            std::string_view esc = code(c);
                            if (esc.data() == nullptr) return nb::none();
                            return nb::str(esc.data(), esc.size());
                        }));
}
