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
// The public payload class as the face builds it, with where its framework payload lies in an
// instance (registered once by the face): a payload that an application makes through the front
// end is made natively.
TARVIK_API void RegisterXPayloadLayout(PyTypeObject* cls_, Py_ssize_t frameworkSlot_);
TARVIK_API bool IsXPayloadClass(nb::handle cls_);
// A new public payload around `cont_` (pickled when sent, unless `bSkipSerDes_`), made as the
// class's construction makes it; an invalid one (none when the container is refused or messaging
// is disabled) holds no framework payload. Only after IsXPayloadClass answered true.
TARVIK_API nb::object NewXPayload(nb::handle cont_, nb::handle bSkipSerDes_);
// The view of the header `hh_` of a delivered message, made natively as the header class's
// construction makes it (a header that is no valid one leaves the view invalid).
// The delivered message's public form and its header's view, made by the three below, are left
// out of the cycle collector: the message detaches both when its callback has returned, so they
// never hold a cycle (see venupas.cpp). They are made only for a delivered message.
TARVIK_API nb::object NewXMessageHeader(nb::handle hh_);
// The view of the header of the delivered public message `msg_` (a _Fofufu) that holds its header
// as values: the view reads them through the message, and no header object is made for it.
TARVIK_API nb::object NewXMessageHeaderOf(nb::handle msg_);
// Whether a payload of the class holds a framework payload (its isValidPayload).
TARVIK_API bool IsValidXPayload(nb::handle pld_);

// Whether `cls_` is the public message class the face built.
TARVIK_API bool IsXMessageClass(nb::handle cls_);
// The public message of the delivered message `msg_` (valid, of a sent request), made natively as
// the class's construction makes it: the header's view comes when the callback first reads it.
// Only after IsXMessageClass answered true for the class in use.
TARVIK_API nb::object NewXMessage(nb::handle msg_);

}  // namespace tarvikrte::venupas
