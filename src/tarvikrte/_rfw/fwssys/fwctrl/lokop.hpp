#pragma once
// The API access point, as far as the deliverables built so far use it: whether the framework is
// available (an API connector is published), whether its life cycle is error-free, and the
// executable tasks (the public task objects) of the calling thread and by task identifier.
//
// The access point registers itself when it exists; until then the framework counts as not
// available, the life cycle's error-freedom comes from the process-wide failure record and no
// task is found.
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
    // Whether the life cycle is error-free. Needs the GIL.
    virtual bool _APIsLcErrorFree() { return true; }
    // The executable task (`_IXTask`) of the calling thread, or None. Needs the GIL.
    virtual nb::object _APGetCurXTask() { return nb::none(); }
    // The executable task with the task identifier `xtUID_` (0: the calling thread's), or None.
    // Needs the GIL.
    virtual nb::object _APGetXTask(nb::handle xtUID_) { return nb::none(); }
};

TARVIK_API native::Seam<std::shared_ptr<_IFwApiAccessPoint>>& _FwApiAccessPointSeam();

struct TARVIK_API _Lokop {
    _Lokop() = delete;
    // The registered access point's answer; false while none is registered.
    static bool FwApiIsFwAvailable();
    // `_FwApiConnectorAP._APIsFwApiConnected`: the same.
    static bool _APIsFwApiConnected() { return FwApiIsFwAvailable(); }
    // The registered access point's answers; while none is registered: the failure record's
    // error-freedom, and no task.
    static bool _APIsLcErrorFree();
    static nb::object _APGetCurXTask();
    static nb::object _APGetXTask(nb::handle xtUID_);
};

}  // namespace tarvikrte
