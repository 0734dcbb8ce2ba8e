#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"

#include <atomic>
#include <exception>
#include <utility>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

_Fofufu::_Fofufu() = default;

_Fofufu::~_Fofufu() {
    if (hv_)
        _ReleaseOwnPyRefs({&pd_, hv_->c.heldRef(), hv_->l.heldRef(), hv_->s.heldRef(), hv_->r.heldRef()});
    else
        _ReleaseOwnPyRefs({&pd_});
}

nb::object _Fofufu::InDump(const nb::object& payld_) {
    return _AppPayload(payld_).TravelsInDump() ? payld_ : nb::object(nb::none());
}

bool _Fofufu::IsValidPayload(nb::handle payld_) { return _AppPayload(payld_).isValidPayload(); }

void _Fofufu::SetHeader(_PyOwned<_XMsgHeaderImpl> h_) {
    hv_.reset();
    this->h_ = std::move(h_);
}

void _Fofufu::SetCompactHeader(PyObject* const* values_) {
    SetHeader({});
    hv_ = _DezezadHeader::ValuesFromCompact(values_);
}

bool _Fofufu::PutCompactHeader(PyObject* tuple_, Py_ssize_t at_) {
    if (hv_) {
        _DezezadHeader::PutCompact(*hv_, tuple_, at_);
        return true;
    }
    return _DezezadParts::PutCompactHeader(tuple_, at_);
}

nb::object _Fofufu::header() {
    if (hv_) {
        // Made once, as a rebuilt header is (the values were validated when they were made).
        SetHeader(_XMsgHeaderImpl::FromValues(*hv_));
    }
    return h_.object();
}

std::optional<bool> _Fofufu::_KindByValues(_EKind kind_) {
    if (!hv_) return std::nullopt;
    switch (kind_) {
        case _EKind::eZun: return true;
        case _EKind::eFw: return false;
        case _EKind::eInternal: return _XMsgHeaderImpl::IsInternal(*hv_);
        case _EKind::eBroadcast: return (hv_->bm & 0x7) != 0;
    }
    return std::nullopt;
}

_XMsgHeaderImpl* _Fofufu::_header() {
    if (hv_) header();
    return h_.get();
}

void _Fofufu::_Construct(const _MsgID& uid_, const _PyOwned<_XMsgHeaderImpl>& header_, const _AppPayload& payld_) {
    if (!header_ || header_->isValid() != std::optional<bool>(true)) return CleanUp();
    if (!payld_.isNone() && !payld_.isValidPayload()) return CleanUp();
    SetHeader(header_);
    p_ = payld_.object();
    u_ = uid_;
}

_PyOwned<_Fofufu> _Fofufu::Create(const _MsgID& uid_, const _PyOwned<_XMsgHeaderImpl>& header_,
                                  const _AppPayload& payld_) {
    _PyOwned<_Fofufu> m = _PyOwned<_Fofufu>::New();
    m->_Construct(uid_, header_, payld_);
    return m;
}

_PyOwned<_Fofufu> _Fofufu::CreateFromValues(std::int64_t uniqueNr_, _DezezadHeader::Values&& header_,
                                            const _AppPayload& payld_) {
    _PyOwned<_Fofufu> m = _PyOwned<_Fofufu>::New();
    if (!payld_.isNone() && !payld_.isValidPayload()) {
        m->CleanUp();
        return m;
    }
    m->hv_ = std::move(header_);
    m->p_ = payld_.object();
    m->SetUniqueNr(uniqueNr_);
    return m;
}

_Fofufu* _Fofufu::FromPython(nb::handle obj_) { return native::NativeOf<_Fofufu>(obj_); }

_Fofufu* _Fofufu::ExactlyOf(nb::handle obj_) {
    static std::atomic<PyTypeObject*> cls{nullptr};  // the bound class, found once it is bound
    PyTypeObject* c = cls.load(std::memory_order_acquire);
    if (c == nullptr) {
        c = reinterpret_cast<PyTypeObject*>(nb::type<_Fofufu>().ptr());
        if (c == nullptr) return nullptr;
        cls.store(c, std::memory_order_release);
    }
    if (!obj_.is_valid() || Py_TYPE(obj_.ptr()) != c || !nb::inst_ready(obj_)) return nullptr;
    return nb::inst_ptr<_Fofufu>(obj_);
}

std::optional<bool> _Fofufu::isValid() {
    if (hv_) return true;
    return h_ && h_->isValid() == std::optional<bool>(true);
}

nb::object _Fofufu::AttachPayload(nb::handle payld_) {
    if (isValid() != std::optional<bool>(true)) return nb::none();
    nb::object previous = p_;
    if (IsNone(payld_)) return previous;
    if (IsValidPayload(payld_)) p_ = nb::borrow(payld_);
    return previous;
}

nb::object _Fofufu::_ReleasePayload() {
    nb::object p = std::move(p_);
    p_ = nb::none();
    return p.is_valid() ? p : nb::none();
}

nb::object _Fofufu::_ToStringText() {
    if (isValid() != std::optional<bool>(true)) return nb::str("");
    return FormatText(_EGilado::eZunMsgImpl_ToString_01, UniqueID().object(), _header()->_ToStringText(true), _AppPayload(p_).numParameters());
}

nb::object _Fofufu::_PutPayloadInTransit(nb::object pldDump_) {
    nb::object pld = _ReleasePayload();
    pd_ = std::move(pldDump_);
    return pld;
}

void _Fofufu::_TakePayloadBack(nb::object pld_) {
    pd_ = nb::object();
    p_ = pld_.is_valid() ? std::move(pld_) : nb::none();
}

bool _Fofufu::_LandPayloadInTransit(bool bTreatAsUserError_) {
    if (!_hasPayloadInTransit()) return true;
    nb::object dump = std::move(pd_);
    pd_ = nb::object();
    nb::object pld = _LoadPayloadInTransit(std::move(dump), bTreatAsUserError_);
    if (IsNone(pld)) return false;
    p_ = std::move(pld);
    return true;
}

void _Fofufu::_ReleaseDelivered() {
    pd_ = nb::object();
    // The payload goes first, without the message's release of it: one that the message only
    // shares (by reference) stays valid for its other holders.
    nb::object p = _ReleasePayload();
    _DetachMarshaledContainer(p);
    CleanUp();
}

int _Fofufu::Traverse(visitproc visit, void* arg) const {
    if (pd_.is_valid()) Py_VISIT(pd_.ptr());
    if (hv_)
        if (int r = hv_->Traverse(visit, arg)) return r;
    return _DezezadParts::Traverse(visit, arg);
}

void _Fofufu::_CleanUp() {
    pd_ = nb::object();
    if (h_ || hv_) {
        // A payload whose queries raise still leaves the message without header and payload.
        std::exception_ptr failure;
        if (!IsNone(p_)) {
            nb::object p = std::move(p_);
            p_ = nb::none();
            // The container is handed over and dropped, never emptied: it may be the
            // application's own dictionary.
            try {
                _DetachMarshaledContainer(p);
            } catch (nb::python_error&) {
                failure = std::current_exception();
            }
        }
        const _PyOwned<_XMsgHeaderImpl> h = std::exchange(h_, {});
        hv_.reset();
        u_ = _MsgID();
        if (h) _AOCommon::_CleanUpHeld(h.object());
        if (failure) std::rethrow_exception(failure);
    }
    _IDezezad::_CleanUp();
}

void _Fofufu::Clear() {
    hv_.reset();
    pd_ = nb::object();
    ClearParts();
}

}  // namespace tarvikrte
