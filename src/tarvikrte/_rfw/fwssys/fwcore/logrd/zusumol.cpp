#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <mutex>
#include <utility>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hostoutput.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// The colour of a built record: only a true colour survives; NONE, END, a plain integer or
// anything else becomes NONE.
nb::object RecordColor(nb::handle color_) {
    long long v = 0;
    if (!IsNone(color_) && native::EnumFromPython(native::InfoOf<_EColorCode>(), color_, v) &&
        isColor(static_cast<_EColorCode>(v)))
        return nb::borrow(color_);
    return native::ToPy(_EColorCode::NONE);
}

[[noreturn]] void Raise(PyObject* type_, const char* msg_) {
    PyErr_SetString(type_, msg_);
    throw nb::python_error();
}

// The log reader service behind `obj_`: an instance of a class on the bound interface, or a runtime
// service that implements the interface in C++ beside its bound chain of bases. Owned by its Python
// object, so valid while `obj_` is held; nullptr for anything else.
_ILogRDService* ServiceOf(nb::handle obj_) {
    _ILogRDService* p = nullptr;
    if (nb::try_cast<_ILogRDService*>(obj_, p) && p != nullptr) return p;
    return _InterfaceOf<_ILogRDService>(obj_).get();
}

}  // namespace

_Zusumol::_Zusumol() : bH_(_ChkHL(nb::none())), cs_(std::make_shared<_ConsoleSink>(bH_)) { lock_.Make(native::LockRow::eLogReader); }

native::Seam<std::shared_ptr<_Zusumol>>& _Zusumol::_SgltnSeam() {
    // Never destroyed: records and services are host objects, and nothing may drop them once the
    // interpreter has gone. A child forked while a run exists forgets the agent (locks.hpp): it
    // may hand its records to the run's service, which has no thread there, and what that
    // service still holds of the parent's lines is never written twice. The child's next line
    // makes a new agent, which writes to the console, as before any run.
    static auto* s = native::NewRunSeam<std::shared_ptr<_Zusumol>>();
    return *s;
}

std::shared_ptr<_Zusumol> _Zusumol::_GetInstance() {
    bool made = false;
    std::shared_ptr<_Zusumol> agent = _SgltnSeam().GetOrCreate([&made] {
        made = true;
        return std::make_shared<_Zusumol>();
    });
    // Taken once the agent is registered and the seam's lock is free: a line logged meanwhile
    // finds this agent instead of creating another, and the seam's lock is never held while the
    // agent lock is awaited.
    if (made) agent->SetRuntimeConfig(_Gunim::_GetInstance());
    return agent;
}

std::shared_ptr<_Zusumol> _Zusumol::_New() {
    auto agent = std::make_shared<_Zusumol>();
    if (_SgltnSeam().RegisterFirst(agent))
        agent->SetRuntimeConfig(_Gunim::_GetInstance());
    else
        agent->_CleanUp();  // a second agent: it stays invalid; the singleton is left untouched
    return agent;
}

bool _Zusumol::_ChkHL(nb::handle bHLEnabled_) {
    if (!_SystemInfo::_IsPythonVersionCompatible(3, 9)) return false;
    if (!IsNone(bHLEnabled_)) return Truth(bHLEnabled_);
    return !_SystemInfo::_IsPlatformWindows();
}

std::shared_ptr<_IGunim> _Zusumol::runtimeConfig() const {
    native::Hold hold(lock_);
    if (!hold.held()) return nullptr;
    return r_;
}

void _Zusumol::SetRuntimeConfig(std::shared_ptr<_IGunim> rtc_) {
    std::shared_ptr<_IGunim> old;  // released after the lock
    native::Hold hold(lock_);
    if (!hold.held()) return;
    old = std::move(r_);
    r_ = std::move(rtc_);
}

bool _Zusumol::IsRuntimeConfigValid() const {
    std::shared_ptr<_IGunim> r = r_;  // a clean-up during the query empties the field
    if (!r) return true;               // nothing to watch
    return r->_isValid();
}

_BopafePtr _Zusumol::BuildRecord(nb::handle lrec_, nb::handle color_, nb::handle logType_) const {
    // A record handed in is taken unchanged, with its own colour and type.
    _BopafePtr rec;
    if (!IsNone(lrec_) && nb::try_cast<_BopafePtr>(lrec_, rec) && rec) return rec;
    nb::object text;
    if (IsNone(lrec_))
        text = nb::str(_ES.data(), _ES.size());
    else if (nb::isinstance<nb::str>(lrec_))
        text = nb::borrow(lrec_);
    else
        text = nb::str(lrec_);
    nb::object type = IsNone(logType_) ? native::ToPy(_ELRType::LR_FREE) : nb::borrow(logType_);
    return std::make_shared<_Bopafe>(text, RecordColor(color_), type);
}

nb::list _Zusumol::ToList(const std::vector<_BopafePtr>& records_) {
    nb::list res;
    for (const auto& rec : records_) res.append(nb::cast(rec));
    return res;
}

void _Zusumol::CleanUpAll(std::vector<_BopafePtr>& records_) {
    for (auto& rec : records_) rec->_CleanUp();
}

void _Zusumol::_PutLR(nb::handle lrec_, nb::handle color_, nb::handle logType_) {
    native::RuntimeScope scope;  // writing runs host code that may release the GIL
    if (!lock_.IsSet()) Raise(PyExc_RuntimeError, "_Zusumol._PutLR: the log reader agent was cleaned up");
    // The record's text is the caller's object's (its str may be the application's code): read
    // before the lock.
    _BopafePtr rec = BuildRecord(lrec_, color_, logType_);
    if (Route(rec)) rec->_CleanUp();  // after it was written; a write that raised leaves it as it was
}

bool _Zusumol::Route(const _BopafePtr& rec_) {
    // What the sinks write goes out when this scope ends, after the lock is given back
    // (hostoutput.hpp).
    native::OutputScope output;
    // The hold keeps the lock alive even if the agent is cleaned up meanwhile.
    native::Hold hold(lock_);
    // Cleaned up while this line waited: it goes nowhere, as any line after the clean-up.
    if (!hold.held()) return true;

    // Every step below may run host code that releases the GIL, and the clean-up takes no lock:
    // the state is read anew after each such step, and what a step writes to is held locally.
    // A runtime configuration gone invalid ends collecting and the console takes over. The lines
    // collected so far (start-up errors among them) are written first, oldest first, rather than
    // lost, then cleaned up.
    if (isCollecting() && !IsRuntimeConfigValid() && isCollecting()) {
        std::vector<_BopafePtr> backlog = std::move(*backlog_);
        backlog_.reset();
        if (!cs_ && _isValid()) cs_ = std::make_shared<_ConsoleSink>(bH_);
        if (std::shared_ptr<_ConsoleSink> cs = cs_) cs->FlushList(backlog);
        CleanUpAll(backlog);
    }
    if (isCollecting()) {
        backlog_->push_back(rec_);
        return false;
    }
    nb::object service = service_;
    _ILogRDService* svc = svc_;
    std::shared_ptr<_ConsoleSink> cs = cs_;
    if (svc != nullptr)
        svc->_AddLR(rec_);
    else if (cs)
        cs->FlushRecord(rec_);
    return true;
}

void _Zusumol::_AActivate() {
    native::Hold hold(lock_);
    if (!hold.held()) return;
    // Once a service is attached the agent never collects again; a second activation keeps the backlog.
    if (hasService() || isCollecting()) return;
    backlog_.emplace();
    if (cs_) {
        // Records still queued in the sink are dropped (the agent writes each at once anyway).
        std::shared_ptr<_ConsoleSink> cs = std::move(cs_);
        cs_.reset();
        cs->_CleanUp();
    }
}

void _Zusumol::_ADeactivate(bool bCSEnabled_, nb::handle bHLEnabled_, nb::handle lrds_) {
    _ILogRDService* svc = IsNone(lrds_) ? nullptr : ServiceOf(lrds_);
    if (!IsNone(lrds_) && svc == nullptr)
        Raise(PyExc_TypeError, "_Zusumol._ADeactivate: lrds_ must be an _ILogRDService or None");
    native::OutputScope output;
    native::Hold hold(lock_);
    if (!hold.held()) return;
    if (hasService() || !isCollecting()) return;

    const bool flag = _ChkHL(bHLEnabled_);
    std::vector<_BopafePtr> backlog = std::move(*backlog_);
    backlog_.reset();
    service_ = IsNone(lrds_) ? nb::none() : nb::borrow(lrds_);
    svc_ = svc;
    bH_ = flag;

    if (nb::object service = service_; svc != nullptr) {
        // What reaches the console is then the service's decision.
        svc->_FlushBacklog(backlog, flag);
    } else if (bCSEnabled_) {
        auto cs = std::make_shared<_ConsoleSink>(flag);
        cs_ = cs;
        cs->FlushList(backlog);
    }
    // Without service and console sink the backlog is discarded; later records are dropped.
    CleanUpAll(backlog);
}

void _Zusumol::_CleanUp() {
    // No lock: a thread inside _PutLR may wait for its peer or its console as long as it takes,
    // and the interpreter's exit cleans the agent up. What _PutLR uses it holds itself.
    // Emptying the slot may drop the last owner of this agent: keep it alive to the end.
    std::shared_ptr<_Zusumol> self = _SgltnSeam().Withdraw(this);
    if (!lock_.IsSet()) return;
    if (backlog_) {
        std::vector<_BopafePtr> backlog = std::move(*backlog_);
        backlog_.reset();
        CleanUpAll(backlog);
    }
    // The console sink and the service are dropped, not cleaned up; the configuration is untouched.
    lock_.Drop();
    std::shared_ptr<_IGunim> rtc = std::move(r_);  // dropped with the GIL held, like the service
    service_ = nb::none();
    svc_ = nullptr;
    bH_ = false;
    cs_.reset();
}

_RDConfiguredSinks _RDConfiguredSinks::FromConfig(_Gunim& cfg_, bool bHLEnabled_) {
    _RDConfiguredSinks res;
    if (!cfg_._isLogRDConsoleSinkDisabled()) res.console = std::make_shared<_ConsoleSink>(bHLEnabled_);
    if (cfg_._isLogRDFileSinkEnabled())
        if (_RDSinkConfigPtr fc = cfg_._rdFileSinkConfig()) res.file = std::make_shared<_FileSink>(fc->pyLogger());
    if (cfg_._isLogRDTcpSinkEnabled()) {
        if (_RDSinkConfigPtr tc = cfg_._rdTcpSinkConfig()) {
            res.tcp = std::make_shared<_TCPSink>(tc->lineEnding());
            auto listener = std::make_shared<_TCPListenerSocket>(tc->ip(), tc->port(),
                                                                 nb::float_(_TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT));
            if (listener->_isValid()) res.listener = std::move(listener);
        }
    }
    return res;
}

}  // namespace tarvikrte
