#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"

#include <climits>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;

// =============================================================================================
// Identifier forms
// =============================================================================================
namespace msgid {

bool IntValue(nb::handle obj_, long long& value_, int& overflow_) {
    overflow_ = 0;
    if (!native::IsInt(obj_)) return false;
    value_ = PyLong_AsLongLongAndOverflow(obj_.ptr(), &overflow_);
    if (value_ == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (overflow_ != 0) value_ = overflow_ > 0 ? LLONG_MAX : LLONG_MIN;
    return true;
}

bool Equal(nb::handle a_, nb::handle b_) {
    if (a_.ptr() == b_.ptr()) return true;
    if (!a_.is_valid() || !b_.is_valid()) return false;
    long long a = 0, b = 0;
    int oa = 0, ob = 0;
    if (IntValue(a_, a, oa) && IntValue(b_, b, ob) && oa == 0 && ob == 0) return a == b;
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

Py_hash_t Hash(nb::handle id_) {
    Py_hash_t h = PyObject_Hash(id_.ptr());
    if (h == -1 && PyErr_Occurred()) throw nb::python_error();
    return h;
}

namespace {
// A member of the front end's enumeration, found in its class's namespace (where the host keeps
// the members) without the enumeration's attribute machinery; an invalid handle when absent.
nb::handle FrontEndMember(nb::handle cls_, const char* name_) {
    static PyObject* names[2] = {PyUnicode_InternFromString("MinUserDefinedID"), PyUnicode_InternFromString("DontCare")};
    PyObject* key = names[name_[0] == 'M' ? 0 : 1];
    return _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls_.ptr()), key);
}
}  // namespace

std::optional<long long> MinUserDefinedID() {
    nb::handle cls = native::EXmsgPredefinedIDClass();
    if (!cls.is_valid() || !PyType_Check(cls.ptr())) return std::nullopt;
    nb::handle member = FrontEndMember(cls, "MinUserDefinedID");
    if (!member.is_valid()) return std::nullopt;
    long long v = 0;
    int overflow = 0;
    // A member of an integer enumeration is its value; another member answers it as `value`.
    if (IntValue(member, v, overflow) || IntValue(nb::getattr(member, "value", nb::none()), v, overflow)) return v;
    return std::nullopt;
}


namespace {
// The host's hash of the integer `v_`, without making the integer: its magnitude modulo the hash
// modulus, with its sign; -1 is -2 (the host keeps -1 for an error).
Py_hash_t IntHash(long long v_) {
    const unsigned long long mag = v_ < 0 ? 0ULL - static_cast<unsigned long long>(v_) : static_cast<unsigned long long>(v_);
    const auto m = static_cast<Py_hash_t>(mag % _PyHASH_MODULUS);
    const Py_hash_t h = v_ < 0 ? -m : m;
    return h == -1 ? -2 : h;
}
}  // namespace

Py_hash_t HashOfSum(std::initializer_list<const _MsgID*> ids_, std::uint64_t sum_) {
    for (const _MsgID* id : ids_) sum_ += static_cast<std::uint64_t>(id->hash());
    return IntHash(static_cast<long long>(sum_));
}

bool ValuesOnlyArg(nb::args args_, nb::kwargs kwargs_) {
    if (nb::len(args_) > 0) return native::Truth(args_[0]);
    if (kwargs_.contains("bValuesOnly_")) return native::Truth(kwargs_["bValuesOnly_"]);
    return false;
}

nb::object ValueOf(const _MsgID& id_) {
    long long v = 0;
    int overflow = 0;
    if (id_.intValue(v, overflow) && overflow == 0) return nb::int_(v);
    return Named(id_);
}

native::HostRef g_enumType{"enum", "EnumType"};

bool IsEnumMember(nb::handle obj_) {
    if (!obj_.is_valid()) return false;
    PyObject* meta = reinterpret_cast<PyObject*>(Py_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(obj_.ptr()))));
    return PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(meta),
                            reinterpret_cast<PyTypeObject*>(g_enumType().ptr())) != 0;
}

}  // namespace msgid

bool _MsgID::isPublicDontCare() const {
    nb::handle cls = native::EXmsgPredefinedIDClass();
    if (!cls.is_valid() || reinterpret_cast<PyObject*>(Py_TYPE(o_.ptr())) != cls.ptr()) return false;
    nb::handle dontCare = msgid::FrontEndMember(cls, "DontCare");
    return dontCare.is_valid() && msgid::Equal(o_, dontCare);
}

_MsgID _MsgID::asInteger() const {
    if (isExactInt()) return *this;
    PyObject* v = PyNumber_Long(o_.ptr());
    if (v == nullptr) throw nb::python_error();
    return _MsgID(nb::steal(v));
}

// =============================================================================================
// _SubsysMsgUtil
// =============================================================================================
namespace {

// MIN is read once per validation, at its first use there.
class MinOnce {
public:
    std::optional<long long> get() {
        if (!read_) {
            v_ = msgid::MinUserDefinedID();
            read_ = true;
        }
        return v_;
    }

private:
    bool read_ = false;
    std::optional<long long> v_;
};

// The element rule of clusters and labels: a member of E (whatever its value), or an integer
// (a member of another integer enumeration by its value) not below MIN.
template <class E>
bool ElementValid(const _MsgID& el_, MinOnce& min_) {
    if (el_.member<E>()) return true;
    long long v = 0;
    int overflow = 0;
    if (!el_.intValue(v, overflow)) return false;
    std::optional<long long> mn = min_.get();
    return mn.has_value() && v >= *mn;
}

// Runs `rule_` on the list's elements in order, stopping at the first refused one. The list may
// change meanwhile (an element's comparison may run Python): the bound is read at every step.
template <typename F>
bool AllElements(const _MsgID& list_, F&& rule_) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list_.ptr()); ++i) {
        const _MsgID el(PyList_GET_ITEM(list_.ptr(), i));
        if (!rule_(el)) return false;
    }
    return true;
}

// The shared frame of the three validators: list handling (refused with eLogMsg_Shared_TID_004
// where lists are not allowed; an empty list is refused without a message of its own), the
// element rule, and one logged error with the default message when none was set.
template <typename Rule, typename DefaultMsg>
bool Validate(const _MsgID& anID_, bool bAllowAsList_, EC errCode_, Rule&& rule_, DefaultMsg&& defaultMsg_) {
    bool res = true;
    nb::object msg;
    if (anID_.isList()) {
        if (!bAllowAsList_) {
            res = false;
            msg = FormatText(_EGilado::eLogMsg_Shared_TID_004, _SubsysMsgUtil::StringizeID(anID_));
        } else if (PyList_GET_SIZE(anID_.ptr()) == 0) {
            res = false;
        } else {
            res = AllElements(anID_, rule_);
        }
    } else {
        res = rule_(anID_);
    }
    if (!res) {
        if (!msg.is_valid()) msg = defaultMsg_();
        gofeze::_LogErrorEC(errCode_, gofeze::MsgArg(nb::handle(msg)));
    }
    return res;
}

}  // namespace

bool _SubsysMsgUtil::IsValidClusterID(const _MsgID& anID_, bool bAllowAsList_) {
    MinOnce min;
    return Validate(
        anID_, bAllowAsList_, EC::UE_00137, [&](const _MsgID& el) { return ElementValid<_EMessageCluster>(el, min); },
        [&] { return FormatText(_EGilado::eLogMsg_SubsysMsgUtil_TID_003, StringizeID(anID_)); });
}

bool _SubsysMsgUtil::IsValidLabelID(const _MsgID& anID_, bool bAllowAsList_, const _MsgID& grpIDCalledFor_) {
    MinOnce min;
    return Validate(
        anID_, bAllowAsList_, EC::UE_00138, [&](const _MsgID& el) { return ElementValid<_EMessageLabel>(el, min); },
        [&] {
            nb::object mid = grpIDCalledFor_.isNone()
                                 ? nb::object(nb::str(""))
                                 : FormatText(_EGilado::eLogMsg_SubsysMsgUtil_TID_001, StringizeID(grpIDCalledFor_));
            return FormatText(_EGilado::eLogMsg_SubsysMsgUtil_TID_002, mid, StringizeID(anID_));
        });
}

bool _SubsysMsgUtil::IsValidPeerID(const _MsgID& anID_, bool bAllowAsList_, bool bSender_) {
    return Validate(
        anID_, bAllowAsList_, EC::UE_00139, [&](const _MsgID& el) { return IsValidTaskID(el, bSender_); },
        [&] { return FormatText(_EGilado::eLogMsg_SubsysMsgUtil_TID_004, StringizeID(anID_)); });
}

bool _SubsysMsgUtil::IsValidTaskID(const _MsgID& anID_, bool bSender_, bool bDoTypeCheck_) {
    const std::optional<_EMessagePeer> peer = anID_.member<_EMessagePeer>();
    if (peer) return !(bSender_ && _MsgIDPredicates::isPBroadcast(*peer));
    if (bDoTypeCheck_ && !anID_.isInt()) return false;
    return _Marufe::IsValidTobsugID(anID_.object()) || _Marufe::IsValidKozofuID(anID_.object());
}

nb::str _SubsysMsgUtil::StringizeID(const _MsgID& someID_) {
    if (msgid::IsEnumMember(someID_.object())) {
        nb::object name = nb::getattr(someID_.object(), "name", nb::none());
        if (native::IsStr(name)) return nb::borrow<nb::str>(name);
    }
    return nb::str(someID_.object());
}

// =============================================================================================
// _MessageCluster
// =============================================================================================
namespace {
void Report(EC code_) { gofeze::_LogOEC(true, code_); }
}  // namespace

_MessageCluster::_MessageCluster(const _MsgID& clrID_, const _MsgID& lblID_) {
    if (!_SubsysMsgUtil::IsValidClusterID(clrID_, false)) {
        Report(EC::VFE_00555);
        return;
    }
    if (lblID_.isNone()) { Report(EC::VFE_00556); return; }
    _MsgID labels;
    if (lblID_.isList()) {
        if (PyList_GET_SIZE(lblID_.ptr()) == 0) { Report(EC::VFE_00557); return; }
        PyObject* copy = PySequence_List(lblID_.ptr());
        if (copy == nullptr) throw nb::python_error();
        labels = _MsgID(nb::steal(copy));
    } else {
        nb::list one;
        one.append(lblID_.object());
        labels = _MsgID(std::move(one));
    }
    if (!_SubsysMsgUtil::IsValidLabelID(lblID_.isList() ? labels : lblID_, true, clrID_))
        { Report(EC::VFE_00558); return; }
    if (!AllElements(labels, [](const _MsgID& l) { return !l.is(_EMessageLabel::eLDontCare); }))
        { Report(EC::VFE_00559); return; }
    c_ = clrID_;
    al_ = std::move(labels);
}

_MessageCluster::~_MessageCluster() { _ReleaseOwnPyRefs({c_.heldRef(), al_.heldRef()}); }

_MessageCluster* _MessageCluster::FromPython(nb::handle obj_) { return native::NativeOf<_MessageCluster>(obj_); }

nb::str _MessageCluster::clusterName() const { return _SubsysMsgUtil::StringizeID(c_); }

bool _MessageCluster::Contains(const _MsgID& lblID_) const {
    return !AllElements(al_, [&](const _MsgID& l) { return !l.equals(lblID_); });
}

bool _MessageCluster::IsMember(const _MsgID& lblID_) {
    if (!isValid() || al_.isNone()) return false;
    if (!_SubsysMsgUtil::IsValidLabelID(lblID_, true, c_)) return false;
    if (lblID_.isList()) return AllElements(lblID_, [&](const _MsgID& l) { return Contains(l); });
    return Contains(lblID_);
}

bool _MessageCluster::UpdateCluster(const _MsgID& lblID_) {
    if (!isValid()) return false;
    if (!_SubsysMsgUtil::IsValidLabelID(lblID_, true, c_)) return false;
    if (al_.isNone()) al_ = _MsgID(nb::list());
    auto add = [&](const _MsgID& l) {
        if (l.is(_EMessageLabel::eLDontCare)) return false;
        if (!Contains(l) && PyList_Append(al_.ptr(), l.ptr()) != 0) throw nb::python_error();
        return true;
    };
    if (lblID_.isList()) return AllElements(lblID_, add);
    return add(lblID_);
}

void _MessageCluster::_CleanUp() {
    if (!al_.isNone() && PyList_SetSlice(al_.ptr(), 0, PyList_GET_SIZE(al_.ptr()), nullptr) != 0)
        throw nb::python_error();
    Clear();
}

nb::object _MessageCluster::_ToStringText() {
    if (c_.isNone()) return nb::none();
    nb::object face = _PySelf();
    return FormatText(_EGilado::eMessageCluster_ToString_01, face.type().attr("__name__"), clusterName(),
                      nb::str(al_.object()));
}

nb::object _MessageCluster::_ToString(nb::args, nb::kwargs) { return _ToStringText(); }

int _MessageCluster::Traverse(visitproc visit, void* arg) const {
    if (int r = c_.Traverse(visit, arg)) return r;
    return al_.Traverse(visit, arg);
}

void _MessageCluster::Clear() {
    c_.clear();
    al_.clear();
}

}  // namespace tarvikrte
