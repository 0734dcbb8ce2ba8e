#pragma once
// The life-cycle manager as the life-cycle guard calls it back (_TILcManager), and the manager's
// set-up runner (_ZubesaSetupRunner) that the guard's thread runs. The manager itself lies outside
// this layer: it derives from _TILcManager and overrides its operations; the operations of the
// interface answer the neutral values (false, or nothing).
//
// In Python _TILcManager is a class on the object base: the guard tests its manager against it,
// and a Python subclass's overrides answer the guard (the manager's stand-ins do so).
//
// Threads and the GIL: every operation needs the GIL; the guard calls them on its own thread
// (set-up, shut-down requests, stop finalisation) or on the reporting thread (failures).
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* LIFMEZ_MODULE = "tarvikrte._rfwpia.lifmez";

class TARVIK_API _TILcManager : public native::Interface {
public:
    // Runs the manager's whole set-up on the calling thread; whether it succeeded.
    virtual bool _HMBS(nb::handle ppass_, nb::handle startOptions_, nb::handle mainXT_) { return false; }
    // A failure the life-cycle state booked (`failedCompID_` a component identifier, `frcError_`
    // its fatal error log, `atask_` the task or none).
    virtual void _TIFOnLcFailure(nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_,
                                 bool bPrvRequestReply_) {}
    // `sdRequest_`: a shut-down request member (nothing for a value that is none).
    virtual bool _TIFOnLcShutdownRequest(std::optional<_ELcSDRequest> sdRequest_) { return false; }
    virtual void _TIFFinalizeStopFW(bool bCleanUpZubesa_) {}
};

// The interface as an object: what a Python instance of _TILcManager is.
class TARVIK_API _TILcManagerObject : public _AbsSlotsObject, public _TILcManager {};

// What the guard's thread needs to run the manager's set-up: the pass token, the start options and
// the main task it hands to _HMBS, and the answer. Its clean-up empties the four fields.
class TARVIK_API _ZubesaSetupRunner : public _AbsSlotsObject {
public:
    _ZubesaSetupRunner(nb::handle ppass_, nb::handle startOptions_, nb::handle mainXT_);
    ~_ZubesaSetupRunner() override;

    nb::object _p() const { return native::OrNone(p_); }
    nb::object _a() const { return native::OrNone(a_); }
    nb::object _m() const { return native::OrNone(m_); }
    // None after the clean-up.
    nb::object _bS() const;
    void _SetBS(bool bSucceeded_) {
        if (bS_set_) bS_ = bSucceeded_;
    }
    bool isZubesaSetupRunnerSucceeded() const { return bS_set_ && bS_; }

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    void _CleanUp() override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    nb::object p_, a_, m_;
    bool bS_ = false;
    bool bS_set_ = true;  // false once cleaned up (the field is none)
};

}  // namespace tarvikrte
