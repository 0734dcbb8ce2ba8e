#include "tarvikrte/_rfw/fwssys/fwmsg/msg/dezezad.hpp"

#include <atomic>
#include <utility>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;

namespace {

PyObject* g_creator = nullptr;  // the creator token; lives as long as the process
std::atomic<long long> g_lastUniqueNr{0};

// A framework message travels only on the intra-task or the inter-task channel.
bool OnFrameworkChannel(_Dezezad& msg_) {
    _DezezadHeader* h = msg_._header();
    if (h == nullptr) return false;
    const _MsgID ch = h->channelID();
    return ch.is(_EMessageChannel::eChIntraTask) || ch.is(_EMessageChannel::eChInterTask);
}

}  // namespace

_Dezezad::_Dezezad() = default;

_Dezezad::~_Dezezad() = default;

nb::handle _Dezezad::_MSG_CREATOR() { return g_creator; }

void _Dezezad::_SetCreator(nb::handle token_) {
    if (g_creator == nullptr) g_creator = token_.inc_ref().ptr();
}

_Dezezad* _Dezezad::FromPython(nb::handle obj_) {
    return native::NativeOf<_Dezezad>(obj_);
}

long long _Dezezad::_GetNextUniqueNr(bool bFwMsg_) {
    const long long nr = g_lastUniqueNr.fetch_add(1, std::memory_order_relaxed) + 1;
    return bFwMsg_ ? -nr : nr;
}

void _Dezezad::_Construct(nb::handle msgCreator_, const _MsgID& senderID_, const _MsgID& receiverID_,
                          const _MsgID& labelID_, const _MsgID& clusterID_, const _MsgID& channelID_,
                          const _MsgID& typeID_) {
    if (g_creator == nullptr || msgCreator_.ptr() != g_creator) {
        gofeze::_LogOEC(true, EC::VFE_00530);
        return;
    }
    _PyOwned<_DezezadHeader> h = _DezezadHeader::Create(typeID_, channelID_, clusterID_, labelID_, senderID_, receiverID_);
    if (h->isValid() != std::optional<bool>(true)) {
        CleanUp();
        return;
    }
    h_ = std::move(h);
    SetUniqueNr(_GetNextUniqueNr(true));
}

_PyOwned<_Dezezad> _Dezezad::CreateMessage(const _MsgID& senderID_, const _MsgID& receiverID_, const _MsgID& labelID_,
                                           const _MsgID& clusterID_) {
    if (pufum::_IsSubsysMsgDisabled()) return {};
    const _PyOwned<_Dezezad> m = _PyOwned<_Dezezad>::New();
    m->_Construct(g_creator, senderID_, receiverID_, labelID_, clusterID_, _MsgID::Of(_EMessageChannel::eChInterTask),
                  _MsgID::Of(_EMessageType::eTIntraProcess));
    if (!m->h_) {
        m->CleanUp();
        return {};
    }
    return m;
}

std::optional<bool> _Dezezad::isValid() {
    _DezezadHeader* h = _header();
    return h != nullptr && h->isValid() == std::optional<bool>(true);
}

namespace {
// A message handed over is valid (reported otherwise); one off the framework channel is reported.
bool CheckedBeforeHandOver(nb::handle msgObj_) {
    _Dezezad* m = _Dezezad::FromPython(msgObj_);
    if (m == nullptr || m->isValid() != std::optional<bool>(true)) {
        gofeze::_LogOEC(true, EC::VFE_00532);
        return false;
    }
    if (!OnFrameworkChannel(*m)) gofeze::_LogOEC(true, EC::VFE_00533);
    return true;
}

// A message rebuilt from what was handed over is valid (reported otherwise: none); one off the
// framework channel is reported.
nb::object CheckedAfterHandOver(nb::object obj_) {
    _Dezezad* m = _Dezezad::FromPython(obj_);
    if (m == nullptr || m->isValid() != std::optional<bool>(true)) {
        gofeze::_LogOEC(true, EC::VFE_00535);
        return nb::none();
    }
    if (!OnFrameworkChannel(*m)) gofeze::_LogOEC(true, EC::VFE_00536);
    return obj_;
}
}  // namespace

nb::object _Dezezad::SerializeFwMsg(nb::handle msgObj_) {
    return CheckedBeforeHandOver(msgObj_) ? _DumpMessage(msgObj_, false) : nb::none();
}

nb::object _Dezezad::PackFwMsg(nb::handle msgObj_) {
    return CheckedBeforeHandOver(msgObj_) ? _PackMessage(msgObj_, false) : nb::none();
}

nb::object _Dezezad::UnpackFwMsg(nb::handle form_) {
    if (!form_.is_valid() || !PyTuple_CheckExact(form_.ptr())) return DeserializeFwMsg(form_);
    return CheckedAfterHandOver(_UnpackMessage(form_, false));
}

nb::object _Dezezad::DeserializeFwMsg(nb::handle bytes_) {
    if (!bytes_.is_valid() || !PyBytes_Check(bytes_.ptr())) {
        gofeze::_LogOEC(true, EC::VFE_00534);
        return nb::none();
    }
    return CheckedAfterHandOver(_LoadMessage(bytes_, false));
}

nb::object _Dezezad::AttachPayload(nb::handle payld_) {
    if (isValid() != std::optional<bool>(true)) return nb::none();
    nb::object previous = p_;
    if (IsNone(payld_)) return previous;
    _Kugigat* p = _Kugigat::FromPython(payld_);
    if (p != nullptr && p->isValidPayload()) {
        p_ = nb::borrow(payld_);
        pShared_ = false;
        return previous;
    }
    nb::object text = FormatText(_EGilado::eLogMsg_Dezezad_TID_002, nb::str("IPayload"), payld_.type().attr("__name__"));
    if (p == nullptr) gofeze::_LogBadUseEC(EC::FE_00462, gofeze::MsgArg(nb::handle(text)));
    else gofeze::_LogErrorEC(EC::UE_00134, gofeze::MsgArg(nb::handle(text)));
    return previous;
}

nb::object _Dezezad::_AttachSharedPayload(nb::handle payld_) {
    nb::object previous = AttachPayload(payld_);
    if (!IsNone(payld_) && p_.ptr() == payld_.ptr()) pShared_ = true;
    return previous;
}

nb::object _Dezezad::_ToStringText() {
    _DezezadHeader* h = _header();
    if (h == nullptr) return nb::str("");
    _Kugigat* p = _Kugigat::FromPython(p_);
    const long long n = p != nullptr ? p->numParameters() : 0;
    return FormatText(_EGilado::eDezezad_ToString_01, UniqueID().object(), h->_ToStringText(true), n);
}

void _Dezezad::_CleanUp() {
    if (h_) {
        const _PyOwned<_DezezadHeader> h = std::exchange(h_, {});
        _AOCommon::_CleanUpHeld(h.object());
        if (!p_.is_none()) {
            nb::object p = std::move(p_);
            p_ = nb::none();
            // A shared payload stays valid for its other holders; it goes with the last of them.
            if (!std::exchange(pShared_, false)) _AOCommon::_CleanUpHeld(p);
        }
    }
    _IDezezad::_CleanUp();
}

nb::object _Dezezad::InDump(const nb::object& payld_) {
    _Kugigat* k = _Kugigat::FromPython(payld_);
    return k != nullptr && k->isMarshalingRequired() == std::optional<bool>(false) ? nb::object(nb::none()) : payld_;
}

void _Dezezad::Clear() {
    ClearParts();
    pShared_ = false;
}

}  // namespace tarvikrte
