#pragma once
// The life-cycle proxy (_Sizerim), one per process: the one object through which every component
// reaches the life cycle. It answers the life-cycle queries of its clients (_Pitsom, pitsom.hpp),
// carries their reports (a component started, stopped or failed) to the life-cycle guard, keeps the
// framework's operation mode, creates, starts, finalises and joins the framework main task, and
// turns shut-down requests into operation-mode changes and shut-down actions of the main task.
//
// The life-cycle manager constructs it with its pass token, the scope, the guard, the monitor and
// the start-up configuration; construction checks them in a fixed order and books the first
// refusal as a set-up failure (never raises). A proxy that passed registers itself as the process's
// proxy (_ISizerim._sgltn), hands itself to the task manager and creates the log manager when none
// exists yet. The owner releases it with its pass token.
//
// The operation mode is a bit mask (_ELcOpModeBitFlag) and an identifier (_ELcOperationModeID)
// that follows the last bit set and shows cease mode while coordinated shut-down is enabled. Once
// the shut-down bit is set the proxy is unavailable: the queries that need a running framework
// answer their neutral values; the guard's queries still answer.
//
// Lock order: _native/lock_order.hpp (row 11 and the mode lock among the leaves); each lock's
// contract is at its declaration.
//
// Hot paths: _PxyGetCurProxyInfo runs for every log entry and the operation-mode queries in every
// cycle of every task: they take no lock but the mode lock, build no Python object and make at
// most one task view.
//
// Threads and the GIL: every operation needs the GIL and runs in its caller's thread; every lock
// wait and every wait of the main task releases it.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <optional>
#include <tuple>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* SIZERIM_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.sizerim";

class _AbsKozofu;
class _IBeprak;
class _IMapip;
class _LcMonitorImpl;

class TARVIK_API _Sizerim : public _ISizerim {
public:
    // The owner pass, with every field none; the set-up is _Init's, once the object is owned by
    // its Python object.
    explicit _Sizerim(nb::handle ppass_);
    ~_Sizerim() override;
    // The set-up with the constructor's other arguments (`mainXT_` is not used): the scope
    // (nothing: no scope member), the guard and the monitor (null: none or no such object), and
    // the start-up configuration (null: none or no such object).
    void _Init(std::optional<_ELcScope> lcScope_, const std::shared_ptr<_IKonuko>& konuko_,
               const std::shared_ptr<_LcMonitorImpl>& lcMon_, const std::shared_ptr<_IMapip>& startupCfg_);
    // A new proxy owned by its Python object (for C++ owners), set up.
    static _PyOwned<_Sizerim> _Create(nb::handle ppass_, _ELcScope lcScope_, const std::shared_ptr<_IKonuko>& konuko_,
                                      const std::shared_ptr<_LcMonitorImpl>& lcMon_,
                                      const std::shared_ptr<_IMapip>& startupCfg_);

    // ---- queries (the proxy interface) -----------------------------------------------------------
    bool _PxyIsSizerimModeNormal() override;
    bool _PxyIsSizerimModeShutdown() override;
    bool _PxyIsLcMonShutdownEnabled() override;
    std::optional<_ELcOperationModeID> _PxyGetSizerimOperationMode() override;
    bool _PxyIsSizerimInfoAvailable() override;
    bool _PxyIsLcOperable() override;
    bool _PxyIsLcCoreOperable() override;
    bool _PxyIsMainXTaskStarted() override;
    bool _PxyIsMainXTaskStopped() override;
    bool _PxyIsMainXTaskFailed() override;
    bool _PxyIsBiblumAvailable() override;
    bool _PxyIsBiblumFailed() override;
    bool _PxyHasLcAnyFailureState() override;
    bool _PxyHasLcCompAnyFailureState(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override;
    std::shared_ptr<_ProxyInfo> _PxyGetCurProxyInfo() override;
    nb::object _PxyGetBiblum() override;
    std::shared_ptr<_ITTMgr> _PxyGetTBiblum() override;
    nb::object _PxyGetButesav() override;
    nb::object _PxyGetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override;

    // ---- reports (the proxy interface) -----------------------------------------------------------
    bool _PxySetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                   const std::shared_ptr<_IKozofu>& atask_) override;
    void _PxyNotifyLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                             const std::shared_ptr<_IKozofu>& atask_) override;

    // ---- the framework main task ------------------------------------------------------------------
    bool _PxyStartBeprak();
    bool _PxyFinalizeSetup();
    // `mainXtUID_`: the main executable task's identifier, or None.
    nb::object _PxyJoinBeprak(const _TaskIDArg& mainXtUID_ = _TaskIDArg());

    // ---- shut-down requests -------------------------------------------------------------------------
    bool _PxyCheckSDRequest(_ELcSDRequest sdRequest_);
    void _PxyCheckSetCurSDPhase(_ELcSDRequest sdRequest_);
    bool _PxyOnProcSDRequest(_ELcSDRequest sdRequest_, _LcCompIDArg failedCompID_ = std::nullopt,
                             const std::shared_ptr<_Zarlez>& frcError_ = nullptr,
                             const std::shared_ptr<_IKozofu>& atask_ = nullptr, bool bPrvRequestReply_ = false);

    // ---- private operations, bound for tests under their mangled names ------------------------------
    bool __isInvalid() const { return !la_.IsSet(); }
    bool __isUnavailable();
    std::string __curOpMode2Str() const;
    // Takes (true) or releases (false) the API lock for the calling thread; None does nothing.
    // Outside the analysis: a take or give for the caller, which the analysis cannot follow.
    void __LockAPI(std::optional<bool> bLock_, int id_) TVK_NO_THREAD_SAFETY_ANALYSIS;
    void __UpdateLcOpBM(int eOpMode_);
    // (normal, pre-shut-down, shut-down); nothing in all three for an inconsistent mask.
    std::tuple<std::optional<bool>, std::optional<bool>, std::optional<bool>> __DecodeCurOpBM();
    // The fields as stored (None when none).
    nb::object _Field(const char* name_);
    // The API lock's hold count of the calling thread (0 when it holds none or the proxy is gone).
    unsigned _ApiLockHoldCount() const;

    // ---- protocol ------------------------------------------------------------------------------------
    bool _HasHook(_EAOHook hook_) const override { return hook_ != _EAOHook::eCleanUp; }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    void _CleanUpByOwnerRequest() override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // The set-up's refusal: the own clean-up and, when still error-free (or always), the booking.
    void RefuseSetup(_EFwErrorCode code_, bool bOnlyWhenErrorFree_);
    // The main-task steps of the set-up: the main task and its view, or nothing.
    bool CreateBeprak(const std::shared_ptr<_ITTMgr>& tmgr_, const std::shared_ptr<_LcMonitorImpl>& lcMon_,
                      std::shared_ptr<_AbsKozofu>& task_, std::shared_ptr<_TaskInfo>& info_);
    // Removes the main task from the task table (when it is still there) and cleans it up.
    void ReleaseBeprak(const std::shared_ptr<_ITTMgr>& tmgr_, const std::shared_ptr<_AbsKozofu>& task_, bool bCleanUp_);
    _IBeprak* Beprak() const;
    // Whether a request is acted on in the current operation mode (a bad one is reported); called
    // with the API lock held.
    bool Decide(_ELcSDRequest sdRequest_);
    // The hand-over of a request to the main task's shut-down action; called without the API lock.
    bool HandOver(_ELcSDRequest sdRequest_, _LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                  const std::shared_ptr<_IKozofu>& atask_);
    std::shared_ptr<_ITekuse> GuardState(bool bBypassApiLock_);

    // `__la`, the API lock (its presence is validity; the clean-up lets go of it first): serialises the
    // failure bookings, the decisions on shut-down requests and the phase checks. A failure
    // notification holds it while the guard books the failure and asks the life-cycle manager; the
    // manager's reply (a shut-down request) decides inside that hold and ends it, so that the
    // hand-over to the main task's shut-down action and the manager's own processing of the failure
    // (which stops the other tasks and waits for them) run without it. Every take is given back
    // once, by the thread that took it, before its operation returns. Only leaves are taken while
    // it is held (lock_order.hpp, row 11): no task's, task manager's or log manager's lock. Taken before
    // `__lm`. Fork-safe, kept alive by every operation that took it. GIL: a taker may hold it; the
    // wait releases it.
    native::SharedLock la_;
    // `__lm`, the mode lock: guards the operation mode mask `__mm` and its identifier `__mid`;
    // under it only the monitor's flag word is read. A leaf. Fork-safe, kept alive by every
    // operation that took it. GIL: a taker may hold it; the wait releases it.
    native::SharedLock lm_ TVK_ACQUIRED_AFTER(la_);
    std::optional<_ELcScope> s_;            // `__s`
    _PyHeld<_IKonuko> g_;                   // `__g`
    _PyHeld<_ITTMgr> tm_;                   // `__tm`
    _PyHeld<_AbsKozofu> m_;                 // `__m`
    std::shared_ptr<_TaskInfo> mi_;         // `__mi`
    // `__me`: the main task's error-impact mutex (its task information's), held here only to clean
    // it up with the proxy; this object takes it for nothing. GIL: a taker may hold it; the wait
    // releases it.
    _MutexPtr me_;
    std::optional<int> mm_ TVK_GUARDED_BY(lm_);  // `__mm`
    // `__mm` as the two mode queries read it without `__lm` (every send asks one): written with it,
    // under `__lm`; kNoMode while there is none.
    static constexpr int kNoMode = -1;
    std::atomic<int> mmNow_{kNoMode};
    void StoreMode(std::optional<int> mask_) TVK_REQUIRES(lm_);
    std::optional<_ELcOperationModeID> mid_ TVK_GUARDED_BY(lm_);  // `__mid`
    // `__mid` as the operation-mode query reads it without `__lm` (every task asks it after each
    // delivery and before each wait): written with it, under `__lm`, by SetModeID; kNoModeID while
    // there is none (the identifiers are small negative and positive numbers, idle is -1).
    static constexpr int kNoModeID = -1000000;
    std::atomic<int> midNow_{kNoModeID};
    void SetModeID(std::optional<_ELcOperationModeID> id_) TVK_REQUIRES(lm_);
    _PyHeld<_LcMonitorImpl> mni_;           // `__mni`
    bool bInit_ = false;
};

}  // namespace tarvikrte
