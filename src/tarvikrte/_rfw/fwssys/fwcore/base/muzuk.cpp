#include "tarvikrte/_rfw/fwssys/fwcore/base/muzuk.hpp"

#include <nanobind/stl/string.h>
#include <optional>
#include <stdexcept>
#include <string>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// The class lives for the whole process (never released, so nothing is decref'd at exit).
PyObject* g_cls = nullptr;

constexpr const char* kCidSlot = "_CallableSignature__cid";

// Imported on the first signature check of a callback: it costs much to import, and only the
// callbacks that a task hands over with a message filter, or that an application checks, need it.
native::HostRef g_inspect{native::HostRef::kOnFirstUse, "inspect"};
nb::handle Inspect() { return g_inspect(); }

// The class, bound by the module face when it is first read (built on `inspect`).
native::HostRef g_classAttr{native::HostRef::kOnFirstUse, MUZUK_MODULE, "_CallableSignature"};

bool IsMethod(nb::handle callable_) { return native::IsPyMethod(callable_); }
bool IsPlainFunction(nb::handle callable_) { return native::IsPyFunction(callable_); }

bool IsHostCallable(nb::handle obj_) { return PyCallable_Check(obj_.ptr()) == 1; }

// Whether the kind is `kind_`, as the member test `property_` of the enumeration answers it; any
// other object is asked for that test through the host (and fails there when it has none).
using PID = _EPredefinedCallableID;

bool KindIs(nb::handle callableID_, PID kind_, const char* property_) {
    if (std::optional<PID> k = native::MemberOf<PID>(callableID_))
        return *k == kind_;
    return Truth(callableID_.attr(property_));
}

// Host comparison `a_ <op> b_`; its errors pass to the caller.
bool Compare(nb::handle a_, nb::handle b_, int op_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), op_);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// The kinds whose check asks only that the host find the callback's signature: any number of
// parameters will do.
bool TakesAnyParameters(PID kind_) {
    return kind_ == PID::eSetupXtbl || kind_ == PID::eRunXtbl || kind_ == PID::eXProcessTgt;
}

// Whether a plain function's own attributes hold none of the names the host's signature look-up
// follows before it reads the function's code: a wrapped function, a signature of its own, a
// partial method. Functions carry none of them on their class.
bool HasNoSignatureRedirect(PyObject* fn_) {
    PyObject* dict = reinterpret_cast<PyFunctionObject*>(fn_)->func_dict;
    if (dict == nullptr) return true;
    for (nb::handle name : {TVK_ATTR_NAME("__wrapped__"), TVK_ATTR_NAME("__signature__"), TVK_ATTR_NAME("_partialmethod")}) {
        int has = PyDict_Contains(dict, name.ptr());
        if (has < 0) throw nb::python_error();
        if (has == 1) return false;
    }
    return true;
}

// Whether the host's signature look-up of `callable_` is known to succeed, so that it need not run
// (it runs much host code, on every child a parent makes): a plain function without a redirect,
// or a method bound to one that has a first parameter to bind. Any other callable is left to it.
bool SignatureSurelyFound(nb::handle callable_) {
    PyObject* fn = callable_.ptr();
    bool bound = Py_IS_TYPE(fn, &PyMethod_Type);
    if (bound) fn = PyMethod_GET_FUNCTION(fn);
    if (!Py_IS_TYPE(fn, &PyFunction_Type) || !HasNoSignatureRedirect(fn)) return false;
    if (!bound) return true;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(fn));
    return code->co_argcount > 0 || (code->co_flags & CO_VARARGS) != 0;
}

nb::object Text(_EGilado id_) {
    std::string text = GetText(id_);
    return nb::str(text.data(), text.size());
}

nb::object ParameterCount(nb::handle self_) { return nb::int_(nb::len(nb::object(self_.attr("parameters")))); }

// The number of parameters a predefined kind requires: one for the message callbacks.
long long RequiredParamsCount(nb::handle callableID_) {
    return KindIs(callableID_, PID::eProcExtMsg, "isProcessExternalMessage") ||
                   KindIs(callableID_, PID::eProcIntMsg, "isProcessInternalMessage")
               ? 1
               : 0;
}

}  // namespace

void _CallableSignature::_SetClass(nb::handle cls_) {
    Py_XINCREF(cls_.ptr());
    g_cls = cls_.ptr();
}

nb::handle _CallableSignature::Class() {
    if (g_cls == nullptr) (void)g_classAttr();
    if (g_cls == nullptr) throw std::runtime_error("_CallableSignature used before its module was loaded");
    return g_cls;
}

void _CallableSignature::Init(nb::handle self_, nb::handle parameters_, nb::handle returnAnnotation_,
                              nb::handle validateParameters_) {
    nb::setattr(self_, kCidSlot, nb::none());
    nb::dict kw;
    kw["return_annotation"] = returnAnnotation_;
    kw["__validate_parameters__"] = validateParameters_;
    Inspect().attr("Signature").attr("__init__")(self_, parameters_, **kw);
}

nb::object _CallableSignature::callableID(nb::handle self_) {
    // The slot is unset only on an instance whose constructor never ran.
    PyObject* v = PyObject_GetAttrString(self_.ptr(), kCidSlot);
    if (v == nullptr) {
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(v);
}

nb::object _CallableSignature::ToStr(nb::handle self_) {
    nb::object params = Inspect().attr("Signature").attr("__str__")(self_);
    nb::object cid = callableID(self_);
    // Without a kind there is no name to put first; the parameter list still renders.
    if (cid.is_none()) return params;
    return FormatText(_EGilado::eCallableSignature_ToString_01, _GetCompactName(cid), params);
}

bool _CallableSignature::IsCallback(nb::handle callable_, bool bCheckOnMethodOrFunc_) {
    bool res = IsHostCallable(callable_);
    if (bCheckOnMethodOrFunc_) res = IsMethod(callable_) || IsPlainFunction(callable_);
    return res;
}

bool _CallableSignature::IsFunction(nb::handle callable_) {
    return IsHostCallable(callable_) && IsPlainFunction(callable_);
}

bool _CallableSignature::IsInstanceMethod(nb::handle callable_) {
    return IsHostCallable(callable_) && IsMethod(callable_);
}

bool _CallableSignature::IsSignatureMatchingRunExecutableCallback(nb::handle callable_, bool bDoLogOnError_) {
    return CheckSignature(PID::eRunXtbl, callable_, bDoLogOnError_);
}
bool _CallableSignature::IsSignatureMatchingSetupExecutableCallback(nb::handle callable_, bool bDoLogOnError_) {
    return CheckSignature(PID::eSetupXtbl, callable_, bDoLogOnError_);
}
bool _CallableSignature::IsSignatureMatchingTearDownExecutableCallback(nb::handle callable_, bool bDoLogOnError_) {
    return CheckSignature(PID::eTearDownXtbl, callable_, bDoLogOnError_);
}
bool _CallableSignature::IsSignatureMatchingProcessExternalMessageCallback(nb::handle callable_, bool bDoLogOnError_) {
    return CheckSignature(PID::eProcExtMsg, callable_, bDoLogOnError_);
}
bool _CallableSignature::IsSignatureMatchingProcessInternalMessageCallback(nb::handle callable_, bool bDoLogOnError_) {
    return CheckSignature(PID::eProcIntMsg, callable_, bDoLogOnError_);
}
bool _CallableSignature::IsSignatureMatchingXProcessTargetCallback(nb::handle callable_, bool bDoLogOnError_) {
    return CheckSignature(PID::eXProcessTgt, callable_, bDoLogOnError_);
}

bool _CallableSignature::CheckSignature(_EPredefinedCallableID callableID_, nb::handle callable_,
                                        bool bDoLogOnError_) {
    return CheckSignature(native::ToPy(callableID_), callable_, bDoLogOnError_);
}

bool _CallableSignature::CheckSignature(nb::handle callableID_, nb::handle callable_, bool bDoLogOnError_) {
    std::optional<PID> kind = native::MemberOf<PID>(callableID_);
    if (kind && TakesAnyParameters(*kind) && SignatureSurelyFound(callable_)) return true;
    bool res = false;
    {
        nb::object inst = _CreateInstance(callableID_, callable_, true);
        res = !inst.is_none() && _CheckSignature(inst);
    }  // the record is dropped right here
    if (!res && bDoLogOnError_) _DoLogError(callableID_, callable_, true);
    return res;
}

bool _CallableSignature::CheckSignatureParamsCount(nb::handle callable_, nb::handle minPosParamsCount_,
                                                   bool bIgnoreTail_, bool bDoLogOnError_) {
    nb::object dontCare = native::ToPy(PID::eDontCare);
    bool res = false;
    {
        nb::object inst = _CreateInstance(dontCare, callable_, false);
        res = !inst.is_none() && _CheckSignatureParamsCount(inst, minPosParamsCount_, bIgnoreTail_);
    }
    if (!res && bDoLogOnError_) _DoLogError(dontCare, callable_, false);
    return res;
}

bool _CallableSignature::_IsParamOptional(nb::handle param_) {
    nb::handle paramCls = Inspect().attr("Parameter");
    int isParam = PyObject_IsInstance(param_.ptr(), paramCls.ptr());
    if (isParam < 0) throw nb::python_error();
    if (isParam == 0) return false;
    nb::object kind = param_.attr("kind");
    if (Compare(kind, paramCls.attr("VAR_POSITIONAL"), Py_EQ)) return true;
    if (Compare(kind, paramCls.attr("VAR_KEYWORD"), Py_EQ)) return true;
    // The marker is a class: identity is its equality, and a default whose comparison is not a
    // truth value (an array, say) cannot break the test.
    return !param_.attr("default").is(paramCls.attr("empty"));
}

nb::object _CallableSignature::_CreateInstance(nb::handle callableID_, nb::handle callable_,
                                               bool bCheckOnMethodOrFunc_) {
    if (!IsCallback(callable_, bCheckOnMethodOrFunc_)) return nb::none();
    nb::handle cls = Class();
    nb::object rec = cls.attr("from_callable")(callable_);
    int isOurs = PyObject_IsInstance(rec.ptr(), cls.ptr());
    if (isOurs < 0) throw nb::python_error();
    if (isOurs == 0) return nb::none();
    nb::setattr(rec, kCidSlot, callableID_);
    return rec;
}

void _CallableSignature::_DoLogError(nb::handle callableID_, nb::handle callable_, bool bCheckOnMethodOrFunc_) {
    nb::object msg;
    if (KindIs(callableID_, PID::eDontCare, "isDontCare") || !IsCallback(callable_, bCheckOnMethodOrFunc_)) {
        msg = FormatText(_EGilado::eLogMsg_CallableSignature_TID_006, native::TextOf(callable_));
    } else {
        nb::object context, expectedSig;
        auto pick = [&](_EGilado ctx_, _EGilado sig_) {
            context = Text(ctx_);
            expectedSig = Text(sig_);
        };
        using G = _EGilado;
        if (KindIs(callableID_, PID::eSetupXtbl, "isSetupExecutable"))
            pick(G::eLogMsg_CallableSignature_TID_001, G::eLogMsg_CallableSignature_TID_010);
        else if (KindIs(callableID_, PID::eTearDownXtbl, "isTearDownExecutable"))
            pick(G::eLogMsg_CallableSignature_TID_002, G::eLogMsg_CallableSignature_TID_009);
        else if (KindIs(callableID_, PID::eRunXtbl, "isRunExecutable"))
            pick(G::eLogMsg_CallableSignature_TID_003, G::eLogMsg_CallableSignature_TID_010);
        else if (KindIs(callableID_, PID::eProcExtMsg, "isProcessExternalMessage"))
            pick(G::eLogMsg_CallableSignature_TID_004, G::eLogMsg_CallableSignature_TID_011);
        else if (KindIs(callableID_, PID::eProcIntMsg, "isProcessInternalMessage"))
            pick(G::eLogMsg_CallableSignature_TID_005, G::eLogMsg_CallableSignature_TID_011);
        else if (KindIs(callableID_, PID::eXProcessTgt, "isXProcessTarget"))
            pick(G::eLogMsg_CallableSignature_TID_012, G::eLogMsg_CallableSignature_TID_013);
        else {
            context = nb::str(std::string(_CommonDefines::_STR_EMPTY).c_str());
            expectedSig = context;
        }
        nb::object callbackType = Text(IsMethod(callable_) ? G::eLogMsg_CallableSignature_TID_007
                                                           : G::eLogMsg_CallableSignature_TID_008);
        msg = FormatText(G::eLogMsg_CallableSignature_TID_014, callbackType, context, native::TextOf(callable_), expectedSig);
    }
    gofeze::_LogErrorEC(_EFwErrorCode::UE_00034, gofeze::MsgArg(nb::handle(msg)));
}

nb::object _CallableSignature::_GetParameter(nb::handle self_, nb::handle idx_) {
    nb::object zero = nb::int_(0);
    if (Compare(idx_, zero, Py_LT) || !Compare(idx_, ParameterCount(self_), Py_LT)) return nb::none();
    long long counter = 0;
    for (nb::handle param : self_.attr("parameters").attr("values")()) {
        if (Compare(nb::int_(counter), idx_, Py_EQ)) return nb::borrow(param);
        ++counter;
    }
    return nb::none();
}

bool _CallableSignature::_CheckSignature(nb::handle self_) {
    nb::object cid = callableID(self_);
    if (KindIs(cid, PID::eDontCare, "isDontCare")) return true;

    const long long required = RequiredParamsCount(cid);
    const long long count = static_cast<long long>(nb::len(nb::object(self_.attr("parameters"))));
    if (count < required) return false;
    if (KindIs(cid, PID::eSetupXtbl, "isSetupExecutable") || KindIs(cid, PID::eRunXtbl, "isRunExecutable") ||
        KindIs(cid, PID::eXProcessTgt, "isXProcessTarget"))
        return true;
    if (count == required) return true;
    // Only the first surplus parameter decides; later ones are not looked at.
    return _IsParamOptional(_GetParameter(self_, nb::int_(required)));
}

bool _CallableSignature::_CheckSignatureParamsCount(nb::handle self_, nb::handle minPosParamsCount_,
                                                    bool bIgnoreTail_) {
    if (Compare(minPosParamsCount_, nb::int_(0), Py_LT)) return true;
    nb::object count = ParameterCount(self_);
    if (Compare(count, minPosParamsCount_, Py_LT)) return false;
    if (bIgnoreTail_ || Compare(count, minPosParamsCount_, Py_EQ)) return true;
    // Only the first surplus parameter decides; later ones are not looked at.
    return _IsParamOptional(_GetParameter(self_, minPosParamsCount_));
}

}  // namespace tarvikrte
