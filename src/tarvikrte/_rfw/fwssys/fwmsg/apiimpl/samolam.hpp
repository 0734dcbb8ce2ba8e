#pragma once
// The public message header _XMsgHeaderImpl: the header of a message that a task sends or
// broadcasts through the message API. It wraps one framework header (_DezezadHeader), which it
// builds from the identifiers the application gave: the front end's predefined identifiers
// (EXmsgPredefinedID) are translated into the framework's reserved ones, and the framework's
// reserved identifiers handed in directly are refused. Its queries answer the wrapped header's,
// with the don't-care cluster and label given back in their public form.
//
// Construction never raises for bad identifiers: a refused header reports the fault once (the
// early console logger's fatal line for VFE_00515, VFE_00516 or VFE_00517, or the framework
// header's own report), is cleaned up and answers isValid false.
//
// Equal headers hash alike: a valid header hashes as its wrapped framework header, an invalid one
// by identity, so headers work as keys of sets and dictionaries and hashing never raises.
//
// Threads and the GIL: every operation needs the GIL. A header never changes after construction
// (except its clean-up) and takes no lock.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/nutudi.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* SAMOLAM_MODULE = "tarvikrte._rfw.fwssys.fwmsg.apiimpl.samolam";

// The front end's predefined message identifiers as the message API reads them. A member is found
// once and kept for the life of the process (the front end's class is never released either).
namespace xmsgid {

enum class Predef { DontCare, MinUserDefinedID, Broadcast, MainTask };

// The member (borrowed), or an invalid handle when the front end does not offer it.
TARVIK_API nb::handle Member(Predef which_);
// The member as an identifier (none when the front end does not offer it).
TARVIK_API _MsgID ID(Predef which_);
// Whether `id_` is a member of EXmsgPredefinedID (a plain integer of the same value is not).
TARVIK_API bool IsPredefined(const _MsgID& id_);
// Whether `id_` is the member `which_` of EXmsgPredefinedID.
TARVIK_API bool Is(const _MsgID& id_, Predef which_);
// The integer value of the member `which_`; nothing when the front end does not offer it.
TARVIK_API std::optional<long long> ValueOf(Predef which_);

}  // namespace xmsgid

class TARVIK_API _XMsgHeaderImpl : public _IDezezadHeader {
public:
    _XMsgHeaderImpl();
    ~_XMsgHeaderImpl() override;

    // Construction from a source header (`cloneBy_` not None: the identifiers are not looked at)
    // or from the four identifiers and the internal flag.
    void _Construct(const _MsgID& clusterID_, const _MsgID& labelID_, const _MsgID& receiverID_,
                    const _MsgID& senderID_, bool bInternal_ = false, _XMsgHeaderImpl* cloneBy_ = nullptr);
    // A new header, valid or invalid.
    static _PyOwned<_XMsgHeaderImpl> Create(const _MsgID& clusterID_, const _MsgID& labelID_, const _MsgID& receiverID_,
                             const _MsgID& senderID_, bool bInternal_ = false, _XMsgHeaderImpl* cloneBy_ = nullptr);
    static _XMsgHeaderImpl* FromPython(nb::handle obj_);

    // ---- a header's values without a header object (see _Fofufu) -----------------------------------
    // The construction from the identifiers without a header object (the framework header validated
    // with the badges of the peers a request found, when it gives them): true with the values of
    // the wrapped framework header in `out_`; false after the refusal's report, as _Construct
    // reports.
    static bool Validated(const _MsgID& clusterID_, const _MsgID& labelID_, const _MsgID& receiverID_,
                          const _MsgID& senderID_, bool bInternal_, const _DezezadHeader::Peers* peers_,
                          _DezezadHeader::Values& out_);
    // A new header (a Python object) wrapping a framework header of `v_`, unchecked.
    static _PyOwned<_XMsgHeaderImpl> FromValues(const _DezezadHeader::Values& v_);
    // The queries of a valid header of the values `v_`, answered as the header object answers them.
    static _MsgID PublicCluster(const _DezezadHeader::Values& v_);
    static _MsgID PublicLabel(const _DezezadHeader::Values& v_);
    static bool IsInternal(const _DezezadHeader::Values& v_);

    // ---- queries ------------------------------------------------------------------------------
    std::optional<bool> isValid() override { return !_isInvalid(); }
    std::optional<bool> isZunMsgHeader() override { return true; }
    std::optional<bool> isFwMsgHeader() override { return false; }
    std::optional<bool> isInternalMsg() override;
    std::optional<bool> isBroadcastMsg() override;
    std::optional<bool> isGlobalBroadcastMsg() override;
    std::optional<bool> isFwBroadcastMsg() override;
    std::optional<bool> isXTaskBroadcastMsg() override;
    _MsgID typeID() override;
    _MsgID channelID() override;
    // The public DontCare for a don't-care cluster or label; none when invalid.
    _MsgID clusterID() override;
    _MsgID labelID() override;
    _MsgID senderID() override;
    // As stored: a predefined receiver answers the framework's peer it was translated into.
    _MsgID receiverID() override;
    // The private query: no wrapped header, or one that is no longer valid.
    bool _isInvalid() const;

    // ---- comparison, copy, text form ----------------------------------------------------------
    // Equal to `other_` (none: no header of this class).
    bool Equals(_XMsgHeaderImpl* other_);
    // The wrapped header's hash when valid, else the hash of `self_` (the object's identity).
    Py_hash_t Hash(nb::handle self_);
    // A new header copied from this one, or None.
    _PyOwned<_IDezezadHeader> Clone() override;
    // None when invalid.
    nb::object _ToStringText(bool bValuesOnly_ = false);

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The wrapped framework header (nullptr when there is none).
    _DezezadHeader* _wrapped() const { return h_.get(); }

    // ---- serialisation: the wrapped header and the clean-up flag, restored unchecked -----------
    nb::object _GetState();
    void _SetState(nb::handle state_);
    // The compact form: that of the wrapped framework header (see _DezezadHeader), which a valid
    // header of this class and a public message holding one are serialised in.
    static constexpr Py_ssize_t kCompactSize = _DezezadHeader::kCompactSize;
    bool _PutCompact(PyObject* tuple_, Py_ssize_t at_);
    static nb::object _FromCompact(PyObject* const* values_);

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    // Holds `h_` when it is a framework header, none otherwise.
    void Hold(_PyOwned<_DezezadHeader> h_) { this->h_ = std::move(h_); }

    _PyOwned<_DezezadHeader> h_;
};

}  // namespace tarvikrte
