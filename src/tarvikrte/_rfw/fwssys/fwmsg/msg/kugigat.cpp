#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"

#include <atomic>
#include <vector>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

PyObject* g_class = nullptr;  // the Python class; lives as long as the process

// The dictionary's own shallow copy (a derived dictionary type copies itself; the host's own
// dictionary is copied as its `copy` does it).
nb::object CopyOf(nb::handle dict_) {
    if (PyDict_CheckExact(dict_.ptr())) {
        PyObject* d = PyDict_Copy(dict_.ptr());
        if (d == nullptr) throw nb::python_error();
        return nb::steal(d);
    }
    return nb::getattr(dict_, TVK_ATTR_NAME("copy"))();
}

bool IsProtected(nb::handle obj_) {
    return nb::isinstance<_ProtAbsObject>(obj_) || nb::isinstance<_ProtAbsSlotsObject>(obj_);
}

}  // namespace

_Kugigat::_Kugigat() = default;

_Kugigat::~_Kugigat() { _ReleasePyRefs({&d_}); }

nb::handle _Kugigat::PyClass() { return g_class; }

void _Kugigat::_SetPyClass(nb::handle cls_) {
    if (g_class == nullptr) g_class = cls_.inc_ref().ptr();
}

namespace {
// A new instance of the Python class, its protocol state made (not yet constructed otherwise).
_PyOwned<_Kugigat> NewOfClass() {
    if (g_class == nullptr) throw nb::type_error("_Kugigat: the payload module is not loaded");
    auto* cls = reinterpret_cast<PyTypeObject*>(g_class);
    PyObject* self = cls->tp_new(cls, nb::tuple().ptr(), nullptr);
    if (self == nullptr) throw nb::python_error();
    const _PyOwned<_Kugigat> k = _PyOwned<_Kugigat>::Holding(nb::steal(self), nb::inst_ptr<_Kugigat>(self));
    _AOInitInstance<_Kugigat>(k.object());
    return k;
}
}  // namespace

_PyOwned<_Kugigat> _Kugigat::Create(nb::handle cont_, bool bShallowCopy_, bool bSkipSerDes_) {
    // Made as the class's construction makes it, without a call through Python: the object, its
    // protocol state, then the construction (the front end's IPayload.__init__ does nothing).
    const _PyOwned<_Kugigat> k = NewOfClass();
    k->_Construct(native::OrNone(cont_), bShallowCopy_, bSkipSerDes_);
    return k;
}

_PyOwned<_Kugigat> _Kugigat::Restore(nb::handle cont_, bool bMarshaled_) {
    const _PyOwned<_Kugigat> k = NewOfClass();
    // As _SetState restores the state (container, marshaling flag, not cleaned up).
    k->d_ = nb::borrow(cont_);
    k->bS_ = bMarshaled_;
    k->bOwned_ = true;
    return k;
}

_Kugigat* _Kugigat::FromPython(nb::handle obj_) {
    // A payload of the class itself, the common case, is told by one type comparison.
    if (g_class != nullptr && obj_.is_valid() && reinterpret_cast<PyObject*>(Py_TYPE(obj_.ptr())) == g_class)
        return nb::inst_ready(obj_) ? nb::inst_ptr<_Kugigat>(obj_) : nullptr;
    return native::NativeOf<_Kugigat>(obj_);
}

void _Kugigat::_Construct(nb::handle cont_, bool bShallowCopy_, bool bSkipSerDes_) {
    nb::object d;
    if (IsNone(cont_)) {
        d = nb::dict();
    } else if (IsDict(cont_)) {
        d = bShallowCopy_ ? CopyOf(cont_) : nb::borrow(cont_);
    } else {
        CleanUp();
        nb::object typeName = cont_.type().attr("__name__");
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00136,
                            gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Payload_TID_001, typeName))));
        return;
    }
    d_ = std::move(d);
    bS_ = !bSkipSerDes_;
}

long long _Kugigat::numParameters() const {
    if (d_.is_none()) return 0;
    const Py_ssize_t n = PyObject_Length(d_.ptr());  // a derived dictionary's own __len__ may raise
    if (n < 0) throw nb::python_error();
    return static_cast<long long>(n);
}

bool _Kugigat::IsIncludingParameter(nb::handle paramkey_) {
    if (d_.is_none()) return false;
    int r = PySequence_Contains(d_.ptr(), paramkey_.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::object _Kugigat::_GetParameter(nb::handle paramkey_, bool bRaiseExceptionOnKeyNotFound_) {
    nb::object res = nb::none();
    if (!d_.is_none()) {
        PyObject* v = PyObject_GetItem(d_.ptr(), paramkey_.ptr());
        if (v != nullptr) res = nb::steal(v);
        else if (PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
        else throw nb::python_error();
    }
    if (res.is_none() && bRaiseExceptionOnKeyNotFound_) {
        // The key's text form, safe from a key whose own conversion fails.
        nb::object text = FormatText(_EGilado::eLogMsg_Payload_TID_002, native::TextOf(paramkey_));
        PyErr_SetObject(PyExc_KeyError, text.ptr());
        throw nb::python_error();
    }
    return res;
}

bool _Kugigat::_AddParameter(nb::handle paramkey_, nb::handle paramval_, bool bOverwrite_) {
    if (d_.is_none()) return false;
    if (!bOverwrite_ && IsIncludingParameter(paramkey_)) return false;
    if (PyObject_SetItem(d_.ptr(), paramkey_.ptr(), paramval_.ptr()) != 0) throw nb::python_error();
    return true;
}

bool _Kugigat::_UpdateContainer(nb::handle dictParams_, bool bShallowCopy_, bool bOverwrite_) {
    if (d_.is_none() || !IsDict(dictParams_)) return false;
    const Py_ssize_t n = PyObject_Length(dictParams_.ptr());  // a derived dictionary's own __len__ may raise
    if (n < 0) throw nb::python_error();
    if (n == 0) return false;
    if (!bOverwrite_) {
        for (nb::handle key : nb::borrow<nb::dict>(dictParams_).keys())
            if (IsIncludingParameter(key)) return false;
    }
    nb::object source = bShallowCopy_ ? CopyOf(dictParams_) : nb::borrow(dictParams_);
    d_.attr("update")(source);
    return true;
}

nb::object _Kugigat::DetachContainer() {
    nb::object d = std::move(d_);
    d_ = nb::none();
    return d.is_valid() ? d : nb::none();
}

namespace {
// Whether the runtime's payload class defines a clean-up hook of its own in Python (one that is not
// the bound class's), found as the trampoline's look-up finds it and asked again only when the
// class has a new version: changing the class or a base of it gives it a new version tag. The tag
// and the answer are kept in one word (tag << 1 | answer; tag 0: not known yet).
std::atomic<unsigned long long> g_cleanUpHook{0};

bool ClassDefinesCleanUpHook() {
    auto* cls = reinterpret_cast<PyTypeObject*>(g_class);
    const bool bTagged = (cls->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) != 0 && cls->tp_version_tag != 0;
    const unsigned long long known = g_cleanUpHook.load(std::memory_order_acquire);
    if (bTagged && (known >> 1) == cls->tp_version_tag) return (known & 1ULL) != 0;
    PyObject* key = TVK_ATTR_NAME("_CleanUp").ptr();
    PyObject* mine = _PyType_Lookup(cls, key);  // borrowed; gives the class a version tag
    PyObject* inherited = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(nb::type<_Kugigat>().ptr()), key);
    const bool bDefines = mine != nullptr && mine != Py_None && mine != inherited;
    if ((cls->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) != 0 && cls->tp_version_tag != 0)
        g_cleanUpHook.store((static_cast<unsigned long long>(cls->tp_version_tag) << 1) | (bDefines ? 1ULL : 0ULL),
                            std::memory_order_release);
    return bDefines;
}

bool WithoutOwnAttributes(PyObject* obj_) {
    PyObject** d = _PyObject_GetDictPtr(obj_);
    return d == nullptr || *d == nullptr || PyDict_GET_SIZE(*d) == 0;
}
}  // namespace

void _Kugigat::_CleanUpDetached(nb::handle self_) {
    if (_bCleanedUp()) return;
    const bool bRuntimeClass =
        g_class != nullptr && self_.is_valid() && Py_TYPE(self_.ptr()) == reinterpret_cast<PyTypeObject*>(g_class);
    if (d_.is_none() && bRuntimeClass && WithoutOwnAttributes(self_.ptr()) && !ClassDefinesCleanUpHook()) {
        // What the protocol would do: mark it, then find only the bound class's hook, which
        // releases nothing without a container.
        _MarkCleanedUp();
        return;
    }
    _AOObject::CleanUp();
}

void _Kugigat::_CleanUp() {
    if (d_.is_none()) return;
    if (bS_ == std::optional<bool>(true) && bOwned_) {
        nb::object values = nb::steal(PySequence_List(d_.attr("values")().ptr()));
        if (!values.is_valid()) throw nb::python_error();
        for (nb::handle v : nb::borrow<nb::list>(values))
            if (_AOCommon::_IsProtocolObject(v) && !IsProtected(v)) _AOCommon::_CleanUpHeld(v);
        d_.attr("clear")();
    }
    d_ = nb::none();
    bS_.reset();
}

nb::object _Kugigat::_GetState() {
    return nb::make_tuple(d_, bS_ ? nb::object(nb::bool_(*bS_)) : nb::none(), _bCleanedUp());
}

void _Kugigat::_SetState(nb::handle state_) {
    if (!state_.is_valid() || !PyTuple_Check(state_.ptr()) || PyTuple_GET_SIZE(state_.ptr()) != 3)
        throw nb::type_error("_Kugigat: bad state");
    nb::tuple st = nb::borrow<nb::tuple>(state_);
    d_ = nb::borrow(st[0]);
    if (IsNone(st[1])) bS_.reset();
    else bS_ = native::Truth(st[1]);
    bOwned_ = true;
    if (native::Truth(st[2])) CleanUp();
}

int _Kugigat::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(d_.ptr());
    return 0;
}

void _Kugigat::Clear() { d_ = nb::none(); }

}  // namespace tarvikrte
