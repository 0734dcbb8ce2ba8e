#pragma once
// The message interfaces: _IDezezadHeader, through which dispatching reads any message header, and
// _IDezezad, through which it reads any message (the framework's and the message API's alike).
//
// Abstract members answer none in the interfaces themselves; the implementations override them
// (C++ classes directly, Python subclasses through the trampolines below). The three don't-care
// checks of the header and the four kind checks of the message are concrete and shared.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* SIPUBA_MODULE = "tarvikrte._rfw.fwssys.fwmsg.msg.sipuba";

class _Kugigat;

class TARVIK_API _IDezezadHeader : public _AOHooks<_AbsSlotsObject> {
public:
    virtual std::optional<bool> isValid() { return std::nullopt; }
    virtual std::optional<bool> isZunMsgHeader() { return std::nullopt; }
    virtual std::optional<bool> isFwMsgHeader() { return std::nullopt; }
    virtual std::optional<bool> isInternalMsg() { return std::nullopt; }
    virtual std::optional<bool> isBroadcastMsg() { return std::nullopt; }
    virtual std::optional<bool> isGlobalBroadcastMsg() { return std::nullopt; }
    virtual std::optional<bool> isFwBroadcastMsg() { return std::nullopt; }
    virtual std::optional<bool> isXTaskBroadcastMsg() { return std::nullopt; }
    virtual _MsgID typeID() { return _MsgID(); }
    virtual _MsgID channelID() { return _MsgID(); }
    virtual _MsgID clusterID() { return _MsgID(); }
    virtual _MsgID labelID() { return _MsgID(); }
    virtual _MsgID senderID() { return _MsgID(); }
    virtual _MsgID receiverID() { return _MsgID(); }
    // A copy of the header (empty when it cannot be copied).
    virtual _PyOwned<_IDezezadHeader> Clone() { return {}; }

    // Concrete: false unless the header is valid; true for the framework's don't-care member of the
    // field's enumeration or the front end's DontCare (a plain integer never counts).
    bool isDontCareCluster();
    bool isDontCareLabel();
    bool isDontCareReceiver();

    // The protocol's hooks: the clean-up does nothing, the text form is none.
    void _CleanUp() override {}
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    // The header interface of a Python object, or nullptr.
    static _IDezezadHeader* FromPython(nb::handle obj_);
};

class TARVIK_API _IDezezad : public _AOHooks<_AbsSlotsObject> {
public:
    virtual std::optional<bool> isValid() { return std::nullopt; }
    // The message's unique number as the message holds it (none when it has none).
    virtual _MsgID uniqueID() { return _MsgID(); }
    virtual nb::object header() { return nb::none(); }
    virtual nb::object payload() { return nb::none(); }
    virtual nb::object AttachPayload(nb::handle) { return nb::none(); }
    // Attaches a payload that the message only shares with others (one handed over by reference to
    // every receiver and kept by the sender): the message's clean-up lets it go without releasing
    // it, so the other holders keep a valid payload. Answers as AttachPayload.
    virtual nb::object _AttachSharedPayload(nb::handle payld_) { return AttachPayload(payld_); }
    // No message implementation copies itself: empty for every message.
    virtual _PyOwned<_IDezezad> Clone() { return {}; }

    // Concrete: the message's validity when it is not true (without reading the header), else the
    // header's answer to the same question.
    std::optional<bool> isZunMsg();
    std::optional<bool> isFwMsg();
    std::optional<bool> isInternalMsg();
    std::optional<bool> isBroadcastMsg();

    void _CleanUp() override {}
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    static _IDezezad* FromPython(nb::handle obj_);

protected:
    // The four kinds a message tells by its header, for a message that answers them without its
    // header object (one that holds its header's values): nothing where the header object answers.
    enum class _EKind { eZun, eFw, eInternal, eBroadcast };
    virtual std::optional<bool> _KindByValues(_EKind kind_) {
        (void)kind_;
        return std::nullopt;
    }

private:
    template <typename Q>
    std::optional<bool> Kind(Q query_, const char* name_, _EKind kind_);
};

// The parts every message class holds: its header (of class H), its unique number and its payload,
// with their accessors, their state and compact forms and the collector's view of them. M is the
// message class: it answers its header object (`header`), may store a header its own way
// (`SetHeader`, and from a compact form `SetCompactHeader`), writes its header's compact form
// (`PutCompactHeader`), and decides by `InDump` what of its payload travels inside a dump (a
// payload left out, none in the dump, is handed over beside it). The compact form is kCompactSize
// values: number, payload, then the header's own compact form.
template <class M, class H>
class TARVIK_API _DezezadParts : public _IDezezad {
public:
    _MsgID uniqueID() override { return UniqueID(); }
    // The unique number when the message holds it as the number it was made with (nothing when it
    // holds an object: restored, rebuilt or given by the caller).
    std::optional<std::int64_t> _nativeUniqueNr() const {
        return u_ ? std::nullopt : std::optional<std::int64_t>(un_);
    }
    nb::object header() override { return h_.object(); }
    nb::object payload() override { return p_; }
    nb::object _ToString(nb::args, nb::kwargs) override { return Self()._ToStringText(); }

    // The state (rebuilt without constructor, restored unchecked): header, number, the payload
    // inside the dump, and whether the message is cleaned up.
    nb::object _GetState() { return nb::make_tuple(Self().M::header(), UniqueID(), M::InDump(p_), this->_bCleanedUp()); }
    void _SetState(nb::handle state_) {
        if (!state_.is_valid() || !PyTuple_Check(state_.ptr()) || PyTuple_GET_SIZE(state_.ptr()) != 4)
            throw nb::type_error((nb::cast<std::string>(nb::type<M>().attr("__name__")) + ": bad state").c_str());
        nb::tuple st = nb::borrow<nb::tuple>(state_);
        Self().SetHeader(_PyOwned<H>::Of(st[0]));
        u_ = _MsgID(nb::borrow(st[1]));
        p_ = nb::borrow(st[2]);
        if (native::Truth(st[3])) this->CleanUp();
    }

    // The compact form of a valid message of class M with a header of class H, in a tuple whose
    // first `lead_` items are left for the caller to fill; nothing otherwise.
    static constexpr Py_ssize_t kCompactSize = 2 + H::kCompactSize;
    nb::object _Compact(Py_ssize_t lead_ = 0) {
        nb::object values = nb::steal(PyTuple_New(lead_ + kCompactSize));
        if (!values.is_valid()) throw nb::python_error();
        if (!Self().PutCompactHeader(values.ptr(), lead_ + 2)) return {};
        PyTuple_SET_ITEM(values.ptr(), lead_, Py_NewRef(UniqueID().ptr()));
        PyTuple_SET_ITEM(values.ptr(), lead_ + 1, M::InDump(p_).release().ptr());
        return values;
    }
    static nb::object _FromCompact(PyObject* const* values_) {
        nb::object msg = _NewInstance<M>();
        M* m = nb::inst_ptr<M>(msg);
        m->SetCompactHeader(values_ + 2);
        m->u_ = _MsgID(values_[0]);
        m->p_ = nb::borrow(values_[1]);
        return msg;
    }

    int Traverse(visitproc visit, void* arg) const {
        if (int r = h_.Traverse(visit, arg)) return r;
        if (u_)
            if (int r = u_->Traverse(visit, arg)) return r;
        Py_VISIT(p_.ptr());
        return 0;
    }

protected:
    ~_DezezadParts() override {
        h_.ReleaseRef();
        if (u_)
            _ReleaseOwnPyRefs({&p_, u_->heldRef()});
        else
            _ReleaseOwnPyRefs({&p_});
    }
    void SetHeader(_PyOwned<H> h_) { this->h_ = std::move(h_); }
    void SetCompactHeader(PyObject* const* values_) { Self().SetHeader(_PyOwned<H>::Of(H::_FromCompact(values_))); }
    // The compact form of the header object, when it is exactly of class H and valid.
    bool PutCompactHeader(PyObject* tuple_, Py_ssize_t at_) {
        return h_ && h_.object().type().is(nb::type<H>()) && h_->_PutCompact(tuple_, at_);
    }
    // The unique number as an object, made from the number the message was made with when it is
    // first asked for (a message that nobody asks makes none).
    const _MsgID& UniqueID() {
        if (!u_) u_ = _MsgID::Int(un_);
        return *u_;
    }
    void SetUniqueNr(std::int64_t nr_) {
        un_ = nr_;
        u_.reset();
    }
    void ClearParts() {
        h_.reset();
        u_ = _MsgID();
        p_ = nb::none();
    }

    _PyOwned<H> h_;  // the header object (of H, or of a Python class derived from it), or none
    std::optional<_MsgID> u_ = _MsgID();  // nothing while the message holds its number as `un_`
    nb::object p_ = nb::none();
    std::int64_t un_ = 0;

private:
    M& Self() { return static_cast<M&>(*this); }
};

// The host's own reduction of `self_` for the serialisation protocol `proto_` (object.__reduce_ex__,
// which pickles the object through its __getstate__): the form of a message or header that has no
// compact form of its own (a cleaned-up one, or one of a Python subclass).
TARVIK_API nb::object _ReduceAsObject(nb::handle self_, nb::handle proto_);

// The rebuilding of a message or header from its compact form (a tuple of plain values) by the host's
// serialiser, for a dump that an application makes with the host's own serialiser: the class
// `_Rebuild` of the class's module, which the dump names by module and name and whose construction
// is the rebuilding, one native step that answers the rebuilt object (a class, not a function,
// because the serialiser names a class directly, where it reduces a built-in function first).
// `Build` gets exactly `N` values.
template <nb::object (*Build)(PyObject* const*), Py_ssize_t N>
PyObject* _RebuildNew(PyTypeObject*, PyObject* args_, PyObject* kwargs_) noexcept {
    const Py_ssize_t n = PyTuple_GET_SIZE(args_);
    if (n != N || (kwargs_ != nullptr && PyDict_GET_SIZE(kwargs_) != 0)) {
        PyErr_Format(PyExc_TypeError, "_Rebuild() takes %zd values (%zd given)", N, n);
        return nullptr;
    }
    try {
        return Build(&PyTuple_GET_ITEM(args_, 0)).release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}
// Adds the class `_Rebuild` constructed by `new_` to the module `m_` and answers it.
TARVIK_API nb::handle _AddRebuild(nb::module_& m_, newfunc new_);

// ---- the message path's dumps -------------------------------------------------------------------
// The runtime dumps a message of a class with a compact form as a plain tuple: the class's travel
// mark, then the message's compact values. The host's serialiser copies only those values (the
// payload among them), and the load rebuilds the message from them in one native step: neither
// side looks a name up, and nothing is registered in the host's process-wide tables, which belong
// to applications. A message without a compact form (of a Python subclass, or cleaned up) is dumped
// as itself, through its class's reduction.
enum class _EMsgTravelMark : long { eFwMessage = 1, eXMessage = 2 };

// How the messages of one class travel: `values` answers the compact values of an object of
// exactly `cls` after `lead` free items (nothing for any other object, or one without them),
// `build` rebuilds a message from `size` of them.
struct _MsgTravel {
    PyTypeObject* cls = nullptr;
    nb::object (*values)(nb::handle obj_, Py_ssize_t lead_) = nullptr;
    nb::object (*build)(PyObject* const* values_) = nullptr;
    Py_ssize_t size = 0;
};
// Registers how the messages marked `mark_` travel (when their class is bound; never undone).
TARVIK_API void _RegisterMsgTravel(_EMsgTravelMark mark_, const _MsgTravel& travel_);

// The dump of the message `msg_`, made and refused as `_SerDes::SerializeObject` makes and refuses
// it (a refusal reported as a user error with `bTreatAsUserError_`): none after a report.
TARVIK_API nb::object _DumpMessage(nb::handle msg_, bool bTreatAsUserError_);
// What the dump `data_` holds: the message a dump of `_DumpMessage` holds, rebuilt, or whatever
// another dump holds; none after the report of a dump that cannot be loaded or rebuilt (reported as
// `_SerDes::DeserializeData` reports, a user error with `bTreatAsUserError_`).
TARVIK_API nb::object _LoadMessage(nb::handle data_, bool bTreatAsUserError_);

// ---- the message path within the process ---------------------------------------------------------
// Within the process a message is handed over in its transport form instead of a dump: a tuple of
// the class's travel mark, the dump of the payload alone (none without one), then the message's
// compact values with none in the payload's place. Only the payload is copied by the host's
// serialiser, as the dump would copy it (so the receiver gets a copy, and a payload that cannot be
// serialised or rebuilt is refused and reported as in the dump); everything else is plain values
// that every receiver may share, from which each rebuilds its own message in one native step. A
// message without a compact form travels as its dump.
//
// The transport form of `msg_`, or its dump (_DumpMessage); none after a report (as _DumpMessage).
// `pldDump_`: the dump of the message's payload made before (_DumpPayloadInTransit), used instead
// of dumping the payload again (a container's copy in it is dumped now).
TARVIK_API nb::object _PackMessage(nb::handle msg_, bool bTreatAsUserError_, nb::handle pldDump_ = nb::handle());
// The message that a transport form or a dump holds, rebuilt (a dump as _LoadMessage loads it);
// none after a report, as _LoadMessage reports.
TARVIK_API nb::object _UnpackMessage(nb::handle form_, bool bTreatAsUserError_);
// The dump of a message's payload as it travels itself within the process (its container's alone
// where it may travel so, else the payload's own dump), made as a transport form's is; none after
// a report. A container of immutable plain values only (none, truth values, integers, floats,
// texts, bytes and tuples of these, of the host's own classes exactly, not nested deep) travels
// as its copy instead, a dictionary made at the send that shares only values no one can change:
// the receiver gets what the load of the dump would give it, and no code runs on either way. A
// transport form made of such a message dumps the copy (_PackMessage), so forms hold dumps only.
// The receiver's own copy of the payload from such a dump, which the caller hands over; none after
// a report.
TARVIK_API nb::object _DumpPayloadInTransit(nb::handle pld_, bool bTreatAsUserError_);
TARVIK_API nb::object _LoadPayloadInTransit(nb::object dump_, bool bTreatAsUserError_);
// Whether `dump_`, made by _DumpPayloadInTransit, holds a container's copy: nothing of the host's
// serialiser or of the application ran to make it.
TARVIK_API bool _IsContainerCopy(nb::handle dump_);

// The runtime's own public payload travels within the process as the dump of its container alone
// (the host's serialiser copies the parameters, as the payload's own dump would copy them), and the
// receiver's payload is rebuilt around the loaded copy in one native step: no class is pickled by
// reference, and none is looked up by name on the way back. Only a container that nothing in it can
// reach the payload from travels so (plain values in the host's own containers): what the receiver
// gets is then exactly what the payload's dump would give it. Any other payload travels as its dump.
struct _PayloadTravel {
    PyTypeObject* cls = nullptr;
    // The container of `pld_` (an object of exactly `cls`) when it may travel alone as far as the
    // payload goes (what it holds is judged by the message path: plain values only); an invalid
    // object when the payload travels as its dump.
    nb::object (*container)(nb::handle pld_) = nullptr;
    // A payload of `cls` rebuilt around `cont_`, the receiver's own copy of a container.
    nb::object (*build)(nb::handle cont_) = nullptr;
    // What `pld_.DetachContainer()` does when `pld_.isMarshalingRequired` (an object of exactly
    // `cls`, whose class answers both itself): the container handed over and dropped.
    void (*detachMarshaled)(nb::handle pld_) = nullptr;
    // The framework payload that `pld_` (an object of exactly `cls`) holds in `out_`, nullptr
    // when it holds none (an invalid payload): what the class's queries answer from, valid while
    // `pld_` holds it. False when its slot holds something else (the queries are then asked).
    bool (*framework)(nb::handle pld_, _Kugigat*& out_) = nullptr;
};
// The framework payload of `pld_` when it is of the runtime's own public payload class (`isOwn_`
// set; nullptr for such a payload that holds none, an invalid one), so that the message path reads
// its queries natively; `isOwn_` false for any other object.
TARVIK_API _Kugigat* _OwnPayloadOf(nb::handle pld_, bool& isOwn_);
// Registers how the public payload travels (when its class is bound; never undone).
TARVIK_API void _RegisterPayloadTravel(const _PayloadTravel& travel_);
// A message's public payload, taken from the message as it is released: a payload that needs
// marshaling gives its container up (is detached), so that the message's clean-up leaves the
// container that the receiving application may have taken. Done natively for the runtime's own
// payload class, asked of any other payload.
TARVIK_API void _DetachMarshaledContainer(nb::handle pld_);
// Whether `cont_` is a dictionary of plain values in the host's own containers only (none, truth
// values, numbers, texts, bytes; tuples, lists, dictionaries, sets), not nested too deep: nothing
// in it can refer to an object of another class.
TARVIK_API bool _IsPlainContainer(nb::handle cont_);

// ---------------------------------------------------------------------------------------------
// The payload a message carries
// ---------------------------------------------------------------------------------------------
// A message's payload as the message path holds it: none, a framework payload (_Kugigat), the
// runtime's own public payload (read natively from the framework payload it holds, as its class
// answers), or another object, an application's payload on the front end's payload interface,
// asked through the interface's names as the application's class answers them. What the payload
// is, is found once, when it is wrapped; the queries of the payload interface are written here
// once for every kind. Needs the GIL.
class TARVIK_API _AppPayload {
public:
    // None.
    _AppPayload() = default;
    // `obj_` (an invalid handle or None: none).
    explicit _AppPayload(nb::handle obj_);

    bool isNone() const { return kind_ == Kind::eNone; }
    // The object (None for none).
    const nb::object& object() const { return obj_; }
    // The runtime's own public payload; the framework payload it reads from (nullptr for one that
    // holds none, an invalid one).
    bool isOwn() const { return kind_ == Kind::eOwn; }
    _Kugigat* own() const { return kind_ == Kind::eOwn ? k_ : nullptr; }

    // An IPayload whose isValidPayload is true (an application's queries may raise).
    bool isValidPayload() const;
    // The number of its parameters: 0 for none, for a container that refuses its size (the
    // runtime's own), for an application's answer that is no integer; at its bound beyond 64 bits.
    long long numParameters() const;
    // Whether the payload travels inside a message's dump: marshaled, and not by a custom
    // serialiser (the runtime's own payloads are never custom).
    bool TravelsInDump() const;

private:
    enum class Kind { eNone, eFramework, eOwn, eApplication };
    nb::object obj_ = nb::none();
    Kind kind_ = Kind::eNone;
    _Kugigat* k_ = nullptr;  // of eFramework and eOwn, kept alive by `obj_`
};

// A Python answer as a truth value or none.
TARVIK_API std::optional<bool> OptBoolFromPy(nb::handle v_);

// Trampolines: the members of the interfaces answered by a Python subclass that overrides them.
template <class B>
class TARVIK_LOCAL _IDezezadHeaderTrampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;
#define TVK_HDR_BOOL_(name)                                                          \
    std::optional<bool> name() override {                                            \
        if (nb::object v = this->Override(#name); v.is_valid()) return OptBoolFromPy(v); \
        return B::name();                                                            \
    }
#define TVK_HDR_ID_(name)                                                            \
    _MsgID name() override {                                                         \
        if (nb::object v = this->Override(#name); v.is_valid()) return _MsgID(std::move(v)); \
        return B::name();                                                            \
    }
    TVK_HDR_BOOL_(isValid)
    TVK_HDR_BOOL_(isZunMsgHeader)
    TVK_HDR_BOOL_(isFwMsgHeader)
    TVK_HDR_BOOL_(isInternalMsg)
    TVK_HDR_BOOL_(isBroadcastMsg)
    TVK_HDR_BOOL_(isGlobalBroadcastMsg)
    TVK_HDR_BOOL_(isFwBroadcastMsg)
    TVK_HDR_BOOL_(isXTaskBroadcastMsg)
    TVK_HDR_ID_(typeID)
    TVK_HDR_ID_(channelID)
    TVK_HDR_ID_(clusterID)
    TVK_HDR_ID_(labelID)
    TVK_HDR_ID_(senderID)
    TVK_HDR_ID_(receiverID)
    _PyOwned<_IDezezadHeader> Clone() override {
        if (nb::object f = this->Override("Clone"); f.is_valid()) return _PyOwned<_IDezezadHeader>::Of(f());
        return B::Clone();
    }
};

template <class B>
class TARVIK_LOCAL _IDezezadTrampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;
    TVK_HDR_BOOL_(isValid)
    TVK_HDR_ID_(uniqueID)
#undef TVK_HDR_ID_
#define TVK_HDR_OBJ_(name)                                                           \
    nb::object name() override {                                                     \
        if (nb::object v = this->Override(#name); v.is_valid()) return v;             \
        return B::name();                                                            \
    }
    TVK_HDR_OBJ_(header)
    TVK_HDR_OBJ_(payload)
#undef TVK_HDR_BOOL_
#undef TVK_HDR_OBJ_
    nb::object AttachPayload(nb::handle payld_) override {
        if (nb::object f = this->Override("AttachPayload"); f.is_valid()) return f(payld_);
        return B::AttachPayload(payld_);
    }
    _PyOwned<_IDezezad> Clone() override {
        if (nb::object f = this->Override("Clone"); f.is_valid()) return _PyOwned<_IDezezad>::Of(f());
        return B::Clone();
    }
};

}  // namespace tarvikrte
