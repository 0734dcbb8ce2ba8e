#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"

#include <exception>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

using native::IsNone;
using native::Truth;

namespace {

// A query of the application's payload, read by its name as the application defines it.
nb::object Query(nb::handle payld_, nb::handle name_) { return nb::getattr(payld_, name_); }

// The payload travels inside the message dump: it is marshaled, and not by its own class.
bool TravelsInDump(nb::handle payld_) {
    if (IsNone(payld_)) return false;
    if (_Kugigat* k = _Kugigat::FromPython(payld_)) return k->isMarshalingRequired().value_or(false);
    return Truth(Query(payld_, TVK_ATTR_NAME("isMarshalingRequired"))) && !Truth(Query(payld_, TVK_ATTR_NAME("isCustomMarshalingRequired")));
}

long long NumParameters(nb::handle payld_) {
    if (IsNone(payld_)) return 0;
    if (_Kugigat* k = _Kugigat::FromPython(payld_)) return k->numParameters();
    long long n = 0;
    int overflow = 0;
    nb::object v = Query(payld_, TVK_ATTR_NAME("numParameters"));
    return msgid::IntValue(v, n, overflow) ? n : 0;
}

}  // namespace

_Fofufu::_Fofufu() = default;

_Fofufu::~_Fofufu() { _ReleasePyRefs({&h_, &u_, &p_}); }

bool _Fofufu::IsValidPayload(nb::handle payld_) {
    if (IsNone(payld_)) return false;
    if (_Kugigat* k = _Kugigat::FromPython(payld_)) return k->isValidPayload();
    return native::IsInstanceOf(payld_, native::IPayloadClass()) && Truth(Query(payld_, TVK_ATTR_NAME("isValidPayload")));
}

void _Fofufu::SetHeader(nb::object h_) {
    hp_ = _XMsgHeaderImpl::FromPython(h_);
    this->h_ = hp_ != nullptr ? std::move(h_) : nb::none();
}

void _Fofufu::_Construct(nb::handle uid_, nb::handle header_, nb::handle payld_) {
    _XMsgHeaderImpl* h = _XMsgHeaderImpl::FromPython(header_);
    if (h == nullptr || h->isValid() != std::optional<bool>(true)) return CleanUp();
    if (!IsNone(payld_) && !IsValidPayload(payld_)) return CleanUp();
    SetHeader(nb::borrow(header_));
    p_ = native::OrNone(payld_);
    u_ = native::OrNone(uid_);
}

nb::object _Fofufu::Create(nb::handle uid_, nb::handle header_, nb::handle payld_) {
    nb::object m = _NewInstance<_Fofufu>();
    nb::inst_ptr<_Fofufu>(m)->_Construct(uid_, header_, payld_);
    return m;
}

_Fofufu* _Fofufu::FromPython(nb::handle obj_) { return native::NativeOf<_Fofufu>(obj_); }

std::optional<bool> _Fofufu::isValid() { return hp_ != nullptr && hp_->isValid() == std::optional<bool>(true); }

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
    return FormatText(_EGilado::eZunMsgImpl_ToString_01, u_, hp_->_ToStringText(true), NumParameters(p_));
}

void _Fofufu::_CleanUp() {
    if (!IsNone(h_)) {
        // A payload whose queries raise still leaves the message without header and payload.
        std::exception_ptr failure;
        if (!IsNone(p_)) {
            nb::object p = std::move(p_);
            p_ = nb::none();
            // The container is handed over and dropped, never emptied: it may be the
            // application's own dictionary.
            try {
                if (native::IsInstanceOf(p, native::IXPayloadClass()) && Truth(Query(p, TVK_ATTR_NAME("isMarshalingRequired"))))
                    Query(p, TVK_ATTR_NAME("DetachContainer"))();
            } catch (nb::python_error&) {
                failure = std::current_exception();
            }
        }
        nb::object h = std::move(h_);
        h_ = nb::none();
        hp_ = nullptr;
        u_ = nb::none();
        _AOCommon::_CleanUpHeld(h);
        if (failure) std::rethrow_exception(failure);
    }
    _IDezezad::_CleanUp();
}

nb::object _Fofufu::_GetState() {
    nb::object p = TravelsInDump(p_) ? p_ : nb::object(nb::none());
    return nb::make_tuple(h_, u_, p, _bCleanedUp());
}

void _Fofufu::_SetState(nb::handle state_) {
    if (!state_.is_valid() || !PyTuple_Check(state_.ptr()) || PyTuple_GET_SIZE(state_.ptr()) != 4)
        throw nb::type_error("_Fofufu: bad state");
    nb::tuple st = nb::borrow<nb::tuple>(state_);
    SetHeader(nb::borrow(st[0]));
    u_ = nb::borrow(st[1]);
    p_ = nb::borrow(st[2]);
    if (Truth(st[3])) CleanUp();
}

nb::object _Fofufu::_Compact() {
    if (hp_ == nullptr || !h_.type().is(nb::type<_XMsgHeaderImpl>())) return {};
    nb::object values = nb::steal(PyTuple_New(kCompactSize));
    if (!values.is_valid()) throw nb::python_error();
    if (!hp_->_PutCompact(values.ptr(), 2)) return {};
    nb::object p = TravelsInDump(p_) ? p_ : nb::object(nb::none());
    PyTuple_SET_ITEM(values.ptr(), 0, nb::object(u_).release().ptr());
    PyTuple_SET_ITEM(values.ptr(), 1, p.release().ptr());
    return values;
}

nb::object _Fofufu::_FromCompact(PyObject* const* values_) {
    nb::object h = _XMsgHeaderImpl::_FromCompact(values_ + 2);
    nb::object msg = _NewInstance<_Fofufu>();
    _Fofufu* m = nb::inst_ptr<_Fofufu>(msg);
    m->SetHeader(std::move(h));
    m->u_ = nb::borrow(values_[0]);
    m->p_ = nb::borrow(values_[1]);
    return msg;
}

int _Fofufu::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(h_.ptr());
    Py_VISIT(u_.ptr());
    Py_VISIT(p_.ptr());
    return 0;
}

void _Fofufu::Clear() {
    hp_ = nullptr;
    h_ = nb::none();
    u_ = nb::none();
    p_ = nb::none();
}

}  // namespace tarvikrte
