#pragma once
// The public task error (_XTaskError), task exception (_XTskXcp) and child-process exceptions
// (_PTException, _PTWrappedException): real Python classes on the front end's interfaces, built by
// the module face. Each wraps one runtime record at construction and answers every query from it
// for its whole life; none of them has a state of its own, a lock or a clean-up.
//
// The records are read through their properties (`_isFatalError`, `message`, ...), as any object
// offering them may stand in for the runtime's record.
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
// Python name of this module.
inline constexpr const char* ZIREMOS_MODULE = "tarvikrte._rfwg.ziremos";
}  // namespace tarvikrte
