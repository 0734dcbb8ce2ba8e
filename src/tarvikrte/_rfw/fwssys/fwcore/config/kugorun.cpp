#include "tarvikrte/_rfw/fwssys/fwcore/config/kugorun.hpp"

#include <mutex>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/gevasek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

// =============================================================================================
// _FwStartOptionSpec
// =============================================================================================

_FwStartOptionSpec::_FwStartOptionSpec(nb::handle name_, nb::handle default_, nb::handle help_, nb::handle bSupported_)
    : n_(native::OrNone(name_)),
      h_(native::OrNone(help_)),
      d_(native::OrNone(default_)),
      bS_(native::OrNone(bSupported_)),
      c_(nb::none()) {}

_FwStartOptionSpec::~_FwStartOptionSpec() { _ReleasePyRefs({&n_, &h_, &d_, &bS_, &c_}); }

int _FwStartOptionSpec::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names them
    for (const nb::object* f : {&n_, &h_, &d_, &bS_, &c_}) Py_VISIT(f->ptr());
    return 0;
}

void _FwStartOptionSpec::_GcClear() {
    for (nb::object* f : {&n_, &h_, &d_, &bS_, &c_}) native::GcDrop(*f);
}

// =============================================================================================
// The option tables and the parser of the process
// =============================================================================================
namespace {

struct OptionTexts {
    _EFwStartOptionID id;
    _EGilado name, help;
};
constexpr OptionTexts kOptions[] = {
    {_EFwStartOptionID::eUserLogLevel, _EGilado::eKugorun_ArgSpec_Name_UserLogLevel,
     _EGilado::eKugorun_ArgSpec_Help_UserLogLevel},
    {_EFwStartOptionID::eFwLogLevel, _EGilado::eKugorun_ArgSpec_Name_FwLogLevel,
     _EGilado::eKugorun_ArgSpec_Help_FwLogLevel},
    {_EFwStartOptionID::eDisableLogTimestamp, _EGilado::eKugorun_ArgSpec_Name_DisableLogTimestamp,
     _EGilado::eKugorun_ArgSpec_Help_DisableLogTimestamp},
    {_EFwStartOptionID::eDisableLogHighlighting, _EGilado::eKugorun_ArgSpec_Name_DisableLogHighlighting,
     _EGilado::eKugorun_ArgSpec_Help_DisableLogHighlighting},
    {_EFwStartOptionID::eDisableLogCallstack, _EGilado::eKugorun_ArgSpec_Name_DisableLogCallstack,
     _EGilado::eKugorun_ArgSpec_Help_DisableLogCallstack},
    {_EFwStartOptionID::eSuppressStartPreamble, _EGilado::eKugorun_ArgSpec_Name_SuppressStartPreamble,
     _EGilado::eKugorun_ArgSpec_Help_SuppressStartPreamble},
};

// The class-level fields of _Kugorun: none until built, then kept. Never destroyed; the Python
// objects are dropped when the interpreter exits.
struct ClassState {
    // Serialises the constructions of the fields below (each built once). GIL: a taker may hold it;
    // the wait releases it.
    native::RecursiveLock lock{native::LockRow::eOptionsClass};
    nb::object usage, parser, unsupported, specTable, nameTable;
};
ClassState& K() {
    static auto* s = new ClassState();
    return *s;
}

nb::object Get(const nb::object& o_) { return native::OrNone(o_); }
nb::object Key(_EFwStartOptionID id_) { return nb::int_(static_cast<int>(id_)); }

// A set-up failure of the start options: booked in the failure record and its fatal line printed.
void BookSetupFailure(_EFwErrorCode code_) {
    _LcFailure::CheckSetLcSetupFailure(native::ToPy(code_));
    kafura::_LogOEC(true, code_);
}

_FwStartOptionSpec* SpecOf(nb::handle spec_) {
    _FwStartOptionSpec* s = nullptr;
    return nb::try_cast<_FwStartOptionSpec*>(spec_, s) ? s : nullptr;
}

// Adds the description of one option; answers the option table, or none when no
// option-name table exists.
nb::object AddSpecification(_EFwStartOptionID optID_, bool bSupported_, _EGilado helpID_, nb::handle default_) {
    ClassState& k = K();
    if (IsNone(k.nameTable)) {
        BookSetupFailure(_EFwErrorCode::FE_LCSF_007);
        return nb::none();
    }
    nb::object dflt = native::OrNone(default_);
    if (std::optional<_EGilado> id = native::MemberOf<_EGilado>(dflt)) dflt = _Runuti::GetText(*id);
    nb::object name = nb::borrow(PyDict_GetItem(k.nameTable.ptr(), Key(optID_).ptr()));
    nb::object spec = nb::cast(new _FwStartOptionSpec(native::OrNone(name), dflt, _Runuti::GetText(helpID_),
                                                      nb::bool_(bSupported_)),
                               nb::rv_policy::take_ownership);
    if (IsNone(k.specTable)) k.specTable = nb::dict();
    k.specTable[Key(optID_)] = spec;
    return k.specTable;
}

// The permitted values of a level option: the words of its choices text.
void SetChoices(_EFwStartOptionID optID_, _EGilado choicesID_) {
    nb::object text = _Runuti::GetText(choicesID_);
    nb::object words = IsStr(text) ? text.attr("split")() : nb::object(nb::list());
    if (_FwStartOptionSpec* spec = SpecOf(K().specTable[Key(optID_)])) spec->setOptionChoices(words);
}

nb::object BuildTables() {
    ClassState& k = K();
    nb::dict names;
    for (const OptionTexts& o : kOptions) names[Key(o.id)] = _Runuti::GetText(o.name);
    k.nameTable = names;

    nb::object table = nb::none();
    for (const OptionTexts& o : kOptions) {
        nb::object dflt = nb::bool_(false);
        if (o.id == _EFwStartOptionID::eUserLogLevel) dflt = native::ToPy(_EGilado::eMisc_LogLevel_Info);
        if (o.id == _EFwStartOptionID::eFwLogLevel) dflt = native::ToPy(_EGilado::eMisc_LogLevel_Error);
        table = AddSpecification(o.id, true, o.help, dflt);
    }
    if (IsNone(table)) return table;

    SetChoices(_EFwStartOptionID::eUserLogLevel, _EGilado::eKugorun_ArgSpec_Choices_UserLogLevel);
    SetChoices(_EFwStartOptionID::eFwLogLevel, _EGilado::eKugorun_ArgSpec_Choices_FwLogLevel);

    nb::list unsupported;
    for (auto [key, spec] : nb::borrow<nb::dict>(table))
        if (_FwStartOptionSpec* s = SpecOf(spec); s && !native::Truth(s->isSupported()))
            unsupported.append(s->optionName());
    k.unsupported = nb::len(unsupported) > 0 ? nb::object(unsupported) : nb::none();
    return table;
}

// The parser of the process, built from the option table; false when it cannot be built.
bool BuildParser() {
    ClassState& k = K();
    nb::object prog = _Runuti::GetText(_EGilado::eKugorun_ParserProgName);
    if (IsNone(prog)) {
        BookSetupFailure(_EFwErrorCode::FE_LCSF_006);
        return false;
    }

    struct Definition {
        nb::object name;
        nb::dict kw;
    };
    std::vector<Definition> defs;
    nb::object table = _Kugorun::__GetOptionsSpecTable();
    if (IsNone(table)) return false;
    for (auto [key, specObj] : nb::borrow<nb::dict>(table)) {
        _FwStartOptionSpec* spec = SpecOf(specObj);
        if (spec == nullptr) continue;
        nb::object dflt = spec->optionDefault();
        _EGilado action = _EGilado::eMisc_PyParserArgAction_Store;
        if (native::IsBool(dflt))
            action = dflt.is(Py_True) ? _EGilado::eMisc_PyParserArgAction_StoreFalse
                                      : _EGilado::eMisc_PyParserArgAction_StoreTrue;
        Definition d{spec->optionName(), nb::dict()};
        d.kw["action"] = _Runuti::GetText(action);
        d.kw["default"] = dflt;
        d.kw["help"] = spec->optionHelp();
        if (!IsNone(spec->optionChoices())) d.kw["choices"] = spec->optionChoices();
        defs.push_back(std::move(d));
    }

    _Gevasek::Options opts;
    opts.prog_ = prog;
    opts.argumentDefault_ = nb::none();
    opts.bAddHelp_ = false;
    opts.bExitOnError_ = false;
    nb::object parser;
    try {
        parser = _Gevasek::_New(opts);
        // A parser that reports an error, or refuses an option definition (texts the database
        // could not serve), is no parser.
        if (_Gevasek::isErrorFree(parser))
            for (Definition& d : defs)
                _Gevasek::AddArgument(parser, nb::borrow<nb::args>(nb::make_tuple(d.name)),
                                      nb::borrow<nb::kwargs>(d.kw));
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        parser = nb::object();
    }
    if (!parser.is_valid() || !_Gevasek::isErrorFree(parser)) {
        BookSetupFailure(_EFwErrorCode::FE_LCSF_008);
        return false;
    }

    nb::object usage = _Gevasek::GetUsage(parser);
    if (!IsNone(k.unsupported)) {
        nb::object names = native::Str(_CommonDefines::_CHAR_SIGN_SPACE).attr("join")(k.unsupported);
        usage = FormatText(_EGilado::eLogMsg_Kugorun_TID_094, usage, names);
    }
    k.usage = usage;
    k.parser = parser;
    return true;
}

// The accepted items of an option list (stripped, up to the first that begins with "#"), or
// nothing when the list is refused (UE_00188, UE_00189).
std::optional<nb::list> AcceptOptions(nb::handle startOptions_) {
    nb::list accepted;
    if (IsNone(startOptions_)) return accepted;
    if (!PyList_Check(startOptions_.ptr())) {
        nb::object typeName = startOptions_.type().attr("__name__");
        kafura::_XLogErrorEC(native::ToPy(_EFwErrorCode::UE_00188),
                             FormatText(_EGilado::eLogMsg_Kugorun_TID_097, typeName));
        return std::nullopt;
    }
    const nb::str hash = native::Str(_CommonDefines::_CHAR_SIGN_HASH);
    // A copy of the items: the list stays the caller's, whatever the host calls below do.
    nb::list items = nb::steal<nb::list>(PySequence_List(startOptions_.ptr()));
    for (nb::handle item : items) {
        nb::object stripped = IsStr(item) ? item.attr("strip")() : nb::object();
        if (!stripped.is_valid() || nb::len(stripped) == 0) {
            kafura::_XLogErrorEC(native::ToPy(_EFwErrorCode::UE_00189),
                                 FormatText(_EGilado::eLogMsg_Kugorun_TID_098, startOptions_));
            return std::nullopt;
        }
        if (native::Truth(stripped.attr("startswith")(hash))) break;
        accepted.append(stripped);
    }
    return accepted;
}

// The parsed values of the accepted items, or none (UE_00190, UE_00191). The shared parser is
// error-free again afterwards.
nb::object ParseOptions(const nb::list& accepted_) {
    ClassState& k = K();
    nb::object parser = Get(k.parser);
    if (IsNone(parser) || !_Gevasek::isErrorFree(parser)) return nb::none();

    auto conclude = [&](nb::object result_) -> nb::object {
        nb::object optText = nb::len(accepted_) > 0 ? nb::object(native::Str(" ").attr("join")(accepted_))
                                                    : nb::object(native::Str(_CommonDefines::_CHAR_SIGN_DASH));
        if (!IsNone(result_) && _Gevasek::isErrorFree(parser)) return result_;
        nb::object msg;
        if (_Gevasek::isErrorFree(parser)) {
            msg = FormatText(_EGilado::eLogMsg_Kugorun_TID_093, optText, _Kugorun::_GetUsage());
        } else {
            msg = FormatText(_EGilado::eLogMsg_Kugorun_TID_096, optText, _Gevasek::errorMessage(parser),
                             _Kugorun::_GetUsage());
            _Gevasek::ClearError(parser);
        }
        kafura::_XLogErrorEC(native::ToPy(_EFwErrorCode::UE_00191), msg);
        return nb::none();
    };

    nb::object result = nb::none();
    try {
        result = _Gevasek::Parse(parser, accepted_, nb::none());
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) {
            // Not the parser's error (an interrupt, an exit): the conclusion still runs, then it
            // goes on.
            conclude(nb::none());
            throw;
        }
        nb::object err = nb::borrow(e.value());
        kafura::_XLogErrorEC(native::ToPy(_EFwErrorCode::UE_00190), FormatText(_EGilado::eLogMsg_Kugorun_TID_092, err));
    }
    return conclude(result);
}

}  // namespace

// =============================================================================================
// _Kugorun
// =============================================================================================

_Kugorun::_Kugorun(nb::handle ppass_, nb::handle startupPolicy_, nb::handle startOptions_)
    : _ProtHooks(ppass_), ao_(nb::none()), pns_(nb::none()) {
    {
        native::Hold lock(K().lock);
        if (IsNone(K().parser)) {
            if (IsNone(__GetOptionsSpecTable(startupPolicy_)) || !BuildParser()) {
                CleanUpByOwnerRequest(ppass_);
                return;
            }
        }
    }
    // The caller's items (their text operations may be the application's code): read without the
    // class lock.
    std::optional<nb::list> accepted = AcceptOptions(startOptions_);
    if (!accepted) {
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    nb::object parsed;
    {
        native::Hold lock(K().lock);
        parsed = ParseOptions(*accepted);
    }
    if (IsNone(parsed)) {
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    ao_ = std::move(*accepted);
    pns_ = std::move(parsed);
}

_Kugorun::~_Kugorun() { _ReleasePyRefs({&ao_, &pns_}); }

nb::object _Kugorun::Parsed(const char* dest_) const {
    if (!_isValid()) return nb::none();
    return nb::getattr(pns_, dest_, nb::none());
}

nb::object _Kugorun::_userLogLevel() const { return Parsed("log_level"); }
nb::object _Kugorun::_fwLogLevel() const { return Parsed("fw_log_level"); }
bool _Kugorun::_isLogTimestampDisabled() const { return native::Truth(Parsed("disable_log_timestamp")); }
bool _Kugorun::_isLogHighlightingDisabled() const { return native::Truth(Parsed("disable_log_highlighting")); }
bool _Kugorun::_isLogCallstackDisabled() const { return native::Truth(Parsed("disable_log_callstack")); }

bool _Kugorun::_isSuppressStartPreambleEnabled() const {
    if (!_isValid()) return false;
    if (_IsSilentFwLogLevel()) return true;
    return native::Truth(Parsed("suppress_start_preamble"));
}

bool _Kugorun::_IsFwLogLevelEnabled(nb::handle loglevl_) const {
    std::optional<_ELogLevel> level = DecodeLogLevel(_fwLogLevel());
    return level && IsEnclosing(*level, loglevl_);
}

bool _Kugorun::_IsSilentFwLogLevel() const {
    return _isValid() && !_IsFwLogLevelEnabled(native::ToPy(_ELogLevel::eWarning));
}

nb::object _Kugorun::_GetUsage() { return Get(K().usage); }
nb::object _Kugorun::_GetUnsupportedOptionsNameList() { return Get(K().unsupported); }
nb::object _Kugorun::_PARSER() { return Get(K().parser); }
nb::object _Kugorun::_ALL_OPT_SPEC_TABLE() { return Get(K().specTable); }
nb::object _Kugorun::_ALL_OPT_NAME_TABLE() { return Get(K().nameTable); }

nb::object _Kugorun::__GetOptionsSpecTable(nb::handle startupPolicy_) {
    ClassState& k = K();
    native::Hold lock(k.lock);
    if (!IsNone(k.specTable)) return k.specTable;
    std::shared_ptr<_ISatuvop> policy = _InterfaceOf<_ISatuvop>(startupPolicy_);
    if (!policy || !policy->isValid()) {
        BookSetupFailure(_EFwErrorCode::FE_LCSF_009);
        return nb::none();
    }
    return BuildTables();
}

nb::object _Kugorun::__GetOptionSpec(nb::handle optID_) {
    nb::object table = __GetOptionsSpecTable();
    std::optional<_EFwStartOptionID> id = native::MemberOf<_EFwStartOptionID>(optID_);
    if (IsNone(table) || !id) return nb::none();
    PyObject* spec = PyDict_GetItem(table.ptr(), Key(*id).ptr());
    return spec != nullptr ? nb::borrow(spec) : nb::none();
}

void _Kugorun::_ReleaseAtExit() {
    ClassState& k = K();
    native::Hold lock(k.lock, std::chrono::milliseconds(200));
    if (!lock.held()) return;  // a daemon thread is inside
    for (nb::object* f : {&k.usage, &k.parser, &k.unsupported, &k.specTable, &k.nameTable}) *f = nb::object();
}

void _Kugorun::_CleanUpByOwnerRequest() {
    if (!IsNone(ao_) && PyList_Check(ao_.ptr())) PyList_SetSlice(ao_.ptr(), 0, PyList_GET_SIZE(ao_.ptr()), nullptr);
    ao_ = nb::none();
    pns_ = nb::none();
}

nb::object _Kugorun::_ToString(nb::args, nb::kwargs) {
    return _isValid() ? nb::object(native::Str(_CommonDefines::_STR_EMPTY)) : nb::none();
}

int _Kugorun::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names them
    if (int r = _ProtState::_GcTraverse(visit, arg); r != 0) return r;
    Py_VISIT(ao_.ptr());
    Py_VISIT(pns_.ptr());
    return 0;
}

void _Kugorun::_GcClear() {
    _ProtState::_GcClear();
    native::GcDrop(ao_);
    native::GcDrop(pns_);
}

}  // namespace tarvikrte
