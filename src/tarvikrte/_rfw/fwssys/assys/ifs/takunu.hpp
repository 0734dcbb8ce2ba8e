#pragma once
// Child-process interfaces: the API-side agent of one child process (_ISupseb), the parent-side
// connection to it (_IXProcConn) and the process manager service (_IBomizap). Each partner checks
// the others against these types before it accepts them.
//
// Every operation gives the interface's neutral answer (none, read as false, nullptr or nothing
// by C++ callers); in Python each interface is an abstract class whose plain operations answer
// none, and an implementing class registers itself as its virtual subclass.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* TAKUNU_MODULE = "tarvikrte._rfw.fwssys.assys.ifs.takunu";

class TARVIK_API _ISupseb : public native::Interface {
public:
    virtual bool _isAttachedToFW() { return false; }
    virtual bool _isStarted() { return false; }
    virtual bool _isTerminated() { return false; }
    // Whether the child ended by a state actually read: unlike _isTerminated(), false when the
    // state cannot be read at the moment (the child may well run on then).
    virtual bool _isEnded() { return _isTerminated(); }
    // Whether the agent is made: its connection registers the child with the process manager
    // while the agent is still being made, and until it is, every answer above is false.
    virtual bool _isMade() { return true; }
    virtual nb::object _xprocessPID() { return nb::none(); }
    virtual nb::object _xprocessName() { return nb::none(); }
    virtual nb::object _xprocessAliasName() { return nb::none(); }
    // The end of the process: the state read, the exit code, the data the child supplied or its
    // process-data-exchange exception.
    virtual void _OnPTerminated(nb::handle tst_, nb::handle xc_, nb::handle sd_) {}
    virtual void _DetachFromFW() {}
    // Ending the child, for the framework's own callers (C++ only): the termination signal sent
    // without waiting, whether it was sent; and the terminate, which leaves no child running.
    virtual bool _SignalTermination() { return false; }
    virtual bool _Terminate() { return false; }
};

// The clean-up hook of the implementation's object base answers for the connection's clean-up.
class TARVIK_API _IXProcConn : public native::Interface {
public:
    virtual std::shared_ptr<_ISupseb> _xprocessAgent() { return nullptr; }
    virtual void _ConfirmPUID() {}
};

class TARVIK_API _IBomizap : public native::Interface {
public:
    // Takes a child process that is about to start: the connection and its unconfirmed (negative)
    // process UID (none: no connection, no integer).
    virtual bool _AddProcess(const std::shared_ptr<_IXProcConn>& xprocConn_, std::optional<long long> puid_) {
        return false;
    }
    virtual nb::object _GetXProcesses(nb::handle lstPIDs_ = nb::handle()) { return nb::none(); }
};

}  // namespace tarvikrte
