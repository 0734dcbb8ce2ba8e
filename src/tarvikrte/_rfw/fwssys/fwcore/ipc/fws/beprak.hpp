#pragma once
// The framework main task (_Beprak): the framework task that drives the framework main runnable
// (_Lanum) on a thread of its own, and the main-task interface (_IBeprak) through which the
// life-cycle proxy creates, starts, finalises, stops it and hands it shut-down actions. One main
// task is registered per run (`__sgltn`); a refused construction books its set-up failure and
// leaves an invalid, unregistered object.
//
// The start takes the starter's semaphore only after the framework task's start was accepted (the
// task's engine gives it in its pre-run step); a refused start answers false at once. The custom
// set-up finalisation polls only while the main task runs, so a main task that ended never keeps
// the set-up waiting.
//
// Threads and the GIL: construction, start and finalisation run on the set-up thread, shut-down
// actions on the requester's; every wait releases the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/bagnut.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/lanum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* BEPRAK_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.beprak";

class TARVIK_API _Beprak : public _Kozofu, public _IBeprak {
public:
    _Beprak();
    ~_Beprak() override;
    // `lcMon_`: the life-cycle monitor (none: no monitor was given).
    void _ConstructBeprak(std::shared_ptr<_LcMonitorImpl> lcMon_);
    // A new main task owned by its Python object (the proxy's factory).
    static nb::object _Create(std::shared_ptr<_LcMonitorImpl> lcMon_);

    bool _StartBeprak(const std::shared_ptr<_BinarySemaphore>& semStart_) override;
    bool _StopBeprak(const std::shared_ptr<_BinarySemaphore>& semStop_ = nullptr) override;
    bool _FinalizeCustomSetup() override;
    // Hands the action to the main runnable: false without a usable main runnable. Python sees
    // the runnable's answer (none) or false; C++ callers of the interface get false either way.
    bool _HandShutdownAction(std::optional<_ELcSDRequest> sdAction_, bool bFailedComp_);
    bool _ProcShutdownAction(nb::handle sdAction_, nb::handle failedCompID_ = nb::handle(),
                             nb::handle frcError_ = nb::handle(), nb::handle atask_ = nb::handle()) override;

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp || _Kozofu::_HasHook(hook_); }
    void _CleanUp() override;

    // The registered main task (nullptr when none).
    static std::shared_ptr<_Beprak> __sgltn();
    const _PyHeld<_KozofuProfile>& _profile() const { return mp_; }
    const _PyHeld<_Lanum>& _runnable() const { return mr_; }
    std::shared_ptr<_Lanum> _Runnable() const { return mr_.get(); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    _PyHeld<_KozofuProfile> mp_;  // `__mp`
    _PyHeld<_Lanum> mr_;          // `__mr`
};

}  // namespace tarvikrte
