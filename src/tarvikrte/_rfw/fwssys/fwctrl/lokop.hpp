#pragma once
// The API access point (_FwApiConnectorAP), as far as the deliverables built so far use it:
// whether an API connector is published (the framework runs), whether the life cycle is
// error-free, and the executable task of the calling thread in its public form.
//
// The access point registers itself when it exists; until then no connector counts as published:
// the framework is not available, error-freedom is the process-wide failure record's, and no
// thread runs an executable task.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IFwApiAccessPoint {
public:
    virtual ~_IFwApiAccessPoint() = default;
    // True while an API connector is published (the framework runs). May need the GIL.
    virtual bool FwApiIsFwAvailable() = 0;
    // The published connector's answer; the failure record's while none is published. Needs the GIL.
    virtual bool FwApiIsLcErrorFree() = 0;
    // The executable task of the calling thread in its public form, or None (no connector
    // published, or the thread runs no executable task). Needs the GIL.
    virtual nb::object FwApiGetCurXTask() = 0;
};

TARVIK_API native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& _FwApiAccessPointSeam();

struct TARVIK_API _Lokop {
    _Lokop() = delete;
    // The registered access point's answer; false while none is registered.
    static bool FwApiIsFwAvailable();
    // `_FwApiConnectorAP._APIsFwApiConnected`: the same.
    static bool _APIsFwApiConnected() { return FwApiIsFwAvailable(); }
    // `_FwApiConnectorAP._APIsLcErrorFree`: the access point's answer; while none is registered,
    // whether the process-wide failure record is error-free. Needs the GIL.
    static bool _APIsLcErrorFree();
    // `_FwApiConnectorAP._APGetCurXTask`: the access point's answer; None while none is
    // registered. Needs the GIL.
    static nb::object _APGetCurXTask();
};

}  // namespace tarvikrte
