#include "tarvikrte/_rfwg/venupas.hpp"

#include <cstdint>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte::venupas {
namespace {
// The slot names, made once (interned, kept for the process): every delivered message is detached.
PyObject* Name(const char* name_) { return PyUnicode_InternFromString(name_); }

// Filled once, while the package loads (the face builds the classes); only read afterwards.
XMessageLayout g_layout;

PyObject*& Slot(PyObject* obj_, Py_ssize_t offset_) { return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj_) + offset_); }

// Stores `v_` (a new reference taken) in a slot; the old value is released last, as a setattr does.
void Store(PyObject* obj_, Py_ssize_t offset_, PyObject* v_) {
    PyObject* old = Slot(obj_, offset_);
    Slot(obj_, offset_) = Py_NewRef(v_);
    Py_XDECREF(old);
}
}  // namespace

void RegisterXMessageLayout(const XMessageLayout& layout_) { g_layout = layout_; }

namespace {
// A delivered message's public form and its header's view are left out of the cycle collector: the
// runtime detaches both once the callback has returned (DetachXMessage), after which they hold
// nothing, and until then the runtime holds them itself. So neither is ever part of a cycle that
// only the collector could break; a cycle of the application's objects that holds one is
// collected as without it.
void Untracked(nb::handle obj_) {
    if (PyObject_GC_IsTracked(obj_.ptr())) PyObject_GC_UnTrack(obj_.ptr());
}
}  // namespace

namespace {
PyTypeObject* g_payloadCls = nullptr;
Py_ssize_t g_payloadSlot = 0;
}  // namespace

void RegisterXPayloadLayout(PyTypeObject* cls_, Py_ssize_t frameworkSlot_) {
    g_payloadCls = cls_;
    g_payloadSlot = frameworkSlot_;
}

bool IsXPayloadClass(nb::handle cls_) { return g_payloadCls != nullptr && cls_.ptr() == reinterpret_cast<PyObject*>(g_payloadCls); }

namespace {
// Whether messaging is disabled, as the shared state answers it; an enabled messaging is kept
// while the framework's state epoch stands (the runtime configuration moves it: epoch.hpp), as a
// send keeps it. Read and kept with the GIL held.
bool MessagingDisabled() {
    static std::uint64_t enabledAt = ~0ULL;
    const std::uint64_t now = native::StateEpoch();
    if (now == enabledAt) return false;
    if (pufum::_IsSubsysMsgDisabled()) return true;
    enabledAt = now;
    return false;
}
}  // namespace

nb::object NewXPayload(nb::handle cont_, nb::handle bSkipSerDes_) {
    // As the class's __init__: no framework payload while messaging is disabled, or when the
    // framework payload refuses the container. (Its base's __init__ does nothing.)
    nb::object self = nb::steal(g_payloadCls->tp_alloc(g_payloadCls, 0));
    if (!self.is_valid()) throw nb::python_error();
    Store(self.ptr(), g_payloadSlot, Py_None);
    if (MessagingDisabled()) return self;
    const _PyOwned<_Kugigat> p = _Kugigat::Create(cont_, true, native::Truth(bSkipSerDes_));
    if (!p->isValidPayload()) {
        p->CleanUp();
        return self;
    }
    Store(self.ptr(), g_payloadSlot, p.object().ptr());
    return self;
}

bool IsValidXPayload(nb::handle pld_) {
    PyObject* p = Slot(pld_.ptr(), g_payloadSlot);
    return p != nullptr && p != Py_None;
}

bool IsXMessageClass(nb::handle cls_) { return g_layout.msgCls != nullptr && cls_.ptr() == reinterpret_cast<PyObject*>(g_layout.msgCls); }

nb::object NewXMessage(nb::handle msg_) {
    PyTypeObject* cls = g_layout.msgCls;
    nb::object self = nb::steal(cls->tp_alloc(cls, 0));
    if (!self.is_valid()) throw nb::python_error();
    // As the construction: a message that is no valid message leaves the view invalid. (Its test
    // of the messaging subsystem is left out: a delivered message was sent while messaging was
    // enabled, and the runtime configuration does not change while the framework runs.)
    _IDezezad* m = native::IsNone(msg_) ? nullptr : _IDezezad::FromPython(msg_);
    Store(self.ptr(), g_layout.headerSlot, Py_None);
    Store(self.ptr(), g_layout.msgSlot, m != nullptr && m->isValid().value_or(false) ? msg_.ptr() : Py_None);
    Untracked(self);
    return self;
}

nb::object NewXMessageHeader(nb::handle hh_) {
    PyTypeObject* cls = g_layout.headerCls;
    nb::object self = nb::steal(cls->tp_alloc(cls, 0));
    if (!self.is_valid()) throw nb::python_error();
    _IDezezadHeader* h = native::IsNone(hh_) ? nullptr : _IDezezadHeader::FromPython(hh_);
    Store(self.ptr(), g_layout.headerWrapped, h != nullptr && h->isValid().value_or(false) ? hh_.ptr() : Py_None);
    Untracked(self);
    return self;
}

nb::object NewXMessageHeaderOf(nb::handle msg_) {
    PyTypeObject* cls = g_layout.headerCls;
    nb::object self = nb::steal(cls->tp_alloc(cls, 0));
    if (!self.is_valid()) throw nb::python_error();
    Store(self.ptr(), g_layout.headerWrapped, msg_.ptr());
    Untracked(self);
    return self;
}

namespace {
// The detach of a header view or message that is of none of the runtime's own classes (a stand-in
// class planted in the implementation registry), through the attributes such a class keeps.
void DetachForeignHeader(nb::handle hh_) {
    static PyObject* const kH = Name("_h");
    if (PyObject_HasAttr(hh_.ptr(), kH) && PyObject_SetAttr(hh_.ptr(), kH, Py_None) != 0) throw nb::python_error();
}

void DetachForeignXMessage(nb::handle xmsg_) {
    static PyObject* const kHeader = Name("_XMessage__xhh");
    static PyObject* const kMsg = Name("_XMessage__xmsg");
    // The header view exists only when the callback read the header.
    nb::object hh = nb::steal(PyObject_GetAttr(xmsg_.ptr(), kHeader));
    if (!hh.is_valid()) {
        PyErr_Clear();
        return;  // no public message
    }
    if (!hh.is_none()) {
        DetachForeignHeader(hh);
        if (PyObject_SetAttr(xmsg_.ptr(), kHeader, Py_None) != 0) throw nb::python_error();
    }
    if (PyObject_SetAttr(xmsg_.ptr(), kMsg, Py_None) != 0) throw nb::python_error();
}
}  // namespace

void DetachXMessage(nb::handle xmsg_) {
    if (g_layout.msgCls == nullptr || Py_TYPE(xmsg_.ptr()) != g_layout.msgCls) return DetachForeignXMessage(xmsg_);
    // The runtime's own class: its slots directly. The header's view, when the callback read the
    // header, lets its framework header go first.
    nb::object hh = nb::borrow(Slot(xmsg_.ptr(), g_layout.headerSlot));
    if (hh.is_valid() && !hh.is_none()) {
        if (Py_TYPE(hh.ptr()) == g_layout.headerCls) Store(hh.ptr(), g_layout.headerWrapped, Py_None);
        else DetachForeignHeader(hh);
        Store(xmsg_.ptr(), g_layout.headerSlot, Py_None);
    }
    Store(xmsg_.ptr(), g_layout.msgSlot, Py_None);
}

}  // namespace tarvikrte::venupas
