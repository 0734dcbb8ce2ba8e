#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/kefedaz.hpp"

#include <nanobind/stl/optional.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <typeinfo>
#include <vector>
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/dezezad.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/nutudi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using xmsgid::Predef;
using EC = _EFwErrorCode;
using G = _EGilado;

native::Seam<_TobsugSendXMsgFn>& _TobsugSendXMsgSeam() {
    static auto* s = new native::Seam<_TobsugSendXMsgFn>();  // never destroyed (see seam.hpp)
    return *s;
}

native::RecursiveLock& _Kefedaz::_ma() {
    static auto* l = new native::RecursiveLock(native::LockRow::eSendClass);  // lives as long as the process, as the class does
    return *l;
}

namespace {

using msgid::Named;

// The names of the queries read from the application's objects, made once (interned).
enum class Q { taskUID, taskConfig, isExternalQueueEnabled, isDetachedFromFW, isRunning, isStopping, isCanceling,
               currentError, isValidPayload, numParameters, isCustomMarshalingRequired, DetachContainer, kCount };

PyObject* NameOf(Q q_) {
    static PyObject* names[static_cast<int>(Q::kCount)] = {
        PyUnicode_InternFromString("taskUID"), PyUnicode_InternFromString("taskConfig"),
        PyUnicode_InternFromString("isExternalQueueEnabled"), PyUnicode_InternFromString("isDetachedFromFW"),
        PyUnicode_InternFromString("isRunning"), PyUnicode_InternFromString("isStopping"),
        PyUnicode_InternFromString("isCanceling"), PyUnicode_InternFromString("currentError"),
        PyUnicode_InternFromString("isValidPayload"), PyUnicode_InternFromString("numParameters"),
        PyUnicode_InternFromString("isCustomMarshalingRequired"), PyUnicode_InternFromString("DetachContainer")};
    return names[static_cast<int>(q_)];
}

// A query of an application's object (an executable task, its configuration, a payload), read by
// its name as the object's class answers it.
nb::object Query(nb::handle obj_, Q q_) {
    PyObject* v = PyObject_GetAttr(obj_.ptr(), NameOf(q_));
    if (v == nullptr) throw nb::python_error();
    return nb::steal(v);
}

// isinstance; a plain integer is none of the interfaces asked about here, which spares the
// interfaces' abstract-class check on the common receiver form.
bool IsA(nb::handle obj_, nb::handle cls_) { return !PyLong_CheckExact(obj_.ptr()) && native::IsInstanceOf(obj_, cls_); }

// The executable-task interface, found once (the interfaces' module is loaded with the package).
bool IsXTask(nb::handle obj_) {
    static std::atomic<PyObject*> cls{nullptr};
    PyObject* c = cls.load(std::memory_order_acquire);
    if (c == nullptr) {
        c = native::FindClass("kubnip._IXTask").ptr();
        cls.store(c, std::memory_order_release);
    }
    return IsA(obj_, c);
}

// A task without a configuration has no external queue.
bool HasExternalQueue(nb::handle task_) {
    nb::object cfg = Query(task_, Q::taskConfig);
    return !IsNone(cfg) && Truth(Query(cfg, Q::isExternalQueueEnabled));
}

// The value of an exact integer in `out_`, when it has one of 64 bits.
bool ExactInt(const _MsgID& v_, long long& out_) {
    out_ = 0;
    if (!v_.isExactInt()) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    out_ = v;
    return true;
}

// The value of an exact integer of 64 bits; nothing for any other object.
std::optional<std::int64_t> ExactNr(const _MsgID& v_) {
    long long v = 0;
    return ExactInt(v_, v) ? std::optional<std::int64_t>(v) : std::nullopt;
}

// The queries a request asks of a task object: read from the user task behind the agent that the
// look-up found when the object's class answers them as the runtime's public task does (what its
// properties would read), else asked of the object.
//
// The user task, its identifier and whether its configuration enables the external queue are
// fixed for the task's life (its configuration is frozen once the task exists): a receiver kept
// by a sender (SendRecord) brings them along (`kept_`), read once.
struct KeptQueries {
    std::shared_ptr<_ITobsug> ut;
    _MsgID uid;
    std::optional<std::int64_t> uidNr;  // the value of `uid` when it is an exact integer of 64 bits
    bool bExtQueue = false;
};
class TaskQueries {
public:
    // `ref_` is read here only; `kept_` (a sender's record's) must stay as it is while this is
    // asked, with nothing run in Python in between.
    TaskQueries(nb::handle task_, const _APXTaskRef& ref_, const KeptQueries* kept_ = nullptr) : task_(task_) {
        if (ref_.bNativeQueries && ref_.agent && ref_.xtask.is(task_)) {
            native_ = true;
            kept_ = kept_ != nullptr && kept_->ut ? kept_ : nullptr;
            // The kept user task is held by the record: no shared owner of it is made here.
            if (kept_ == nullptr) own_ = ref_.agent->_uTask();
            ut_ = kept_ != nullptr ? kept_->ut.get() : own_.get();
            this->kept_ = kept_;
        }
    }
    // Whether the task takes messages: running, stopping or canceling (in that order asked of an
    // object that answers the queries itself).
    bool isReceiving() {
        if (native_) return ut_ && ut_->_isReceiving();
        return Truth(Query(task_, Q::isRunning)) || Truth(Query(task_, Q::isStopping)) ||
               Truth(Query(task_, Q::isCanceling));
    }
    _MsgID taskUID() {
        if (kept_ != nullptr) return kept_->uid;
        if (native_) return ut_ ? _MsgID(nb::cast(ut_->_taskUID())) : _MsgID();
        return _MsgID(Query(task_, Q::taskUID));
    }
    // A task without a configuration has no external queue.
    bool HasExternalQueue() {
        if (kept_ != nullptr) return kept_->bExtQueue;
        nb::object cfg = native_ ? (ut_ ? _PyFaceOf(ut_->_taskConfig()) : nb::none()) : Query(task_, Q::taskConfig);
        return !IsNone(cfg) && Truth(Query(cfg, Q::isExternalQueueEnabled));
    }
    // The value of taskUID() as kept (nothing: not kept, or no exact integer of 64 bits).
    std::optional<std::int64_t> KeptUIDNr() const { return kept_ != nullptr ? kept_->uidNr : std::nullopt; }
    // What a sender may keep of the task (native queries only; `ut` empty otherwise).
    KeptQueries ToKeep() {
        KeptQueries k;
        if (!native_ || !ut_) return k;
        k.ut = kept_ != nullptr ? kept_->ut : own_;
        k.uid = taskUID();
        k.uidNr = ExactNr(k.uid);
        k.bExtQueue = HasExternalQueue();
        return k;
    }

private:
    nb::handle task_;
    bool native_ = false;
    std::shared_ptr<_ITobsug> own_;  // the user task when no kept record holds it
    _ITobsug* ut_ = nullptr;         // the user task, held by `own_` or by the kept record
    const KeptQueries* kept_ = nullptr;
};

// =============================================================================================
// What a task's sends keep as read
// =============================================================================================
// A task's sends ask the framework the same questions again and again: whether it is available
// and its life cycle error-free, which task sends, which task a receiver's identifier names and
// which of the dispatcher's targets takes that task's messages, whether a cluster holds a label,
// which dispatcher carries the send. Their answers change only with the framework's state, and
// every such change moves the framework's state epoch (epoch.hpp). So a task keeps the answers
// that let its sends go on, for its run on its own thread (the slot of the run's mark, gomure.hpp),
// and its sends ask the owners again only once the epoch moved: a send between two changes of the
// framework's state asks no life-cycle manager, task table, registry or cluster map, and takes
// none of their locks. A refusal is never kept: it is asked, and reported, each time. What changes
// without the epoch is read anew at every send: whether a task is still attached to the framework
// and how its class answers, a receiver's state, a target's agent's state.
class SendRecord final : public _AbsKozofu::RunSlot {
public:
    // A receiver as its look-up answered it, with what its sends may keep of it.
    struct Receiver {
        long long id = 0;
        _APXTaskRef ref;
        _AbsKozofu* task = nullptr;      // the framework task of `ref` (kept alive by it), or none
        KeptQueries queries;
        _PyOwned<_DispatchTarget> target;  // the dispatcher's one target for it, or none
    };

    // The record of the task whose run the calling thread carries (made at its first send);
    // nullptr on a thread that carries no task's run.
    static SendRecord* Here() {
        std::unique_ptr<_AbsKozofu::RunSlot>* slot = _AbsKozofu::RunSlotHere();
        if (slot == nullptr) return nullptr;
        if (!*slot) *slot = std::make_unique<SendRecord>();
        _AbsKozofu::RunSlot* r = slot->get();
        return typeid(*r) == typeid(SendRecord) ? static_cast<SendRecord*>(r) : nullptr;
    }

    // The epoch as it stands before anything is read: every answer kept at another one is
    // forgotten first.
    std::uint64_t Refresh() {
        const std::uint64_t now = native::StateEpoch();
        if (now != epoch) {
            epoch = now;
            bMessaging = false;
            bOpen = false;
            sender.reset();
            senderTask = nullptr;
            senderNr.reset();
            receivers.clear();
            headers.clear();
            members.clear();
            disp = nullptr;
            dispKeep.reset();
        }
        return now;
    }

    const Receiver* FindReceiver(long long id_) const {
        for (const Receiver& r : receivers)
            if (r.id == id_) return &r;
        return nullptr;
    }
    void KeepReceiver(Receiver r_) {
        // The few receivers of a task's recent sends, the latest first.
        constexpr std::size_t kMax = 16;
        std::erase_if(receivers, [&](const Receiver& o_) { return o_.id == r_.id; });
        if (receivers.size() >= kMax) receivers.pop_back();
        receivers.insert(receivers.begin(), std::move(r_));
    }
    // A header that a send validated: for the receiver `receiver`, the label and the cluster (each
    // an exact integer, or the front end's DontCare: `dc` set), with the badges the request found.
    // The same identifiers validate alike with the same badges while the epoch stands (what the
    // validation reads besides them is the runtime configuration), so a later send takes the
    // values again, once the badges still answer as valid; its own label and cluster objects go in.
    struct HeaderKey {
        long long receiver = 0, label = 0, cluster = 0;
        bool dcLabel = false, dcCluster = false;
        const _Nisipi* sender = nullptr;
        const _Nisipi* receiverBadge = nullptr;
        bool operator==(const HeaderKey&) const = default;
    };
    struct Header {
        HeaderKey key;
        std::shared_ptr<_Nisipi> sender, receiverBadge;  // keep the key's badges alive
        _DezezadHeader::Values values;
    };
    const Header* FindHeader(const HeaderKey& key_) const {
        for (const Header& h : headers)
            if (h.key == key_) return &h;
        return nullptr;
    }
    void KeepHeader(Header h_) {
        constexpr std::size_t kMax = 16;
        if (headers.size() >= kMax) headers.erase(headers.begin());
        headers.push_back(std::move(h_));
    }

    bool IsMember(long long cluster_, long long label_) const {
        return std::find(members.begin(), members.end(), std::make_pair(cluster_, label_)) != members.end();
    }
    void KeepMember(long long cluster_, long long label_) {
        constexpr std::size_t kMax = 64;
        if (IsMember(cluster_, label_)) return;
        if (members.size() >= kMax) members.erase(members.begin());
        members.emplace_back(cluster_, label_);
    }

    std::uint64_t epoch = 0;
    bool bMessaging = false;             // messaging is enabled (the runtime configuration)
    bool bOpen = false;                  // the framework is available and its life cycle error-free
    std::optional<_APXTaskRef> sender;   // the sending task, as the look-up answered it
    _AbsKozofu* senderTask = nullptr;    // its framework task (kept alive by `sender`), or none
    std::optional<std::int64_t> senderNr;  // its identifier's value (an exact integer of 64 bits)
    std::vector<Receiver> receivers;
    std::vector<Header> headers;
    std::vector<std::pair<long long, long long>> members;  // (cluster, label) found a member
    _IFwsDispatcher* disp = nullptr;     // the dispatcher service, kept alive by `dispKeep`
    std::shared_ptr<_AbsRunnable> dispKeep;
};

// The task object `xt_`, which the agent `a_` serves, is detached from the framework: read from
// the agent when the object's class answers the query as the runtime's public task does, else
// asked (as the task look-ups ask it). `bNative_` tells which.
bool IsDetachedFromFW(nb::handle xt_, const std::shared_ptr<_IUTAgent>& a_, bool& bNative_) {
    bNative_ = a_ && native::AnswersAsXTask(xt_);
    return bNative_ ? !a_->isAttachedToFW() : Truth(Query(xt_, Q::isDetachedFromFW));
}

// A task kept as its look-up answered it would be answered so again now: its driving task still
// has that connection, and the task object is not detached from the framework, its class
// answering the queries as it did. `task_`: the framework task of `ref_` as the record keeps it (or
// nullptr), whose connection is compared where the task holds it, without a shared owner of it
// made for the comparison.
bool StillAsFound(const _APXTaskRef& ref_, _AbsKozofu* task_) {
    if (!ref_.task || !ref_.conn) return false;
    const _IUTaskConn* conn = task_ != nullptr ? task_->_HeldUtConn().raw() : ref_.task->_utConn().get();
    if (conn != ref_.conn.get()) return false;
    bool bNative = false;
    return !IsDetachedFromFW(ref_.xtask, ref_.agent, bNative) && bNative == ref_.bNativeQueries;
}

// The framework task in a look-up's answer, or nullptr; its badge, or nullptr.
_AbsKozofu* FwTaskOf(const _APXTaskRef& ref_) { return dynamic_cast<_AbsKozofu*>(ref_.task.get()); }
std::shared_ptr<_Nisipi> BadgeOf(_AbsKozofu* t_) { return t_ != nullptr ? t_->nisipi() : nullptr; }

// What a request has found on its way: the calling task's record (none on a thread that carries
// no task's run) with the epoch it reads at, the access point when it had to be asked, and what
// the hand-over takes along (see _XMsgEnvelope).
struct Request {
    SendRecord* rec = nullptr;
    std::uint64_t epoch = 0;
    std::shared_ptr<_IFwApiAccessPoint> ap;
    bool bAskedAP = false;
    _PyOwned<_DispatchTarget> target;  // the receiver's one target, when its record had it
    std::shared_ptr<_Nisipi> senderBadge, receiverBadge;
    bool bRefusedForRoom = false;  // refused before its message was built
    // The sender's identifier's value as its record kept it (`bSenderNr`: the record had it).
    bool bSenderNr = false;
    std::optional<std::int64_t> senderNr;

    Request() : rec(SendRecord::Here()) {
        if (rec != nullptr) epoch = rec->Refresh();
    }
    _IFwApiAccessPoint* AccessPoint() {
        if (!bAskedAP) {
            ap = _FwApiAccessPointSeam().Get();
            bAskedAP = true;
        }
        return ap.get();
    }
};

// Messaging is enabled: as the shared state answers it, with its warning when it is not (kept
// while it is).
bool MessagingEnabled(Request& rq_) {
    if (rq_.rec != nullptr && rq_.rec->bMessaging) return true;
    if (pufum::_WarnOnDisabledSubsysMsg(false, G::eMisc_Shared_Disabled_Subsys_Msg)) return false;
    if (rq_.rec != nullptr) rq_.rec->bMessaging = true;
    return true;
}

// The framework is available, its life cycle error-free and its shut-down not begun: the first
// two as the access point answers them (kept while they let sends go on), the last read each time.
bool FrameworkOpen(Request& rq_) {
    bool open = rq_.rec != nullptr && rq_.rec->bOpen;
    if (!open) {
        _IFwApiAccessPoint* ap = rq_.AccessPoint();
        open = ap != nullptr && ap->FwApiIsFwAvailable() && ap->_APIsLcErrorFree();
        if (open && rq_.rec != nullptr) rq_.rec->bOpen = true;
    }
    return open && !pufum::ShutdownBegun();
}

// The executable task of the calling thread in `out_`, found once with its connection: the one
// kept when it is still as found, else the access point's answer (kept when it is the task this
// thread runs).
void SenderOf(Request& rq_, _APXTaskRef& out_) {
    if (rq_.rec != nullptr && rq_.rec->sender && StillAsFound(*rq_.rec->sender, rq_.rec->senderTask)) {
        rq_.senderBadge = BadgeOf(rq_.rec->senderTask);
        out_ = *rq_.rec->sender;
        rq_.bSenderNr = !IsNone(out_.uid);
        rq_.senderNr = rq_.rec->senderNr;
        return;
    }
    _IFwApiAccessPoint* ap = rq_.AccessPoint();
    out_ = ap != nullptr ? ap->_APGetCurXTaskRef() : _APXTaskRef{};
    _AbsKozofu* task = FwTaskOf(out_);
    rq_.senderBadge = BadgeOf(task);
    if (rq_.rec != nullptr && !IsNone(out_.xtask) && out_.conn &&
        out_.task.get() == static_cast<_IKozofu*>(_AbsKozofu::RunningHere())) {
        rq_.rec->sender = out_;
        rq_.rec->senderTask = task;
        // The identifier a send reads for a sender kept with its connection (see ProcRequest).
        rq_.rec->senderNr = IsNone(out_.uid) ? std::nullopt : ExactNr(_MsgID(out_.uid));
    }
}

// The executable task with the identifier `receiver_`, as the access point answers it; kept (with
// its queries and the dispatcher's target for it) while it is still as found. `nr_`: the
// identifier's value, when it is an exact integer within 64 bits (the form a sender's record keeps).
// The answer is the record's own when it kept the task, else `fresh_`, which the look-up fills;
// `kept_` is the record's queries of it, or nullptr. Both point into the record: read them before
// anything runs in Python again (a send that code makes may change the record).
const _APXTaskRef& ReceiverOf(Request& rq_, nb::handle receiver_, std::optional<std::int64_t> nr_,
                              const KeptQueries*& kept_, _APXTaskRef& fresh_) {
    kept_ = nullptr;
    const long long id = nr_.value_or(0);
    const bool bKeepable = rq_.rec != nullptr && nr_.has_value();
    if (bKeepable) {
        if (const SendRecord::Receiver* r = rq_.rec->FindReceiver(id); r != nullptr && StillAsFound(r->ref, r->task)) {
            kept_ = &r->queries;
            rq_.target = r->target;
            rq_.receiverBadge = BadgeOf(r->task);
            return r->ref;
        }
    }
    _IFwApiAccessPoint* ap = rq_.AccessPoint();
    fresh_ = ap != nullptr ? ap->_APGetXTaskRef(_TaskIDArg(receiver_)) : _APXTaskRef{};
    _AbsKozofu* task = FwTaskOf(fresh_);
    rq_.receiverBadge = BadgeOf(task);
    if (bKeepable && !IsNone(fresh_.xtask) && fresh_.conn) {
        SendRecord::Receiver r;
        r.id = id;
        r.ref = fresh_;
        r.task = task;
        r.queries = TaskQueries(fresh_.xtask, fresh_).ToKeep();
        auto [keep, disp] = _FwsDispatcherNow();
        if (disp != nullptr) r.target = disp->_SoleTargetOf(id);
        if (r.queries.ut) {
            rq_.target = r.target;
            rq_.rec->KeepReceiver(std::move(r));
            kept_ = &rq_.rec->receivers.front().queries;  // the latest comes first
        }
    }
    return fresh_;
}

// The envelope a message of the request gets (its message set by the caller).
_XMsgEnvelope EnvelopeOf(Request& rq_);

// Whether the request is refused because its one receiver has no room (see
// _IFwsDispatcher::_RefusesForRoom), decided before its message is built. Only where nothing else
// could decide otherwise before the room: a receiver's target kept at the current epoch, a payload
// that travels without a dump (none, or the runtime's own by reference), and a hand-over whose every
// check on the way would pass. `message_` makes the message for a report.
bool RefusedForRoom(Request& rq_, const _APXTaskRef& sender_, const _AppPayload& payload_,
                    const std::function<nb::object()>& message_);

// The dispatcher service the hand-over goes through, kept with the record (none without one).
_IFwsDispatcher* DispatcherOf(Request& rq_) {
    if (rq_.rec == nullptr) return nullptr;
    if (rq_.rec->disp == nullptr) {
        auto [keep, disp] = _FwsDispatcherNow();
        rq_.rec->dispKeep = std::move(keep);
        rq_.rec->disp = disp;
    }
    return rq_.rec->disp;
}

_XMsgEnvelope EnvelopeOf(Request& rq_) {
    _XMsgEnvelope env;
    env.epoch = rq_.epoch;
    env.disp = DispatcherOf(rq_);
    if (rq_.target) env.target = rq_.target.object().ptr();
    return env;
}

bool RefusedForRoom(Request& rq_, const _APXTaskRef& sender_, const _AppPayload& payload_,
                    const std::function<nb::object()>& message_) {
    if (rq_.rec == nullptr || !rq_.target || rq_.epoch != native::StateEpoch())
        return false;
    if (!payload_.isNone()) {
        const _Kugigat* k = payload_.own();
        if (k == nullptr || k->isMarshalingRequired().value_or(false)) return false;
    }
    // Only a full back-log refuses: while it holds nothing, a send asks no further.
    const _XMsgEnvelope env = EnvelopeOf(rq_);
    if (env.disp == nullptr || !env.disp->_HasBackLog()) return false;
    if (!sender_.conn || !sender_.conn->_WouldHandOverXMsg(sender_.task, env)) return false;
    return env.disp->_RefusesForRoom(rq_.target.get(), message_);
}

// The integer 0 (a member of an integer enumeration of that value included).
bool IsZero(const _MsgID& id_) {
    long long v = 0;
    int overflow = 0;
    return id_.intValue(v, overflow) && overflow == 0 && v == 0;
}

// `v_` (an integer) is not below the minimum user-defined identifier.
bool AtLeastMin(const _MsgID& v_, std::optional<long long> min_) {
    long long v = 0;
    int overflow = 0;
    if (!min_ || !v_.intValue(v, overflow)) return false;
    return overflow > 0 || (overflow == 0 && v >= *min_);
}

void Error(EC code_, const nb::object& text_) { gofeze::_LogErrorEC(code_, gofeze::MsgArg(nb::handle(text_))); }
void Warning(const nb::object& text_) { gofeze::_LogWarning(gofeze::MsgArg(nb::handle(text_))); }

// The values every report of a request is formatted with, made when the first report needs them:
// the request text, the four identifier texts (label, cluster, sender, resolved receiver) and the
// minimum user-defined identifier. Nothing is fetched or rendered for a request that passes.
class Texts {
public:
    Texts(const _MsgID& lbl_, const _MsgID& clr_) : lbl_(lbl_), clr_(clr_) {}

    void SetSender(const _MsgID& senderID_) { sender_ = &senderID_; }
    void SetReceiver(const _MsgID& rcv_) { receiver_ = &rcv_; }

    const nb::object& Request() {
        if (!req_.is_valid()) req_ = FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_013);
        return req_;
    }
    // The minimum user-defined identifier (none when the front end offers none).
    std::optional<long long> Min() const { return xmsgid::ValueOf(Predef::MinUserDefinedID); }
    // A text with the request text, the four identifier texts and the minimum.
    nb::object WithIds(G id_) {
        return FormatText(id_, Request(), Named(lbl_), Named(clr_), Named(Sender()), Named(Receiver()), Min());
    }
    template <typename... A>
    nb::object WithIdsAfter(G id_, A&&... first_) {
        return FormatText(id_, Request(), std::forward<A>(first_)..., Named(lbl_), Named(clr_), Named(Sender()),
                          Named(Receiver()), Min());
    }

private:
    const _MsgID& Sender() const { return sender_ != nullptr ? *sender_ : none_; }
    const _MsgID& Receiver() const { return receiver_ != nullptr ? *receiver_ : none_; }

    // The identifiers outlive the texts (the request's own); none until they are set.
    const _MsgID &lbl_, &clr_;
    const _MsgID* sender_ = nullptr;
    const _MsgID* receiver_ = nullptr;
    const _MsgID none_;
    nb::object req_;
};

// ---------------------------------------------------------------------------------------------
// Label and cluster
// ---------------------------------------------------------------------------------------------

// An identifier's value for the check (the identifier itself, or an enumeration member's value);
// false when it is no integer or lies below the minimum.
bool IdValue(const _MsgID& id_, bool bDontCare_, std::optional<long long> min_, _MsgID& value_) {
    if (!id_.isInt()) return false;
    if (!msgid::IsEnumMember(id_.object())) {
        value_ = id_;
        return AtLeastMin(id_, min_);
    }
    if (bDontCare_) {
        value_ = id_;
        return true;
    }
    PyObject* v = PyNumber_Index(id_.ptr());  // an integer enumeration's member is its value
    if (v == nullptr) throw nb::python_error();
    value_ = _MsgID(nb::steal(v));
    return AtLeastMin(value_, min_);
}

// `rec_`: the sending task's record, which keeps the memberships found (none: asked each time).
bool LabelAndClusterOK(const _MsgID& lbl_, const _MsgID& clr_, bool bDCLabel_, bool bDCCluster_, bool bBroadcast_,
                       SendRecord* rec_) {
    const std::optional<long long> min = xmsgid::ValueOf(Predef::MinUserDefinedID);
    if (bDCLabel_) {
        if (bBroadcast_) return false;
        if (bDCCluster_) return true;
    }
    _MsgID lv, cv;
    if (!IdValue(lbl_, bDCLabel_, min, lv) || !IdValue(clr_, bDCCluster_, min, cv)) return false;
    if (bDCLabel_ || bDCCluster_) return true;
    long long c = 0, l = 0;
    const bool bKeepable = rec_ != nullptr && ExactInt(cv, c) && ExactInt(lv, l);
    if (bKeepable && rec_->IsMember(c, l)) return true;
    bool ok = true, member = false;
    {
        native::Hold guard(_Kefedaz::_ma());
        member = _MsgClusterMap::IsClusterMember(cv, lv);
        if (!member && pufum::_IsAutoCreateClusterEnabled()) ok = member = static_cast<bool>(_MsgClusterMap::UpdateCluster(cv, lv));
    }
    // A membership found (or made) stands until a cluster is removed, which moves the epoch.
    if (member && bKeepable) rec_->KeepMember(c, l);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------------------------

bool Usable(const std::shared_ptr<_Nisipi>& badge_) { return badge_ && badge_->isValid(); }

// An identifier of a kept header: an exact integer's value, or the front end's DontCare (`dc_`,
// as the request read it).
bool HeaderKey(const _MsgID& id_, long long& value_, bool dc_) { return dc_ || ExactInt(id_, value_); }

// The key under which the sender's record keeps the request's header (see SendRecord::Header):
// false when the request has none (its identifiers are not all exact integers or DontCare, or it
// did not find both badges). `bDCLabel_`, `bDCCluster_`: whether the label and the cluster are the
// front end's DontCare; `receiverNr_`: the receiver's value when the request knows it already
// (an exact integer's), else read from `receiver_`.
bool HeaderKeyOf(const _MsgID& clr_, const _MsgID& lbl_, bool bDCLabel_, bool bDCCluster_, const _MsgID& receiver_,
                 std::optional<std::int64_t> receiverNr_, const _DezezadHeader::Peers& peers_,
                 SendRecord::HeaderKey& key_) {
    if (!peers_.sender || !peers_.receiver) return false;
    key_.sender = peers_.sender.get();
    key_.receiverBadge = peers_.receiver.get();
    key_.dcLabel = bDCLabel_;
    key_.dcCluster = bDCCluster_;
    if (receiverNr_) key_.receiver = *receiverNr_;
    else if (!ExactInt(receiver_, key_.receiver)) return false;
    return HeaderKey(lbl_, key_.label, bDCLabel_) && HeaderKey(clr_, key_.cluster, bDCCluster_);
}

// The header the sender's record kept under `key_` while its badges still answer as valid; nullptr
// otherwise (`key_` none: the request has no key).
const SendRecord::Header* KeptHeader(SendRecord* rec_, const SendRecord::HeaderKey* key_) {
    if (rec_ == nullptr || key_ == nullptr) return nullptr;
    const SendRecord::Header* h = rec_->FindHeader(*key_);
    return h != nullptr && Usable(h->sender) && Usable(h->receiverBadge) ? h : nullptr;
}

// The values of the request's header (see _XMsgHeaderImpl::Validated), validated with the badges
// `peers_` when the request found both; one that the sender's record kept under `key_` is taken
// again, with the request's own label and cluster objects. False after the refusal's report.
bool HeaderValues(SendRecord* rec_, const SendRecord::HeaderKey* key_, const _MsgID& clr_, const _MsgID& lbl_,
                  const _MsgID& receiver_, const _MsgID& senderID_, const _DezezadHeader::Peers* peers_,
                  _DezezadHeader::Values& out_) {
    if (const SendRecord::Header* h = KeptHeader(rec_, key_)) {
        out_ = h->values;
        if (!key_->dcLabel) out_.l = lbl_;
        if (!key_->dcCluster) out_.c = clr_;
        return true;
    }
    if (!_XMsgHeaderImpl::Validated(clr_, lbl_, receiver_, senderID_, false, peers_, out_)) return false;
    if (rec_ != nullptr && key_ != nullptr && peers_ != nullptr)
        rec_->KeepHeader(SendRecord::Header{*key_, peers_->sender, peers_->receiver, out_});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Payload
// ---------------------------------------------------------------------------------------------
struct Payload {
    _AppPayload obj;
    bool created = false;  // made here around the request's dictionary

    // Gives the container of a payload made here back (after a failed header or message).
    void Release() {
        if (created && !obj.isNone()) Query(obj.object(), Q::DetachContainer)();
        created = false;
    }
};

long long NumParameters(nb::handle payld_) {
    long long n = 0;
    int overflow = 0;
    nb::object v = Query(payld_, Q::numParameters);
    return msgid::IntValue(v, n, overflow) ? n : 0;  // a value beyond 64 bits at its bound
}

nb::object ClassName(nb::handle cls_) { return cls_.is_valid() ? cls_.attr("__name__") : nb::none(); }

bool PreparePayload(const _AppPayload& pld_, Texts& texts_, Payload& out_) {
    if (pld_.isNone()) return true;
    // The runtime's own public payload (an IXPayload) is read natively, as its class answers.
    if (pld_.isOwn()) {
        if (!pld_.isValidPayload()) {
            Error(EC::UE_00157, texts_.WithIds(G::eLogMsg_ZunMsgMgrImpl_TID_026));
            return false;
        }
        if (pld_.numParameters() < 1) {
            Warning(texts_.WithIds(G::eLogMsg_ZunMsgMgrImpl_TID_024));
            return true;
        }
        out_.obj = pld_;
        return true;
    }
    nb::handle payload_ = pld_.object();
    if (native::IsInstanceOf(payload_, native::IXPayloadClass())) {
        if (!Truth(Query(payload_, Q::isValidPayload))) {
            Error(EC::UE_00157, texts_.WithIds(G::eLogMsg_ZunMsgMgrImpl_TID_026));
            return false;
        }
        if (NumParameters(payload_) < 1) {
            Warning(texts_.WithIds(G::eLogMsg_ZunMsgMgrImpl_TID_024));
            return true;
        }
        out_.obj = pld_;
        return true;
    }
    if (native::IsDict(payload_)) {
        const Py_ssize_t n = PyDict_Size(payload_.ptr());
        if (n == 0) {
            Warning(texts_.WithIds(G::eLogMsg_ZunMsgMgrImpl_TID_024));
            return true;
        }
        nb::object p = rukador::_HMCP(payload_);
        if (!IsNone(p) && Truth(Query(p, Q::isValidPayload)) && NumParameters(p) == n) {
            out_.obj = _AppPayload(p);
            out_.created = true;
            return true;
        }
        if (!IsNone(p)) Query(p, Q::DetachContainer)();
        Error(EC::UE_00158, texts_.WithIdsAfter(G::eLogMsg_ZunMsgMgrImpl_TID_030, ClassName(native::IXPayloadClass()),
                                                static_cast<long long>(n)));
        return false;
    }
    if (!native::IsInstanceOf(payload_, native::IPayloadClass())) {
        nb::handle dictType = reinterpret_cast<PyObject*>(&PyDict_Type);
        Error(EC::UE_00155, texts_.WithIdsAfter(G::eLogMsg_ZunMsgMgrImpl_TID_023, ClassName(native::IPayloadClass()),
                                                ClassName(dictType), native::TypeName(payload_)));
        return false;
    }
    if (Truth(Query(payload_, Q::isCustomMarshalingRequired)) && !pufum::_IsCustomPayloadSerDesEnabled()) {
        Error(EC::UE_00156, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_033, texts_.Request()));
        return false;
    }
    out_.obj = pld_;
    return true;
}

// What a request built, released on every way out unless it was handed on: the payload made from
// a dictionary gives its container back, then the message (with its header) is cleaned up.
struct Built {
    Payload payload;
    _PyOwned<_Fofufu> message;
    bool handedOn = false;

    ~Built() {
        if (handedOn || !native::PythonUsable()) return;
        try {
            payload.Release();
            if (message) _AOCommon::_CleanUpHeld(message.object());
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("releasing a refused message request");
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Hand-over
// ---------------------------------------------------------------------------------------------

// The message of a request is cleaned up on every way out of its send or broadcast, unless it
// went to its receiver itself (see _Fofufu, "In transit"): it is the receiver's then, and only what
// its clean-up does to the sender's payload is done (a marshaled payload gives its container up).
struct MessageCleanUp {
    const _PyOwned<_Fofufu>& msg;
    const _XMsgEnvelope& env;
    nb::object senderPayload;
    ~MessageCleanUp() {
        if (!native::PythonUsable()) return;
        try {
            if (env.handedOver) _DetachMarshaledContainer(senderPayload);
            else _AOCommon::_CleanUpHeld(msg.object());
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("cleaning up a sent message");
        }
    }
};

// The sending user task's hand-over (the user task's `_SendXMsg`). A sender that the request found
// with its connection gets the message there directly, in the envelope of a checked message: the
// connection that the look-up answered is the one the user task would find by the sender's
// identifier. A sender known only as an object (an access point that answers no connection) goes
// through the registered hand-over.
std::optional<bool> SendBySender(const _APXTaskRef& sender_, const _XMsgEnvelope& env_) {
    if (sender_.conn && sender_.conn->_takesXMsgEnvelopes()) return sender_.conn->_HandOverXMsg(sender_.task, env_);
    _TobsugSendXMsgFn send = _TobsugSendXMsgSeam().Get();
    return send ? send(sender_.xtask, nb::handle(env_.msg)) : std::nullopt;
}

// `payload_` is the application's payload argument: a message that was not sent lets it go before
// its clean-up, so the application can send the same payload again (a payload made here from a
// dictionary is the request's own and goes with the message).
long long HandOver(const _PyOwned<_Fofufu>& msg, const _APXTaskRef& sender_, const _AppPayload& payload_, EC refusal_,
                   G text_, Request& rq_) {
    const nb::object& tx = sender_.xtask;
    _Fofufu* m = msg.get();
    if (m == nullptr) return 0;
    // The envelope takes along what the request found for the layers below, at its epoch.
    _XMsgEnvelope env = EnvelopeOf(rq_);
    env.msg = msg.object().ptr();
    MessageCleanUp cleanUp{msg, env, m->payload()};
    long long result = 0;
    int overflow = 0;
    if (const std::optional<std::int64_t> nr = m->_nativeUniqueNr()) result = *nr;
    else if (!m->uniqueID().intValue(result, overflow) || overflow != 0) result = 0;
    _DispatchRefusal::Clear();
    const std::optional<bool> taken = SendBySender(sender_, env);
    if (taken == std::optional<bool>(true)) return result;
    if (!payload_.isNone() && m->payload().is(payload_.object())) m->_ReleasePayload();
    // A send that its receivers refused lost nothing: its answer 0 is the whole report.
    if (taken.has_value() && !_DispatchRefusal::ByReceivers() && Truth(Query(tx, Q::isRunning)) &&
        IsNone(Query(tx, Q::currentError)))
        Error(refusal_, FormatText(text_, m->header()));
    return 0;
}

// The request processing of _Kefedaz::ProcSendRequest, with what the request finds kept in `rq_`.
_PyOwned<_Fofufu> ProcRequest(const _MsgID& lbl_, const _MsgID& clr_, nb::handle rcvID_, const _AppPayload& payload_,
                              bool bBroadcast_, _APXTaskRef& sender_, Request& rq_);

}  // namespace

// =============================================================================================
// _Kefedaz
// =============================================================================================
long long _Kefedaz::_SendXMsg(nb::handle rcvID_, const _MsgID& lbl, const _MsgID& clr, const _AppPayload& payload_) {
    _DeferredWakes wakeLast;     // the receivers are woken once the send is done with (garebig.hpp)
    native::RuntimeScope scope;  // the application's objects run host code (see "Exit" in gil.hpp)
    Request rq;
    if (!MessagingEnabled(rq)) return 0;
    if (xmsgid::Is(_MsgID(rcvID_), Predef::Broadcast)) return _BroadcastXMsg(lbl, clr, payload_);
    nb::object receiver = native::OrNone(rcvID_);
    if (IsA(receiver, native::IRCTaskClass())) receiver = Query(receiver, Q::taskUID);
    _APXTaskRef sender;
    const _PyOwned<_Fofufu> msg = ProcRequest(lbl, clr, receiver, payload_, false, sender, rq);
    return HandOver(msg, sender, payload_, EC::UE_00192, G::eLogMsg_ZunMsgMgrImpl_TID_034, rq);
}

long long _Kefedaz::_BroadcastXMsg(const _MsgID& lbl, const _MsgID& clr, const _AppPayload& payload_) {
    _DeferredWakes wakeLast;
    native::RuntimeScope scope;
    Request rq;
    if (!MessagingEnabled(rq)) return 0;
    _APXTaskRef sender;
    const _PyOwned<_Fofufu> msg = ProcRequest(lbl, clr, nb::int_(0), payload_, true, sender, rq);
    return HandOver(msg, sender, payload_, EC::UE_00193, G::eLogMsg_ZunMsgMgrImpl_TID_035, rq);
}

std::pair<_PyOwned<_Fofufu>, nb::object> _Kefedaz::_ProcSendRequest(const _MsgID& lblID_, const _MsgID& clrID_,
                                                                    nb::handle rcvID_, const _AppPayload& payload_,
                                                                    bool bBroadcast_) {
    _APXTaskRef sender;
    _PyOwned<_Fofufu> msg = ProcSendRequest(lblID_, clrID_, rcvID_, payload_, bBroadcast_, sender);
    if (!msg) return {_PyOwned<_Fofufu>(), nb::none()};
    return {std::move(msg), sender.xtask};
}

_PyOwned<_Fofufu> _Kefedaz::ProcSendRequest(const _MsgID& lblID_, const _MsgID& clrID_, nb::handle rcvID_,
                                            const _AppPayload& payload_, bool bBroadcast_, _APXTaskRef& sender_) {
    Request rq;
    return ProcRequest(lblID_, clrID_, rcvID_, payload_, bBroadcast_, sender_, rq);
}

namespace {

// A receiver given in a form other than an exact integer: an integer enumeration's member (the
// main task, or its value), an executable task (attached, with an identifier: `rTask_` set and
// `receiver_` its identifier), or another integer. False after the refusal's report.
bool ReceiverOfOtherForm(nb::object& receiver_, nb::object& rTask_, nb::handle rcv_, bool bBroadcast_, Texts& texts_) {
    if (!bBroadcast_ && native::IsInt(receiver_) && msgid::IsEnumMember(receiver_)) {
        if (xmsgid::Is(_MsgID(receiver_), Predef::MainTask)) {
            receiver_ = _Pufum::_GetMainXTask();
            if (IsNone(receiver_)) {
                Error(EC::UE_00197, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_032, texts_.Request()));
                return false;
            }
        } else {
            PyObject* v = PyNumber_Index(receiver_.ptr());
            if (v == nullptr) throw nb::python_error();
            receiver_ = nb::steal(v);
        }
    }
    if (IsXTask(receiver_)) {
        nb::object uid;
        if (Truth(Query(receiver_, Q::isDetachedFromFW)) || IsNone(uid = Query(receiver_, Q::taskUID))) {
            Error(EC::UE_00198, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_019, texts_.Request(), rcv_));
            return false;
        }
        rTask_ = std::move(receiver_);
        receiver_ = std::move(uid);
    } else if (!native::IsInt(receiver_)) {
        Error(EC::UE_00199, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_016, texts_.Request(), native::TypeName(rcv_)));
        return false;
    }
    return true;
}

_PyOwned<_Fofufu> ProcRequest(const _MsgID& lbl, const _MsgID& clr, nb::handle rcvID_, const _AppPayload& payload_,
                              bool bBroadcast_, _APXTaskRef& sender_, Request& rq_) {
    native::RuntimeScope scope;
    nb::handle rcv = HandleOrNone(rcvID_);

    // Framework available: without an access point the framework is not connected.
    if (!FrameworkOpen(rq_)) {
        sender_ = _APXTaskRef{};
        return {};
    }
    Texts texts(lbl, clr);

    // Sender: the executable task of the calling thread, found once with its connection.
    SenderOf(rq_, sender_);
    const nb::object& sender = sender_.xtask;
    if (IsNone(sender)) {
        Warning(FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_014, texts.Request()));
        return {};
    }
    if (pufum::_IsSenderExternalQueueSupportMandatory() && !HasExternalQueue(sender)) {
        Error(EC::UE_00236, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_002, texts.Request()));
        return {};
    }
    // A sender found with its connection is one this framework drives: its identifier is the one
    // the look-up read from its badge.
    const bool bUidOfRef = sender_.conn && !IsNone(sender_.uid);
    const _MsgID senderID(bUidOfRef ? sender_.uid : Query(sender, Q::taskUID));
    texts.SetSender(senderID);
    nb::object receiver = nb::borrow(rcv);
    const bool bDCReceiver = xmsgid::Is(_MsgID(rcv), Predef::DontCare);
    const bool bDCLabel = xmsgid::Is(lbl, Predef::DontCare), bDCCluster = xmsgid::Is(clr, Predef::DontCare);

    // Anonymous addressing.
    if (bDCReceiver) {
        if (!pufum::_IsAnonymousAddressingEnabled()) {
            Error(EC::UE_00195, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_028, texts.Request(), Named(_MsgID(rcv))));
            return {};
        }
        if (bDCLabel && bDCCluster) {
            Error(EC::UE_00196,
                  FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_029, texts.Request(), Named(lbl), Named(clr), texts.Min()));
            return {};
        }
    }

    // The receiver: a don't-care receiver stays as it is (its header translates it), so that it
    // is never taken for the integer it stands for. One named by an exact integer (the common
    // form) is carried as its value from here to its look-up; any other form is read as it is and
    // ends as a task object with its identifier, or an identifier, or is refused.
    nb::object rTask;
    _APXTaskRef rFresh;                 // a receiver that the look-up found anew
    const KeptQueries* kept = nullptr;  // the sender's record's queries of the receiver, or nullptr
    std::optional<std::int64_t> uidNr;  // the receiver's identifier's value, as kept
    bool bLookedUp = false;             // the receiver task is the one the look-up answered
    const _APXTaskRef* rRef = &rFresh;  // the look-up's answer (empty for a task given as an object)
    std::optional<std::int64_t> rNr = bDCReceiver ? std::nullopt : ExactNr(_MsgID(receiver));
    if (!bDCReceiver) {
        if (!rNr) {
            if (!ReceiverOfOtherForm(receiver, rTask, rcv, bBroadcast_, texts)) return {};
            if (!rTask.is_valid()) rNr = ExactNr(_MsgID(receiver));
        }
        if (rNr == std::optional<std::int64_t>(0) || (!rNr && !rTask.is_valid() && IsZero(_MsgID(receiver)))) {
            receiver = senderID.object();
            rNr = ExactNr(senderID);
        }
        // A sender kept with its connection brings its identifier's value along (see SenderOf).
        const std::optional<std::int64_t> sNr =
            !rNr ? std::nullopt : (rq_.bSenderNr && bUidOfRef ? rq_.senderNr : ExactNr(senderID));
        const bool bSelf = rNr && sNr ? *rNr == *sNr : _MsgID(receiver).equals(senderID);
        if (!bBroadcast_ && bSelf && !pufum::_IsSelfExternalMessagingEnabled()) {
            Error(EC::UE_00200, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_031, texts.Request(), senderID.object()));
            return {};
        }
    }

    // The receiver task.
    if (bBroadcast_) {
        receiver = nb::borrow(xmsgid::Member(Predef::Broadcast));
    } else if (!bDCReceiver) {
        if (!rTask.is_valid()) {
            if (!(rNr ? _Marufe::IsValidTobsugID(*rNr) : _Marufe::IsValidTobsugID(receiver))) {
                Error(EC::UE_00202, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_017, texts.Request(), rcv));
                return {};
            }
            // The look-up's answer and `kept` may be the sender's record's own: they are read
            // before anything runs in Python again (see ReceiverOf).
            rRef = &ReceiverOf(rq_, receiver, rNr, kept, rFresh);
            rTask = rRef->xtask;
            bLookedUp = true;
        }
        if (IsNone(rTask)) {
            Error(EC::UE_00203, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_018, texts.Request(), rcv));
            return {};
        }
        TaskQueries rq(rTask, *rRef, kept);
        if (!rq.isReceiving()) {
            if (!pufum::ShutdownBegun())
                Error(EC::UE_00205, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_020, texts.Request(), rcv));
            return {};
        }
        if (!rq.HasExternalQueue()) {
            Error(EC::UE_00206, FormatText(G::eLogMsg_ZunMsgMgrImpl_TID_021, texts.Request(), rcv));
            return {};
        }
        receiver = rq.taskUID().object();
        uidNr = rq.KeptUIDNr();
    }
    const _MsgID receiverID(std::move(receiver));
    texts.SetReceiver(receiverID);

    // The header is validated with the badges of the sender and the receiver the request found,
    // where it found both (the sender is the calling task); the sender's record may keep it.
    const bool bPeers = rq_.senderBadge && rq_.receiverBadge && bLookedUp;
    // The request needs its badges no further: the header's peers take them over.
    const _DezezadHeader::Peers peers{std::move(rq_.senderBadge), std::move(rq_.receiverBadge)};
    SendRecord::HeaderKey key;
    const SendRecord::HeaderKey* hkey =
        bPeers && rq_.rec != nullptr && HeaderKeyOf(clr, lbl, bDCLabel, bDCCluster, receiverID, uidNr, peers, key)
            ? &key
            : nullptr;

    // Label and cluster: as they passed at the send whose header the record kept, while the
    // framework's state stands (the memberships and the configuration they read move the epoch).
    if (KeptHeader(rq_.rec, hkey) == nullptr && !LabelAndClusterOK(lbl, clr, bDCLabel, bDCCluster, bBroadcast_, rq_.rec)) {
        if (bBroadcast_) Error(EC::UE_00207, texts.WithIds(G::eLogMsg_ZunMsgMgrImpl_TID_027));
        else Error(EC::UE_00208, texts.WithIds(G::eLogMsg_ZunMsgMgrImpl_TID_022));
        return {};
    }

    // Payload, header, message.
    Built built;
    if (!PreparePayload(payload_, texts, built.payload)) return {};
    // The message holds its header as values: the header object is made only when asked for.
    auto message = [&](_PyOwned<_Fofufu>& out_) -> bool {
        _DezezadHeader::Values hv;
        if (!HeaderValues(rq_.rec, hkey, clr, lbl, receiverID, senderID, bPeers ? &peers : nullptr, hv)) return false;
        out_ = _Fofufu::CreateFromValues(_Dezezad::_GetNextUniqueNr(false), std::move(hv), built.payload.obj);
        return true;
    };
    // A receiver without room refuses the send before its message is built; the message is made
    // only for a report of that refusal that is put out (once), and released as a refused one is.
    Built forText;
    bool bTextMade = false;
    auto forReport = [&]() -> nb::object {
        if (!std::exchange(bTextMade, true) && !message(forText.message)) forText.message.reset();
        return forText.message.object();
    };
    // Handed on by reference: the function object then holds a pointer alone, made without an
    // allocation at every send (the maker is called only for a report of a refusal).
    if (RefusedForRoom(rq_, sender_, built.payload.obj, std::ref(forReport))) {
        // The payload stays the application's, as after any refused send.
        if (forText.message) forText.message->_ReleasePayload();
        rq_.bRefusedForRoom = true;
        return {};
    }
    if (!message(built.message)) return {};
    if (built.message->isValid() != std::optional<bool>(true)) return {};
    built.handedOn = true;
    return built.message;
}

}  // namespace

}  // namespace tarvikrte
