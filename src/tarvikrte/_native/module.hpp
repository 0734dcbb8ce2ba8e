#pragma once
// Every extension module of the runtime is declared with TARVIK_MODULE instead of NB_MODULE.
//
// nanobind 3 keeps its per-extension state (the domain's internals pointer and the cached
// singletons) in hidden variables that NB_MODULE fills for the module's own DSO only. The runtime
// library libtarvikrte makes nanobind calls too, so the first module that loads hands it the same
// state; later modules hand over the same pointer again, which changes nothing.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {
TARVIK_API void AdoptNanobind(nanobind::detail::nb_internals* ctx);
}

#define TARVIK_MODULE(name, variable)                                                  \
    static void tarvik_module_body_##name(nanobind::module_& variable);                \
    NB_MODULE(name, tarvik_module_##name) {                                            \
        ::tarvikrte::native::AdoptNanobind(nanobind::detail::internals);               \
        tarvik_module_body_##name(tarvik_module_##name);                               \
    }                                                                                  \
    static void tarvik_module_body_##name(nanobind::module_& variable)
