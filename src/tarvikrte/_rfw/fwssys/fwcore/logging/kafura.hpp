#pragma once
// The early console logger: the logging path while no log manager exists (before it is created,
// after it is gone) and, for KPI lines, urgent warnings and the internal-consistency reports
// (_LogOEC), at all times.
//
// Each request becomes at most one line, built by _VPrint (time stamp, type name, error code,
// unique identifier, colour) and handed to the log reader agent through _PutLR; the logger never
// writes to the console itself. A framework fatal line records the first fatal error and, while
// virtual-system-exit mode is on, ends the logging call with the virtual system exit
// _VSystemExit, which C++ sees as nanobind::python_error and lets pass to its caller.
//
// Threads: every function may be called from any thread, with the GIL held (messages, codes and
// the output are Python objects). The logger state is guarded by its own fork-safe lock, which is
// never held while Python code runs.
//
// Arguments follow the host's semantics: messages and error codes are Python objects (a text,
// none, an _EFwErrorCode member, an integer, ...), flags are taken by their truth value.
#include <nanobind/nanobind.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/deznob.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"

namespace tarvikrte {

// ---------------------------------------------------------------------------------------------
// _VFatalError: the record of the first fatal line put out
// ---------------------------------------------------------------------------------------------
class TARVIK_API _VFatalError {
public:
    // Stores the text form of `errMsg_`; `uniqueID_` and `errCode_` as given (none allowed).
    _VFatalError(nb::handle uniqueID_, nb::handle errMsg_, nb::handle errCode_ = nb::none());
    ~_VFatalError();
    _VFatalError(const _VFatalError&) = delete;
    _VFatalError& operator=(const _VFatalError&) = delete;

    nb::object uniqueID() const;      // none for a task-API line
    nb::object errorMessage() const;  // the line as put out
    nb::object errorCode() const;     // none when the line had no code
    // "<class, uid>[<code>]<message>" from the shared format texts; none without unique identifier.
    nb::object ToString() const;
    // Empties the three fields; may be called again.
    void CleanUp();

    // For the host's cycle collector: the identifier and the code are taken as given.
    int _GcTraverse(visitproc visit, void* arg) const {
        for (const nb::object* o : {&u_, &m_, &c_}) Py_VISIT(o->ptr());
        return 0;
    }
    void _GcClear() {
        for (nb::object* o : {&u_, &m_, &c_}) native::GcDrop(*o);
    }

private:
    nb::object u_, m_, c_;
};
using _VFatalErrorPtr = std::shared_ptr<_VFatalError>;

// ---------------------------------------------------------------------------------------------
// _VLoggingImpl: the logger state (one singleton per process)
// ---------------------------------------------------------------------------------------------
class TARVIK_API _VLoggingImpl {
public:
    // A new instance replaces the singleton (the constructor's last step).
    static std::shared_ptr<_VLoggingImpl> _Construct();
    ~_VLoggingImpl();
    _VLoggingImpl(const _VLoggingImpl&) = delete;
    _VLoggingImpl& operator=(const _VLoggingImpl&) = delete;

    _VFatalErrorPtr firstFatalError() const;
    // Counts per log-type group keyed by absolute value; nullopt once cleaned up.
    std::optional<std::map<long long, long long>> _counter() const;
    long long _totalCount() const;  // the number of counted lines
    // The virtual-system-exit override: nullopt follows the logging configuration.
    std::optional<bool> _vseOverride() const;
    bool _isVSystemExistEnabled() const;

    void _UpdateCounter(_ELogType logTypeGrpID_);
    // Records the first fatal error unless one is recorded.
    void _SetFirstFatalError(nb::handle uniqueID_, nb::handle errMsg_, nb::handle errCode_ = nb::none());
    // Sets the override and writes the mode into the current logging configuration.
    void _SetVSystemExitStatus(bool bVSysExitEnabled_);
    // Drops counts and the first fatal error; answers the total before clearing.
    long long _ClearLogHistory();
    void CleanUp();
    bool _isCleanedUp() const;

    // The singleton; created when there is none and `bCreate_` is true.
    static std::shared_ptr<_VLoggingImpl> _GetInstance(bool bCreate_ = true);
    static bool _IsReleaseModeEnabled();
    static bool _IsLogLevelEnabled(_ELogType logType_);
    static bool _IsSilentFwLogLevel();
    // The registered life-cycle run state, or nullptr; and its Python object, or none.
    static std::shared_ptr<_HCSLZ> _HMDivCE();
    static nb::object _HMDivCEObject();
    // Registers `rs_` (nullptr unregisters). Needs the GIL.
    static void _HMDivCG(std::shared_ptr<_HCSLZ> rs_);
    // Registers the Python object `rs_` (none unregisters): any run state, the plain default one
    // included; one without a C++ run state is seen with the default answers. Answers false,
    // registering nothing, for an object that is no run state. Needs the GIL.
    static bool _HMDivCG(nb::handle rs_);
    // Drops the singleton on every command; an injection also stores the silent flag.
    static void _DepInjection(_EDepInjCmd dinjCmd_, bool bSM_);

    // The vanilla log prefix cache (_VLOG_PFX): none until first filled.
    static nb::object _VLOG_PFX();
    // Fills the cache from the text database when it is empty and answers it.
    static nb::object _FetchVanillaLogPrefix();

private:
    _VLoggingImpl();
    struct State;
    std::unique_ptr<State> st_;
};
using _VLoggingImplPtr = std::shared_ptr<_VLoggingImpl>;

// ---------------------------------------------------------------------------------------------
// _VSystemExit: the virtual system exit, a framework exception of kind eVSystemExitException
// ---------------------------------------------------------------------------------------------
// Its two fields, set before the framework exception part is built.
struct TARVIK_API _VSystemExitState : _ZunXcpState {
    nb::object __c;  // error code
    nb::object __u;  // unique identifier

    int Traverse(visitproc visit_, void* arg_) override;
    void Clear() override;
};

struct TARVIK_API _VSystemExit {
    // Python name of the module that binds the class.
    static constexpr const char* MODULE = "tarvikrte._rfw.fwssys.fwcore.logging.kafura";

    // The constructor: the two fields, then the framework exception of kind eVSystemExitException
    // with the line text as its message.
    static void Init(nb::handle self_, nb::handle uniqueID_, nb::handle xcpMsg_, nb::handle errCode_);
    // What the class serves of the exception hooks (kenuva.hpp).
    static nb::object errorCode(nb::handle self_);
    static nb::object _uniqueID(nb::handle self_);
    static nb::object _ToString(nb::handle self_);
    static nb::object _Clone(nb::handle self_);
    // Empties the two fields, then runs the framework exception's clean-up; once.
    static void CleanUp(nb::handle self_);

    // A new virtual system exit (an instance of the Python class bound by the module).
    static nb::object New(nb::handle uniqueID_, nb::handle xcpMsg_, nb::handle errCode_ = nb::none());
    // Raises a new virtual system exit (throws nb::python_error) while the mode is on; returns
    // otherwise.
    static void RaiseException(nb::handle uniqueID_, nb::handle xcpMsg_, nb::handle errCode_ = nb::none());
    // The module face registers the class when it is created.
    static void _SetClass(nb::handle cls_);
    static nb::object _GetClass();
};

// ---------------------------------------------------------------------------------------------
// Module functions
// ---------------------------------------------------------------------------------------------
namespace kafura {

// Hands one line to the log reader agent.
TARVIK_API void _PutLR(nb::handle lrec_, _EColorCode color_ = _EColorCode::NONE,
                       _ELRType logType_ = _ELRType::LR_FREE);

// Console line output.
TARVIK_API void _VPrint(std::optional<_ELogType> logType_, nb::handle msg_, nb::handle errCode_,
                        bool bForce_ = false, bool bECSM_ = false);
TARVIK_API _EColorCode _GetColor(_ELogType logType_);
// Whether _VPrint drops a line of `logType_` at once (release-mode gate or level check), with
// nothing put out. Builds no Python object; fills the vanilla prefix cache like _VPrint.
TARVIK_API bool _IsDropped(_ELogType logType_, bool bForce_ = false);
TARVIK_API bool _IsReleaseModeEnabled();
TARVIK_API void _LogFree(nb::handle msg_, bool bPFX_ = true);
TARVIK_API void _LogWarning(nb::handle msg_, bool bForce_ = false);

// Early logging functions.
TARVIK_API void _LogNewline();
TARVIK_API void _XLogTrace(nb::handle msg_);
TARVIK_API void _XLogDebug(nb::handle msg_);
TARVIK_API void _LogInfo(nb::handle msg_);
TARVIK_API void _XLogInfo(nb::handle msg_, bool bAC_ = false);
TARVIK_API void _LogKPI(nb::handle msg_, bool bForce_ = false);
TARVIK_API void _LogUrgentWarning(nb::handle msg_, bool bForce_ = false);
TARVIK_API void _XLogWarning(nb::handle msg_, bool bAC_ = false);
TARVIK_API void _LogErrorEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _XLogErrorEC(nb::handle errCode_, nb::handle msg_ = nb::none(), bool bECSM_ = false);
TARVIK_API void _LogNotSupportedEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _XLogNotSupportedEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _LogFatalEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _XLogFatalEC(nb::handle errCode_, nb::handle msg_ = nb::none(), bool bECSM_ = false);
TARVIK_API void _LogBadUseEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _LogImplErrorEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _LogNotImplementedEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _LogSysErrorEC(nb::handle errCode_, nb::handle msg_ = nb::none());
TARVIK_API void _LogSysExceptionEC(nb::handle errCode_, nb::handle msg_ = nb::none(), bool bECSM_ = false);
TARVIK_API void _PrintException(nb::handle anyXcp_, bool bForce_ = false);

// Auto-generated fault lines and controls.
TARVIK_API void _LogOEC(bool bFatal_, nb::handle errCode_);
TARVIK_API void _LogOEC(bool bFatal_, _EFwErrorCode errCode_);
// A fatal fault line from any thread, with or without the GIL: taken for the line while Python is
// usable, else the line goes out without touching Python.
TARVIK_API void _LogOECAnyThread(_EFwErrorCode errCode_);
TARVIK_API std::shared_ptr<_HCSLZ> _HMDivCE();
TARVIK_API nb::object _GetFormattedTraceback();
TARVIK_API _VFatalErrorPtr _GetFirstFatalError();
TARVIK_API bool _IsVSystemExitEnabled();
TARVIK_API void _SetVSystemExitStatus(bool bVSysExitEnabled_);
TARVIK_API void _ClearLogHistory();

// Makes _LogOEC and _LogWarning the handlers of the task-API reports and warnings (tomvar).
// Idempotent.
TARVIK_API void _InstallReportHandlers();

}  // namespace kafura
}  // namespace tarvikrte
