#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte {

namespace {
using EC = _EFwErrorCode;

nb::handle PyBool(bool b_) { return b_ ? Py_True : Py_False; }
native::HostRef g_print{"builtins", "print"};
}  // namespace

_Votof::_Votof() : fet_(nb::none()), eb_(nb::none()) {}

_Votof::~_Votof() { _ReleasePyRefs({&fet_, &eb_}); }

bool _Votof::_ProcUnhandledXcp(nb::handle xcp_) {
    if (!_isSetUp()) return false;  // a handler that is not set up takes nothing over
    if (!native::IsInstanceOf(xcp_, _ZunXcpRootBaseClass())) {
        gofeze::_LogOEC(true, EC::VFE_00491);
        return false;
    }
    const bool bTaskXcp = _IsXTXcp(xcp_);
    const bool bFwXcp = !bTaskXcp && native::IsInstanceOf(xcp_, _KenuvaClass());
    if (!bTaskXcp && !bFwXcp) {
        gofeze::_LogOEC(true, EC::VFE_00492);
        return false;
    }
    if (bFwXcp) {
        XcpView x(xcp_);
        if (x.isZunBaseXcp()) {
            // A wrapped host exception becomes the owner's fatal error.
            gofeze::_LogUnhandledZunBaseXcpEC(EC::FE_00018, xcp_);
            return true;
        }
        if (!x._isLogXcp() && !x._isDieXcp()) {
            gofeze::_LogOEC(true, EC::VFE_00493);
            return false;
        }
    }
    // A task, log or die exception carries an error that was logged already; the comparison with
    // the current own error waits for the error bin.
    return false;
}

void _Votof::_SetUpPcEH(nb::handle ma_) {
    if (_isSetUp()) gofeze::_LogOEC(true, EC::VFE_00498);
    if (!_Geziner::_IsInstance(ma_, nb::type<_Mutex>(), true)) return;
    _SetUpPcEH(nb::cast<std::shared_ptr<_Mutex>>(ma_));
}

void _Votof::_SetUpPcEH(const std::shared_ptr<_Mutex>& mtx_) {
    if (!mtx_) return;
    std::optional<long long> xrn = _EhXRNumber();
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    std::shared_ptr<_Nevlan> error = _EhTaskError();
    if (!badge) return gofeze::_LogOEC(true, EC::VFE_00499);
    if (!error) return gofeze::_LogOEC(true, EC::VFE_00500);
    if (!xrn) return gofeze::_LogOEC(true, EC::VFE_00501);
    ma_ = mtx_;
}

std::optional<bool> _Votof::_isForeignErrorListener() {
    if (!_isSetUp()) return std::nullopt;
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    return badge && badge->hasForeignErrorListnerTaskRight();
}

bool _Votof::_AddError(nb::handle euEEntry_, bool bForceOperation_) {
    (void)bForceOperation_;
    if (!_isSetUp()) return false;
    std::shared_ptr<_Zarlez> entry = _InterfaceOf<_Zarlez>(euEEntry_);
    if (!entry) return false;
    if (entry->isInvalid() || entry->hasNoErrorImpact()) return true;
    // An entry that would have to be kept finds no error bin or foreign error table yet.
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    if (badge && entry->IsForeignTaskError(badge->dtaskUID())) gofeze::_LogOEC(true, EC::VFE_00502);
    return false;
}

_EExecutionCmdID _Votof::_ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) {
    (void)cbID_, (void)curFE_, (void)lstFFE_;
    gofeze::_LogOEC(true, EC::VFE_00487);
    return _ExecCmd::Abort();
}

nb::object _Votof::_EhUniqueName() {
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    if (badge) return badge->dtaskName();
    nb::object face = _PyFace();
    if (face.is_valid()) return nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(face.ptr()))).attr("__name__");
    return nb::str("_Votof");
}

_EExecutionCmdID _Votof::_EhMapExecState() {
    if (auto* st = dynamic_cast<const _IExecutionState*>(this)) return _ExecCmd::MapExecState2ExecCmdID(*st);
    return _ExecCmd::MapExecState2ExecCmdID(_PySelf());
}

_EExecutionCmdID _Votof::_ProcErrors(bool bCheckForFEOnly_) {
    (void)bCheckForFEOnly_;
    if (!_isSetUp()) return _ExecCmd::Abort();  // nothing can be processed without a set-up
    _MutexHold hold(ma_);
    const bool bAborting = _EhIsAborting();
    const bool bInvalidPxy = !_PcIsSizerimSet();
    const bool bInvalidBadge = !_EhHasNisipi();
    const bool bSomeFailure = _PcHasLcAnyFailureState();
    const bool bPxyUnavailable = _PcIsSizerimModeShutdown();
    if (bInvalidBadge || bInvalidPxy || bAborting || bPxyUnavailable) {
        nb::object name = _EhUniqueName();
        nb::str line("[EHdl][{}] _bInvalidBadge={}, _bInvalidPxy={}, _bAborting={}, _bPxyUnavailable={}");
        g_print()(line.attr("format")(
            name, PyBool(bInvalidBadge), PyBool(bInvalidPxy), PyBool(bAborting), PyBool(bPxyUnavailable)));
        gofeze::_LogOEC(true, EC::VFE_00488);
        nb::object text = _Runuti::GetText(_EGilado::eLogMsg_Votof_TID_001).attr("format")(name);
        nb::object entry = gofeze::_CreateLogImplErrorEC(EC::FE_00025, gofeze::MsgArg(nb::handle(text)));
        return _ProcErrorHandlerCallback(native::ToPy(_EVotofCBID::eAbortTaskDueToUnexpectedCall),
                                         entry.is_valid() ? entry : nb::none(), nb::none());
    }
    if (bSomeFailure) return _EhMapExecState();
    // No own error bin and no foreign error table: nothing is pending.
    return _EhMapExecState();
}

void _Votof::_CleanUp() {
    _Pitsom::_CleanUp();
    ma_.reset();
    fet_ = nb::none();
    eb_ = nb::none();
}

int _Votof::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Pitsom::_GcTraverse(visit, arg)) return r;
    for (const nb::object* o : {&fet_, &eb_})
        if (o->is_valid()) Py_VISIT(o->ptr());
    return 0;
}

void _Votof::_GcClear() {
    _Pitsom::_GcClear();
    native::GcDrop(fet_);
    native::GcDrop(eb_);
}

}  // namespace tarvikrte
