#pragma once
// Small checks on Python objects that the runtime makes everywhere, the conversion of an argument
// to its C++ object, and the host types the runtime asks for. Callers hold the GIL. Every unit
// takes them from here (the small checks by their short names through unitprelude.hpp) instead of
// defining its own.
#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte::native {

// No object at all, or None.
inline bool IsNone(nb::handle o_) { return !o_.is_valid() || o_.is_none(); }
// The object, or None for no object.
inline nb::object OrNone(nb::handle o_) { return IsNone(o_) ? nb::none() : nb::borrow(o_); }
// The handle, or None for no handle, borrowed: for an argument that a caller may leave out.
inline nb::handle HandleOrNone(nb::handle o_) { return o_.is_valid() ? o_ : nb::handle(Py_None); }
inline bool IsStr(nb::handle o_) { return o_.is_valid() && PyUnicode_Check(o_.ptr()); }
// An integer as the host counts them (isinstance(o, int)): a truth value (True, False) and an
// integer-enumeration member are integers too. A check that refuses truth values says so:
// `IsInt(o) && !IsBool(o)`.
inline bool IsInt(nb::handle o_) { return o_.is_valid() && PyLong_Check(o_.ptr()); }
// True or False.
inline bool IsBool(nb::handle o_) { return o_.is_valid() && PyBool_Check(o_.ptr()); }

// Which side of a C++ integer type's range a host integer lies on.
enum class IntRange { eWithin, eBelow, eAbove };

// The value of a host integer (IsInt: truth values and integer-enumeration members included) as
// the C++ integer type T; nothing for what is no integer and for a value outside T's range, and
// `range_` (when given) then says which side. Never raises and leaves no Python error set: every
// operation that takes a number of its caller (a time-out, count, size, identifier) converts it
// here, so that a value no C++ integer holds gets that operation's own refusal of an out-of-range
// value instead of an exception out of the call.
template <class T>
std::optional<T> IntOf(nb::handle o_, IntRange* range_ = nullptr) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "IntOf converts to an integer type");
    if (range_ != nullptr) *range_ = IntRange::eWithin;
    if (!IsInt(o_)) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o_.ptr(), &overflow);
    if (overflow == 0 && v == -1 && PyErr_Occurred()) {
        PyErr_Clear();  // a host integer always has a value; nothing else can fail here
        return std::nullopt;
    }
    auto outside = [&](IntRange side_) -> std::optional<T> {
        if (range_ != nullptr) *range_ = side_;
        return std::nullopt;
    };
    if (overflow < 0) return outside(IntRange::eBelow);
    if (overflow > 0) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(unsigned long long)) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(o_.ptr());
            if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return static_cast<T>(u);
            PyErr_Clear();
        }
        return outside(IntRange::eAbove);
    }
    if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return outside(IntRange::eBelow);
        if (static_cast<unsigned long long>(v) > std::numeric_limits<T>::max()) return outside(IntRange::eAbove);
    } else {
        if (v < static_cast<long long>(std::numeric_limits<T>::min())) return outside(IntRange::eBelow);
        if (v > static_cast<long long>(std::numeric_limits<T>::max())) return outside(IntRange::eAbove);
    }
    return static_cast<T>(v);
}

// A bound integer parameter (declared as `native::IntArg`) that accepts every host integer: the
// value when 64 bits hold it, else nothing and the side it lies on, so that the operation answers
// its own refusal of an out-of-range value (a plain C++ integer parameter makes the binding raise
// instead). What is no integer is refused by the binding as for a plain integer parameter.
struct IntArg {
    std::optional<long long> value;
    IntRange range = IntRange::eWithin;
};
// A C++ number that C++ conveniences hand to the host as a number; a bool is none (it converts to
// the host's bool).
template <typename T>
concept CppNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// A list or a dictionary (subclasses included).
inline bool IsList(nb::handle o_) { return o_.is_valid() && PyList_Check(o_.ptr()); }
inline bool IsDict(nb::handle o_) { return o_.is_valid() && PyDict_Check(o_.ptr()); }
// The version of the dictionary `dict_`: the host gives it a new one at every change of it, and
// never gives one to two dictionaries, not even to a later one at the same address.
inline std::uint64_t DictVersion(PyObject* dict_) { return reinterpret_cast<PyDictObject*>(dict_)->ma_version_tag; }
// A host text of the given characters (UTF-8).
inline nb::str Str(std::string_view s_) { return nb::str(s_.data(), s_.size()); }

// An attribute name as a host text made once per place of use (interned, kept for the process):
// a look-up by a C string makes and hashes a new text on every call. The first use needs the GIL,
// as every attribute access does.
#define TVK_ATTR_NAME(text)                                                        \
    (::nanobind::handle([]() -> PyObject* {                                        \
        static PyObject* const name_ = PyUnicode_InternFromString(text);           \
        if (name_ == nullptr) throw ::nanobind::python_error();                    \
        return name_;                                                              \
    }()))

// A module `__getattr__`'s answer for a name it does not have: the host's AttributeError, set
// without a C++ throw (an empty answer with the error set). The package's loading asks such modules
// for many missing names (a binding asks whether it overloads one), and a process's first throw
// maps the unwinder and the unwinding tables of every library in.
inline nb::object MissingModuleAttribute(nb::handle module_, nb::handle name_) {
    nb::object modName = module_.attr("__name__");
    PyErr_Format(PyExc_AttributeError, "module '%U' has no attribute '%U'", modName.ptr(), name_.ptr());
    return nb::object();
}

// The name of an object's class (type(o).__name__).
inline nb::object TypeName(nb::handle o_) {
    return nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(OrNone(o_).ptr()))).attr("__name__");
}

// The host's text of an object (str()). An object whose own conversion fails with an ordinary
// exception is named by its class instead ("<name object>"), so that a report about it still goes
// out; an interrupt passes.
inline nb::object TextOf(nb::handle o_) {
    PyObject* s = PyObject_Str(OrNone(o_).ptr());
    if (s != nullptr) return nb::steal(s);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
    return nb::str("<{} object>").attr("format")(TypeName(o_));
}

// The Python exception object of a nanobind exception that C++ code raised (a failed cast or
// argument check): its host class where nanobind names one, else RuntimeError, with its text.
inline nb::object PyXcpOf(const nb::builtin_exception& ex_) {
    PyObject* type = PyExc_RuntimeError;
    switch (ex_.type()) {
        case nb::exception_type::type_error: type = PyExc_TypeError; break;
        case nb::exception_type::value_error: type = PyExc_ValueError; break;
        case nb::exception_type::key_error: type = PyExc_KeyError; break;
        case nb::exception_type::index_error: type = PyExc_IndexError; break;
        case nb::exception_type::attribute_error: type = PyExc_AttributeError; break;
        default: break;
    }
    return nb::handle(type)(nb::str(ex_.what()));
}

// The host's truth value (false for no object); a failing __bool__ passes as
// nanobind::python_error.
inline bool Truth(nb::handle o_) {
    if (!o_.is_valid()) return false;
    int r = PyObject_IsTrue(o_.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// A bound parameter (declared as `native::Truthy`) that takes any value and stands for the host's
// truth of it, as a setting takes its value's truth. The truth is asked where the parameter is read
// as a bool, not when the call's arguments are converted, so a value whose __bool__ raises raises
// from the operation as if it had asked Truth itself. It borrows the argument: read it during the
// call only, once for each time the operation needs the value's truth.
struct Truthy {
    PyObject* value = nullptr;  // a raw pointer: nanobind's handle is hidden, this type is not
    operator bool() const { return Truth(value); }  // NOLINT: implicit by design
};
// The same for a setting that None leaves unset: nothing for None, else the value's truth.
struct OptTruthy {
    PyObject* value = nullptr;
    operator std::optional<bool>() const {  // NOLINT: implicit by design
        if (value == nullptr || value == Py_None) return std::nullopt;
        return Truth(value);
    }
};

// The host's isinstance (1, 0, or -1 with a host error set). Most checks ask a class whose
// metaclass keeps the host's own instance check about an object that reports its own type as its
// class: isinstance then comes down to the subclass test, answered in place instead of through a
// call of the metaclass's check (a lookup and a call on every run cycle otherwise).
TARVIK_API int IsInstanceRaw(PyObject* obj_, PyObject* cls_);

// The host's isinstance; false for a missing object or class, host errors pass.
inline bool IsInstanceOf(nb::handle obj_, nb::handle cls_) {
    if (!obj_.is_valid() || !cls_.is_valid()) return false;
    int r = IsInstanceRaw(obj_.ptr(), cls_.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// The tests of the host's introspection (inspect.isfunction, ismethod, ismodule, isclass) without
// importing it: each is isinstance of one host class. Host errors pass.
inline bool IsPyFunction(nb::handle o_) { return IsInstanceOf(o_, reinterpret_cast<PyObject*>(&PyFunction_Type)); }
inline bool IsPyMethod(nb::handle o_) { return IsInstanceOf(o_, reinterpret_cast<PyObject*>(&PyMethod_Type)); }
inline bool IsPyModule(nb::handle o_) { return IsInstanceOf(o_, reinterpret_cast<PyObject*>(&PyModule_Type)); }
inline bool IsPyClass(nb::handle o_) { return IsInstanceOf(o_, reinterpret_cast<PyObject*>(&PyType_Type)); }

// `key_ in container_`; a container that refuses the test raises its own error.
inline bool Contains(nb::handle container_, nb::handle key_) {
    int r = PySequence_Contains(container_.ptr(), key_.ptr());
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// The value under `key_`, None when absent (a dictionary's get).
inline nb::object GetOrNone(nb::handle dict_, nb::handle key_) {
    // A plain dictionary answers in one look-up; another container is asked as it asks.
    if (PyDict_CheckExact(dict_.ptr())) {
        PyObject* v = PyDict_GetItemWithError(dict_.ptr(), key_.ptr());  // borrowed
        if (v == nullptr && PyErr_Occurred()) throw nb::python_error();
        return v == nullptr ? nb::none() : nb::borrow(v);
    }
    if (!Contains(dict_, key_)) return nb::none();
    return nb::borrow(dict_[key_]);
}

// The keyword arguments of a call that passes only the values given (valid handles), by name:
// what the caller leaves out keeps the callee's default.
inline nb::dict GivenKeywords(std::initializer_list<std::pair<const char*, nb::handle>> items_) {
    nb::dict kw;
    for (const auto& [name, value] : items_)
        if (value.is_valid()) kw[name] = value;
    return kw;
}

// A named argument of a binding that takes None as well (nanobind refuses None by default, and
// the binding then checks the value itself).
inline auto Arg(const char* name_) { return nb::arg(name_).none(); }
// The same with a default value.
template <class T>
auto Arg(const char* name_, T&& default_) {
    return nb::arg(name_).none() = std::forward<T>(default_);
}

// Converting an argument to its C++ object. The chain is always the same: an object at all, an
// instance of a bound class, one whose construction has finished, then the cast.
//
// Whether `obj_` is an instance of a bound class whose C++ object is built (false for None).
inline bool IsReadyInstance(nb::handle obj_) {
    return obj_.is_valid() && nb::inst_check(obj_) && nb::inst_ready(obj_);
}
// The Python class bound for T, looked up once (the binding's own cast looks it up by the C++
// type's name on every call that is not of exactly T: a string hash and comparisons); nullptr
// while T is not bound yet.
template <class T>
PyTypeObject* BoundTypeOf() {
    static std::atomic<PyTypeObject*> cached{nullptr};
    PyTypeObject* t = cached.load(std::memory_order_acquire);
    if (t == nullptr) {
        nb::handle found = nb::type<T>();
        if (!found.is_valid()) return nullptr;
        t = reinterpret_cast<PyTypeObject*>(found.ptr());  // bound classes live as long as the process
        cached.store(t, std::memory_order_release);
    }
    return t;
}
// Whether a finished instance of a bound class (IsReadyInstance) is one of T: what the binding's
// cast accepts without conversion, and what makes its C++ object a T at the same address (a bound
// class has its bound base as its primary base).
template <class T>
bool IsReadyInstanceOf(nb::handle obj_) {
    if (!IsReadyInstance(obj_)) return false;
    PyTypeObject* t = BoundTypeOf<T>();
    return t != nullptr && (Py_TYPE(obj_.ptr()) == t || PyType_IsSubtype(Py_TYPE(obj_.ptr()), t));
}
// The C++ object of a finished Python object of the bound class T (or a subclass); nullptr for
// None, for anything else and for an object whose construction has not finished.
template <class T>
T* NativeOf(nb::handle obj_) {
    return IsReadyInstanceOf<T>(obj_) ? nb::inst_ptr<T>(obj_) : nullptr;
}
namespace pyutil_detail {
// What a shared owner made from a Python object does at its end: it lets go of its reference to
// that object as the binding's own owner does (nothing once the binding's state is gone), and
// without a take of the GIL where the releasing thread holds it already (such a take only counts
// itself up and down).
struct PyRefRelease {
    PyObject* o;
    void operator()(void*) const noexcept {
        if (!HoldsGil()) return nb::detail::py_deleter{o}(nullptr);
        if (NB_CALL(is_alive)()) Py_DECREF(o);
    }
};
}  // namespace pyutil_detail

// The same object in shared ownership (T bound with a shared holder); empty as above. Shared with
// its existing owners where it has any, else owned through a reference to its Python object, as
// the binding's own cast does (an object that knows its shared owners shares the new one).
template <class T>
std::shared_ptr<T> SharedOf(nb::handle obj_) {
    if (!IsReadyInstanceOf<T>(obj_)) return nullptr;
    T* p = nb::inst_ptr<T>(obj_);
    if constexpr (nb::detail::has_shared_from_this_v<T>) {
        if (auto sp = p->weak_from_this().lock()) return std::static_pointer_cast<T>(std::move(sp));
        return std::shared_ptr<T>(p, pyutil_detail::PyRefRelease{obj_.inc_ref().ptr()});
    } else {
        return std::static_pointer_cast<T>(
            std::shared_ptr<void>(static_cast<void*>(p), pyutil_detail::PyRefRelease{obj_.inc_ref().ptr()}));
    }
}

// A host module, or one of its attributes, kept for the life of the process (never released, so
// nothing is decref'd after finalisation). Declare it at namespace scope and call it where the
// object is needed:
//     native::HostRef g_print{"builtins", "print"};      g_print()(text);
// It is looked up while the package loads, on the importing thread: every extension module looks up
// the references registered so far as it initialises (LookUpRegistered). Looked up later instead,
// on whichever thread asks first, a host module's first import would hold the host's import lock
// of that module meanwhile, and a fork from another thread would leave the child a lock that
// nobody gives back: the child's first use of the module would wait for ever.
// Declared with kOnFirstUse, a reference is looked up where it is first used: the runtime's own
// modules (the package has loaded them before anything asks), and a host module that is costly to
// import and that only a rare path needs (the declaration says which path). Two threads may both
// look a reference up the first time (an import releases the GIL); they find the same object and
// one reference is kept.
// Declared with kOnFirstUseOrFork, a reference is looked up where it is first used, or else ahead
// of the process's next fork, on the forking thread (a fork hook of the host's, registered while
// the package loads): for a host module that the package's loading and a plain start do not need
// and that costs the import much (traceback, re, the serialiser). A fork then never finds one of
// them half imported by another thread, as the loading's look-up would have ruled out.
class HostRef {
    // The module, or its attribute `attr_` (the declaration names both).
    static nb::object ImportHost(const char* mod_, const char* attr_) {
        nb::object o = nb::module_::import_(mod_);
        return attr_ != nullptr ? nb::object(o.attr(attr_)) : o;
    }

public:
    struct OnFirstUse {};
    static constexpr OnFirstUse kOnFirstUse{};
    struct OnFirstUseOrFork {};
    static constexpr OnFirstUseOrFork kOnFirstUseOrFork{};

    explicit HostRef(const char* module_, const char* attr_ = nullptr) : mod_(module_), attr_(attr_) {
        Register(this);
    }
    constexpr HostRef(OnFirstUse, const char* module_, const char* attr_ = nullptr) : mod_(module_), attr_(attr_) {}
    HostRef(OnFirstUseOrFork, const char* module_, const char* attr_ = nullptr)
        : mod_(module_), attr_(attr_), beforeFork_(true) {
        Register(this);
    }
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;

    nb::handle operator()() const {
        if (PyObject* p = obj_.load(std::memory_order_acquire)) return p;
        nb::object o = ImportHost(mod_, attr_);
        PyObject* expected = nullptr;
        if (obj_.compare_exchange_strong(expected, o.ptr(), std::memory_order_acq_rel)) return o.release();
        return expected;
    }

    // Looks up every registered reference that is not looked up yet, but those declared
    // kOnFirstUseOrFork. Needs the GIL; a failed import passes as nanobind::python_error.
    TARVIK_API static void LookUpRegistered();
    // Registers, once, the host's fork hook that looks up the references declared
    // kOnFirstUseOrFork that are not looked up yet. Needs the GIL; raises what the host raises.
    TARVIK_API static void LookUpDeferredBeforeForks();

private:
    // Called by the constructor, at the static initialisation of the library or extension module
    // that declares the reference (while the module is imported, with the GIL).
    TARVIK_API static void Register(HostRef* ref_);

    const char* mod_;
    const char* attr_;
    mutable std::atomic<PyObject*> obj_{nullptr};
    bool beforeFork_ = false;  // declared kOnFirstUseOrFork
    HostRef* next_ = nullptr;  // the registration list
};

// Prints the text form of `obj_` with its line end through the host's print (to whatever sys.stdout
// is at the time; nothing when it is None), in one write: print() writes the text and the line end
// apart, and another thread's output could land between the two. A line that the console cannot
// encode goes out with the characters it cannot carry escaped (WriteText).
TARVIK_API void PrintLine(nb::handle obj_);

// The host text `text_` as a stream of the encoding `encoding_` (a host text naming a codec; any
// other object stands for UTF-8) can write it: every character that the encoding cannot carry (a
// lone surrogate, say) becomes its backslash escape, as the host's "backslashreplace" writes it. A
// text of ASCII characters only, and what is no text, come back as they are. An encoding that
// cannot escape (an unknown codec, say) gives way to ASCII.
TARVIK_API nb::object EscapedText(nb::handle text_, nb::handle encoding_);

// A host text as UTF-8, each character that UTF-8 cannot carry (a lone surrogate) written as its
// backslash escape: for a text that goes on in C++ (a message, a name, a hash) and must never be
// refused for what an application put into it. What is no text is taken as its str().
TARVIK_API std::string Utf8Of(nb::handle text_);
// A host text as UTF-8 (Utf8Of); nothing for None and for what is no text: for a name that is
// none or a text.
inline std::optional<std::string> TextValueOf(nb::handle o_) {
    return IsStr(o_) ? std::optional<std::string>(Utf8Of(o_)) : std::nullopt;
}

// The encoding a host stream writes with (its `encoding`), or none when it names none.
TARVIK_API nb::object StreamEncoding(nb::handle stream_);

// Writes the host text `text_` through the host stream's write(). A text that the stream cannot
// encode is written again with the characters it cannot carry escaped (first for the stream's own
// encoding, then for ASCII): a text stream encodes a text whole before it writes any of it, so the
// failed try wrote nothing. Every other error of the stream passes as nanobind::python_error.
TARVIK_API void WriteText(nb::handle stream_, nb::handle text_);

// Calls `callable_` without arguments, or with the keyword arguments `kwargs_`, where the call may
// wait in Python by the host's own means (a host thread's start or join): a thread that the host
// ends there at exit parks in the call instead of unwinding through its caller (ParkOnHostEnd).
// (The calls capture plain object pointers: a closure that holds a binding-layer handle would be
// of the binding layer's hidden visibility inside a function that is not.)
inline nb::object CallParkingOnHostEnd(nb::handle callable_, nb::handle kwargs_ = nb::handle()) {
    nb::tuple noArgs;
    PyObject* const callable = callable_.ptr();
    PyObject* const kwargs = kwargs_.ptr();
    PyObject* const args = noArgs.ptr();
    PyObject* r = ParkOnHostEnd([callable, kwargs, args] {
        return kwargs != nullptr ? PyObject_Call(callable, args, kwargs) : PyObject_CallNoArgs(callable);
    });
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

// The same for a method without arguments and for an attribute read, where the host object runs
// Python code of its own (a host process object's is_alive, terminate, or a property like exitcode):
// the host may switch threads inside and end a daemon thread there at exit.
inline nb::object CallMethodParkingOnHostEnd(nb::handle obj_, const char* name_) {
    PyObject* const obj = obj_.ptr();
    PyObject* r = ParkOnHostEnd([obj, name_] { return PyObject_CallMethod(obj, name_, nullptr); });
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}
inline nb::object GetAttrParkingOnHostEnd(nb::handle obj_, const char* name_) {
    PyObject* const obj = obj_.ptr();
    PyObject* r = ParkOnHostEnd([obj, name_] { return PyObject_GetAttrString(obj, name_); });
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}
// Host types and threads, each looked up once for the process.
//
// threading.Thread, and enum.IntFlag.
TARVIK_API nb::handle ThreadClass();
TARVIK_API nb::handle IntFlagClass();
// The calling host thread (threading.current_thread()), and its name.
TARVIK_API nb::object CurrentThread();
TARVIK_API nb::object CurrentThreadName();
// A host thread object (an instance of threading.Thread; false for None).
inline bool IsThread(nb::handle o_) { return IsInstanceOf(o_, ThreadClass()); }

// Whether the C++ storage of a nanobind instance can hold an object of type U. nanobind sizes the
// storage for the instance's nearest bound class (its trampoline, when the class was bound with
// one), whatever Python subclass the instance belongs to.
template <typename U>
bool StorageHolds(nb::handle self_) {
    nb::handle t = self_.type();
    return nb::type_size(t) >= sizeof(U) && nb::type_align(t) >= alignof(U);
}

// For an __init__ bound by hand on nb::class_<T> (one that takes `self` as a handle, which nanobind
// does not check): whether `self_` still lacks its C++ object. A TypeError when `self_` is no
// instance of T (of a Python subclass included), or when its storage belongs to another bound
// class (a C++ subclass of T, whose own constructor must build it).
template <typename T>
bool NeedsConstruction(nb::handle self_, const char* operation_ = "__init__") {
    if (!self_.is_valid() || !nb::inst_check(self_) || !nb::isinstance<T>(self_)) {
        PyErr_Format(PyExc_TypeError, "%s() does not apply to a '%s' object", operation_,
                     self_.is_valid() ? Py_TYPE(self_.ptr())->tp_name : "NULL");
        throw nb::python_error();
    }
    if (nb::inst_ready(self_)) return false;
    if (nb::type_info(self_.type()) != typeid(T) || !StorageHolds<T>(self_)) {
        PyErr_Format(PyExc_TypeError, "%s(): a '%s' object must be constructed by its own class's constructor",
                     operation_, Py_TYPE(self_.ptr())->tp_name);
        throw nb::python_error();
    }
    return true;
}

}  // namespace tarvikrte::native

namespace nanobind::detail {
// A parameter of either kind borrows its argument, whatever it is; no conversion back (handed on to
// Python it would pass the value, not its truth, so such a use does not compile).
#define TVK_TRUTH_PARAM_CASTER(Type_)                                   \
    template <>                                                         \
    struct type_caster<Type_> {                                         \
        NB_TYPE_CASTER(Type_, const_name("object"))                     \
        bool from_python(handle src_, uint32_t, cleanup_list*) noexcept { \
            value.value = src_.ptr();                                   \
            return true;                                                \
        }                                                               \
    };
TVK_TRUTH_PARAM_CASTER(tarvikrte::native::Truthy)
TVK_TRUTH_PARAM_CASTER(tarvikrte::native::OptTruthy)
#undef TVK_TRUTH_PARAM_CASTER

template <>
struct type_caster<tarvikrte::native::IntArg> {
    NB_TYPE_CASTER(tarvikrte::native::IntArg, const_name("int"))

    bool from_python(handle src_, uint32_t, cleanup_list*) noexcept {
        if (!tarvikrte::native::IsInt(src_)) return false;
        value.value = tarvikrte::native::IntOf<long long>(src_, &value.range);
        return true;
    }
    static handle from_cpp(const tarvikrte::native::IntArg& v_, rv_policy, cleanup_list*) noexcept {
        return v_.value ? PyLong_FromLongLong(*v_.value) : none().release();
    }
};
}  // namespace nanobind::detail
