#pragma once
// The runtime configuration (_Gunim), as far as the deliverables built so far use it.
//
// The log reader agent watches the configuration while it collects. The runtime configuration
// registers how its singleton is fetched with _Zusumol::_SetRuntimeConfigSource (zusumol.hpp).
//
// Threads and the GIL: every query needs the GIL and may raise (nb::python_error).
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

class TARVIK_API _Gunim {
public:
    virtual ~_Gunim() = default;

    // False once the configuration was cleaned up or recorded a configuration error.
    virtual bool _isValid() = 0;
};

}  // namespace tarvikrte
