#pragma once
// The queries of a message header, for the module faces of the header interface and of the
// concrete headers. `H` is the header class of `cls_`; the queries are bound qualified, so that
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

// ---- the host's serialisation of the messages and headers ----------------------------------------
// An object of class C (not of a Python subclass) travels in its compact form, answered by
// `Compact` (nothing for one without it), and is rebuilt from its N values by `Build` in one
// native call: the module's _Rebuild, which the dump names. Any other (cleaned up, or of a Python
// subclass) travels through its state.
template <class C, nb::object (*Compact)(C&), nb::object (*Build)(PyObject* const*), Py_ssize_t N>
struct _CompactTravel {
    static inline PyObject* rebuild = nullptr;  // the module's _Rebuild; kept for the life of the process

    static nb::object Reduce(nb::handle self_) {
        if (nb::inst_ready(self_))
            if (nb::object values = Compact(*nb::inst_ptr<C>(self_)); values.is_valid())
                return nb::make_tuple(nb::handle(rebuild), values);
        return _ReduceAsObject(self_, nb::int_(2));
    }

    // Adds the module's _Rebuild (dumped under `extCode_`) and registers the reduction of `cls_`.
    template <class Cls>
    static void Bind(nb::module_& m_, Cls& cls_, int extCode_) {
        static PyMethodDef reduce{"_Reduce", &_ReduceCall<&Reduce>, METH_O, nullptr};
        rebuild = _AddRebuild(m_, &_RebuildNew<Build, N>, extCode_).ptr();
        _RegisterReduce(m_, cls_, &reduce);
    }
};

// A message's compact form: its own answer.
template <class M>
nb::object _MessageCompact(M& m_) {
    return m_._Compact();
}

// A header's compact form of N values, which the header writes into a new tuple.
template <class H, Py_ssize_t N>
nb::object _HeaderCompact(H& h_) {
    nb::object values = nb::steal(PyTuple_New(N));
    if (!values.is_valid()) throw nb::python_error();
    return h_._PutCompact(values.ptr(), 0) ? values : nb::object();
}

template <class M>
using _MessageTravel = _CompactTravel<M, &_MessageCompact<M>, &M::_FromCompact, M::kCompactSize>;
template <class H>
using _HeaderTravel = _CompactTravel<H, &_HeaderCompact<H, H::kCompactSize>, &H::_FromCompact, H::kCompactSize>;

}  // namespace tarvikrte
