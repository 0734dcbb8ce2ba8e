#include "tarvikrte/_native/module.hpp"

namespace tarvikrte::native {

void AdoptNanobind(nanobind::detail::nb_internals* ctx) {
    nanobind::detail::init_singletons();
    nanobind::detail::internals = ctx;
}

}  // namespace tarvikrte::native
