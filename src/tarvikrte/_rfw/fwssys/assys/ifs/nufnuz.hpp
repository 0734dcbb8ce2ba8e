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
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

class TARVIK_API _IGivog : public _ProtAbsSlotsObject {
public:
    explicit _IGivog(nb::handle ppass_) : _ProtAbsSlotsObject(ppass_) {}

    // No failure in the life-cycle state and in the process-wide failure record.
    virtual bool _IsLcErrorFree() { return false; }
    virtual bool _IsXTaskRunning(const _TaskIDArg& xtUID_) { return false; }
    // The life-cycle failure in its public form, or none.
    virtual nb::object _GetLcFailure() { return nb::none(); }
    // The executable task with this unique identifier, or none.
    virtual nb::object _GetXTask(const _TaskIDArg& xtUID_) { return nb::none(); }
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

// Trampoline of the _IGivog operations for the Python subclasses of a bound class B (the interface
// itself or a class derived from it): a Python override answers C++ callers, else B's operation
// runs. The joins get the time-out by keyword.
template <class B>
class TARVIK_LOCAL _IGivogTrampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;

    bool _IsLcErrorFree() override {
        nb::object f = this->Override("_IsLcErrorFree");
        return f.is_valid() ? native::Truth(f()) : B::_IsLcErrorFree();
    }
    bool _IsXTaskRunning(const _TaskIDArg& xtUID_) override {
        nb::object f = this->Override("_IsXTaskRunning");
        return f.is_valid() ? native::Truth(f(xtUID_.Face())) : B::_IsXTaskRunning(xtUID_);
    }
    nb::object _GetLcFailure() override {
        nb::object f = this->Override("_GetLcFailure");
        return f.is_valid() ? f() : B::_GetLcFailure();
    }
    nb::object _GetXTask(const _TaskIDArg& xtUID_) override {
        nb::object f = this->Override("_GetXTask");
        return f.is_valid() ? f(xtUID_.Face()) : B::_GetXTask(xtUID_);
    }
    nb::object _GetCurXTask(bool bRcTask_) override {
        nb::object f = this->Override("_GetCurXTask");
        return f.is_valid() ? f(nb::bool_(bRcTask_)) : B::_GetCurXTask(bRcTask_);
    }
    nb::object _GetCurRcTask() override {
        nb::object f = this->Override("_GetCurRcTask");
        return f.is_valid() ? f() : B::_GetCurRcTask();
    }
    bool _StopFW() override {
        nb::object f = this->Override("_StopFW");
        return f.is_valid() ? native::Truth(f()) : B::_StopFW();
    }
    bool _JoinFW() override {
        nb::object f = this->Override("_JoinFW");
        return f.is_valid() ? native::Truth(f()) : B::_JoinFW();
    }
    nb::object _JoinTasks(nb::handle tasks_, nb::handle timeout_) override {
        nb::object f = this->Override("_JoinTasks");
        if (!f.is_valid()) return B::_JoinTasks(tasks_, timeout_);
        return f(native::OrNone(tasks_), nb::arg("timeout_") = native::OrNone(timeout_));
    }
    nb::object _JoinProcesses(nb::handle procs_, nb::handle timeout_) override {
        nb::object f = this->Override("_JoinProcesses");
        if (!f.is_valid()) return B::_JoinProcesses(procs_, timeout_);
        return f(native::OrNone(procs_), nb::arg("timeout_") = native::OrNone(timeout_));
    }
    // An override's answer that is not an integer counts as nothing.
    std::optional<long long> _TerminateProcesses(nb::handle procs_) override {
        nb::object f = this->Override("_TerminateProcesses");
        if (!f.is_valid()) return B::_TerminateProcesses(procs_);
        nb::object v = f(native::OrNone(procs_));
        long long n = 0;
        if (native::IsInt(v) && nb::try_cast<long long>(v, n)) return n;
        return std::nullopt;
    }
};

}  // namespace tarvikrte
