// Python face of the public runtime configuration view.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"
#include "tarvikrte/_rfwg/kifov.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
constexpr const char* kI = "_RteConfig__i";

// The configuration a view keeps (alive through `hold_`).
_Gunim& Cfg(nb::handle self_, nb::object& hold_) {
    hold_ = self_.attr(kI);
    return nb::cast<_Gunim&>(hold_);
}
}  // namespace

TARVIK_MODULE(kifov, m) {
    nb::module_::import_("tarvikrte._rfwa.gunim");  // the runtime configuration
    nb::handle base = native::FrontEndClass(native::FrontEnd::IRteConfig);
    if (!base.is_valid()) throw nb::import_error("the front end's IRteConfig is not available");
    native::PyClass cls(m, "_RteConfig", base);
    cls.Attr("__doc__", nb::str("tarvik.RteConfig: a read-only view of the runtime's policies, as "
                                "tarvik.RtePolicyConfigure() and tarvik.RtePolicyGetConfig() answer it."));
    cls.Attr("__slots__", nb::make_tuple(kI));
    cls.Method("__init__", [base](nb::handle self) {
        base.attr("__init__")(self);
        nb::setattr(self, kI, nb::cast(_Gunim::_GetInstance(false)));
    });
    cls.Method("__str__", [](nb::handle self) { return native::TextOf(self.attr(kI)); });
#define TVK_VIEW_(pub, inner)                                  \
    cls.GetterOver(pub, base, [](nb::handle self) {            \
        nb::object hold;                                       \
        return Cfg(self, hold).inner();                        \
    });
    TVK_VIEW_("isValid", _isValid)
    TVK_VIEW_("isAutoStopEnabled", _isAutoStopEnabled)
    TVK_VIEW_("isForcedAutoStopEnabled", _isForcedAutoStopEnabled)
    TVK_VIEW_("isTerminalModeEnabled", _isTerminalModeEnabled)
    TVK_VIEW_("isSubSystemMessagingDisabled", _isSubSystemMessagingDisabled)
    TVK_VIEW_("isSubSystemMultiProcessingDisabled", _isSubSystemMultiProcessingDisabled)
    TVK_VIEW_("isExceptionTrackingOfChildProcessesDisabled", _isExceptionTrackingOfChildProcessesDisabled)
    TVK_VIEW_("isLogRDConsoleSinkDisabled", _isLogRDConsoleSinkDisabled)
    TVK_VIEW_("isLogRDFileSinkEnabled", _isLogRDFileSinkEnabled)
    TVK_VIEW_("isLogRDTcpSinkEnabled", _isLogRDTcpSinkEnabled)
#undef TVK_VIEW_
    native::RegisterClass("kifov._RteConfig", cls.Finish());
}
