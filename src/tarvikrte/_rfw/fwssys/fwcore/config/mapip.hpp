#pragma once
// The start-up configuration (_Mapip): joins the start-up policy and the parsed start options and
// answers what the logging and IPC set-up ask of them (release mode, the silent framework log
// level, time stamps, highlighting and call stacks in log lines, the user and framework log
// levels). It holds no value of its own: every answer is read from the policy or the options when
// asked. Valid exactly while it holds the policy; built from an invalid policy or invalid options
// it releases itself at once and answers false or none to every query.
//
// Readers take the answers through _IMapip (the logging subsystem configuration, the log manager,
// and stand-ins in tests).
//
// Threads and the GIL: no lock; built once during the configuration phase and only read
// afterwards. Every query needs the GIL.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

class _ISatuvop;
class _Kugorun;

// What readers ask of a start-up configuration. A query may answer nothing (an empty optional)
// when the configuration holds a value of the wrong kind; the reader treats that as a mismatch.
class TARVIK_API _IMapip : public native::Interface {
public:
    // True while the configuration still holds its start-up policy.
    virtual bool _isValid() = 0;
    virtual std::optional<_ELogLevel> _fwLogLevel() = 0;
    virtual std::optional<_ELogLevel> _userLogLevel() = 0;
    // The release mode of the start-up policy.
    virtual std::optional<bool> _isReleaseModeEnabled() = 0;
    virtual bool _isSilentFwLogLevel() = 0;
    // On unless the start options disable them (false when the configuration is not valid).
    virtual bool _isLogTimestampEnabled() = 0;
    virtual bool _isLogCallstackEnabled() = 0;
    virtual bool _isLogHighlightingEnabled() = 0;
};

class TARVIK_API _Mapip : public _ProtHooks, public _IMapip {
public:
    // All three required. Never raises for a refused input: the configuration is then invalid.
    _Mapip(nb::handle ppass_, nb::handle satuvop_, nb::handle fwSOpt_);
    ~_Mapip() override;

    bool _isValid() override { return !native::IsNone(sup_); }
    std::optional<bool> _isReleaseModeEnabled() override;
    bool _isSilentFwLogLevel() override;
    bool _isLogTimestampEnabled() override;
    bool _isLogHighlightingEnabled() override;
    bool _isLogCallstackEnabled() override;
    bool _isUserSuppressFwWarningsEnabled();
    std::optional<_ELogLevel> _userLogLevel() override;
    std::optional<_ELogLevel> _fwLogLevel() override;

    // The policy and the options as stored (none once released).
    nb::object _sup() const { return native::OrNone(sup_); }
    nb::object _sopt() const { return native::OrNone(sopt_); }

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    std::shared_ptr<_ISatuvop> Policy() const;
    std::shared_ptr<_Kugorun> Options() const;

    nb::object sup_ = nb::none();
    nb::object sopt_ = nb::none();
};

}  // namespace tarvikrte
