#pragma once
// Common definitions: the enumeration bases of the system and the host shims.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// Index of the highest (bRightMostBitPos_ false) or lowest (true) set bit of a flag value;
// -1 for 0.
TARVIK_API long long _GetBitPosition(nb::handle intFlag_, bool bRightMostBitPos_);

}  // namespace tarvikrte
