// Python face of the callback signature checks: _EPredefinedCallableID and _CallableSignature
// (a subclass of the host's inspect.Signature).
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/muzuk.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using CS = _CallableSignature;
using PID = _EPredefinedCallableID;

// Flags are taken by their truth value, as the host does.
void BindPredefinedCallableID(nb::module_& m) {
    nb::object cls = native::BindEnum<PID>(m);
    native::AddMemberTests<PID>(cls, {{"isDontCare", PID::eDontCare},
                                     {"isSetupExecutable", PID::eSetupXtbl},
                                     {"isTearDownExecutable", PID::eTearDownXtbl},
                                     {"isRunExecutable", PID::eRunXtbl},
                                     {"isProcessExternalMessage", PID::eProcExtMsg},
                                     {"isProcessInternalMessage", PID::eProcIntMsg},
                                     {"isXProcessTarget", PID::eXProcessTgt}});
    native::AddProperty(cls, "compactName", nb::cpp_function(&_GetCompactName));
}

// One shortcut: (callable_, bDoLogOnError_=True).
template <bool (*F)(nb::handle, bool)>
nb::object Shortcut(const char* name) {
    return nb::cpp_function([](nb::handle callable_, Truthy bDoLogOnError_) { return F(callable_, bDoLogOnError_); },
                            nb::name(name), nb::arg("callable_").none(), nb::arg("bDoLogOnError_").none() = true);
}

// The host's introspection and the class built on it: bound when one of their names is first read
// (or the class first used from C++), since importing `inspect` costs much and only callback
// checks need it.
void BindSignatureClass(nb::handle m) {
    nb::module_ inspect = nb::module_::import_("inspect");
    // Bound by another thread meanwhile (the import releases the GIL): keep that class.
    if (PyDict_GetItemString(PyModule_GetDict(m.ptr()), "_CallableSignature") != nullptr) return;
    nb::setattr(m, "_PyIsFunction", inspect.attr("isfunction"));
    nb::setattr(m, "_PyIsMethod", inspect.attr("ismethod"));
    nb::setattr(m, "_PyParameter", inspect.attr("Parameter"));
    nb::setattr(m, "_PySignature", inspect.attr("Signature"));
    native::PyClass pc(m, "_CallableSignature", nb::handle(m.attr("_PySignature")));
    // The one field of the class's fixed field set (the host mangles it to _CallableSignature__cid).
    pc.Attr("__slots__", nb::make_tuple("__cid"));
    pc.Method(
          "__init__",
          [](nb::handle self, nb::handle parameters, nb::handle return_annotation, nb::handle validate) {
              CS::Init(self, parameters, return_annotation, validate);
          },
          Arg("parameters") = nb::none(), nb::kw_only(),
          Arg("return_annotation") = inspect.attr("Signature").attr("empty"),
          Arg("__validate_parameters__") = true)
        .Method("__str__", [](nb::handle self) { return CS::ToStr(self); })
        .Property("callableID", [](nb::handle self) { return CS::callableID(self); })
        .Static("IsCallback",
                [](nb::handle callable_, Truthy flag_) { return CS::IsCallback(callable_, flag_); },
                Arg("callable_"), Arg("bCheckOnMethodOrFunc_") = true)
        .Static("IsFunction", [](nb::handle callable_) { return CS::IsFunction(callable_); }, Arg("callable_"))
        .Static("IsInstanceMethod", [](nb::handle callable_) { return CS::IsInstanceMethod(callable_); },
                Arg("callable_"));
    auto addStatic = [&](const char* name, nb::object fn) {
        pc.Attr(name, native::PyClass::Builtin("staticmethod")(fn));
    };
    addStatic("IsSignatureMatchingRunExecutableCallback",
              Shortcut<&CS::IsSignatureMatchingRunExecutableCallback>("IsSignatureMatchingRunExecutableCallback"));
    addStatic("IsSignatureMatchingSetupExecutableCallback",
              Shortcut<&CS::IsSignatureMatchingSetupExecutableCallback>("IsSignatureMatchingSetupExecutableCallback"));
    addStatic("IsSignatureMatchingTearDownExecutableCallback",
              Shortcut<&CS::IsSignatureMatchingTearDownExecutableCallback>(
                  "IsSignatureMatchingTearDownExecutableCallback"));
    addStatic("IsSignatureMatchingProcessExternalMessageCallback",
              Shortcut<&CS::IsSignatureMatchingProcessExternalMessageCallback>(
                  "IsSignatureMatchingProcessExternalMessageCallback"));
    addStatic("IsSignatureMatchingProcessInternalMessageCallback",
              Shortcut<&CS::IsSignatureMatchingProcessInternalMessageCallback>(
                  "IsSignatureMatchingProcessInternalMessageCallback"));
    addStatic("IsSignatureMatchingXProcessTargetCallback",
              Shortcut<&CS::IsSignatureMatchingXProcessTargetCallback>("IsSignatureMatchingXProcessTargetCallback"));

    pc.Static(
          "CheckSignature",
          [](nb::handle callableID_, nb::handle callable_, Truthy bDoLogOnError_) {
              return CS::CheckSignature(callableID_, callable_, bDoLogOnError_);
          },
          Arg("callableID_"), Arg("callable_"), Arg("bDoLogOnError_") = true)
        .Static(
            "CheckSignatureParamsCount",
            [](nb::handle callable_, nb::handle minPosParamsCount_, Truthy bIgnoreTail_, Truthy bDoLogOnError_) {
                return CS::CheckSignatureParamsCount(callable_, minPosParamsCount_, bIgnoreTail_,
                                                     bDoLogOnError_);
            },
            Arg("callable_"), Arg("minPosParamsCount_"), Arg("bIgnoreTail_"), Arg("bDoLogOnError_") = false)
        // The class-private operations, under their mangled names.
        .Static("_CallableSignature__IsParamOptional", [](nb::handle param_) { return CS::_IsParamOptional(param_); },
                Arg("param_"))
        .Static(
            "_CallableSignature__CreateInstance",
            [](nb::handle callableID_, nb::handle callable_, Truthy flag_) {
                return CS::_CreateInstance(callableID_, callable_, flag_);
            },
            Arg("callableID_"), Arg("callable_"), Arg("bCheckOnMethodOrFunc_") = true)
        .Static(
            "_CallableSignature__DoLogError",
            [](nb::handle callableID_, nb::handle callable_, Truthy flag_) {
                CS::_DoLogError(callableID_, callable_, flag_);
            },
            Arg("callableID_"), Arg("callable_"), Arg("bCheckOnMethodOrFunc_") = true)
        .Method("_CallableSignature__GetParameter",
                [](nb::handle self, nb::handle idx_) { return CS::_GetParameter(self, idx_); }, Arg("idx_"))
        .Method("_CallableSignature__CheckSignature", [](nb::handle self) { return CS::_CheckSignature(self); })
        .Method(
            "_CallableSignature__CheckSignatureParamsCount",
            [](nb::handle self, nb::handle minPosParamsCount_, Truthy bIgnoreTail_) {
                return CS::_CheckSignatureParamsCount(self, minPosParamsCount_, bIgnoreTail_);
            },
            Arg("minPosParamsCount_"), Arg("bIgnoreTail_"));
    CS::_SetClass(pc.Finish());
}

}  // namespace

TARVIK_MODULE(muzuk, m) {
    nb::module_::import_(SIDALIR_MODULE);
    BindPredefinedCallableID(m);
    native::LazyAttributes(m, {"_PyIsFunction", "_PyIsMethod", "_PyParameter", "_PySignature", "_CallableSignature"},
                           &BindSignatureClass);
}
