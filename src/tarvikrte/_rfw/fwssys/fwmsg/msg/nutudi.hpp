#pragma once
// The framework message header _DezezadHeader: type, channel, cluster, label, sender, receiver and a
// broadcast bit mask (_EFwMsgFlag), validated once, when it is built, in the constructing thread.
//
// Validation checks the identifiers, resolves a don't-care sender and the predefined task peers to
// task identifiers through the task manager (biblum.hpp), tests the queues of the tasks involved
// and computes the broadcast bit. A header that fails is cleaned up (all fields none); the reason
// (_EMsgHeaderCtorErrorID) is reported and dropped. A sender other than don't-care must be the
// calling task unless the caller is a framework task, which may send as the framework main task,
// the timer manager or a peer it serves; any other sender is refused by the sender check.
//
// Threads and the GIL: every operation needs the GIL. A header never changes after construction
// (except its clean-up), so any thread may read it.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* NUTUDI_MODULE = "tarvikrte._rfw.fwssys.fwmsg.msg.nutudi";

// The broadcast bits of a header (nested in _DezezadHeader in Python).
#define TVK_FWMSGFLAG_MEMBERS(X) X(ebfNone, 0) X(ebfGlobalBroadcast, 1) X(ebfFwBroadcast, 2) X(ebfXTaskBroadcast, 4)
TARVIK_DECLARE_ENUM(_EFwMsgFlag, int, FwIntFlag, true, TVK_FWMSGFLAG_MEMBERS)

// Why a header was refused.
#define TVK_MSGHDR_CTOR_ERR_MEMBERS(X)                                                               \
    X(eNone, 0) X(eInvalidMsgID, 1) X(eBadMsgType, 2) X(eBadMsgChannel, 3) X(eBroadcastAsSender, 4)   \
    X(eDifferentPeersForInternalMsg, 5) X(eFetchingBiblum, 6) X(eFetchingCurNisipi, 7)               \
    X(eFetchingSenderNisipi, 8) X(eFetchingReceiverNisipi, 9) X(eMissingSpecificLabelForUnspecifiedReceiver, 10) \
    X(eSenderMissingExtQueueSupport, 11) X(eSenderMissingIntQueueSupport, 12)                          \
    X(eReceiverMissingExtQueueSupport, 13) X(eReceiverMissingForDirectAddressing, 14)
TARVIK_DECLARE_ENUM(_EMsgHeaderCtorErrorID, int, IntEnum, true, TVK_MSGHDR_CTOR_ERR_MEMBERS)

class _Nisipi;

class TARVIK_API _DezezadHeader : public _IDezezadHeader {
public:
    using _EFwMsgFlag = tarvikrte::_EFwMsgFlag;

    // A header with all fields none; _Construct validates and sets them.
    _DezezadHeader();
    ~_DezezadHeader() override;

    // The badges of a header's peers as the request that makes it found them: the calling task's
    // (which sends) and the receiver's (nullptr: none found). The validation takes a badge given
    // for the identifier it would look up instead of asking the task manager for it.
    struct Peers {
        std::shared_ptr<_Nisipi> sender;
        std::shared_ptr<_Nisipi> receiver;
    };
    // The six identifiers and the broadcast bit mask of a valid header as plain fields: what a
    // message holds in place of its header object until someone asks for that object (see
    // _Fofufu), and what a header object is made from. The type and the channel are members of
    // their enumerations; the other four stay the objects the header was given or resolved to
    // (the application's identifiers are given back as it gave them).
    struct Values {
        _MsgID c, l, s, r;  // cluster, label, sender, receiver
        _EMessageType t = _EMessageType::eTIntraProcess;
        _EMessageChannel ch = _EMessageChannel::eChInterTask;
        int bm = 0;
        int Traverse(visitproc visit, void* arg) const {
            for (const _MsgID* f : {&c, &l, &s, &r})
                if (int res = f->Traverse(visit, arg)) return res;
            return 0;
        }
    };
    // The validation of _Construct without a header object, of a header of the intra-process type
    // (the one type a header takes) on the channel `channelID_`: true with the values of the valid
    // header in `out_`; false after the refusal's report, as _Construct reports it.
    static bool Validated(_EMessageChannel channelID_, const _MsgID& clusterID_, const _MsgID& labelID_,
                          const _MsgID& senderID_, const _MsgID& receiverID_, const Peers* peers_, Values& out_);
    // A new header (a Python object) holding `v_`, unchecked, as a rebuilt one.
    static _PyOwned<_DezezadHeader> FromValues(const Values& v_);
    // The values of a valid header (nothing when it is not valid, or was restored or built
    // unchecked with a type or channel that is no member of its enumeration).
    std::optional<Values> values() const;

    // Construction (validation unless `bSkipCheck_`). A refused header is cleaned up and reported;
    // a bad type or channel raises the log manager's log exception of its fatal report.
    void _Construct(const _MsgID& typeID_, const _MsgID& channelID_, const _MsgID& clusterID_, const _MsgID& labelID_,
                    const _MsgID& senderID_, const _MsgID& receiverID_, bool bSkipCheck_ = false);
    // A new header as a Python object (valid or invalid).
    static _PyOwned<_DezezadHeader> Create(const _MsgID& typeID_, const _MsgID& channelID_, const _MsgID& clusterID_,
                             const _MsgID& labelID_, const _MsgID& senderID_, const _MsgID& receiverID_,
                             bool bSkipCheck_ = false);
    static _DezezadHeader* FromPython(nb::handle obj_);

    // ---- queries ------------------------------------------------------------------------------
    std::optional<bool> isValid() override { return bm_.has_value(); }
    std::optional<bool> isZunMsgHeader() override { return false; }
    std::optional<bool> isFwMsgHeader() override { return true; }
    std::optional<bool> isInternalMsg() override;
    std::optional<bool> isBroadcastMsg() override { return Bit(0x7); }
    std::optional<bool> isGlobalBroadcastMsg() override { return Bit(0x1); }
    std::optional<bool> isFwBroadcastMsg() override { return Bit(0x2); }
    std::optional<bool> isXTaskBroadcastMsg() override { return Bit(0x4); }
    _MsgID typeID() override { return t_; }
    _MsgID channelID() override { return ch_; }
    _MsgID clusterID() override { return c_; }
    _MsgID labelID() override { return l_; }
    _MsgID senderID() override { return s_; }
    _MsgID receiverID() override { return r_; }
    // The broadcast bit mask (nothing when invalid).
    std::optional<int> _bitMask() const { return bm_; }

    // ---- comparison, copy, text form ----------------------------------------------------------
    // Equal to `other_` (none: no header of this class).
    bool Equals(_DezezadHeader* other_);
    // Nothing for an invalid header.
    std::optional<Py_hash_t> Hash();
    // A new, separately validated header equal in its six identifiers, or None.
    _PyOwned<_IDezezadHeader> Clone() override { return Copy(); }
    // The same copy as this class.
    _PyOwned<_DezezadHeader> Copy();
    nb::object _ToStringText(bool bValuesOnly_ = false);

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // ---- serialisation (the object graph of a framework message) -----------------------------------
    nb::object _GetState();
    // Restores a dumped header without validating it again.
    void _SetState(nb::handle state_);

    // The compact form that a valid header (and a message holding one) is serialised in: its fields
    // as plain values, kCompactSize of them (cluster, label, sender, type, channel, receiver, the
    // bit mask and the marks of the identifiers that are members of the message identifiers' own
    // enumerations), so that the host's serialiser meets integers only. Rebuilding is one native
    // step that restores the fields unchecked, as _SetState does.
    static constexpr Py_ssize_t kCompactSize = 8;
    // Stores the compact form into `tuple_` (a new tuple) from position `at_` on; false when the
    // header has none (it is not valid).
    bool _PutCompact(PyObject* tuple_, Py_ssize_t at_);
    static void PutCompact(const Values& v_, PyObject* tuple_, Py_ssize_t at_);
    // A new header from kCompactSize values of a compact form; the values of one.
    static nb::object _FromCompact(PyObject* const* values_);
    static Values ValuesFromCompact(PyObject* const* values_);

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    bool Bit(int bits_) const { return bm_.has_value() && (*bm_ & bits_) != 0; }
    void Store(const _MsgID& c_, const _MsgID& l_, const _MsgID& r_, const _MsgID& s_, const _MsgID& t_, int bm_,
               const _MsgID& ch_);

    _MsgID c_, l_, s_, t_, ch_, r_;
    std::optional<int> bm_;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EFwMsgFlag)
TARVIK_ENUM_CASTER(tarvikrte::_EMsgHeaderCtorErrorID)
