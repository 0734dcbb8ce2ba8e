#pragma once
// The identifier queries of a message header, for the module faces of the header interface and of
// the concrete header. `H` is the header class of `cls_`; the queries are bound qualified, so that
// super() from a Python subclass reaches the C++ answers.
#include <nanobind/nanobind.h>
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

template <class H, class Cls>
void BindHeaderIDs(Cls& cls_) {
    cls_.def_prop_ro("typeID", [](H& h) { return h.H::typeID(); });
    cls_.def_prop_ro("channelID", [](H& h) { return h.H::channelID(); });
    cls_.def_prop_ro("clusterID", [](H& h) { return h.H::clusterID(); });
    cls_.def_prop_ro("labelID", [](H& h) { return h.H::labelID(); });
    cls_.def_prop_ro("senderID", [](H& h) { return h.H::senderID(); });
    cls_.def_prop_ro("receiverID", [](H& h) { return h.H::receiverID(); });
}

}  // namespace tarvikrte
