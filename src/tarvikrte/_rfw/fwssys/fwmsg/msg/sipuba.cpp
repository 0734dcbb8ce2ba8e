#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

#include <string>
#include <vector>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"

namespace tarvikrte {

nb::object _ReduceAsObject(nb::handle self_, nb::handle proto_) {
    // object's own __reduce_ex__, found once (the type object lives as long as the process)
    static PyObject* const reduceEx =
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyBaseObject_Type), "__reduce_ex__");
    if (reduceEx == nullptr) throw nb::python_error();
    PyObject* r = PyObject_CallFunctionObjArgs(reduceEx, self_.ptr(), proto_.ptr(), nullptr);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

nb::handle _AddRebuild(nb::module_& m_, newfunc new_) {
    // The host copies the name into the type it makes.
    const std::string name = nb::cast<std::string>(m_.attr("__name__")) + "._Rebuild";
    PyType_Slot slots[] = {{Py_tp_new, reinterpret_cast<void*>(new_)}, {0, nullptr}};
    PyType_Spec spec{name.c_str(), 0, 0, Py_TPFLAGS_DEFAULT, slots};
    nb::object cls = nb::steal(PyType_FromSpec(&spec));
    if (!cls.is_valid()) throw nb::python_error();
    m_.attr("_Rebuild") = cls;
    return cls.release();  // the module keeps it; the faces keep it too, for the life of the process
}

// =============================================================================================
// The message path's dumps
// =============================================================================================
namespace {

// By travel mark (0 stands for none); filled while the package loads (the faces bind the message
// classes), only read afterwards.
constexpr long kMarkEnd = 3;
_MsgTravel g_travel[kMarkEnd];

// The mark of the class `cls_`; 0 for a class that has none.
long MarkOf(PyTypeObject* cls_) {
    for (long m = 1; m < kMarkEnd; ++m)
        if (g_travel[m].cls == cls_) return m;
    return 0;
}

// The items before the compact values in a dump's tuple (the mark) and in a transport form (the
// mark and the payload's dump).
constexpr Py_ssize_t kDumpLead = 1;
constexpr Py_ssize_t kFormLead = 2;
// The payload among a message's compact values (after the number).
constexpr Py_ssize_t kPayloadValue = 1;

// The travel of a tuple that starts with a registered mark and has its size after `lead_` items;
// nothing else.
const _MsgTravel* TravelOfForm(PyObject* loaded_, Py_ssize_t lead_) {
    if (!PyTuple_CheckExact(loaded_) || PyTuple_GET_SIZE(loaded_) < lead_) return nullptr;
    PyObject* mark = PyTuple_GET_ITEM(loaded_, 0);
    if (!PyLong_CheckExact(mark)) return nullptr;
    int overflow = 0;
    const long m = PyLong_AsLongAndOverflow(mark, &overflow);
    if (overflow != 0 || m < 1 || m >= kMarkEnd) return nullptr;
    const _MsgTravel& t = g_travel[m];
    if (t.build == nullptr || PyTuple_GET_SIZE(loaded_) != lead_ + t.size) return nullptr;
    return &t;
}

// How the public payload travels; filled while the package loads, only read afterwards.
_PayloadTravel g_payload;

// A transport form's payload dump that holds the container alone: a tuple of that dump (a
// payload's dump is bytes), or, in a message that travels itself, of the container's copy.
bool IsContainerDump(PyObject* dump_) { return PyTuple_CheckExact(dump_) && PyTuple_GET_SIZE(dump_) == 1; }

// Deep enough for any ordinary parameter set, shallow enough to stay far from the serialiser's own
// recursion bound (a deeper one travels with its payload's dump and meets it there).
constexpr int kPlainDepth = 24;

// Plain values only, at most `depth_` containers deep.
bool IsPlain(PyObject* v_, int depth_) {
    PyTypeObject* t = Py_TYPE(v_);
    if (v_ == Py_None || t == &PyBool_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyUnicode_Type ||
        t == &PyBytes_Type || t == &PyComplex_Type)
        return true;
    if (depth_ <= 0) return false;
    if (t == &PyTuple_Type || t == &PyList_Type) {
        // A list's items are read by index: it is not changed meanwhile (nothing here runs host code).
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(v_);
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!IsPlain(PySequence_Fast_GET_ITEM(v_, i), depth_ - 1)) return false;
        return true;
    }
    if (t == &PyDict_Type) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(v_, &pos, &k, &v))
            if (!IsPlain(k, depth_ - 1) || !IsPlain(v, depth_ - 1)) return false;
        return true;
    }
    if (t == &PySet_Type || t == &PyFrozenSet_Type) {
        Py_ssize_t pos = 0;
        PyObject* k;
        Py_hash_t h;
        while (_PySet_NextEntry(v_, &pos, &k, &h))
            if (!IsPlain(k, depth_ - 1)) return false;
        return true;
    }
    return false;
}

// A value that no one can change, of the host's own classes exactly: none, a truth value, an
// integer, a float, a text, bytes, or a tuple of such values at most `depth_` deep. Its copy is
// the value itself, as the host's deep copy answers it; its dump and load would give an equal
// value of the same class, and no code of the application runs on either way.
bool IsImmutablePlain(PyObject* v_, int depth_) {
    PyTypeObject* t = Py_TYPE(v_);
    if (v_ == Py_None || t == &PyBool_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyUnicode_Type ||
        t == &PyBytes_Type)
        return true;
    if (t != &PyTuple_Type || depth_ <= 0) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(v_);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!IsImmutablePlain(PyTuple_GET_ITEM(v_, i), depth_ - 1)) return false;
    return true;
}

// A dictionary of the host's own class whose keys and values are all such values: a copy of the
// dictionary alone is then a whole copy of it, one that shares nothing that can change.
bool HoldsImmutablesOnly(PyObject* cont_) {
    if (!PyDict_CheckExact(cont_)) return false;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(cont_, &pos, &k, &v))
        if (!IsImmutablePlain(k, kPlainDepth) || !IsImmutablePlain(v, kPlainDepth)) return false;
    return true;
}

nb::object DictCopy(PyObject* dict_) {
    PyObject* d = PyDict_Copy(dict_);
    if (d == nullptr) throw nb::python_error();
    return nb::steal(d);
}

// A container's dump alone, in the tuple of a transport form's payload dump; none after a report.
nb::object ContainerDump(nb::handle cont_, bool bTreatAsUserError_) {
    nb::object dump = _SerDes::SerializeObject(cont_, bTreatAsUserError_);
    return native::IsNone(dump) ? dump : nb::object(nb::make_tuple(dump));
}

// The dump of a message's payload in a transport form: its container's alone when it may travel
// so. In a message that travels itself (`bTravels_`), a container that holds immutable plain values
// only travels as its copy instead: what the receiver gets from it is what the load of its dump
// would give it, a dictionary of its own with equal keys and values, and nothing that the
// sender can change afterwards reaches it. Nothing can fail on that way, so nothing is reported.
nb::object PayloadDump(PyObject* pld_, bool bTreatAsUserError_, bool bTravels_) {
    if (g_payload.cls != nullptr && Py_TYPE(pld_) == g_payload.cls) {
        if (nb::object cont = g_payload.container(pld_); cont.is_valid()) {
            if (bTravels_ && HoldsImmutablesOnly(cont.ptr())) {
                nb::object copy = DictCopy(cont.ptr());
                PyObject* dump = PyTuple_New(1);
                if (dump == nullptr) throw nb::python_error();
                PyTuple_SET_ITEM(dump, 0, copy.release().ptr());
                return nb::steal(dump);
            }
            if (_IsPlainContainer(cont)) return ContainerDump(cont, bTreatAsUserError_);
        }
    }
    return _SerDes::SerializeObject(pld_, bTreatAsUserError_);
}

bool IsContainerCopy(PyObject* dump_) { return IsContainerDump(dump_) && PyDict_CheckExact(PyTuple_GET_ITEM(dump_, 0)); }

// The dump that a transport form holds of the payload dump `dump_` of a travelling message: a
// container's copy becomes its container's dump, as if the form had been made at the send.
nb::object FormDump(nb::handle dump_, bool bTreatAsUserError_) {
    if (IsContainerCopy(dump_.ptr())) return ContainerDump(PyTuple_GET_ITEM(dump_.ptr(), 0), bTreatAsUserError_);
    return nb::borrow(dump_);
}

// The receiver's own container from a payload dump that holds a container's copy: the copy
// itself when the caller hands the dump over (`bHandedOver_`) and no one else holds the dump or
// the copy, else a copy of it.
nb::object OwnContainer(PyObject* dump_, bool bHandedOver_) {
    PyObject* copy = PyTuple_GET_ITEM(dump_, 0);
    if (bHandedOver_ && Py_REFCNT(dump_) == 1 && Py_REFCNT(copy) == 1) return nb::borrow(copy);
    return DictCopy(copy);
}

// The receiver's own payload from a transport form's payload dump (handed over by the caller with
// `bHandedOver_`); none after a report.
nb::object PayloadOfDump(PyObject* dump_, bool bTreatAsUserError_, bool bHandedOver_) {
    if (!IsContainerDump(dump_)) return _SerDes::DeserializeData(dump_, bTreatAsUserError_);
    PyObject* inner = PyTuple_GET_ITEM(dump_, 0);
    nb::object cont = IsContainerCopy(dump_) ? OwnContainer(dump_, bHandedOver_)
                                               : _SerDes::DeserializeData(inner, bTreatAsUserError_);
    if (native::IsNone(cont)) return cont;
    try {
        return g_payload.build(cont);
    } catch (nb::python_error& e) {
        _SerDes::ReportLoadFailure(e, bTreatAsUserError_);
    }
    return nb::none();
}

// Rebuilds a message by `t_` from its compact values, a failure reported as a dump that cannot be
// loaded is reported; none then.
nb::object Build(const _MsgTravel& t_, PyObject* const* values_, bool bTreatAsUserError_) {
    try {
        return t_.build(values_);
    } catch (nb::python_error& e) {
        _SerDes::ReportLoadFailure(e, bTreatAsUserError_);
    } catch (const std::exception& e) {  // a value of the wrong type for its field
        PyErr_SetString(PyExc_TypeError, e.what());
        nb::python_error err;
        _SerDes::ReportLoadFailure(err, bTreatAsUserError_);
    }
    return nb::none();
}

}  // namespace

void _RegisterPayloadTravel(const _PayloadTravel& travel_) { g_payload = travel_; }

_Kugigat* _OwnPayloadOf(nb::handle pld_, bool& isOwn_) {
    _Kugigat* k = nullptr;
    isOwn_ = g_payload.cls != nullptr && g_payload.framework != nullptr && pld_.is_valid() &&
             Py_TYPE(pld_.ptr()) == g_payload.cls && g_payload.framework(pld_, k);
    return isOwn_ ? k : nullptr;
}

void _DetachMarshaledContainer(nb::handle pld_) {
    if (native::IsNone(pld_)) return;
    if (g_payload.cls != nullptr && Py_TYPE(pld_.ptr()) == g_payload.cls) {
        g_payload.detachMarshaled(pld_);
        return;
    }
    if (native::IsInstanceOf(pld_, native::IXPayloadClass()) &&
        native::Truth(nb::getattr(pld_, TVK_ATTR_NAME("isMarshalingRequired"))))
        nb::getattr(pld_, TVK_ATTR_NAME("DetachContainer"))();
}

bool _IsPlainContainer(nb::handle cont_) {
    return cont_.is_valid() && Py_TYPE(cont_.ptr()) == &PyDict_Type && IsPlain(cont_.ptr(), kPlainDepth);
}

void _RegisterMsgTravel(_EMsgTravelMark mark_, const _MsgTravel& travel_) {
    const long m = static_cast<long>(mark_);
    if (m >= 1 && m < kMarkEnd) g_travel[m] = travel_;
}

nb::object _DumpMessage(nb::handle msg_, bool bTreatAsUserError_) {
    if (const long m = msg_.is_valid() ? MarkOf(Py_TYPE(msg_.ptr())) : 0; m != 0) {
        if (nb::object form = g_travel[m].values(msg_, kDumpLead); form.is_valid()) {
            PyTuple_SET_ITEM(form.ptr(), 0, PyLong_FromLong(m));  // a small integer: never fails
            return _SerDes::SerializeObject(form, bTreatAsUserError_);
        }
    }
    return _SerDes::SerializeObject(msg_, bTreatAsUserError_);
}

nb::object _LoadMessage(nb::handle data_, bool bTreatAsUserError_) {
    nb::object loaded = _SerDes::DeserializeData(data_, bTreatAsUserError_);
    const _MsgTravel* t = TravelOfForm(loaded.ptr(), kDumpLead);
    if (t == nullptr) return loaded;
    return Build(*t, &PyTuple_GET_ITEM(loaded.ptr(), kDumpLead), bTreatAsUserError_);
}

nb::object _DumpPayloadInTransit(nb::handle pld_, bool bTreatAsUserError_) {
    return PayloadDump(pld_.ptr(), bTreatAsUserError_, true);
}

nb::object _LoadPayloadInTransit(nb::object dump_, bool bTreatAsUserError_) {
    return PayloadOfDump(dump_.ptr(), bTreatAsUserError_, true);
}

bool _IsContainerCopy(nb::handle dump_) { return dump_.is_valid() && IsContainerCopy(dump_.ptr()); }

nb::object _PackMessage(nb::handle msg_, bool bTreatAsUserError_, nb::handle pldDump_) {
    const long m = msg_.is_valid() ? MarkOf(Py_TYPE(msg_.ptr())) : 0;
    nb::object form = m != 0 ? g_travel[m].values(msg_, kFormLead) : nb::object();
    if (!form.is_valid()) return _DumpMessage(msg_, bTreatAsUserError_);
    PyObject* t = form.ptr();
    PyTuple_SET_ITEM(t, 0, PyLong_FromLong(m));  // a small integer: never fails
    PyObject* pld = PyTuple_GET_ITEM(t, kFormLead + kPayloadValue);
    if (pld == Py_None) {
        PyTuple_SET_ITEM(t, 1, Py_NewRef(Py_None));
        return form;
    }
    // The payload travels as its own dump, out of the values that the receivers share.
    nb::object dump = pldDump_.is_valid() ? FormDump(pldDump_, bTreatAsUserError_) : PayloadDump(pld, bTreatAsUserError_, false);
    if (native::IsNone(dump)) return nb::none();
    PyTuple_SET_ITEM(t, 1, dump.release().ptr());
    PyTuple_SET_ITEM(t, kFormLead + kPayloadValue, Py_NewRef(Py_None));
    Py_DECREF(pld);
    return form;
}

nb::object _UnpackMessage(nb::handle form_, bool bTreatAsUserError_) {
    const _MsgTravel* t = form_.is_valid() ? TravelOfForm(form_.ptr(), kFormLead) : nullptr;
    if (t == nullptr) return _LoadMessage(form_, bTreatAsUserError_);
    PyObject* const* values = &PyTuple_GET_ITEM(form_.ptr(), kFormLead);
    PyObject* pldDump = PyTuple_GET_ITEM(form_.ptr(), 1);
    if (pldDump == Py_None) return Build(*t, values, bTreatAsUserError_);
    // The receiver's own copy of the payload, in its place among the values.
    nb::object pld = PayloadOfDump(pldDump, bTreatAsUserError_, false);
    if (native::IsNone(pld)) return nb::none();
    std::vector<PyObject*> own(values, values + t->size);
    own[kPayloadValue] = pld.ptr();
    return Build(*t, own.data(), bTreatAsUserError_);
}

std::optional<bool> OptBoolFromPy(nb::handle v_) {
    if (native::IsNone(v_)) return std::nullopt;
    return native::Truth(v_);
}

// =============================================================================================
// _IDezezadHeader
// =============================================================================================
namespace {
template <class E>
bool DontCare(_IDezezadHeader& h_, _MsgID (_IDezezadHeader::*field_)(), E dontCare_) {
    if (h_.isValid() != std::optional<bool>(true)) return false;
    return (h_.*field_)().isDontCare(dontCare_);
}
}  // namespace

bool _IDezezadHeader::isDontCareCluster() {
    return DontCare(*this, &_IDezezadHeader::clusterID, _EMessageCluster::eCDontCare);
}
bool _IDezezadHeader::isDontCareLabel() { return DontCare(*this, &_IDezezadHeader::labelID, _EMessageLabel::eLDontCare); }
bool _IDezezadHeader::isDontCareReceiver() {
    return DontCare(*this, &_IDezezadHeader::receiverID, _EMessagePeer::ePDontCare);
}

_IDezezadHeader* _IDezezadHeader::FromPython(nb::handle obj_) {
    return native::NativeOf<_IDezezadHeader>(obj_);
}
// =============================================================================================
// _AppPayload
// =============================================================================================
namespace {
// A query of an application's payload, read by its name as the application's class defines it.
nb::object Ask(nb::handle payld_, nb::handle name_) { return nb::getattr(payld_, name_); }
}  // namespace

_AppPayload::_AppPayload(nb::handle obj_) {
    if (native::IsNone(obj_)) return;
    this->obj_ = nb::borrow(obj_);
    if ((k_ = _Kugigat::FromPython(obj_)) != nullptr) {
        kind_ = Kind::eFramework;
        return;
    }
    bool own = false;
    k_ = _OwnPayloadOf(obj_, own);
    kind_ = own ? Kind::eOwn : Kind::eApplication;
}

bool _AppPayload::isValidPayload() const {
    switch (kind_) {
        case Kind::eNone: return false;
        case Kind::eFramework: return k_->isValidPayload();
        case Kind::eOwn: return k_ != nullptr;
        case Kind::eApplication: break;
    }
    return native::IsInstanceOf(obj_, native::IPayloadClass()) &&
           native::Truth(Ask(obj_, TVK_ATTR_NAME("isValidPayload")));
}

long long _AppPayload::numParameters() const {
    switch (kind_) {
        case Kind::eNone: return 0;
        case Kind::eFramework: return k_->numParameters();
        case Kind::eOwn:
            if (k_ == nullptr) return 0;
            try {
                return k_->numParameters();
            } catch (nb::python_error& e) {
                if (!e.matches(PyExc_Exception)) throw;
                return 0;  // a container that refuses its size counts none, as the class answers
            }
        case Kind::eApplication: break;
    }
    long long n = 0;
    int overflow = 0;
    nb::object v = Ask(obj_, TVK_ATTR_NAME("numParameters"));
    return msgid::IntValue(v, n, overflow) ? n : 0;
}

bool _AppPayload::TravelsInDump() const {
    switch (kind_) {
        case Kind::eNone: return false;
        case Kind::eFramework:
        case Kind::eOwn: return k_ != nullptr && k_->isMarshalingRequired().value_or(false);
        case Kind::eApplication: break;
    }
    return native::Truth(Ask(obj_, TVK_ATTR_NAME("isMarshalingRequired"))) &&
           !native::Truth(Ask(obj_, TVK_ATTR_NAME("isCustomMarshalingRequired")));
}

// =============================================================================================
// _IDezezad
// =============================================================================================
template <typename Q>
std::optional<bool> _IDezezad::Kind(Q query_, const char* name_, _EKind kind_) {
    std::optional<bool> valid = isValid();
    if (valid != std::optional<bool>(true)) return valid;
    if (std::optional<bool> byValues = _KindByValues(kind_)) return byValues;
    nb::object h = header();
    if (_IDezezadHeader* hdr = _IDezezadHeader::FromPython(h)) return (hdr->*query_)();
    if (native::IsNone(h)) return std::nullopt;
    return OptBoolFromPy(h.attr(name_));
}

std::optional<bool> _IDezezad::isZunMsg() {
    return Kind(&_IDezezadHeader::isZunMsgHeader, "isZunMsgHeader", _EKind::eZun);
}
std::optional<bool> _IDezezad::isFwMsg() { return Kind(&_IDezezadHeader::isFwMsgHeader, "isFwMsgHeader", _EKind::eFw); }
std::optional<bool> _IDezezad::isInternalMsg() {
    return Kind(&_IDezezadHeader::isInternalMsg, "isInternalMsg", _EKind::eInternal);
}
std::optional<bool> _IDezezad::isBroadcastMsg() {
    return Kind(&_IDezezadHeader::isBroadcastMsg, "isBroadcastMsg", _EKind::eBroadcast);
}

_IDezezad* _IDezezad::FromPython(nb::handle obj_) {
    return native::NativeOf<_IDezezad>(obj_);
}

}  // namespace tarvikrte
