#pragma once
// The extended user task configuration (_Mekotu), as far as the deliverables built so far use it:
// the two run-phase periods that an execution card takes from it.
//
// Threads and the GIL: every query needs the GIL and may raise (nb::python_error).
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

class TARVIK_API _Mekotu {
public:
    virtual ~_Mekotu() = default;
    // In whole milliseconds; 0 for an invalid configuration.
    virtual long long runPhaseFrequencyMS() = 0;
    virtual long long runPhaseMaxProcessingTimeMS() = 0;
};

}  // namespace tarvikrte
