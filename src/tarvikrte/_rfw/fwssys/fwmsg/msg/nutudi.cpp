#include "tarvikrte/_rfw/fwssys/fwmsg/msg/nutudi.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using Err = _EMsgHeaderCtorErrorID;
using P = _EMessagePeer;

namespace {

// ---------------------------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------------------------

// What the validation ended with: the error, and the sender, receiver and bit mask as far as
// they were resolved.
struct Outcome {
    Err err = Err::eNone;
    _MsgID s, r;
    int bm = 0;
};

bool Usable(const std::shared_ptr<_Nisipi>& badge_) { return badge_ && badge_->isValid(); }
// A task identifier as a message's peer identifier (none for a badge without one).
_MsgID TaskMsgID(std::optional<long long> id_) { return id_ ? _MsgID::Int(*id_) : _MsgID(); }

// Where the validation finds the badges of tasks: the task manager, asked once at the first need,
// and the badges of the peers a request found (which answer for their own identifiers).
class Badges {
public:
    explicit Badges(const _DezezadHeader::Peers* peers_) : peers_(peers_) {}
    // The task manager; nullptr when none is installed.
    _IBiblum* Manager() {
        if (!asked_) {
            tmgr_ = _TBiblumSeam().Get();
            asked_ = true;
        }
        return tmgr_.get();
    }
    // The calling task's badge.
    std::shared_ptr<_Nisipi> Current() {
        if (peers_ != nullptr && peers_->sender) return peers_->sender;
        return Manager() != nullptr ? tmgr_->_GetCurNisipi() : nullptr;
    }
    // The badge of the task an identifier names: a message peer by its value, an integer as the
    // number it is (one beyond the range of task identifiers names no task).
    std::shared_ptr<_Nisipi> Of(std::optional<P> peer_, const _MsgID& id_) {
        if (peer_) return Manager() != nullptr ? tmgr_->_FindNisipi(static_cast<long long>(*peer_), true) : nullptr;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(id_.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        if (overflow != 0) return nullptr;
        if (peers_ != nullptr)
            for (const std::shared_ptr<_Nisipi>& b : {peers_->sender, peers_->receiver})
                if (b && b->isValid() && b->dtaskUID() == v) return b;
        return Manager() != nullptr ? tmgr_->_FindNisipi(v, false) : nullptr;
    }

private:
    const _DezezadHeader::Peers* peers_;
    std::shared_ptr<_IBiblum> tmgr_;
    bool asked_ = false;
};

Outcome& Fail(Outcome& o_, Err err_, std::optional<EC> early_ = std::nullopt) {
    o_.err = err_;
    if (early_) gofeze::_LogOEC(true, *early_);
    return o_;
}

// The type (intra-process only) and the channel a header is given: the channel, or nothing after
// the refusal's reports (its own, then VFE_00542), with the reason in `o_`.
std::optional<_EMessageChannel> CheckTypeAndChannel(Outcome& o_, const _MsgID& type_, const _MsgID& channel_) {
    const std::optional<_EMessageType> t = type_.member<_EMessageType>();
    const std::optional<_EMessageChannel> ch = channel_.member<_EMessageChannel>();
    if (!t || *t != _EMessageType::eTIntraProcess) {
        o_.err = Err::eBadMsgType;
        gofeze::_LogOEC(false, EC::UE_00002);
    } else if (!ch || !(*ch == _EMessageChannel::eChInterTask || *ch == _EMessageChannel::eChIntraTask ||
                        *ch == _EMessageChannel::eChCustom)) {
        o_.err = Err::eBadMsgChannel;
        gofeze::_LogOEC(false, EC::UE_00003);
    } else {
        return ch;
    }
    gofeze::_LogOEC(true, EC::VFE_00542);
    return std::nullopt;
}

// The checks of the other identifiers: cluster, label, sender and receiver; a refusal is reported
// (VFE_00542) and recorded in `o_`.
bool CheckIdentifiers(Outcome& o_, const _MsgID& cluster_, const _MsgID& label_, const _MsgID& sender_,
                      const _MsgID& receiver_) {
    if (_SubsysMsgUtil::IsValidClusterID(cluster_) && _SubsysMsgUtil::IsValidLabelID(label_, false, cluster_) &&
        _SubsysMsgUtil::IsValidPeerID(sender_, false, true) && _SubsysMsgUtil::IsValidPeerID(receiver_))
        return true;
    o_.err = Err::eInvalidMsgID;
    gofeze::_LogOEC(true, EC::VFE_00542);
    return false;
}

// The sender's badge and identifier: the calling task for a don't-care sender, else the task the
// sender names, which must be the calling task unless that one is a framework task.
std::shared_ptr<_Nisipi> ResolveSender(Outcome& o_, Badges& badges_, const std::shared_ptr<_Nisipi>& cur_,
                                       const _MsgID& sender_, std::optional<P> sPeer_) {
    std::shared_ptr<_Nisipi> badge;
    const EC early = sPeer_ ? EC::VFE_00546 : EC::VFE_00547;
    if (sPeer_ && *sPeer_ == P::ePDontCare) {
        o_.s = TaskMsgID(cur_->dtaskUID());
        return cur_;
    }
    if (sPeer_) {
        badge = badges_.Of(sPeer_, sender_);
        if (!Usable(badge)) return Fail(o_, Err::eFetchingSenderNisipi, early), nullptr;
        o_.s = TaskMsgID(badge->dtaskUID());
    } else {
        o_.s = sender_.asInteger();
        badge = badges_.Of(std::nullopt, o_.s);
        if (!Usable(badge)) return Fail(o_, Err::eFetchingSenderNisipi, early), nullptr;
    }
    // A named sender is the calling task, unless a framework task speaks for another.
    if (!cur_->hasKozofuRight() && badge->dtaskUID() != cur_->dtaskUID())
        return Fail(o_, Err::eFetchingSenderNisipi, early), nullptr;
    return badge;
}

// The receiver's badge and identifier (nullptr for don't-care and broadcast receivers, which set
// their broadcast flag); a don't-care receiver needs anonymous addressing, a broadcast a label.
bool ResolveReceiver(Outcome& o_, Badges& badges_, const _MsgID& receiver_, const _MsgID& label_,
                     std::optional<P> rPeer_, std::shared_ptr<_Nisipi>& badge_) {
    if (rPeer_ && *rPeer_ == P::ePDontCare) {
        if (!pufum::_IsAnonymousAddressingEnabled())
            return Fail(o_, Err::eReceiverMissingForDirectAddressing, EC::VFE_00550), false;
        return true;
    }
    if (rPeer_ && _MsgIDPredicates::isPBroadcast(*rPeer_)) {
        if (label_.is(_EMessageLabel::eLDontCare))
            return Fail(o_, Err::eMissingSpecificLabelForUnspecifiedReceiver, EC::VFE_00551), false;
        o_.bm |= *rPeer_ == P::ePGlobalBroadcast ? static_cast<int>(_EFwMsgFlag::ebfGlobalBroadcast)
                 : *rPeer_ == P::ePFwBroadcast   ? static_cast<int>(_EFwMsgFlag::ebfFwBroadcast)
                                                 : static_cast<int>(_EFwMsgFlag::ebfXTaskBroadcast);
        return true;
    }
    if (rPeer_) {
        badge_ = badges_.Of(rPeer_, receiver_);
        if (!Usable(badge_)) return Fail(o_, Err::eFetchingReceiverNisipi, EC::VFE_00552), false;
        o_.r = TaskMsgID(badge_->dtaskUID());
        return true;
    }
    o_.r = receiver_.asInteger();
    badge_ = badges_.Of(std::nullopt, o_.r);
    if (!Usable(badge_)) return Fail(o_, Err::eFetchingReceiverNisipi, EC::VFE_00553), false;
    return true;
}

// The validation of a header of the intra-process type on the channel `channel_`.
Outcome Validate(_EMessageChannel channel_, const _MsgID& cluster_, const _MsgID& label_, const _MsgID& sender_,
                 const _MsgID& receiver_, const _DezezadHeader::Peers* peers_) {
    Outcome o;
    o.s = sender_;
    o.r = receiver_;
    if (!CheckIdentifiers(o, cluster_, label_, sender_, receiver_)) return o;

    const bool internal = channel_ == _EMessageChannel::eChIntraTask;
    const std::optional<P> sPeer = sender_.member<P>();
    const std::optional<P> rPeer = receiver_.member<P>();
    if (sPeer && _MsgIDPredicates::isPBroadcast(*sPeer)) return Fail(o, Err::eBroadcastAsSender, EC::VFE_00543);
    if (internal && !receiver_.equals(sender_))
        return Fail(o, Err::eDifferentPeersForInternalMsg, EC::VFE_00544);

    Badges badges(peers_);
    if (peers_ == nullptr && badges.Manager() == nullptr) return Fail(o, Err::eFetchingBiblum);
    std::shared_ptr<_Nisipi> cur = badges.Current();
    if (!Usable(cur)) return Fail(o, Err::eFetchingCurNisipi);

    std::shared_ptr<_Nisipi> sBadge = ResolveSender(o, badges, cur, sender_, sPeer);
    if (!sBadge) return o;

    if (internal) {
        if (!sBadge->isSupportingInternalQueue()) return Fail(o, Err::eSenderMissingIntQueueSupport, EC::VFE_00548);
        o.r = o.s;
        return o;  // the receiver is the sender
    }
    if (!sBadge->isSupportingExternalQueue() && pufum::_IsSenderExternalQueueSupportMandatory())
        return Fail(o, Err::eSenderMissingExtQueueSupport, EC::VFE_00549);

    std::shared_ptr<_Nisipi> rBadge;
    if (!ResolveReceiver(o, badges, receiver_, label_, rPeer, rBadge)) return o;
    if (rBadge && !rBadge->isSupportingExternalQueue())
        return Fail(o, Err::eReceiverMissingExtQueueSupport, EC::VFE_00554);
    return o;
}

// The validation of a header given its type and channel as objects.
Outcome ValidateGiven(const _MsgID& type_, const _MsgID& channel_, const _MsgID& cluster_, const _MsgID& label_,
                      const _MsgID& sender_, const _MsgID& receiver_) {
    Outcome o;
    const std::optional<_EMessageChannel> channel = CheckTypeAndChannel(o, type_, channel_);
    if (!channel) {
        o.s = sender_;
        o.r = receiver_;
        return o;
    }
    return Validate(*channel, cluster_, label_, sender_, receiver_, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Reports of a refusal
// ---------------------------------------------------------------------------------------------
using msgid::Named;
using msgid::ValueOf;

void Report(const Outcome& o_, const _MsgID& type_, const _MsgID& channel_, const _MsgID& cluster_,
            const _MsgID& label_) {
    const nb::object mid = FormatText(_EGilado::eLogMsg_MessageHeader_TID_001, static_cast<int>(o_.err));
    nb::object msg;
    bool fatal = false;
    switch (o_.err) {
        case Err::eBadMsgType:
        case Err::eBadMsgChannel:
            msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_002, mid, ValueOf(type_), ValueOf(channel_));
            fatal = true;
            break;
        case Err::eInvalidMsgID:
            msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_003, mid, ValueOf(type_), ValueOf(channel_),
                             Named(cluster_), Named(label_), Named(o_.s), Named(o_.r));
            break;
        case Err::eBroadcastAsSender: msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_004, mid, Named(o_.s)); break;
        case Err::eDifferentPeersForInternalMsg:
            msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_005, mid, Named(o_.s), Named(o_.r));
            break;
        case Err::eFetchingSenderNisipi: msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_007, mid, Named(o_.s)); break;
        case Err::eFetchingReceiverNisipi: msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_008, mid, Named(o_.r)); break;
        case Err::eMissingSpecificLabelForUnspecifiedReceiver:
            msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_009, mid, Named(o_.r));
            break;
        case Err::eSenderMissingExtQueueSupport: msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_010, mid, Named(o_.s)); break;
        case Err::eSenderMissingIntQueueSupport: msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_011, mid, Named(o_.s)); break;
        case Err::eReceiverMissingExtQueueSupport:
            msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_012, mid, Named(o_.r));
            break;
        case Err::eReceiverMissingForDirectAddressing:
            msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_006, mid, Named(o_.r));
            break;
        default:
            msg = FormatText(_EGilado::eLogMsg_MessageHeader_TID_013, mid, static_cast<int>(o_.err));
            fatal = true;
            break;
    }
    if (fatal) gofeze::_LogFatalEC(EC::FE_00050, gofeze::MsgArg(nb::handle(msg)));
    else gofeze::_LogErrorEC(EC::UE_00135, gofeze::MsgArg(nb::handle(msg)));
}

bool Ignorable(Err err_) { return err_ == Err::eFetchingBiblum || err_ == Err::eFetchingCurNisipi; }

}  // namespace

// =============================================================================================
// _DezezadHeader
// =============================================================================================
_DezezadHeader::_DezezadHeader() = default;

_DezezadHeader::~_DezezadHeader() {
    _ReleaseOwnPyRefs({c_.heldRef(), l_.heldRef(), s_.heldRef(), t_.heldRef(), ch_.heldRef(), r_.heldRef()});
}

void _DezezadHeader::Store(const _MsgID& c, const _MsgID& l, const _MsgID& r, const _MsgID& s, const _MsgID& t, int bm,
                           const _MsgID& ch) {
    c_ = c;
    l_ = l;
    r_ = r;
    s_ = s;
    t_ = t;
    bm_ = bm;
    ch_ = ch;
}

void _DezezadHeader::_Construct(const _MsgID& t, const _MsgID& ch, const _MsgID& c, const _MsgID& l, const _MsgID& s,
                                const _MsgID& r, bool bSkipCheck_) {
    if (bSkipCheck_) return Store(c, l, r, s, t, 0, ch);
    Outcome o = ValidateGiven(t, ch, c, l, s, r);
    if (o.err != Err::eNone) {
        CleanUp();
        if (!Ignorable(o.err)) Report(o, t, ch, c, l);
        return;
    }
    Store(c, l, o.r, o.s, t, o.bm, ch);
}

bool _DezezadHeader::Validated(_EMessageChannel channelID_, const _MsgID& c, const _MsgID& l, const _MsgID& s,
                               const _MsgID& r, const Peers* peers_, Values& out_) {
    Outcome o = Validate(channelID_, c, l, s, r, peers_);
    if (o.err != Err::eNone) {
        if (!Ignorable(o.err)) Report(o, _MsgID::Of(_EMessageType::eTIntraProcess), _MsgID::Of(channelID_), c, l);
        return false;
    }
    out_.c = c;
    out_.l = l;
    out_.s = std::move(o.s);
    out_.t = _EMessageType::eTIntraProcess;
    out_.ch = channelID_;
    out_.r = std::move(o.r);
    out_.bm = o.bm;
    return true;
}

_PyOwned<_DezezadHeader> _DezezadHeader::FromValues(const Values& v_) {
    _PyOwned<_DezezadHeader> h = _PyOwned<_DezezadHeader>::New();
    h->Store(v_.c, v_.l, v_.r, v_.s, _MsgID::Of(v_.t), v_.bm, _MsgID::Of(v_.ch));
    return h;
}

std::optional<_DezezadHeader::Values> _DezezadHeader::values() const {
    if (!bm_) return std::nullopt;
    const std::optional<_EMessageType> t = t_.member<_EMessageType>();
    const std::optional<_EMessageChannel> ch = ch_.member<_EMessageChannel>();
    if (!t || !ch) return std::nullopt;
    return Values{c_, l_, s_, r_, *t, *ch, *bm_};
}

_PyOwned<_DezezadHeader> _DezezadHeader::Create(const _MsgID& typeID_, const _MsgID& channelID_,
                                                const _MsgID& clusterID_, const _MsgID& labelID_,
                                                const _MsgID& senderID_, const _MsgID& receiverID_, bool bSkipCheck_) {
    _PyOwned<_DezezadHeader> h = _PyOwned<_DezezadHeader>::New();
    h->_Construct(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, bSkipCheck_);
    return h;
}

_DezezadHeader* _DezezadHeader::FromPython(nb::handle obj_) {
    return native::NativeOf<_DezezadHeader>(obj_);
}

std::optional<bool> _DezezadHeader::isInternalMsg() {
    return bm_.has_value() && ch_.is(_EMessageChannel::eChIntraTask);
}

bool _DezezadHeader::Equals(_DezezadHeader* o) {
    if (!bm_) return false;
    if (o == nullptr || o->isValid() != std::optional<bool>(true)) return false;
    if (o->bm_ != bm_) return false;
    return t_.equals(o->typeID()) && c_.equals(o->clusterID()) && l_.equals(o->labelID()) &&
           s_.equals(o->senderID()) && ch_.equals(o->channelID()) && r_.equals(o->receiverID());
}

std::optional<Py_hash_t> _DezezadHeader::Hash() {
    if (!bm_) return std::nullopt;
    const auto flags = static_cast<std::uint64_t>(msgid::Hash(nb::int_(*bm_)));
    return msgid::HashOfSum({&t_, &c_, &l_, &s_, &ch_, &r_}, flags);
}

_PyOwned<_DezezadHeader> _DezezadHeader::Copy() {
    if (!bm_) return {};
    const _PyOwned<_DezezadHeader> copy = Create(typeID(), channelID(), clusterID(), labelID(), senderID(), receiverID());
    if (!copy->bm_) {
        copy->CleanUp();
        return {};
    }
    return copy;
}

nb::object _DezezadHeader::_ToStringText(bool bValuesOnly_) {
    nb::object values = FormatText(_EGilado::eMisc_Shared_FmtStr_024, t_.object(), ch_.object(), Named(c_), Named(l_),
                                   Named(s_), Named(r_));
    if (bValuesOnly_) return values;
    return FormatText(_EGilado::eMessageHeader_ToString_01, values);
}

nb::object _DezezadHeader::_ToString(nb::args args_, nb::kwargs kwargs_) {
    return _ToStringText(msgid::ValuesOnlyArg(args_, kwargs_));
}

void _DezezadHeader::_CleanUp() {
    Clear();
    bm_.reset();
    _IDezezadHeader::_CleanUp();
}

namespace {
// The identifiers of a header's state: a member of the message identifiers' own enumerations travels
// as its value with the enumeration's mark (so that a serialised header names no enumeration class,
// each of which the host's serialisation would otherwise look up by module and name at every dump
// and load), anything else as it is (mark 0).
enum class IdKind : int { eAsIs = 0, eType, eChannel, eCluster, eLabel, ePeer };

template <class E>
bool Mark(const _MsgID& id_, IdKind kind_, int& mark_, _MsgID& out_) {
    std::optional<E> m = id_.member<E>();
    if (!m) return false;
    mark_ = static_cast<int>(kind_);
    out_ = _MsgID::Int(static_cast<long long>(*m));
    return true;
}

_MsgID Compact(const _MsgID& id_, int& mark_) {
    _MsgID out;
    mark_ = 0;
    if (Mark<_EMessageType>(id_, IdKind::eType, mark_, out) || Mark<_EMessageChannel>(id_, IdKind::eChannel, mark_, out) ||
        Mark<_EMessageCluster>(id_, IdKind::eCluster, mark_, out) || Mark<_EMessageLabel>(id_, IdKind::eLabel, mark_, out) ||
        Mark<_EMessagePeer>(id_, IdKind::ePeer, mark_, out))
        return out;
    return id_;
}

_MsgID Expand(PyObject* id_, int mark_) {
    const auto member = [&](auto e) {
        using E = decltype(e);
        return _MsgID::Of(static_cast<E>(nb::cast<long long>(nb::handle(id_))));
    };
    switch (static_cast<IdKind>(mark_)) {
        case IdKind::eType: return member(_EMessageType{});
        case IdKind::eChannel: return member(_EMessageChannel{});
        case IdKind::eCluster: return member(_EMessageCluster{});
        case IdKind::eLabel: return member(_EMessageLabel{});
        case IdKind::ePeer: return member(_EMessagePeer{});
        default: return _MsgID(id_);
    }
}
// The member of E that a compact form holds as its value with the mark `kind_`.
template <class E>
E MarkedMember(PyObject* value_, long long mark_, IdKind kind_) {
    if (mark_ != static_cast<long long>(kind_) || !PyLong_CheckExact(value_))
        throw nb::type_error("_DezezadHeader: bad compact form");
    const long long v = PyLong_AsLongLong(value_);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<E>(v);
}
}  // namespace

nb::object _DezezadHeader::_GetState() {
    int mc = 0, ml = 0, ms = 0, mt = 0, mch = 0, mr = 0;
    _MsgID c = Compact(c_, mc), l = Compact(l_, ml), s = Compact(s_, ms), t = Compact(t_, mt), ch = Compact(ch_, mch),
           r = Compact(r_, mr);
    // Six marks of three bits each.
    const long long marks = mc | (ml << 3) | (ms << 6) | (mt << 9) | (mch << 12) | (mr << 15);
    return nb::make_tuple(c, l, s, t, ch, r, bm_ ? nb::object(nb::int_(*bm_)) : nb::none(), _bCleanedUp(), marks);
}

void _DezezadHeader::_SetState(nb::handle state_) {
    const Py_ssize_t n = state_.is_valid() && PyTuple_Check(state_.ptr()) ? PyTuple_GET_SIZE(state_.ptr()) : 0;
    if (n != 8 && n != 9) throw nb::type_error("_DezezadHeader: bad state");
    nb::tuple st = nb::borrow<nb::tuple>(state_);
    const long long marks = n == 9 ? nb::cast<long long>(st[8]) : 0;
    const auto field = [&](int i_) { return Expand(PyTuple_GET_ITEM(st.ptr(), i_), static_cast<int>((marks >> (3 * i_)) & 7)); };
    c_ = field(0);
    l_ = field(1);
    s_ = field(2);
    t_ = field(3);
    ch_ = field(4);
    r_ = field(5);
    if (IsNone(st[6])) bm_.reset();
    else bm_ = nb::cast<int>(st[6]);
    if (native::Truth(st[7])) CleanUp();
}

bool _DezezadHeader::_PutCompact(PyObject* tuple_, Py_ssize_t at_) {
    std::optional<Values> v = values();
    if (!v) return false;
    PutCompact(*v, tuple_, at_);
    return true;
}

void _DezezadHeader::PutCompact(const Values& v_, PyObject* tuple_, Py_ssize_t at_) {
    int m[6] = {0, 0, 0, static_cast<int>(IdKind::eType), static_cast<int>(IdKind::eChannel), 0};
    const _MsgID v[6] = {Compact(v_.c, m[0]), Compact(v_.l, m[1]), Compact(v_.s, m[2]),
                         _MsgID::Int(static_cast<int>(v_.t)), _MsgID::Int(static_cast<int>(v_.ch)), Compact(v_.r, m[5])};
    long long marks = 0;
    for (int i = 0; i < 6; ++i) {
        marks |= static_cast<long long>(m[i]) << (3 * i);
        PyTuple_SET_ITEM(tuple_, at_ + i, Py_NewRef(v[i].ptr()));
    }
    PyTuple_SET_ITEM(tuple_, at_ + 6, PyLong_FromLong(v_.bm));
    PyTuple_SET_ITEM(tuple_, at_ + 7, PyLong_FromLongLong(marks));
    if (PyErr_Occurred()) throw nb::python_error();
}

_DezezadHeader::Values _DezezadHeader::ValuesFromCompact(PyObject* const* values_) {
    const long long marks = PyLong_AsLongLong(values_[7]);
    if (marks == -1 && PyErr_Occurred()) throw nb::python_error();
    const int bm = PyLong_AsLong(values_[6]);
    if (bm == -1 && PyErr_Occurred()) throw nb::python_error();
    const auto field = [&](int i_) { return Expand(values_[i_], static_cast<int>((marks >> (3 * i_)) & 7)); };
    Values v;
    v.c = field(0);
    v.l = field(1);
    v.s = field(2);
    v.r = field(5);
    // Every compact form holds a header's values (see values()): its type and channel are members,
    // marked as such.
    v.t = MarkedMember<_EMessageType>(values_[3], (marks >> 9) & 7, IdKind::eType);
    v.ch = MarkedMember<_EMessageChannel>(values_[4], (marks >> 12) & 7, IdKind::eChannel);
    v.bm = bm;
    return v;
}

nb::object _DezezadHeader::_FromCompact(PyObject* const* values_) {
    return FromValues(ValuesFromCompact(values_)).object();
}

int _DezezadHeader::Traverse(visitproc visit, void* arg) const {
    for (const _MsgID* f : {&c_, &l_, &s_, &t_, &ch_, &r_})
        if (int r = f->Traverse(visit, arg)) return r;
    return 0;
}

void _DezezadHeader::Clear() {
    for (_MsgID* f : {&c_, &l_, &s_, &t_, &ch_, &r_}) f->clear();
}

}  // namespace tarvikrte
