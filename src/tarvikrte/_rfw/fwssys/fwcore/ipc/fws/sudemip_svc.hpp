#pragma once
// The message dispatcher service (_FwsDispatcher) with its delivery retry map and back-log entry.
//
// Dispatching runs in the sender's thread: the message is put in its transport form once (plain
// values that its receivers share, only the payload copied by the host's serialiser, see
// _PackMessage), its receivers are
// resolved in the task registry under the API mutex `__ma`, and each receiver's external queue gets
// a push under the data mutex `__md` (never both at once). Receivers that cannot take the message
// now, or that already wait for back-logged messages, go into one back-log entry in the
// dispatcher's own queue, which the dispatcher's task retries every 20 ms (framework messages first,
// each kind in the order of creation), so the order of messages per receiver holds.
//
// No accepted message is lost while its receiver operates: a refused push (a full external queue)
// is counted and warned about at the irresponsiveness threshold, but the target stays in the
// back-log however long the receiver takes. A target is dropped only when its agent aborts the
// push or no longer operates, or when the back-log is full at the first delivery. The
// back-log's fixed capacity bounds what a receiver that stalls for good can make the dispatcher
// hold: once it is full, a message that would need it is dropped for those receivers at once, and
// its send answers false unless another receiver took it.
//
// A receiver that made room in its queue takes what the back-log holds for it at once
// (_TakeBackLogRoom), in the back-log's order, until its queue is full again, instead of waiting
// for the next retry cycle: a receiver that has caught up with its queue goes on with the messages
// that waited for it, however fast it is. Such a take only moves messages that its receiver's
// queue takes: it counts no refusal and drops nothing (the retry cycle's business).
//
// A send whose one receiver has no room, neither in its queue nor in the back-log, is refused
// before its message is built (_RefusesForRoom): decided, reported and counted as its delivery
// would have done it.
//
// A message of a request that travels itself to the one target the request found goes straight
// to that target while the back-log holds nothing: its push takes the receiver queue's lock and no
// lock of the dispatcher, and once accepted it is the whole delivery (nothing waits that it would
// have to wait behind; only where refusals are counted does it take the data mutex afterwards, to
// forget its receiver's). A refused push goes on under the data mutex from its answer, as any
// delivery does.
//
// A receiver that ends gracefully (a stop or cancel, not an abort or a failure) no longer operates
// but still awaits what the back-log holds for it (_IDispAgent::_isAwaitingBackLog): its targets
// wait, without a push, and its registration stays. As its intake ends, the receiving task takes
// them over (_HandOverBackLog) and delivers them after its queue; the dispatcher's clean-up hands
// them over the same way to the receivers that still await them. New sends to such a receiver are
// refused as to any receiver that no longer operates.
//
// A drop of a message whose send answered success is an error naming the message (unique number,
// sender and receiver) and the receiving task, and so is each target that the back-log still
// holds when the dispatcher is cleaned up. A send that answers false lost nothing: no receiver
// took the message and the sender still has it. That answer is the whole report (a full back-log
// adds its warning), so a sender that retries refused sends meets no error, and its task gets no
// current error from them (see _DispatchRefusal).
//
// Ownership: the dispatcher owns its registry, its queue of back-log entries, its retry map and
// its mutexes; a back-log entry owns its retry map and the message it rebuilt, never a payload it
// shares with the sender and the other receivers.
//
// Clean-up: the fields are detached under `__ma` and the back-log released under `__md`; a sender
// or a registration that passed its checks keeps what it uses alive (shared ownership), finds the
// fields gone once it holds the mutex and answers false (0 for the count). An insertion reads the
// registry without the mutex: one that read it before the detach finds it refusing once it is
// cleaned up, or has its card cleaned up with it.
//
// Threads and the GIL: every operation needs the GIL; a mutex take releases it only when it has
// to wait.
#include <nanobind/nanobind.h>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

class _KozofuProfile;  // gemora.hpp

// Python name of this module.
inline constexpr const char* SUDEMIP_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.sudemip";

class _DispatchRegistry;
class _DispatchTarget;
class _Garebig;
class _TimeAlert;

// Counters per receiving agent (by task identifier) with one maximum.
class TARVIK_API _DeliveryRetryMap : public _AbsSlotsObject {
public:
    // Agent task identifier and count, in order of insertion.
    using Counts = std::vector<std::pair<long long, long long>>;

    explicit _DeliveryRetryMap(std::optional<long long> maxRetry_, std::optional<Counts> map_ = std::nullopt)
        : mr_(maxRetry_), map_(std::move(map_)) {
        Counted();
    }

    bool _IsThresholdReached(std::optional<long long> agentTID_) const;
    bool _UpdateMap(std::optional<long long> agentTID_, bool bWarn_ = true);
    // The agents now at or above the maximum; nothing when none is.
    std::optional<std::vector<long long>> _UpdateMapByList(const std::vector<long long>& lstTasks_);
    void _RemoveTask(std::optional<long long> agentTID_);

    std::optional<long long> _maxRetry() const { return mr_; }
    const std::optional<Counts>& _counts() const { return map_; }
    // Whether any agent's refusals are counted: written with every change of the counts, read
    // without the dispatcher's data mutex by a sender that pushed past it (see _FwsDispatcher).
    bool _countsAny() const { return any_.load(std::memory_order_acquire); }

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    void _CleanUp() override;

private:
    long long* Find(long long agentTID_);
    const long long* Find(long long agentTID_) const;

    void Counted() { any_.store(map_ && !map_->empty(), std::memory_order_release); }

    std::optional<long long> mr_;   // `__mr`
    std::optional<Counts> map_;     // `__map`
    std::atomic<bool> any_{false};
};
using _DeliveryRetryMapPtr = std::shared_ptr<_DeliveryRetryMap>;

// One message waiting in the back-log: its dumps, the targets still to serve, their retry counts.
// A public message that travels itself (see _Fofufu, "In transit") waits as it is, for its one
// target: the entry holds the message until the target's agent takes it over (_HandedOver), and
// lets it go as delivered when it is dropped.
class TARVIK_API _DispBackZitom : public _AOHooks<_AbsSlotsObject> {
public:
    static constexpr long long _MAX_RETRY_COUNT = 3;
    using Target = _PyOwned<_DispatchTarget>;
    using Targets = std::vector<Target>;

    _DispBackZitom(_MsgTransport form_, std::optional<Targets> lstDispTgt_,
                   std::optional<_DeliveryRetryMap::Counts> retryMap_);
    // The entry of a message that travels itself.
    static nb::object Travelling(nb::handle xmsg_, Targets lstDispTgt_, _DeliveryRetryMap::Counts retryMap_);
    // The message travels itself (while the entry holds it).
    bool _travels() const { return travels_; }
    // The travelling message was taken over by its target's agent: the entry no longer holds it.
    void _HandedOver();
    // The message as a report names it: a payload in transit landed first, as the rebuilt message
    // would hold it.
    nb::object _namedMessage();
    ~_DispBackZitom() override;
    static _DispBackZitom* FromPython(nb::handle obj_);

    // The rebuilt message (made once, then kept); None after clean-up or when it cannot be rebuilt.
    nb::object _message();
    // The message's transport form (none of it after clean-up).
    const _MsgTransport& _form() const { return form_; }
    _MsgUID _msgUID() const { return form_.uid; }
    const _DeliveryRetryMapPtr& _retryMap() const { return rm_; }
    const std::optional<Targets>& _dispatchTargets() const { return at_; }
    // The agent task identifier that the `i_`-th target had when the entry took it: the receiver of
    // a target whose registration ended meanwhile (the registry cleans such a target up).
    std::optional<long long> _targetAgentTID(size_t i_) const { return i_ < atTids_.size() ? atTids_[i_] : std::nullopt; }
    // Takes out the targets for which `take_` (the target, its agent task identifier as the entry
    // took it) holds, in order, and forgets their agents' retry counts.
    using TargetTest = std::function<bool(const Target&, std::optional<long long>)>;
    Targets _TakeTargetsIf(const TargetTest& take_);
    // The retry order: framework messages first, each kind by the magnitude of its number.
    std::pair<int, unsigned long long> _SortKey() const { return key_; }

    // Takes `lstDispTgt_` as the new target list and counts one more attempt for each of its agents.
    // No target leaves at the maximum retry count: a message waits for an agent while it operates.
    void _UpdateDispTargetList(Targets lstDispTgt_);

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // Takes `lstDispTgt_` as `__at` (none when it is empty) with the agent of each target (a target
    // already held keeps the agent it had, also once its registration ended).
    void TakeTargets(std::optional<Targets> lstDispTgt_);

    _DeliveryRetryMapPtr rm_;          // `__rm`
    nb::object m_;                     // `__m`
    std::optional<Targets> at_;        // `__at`
    std::vector<std::optional<long long>> atTids_;  // the agent of each target of `__at`
    _MsgTransport form_;  // `__bX`, `__uid`, `__dm`, `__dp`, `__bC`, `__cb`
    std::pair<int, unsigned long long> key_{0, 0};
    bool travels_ = false;  // `m_` is a message that travels itself
};

class TARVIK_API _FwsDispatcher : public _AbsFwService, public _IFwsDispatcher {
public:
    static constexpr long long __IRRESP_THRESHOLD = 9;
    static constexpr long long RUN_PHASE_FREQ_MS = 20;
    static constexpr long long CEASE_FREQ_MS = 20;

    _FwsDispatcher();
    ~_FwsDispatcher() override;
    // The construction, once the Python object exists. Outside the analysis, as a constructor is:
    // it makes the mutexes and the fields they guard before anyone shares them.
    void _ConstructDispatcher() TVK_NO_THREAD_SAFETY_ANALYSIS;

    static std::shared_ptr<_FwsDispatcher> _GetInstance(bool bCreate_ = false);
    static std::shared_ptr<_FwsDispatcher> __sgltn();
    static std::shared_ptr<_KozofuProfile> __tskPrf();
    // Rebuilds a delivered message (no dispatcher needed).
    static nb::object DeserializeMsg(const _MsgTransport& form_);

    // ---- the dispatcher as the runnable engine reaches it ------------------------------------------
    nb::object _DeserializeMsg(const _MsgTransport& form_) override { return DeserializeMsg(form_); }
    bool _DispatchMessage(nb::handle msg_) override;
    bool _DispatchSentMessage(nb::handle msg_) override;
    bool _DispatchXMsgEnvelope(const _XMsgEnvelope& env_) override;
    bool _RegisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                      const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) override;
    bool _DeregisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                        const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) override;
    void _HandOverBackLog(_IDispAgent& agent_, long long agentTID_) override;
    bool _TakesRegistrations() override { return IsOperating() && !_isInLcCeaseMode(); }
    _PyOwned<_DispatchTarget> _SoleTargetOf(long long receiverTID_) override;
    bool _HasBackLog() override { return backLogged_.load(std::memory_order_acquire); }
    bool _isValidRunnable() const override { return !_isInvalid(); }
    void _TakeBackLogRoom(_IDispAgent& agent_, long long agentTID_) override;
    bool _RefusesForRoom(const _DispatchTarget* target_, const std::function<nb::object()>& message_) override;

    bool _isSelfManagingInternalQueue() override { return true; }
    long long _numRegisterations();
    // The callbacks of this class, which the engine calls through C++.
    _ERblApiFuncTag _NativeCallbacks() override;
    nb::object _CallNative(_ERblApiID id_, nb::handle a1_, nb::handle a2_, nb::handle a3_) override;
    // The run callback: countdown, invalid targets, alert, back-log retries.
    bool _RunExecutable();

    // None for an invalid dispatcher; a caller's annex is never part of the text.
    std::optional<std::string> _ToStringDisp(bool bVerbose_);
    // The object protocol's rendering: `bVerbose_` by position or keyword; a caller's annex is
    // never part of the text.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    void _CleanUp() override;

    // ---- fields, for tests ------------------------------------------------------------------------------
    std::optional<std::vector<long long>> _pendingAgents() const;
    const _DeliveryRetryMapPtr& _iam() const { return iam_; }
    const _PyHeld<_Garebig>& _iqueue() const { return iq_; }
    std::shared_ptr<_DispatchRegistry> _registry() const { return tr_; }
    std::shared_ptr<_Mutex> _ma() const { return ma_; }
    std::shared_ptr<_Mutex> _md() const { return md_; }
    bool _hasAlert() const { return a_ != nullptr; }

    // The collector's visit and clear run under the GIL with the world as it stands: a mutex taken
    // there could wait for a thread that waits for the GIL.
    int _GcTraverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void _GcClear() TVK_NO_THREAD_SAFETY_ANALYSIS;

private:
    struct Delivery;
    bool IsOperating();
    // Not running, or the services' shut-down countdown has begun.
    bool Stopping();
    bool Register(const _PyOwned<_DispatchFilter>& meber_,
                  const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_, bool bAdd_);
    // The first delivery of `msg_`, described in `d_`; its answer.
    // `env_`: the envelope of a message checked at its request (none: any other message).
    // `bSent_`: the send of a running task (see _IFwsDispatcher::_DispatchSentMessage).
    bool Dispatch(nb::handle msg_, Delivery& d_, const _XMsgEnvelope* env_, bool bSent_);
    bool DispatchAnswer(nb::handle msg_, const _XMsgEnvelope* env_, bool bSent_);
    // Pushes the message of `d_` itself to `agent_` (it travels: see _Fofufu, "In transit").
    std::optional<_EExecutionCmdID> PushTravelling(Delivery& d_, _IDispAgent& agent_);
    // The push of a travelling message to `target_`, the target the request found, without the
    // data mutex (see the top of this file): true when it was accepted; false when the delivery
    // goes the usual way, with the answer of a refused push kept in `d_`.
    bool DirectPush(Delivery& d_, const _DispatchTarget& target_);
    // The back-log entry of the delivery for `backlog_` (its transport form made now where the
    // message does not travel itself); none when no form could be made.
    nb::object BackLogEntry(Delivery& d_, _DispBackZitom::Targets backlog_, _DeliveryRetryMap::Counts retry_);
    bool Deliver(Delivery& d_) TVK_REQUIRES(md_);
    // Reports the receivers the delivery gave up as the answer `accepted_` requires, and answers it.
    bool Answer(Delivery& d_, bool accepted_);
    // `refused_`: the agents that refused a push in this cycle.
    bool RetryEntry(nb::handle entry_, std::vector<long long>& pending_, std::vector<long long>& refused_,
                    bool& stopped_) TVK_REQUIRES(md_);
    // The back-log as one sequence (under `__md`): every entry taken out in order, the queue's then
    // those aside; put back in order, false only when the queue is full.
    std::vector<nb::object> TakeBackLog(_Garebig& iq_) TVK_REQUIRES(md_);
    bool PutBackLog(_Garebig& iq_, nb::object entry_) TVK_REQUIRES(md_);
    // The back-log at the clean-up: handed over to the receivers that await it, the rest reported.
    void ReleaseBackLog(_Garebig& iq_) TVK_REQUIRES(md_);

    std::shared_ptr<_TimeAlert> a_;         // `__a`
    // `__ma`, the API mutex: guards the registry's filters (`__tr`) while a send resolves its
    // receivers or an agent's registration is erased, and the clean-up's detach of the fields
    // (lock_order.hpp, row M1). The registry (a lock of its own inside) is also read without it
    // by the retry cycle and by an insertion, which makes nothing a resolving send holds invalid.
    // GIL: a taker may hold it; the wait releases it.
    _MutexPtr ma_;
    // `__md`, the data mutex: guards the back-log (`__iam`, `__p`, `__iq`) and every push to a
    // receiver's external queue that the back-log orders (a delivery, a retry cycle, the
    // clean-up's release of the back-log) (lock_order.hpp, row M2); a travelling message's push
    // while the back-log is empty (DirectPush, which reads `backLogged_`) takes only the
    // receiver queue's lock. The queue and the retry map are also shown as they stand to the
    // tests. GIL: a taker may hold it; the wait releases it.
    _MutexPtr md_ TVK_ACQUIRED_AFTER(ma_);
    std::shared_ptr<_DispatchRegistry> tr_; // `__tr`
    _PyHeld<_Garebig> iq_;                  // `__iq`
    // Back-log entries that the queue `__iq` no longer takes back (the framework's shut-down began,
    // where a queue takes nothing new): they follow its entries, still handed over to the receivers
    // that await them, and reported at the clean-up.
    std::vector<nb::object> ia_ TVK_GUARDED_BY(md_);
    std::optional<std::vector<long long>> p_ TVK_GUARDED_BY(md_);  // `__p`
    // Whether `__p` names any agent: written with every change of `__p` (PendingChanged), read
    // without a lock by the receivers that make room (_HasBackLog) and by a direct push.
    std::atomic<bool> backLogged_{false};
    void PendingChanged() TVK_REQUIRES(md_);
    // Pushes the message of `e_` to `agent_`, the agent of task `agentTID_` that takes its back-log
    // room; false when the agent refused it (its queue is full again).
    bool MoveToRoom(_DispBackZitom& e_, _IDispAgent& agent_, long long agentTID_) TVK_REQUIRES(md_);
    _DeliveryRetryMapPtr iam_;              // `__iam`
};

}  // namespace tarvikrte
