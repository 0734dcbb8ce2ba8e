#pragma once
// Task error handler base (_Votof), as far as the deliverables built so far use it: the first
// base of the abstract framework task, between it and the life-cycle proxy client. A handler is
// constructed not set up (its mutex, foreign-error table and error bin are none until its owner
// sets it up); the operations answer as a handler that is not set up does: an unhandled exception
// is not taken over (false) and the processing point answers abort.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// Python name of this module.
inline constexpr const char* VOTOF_MODULE = "tarvikrte._rfw.fwssys.fwerrh.votof";

class _Mutex;

class TARVIK_API _Votof : public _Pitsom {
public:
    _Votof();
    ~_Votof() override;

    // The handler is set up while it holds its owner's data mutex.
    bool _isSetUp() const { return ma_ != nullptr; }
    // An exception that escaped one of the task's callbacks: true when it was logged as the task's
    // fatal error (false while not set up).
    virtual bool _ProcUnhandledXcp(nb::handle xcp_);
    // The processing point: the execution command the task follows (abort while not set up).
    virtual _EExecutionCmdID _ProcErrors(bool bCheckForFEOnly_ = false);

    // The base's clean-up first (the proxy and the mode seen are forgotten), then the handler's
    // mutex, foreign-error table and error bin are dropped.
    void _CleanUp() override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

protected:
    std::shared_ptr<_Mutex> ma_;  // `__ma`: the owner's data mutex once set up
    nb::object fet_;              // the foreign-error table
    nb::object eb_;               // the error bin
};

// Trampoline of the handler's operations for Python subclasses (and classes derived from it).
template <class B>
class _VotofTrampoline : public _PitsomTrampoline<B> {
public:
    using _PitsomTrampoline<B>::_PitsomTrampoline;
    bool _ProcUnhandledXcp(nb::handle xcp_) override {
        if (nb::object v = this->Override("_ProcUnhandledXcp"); v.is_valid()) return native::Truth(v(xcp_));
        return B::_ProcUnhandledXcp(xcp_);
    }
    _EExecutionCmdID _ProcErrors(bool bCheckForFEOnly_) override {
        if (nb::object v = this->Override("_ProcErrors"); v.is_valid())
            return _ExecCmd::ConvertFrom(v(nb::arg("bCheckForFEOnly_") = bCheckForFEOnly_));
        return B::_ProcErrors(bCheckForFEOnly_);
    }
};

}  // namespace tarvikrte
