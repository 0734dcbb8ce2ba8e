#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"

#include <atomic>
#include <utility>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"

namespace tarvikrte {
namespace {

// The class-level fields `__theFwCN` and `__theCAL`; `fields` guards only their copying.
struct APState {
    // Guards `cn` and `cal`, held only to copy or store them, or to ask the connector whether the
    // API is available (it reads flags of its own and takes no lock): a leaf (lock_order.hpp). GIL:
    // a taker may hold it; the wait releases it.
    native::RecursiveLock fields{native::LockRow::eAccessPointFields};
    std::shared_ptr<_IFwApiConnector> cn TVK_GUARDED_BY(fields);
    // The installed access lock, kept as the one the publications are made under (never taken
    // here: its owner holds it); null when none.
    _ApiLockPtr cal TVK_GUARDED_BY(fields);
    // The connection test's answer while it is true (an access lock installed, a connector
    // published, and that connector available), so that the test asked at every task's start and
    // every send answers without the lock in a run. Written under `fields` by Republish after every
    // change of what the test reads, with release; read with acquire and no lock. False sends the
    // reader to the locked test, which also asks a test's stand-in.
    std::atomic<bool> up{false};
    // Whether this access point's face is the one registered at the lower floors' seam, so that
    // its answer may stand for theirs (lokop.hpp); set once, at the registration.
    bool registered TVK_GUARDED_BY(fields) = false;
};
APState& State();

// In a child forked while a run exists, the parent's connector is foreign: the child finds none
// published and answers as when no run exists. What it held is kept for good: its release would
// drop the manager's Python object, which a forked child may not do before the host is set up.
void ForgetInChild() TVK_NO_THREAD_SAFETY_ANALYSIS {  // the child's only thread; its holder is gone
    APState& s = State();
    native::KeepForGood(std::move(s.cn));
    native::KeepForGood(std::move(s.cal));
    s.up.store(false, std::memory_order_release);
    _Lokop::_PublishFwAvailable(false);
}

APState& State() {
    static auto* s = [] {
        auto* made = new APState();  // never destroyed: read until the interpreter's end
        native::AtForkChildOfRun(&ForgetInChild);
        return made;
    }();
    return *s;
}

// Publishes the connection test's answer as the fields stand now (see APState::up), here and at
// the lower floors' seam (lokop.hpp). Each writer calls it after its change, under `fields`, so
// the last of several concurrent republications reads the state all their changes left.
void Republish(APState& s_) TVK_REQUIRES(s_.fields) {
    const bool up = s_.cal && s_.cn && s_.cn->_FwCNIsFwApiAvailable();
    s_.up.store(up, std::memory_order_release);
    if (s_.registered) _Lokop::_PublishFwAvailable(up);
}

// This access point as the lower floors ask it (lokop.hpp): the same answers.
class AccessPointFace final : public _IFwApiAccessPoint {
public:
    bool FwApiIsFwAvailable() override { return _FwApiConnectorAP::_APIsFwApiConnected(); }
    bool _APIsLcErrorFree() override { return _FwApiConnectorAP::_APIsLcErrorFree(); }
    nb::object _APGetCurXTask() override { return _FwApiConnectorAP::_APGetCurXTask(); }
    _APXTaskRef _APGetCurXTaskRef() override { return _FwApiConnectorAP::_APGetCurXTaskRef(); }
    nb::object _APGetXTask(const _TaskIDArg& xtUID_) override { return _FwApiConnectorAP::_APGetXTask(xtUID_); }
    _APXTaskRef _APGetXTaskRef(const _TaskIDArg& xtUID_) override { return _FwApiConnectorAP::_APGetXTaskRef(xtUID_); }
};

// A stand-in that a test installs at the seam of lokop.hpp answers while no connector is
// published here; this access point's own face there is not one.
std::shared_ptr<_IFwApiAccessPoint> Legacy() {
    std::shared_ptr<_IFwApiAccessPoint> ap = _FwApiAccessPointSeam().Get();
    return dynamic_cast<AccessPointFace*>(ap.get()) != nullptr ? nullptr : ap;
}

// A join's answer as a new pair; anything but a two-element sequence raises.
nb::object Pair(nb::handle answer_) {
    PyObject* lst = PySequence_List(answer_.ptr());
    if (lst == nullptr) throw nb::python_error();
    nb::list items = nb::steal<nb::list>(lst);
    if (PyList_GET_SIZE(items.ptr()) != 2) {
        PyErr_SetString(PyExc_ValueError, "a join answers a pair of exactly two elements");
        throw nb::python_error();
    }
    return nb::make_tuple(items[0], items[1]);
}

nb::object NotJoined() { return nb::make_tuple(0, nb::none()); }

}  // namespace

// The connection test reads the fields under the access point's own lock, not under the access
// lock: the manager holds its API lock (the access lock) while it calls components that hold locks
// of their own (task manager, message API, user tasks) and those components test the connection
// while holding them. Waiting here for the API lock would close that cycle into a deadlock.
std::shared_ptr<_IFwApiConnector> _FwApiConnectorAP::__Connected() {
    std::shared_ptr<_IFwApiConnector> cn;
    {
        APState& s = State();
        native::Hold f(s.fields);
        if (s.cal) cn = s.cn;
    }
    return (cn && cn->_FwCNIsFwApiAvailable()) ? cn : nullptr;
}

bool _FwApiConnectorAP::_APIsFwApiConnected() {
    if (State().up.load(std::memory_order_acquire)) return true;
    {
        // Asked where it stands: the answer needs no shared hold of the connector.
        APState& s = State();
        native::Hold f(s.fields);
        if (s.cal && s.cn && s.cn->_FwCNIsFwApiAvailable()) return true;
    }
    std::shared_ptr<_IFwApiAccessPoint> ap = Legacy();
    return ap && ap->FwApiIsFwAvailable();
}

bool _FwApiConnectorAP::_APIsLcErrorFree() {
    if (auto cn = __Connected()) return cn->_FwCNIsLcErrorFree();
    if (auto ap = Legacy()) return ap->_APIsLcErrorFree();
    return _LcFailure::IsLcErrorFree();
}

_TaskIDArg _FwApiConnectorAP::TaskUIDArg(nb::handle xtUID_) {
    _TaskIDArg a = _TaskIDArg::FromPython(xtUID_);
    if (a.kind == _TaskIDArg::Kind::eNumber && !a.bBool && !PyLong_CheckExact(xtUID_.ptr()) &&
        xtUID_.type().is(native::EXmsgPredefinedIDClass()))
        a.bMainTask = xtUID_.equal(nb::getattr(native::EXmsgPredefinedIDClass(), "MainTask", nb::none()));
    return a;
}

_TaskIDArg _FwApiConnectorAP::XTaskUIDArg(nb::handle xtUID_) {
    int r = PyObject_RichCompareBool(native::OrNone(xtUID_).ptr(), nb::int_(0).ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1 ? _TaskIDArg(0LL) : TaskUIDArg(xtUID_);
}

bool _FwApiConnectorAP::_APIsXTaskRunning(const _TaskIDArg& xtUID_) {
    auto cn = __Connected();
    return cn && cn->_FwCNIsXTaskRunning(xtUID_);
}

nb::object _FwApiConnectorAP::_APGetLcFailure() {
    if (auto cn = __Connected()) return cn->_FwCNGetLcFailure();
    return _LcFailure::_GetLcFailure();
}

nb::object _FwApiConnectorAP::_APGetXTask(const _TaskIDArg& xtUID_) {
    if (xtUID_.isZero()) return _APGetCurXTask();
    if (auto cn = __Connected()) return cn->FwCNGetXTask(xtUID_);
    if (auto ap = Legacy()) return ap->_APGetXTask(xtUID_);
    return nb::none();
}

nb::object _FwApiConnectorAP::_APGetCurXTask() {
    if (auto cn = __Connected()) return cn->FwCNGetCurXTask();
    if (auto ap = Legacy()) return ap->_APGetCurXTask();
    return nb::none();
}

_APXTaskRef _FwApiConnectorAP::_APGetXTaskRef(const _TaskIDArg& xtUID_) {
    if (xtUID_.isZero()) return _APGetCurXTaskRef();
    if (auto cn = __Connected()) return cn->FwCNGetXTaskRef(xtUID_);
    if (auto ap = Legacy()) return ap->_APGetXTaskRef(xtUID_);
    return _APXTaskRef{};
}

_APXTaskRef _FwApiConnectorAP::_APGetCurXTaskRef() {
    if (auto cn = __Connected()) return cn->FwCNGetCurXTaskRef();
    if (auto ap = Legacy()) return ap->_APGetCurXTaskRef();
    return _APXTaskRef{};
}

nb::object _FwApiConnectorAP::_APGetCurRcTask() {
    auto cn = __Connected();
    return cn ? cn->FwCNGetCurRcTask() : nb::none();
}

bool _FwApiConnectorAP::_APStopFW() {
    auto cn = __Connected();
    return cn && cn->FwCNStopZunFW();
}

bool _FwApiConnectorAP::_APJoinFW() {
    auto cn = __Connected();
    return cn && cn->FwCNJoinZunFW();
}

nb::object _FwApiConnectorAP::_APJoinTasks(nb::handle tasks_, nb::handle timeout_) {
    auto cn = __Connected();
    return cn ? Pair(cn->FwCNJoinTasks(tasks_, timeout_)) : NotJoined();
}

nb::object _FwApiConnectorAP::_APJoinProcesses(nb::handle procs_, nb::handle timeout_) {
    auto cn = __Connected();
    return cn ? Pair(cn->FwCNJoinProcesses(procs_, timeout_)) : NotJoined();
}

nb::object _FwApiConnectorAP::_APTerminateProcesses(nb::handle procs_) {
    auto cn = __Connected();
    return cn ? cn->FwCNTerminateProcesses(procs_) : nb::object(nb::int_(0));
}

void _FwApiConnectorAP::_APSetFwApiConnector(std::shared_ptr<_IFwApiConnector> fwConnecctor_,
                                             const native::SharedLock& connAccessLck_) {
    APState& s = State();
    std::shared_ptr<_IFwApiConnector> dropped;  // dropped after the lock
    native::Hold f(s.fields);
    if (!s.cal) s.cal = connAccessLck_.Share();  // an installed lock is never replaced
    if (!s.cal) return Republish(s);             // the connector's own flag may have changed
    dropped = std::exchange(s.cn, std::move(fwConnecctor_));
    if (!s.cn) s.cal.reset();
    Republish(s);
    native::BumpStateEpoch();  // a send keeps the framework's availability as read (epoch.hpp)
}

void _FwApiConnectorAP::_DepInjection(_EDepInjCmd) {
    APState& s = State();
    std::shared_ptr<_IFwApiConnector> dropped;  // dropped after the lock
    native::Hold f(s.fields);
    dropped = std::exchange(s.cn, nullptr);
    s.cal.reset();
    Republish(s);
    native::BumpStateEpoch();
}

void _FwApiConnectorAP::_ConnectorAvailabilityChanged() {
    APState& s = State();
    native::Hold f(s.fields);
    Republish(s);
}

void _FwApiConnectorAP::_RegisterAsAccessPoint() {
    if (!_FwApiAccessPointSeam().RegisterFirst(std::make_shared<AccessPointFace>())) return;
    // The lower floors' lock-free answer is this access point's own from now on (lokop.hpp).
    APState& s = State();
    native::Hold f(s.fields);
    s.registered = true;
    Republish(s);
}

bool _FwApiConnectorAP::_theCAL() {
    APState& s = State();
    native::Hold f(s.fields);
    return s.cal != nullptr;
}

bool _FwApiConnectorAP::_HasConnector() {
    APState& s = State();
    native::Hold f(s.fields);
    return static_cast<bool>(s.cn);
}

}  // namespace tarvikrte
