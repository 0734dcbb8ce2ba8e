#pragma once
// The queries of a message header, for the module faces of the header interface and of the
// concrete headers. `H` is the header class of `cls_`; the queries are bound qualified, so that
// super() from a Python subclass reaches the C++ answers.
#include <nanobind/nanobind.h>
#include <optional>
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

// The truth-valued queries of a concrete header: false where the header has no answer, but for
// isZunMsgHeader, which answers `zunDefault_` then.
template <class H, class Cls>
void BindHeaderFlags(Cls& cls_, bool zunDefault_) {
    cls_.def_prop_ro("isValid", [](H& h) { return h.H::isValid().value_or(false); });
    cls_.def_prop_ro("isZunMsgHeader", [zunDefault_](H& h) { return h.H::isZunMsgHeader().value_or(zunDefault_); });
    cls_.def_prop_ro("isFwMsgHeader", [](H& h) { return h.H::isFwMsgHeader().value_or(false); });
    cls_.def_prop_ro("isInternalMsg", [](H& h) { return h.H::isInternalMsg().value_or(false); });
    cls_.def_prop_ro("isBroadcastMsg", [](H& h) { return h.H::isBroadcastMsg().value_or(false); });
    cls_.def_prop_ro("isGlobalBroadcastMsg", [](H& h) { return h.H::isGlobalBroadcastMsg().value_or(false); });
    cls_.def_prop_ro("isFwBroadcastMsg", [](H& h) { return h.H::isFwBroadcastMsg().value_or(false); });
    cls_.def_prop_ro("isXTaskBroadcastMsg", [](H& h) { return h.H::isXTaskBroadcastMsg().value_or(false); });
}

// ---- the serialisation of the messages and headers -----------------------------------------------
// An object of class C (not of a Python subclass) has a compact form, answered by `Compact` after
// a number of free items (nothing for one without it), and is rebuilt from its N values by `Build`
// in one native call. The class reduces itself (its own __reduce_ex__, no entry in the host's
// process-wide tables) to its module's _Rebuild and that form, which the host's serialiser names by
// module and name; any other object (cleaned up, or of a Python subclass) travels through its
// state. A message class with a travel mark also travels that way in the runtime's own dumps
// (_DumpMessage), where no name is written or looked up at all.
template <class C, nb::object (*Compact)(C&, Py_ssize_t), nb::object (*Build)(PyObject* const*), Py_ssize_t N>
struct _CompactTravel {
    static inline PyObject* rebuild = nullptr;   // the module's _Rebuild; kept for the life of the process
    static inline PyTypeObject* cls = nullptr;   // the class C itself; likewise

    // The compact values of `self_` after `lead_` free items: for an object of C itself that has
    // them; nothing otherwise.
    static nb::object Values(nb::handle self_, Py_ssize_t lead_) {
        if (Py_TYPE(self_.ptr()) != cls || !nb::inst_ready(self_)) return {};
        return Compact(*nb::inst_ptr<C>(self_), lead_);
    }

    static nb::object Reduce(nb::handle self_) {
        if (nb::object values = Values(self_, 0); values.is_valid()) return nb::make_tuple(nb::handle(rebuild), values);
        return _ReduceAsObject(self_, nb::int_(2));
    }

    // Adds the module's _Rebuild and the class's reduction; registers the travel of its messages
    // under `mark_`, when it has one.
    template <class Cls>
    static void Bind(nb::module_& m_, Cls& cls_, std::optional<_EMsgTravelMark> mark_ = std::nullopt) {
        cls = reinterpret_cast<PyTypeObject*>(cls_.ptr());
        rebuild = _AddRebuild(m_, &_RebuildNew<Build, N>).ptr();
        cls_.def("__reduce_ex__", [](nb::handle self, nb::handle) { return Reduce(self); }, nb::arg("protocol"));
        if (mark_) _RegisterMsgTravel(*mark_, _MsgTravel{cls, &Values, Build, N});
    }
};

// A message's compact form: its own answer.
template <class M>
nb::object _MessageCompact(M& m_, Py_ssize_t lead_) {
    return m_._Compact(lead_);
}

// A header's compact form of N values, which the header writes into a new tuple after `lead_` free
// items.
template <class H, Py_ssize_t N>
nb::object _HeaderCompact(H& h_, Py_ssize_t lead_) {
    nb::object values = nb::steal(PyTuple_New(lead_ + N));
    if (!values.is_valid()) throw nb::python_error();
    return h_._PutCompact(values.ptr(), lead_) ? values : nb::object();
}

template <class M>
using _MessageTravel = _CompactTravel<M, &_MessageCompact<M>, &M::_FromCompact, M::kCompactSize>;
template <class H>
using _HeaderTravel = _CompactTravel<H, &_HeaderCompact<H, H::kCompactSize>, &H::_FromCompact, H::kCompactSize>;

}  // namespace tarvikrte
