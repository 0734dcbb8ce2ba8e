#pragma once
// nanobind declares its namespace with hidden visibility, and GCC gives every declaration whose
// signature names a nanobind type the same hidden visibility. Everything that an extension module
// calls in libtarvikrte therefore carries this macro, or the module fails to load with an
// undefined symbol.
//
// Every header of the runtime starts from here, so the runtime's short name of nanobind is
// declared here once: `nb` inside namespace tarvikrte and the namespaces within it.
#include <nanobind/nanobind.h>

#define TARVIK_API __attribute__((visibility("default")))
// A helper of one unit's own that holds nanobind types: as hidden as they are.
#define TARVIK_LOCAL __attribute__((visibility("hidden")))

namespace tarvikrte {
namespace nb = nanobind;
}
