#include "tarvikrte/_rfw/fwssys/fwcore/base/gevasek.hpp"

#include <nanobind/stl/string.h>
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// Host facilities, each looked up once. `argparse` and `gettext` on the first parser: they cost much
// to import, and only the parsing of start options needs them, which an application does once.
native::HostRef g_sys{"sys"};
native::HostRef g_argumentParser{native::HostRef::kOnFirstUse, "argparse", "ArgumentParser"};
native::HostRef g_argumentError{native::HostRef::kOnFirstUse, "argparse", "ArgumentError"};
native::HostRef g_gettext{native::HostRef::kOnFirstUse, "gettext", "gettext"};

// Read at each use: an application may replace the stream.
nb::object StdErr() { return g_sys().attr("stderr"); }

}  // namespace

native::StateRef<_Gevasek::State> _Gevasek::StateOf(nb::handle self_) {
    native::StateRef<State> st = native::FindState<State>(self_);
    if (!st) throw nb::type_error("_Gevasek: the parser was not constructed");
    return st;
}

void _Gevasek::Init(nb::handle self_, const Options& opts_) {
    // The fields exist before the host parser is initialised: it may already call back.
    nb::object state = nb::cast(State{});
    native::SetState(self_, state);
    native::StateRef<State> st = StateOf(self_);
    st->c = 0;
    st->m = nb::none();
    st->bX = opts_.bExitOnError_;

    nb::dict kw;
    kw["prog"] = OrNone(opts_.prog_);
    kw["usage"] = OrNone(opts_.usage_);
    kw["description"] = OrNone(opts_.description_);
    kw["epilog"] = OrNone(opts_.epilog_);
    kw["parents"] = OrNone(opts_.parents_);
    kw["formatter_class"] = OrNone(opts_.formatterClass_);
    kw["prefix_chars"] = OrNone(opts_.prefixChars_);
    kw["fromfile_prefix_chars"] = OrNone(opts_.fromfilePrefixChars_);
    kw["argument_default"] = OrNone(opts_.argumentDefault_);
    kw["conflict_handler"] = OrNone(opts_.conflictHandler_);
    kw["add_help"] = nb::bool_(opts_.bAddHelp_);
    kw["allow_abbrev"] = nb::bool_(opts_.bAllowAbbrev_);
    // `exit_on_error` exists since host version 3.9.
    if (_SystemInfo::_IsPythonVersionCompatible(3, 9)) kw["exit_on_error"] = nb::bool_(opts_.bExitOnError_);

    g_argumentParser().attr("__init__")(self_, **kw);
}

native::Seam<_Gevasek::ClassBuilder>& _Gevasek::_ClassBuilderSeam() {
    static auto* s = new native::Seam<ClassBuilder>();  // never destroyed
    return *s;
}

nb::object _Gevasek::_New(const Options& opts_) {
    ClassBuilder build = _ClassBuilderSeam().Get();
    if (build == nullptr) throw std::runtime_error("the parser class is not built: its module is not loaded");
    // Through the class's constructor, so that what `opts_` leaves out (null handles) gets the
    // class's defaults.
    nb::dict kw = native::GivenKeywords({{"prog_", opts_.prog_},
                                         {"usage_", opts_.usage_},
                                         {"description_", opts_.description_},
                                         {"epilog_", opts_.epilog_},
                                         {"parents_", opts_.parents_},
                                         {"formatterClass_", opts_.formatterClass_},
                                         {"prefixChars_", opts_.prefixChars_},
                                         {"fromfilePrefixChars_", opts_.fromfilePrefixChars_},
                                         {"argumentDefault_", opts_.argumentDefault_},
                                         {"conflictHandler_", opts_.conflictHandler_}});
    kw["bAddHelp_"] = nb::bool_(opts_.bAddHelp_);
    kw["bAllowAbbrev_"] = nb::bool_(opts_.bAllowAbbrev_);
    kw["bExitOnError_"] = nb::bool_(opts_.bExitOnError_);
    return build()(**kw);
}

bool _Gevasek::isErrorFree(nb::handle self_) { return StateOf(self_)->c < 1; }

nb::object _Gevasek::errorMessage(nb::handle self_) { return StateOf(self_)->m; }

long long _Gevasek::errorCount(nb::handle self_) { return StateOf(self_)->c; }

nb::object _Gevasek::GetUsage(nb::handle self_) { return self_.attr("format_usage")(); }

nb::object _Gevasek::GetHelp(nb::handle self_) { return self_.attr("format_help")(); }

void _Gevasek::AddArgument(nb::handle self_, nb::args args_, nb::kwargs kwargs_) {
    self_.attr("add_argument")(*args_, **kwargs_);
}

nb::object _Gevasek::Parse(nb::handle self_, nb::handle args_, nb::handle namespace_) {
    nb::object ns = OrNone(namespace_);
    if (ns.is_none()) ns = nb::type<_ParsedNamespace>()();

    nb::handle argumentError = g_argumentError();
    try {
        return self_.attr("parse_args")(nb::arg("args") = OrNone(args_), nb::arg("namespace") = ns);
    } catch (nb::python_error& e) {
        if (!e.matches(argumentError)) throw;
        native::StateRef<State> st = StateOf(self_);
        st->c += 1;
        st->m = nb::str(e.value());
        return ns;
    }
}

void _Gevasek::ClearError(nb::handle self_) {
    native::StateRef<State> st = StateOf(self_);
    st->c = 0;
    st->m = nb::none();
}

void _Gevasek::error(nb::handle self_, nb::handle message_) {
    native::StateRef<State> st = StateOf(self_);
    st->c += 1;

    nb::dict fields;
    fields["prog"] = self_.attr("prog");
    fields["message"] = OrNone(message_);
    nb::object fmt = g_gettext()("%(prog)s: error: %(message)s\n");
    st->m = nb::steal(PyNumber_Remainder(fmt.ptr(), fields.ptr()));
    if (!st->m.is_valid()) {
        st->m = nb::none();
        throw nb::python_error();
    }

    if (!st->bX) {
        PyErr_SetObject(PyExc_Exception, st->m.ptr());
        throw nb::python_error();
    }
    self_.attr("print_usage")(StdErr());
    self_.attr("exit")(2, st->m);
}

void _Gevasek::exit(nb::handle self_, nb::handle status_, nb::handle message_) {
    nb::object message = OrNone(message_);
    if (Truth(message)) self_.attr("_print_message")(message, StdErr());
    if (StateOf(self_)->bX) g_sys().attr("exit")(OrNone(status_));
}

}  // namespace tarvikrte
