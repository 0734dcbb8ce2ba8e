#pragma once
// Message identifiers: the five identifier enumerations of a message header (type, channel,
// cluster, label, peer), the identifier validation and rendering of _SubsysMsgUtil, and the
// message cluster (_MessageCluster: a cluster identifier with its labels).
//
// Identifiers are Python objects: a member of one of the enumerations, a member of another
// integer enumeration (its integer value counts) or a plain integer; cluster and label
// identifiers an application defines are integers not below the front end's
// EXmsgPredefinedID.MinUserDefinedID, read afresh at every validation. The helpers of msgid
// classify and compare identifiers without calling into Python for the common forms.
//
// Threads and the GIL: every operation needs the GIL. _SubsysMsgUtil holds no state; a cluster
// holds no lock (the cluster map of the dispatch registry guards the clusters it stores).
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* FATANA_MODULE = "tarvikrte._rfw.fwssys.fwmsg.msg.fatana";

#define TVK_MSG_TYPE_MEMBERS(X) X(eTDontCare, -100) X(eTIntraProcess, -101) X(eTIncoming, -102) X(eTOutgoing, -103)
TARVIK_DECLARE_ENUM(_EMessageType, int, FwIntEnum, true, TVK_MSG_TYPE_MEMBERS)

#define TVK_MSG_CHANNEL_MEMBERS(X)                                                                \
    X(eChDontCare, -200) X(eChIntraTask, -201) X(eChInterTask, -202) X(eChInterProcess, -203)      \
    X(eChInterCPU, -204) X(eChNetwork, -205) X(eChCustom, -206)
TARVIK_DECLARE_ENUM(_EMessageChannel, int, FwIntEnum, true, TVK_MSG_CHANNEL_MEMBERS)

#define TVK_MSG_CLUSTER_MEMBERS(X) X(eCDontCare, -300) X(eCFrameworkActivity, -301)
TARVIK_DECLARE_ENUM(_EMessageCluster, int, FwIntEnum, true, TVK_MSG_CLUSTER_MEMBERS)

#define TVK_MSG_LABEL_MEMBERS(X) X(eLDontCare, -400) X(eLTmrMgrBackLogAddTimer, -401) X(eLTmrMgrBackLogRemoveTimer, -402)
TARVIK_DECLARE_ENUM(_EMessageLabel, int, FwIntEnum, true, TVK_MSG_LABEL_MEMBERS)

#define TVK_MSG_PEER_MEMBERS(X)                                                                   \
    X(ePDontCare, -500) X(ePGlobalBroadcast, -501) X(ePFwBroadcast, -502) X(ePXTaskBroadcast, -503) \
    X(ePBeprak, -504) X(ePTmrMgr, -505)
TARVIK_DECLARE_ENUM(_EMessagePeer, int, FwIntEnum, true, TVK_MSG_PEER_MEMBERS)

// The predicates of the members.
struct TARVIK_API _MsgIDPredicates {
    _MsgIDPredicates() = delete;
    // ePGlobalBroadcast, ePFwBroadcast, ePXTaskBroadcast: the value range -503 .. -501.
    static constexpr bool isPBroadcast(_EMessagePeer p_) {
        return static_cast<int>(p_) <= static_cast<int>(_EMessagePeer::ePGlobalBroadcast) &&
               static_cast<int>(p_) >= static_cast<int>(_EMessagePeer::ePXTaskBroadcast);
    }
};

// ---------------------------------------------------------------------------------------------
// Identifier forms
// ---------------------------------------------------------------------------------------------
namespace msgid {

// The Python class of a bound enumeration (looked up once; nullptr before it is bound).
template <class E>
PyTypeObject* ClassOf() {
    static std::atomic<PyTypeObject*> cls{nullptr};
    PyTypeObject* c = cls.load(std::memory_order_acquire);
    if (c == nullptr) {
        c = reinterpret_cast<PyTypeObject*>(native::FindEnumClass(native::InfoOf<E>().name).ptr());
        cls.store(c, std::memory_order_release);
    }
    return c;
}

// An integer (int, bool, a member of an integer enumeration): true and its value. `overflow_`
// is +1 / -1 for a value beyond 64 bits (the value is then the nearest bound).
TARVIK_API bool IntValue(nb::handle obj_, long long& value_, int& overflow_);
// Identifier equality as the host compares: integers by value without calling Python, anything
// else by the host's `==` (whose errors pass as nanobind::python_error).
TARVIK_API bool Equal(nb::handle a_, nb::handle b_);
// The host's hash of an identifier (an integer's hash without calling Python).
TARVIK_API Py_hash_t Hash(nb::handle id_);
// The `bValuesOnly_` argument of a filter's or header's _ToString: the first positional argument,
// else the keyword; false without either.
TARVIK_API bool ValuesOnlyArg(nb::args args_, nb::kwargs kwargs_);

// The front end's EXmsgPredefinedID.MinUserDefinedID value, read now; nothing when the front end
// does not offer it.
TARVIK_API std::optional<long long> MinUserDefinedID();
// A member of any enumeration (integer or not) of the host.
TARVIK_API bool IsEnumMember(nb::handle obj_);

}  // namespace msgid

// ---------------------------------------------------------------------------------------------
// _MsgID
// ---------------------------------------------------------------------------------------------
// An identifier of a message header or dispatch filter (its type, channel, cluster, label, sender
// or receiver; where a list is allowed, a list of them) or a message's unique number, as the
// framework or the application gave it: a header hands the application's own object back. What it is, is told by its operations
// (a member of one of the enumerations, an integer, a list), without calling into Python for the
// common forms; only an equality or hash of an object of another kind runs the host's `==` and
// hash. Holds its object; copies share it. Needs the GIL.
class TARVIK_API _MsgID {
public:
    // None.
    _MsgID() = default;
    // The object `obj_` (an invalid handle: none).
    explicit _MsgID(nb::handle obj_) : o_(nb::borrow(obj_.is_valid() ? obj_ : nb::handle(Py_None))) {}
    explicit _MsgID(nb::object&& obj_) : o_(obj_.is_valid() ? std::move(obj_) : nb::none()) {}
    // The member `which_` of one of the enumerations.
    template <class E>
    static _MsgID Of(E which_) {
        return _MsgID(native::ToPy(which_));
    }
    // The integer `v_`.
    static _MsgID Int(long long v_) { return _MsgID(nb::int_(v_)); }

    // The object as it was given (None for none): what a header or filter hands back.
    const nb::object& object() const { return o_; }
    PyObject* ptr() const { return o_.ptr(); }

    bool isNone() const { return o_.ptr() == Py_None; }
    bool isList() const { return PyList_Check(o_.ptr()); }
    // An integer of the host (int, bool, a member of an integer enumeration).
    bool isInt() const { return PyLong_Check(o_.ptr()); }
    bool isExactInt() const { return PyLong_CheckExact(o_.ptr()); }
    // The member of E that it is, or nothing. A member of an integer enumeration is an instance
    // of its class itself, so the test is one type comparison.
    template <class E>
    std::optional<E> member() const {
        PyTypeObject* cls = msgid::ClassOf<E>();
        if (cls == nullptr || Py_TYPE(o_.ptr()) != cls) return std::nullopt;
        const long long v = PyLong_AsLongLong(o_.ptr());
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return static_cast<E>(v);
    }
    template <class E>
    bool is(E which_) const {
        const std::optional<E> m = member<E>();
        return m && *m == which_;
    }
    // The don't-care test of the filters and headers: the framework member `dontCare_` of E, or
    // the front end's DontCare.
    template <class E>
    bool isDontCare(E dontCare_) const {
        if (const std::optional<E> m = member<E>()) return *m == dontCare_;
        return isPublicDontCare();
    }
    // A member of the front end's EXmsgPredefinedID that equals its DontCare.
    bool isPublicDontCare() const;
    // An integer: true and its value (see msgid::IntValue).
    bool intValue(long long& value_, int& overflow_) const { return msgid::IntValue(o_, value_, overflow_); }
    // The same identifier, as the host compares identifiers (integers by value); may raise.
    bool equals(const _MsgID& other_) const { return msgid::Equal(o_, other_.o_); }
    // The host's hash; may raise.
    Py_hash_t hash() const { return msgid::Hash(o_); }
    // The identifier replaced by its integer value when it is a member of an integer enumeration.
    _MsgID asInteger() const;

    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(o_.ptr());
        return 0;
    }
    // Back to none (the object is let go).
    void clear() { o_ = nb::none(); }
    // The reference itself, for the destructor of its holder, which lets all of its references go
    // in one release (_AOObject::_ReleaseOwnPyRefs: one question of which thread holds the GIL for
    // all of them, none when a Python object owns the holder). The identifier is then empty, fit
    // only to be destroyed.
    nb::object* heldRef() noexcept { return &o_; }

private:
    nb::object o_ = nb::none();
};

// ---------------------------------------------------------------------------------------------
// _SubsysMsgUtil
// ---------------------------------------------------------------------------------------------
struct TARVIK_API _SubsysMsgUtil {
    // Refusals of the first three are logged (UE_00137, UE_00138, UE_00139), never raised.
    static bool IsValidClusterID(const _MsgID& anID_, bool bAllowAsList_ = false);
    static bool IsValidLabelID(const _MsgID& anID_, bool bAllowAsList_ = false, const _MsgID& grpIDCalledFor_ = _MsgID());
    static bool IsValidPeerID(const _MsgID& anID_, bool bAllowAsList_ = false, bool bSender_ = false);
    static bool IsValidTaskID(const _MsgID& anID_, bool bSender_ = false, bool bDoTypeCheck_ = true);
    // The member name of an enumeration member ("ePXTaskBroadcast"), else the host's str().
    static nb::str StringizeID(const _MsgID& someID_);
};

namespace msgid {
// The text an identifier stands as in a log text: a member's name, else the host's str().
inline nb::str Named(const _MsgID& id_) { return _SubsysMsgUtil::StringizeID(id_); }
// An identifier's integer value for a log text (an int); its text (Named) when it is no integer or
// lies beyond 64 bits.
TARVIK_API nb::object ValueOf(const _MsgID& id_);
// The hash of a filter or header: the host's hash of the sum of `sum_` and the hashes of `ids_`,
// the sum wrapping in the signed hash width.
TARVIK_API Py_hash_t HashOfSum(std::initializer_list<const _MsgID*> ids_, std::uint64_t sum_ = 0);
}  // namespace msgid

// ---------------------------------------------------------------------------------------------
// _MessageCluster
// ---------------------------------------------------------------------------------------------
// A cluster keeps a label list of its own: a list handed to the constructor is copied, so the
// caller's list is never changed by the cluster (neither by later updates nor by the clean-up).
class TARVIK_API _MessageCluster : public _AOHooks<_AbsSlotsObject> {
public:
    // Validates (reports VFE_00555 .. VFE_00559 through the early console logger); a refused
    // cluster is invalid (both fields none). Never raises for bad arguments.
    explicit _MessageCluster(const _MsgID& clrID_, const _MsgID& lblID_ = _MsgID());
    ~_MessageCluster() override;
    // The cluster of a Python object, or nullptr.
    static _MessageCluster* FromPython(nb::handle obj_);

    bool isValid() const { return !c_.isNone(); }
    const _MsgID& clusterID() const { return c_; }
    nb::str clusterName() const;
    // The cluster's own label list (None when invalid).
    const _MsgID& labels() const { return al_; }

    bool IsMember(const _MsgID& lblID_);
    bool UpdateCluster(const _MsgID& lblID_);

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    // The text form, or None when invalid.
    nb::object _ToStringText();

    // The garbage collector's view of the two fields.
    int Traverse(visitproc visit_, void* arg_) const;
    void Clear();

private:
    bool Contains(const _MsgID& lblID_) const;
    _MsgID c_;
    _MsgID al_;  // a list of labels
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EMessageType)
TARVIK_ENUM_CASTER(tarvikrte::_EMessageChannel)
TARVIK_ENUM_CASTER(tarvikrte::_EMessageCluster)
TARVIK_ENUM_CASTER(tarvikrte::_EMessageLabel)
TARVIK_ENUM_CASTER(tarvikrte::_EMessagePeer)

namespace nanobind::detail {
// An identifier parameter takes its argument as it is; an identifier answered to Python is its object.
template <>
struct type_caster<tarvikrte::_MsgID> {
    NB_TYPE_CASTER(tarvikrte::_MsgID, const_name("object"))
    bool from_python(handle src_, uint8_t, cleanup_list*) noexcept {
        value = tarvikrte::_MsgID(src_);
        return true;
    }
    static handle from_cpp(const tarvikrte::_MsgID& v_, rv_policy, cleanup_list*) noexcept {
        return v_.object().inc_ref();
    }
};
}  // namespace nanobind::detail
