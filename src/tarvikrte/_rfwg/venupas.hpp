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

// The public message class and its header view's class as the face builds them, with where their
// slots lie in an instance (byte offsets of the slot pointers): registered once by the face, so
// that a delivered message gets its public form made and detached natively.
struct XMessageLayout {
    PyTypeObject* msgCls = nullptr;
    Py_ssize_t msgSlot = 0;     // the message viewed (`_XMessage__xmsg`)
    Py_ssize_t headerSlot = 0;  // the header's view, made when first read (`_XMessage__xhh`)
    PyTypeObject* headerCls = nullptr;
    Py_ssize_t headerWrapped = 0;  // the framework header viewed (`_h`)
};
TARVIK_API void RegisterXMessageLayout(const XMessageLayout& layout_);
// Whether `cls_` is the public message class the face built.
TARVIK_API bool IsXMessageClass(nb::handle cls_);
// The public message of the delivered message `msg_` (valid, of a sent request), made natively as
// the class's construction makes it: the header's view comes when the callback first reads it.
// Only after IsXMessageClass answered true for the class in use.
TARVIK_API nb::object NewXMessage(nb::handle msg_);

}  // namespace tarvikrte::venupas
