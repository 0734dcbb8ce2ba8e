#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_msg.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <utility>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/muzuk.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_names.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/meber.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"

namespace tarvikrte {

namespace {

using namespace resagul_names;

// ---------------------------------------------------------------------------------------------
// The dispatcher service's runnable, class-wide (`__FwDispRbl`): registered by a successful
// construction of a dispatcher runnable, replaced by a later one, released at exit. Asked and
// changed with the GIL held (the slot holds the Python object).
// ---------------------------------------------------------------------------------------------
// The dispatcher runnable, held for the caller's scope, with its runnable and service interface
// resolved at registration.
struct Dispatcher {
    std::shared_ptr<_AbsRunnable> keep;
    _AbsRunnable* rbl = nullptr;
    _IFwsDispatcher* svc = nullptr;
    explicit operator bool() const { return keep && rbl != nullptr; }
};
native::Seam<Dispatcher>& DispatcherSeam() {
    static auto* s = new native::Seam<Dispatcher>();  // never destroyed: read until the end
    return *s;
}
Dispatcher CurDispatcher() { return DispatcherSeam().Get(); }

// The dispatcher a checked message goes through: the one its request found, while the framework's
// state epoch stands where it found it (a change of the registration moves it), else the current.
Dispatcher DispatcherOf(const _XMsgEnvelope& env_) {
    if (env_.disp != nullptr && env_.epoch == native::StateEpoch()) {
        Dispatcher d;
        d.svc = env_.disp;
        return d;
    }
    return CurDispatcher();
}

// The dispatcher runnable `keep_` as the caller holds it (nullptr: the current one).
Dispatcher DispatcherOf(std::shared_ptr<_AbsRunnable> keep_) {
    if (!keep_) return CurDispatcher();
    _AbsRunnable* rbl = keep_.get();
    return Dispatcher{std::move(keep_), rbl, dynamic_cast<_IFwsDispatcher*>(rbl)};
}

// The entry's message as a framework message interface, or nullptr.
_IDezezad* MsgOf(nb::handle msg_) { return IsNone(msg_) ? nullptr : _IDezezad::FromPython(msg_); }

bool IsZunMsg(nb::handle msg_) {
    _IDezezad* m = _Fofufu::ExactlyOf(msg_);
    if (m == nullptr) m = MsgOf(msg_);
    return m != nullptr && m->isZunMsg().value_or(false);
}

// Releases an object the engine owns through the object protocol (anything else is dropped).
void CleanUpObject(nb::handle obj_) {
    if (IsNone(obj_)) return;
    if (_AOCommon::_Constructed(obj_) != nullptr) _AOCommon::CleanUp(obj_);
}

// A batch of internal-queue entries: those present, taken in one hold of the queue's lock.
std::vector<nb::object> TakeBatch(_Garebig& q_) {
    std::vector<nb::object> batch;
    q_.PopPresent(batch);
    return batch;
}

// A public message that travels itself as an external-queue entry (see _Fofufu, "In transit"), or
// nullptr for an entry of any other kind.
_Fofufu* TravellingXMsg(nb::handle entry_) {
    if (_Fofufu* m = _Fofufu::ExactlyOf(entry_)) return m;  // the common entry, told at once
    return _Fofufu::FromPython(entry_);
}

// |unique number| of a message that travels itself; nothing for a number that is no integer.
std::optional<unsigned long long> KeyOf(_Fofufu& m_) {
    nb::object uid = m_.uniqueID().object();
    if (!PyLong_Check(uid.ptr())) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(uid.ptr(), &overflow);
    if (overflow != 0 || PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

// The creation order of an external-queue entry's message (the largest key when it has none).
unsigned long long SortKeyOf(nb::handle entry_) {
    if (_Fofufu* m = _Fofufu::ExactlyOf(entry_)) return KeyOf(*m).value_or(~0ULL);
    if (_ARBackZitom* z = _ARBackZitom::FromPython(entry_)) return z->_sortKey().value_or(~0ULL);
    if (_Fofufu* m = TravellingXMsg(entry_)) return KeyOf(*m).value_or(~0ULL);
    return ~0ULL;
}

// A message that travels itself whose payload cannot be landed is reported as a rebuild that fails
// is: an error naming its number (the load reported why before).
void ReportNotRebuilt(_Fofufu& m_) {
    gofeze::_LogErrorEC(EC::UE_00058, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_009, m_.uniqueID()));
}

// Sorted by the messages' creation order (stable: equal keys keep their queue order). Each entry's
// key is read once.
void SortBatch(std::vector<nb::object>& batch_) {
    if (batch_.size() < 2) return;
    std::vector<std::pair<unsigned long long, nb::object>> keyed;
    keyed.reserve(batch_.size());
    bool sorted = true;
    for (nb::object& e : batch_) {
        const unsigned long long key = SortKeyOf(e);
        if (!keyed.empty() && key < keyed.back().first) sorted = false;
        keyed.emplace_back(key, std::move(e));
    }
    if (!sorted)
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a_, const auto& b_) { return a_.first < b_.first; });
    for (size_t i = 0; i < keyed.size(); ++i) batch_[i] = std::move(keyed[i].second);
}

// Sets the task's API context for a scope and restores the one before on every way out.
class ContextBracket {
public:
    ContextBracket(_AbsRunnable& rbl_, Ctx ctx_) : rbl_(rbl_), saved_(rbl_._GetTaskApiContext()) {
        rbl_._RblSetTaskAContext(ctx_);
    }
    ~ContextBracket() {
        if (!native::PythonUsable()) return;
        try {
            rbl_._RblSetTaskAContext(saved_);
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("restoring a task's API context");
        }
    }
    ContextBracket(const ContextBracket&) = delete;
    ContextBracket& operator=(const ContextBracket&) = delete;

private:
    _AbsRunnable& rbl_;
    Ctx saved_;
};

// Releases every entry of an internal batch on every way out (delivered, skipped or left
// undelivered: the task's own messages, which no sender waits for).
struct BatchCleanUp {
    std::vector<nb::object>& batch;
    ~BatchCleanUp() {
        if (!native::PythonUsable()) return;
        for (nb::object& e : batch) {
            try {
                CleanUpObject(e);
            } catch (nb::python_error& x) {
                x.discard_as_unraisable("releasing a queue entry");
            }
        }
    }
};

// The message and delivery callback of a queue entry: a back-log entry's, or (internal queue) the
// message itself without callback.
std::pair<nb::object, nb::object> EntryMessage(const nb::object& entry_) {
    if (_ARBackZitom* z = _ARBackZitom::FromPython(entry_)) return {z->_message(), z->_callback()};
    return {entry_, nb::none()};
}

// An accepted message that its receiver will not deliver: an error at the default log level that
// names the message (its unique number, sender and receiver) and the receiving task, in the words
// the dispatcher uses for a receiver that ends. A message that can no longer be rebuilt is named
// by its number. `svc_`: the dispatcher service's runnable that rebuilds the message, or none.
void ReportDrop(_AbsRunnable& rbl_, const nb::object& entry_, _IFwsDispatcher* svc_) {
    if (_Fofufu* m = TravellingXMsg(entry_)) {
        // Named as the rebuilt message would be: with its payload.
        nb::object what = m->_LandPayloadInTransit(true)
                              ? nb::object(nb::str(entry_))
                              : FormatText(_EGilado::eZunMsgImpl_ToString_01, m->uniqueID(), "-", "-");
        gofeze::_LogErrorEC(EC::UE_00151, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_002, rbl_._taskID(), what));
        return;
    }
    _ARBackZitom* z = _ARBackZitom::FromPython(entry_);
    if (z == nullptr || !z->_msgUID()) return;
    nb::object what = z->_messageBy(svc_);
    if (IsNone(what))
        what = FormatText(z->_isXMsg() ? _EGilado::eZunMsgImpl_ToString_01 : _EGilado::eDezezad_ToString_01,
                          z->_msgUID(), "-", "-");
    gofeze::_LogErrorEC(EC::UE_00151, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_002, rbl_._taskID(), nb::str(what)));
}

}  // namespace

// =============================================================================================
// A batch of external-queue entries
// =============================================================================================
// The entries present in the external queue, taken for delivery in the order of their messages'
// creation; taking them frees their room in the queue. Their senders were told that the messages
// were accepted: an entry leaves the batch delivered (Done) or, when the batch ends before it,
// dropped with a report (ReportDrop). Either way it is released, on every way out. A batch of the
// back-log that the dispatcher handed over (no queue) works the same.
//
// A batch of a queue takes its room from the owner's kept one (`room_`) and gives it back empty, so
// that a pass allocates nothing; a batch taken while another one is delivered finds the room taken
// and makes its own.
class _RunnableMessaging::ExtBatch {
public:
    // The dispatcher service's runnable is held for the batch: its messages are rebuilt through it
    // also when the service is withdrawn while the batch is delivered (the framework stops). A
    // batch of a queue asks for it once it has taken its entries, and only when one of them is
    // rebuilt through it: a message that travels itself needs none.
    // The public forms of its messages are made through the API glue as the batch finds it.
    ExtBatch(_AbsRunnable& rbl_, _Garebig& q_, std::vector<nb::object>& room_)
        : rbl_(rbl_), q_(&q_), room_(&room_), e_(std::move(room_)) {}
    // A batch of handed-over entries, rebuilt through `disp_`.
    ExtBatch(_AbsRunnable& rbl_, std::vector<nb::object> entries_, Dispatcher disp_)
        : rbl_(rbl_), q_(nullptr), disp_(std::move(disp_)), e_(std::move(entries_)) {
        SortBatch(e_);
    }
    ExtBatch(const ExtBatch&) = delete;
    ExtBatch& operator=(const ExtBatch&) = delete;

    ~ExtBatch() {
        if (native::PythonUsable()) {
            for (; done_ < e_.size(); ++done_) {
                try {
                    ReportDrop(rbl_, e_[done_], disp_.svc);
                } catch (nb::python_error& x) {
                    x.discard_as_unraisable("reporting an undelivered message");
                }
                Release(e_[done_]);
            }
            GiveRoomBack();
        }
    }

    // Takes the entries present (in one hold of the queue's lock), after `first_` (popped by the
    // caller), and sorts them by creation (stable: equal keys keep their queue order).
    void Take(nb::object first_ = nb::object()) {
        if (first_.is_valid()) e_.push_back(std::move(first_));
        q_->PopPresent(e_);
        SortBatch(e_);
        if (!disp_ && std::any_of(e_.begin(), e_.end(), NeedsDispatcher)) disp_ = CurDispatcher();
    }

    size_t size() const { return e_.size(); }
    bool HasNext() const { return done_ < e_.size(); }
    // The message and delivery callback of the next entry in order (the one after the last that
    // was done with). A message that cannot be rebuilt is none: the rebuild reported why, or, with
    // no dispatcher to rebuild it, it is reported here as a drop.
    std::pair<nb::object, nb::object> NextMessage() {
        const nb::object& e = e_[done_];
        if (_Fofufu* m = TravellingXMsg(e)) {
            // Taken as it is: only a payload in transit is landed, the receiver's own copy.
            if (m->_LandPayloadInTransit(true)) return {e, nb::none()};
            ReportNotRebuilt(*m);
            return {nb::none(), nb::none()};
        }
        _ARBackZitom* z = _ARBackZitom::FromPython(e);
        if (z == nullptr) return {e, nb::none()};
        if (disp_.svc == nullptr) {
            ReportDrop(rbl_, e, nullptr);
            return {nb::none(), nb::none()};
        }
        return {z->_messageBy(disp_.svc), z->_callback()};
    }
    // The next entry is done with: delivered, or skipped because its message cannot be rebuilt
    // (the rebuild reported that). Released.
    void Done() { Release(e_[done_++]); }
    const rukador::XMsgGlue& glue() const { return *glue_; }

private:
    // The most entries whose room is kept between batches: a burst's larger room is let go.
    static constexpr std::size_t kKeptRoom = 64;

    // Every entry was released (each is None by now): the room goes back to the owner when it is
    // larger than the one kept there (a batch taken meanwhile may have given its own back).
    void GiveRoomBack() {
        if (room_ == nullptr) return;
        e_.clear();
        if (e_.capacity() <= kKeptRoom && e_.capacity() > room_->capacity()) *room_ = std::move(e_);
    }

    // Whether an entry may need the dispatcher: to be rebuilt, or named in a report of its drop.
    // Only the common entry, a public message that travels itself, is told apart; any other may.
    static bool NeedsDispatcher(const nb::object& e_) { return _Fofufu::ExactlyOf(e_) == nullptr; }

    static void Release(nb::object& e_) {
        try {
            // A message that travelled itself is let go as delivered: no clean-up of its own.
            if (_Fofufu* m = TravellingXMsg(e_)) m->_ReleaseDelivered();
            else CleanUpObject(e_);
        } catch (nb::python_error& x) {
            x.discard_as_unraisable("releasing a queue entry");
        }
        e_ = nb::none();
    }

    _AbsRunnable& rbl_;
    _Garebig* q_;
    Dispatcher disp_;
    const rukador::XMsgGlueNow glue_;
    std::vector<nb::object>* room_ = nullptr;  // the owner's kept room (none for handed-over entries)
    std::vector<nb::object> e_;
    size_t done_ = 0;
};

// =============================================================================================
// _ARBackZitom
// =============================================================================================
_ARBackZitom::_ARBackZitom(_MsgTransport form_, nb::handle callback_)
    : form_(std::move(form_)), cb_(native::OrNone(callback_)), m_(nb::none()) {
    if (const long long* v = this->form_.uid ? &*this->form_.uid : nullptr)
        key_ = *v < 0 ? 0ULL - static_cast<unsigned long long>(*v) : static_cast<unsigned long long>(*v);
}

_ARBackZitom::~_ARBackZitom() { _ReleasePyRefs({&form_.desCB, &form_.pldDump, &form_.msgDump, &cb_, &m_}); }

nb::object _ARBackZitom::Create(_MsgTransport form_, nb::handle callback_) {
    return _NewInstance<_ARBackZitom>(std::move(form_), callback_);
}

_ARBackZitom* _ARBackZitom::FromPython(nb::handle obj_) {
    _ARBackZitom* p = nullptr;
    if (!obj_.is_valid() || !nb::try_cast<_ARBackZitom*>(obj_, p)) return nullptr;
    return p;
}

std::shared_ptr<_AbsRunnable> _ARBackZitom::_FwDispInst() { return _RunnableMessaging::_FwDispRbl(); }

nb::object _ARBackZitom::_message() {
    Dispatcher disp = CurDispatcher();
    return _messageBy(disp.svc);
}

nb::object _ARBackZitom::_messageBy(_IFwsDispatcher* svc_) {
    if (svc_ == nullptr) return nb::none();
    if (!form_.uid) return nb::none();
    if (!IsNone(m_)) return m_;
    // The form is held for the call: rebuilding runs Python, which may clean the entry up.
    const _MsgTransport form = form_;
    nb::object m = svc_->_DeserializeMsg(form);
    if (form_.uid) m_ = native::OrNone(m);  // not cleaned up meanwhile
    return m_.is_valid() ? m_ : nb::none();
}

void _ARBackZitom::_CleanUp() {
    if (!form_.hasMsgDump()) return;
    if (!IsNone(m_)) {
        nb::object m = m_;
        nb::object pld = nb::none();
        if (_IDezezad* msg = MsgOf(m)) pld = msg->AttachPayload(nb::none());
        // A public payload that needs marshaling gives its container up first: the message's
        // clean-up then leaves the container that the receiving application may have taken.
        _DetachMarshaledContainer(pld);
        CleanUpObject(m);
    }
    form_.Reset();
    for (nb::object* o : {&cb_, &m_}) *o = nb::none();
    key_.reset();
}

int _ARBackZitom::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = form_.Traverse(visit, arg)) return r;
    for (const nb::object* o : {&cb_, &m_})
        if (o->is_valid()) Py_VISIT(o->ptr());
    return 0;
}

void _ARBackZitom::_GcClear() {
    form_.Clear();
    for (nb::object* o : {&cb_, &m_}) native::GcDrop(*o);
}

// =============================================================================================
// _RunnableMessaging: the dispatcher service's runnable
// =============================================================================================
std::shared_ptr<_AbsRunnable> _RunnableMessaging::_FwDispRbl() {
    Dispatcher disp = CurDispatcher();
    return disp ? disp.keep : nullptr;
}

void _RunnableMessaging::_RegisterFwDisp(_AbsRunnable& rbl_) {
    DispatcherSeam().Register(
        Dispatcher{_InterfaceOf<_AbsRunnable>(rbl_._PySelf()), &rbl_, dynamic_cast<_IFwsDispatcher*>(&rbl_)});
}

void _RunnableMessaging::_WithdrawFwDisp(const _AbsRunnable& rbl_) {
    if (CurDispatcher().rbl == &rbl_) DispatcherSeam().Register({});
}

void _ReleaseFwDispRbl() { DispatcherSeam().Register({}); }

std::pair<std::shared_ptr<_AbsRunnable>, _IFwsDispatcher*> _FwsDispatcherNow() {
    Dispatcher disp = CurDispatcher();
    if (!disp || disp.svc == nullptr) return {nullptr, nullptr};
    return {disp.keep, disp.svc};
}

// =============================================================================================
// _RunnableMessaging: queues, clean-up, the cycle collector
// =============================================================================================
void _RunnableMessaging::TakeQueues(nb::handle iq_, nb::handle xq_, bool bNewRegistry_) {
    this->iq_.SetPy(iq_);
    this->xq_.SetPy(xq_);
    if (!bNewRegistry_) return;
    cbrDue_ = true;
    cbrCleanedUp_ = false;
    cbr_.reset();  // the one made before is let go of here, as its replacement would let go of it
}

_PyHeld<_DispatchRegistry>::Pin _RunnableMessaging::OwnRegistry() {
    if (!cbr_ && cbrDue_) {
        nb::object made = _NewInstance<_DispatchRegistry>(false);
        // Making it may have run Python that made one or emptied the messaging: the new one is
        // dropped then, unused.
        if (!cbr_ && cbrDue_) {
            cbr_.SetPy(made);
            if (cbrCleanedUp_)
                if (_PyHeld<_DispatchRegistry>::Pin cbr = cbr_.pin()) cbr->CleanUp();
        }
    }
    return cbr_.pin();
}

void _RunnableMessaging::DropQueues() {
    iq_.reset();
    xq_.reset();
}


_RunnableMessaging::IntakeClosure::~IntakeClosure() {
    if (q) q->CloseIntake();
}

nb::object _RunnableMessaging::OwnRegistryFace() {
    _PyHeld<_DispatchRegistry>::Pin keep = OwnRegistry();
    return cbr_.face();
}

void _RunnableMessaging::CleanUpRegistry() {
    if (_PyHeld<_DispatchRegistry>::Pin cbr = cbr_.pin()) cbr->CleanUp();
    else cbrCleanedUp_ = cbrDue_;
}

std::vector<nb::object> _RunnableMessaging::CloseBackLog() {
    backLogTaken_ = true;
    native::BumpDispatchAgentEpoch(r_.ChangeKey());  // it no longer awaits the back-log
    std::vector<nb::object> adopted = std::move(adopted_);
    adopted_.clear();
    return adopted;
}

_RunnableMessaging::Parts _RunnableMessaging::TakeOut() {
    Parts parts;
    parts.iq = _TakeHeld(iq_);
    parts.xq = _TakeHeld(xq_);
    parts.cbr = _TakeHeld(cbr_);
    cbrDue_ = cbrCleanedUp_ = false;
    parts.adopted = CloseBackLog();
    parts.adoptedBy = _TakeHeld(adoptedBy_);
    return parts;
}

void _RunnableMessaging::Parts::Release() {
    // Asked again by the destructor of parts let go of already, and of the parts a take-out moved
    // on: nothing to let go of there.
    if (!iq && !xq && !cbr && !adoptedBy && adopted.empty()) return;
    _LetGo(iq);
    _LetGo(xq);
    _LetGo(cbr);
    _LetGo(adoptedBy);
    std::vector<nb::object> entries = std::move(adopted);
    adopted.clear();
    for (nb::object& e : entries) CleanUpObject(e);
}

int _RunnableMessaging::Traverse(visitproc visit, void* arg) const {
    for (const auto* h : {&xq_, &iq_})
        if (int r = h->Traverse(visit, arg)) return r;
    for (const nb::object& e : adopted_) Py_VISIT(e.ptr());
    if (int r = adoptedBy_.Traverse(visit, arg)) return r;
    return cbr_.Traverse(visit, arg);
}

void _RunnableMessaging::Clear() {
    xq_.Clear();
    iq_.Clear();
    cbr_.Clear();
    cbrDue_ = cbrCleanedUp_ = false;
    std::vector<nb::object> adopted = CloseBackLog();  // let go of once the fields are empty
    adoptedBy_.Clear();
}

// =============================================================================================
// _RunnableMessaging: message intake, sending and dispatch filters
// =============================================================================================
// Running, or stopping inside the tear-down: one reading of the task's state.
namespace {
// Whether a task in the state `st_` (a reading its caller made) takes messages: running, or
// stopping in its tear-down.
bool TakesTraffic(_AbsRunnable& rbl_, std::optional<S> st_) {
    if (!st_) return false;
    return G::isRunning(*st_) || (G::isStopping(*st_) && isTeardown(rbl_._GetTaskApiContext()));
}
}  // namespace

bool _RunnableMessaging::AcceptsTraffic() { return TakesTraffic(r_, r_.TaskState()); }

namespace {
// The answer of a push that the external queue `q_` of `rbl_` did not take (`res_`).
Cmd RefusedPush(_AbsRunnable& rbl_, const _PyHeld<_Garebig>::Pin& q_, _Garebig::_EQResult res_, _MsgUID uid_) {
    // The run ended between the state check and the push: its queue took its last entries and was
    // closed, so the push is refused as after a stop.
    if (res_ == _Garebig::_EQResult::eRefused && q_ && q_->isIntakeClosed()) return X::Abort();
    // Full: its entries and those of the batch being delivered fill its capacity.
    if (q_ && rbl_.isRunning() && q_->hasFiniteSize() && q_->isFull())
        gofeze::_LogWarning(FormatTextStr(_EGilado::eLogMsg_AbsRunnable_TID_002, rbl_._taskID(), uid_));
    return X::NOK();
}
}  // namespace

std::optional<Cmd> _RunnableMessaging::_PushMessage(nb::handle msg_, _MsgTransport form_, nb::handle callback_) {
    // A stopping task takes nothing more: nothing accepted that its run will not process.
    if (r_._isInvalid() || r_._isInLcCeaseMode() || !r_.isRunning()) return X::Abort();
    _PyHeld<_Garebig>::Pin q = xq_.pin();
    _IDezezad* msg = MsgOf(msg_);
    const _MsgUID uid = msg != nullptr ? _MsgUIDOf(msg->uniqueID().object()) : std::nullopt;
    form_.bXMsg = msg != nullptr && msg->isZunMsg().value_or(false);
    form_.uid = uid;
    nb::object entry = _ARBackZitom::Create(std::move(form_), callback_);
    const _Garebig::_EQResult res = q ? q->PushEntry(entry) : _Garebig::_EQResult::eRefused;
    if (res == _Garebig::_EQResult::eDone) return X::OK();
    CleanUpObject(entry);
    return RefusedPush(r_, q, res, uid);
}

bool _RunnableMessaging::RefusesForRoom(const std::function<nb::object()>& msg_) {
    // As _PushXMsg would answer NOK: running, its queue open and full.
    if (r_._isInvalid() || r_._isInLcCeaseMode() || !r_.isRunning()) return false;
    _PyHeld<_Garebig>::Pin q = xq_.pin();
    if (!q || q->isIntakeClosed() || !q->hasFiniteSize() || !q->isFull()) return false;
    if (!gofeze::_DropsWarning()) {
        _IDezezad* msg = MsgOf(msg_());
        const _MsgUID uid = msg != nullptr ? _MsgUIDOf(msg->uniqueID().object()) : std::nullopt;
        gofeze::_LogWarning(FormatTextStr(_EGilado::eLogMsg_AbsRunnable_TID_002, r_._taskID(), uid));
    }
    return true;
}

void _RunnableMessaging::TakeBackLogRoom() {
    if (!_AnyBackLog()) return;
    Dispatcher disp = CurDispatcher();
    const std::optional<long long> tid = r_._taskID();
    if (disp.svc != nullptr && tid && !backLogTaken_) disp.svc->_TakeBackLogRoom(r_, *tid);
}

std::optional<Cmd> _RunnableMessaging::_PushXMsg(nb::handle xmsg_) {
    if (r_._isInvalid() || r_._isInLcCeaseMode() || !r_.isRunning()) return X::Abort();
    _PyHeld<_Garebig>::Pin q = xq_.pin();
    const _Garebig::_EQResult res = q ? q->PushEntry(xmsg_) : _Garebig::_EQResult::eRefused;
    if (res == _Garebig::_EQResult::eDone) return X::OK();
    _IDezezad* msg = MsgOf(xmsg_);
    return RefusedPush(r_, q, res, msg != nullptr ? _MsgUIDOf(msg->uniqueID().object()) : std::nullopt);
}

bool _RunnableMessaging::_SendMessage(nb::handle msg_) {
    _DeferredWakes wakeLast;  // the receivers are woken once the send is done with (garebig.hpp)
    if (pufum::_WarnOnDisabledSubsysMsg()) return false;
    _IDezezad* msg = MsgOf(msg_);
    if (msg == nullptr || !msg->isValid().value_or(false)) return false;
    if (r_._isInvalid()) return false;
    // In cease mode, aborting, or not started: one reading of the task's state.
    if (const std::optional<S> st = r_.TaskStateOutsideCease(); !st || G::isAborting(*st) || !G::isStarted(*st))
        return false;
    _IDezezadHeader* hdr = _IDezezadHeader::FromPython(msg->header());
    std::optional<_EMessageType> type = hdr ? hdr->typeID().member<_EMessageType>() : std::nullopt;
    std::optional<_EMessageChannel> ch = hdr ? hdr->channelID().member<_EMessageChannel>() : std::nullopt;
    if (type != _EMessageType::eTIntraProcess ||
        (ch != _EMessageChannel::eChInterTask && ch != _EMessageChannel::eChIntraTask)) {
        ReportFatal(EC::VFE_00111);
        return false;
    }
    if (hdr->isInternalMsg().value_or(false)) {
        if (!r_.isRunning() || !pufum::_IsInternalQueueSupportEnabled()) return false;
        if (!r_._isProvidingInternalQueue()) return ReportFatal(EC::VFE_00112), false;
        _PyHeld<_Garebig>::Pin q = iq_.pin();
        if (!q) return false;
        // A full internal queue refuses the message: the answer false is the whole report (the
        // sender still has the message, nothing was lost), so the task gets no error per attempt.
        if (q->isFull()) return false;
        return q->PushEntry(msg_) == _Garebig::_EQResult::eDone;
    }
    if (!AcceptsTraffic()) return false;
    if (!r_._isProvidingExternalQueue() && pufum::_IsSenderExternalQueueSupportMandatory())
        return ReportFatal(EC::VFE_00939), false;
    Dispatcher disp = CurDispatcher();
    return disp.svc != nullptr && disp.svc->_DispatchSentMessage(msg_);
}

bool _RunnableMessaging::_SendXMsgEnvelope(const _XMsgEnvelope& env_) {
    _DeferredWakes wakeLast;  // the receivers are woken once the send is done with (garebig.hpp)
    if (!SenderReady(true)) return false;
    Dispatcher disp = DispatcherOf(env_);
    return disp.svc != nullptr && disp.svc->_DispatchXMsgEnvelope(env_);
}

bool _RunnableMessaging::WouldSendXMsg(const _XMsgEnvelope& env_) {
    return SenderReady(false) && DispatcherOf(env_).svc != nullptr;
}

bool _RunnableMessaging::SenderReady(bool bReport_) {
    if (r_._isInvalid()) return false;
    // In cease mode, aborting, or not started, and then whether it takes traffic: all on one
    // reading of the task's state (a second reading would answer only a later moment of the same
    // race).
    const std::optional<S> st = r_.TaskStateOutsideCease();
    if (!st || G::isAborting(*st) || !G::isStarted(*st)) return false;
    if (!TakesTraffic(r_, st)) return false;
    if (!r_._isProvidingExternalQueue() && pufum::_IsSenderExternalQueueSupportMandatory()) {
        if (bReport_) ReportFatal(EC::VFE_00939);
        return false;
    }
    return true;
}

bool _RunnableMessaging::_ForwardDispatchFilterRequest(nb::handle meber_, nb::handle callback_, bool bAdd_) {
    if (pufum::_IsSubsysMsgDisabled() || r_._isInvalid() || r_._isInLcCeaseMode()) return false;
    if (r_.t_ && isFwDispatcherRunnable(*r_.t_)) return ReportFatal(EC::VFE_00116), false;
    return ForwardFilter(meber_, callback_, bAdd_);
}

bool _RunnableMessaging::ForwardFilter(nb::handle meber_, nb::handle callback_, bool bAdd_) {
    return ForwardFilter(IsNone(meber_) ? _PyOwned<_DispatchFilter>() : _PyOwned<_DispatchFilter>::Of(meber_),
                         callback_, bAdd_);
}

bool _RunnableMessaging::ForwardFilter(const _PyOwned<_DispatchFilter>& f, nb::handle callback_, bool bAdd_) {
    const _DispatchFilter* filter = f.get();
    if (filter == nullptr || !filter->isValid()) return ReportFatal(EC::VFE_00117), false;
    if (filter->isCustomMessageFilter()) return ReportFatal(EC::VFE_00118), false;
    const bool bInternal = filter->isInternalMessageFilter();
    if (bInternal) {
        if (!r_._isProvidingInternalQueue()) return ReportFatal(EC::VFE_00119), false;
        if (!IsNone(callback_) && !_CallableSignature::IsSignatureMatchingProcessInternalMessageCallback(callback_))
            return false;
    } else {
        if (!r_._isProvidingExternalQueue()) return ReportFatal(EC::VFE_00120), false;
        if (!IsNone(callback_) && !_CallableSignature::IsSignatureMatchingProcessExternalMessageCallback(callback_))
            return false;
    }
    const _PyOwned<_IDispAgent> agent = _PyOwned<_IDispAgent>::Of(r_._PySelf());
    nb::object cb = native::OrNone(callback_);
    bool res = false;
    if (bInternal) {
        // Internal-message filters live in the runnable's own registry (one exists with an external queue).
        _PyHeld<_DispatchRegistry>::Pin cbr = OwnRegistry();
        if (!cbr) return false;
        res = bAdd_ ? cbr->_InsertDispatchFilter(f, agent, cb) : cbr->_EraseDispatchFilter(f, agent, cb);
    } else {
        Dispatcher disp = CurDispatcher();
        if (disp.svc == nullptr) return false;
        res = bAdd_ ? disp.svc->_RegisterAgentDispatchFilter(f, agent, cb)
                    : disp.svc->_DeregisterAgentDispatchFilter(f, agent, cb);
    }
    if (!bAdd_) CleanUpObject(f.object());
    return res;
}

nb::object _RunnableMessaging::DefaultFilterIfServed() {
    if (pufum::_IsSubsysMsgDisabled()) return nb::none();
    if (r_.t_ && isFwDispatcherRunnable(*r_.t_)) return nb::none();
    if (!r_._isProvidingExternalQueue()) return nb::none();
    Dispatcher disp = CurDispatcher();
    if (disp.rbl == nullptr || !disp.rbl->isRunning()) return nb::none();
    return NewDefaultFilter().object();
}

// A task without an identifier has no default filter: the factory refuses one for it, and reports.
// Both callers found messaging enabled just before (RegisterDefaultFilter, DefaultFilterIfServed).
_PyOwned<_DispatchFilter> _RunnableMessaging::NewDefaultFilter() {
    const std::optional<long long> tid = r_._taskID();
    if (tid) return _DispatchFilter::_NewTaskDefault(*tid);
    return _DispatchFilter::_CreateDefaultDispatchFilter(_MsgID(), _MsgID(), _MsgID(), _MsgID(), _MsgID(), _MsgID());
}

// The task's default filter goes to the dispatcher without ForwardFilter's checks, none of which
// can fail for it: NewDefaultFilter made it valid and for the inter-task channel (neither custom
// nor internal), it has no callback to check, and RegisterDefaultFilter found the task's external
// queue. The task is its own agent: no look-up of its interface is needed.
bool _RunnableMessaging::RegisterOwnDefaultFilter(const _PyOwned<_DispatchFilter>& f_) {
    Dispatcher disp = CurDispatcher();
    if (disp.svc == nullptr) return false;
    return disp.svc->_RegisterAgentDispatchFilter(f_, _PyOwned<_IDispAgent>::Holding(r_._PySelf(), &r_), nb::none());
}

// The messaging switch, the task's kind and its queue are read once for the whole registration
// (none of them changes while it runs); the dispatcher is asked again when the request goes to
// it, as making the filter may run Python.
bool _RunnableMessaging::RegisterDefaultFilter() {
    if (pufum::_IsSubsysMsgDisabled()) return true;
    if (r_.t_ && (isFwRunnable(*r_.t_) || isFwDispatcherRunnable(*r_.t_))) return true;
    if (!r_._isProvidingExternalQueue()) return true;
    {
        const Dispatcher disp = CurDispatcher();
        if (!disp) return true;
        // A dispatcher that is there but not running takes no registration: the run ends.
        if (!disp.rbl->isRunning()) return false;
    }
    const _PyOwned<_DispatchFilter> filter = NewDefaultFilter();
    if (!filter) return false;
    // A task asked to end before its run began (a stop of every task by a failure's shut-down just
    // as it starts) takes no message any more: it registers nothing, and its run goes on to its
    // end as it was asked. The registry refuses an agent that no longer operates; that refusal,
    // when the request came during the registration, is the same ending, not a failure.
    auto ended = [this, &filter] {
        if (r_._isOperating()) return false;
        CleanUpObject(filter.object());
        return true;
    };
    if (ended()) return true;
    // Operating, just answered with nothing run since, is valid and outside cease mode: the request
    // goes to the dispatcher without asking those two again.
    const bool bRegistered = RegisterOwnDefaultFilter(filter);
    if (!bRegistered && ended()) return true;
    // A task that starts while the life cycle ends (a failure spreads, the framework stops) finds
    // the dispatcher closing: its run ends before it begins, which is no failure of its own. The
    // dispatcher may be closing before the life cycle says so: it ends at its own moment of the
    // shut-down.
    if (!bRegistered && !r_._PcIsLcOperable()) return false;
    if (!bRegistered) {
        Dispatcher disp = CurDispatcher();
        if (disp.svc != nullptr && !disp.svc->_TakesRegistrations()) return false;
    }
    if (!bRegistered)
        gofeze::_LogFatalEC(EC::FE_00037,
                            gofeze::MsgArg(nb::handle(nb::str("{} Failed to register default dispatch filter.")
                                                          .format(HostTextOf(r_._logPrefix())))));
    return bRegistered;
}

bool _RunnableMessaging::WithdrawDefaultFilter() {
    nb::object filter = DefaultFilterIfServed();
    if (IsNone(filter)) return false;
    return _ForwardDispatchFilterRequest(filter, nb::none(), false);
}

// =============================================================================================
// _RunnableMessaging: delivery to the task's callbacks
// =============================================================================================
Cmd _RunnableMessaging::DeliverEntry(_RunnableApiExecutor& ex_, nb::handle msg_, nb::handle callback_,
                                     const rukador::XMsgGlue* glue_) {
    const bool bZun = IsZunMsg(msg_);
    nb::object arg;
    std::optional<rukador::XMsgGlueNow> asked;
    if (bZun) {
        if (glue_ == nullptr) glue_ = &*asked.emplace();
        arg = rukador::_HMCM(*glue_, msg_);
    } else {
        arg = nb::borrow(msg_);
    }
    ex_._SetExecutorParams(arg, callback_);
    const Cmd cmd = r_._EvalXR(&ex_, X::Abort(), false, std::nullopt, false);
    if (bZun) rukador::_DetachXMessage(*glue_, arg);
    return cmd;
}

Cmd _RunnableMessaging::_ExecuteCustomManagedIntQueue() {
    ContextBracket ctx(r_, Ctx::eProcIntQueue);
    _RunnableApiExecutorRef ex = r_.Executor(T::eRFTProcessInternalQueue);
    return ex ? r_._EvalXR(ex.get(), X::Abort(), false, std::nullopt, false) : X::Abort();
}

Cmd _RunnableMessaging::_ExecuteAutoManagedIntQueue() {
    ContextBracket ctx(r_, Ctx::eProcIntQueue);
    _PyHeld<_Garebig>::Pin q = iq_.pin();
    if (!q) return X::Continue();
    // Without a message callback nothing is taken out of the queue (nothing could be delivered).
    _RunnableApiExecutorRef ex = r_.Executor(T::eRFTProcessInternalMsg);
    if (!ex) return X::Abort();
    std::vector<nb::object> batch = TakeBatch(*q);
    if (batch.empty()) return X::Continue();
    // Every internal entry taken is released, the undelivered ones after a stop included.
    BatchCleanUp release{batch};
    Cmd cmd = r_.MapState();
    for (nb::object& entry : batch) {
        if (!X::isContinue(cmd)) break;
        r_._ClearCurUserError();
        auto [msg, cb] = EntryMessage(entry);
        if (IsNone(msg)) continue;
        cmd = DeliverEntry(*ex, msg, cb);
    }
    return cmd;
}

Cmd _RunnableMessaging::_ExecuteAutoManagedExtQueue(bool bCombinedManaged_) {
    _PyHeld<_Garebig>::Pin q = xq_.pin();
    if (bCombinedManaged_) {
        ContextBracket ctx(r_, Ctx::eProcExtQueue);
        if (!q) return X::Continue();
        Cmd cmd;
        {
            ExtBatch batch(r_, *q, batchRoom_);
            batch.Take();
            if (batch.size() == 0) {
                TakeBackLogRoom();
                return X::Continue();
            }
            cmd = DeliverBatch(batch, false);
        }
        if (X::isContinue(cmd)) TakeBackLogRoom();
        return cmd;
    }
    if (!q || !q->isBlockingOnQueueSize()) {
        ReportFatal(EC::VFE_00940);
        return X::Abort();
    }
    // One bracket for all the passes: the context before them is read once and given back once
    // they end; each pass sets its own context again (see BlockingPass). Between two passes no code
    // of the task runs, so nothing can tell the difference, and the pass after a delivery reaches
    // its wait (the GIL's release) sooner.
    ContextBracket ctx(r_, Ctx::eProcExtQueue);
    Cmd cmd = X::Continue();
    while (X::isContinue(cmd)) cmd = BlockingPass(*q);
    return cmd;
}

// One blocking pass: waits for a first entry, then delivers it with the entries present. The wait
// has no slice: it ends at an entry, at a request to end (the task's framework task interrupts it)
// or at the life cycle's change of mode, and the state is read before each wait. A shut-down mode
// of the life cycle is followed as a cycle's evaluation follows it: it ends the pass with the
// task's stop or abort. A first entry taken is delivered like the others, whatever the state then.
Cmd _RunnableMessaging::BlockingPass(_Garebig& q_) {
    // Within the caller's bracket; the pass before may have left another context (a callback's
    // own request), so the pass sets its own.
    r_._RblSetTaskAContext(Ctx::eProcExtQueue);
    _Garebig* q = &q_;
    nb::object first;
    while (!first.is_valid()) {
        // Read before the state: a change of mode after the reading ends the wait below.
        const native::EventMark mark{&_LcModeChange(), _LcModeChange().Mark()};
        // A continue is a task found running, which monitors the mode: its state is not read again.
        Cmd cmd = r_.MapState();
        if (X::isContinue(cmd) && r_._PcIsLcShutdownModePendingWhileMonitoring())
            cmd = r_._EvalXR(nullptr, X::Continue(), true, std::nullopt, true);
        if (!X::isContinue(cmd)) return cmd;
        nb::object e;
        if (q->PopBlocking(e, -1, &mark) != _Garebig::_EQResult::eDone) continue;
        if (!IsNone(e)) first = std::move(e);
    }
    Cmd cmd;
    {
        ExtBatch batch(r_, *q, batchRoom_);
        batch.Take(std::move(first));
        cmd = DeliverBatch(batch, true);
    }
    if (X::isContinue(cmd)) TakeBackLogRoom();
    return cmd;
}

// The delivery loop of the external queue (with the internal queue before every message when the
// runnable has no run callback). A stop or cancel, requested meanwhile or answered by a callback,
// lets the batch finish (BatchGoesOn): from then on only the external messages are delivered, and
// the first such command is answered once the batch is through. An abort or the task's failure
// ends the batch; the batch reports and releases what it did not deliver.
Cmd _RunnableMessaging::DeliverBatch(ExtBatch& batch_, bool bCountRuns_) {
    _RunnableExecutionPlanPtr plan = r_.xp_;
    const bool bCustomIQ =
        plan && plan->_IsIncludingExecStep(Step::eCustomManagedInternalQueue_By_AutoManagedExternalQueue);
    const bool bAutoIQ = plan && plan->_IsIncludingExecStep(Step::eAutoManagedInternalQueue_By_AutoManagedExternalQueue);
    _RunnableApiExecutorRef ex = r_.Executor(T::eRFTProcessExternalMsg);
    Cmd cmd = X::Continue();
    Cmd request = X::Continue();
    while (batch_.HasNext() && ex) {
        if (bCountRuns_) r_._IncEuRNumber();
        r_._ClearCurUserError();
        if (X::isContinue(request) && bCustomIQ) cmd = _ExecuteCustomManagedIntQueue();
        else if (X::isContinue(request) && bAutoIQ) cmd = _ExecuteAutoManagedIntQueue();
        else cmd = r_.MapState();
        if (!BatchGoesOn(cmd, request)) break;
        auto [msg, cb] = batch_.NextMessage();
        if (!IsNone(msg)) cmd = DeliverEntry(*ex, msg, cb, &batch_.glue());
        batch_.Done();
        if (!BatchGoesOn(cmd, request)) break;
    }
    if (X::isAbort(cmd) || X::isContinue(request)) return cmd;
    return request;
}

// Whether a batch of external messages goes on after a step of it answered `cmd_`. The senders of
// the batch were told that their messages were accepted, so only an abort ends it (a callback's
// abort, the task's failure or abort, an ending cease, an invalid runnable: the execution state
// then maps to abort). A stop or cancel, requested by another thread or answered by a callback, is
// kept in `request_` (the first one) and answered once the batch is through.
bool _RunnableMessaging::BatchGoesOn(Cmd cmd_, Cmd& request_) {
    if (X::isContinue(cmd_)) return true;
    if (X::isAbort(cmd_) || X::isAbort(r_.MapState())) return false;
    if (X::isContinue(request_)) request_ = cmd_;
    return true;
}

// The end of the intake at the end of the run phase. The queue is closed for new entries first:
// a push then either landed before the batch below is taken or is refused, as after a stop (both
// are decided under the queue's lock). What was accepted is delivered in one last batch; the task
// is ending already, so only a failure stops the delivery early, and the batch reports what it
// then drops.
void _RunnableMessaging::LastExtBatch(_Garebig& q_, bool bCountRuns_) {
    q_.CloseIntake();
    ContextBracket ctx(r_, Ctx::eProcExtQueue);
    {
        ExtBatch batch(r_, q_, batchRoom_);
        batch.Take();
        DeliverLast(batch, bCountRuns_);
    }
    DeliverBackLog(bCountRuns_);
}

void _RunnableMessaging::DeliverLast(ExtBatch& batch_, bool bCountRuns_) {
    if (!batch_.HasNext()) return;  // the executors are made on first use: none is asked for nothing
    _RunnableApiExecutorRef ex = r_.Executor(T::eRFTProcessExternalMsg);
    while (batch_.HasNext() && ex && !X::isAbort(r_.MapState())) {
        if (bCountRuns_) r_._IncEuRNumber();
        r_._ClearCurUserError();
        auto [msg, cb] = batch_.NextMessage();
        if (!IsNone(msg)) DeliverEntry(*ex, msg, cb, &batch_.glue());
        batch_.Done();
    }
}

// The back-log after the queue's last batch: the same senders' later messages, delivered as the
// last batch is (a failure meanwhile reports what is left).
void _RunnableMessaging::DeliverBackLog(bool bCountRuns_) {
    std::shared_ptr<_AbsRunnable> disp;
    std::vector<nb::object> entries = TakeBackLog(disp);
    if (entries.empty()) return;
    ExtBatch batch(r_, std::move(entries), DispatcherOf(disp));
    DeliverLast(batch, bCountRuns_);
}

std::vector<nb::object> _RunnableMessaging::TakeBackLog(std::shared_ptr<_AbsRunnable>& disp_) {
    if (backLogTaken_) return {};
    // Taken on every way out: the dispatcher hands nothing over afterwards.
    struct Taken {
        _RunnableMessaging& m;
        std::vector<nb::object>& out;
        std::shared_ptr<_AbsRunnable>& disp;
        ~Taken() {
            out = m.CloseBackLog();
            disp = m.adoptedBy_.get();
            m.adoptedBy_.reset();
        }
    };
    std::vector<nb::object> entries;
    {
        Taken taken{*this, entries, disp_};
        Dispatcher disp = CurDispatcher();
        if (const std::optional<long long> tid = r_._taskID(); disp.svc != nullptr && tid)
            disp.svc->_HandOverBackLog(r_, *tid);
    }
    return entries;
}

bool _RunnableMessaging::AdoptBackLogged(_BackLoggedMsg&& msg_) {
    if (backLogTaken_) return false;
    // A message that travels itself is its own entry.
    nb::object entry = msg_.xmsg.is_valid() ? msg_.xmsg
                                            : _ARBackZitom::Create(_MsgTransport::Of(msg_.bXMsg, msg_.msgUID, msg_.msgDump,
                                                                                     msg_.pldDump, msg_.bCustomPL,
                                                                                     msg_.customDesCB),
                                                                   msg_.callback);
    std::shared_ptr<_AbsRunnable> by = adoptedBy_ ? nullptr : CurDispatcher().keep;
    // Making the entry may have run Python, and so the task's own thread, which may have taken
    // its back-log meanwhile: asked again, and from here on no Python runs until the entry is in.
    if (backLogTaken_) {
        if (!msg_.xmsg.is_valid()) CleanUpObject(entry);  // a refused message stays the dispatcher's
        return false;
    }
    if (by) adoptedBy_.Set(std::move(by));
    adopted_.push_back(std::move(entry));
    return true;
}

void _RunnableMessaging::EndIntake() {
    if (_PyHeld<_Garebig>::Pin q = xq_.pin()) {
        // A run phase's last batch closed the queue already (it never opens again) and took what
        // it held: then nothing is left, and no batch is made for it.
        if (!q->isIntakeClosed()) q->CloseIntake();
        std::vector<nb::object> left;
        q->PopPresent(left);
        if (!left.empty()) {
            ExtBatch leftover(r_, std::move(left), CurDispatcher());
        }
    }
    // What the dispatcher still holds for a run that ends this way is reported the same way (the
    // batch reports what it drops).
    std::shared_ptr<_AbsRunnable> disp;
    std::vector<nb::object> backLog = TakeBackLog(disp);
    if (!backLog.empty()) {
        ExtBatch dropped(r_, std::move(backLog), DispatcherOf(disp));
    }
}

void _RunnableMessaging::InterruptQueueWait() {
    if (_PyHeld<_Garebig>::Pin q = xq_.pin(); q && q->isBlockingOnQueueSize()) q->InterruptBlockingPop();
}

long long _RunnableMessaging::_TriggerQueueProc(bool bExtQueue_) {
    if (pufum::_WarnOnDisabledSubsysMsg()) return -1;
    if (r_._isInvalid() || r_._isInLcCeaseMode()) return -1;
    if (!bExtQueue_ && !r_._isProvidingInternalQueue()) return -1;
    if (!r_._isProvidingExternalQueue()) return -1;
    const Ctx ctx = r_._GetTaskApiContext();
    const std::optional<std::string> qtype =
        GetTextStr(bExtQueue_ ? _EGilado::eMisc_QueueType_External : _EGilado::eMisc_QueueType_Internal);
    auto warn = [&](_EGilado id_) { gofeze::_LogWarning(FormatTextStr(id_, r_._taskID(), qtype)); };
    if (!r_.isRunning()) {
        if (r_.isStopping() && isTeardown(ctx)) {
            warn(_EGilado::eLogMsg_AbsRunnable_TID_006);
            return 0;
        }
        return -1;
    }
    if (isDontCare(ctx)) return warn(_EGilado::eLogMsg_AbsRunnable_TID_003), 0;
    if (isProcessingQueue(ctx)) return warn(_EGilado::eLogMsg_AbsRunnable_TID_004), 0;

    if (!bExtQueue_) {
        _PyHeld<_Garebig>::Pin q = iq_.pin();
        const long long before = q ? q->qsize() : 0;
        _ExecuteAutoManagedIntQueue();
        const long long diff = before - (q ? q->qsize() : 0);
        return diff > 0 ? diff : 0;
    }

    r_._RblSetTaskAContext(Ctx::eProcExtQueue);
    _PyHeld<_Garebig>::Pin q = xq_.pin();
    if (!q || q->qsize() < 1) {
        r_._RblSetTaskAContext(ctx);
        return 0;
    }
    long long count = 0;
    _RunnableApiExecutorRef ex = r_.Executor(T::eRFTProcessExternalMsg);
    const Ph phase = r_._GetTaskXPhase();
    {
        ExtBatch batch(r_, *q, batchRoom_);
        batch.Take();
        // A stop or cancel request lets the batch finish, as in the run phase's batches.
        Cmd request = X::Continue();
        while (batch.HasNext() && ex && BatchGoesOn(r_.MapState(), request)) {
            auto [msg, cb] = batch.NextMessage();
            Cmd cmd = X::Continue();
            if (!IsNone(msg)) {
                cmd = DeliverEntry(*ex, msg, cb);
                ++count;
            }
            batch.Done();
            if (!BatchGoesOn(cmd, request)) break;
        }
    }
    r_._RblSetTaskAContext(ctx);
    r_._RblSetTaskXPhase(phase);
    return count;
}

}  // namespace tarvikrte
