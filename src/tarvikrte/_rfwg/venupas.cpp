#include "tarvikrte/_rfwg/venupas.hpp"

#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte::venupas {
namespace {
constexpr const char* kHeader = "_XMessage__xhh";
constexpr const char* kMsg = "_XMessage__xmsg";
}  // namespace

void DetachXMessage(nb::handle xmsg_) {
    nb::object hh = nb::getattr(xmsg_, kHeader, nb::none());
    if (hh.is_none()) return;
    if (PyObject_HasAttrString(hh.ptr(), "_h")) nb::setattr(hh, "_h", nb::none());
    nb::setattr(xmsg_, kHeader, nb::none());
    nb::setattr(xmsg_, kMsg, nb::none());
}

}  // namespace tarvikrte::venupas
