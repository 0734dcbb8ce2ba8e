#pragma once
// The user task agent (_Nodetit): the runtime object behind one public task instance. The public
// task implementation creates one in its constructor with itself and its task configuration and
// forwards every public operation and query to it; the agent creates the user task (_Tobsug) and
// forwards to it, except sends and broadcasts, which go straight to the message manager
// (_Kefedaz).
//
// In Python _Nodetit is a real class on the agent interface _IUTAgent (itself on the front end's
// ITask); its C++ part, this class, is the state that every instance holds. C++ callers reach it
// as the agent interface (_IUTAgent) of the instance, and its public face is the instance.
//
// Valid exactly while it holds an attached user task; nothing changes its fields after the
// constructor. It holds no lock and checks no thread: the called operations do.
//
// Threads and the GIL: every operation needs the GIL; SelfCheckSleep sleeps with it released.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* NODETIT_MODULE = "tarvikrte._rfw.fwssys.fwmt.utask.nodetit";

class _Tobsug;

class TARVIK_API _Nodetit : public _AbsSlotsObject, public _IUTAgent {
public:
    _Nodetit() = default;
    ~_Nodetit() override;

    // The construction for the instance `self_` of the Python class: `xti_` the public task
    // instance, `xtCfg_` its configuration. May raise what the user task's creation raises.
    void _Init(nb::handle self_, nb::handle xti_, nb::handle xtCfg_);
    // The state of an agent instance, or nullptr.
    static std::shared_ptr<_Nodetit> Of(nb::handle agent_);

    bool isInvalid() const { return !ut_.is_valid() || ut_.is_none(); }
    std::shared_ptr<_Tobsug> UTask() const;
    // The user task for a read under the GIL (kept alive by `__ut` meanwhile).
    _Tobsug* UTaskNow() const;
    nb::object _uTaskFace() const { return ut_.is_valid() ? ut_ : nb::none(); }

    // ---- the agent interface ------------------------------------------------------------------
    std::shared_ptr<_IXUnit> _xUnit() override;
    nb::object _xtInst() override { return xti_.is_valid() ? xti_ : nb::none(); }
    bool isAttachedToFW() override;
    std::shared_ptr<_ITobsug> _uTask() override;
    bool isAborting() override;
    std::optional<long long> SendMessage(nb::handle rxTask_, nb::handle msgLabelID_, nb::handle msgClusterID_,
                                         nb::handle msgPayload_) override;
    std::optional<long long> BroadcastMessage(nb::handle msgLabelID_, nb::handle msgClusterID_,
                                              nb::handle msgPayload_) override;
    std::optional<long long> TriggerExternalQueueProcessing() override;
    bool isMainTask() override;
    std::shared_ptr<_ITaskConfig> taskConfig() override;
    _UsePin<_ITaskConfig> taskConfigPin() override;
    bool SelfCheckSleep(nb::handle sleepTime_) override;
    bool SelfCheck();
    nb::object currentRunPhaseIterationNo();
    nb::object ToString();

    // The public agent object (the instance that holds this state).
    nb::object _PyPublicFace() override;

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eToString; }
    nb::object _ToString(nb::args, nb::kwargs) override { return ToString(); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    nb::object ut_;     // `__ut`: the user task (its Python object)
    // Its C++ object, reached once when `ut_` is set (the user task is a bound instance made here,
    // which carries that object for its whole life): valid while `ut_` holds it. Every send asks
    // the agent whether it is attached, for the sender and for the receiver.
    _Tobsug* utNow_ = nullptr;
    nb::object xti_;    // `__xti`: the public task instance
    nb::object owner_;  // a weak reference to the agent instance
};

}  // namespace tarvikrte
