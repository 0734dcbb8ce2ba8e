#pragma once
// The log-record dispatch service (_Pabar): the framework service that writes the log records of
// the process to the sinks the runtime configuration asks for (console, file, TCP). It exists only
// when the file or the TCP sink is enabled. The log reader agent hands it the records it collected
// during start-up once (_FlushBacklog, which creates the sinks) and every later record one by one
// (_AddLR); the service queues each record in every sink and writes the queues out on its own
// cycle:
//   - when its 200 ms flush alert fires, and on the next 50 ms cycle after an error record;
//   - at once, in the logging thread, every record once a fatal record was seen (the fatal latch,
//     never left) and every record once immediate mode is on (_EnablePM, the end of the run, the
//     tear-down; never left either);
//   - in the logging thread, a sink's whole queue when a record finds it full (a burst between two
//     cycles): a sink that can write loses no line. The logging thread holds the log reader
//     agent's lock anyway, which every other logging thread waits for, so writing there keeps no
//     one from anything a cycle of the service would let it do.
// A TCP sink without a peer keeps queuing; each cycle without a peer waits at most 0.05 s on a
// listener for the configured address, kept open from one cycle to the next until a peer is
// served, and a peer that connects receives what is queued at once. A peer that ended its side
// is kept and written to while the listener waits for one to take its place.
// No logging call waits for a peer: the TCP sink hands its connection only what it takes at once,
// and what it cannot take yet stays in the sink, which the service writes on in its cycle, waiting
// up to 0.05 s for room in the connection. Both waits, for a peer and for room, hold no lock. A
// peer that takes nothing for the sink's stall limit (5 s) is dropped; a peer gone is noticed in
// the next cycle.
//
// Lock: one re-entrant lock `__l` guards the sink list, the TCP sink, the remembered record type,
// the immediate-mode flag and every sink operation; its order is in _native/lock_order.hpp (row
// 16). The lock is fork-safe: a child process whose forking thread did not hold it finds it free.
//
// Clean-up: the registration as the singleton (only when this object is it), the task profile and
// the service base's registration are released; what the sinks still hold is written out and the
// file and TCP sinks are closed, the TCP connection included (the file sink's host logger belongs
// to the runtime configuration, which closes its file handler itself). A console sink stays, in
// immediate mode: the log reader agent still hands records to the service after its end.
//
// Threads and the GIL: every operation needs the GIL; waiting for the lock, a sink's write and the
// wait for a peer release it.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/mofodo.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/nifas.hpp"

namespace tarvikrte {

class _KozofuProfile;  // gemora.hpp

class _TCPListenerSocket;
class _RDSinkConfig;

// Python name of this module.
inline constexpr const char* PABAR_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.pabar";

class _TimeAlert;

class TARVIK_API _Pabar : public _AbsFwService, public _ILogRDService {
public:
    static constexpr long long RUN_PHASE_FREQ_MS = 50;
    static constexpr long long RUN_PHASE_MPT_MS = 50;
    static constexpr long long CEASE_FREQ_MS = 20;
    static constexpr long long RUN_LOG_ALERT_SEC = 3;
    static constexpr long long FLUSH_ALERT_MS = 200;
    // The class attribute `__bHL` that the text form renders; nothing changes it.
    static constexpr bool __bHL = true;

    using Sinks = std::vector<std::shared_ptr<_LogSinkBase>>;

    _Pabar();
    ~_Pabar() override;
    // The construction, once the Python object exists (a refused one leaves the fields none).
    void _ConstructPabar();

    static std::shared_ptr<_Pabar> _GetInstance(bool bCreate_ = false);
    static std::shared_ptr<_Pabar> __sgltn();
    static std::shared_ptr<_KozofuProfile> __tskPrf();

    // ---- the log reader service interface ----------------------------------------------------
    std::optional<bool> _IsPMEnabled() override;
    // The face hands over a _Bopafe record (anything else is the host's TypeError there).
    void _AddLR(const _BopafePtr& logRec_) override;
    // The face checks the whole backlog before anything changes.
    void _FlushBacklog(const std::vector<_BopafePtr>& backlog_, bool bHLEnabled_) override;
    void _EnablePM() override;

    // ---- the runnable engine's callbacks -------------------------------------------------------
    // The callbacks of this class, which the engine calls through C++.
    _ERblApiFuncTag _NativeCallbacks() override;
    nb::object _CallNative(_ERblApiID id_, nb::handle a1_, nb::handle a2_, nb::handle a3_) override;
    bool _RunExecutable();
    bool _TearDownExecutable();

    std::optional<std::string> _ToStringPabar(bool bVerbose_);
    // The object protocol's rendering: `bVerbose_` by position or keyword; a caller's annex is
    // never part of the text.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    void _CleanUp() override;

    // ---- fields, for tests ---------------------------------------------------------------------
    // `__as` (None before construction), `__ts`, `__fa`, `__lt`, `__bPF`.
    std::optional<Sinks> _sinks();
    std::shared_ptr<_TCPSink> _tcpSink() const;
    std::shared_ptr<_TimeAlert> _flushAlert() const;
    std::optional<_ELRType> _lastType() const;
    std::optional<bool> _pmEnabled() const;

private:
    // Keeps `type_` as the remembered type by the rules of the fatal latch.
    void Remember(std::optional<_ELRType> type_) TVK_REQUIRES(l_);
    // Immediate mode on.
    void __EnablePM() TVK_REQUIRES(l_);
    // Writes the queue of every active sink out, in order.
    void FlushActiveSinks() TVK_REQUIRES(l_);
    // Waits, at most 0.05 s in all and without `__l`, for room in the TCP sink's connection, and
    // writes on under `__l` whenever there is.
    void WriteOnWhenRoom() TVK_EXCLUDES(l_);
    // Waits up to 0.05 s for a peer of the TCP sink on the configured address, without `__l`,
    // then attaches it under `__l` and writes the TCP sink's queue to it.
    void SeekTcpPeer() TVK_EXCLUDES(l_);
    // The listener for the configured address `tc_`: the one kept since an earlier wait, or a new
    // one (kept when it could bind). Null without a configuration.
    std::shared_ptr<_TCPListenerSocket> ListenerFor(const std::shared_ptr<_RDSinkConfig>& tc_) TVK_EXCLUDES(l_);
    // Closes `listener_`, and the kept one when it is that one.
    void CloseListener(const std::shared_ptr<_TCPListenerSocket>& listener_) TVK_EXCLUDES(l_);
    // Closes the kept listener, if any; with `forGood_` none is kept from then on.
    void CloseKeptListener(bool forGood_) TVK_EXCLUDES(l_);

    // `__l`: guards the sink list, the TCP sink, the remembered record type, the immediate-mode
    // flag, the flush alert and every sink operation. Taken after the log reader agent's lock
    // (lock_order.hpp, row 16); while held, the service calls only its sinks, the runtime configuration,
    // the flush alert and its own running state. A plain member: every caller holds the service
    // (the agent its Python object, the engine its runnable) while it is inside. Fork-safe. GIL: a
    // taker may hold it; the wait releases it.
    mutable native::RecursiveLock l_{native::LockRow::eLogService};
    std::optional<Sinks> as_ TVK_GUARDED_BY(l_);              // `__as`; none until constructed
    std::shared_ptr<_TimeAlert> fa_ TVK_GUARDED_BY(l_);       // `__fa`
    std::optional<_ELRType> lt_ TVK_GUARDED_BY(l_);           // `__lt`
    std::shared_ptr<_TCPSink> ts_ TVK_GUARDED_BY(l_);         // `__ts`
    std::optional<bool> bPF_ TVK_GUARDED_BY(l_);              // `__bPF`
    // The TCP sink's listener while it has no peer, with the configuration it listens for. It lives
    // from one wait to the next, so that a peer connecting between two waits is taken by the next
    // one: a listener closed after each wait reset such a peer's connection. Closed once a peer is
    // attached (one peer at a time) and at the clean-up. Waited on without `__l`.
    std::shared_ptr<_TCPListenerSocket> tl_ TVK_GUARDED_BY(l_);
    std::shared_ptr<_RDSinkConfig> tlc_ TVK_GUARDED_BY(l_);
    bool bNoListener_ TVK_GUARDED_BY(l_) = false;  // set by the clean-up: no listener is kept after it
};

}  // namespace tarvikrte
