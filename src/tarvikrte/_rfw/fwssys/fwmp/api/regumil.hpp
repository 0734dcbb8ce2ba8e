#pragma once
// The multiprocessing utilities behind the public API's start-method queries (_Regumil): each
// query checks that multiprocessing is not disabled by the runtime policy and, where it needs a
// running framework, that the framework is available, then asks the start-method policy and
// converts between the policy's members and the front end's EProcessStartMethodID by value.
//
// Threads and the GIL: every operation needs the GIL; the class holds no state.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* REGUMIL_MODULE = "tarvikrte._rfw.fwssys.fwmp.api.regumil";

struct TARVIK_API _Regumil {
    _Regumil() = delete;

    static bool _MPIsCurrentStartMethod(nb::handle smID_);
    static bool _MPIsValidStartMethodName(nb::handle smName_);
    static nb::object _MPGetSystemDefaultStartMethodID();
    static nb::object _MPGetCurrentStartMethodID();
    static nb::object _MPGetCurrentStartMethodName();
    static nb::object _MPMapStartMethodToID(nb::handle smName_);
    static nb::object _MPCurrentStartMethodAsString();
    static nb::object _MPGetDefinedStartMethdsNameList();

    // The class-private availability check: multiprocessing enabled and the framework running (a
    // warning on every refusal for a framework that is not running).
    static bool _IsFWAvailable();
};

}  // namespace tarvikrte
