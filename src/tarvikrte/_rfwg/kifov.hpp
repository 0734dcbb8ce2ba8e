#pragma once
// The public runtime configuration view (_RteConfig): a real Python class on the front end's
// IRteConfig, built by the module face. A view keeps the runtime configuration instance it found
// at construction (creating it with its defaults when there is none, never freezing it) and reads
// it live at every access; it has no state of its own and takes no lock.
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
// Python name of this module.
inline constexpr const char* KIFOV_MODULE = "tarvikrte._rfwg.kifov";
}  // namespace tarvikrte
