#include "tarvikrte/_rfw/fwssys/fwmsg/disp/meber.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using Err = _EDFCtorErrID;
using P = _EMessagePeer;

namespace {

// The first stage: type, channel, internal filter, identifiers.
Err FirstStage(const _MsgID& t_, const _MsgID& ch_, const _MsgID& c_, const _MsgID& l_, const _MsgID& s_,
               const _MsgID& r_) {
    Err err = Err::eNone;
    const std::optional<_EMessageChannel> ch = ch_.member<_EMessageChannel>();
    bool ok = true;
    if (!t_.is(_EMessageType::eTIntraProcess)) {
        err = Err::eBadMsgType;
        gofeze::_LogOEC(false, EC::UE_00148);
        ok = false;
    } else if (!ch || !(*ch == _EMessageChannel::eChInterTask || *ch == _EMessageChannel::eChIntraTask ||
                        *ch == _EMessageChannel::eChCustom)) {
        err = Err::eBadMsgChannel;
        gofeze::_LogOEC(false, EC::UE_00149);
        ok = false;
    } else if (*ch == _EMessageChannel::eChIntraTask && !r_.equals(s_)) {
        err = Err::eBadInternalMsgFilter;
        gofeze::_LogOEC(true, EC::VFE_00522);
        ok = false;
    } else {
        ok = _SubsysMsgUtil::IsValidClusterID(c_) && _SubsysMsgUtil::IsValidLabelID(l_, false, c_) &&
             _SubsysMsgUtil::IsValidPeerID(s_, false, true) && _SubsysMsgUtil::IsValidPeerID(r_);
    }
    if (ok) return Err::eNone;
    if (err == Err::eNone) err = Err::eInvalidParams;
    gofeze::_LogOEC(true, EC::VFE_00523);
    return err;
}

// The second stage: broadcast coding, default filter.
Err SecondStage(const _MsgID& c_, const _MsgID& l_, const _MsgID& s_, const _MsgID& r_, bool bDefault_) {
    const std::optional<P> r = r_.member<P>();
    if (r && _MsgIDPredicates::isPBroadcast(*r)) {
        if (pufum::_IsNegativeDispatchFiltersEnabled()) return Err::eNone;
        gofeze::_LogOEC(false, EC::VUE_00039);
        return Err::eCodingMismatchBroadcastDispatchFilter;
    }
    if (!bDefault_) return Err::eNone;
    if (c_.is(_EMessageCluster::eCDontCare) && l_.is(_EMessageLabel::eLDontCare) && s_.is(P::ePDontCare) && !r &&
        r_.isInt())
        return Err::eNone;
    gofeze::_LogOEC(false, EC::VUE_00040);
    return Err::eBadDefaultDispatchFilter;
}

using msgid::Named;
using msgid::ValueOf;

void Report(Err err_, const _MsgID& t_, const _MsgID& ch_, const _MsgID& c_, const _MsgID& l_, const _MsgID& s_,
            const _MsgID& r_) {
    const nb::object part = FormatText(_EGilado::eLogMsg_DispatchFilter_TID_001, static_cast<int>(err_));
    nb::object msg;
    bool fatal = false;
    switch (err_) {
        case Err::eBadMsgType:
        case Err::eBadMsgChannel:
            msg = FormatText(_EGilado::eLogMsg_DispatchFilter_TID_002, part, ValueOf(t_), ValueOf(ch_));
            fatal = true;
            break;
        case Err::eInvalidParams:
            msg = FormatText(_EGilado::eLogMsg_DispatchFilter_TID_003, part, ValueOf(t_), ValueOf(ch_), Named(c_),
                             Named(l_), Named(s_), Named(r_));
            break;
        case Err::eBadInternalMsgFilter:
            msg = FormatText(_EGilado::eLogMsg_DispatchFilter_TID_004, part, ValueOf(ch_), Named(s_), Named(r_));
            fatal = true;
            break;
        case Err::eBadDefaultDispatchFilter:
            msg = FormatText(_EGilado::eLogMsg_DispatchFilter_TID_005, part, Named(c_), Named(l_), Named(s_), Named(r_));
            break;
        case Err::eCodingMismatchBroadcastDispatchFilter:
            msg = FormatText(_EGilado::eLogMsg_DispatchFilter_TID_006, part, Named(c_), Named(l_), Named(s_), Named(r_));
            break;
        default:
            msg = FormatText(_EGilado::eLogMsg_DispatchFilter_TID_007, part, static_cast<int>(err_));
            fatal = true;
            break;
    }
    if (fatal) gofeze::_LogFatalEC(EC::FE_00031, gofeze::MsgArg(nb::handle(msg)));
    else gofeze::_LogErrorEC(EC::UE_00120, gofeze::MsgArg(nb::handle(msg)));
}

template <class E>
_MsgID OrDefault(const _MsgID& id_, E dflt_) {
    return id_.isNone() ? _MsgID::Of(dflt_) : id_;
}

_PyOwned<_DispatchFilter> Factory(const _MsgID& t_, const _MsgID& ch_, const _MsgID& c_, const _MsgID& l_,
                                  const _MsgID& s_, const _MsgID& r_, bool bDefault_) {
    if (pufum::_IsSubsysMsgDisabled()) return {};
    const _PyOwned<_DispatchFilter> f = _DispatchFilter::Create(OrDefault(t_, _EMessageType::eTIntraProcess),
                                           OrDefault(ch_, _EMessageChannel::eChInterTask),
                                           OrDefault(c_, _EMessageCluster::eCDontCare),
                                           OrDefault(l_, _EMessageLabel::eLDontCare), OrDefault(s_, P::ePDontCare),
                                           OrDefault(r_, P::ePDontCare), bDefault_);
    return f->isValid() ? f : _PyOwned<_DispatchFilter>();
}

bool Receiver(const _MsgID& r_, bool (*pred_)(P)) {
    const std::optional<P> r = r_.member<P>();
    return r && pred_(*r);
}

}  // namespace

_DispatchFilter::_DispatchFilter() = default;

_DispatchFilter::~_DispatchFilter() {
    _ReleaseOwnPyRefs(
        {c_.heldRef(), l_.heldRef(), r_.heldRef(), s_.heldRef(), t_.heldRef(), ch_.heldRef(), &bD_});
}

void _DispatchFilter::Store(const _MsgID& t, const _MsgID& c, const _MsgID& l, const _MsgID& s, const _MsgID& ch,
                            const _MsgID& r, nb::handle bD) {
    t_ = t;
    c_ = c;
    l_ = l;
    s_ = s;
    ch_ = ch;
    r_ = r;
    bD_ = nb::borrow(bD);
    bDefault_ = native::Truth(bD_);
    dc_.type = t_.is(_EMessageType::eTDontCare);
    dc_.channel = ch_.is(_EMessageChannel::eChDontCare);
    dc_.cluster = c_.isDontCare(_EMessageCluster::eCDontCare);
    dc_.label = l_.isDontCare(_EMessageLabel::eLDontCare);
    dc_.sender = s_.isDontCare(P::ePDontCare);
    dc_.receiver = r_.isDontCare(P::ePDontCare);
}

void _DispatchFilter::_Construct(const _MsgID& t, const _MsgID& ch, const _MsgID& c, const _MsgID& l, const _MsgID& s,
                                 const _MsgID& r, nb::handle bDefaultFilter_) {
    if (pufum::_IsSubsysMsgDisabled()) return;
    nb::handle bD = HandleOrNone(bDefaultFilter_);
    Err err = FirstStage(t, ch, c, l, s, r);
    if (err == Err::eNone) err = SecondStage(c, l, s, r, native::Truth(bD));
    if (err == Err::eNone) return Store(t, c, l, s, ch, r, bD);
    CleanUp();
    Report(err, t, ch, c, l, s, r);
}

_PyOwned<_DispatchFilter> _DispatchFilter::Create(const _MsgID& typeID_, const _MsgID& channelID_, const _MsgID& clusterID_,
                                   const _MsgID& labelID_, const _MsgID& senderID_, const _MsgID& receiverID_,
                                   bool bDefaultFilter_) {
    _PyOwned<_DispatchFilter> f = _PyOwned<_DispatchFilter>::New();
    f->_Construct(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, nb::bool_(bDefaultFilter_));
    return f;
}

_PyOwned<_DispatchFilter> _DispatchFilter::CreateDispatchFilter(const _MsgID& typeID_, const _MsgID& channelID_,
                                                                const _MsgID& clusterID_, const _MsgID& labelID_,
                                                                const _MsgID& senderID_, const _MsgID& receiverID_) {
    return Factory(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, false);
}

_PyOwned<_DispatchFilter> _DispatchFilter::_CreateDefaultDispatchFilter(const _MsgID& typeID_, const _MsgID& channelID_,
                                                                        const _MsgID& clusterID_, const _MsgID& labelID_,
                                                                        const _MsgID& senderID_,
                                                                        const _MsgID& receiverID_) {
    return Factory(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, true);
}

// Every field of a task's default filter is one of the framework's own constants (intra-process,
// inter-task, don't-care cluster, label and sender) but the receiver, the task's own identifier,
// which the task manager gave it (a valid task identifier): the two stages of _Construct, which
// exist for the identifiers an application passes, cannot refuse it and report nothing for it.
// The filter is stored as _CreateDefaultDispatchFilter would store it (the same objects, the same
// default flag), so it equals, hashes and prints as that one does. The messaging switch is not
// asked again: the caller asked it just before (see meber.hpp). The facts Store reads off the
// fields are those of the constants (the type and the channel are named, the cluster, the label
// and the sender don't care, the flag is true); only the receiver's is read.
_PyOwned<_DispatchFilter> _DispatchFilter::_NewTaskDefault(long long taskID_) {
    _PyOwned<_DispatchFilter> p = _PyOwned<_DispatchFilter>::New();
    _DispatchFilter& f = *p;
    f.t_ = _MsgID::Of(_EMessageType::eTIntraProcess);
    f.c_ = _MsgID::Of(_EMessageCluster::eCDontCare);
    f.l_ = _MsgID::Of(_EMessageLabel::eLDontCare);
    f.s_ = _MsgID::Of(P::ePDontCare);
    f.ch_ = _MsgID::Of(_EMessageChannel::eChInterTask);
    f.r_ = _MsgID::Int(taskID_);
    f.bD_ = nb::borrow(Py_True);
    f.bDefault_ = true;
    f.dc_ = DontCare{.type = false, .channel = false, .cluster = true, .label = true, .sender = true,
                     .receiver = f.r_.isDontCare(P::ePDontCare)};
    return p;
}

_DispatchFilter* _DispatchFilter::FromPython(nb::handle obj_) {
    return native::NativeOf<_DispatchFilter>(obj_);
}

bool _DispatchFilter::isInternalMessageFilter() const {
    return isValid() && ch_.is(_EMessageChannel::eChIntraTask);
}
bool _DispatchFilter::isExternalMessageFilter() const {
    return isValid() && ch_.is(_EMessageChannel::eChInterTask);
}
bool _DispatchFilter::isCustomMessageFilter() const {
    return isValid() && ch_.is(_EMessageChannel::eChCustom);
}
bool _DispatchFilter::isBroadcastFilter() const { return isValid() && Receiver(r_, &_MsgIDPredicates::isPBroadcast); }
bool _DispatchFilter::isGlobalBroadcastFilter() const {
    return isValid() && Receiver(r_, [](P p) { return p == P::ePGlobalBroadcast; });
}
bool _DispatchFilter::isFwBroadcastFilter() const {
    return isValid() && Receiver(r_, [](P p) { return p == P::ePFwBroadcast; });
}
bool _DispatchFilter::isXTaskBroadcastFilter() const {
    return isValid() && Receiver(r_, [](P p) { return p == P::ePXTaskBroadcast; });
}

bool _DispatchFilter::Equals(const _DispatchFilter& o_) const {
    if (!isValid() || !o_.isValid()) return false;
    return t_.equals(o_.t_) && c_.equals(o_.c_) && l_.equals(o_.l_) && s_.equals(o_.s_) && ch_.equals(o_.ch_) &&
           r_.equals(o_.r_) && msgid::Equal(bD_, o_.bD_);
}

std::optional<Py_hash_t> _DispatchFilter::Hash() const {
    if (!isValid()) return std::nullopt;
    // The flag's hash counts in the same sum (the order of its terms does not matter).
    return msgid::HashOfSum({&t_, &c_, &l_, &s_, &ch_, &r_}, static_cast<std::uint64_t>(msgid::Hash(bD_)));
}

_PyOwned<_DispatchFilter> _DispatchFilter::Clone() const {
    if (!isValid()) return {};
    const _PyOwned<_DispatchFilter> copy = Create(t_, ch_, c_, l_, s_, r_, false);
    return copy->isValid() ? copy : _PyOwned<_DispatchFilter>();
}

nb::object _DispatchFilter::_ToStringText(bool bValuesOnly_) const {
    nb::object values = FormatText(_EGilado::eMisc_Shared_FmtStr_026, Named(c_), Named(l_), Named(s_), Named(r_));
    if (bValuesOnly_) return values;
    return FormatText(_EGilado::eMessageFilter_ToString_01, values);
}

nb::object _DispatchFilter::_ToString(nb::args args_, nb::kwargs kwargs_) {
    return _ToStringText(msgid::ValuesOnlyArg(args_, kwargs_));
}

void _DispatchFilter::_CleanUp() { Clear(); }

int _DispatchFilter::Traverse(visitproc visit, void* arg) const {
    for (const _MsgID* f : {&c_, &l_, &r_, &s_, &t_, &ch_})
        if (int res = f->Traverse(visit, arg)) return res;
    Py_VISIT(bD_.ptr());
    return 0;
}

void _DispatchFilter::Clear() {
    for (_MsgID* f : {&c_, &l_, &r_, &s_, &t_, &ch_}) f->clear();
    bD_ = nb::none();
    bDefault_ = false;
    dc_ = DontCare{};
}

}  // namespace tarvikrte
