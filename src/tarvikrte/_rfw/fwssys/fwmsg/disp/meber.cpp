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
Err FirstStage(nb::handle t_, nb::handle ch_, nb::handle c_, nb::handle l_, nb::handle s_, nb::handle r_) {
    Err err = Err::eNone;
    const std::optional<_EMessageChannel> ch = msgid::MemberOf<_EMessageChannel>(ch_);
    bool ok = true;
    if (!msgid::IsMember(t_, _EMessageType::eTIntraProcess)) {
        err = Err::eBadMsgType;
        gofeze::_LogOEC(false, EC::UE_00148);
        ok = false;
    } else if (!ch || !(*ch == _EMessageChannel::eChInterTask || *ch == _EMessageChannel::eChIntraTask ||
                        *ch == _EMessageChannel::eChCustom)) {
        err = Err::eBadMsgChannel;
        gofeze::_LogOEC(false, EC::UE_00149);
        ok = false;
    } else if (*ch == _EMessageChannel::eChIntraTask && !msgid::Equal(r_, s_)) {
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
Err SecondStage(nb::handle c_, nb::handle l_, nb::handle s_, nb::handle r_, bool bDefault_) {
    const std::optional<P> r = msgid::MemberOf<P>(r_);
    if (r && _MsgIDPredicates::isPBroadcast(*r)) {
        if (pufum::_IsNegativeDispatchFiltersEnabled()) return Err::eNone;
        gofeze::_LogOEC(false, EC::VUE_00039);
        return Err::eCodingMismatchBroadcastDispatchFilter;
    }
    if (!bDefault_) return Err::eNone;
    if (msgid::IsMember(c_, _EMessageCluster::eCDontCare) && msgid::IsMember(l_, _EMessageLabel::eLDontCare) &&
        msgid::IsMember(s_, P::ePDontCare) && !r && native::IsInt(r_))
        return Err::eNone;
    gofeze::_LogOEC(false, EC::VUE_00040);
    return Err::eBadDefaultDispatchFilter;
}

using msgid::Named;
using msgid::ValueOf;

void Report(Err err_, nb::handle t_, nb::handle ch_, nb::handle c_, nb::handle l_, nb::handle s_, nb::handle r_) {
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
nb::object OrDefault(nb::handle h_, E dflt_) {
    return IsNone(h_) ? native::ToPy(dflt_) : nb::borrow(h_);
}

nb::object Factory(nb::handle t_, nb::handle ch_, nb::handle c_, nb::handle l_, nb::handle s_, nb::handle r_,
                   bool bDefault_) {
    if (pufum::_IsSubsysMsgDisabled()) return nb::none();
    nb::object f = _DispatchFilter::Create(OrDefault(t_, _EMessageType::eTIntraProcess),
                                           OrDefault(ch_, _EMessageChannel::eChInterTask),
                                           OrDefault(c_, _EMessageCluster::eCDontCare),
                                           OrDefault(l_, _EMessageLabel::eLDontCare), OrDefault(s_, P::ePDontCare),
                                           OrDefault(r_, P::ePDontCare), bDefault_);
    return nb::inst_ptr<_DispatchFilter>(f)->isValid() ? f : nb::none();
}

bool Receiver(const nb::object& r_, bool (*pred_)(P)) {
    const std::optional<P> r = msgid::MemberOf<P>(r_);
    return r && pred_(*r);
}

}  // namespace

_DispatchFilter::_DispatchFilter() = default;

_DispatchFilter::~_DispatchFilter() { _ReleasePyRefs({&c_, &l_, &r_, &s_, &t_, &bD_, &ch_}); }

void _DispatchFilter::Store(nb::handle t, nb::handle c, nb::handle l, nb::handle s, nb::handle ch, nb::handle r,
                            nb::handle bD) {
    t_ = nb::borrow(t);
    c_ = nb::borrow(c);
    l_ = nb::borrow(l);
    s_ = nb::borrow(s);
    ch_ = nb::borrow(ch);
    r_ = nb::borrow(r);
    bD_ = nb::borrow(bD);
    bDefault_ = native::Truth(bD_);
    dc_.type = msgid::IsMember(t_, _EMessageType::eTDontCare);
    dc_.channel = msgid::IsMember(ch_, _EMessageChannel::eChDontCare);
    dc_.cluster = msgid::IsDontCare(c_, _EMessageCluster::eCDontCare);
    dc_.label = msgid::IsDontCare(l_, _EMessageLabel::eLDontCare);
    dc_.sender = msgid::IsDontCare(s_, P::ePDontCare);
    dc_.receiver = msgid::IsDontCare(r_, P::ePDontCare);
}

void _DispatchFilter::_Construct(nb::handle typeID_, nb::handle channelID_, nb::handle clusterID_,
                                 nb::handle labelID_, nb::handle senderID_, nb::handle receiverID_,
                                 nb::handle bDefaultFilter_) {
    if (pufum::_IsSubsysMsgDisabled()) return;
    nb::handle t = HandleOrNone(typeID_), ch = HandleOrNone(channelID_), c = HandleOrNone(clusterID_),
               l = HandleOrNone(labelID_), s = HandleOrNone(senderID_), r = HandleOrNone(receiverID_),
               bD = HandleOrNone(bDefaultFilter_);
    Err err = FirstStage(t, ch, c, l, s, r);
    if (err == Err::eNone) err = SecondStage(c, l, s, r, native::Truth(bD));
    if (err == Err::eNone) return Store(t, c, l, s, ch, r, bD);
    CleanUp();
    Report(err, t, ch, c, l, s, r);
}

nb::object _DispatchFilter::Create(nb::handle typeID_, nb::handle channelID_, nb::handle clusterID_,
                                   nb::handle labelID_, nb::handle senderID_, nb::handle receiverID_,
                                   bool bDefaultFilter_) {
    nb::object f = _NewInstance<_DispatchFilter>();
    nb::inst_ptr<_DispatchFilter>(f)->_Construct(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_,
                                                 nb::bool_(bDefaultFilter_));
    return f;
}

nb::object _DispatchFilter::CreateDispatchFilter(nb::handle typeID_, nb::handle channelID_, nb::handle clusterID_,
                                                 nb::handle labelID_, nb::handle senderID_, nb::handle receiverID_) {
    return Factory(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, false);
}

nb::object _DispatchFilter::_CreateDefaultDispatchFilter(nb::handle typeID_, nb::handle channelID_,
                                                         nb::handle clusterID_, nb::handle labelID_,
                                                         nb::handle senderID_, nb::handle receiverID_) {
    return Factory(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_, true);
}

_DispatchFilter* _DispatchFilter::FromPython(nb::handle obj_) {
    return native::NativeOf<_DispatchFilter>(obj_);
}

bool _DispatchFilter::isInternalMessageFilter() const {
    return isValid() && msgid::IsMember(ch_, _EMessageChannel::eChIntraTask);
}
bool _DispatchFilter::isExternalMessageFilter() const {
    return isValid() && msgid::IsMember(ch_, _EMessageChannel::eChInterTask);
}
bool _DispatchFilter::isCustomMessageFilter() const {
    return isValid() && msgid::IsMember(ch_, _EMessageChannel::eChCustom);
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
    return msgid::Equal(t_, o_.t_) && msgid::Equal(c_, o_.c_) && msgid::Equal(l_, o_.l_) && msgid::Equal(s_, o_.s_) &&
           msgid::Equal(ch_, o_.ch_) && msgid::Equal(r_, o_.r_) && msgid::Equal(bD_, o_.bD_);
}

std::optional<Py_hash_t> _DispatchFilter::Hash() const {
    if (!isValid()) return std::nullopt;
    return msgid::HashOfSum({&t_, &c_, &l_, &s_, &ch_, &r_, &bD_});
}

nb::object _DispatchFilter::Clone() const {
    if (!isValid()) return nb::none();
    nb::object copy = Create(t_, ch_, c_, l_, s_, r_, false);
    return nb::inst_ptr<_DispatchFilter>(copy)->isValid() ? copy : nb::none();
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
    for (const nb::object* f : {&c_, &l_, &r_, &s_, &t_, &bD_, &ch_}) Py_VISIT(f->ptr());
    return 0;
}

void _DispatchFilter::Clear() {
    for (nb::object* f : {&c_, &l_, &r_, &s_, &t_, &bD_, &ch_}) *f = nb::none();
    bDefault_ = false;
    dc_ = DontCare{};
}

}  // namespace tarvikrte
