#pragma once
// The public payload (_XPayload), message header (_XMessageHeader) and message (_XMessage): real
// Python classes on the front end's IXPayload, IMessageHeader and IMessage, built by the module
// face. The payload owns one framework payload (_Kugigat) while it is valid; the header and the
// message are views of a delivered user message that answer only none or false once detached.
//
// Threads and the GIL: everything needs the GIL; no lock is taken.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::venupas {
namespace nb = nanobind;

// Python name of this module.
inline constexpr const char* VENUPAS_MODULE = "tarvikrte._rfwg.venupas";

// `_Detach` of a public message (its header detached first); nothing for any other object.
TARVIK_API void DetachXMessage(nb::handle xmsg_);

}  // namespace tarvikrte::venupas
