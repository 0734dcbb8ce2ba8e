#pragma once
// The start-up policy (_Satuvop), as far as the deliverables built so far use it.
//
// Threads and the GIL: every query needs the GIL and may raise (nb::python_error).
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

class TARVIK_API _Satuvop {
public:
    virtual ~_Satuvop() = default;

    virtual bool _isReleaseModeEnabled() = 0;
    // True while the policy holds its target scope (constructed and not cleaned up).
    virtual bool isValid() = 0;
};

}  // namespace tarvikrte
