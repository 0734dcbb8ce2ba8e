#pragma once
// The base of the runtime's abstract interfaces: the classes a deliverable declares for what
// another deliverable implements (seam.hpp) or for a role several classes play. An implementation
// is held and released through its interface, so the destructor is virtual; every interface
// derives from this class instead of declaring that destructor itself.
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

class TARVIK_API Interface {
public:
    virtual ~Interface() = default;
};

}  // namespace tarvikrte::native
