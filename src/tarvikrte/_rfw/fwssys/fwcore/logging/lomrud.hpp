#pragma once
// The abstract log manager: the slot that holds the process's one log manager, the accessor to
// it and the operations through which log requests and task-error queries reach it.
//
// Code that must reach the log manager without depending on its module asks GetInstance and
// calls the operations on what it gets. The operations of _AbsFumut itself answer None and
// change nothing; the log manager (a C++ subclass, or a Python subclass through the bound
// class) replaces them and installs itself with _SetInstance.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _AbsFumut {
public:
    _AbsFumut() = default;
    virtual ~_AbsFumut() = default;

    // The installed log manager (its Python object), or None. Needs the GIL.
    static nb::object GetInstance();
    // The installed log manager as a C++ object, or nullptr. Valid while it stays installed.
    static _AbsFumut* GetInstancePtr();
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
};

}  // namespace tarvikrte
