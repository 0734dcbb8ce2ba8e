#pragma once
// Remote-controlled task agents of the outside package (_RCTAgent, _RCMTAgent), as far as the API
// glue uses them: the API executor constructs one with the positional arguments of its request
// (the first tells a main-task agent from a task agent) and hands it to the application. An agent
// keeps those arguments; it controls no task yet, so its `taskUID` answers none.
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
// Python name of this module.
inline constexpr const char* TIFMEV_MODULE = "tarvikrte._rfwpia.tifmev";
}  // namespace tarvikrte
