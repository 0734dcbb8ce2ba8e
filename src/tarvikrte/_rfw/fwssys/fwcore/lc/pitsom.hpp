#pragma once
// Life-cycle proxy client base (_Pitsom): the way every component that talks to the life cycle
// reaches the life-cycle proxy. It holds the proxy (not owned) and the operation mode it last saw,
// and forwards each _Pc operation to the proxy's _Pxy operation of the same name while a proxy is
// set, answering a fixed default otherwise. Python callers get the proxy's answer as it is (none
// stays none); C++ callers take its truth. A set proxy is never replaced; it can only be cleared.
//
// Besides the forwarders: hooks with default answers that the clients override (_PcSelfCheck,
// _PcIsMonitoringLcModeChange, _HMPKME, _PcClientName) and the mode follow-up _HMPKMU. The
// forwarders take a task as its interface.
//
// The three task reactions that the client's Python face offers (the state change _HMPKUSTZ, the
// failure notification _HMPKUSLF, the exception handling _HMPKBA) work on a task's records, a
// floor above this one: the abstract framework task implements them and registers their faces
// (_PcTaskReactionsSeam) when its module loads.
//
// C++ clients derive from _Pitsom; a client whose Python face is not a bound subclass (the
// error-report processor) registers how its face is found (_SetClientLookup), so that one client
// can be handed to another to share its proxy.
//
// Threads and the GIL: every operation needs the GIL. The client takes no lock: a forwarder reads
// the proxy reference once, so a concurrent clear gives the default answer.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* PITSOM_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.pitsom";

class _ISizerim;

// The boolean queries without arguments that a client forwards, by the suffix their _Pc and _Pxy
// names share.
#define TVK_PITSOM_QUERIES(X)                                                                          \
    X(IsLcOperable) X(IsLcCoreOperable) X(IsSizerimModeNormal) X(IsSizerimModeShutdown)                 \
    X(IsLcMonShutdownEnabled) X(IsMainXTaskStarted) X(IsMainXTaskStopped) X(IsMainXTaskFailed)          \
    X(IsBiblumAvailable) X(IsBiblumFailed) X(HasLcAnyFailureState)

class TARVIK_API _Pitsom : public _AOHooks<_AbsSlotsObject> {
public:
    _Pitsom();
    ~_Pitsom() override;

    // ---- hooks --------------------------------------------------------------------------------
    virtual bool _PcIsMonitoringLcModeChange() { return false; }
    // The name of the object's concrete class.
    virtual nb::object _PcClientName();
    // eScrOK while a proxy is set, eScrStop otherwise.
    virtual _ETaskSelfCheckResultID _PcSelfCheck();
    // The reaction to a changed operation mode `nm_` (nothing: none): the stop command.
    virtual _EExecutionCmdID _HMPKME(std::optional<_ELcOperationModeID> nm_);

    // ---- the proxy ----------------------------------------------------------------------------
    // Sets the proxy: an _ISizerim not in shut-down mode, or another client's proxy (VFE_00381 for
    // anything else, VFE_00382 for a proxy in shut-down mode). With none and `bForceUnset_` it is
    // cleared. A set proxy is never replaced.
    virtual void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_ = false);
    // The hand-over from another client: the proxy `pxy_` (a pin of that client's hold) is set as
    // _PcSetSizerim sets the proxy a client hands over, and held as that client holds it, with no
    // look-up of its Python object and no new shared owner. Nothing for an empty pin.
    void _PcShareSizerim(const _PyHeld<_ISizerim>::Pin& pxy_);
    bool _PcIsSizerimSet() const { return static_cast<bool>(p_); }
    std::shared_ptr<_ISizerim> _PcSizerim() const { return p_.get(); }
    // The same for a use during the caller's call only: no shared owner is made for it.
    _PyHeld<_ISizerim>::Pin _PcSizerimPin() const { return p_.pin(); }
    nb::object _PcGetSizerim() const;
    // The operation mode last seen (nothing while unset).
    std::optional<_ELcOperationModeID> _lcOpModeSeen() const { return m_; }

    // ---- forwarders ----------------------------------------------------------------------------
#define TVK_PITSOM_FLAG_(name) bool name() const;
    TVK_PITSOM_FLAG_(_PcIsLcOperable)
    TVK_PITSOM_FLAG_(_PcIsLcCoreOperable)
    TVK_PITSOM_FLAG_(_PcIsSizerimModeNormal)
    TVK_PITSOM_FLAG_(_PcIsSizerimModeShutdown)
    TVK_PITSOM_FLAG_(_PcIsLcMonShutdownEnabled)
    TVK_PITSOM_FLAG_(_PcIsMainXTaskStarted)
    TVK_PITSOM_FLAG_(_PcIsMainXTaskStopped)
    TVK_PITSOM_FLAG_(_PcIsMainXTaskFailed)
    TVK_PITSOM_FLAG_(_PcIsBiblumAvailable)
    TVK_PITSOM_FLAG_(_PcIsBiblumFailed)
    TVK_PITSOM_FLAG_(_PcHasLcAnyFailureState)
#undef TVK_PITSOM_FLAG_
    bool _PcHasLcCompAnyFailureState(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_ = nullptr) const;
    std::shared_ptr<_ProxyInfo> _PcGetCurProxyInfo() const;
    nb::object _PcGetBiblum() const;
    std::shared_ptr<_ITTMgr> _PcGetTBiblum() const;
    nb::object _PcGetButesav() const;
    nb::object _PcGetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_ = nullptr) const;
    void _PcNotifyLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                            const std::shared_ptr<_IKozofu>& atask_ = nullptr) const;
    bool _PcSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                  const std::shared_ptr<_IKozofu>& atask_) const;

    // ---- the forwarders' answers to Python: what the proxy's Python face answers, as it is (a
    // Python proxy's none stays none, never false); the default answer while no proxy is set.
    // A Python proxy gets the arguments' Python objects (the flag as its caller passed it).
    using _PxyQuery = bool (_ISizerim::*)();
    nb::object _PcQueryFace(const char* pxyName_, _PxyQuery pxyQuery_) const;
    nb::object _PcHasLcCompAnyFailureStateFace(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) const;
    nb::object _PcSetLcOperationalStateFace(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                            const std::shared_ptr<_IKozofu>& atask_) const;

    // ---- mode follow-up ---------------------------------------------------------------------------
    _EExecutionCmdID _HMPKMU();
    // The proxy's operation mode is a shut-down mode (cease, pre-shut-down, shut-down) that the
    // follow-up has not reacted to yet: the next follow-up answers stop or abort. Changes nothing.
    bool _PcIsLcShutdownModePending();
    // The same for a caller that has just read the client monitoring the mode (a runnable that
    // found its task running): the monitoring is not asked again, which reads the task's state.
    bool _PcIsLcShutdownModePendingWhileMonitoring();

    // ---- protocol --------------------------------------------------------------------------------
    // Forgets the proxy and the mode; the proxy itself is not touched.
    void _CleanUp() override;

    // The client of a Python object: a bound client, or one a registered lookup finds; nullptr.
    static _Pitsom* _ClientOf(nb::handle obj_);
    // Registers the lookup of clients whose faces are no bound clients (set once, at load).
    static void _SetClientLookup(_Pitsom* (*lookup_)(nb::handle));

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // Whether the proxy offered to a client may be set (a fatal report when not), taking the
    // operation mode it answers.
    bool AcceptSizerim(_ISizerim* pxy_);
    // The pending test of the mode follow-up on the proxy held.
    bool ShutdownModePending(_ISizerim& pxy_) const;

    _PyHeld<_ISizerim> p_;                  // `__p`: the proxy
    std::optional<_ELcOperationModeID> m_;  // `__m`: the operation mode last seen
};

// The Python faces of the task reactions, each taking the task it acts on first (the arguments
// unchecked). What is no task has no state (none), notifies nothing (false) and is aborted.
struct _PcTaskReactionFaces {
    // The state change: the state the task holds afterwards, none when it has no state.
    nb::object (*stateChange)(nb::handle task_, nb::handle newState_, nb::handle bSetOnly_);
    // The failure notification: true when a copy of the task's fatal error went to the proxy.
    bool (*failureNotification)(nb::handle task_);
    // The exception handling: the execution command to follow.
    _EExecutionCmdID (*xcpHandling)(nb::handle task_, nb::handle xcp_, nb::handle bCaughtByApiXtor_);
};
TARVIK_API native::Seam<const _PcTaskReactionFaces*>& _PcTaskReactionsSeam();

// Trampoline of the client's hooks for Python subclasses of a bound client class B (and for the
// classes derived from it).
template <class B>
class TARVIK_LOCAL _PitsomTrampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;

    bool _PcIsMonitoringLcModeChange() override {
        if (nb::object v = this->Override("_PcIsMonitoringLcModeChange"); v.is_valid()) return native::Truth(v());
        return B::_PcIsMonitoringLcModeChange();
    }
    nb::object _PcClientName() override {
        if (nb::object v = this->Override("_PcClientName"); v.is_valid()) return v();
        return B::_PcClientName();
    }
    _ETaskSelfCheckResultID _PcSelfCheck() override {
        if (nb::object v = this->Override("_PcSelfCheck"); v.is_valid()) {
            std::optional<_ETaskSelfCheckResultID> r = native::MemberOf<_ETaskSelfCheckResultID>(v());
            if (!r) throw nb::type_error("_PcSelfCheck() must answer an _ETaskSelfCheckResultID member");
            return *r;
        }
        return B::_PcSelfCheck();
    }
    _EExecutionCmdID _HMPKME(std::optional<_ELcOperationModeID> nm_) override {
        if (nb::object v = this->Override("_HMPKME"); v.is_valid())
            return _ExecCmd::ConvertFrom(v(tasnan_detail::FaceOf(nm_)));
        return B::_HMPKME(nm_);
    }
    void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_) override {
        if (nb::object v = this->Override("_PcSetSizerim"); v.is_valid()) {
            v(lcPxy_, bForceUnset_);
            return;
        }
        B::_PcSetSizerim(lcPxy_, bForceUnset_);
    }
};

}  // namespace tarvikrte
