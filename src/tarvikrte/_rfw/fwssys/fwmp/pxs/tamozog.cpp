#include "tarvikrte/_rfw/fwssys/fwmp/pxs/tamozog.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

// The host's C pickler, which `pickle` re-exports: the Python module is not needed for these two.
native::HostRef g_dumps{native::HostRef::kOnFirstUseOrFork, "_pickle", "dumps"};
native::HostRef g_loads{native::HostRef::kOnFirstUseOrFork, "_pickle", "loads"};

PyObject* g_classes[3] = {nullptr, nullptr, nullptr};  // kept for the life of the process

// Interned keys of the four fields in the instance dictionary, and of the class-wide maximum.
struct Keys {
    PyObject* msg = PyUnicode_InternFromString("_PxsException__msg");
    PyObject* code = PyUnicode_InternFromString("_PxsException__code");
    PyObject* rsn = PyUnicode_InternFromString("_PxsException__rsn");
    PyObject* rsnt = PyUnicode_InternFromString("_PxsException__rsnt");
    PyObject* maxXps = PyUnicode_InternFromString("_PxsException__MAX_XPS");
};
// The class-wide maximum; kNoMax while there is none (a maximum of that value records nothing
// either, as none does).
constexpr long long kNoMax = LLONG_MIN;
std::atomic<long long> g_maxXps{kNoMax};
const Keys& K() {
    static const Keys* keys = new Keys();  // never released
    return *keys;
}

constexpr std::string_view kDots = "...";
constexpr long long kCutNet = _PxsException::kCutChars - static_cast<long long>(kDots.size());  // 29

// --- fields -----------------------------------------------------------------------------------

nb::object DictOf(nb::handle self_) {
    nb::object d = nb::steal(PyObject_GenericGetDict(self_.ptr(), nullptr));
    if (!d.is_valid()) throw nb::python_error();
    return d;
}

nb::object Field(nb::handle self_, PyObject* key_) {
    PyObject** slot = _PyObject_GetDictPtr(self_.ptr());
    if (slot == nullptr || *slot == nullptr) return nb::none();
    PyObject* v = PyDict_GetItemWithError(*slot, key_);
    if (v == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::none();
    }
    return nb::borrow(v);
}

void SetField(nb::handle dict_, PyObject* key_, nb::handle v_) {
    if (PyDict_SetItem(dict_.ptr(), key_, native::OrNone(v_).ptr()) != 0) throw nb::python_error();
}

// --- sizes ------------------------------------------------------------------------------------

long long SerialisedSize(nb::handle obj_) { return static_cast<long long>(nb::len(PxsDumps(obj_))); }

// The maximum's value: nothing for a non-integer; an integer beyond 64 bits counts as the
// largest (a positive one) or as nothing (a negative one).
std::optional<long long> MaxValue(nb::handle m_) {
    if (!native::IsInt(m_)) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(m_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return LLONG_MAX / 4;
    if (overflow < 0) return std::nullopt;
    return v;
}

// Whether a maximum lets an exception record anything: a positive integer that leaves room for
// the message bound after the reserve.
bool Recordable(std::optional<long long> max_, bool bX_) {
    if (!max_ || *max_ <= 0) return false;
    const long long m = *max_ - _PxsException::kReserve;
    const long long bound = bX_ ? _PxsException::kMsgBoundWithCause : m;
    return m > 0 && bound <= m;
}

// --- texts ------------------------------------------------------------------------------------

nb::object Str(nb::handle o_) {
    nb::object s = nb::steal(PyObject_Str(o_.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return s;
}

// An exact host text of `s_` (a subclass of str becomes a plain str).
nb::object ExactStr(nb::handle s_) {
    if (PyUnicode_CheckExact(s_.ptr())) return nb::borrow(s_);
    nb::object s = nb::steal(PyUnicode_FromObject(s_.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return s;
}

nb::object Concat(nb::handle a_, nb::handle b_) {
    nb::object s = nb::steal(PyUnicode_Concat(a_.ptr(), b_.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return s;
}

nb::object Prefix(nb::handle s_, Py_ssize_t n_) {
    nb::object p = nb::steal(PyUnicode_Substring(s_.ptr(), 0, std::max<Py_ssize_t>(0, n_)));
    if (!p.is_valid()) throw nb::python_error();
    return p;
}

nb::object Dots() { return native::Str(kDots); }

// The replacement of a text that cannot be serialised: the type name, a blank, the not-serialisable text.
nb::object NotSerialisableText(nb::handle typeName_) {
    nb::object head = Str(native::OrNone(typeName_));
    nb::object tail = Str(_Runuti::GetText(_EGilado::eLogMsg_PxsException_TID_016));
    return Concat(Concat(head, native::Str(" ")), tail);
}

// The plain text of an exception; when its own text conversion fails, the same replacement as
// for a text that cannot be serialised.
nb::object PlainText(nb::handle xcp_, nb::handle typeName_) {
    try {
        return ExactStr(Str(xcp_));
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return NotSerialisableText(typeName_);
    }
}

// The UTF-8 length the host's pickle writes for a text (lone surrogates pass as three bytes).
long long Utf8Size(nb::handle s_) {
    if (PyUnicode_IS_ASCII(s_.ptr())) return static_cast<long long>(PyUnicode_GET_LENGTH(s_.ptr()));
    nb::object b = nb::steal(PyUnicode_AsEncodedString(s_.ptr(), "utf-8", "surrogatepass"));
    if (!b.is_valid()) throw nb::python_error();
    return static_cast<long long>(PyBytes_GET_SIZE(b.ptr()));
}

// A serialised text is at least its UTF-8 bytes plus 6 (protocol, opcode and length, memo, stop);
// at most 22 more up to 4 GiB. Only that lower bound is relied on, to skip steps that cannot fit.
constexpr long long kMinPickleOverhead = 6;

// One literal shortening step: cut 32 characters (counted from the end when the text is shorter,
// as a slice does) and append the dots.
nb::object ShortenStep(nb::handle t_) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(t_.ptr());
    const Py_ssize_t cut = len - static_cast<Py_ssize_t>(_PxsException::kCutChars);
    const Py_ssize_t keep = cut >= 0 ? cut : std::max<Py_ssize_t>(0, len + cut);
    return Concat(Prefix(t_, keep), Dots());
}

// --- the exception class of an object ----------------------------------------------------------

nb::object TypeName(nb::handle cls_) {
    PyObject* n = PyObject_GetAttrString(cls_.ptr(), "__name__");
    if (n != nullptr) return nb::steal(n);
    PyErr_Clear();
    return Str(cls_);
}

// Whether `obj_` survives the host's serialisation both ways; its serialised size in `size_`.
bool RoundTrips(nb::handle obj_, long long& size_) {
    try {
        nb::bytes data = PxsDumps(obj_);
        (void)PxsLoads(data);
        size_ = static_cast<long long>(nb::len(data));
        return true;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return false;
    }
}

// The first class of `cls_`'s method resolution order that the restoring process can resolve by
// reference: a cause of a local or unimportable class keeps a type the parent can read.
nb::object ResolvableType(nb::handle cls_) {
    nb::object mro = cls_.attr("__mro__");
    for (nb::handle c : mro) {
        long long ignored = 0;
        if (RoundTrips(c, ignored)) return nb::borrow(c);
    }
    return nb::borrow(PyExc_BaseException);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Serialisation
// ---------------------------------------------------------------------------------------------
nb::bytes PxsDumps(nb::handle obj_) { return nb::bytes(g_dumps()(native::OrNone(obj_))); }
nb::object PxsLoads(nb::handle data_) { return g_loads()(data_); }

// ---------------------------------------------------------------------------------------------
// Shorten
// ---------------------------------------------------------------------------------------------
_PxsException::Shortened _PxsException::Shorten(nb::handle text_, long long bound_, nb::handle typeName_) {
    nb::object t = nb::borrow(text_);
    long long n = 0;
    try {
        n = SerialisedSize(t);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        t = NotSerialisableText(typeName_);
        n = SerialisedSize(t);
    }
    if (n <= bound_) return {t, n};
    t = ExactStr(Str(t));

    // While the text keeps 32 characters or more, step k keeps the first len - 32 - 29 (k - 1)
    // characters of the original and appends the dots. Steps whose UTF-8 size alone cannot fit are
    // skipped without serialising them; from the first one that might fit, the steps are taken in
    // order, so the result is the one the step-by-step shortening reaches.
    const long long len0 = static_cast<long long>(PyUnicode_GET_LENGTH(t.ptr()));
    if (len0 >= kCutChars) {
        const long long kMax = (len0 - kCutChars) / kCutNet + 1;
        auto keepAt = [&](long long k) { return len0 - kCutChars - kCutNet * (k - 1); };
        auto stepAt = [&](long long k) { return Concat(Prefix(t, static_cast<Py_ssize_t>(keepAt(k))), Dots()); };
        auto mightFit = [&](long long k) {
            return Utf8Size(Prefix(t, static_cast<Py_ssize_t>(keepAt(k)))) + static_cast<long long>(kDots.size()) +
                       kMinPickleOverhead <=
                   bound_;
        };
        long long lo = 1, hi = kMax + 1;  // the first k that might fit lies in [lo, hi]
        while (lo < hi) {
            const long long mid = lo + (hi - lo) / 2;
            if (mightFit(mid)) hi = mid;
            else lo = mid + 1;
        }
        for (long long k = lo; k <= kMax; ++k) {
            nb::object s = stepAt(k);
            const long long size = SerialisedSize(s);
            if (size <= bound_) return {s, size};
        }
        t = stepAt(kMax);
        n = SerialisedSize(t);
        if (n <= bound_) return {t, n};
    }

    // Fewer than 32 characters: the literal steps, which reach the dots within a few steps. A text
    // that a step leaves unchanged (29 characters ending in the dots) goes straight to the dots;
    // the dots themselves are where shortening ends, also when even they do not fit.
    const nb::object dots = Dots();
    for (;;) {
        nb::object next = ShortenStep(t);
        if (next.equal(t)) {
            if (t.equal(dots)) return {t, n};
            next = dots;
        }
        t = next;
        n = SerialisedSize(t);
        if (n <= bound_) return {t, n};
    }
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------
namespace {

void Record(nb::handle dict_, nb::handle msg_, nb::handle code_, nb::handle xcp_, nb::handle maxXPS_,
            bool bParentSide_) {
    const Keys& k = K();
    const bool bX = xcp_.is_valid() && PyExceptionInstance_Check(xcp_.ptr());
    std::optional<long long> max = native::IsNone(maxXPS_) ? _PxsException::MaxXPS() : MaxValue(maxXPS_);
    if (!Recordable(max, bX)) {
        // A parent-side exception never travels in a token: without a usable class-wide maximum
        // it bounds itself by the exception payload size of the token guide.
        if (!bParentSide_) return;
        max = kPxsMaxXcpPayloadSize;
    }
    const long long m = *max - _PxsException::kReserve;
    const long long bound = bX ? _PxsException::kMsgBoundWithCause : m;

    if (native::IsInt(code_)) SetField(dict_, k.code, code_);

    nb::object msg;
    if (native::IsStr(msg_)) {
        nb::object stripped = nb::borrow(msg_).attr("strip")();
        if (PyUnicode_Check(stripped.ptr()) && PyUnicode_GET_LENGTH(stripped.ptr()) > 0) msg = stripped;
    }
    if (!msg.is_valid()) msg = _Runuti::GetText(_EGilado::eLogMsg_PxsException_TID_001);
    if (!native::IsStr(msg)) msg = Str(msg);  // no text served: still a text
    _PxsException::Shortened kept = _PxsException::Shorten(msg, bound);
    SetField(dict_, k.msg, kept.text);

    const long long room = m - kept.size;
    if (!bX || room <= 0) return;
    nb::object type = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(xcp_.ptr())));
    SetField(dict_, k.rsn, xcp_);
    SetField(dict_, k.rsnt, type);

    long long size = 0;
    const bool travels = RoundTrips(xcp_, size);
    if (travels && size <= room) return;
    // Too large, or it cannot be serialised or restored: its text in its place. The type then has
    // to be resolvable in the restoring process as well.
    if (!travels) {
        long long ignored = 0;
        if (!RoundTrips(type, ignored)) SetField(dict_, k.rsnt, ResolvableType(type));
    }
    nb::object typeName = TypeName(type);
    SetField(dict_, k.rsn, _PxsException::Shorten(PlainText(xcp_, typeName), room, typeName).text);
}

}  // namespace

void _PxsException::Init(nb::handle self_, nb::handle msg_, nb::handle code_, nb::handle xcp_, nb::handle maxXPS_,
                         bool bParentSide_) {
    native::RuntimeScope scope;  // serialising the cause runs host code
    const Keys& k = K();
    nb::object dict = DictOf(self_);
    for (PyObject* key : {k.msg, k.rsn, k.rsnt, k.code}) SetField(dict, key, nb::none());
    Record(dict, msg_, code_, xcp_, maxXPS_, bParentSide_);
    nb::object name = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self_.ptr()))).attr("__name__");
    nb::handle(PyExc_Exception).attr("__init__")(self_, name);
}

// ---------------------------------------------------------------------------------------------
// Classes and instances
// ---------------------------------------------------------------------------------------------
nb::handle _PxsException::Class(_EPxsXcpKind kind_) { return g_classes[static_cast<int>(kind_)]; }

void _PxsException::_SetClass(_EPxsXcpKind kind_, nb::handle cls_) {
    PyObject*& slot = g_classes[static_cast<int>(kind_)];
    Py_XDECREF(slot);
    slot = cls_.inc_ref().ptr();
}

nb::object _PxsException::Create(_EPxsXcpKind kind_, nb::handle msg_, nb::handle code_, nb::handle xcp_,
                                 nb::handle maxXPS_) {
    nb::handle cls = Class(kind_);
    if (!cls.is_valid()) throw std::runtime_error("the data-exchange exceptions are not bound yet");
    nb::dict kw = native::GivenKeywords({{"msg_", msg_}, {"code_", code_}, {"xcp_", xcp_}});
    if (maxXPS_.is_valid() && kind_ != _EPxsXcpKind::eParentSide) kw["maxXPS_"] = maxXPS_;
    return cls(**kw);
}

void _PxsException::SetError(nb::handle xcp_) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(xcp_.ptr())), xcp_.ptr());
}

bool _PxsException::IsInstance(nb::handle obj_, _EPxsXcpKind kind_) {
    return native::IsInstanceOf(obj_, Class(kind_));
}

nb::object _PxsException::message(nb::handle self_) { return Field(self_, K().msg); }
nb::object _PxsException::code(nb::handle self_) { return Field(self_, K().code); }
void _PxsException::SetCode(nb::handle self_, nb::handle code_) { SetField(DictOf(self_), K().code, code_); }
nb::object _PxsException::reason(nb::handle self_) { return Field(self_, K().rsn); }
nb::object _PxsException::reasonType(nb::handle self_) { return Field(self_, K().rsnt); }
bool _PxsException::isCausedByException(nb::handle self_) { return !Field(self_, K().rsnt).is_none(); }

nb::object _PxsException::_Serialize(nb::handle self_) {
    native::RuntimeScope scope;
    try {
        return PxsDumps(self_);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return nb::none();
    }
}

nb::object _PxsException::ToString(nb::handle self_) {
    nb::object code = Field(self_, K().code);
    nb::object codeText = code.is_none() ? native::Str("-") : code;
    nb::object name = Str(nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self_.ptr()))).attr("__name__"));
    // The class name without its first character.
    nb::object shortName = nb::steal(PyUnicode_Substring(name.ptr(), 1, PyUnicode_GET_LENGTH(name.ptr())));
    if (!shortName.is_valid()) throw nb::python_error();
    nb::object out = Str(FormatText(_EGilado::eLogMsg_PxsException_TID_002, shortName, codeText,
                                    Field(self_, K().msg)));
    nb::object rsnt = Field(self_, K().rsnt);
    if (!rsnt.is_none())
        out = Concat(out, Str(FormatText(_EGilado::eLogMsg_PxsException_TID_003, TypeName(rsnt),
                                         Field(self_, K().rsn))));
    return out;
}

std::optional<long long> _PxsException::MaxXPS() {
    const long long v = g_maxXps.load(std::memory_order_acquire);
    return v == kNoMax ? std::nullopt : std::optional<long long>(v);
}

void _PxsException::_ClassAttrChanged(nb::handle cls_, nb::handle name_, nb::handle value_) {
    if (!cls_.is(Class(_EPxsXcpKind::eBase)) || !PyUnicode_Check(name_.ptr())) return;
    if (!name_.is(K().maxXps)) {  // a name that is not the interned text: compare the characters
        const int r = PyUnicode_Compare(name_.ptr(), K().maxXps);
        if (r == -1 && PyErr_Occurred()) throw nb::python_error();
        if (r != 0) return;
    }
    std::optional<long long> v = value_.is_valid() ? MaxValue(value_) : std::nullopt;
    g_maxXps.store(v.value_or(kNoMax), std::memory_order_release);
}

void _PxsException::_DepInjection(nb::handle maxXPS_) {
    // Through the class's attribute, whose change sets the maximum.
    nb::handle cls = Class(_EPxsXcpKind::eBase);
    if (!cls.is_valid()) return;
    if (PyObject_SetAttr(cls.ptr(), K().maxXps, native::OrNone(maxXPS_).ptr()) != 0) throw nb::python_error();
}

}  // namespace tarvikrte
