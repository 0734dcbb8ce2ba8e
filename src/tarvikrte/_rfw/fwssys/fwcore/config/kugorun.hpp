#pragma once
// Start options: the six options a framework start accepts (_EFwStartOptionID), their
// definitions (_FwStartOptionSpec) and the start-options object (_Kugorun) that accepts an
// option list, parses it with the process's one argument parser (_Gevasek, gevasek.hpp) and
// answers the start-up's questions about it.
//
// The option tables, the parser and its usage text are built once per process, by the first
// construction that gets that far, and kept until the interpreter exits. A refused construction
// reports why and leaves an invalid object that has released itself.
//
// Threads and the GIL: every operation needs the GIL. Constructions are serialised by one
// process-wide lock (its waits release the GIL): they build the shared tables and parser and share
// the parser's recorded-error state.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

#define TVK_EFWSTARTOPTIONID_MEMBERS(X)                                                   \
    X(eUserLogLevel, 0) X(eFwLogLevel, 1) X(eDisableLogTimestamp, 2) X(eDisableLogHighlighting, 3) \
    X(eDisableLogCallstack, 4) X(eSuppressStartPreamble, 5)
TARVIK_DECLARE_ENUM(_EFwStartOptionID, int, FwIntEnum, true, TVK_EFWSTARTOPTIONID_MEMBERS)

// How one option is described to the parser. Stores what it is given, unchecked.
class TARVIK_API _FwStartOptionSpec {
public:
    _FwStartOptionSpec(nb::handle name_, nb::handle default_, nb::handle help_, nb::handle bSupported_);
    ~_FwStartOptionSpec();
    _FwStartOptionSpec(const _FwStartOptionSpec&) = delete;
    _FwStartOptionSpec& operator=(const _FwStartOptionSpec&) = delete;

    nb::object optionName() const { return n_; }
    nb::object optionHelp() const { return h_; }
    nb::object optionDefault() const { return d_; }
    nb::object isSupported() const { return bS_; }
    void setIsSupported(nb::handle bSupported_) { bS_ = nb::borrow(bSupported_); }
    // The permitted values (none until set).
    nb::object optionChoices() const { return c_; }
    void setOptionChoices(nb::handle choices_) { c_ = nb::borrow(choices_); }

    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    nb::object n_, h_, d_, bS_, c_;
};

class TARVIK_API _Kugorun : public _ProtHooks {
public:
    // `startOptions_`: none or a list of option texts; the first item that begins with "#" ends
    // the options. Reports UE_00188 to UE_00191 for options it refuses, books FE_LCSF_006 to
    // FE_LCSF_009 when the tables or the parser cannot be built.
    _Kugorun(nb::handle ppass_, nb::handle startupPolicy_, nb::handle startOptions_);
    ~_Kugorun() override;

    bool _isValid() const { return !native::IsNone(pns_); }
    // The parsed values (none, or false for a switch, while not valid).
    nb::object _userLogLevel() const;
    nb::object _fwLogLevel() const;
    bool _isLogTimestampDisabled() const;
    bool _isLogHighlightingDisabled() const;
    bool _isLogCallstackDisabled() const;
    bool _isSuppressStartPreambleEnabled() const;
    bool _isUserSuppressFwWarningsEnabled() const { return false; }
    bool _isReleaseModeEnabled() const { return true; }
    // The accepted option list itself (none while not valid).
    nb::object _fwStartOptionsList() const { return native::OrNone(ao_); }
    // The parsed namespace (none while not valid).
    nb::object _pns() const { return native::OrNone(pns_); }

    // Level rules: the framework log level is silent when it does not enable warnings.
    bool _IsSilentFwLogLevel() const;
    bool _IsFwLogLevelEnabled(nb::handle loglevl_) const;

    // Class-level state (none until built).
    static nb::object _GetUsage();
    static nb::object _GetUnsupportedOptionsNameList();
    static nb::object _PARSER();
    static nb::object _ALL_OPT_SPEC_TABLE();
    static nb::object _ALL_OPT_NAME_TABLE();
    // The option table, built on the first call that has a valid start-up policy; none
    // (FE_LCSF_009 booked) while it cannot be built.
    static nb::object __GetOptionsSpecTable(nb::handle startupPolicy_ = nb::handle());
    // The option description of an _EFwStartOptionID member, or none.
    static nb::object __GetOptionSpec(nb::handle optID_);
    // Drops the class-level Python objects (interpreter exit).
    static void _ReleaseAtExit();

    // Empties the accepted list in place (whoever kept it sees an empty list) and drops both.
    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    nb::object Parsed(const char* dest_) const;

    nb::object ao_, pns_;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EFwStartOptionID)
