#pragma once
// The Python face of a task profile flag enumeration, for the module faces of the classes that
// nest one (_XTaskCfgBase._ETaskPrfFlag, _Mekotu._ETaskPrfExtFlag): the enumeration with its
// compact names and bit-mask operations, built on the module and then moved into `cls_`.
#include <nanobind/nanobind.h>
#include <string>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

template <class E>
void BindNestedTaskPrfFlags(nb::module_& m_, nb::handle cls_) {
    const char* name = native::InfoOf<E>().name;
    nb::object flags = native::BindEnum<E>(m_);
    // The name without its first two characters ("bfFrozen" gives "Frozen").
    native::AddProperty(flags, "compactName", nb::cpp_function([](nb::handle self) {
                            return self.attr("name")[nb::slice(nb::int_(2), nb::none(), nb::none())];
                        }));
    native::AddStatic(flags, "AddTaskPrfFlag", nb::cpp_function([](nb::handle bm, nb::handle bf) {
                          return _BitMaskOps::AddEnumBitFlag(bm, bf, true);
                      }, native::Arg("tprfBM_"), native::Arg("tprfBF_")));
    native::AddStatic(flags, "RemoveTaskPrfFlag", nb::cpp_function([](nb::handle bm, nb::handle bf) {
                          return _BitMaskOps::RemoveEnumBitFlag(bm, bf, true);
                      }, native::Arg("tprfBM_"), native::Arg("tprfBF_")));
    native::AddStatic(flags, "IsTaskPrfFlagSet", nb::cpp_function([](nb::handle bm, nb::handle bf) {
                          return _BitMaskOps::IsEnumBitFlagSet(bm, bf, true, false);
                      }, native::Arg("tprfBM_"), native::Arg("tprfBF_")));
    const std::string qualname = std::string(nb::str(nb::getattr(cls_, "__qualname__")).c_str()) + "." + name;
    flags.attr("__qualname__") = nb::str(qualname.c_str());
    nb::setattr(cls_, name, flags);
    nb::delattr(m_, name);
}

}  // namespace tarvikrte
