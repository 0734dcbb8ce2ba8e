#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_native/epoch.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <cstdint>
#include <string>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;


// getattr(obj_, name_, None): only a missing attribute gives the default.
nb::object GetAttrOrNone(nb::handle obj_, nb::handle name_) {
    PyObject* v = PyObject_GetAttr(obj_.ptr(), name_.ptr());
    if (v != nullptr) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::none();
}

nb::object Text(_EGilado id_) {
    std::string text = GetText(id_);
    return nb::str(text.data(), text.size());
}

// The name of the host's call-operator method, from the text database.
nb::object CallOperatorName() { return Text(_EGilado::eMisc_Shared_Builtin_FuncName_Call); }

void Report(EC errCode_) { tomvar::_LogOEC(true, errCode_); }

// The warning about a method name that a function or bound method does not need.
void WarnIgnoredMethodName(nb::handle methodName_) {
    nb::object msg = Text(_EGilado::eLogMsg_CallableIF_TID_004).attr("format")(nb::str(methodName_));
    tomvar::_LogWarning(native::Utf8Of(msg));
}

_Sotuf::Spec Accepted(_ECIFSpecType st_, nb::handle s_, nb::handle f_, nb::handle fn_) {
    _Sotuf::Spec spec;
    spec.st = st_;
    spec.s = nb::borrow(s_);
    spec.f = nb::borrow(f_);
    spec.fn = nb::borrow(fn_);
    return spec;
}

_Sotuf::Spec Refused() { return {}; }

// Host truth of `a_ != b_`; its errors pass to the caller.
bool Differs(const nb::object& a_, const nb::object& b_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_NE);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

Py_hash_t HashOf(nb::handle obj_) {
    Py_hash_t h = PyObject_Hash(obj_.ptr());
    if (h == -1 && PyErr_Occurred()) throw nb::python_error();
    return h;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Evaluation of a callback spec
// -------------------------------------------------------------------------------------------------

_Sotuf::Spec _Sotuf::_EvaluateSpec(nb::handle ifsource_, nb::handle methodName_, bool bThrowx_, bool bWarn_) {
    nb::object source = ifsource_.is_valid() ? nb::borrow(ifsource_) : nb::none();
    nb::object methodName = methodName_.is_valid() ? nb::borrow(methodName_) : nb::none();

    // 1. An existing wrapper: accepted when valid, refused silently otherwise; the method name
    //    is not examined.
    //    A wrapper whose constructor never ran counts as invalid.
    if (nb::isinstance<_Sotuf>(source)) {
        const _Sotuf* other = FromPython(source);
        if (other == nullptr || !other->isValid()) return Refused();
        return Accepted(_ECIFSpecType::eByCallableIF, source, nb::none(), nb::none());
    }
    // 2. No source.
    if (source.is_none()) {
        if (bThrowx_) Report(EC::FE_00072);
        return Refused();
    }
    // 3. A method name that is no text is always reported.
    if (!methodName.is_none() && !IsStr(methodName)) {
        Report(EC::FE_00073);
        return Refused();
    }
    // 4. A plain function or a bound method needs no method name.
    const bool bFunction = native::IsPyFunction(source);
    if (bFunction || native::IsPyMethod(source)) {
        if (!methodName.is_none() && bWarn_) WarnIgnoredMethodName(methodName);
        nb::object name = source.attr("__name__");
        if (bFunction) return Accepted(_ECIFSpecType::eByFunction, source, source, name);
        return Accepted(_ECIFSpecType::eByInstanceMethod, source.attr("__self__"), source, name);
    }
    // 5. A source and the name of one of its attributes.
    if (!methodName.is_none()) {
        if (IsStr(source)) {
            // A module name: only an already loaded module is used, never imported here.
            nb::handle modules = PySys_GetObject("modules");  // borrowed
            if (!modules.is_valid()) throw nb::type_error("sys.modules is gone");
            int loaded = PySequence_Contains(modules.ptr(), source.ptr());
            if (loaded < 0) throw nb::python_error();
            if (loaded == 0) {
                if (bThrowx_) Report(EC::FE_00074);
                return Refused();
            }
            source = modules[source];
        }
        nb::object attr = GetAttrOrNone(source, methodName);
        bool bFunction = !attr.is_none() && native::IsPyFunction(attr);
        if (attr.is_none() || (!bFunction && !native::IsPyMethod(attr))) {
            if (bThrowx_) Report(EC::FE_00075);
            return Refused();
        }
        nb::object name = nb::str(methodName);
        if (bFunction) {
            if (native::IsPyModule(source)) return Accepted(_ECIFSpecType::eByModuleFunction, source, attr, name);
            if (native::IsPyClass(source)) return Accepted(_ECIFSpecType::eByStaticMethod, source, attr, name);
            Report(EC::FE_00076);
            return Refused();
        }
        if (native::IsPyClass(source)) return Accepted(_ECIFSpecType::eByStaticMethod, source, attr, name);
        return Accepted(_ECIFSpecType::eByInstanceMethod, source, attr, name);
    }
    // 6. A callable class or a callable object, given alone.
    if (PyCallable_Check(source.ptr()) == 1) {
        nb::object callName = CallOperatorName();
        if (!GetAttrOrNone(source, callName).is_none()) {
            if (native::IsPyClass(source)) return Accepted(_ECIFSpecType::eByCallableClass, source, source, source.attr("__name__"));
            return Accepted(_ECIFSpecType::eByCallableInstance, source, source, callName);
        }
    }
    // 7. Nothing to call.
    if (bThrowx_) Report(EC::FE_00077);
    return Refused();
}

bool _Sotuf::IsValidCallableSpec(nb::handle ifsource_, nb::handle methodName_, bool bThrowx_, bool bWarn_) {
    return _EvaluateSpec(ifsource_, methodName_, bThrowx_, bWarn_).st != _ECIFSpecType::eInvalid;
}

_ECIFSpecType _Sotuf::GetCallableSpecType(nb::handle ifsource_, nb::handle methodName_, bool bThrowx_, bool bWarn_) {
    return _EvaluateSpec(ifsource_, methodName_, bThrowx_, bWarn_).st;
}

_SotufPtr _Sotuf::CreateInstance(nb::handle ifsource_, nb::handle methodName_, bool bWarn_) {
    auto res = std::make_shared<_Sotuf>(ifsource_, methodName_, false, bWarn_);
    if (!res->isValid()) return nullptr;
    return res;
}

_Sotuf* _Sotuf::FromPython(nb::handle obj_) {
    if (!obj_.is_valid()) return nullptr;
    _Sotuf* out = nullptr;
    if (nb::isinstance<_Sotuf>(obj_) && nb::inst_ready(obj_)) out = nb::inst_ptr<_Sotuf>(obj_);
    return out;
}

// -------------------------------------------------------------------------------------------------
// Construction and lifetime
// -------------------------------------------------------------------------------------------------

_Sotuf::_Sotuf(nb::handle ifsource_, nb::handle methodName_, bool bThrowx_, bool bWarn_, nb::handle cloneBy_) {
    if (!cloneBy_.is_valid() || cloneBy_.is_none()) {
        Spec spec = _EvaluateSpec(ifsource_, methodName_, bThrowx_, bWarn_);
        if (spec.st == _ECIFSpecType::eInvalid) return;
        if (spec.st == _ECIFSpecType::eByCallableIF) {
            // The wrapper in the source position lends its kind and fields.
            CopyFrom(*FromPython(spec.s));
            return;
        }
        Store(spec);
        return;
    }
    CloneFrom(FromPython(cloneBy_));
}

_Sotuf::_Sotuf(const _Sotuf* cloneBy_) { CloneFrom(cloneBy_); }

_Sotuf::_Sotuf(const Spec& knownSpec_) { Store(knownSpec_); }

void _Sotuf::CloneFrom(const _Sotuf* cloneBy_) {
    if (cloneBy_ != nullptr && cloneBy_->isValid()) {
        CopyFrom(*cloneBy_);
        return;
    }
    CleanUp();
    Report(EC::FE_00070);
}

_Sotuf::~_Sotuf() { _ReleaseOwnPyRefs({&f_, &s_, &fn_}); }

void _Sotuf::Store(const Spec& spec_) {
    f_ = spec_.f;
    s_ = spec_.s;
    st_ = spec_.st;
    fn_ = spec_.fn;
}

void _Sotuf::CopyFrom(const _Sotuf& other_) {
    f_ = other_.f_;
    s_ = other_.s_;
    fn_ = other_.fn_;
    st_ = other_.st_;
}

void _Sotuf::_CleanUp() {
    f_ = nb::none();
    s_ = nb::none();
    st_.reset();
    fn_ = nb::none();
    native::BumpDispatchAgentEpoch(this);  // a target with this callback is no longer valid
}

_SotufPtr _Sotuf::Clone() const {
    if (!isValid()) return nullptr;
    auto res = std::shared_ptr<_Sotuf>(new _Sotuf(this));
    if (!res->isValid()) {
        res->CleanUp();
        return nullptr;
    }
    return res;
}

// -------------------------------------------------------------------------------------------------
// Comparison, hash, call
// -------------------------------------------------------------------------------------------------

bool _Sotuf::NotEqual(const _Sotuf& other_) const {
    // All four comparisons are made; the results are combined without a short cut.
    bool bF = Differs(f_, other_.f_);
    bool bS = Differs(s_, other_.s_);
    bool bFn = Differs(fn_, other_.fn_);
    bool bSt = Differs(SpecTypeObject(), other_.SpecTypeObject());
    return bF | bS | bFn | bSt;
}

std::optional<Py_hash_t> _Sotuf::Hash() const {
    if (!isValid()) return std::nullopt;
    // Machine-word addition, wrapping on overflow (done unsigned: signed overflow is undefined).
    nb::object kind = SpecTypeObject();
    std::uint64_t sum = 0;
    for (nb::handle h : {nb::handle(f_), nb::handle(s_), nb::handle(kind), nb::handle(fn_)})
        sum += static_cast<std::uint64_t>(HashOf(h));
    nb::object total = nb::steal(PyLong_FromLongLong(static_cast<long long>(sum)));
    if (!total.is_valid()) throw nb::python_error();
    return HashOf(total);
}

nb::object _Sotuf::Call(nb::args args_, nb::kwargs kwargs_) const {
    native::GilAcquire gil;
    if (!st_.has_value()) {
        Report(EC::FE_00071);
        return nb::none();
    }
    if (f_.is_none()) {
        Report(EC::FE_00562);
        return nb::none();
    }
    if (*st_ == _ECIFSpecType::eByCallableClass) {
        // The first positional argument is the instance of the class that is called.
        nb::object inst = nb::len(args_) > 0 ? nb::borrow(args_[0]) : nb::none();
        int isInst = PyObject_IsInstance(inst.ptr(), s_.ptr());
        if (isInst < 0) throw nb::python_error();
        if (isInst == 0) {
            Report(EC::FE_00931);
            return nb::none();
        }
        nb::object rest = nb::steal(PyTuple_GetSlice(args_.ptr(), 1, PyTuple_GET_SIZE(args_.ptr())));
        if (!rest.is_valid()) throw nb::python_error();
        return inst(*rest, **kwargs_);
    }
    return f_(*args_, **kwargs_);
}

// -------------------------------------------------------------------------------------------------
// Text form
// -------------------------------------------------------------------------------------------------

nb::object _Sotuf::SpecTypeObject() const {
    if (!st_.has_value()) return nb::none();
    return native::ToPy(*st_);
}

nb::object _Sotuf::_ToString(nb::args, nb::kwargs) {
    nb::object face = _PyFace();
    nb::object className = face.is_valid() ? nb::object(face.type().attr("__name__")) : nb::object(nb::str("_Sotuf"));
    // An invalid wrapper renders as its class and the refused kind.
    nb::object kind = native::FwCompactName(st_.value_or(_ECIFSpecType::eInvalid));
    nb::object res = Text(_EGilado::eMisc_Shared_FmtStr_005).attr("format")(className, kind);
    if (!fn_.is_none()) res = res + Text(_EGilado::eSotuf_ToString_01).attr("format")(fn_);
    return res;
}

// The parameter names are those Py_VISIT expects.
int _Sotuf::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(f_.ptr());
    Py_VISIT(s_.ptr());
    Py_VISIT(fn_.ptr());
    return 0;
}

void _Sotuf::Clear() {
    for (nb::object* o : {&f_, &s_, &fn_}) native::GcDrop(*o);
}

}  // namespace tarvikrte
