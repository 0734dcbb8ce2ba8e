#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

#include <string>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"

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

nb::handle _AddRebuild(nb::module_& m_, newfunc new_, int extCode_) {
    // The type keeps the name it is made with for its life, which is the process's.
    auto* name = new std::string(nb::cast<std::string>(m_.attr("__name__")) + "._Rebuild");
    PyType_Slot slots[] = {{Py_tp_new, reinterpret_cast<void*>(new_)}, {0, nullptr}};
    PyType_Spec spec{name->c_str(), 0, 0, Py_TPFLAGS_DEFAULT, slots};
    nb::object cls = nb::steal(PyType_FromSpec(&spec));
    if (!cls.is_valid()) throw nb::python_error();
    m_.attr("_Rebuild") = cls;
    // With an extension code, a dump names the class by that code and its loading finds the class
    // in the host's extension cache instead of importing the module and looking the name up on
    // every load. A code or name already taken (by another library in this process) leaves the
    // dump naming the class by module and name: slower, the same rebuild.
    if (extCode_ > 0) {
        try {
            nb::module_::import_("copyreg").attr("add_extension")(m_.attr("__name__"), "_Rebuild", extCode_);
        } catch (nb::python_error&) {
        }
    }
    return cls.release();  // the module keeps it; the faces keep it too, for the life of the process
}

void _RegisterReduce(nb::module_& m_, nb::handle cls_, PyMethodDef* def_) {
    nb::object name = m_.attr("__name__");
    nb::object f = nb::steal(PyCFunction_NewEx(def_, m_.ptr(), name.ptr()));
    if (!f.is_valid()) throw nb::python_error();
    nb::module_::import_("copyreg").attr("pickle")(cls_, f);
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
bool DontCare(_IDezezadHeader& h_, nb::object (_IDezezadHeader::*field_)(), E dontCare_) {
    if (h_.isValid() != std::optional<bool>(true)) return false;
    nb::object v = (h_.*field_)();
    return msgid::IsDontCare(v, dontCare_);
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
// _IDezezad
// =============================================================================================
template <typename Q>
std::optional<bool> _IDezezad::Kind(Q query_, const char* name_) {
    std::optional<bool> valid = isValid();
    if (valid != std::optional<bool>(true)) return valid;
    nb::object h = header();
    if (_IDezezadHeader* hdr = _IDezezadHeader::FromPython(h)) return (hdr->*query_)();
    if (native::IsNone(h)) return std::nullopt;
    return OptBoolFromPy(h.attr(name_));
}

std::optional<bool> _IDezezad::isZunMsg() { return Kind(&_IDezezadHeader::isZunMsgHeader, "isZunMsgHeader"); }
std::optional<bool> _IDezezad::isFwMsg() { return Kind(&_IDezezadHeader::isFwMsgHeader, "isFwMsgHeader"); }
std::optional<bool> _IDezezad::isInternalMsg() { return Kind(&_IDezezadHeader::isInternalMsg, "isInternalMsg"); }
std::optional<bool> _IDezezad::isBroadcastMsg() { return Kind(&_IDezezadHeader::isBroadcastMsg, "isBroadcastMsg"); }

_IDezezad* _IDezezad::FromPython(nb::handle obj_) {
    return native::NativeOf<_IDezezad>(obj_);
}

}  // namespace tarvikrte
