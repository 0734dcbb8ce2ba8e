#pragma once
// The start-up policy (_Satuvop): the first configuration object of a framework start. It fixes,
// once per start, whether release mode is on (always) and dev mode (never), the life-cycle scope the
// run aims at (the target scope) and the root directory of the runtime package.
//
// Two class-wide records live for the whole process: the default bit mask (release mode), set by
// the first construction, and the target scope, recorded by the first construction that finds the
// package root. A later policy whose current target scope differs from the recorded one reports
// FE_00901 and stays invalid. A policy is valid exactly while it holds its target scope; every
// query answers false or none for an invalid one.
//
// Readers that only need the policy's answers (the start options, the subsystem configurations,
// the log manager's stand-ins in tests) take them through _ISatuvop.
//
// Threads and the GIL: no lock; a policy is built once per start and only read afterwards. The
// construction needs the GIL, which also serialises the class-wide records.
#include <nanobind/nanobind.h>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// What readers ask of a start-up policy.
class TARVIK_API _ISatuvop : public native::Interface {
public:
    virtual bool _isReleaseModeEnabled() = 0;
    // True while the policy holds its target scope (constructed and not cleaned up).
    virtual bool isValid() = 0;
    // The absolute path of the runtime package's root directory (none while not valid).
    virtual nb::object _tarvikRootDir() const { return nb::none(); }
};

// The policy's flags (nested in _Satuvop in Python); release mode is bit 10.
#define TVK_ESUPFLAG_MEMBERS(X) X(ebfNone, 0) X(ebfRM, 1024)
TARVIK_DECLARE_ENUM(_ESUPFlag, unsigned, FwIntFlag, true, TVK_ESUPFLAG_MEMBERS)

class TARVIK_API _Satuvop : public _ProtHooks, public _ISatuvop {
public:
    using Mask = unsigned;

    // Never raises on a failed check: the policy is then invalid.
    explicit _Satuvop(nb::handle ppass_);
    ~_Satuvop() override;

    bool isValid() override { return ts_.has_value(); }
    bool _isReleaseModeEnabled() override;
    bool _isDevModeEnabled() const { return false; }
    std::optional<_ELcScope> _lcTargetScope() const { return ts_; }
    // The package root (none while invalid).
    nb::object _tarvikRootDir() const override;
    // The fields as stored (for the class's own face).
    std::optional<Mask> _bm() const { return bm_; }
    nb::object _rd() const;

    // The class-wide records: the default mask and the recorded target scope (nothing until set).
    static std::optional<Mask> _SUP_BM();
    static std::optional<_ELcScope> _SUP_TS();
    static void _SetSUP_TS(std::optional<_ELcScope> ts_);
    // Sets the default mask to release mode when it is not set yet.
    static void __CheckSetDefaultBM();

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

private:
    std::optional<Mask> bm_;
    std::optional<_ELcScope> ts_;
    std::optional<std::string> rd_;
};

// The mask operations of _ESUPFlag (Python objects, as the bit-mask operations take them).
struct TARVIK_API _SUPFlagOps {
    static bool _IsRMSet(nb::handle eSUPMask_);
    static nb::object _AddSUPFlag(nb::handle eSUPMask_, nb::handle eSUPFlag_);
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ESUPFlag)
