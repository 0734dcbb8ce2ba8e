// Python face of the command-line parser wrapper: _Gevasek on the host's ArgumentParser, and
// _ParsedNamespace.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/gevasek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// The host's parser and what the class takes from it, bound when one of these names is first
// read: argparse and gettext cost much to import, and only the start options need a parser.
void BindParserClass(nb::handle m) {
    nb::module_ argparse = nb::module_::import_("argparse");
    nb::object gettext = nb::module_::import_("gettext").attr("gettext");
    // Bound by another thread meanwhile (the imports release the GIL): keep that class.
    if (PyDict_GetItemString(PyModule_GetDict(m.ptr()), "_Gevasek") != nullptr) return;
    nb::setattr(m, "_PyHelpFormatter", argparse.attr("HelpFormatter"));
    nb::setattr(m, "_PyArgumentError", argparse.attr("ArgumentError"));
    nb::setattr(m, "_PyArgumentParser", argparse.attr("ArgumentParser"));
    nb::setattr(m, "_", gettext);

    nb::object defaultParents = m.attr("_Gevasek__DEFAULT_PARENTS");
    nb::handle override_ = _OverrideDecorator();

    native::PyClass(m, "_Gevasek", nb::handle(m.attr("_PyArgumentParser")))
        .Method(
            "__init__",
            [](nb::handle self, nb::handle prog_, nb::handle usage_, nb::handle description_, nb::handle epilog_,
               nb::handle parents_, nb::handle formatterClass_, nb::handle prefixChars_,
               nb::handle fromfilePrefixChars_, nb::handle argumentDefault_, nb::handle conflictHandler_,
               Truthy bAddHelp_, Truthy bAllowAbbrev_, Truthy bExitOnError_) {
                _Gevasek::Options o;
                o.prog_ = prog_;
                o.usage_ = usage_;
                o.description_ = description_;
                o.epilog_ = epilog_;
                o.parents_ = parents_;
                o.formatterClass_ = formatterClass_;
                o.prefixChars_ = prefixChars_;
                o.fromfilePrefixChars_ = fromfilePrefixChars_;
                o.argumentDefault_ = argumentDefault_;
                o.conflictHandler_ = conflictHandler_;
                o.bAddHelp_ = bAddHelp_;
                o.bAllowAbbrev_ = bAllowAbbrev_;
                o.bExitOnError_ = bExitOnError_;
                _Gevasek::Init(self, o);
            },
            Arg("prog_") = nb::none(), Arg("usage_") = nb::none(), Arg("description_") = nb::none(),
            Arg("epilog_") = nb::none(), Arg("parents_") = defaultParents,
            Arg("formatterClass_") = nb::object(argparse.attr("HelpFormatter")), Arg("prefixChars_") = nb::str("-"),
            Arg("fromfilePrefixChars_") = nb::none(), Arg("argumentDefault_") = nb::none(),
            Arg("conflictHandler_") = nb::str("error"), Arg("bAddHelp_") = false, Arg("bAllowAbbrev_") = false,
            Arg("bExitOnError_") = false)
        .Property("isErrorFree", [](nb::handle self) { return _Gevasek::isErrorFree(self); })
        .Property("errorMessage", [](nb::handle self) { return _Gevasek::errorMessage(self); })
        .Property("_Gevasek__c", [](nb::handle self) { return _Gevasek::errorCount(self); })
        .Method("GetUsage", [](nb::handle self) { return _Gevasek::GetUsage(self); })
        .Method("GetHelp", [](nb::handle self) { return _Gevasek::GetHelp(self); })
        .Method("AddArgument",
                [](nb::handle self, nb::args args_, nb::kwargs kwargs_) { _Gevasek::AddArgument(self, args_, kwargs_); })
        .Method("Parse",
                [](nb::handle self, nb::handle args_, nb::handle namespace_) {
                    return _Gevasek::Parse(self, args_, namespace_);
                },
                Arg("args_") = nb::none(), Arg("namespace_") = nb::none())
        .Method("ClearError", [](nb::handle self) { _Gevasek::ClearError(self); })
        .DecoratedMethod(
            "error", override_, [](nb::handle self, nb::handle message) { _Gevasek::error(self, message); },
            nb::arg("message").none())
        .DecoratedMethod(
            "exit", override_,
            [](nb::handle self, nb::handle status, nb::handle message) { _Gevasek::exit(self, status, message); },
            nb::arg("status").none() = 0, nb::arg("message").none() = nb::none())
        .Finish();
}

}  // namespace

TARVIK_MODULE(gevasek, m) {
    nb::module_::import_(SIDALIR_MODULE);  // binds the `override` the parser's operations carry
    m.attr("sys") = nb::module_::import_("sys");

    nb::class_<_ParsedNamespace>(m, "_ParsedNamespace", nb::dynamic_attr()).def(nb::init<>());
    using State = _Gevasek::State;
    native::GcClass<State>(m, "_GevasekState");

    // The default of `parents_`: one empty list for the class, only ever read.
    m.attr("_Gevasek__DEFAULT_PARENTS") = nb::list();

    native::LazyAttributes(m, {"_PyHelpFormatter", "_PyArgumentError", "_PyArgumentParser", "_", "_Gevasek"},
                           &BindParserClass);
    // C++ callers (the start options) reach the class through the same first look-up.
    _Gevasek::_ClassBuilderSeam().Register(
        []() -> nb::object { return nb::module_::import_(GEVASEK_MODULE).attr("_Gevasek"); });
}
