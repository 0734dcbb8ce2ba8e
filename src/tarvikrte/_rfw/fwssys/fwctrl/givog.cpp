#include "tarvikrte/_rfw/fwssys/fwctrl/givog.hpp"

#include <utility>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"

namespace tarvikrte {
namespace {

// The two elements of an answer that must be a sequence of exactly two; anything else raises.
std::pair<nb::object, nb::object> TwoOf(nb::handle answer_, const char* what_) {
    if (answer_.is_valid() && PyTuple_CheckExact(answer_.ptr()) && PyTuple_GET_SIZE(answer_.ptr()) == 2)
        return {nb::borrow(PyTuple_GET_ITEM(answer_.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(answer_.ptr(), 1))};
    PyObject* lst = PySequence_List(native::OrNone(answer_).ptr());
    if (lst == nullptr) throw nb::python_error();
    nb::list items = nb::steal<nb::list>(lst);
    if (PyList_GET_SIZE(items.ptr()) != 2) {
        PyErr_Format(PyExc_ValueError, "%s answers a pair of exactly two elements", what_);
        throw nb::python_error();
    }
    return {nb::borrow(items[0]), nb::borrow(items[1])};
}

nb::object NotJoined() { return nb::make_tuple(0, nb::none()); }

}  // namespace

_FwApiConnector::_FwApiConnector(nb::handle ppass_) : _IGivog(ppass_) {}

void _FwApiConnector::_FwCNSetFwApiLock(_ApiLockPtr fwApiLck_) {
    if (fwApiLck_) l_.Make(std::move(fwApiLck_));
    else l_.Drop();
    _FwApiConnectorAP::_ConnectorAvailabilityChanged();  // the lock is part of the availability
    native::BumpStateEpoch();  // a send keeps the framework's availability as read (epoch.hpp)
}

bool _FwApiConnector::_FwCNIsFwApiAvailable() { return l_.IsSet() && bA_.load(); }

bool _FwApiConnector::_FwCNIsLcErrorFree() {
    return _FwCNIsFwApiAvailable() ? _IsLcErrorFree() : _LcFailure::IsLcErrorFree();
}

bool _FwApiConnector::_FwCNIsXTaskRunning(const _TaskIDArg& xtUID_) {
    return _FwCNIsFwApiAvailable() && _IsXTaskRunning(xtUID_);
}

nb::object _FwApiConnector::_FwCNGetLcFailure() {
    return _FwCNIsFwApiAvailable() ? _GetLcFailure() : _LcFailure::_GetLcFailure();
}

nb::object _FwApiConnector::CurXTaskOfPair() { return TwoOf(_GetCurXTask(false), "_GetCurXTask").first; }

nb::object _FwApiConnector::FwCNGetXTask(const _TaskIDArg& xtUID_) {
    if (!_FwCNIsFwApiAvailable()) return nb::none();
    return xtUID_.isZero() ? CurXTaskOfPair() : _GetXTask(xtUID_);
}

nb::object _FwApiConnector::FwCNGetCurXTask() { return _FwCNIsFwApiAvailable() ? CurXTaskOfPair() : nb::none(); }

_APXTaskRef _FwApiConnector::FwCNGetXTaskRef(const _TaskIDArg& xtUID_) {
    if (!_FwCNIsFwApiAvailable()) return _APXTaskRef{};
    return xtUID_.isZero() ? _GetCurXTaskRef() : _GetXTaskRef(xtUID_);
}

_APXTaskRef _FwApiConnector::FwCNGetCurXTaskRef() { return _FwCNIsFwApiAvailable() ? _GetCurXTaskRef() : _APXTaskRef{}; }

nb::object _FwApiConnector::FwCNGetCurRcTask() { return _FwCNIsFwApiAvailable() ? _GetCurRcTask() : nb::none(); }

bool _FwApiConnector::FwCNStopZunFW() { return _FwCNIsFwApiAvailable() && _StopFW(); }

bool _FwApiConnector::FwCNJoinZunFW() {
    if (!_FwCNIsFwApiAvailable()) return false;
    // The join withdraws this connector; its Python object (when it has one) stays alive until the
    // join has returned.
    nb::object self = _PyFace();
    return _JoinFW();
}

nb::object _FwApiConnector::FwCNJoinTasks(nb::handle tasks_, nb::handle timeout_) {
    if (!_FwCNIsFwApiAvailable()) return NotJoined();
    auto [joined, notJoined] = TwoOf(_JoinTasks(tasks_, timeout_), "_JoinTasks");
    return nb::make_tuple(joined, notJoined);
}

nb::object _FwApiConnector::FwCNJoinProcesses(nb::handle procs_, nb::handle timeout_) {
    if (!_FwCNIsFwApiAvailable()) return NotJoined();
    auto [joined, notJoined] = TwoOf(_JoinProcesses(procs_, timeout_), "_JoinProcesses");
    return nb::make_tuple(joined, notJoined);
}

nb::object _FwApiConnector::FwCNTerminateProcesses(nb::handle procs_) {
    if (!_FwCNIsFwApiAvailable()) return nb::int_(0);
    std::optional<long long> n = _TerminateProcesses(procs_);
    return n ? nb::object(nb::int_(*n)) : nb::object(nb::none());
}

std::shared_ptr<_IFwApiConnector> _FwApiConnector::SelfAsConnector() {
    return _InterfaceOf<_IFwApiConnector>(_PySelf());
}

void _FwApiConnector::_FwCNPublishFwApiConnector(bool bDisconnect_, nb::handle disconnectSleepTimespanMS_) {
    if (!l_.IsSet()) return;
    nb::object pin = _PyFace();  // a withdrawal may drop the access point's reference to this object
    native::Hold hold(l_);
    if (!hold.held()) return;  // let go of meanwhile
    if (bA_.load() != bDisconnect_) return;  // already published, or not published to withdraw
    bA_.store(!bDisconnect_);
    native::BumpStateEpoch();
    _FwApiConnectorAP::_APSetFwApiConnector(bDisconnect_ ? nullptr : SelfAsConnector(), l_);
    if (bDisconnect_ && !native::IsNone(disconnectSleepTimespanMS_)) _Marufe::SleepMS(disconnectSleepTimespanMS_);
}

void _FwApiConnector::_CleanUpByOwnerRequest() {
    nb::object pin = _PyFace();
    if (l_.IsSet()) {
        _FwCNPublishFwApiConnector(true);
        _FwCNSetFwApiLock(nullptr);
        bA_.store(false);
        _FwApiConnectorAP::_ConnectorAvailabilityChanged();
        native::BumpStateEpoch();
    }
    _IGivog::_CleanUpByOwnerRequest();
}

}  // namespace tarvikrte
