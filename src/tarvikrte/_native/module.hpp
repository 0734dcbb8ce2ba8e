#pragma once
// Every extension module of the runtime is declared with TARVIK_MODULE instead of NB_MODULE.
//
// nanobind 3 keeps its per-extension state (the domain's internals pointer and the cached
// singletons) in hidden variables that NB_MODULE fills for the module's own DSO only. The runtime
// library libtarvikrte makes nanobind calls too, so the first module that loads hands it the same
// state; later modules hand over the same pointer again, which changes nothing.
#include <nanobind/nanobind.h>
#include <initializer_list>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {
TARVIK_API void AdoptNanobind(nanobind::detail::nb_internals* ctx);

// Names of a module that only a rare path needs and whose host modules are costly to import
// (inspect, argparse, multiprocessing): `build` binds them on the first access of any of them,
// through the module's `__getattr__`, and the module keeps them from then on. `build` runs with
// the GIL held; it must be idempotent, as two threads may both find a name missing (an import
// inside it releases the GIL). Other missing names raise the host's AttributeError as usual.
TARVIK_API void LazyAttributes(nanobind::module_& module, std::initializer_list<const char*> names,
                               void (*build)(nanobind::handle module));
}

#define TARVIK_MODULE(name, variable)                                                  \
    static void tarvik_module_body_##name(nanobind::module_& variable);                \
    NB_MODULE(name, tarvik_module_##name) {                                            \
        ::tarvikrte::native::AdoptNanobind(nanobind::detail::internals);               \
        tarvik_module_body_##name(tarvik_module_##name);                               \
    }                                                                                  \
    static void tarvik_module_body_##name(nanobind::module_& variable)
