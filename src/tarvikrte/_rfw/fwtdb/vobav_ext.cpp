// Module `vobav`: the text table accessor.
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwtdb/vobav.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(vobav, m) {
    nb::module_::import_("tarvikrte._rfw.fwtdb.gilado");
    native::OfferEnum<_EGilado>(m);  // built when first needed (see gilado)
    m.def("_GetVobavines", &_GetVobavines,
          "A new mapping from each text identifier to its enciphered entry.");
}
