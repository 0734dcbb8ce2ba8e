#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"

#include <array>
#include <atomic>
#include <utility>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;

// =============================================================================================
// xmsgid
// =============================================================================================
namespace xmsgid {
namespace {

constexpr std::array<const char*, 4> kNames{"DontCare", "MinUserDefinedID", "Broadcast", "MainTask"};
std::array<std::atomic<PyObject*>, 4> g_members{};  // strong references, never released

}  // namespace

nb::handle Member(Predef which_) {
    const auto i = static_cast<std::size_t>(which_);
    if (PyObject* p = g_members[i].load(std::memory_order_acquire)) return p;
    nb::handle cls = native::EXmsgPredefinedIDClass();
    if (!cls.is_valid() || !PyType_Check(cls.ptr())) return {};
    PyObject* m = PyObject_GetAttrString(cls.ptr(), kNames[i]);
    if (m == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return {};
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(m)) != cls.ptr()) {  // a name that is no member
        Py_DECREF(m);
        return {};
    }
    PyObject* expected = nullptr;
    if (!g_members[i].compare_exchange_strong(expected, m, std::memory_order_acq_rel)) {
        Py_DECREF(m);  // another thread kept the same member first
        return expected;
    }
    return m;
}

_MsgID ID(Predef which_) { return _MsgID(Member(which_)); }

bool IsPredefined(const _MsgID& id_) {
    PyObject* cls = native::EXmsgPredefinedIDClass().ptr();
    return cls != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(id_.ptr())) == cls;
}

bool Is(const _MsgID& id_, Predef which_) {
    // An exact integer (the common form of every identifier of a send) is of no enumeration class:
    // told by its type alone, before the predefined class is looked up.
    if (id_.isExactInt() || !IsPredefined(id_)) return false;
    const _MsgID m = ID(which_);
    return !m.isNone() && (m.ptr() == id_.ptr() || id_.equals(m));
}

std::optional<long long> ValueOf(Predef which_) {
    nb::handle m = Member(which_);
    long long v = 0;
    int overflow = 0;
    if (!m.is_valid() || !msgid::IntValue(m, v, overflow)) return std::nullopt;
    return v;
}

}  // namespace xmsgid

// =============================================================================================
// _XMsgHeaderImpl
// =============================================================================================
namespace {

using xmsgid::Predef;

// The receiver's translation: a predefined receiver becomes the framework's don't-care or task
// broadcast peer, one above Broadcast is refused (an invalid object).
std::optional<_MsgID> TranslatedReceiver(const _MsgID& receiver_) {
    if (!xmsgid::IsPredefined(receiver_)) return receiver_;
    const std::optional<long long> broadcast = xmsgid::ValueOf(Predef::Broadcast);
    long long v = 0;
    int overflow = 0;
    if (!broadcast || !receiver_.intValue(v, overflow) || overflow > 0 || v > *broadcast) return std::nullopt;
    if (xmsgid::Is(receiver_, Predef::DontCare)) return _MsgID::Of(_EMessagePeer::ePDontCare);
    return _MsgID::Of(_EMessagePeer::ePXTaskBroadcast);
}

using msgid::Named;

}  // namespace

_XMsgHeaderImpl::_XMsgHeaderImpl() = default;

_XMsgHeaderImpl::~_XMsgHeaderImpl() { h_.ReleaseRef(); }

bool _XMsgHeaderImpl::Validated(const _MsgID& clusterID_, const _MsgID& labelID_, const _MsgID& receiverID_,
                                const _MsgID& senderID_, bool bInternal_, const _DezezadHeader::Peers* peers_,
                                _DezezadHeader::Values& out_) {
    if (!senderID_.isInt()) {
        gofeze::_LogOEC(true, EC::VFE_00515);
        return false;
    }
    if (clusterID_.member<_EMessageCluster>() || labelID_.member<_EMessageLabel>() ||
        receiverID_.member<_EMessagePeer>()) {
        gofeze::_LogOEC(true, EC::VFE_00516);
        return false;
    }
    const _MsgID cluster =
        xmsgid::Is(clusterID_, Predef::DontCare) ? _MsgID::Of(_EMessageCluster::eCDontCare) : clusterID_;
    const _MsgID label = xmsgid::Is(labelID_, Predef::DontCare) ? _MsgID::Of(_EMessageLabel::eLDontCare) : labelID_;
    const std::optional<_MsgID> receiver = TranslatedReceiver(receiverID_);
    if (!receiver) {
        gofeze::_LogOEC(true, EC::VFE_00517);
        return false;
    }
    const _EMessageChannel channel = bInternal_ ? _EMessageChannel::eChIntraTask : _EMessageChannel::eChInterTask;
    return _DezezadHeader::Validated(channel, cluster, label, senderID_, *receiver, peers_, out_);
}

_PyOwned<_XMsgHeaderImpl> _XMsgHeaderImpl::FromValues(const _DezezadHeader::Values& v_) {
    _PyOwned<_XMsgHeaderImpl> h = _PyOwned<_XMsgHeaderImpl>::New();
    h->Hold(_DezezadHeader::FromValues(v_));
    return h;
}

_MsgID _XMsgHeaderImpl::PublicCluster(const _DezezadHeader::Values& v_) {
    if (v_.c.isDontCare(_EMessageCluster::eCDontCare)) return xmsgid::ID(Predef::DontCare);
    return v_.c;
}

_MsgID _XMsgHeaderImpl::PublicLabel(const _DezezadHeader::Values& v_) {
    if (v_.l.isDontCare(_EMessageLabel::eLDontCare)) return xmsgid::ID(Predef::DontCare);
    return v_.l;
}

bool _XMsgHeaderImpl::IsInternal(const _DezezadHeader::Values& v_) {
    return v_.ch == _EMessageChannel::eChIntraTask;
}

void _XMsgHeaderImpl::_Construct(const _MsgID& clusterID_, const _MsgID& labelID_, const _MsgID& receiverID_,
                                 const _MsgID& senderID_, bool bInternal_, _XMsgHeaderImpl* cloneBy_) {
    if (cloneBy_ != nullptr) {
        // A copy: the source's framework header copied (and so validated again); nothing reported.
        _XMsgHeaderImpl* src = cloneBy_;
        _PyOwned<_DezezadHeader> copy;
        if (!src->_isInvalid()) copy = _PyOwned<_DezezadHeader>::Of(src->h_->Clone().object());
        if (!copy) return CleanUp();
        return Hold(std::move(copy));
    }
    _DezezadHeader::Values v;
    if (!Validated(clusterID_, labelID_, receiverID_, senderID_, bInternal_, nullptr, v)) return CleanUp();
    Hold(_DezezadHeader::FromValues(v));
}

_PyOwned<_XMsgHeaderImpl> _XMsgHeaderImpl::Create(const _MsgID& clusterID_, const _MsgID& labelID_,
                                                  const _MsgID& receiverID_, const _MsgID& senderID_, bool bInternal_,
                                                  _XMsgHeaderImpl* cloneBy_) {
    _PyOwned<_XMsgHeaderImpl> h = _PyOwned<_XMsgHeaderImpl>::New();
    h->_Construct(clusterID_, labelID_, receiverID_, senderID_, bInternal_, cloneBy_);
    return h;
}

_XMsgHeaderImpl* _XMsgHeaderImpl::FromPython(nb::handle obj_) { return native::NativeOf<_XMsgHeaderImpl>(obj_); }

bool _XMsgHeaderImpl::_isInvalid() const { return !h_ || h_->isValid() != std::optional<bool>(true); }

std::optional<bool> _XMsgHeaderImpl::isInternalMsg() { return !_isInvalid() && h_->isInternalMsg().value_or(false); }
std::optional<bool> _XMsgHeaderImpl::isBroadcastMsg() { return !_isInvalid() && h_->isBroadcastMsg().value_or(false); }
std::optional<bool> _XMsgHeaderImpl::isGlobalBroadcastMsg() {
    return !_isInvalid() && h_->isGlobalBroadcastMsg().value_or(false);
}
std::optional<bool> _XMsgHeaderImpl::isFwBroadcastMsg() {
    return !_isInvalid() && h_->isFwBroadcastMsg().value_or(false);
}
std::optional<bool> _XMsgHeaderImpl::isXTaskBroadcastMsg() {
    return !_isInvalid() && h_->isXTaskBroadcastMsg().value_or(false);
}

_MsgID _XMsgHeaderImpl::typeID() { return _isInvalid() ? _MsgID() : h_->typeID(); }
_MsgID _XMsgHeaderImpl::channelID() { return _isInvalid() ? _MsgID() : h_->channelID(); }
_MsgID _XMsgHeaderImpl::senderID() { return _isInvalid() ? _MsgID() : h_->senderID(); }
_MsgID _XMsgHeaderImpl::receiverID() { return _isInvalid() ? _MsgID() : h_->receiverID(); }

_MsgID _XMsgHeaderImpl::clusterID() {
    if (_isInvalid()) return _MsgID();
    if (h_->isDontCareCluster()) return xmsgid::ID(Predef::DontCare);
    return h_->clusterID();
}

_MsgID _XMsgHeaderImpl::labelID() {
    if (_isInvalid()) return _MsgID();
    if (h_->isDontCareLabel()) return xmsgid::ID(Predef::DontCare);
    return h_->labelID();
}

bool _XMsgHeaderImpl::Equals(_XMsgHeaderImpl* o) {
    if (_isInvalid()) return false;
    if (o == nullptr || o->_isInvalid()) return false;
    return h_->Equals(o->h_.get());
}

Py_hash_t _XMsgHeaderImpl::Hash(nb::handle self_) {
    if (!_isInvalid())
        if (std::optional<Py_hash_t> h = h_->Hash()) return *h;
    return _Py_HashPointer(self_.ptr());
}

_PyOwned<_IDezezadHeader> _XMsgHeaderImpl::Clone() {
    if (_isInvalid()) return {};
    const _PyOwned<_XMsgHeaderImpl> copy = Create(_MsgID(), _MsgID(), _MsgID(), _MsgID(), false, this);
    if (copy->_isInvalid()) {
        copy->CleanUp();
        return {};
    }
    return copy;
}

nb::object _XMsgHeaderImpl::_ToStringText(bool bValuesOnly_) {
    if (_isInvalid()) return nb::none();
    nb::object values = FormatText(_EGilado::eMisc_Shared_FmtStr_025, Named(clusterID()), Named(labelID()),
                                   Named(senderID()), Named(receiverID()),
                                   nb::str(nb::bool_(isInternalMsg().value_or(false))));
    if (bValuesOnly_) return values;
    return FormatText(_EGilado::eZunMsgHeader_ToString_01, values);
}

nb::object _XMsgHeaderImpl::_ToString(nb::args args_, nb::kwargs kwargs_) {
    return _ToStringText(msgid::ValuesOnlyArg(args_, kwargs_));
}

void _XMsgHeaderImpl::_CleanUp() {
    if (!h_) return;
    const _PyOwned<_DezezadHeader> h = std::exchange(h_, {});
    _AOCommon::_CleanUpHeld(h.object());
    _IDezezadHeader::_CleanUp();
}

nb::object _XMsgHeaderImpl::_GetState() { return nb::make_tuple(h_.object(), _bCleanedUp()); }

void _XMsgHeaderImpl::_SetState(nb::handle state_) {
    if (!state_.is_valid() || !PyTuple_Check(state_.ptr()) || PyTuple_GET_SIZE(state_.ptr()) != 2)
        throw nb::type_error("_XMsgHeaderImpl: bad state");
    nb::tuple st = nb::borrow<nb::tuple>(state_);
    Hold(_PyOwned<_DezezadHeader>::Of(st[0]));
    if (native::Truth(st[1])) CleanUp();
}

bool _XMsgHeaderImpl::_PutCompact(PyObject* tuple_, Py_ssize_t at_) {
    if (_isInvalid() || !h_.object().type().is(nb::type<_DezezadHeader>())) return false;
    return h_->_PutCompact(tuple_, at_);
}

nb::object _XMsgHeaderImpl::_FromCompact(PyObject* const* values_) {
    return FromValues(_DezezadHeader::ValuesFromCompact(values_)).object();
}

int _XMsgHeaderImpl::Traverse(visitproc visit, void* arg) const {
    return h_.Traverse(visit, arg);
}

void _XMsgHeaderImpl::Clear() {
    h_.reset();
}

}  // namespace tarvikrte
