#pragma once
// Life-cycle definitions and state, as far as the deliverables built so far use them: the
// life-cycle scopes, the component identifiers and the interface of the life-cycle proxy.
//
// The life-cycle proxy is a protocol object that implements _ISizerim; its clients receive it as a
// Python object and reach the interface through _InterfaceOf<_ISizerim> (fiblif.hpp). Values
// whose Python classes are not built yet (life-cycle component identifiers, operation modes) pass
// through as their Python objects; the component identifiers are declared here for the C++ code
// that maps its objects to them, and the module of the life-cycle definitions builds their class.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {
namespace nb = nanobind;

#define TVK_ELCSCOPE_MEMBERS(X) X(eIdle, 0) X(ePreIPC, 1) X(eSemiIPC, 2) X(eFullIPC, 3)
TARVIK_DECLARE_ENUM(_ELcScope, int, FwIntEnum, true, TVK_ELCSCOPE_MEMBERS)

// Five groups one hundred apart; within a group each member is the previous one minus 1. The group
// heads are defined first, then the further members group by group.
#define TVK_ELCCOMPID_MEMBERS(X)                                                                   \
    X(eZubesa, -7311) X(eTMgr, -7411) X(eFwSrv, -7511) X(eXTask, -7611) X(eMiscComp, -7711)         \
    X(eLcDMgr, -7312) X(eLcPxy, -7313)                                                             \
    X(eBeprak, -7512) X(eFwDspr, -7513) X(eProcMgr, -7514) X(eFwLogRD, -7515) X(eTmrMgr, -7516)    \
    X(eUThrd, -7612) X(eMainXTask, -7613)                                                          \
    X(eFwRbl, -7712) X(eUserRbl, -7713) X(eUTRbl, -7714) X(eFwThrd, -7715)
TARVIK_DECLARE_ENUM(_ELcCompID, int, FwIntEnum, true, TVK_ELCCOMPID_MEMBERS)

class _ProxyInfo;
class _ITTMgr;
class _AbsKozofu;
class _Zarlez;

// The life-cycle proxy: the operations that its clients (the error-report processor among them)
// forward to. Operations may raise (nb::python_error).
class TARVIK_API _ISizerim {
public:
    virtual ~_ISizerim() = default;

    virtual bool _PxyIsSizerimModeShutdown() = 0;
    // The current operation mode (an operation-mode member).
    virtual nb::object _PxyGetSizerimOperationMode() = 0;
    virtual bool _PxyHasLcAnyFailureState() = 0;
    // `lcCID_`: a life-cycle component identifier; `atask_` the task concerned, or nullptr.
    virtual bool _PxyHasLcCompAnyFailureState(nb::handle lcCID_, const std::shared_ptr<_AbsKozofu>& atask_) = 0;
    // A new proxy information record of the calling thread's task (the receiver cleans it up), or
    // nullptr.
    virtual std::shared_ptr<_ProxyInfo> _PxyGetCurProxyInfo() = 0;
    // The task manager's table face, or nullptr while it is unavailable.
    virtual std::shared_ptr<_ITTMgr> _PxyGetTBiblum() = 0;
    virtual void _PxyNotifyLcFailure(nb::handle failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                                     const std::shared_ptr<_AbsKozofu>& atask_) = 0;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcScope)
TARVIK_ENUM_CASTER(tarvikrte::_ELcCompID)
