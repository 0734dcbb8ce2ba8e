// Python face of the common definitions.
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

using namespace tarvikrte;
namespace native = tarvikrte::native;

namespace {

std::string CompactName(nb::handle member) {
    std::string name = nb::cast<std::string>(member.attr("name"));
    return name.empty() ? name : name.substr(1);
}

void BindEnumBases(nb::module_& m) {
    nb::object fwEnum = native::CreateEnumBase(m, "_FwEnum", "Enum");
    nb::object fwIntEnum = native::CreateEnumBase(m, "_FwIntEnum", "IntEnum");
    nb::object fwIntFlag = native::CreateEnumBase(m, "_FwIntFlag", "IntFlag");
    for (nb::handle cls : {fwEnum, fwIntEnum, fwIntFlag})
        native::AddProperty(cls, "compactName", nb::cpp_function(&CompactName));
    native::AddProperty(fwIntFlag, "leftMostBitPosition",
                        nb::cpp_function([](nb::handle self) { return _GetBitPosition(self, false); }));
    native::AddProperty(fwIntFlag, "rightMostBitPosition",
                        nb::cpp_function([](nb::handle self) { return _GetBitPosition(self, true); }));
    native::AddStatic(fwIntFlag, "_FwIntFlag__GetBitPosition",
                      nb::cpp_function(&_GetBitPosition, nb::arg("intFlag_"), nb::arg("bRightMostBitPos_")));
    m.attr("_FwEnum") = fwEnum;
    m.attr("_FwIntEnum") = fwIntEnum;
    m.attr("_FwIntFlag") = fwIntFlag;
    native::RegisterEnumBase(native::EnumBase::FwEnum, fwEnum);
    native::RegisterEnumBase(native::EnumBase::FwIntEnum, fwIntEnum);
    native::RegisterEnumBase(native::EnumBase::FwIntFlag, fwIntFlag);
}

}  // namespace

TARVIK_MODULE(sidalir, m) {
    BindEnumBases(m);
}
