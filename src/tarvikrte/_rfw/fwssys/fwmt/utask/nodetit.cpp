#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit.hpp"
#include <cmath>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/kefedaz.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

_Nodetit::~_Nodetit() { _ReleaseOwnPyRefs({&ut_, &xti_, &owner_}); }

void _Nodetit::_Init(nb::handle self_, nb::handle xti_, nb::handle xtCfg_) {
    owner_ = nb::steal(PyWeakref_NewRef(self_.ptr(), nullptr));
    if (!owner_.is_valid()) throw nb::python_error();
    ut_ = nb::none();
    utNow_ = nullptr;
    this->xti_ = native::OrNone(xti_);
    // The user task reads the instance through this agent while it is created; until it reports
    // itself attached, the agent answers as an invalid one. The creation is given this state as
    // the instance's agent: its caller holds it through the call.
    nb::object ut = _Tobsug::Create(self_, xtCfg_, this);
    if (nb::inst_ptr<_Tobsug>(ut)->_isAttachedToFW()) {
        ut_ = std::move(ut);
        utNow_ = _InterfaceNow<_Tobsug>(ut_);
    } else {
        this->xti_ = nb::none();
    }
}

std::shared_ptr<_Nodetit> _Nodetit::Of(nb::handle agent_) { return _InterfaceOf<_Nodetit>(agent_); }

std::shared_ptr<_Tobsug> _Nodetit::UTask() const { return isInvalid() ? nullptr : _InterfaceOf<_Tobsug>(ut_); }

_Tobsug* _Nodetit::UTaskNow() const { return isInvalid() ? nullptr : utNow_; }

nb::object _Nodetit::_PyPublicFace() {
    if (owner_.is_valid() && !owner_.is_none()) {
        PyObject* o = PyWeakref_GetObject(owner_.ptr());
        if (o != nullptr && o != Py_None) return nb::borrow(o);
    }
    return _PySelf();
}

std::shared_ptr<_IXUnit> _Nodetit::_xUnit() { return UTask(); }
std::shared_ptr<_ITobsug> _Nodetit::_uTask() { return UTask(); }

bool _Nodetit::isAttachedToFW() {
    _Tobsug* ut = UTaskNow();
    return ut != nullptr && ut->_isAttachedToFW();
}

bool _Nodetit::isAborting() {
    std::shared_ptr<_Tobsug> ut = UTask();
    return ut && ut->_isAborting();
}

namespace {
// A label or cluster as the task interface passed it: DontCare where it passed none.
_MsgID OrDontCare(nb::handle id_) { return id_.is_valid() ? _MsgID(id_) : xmsgid::ID(xmsgid::Predef::DontCare); }
}  // namespace

std::optional<long long> _Nodetit::SendMessage(nb::handle rxTask_, nb::handle msgLabelID_, nb::handle msgClusterID_,
                                               nb::handle msgPayload_) {
    if (isInvalid()) return 0;
    return _Kefedaz::_SendXMsg(rxTask_, OrDontCare(msgLabelID_), OrDontCare(msgClusterID_), _AppPayload(msgPayload_));
}

std::optional<long long> _Nodetit::BroadcastMessage(nb::handle msgLabelID_, nb::handle msgClusterID_,
                                                    nb::handle msgPayload_) {
    if (isInvalid()) return 0;
    return _Kefedaz::_BroadcastXMsg(OrDontCare(msgLabelID_), OrDontCare(msgClusterID_), _AppPayload(msgPayload_));
}

std::optional<long long> _Nodetit::TriggerExternalQueueProcessing() {
    std::shared_ptr<_Tobsug> ut = UTask();
    return ut ? ut->_TriggerQueueProcessing(true) : -1;
}

std::shared_ptr<_ITaskConfig> _Nodetit::taskConfig() {
    // The user task through a reference of this read's own: a shared owner of it would be a new
    // ownership record at each read, as nothing in C++ owns the user task.
    if (isInvalid()) return nullptr;
    nb::object utHold = ut_;
    _Tobsug* ut = _InterfaceNow<_Tobsug>(utHold);
    return ut != nullptr ? ut->_taskConfig() : nullptr;
}

_UsePin<_ITaskConfig> _Nodetit::taskConfigPin() {
    if (isInvalid()) return {};
    nb::object utHold = ut_;
    _Tobsug* ut = _InterfaceNow<_Tobsug>(utHold);
    return ut != nullptr ? ut->_taskConfigPin() : _UsePin<_ITaskConfig>();
}

bool _Nodetit::isMainTask() {
    std::shared_ptr<_ITaskConfig> cfg = taskConfig();
    return cfg && cfg->isMainTask();
}

nb::object _Nodetit::currentRunPhaseIterationNo() {
    std::shared_ptr<_Tobsug> ut = UTask();
    return ut ? nb::cast(ut->_curRunPhaseIterationNo()) : nb::int_(-1);
}

bool _Nodetit::SelfCheck() {
    std::shared_ptr<_Tobsug> ut = UTask();
    return ut && ut->_SelfCheck();
}

bool _Nodetit::SelfCheckSleep(nb::handle sleepTime_) {
    if (isInvalid()) return false;
    nb::object t = IsNone(sleepTime_) ? nb::object(nb::int_(20)) : nb::borrow(sleepTime_);
    bool bFinite = true;
    if (PyFloat_Check(t.ptr())) {
        // Seconds, truncated toward zero to whole milliseconds; a value without one is refused.
        const double sec = PyFloat_AsDouble(t.ptr());
        bFinite = std::isfinite(sec);
        if (bFinite) t = nb::steal(PyLong_FromDouble(std::trunc(sec * 1000.0)));
    }
    // A time beyond 64 bits of milliseconds is no sleep time either.
    const std::optional<long long> ms = bFinite ? native::IntOf<long long>(t) : std::nullopt;
    if (!ms || *ms <= 0) {
        gofeze::_LogErrorEC(_EFwErrorCode::UE_00257,
                            gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Nodetit_TID_001, native::TypeName(t)))));
        return false;
    }
    if (!SelfCheck()) return false;
    _Marufe::SleepMS(*ms);
    return SelfCheck();
}

nb::object _Nodetit::ToString() {
    std::shared_ptr<_Tobsug> ut = UTask();
    return ut ? ut->_ToStringText(true) : nb::str("");
}

int _Nodetit::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(ut_.ptr());
    Py_VISIT(xti_.ptr());
    return 0;
}

void _Nodetit::_GcClear() {
    utNow_ = nullptr;
    native::GcDrop(ut_);
    native::GcDrop(xti_);
}

}  // namespace tarvikrte
