#pragma once
// The framework API connection (_IGivog): through it the public API glue reaches the running
// framework. The API connector derives from it (and the life-cycle manager from the connector);
// an owner-protected object whose owner pass comes with the construction.
//
// Every operation gives the interface's neutral answer (false, none, nothing); in Python the
// interface's own operations answer none, and a Python subclass's overrides answer C++ callers.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IGivog : public _ProtAbsSlotsObject {
public:
    explicit _IGivog(nb::handle ppass_) : _ProtAbsSlotsObject(ppass_) {}

    // No failure in the life-cycle state and in the process-wide failure record.
    virtual bool _IsLcErrorFree() { return false; }
    virtual bool _IsXTaskRunning(nb::handle xtUID_) { return false; }
    // The life-cycle failure in its public form, or none.
    virtual nb::object _GetLcFailure() { return nb::none(); }
    // The executable task with this unique identifier, or none.
    virtual nb::object _GetXTask(nb::handle xtUID_) { return nb::none(); }
    // The pair (executable task of the calling thread, its remote-controlled task), or none.
    virtual nb::object _GetCurXTask(bool bRcTask_ = false) { return nb::none(); }
    virtual nb::object _GetCurRcTask() { return nb::none(); }
    virtual bool _StopFW() { return false; }
    virtual bool _JoinFW() { return false; }
    // The pair (number joined, those not joined), or none.
    virtual nb::object _JoinTasks(nb::handle tasks_, nb::handle timeout_) { return nb::none(); }
    virtual nb::object _JoinProcesses(nb::handle procs_, nb::handle timeout_) { return nb::none(); }
    // The number of child processes asked to terminate, or nothing.
    virtual std::optional<long long> _TerminateProcesses(nb::handle procs_) { return std::nullopt; }

    // The owner's clean-up: the interface's does nothing.
    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUpByOwnerRequest; }
    void _CleanUpByOwnerRequest() override {}
};

}  // namespace tarvikrte
