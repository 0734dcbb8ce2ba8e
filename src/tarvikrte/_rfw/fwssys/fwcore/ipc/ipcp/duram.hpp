#pragma once
// Synchronisation resources, as far as the deliverables built so far use them: a mutex that other
// deliverables hand to each other (the error-impact mutex of the framework main task).
//
// Threads and the GIL: Take waits with the GIL released and is re-entrant for its holder.
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

class TARVIK_API _Mutex {
public:
    virtual ~_Mutex() = default;

    // Blocks until the mutex is held; answers whether it was taken.
    virtual bool Take() = 0;
    virtual void Give() = 0;
};

}  // namespace tarvikrte
