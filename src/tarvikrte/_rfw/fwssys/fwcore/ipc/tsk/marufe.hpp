#pragma once
// Task utilities: identity of tasks, threads and child processes, and the vocabulary of the task
// layer.
//
// - Identifiers: four process-wide counters hand out framework task, auto-enclosed thread, user
//   task and process identifiers in non-overlapping ranges; all four live under one lock, so no
//   identifier is ever handed out twice, and a sequence that would leave its range is refused
//   (fatal report, the invalid task ID).
// - Threads: a thread's identity is the host's (its threading.Thread object; the host's thread
//   identifiers), so threads the framework starts and threads it encloses on first use are looked
//   up alike. Sleeping and joining release the GIL, wake regularly only on the main thread, so
//   that signals reach it, and never take the GIL back once the interpreter is finalising. A
//   task's sleep between two cycles (_TaskSleep) ends early only when the task is asked to end or
//   the life cycle changes its mode.
// - The start-up thread record and the bag of threads being auto-enclosed right now.
// - The enumerations of the task layer with their predicates (C++ functions below; the module face
//   attaches the same rules to the Python members). The execution phases and the self-check
//   results are declared apart (marufe_enums.hpp), so that log entries, the log manager and the
//   life-cycle proxy client name them without the task layer.
// - The two callback guides, which inspect a user task or a runnable once and bind the callbacks
//   it provides.
//
// Threads and the GIL: every operation taking or answering Python objects requires the GIL.
// GetNextTaskID/GetNextProcessID (C++ overloads), the validity checks on C++ integers,
// GetCurPyThreadRuntimeID, GetCurPyThreadIdent and SleepMS work with or without it.
#include <nanobind/nanobind.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* MARUFE_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe";

// An argument that may be left out: not given (None), given as a value of its kind, or given as
// something else, which the operation that takes it refuses with its own code.
template <class V>
struct _GivenArg {
    bool given = false;
    std::optional<V> value;
    static _GivenArg Of(V value_) { return {true, std::move(value_)}; }
    static _GivenArg Refused() { return {true, std::nullopt}; }
    bool refused() const { return given && !value; }
};

// =============================================================================================
// Enumerations
// =============================================================================================

// The value of a member (or flag combination) as an integer.
template <typename E>
inline constexpr long long _EnumInt(E e_) {
    return static_cast<long long>(e_);
}

// Bit operations of the flag enumerations declared here.
#define TVK_MARUFE_FLAG_OPS(E)                                                                     \
    inline constexpr E operator|(E a_, E b_) {                                                     \
        return static_cast<E>(static_cast<long long>(a_) | static_cast<long long>(b_));            \
    }                                                                                              \
    inline constexpr E operator&(E a_, E b_) {                                                     \
        return static_cast<E>(static_cast<long long>(a_) & static_cast<long long>(b_));            \
    }                                                                                              \
    inline constexpr bool _HasAnyBit(E mask_, E flags_) {                                          \
        return (static_cast<long long>(mask_) & static_cast<long long>(flags_)) != 0;              \
    }

// ---------------------------------------------------------------------------------------------
// Task types and resources
// ---------------------------------------------------------------------------------------------
// Hundreds group them: 1xx a thread running a given target, 2xx thread types, 3xx task types.
#define TVK_ETASKTYPE_MEMBERS(X)                                                                     \
    X(eCBedone, 111) X(eBedone, 211) X(eBeprakThread, 212) X(eXTaskThread, 213) X(eMainXTaskThread, 214) \
    X(eKozofu, 311) X(eBeprakTask, 312) X(eXTaskTask, 313) X(eMainXTaskTask, 314)
TARVIK_DECLARE_ENUM(_ETaskType, int, FwIntEnum, true, TVK_ETASKTYPE_MEMBERS)

inline constexpr bool isCBedone(_ETaskType t_) { return t_ == _ETaskType::eCBedone; }
inline constexpr bool isBedone(_ETaskType t_) {
    return _EnumInt(_ETaskType::eBedone) <= _EnumInt(t_) && _EnumInt(t_) <= _EnumInt(_ETaskType::eMainXTaskThread);
}
inline constexpr bool isKozofu(_ETaskType t_) { return _EnumInt(t_) >= _EnumInt(_ETaskType::eKozofu); }
inline constexpr bool isBeprak(_ETaskType t_) {
    return t_ == _ETaskType::eBeprakTask || t_ == _ETaskType::eBeprakThread;
}
inline constexpr bool isBeprakThread(_ETaskType t_) { return t_ == _ETaskType::eBeprakThread; }
inline constexpr bool isBeprakTask(_ETaskType t_) { return t_ == _ETaskType::eBeprakTask; }
inline constexpr bool isXTaskThread(_ETaskType t_) {
    return _EnumInt(_ETaskType::eXTaskThread) <= _EnumInt(t_) && _EnumInt(t_) <= _EnumInt(_ETaskType::eMainXTaskThread);
}
inline constexpr bool isMainXTaskThread(_ETaskType t_) { return t_ == _ETaskType::eMainXTaskThread; }
inline constexpr bool isXTaskTask(_ETaskType t_) {
    return _EnumInt(_ETaskType::eXTaskTask) <= _EnumInt(t_) && _EnumInt(t_) <= _EnumInt(_ETaskType::eMainXTaskTask);
}
inline constexpr bool isMainXTaskTask(_ETaskType t_) { return t_ == _ETaskType::eMainXTaskTask; }

#define TVK_ETASKRESFLAG_MEMBERS(X) X(eNone, 0) X(eTimer, 1)
TARVIK_DECLARE_ENUM(_ETaskResFlag, long long, IntFlag, true, TVK_ETASKRESFLAG_MEMBERS)
TVK_MARUFE_FLAG_OPS(_ETaskResFlag)

// The resource mask of a new task.
inline constexpr _ETaskResFlag _GetRessourcesMask(bool enableTimer_ = false) {
    return enableTimer_ ? _ETaskResFlag::eNone | _ETaskResFlag::eTimer : _ETaskResFlag::eNone;
}

// ---------------------------------------------------------------------------------------------
// Task rights
// ---------------------------------------------------------------------------------------------
#define TVK_ETASKRIGHTFLAG_MEMBERS(X)                                                               \
    X(eNone, 0) X(eKozofu, 0x8000) X(eTobsug, 0x4000) X(eXTaskTask, 0x0001) X(eUTTask, 0x0002)      \
    X(eErrorObserver, 0x0004) X(eDieXcpTarget, 0x0008) X(eDieXcpDelegateTarget, 0x0010)
TARVIK_DECLARE_ENUM(_ETaskRightFlag, long long, IntFlag, true, TVK_ETASKRIGHTFLAG_MEMBERS)
TVK_MARUFE_FLAG_OPS(_ETaskRightFlag)

// Rights masks are values: every operation answers a new mask. The kind is decided by the
// framework-task bit alone; the validity checks look at the low 16 bits only.
struct TARVIK_API _TaskRights {
    using F = _ETaskRightFlag;
    _TaskRights() = delete;

    static constexpr bool hasKozofuRight(F m_) { return _HasAnyBit(m_, F::eKozofu); }
    static constexpr bool hasTobsugRight(F m_) { return !hasKozofuRight(m_); }
    static constexpr bool hasXTaskTaskRight(F m_) { return _HasAnyBit(m_, F::eXTaskTask); }
    static constexpr bool hasErrorObserverTaskRight(F m_) { return _HasAnyBit(m_, F::eErrorObserver); }
    static constexpr bool hasDieXcpTargetTaskRight(F m_) { return _HasAnyBit(m_, F::eDieXcpTarget); }
    static constexpr bool hasDieExceptionDelegateTargetTaskRight(F m_) {
        return _HasAnyBit(m_, F::eDieXcpDelegateTarget);
    }
    static constexpr bool hasForeignErrorListnerTaskRight(F m_) {
        return hasDieXcpTargetTaskRight(m_) || hasDieExceptionDelegateTargetTaskRight(m_);
    }

    static constexpr F _KozofuRightDefaultMask() { return F::eKozofu; }
    static constexpr F _TobsugRightDefaultMask() { return F::eTobsug; }

    // The bits 0..15 that no member names (0x3FE0), computed from the members.
    static constexpr long long _AllInvalidFlagsMask() {
        long long res = 0xFFFF;
#define TVK_CLEAR_MEMBER_BITS_(n, v) res &= ~static_cast<long long>(v);
        TVK_ETASKRIGHTFLAG_MEMBERS(TVK_CLEAR_MEMBER_BITS_)
#undef TVK_CLEAR_MEMBER_BITS_
        return res;
    }
    static constexpr bool _IsValidTaskRightMask(F m_) {
        return (static_cast<long long>(m_) & _AllInvalidFlagsMask()) == 0;
    }
    static constexpr bool _IsValidKozofuRightMask(F m_) {
        return _IsValidTaskRightMask(m_) && _HasAnyBit(m_, F::eKozofu) && !_HasAnyBit(m_, F::eTobsug);
    }
    static constexpr bool _IsValidTobsugRightMask(F m_) {
        return _IsValidTaskRightMask(m_) && _HasAnyBit(m_, F::eTobsug) && !_HasAnyBit(m_, F::eKozofu);
    }
    // The validity check of a mask given as a Python value: a value that is no _ETaskRightFlag is
    // refused through _Geziner::_IsInstance (bad-use report, which raises while a log manager
    // runs). Answers the mask when it is valid. Needs the GIL.
    static std::optional<F> _CheckTaskRightMask(nb::handle trMask_);
    // The same check of a value already known to be an _ETaskRightFlag (nothing to report).
    static std::optional<F> _ValidMaskOf(nb::handle trMask_);

    // The additions; a refusal is reported (VFE_00314/315/316) and answers nullopt. A user-task
    // mask never gains the framework-task right: flags holding it are refused like a mask that
    // holds it.
    static F _AddKozofuRightFlag(F m_, F flags_) { return m_ | F::eKozofu | flags_; }
    static std::optional<F> _AddTobsugRightFlag(F m_, F flags_);
    static std::optional<F> _AddXTaskTaskRight(F m_);
    static std::optional<F> _AddUnitTestTaskRight(F m_);
};

// ---------------------------------------------------------------------------------------------
// API contexts, feasibility and bookmarks (the execution phases: marufe_enums.hpp)
// ---------------------------------------------------------------------------------------------
// The contexts take the values of the user-task phases (the queue contexts those of the message
// phases, not of the runnable's queue phases).
#define TVK_ETASKAPICONTEXTID_MEMBERS(X)                        \
    X(eDontCare, _EnumInt(_ETaskXPhaseID::eNA))                       \
    X(eSetup, _EnumInt(_ETaskXPhaseID::eXTaskSetup))                  \
    X(eTeardown, _EnumInt(_ETaskXPhaseID::eXTaskTeardown))            \
    X(eRun, _EnumInt(_ETaskXPhaseID::eXTaskRun))                      \
    X(eProcIntQueue, _EnumInt(_ETaskXPhaseID::eXTaskProcIntMsg))      \
    X(eProcExtQueue, _EnumInt(_ETaskXPhaseID::eXTaskProcExtMsg))
TARVIK_DECLARE_ENUM(_ETaskApiContextID, int, FwIntEnum, true, TVK_ETASKAPICONTEXTID_MEMBERS)

inline constexpr bool isDontCare(_ETaskApiContextID c_) { return c_ == _ETaskApiContextID::eDontCare; }
inline constexpr bool isSetup(_ETaskApiContextID c_) { return c_ == _ETaskApiContextID::eSetup; }
inline constexpr bool isRun(_ETaskApiContextID c_) { return c_ == _ETaskApiContextID::eRun; }
inline constexpr bool isTeardown(_ETaskApiContextID c_) { return c_ == _ETaskApiContextID::eTeardown; }
// The queue contexts are the only ones above the run context.
inline constexpr bool isProcessingQueue(_ETaskApiContextID c_) {
    return static_cast<int>(c_) > static_cast<int>(_ETaskApiContextID::eRun);
}

#define TVK_EPROCESSINGFEASIBILITYID_MEMBERS(X)                                                  \
    X(eFeasible, 440) X(eUnfeasible, 441) X(eAborting, 442) X(eInCeaseMode, 443)                 \
    X(eLcCoreInoperable, 444) X(eSizerimUnavailable, 445) X(eOwnLcCompFailureSet, 446)
TARVIK_DECLARE_ENUM(_EProcessingFeasibilityID, int, FwIntEnum, true, TVK_EPROCESSINGFEASIBILITYID_MEMBERS)

// Bookmarks: 3x requests made by the task, 7x begin-actions of the task itself; each group runs
// start, restart, stop, join.
#define TVK_EFWAPIBOOKMARKID_MEMBERS(X)                                                           \
    X(eNA, 0) X(eXTaskApiRequestStart, 31) X(eXTaskApiRequestRestart, 32) X(eXTaskApiRequestStop, 33) \
    X(eXTaskApiRequestJoin, 34) X(eXTaskApiBeginActionStart, 74) X(eXTaskApiBeginActionRestart, 75)   \
    X(eXTaskApiBeginActionStop, 76) X(eXTaskApiBeginActionJoin, 77)
TARVIK_DECLARE_ENUM(_EFwApiBookmarkID, int, FwIntEnum, true, TVK_EFWAPIBOOKMARKID_MEMBERS)

inline constexpr bool _isXTaskApiRequest(_EFwApiBookmarkID b_) {
    return static_cast<int>(_EFwApiBookmarkID::eXTaskApiRequestStart) <= static_cast<int>(b_) &&
           static_cast<int>(b_) <= static_cast<int>(_EFwApiBookmarkID::eXTaskApiRequestJoin);
}
inline constexpr bool _isXTaskApiBeginAction(_EFwApiBookmarkID b_) {
    return static_cast<int>(_EFwApiBookmarkID::eXTaskApiBeginActionStart) <= static_cast<int>(b_) &&
           static_cast<int>(b_) <= static_cast<int>(_EFwApiBookmarkID::eXTaskApiBeginActionJoin);
}

// ---------------------------------------------------------------------------------------------
// Run progress and execution steps (the self-check results: marufe_enums.hpp)
// ---------------------------------------------------------------------------------------------
// The values rise in the order in which a runnable's execution reaches the milestones.
#define TVK_ERUNPROGRESSID_MEMBERS(X)                                                              \
    X(eReadyToRun, 220) X(eExecuteSetupDone, 221) X(eExecuteRunDone, 222) X(eExecuteTeardownDone, 223) \
    X(eRunDone, 224)
TARVIK_DECLARE_ENUM(_ERunProgressID, int, FwIntEnum, true, TVK_ERUNPROGRESSID_MEMBERS)

inline constexpr bool isReadyToRun(_ERunProgressID p_) { return p_ == _ERunProgressID::eReadyToRun; }
inline constexpr bool isExecuteSetupDone(_ERunProgressID p_) { return p_ == _ERunProgressID::eExecuteSetupDone; }
inline constexpr bool isPostRunPhase(_ERunProgressID p_) {
    return static_cast<int>(p_) > static_cast<int>(_ERunProgressID::eExecuteRunDone);
}

#define TVK_ERBLEXECSTEPID_MEMBERS(X)                                                              \
    X(eSetUpExecutable, 3821) X(eTeardownExecutable, 3822) X(eRunExecutable, 3823)                 \
    X(eCustomManagedExternalQueue, 3824) X(eAutoManagedExternalQueue, 3825)                        \
    X(eAutoManagedExternalQueue_By_RunExecutable, 3826)                                           \
    X(eCustomManagedInternalQueue_By_RunExecutable, 3827)                                         \
    X(eCustomManagedInternalQueue_By_AutoManagedExternalQueue, 3828)                              \
    X(eAutoManagedInternalQueue_By_RunExecutable, 3829)                                           \
    X(eAutoManagedInternalQueue_By_AutoManagedExternalQueue, 3830)
TARVIK_DECLARE_ENUM(_ERblExecStepID, int, FwIntEnum, true, TVK_ERBLEXECSTEPID_MEMBERS)

// ---------------------------------------------------------------------------------------------
// Framework service identifiers and runnable types
// ---------------------------------------------------------------------------------------------
#define TVK_EFWSID_MEMBERS(X) X(eLanum, 3750) X(ePabar, 3751) X(eSudemip, 3752) X(eBomizap, 3753) X(eFwsTmrMgr, 3754)
TARVIK_DECLARE_ENUM(_EFwsID, int, FwIntEnum, true, TVK_EFWSID_MEMBERS)

inline constexpr bool isLanum(_EFwsID s_) { return s_ == _EFwsID::eLanum; }
inline constexpr bool isPabar(_EFwsID s_) { return s_ == _EFwsID::ePabar; }
inline constexpr bool isSudemip(_EFwsID s_) { return s_ == _EFwsID::eSudemip; }
inline constexpr bool isFwsPMgr(_EFwsID s_) { return s_ == _EFwsID::eBomizap; }
inline constexpr bool isFwsTmrMgr(_EFwsID s_) { return s_ == _EFwsID::eFwsTmrMgr; }

// The service runnable types take the values of the service identifiers; their definition order
// is not their value order.
#define TVK_ERBLTYPE_MEMBERS(X)                                                                     \
    X(eUserRbl, 2750) X(eUTRbl, 2751) X(eXTaskRbl, 2752) X(eMainXTaskRbl, 2753) X(eFwRbl, 2754)     \
    X(eBeprakRbl, static_cast<int>(_EFwsID::eLanum)) X(eFwDsprRbl, static_cast<int>(_EFwsID::eSudemip)) \
    X(eFwProcMgrRbl, static_cast<int>(_EFwsID::eBomizap)) X(eFwLogRDRbl, static_cast<int>(_EFwsID::ePabar)) \
    X(eFwTmrMgrRbl, static_cast<int>(_EFwsID::eFwsTmrMgr))
TARVIK_DECLARE_ENUM(_ERblType, int, FwIntEnum, true, TVK_ERBLTYPE_MEMBERS)

inline constexpr bool isXTaskRunnable(_ERblType t_) {
    return t_ == _ERblType::eXTaskRbl || t_ == _ERblType::eMainXTaskRbl;
}
inline constexpr bool isMainXTaskRunnable(_ERblType t_) { return t_ == _ERblType::eMainXTaskRbl; }
inline constexpr bool isFwRunnable(_ERblType t_) {
    return static_cast<int>(t_) >= static_cast<int>(_ERblType::eFwRbl);
}
inline constexpr bool isBeprakRunnable(_ERblType t_) { return t_ == _ERblType::eBeprakRbl; }
inline constexpr bool isFwDispatcherRunnable(_ERblType t_) { return t_ == _ERblType::eFwDsprRbl; }
inline constexpr bool isFwProcessMgrRunnable(_ERblType t_) { return t_ == _ERblType::eFwProcMgrRbl; }
inline constexpr bool isFwLogRDRunnable(_ERblType t_) { return t_ == _ERblType::eFwLogRDRbl; }
inline constexpr bool isNelamuMgrRunnable(_ERblType t_) { return t_ == _ERblType::eFwTmrMgrRbl; }

// The service identifier of a service runnable type (by value); nothing below eBeprakRbl.
inline constexpr std::optional<_EFwsID> toFwcID(_ERblType t_) {
    if (static_cast<int>(t_) < static_cast<int>(_ERblType::eBeprakRbl)) return std::nullopt;
    return static_cast<_EFwsID>(static_cast<int>(t_));
}
// The life-cycle component of a runnable type: the ordered tests decide (the main executable
// task before the executable tasks, every service before the framework runnables in general).
inline constexpr _ELcCompID toLcCompID(_ERblType t_) {
    if (isMainXTaskRunnable(t_)) return _ELcCompID::eMainXTask;
    if (isXTaskRunnable(t_)) return _ELcCompID::eXTask;
    if (isBeprakRunnable(t_)) return _ELcCompID::eBeprak;
    if (isFwDispatcherRunnable(t_)) return _ELcCompID::eFwDspr;
    if (isFwProcessMgrRunnable(t_)) return _ELcCompID::eProcMgr;
    if (isFwLogRDRunnable(t_)) return _ELcCompID::eFwLogRD;
    if (isNelamuMgrRunnable(t_)) return _ELcCompID::eTmrMgr;
    if (isFwRunnable(t_)) return _ELcCompID::eFwSrv;
    return _ELcCompID::eMiscComp;
}

// ---------------------------------------------------------------------------------------------
// User-task callback identifiers and tags
// ---------------------------------------------------------------------------------------------
// The tag of a callback is the bit whose position is the value of the callback's identifier.
#define TVK_EUTASKAPIID_MEMBERS(X)                                                                 \
    X(eRunXTask, 0) X(eSetUpXTask, 1) X(eTearDownXTask, 2) X(eProcessInternalMessage, 3)           \
    X(eProcessExternalMessage, 4)
TARVIK_DECLARE_ENUM(_EUTaskApiID, int, FwIntEnum, true, TVK_EUTASKAPIID_MEMBERS)

#define TVK_EUTASKAPIFUNCTAG_MEMBERS(X)                                                             \
    X(eNone, 0) X(eXFTRunXTask, 1LL << static_cast<int>(_EUTaskApiID::eRunXTask))                  \
    X(eXFTSetUpXTask, 1LL << static_cast<int>(_EUTaskApiID::eSetUpXTask))                          \
    X(eXFTTearDownXTask, 1LL << static_cast<int>(_EUTaskApiID::eTearDownXTask))
TARVIK_DECLARE_ENUM(_EUTaskApiFuncTag, long long, FwIntFlag, true, TVK_EUTASKAPIFUNCTAG_MEMBERS)
TVK_MARUFE_FLAG_OPS(_EUTaskApiFuncTag)

// The callback's name: a text of the text table (the method name of the front end's task class),
// nothing where the table serves none.
TARVIK_API std::optional<std::string> functionName(_EUTaskApiID id_);
// The name a line gives the callback that runs in the task-API context `ctx_`: for a user task
// (`bUTask_`) the method name of the front end's task class (RunXTask, SetUpXTask, ...), otherwise
// the context's own name with its first letter lower-cased (run, setup, ...); nothing without a
// context or a text for it.
TARVIK_API std::optional<std::string> CallbackNameOf(std::optional<_ETaskApiContextID> ctx_, bool bUTask_);
inline constexpr bool isXTaskExecutionAPI(_EUTaskApiFuncTag t_) { return t_ != _EUTaskApiFuncTag::eNone; }
// eNA for eNone and for every combination of tags.
inline constexpr _ETaskXPhaseID MapToTaskExecutionPhaseID(_EUTaskApiFuncTag t_) {
    switch (t_) {
        case _EUTaskApiFuncTag::eXFTRunXTask: return _ETaskXPhaseID::eXTaskRun;
        case _EUTaskApiFuncTag::eXFTSetUpXTask: return _ETaskXPhaseID::eXTaskSetup;
        case _EUTaskApiFuncTag::eXFTTearDownXTask: return _ETaskXPhaseID::eXTaskTeardown;
        default: return _ETaskXPhaseID::eNA;
    }
}

// ---------------------------------------------------------------------------------------------
// Runnable callback identifiers and tags
// ---------------------------------------------------------------------------------------------
#define TVK_ERBLAPIID_MEMBERS(X)                                                                     \
    X(eRunExecutable, 0) X(eSetUpExecutable, 1) X(eTearDownExecutable, 2) X(eProcessInternalMsg, 3)  \
    X(eProcessExternalMsg, 4) X(eProcessInternalQueue, 5) X(eProcessExternalQueue, 6)                \
    X(eOnTimeoutExpired, 7) X(eOnRunProgressNotification, 8) X(ePrepareCeasing, 9)                   \
    X(eRunCeaseIteration, 10) X(eProcFwcErrorHandlerCallback, 11)
TARVIK_DECLARE_ENUM(_ERblApiID, int, FwEnum, true, TVK_ERBLAPIID_MEMBERS)

#define TVK_RBLTAG_(n) (1LL << static_cast<int>(_ERblApiID::n))
#define TVK_ERBLAPIFUNCTAG_MEMBERS(X)                                                              \
    X(eNone, 0) X(eRFTRunExecutable, TVK_RBLTAG_(eRunExecutable))                                  \
    X(eRFTSetUpExecutable, TVK_RBLTAG_(eSetUpExecutable))                                          \
    X(eRFTTearDownExecutable, TVK_RBLTAG_(eTearDownExecutable))                                    \
    X(eRFTProcessInternalMsg, TVK_RBLTAG_(eProcessInternalMsg))                                    \
    X(eRFTProcessExternalMsg, TVK_RBLTAG_(eProcessExternalMsg))                                    \
    X(eRFTProcessInternalQueue, TVK_RBLTAG_(eProcessInternalQueue))                                \
    X(eRFTProcessExternalQueue, TVK_RBLTAG_(eProcessExternalQueue))                                \
    X(eRFTOnTimeoutExpired, TVK_RBLTAG_(eOnTimeoutExpired))                                        \
    X(eRFTOnRunProgressNotification, TVK_RBLTAG_(eOnRunProgressNotification))                      \
    X(eRFTPrepareCeasing, TVK_RBLTAG_(ePrepareCeasing))                                            \
    X(eRFTRunCeaseIteration, TVK_RBLTAG_(eRunCeaseIteration))                                      \
    X(eRFTProcFwcErrorHandlerCallback, TVK_RBLTAG_(eProcFwcErrorHandlerCallback))
TARVIK_DECLARE_ENUM(_ERblApiFuncTag, long long, FwIntFlag, true, TVK_ERBLAPIFUNCTAG_MEMBERS)
TVK_MARUFE_FLAG_OPS(_ERblApiFuncTag)

// "_" followed by the member name without its first letter (`_RunExecutable`, ...).
TARVIK_API std::string functionName(_ERblApiID id_);
// The same text, kept for the process (the members are fixed): "" for a value that is no member.
TARVIK_API const std::string& functionNameRef(_ERblApiID id_);
// The nine execution callbacks: every tag below the prepare-ceasing tag, and their combinations.
inline constexpr bool isRunnableExecutionAPI(_ERblApiFuncTag t_) {
    return t_ != _ERblApiFuncTag::eNone &&
           static_cast<long long>(t_) < static_cast<long long>(_ERblApiFuncTag::eRFTPrepareCeasing);
}
// The phase of a tag's callback: the user-task phases with bUTask_, the runnable phases without.
inline constexpr _ETaskXPhaseID MapToTaskExecutionPhaseID(_ERblApiFuncTag t_, bool bUTask_ = false) {
    using T = _ERblApiFuncTag;
    using P = _ETaskXPhaseID;
    switch (t_) {
        case T::eRFTRunExecutable: return bUTask_ ? P::eXTaskRun : P::eRblRun;
        case T::eRFTSetUpExecutable: return bUTask_ ? P::eXTaskSetup : P::eRblSetup;
        case T::eRFTTearDownExecutable: return bUTask_ ? P::eXTaskTeardown : P::eRblTeardown;
        case T::eRFTOnTimeoutExpired: return P::eRblMisc;
        case T::eRFTProcessExternalMsg: return bUTask_ ? P::eXTaskProcExtMsg : P::eRblProcExtMsg;
        case T::eRFTProcessInternalMsg: return bUTask_ ? P::eXTaskProcIntMsg : P::eRblProcIntMsg;
        case T::eRFTProcessExternalQueue: return P::eRblProcExtQueue;
        case T::eRFTProcessInternalQueue: return P::eRblProcIntQueue;
        case T::eRFTOnRunProgressNotification: return P::eRblMisc;
        default: return P::eNA;
    }
}

// =============================================================================================
// Task identifiers
// =============================================================================================
struct TARVIK_API _TaskIDDefines {
    _TaskIDDefines() = delete;
    static constexpr long long _STARTUP_THREAD_ID = 1001;
    static constexpr long long _TASK_ID_RANGE_SIZE = 100000;
    static constexpr long long _TASK_ID_BASE_FACTOR = 5;
    static constexpr long long _TASK_ID_RANGE_MAXSIZE = 10000000;  // no operation reads it
    static constexpr long long _ENCL_TASK_ID_BASE_FACTOR = 1;
    static constexpr long long _PUID_BASE = 2000;
    // The bases use the term (_STARTUP_THREAD_ID - 1): 1000, not 1002.
    static constexpr long long _UTASK_ID_BASE = _TASK_ID_RANGE_SIZE * _TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);
    static constexpr long long _KOZOFU_ID_BASE = _STARTUP_THREAD_ID;
    static constexpr long long _AENCL_TASK_ID_BASE =
        _TASK_ID_RANGE_SIZE * _ENCL_TASK_ID_BASE_FACTOR + (_STARTUP_THREAD_ID - 1);

    // The smallest integer of the host's index width.
    static long long _INVALID_TASK_ID() { return _Limits::MIN_INT(); }
    // -1 not yet evaluated, 0 no, 1 yes (see _Marufe::IsNativeThreadIdSupported).
    static int _NATIVE_THREAD_ID_SUPPORT_EVAL();
    static constexpr long long GetStartupThreadID() { return _STARTUP_THREAD_ID; }
};

// An identifier pair: the front end's CompoundTUID (identifier, unique number or none).
struct _TaskUID {
    long long id = 0;
    std::optional<long long> uniqueNumber;
};

// The pair as the front end's CompoundTUID (its class looked up once). Requires the GIL.
TARVIK_API nb::object _CompoundTUID(const _TaskUID& uid_);
TARVIK_API nb::object _CompoundTUID(nb::handle id_, nb::handle uniqueNumber_);

class _StartupThread;

namespace marufe_detail {
// The calling thread's operating-system identifier once read, 0 before (an identifier is never
// 0). Read on every take and give of a framework mutex: a plain word in the library's static block
// of thread data, constant-initialised, so a read is one load (no call, as the lock's thread tag).
// A fork child's handler, which runs on the child's one thread, has it read anew there.
extern TARVIK_API constinit thread_local long long t_runtimeID __attribute__((tls_model("initial-exec")));
// Reads the calling thread's identifier into `t_runtimeID` and answers it.
[[gnu::noinline]] TARVIK_API long long ReadRuntimeID();
}  // namespace marufe_detail

// A host thread: the host's thread object (threading.Thread) that the runtime starts, encloses,
// joins or asks for its identity, or the object a caller handed over as one. It is compared by
// identity (two wrappers of one object are one thread). A wrapper made from None or from nothing
// is none. Needs the GIL for everything (making, copying and dropping one included) but the
// default construction and the tests of identity and of none.
class TARVIK_API HostThread {
public:
    using Seconds = std::chrono::duration<double>;

    HostThread() = default;  // none
    // The object as given (None stays None; nothing stays nothing).
    explicit HostThread(nb::handle thrd_) : o_(nb::borrow(thrd_)) {}
    // The calling thread, and the host's main thread (threading.main_thread()).
    static HostThread Current();
    static HostThread Main();
    // A new thread object that runs `target_` (a callable) under the name `name_`, not started,
    // a daemon when the calling thread is one: what threading.Thread(target=target_, name=name_)
    // makes, field for field.
    static HostThread New(nb::handle target_, nb::handle name_);

    bool isNone() const { return !o_.is_valid() || o_.is_none(); }
    // Whether anything (None included) was handed over.
    bool isGiven() const { return o_.is_valid(); }
    // An instance of the host's thread class.
    bool isThread() const;
    bool isCurrent() const;
    // The host's main thread itself: in a child forked from another thread that is the forking
    // thread, a plain host thread.
    bool isMain() const;
    bool is(const HostThread& other_) const { return ptr() == other_.ptr(); }
    // The identity number of the object (nothing for none).
    std::optional<std::uintptr_t> uid() const;
    bool isAlive() const;
    // Starts a host thread that is not alive; false for anything else. The host's refusal of a
    // second start passes to the caller.
    bool start() const;
    // Waits for the thread to end (see _Marufe::JoinPyThread).
    void join(std::optional<Seconds> timeout_ = std::nullopt) const;
    // Gives a living thread up for the interpreter's exit (see _Marufe::_GiveUpHThreadAtExit).
    void giveUpAtExit() const;
    // The host's name of the thread (its `name`; None for none).
    nb::object name() const;
    // The object (None for none), as Python sees it.
    nb::object py() const { return isGiven() ? o_ : nb::none(); }
    PyObject* ptr() const { return o_.ptr(); }

    // Lets go of the object as an owner's destructor must (without the GIL where Python is gone).
    void Release() noexcept;
    // The object for the owner's garbage-collector traversal.
    int Visit(visitproc visit_, void* arg_) const;

private:
    nb::object o_;
};

// An application's callable: a callback a guide found on an application's object (bound to that
// object), one Python code set in its place, or the exception handler an application hands an
// executor. A wrapper made from None or from nothing is none. The runtime calls it with the GIL
// held and no runtime lock; what it raises passes to the caller as the host's error. Needs the GIL
// for everything but the default construction and the test of none.
class TARVIK_API AppCallable {
public:
    AppCallable() = default;  // none
    explicit AppCallable(nb::handle fn_);

    bool isNone() const { return !o_.is_valid(); }
    // Calls it without arguments, with one positional argument, or with the start arguments (a
    // positional tuple and a keyword dictionary); answers what it answered.
    nb::object Call() const;
    nb::object Call(nb::handle arg_) const;
    nb::object Call(const nb::tuple& args_, const nb::dict& kwargs_) const;
    // The callable (None for none), as Python sees it.
    nb::object py() const { return isNone() ? nb::none() : o_; }
    bool is(const AppCallable& other_) const { return o_.ptr() == other_.o_.ptr(); }

    // None again: the callable is let go (as Py_CLEAR does, for the collector's clear too).
    void Drop();
    // Gives the reference up without touching Python (the host ends the thread without the GIL).
    void Abandon() noexcept { (void)o_.release(); }
    // Lets go of the callable as an owner's destructor must (without the GIL where Python is gone).
    void Release() noexcept;
    // The callable for the owner's garbage-collector traversal.
    int Visit(visitproc visit_, void* arg_) const;

private:
    nb::object o_;
};

// What an execution callback answered, read once when it answered: none, a flag, a member of the
// runtime's execution command, or a value of any other type (the front end's command member among
// them), which is kept as it is. The command it stands for is taken once, by the conversion rules
// of the execution commands.
class TARVIK_API _ExecAnswer {
public:
    _ExecAnswer() = default;  // none
    explicit _ExecAnswer(bool flag_);
    explicit _ExecAnswer(_EExecutionCmdID cmd_) : k_(Kind::eCommand), cmd_(cmd_) {}
    // The answer a Python value gives (nothing counts as none).
    static _ExecAnswer Of(nb::handle v_);

    bool isNone() const { return k_ == Kind::eNone; }
    // None, a flag or a member of the runtime's execution command.
    bool isOwnType() const { return k_ != Kind::eOther; }
    // One of the types an execution callback may answer: the own ones and the front end's member.
    bool isCommandType() const { return isOwnType() || bFrontEndCmd_; }
    // The command the answer stands for.
    _EExecutionCmdID cmd() const { return cmd_; }
    // The answer as the line reporting a failed task names it, when it ends the task as failed
    // (none, or an abort that is no flag); nothing for any other answer.
    std::optional<std::string> abortingText() const;
    // The answer as Python sees it (a kept value as it was given).
    nb::object py() const;

    // Lets go of a kept value as an owner's destructor must (without the GIL where Python is gone).
    void Release() noexcept { _ReleasePyRefs({&o_}); }
    // Gives a kept value up without touching Python (the host ends the thread without the GIL).
    void Abandon() noexcept { (void)o_.release(); }
    // A kept value for the owner's garbage-collector traversal.
    int Visit(visitproc visit, void* arg) const {
        Py_VISIT(o_.ptr());
        return 0;
    }

private:
    enum class Kind { eNone, eFlag, eCommand, eOther };
    Kind k_ = Kind::eNone;
    _EExecutionCmdID cmd_ = _EExecutionCmdID::eAbortOrFailed;
    bool bFrontEndCmd_ = false;  // of eOther: an instance of the front end's command class
    nb::object o_;               // of eOther: the value
};

// The callbacks a runnable provides (the runnable API guide asks it once, at construction; the
// runnable engine implements it). A runnable's C++ class provides its callbacks itself and the
// engine calls them through C++; a runnable written in Python provides those its class defines,
// found by their names.
class TARVIK_API _IRblCallbacks : public native::Interface {
public:
    // The callback named `name_` that the runnable's Python class defines, bound to the runnable,
    // or none when it defines none under that name.
    virtual AppCallable _GetCallback(std::string_view name_) = 0;
    // The callbacks the runnable's C++ class provides.
    virtual _ERblApiFuncTag _NativeCallbacks() { return _ERblApiFuncTag::eNone; }
};

// =============================================================================================
// Identifiers and thread utilities
// =============================================================================================
struct TARVIK_API _Marufe {
    _Marufe() = delete;

    // --- Identifiers (any thread; the GIL is not needed) -------------------------------------
    // The first matching flag decides: the start-up thread's identifier (no counter touched;
    // requires the GIL), an auto-enclosed thread, a user task (with its unique number), else a
    // framework task or thread. A sequence at the end of its range refuses with the fatal report
    // VFE_00320 and answers the invalid task ID without unique number.
    static _TaskUID GetNextTaskID(bool bTobsug_, bool bEnclSThrd_ = false, bool bAEnclHThrd_ = false);
    static _TaskUID GetNextProcessID();
    static long long GetInvalidTaskID() { return _TaskIDDefines::_INVALID_TASK_ID(); }
    static constexpr bool IsValidKozofuID(long long tskID_) {
        return tskID_ > _TaskIDDefines::_KOZOFU_ID_BASE && tskID_ < _TaskIDDefines::_AENCL_TASK_ID_BASE;
    }
    static constexpr bool IsValidTobsugID(long long tskID_) { return tskID_ > _TaskIDDefines::_UTASK_ID_BASE; }
    // Python values: integers and integer-enumeration members of any size; false for anything
    // else (texts, floating-point numbers, None).
    static bool IsValidKozofuID(nb::handle tskID_);
    static bool IsValidTobsugID(nb::handle tskID_);
    // Text (str or a subclass), not empty, printable by the host's rule, without white space.
    static bool IsValidAliasName(nb::handle aliasName_);
    // Every command but de-inject creates the missing counters; de-inject removes them all, so
    // the next use numbers from the bases again.
    static void _DepInjection(_EDepInjCmd dinjCmd_);

    // --- Threads --------------------------------------------------------------------------------
    static bool IsNativeThreadIdSupported();
    static bool IsCurPyThread(const HostThread& hthrd_) { return hthrd_.isCurrent(); }
    static bool IsStartupThread(const HostThread& hthrd_);
    // True for the host's main thread object itself (threading.main_thread(), by identity): in a
    // child forked from another thread that is the forking thread, a plain host thread.
    static bool IsMainPyThread(const HostThread& hthrd_) { return hthrd_.isMain(); }
    // The start-up thread record, created (bound to the caller) when there is none.
    static _StartupThread& GetStartupThread();
    static HostThread GetMainPyThread();
    static HostThread GetCurPyThread() { return HostThread::Current(); }
    // The identity number of the object (None for None).
    static nb::object GetPyThreadUID(const HostThread& hthrd_);
    static std::uintptr_t GetCurPyThreadUID();
    // The operating system's identifier of the calling thread (no GIL needed).
    static long long GetCurPyThreadRuntimeID() {
        const long long id = marufe_detail::t_runtimeID;
        if (id != 0) [[likely]]
            return id;
        return marufe_detail::ReadRuntimeID();
    }
    // The host's identifier of the calling thread (threading.get_ident(); no GIL needed).
    static unsigned long GetCurPyThreadIdent();
    // Waits for `thrd_` to end (at most `timeout_`; nothing: no limit) with the GIL
    // released. The host's refusals of the join (an unstarted thread, the calling thread) and
    // a keyboard interrupt on the main thread pass to the caller; an interrupted wait leaves the
    // host's record of the thread as it was (a running thread is never taken for ended).
    using Seconds = HostThread::Seconds;
    static void JoinPyThread(const HostThread& thrd_, std::optional<Seconds> timeout_ = std::nullopt);
    // Sleeps `timeMS_` milliseconds (anything but a positive integer sleeps 1 ms). Releases the GIL
    // when held; on the main thread a signal handler's exception ends the sleep and passes on.
    static void SleepMS(long long timeMS_);
    static void SleepMS(nb::handle timeMS_);
    static bool _IsGilDisabled();
    // Starts a host thread that is not alive; false for anything else. The host's refusal of a
    // second start passes to the caller.
    static bool _StartHThread(const HostThread& hthrd_, bool bNPRD_ = true);
    // Gives a living host thread up for the interpreter's exit: the host no longer waits for it
    // when the interpreter ends, as for a daemon thread (which it now reports to be). For a thread
    // that the framework's end stopped waiting for (one blocked in an application's call, say),
    // so that nothing keeps the process waiting for it. Anything else is left alone. Needs the GIL.
    static void _GiveUpHThreadAtExit(const HostThread& hthrd_);
    // The pre-run delay of new threads (always 0): sleeps it when it is positive.
    static void _HMVPR();
    static void SleepPreRunDelay() { _HMVPR(); }
    static long long _HMPRVZ();
};

// =============================================================================================
// The sleep of a task between two cycles
// =============================================================================================
// The whole span, unless the task is asked to end (Wake, from any thread) or the life cycle changes
// its mode and the sleeper finds that this ends its sleep: a task never sleeps out its period once
// it is asked to end, and nothing else wakes it early. No slice: the sleeper wakes for these events
// only (on the main thread also to run the host's signal handlers).
class TARVIK_API _TaskSleep {
public:
    // Ends the sleep in progress, or the next one when none sleeps now (one wake is kept).
    void Wake() {
        woken_.store(true);
        q_.WakeAll();
    }
    // Sleeps `ms_` milliseconds with the GIL released; `ends_()` (GIL held) is asked after every
    // change of the life cycle's mode since it was last asked (one before the sleep included): true
    // ends the sleep. Answers whether the sleep ended early. On the main thread a signal handler's
    // exception passes on.
    template <class Ends>
    bool SleepMS(long long ms_, Ends&& ends_) {
        using Clock = std::chrono::steady_clock;
        // Far beyond any real period; keeps the deadline arithmetic in range.
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::clamp(ms_, 0LL, 1LL << 40));
        native::WaitEvent& modes = _LcModeChange();
        auto woken = [this] { return woken_.exchange(false); };
        for (;;) {
            // The mark is read before the look: a change after it ends the wait below.
            if (modes.SignalledSince(seen_)) {
                seen_ = modes.Mark();
                if (ends_()) return true;
            }
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            const native::EventMark mark{&modes, seen_};
            switch (native::WaitFor(q_, woken, std::chrono::duration_cast<std::chrono::nanoseconds>(left), &mark)) {
                case native::Take::eTaken: return true;
                case native::Take::eInterrupted: throw nb::python_error();
                case native::Take::eTimedOut: break;  // the span is over, or the mode changed: looked at again
            }
        }
    }

private:
    // The sleeper's wait. GIL: the sleep releases it.
    native::WaitQueue q_;
    std::atomic<bool> woken_{false};  // a wake not taken by a sleep yet
    // The mark of the mode changes when `ends_` was last asked (a change since is looked at before
    // the next sleep); only the sleeping task's thread reads and writes it.
    std::uint32_t seen_ = ~0U;
};

// =============================================================================================
// Start-up thread record and auto-enclosed threads
// =============================================================================================

// The record of the thread the framework started on. One record per process (the singleton),
// created on first use and bound to the creating thread; the injection binds it again and freezes
// it. Instances live in their Python objects; the singleton is held for the life of the process.
class TARVIK_API _StartupThread {
public:
    // An unbound record; records are made by the Python class, whose constructor applies _Init.
    _StartupThread();
    // The constructor's rules for the record of `self_`: bound to the calling thread and made the
    // singleton, unless a singleton exists (VFE_00317; the record stays unbound). `taskID_`
    // None: the start-up thread ID; any other value is stored as given.
    static void _Init(nb::handle self_, nb::handle taskID_);
    ~_StartupThread();
    _StartupThread(const _StartupThread&) = delete;
    _StartupThread& operator=(const _StartupThread&) = delete;

    // The singleton, created first (bound to the caller) when there is none. Requires the GIL.
    static _StartupThread& _GetInstance();
    static nb::object _GetInstancePy();  // its Python object
    // bFreezeUpdate_: not given, the new freeze flag, or a value that is no flag (refused).
    static void _DepInjection(_EDepInjCmd dinjCmd_, _GivenArg<bool> bFreezeUpdate_ = {});
    // The freeze flag (set by an accepted injection with a freeze value, cleared by de-inject).
    static bool _isFrozen();
    // Lets go of the singleton's Python object when the interpreter exits (no record is used
    // after that), so that no bound instance outlives the interpreter.
    static void _ReleaseAtExit();

    void CleanUp();
    std::string ToString() const;

    bool isBound() const { return !h_.isNone(); }
    const HostThread& hostThread() const { return h_; }
    nb::object hostThreadName() const;
    std::optional<std::uintptr_t> hostThreadUID() const { return h_.uid(); }
    nb::object dtaskName() const { return hostThreadName(); }
    nb::object dtaskUID() const { return tid_.is_valid() ? tid_ : nb::none(); }
    bool isMainPyThread() const;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    HostThread h_;    // `__h`
    nb::object tid_;  // `__tid`
};

// The host threads being enclosed as tasks right now (the task manager adds and removes them; the
// log manager asks on every entry). Threads are compared by object identity. Before injection and
// after de-injection additions are ignored and the queries answer false. One lock serialises the
// injection with every operation.
struct TARVIK_API _AutoEnclosedThreadsBag {
    _AutoEnclosedThreadsBag() = delete;
    // curPyThrd_ none (or no handle): the calling thread. Requires the GIL.
    static bool _IsProcessingCurPyThread(const HostThread& curPyThrd_ = HostThread());
    // A query set on this seam answers in place of the bag for the calling thread (tests of the
    // bag's users decide through its override). Asked with the GIL held.
    static native::Seam<std::function<bool()>>& _ProcessingQuerySeam();
    static void _AddPyThread(const HostThread& pythrd_);
    static void _RemovePyThread(const HostThread& pythrd_);
    static void _DepInjection(_EDepInjCmd dinjCmd_);
};

// =============================================================================================
// Callback guides
// =============================================================================================

// What the two callback guides share: the excluded mask as given, the command a callback answered
// last, the refusal of a construction and the text form.
class TARVIK_API _AbsApiGuide : public _AOHooks<_AbsSlotsObject> {
public:
    ~_AbsApiGuide() override;

    // The command stored last, as it was stored.
    const _ExecAnswer& _returnedExecCmd() const { return xcr_; }
    nb::object _xcmdReturn() const { return xcr_.py(); }
    // Whether the command stored last is an abort (a stored none is none).
    bool _isAbortReturned() const { return !xcr_.isNone() && _ExecCmd::isAbort(xcr_.cmd()); }
    // Stores the answer as it is, or the command it stands for.
    void _SetReturnedExecCmd(_ExecAnswer xcmd_) { xcr_ = std::move(xcmd_); }
    void _SetReturnedExecCmd(_EExecutionCmdID xcmd_) { xcr_ = _ExecAnswer(xcmd_); }
    // Stores (after ConvertFrom unless bApplyConvertBefore_ is false) and answers the command.
    nb::object _SetGetReturnedExecCmd(nb::handle xcmd_, bool bApplyConvertBefore_ = true);
    // What the last callback answered, as its text, when that answer ends the task as failed (None,
    // or ABORT), for the line that reports the failure; None after any other answer. The executor
    // notes each answer (`_NoteAnswer`) and clears the note (`_ForgetAnswer`, or a null handle)
    // when no answer of the callback decides: an exception, or a command taken from the task's
    // state.
    const std::optional<std::string>& _abortingAnswer() const { return xaa_; }
    void _NoteAnswer(const _ExecAnswer& answer_) { xaa_ = answer_.abortingText(); }
    void _NoteAnswer(nb::handle answer_);
    void _ForgetAnswer() { xaa_.reset(); }
    // The text form, or None when apiMask is none.
    virtual std::optional<std::string> _ToStringText(bool bCompact_ = true) = 0;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

protected:
    // Reports a refused construction and cleans the guide up.
    void Fail(_EFwErrorCode code_);

    _ExecAnswer xcr_;  // `__xcr`
    std::optional<std::string> xaa_;  // the aborting answer's text (`_abortingAnswer`)
};

// Which execution callbacks (run, set-up, tear-down) the user task driven by a framework thread
// provides, and the callables found. Built once; a failed construction leaves the guide cleaned
// up, recognised by apiMask answering none.
class TARVIK_API _UTaskApiGuide : public _AbsApiGuide {
public:
    _UTaskApiGuide() = default;
    ~_UTaskApiGuide() override;

    // The construction after the base constructor: `fwthrd_` is the framework thread (Python
    // object, for `_bedone`); `fwthrdIF_` its task interface when the caller has it, else that of
    // `fwthrd_`; an object that is no framework task is read by attribute. `xtXM_`: the mask of
    // the callbacks to exclude (refused: VFE_00247).
    void _Construct(nb::handle fwthrd_, _GivenArg<_EUTaskApiFuncTag> xtXM_, std::shared_ptr<_IKozofu> fwthrdIF_ = nullptr);
    // A new guide for C++ owners.
    static std::shared_ptr<_UTaskApiGuide> Create(nb::handle fwthrd_, _GivenArg<_EUTaskApiFuncTag> xtXM_,
                                                  std::shared_ptr<_IKozofu> fwthrdIF_ = nullptr);

    std::optional<_EUTaskApiFuncTag> apiMask() const { return m_; }
    // The excluded mask as given (none when none was).
    std::optional<_EUTaskApiFuncTag> exclApiMask() const { return xm_; }
    nb::object _bedone() const { return native::OrNone(ht_); }
    bool isProvidingSetUpXTask() const { return Provides(_EUTaskApiFuncTag::eXFTSetUpXTask); }
    bool isProvidingTearDownXTask() const { return Provides(_EUTaskApiFuncTag::eXFTTearDownXTask); }
    bool _IsProvidingApiFunction(nb::handle apiFTag_) const;
    bool _IsProvidingApiFunction(_EUTaskApiFuncTag apiFTag_) const { return Provides(apiFTag_); }

    const AppCallable& runXTask() const { return phxr_; }
    const AppCallable& setUpXTask() const { return phxs_; }
    const AppCallable& tearDownXTask() const { return phxt_; }
    // The callback of a tag (none for any other value).
    const AppCallable& callbackOf(_EUTaskApiFuncTag tag_) const;
    void setRunXTask(AppCallable val_) { phxr_ = std::move(val_); }
    void setSetUpXTask(AppCallable val_) { phxs_ = std::move(val_); }
    void setTearDownXTask(AppCallable val_) { phxt_ = std::move(val_); }

    std::optional<std::string> _ToStringText(bool bCompact_ = true) override;

    void _CleanUp() override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    bool Provides(_EUTaskApiFuncTag tag_) const { return m_.has_value() && _HasAnyBit(*m_, tag_); }
    void SetCallback(_EUTaskApiFuncTag tag_, AppCallable callback_);

    std::optional<_EUTaskApiFuncTag> m_;   // `__m`
    std::optional<_EUTaskApiFuncTag> xm_;  // `__xm`
    nb::object ht_;                        // `__ht`
    AppCallable phxr_, phxs_, phxt_;      // run, set-up, tear-down
};

// Which of the twelve runnable callbacks a runnable provides, the callbacks bound to it, and the
// execution command a callback answered last. Built once, in the runnable's constructor.
class TARVIK_API _ARblApiGuide : public _AbsApiGuide {
public:
    // The callback properties in the order of the tags (the last two have no tag).
    enum class Slot {
        runExecutable, setUpRunnable, tearDownRunnable, procInternalMsg, procExternalMsg, procInternalQueue,
        procExternalQueue, onTimeoutExpired, onRunProgressNotification, prepareCeasing, runCeaseIteration,
        procFwcErrorHandlerCallback, getRunLoopCycleTimeout, procFwcTENotification, count_
    };
    static constexpr int kTaggedSlots = 12;

    _ARblApiGuide() = default;
    ~_ARblApiGuide() override;

    // `rbl_`: the runnable (its Python object, or None for a C++ caller without one); `rblIF_` its
    // callbacks when the caller has them (a runnable constructing its guide), else those of `rbl_`;
    // an object that is no runnable is asked for the callbacks by attribute. `rblXM_`: the mask of
    // the callbacks to exclude (refused: VFE_00148).
    void _Construct(nb::handle rbl_, _GivenArg<_ERblApiFuncTag> rblXM_, _IRblCallbacks* rblIF_ = nullptr);
    static std::shared_ptr<_ARblApiGuide> Create(nb::handle rbl_, _GivenArg<_ERblApiFuncTag> rblXM_,
                                                 _IRblCallbacks* rblIF_ = nullptr);

    std::optional<_ERblApiFuncTag> apiMask() const { return m_; }
    // The excluded mask as given (none when none was).
    std::optional<_ERblApiFuncTag> exclApiMask() const { return xm_; }
    nb::object _runnable() const { return native::OrNone(r_); }
    bool _isProviding(_ERblApiFuncTag tag_) const { return m_.has_value() && _HasAnyBit(*m_, tag_); }
    bool _IsProvidingApiFunction(nb::handle apiFTag_) const;

    // The callable of a slot: the one a Python class defines (or Python code set); None for a
    // callback the runnable's C++ class provides (the engine calls that through C++) and for one
    // not provided.
    const AppCallable& callback(Slot s_) const { return cb_[static_cast<int>(s_)]; }
    // The same as Python reads it: a callback the C++ class provides is its bound method.
    nb::object callbackFace(Slot s_) const;
    void setCallback(Slot s_, AppCallable vv_) {
        NoteChange();
        cb_[static_cast<int>(s_)] = std::move(vv_);
    }
    static Slot SlotOf(_ERblApiFuncTag tag_);
    // What a runnable that makes parts from the guide's callbacks on their first use (its
    // executors) is told before the callbacks change (a set, the clean-up), once: it makes them
    // first, from the callbacks it was made with. Called with the guide's runnable; needs the GIL.
    using BeforeChange = void (*)(nb::handle rbl_);
    void _SetBeforeChange(BeforeChange fn_) { beforeChange_ = fn_; }

    std::optional<std::string> _ToStringText(bool bCompact_ = true) override;

    void _CleanUp() override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    nb::object r_;                                    // `__r`
    std::optional<_ERblApiFuncTag> m_;                // `__m`
    std::optional<_ERblApiFuncTag> xm_;               // `__xm`
    AppCallable cb_[static_cast<int>(Slot::count_)];  // the fourteen callback fields
    BeforeChange beforeChange_ = nullptr;  // guarded by the GIL

    // Calls and forgets the BeforeChange of the guide's runnable (it may run Python).
    void NoteChange();
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETaskType)
TARVIK_ENUM_CASTER(tarvikrte::_ETaskResFlag)
TARVIK_ENUM_CASTER(tarvikrte::_ETaskRightFlag)
TARVIK_ENUM_CASTER(tarvikrte::_ETaskApiContextID)
TARVIK_ENUM_CASTER(tarvikrte::_EProcessingFeasibilityID)
TARVIK_ENUM_CASTER(tarvikrte::_EFwApiBookmarkID)
TARVIK_ENUM_CASTER(tarvikrte::_ERunProgressID)
TARVIK_ENUM_CASTER(tarvikrte::_ERblExecStepID)
TARVIK_ENUM_CASTER(tarvikrte::_EFwsID)
TARVIK_ENUM_CASTER(tarvikrte::_ERblType)
TARVIK_ENUM_CASTER(tarvikrte::_EUTaskApiID)
TARVIK_ENUM_CASTER(tarvikrte::_EUTaskApiFuncTag)
TARVIK_ENUM_CASTER(tarvikrte::_ERblApiID)
TARVIK_ENUM_CASTER(tarvikrte::_ERblApiFuncTag)
