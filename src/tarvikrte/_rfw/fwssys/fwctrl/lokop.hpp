#pragma once
// The API access point, as far as the deliverables built so far use it: whether the framework is
// available, that is whether an API connector is published.
//
// The access point registers itself when it exists; until then the framework counts as not
// available.
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte {

class TARVIK_API _IFwApiAccessPoint {
public:
    virtual ~_IFwApiAccessPoint() = default;
    // True while an API connector is published (the framework runs). May need the GIL.
    virtual bool FwApiIsFwAvailable() = 0;
};

TARVIK_API native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& _FwApiAccessPointSeam();

struct TARVIK_API _Lokop {
    _Lokop() = delete;
    // The registered access point's answer; false while none is registered.
    static bool FwApiIsFwAvailable();
};

}  // namespace tarvikrte
