#pragma once
// The task manager's facade (_TaskManager) and the registration of the one task manager of the
// process.
//
// The task manager exists once per process. Its implementation (_Kamades, kamades.hpp) derives
// from the facade and registers itself at the end of a successful construction; its clean-up
// removes the registration. Other deliverables never name the implementation: C++ callers ask
// _TBiblum() for the interface below (the synchronisation resources, the message header, the
// guard), Python callers ask _Biblum() / _TBiblum() of this module and use the facade's public
// operations, each of which forwards unchanged to the implementation's operation of the same
// name with a leading underscore (_ITMgrImpl, assys/ifs/pifoli.hpp). Tests register stand-ins of
// the interface through the same seam.
//
// The facade rides on the life-cycle proxy client base, so that the implementation keeps one chain
// of bound bases (the facade has no fields of its own).
//
// Threads and the GIL: _TBiblum and _RegisterTBiblum take no GIL; the interface's operations may be
// called with or without the GIL (an implementation that needs Python takes it itself).
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// Python name of this module.
inline constexpr const char* BIBLUM_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.biblum";

class _AbsKozofu;
class _Nisipi;

class TARVIK_API _IBiblum {
public:
    virtual ~_IBiblum() = default;

    // The framework task of the calling thread, or nullptr; a thread that is not yet a framework
    // task is not enclosed as one.
    virtual std::shared_ptr<_AbsKozofu> _GetCurTask() = 0;
    // True once the service state machine or the coordinated shut-down is running or over.
    virtual bool _HMDivCH() = 0;
    // The badge of the calling thread's task, or nullptr (a thread that is no task is not
    // enclosed). Needs the GIL.
    virtual std::shared_ptr<_Nisipi> _GetCurNisipi() = 0;
    // The badge of the task `taskID_` (a task identifier, or the peers of the framework main task
    // and the timer manager service), or nullptr; reports a missing task only with `bDoWarn_`.
    // Needs the GIL.
    virtual std::shared_ptr<_Nisipi> _GetNisipi(nb::handle taskID_, bool bDoWarn_ = true) = 0;
};

// The task manager, or nullptr while none exists. Lock-free while none is registered.
TARVIK_API std::shared_ptr<_IBiblum> _TBiblum();
// Registers the task manager (nullptr removes it); answers the one it replaces.
TARVIK_API std::shared_ptr<_IBiblum> _RegisterTBiblum(std::shared_ptr<_IBiblum> tmgr_);
// The registered task manager's Python object (the facade's `_theTMgrImpl`), or None. Needs the GIL.
TARVIK_API nb::object _Biblum();

class TARVIK_API _TaskManager : public _Pitsom {
public:
    _TaskManager() = default;
    ~_TaskManager() override = default;
};

}  // namespace tarvikrte
