#pragma once
// The public message _Fofufu: a public message header (_XMsgHeaderImpl), an optional payload of the
// application (an IPayload of the front end, held by reference) and a unique number. It implements
// the message interface, so the dispatcher, the task queues and the runnable engine carry it like a
// framework message; isZunMsg tells the two kinds apart.
//
// Construction never raises and logs nothing: a header that is no valid _XMsgHeaderImpl, or a
// payload that is no valid IPayload, leaves the message cleaned up and invalid, and header and
// payload stay the caller's. A valid message owns its header (its clean-up cleans the header up);
// the payload is never cleaned up by the message.
//
// The header of a message that the message manager builds for a send request, or that is rebuilt
// from a compact form, lives as its values (_DezezadHeader::Values) until someone asks for the
// header object (`header`): only then are the header and its framework header made, unchecked, as
// a rebuilt header is. Everything the message path reads of the header (its identifiers, its
// compact form, the public header's view of a delivered message) is read from the values, so a
// message that no one asks the header of makes no header object at all. Once made, the object is
// the header, as for a message constructed from one.
//
// Clean-up: a payload that travels marshaled and hands its container over (an IXPayload) gives its
// container up, so that the payload holds nothing more once the message is gone; the container
// itself is left as it is: it may be the application's own dictionary, which the message never
// empties.
//
// Serialisation: the message is pickled whole (header, number, payload) and rebuilt without running
// its constructor, its fields restored unchecked. A payload that travels by reference (it needs no
// marshaling) or is serialised by its own class (custom marshaling) is left out of the dump: the
// dispatcher hands it over beside the dump and attaches it again to the rebuilt message. Within the
// process the dispatcher hands the message over in its transport form (_PackMessage): the same
// values, only a marshaled payload pickled.
//
// In transit: a message that goes to one receiver within the process travels itself, through the
// receiver's queue, and the receiver takes it as it is. Its payload then travels as the sender
// handed it over (by reference) or, when it is marshaled, as its dump alone (_DumpPayloadInTransit;
// a container of unchangeable plain values as its copy made at the send): the message holds that
// dump instead of the payload until the receiver lands it (_LandPayloadInTransit), which gives the
// receiver its own copy, as the transport form would.
// Once delivered, the receiver releases the message (_ReleaseDelivered): a marshaled payload gives
// its container up, as the clean-up does, a payload shared by reference is let go untouched, and
// the message is cleaned up.
//
// Threads and the GIL: every operation needs the GIL. A message belongs to the thread that sends
// it; it takes no lock.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* FOFUFU_MODULE = "tarvikrte._rfw.fwssys.fwmsg.apiimpl.fofufu";

class TARVIK_API _Fofufu : public _DezezadParts<_Fofufu, _XMsgHeaderImpl> {
public:
    _Fofufu();
    ~_Fofufu() override;

    // Invalid without a valid header (empty: none, or no public header), or with a payload that
    // is no valid one.
    void _Construct(const _MsgID& uid_, const _PyOwned<_XMsgHeaderImpl>& header_,
                    const _AppPayload& payld_ = _AppPayload());
    // A new message, valid or invalid.
    static _PyOwned<_Fofufu> Create(const _MsgID& uid_, const _PyOwned<_XMsgHeaderImpl>& header_,
                                    const _AppPayload& payld_ = _AppPayload());
    // A new message of a send request from the values of its validated header (see the top of this
    // file): valid unless the payload is no valid one, as Create answers.
    static _PyOwned<_Fofufu> CreateFromValues(std::int64_t uniqueNr_, _DezezadHeader::Values&& header_,
                                       const _AppPayload& payld_ = _AppPayload());
    static _Fofufu* FromPython(nb::handle obj_);
    // The message of an object of exactly this class (not of a Python subclass), or nullptr: one
    // type comparison, for the message path's tests of an entry or a view.
    static _Fofufu* ExactlyOf(nb::handle obj_);

    // A valid payload: an IPayload whose isValidPayload is true (the application's queries may raise).
    static bool IsValidPayload(nb::handle payld_);

    // Valid while the header it holds is valid.
    std::optional<bool> isValid() override;
    // None reads the payload and changes nothing; a valid payload replaces it (the one held before
    // is answered); anything else is refused silently. None on an invalid message.
    nb::object AttachPayload(nb::handle payld_) override;
    // Lets the payload go without touching it (it stays as it is, valid and with its content) and
    // answers it: a message that was not sent gives the application's payload back unchanged.
    nb::object _ReleasePayload();
    // The header object, made from the values when first asked for (none when invalid).
    nb::object header() override;
    // The header as C++ object, made as `header` makes it (nullptr when there is none).
    _XMsgHeaderImpl* _header();
    // The values of the header while its object is not made (nullptr otherwise).
    const _DezezadHeader::Values* _headerValues() const { return hv_ ? &*hv_ : nullptr; }

    // ---- in transit (see the top of this file) ------------------------------------------------
    // Puts `pldDump_` (the dump of the payload) in the payload's place: the payload is let go
    // untouched and answered, so that the sender keeps it.
    nb::object _PutPayloadInTransit(nb::object pldDump_);
    // Undoes _PutPayloadInTransit: the payload `pld_` back, the dump dropped.
    void _TakePayloadBack(nb::object pld_);
    bool _hasPayloadInTransit() const { return pd_.is_valid() && !pd_.is_none(); }
    // The receiver's copy of the payload loaded from the dump in transit and attached (nothing to
    // do without one); false after the load's report (the message then has no payload).
    bool _LandPayloadInTransit(bool bTreatAsUserError_);
    // The end of a delivered message: a marshaled payload gives its container up, the payload and
    // a dump still in transit are let go, then the message is cleaned up.
    void _ReleaseDelivered();

    // The empty text when invalid.
    nb::object _ToStringText();
    void _CleanUp() override;

    // A payload travels inside the dump when it is marshaled, and not by its own class.
    static nb::object InDump(const nb::object& payld_);

    int Traverse(visitproc visit_, void* arg_) const;
    void Clear();

protected:
    // The kinds a public header answers, read from the values while the message holds them.
    std::optional<bool> _KindByValues(_EKind kind_) override;

private:
    friend class _DezezadParts<_Fofufu, _XMsgHeaderImpl>;
    void SetHeader(_PyOwned<_XMsgHeaderImpl> h_);
    void SetCompactHeader(PyObject* const* values_);
    bool PutCompactHeader(PyObject* tuple_, Py_ssize_t at_);

    // The header's values while h_ holds no header yet (see the top of this file): never both.
    std::optional<_DezezadHeader::Values> hv_;
    nb::object pd_;                  // the payload's dump in transit, or none (invalid: none)
};

}  // namespace tarvikrte
