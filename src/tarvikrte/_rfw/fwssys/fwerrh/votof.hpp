#pragma once
// Task error handler base (_Votof), as far as the deliverables built so far use it: the first
// base of the abstract framework task and of the runnable, between them and the life-cycle proxy
// client. A handler is constructed not set up; its owner sets it up once with its own data mutex
// (_SetUpPcEH). A handler that is not set up answers as such: an unhandled exception is not taken
// over (false), no error is added (false) and the processing point answers abort.
//
// The handler's error bin and foreign error table belong to the error handler's own subsystem and
// are not built yet: a set-up handler holds no error entries, so its processing point answers
// from the owner's execution state unless the call is unexpected (no badge, no life-cycle proxy,
// the owner aborting, or the proxy in shut-down mode), which goes to the owner's callback.
//
// The owner's members that the handler reads (badge, task error record, run number, aborting) are
// the hooks _Eh...; the owners override them.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// Python name of this module.
inline constexpr const char* VOTOF_MODULE = "tarvikrte._rfw.fwssys.fwerrh.votof";

// The reasons the processing point hands to the owner's error-handler callback.
#define TVK_EVOTOFCBID_MEMBERS(X)                                                                  \
    X(eAbortTaskDueToUnexpectedCall, 3041) X(eProcessBeprakLcFailure, 3052)                       \
    X(eProcessObservedForeignFatalErrors, 3061) X(eAbortTaskDueToLcFailure, 3071)
TARVIK_DECLARE_ENUM(_EVotofCBID, int, FwIntEnum, true, TVK_EVOTOFCBID_MEMBERS)

class _Mutex;
class _Nevlan;
class _Nisipi;

class TARVIK_API _Votof : public _Pitsom {
public:
    _Votof();
    ~_Votof() override;

    // The handler is set up while it holds its owner's data mutex.
    bool _isSetUp() const { return ma_ != nullptr; }
    // Sets the handler up with the owner's data mutex `ma_` (a _Mutex; a bad use otherwise):
    // refused with VFE_00499 / VFE_00500 / VFE_00501 when the owner has no badge, no task error
    // record or no run number. A second set-up is reported (VFE_00498) and runs again.
    void _SetUpPcEH(nb::handle ma_);
    void _SetUpPcEH(const std::shared_ptr<_Mutex>& mtx_);
    // Nothing while not set up; else whether the owner's badge has the foreign-error-listener right.
    std::optional<bool> _isForeignErrorListener();
    // An error entry of the owner's task error record: false while not set up or for an object
    // that is no error log; true for an invalid entry or one without error impact (nothing kept);
    // false for every entry that would have to be kept (the error bin is not built yet).
    virtual bool _AddError(nb::handle euEEntry_, bool bForceOperation_ = false);
    // The owner's answer to the processing point: the default reports VFE_00487 and answers abort.
    virtual _EExecutionCmdID _ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_ = nb::handle(),
                                                       nb::handle lstFFE_ = nb::handle());

    // The owner's members the handler reads (the owners override them).
    virtual std::shared_ptr<_Nisipi> _EhNisipi() { return nullptr; }
    // Whether the owner has a badge (asked at every processing point; an owner may answer it
    // without handing the badge out).
    virtual bool _EhHasNisipi() { return _EhNisipi() != nullptr; }
    virtual std::shared_ptr<_Nevlan> _EhTaskError() { return nullptr; }
    virtual std::optional<long long> _EhXRNumber() { return std::nullopt; }
    virtual bool _EhIsAborting() { return false; }
    // An exception that escaped one of the task's callbacks: true when it was logged as the task's
    // fatal error FE_00018 (a wrapped host exception); false while not set up and for every other
    // exception (one outside the framework's hierarchy or of no handled kind is reported).
    virtual bool _ProcUnhandledXcp(nb::handle xcp_);
    // The processing point: the execution command the task follows (abort while not set up).
    virtual _EExecutionCmdID _ProcErrors(bool bCheckForFEOnly_ = false);

    // The base's clean-up first (the proxy and the mode seen are forgotten), then the handler's
    // mutex, foreign-error table and error bin are dropped.
    void _CleanUp() override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

    // The command the owner's execution state calls for (an owner that knows its state natively
    // answers it without the host's attribute reads).
    virtual _EExecutionCmdID _EhMapExecState();

protected:
    // The handler's name in its reports: the badge's task name, else the owner's class name.
    nb::object _EhUniqueName();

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
    _EExecutionCmdID _ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) override {
        if (nb::object v = this->Override("_ProcErrorHandlerCallback"); v.is_valid())
            return _ExecCmd::ConvertFrom(v(nb::arg("cbID_") = cbID_, nb::arg("curFE_") = curFE_,
                                           nb::arg("lstFFE_") = lstFFE_));
        return B::_ProcErrorHandlerCallback(cbID_, curFE_, lstFFE_);
    }
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EVotofCBID)
