#pragma once
// The message side of the runnable engine: the task's queues, the intake of delivered messages
// (the task as a dispatch agent), sending through the dispatcher service, the dispatch filters and
// the delivery of queued messages to the task's callbacks. The runnable holds one and reaches its
// queues only through it.
//
// Intake and the end of the run: a push is accepted only while the task runs, and a queue that
// the engine processes is closed for new entries when the run phase ends; what it accepted until
// then is delivered in one last batch unless the task fails. A stop or cancel, asked for by another
// thread or answered by a callback, lets the batch being delivered finish. So a push that answers
// OK is delivered, or it is refused; only an abort or a failure leaves accepted messages
// undelivered, and each of them is then reported as an error that names the message (its unique
// number, sender and receiver) and the receiving task, as the dispatcher reports its drops.
//
// Taking a batch frees its room in the queue: the queue's capacity bounds what waits there, not
// what the task is delivering.
//
// A task waits in a blocking pop of its external queue until an entry arrives: it wakes at once
// when it is asked to end (InterruptQueueWait, called by its framework task when the state
// changes) and when the life cycle changes its mode, and at nothing else.
//
// The dispatcher's back-log: messages accepted for the task while its queue was full wait there,
// later than those in its queue. A task that ends gracefully takes them over as its intake ends
// (TakeBackLog: the dispatcher hands them over through AdoptBackLogged; its clean-up may have done
// so before) and delivers them after its queue's last batch; a run that fails reports them as it
// reports its queue's leftovers. The task's registration with the dispatcher lasts until then.
//
// An external-queue entry is an _ARBackZitom that rebuilds its message once, through the
// dispatcher service's runnable, or a public message that travels itself (_PushXMsg): the receiver
// takes it as it is, lands a payload in transit (its own copy of a marshaled payload) and lets it
// go once delivered (see _Fofufu, "In transit"). The dispatcher service's runnable is registered
// class-wide when one is constructed (its construction calls _RegisterFwDisp) and withdrawn at its
// clean-up.
//
// Ownership: the queues and the runnable's own dispatch registry are held, as Python objects; the
// runnable reports them to the cycle collector through Traverse and Clear.
//
// Threads and the GIL: as the runnable's: every operation needs the GIL; the waits release it.
#include <nanobind/nanobind.h>
#include <functional>
#include <optional>
#include <vector>
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/vumimi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

namespace rukador {
struct XMsgGlue;
}
class _AbsRunnable;
class _DispatchRegistry;
class _IFwsDispatcher;
class _Garebig;
class _RunnableApiExecutor;

// =============================================================================================
// Back-log entry
// =============================================================================================
// One delivered message in a runnable's external queue: the dumps as delivered, rebuilt into a
// message once, on first demand, by the dispatcher service's runnable.
class TARVIK_API _ARBackZitom : public _AOHooks<_AbsSlotsObject> {
public:
    // The message's transport form and the delivery callback (the receiver's object; none: none).
    _ARBackZitom(_MsgTransport form_, nb::handle callback_ = nb::handle());
    ~_ARBackZitom() override;

    // A new entry as a Python object (the queue holds Python objects).
    static nb::object Create(_MsgTransport form_, nb::handle callback_);
    static _ARBackZitom* FromPython(nb::handle obj_);

    // The dispatcher service's runnable (`_FwDispInst`), or nullptr.
    static std::shared_ptr<_AbsRunnable> _FwDispInst();

    nb::object _message();
    // The same through `svc_`, the dispatcher service's runnable as the caller holds it (none:
    // nothing to rebuild it with).
    nb::object _messageBy(_IFwsDispatcher* svc_);
    _MsgUID _msgUID() const { return form_.uid; }
    // |unique number|; nothing after clean-up or for a number that is no integer.
    std::optional<unsigned long long> _sortKey() const { return key_; }
    nb::object _callback() const { return native::OrNone(cb_); }
    // The message is one of the public message API (not a framework message).
    bool _isXMsg() const { return form_.bXMsg.value_or(false); }

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    _MsgTransport form_;  // `__bX`, `__uid`, `__dm`, `__dp`, `__bC`, `__cdcb`
    nb::object cb_, m_;   // `__cb`, `__m`
    std::optional<unsigned long long> key_;
};

// =============================================================================================
// The message side of a runnable
// =============================================================================================
class TARVIK_API _RunnableMessaging {
public:
    explicit _RunnableMessaging(_AbsRunnable& rbl_) : r_(rbl_) {}
    _RunnableMessaging(const _RunnableMessaging&) = delete;
    _RunnableMessaging& operator=(const _RunnableMessaging&) = delete;

    // ---- the dispatcher service's runnable, class-wide ------------------------------------------
    // The dispatcher service's runnable (`__FwDispRbl`), or nullptr.
    static std::shared_ptr<_AbsRunnable> _FwDispRbl();
    // Registers `rbl_` (a runnable of the dispatcher type) as the process's dispatcher runnable.
    static void _RegisterFwDisp(_AbsRunnable& rbl_);
    // Withdraws the registration when it is `rbl_`'s.
    static void _WithdrawFwDisp(const _AbsRunnable& rbl_);

    // ---- queues ---------------------------------------------------------------------------------
    // Takes the queues of the task profile (None or no queue: none), as their Python objects: a
    // queue of a profile is owned by it, and each is held as its Python object. `bNewRegistry_`:
    // the runnable gets a new dispatch registry of its own in place of the one it had (none: the
    // one it has stays), made on its first use (see OwnRegistry).
    void TakeQueues(nb::handle iq_, nb::handle xq_, bool bNewRegistry_);
    void DropQueues();
    const _PyHeld<_Garebig>& _iqueue() const { return iq_; }
    const _PyHeld<_Garebig>& _xqueue() const { return xq_; }
    _PyHeld<_Garebig>::Pin _xqPin() const { return xq_.pin(); }
    // The runnable's own dispatch registry, made here at its first use while it is due; none when
    // the runnable has none (no external queue, or emptied by the clean-up). A registry first
    // used after the clean-up of the registry is made cleaned up, as the one made earlier would be
    // by then. Needs the GIL.
    _PyHeld<_DispatchRegistry>::Pin OwnRegistry();
    // Its Python object, as OwnRegistry answers it (None: none).
    nb::object OwnRegistryFace();
    // Whether the registry was made (a use that has nothing to do in an empty registry asks this
    // first and makes none).
    bool hasMadeRegistry() const { return static_cast<bool>(cbr_); }

    // ---- intake, sending, dispatch filters ------------------------------------------------------
    // `form_`: the message's transport form as its sender made it (its kind and number unread).
    std::optional<_EExecutionCmdID> _PushMessage(nb::handle msg_, _MsgTransport form_, nb::handle callback_);
    // A public message that travels itself (see _Fofufu, "In transit"): the message is the entry.
    std::optional<_EExecutionCmdID> _PushXMsg(nb::handle xmsg_);
    // Whether a push would be refused now because the external queue is full, with the warning
    // of that refusal (see _IDispAgent::_RefusesForRoom).
    bool RefusesForRoom(const std::function<nb::object()>& msg_);
    // The room the task's external queue has after a batch is offered to what the dispatcher's
    // back-log holds for the task (_IFwsDispatcher::_TakeBackLogRoom): only when the back-log
    // holds anything at all.
    void TakeBackLogRoom();
    bool _SendMessage(nb::handle msg_);
    // A message of a user task's send request, checked there (kubnip.hpp): only this runnable's
    // own state is checked before the dispatcher gets it.
    bool _SendXMsgEnvelope(const _XMsgEnvelope& env_);
    // Whether _SendXMsgEnvelope would hand the message to the dispatcher now (nothing sent or
    // reported).
    bool WouldSendXMsg(const _XMsgEnvelope& env_);
    bool _ForwardDispatchFilterRequest(nb::handle meber_, nb::handle callback_ = nb::handle(), bool bAdd_ = true);
    // The default filter at the start of the run: registered for a task with an external queue
    // while a dispatcher is there (not for the framework's own runnables). Answers whether the
    // run may go on: true also where there is nothing to register.
    bool RegisterDefaultFilter();
    bool WithdrawDefaultFilter();
    // The task's default dispatch filter, or none where the task has none to register or withdraw:
    // messaging disabled, the dispatcher's own runnable, no external queue, no running dispatcher.
    nb::object DefaultFilterIfServed();

    // ---- delivery to the task's callbacks -------------------------------------------------------
    long long _TriggerQueueProc(bool bExtQueue_);
    _EExecutionCmdID _ExecuteCustomManagedIntQueue();
    _EExecutionCmdID _ExecuteAutoManagedIntQueue();
    _EExecutionCmdID _ExecuteAutoManagedExtQueue(bool bCombinedManaged_);
    // The end of the intake at the end of the run phase (see the top of this file).
    void LastExtBatch(_Garebig& q_, bool bCountRuns_);
    // The end of the intake at the end of the run, for a run that delivered no last batch (it
    // failed, or never reached its run phase): the queue is closed and what it still holds is
    // reported and released.
    void EndIntake();
    // Ends a blocking pop of the external queue at once (the task is asked to end).
    void InterruptQueueWait();
    // One message of the dispatcher's back-log, taken over for the end of the intake: false once
    // the task took its back-log (the dispatcher then reports the message as dropped).
    bool AdoptBackLogged(_BackLoggedMsg&& msg_);
    bool hasTakenBackLog() const { return backLogTaken_; }

    // Closes a queue for new entries when it goes out of scope, on every way out.
    struct IntakeClosure {
        _PyHeld<_Garebig>::Pin q;
        ~IntakeClosure();
    };

    // ---- clean-up and the cycle collector -------------------------------------------------------
    void CleanUpRegistry();
    // What TakeOut takes out of the messaging: its queues, its registry and the back-log handed
    // over. Let go of by Release (or the destructor): the holds go in the order the messaging held
    // them, then the back-log's entries are cleaned up. Letting go of them runs Python (an entry's
    // payload, an application's callback, a collection it sets off), so the runnable's clean-up
    // lets them go only once it gave its data mutex back. Needs the GIL.
    struct Parts {
        _PyHeld<_Garebig>::Pin iq, xq;
        _PyHeld<_DispatchRegistry>::Pin cbr;
        _PyHeld<_AbsRunnable>::Pin adoptedBy;
        std::vector<nb::object> adopted;
        Parts() = default;
        Parts(Parts&&) = default;
        Parts& operator=(Parts&&) = default;
        ~Parts() { Release(); }
        void Release();
    };
    // Empties the messaging (the back-log's hand-over ends for good) and answers what it held,
    // without letting go of any of it: no Python runs.
    [[nodiscard]] Parts TakeOut();
    int Traverse(visitproc visit_, void* arg_) const;
    void Clear();

private:
    class ExtBatch;
    bool AcceptsTraffic();
    // A filter request past the checks of the messaging switch and of the runnable's kind.
    bool ForwardFilter(nb::handle meber_, nb::handle callback_, bool bAdd_);
    // The same for a filter already converted (empty: none, or no filter).
    bool ForwardFilter(const _PyOwned<_DispatchFilter>& f, nb::handle callback_, bool bAdd_);
    // A new default filter of the task (empty if it could not be made).
    _PyOwned<_DispatchFilter> NewDefaultFilter();
    // The registration of the filter NewDefaultFilter made (see resagul_msg.cpp).
    bool RegisterOwnDefaultFilter(const _PyOwned<_DispatchFilter>& f_);
    // The runnable's own checks of a message it sends for its user task (reported with `bReport_`).
    bool SenderReady(bool bReport_);
    // `q_`: the external queue, kept alive by the caller, which also brackets the task's API
    // context around its passes.
    _EExecutionCmdID BlockingPass(_Garebig& q_);
    _EExecutionCmdID DeliverBatch(ExtBatch& batch_, bool bCountRuns_);
    // The delivery of a last batch: only a failure of the task stops it.
    void DeliverLast(ExtBatch& batch_, bool bCountRuns_);
    // Takes the back-log over, once: what the dispatcher still holds for the task and what it
    // handed over before. `disp_` gets the dispatcher runnable that rebuilds the messages.
    std::vector<nb::object> TakeBackLog(std::shared_ptr<_AbsRunnable>& disp_);
    // Ends the hand-over of the back-log for good (the dispatcher hands nothing over afterwards)
    // and answers the entries it handed over; the dispatcher runnable that did stays as it is.
    std::vector<nb::object> CloseBackLog();
    void DeliverBackLog(bool bCountRuns_);
    // `glue_`: the API glue as the caller found it for many messages (none: found for this one).
    _EExecutionCmdID DeliverEntry(_RunnableApiExecutor& ex_, nb::handle msg_, nb::handle callback_,
                                  const rukador::XMsgGlue* glue_ = nullptr);
    bool BatchGoesOn(_EExecutionCmdID cmd_, _EExecutionCmdID& request_);

    _AbsRunnable& r_;
    _PyHeld<_Garebig> xq_, iq_;       // `__xq`, `__iq`
    _PyHeld<_DispatchRegistry> cbr_;  // `__cbr`, once made
    // The registry of a task with an external queue: most tasks never register an internal filter
    // nor look at it, so it is made on first use (OwnRegistry). `cbrDue_`: the runnable has one (made
    // or still to be made); `cbrCleanedUp_`: its clean-up ran while it was still to be made. Guarded
    // by the GIL, as the hold: OwnRegistry asks again after making one, since making it may run
    // Python (a collection it sets off) that uses or empties the messaging meanwhile.
    bool cbrDue_ = false;
    bool cbrCleanedUp_ = false;
    // The back-log handed over (entries of the external queue's kind, in the dispatcher's order),
    // the dispatcher runnable that handed them over, and whether the task took its back-log (from
    // then on nothing more is handed over). Guarded by the GIL: each change is made without
    // running Python in between, so a hand-over and the take never interleave.
    std::vector<nb::object> adopted_;
    _PyHeld<_AbsRunnable> adoptedBy_;
    bool backLogTaken_ = false;
    // The room of the external queue's batches, kept between them (see ExtBatch). Always empty
    // outside a batch (a batch moves it out and gives it back cleared), so it holds no reference
    // for the cycle collector. Guarded by the GIL: the take and the give-back run no Python.
    std::vector<nb::object> batchRoom_;
};

// Lets go of the class-wide registration of the dispatcher service's runnable (the module face
// runs it when the interpreter exits).
TARVIK_API void _ReleaseFwDispRbl();

}  // namespace tarvikrte
