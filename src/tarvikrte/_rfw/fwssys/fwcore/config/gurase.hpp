#pragma once
// Subsystem configurations: the base of every subsystem configuration (_FwSSysConfigBase), the
// header format of log lines (_LogHeaderFormat), the logging subsystem's configuration
// (_SSConfigLogging) with its two header formats and its entity enumeration, the IPC subsystem's
// configuration (_SSConfigIPC) with its fixed cycle times and entity enumeration, and the
// supervisor (_SSConfigSupervisor) that owns the logging and IPC configurations of a start.
//
// The logging subsystem deputy reads a logging configuration through _ISSConfigLogging and its
// header formats through _ILogHeaderFormat, the IPC subsystem deputy an IPC configuration through
// _ISSConfigIPC; the classes here implement them, and tests hand the deputies stand-ins of the
// same interfaces. The configurations read the start-up policy and the
// start-up configuration through their interfaces (satuvop.hpp, mapip.hpp).
//
// Threads and the GIL: no locks; a configuration is built once during start-up, read afterwards
// and released once by its owner. Every operation needs the GIL and may raise
// (nb::python_error) where a start-up object it reads does.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

class _IMapip;
class _ISatuvop;

// The logging configuration entities, in the order the logging subsystem deputy installs them.
#define TVK_ELOGGINGCFGENTITY_MEMBERS(X) \
    X(eLogConfig__CI, 200)               \
    X(eKenuva__ReleaseModeStatus, 201)   \
    X(eZitomHighlighting__Set, 202)      \
    X(eFwZitomHeaderFormat__Set, 203)    \
    X(eUserZitomHeaderFormat__Set, 204)  \
    X(eGofeze__CleanUp, 205)             \
    X(eVLoggingImpl__CleanUp, 206)       \
    X(eLogUniqueID__Reset, 207)          \
    X(eLogConfig__Setup, 208)
TARVIK_DECLARE_ENUM(_ELoggingConfigEntityID, int, FwIntEnum, true, TVK_ELOGGINGCFGENTITY_MEMBERS)

// The class-level items of the IPC subsystem that the IPC subsystem deputy installs and removes as
// the life-cycle scope changes.
#define TVK_EIPCCFGENTITY_MEMBERS(X)               \
    X(eAbsFwService__CleanFwsTable, 100)           \
    X(eMessageClusterMap__CleanMap, 101)           \
    X(eAbsFwService__DefineFwsTable, 102)          \
    X(eSyncResourcesGuard__Singleton, 103)         \
    X(eTaskID__Defines, 104)                       \
    X(eExecutionProfile__LcMonitorRunCycle, 105)   \
    X(eAutoEnclosedThreadsBag, 106)                \
    X(eStartupThread__Singleton, 107)              \
    X(eTaskManager__Singleton, 108)                \
    X(eXTaskConn__PRFC, 109)                       \
    X(eXProcConn__PMI, 110)                        \
    X(eFwApi__ConnAccessLock, 111)                 \
    X(eFwApiImplShare__AccessLock, 112)            \
    X(eLcFailure__LcResultSilentMode, 113)         \
    X(eApiXtorHelper__SetUp, 114)
TARVIK_DECLARE_ENUM(_EIpcConfigEntityID, int, FwIntEnum, true, TVK_EIPCCFGENTITY_MEMBERS)

// =============================================================================================
// What the logging subsystem deputy reads
// =============================================================================================

// The twelve header switches, in the order of the header items.
class TARVIK_API _ILogHeaderFormat : public native::Interface {
public:
    virtual bool isUniqueIDEnabled() = 0;
    virtual bool isTimestampEnabled() = 0;
    virtual bool isTaskNameEnabled() = 0;
    virtual bool isTaskIDEnabled() = 0;
    virtual bool isFuncNameEnabled() = 0;
    virtual bool isFileNameEnabled() = 0;
    virtual bool isLineNoEnabled() = 0;
    virtual bool isCallstackEnabled() = 0;
    virtual bool isRaisedByInfoEnabled() = 0;
    virtual bool isExecUnitNumEnabled() = 0;
    virtual bool isErrorImpactEnabled() = 0;
    virtual bool isTaskExecutionPhaseEnabled() = 0;
};

class TARVIK_API _ISSConfigLogging : public native::Interface {
public:
    virtual bool isKenuvaReleaseModeEnabled() = 0;
    virtual bool isLogHighlightingEnabled() = 0;
    virtual std::optional<_ELogLevel> fwLogLevel() = 0;
    virtual std::optional<_ELogLevel> userLogLevel() = 0;
    virtual std::shared_ptr<_ILogHeaderFormat> fwLogHeaderFormat() = 0;
    virtual std::shared_ptr<_ILogHeaderFormat> userLogHeaderFormat() = 0;
    virtual std::shared_ptr<_IMapip> mapip() = 0;
    virtual std::shared_ptr<_ISatuvop> satuvop() = 0;

    // The entities of the configuration, in their definition order (the values of
    // _ELoggingConfigEntityID).
    virtual std::vector<long long> _ELoggingConfigEntityIDs() {
        std::vector<long long> res;
        for (const auto& m : native::InfoOf<_ELoggingConfigEntityID>().Members()) res.push_back(m.value);
        return res;
    }
};

// What the IPC subsystem deputy reads of the IPC configuration (none for a value a released
// configuration no longer holds).
class TARVIK_API _ISSConfigIPC : public native::Interface {
public:
    virtual std::optional<bool> isSyncResourceGuardEnabled() const = 0;
    virtual std::optional<long long> lcMonCyclicRunPauseTimespanMS() const = 0;
    virtual std::shared_ptr<_IMapip> mapip() const = 0;
};

// =============================================================================================
// Subsystem configuration base
// =============================================================================================

// Names the subsystem it configures and keeps the start-up policy and start-up configuration its
// settings derive from; valid while it holds them (all three set, or none).
class TARVIK_API _FwSSysConfigBase : public _ProtHooks {
public:
    // Accepts `eSSysID_` only as an _ESubSysID member, with a valid start-up policy and a valid
    // start-up configuration; otherwise releases itself and reports VFE_00056.
    _FwSSysConfigBase(nb::handle ppass_, nb::handle eSSysID_, nb::handle suPolicy_, nb::handle startupCfg_);
    ~_FwSSysConfigBase() override;

    bool isValid() const { return !native::IsNone(sid_); }
    // The three as stored (none when not valid).
    nb::object subsystemID() const { return native::OrNone(sid_); }
    nb::object _satuvopObj() const { return native::OrNone(sp_); }
    nb::object _mapipObj() const { return native::OrNone(sc_); }
    // The start-up objects' interfaces (nullptr when not valid).
    std::shared_ptr<_ISatuvop> satuvop() const;
    std::shared_ptr<_IMapip> mapip() const;

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // For the host's cycle collector: the pass and the start-up objects (and what a derived class
    // owns).
    virtual int _GcTraverse(visitproc visit, void* arg) const;
    virtual void _GcClear();

protected:
    // The class's own name, for the text form of an object without a Python object.
    virtual const char* _ClassName() const { return "_FwSSysConfigBase"; }

private:
    nb::object sp_, sc_, sid_;
};

// =============================================================================================
// Log header format
// =============================================================================================

// The twelve on/off switches of a log-line header. Valid while it holds them (until its owner
// releases it). A switch is stored as given (_Update validates nothing); the deputy takes its
// truth value.
class TARVIK_API _LogHeaderFormat : public _ProtHooks, public _ILogHeaderFormat {
public:
    // `bFW_`: the format of framework entries (else of user entries); `bRelMode_`: release mode.
    _LogHeaderFormat(nb::handle ppass_, bool bFW_, bool bRelMode_);
    ~_LogHeaderFormat() override;

    // A new format owned by its Python object (so that the cycle collector sees everyone who holds
    // it), or None when it is not valid. Needs the GIL and the loaded module.
    static nb::object CreateLogHeaderFormat(nb::handle ppass_, bool bFW_, bool bRelMode_);

    bool _isValid() const { return !native::IsNone(uid_); }

    // The switches as stored (none once released).
    enum class _ESwitch { uid, ts, tn, tid, fcn, fn, no, cs, ri, xrn, ei, xph };
    nb::object Switch(_ESwitch s_) const;

    // Stores every given switch (none: unchanged); a call stack given without the raised-by
    // information switches that too.
    struct Update {
        nb::handle uniqueID_, timestamp_, taskName_, taskID_, funcName_, fileName_, lineNo_, callstack_, rbyinfo_,
            xrn_, errImp_, xphaseID_;
    };
    void _Update(const Update& u_);

    bool isUniqueIDEnabled() override { return On(uid_); }
    bool isTimestampEnabled() override { return On(ts_); }
    bool isTaskNameEnabled() override { return On(tn_); }
    bool isTaskIDEnabled() override { return On(tid_); }
    bool isFuncNameEnabled() override { return On(fcn_); }
    bool isFileNameEnabled() override { return On(fn_); }
    bool isLineNoEnabled() override { return On(no_); }
    bool isCallstackEnabled() override { return On(cs_); }
    bool isRaisedByInfoEnabled() override { return On(ri_); }
    bool isExecUnitNumEnabled() override { return On(xrn_); }
    bool isErrorImpactEnabled() override { return On(ei_); }
    bool isTaskExecutionPhaseEnabled() override { return On(xph_); }

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // For the host's cycle collector: the pass and the switches (any objects _Update stored).
    int _GcTraverse(visitproc visit, void* arg) const;
    void _GcClear();

private:
    static bool On(const nb::object& v_) { return native::Truth(v_); }
    nb::object uid_, ts_, tn_, tid_, fcn_, fn_, no_, cs_, ri_, xrn_, ei_, xph_;
};

// =============================================================================================
// Logging subsystem configuration
// =============================================================================================

class TARVIK_API _SSConfigLogging : public _FwSSysConfigBase, public _ISSConfigLogging {
public:
    // The configuration of eLogging; builds its two header formats from the start-up
    // configuration (release mode, time stamps, call stacks).
    _SSConfigLogging(nb::handle ppass_, nb::handle suPolicy_, nb::handle startupCfg_);
    ~_SSConfigLogging() override;

    // Read through the start-up configuration at every call (nothing once released).
    std::optional<bool> _isKenuvaReleaseModeEnabled() const;
    std::optional<bool> _isLogHighlightingEnabled() const;
    // The formats' Python objects (None when there is none).
    nb::object _fwFormat() const { return hf_.face(); }
    nb::object _userFormat() const { return hfu_.face(); }

    bool isKenuvaReleaseModeEnabled() override { return _isKenuvaReleaseModeEnabled().value_or(false); }
    bool isLogHighlightingEnabled() override { return _isLogHighlightingEnabled().value_or(false); }
    std::optional<_ELogLevel> fwLogLevel() override;
    std::optional<_ELogLevel> userLogLevel() override;
    std::shared_ptr<_ILogHeaderFormat> fwLogHeaderFormat() override { return hf_.get(); }
    std::shared_ptr<_ILogHeaderFormat> userLogHeaderFormat() override { return hfu_.get(); }
    std::shared_ptr<_IMapip> mapip() override { return _FwSSysConfigBase::mapip(); }
    std::shared_ptr<_ISatuvop> satuvop() override { return _FwSSysConfigBase::satuvop(); }

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The base's references and the formats' Python objects. A format's own switches are
    // reported by its Python object alone: callers may hold the format too.
    int _GcTraverse(visitproc visit, void* arg) const override;
    void _GcClear() override;

protected:
    const char* _ClassName() const override { return "_SSConfigLogging"; }

private:
    _PyHeld<_LogHeaderFormat> hf_, hfu_;
};

// =============================================================================================
// IPC subsystem configuration
// =============================================================================================

// The fixed settings of the IPC subsystem: constants of the class, none once released.
class TARVIK_API _SSConfigIPC : public _FwSSysConfigBase, public _ISSConfigIPC {
public:
    static constexpr bool kSyncResourceGuardEnabled = true;
    static constexpr long long kLcMonCyclicRunPauseMS = 50;
    static constexpr long long kKonukoRunCycleLoopMS = 20;
    static constexpr long long kFwApiConnectorOnDisconnectMS = 100;

    _SSConfigIPC(nb::handle ppass_, nb::handle suPolicy_, nb::handle startupCfg_);
    ~_SSConfigIPC() override;

    // The start-up configuration's silent framework log level, read at each query (none once
    // released: there is no start-up configuration to ask then).
    std::optional<bool> isSilentFwLogLevel() const;
    std::optional<bool> isSyncResourceGuardEnabled() const override { return bmv1_; }
    std::optional<long long> lcMonCyclicRunPauseTimespanMS() const override { return imv1_; }
    std::shared_ptr<_IMapip> mapip() const override { return _FwSSysConfigBase::mapip(); }
    std::optional<long long> konukoRunCycleLoopTimespanMS() const { return imv2_; }
    std::optional<long long> fwApiConnectorOnDisconnectTimespanMS() const { return imv3_; }

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

protected:
    const char* _ClassName() const override { return "_SSConfigIPC"; }

private:
    std::optional<bool> bmv1_;
    std::optional<long long> imv1_, imv2_, imv3_;
};

// =============================================================================================
// Subsystem configuration supervisor
// =============================================================================================

// The configuration of the supervisor subsystem and the owner of the logging and IPC subsystem
// configurations of a start, which it creates with its own pass. At most one supervisor of the
// process is registered: from the end of its successful construction until its owner releases it.
class TARVIK_API _SSConfigSupervisor : public _FwSSysConfigBase {
public:
    _SSConfigSupervisor(nb::handle ppass_, nb::handle suPolicy_, nb::handle startupCfg_);
    ~_SSConfigSupervisor() override;

    // The registered supervisor (empty while none is). Asked with the GIL held.
    static native::Seam<_SSConfigSupervisor*>& _SgltnSeam();

    // Number of held configurations (0 while the supervisor is not valid).
    long long numSubsystems() const;
    // The configuration of a subsystem: the supervisor itself for eSupervisor, the held logging or
    // IPC configuration, none for the other subsystems; VFE_00936 for a value that is no subsystem
    // identifier. Answers Python objects.
    nb::object GetSubSystemConfig(nb::handle eSSysID_);
    // The held configuration of a subsystem, or nullptr.
    std::shared_ptr<_FwSSysConfigBase> _HeldConfig(_ESubSysID id_) const;
    std::shared_ptr<_SSConfigIPC> _ipcConfig() const;

    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const override;
    void _GcClear() override;

protected:
    const char* _ClassName() const override { return "_SSConfigSupervisor"; }

private:
    // Creates the configurations of the core members but the supervisor; false when one fails.
    bool BuildTable(nb::handle suPolicy_, nb::handle startupCfg_);

    std::optional<std::vector<std::pair<long long, std::shared_ptr<_FwSSysConfigBase>>>> ac_;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELoggingConfigEntityID)
TARVIK_ENUM_CASTER(tarvikrte::_EIpcConfigEntityID)
