#pragma once
// The abstract log manager: the slot that holds the process's one log manager, the accessor to
// it and the operations through which log requests and task-error queries reach it.
//
// Code that must reach the log manager without depending on its module asks GetInstance and
// calls the operations on what it gets. The operations of _AbsFumut itself answer None and
// change nothing; the log manager (a C++ subclass, or a Python subclass through the bound
// class) replaces them and installs itself with _SetInstance. C++ callers (the logging interface)
// use the typed forms _AddLogRequest and _DropsRequest; a log manager written in Python is reached
// through its _AddLog.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"

namespace tarvikrte {

// One log request of the logging interface in C++ form. A field that the request does not pass is
// an invalid handle (the log manager's default, None, applies); a passed field may be None.
struct TARVIK_API _LogRequest {
    _ELogType logType{};
    nb::handle msg_{}, errCode_{}, sysOpXcp_{}, xcpTraceback_{}, unhZunBaseXcp_{};
    // The option; `bOptionPassed_` tells a passed None from an option not passed.
    std::optional<_EGofezeOperationOption> gofezeOpOption_{};
    bool bOptionPassed_ = false;

    _LogRequest& Option(std::optional<_EGofezeOperationOption> opt_) {
        gofezeOpOption_ = opt_;
        bOptionPassed_ = true;
        return *this;
    }
};

class TARVIK_API _AbsFumut {
public:
    _AbsFumut() = default;
    virtual ~_AbsFumut() = default;

    // The installed log manager (its Python object), or None. Needs the GIL.
    static nb::object GetInstance();
    // The installed log manager as a C++ object, or nullptr. Valid while it stays installed.
    static _AbsFumut* GetInstancePtr();
    // The same, with its Python object in `keep_` (which keeps it valid). Needs the GIL.
    static _AbsFumut* GetInstance(nb::object& keep_);
    // Only the log manager writes the slot: itself when it is constructed, None when it drops its
    // instance. `lm_` must be None or an instance of the bound class. Needs the GIL.
    static void _SetInstance(nb::handle lm_);

    virtual nb::object ToString();
    virtual void CleanUp();
    // One log request; what it answers goes back to the logging interface, which raises it for
    // fatal log types.
    virtual nb::object _AddLog(nb::handle logType_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                               nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, nb::handle gofezeOpOption_);
    virtual nb::object _GetCurrentXTaskError();
    virtual nb::object _GetCurrentXTaskErrorEntry(nb::handle xuErrUniqueID_);
    virtual nb::object _ClearCurrentXTaskError();

    // One log request in C++ form: what _AddLog answers for it. This base hands it to _AddLog (a
    // log manager written in Python receives the log type by position and the passed fields by
    // name).
    virtual nb::object _AddLogRequest(const _LogRequest& req_);
    // Whether a request of `logType_` without a wrapped exception is dropped at once, with nothing
    // put out and nothing answered; a log manager that answers true has done for it whatever it
    // does for a dropped request. This base drops nothing.
    virtual bool _DropsRequest(_ELogType logType_) { return false; }
    // The release mode of the log manager's configuration.
    virtual bool _isReleaseModeEnabled() const { return false; }
    // The log summary; this base prints none.
    virtual void _PrintSummary(bool bLcCall_ = false) { (void)bLcCall_; }
};

}  // namespace tarvikrte
