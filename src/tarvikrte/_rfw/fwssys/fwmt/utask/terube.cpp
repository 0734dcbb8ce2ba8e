#include "tarvikrte/_rfw/fwssys/fwmt/utask/terube_rbl.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EFwErrorCode;
using T = _ERblApiFuncTag;

void Oec(E code_) { gofeze::_LogOEC(true, code_); }

// Calls `fn_` with the positional and keyword start arguments of the card.
nb::object CallWithStartArgs(nb::handle fn_, _Kedriz& card_) {
    nb::object args = card_.args(), kwargs = card_.kwargs();
    PyObject* kw = nb::len(kwargs) > 0 ? kwargs.ptr() : nullptr;
    PyObject* r = PyObject_Call(fn_.ptr(), args.ptr(), kw);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

}  // namespace

nb::object _Terube::Create(nb::handle utConn_) {
    nb::object obj = _NewInstance<_Terube>();
    nb::inst_ptr<_Terube>(obj)->_Init(utConn_);
    return obj;
}

_Terube* _Terube::FromPython(nb::handle obj_) { return native::NativeOf<_Terube>(obj_); }

_AbsRunnable::MCApiNames _Terube::_GetMCApiMNL() { return std::vector<std::string>{}; }

void _Terube::_Init(nb::handle utConn_) {
    std::optional<E> refusal;
    std::shared_ptr<_IUTaskConn> conn = _InterfaceOf<_IUTaskConn>(utConn_);
    // The agent is held through its Python object for the whole set-up (the checks below may run
    // Python): a user task's own connection answers it as its face, and no shared owner is made.
    _Fumiro* own = conn ? _CrossCastOf<_Fumiro>(conn.get()) : nullptr;
    std::shared_ptr<_IUTAgent> owned = (conn && own == nullptr) ? conn->_utAgent() : nullptr;
    _InterfaceRef<_IUTAgent> held = own != nullptr ? _InterfaceRefOf<_IUTAgent>(own->_utAgentFace()) : _InterfaceRef<_IUTAgent>();
    _IUTAgent* agent = own != nullptr ? held.get() : owned.get();
    // The card likewise, through its Python object, for the set-up that reads it.
    std::shared_ptr<_Kedriz> ownedCard = (conn && own == nullptr) ? conn->_xCard() : nullptr;
    _InterfaceRef<_Kedriz> heldCard = own != nullptr ? _InterfaceRefOf<_Kedriz>(own->_xCardFace()) : _InterfaceRef<_Kedriz>();
    _Kedriz* card = own != nullptr ? heldCard.get() : ownedCard.get();
    _UsePin<_ITaskConfig> cfg;
    T mask = T::eNone;
    // (The agent the connection answers is an _IUTAgent by its type: the check of its kind holds.)
    if (!conn) refusal = E::VFE_00161;
    else if (!agent) refusal = E::VFE_00162;
    else if (!card || !card->isValid()) refusal = E::VFE_00164;
    if (!refusal) {
        nb::object self = _PySelf();
        const nb::handle cls(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
        // The class's own hook names none (this class's, kept by most subclasses): nothing to
        // check, and no list is made for it. Else a plain empty list has all of its names.
        if (!HasNoMCApiNames(cls)) {
            nb::object names = GetMCApiMNL(cls);
            const bool bNone = PyList_CheckExact(names.ptr()) && PyList_GET_SIZE(names.ptr()) == 0;
            if (!bNone && _Geziner::_GetNumAttributes(self, names, true) != static_cast<long long>(nb::len(names)))
                refusal = E::VFE_00171;
        }
    }
    if (!refusal) {
        cfg = agent->taskConfigPin();
        if (!cfg || !cfg->isValid()) refusal = E::VFE_00165;
    }
    if (!refusal) {
        const bool bXQ = cfg->isExternalQueueEnabled(), bBlocking = cfg->isExternalQueueBlocking();
        bR_ = !(bXQ && bBlocking);
        bS_ = cfg->isSetupPhaseEnabled();
        bT_ = cfg->isTeardownPhaseEnabled();
        bPXM_ = bXQ;
        // A user task never gets custom queue processing, internal queue processing or run-progress
        // notifications; a blocking external queue replaces its run callback.
        mask = T::eRFTProcessInternalQueue | T::eRFTOnRunProgressNotification;
        if (!cfg->isInternalQueueEnabled()) mask = mask | T::eRFTProcessInternalMsg;
        if (!bXQ) mask = mask | T::eRFTProcessExternalMsg;
        mask = mask | T::eRFTProcessExternalQueue;
        if (bXQ && bBlocking) mask = mask | T::eRFTRunExecutable;
        if (!*bS_) mask = mask | T::eRFTSetUpExecutable;
        if (!*bT_) mask = mask | T::eRFTTearDownExecutable;
    }
    mm_ = true;
    if (refusal) {
        Oec(*refusal);
        _Construct(_RblSetUpArgs{}, true);
        CleanUp();
        return;
    }
    const _UsePin<_ITaskConfig> connCfg = conn->_taskConfigPin();
    const _ERblType type = connCfg && connCfg->isMainTask() ? _ERblType::eMainXTaskRbl : _ERblType::eXTaskRbl;
    _RblSetUpArgs args;
    args.rblType = _GivenArg<_ERblType>::Of(type);
    args.utaskConn = _GivenArg<std::shared_ptr<_IUTaskConn>>::Of(conn);
    args.rblXM = _GivenArg<T>::Of(mask);
    args.txCard = _GivenArg<_Kedriz*>::Of(card);
    _Construct(args, false);
    if (isInvalid()) CleanUp();
}

void _Terube::_CleanUp() {
    if (isInvalid()) return;
    mm_.reset();
    bR_.reset();
    bS_.reset();
    bT_.reset();
    bPXM_.reset();
    _AbsRunnable::_CleanUp();
}

nb::object _Terube::TaskObject() {
    _PyHeld<_IUTaskConn>::Pin conn = _utConnHeld().pin();
    return conn ? conn->_utTaskObject() : nb::none();
}

nb::object _Terube::_SetUpExecutable() {
    if (isInvalid()) return nb::none();
    if (!bS_.value_or(false)) return Oec(E::VFE_00167), nb::none();
    nb::object xt = TaskObject();
    if (IsNone(xt)) return nb::bool_(false);  // detached: stop, without touching the agent
    _PyHeld<_Kedriz>::Pin card = _xcardPin();
    if (!card || !_isRunning()) return nb::bool_(false);
    return CallWithStartArgs(xt.attr("SetUpXTask"), *card);
}

_ERblApiFuncTag _Terube::_NativeCallbacks() {
    using T = _ERblApiFuncTag;
    return T::eRFTSetUpExecutable | T::eRFTRunExecutable | T::eRFTTearDownExecutable | T::eRFTProcessExternalMsg |
           T::eRFTProcessInternalMsg;
}

nb::object _Terube::_CallNative(_ERblApiID id_, nb::handle a1_, nb::handle a2_, nb::handle) {
    using I = _ERblApiID;
    switch (id_) {
        case I::eSetUpExecutable: return _SetUpExecutable();
        case I::eRunExecutable: return _RunExecutable();
        case I::eTearDownExecutable: return _TearDownExecutable();
        case I::eProcessExternalMsg: return _ProcessExternalMsg(a1_, a2_);
        case I::eProcessInternalMsg: return _ProcessInternalMsg(a1_, a2_);
        default: return nb::none();
    }
}

nb::object _Terube::_RunExecutable() {
    if (isInvalid()) return nb::none();
    if (!bR_.value_or(false)) return Oec(E::VFE_00169), nb::none();
    nb::object xt = TaskObject();
    if (IsNone(xt)) return nb::bool_(false);
    // With a set-up phase the start arguments went to the set-up callback.
    if (_isProvidingSetUpRunnable()) return _isRunning() ? xt.attr("RunXTask")() : nb::bool_(false);
    _PyHeld<_Kedriz>::Pin card = _xcardPin();
    if (!card || !_isRunning()) return nb::bool_(false);
    return CallWithStartArgs(xt.attr("RunXTask"), *card);
}

nb::object _Terube::_TearDownExecutable() {
    if (isInvalid()) return nb::none();
    if (!bT_.value_or(false)) return Oec(E::VFE_00168), nb::none();
    nb::object xt = TaskObject();
    if (IsNone(xt)) return nb::bool_(false);
    if (!_isTerminating()) return nb::bool_(false);
    return xt.attr("TearDownXTask")();
}

nb::object _Terube::_ProcessExternalMsg(nb::handle msg_, nb::handle callback_) {
    if (isInvalid()) return nb::none();
    if (!bPXM_.value_or(false)) return Oec(E::VFE_00166), nb::none();
    nb::object xt = TaskObject();
    if (IsNone(xt)) return nb::bool_(false);
    // A stopping task still delivers what it accepted (the engine calls this only for such
    // messages); a task that never ran, ended or is aborting delivers nothing.
    if (!_isRunning() && !_isStopping()) return nb::bool_(false);
    if (!IsNone(callback_)) return nb::borrow(callback_)(msg_);
    // Called by its interned name, so that the host finds the method in its cache at every message.
    PyObject* args[2] = {xt.ptr(), msg_.ptr()};
    PyObject* r = PyObject_VectorcallMethod(TVK_ATTR_NAME("ProcessExternalMessage").ptr(), args, 2, nullptr);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

nb::object _Terube::_ProcessInternalMsg(nb::handle, nb::handle) {
    if (isInvalid()) return nb::none();
    if (IsNone(TaskObject())) return nb::bool_(false);
    return Oec(E::VFE_00170), nb::none();
}

}  // namespace tarvikrte
