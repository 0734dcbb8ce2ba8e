#pragma once
// The framework message _Dezezad: a framework header, an optional framework payload and a unique
// number. CreateMessage is the only way to a valid one (the constructor wants the class's creator
// token); SerializeFwMsg / DeserializeFwMsg hand a message over as the host's pickle of the whole
// object, through the serializer of the object foundation; the dispatcher hands it over within the
// process in its transport form (PackFwMsg / UnpackFwMsg: only its payload pickled).
//
// Unique numbers come from one process-wide counter shared with the message API: 1, 2, 3, ...;
// a framework message carries the negated value.
//
// Ownership: a message owns its header and its attached payload and cleans both up with itself; a
// payload replaced by a later AttachPayload is handed back and not released. A payload attached as
// shared (a delivered message's payload that travelled by reference: the same object for the
// sender and every receiver) is only let go with the message.
//
// Threads and the GIL: every operation needs the GIL; a message belongs to one owner at a time.
// Drawing a unique number is atomic and may happen from any thread.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/nutudi.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

class TARVIK_API _Dezezad : public _DezezadParts<_Dezezad, _DezezadHeader> {
public:
    _Dezezad();
    ~_Dezezad() override;

    // Construction: refused without the creator token (VFE_00530, left invalid, not cleaned up);
    // a header refused by its validation leaves the message cleaned up and invalid.
    void _Construct(nb::handle msgCreator_, const _MsgID& senderID_, const _MsgID& receiverID_,
                    const _MsgID& labelID_, const _MsgID& clusterID_, const _MsgID& channelID_, const _MsgID& typeID_);

    // A valid new framework message (intra-process, inter-task), or None (messaging disabled,
    // header refused).
    static _PyOwned<_Dezezad> CreateMessage(const _MsgID& senderID_,
                                    const _MsgID& receiverID_ = _MsgID::Of(_EMessagePeer::ePDontCare),
                                    const _MsgID& labelID_ = _MsgID::Of(_EMessageLabel::eLDontCare),
                                    const _MsgID& clusterID_ = _MsgID::Of(_EMessageCluster::eCDontCare));
    static nb::object SerializeFwMsg(nb::handle msgObj_);
    static nb::object DeserializeFwMsg(nb::handle bytes_);
    // The same for the dispatcher within the process, with the same checks and reports: the
    // message's transport form (_PackMessage), and the message rebuilt from a transport form or a
    // dump.
    static nb::object PackFwMsg(nb::handle msgObj_);
    static nb::object UnpackFwMsg(nb::handle form_);
    static long long _GetNextUniqueNr(bool bFwMsg_ = false);
    static _Dezezad* FromPython(nb::handle obj_);

    // The creator token and its class (made by the module face when it loads).
    static nb::handle _MSG_CREATOR();
    static void _SetCreator(nb::handle token_);

    std::optional<bool> isValid() override;
    nb::object AttachPayload(nb::handle payld_) override;
    nb::object _AttachSharedPayload(nb::handle payld_) override;
    // Whether the attached payload is only shared (not released with the message).
    bool _isPayloadShared() const { return pShared_; }
    // The header as C++ object (nullptr when there is none).
    _DezezadHeader* _header() const { return h_.get(); }

    nb::object _ToStringText();
    void _CleanUp() override;

    // A payload that travels by reference is handed over beside the dump (the same object for
    // every receiver), never inside it.
    static nb::object InDump(const nb::object& payld_);

    void Clear();

private:
    bool pShared_ = false;
};

}  // namespace tarvikrte
