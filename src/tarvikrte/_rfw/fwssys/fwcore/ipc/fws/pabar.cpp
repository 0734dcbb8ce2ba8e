#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/pabar.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <nanobind/stl/shared_ptr.h>
#include <chrono>
#include <optional>
#include <utility>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hostoutput.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/fws_singleton.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/vivlop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using T = _ELRType;

// What a child forked from this process lets go of: the TCP sink's connection and the listener are
// the parent's. A child that kept the listener's descriptor would keep the port listening after
// the parent closed it for a peer it serves (peers would then connect to a listener nobody
// serves, and the parent could not listen there again while the child lives), and the child's
// lines would go into the parent's peer connection. Set with the GIL; held weakly, so that they
// end with the service.
std::weak_ptr<_TCPSink> g_childLetsGoSink;
std::weak_ptr<_TCPListenerSocket> g_childLetsGoListener;

void LetGoOfTheParentsSockets() {
    // Closed without a shut-down, which would end the parent's connection too.
    if (std::shared_ptr<_TCPSink> ts = g_childLetsGoSink.lock()) ts->ForgetConnection();
    if (std::shared_ptr<_TCPListenerSocket> l = g_childLetsGoListener.lock()) l->_CleanUp();
}

native::HostRef g_registerAtFork{native::HostRef::kOnFirstUse, "os", "register_at_fork"};

// Registers LetGoOfTheParentsSockets once, with the first TCP sink.
void LetGoInForkedChildren() {
    static bool registered = false;  // under the GIL
    if (registered) return;
    registered = true;
    try {
        g_registerAtFork()(nb::arg("after_in_child") = nb::cpp_function([] {
            try {
                LetGoOfTheParentsSockets();
            } catch (nb::python_error& e) {
                e.discard_as_unraisable("_Pabar: letting go of the parent's TCP sockets in a forked child");
            }
        }));
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        registered = false;  // a host that cannot register now (finalising) forks no more
    }
}

}  // namespace

// =============================================================================================
// Object, singleton
// =============================================================================================
_Pabar::_Pabar() = default;

_Pabar::~_Pabar() {
    // Sinks may hold Python objects (the file sink's logger, the TCP sink's socket): released with
    // the GIL only.
    if (!native::HoldsGil() && as_) new Sinks(std::move(*as_));
    if (!native::HoldsGil() && ts_) new std::shared_ptr<_TCPSink>(std::move(ts_));
}

void _Pabar::_ConstructPabar() {
    // A second service while the singleton lives never becomes a runnable.
    if (fws_singleton::Exists<_Pabar>()) {
        kafura::Fatal(EC::VFE_00984);
        return;
    }
    if (!_ConstructFwsTimed(_ERblType::eFwLogRDRbl,
                            {RUN_PHASE_FREQ_MS, RUN_PHASE_MPT_MS, CEASE_FREQ_MS, RUN_LOG_ALERT_SEC}))
        return;
    const std::int64_t flushNS =
        _SpanNS(_Timeout::CreateTimeoutMS(FLUSH_ALERT_MS), FLUSH_ALERT_MS * native::TICKS_PER_MSECOND);
    native::Hold hold(l_);
    fa_ = std::make_shared<_TimeAlert>(flushNS);
    as_.emplace();
    lt_ = T::LR_FREE;
    bPF_ = false;
}

std::shared_ptr<_Pabar> _Pabar::__sgltn() { return fws_singleton::Singleton<_Pabar>(); }
std::shared_ptr<_KozofuProfile> _Pabar::__tskPrf() { return fws_singleton::TaskProfile<_Pabar>(); }
std::shared_ptr<_Pabar> _Pabar::_GetInstance(bool bCreate_) {
    return fws_singleton::Get<_Pabar>(bCreate_, &_Pabar::_ConstructPabar, EC::VFE_00985, true);
}

// =============================================================================================
// The log reader service interface
// =============================================================================================
std::optional<bool> _Pabar::_IsPMEnabled() { return _pmEnabled(); }

void _Pabar::Remember(std::optional<T> t) {
    if (!t || !lt_ || !isError(*t)) return;
    // A fatal record always latches, also over an error record remembered in the same cycle: it
    // must not wait for the next cycle (nor be lost with the process).
    if (isFatal(*t) || !isError(*lt_)) lt_ = *t;
}

void _Pabar::_AddLR(const _BopafePtr& rec) {
    native::RuntimeScope scope;  // writing runs host code that may release the GIL
    // What the sinks write goes out after the lock is given back (hostoutput.hpp); so in every
    // operation below that holds the lock while it works the sinks.
    native::OutputScope output;
    native::Hold hold(l_);
    if (!as_) return;  // not constructed, or cleaned up meanwhile
    Remember(native::MemberOf<T>(rec->_recType()));
    // By index: a write runs host code that may log again on this thread (the lock is re-entrant),
    // and such a call may append sinks. A sink whose write raises costs no other sink the record
    // (a fatal one above all): the first error is raised again once every sink had its turn.
    std::optional<nb::python_error> raised;
    for (std::size_t i = 0; as_ && i < as_->size(); ++i) {
        std::shared_ptr<_LogSinkBase> sink = (*as_)[i];
        try {
            sink->AddLR(*rec);
            // A sink whose connection has no room keeps the record: the service writes on once it
            // has (no logging call waits for a peer).
            if (sink->isActiveSink() && sink->_CanWriteNow() && ((lt_ && isFatal(*lt_)) || bPF_.value_or(false)))
                sink->FlushQueue();
        } catch (nb::python_error& e) {
            if (!raised) raised.emplace(std::move(e));
        }
    }
    if (raised) throw std::move(*raised);
}

void _Pabar::_FlushBacklog(const std::vector<_BopafePtr>& backlog, bool bHLEnabled_) {
    native::RuntimeScope scope;
    native::OutputScope output;
    native::Hold hold(l_);
    if (!as_) return;
    std::shared_ptr<_Gunim> cfg = _Gunim::_GetInstance();
    if (!cfg->_isLogRDConsoleSinkDisabled()) as_->push_back(std::make_shared<_ConsoleSink>(bHLEnabled_));
    if (cfg->_isLogRDFileSinkEnabled()) {
        _RDSinkConfigPtr fc = cfg->_rdFileSinkConfig();
        as_->push_back(std::make_shared<_FileSink>(fc ? fc->pyLogger() : nb::none()));
    }
    if (cfg->_isLogRDTcpSinkEnabled()) {
        _RDSinkConfigPtr tc = cfg->_rdTcpSinkConfig();
        ts_ = std::make_shared<_TCPSink>(tc ? tc->lineEnding() : nb::none());
        g_childLetsGoSink = ts_;
        LetGoInForkedChildren();
        as_->push_back(ts_);
    }
    for (std::size_t i = 0; as_ && i < as_->size(); ++i) {
        std::shared_ptr<_LogSinkBase> sink = (*as_)[i];
        if (!sink->isActiveSink()) {
            for (const _BopafePtr& rec : backlog) sink->AddLR(*rec);
        } else {
            Remember(native::MemberOf<T>(sink->FlushList(backlog)));
        }
    }
    // A sink answers only the last error-level type it wrote: a fatal record before a later error
    // record latches all the same.
    for (const _BopafePtr& rec : backlog)
        if (native::MemberOf<T>(rec->_recType()) == T::LR_FTL) Remember(T::LR_FTL);
}

void _Pabar::_EnablePM() {
    native::RuntimeScope scope;
    native::OutputScope output;
    native::Hold hold(l_);
    __EnablePM();
}

void _Pabar::__EnablePM() {
    if (!bPF_ || *bPF_) return;
    bPF_ = true;
    FlushActiveSinks();
}

void _Pabar::FlushActiveSinks() {
    for (std::size_t i = 0; as_ && i < as_->size(); ++i) {
        std::shared_ptr<_LogSinkBase> sink = (*as_)[i];
        if (sink->isActiveSink()) sink->FlushQueue();
    }
}

// =============================================================================================
// Run cycle and tear-down, on the service's task
// =============================================================================================
_ERblApiFuncTag _Pabar::_NativeCallbacks() {
    return _ERblApiFuncTag::eRFTRunExecutable | _ERblApiFuncTag::eRFTTearDownExecutable;
}

nb::object _Pabar::_CallNative(_ERblApiID id_, nb::handle, nb::handle, nb::handle) {
    if (id_ == _ERblApiID::eRunExecutable) return nb::bool_(_RunExecutable());
    if (id_ == _ERblApiID::eTearDownExecutable) return nb::bool_(_TearDownExecutable());
    return nb::none();
}

bool _Pabar::_RunExecutable() {
    native::RuntimeScope scope;
    bool seekPeer = false;
    bool waitForRoom = false;
    {
        native::OutputScope output;
        native::Hold hold(l_);
        if (!as_) return false;  // not constructed
        if (!isRunning()) {
            __EnablePM();
            return false;
        }
        if (!lt_) return isRunning();  // cleaned up meanwhile
        // The alert is asked only when no error-level type decided already.
        const bool write = isError(*lt_) || (fa_ && fa_->_CheckAlert());
        if (write) FlushActiveSinks();
        if (!isFatal(*lt_)) lt_ = T::LR_FREE;
        // The TCP sink notices a peer gone and goes on with what its peer could not take yet. A
        // peer is sought while there is none, and while the one there ended its side (a new one
        // takes its place).
        if (ts_ && ts_->isValidSink()) {
            const bool ended = ts_->CheckPeer() == _Vivlop::PeerState::eEnded;
            // Also once records were dropped: the peer that takes everything again hears of them.
            if (ts_->_isWaitingForRoom() || (ts_->isActiveSink() && ts_->DroppedCount() > 0)) ts_->WriteOut();
            seekPeer = !ts_->isActiveSink() || ended;
        }
        waitForRoom = ts_ && ts_->_isWaitingForRoom();
    }
    if (seekPeer) SeekTcpPeer();
    else if (waitForRoom) WriteOnWhenRoom();
    return isRunning();
}

void _Pabar::WriteOnWhenRoom() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(_TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT));
    for (;;) {
        int fd = -1;
        {
            native::Hold hold(l_);
            if (!ts_ || !ts_->_isWaitingForRoom()) return;
            fd = ts_->RoomDescriptor();
        }
        // The wait holds nothing: the loggers queue meanwhile, and a clean-up may close the
        // connection (the descriptor is this wait's own).
        const bool room = _Vivlop::WaitForRoom(fd, end - Clock::now());
        {
            native::Hold hold(l_);
            if (ts_ && ts_->_isWaitingForRoom()) ts_->WriteOut();
        }
        if (!room || Clock::now() >= end) return;
    }
}

std::shared_ptr<_TCPListenerSocket> _Pabar::ListenerFor(const _RDSinkConfigPtr& tc_) {
    std::shared_ptr<_TCPListenerSocket> stale;
    {
        native::Hold hold(l_);
        if (tl_ && tlc_ == tc_ && tl_->_isValid()) return tl_;
        stale = std::move(tl_);
        tl_.reset();
        tlc_.reset();
    }
    if (stale) stale->_CleanUp();
    if (!tc_) return nullptr;
    auto listener = std::make_shared<_TCPListenerSocket>(tc_->ip(), tc_->port(),
                                                         nb::float_(_TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT));
    g_childLetsGoListener = listener;  // with the GIL: the caller holds it
    // One that could not bind is not kept: the next wait tries again.
    if (!listener->_isValid()) return listener;
    native::Hold hold(l_);
    if (bNoListener_) return listener;  // cleaned up meanwhile: this wait's own, closed by its caller
    tl_ = listener;
    tlc_ = tc_;
    return listener;
}

void _Pabar::CloseListener(const std::shared_ptr<_TCPListenerSocket>& listener_) {
    {
        native::Hold hold(l_);
        if (tl_ == listener_) {
            tl_.reset();
            tlc_.reset();
        }
    }
    listener_->_CleanUp();
}

void _Pabar::CloseKeptListener(bool forGood_) {
    std::shared_ptr<_TCPListenerSocket> listener;
    {
        native::Hold hold(l_);
        if (forGood_) bNoListener_ = true;
        listener = std::move(tl_);
        tl_.reset();
        tlc_.reset();
    }
    if (listener) listener->_CleanUp();
}

void _Pabar::SeekTcpPeer() {
    // The configuration is read anew for every wait; a listener made for another one is closed.
    _RDSinkConfigPtr tc = _Gunim::_GetInstance()->_rdTcpSinkConfig();
    std::shared_ptr<_TCPListenerSocket> listener = ListenerFor(tc);
    if (!listener) return;
    if (!listener->_isValid()) {
        listener->_CleanUp();
        return;
    }
    _VivlopPtr peer = listener->_Listen(nb::none());
    bool kept = false;
    {
        native::Hold hold(l_);
        kept = tl_ == listener;
    }
    // A listener that is not kept (the service was cleaned up meanwhile) is this wait's own.
    if (peer || !kept) CloseListener(listener);
    if (!peer) return;

    bool attached = false;
    {
        native::OutputScope output;
        native::Hold hold(l_);
        // The sink may have been closed (clean-up) or have found a peer otherwise meanwhile; a peer
        // that ended its side gives way to the new one.
        if (std::shared_ptr<_TCPSink> ts = ts_; ts && ts->isValidSink() && (!ts->isActiveSink() || ts->CheckPeer() == _Vivlop::PeerState::eEnded)) {
            ts->_SetSocket(peer);
            attached = true;
            ts->FlushQueue();
        }
    }
    if (!attached) peer->_CleanUp();
}

bool _Pabar::_TearDownExecutable() {
    native::RuntimeScope scope;
    {
        native::OutputScope output;
        native::Hold hold(l_);
        __EnablePM();
    }
    CloseKeptListener(false);  // no wait for a peer follows
    return isRunning();
}

// =============================================================================================
// Text form, clean-up
// =============================================================================================
std::optional<std::string> _Pabar::_ToStringPabar(bool bVerbose_) {
    if (_isInvalid()) return std::nullopt;
    return _ToStringFws(bVerbose_, AnnexText(FormatText(_EGilado::ePabar_ToString_001, nb::bool_(__bHL))));
}

nb::object _Pabar::_ToString(nb::args args_, nb::kwargs kwargs_) {
    nb::handle verbose;
    if (nb::len(args_) > 0) verbose = args_[0];
    else if (kwargs_.contains("bVerbose_")) verbose = kwargs_["bVerbose_"];
    return nb::cast(_ToStringPabar(Truth(verbose)));
}

std::optional<_Pabar::Sinks> _Pabar::_sinks() {
    native::Hold hold(l_);
    return as_;
}

std::shared_ptr<_TCPSink> _Pabar::_tcpSink() const {
    native::Hold hold(l_);
    return ts_;
}

std::shared_ptr<_TimeAlert> _Pabar::_flushAlert() const {
    native::Hold hold(l_);
    return fa_;
}

std::optional<_ELRType> _Pabar::_lastType() const {
    native::Hold hold(l_);
    return lt_;
}

std::optional<bool> _Pabar::_pmEnabled() const {
    native::Hold hold(l_);
    return bPF_;
}

void _Pabar::_CleanUp() {
    // Only the singleton itself resets the class-level registration: a refused second service
    // never unregisters the live one.
    fws_singleton::Unregister<_Pabar>(*this);
    {
        // What the sinks still hold goes out before the file and TCP sinks close; a writer inside
        // a sink finishes first (it holds the lock). The log reader agent keeps handing records
        // to this service after its end: a console sink stays and writes each at once, as the
        // agent's own console would, so that no line of a late logger is lost.
        native::RuntimeScope scope;
        CloseKeptListener(true);
        native::OutputScope output;
        native::Hold hold(l_);
        fa_.reset();
        if (as_) {
            FlushActiveSinks();
            if (bPF_) bPF_ = true;
            for (std::size_t i = 0; as_ && i < as_->size(); ++i) {
                std::shared_ptr<_LogSinkBase> sink = (*as_)[i];
                if (!dynamic_cast<_ConsoleSink*>(sink.get())) sink->_CleanUp();
            }
        }
    }
    _AbsFwService::_CleanUp();
}

}  // namespace tarvikrte
