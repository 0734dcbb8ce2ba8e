#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"

#include <nanobind/stl/optional.h>
#include <pythread.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

// Exported by the host (signal module): whether the calling thread is the main thread of the
// main interpreter, the only thread that runs signal handlers.
extern "C" int _PyOS_IsMainThread(void);

namespace tarvikrte {

using EC = _EFwErrorCode;

namespace {

// ---------------------------------------------------------------------------------------------
// Host facilities, looked up once and kept for the life of the process
// ---------------------------------------------------------------------------------------------
native::HostRef g_mainThread{"threading", "main_thread"};
constinit native::HostRef g_threading{native::HostRef::kOnFirstUse, "threading"};
native::HostRef g_compoundTUID{"tarvik", "CompoundTUID"};

// The cached main thread object. A child forked from another thread has another main thread:
// the cache is forgotten there (its reference stays with the parent's object).
PyObject* g_mainPyThread = nullptr;
void ForgetMainThreadInChild() { g_mainPyThread = nullptr; }

// True when this thread runs the host's signal handlers and may do so now.
bool HandlesSignals() { return native::PythonUsable() && native::IsMainThread(); }

// Runs pending signal handlers; the exception of a handler (KeyboardInterrupt) passes on.
void CheckSignals() {
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

// ---------------------------------------------------------------------------------------------
// Identifier counters
// ---------------------------------------------------------------------------------------------
// A counter holds the last identifier handed out (its base at creation), or nothing.
struct Counter {
    long long base;
    long long last;  // the highest identifier the sequence may hand out
    std::optional<long long> value;
};

struct Counters {
    // Guards the four sequences (NextOf and the resets take it; NextOf is handed a sequence by
    // reference, so the sequences carry no compile-time mark). A leaf. GIL: a taker may hold it; the
    // wait releases it.
    native::RecursiveLock lock{native::LockRow::eTaskIds};
    Counter uTask{_TaskIDDefines::_UTASK_ID_BASE, LLONG_MAX, std::nullopt};
    Counter aEncl{_TaskIDDefines::_AENCL_TASK_ID_BASE, _TaskIDDefines::_UTASK_ID_BASE, std::nullopt};
    Counter kozofu{_TaskIDDefines::_KOZOFU_ID_BASE, _TaskIDDefines::_AENCL_TASK_ID_BASE - 1, std::nullopt};
    Counter puid{_TaskIDDefines::_PUID_BASE, LLONG_MAX, std::nullopt};
};

Counters& TheCounters() {
    static auto* counters = new Counters();  // never destroyed: callers may run during exit
    return *counters;
}

// The next identifier of `c_`, created first when missing; nullopt when the sequence is at the end
// of its range (it then stays there: nothing is handed out twice).
std::optional<long long> NextOf(Counter& c_) {
    native::Hold guard(TheCounters().lock);
    if (!c_.value) c_.value = c_.base;
    if (*c_.value >= c_.last || *c_.value >= _Limits::MAX_INT()) return std::nullopt;
    return ++*c_.value;
}

// The report needs the GIL; C++ callers may draw identifiers without it.
_TaskUID Exhausted() {
    if (native::PythonUsable()) {
        native::GilAcquire gil;
        kafura::Fatal(EC::VFE_00320);
    }
    return _TaskUID{_TaskIDDefines::_INVALID_TASK_ID(), std::nullopt};
}

// Interpreter facts recorded once (-1 not yet).
std::atomic<int> g_nativeIdEval{-1};
std::atomic<int> g_bGDFT{-1};
std::atomic<long long> g_preRunDelayMS{-1};

// The Python class of a name bound by this module (registered at import), or a null handle.
nb::handle BoundClass(const char* name_) { return native::FindClass(name_); }

// Keeps a class-level attribute of a bound class in step with the native value.
void MirrorClassAttr(const char* class_, const char* attr_, long long value_) {
    if (!native::PythonUsable() || !native::HoldsGil()) return;
    nb::handle cls = BoundClass(class_);
    if (cls.is_valid()) nb::setattr(cls, attr_, nb::int_(value_));
}

// getattr(obj_, name_, None): an absent attribute is None; any other error passes.
nb::object AttrOrNone(nb::handle obj_, nb::handle name_) {
    if (IsNone(obj_)) return nb::none();
    PyObject* v = PyObject_GetAttr(obj_.ptr(), name_.ptr());
    if (v == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(v);
}
nb::object AttrOrNone(nb::handle obj_, const char* name_) { return AttrOrNone(obj_, nb::str(name_)); }

// The integer value of a Python integer (integer-enumeration members included); overflow_ is the
// sign of a value beyond the C++ range. False for anything that is no integer.
bool IntegerValue(nb::handle obj_, long long& value_, int& overflow_) {
    if (!native::IsInt(obj_)) return false;
    value_ = PyLong_AsLongLongAndOverflow(obj_.ptr(), &overflow_);
    if (value_ == -1 && PyErr_Occurred()) throw nb::python_error();
    return true;
}

}  // namespace

// =============================================================================================
// Task rights
// =============================================================================================
std::optional<_ETaskRightFlag> _TaskRights::_AddTobsugRightFlag(F m_, F flags_) {
    if (hasKozofuRight(m_) || hasKozofuRight(flags_)) {
        kafura::Fatal(EC::VFE_00314);
        return std::nullopt;
    }
    return m_ | flags_;
}

std::optional<_ETaskRightFlag> _TaskRights::_CheckTaskRightMask(nb::handle trMask_) {
    if (!_Geziner::_IsInstance(trMask_, native::EnumClass<_ETaskRightFlag>(), true)) return std::nullopt;
    return _ValidMaskOf(trMask_);
}

std::optional<_ETaskRightFlag> _TaskRights::_ValidMaskOf(nb::handle trMask_) {
    const auto m = static_cast<F>(PyLong_AsUnsignedLongLongMask(trMask_.ptr()) & 0x7FFFFFFFFFFFFFFFULL);
    if (PyErr_Occurred()) throw nb::python_error();
    if (!_IsValidTaskRightMask(m)) return std::nullopt;
    return m;
}

std::optional<_ETaskRightFlag> _TaskRights::_AddXTaskTaskRight(F m_) {
    if (!_IsValidTaskRightMask(m_)) {
        kafura::Fatal(EC::VFE_00315);
        return std::nullopt;
    }
    return m_ | F::eXTaskTask;
}

std::optional<_ETaskRightFlag> _TaskRights::_AddUnitTestTaskRight(F m_) {
    if (!_IsValidTaskRightMask(m_)) {
        kafura::Fatal(EC::VFE_00316);
        return std::nullopt;
    }
    return m_ | F::eUTTask;
}

// =============================================================================================
// Callback names
// =============================================================================================
static_assert(static_cast<int>(_EGilado::eEUTaskApiID_SetUpXTask) == static_cast<int>(_EGilado::eEUTaskApiID_RunXTask) + 1 &&
                  static_cast<int>(_EGilado::eEUTaskApiID_TearDownXTask) == static_cast<int>(_EGilado::eEUTaskApiID_RunXTask) + 2 &&
                  static_cast<int>(_EGilado::eEUTaskApiID_ProcessInternalMessage) ==
                      static_cast<int>(_EGilado::eEUTaskApiID_RunXTask) + 3 &&
                  static_cast<int>(_EGilado::eEUTaskApiID_ProcessExternalMessage) ==
                      static_cast<int>(_EGilado::eEUTaskApiID_RunXTask) + 4,
              "the user-task callback names must follow one another in the order of _EUTaskApiID");

std::optional<std::string> functionName(_EUTaskApiID id_) {
    const int textID = static_cast<int>(_EGilado::eEUTaskApiID_RunXTask) + static_cast<int>(id_);
    return GetTextStr(static_cast<_EGilado>(textID));
}

std::optional<std::string> CallbackNameOf(std::optional<_ETaskApiContextID> ctx_, bool bUTask_) {
    using C = _ETaskApiContextID;
    if (bUTask_ && ctx_) {
        switch (*ctx_) {
            case C::eSetup: return functionName(_EUTaskApiID::eSetUpXTask);
            case C::eRun: return functionName(_EUTaskApiID::eRunXTask);
            case C::eTeardown: return functionName(_EUTaskApiID::eTearDownXTask);
            case C::eProcIntQueue: return functionName(_EUTaskApiID::eProcessInternalMessage);
            case C::eProcExtQueue: return functionName(_EUTaskApiID::eProcessExternalMessage);
            default: break;
        }
    }
    if (!ctx_) return std::nullopt;
    // The member names are ASCII identifiers: lower-casing the first letter is the host's rule.
    std::string name = native::FwCompactName(*ctx_).c_str();
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
    return name;
}

std::string functionName(_ERblApiID id_) { return functionNameRef(id_); }

const std::string& functionNameRef(_ERblApiID id_) {
    // Made from the enumeration's own member table, which no host code touches: a guarded static
    // whose construction runs no Python.
    using Names = std::vector<std::pair<long long, std::string>>;
    static const Names* const names = [] {
        auto* made = new Names();  // never destroyed: read by threads until the process ends
        for (const native::EnumMember& m : native::InfoOf<_ERblApiID>().Members())
            made->emplace_back(m.value, std::string(_CommonDefines::_CHAR_SIGN_UNDERSCORE) + (m.name + 1));
        return made;
    }();
    static const std::string none;
    for (const auto& [value, name] : *names)
        if (value == static_cast<long long>(id_)) return name;
    return none;
}

// =============================================================================================
// Task identifiers
// =============================================================================================
int _TaskIDDefines::_NATIVE_THREAD_ID_SUPPORT_EVAL() { return g_nativeIdEval.load(); }

namespace {
// The front end's identifier class is a named tuple of two fields. While it is the plain class the
// front end makes (its `__new__` the one the host's named tuple factory makes for those fields, no
// `__init__`, no metaclass, the tuple's allocation), calling it makes a tuple subclass instance of
// the two values and runs nothing else: the runtime makes that instance itself, without running
// the `__new__` in Python. The answer is kept with the class's version tag (setting any attribute
// of the class or of a base gives it a new one) and the code object of its `__new__` (which can be
// replaced without touching the class): a class an application changed is asked again and, once
// no longer plain, called as before. Read and written with the GIL held.
struct PlainTUIDClass {
    unsigned int tag = 0;  // the class's version tag when asked (0: not known)
    bool plain = false;
    // The static method the class holds as its `__new__` (none when it holds the function itself),
    // the function and its code when asked; held here, so that the comparisons never meet a freed
    // object.
    nb::object newMethod, newFn, newCode;
};
// Never destroyed: the objects it holds are let go of only with the process.
PlainTUIDClass& PlainTUID() {
    static auto* known = new PlainTUIDClass();
    return *known;
}

// The code of the `__new__` the factory makes for the two fields, made once (kept for the life of
// the process): the class's `__new__` must have the same.
native::HostRef g_namedTuple{"collections", "namedtuple"};
PyObject* ReferenceNewCode() {
    static PyObject* code = nullptr;  // never released
    if (code == nullptr) {
        nb::object ref = g_namedTuple()("CompoundTUID", nb::make_tuple("taskUID", "uniqueNumber"));
        code = nb::object(nb::object(ref.attr("__new__")).attr("__code__")).release().ptr();
    }
    return code;
}

// The function a static method wraps (a new reference).
nb::object Wrapped(PyObject* method_, PyObject* cls_) {
    nb::object fn = nb::steal(Py_TYPE(method_)->tp_descr_get(method_, nullptr, cls_));
    if (!fn.is_valid()) throw nb::python_error();
    return fn;
}

// The class's `__new__` (in `k_`) when it is a plain function of the factory's code that calls the
// tuple's own constructor, held by the class as the static method the class statement makes of it
// or as the function itself (an assignment to the class stores it so): the class's call calls it
// alike. Else `k_` holds nothing.
void FindFactoryNew(PyTypeObject* t_, PlainTUIDClass& k_) {
    static PyObject* key = PyUnicode_InternFromString("__new__");  // never released
    if (key == nullptr) throw nb::python_error();
    PyObject* held = _PyType_Lookup(t_, key);  // borrowed; gives the class a version tag
    if (held == nullptr) return;
    const bool bMethod = PyObject_TypeCheck(held, &PyStaticMethod_Type);
    nb::object fn = bMethod ? Wrapped(held, reinterpret_cast<PyObject*>(t_)) : nb::borrow(held);
    if (!PyFunction_Check(fn.ptr())) return;
    const int same = PyObject_RichCompareBool(PyFunction_GET_CODE(fn.ptr()), ReferenceNewCode(), Py_EQ);
    if (same < 0) throw nb::python_error();
    // The factory's function reaches the tuple's constructor through its globals.
    PyObject* tupleNew = PyDict_GetItemString(PyTuple_Type.tp_dict, "__new__");  // borrowed
    PyObject* globals = PyFunction_GET_GLOBALS(fn.ptr());
    PyObject* called = PyDict_Check(globals) ? PyDict_GetItemString(globals, "_tuple_new") : nullptr;  // borrowed
    if (same != 1 || tupleNew == nullptr || called != tupleNew) return;
    if (bMethod) k_.newMethod = nb::borrow(held);
    k_.newCode = nb::borrow(PyFunction_GET_CODE(fn.ptr()));
    k_.newFn = std::move(fn);
    k_.plain = true;
}

bool IsPlainTUIDClass(PyObject* cls_) {
    if (Py_TYPE(cls_) != &PyType_Type) return false;  // a metaclass could make the call do more
    auto* t = reinterpret_cast<PyTypeObject*>(cls_);
    PlainTUIDClass& k = PlainTUID();
    if (PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG) && t->tp_version_tag != 0 && k.tag == t->tp_version_tag) {
        if (!k.plain) return false;
        // The same class holds the same object as its `__new__`; a static method can be made again
        // around another function, and a function's code replaced, without changing the class.
        if (k.newMethod.is_valid() && !Wrapped(k.newMethod.ptr(), cls_).is(k.newFn)) return false;
        return PyFunction_GET_CODE(k.newFn.ptr()) == k.newCode.ptr();
    }
    PlainTUIDClass now;
    if (t->tp_base == &PyTuple_Type && t->tp_init == PyBaseObject_Type.tp_init && t->tp_alloc == PyType_GenericAlloc &&
        t->tp_basicsize == PyTuple_Type.tp_basicsize && t->tp_itemsize == PyTuple_Type.tp_itemsize)
        FindFactoryNew(t, now);
    const bool plain = now.plain;
    // The look-up gave the class a version tag, unless it cannot have one: then it is asked again.
    if (PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG) && t->tp_version_tag != 0) {
        now.tag = t->tp_version_tag;
        k = std::move(now);
    }
    return plain;
}

nb::object MakeTUID(nb::handle id_, nb::handle uniqueNumber_) {
    nb::handle cls = g_compoundTUID();
    if (!IsPlainTUIDClass(cls.ptr())) return cls(id_, uniqueNumber_);
    auto* t = reinterpret_cast<PyTypeObject*>(cls.ptr());
    nb::object o = nb::steal(t->tp_alloc(t, 2));
    if (!o.is_valid()) throw nb::python_error();
    PyTuple_SET_ITEM(o.ptr(), 0, id_.inc_ref().ptr());
    PyTuple_SET_ITEM(o.ptr(), 1, uniqueNumber_.inc_ref().ptr());
    return o;
}
}  // namespace

nb::object _CompoundTUID(nb::handle id_, nb::handle uniqueNumber_) {
    return MakeTUID(native::HandleOrNone(id_), native::HandleOrNone(uniqueNumber_));
}

nb::object _CompoundTUID(const _TaskUID& uid_) {
    nb::object id = nb::steal(PyLong_FromLongLong(uid_.id));
    if (!id.is_valid()) throw nb::python_error();
    if (!uid_.uniqueNumber) return MakeTUID(id, Py_None);
    nb::object un = nb::steal(PyLong_FromLongLong(*uid_.uniqueNumber));
    if (!un.is_valid()) throw nb::python_error();
    return MakeTUID(id, un);
}

_TaskUID _Marufe::GetNextTaskID(bool bTobsug_, bool bEnclSThrd_, bool bAEnclHThrd_) {
    Counters& c = TheCounters();
    if (bEnclSThrd_) {
        // A record made with an identifier that is no integer has no identifier here.
        long long id = 0;
        int overflow = 0;
        if (!IntegerValue(GetStartupThread().dtaskUID(), id, overflow) || overflow != 0)
            id = _TaskIDDefines::_INVALID_TASK_ID();
        return _TaskUID{id, std::nullopt};
    }
    if (bAEnclHThrd_) {
        auto id = NextOf(c.aEncl);
        return id ? _TaskUID{*id, std::nullopt} : Exhausted();
    }
    if (bTobsug_) {
        auto id = NextOf(c.uTask);
        return id ? _TaskUID{*id, *id - _TaskIDDefines::_UTASK_ID_BASE} : Exhausted();
    }
    auto id = NextOf(c.kozofu);
    return id ? _TaskUID{*id, std::nullopt} : Exhausted();
}

_TaskUID _Marufe::GetNextProcessID() {
    auto id = NextOf(TheCounters().puid);
    return id ? _TaskUID{*id, *id - _TaskIDDefines::_PUID_BASE} : Exhausted();
}

bool _Marufe::IsValidKozofuID(nb::handle tskID_) {
    long long v = 0;
    int overflow = 0;
    return IntegerValue(tskID_, v, overflow) && overflow == 0 && IsValidKozofuID(v);
}

bool _Marufe::IsValidTobsugID(nb::handle tskID_) {
    long long v = 0;
    int overflow = 0;
    if (!IntegerValue(tskID_, v, overflow)) return false;
    return overflow > 0 || (overflow == 0 && IsValidTobsugID(v));
}

bool _Marufe::IsValidAliasName(nb::handle aliasName_) {
    if (!native::IsStr(aliasName_)) return false;
    PyObject* s = aliasName_.ptr();
    if (PyUnicode_READY(s) < 0) throw nb::python_error();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    if (n == 0) return false;
    // An ASCII text (every alias the runtime makes, and nearly every one an application gives):
    // the host counts 0x20 to 0x7E printable and every other ASCII character not, and of those
    // only the space is white space, so a valid name holds 0x21 to 0x7E only. Read as bytes, with
    // no look-up in the host's character table.
    if (PyUnicode_IS_ASCII(s)) {
        const auto* bytes = static_cast<const unsigned char*>(PyUnicode_DATA(s));
        for (Py_ssize_t i = 0; i < n; ++i)
            if (bytes[i] < 0x21 || bytes[i] > 0x7E) return false;
        return true;
    }
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!Py_UNICODE_ISPRINTABLE(PyUnicode_READ(kind, data, i))) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (ch == 32 || (ch >= 9 && ch <= 13)) return false;
    }
    return true;
}

void _Marufe::_DepInjection(_EDepInjCmd dinjCmd_) {
    _IsGilDisabled();
    Counters& c = TheCounters();
    native::Hold guard(c.lock);
    for (Counter* counter : {&c.uTask, &c.aEncl, &c.kozofu, &c.puid}) {
        if (_DepInj::isDeInject(dinjCmd_))
            counter->value.reset();
        else if (!counter->value)
            counter->value = counter->base;
    }
}

// =============================================================================================
// Threads
// =============================================================================================
bool _Marufe::IsNativeThreadIdSupported() {
    int eval = g_nativeIdEval.load();
    if (eval == -1) {
        eval = _SystemInfo::_IsPythonVersionCompatible(3, 8) ? 1 : 0;
        g_nativeIdEval.store(eval);
        MirrorClassAttr("_TaskIDDefines", "_NATIVE_THREAD_ID_SUPPORT_EVAL", eval);
    }
    return eval == 1;
}


// ---------------------------------------------------------------------------------------------
// Host threads
// ---------------------------------------------------------------------------------------------
HostThread HostThread::Current() { return HostThread(native::CurrentThread()); }

HostThread HostThread::Main() { return _Marufe::GetMainPyThread(); }

namespace {
// The host's construction of a thread object, mirrored. threading.Thread's constructor spends
// most of its time on the event it makes for the thread's start: that event's condition asks its
// plain lock for three methods a plain lock does not have, and each refusal raises and drops an
// AttributeError. The mirror sets the same fields in the same order to the same values, without
// those refusals. It is used only when a thread object that the host itself made has exactly
// these fields (the host's version decides them), and only while the threading module's classes
// are the ones that object was checked with; otherwise the host's constructor makes the thread.
struct ThreadLayout {
    bool usable = false;
    PyObject* event = nullptr;  // threading.Event
    PyObject* cond = nullptr;   // threading.Condition
    PyObject* lock = nullptr;   // threading.Lock, the factory of the host's plain lock
    PyObject* deque = nullptr;  // threading._deque, the condition's list of waiters
    PyObject* init = nullptr;   // threading.Thread.__init__
    // threading.Thread.daemon, the property, when it is the host's own (else nullptr).
    PyObject* daemon = nullptr;
    // The start as the host's own code runs it (see StartLikeTheHost): usable when the thread
    // class's start and is_alive and the start event's and its condition's methods are the host's,
    // and Thread.start reads the module's globals.
    bool startUsable = false;
    PyObject* start = nullptr;    // threading.Thread.start
    PyObject* isAlive = nullptr;  // threading.Thread.is_alive
    PyTypeObject* lockType = nullptr;  // the type of the host's plain lock
    // The version tags of the event and condition classes when their methods were checked: a
    // class whose attributes changed since has another tag (or none until it is looked up again).
    unsigned int eventTag = 0, condTag = 0;
    // The bootstrap of the new thread as the host's own code runs it (see BootstrapLikeTheHost):
    // usable with the start, when the thread class's bootstrap and the methods it calls (the
    // daemon property included), the event's set and its condition's notifications are the
    // host's, and Thread._bootstrap_inner reads the module's globals.
    bool bootUsable = false;
    PyObject* bootstrap = nullptr;      // threading.Thread._bootstrap
    PyObject* maintainLocks = nullptr;  // threading._maintain_shutdown_locks
    // The native bootstrap, a function of the thread class named as the host's: bound to a thread,
    // it is what the host's start is given in place of the thread's own bound _bootstrap.
    PyObject* bootFn = nullptr;
    unsigned int threadTag = 0;  // the thread class's version tag when its methods were checked
};

// The fields of a new thread object, in the order the host's constructor sets them.
constexpr const char* kThreadFields[] = {"_target",  "_name",         "_args",       "_kwargs",     "_daemonic",
                                         "_ident",   "_native_id",    "_tstate_lock", "_started",   "_is_stopped",
                                         "_initialized", "_stderr",   "_invoke_excepthook"};

// Whether the instance fields of `o_` are `names_`, in that order.
template <std::size_t N>
bool HasFields(nb::handle o_, const char* const (&names_)[N]) {
    nb::object d = nb::steal(PyObject_GenericGetDict(o_.ptr(), nullptr));
    if (!d.is_valid()) throw nb::python_error();
    if (!PyDict_CheckExact(d.ptr()) || PyDict_GET_SIZE(d.ptr()) != static_cast<Py_ssize_t>(N)) return false;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (std::size_t i = 0; PyDict_Next(d.ptr(), &pos, &key, &value); ++i)
        if (!PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, names_[i]) != 0) return false;
    return true;
}

bool Unchanged(PyObject* cls_, unsigned int tag_);
PyObject* BootstrapLikeTheHost(PyObject* cls_, PyObject* t_);

ThreadLayout ProbeThreadLayout() {
    static constexpr const char* kEventFields[] = {"_cond", "_flag"};
    static constexpr const char* kCondFields[] = {"_lock", "acquire", "release", "_waiters"};
    ThreadLayout l;
    nb::handle threading = g_threading();
    l.event = nb::getattr(threading, "Event", nb::none()).release().ptr();
    l.cond = nb::getattr(threading, "Condition", nb::none()).release().ptr();
    l.lock = nb::getattr(threading, "Lock", nb::none()).release().ptr();
    l.deque = nb::getattr(threading, "_deque", nb::none()).release().ptr();
    l.init = nb::getattr(native::ThreadClass(), "__init__", nb::none()).release().ptr();
    nb::object probe = native::ThreadClass()(nb::arg("name") = "probe", nb::arg("daemon") = false);
    nb::object started = nb::getattr(probe, "_started", nb::none());
    nb::object cond = nb::getattr(started, "_cond", nb::none());
    nb::object lock = nb::getattr(cond, "_lock", nb::none());
    nb::object waiters = nb::getattr(cond, "_waiters", nb::none());
    nb::object plain = nb::borrow(l.lock)();
    // The constructor is the host's own (not replaced before the first thread).
    auto hosts = [](PyObject* fn_, const char* qualname_) {
        if (!PyFunction_Check(fn_)) return false;
        nb::handle fn(fn_);
        nb::object mod = nb::getattr(fn, "__module__", nb::none()), qn = nb::getattr(fn, "__qualname__", nb::none());
        return PyUnicode_Check(mod.ptr()) && PyUnicode_CompareWithASCIIString(mod.ptr(), "threading") == 0 &&
               PyUnicode_Check(qn.ptr()) && PyUnicode_CompareWithASCIIString(qn.ptr(), qualname_) == 0;
    };
    if (PyObject* d = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(native::ThreadClass().ptr()), TVK_ATTR_NAME("daemon").ptr());
        d != nullptr && PyObject_TypeCheck(d, &PyProperty_Type)) {
        nb::object fget = nb::getattr(nb::handle(d), "fget", nb::none());
        if (hosts(fget.ptr(), "Thread.daemon")) l.daemon = nb::borrow(d).release().ptr();
    }
    l.usable = hosts(l.init, "Thread.__init__") && HasFields(probe, kThreadFields) && Py_TYPE(started.ptr()) == reinterpret_cast<PyTypeObject*>(l.event) &&
               HasFields(started, kEventFields) && Py_TYPE(cond.ptr()) == reinterpret_cast<PyTypeObject*>(l.cond) &&
               HasFields(cond, kCondFields) && Py_TYPE(lock.ptr()) == Py_TYPE(plain.ptr()) &&
               Py_TYPE(waiters.ptr()) == reinterpret_cast<PyTypeObject*>(l.deque);
    if (!l.usable) return l;
    // The methods of a start: the thread's, then what its wait on the start event runs.
    auto ownMethod = [&](PyObject* cls_, const char* name_, const char* qualname_) -> PyObject* {
        PyObject* fn = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls_), nb::str(name_).ptr());  // borrowed
        return fn != nullptr && hosts(fn, qualname_) ? fn : nullptr;
    };
    PyObject* threadCls = native::ThreadClass().ptr();
    l.start = ownMethod(threadCls, "start", "Thread.start");
    l.isAlive = ownMethod(threadCls, "is_alive", "Thread.is_alive");
    bool own = l.start != nullptr && l.isAlive != nullptr &&
               PyFunction_GET_GLOBALS(l.start) == PyModule_GetDict(threading.ptr()) &&
               ownMethod(l.event, "wait", "Event.wait") != nullptr;
    for (const char* name : {"wait", "__enter__", "__exit__", "_is_owned", "_release_save", "_acquire_restore"})
        own = own && ownMethod(l.cond, name, (std::string("Condition.") + name).c_str()) != nullptr;
    auto tagOf = [](PyObject* cls_) {
        auto* t = reinterpret_cast<PyTypeObject*>(cls_);
        return PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG) ? t->tp_version_tag : 0U;
    };
    l.eventTag = tagOf(l.event);
    l.condTag = tagOf(l.cond);
    l.lockType = Py_TYPE(plain.ptr());
    if (own && l.eventTag != 0 && l.condTag != 0) {
        Py_INCREF(l.start);  // kept for the process, as the other classes and functions
        Py_INCREF(l.isAlive);
        l.startUsable = true;
    } else {
        l.start = l.isAlive = nullptr;
    }
    if (!l.startUsable || l.daemon == nullptr) return l;
    // The methods of a bootstrap: the thread's, then what the set of its start event runs.
    PyObject* moduleDict = PyModule_GetDict(threading.ptr());
    auto ownFunction = [&](PyObject* cls_, const char* name_, const char* qualname_) {
        PyObject* fn = ownMethod(cls_, name_, qualname_);
        return fn != nullptr && PyFunction_GET_GLOBALS(fn) == moduleDict ? fn : nullptr;
    };
    PyObject* bootstrap = ownFunction(threadCls, "_bootstrap", "Thread._bootstrap");
    bool boot = bootstrap != nullptr && ownFunction(l.event, "set", "Event.set") != nullptr;
    for (const char* name : {"_bootstrap_inner", "_set_ident", "_set_tstate_lock", "_set_native_id", "run", "_delete"})
        boot = boot && ownFunction(threadCls, name, (std::string("Thread.") + name).c_str()) != nullptr;
    for (const char* name : {"notify_all", "notify", "_is_owned"})
        boot = boot && ownFunction(l.cond, name, (std::string("Condition.") + name).c_str()) != nullptr;
    PyObject* maintain = PyDict_GetItemWithError(moduleDict, TVK_ATTR_NAME("_maintain_shutdown_locks").ptr());
    if (maintain == nullptr && PyErr_Occurred()) throw nb::python_error();
    boot = boot && maintain != nullptr && hosts(maintain, "_maintain_shutdown_locks") &&
           PyFunction_GET_GLOBALS(maintain) == moduleDict;
    l.threadTag = tagOf(threadCls);
    if (!boot || l.threadTag == 0 || !Unchanged(l.event, l.eventTag) || !Unchanged(l.cond, l.condTag)) return l;
    static PyMethodDef bootDef{"_bootstrap", BootstrapLikeTheHost, METH_O, nullptr};
    // Of the class (its __self__): named Thread._bootstrap, as the host's bound method is.
    l.bootFn = PyCFunction_NewEx(&bootDef, threadCls, nullptr);
    if (l.bootFn == nullptr) throw nb::python_error();
    l.bootstrap = Py_NewRef(bootstrap);  // kept for the process, as the other functions
    l.maintainLocks = Py_NewRef(maintain);
    l.bootUsable = true;
    return l;
}

// The probe's answer, made at the first thread and kept for the process. Guarded by the GIL
// alone, not by a guarded static: the probe runs Python, which may hand the GIL to a second thread
// that would then wait on the static's guard with the GIL held. Two first threads may both probe;
// the second answer is the one kept, and both are the same.
const ThreadLayout& HostThreadLayout() {
    static std::atomic<const ThreadLayout*> layout{nullptr};
    if (const ThreadLayout* known = layout.load(std::memory_order_acquire)) return *known;
    const ThreadLayout* probed = new ThreadLayout(ProbeThreadLayout());
    layout.store(probed, std::memory_order_release);
    return *probed;
}

// A new instance of the class `cls_` without its constructor (object.__new__(cls_)).
nb::object NewBare(PyObject* cls_) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls_);
    nb::object empty = nb::steal(PyTuple_New(0));
    if (!empty.is_valid()) throw nb::python_error();
    PyObject* o = type->tp_new(type, empty.ptr(), nullptr);
    if (o == nullptr) throw nb::python_error();
    return nb::steal(o);
}

// What `fn_()` answers, called straight through the host's call protocol.
nb::object CallNoArgs(nb::handle fn_) {
    nb::object res = nb::steal(PyObject_CallNoArgs(fn_.ptr()));
    if (!res.is_valid()) throw nb::python_error();
    return res;
}

void SetField(nb::handle o_, nb::handle name_, nb::handle value_) {
    if (PyObject_SetAttr(o_.ptr(), name_.ptr(), value_.ptr()) != 0) throw nb::python_error();
}

// The threading module's globals that a thread's construction and start read, as the module's own
// code reads them (from its dictionary, without the attribute protocol): nullptr for one the module
// has none of. Looked up again only when the dictionary changed since they were: the host gives a
// dictionary a new version tag at every change (a fork's clean-up rebinds the module's lock, a
// reload or an application rebinds any of them). Borrowed from the dictionary, so valid only while
// its tag is the one kept: a caller takes them anew (ThreadingGlobals()) after any Python code ran,
// or holds what it keeps. Guarded by the GIL (the look-ups run no Python code).
struct ThreadingNames {
    PyObject* dict = nullptr;  // the module's dictionary (kept with the module), nullptr before
    std::uint64_t version = 0;
    PyObject* event = nullptr;      // Event
    PyObject* cond = nullptr;       // Condition
    PyObject* lock = nullptr;       // Lock
    PyObject* deque = nullptr;      // _deque
    PyObject* makeHook = nullptr;   // _make_invoke_excepthook
    PyObject* dangling = nullptr;   // _dangling
    PyObject* limboLock = nullptr;  // _active_limbo_lock
    PyObject* limbo = nullptr;      // _limbo
    PyObject* startNew = nullptr;   // _start_new_thread
    PyObject* allocLock = nullptr;  // _allocate_lock
    // What a new thread's bootstrap reads.
    PyObject* getIdent = nullptr;       // get_ident
    PyObject* getNativeId = nullptr;    // get_native_id
    PyObject* haveNativeId = nullptr;   // _HAVE_THREAD_NATIVE_ID
    PyObject* setSentinel = nullptr;    // _set_sentinel
    PyObject* shutdownLock = nullptr;   // _shutdown_locks_lock
    PyObject* shutdownLocks = nullptr;  // _shutdown_locks
    PyObject* maintainLocks = nullptr;  // _maintain_shutdown_locks
    PyObject* active = nullptr;         // _active
    PyObject* traceHook = nullptr;      // _trace_hook
    PyObject* profileHook = nullptr;    // _profile_hook
    PyObject* sys = nullptr;            // _sys
};

// The globals now; nullptr when the threading module is no module.
const ThreadingNames* ThreadingGlobals() {
    static ThreadingNames names;  // plain pointers: nothing to destroy
    if (names.dict != nullptr && native::DictVersion(names.dict) == names.version) [[likely]]
        return &names;
    PyObject* module = g_threading().ptr();
    PyObject* d = PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;
    if (d == nullptr) return nullptr;
    auto look = [d](nb::handle name_) {
        PyObject* v = PyDict_GetItemWithError(d, name_.ptr());
        if (v == nullptr) PyErr_Clear();
        return v;
    };
    names.event = look(TVK_ATTR_NAME("Event"));
    names.cond = look(TVK_ATTR_NAME("Condition"));
    names.lock = look(TVK_ATTR_NAME("Lock"));
    names.deque = look(TVK_ATTR_NAME("_deque"));
    names.makeHook = look(TVK_ATTR_NAME("_make_invoke_excepthook"));
    names.dangling = look(TVK_ATTR_NAME("_dangling"));
    names.limboLock = look(TVK_ATTR_NAME("_active_limbo_lock"));
    names.limbo = look(TVK_ATTR_NAME("_limbo"));
    names.startNew = look(TVK_ATTR_NAME("_start_new_thread"));
    names.allocLock = look(TVK_ATTR_NAME("_allocate_lock"));
    names.getIdent = look(TVK_ATTR_NAME("get_ident"));
    names.getNativeId = look(TVK_ATTR_NAME("get_native_id"));
    names.haveNativeId = look(TVK_ATTR_NAME("_HAVE_THREAD_NATIVE_ID"));
    names.setSentinel = look(TVK_ATTR_NAME("_set_sentinel"));
    names.shutdownLock = look(TVK_ATTR_NAME("_shutdown_locks_lock"));
    names.shutdownLocks = look(TVK_ATTR_NAME("_shutdown_locks"));
    names.maintainLocks = look(TVK_ATTR_NAME("_maintain_shutdown_locks"));
    names.active = look(TVK_ATTR_NAME("_active"));
    names.traceHook = look(TVK_ATTR_NAME("_trace_hook"));
    names.profileHook = look(TVK_ATTR_NAME("_profile_hook"));
    names.sys = look(TVK_ATTR_NAME("_sys"));
    names.dict = d;
    names.version = native::DictVersion(d);
    return &names;
}

// Whether the threading module still names the classes the layout was checked with, as the
// host's constructor finds them: the thread class's constructor through the class (the look-up a
// call of the class makes), the others among the module's globals. A thread class whose
// constructor an application replaced is left to the host's own call, which runs the replacement.
bool SameClasses(const ThreadLayout& l_) {
    const ThreadingNames* g = ThreadingGlobals();
    if (g == nullptr) return false;
    auto* cls = reinterpret_cast<PyTypeObject*>(native::ThreadClass().ptr());
    return _PyType_Lookup(cls, TVK_ATTR_NAME("__init__").ptr()) == l_.init && g->event == l_.event &&
           g->cond == l_.cond && g->lock == l_.lock && g->deque == l_.deque;
}

// The current thread's daemon flag, as the host's constructor reads it (the property `daemon`).
// Where the current thread's class answers the host's own property, the value is what that
// property answers for an initialised thread, its field `_daemonic`, read without the property's
// Python call; any other thread is asked through the property (which refuses an uninitialised one).
nb::object CurrentDaemonFlag(const ThreadLayout& l_) {
    nb::object cur = native::CurrentThread();
    if (l_.daemon != nullptr && _PyType_Lookup(Py_TYPE(cur.ptr()), TVK_ATTR_NAME("daemon").ptr()) == l_.daemon) {
        nb::object initialised = nb::steal(PyObject_GetAttr(cur.ptr(), TVK_ATTR_NAME("_initialized").ptr()));
        if (!initialised.is_valid()) PyErr_Clear();
        else if (native::Truth(initialised)) return cur.attr(TVK_ATTR_NAME("_daemonic"));
    }
    return cur.attr(TVK_ATTR_NAME("daemon"));
}

// The thread object as the host's constructor makes it for a target and a name that is a
// non-empty text, without a group, arguments or a daemon setting; nothing where the mirror does
// not apply (the caller then asks the host's constructor, which also makes any error it raises).
nb::object MirrorNewThread(nb::handle target_, nb::handle name_) {
    const ThreadLayout& l = HostThreadLayout();
    if (!l.usable || !PyUnicode_CheckExact(name_.ptr()) || PyUnicode_GET_LENGTH(name_.ptr()) == 0 || !SameClasses(l))
        return nb::object();
    // Borrowed; looked up by its interned name (the host's own look-up makes the name each time).
    PyObject* stderr_ = _PySys_GetAttr(PyThreadState_Get(), TVK_ATTR_NAME("stderr").ptr());
    if (stderr_ == nullptr) return nb::object();
    // The start event: a condition on a new plain lock, its flag down.
    nb::object lock = CallNoArgs(l.lock);
    nb::object cond = NewBare(l.cond);
    SetField(cond, TVK_ATTR_NAME("_lock"), lock);
    SetField(cond, TVK_ATTR_NAME("acquire"), lock.attr(TVK_ATTR_NAME("acquire")));
    SetField(cond, TVK_ATTR_NAME("release"), lock.attr(TVK_ATTR_NAME("release")));
    SetField(cond, TVK_ATTR_NAME("_waiters"), CallNoArgs(l.deque));
    nb::object started = NewBare(l.event);
    SetField(started, TVK_ATTR_NAME("_cond"), cond);
    SetField(started, TVK_ATTR_NAME("_flag"), Py_False);
    nb::object daemonic = CurrentDaemonFlag(l);
    nb::object kwargs = nb::steal(PyDict_New());
    if (!kwargs.is_valid()) throw nb::python_error();
    nb::object t = NewBare(native::ThreadClass().ptr());
    SetField(t, TVK_ATTR_NAME("_target"), target_);
    SetField(t, TVK_ATTR_NAME("_name"), name_);
    SetField(t, TVK_ATTR_NAME("_args"), nb::tuple());
    SetField(t, TVK_ATTR_NAME("_kwargs"), kwargs);
    SetField(t, TVK_ATTR_NAME("_daemonic"), daemonic);
    SetField(t, TVK_ATTR_NAME("_ident"), Py_None);
    SetField(t, TVK_ATTR_NAME("_native_id"), Py_None);
    SetField(t, TVK_ATTR_NAME("_tstate_lock"), Py_None);
    SetField(t, TVK_ATTR_NAME("_started"), started);
    SetField(t, TVK_ATTR_NAME("_is_stopped"), Py_False);
    SetField(t, TVK_ATTR_NAME("_initialized"), Py_True);
    SetField(t, TVK_ATTR_NAME("_stderr"), stderr_);
    // The module's own helpers, read as its globals (SameClasses found it a module); one it lacks
    // is asked as an attribute, which raises the host's error. The set of dangling threads is
    // called by method, as the constructor calls it, without a bound method.
    // The daemon flag's property may have run Python code: the globals are taken anew.
    nb::handle threading = g_threading();
    nb::object makeHook = nb::borrow(ThreadingGlobals()->makeHook);
    if (!makeHook.is_valid()) makeHook = threading.attr(TVK_ATTR_NAME("_make_invoke_excepthook"));
    SetField(t, TVK_ATTR_NAME("_invoke_excepthook"), CallNoArgs(makeHook));
    nb::object dangling = nb::borrow(ThreadingGlobals()->dangling);  // after the factory's code
    if (!dangling.is_valid()) dangling = threading.attr(TVK_ATTR_NAME("_dangling"));
    nb::object added = nb::steal(PyObject_CallMethodOneArg(dangling.ptr(), TVK_ATTR_NAME("add").ptr(), t.ptr()));
    if (!added.is_valid()) throw nb::python_error();
    return t;
}

// The host's start of a thread, mirrored. Thread.start runs in Python and waits there on the
// thread's start event, whose wait runs five more Python methods of the event and its condition
// around the one blocking acquire; the mirror takes the same steps on the same objects in the same
// order through the C API: the thread entered into the module's table of starting threads under
// its lock, the host's start of the new thread with the thread's bootstrap, and the wait on the
// start event as the event's condition waits (a waiter lock of the module's factory, taken, listed
// among the condition's waiters and taken again once the condition's lock is given back), so that
// the new thread's set() of the event, which runs the host's own code, wakes it. Used only while
// the layout's start is usable, for a thread whose class's start and is_alive are the host's, and
// whose start event and its parts are of the checked classes, unchanged since.
struct StartParts {
    nb::object started, cond, lock, waiters;           // the thread's start event and its parts
    nb::object limboLock, limbo, startNew, allocLock;  // the module's globals the start reads
    bool bNativeBoot = false;  // the new thread is given the native bootstrap (BootstrapLikeTheHost)
};

bool Unchanged(PyObject* cls_, unsigned int tag_) {
    auto* t = reinterpret_cast<PyTypeObject*>(cls_);
    return PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG) && t->tp_version_tag == tag_;
}

// An attribute of `o_` of the exact type `type_`, or nothing (an absent one included).
nb::object FieldOfType(nb::handle o_, nb::handle name_, PyTypeObject* type_) {
    nb::object v = nb::steal(PyObject_GetAttr(o_.ptr(), name_.ptr()));
    if (!v.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::object();
    }
    return Py_TYPE(v.ptr()) == type_ ? v : nb::object();
}

// What the mirror starts with, for a thread that is not started (nothing where it does not apply,
// a started thread included: the host's is_alive and start then answer). What is read is what the
// host's is_alive and start read first: the thread's initialised and stopped marks and its start
// event's flag; an initialised thread whose event is not set is no living thread.
std::optional<StartParts> MirrorableStart(nb::handle t_) {
    const ThreadLayout& l = HostThreadLayout();
    if (!l.startUsable) return std::nullopt;
    PyTypeObject* cls = Py_TYPE(t_.ptr());
    if (_PyType_Lookup(cls, TVK_ATTR_NAME("start").ptr()) != l.start ||
        _PyType_Lookup(cls, TVK_ATTR_NAME("is_alive").ptr()) != l.isAlive || !Unchanged(l.event, l.eventTag) ||
        !Unchanged(l.cond, l.condTag))
        return std::nullopt;
    nb::object initialised = FieldOfType(t_, TVK_ATTR_NAME("_initialized"), &PyBool_Type);
    if (!initialised.is_valid() || initialised.ptr() != Py_True) return std::nullopt;
    if (!FieldOfType(t_, TVK_ATTR_NAME("_is_stopped"), &PyBool_Type).is_valid()) return std::nullopt;
    StartParts p;
    p.started = FieldOfType(t_, TVK_ATTR_NAME("_started"), reinterpret_cast<PyTypeObject*>(l.event));
    if (!p.started.is_valid()) return std::nullopt;
    nb::object flag = FieldOfType(p.started, TVK_ATTR_NAME("_flag"), &PyBool_Type);
    if (!flag.is_valid() || flag.ptr() != Py_False) return std::nullopt;
    p.cond = FieldOfType(p.started, TVK_ATTR_NAME("_cond"), reinterpret_cast<PyTypeObject*>(l.cond));
    if (!p.cond.is_valid()) return std::nullopt;
    p.lock = FieldOfType(p.cond, TVK_ATTR_NAME("_lock"), l.lockType);
    p.waiters = FieldOfType(p.cond, TVK_ATTR_NAME("_waiters"), reinterpret_cast<PyTypeObject*>(l.deque));
    const ThreadingNames* g = ThreadingGlobals();  // after the reads, which may have run Python code
    if (!p.lock.is_valid() || !p.waiters.is_valid() || g == nullptr || g->limboLock == nullptr ||
        g->limbo == nullptr || g->startNew == nullptr || g->allocLock == nullptr)
        return std::nullopt;
    p.limboLock = nb::borrow(g->limboLock);
    p.limbo = nb::borrow(g->limbo);
    p.startNew = nb::borrow(g->startNew);
    p.allocLock = nb::borrow(g->allocLock);
    // A thread of the host's class, unchanged since it was checked, is bootstrapped natively while
    // no trace or profile hook is set: with one, the host's bootstrap installs it, and its frames
    // are the ones the hook sees.
    p.bNativeBoot = l.bootUsable && cls == reinterpret_cast<PyTypeObject*>(native::ThreadClass().ptr()) &&
                    Unchanged(native::ThreadClass().ptr(), l.threadTag) && g->traceHook == Py_None &&
                    g->profileHook == Py_None;
    return p;
}

// The steps below run inside ParkOnHostEnd: plain C API, no C++ owner of a reference. Each answers
// false with the host's error set. A clean-up that runs while an error is pending (a `finally` or
// a `with` block's exit) keeps that error, or raises its own in its place with that error as its
// context, as the host's code does.
bool CallName(PyObject* o_, nb::handle name_) {
    PyObject* r = PyObject_CallMethodNoArgs(o_, name_.ptr());
    Py_XDECREF(r);
    return r != nullptr;
}
bool Acquire(PyObject* lock_) { return CallName(lock_, TVK_ATTR_NAME("acquire")); }
bool Release(PyObject* lock_) { return CallName(lock_, TVK_ATTR_NAME("release")); }
// A lock's release while an error is pending.
void ReleaseInError(PyObject* lock_) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    (void)Release(lock_);
    _PyErr_ChainExceptions(type, value, tb);
}

// `with limboLock: limbo[t] = t` (bAdd_), or `del limbo[t]`.
bool InLimbo(PyObject* t_, const StartParts& p_, bool bAdd_) {
    if (!Acquire(p_.limboLock.ptr())) return false;
    if ((bAdd_ ? PyObject_SetItem(p_.limbo.ptr(), t_, t_) : PyObject_DelItem(p_.limbo.ptr(), t_)) != 0) {
        ReleaseInError(p_.limboLock.ptr());
        return false;
    }
    return Release(p_.limboLock.ptr());
}

// The host's bootstrap of a new thread, mirrored. Thread._bootstrap runs in Python on the new
// thread, and so does all it calls before the thread's run: the thread's identifiers, its state
// lock (entered, for a thread that is no daemon, into the module's set of shut-down locks, whose
// released locks are dropped first), its start event's set (the starter waits for it), the move
// from the table of starting threads to that of active ones. The mirror takes the same steps on
// the same objects in the same order through the C API, the module's globals read where the
// host's code reads them, and runs the thread's target, its excepthook on an error, and the
// thread's removal from the table of active threads as the host's try, except and finally blocks
// do. It is given to the host's start of the new thread only while the thread's class, its start
// event's and its condition's are those checked (MirrorableStart); a class changed since is found
// again on the new thread, which then runs the host's own bootstrap. Plain C API, as the start's
// steps: a daemon thread at the exit may end inside any wait for the GIL.

// The threading module's global `name_`, as its code reads it (the module's, else a builtin's): a
// new reference, or nullptr with the host's NameError.
PyObject* GlobalNamed(PyObject* ThreadingNames::*field_, const char* name_) {
    const ThreadingNames* g = ThreadingGlobals();
    PyObject* v = g != nullptr ? g->*field_ : nullptr;
    if (v == nullptr) v = PyDict_GetItemString(PyEval_GetBuiltins(), name_);
    if (v == nullptr) {
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", name_);
        return nullptr;
    }
    return Py_NewRef(v);
}

// What the global function `name_` answers, called without arguments: a new reference or nullptr.
PyObject* CallGlobal(PyObject* ThreadingNames::*field_, const char* name_) {
    PyObject* fn = GlobalNamed(field_, name_);
    PyObject* r = fn != nullptr ? PyObject_CallNoArgs(fn) : nullptr;
    Py_XDECREF(fn);
    return r;
}

// `t.<field_> = <name_>()`.
bool SetToCall(PyObject* t_, nb::handle field_, PyObject* ThreadingNames::*fn_, const char* name_) {
    PyObject* v = CallGlobal(fn_, name_);
    const bool bOk = v != nullptr && PyObject_SetAttr(t_, field_.ptr(), v) == 0;
    Py_XDECREF(v);
    return bOk;
}

// The truth of `o_`'s attribute `name_`: 1, 0, or -1 with the error set.
int FieldTruth(PyObject* o_, nb::handle name_) {
    PyObject* v = PyObject_GetAttr(o_, name_.ptr());
    const int truth = v != nullptr ? PyObject_IsTrue(v) : -1;
    Py_XDECREF(v);
    return truth;
}

// A `finally` block: `fn_` runs whether the body succeeded (`bOk_`) or not; an error of its own
// takes the place of a pending one, with that one as its context.
template <class Fn>
bool Finally(bool bOk_, Fn fn_) {
    if (bOk_) return fn_();
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    (void)fn_();
    _PyErr_ChainExceptions(type, value, tb);
    return false;
}

// `with lock_: fn_()`, the lock a new reference (given up here); the host's locks of the module
// enter and leave a with block by their acquire and release.
template <class Fn>
bool WithLock(PyObject* lock_, Fn fn_) {
    bool bOk = lock_ != nullptr && Acquire(lock_);
    if (bOk) {
        if (fn_()) {
            bOk = Release(lock_);
        } else {
            ReleaseInError(lock_);
            bOk = false;
        }
    }
    Py_XDECREF(lock_);
    return bOk;
}

// An exception handler's body: the pending error, taken, is the handled one while `fn_` runs (an
// error `fn_` raises has it as its context). Answers fn_'s answer; the error taken is given to
// `keep_` (a new reference, or dropped when keep_ is nullptr).
template <class Fn>
bool Handling(Fn fn_, PyObject** keep_ = nullptr) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
    PyObject* before = PyErr_GetHandledException();
    PyErr_SetHandledException(value);
    const bool bOk = fn_();
    PyErr_SetHandledException(before);
    Py_XDECREF(before);
    if (keep_ != nullptr) {
        *keep_ = Py_XNewRef(value);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return bOk;
}

// `_maintain_shutdown_locks()`, the host's, its lock held: the released locks leave the set.
bool MaintainShutdownLocks() {
    PyObject* locks = GlobalNamed(&ThreadingNames::shutdownLocks, "_shutdown_locks");
    if (locks == nullptr) return false;
    PyObject* released = PyList_New(0);
    PyObject* it = released != nullptr ? PyObject_GetIter(locks) : nullptr;
    bool bOk = it != nullptr;
    while (bOk) {
        PyObject* lock = PyIter_Next(it);
        if (lock == nullptr) {
            bOk = !PyErr_Occurred();
            break;
        }
        PyObject* held = PyObject_CallMethodNoArgs(lock, TVK_ATTR_NAME("locked").ptr());
        const int truth = held != nullptr ? PyObject_IsTrue(held) : -1;
        Py_XDECREF(held);
        bOk = truth >= 0 && (truth == 1 || PyList_Append(released, lock) == 0);
        Py_DECREF(lock);
    }
    Py_XDECREF(it);
    Py_DECREF(locks);
    if (bOk) {
        // `_shutdown_locks.difference_update(to_remove)`, the global read again.
        locks = GlobalNamed(&ThreadingNames::shutdownLocks, "_shutdown_locks");
        PyObject* r = locks != nullptr ? PyObject_CallMethodOneArg(locks, TVK_ATTR_NAME("difference_update").ptr(), released)
                                       : nullptr;
        bOk = r != nullptr;
        Py_XDECREF(r);
        Py_XDECREF(locks);
    }
    Py_XDECREF(released);
    return bOk;
}

// `self._set_tstate_lock()`.
bool SetStateLock(PyObject* t_, const ThreadLayout& l_) {
    if (!SetToCall(t_, TVK_ATTR_NAME("_tstate_lock"), &ThreadingNames::setSentinel, "_set_sentinel")) return false;
    PyObject* lock = PyObject_GetAttr(t_, TVK_ATTR_NAME("_tstate_lock").ptr());
    const bool bTaken = lock != nullptr && Acquire(lock);
    Py_XDECREF(lock);
    if (!bTaken) return false;
    // `if not self.daemon`: the host's property, which asserts the thread was initialised.
    if (!Py_OptimizeFlag) {
        const int initialised = FieldTruth(t_, TVK_ATTR_NAME("_initialized"));
        if (initialised < 0) return false;
        if (initialised == 0) {
            PyErr_SetString(PyExc_AssertionError, "Thread.__init__() not called");
            return false;
        }
    }
    const int daemonic = FieldTruth(t_, TVK_ATTR_NAME("_daemonic"));
    if (daemonic != 0) return daemonic > 0;
    return WithLock(GlobalNamed(&ThreadingNames::shutdownLock, "_shutdown_locks_lock"), [&] {
        // `_maintain_shutdown_locks()`: the host's is taken natively, another one called.
        PyObject* maintain = GlobalNamed(&ThreadingNames::maintainLocks, "_maintain_shutdown_locks");
        if (maintain == nullptr) return false;
        PyObject* r = maintain == l_.maintainLocks ? (MaintainShutdownLocks() ? Py_NewRef(Py_None) : nullptr)
                                                   : PyObject_CallNoArgs(maintain);
        Py_DECREF(maintain);
        if (r == nullptr) return false;
        Py_DECREF(r);
        PyObject* locks = GlobalNamed(&ThreadingNames::shutdownLocks, "_shutdown_locks");
        PyObject* lock = locks != nullptr ? PyObject_GetAttr(t_, TVK_ATTR_NAME("_tstate_lock").ptr()) : nullptr;
        PyObject* added = lock != nullptr ? PyObject_CallMethodOneArg(locks, TVK_ATTR_NAME("add").ptr(), lock) : nullptr;
        Py_XDECREF(added);
        Py_XDECREF(lock);
        Py_XDECREF(locks);
        return added != nullptr;
    });
}

// `if _HAVE_THREAD_NATIVE_ID: self._set_native_id()`.
bool SetNativeId(PyObject* t_) {
    PyObject* have = GlobalNamed(&ThreadingNames::haveNativeId, "_HAVE_THREAD_NATIVE_ID");
    const int truth = have != nullptr ? PyObject_IsTrue(have) : -1;
    Py_XDECREF(have);
    if (truth <= 0) return truth == 0;
    return SetToCall(t_, TVK_ATTR_NAME("_native_id"), &ThreadingNames::getNativeId, "get_native_id");
}

// `self.notify(len(self._waiters))` of the host's condition `cond_` on its lock `lock_`, held.
bool NotifyAll(PyObject* cond_, PyObject* lock_) {
    PyObject* waiters = PyObject_GetAttr(cond_, TVK_ATTR_NAME("_waiters").ptr());
    Py_ssize_t n = waiters != nullptr ? PyObject_Length(waiters) : -1;
    Py_XDECREF(waiters);
    if (n < 0) return false;
    // `if not self._is_owned()`: the host's test of a lock that has none of its own.
    PyObject* got = PyObject_CallMethodOneArg(lock_, TVK_ATTR_NAME("acquire").ptr(), Py_False);
    const int free = got != nullptr ? PyObject_IsTrue(got) : -1;
    Py_XDECREF(got);
    if (free < 0 || (free == 1 && !Release(lock_))) return false;
    if (free == 1) {
        PyErr_SetString(PyExc_RuntimeError, "cannot notify on un-acquired lock");
        return false;
    }
    waiters = PyObject_GetAttr(cond_, TVK_ATTR_NAME("_waiters").ptr());
    bool bOk = waiters != nullptr;
    while (bOk && n > 0) {
        const int any = PyObject_IsTrue(waiters);
        if (any <= 0) {
            bOk = any == 0;
            break;
        }
        PyObject* waiter = PySequence_GetItem(waiters, 0);
        if (waiter == nullptr) {
            bOk = false;
            break;
        }
        // A waiter released already (a notify interrupted before its removal) is passed over.
        if (Release(waiter)) --n;
        else if (PyErr_ExceptionMatches(PyExc_RuntimeError)) PyErr_Clear();
        else bOk = false;
        PyObject* removed = bOk ? PyObject_CallMethodOneArg(waiters, TVK_ATTR_NAME("remove").ptr(), waiter) : nullptr;
        if (bOk && removed == nullptr) {
            if (PyErr_ExceptionMatches(PyExc_ValueError)) PyErr_Clear();
            else bOk = false;
        }
        Py_XDECREF(removed);
        Py_DECREF(waiter);
    }
    Py_XDECREF(waiters);
    return bOk;
}

// `self._started.set()`: the host's Event.set on its condition and plain lock, else the event's
// own set.
bool SetStarted(PyObject* t_, const ThreadLayout& l_) {
    PyObject* started = PyObject_GetAttr(t_, TVK_ATTR_NAME("_started").ptr());
    if (started == nullptr) return false;
    PyObject* cond = nullptr;
    PyObject* lock = nullptr;
    if (Py_TYPE(started) == reinterpret_cast<PyTypeObject*>(l_.event) && Unchanged(l_.event, l_.eventTag) &&
        Unchanged(l_.cond, l_.condTag)) {
        cond = PyObject_GetAttr(started, TVK_ATTR_NAME("_cond").ptr());
        if (cond != nullptr && Py_TYPE(cond) == reinterpret_cast<PyTypeObject*>(l_.cond))
            lock = PyObject_GetAttr(cond, TVK_ATTR_NAME("_lock").ptr());
        if (lock != nullptr && Py_TYPE(lock) != l_.lockType) Py_CLEAR(lock);
        PyErr_Clear();  // a part missing or of another class: the event's own set answers
    }
    bool bOk;
    if (lock != nullptr) {
        // `with self._cond: self._flag = True; self._cond.notify_all()`
        bOk = WithLock(Py_NewRef(lock), [&] {
            return PyObject_SetAttr(started, TVK_ATTR_NAME("_flag").ptr(), Py_True) == 0 && NotifyAll(cond, lock);
        });
    } else {
        bOk = CallName(started, TVK_ATTR_NAME("set"));
    }
    Py_XDECREF(lock);
    Py_XDECREF(cond);
    Py_DECREF(started);
    return bOk;
}

// `with _active_limbo_lock: _active[self._ident] = self; del _limbo[self]`.
bool IntoActive(PyObject* t_) {
    return WithLock(GlobalNamed(&ThreadingNames::limboLock, "_active_limbo_lock"), [&] {
        PyObject* active = GlobalNamed(&ThreadingNames::active, "_active");
        PyObject* ident = active != nullptr ? PyObject_GetAttr(t_, TVK_ATTR_NAME("_ident").ptr()) : nullptr;
        bool bOk = ident != nullptr && PyObject_SetItem(active, ident, t_) == 0;
        Py_XDECREF(ident);
        Py_XDECREF(active);
        PyObject* limbo = bOk ? GlobalNamed(&ThreadingNames::limbo, "_limbo") : nullptr;
        bOk = limbo != nullptr && PyObject_DelItem(limbo, t_) == 0;
        Py_XDECREF(limbo);
        return bOk;
    });
}

// `if <hook>: _sys.<setter_>(<hook>)` for the module's global hook `field_`; `bHooked_` is set
// when the hook is.
bool SetHook(PyObject* ThreadingNames::*field_, const char* name_, nb::handle setter_, bool& bHooked_) {
    PyObject* hook = GlobalNamed(field_, name_);
    const int truth = hook != nullptr ? PyObject_IsTrue(hook) : -1;
    PyObject* sys = truth == 1 ? GlobalNamed(&ThreadingNames::sys, "_sys") : nullptr;
    PyObject* r = sys != nullptr ? PyObject_CallMethodOneArg(sys, setter_.ptr(), hook) : nullptr;
    Py_XDECREF(r);
    Py_XDECREF(sys);
    Py_XDECREF(hook);
    bHooked_ = bHooked_ || truth == 1;
    return truth == 0 || r != nullptr;
}

// The trace hook, then the profile hook, as the host's bootstrap sets them on its thread.
bool SetHooks(bool& bHooked_) {
    return SetHook(&ThreadingNames::traceHook, "_trace_hook", TVK_ATTR_NAME("settrace"), bHooked_) &&
           SetHook(&ThreadingNames::profileHook, "_profile_hook", TVK_ATTR_NAME("setprofile"), bHooked_);
}

// `self.run()`, the host's: the target called with the thread's arguments, then the thread's
// hold of them dropped. Arguments other than a tuple and no keywords are left to the host's run,
// and so is a thread traced or profiled (the hook sees the run's frame).
bool RunTarget(PyObject* t_, bool bHooked_) {
    PyObject* target = bHooked_ ? nullptr : PyObject_GetAttr(t_, TVK_ATTR_NAME("_target").ptr());
    PyObject* args = target != nullptr ? PyObject_GetAttr(t_, TVK_ATTR_NAME("_args").ptr()) : nullptr;
    PyObject* kwargs = args != nullptr ? PyObject_GetAttr(t_, TVK_ATTR_NAME("_kwargs").ptr()) : nullptr;
    const bool bPlain = kwargs != nullptr && PyTuple_CheckExact(args) && PyDict_CheckExact(kwargs) &&
                        PyDict_GET_SIZE(kwargs) == 0;
    Py_XDECREF(kwargs);
    if (!bPlain) {
        PyErr_Clear();  // the host's run reads them again and raises its own error
        Py_XDECREF(args);
        Py_XDECREF(target);
        return CallName(t_, TVK_ATTR_NAME("run"));
    }
    PyObject* r = target == Py_None ? Py_NewRef(Py_None) : PyObject_Call(target, args, nullptr);
    Py_XDECREF(r);
    Py_DECREF(args);
    Py_DECREF(target);
    // `finally: del self._target, self._args, self._kwargs`
    return Finally(r != nullptr, [t_] {
        for (nb::handle name : {TVK_ATTR_NAME("_target"), TVK_ATTR_NAME("_args"), TVK_ATTR_NAME("_kwargs")})
            if (PyObject_DelAttr(t_, name.ptr()) != 0) return false;
        return true;
    });
}

// `self._delete()`: `with _active_limbo_lock: del _active[get_ident()]`.
bool Delete(PyObject* t_, bool bHooked_) {
    if (bHooked_) return CallName(t_, TVK_ATTR_NAME("_delete"));
    return WithLock(GlobalNamed(&ThreadingNames::limboLock, "_active_limbo_lock"), [] {
        PyObject* active = GlobalNamed(&ThreadingNames::active, "_active");
        PyObject* ident = active != nullptr ? CallGlobal(&ThreadingNames::getIdent, "get_ident") : nullptr;
        const bool bOk = ident != nullptr && PyObject_DelItem(active, ident) == 0;
        Py_XDECREF(ident);
        Py_XDECREF(active);
        return bOk;
    });
}

// `_bootstrap_inner`.
bool BootstrapInner(PyObject* t_, const ThreadLayout& l_) {
    bool bHooked = false;
    bool bOk = SetToCall(t_, TVK_ATTR_NAME("_ident"), &ThreadingNames::getIdent, "get_ident") && SetStateLock(t_, l_) &&
               SetNativeId(t_) && SetStarted(t_, l_) && IntoActive(t_) && SetHooks(bHooked);
    if (bOk && !RunTarget(t_, bHooked)) {
        // `except: self._invoke_excepthook(self)`
        bOk = Handling([t_] {
            PyObject* hook = PyObject_GetAttr(t_, TVK_ATTR_NAME("_invoke_excepthook").ptr());
            PyObject* r = hook != nullptr ? PyObject_CallOneArg(hook, t_) : nullptr;
            Py_XDECREF(r);
            Py_XDECREF(hook);
            return r != nullptr;
        });
    }
    return Finally(bOk, [&] { return Delete(t_, bHooked); });
}

// `_bootstrap`, as the host's start calls it on the new thread (`cls_` is the thread class the
// function belongs to): the inner bootstrap, an error of which a daemon thread drops once the
// interpreter's clean-up took the module's `_sys` away.
PyObject* BootstrapLikeTheHost(PyObject* cls_, PyObject* t_) {
    const ThreadLayout& l = HostThreadLayout();
    if (Py_TYPE(t_) != reinterpret_cast<PyTypeObject*>(cls_) || !Unchanged(cls_, l.threadTag))
        return PyObject_CallOneArg(l.bootstrap, t_);  // the host's, as the start bound it
    if (BootstrapInner(t_, l)) return Py_NewRef(Py_None);
    // `except: if self._daemonic and _sys is None: return; raise`
    PyObject* raised = nullptr;
    int quiet = 0;
    const bool bAnswered = Handling(
        [&] {
            const int daemonic = FieldTruth(t_, TVK_ATTR_NAME("_daemonic"));
            PyObject* sys = daemonic == 1 ? GlobalNamed(&ThreadingNames::sys, "_sys") : nullptr;
            quiet = sys == Py_None ? 1 : 0;
            Py_XDECREF(sys);
            return daemonic == 0 || sys != nullptr;
        },
        &raised);
    if (!bAnswered || quiet == 1) {
        Py_XDECREF(raised);  // the error raised in its place is pending, or none is
        return bAnswered ? Py_NewRef(Py_None) : nullptr;
    }
    // `raise`: the error as it was caught, its traceback included.
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(raised))), raised, PyException_GetTraceback(raised));
    return nullptr;
}

// `startNew(t._bootstrap, ())`; a failure that is an Exception takes the thread out of the table
// again and passes on.
bool StartNewThread(PyObject* t_, const StartParts& p_) {
    const ThreadLayout& l = HostThreadLayout();
    PyObject* boot = p_.bNativeBoot ? PyMethod_New(l.bootFn, t_) : PyObject_GetAttr(t_, TVK_ATTR_NAME("_bootstrap").ptr());
    PyObject* noArgs = boot != nullptr ? PyTuple_New(0) : nullptr;
    PyObject* r = nullptr;
    if (noArgs != nullptr) {
        PyObject* args[] = {boot, noArgs};
        r = PyObject_Vectorcall(p_.startNew.ptr(), args, 2, nullptr);
    }
    Py_XDECREF(noArgs);
    Py_XDECREF(boot);
    if (r != nullptr) {
        Py_DECREF(r);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    (void)InLimbo(t_, p_, false);
    _PyErr_ChainExceptions(type, value, tb);
    return false;
}

// The condition's wait without a time-out, its lock held: a waiter lock, taken, listed, the
// condition's lock given back, the waiter taken again (the GIL released meanwhile; the notifier
// gives it), and the condition's lock taken back; a waiter not woken leaves the list.
bool WaitOnCondition(const StartParts& p_) {
    PyObject* waiter = PyObject_CallNoArgs(p_.allocLock.ptr());
    if (waiter == nullptr) return false;
    PyObject* added = Acquire(waiter) ? PyObject_CallMethodOneArg(p_.waiters.ptr(), TVK_ATTR_NAME("append").ptr(), waiter)
                                      : nullptr;
    Py_XDECREF(added);
    if (added == nullptr || !Release(p_.lock.ptr())) {
        Py_DECREF(waiter);
        return false;
    }
    const bool bGot = Acquire(waiter);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    bool bOk = Acquire(p_.lock.ptr());
    if (bOk && !bGot) {
        PyObject* removed = PyObject_CallMethodOneArg(p_.waiters.ptr(), TVK_ATTR_NAME("remove").ptr(), waiter);
        if (removed == nullptr && PyErr_ExceptionMatches(PyExc_ValueError)) PyErr_Clear();
        else bOk = removed != nullptr;
        Py_XDECREF(removed);
    }
    _PyErr_ChainExceptions(type, value, tb);
    Py_DECREF(waiter);
    return bGot && bOk;
}

// `with cond: if not started._flag: cond.wait()`.
bool WaitStarted(const StartParts& p_) {
    PyObject* lock = p_.lock.ptr();
    if (!Acquire(lock)) return false;
    PyObject* flag = PyObject_GetAttr(p_.started.ptr(), TVK_ATTR_NAME("_flag").ptr());
    const int up = flag != nullptr ? PyObject_IsTrue(flag) : -1;
    Py_XDECREF(flag);
    if (up < 0 || (up == 0 && !WaitOnCondition(p_))) {
        ReleaseInError(lock);
        return false;
    }
    return Release(lock);
}

// The start itself; a new reference to None, or nullptr with the host's error set.
PyObject* StartLikeTheHost(PyObject* t_, const StartParts& p_) {
    if (!InLimbo(t_, p_, true) || !StartNewThread(t_, p_) || !WaitStarted(p_)) return nullptr;
    return Py_NewRef(Py_None);
}
}  // namespace

HostThread HostThread::New(nb::handle target_, nb::handle name_) {
    if (nb::object t = MirrorNewThread(target_, name_); t.is_valid()) return HostThread(t);
    return HostThread(native::ThreadClass()(nb::arg("group") = nb::none(), nb::arg("target") = target_,
                                            nb::arg("name") = name_, nb::arg("args") = nb::tuple(),
                                            nb::arg("kwargs") = nb::dict(), nb::arg("daemon") = nb::none()));
}

bool HostThread::isThread() const { return isGiven() && native::IsThread(o_); }

bool HostThread::isCurrent() const { return isThread() && ptr() == native::CurrentThread().ptr(); }

bool HostThread::isMain() const { return isGiven() && is(Main()); }

std::optional<std::uintptr_t> HostThread::uid() const {
    if (isNone()) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(ptr());
}

bool HostThread::isAlive() const {
    // Called as a method: no bound method is made for the call.
    nb::object alive = nb::steal(PyObject_CallMethodNoArgs(o_.ptr(), TVK_ATTR_NAME("is_alive").ptr()));
    if (!alive.is_valid()) throw nb::python_error();
    return native::Truth(alive);
}

bool HostThread::start() const {
    if (!isThread()) return false;
    // The host's start waits for the new thread to run: the one wait of a task's start that does
    // not come back through the runtime's own parking path. A thread not started yet is started
    // as the host's start does it (no is_alive asked: it answers false for it).
    if (std::optional<StartParts> parts = MirrorableStart(o_)) {
        PyObject* const t = o_.ptr();
        const StartParts& p = *parts;
        PyObject* r = native::ParkOnHostEnd([t, &p] { return StartLikeTheHost(t, p); });
        if (r == nullptr) throw nb::python_error();
        Py_DECREF(r);
        return true;
    }
    if (isAlive()) return false;
    native::CallParkingOnHostEnd(o_.attr(TVK_ATTR_NAME("start")));
    return true;
}

nb::object HostThread::name() const { return isNone() ? nb::none() : nb::object(o_.attr("name")); }

void HostThread::Release() noexcept { _ReleasePyRefs({&o_}); }

int HostThread::Visit(visitproc visit, void* arg) const {
    Py_VISIT(o_.ptr());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Application callables and execution answers
// ---------------------------------------------------------------------------------------------
AppCallable::AppCallable(nb::handle fn_) {
    if (!IsNone(fn_)) o_ = nb::borrow(fn_);
}

nb::object AppCallable::Call() const {
    PyObject* res = PyObject_CallNoArgs(py().ptr());
    if (res == nullptr) throw nb::python_error();
    return nb::steal(res);
}

nb::object AppCallable::Call(nb::handle arg_) const {
    PyObject* res = PyObject_CallOneArg(py().ptr(), native::HandleOrNone(arg_).ptr());
    if (res == nullptr) throw nb::python_error();
    return nb::steal(res);
}

nb::object AppCallable::Call(const nb::tuple& args_, const nb::dict& kwargs_) const {
    PyObject* res = PyObject_Call(py().ptr(), args_.ptr(), kwargs_.ptr());
    if (res == nullptr) throw nb::python_error();
    return nb::steal(res);
}

void AppCallable::Drop() {
    nb::object old = std::move(o_);
    o_ = nb::object();
}

void AppCallable::Release() noexcept { _ReleasePyRefs({&o_}); }

int AppCallable::Visit(visitproc visit, void* arg) const {
    Py_VISIT(o_.ptr());
    return 0;
}

_ExecAnswer::_ExecAnswer(bool flag_) : k_(Kind::eFlag), cmd_(flag_ ? _ExecCmd::Continue() : _ExecCmd::Stop()) {}

_ExecAnswer _ExecAnswer::Of(nb::handle v_) {
    if (IsNone(v_)) return _ExecAnswer();
    // The answers callbacks give most first: neither needs an enumeration look-up.
    if (Py_IS_TYPE(v_.ptr(), &PyBool_Type)) return _ExecAnswer(v_.ptr() == Py_True);
    _ExecAnswer res;
    res.k_ = Kind::eOther;
    res.o_ = nb::borrow(v_);
    // A member of the front end's own class is none of the runtime's, and an instance of its class.
    if (std::optional<long long> v = _ExecCmd::FrontEndValue(v_)) {
        res.cmd_ = _ExecCmd::FromFrontEndValue(*v);
        res.bFrontEndCmd_ = true;
        return res;
    }
    if (std::optional<_EExecutionCmdID> own = native::MemberOf<_EExecutionCmdID>(v_)) return _ExecAnswer(*own);
    res.cmd_ = _ExecCmd::ConvertFrom(v_);
    nb::handle cls = native::EExecutionCmdIDClass();
    res.bFrontEndCmd_ = cls.is_valid() && native::IsInstanceOf(v_, cls);
    return res;
}

std::optional<std::string> _ExecAnswer::abortingText() const {
    if (isNone()) return std::string(_CommonDefines::_STR_NONE);
    if (k_ == Kind::eFlag || !_ExecCmd::isAbort(cmd_)) return std::nullopt;
    nb::object v = py();
    // The front end's member as the application writes it (its str() is only the number).
    if (bFrontEndCmd_) {
        nb::handle cls = native::EExecutionCmdIDClass();
        return nb::cast<std::string>(nb::str("{}.{}").attr("format")(cls.attr("__name__"), v.attr("name")));
    }
    return nb::cast<std::string>(native::TextOf(v));
}

nb::object _ExecAnswer::py() const {
    switch (k_) {
        case Kind::eNone: return nb::none();
        case Kind::eFlag: return nb::bool_(_ExecCmd::isContinue(cmd_));
        case Kind::eCommand: return native::ToPy(cmd_);
        case Kind::eOther: break;
    }
    return o_;
}

bool _Marufe::IsStartupThread(const HostThread& hthrd_) {
    if (hthrd_.isNone()) return false;
    return _StartupThread::_GetInstance().hostThread().uid() == hthrd_.uid();
}

_StartupThread& _Marufe::GetStartupThread() { return _StartupThread::_GetInstance(); }

HostThread _Marufe::GetMainPyThread() {
    if (g_mainPyThread == nullptr) {
        static bool hooked = false;
        if (!hooked) {
            native::AtForkChild(&ForgetMainThreadInChild);
            hooked = true;
        }
        nb::object main = nb::steal(PyObject_CallNoArgs(g_mainThread().ptr()));
        if (!main.is_valid()) throw nb::python_error();
        if (g_mainPyThread == nullptr) g_mainPyThread = main.release().ptr();
    }
    return HostThread(g_mainPyThread);
}

nb::object _Marufe::GetPyThreadUID(const HostThread& hthrd_) {
    if (hthrd_.isNone()) return nb::none();
    return nb::steal(PyLong_FromVoidPtr(hthrd_.ptr()));
}

std::uintptr_t _Marufe::GetCurPyThreadUID() { return reinterpret_cast<std::uintptr_t>(native::CurrentThread().ptr()); }

namespace {
// A fork child's one thread is the forking thread, with an identifier of its own there: its
// handler, which runs on that thread, has it read anew.
void ForgetRuntimeIDInChild() { marufe_detail::t_runtimeID = 0; }
}  // namespace

namespace marufe_detail {
constinit thread_local long long t_runtimeID __attribute__((tls_model("initial-exec"))) = 0;

long long ReadRuntimeID() {
    static const bool registered = (native::AtForkChild(&ForgetRuntimeIDInChild), true);
    (void)registered;
    t_runtimeID = _Marufe::IsNativeThreadIdSupported() ? static_cast<long long>(PyThread_get_thread_native_id())
                                                       : static_cast<long long>(PyThread_get_thread_ident());
    return t_runtimeID;
}
}  // namespace marufe_detail

unsigned long _Marufe::GetCurPyThreadIdent() { return PyThread_get_thread_ident(); }

void _Marufe::SleepMS(long long timeMS_) {
    if (timeMS_ <= 0) timeMS_ = 1;
    // Far beyond any real wait; keeps the deadline arithmetic in range.
    constexpr long long kMaxMS = 1LL << 40;
    const auto span = std::chrono::milliseconds(std::min(timeMS_, kMaxMS));
    // The runtime's one wait, woken by nothing; on the main thread a signal handler's exception
    // ends it and passes on.
    if (native::Sleep(span, HandlesSignals()) == native::Take::eInterrupted) throw nb::python_error();
}

void _Marufe::SleepMS(nb::handle timeMS_) {
    long long ms = 1;
    int overflow = 0;
    long long v = 0;
    if (IntegerValue(timeMS_, v, overflow)) {
        if (overflow > 0)
            ms = LLONG_MAX;
        else if (overflow == 0 && v > 0)
            ms = v;
    }
    SleepMS(ms);
}

void HostThread::join(std::optional<Seconds> timeout_) const {
    using clock = std::chrono::steady_clock;
    // Below the host's longest time-out of a lock's acquire (threading.TIMEOUT_MAX).
    constexpr double kMaxJoinSec = 1e9;
    std::optional<clock::time_point> deadline;
    if (timeout_) {
        // The host waits no longer than 0 for a negative time-out.
        deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                      Seconds(std::clamp(timeout_->count(), 0.0, kMaxJoinSec)));
    }
    // The host's refusals of a join, as its own join makes them.
    auto refuse = [](const char* why_) {
        PyErr_SetString(PyExc_RuntimeError, why_);
        throw nb::python_error();
    };
    // Nothing handed over is no thread that was started.
    if (!isGiven()) refuse("cannot join thread before it is started");
    if (!native::Truth(native::CallMethodParkingOnHostEnd(o_.attr("_started"), "is_set")))
        refuse("cannot join thread before it is started");
    if (o_.is(native::CurrentThread())) refuse("cannot join current thread");
    // The wait is on the lock that the thread holds until its end (its state lock), taken and
    // given back at once, which wakes the moment the thread ends. Not through the host's own join:
    // a Ctrl-C that interrupts that join while the thread still runs makes the host take the
    // thread for ended (it releases the running thread's lock and marks it stopped), and every
    // later join and liveness test then answers that the still running thread ended. A keyboard
    // interrupt of this wait leaves the lock as it was. Only the main thread waits in slices, so that
    // the host's signal handlers run however the signal arrived; another thread waits for the end
    // (or its time) in one acquire. A thread the host ends inside the join at exit parks there.
    constexpr double kSliceSec = std::chrono::duration<double>(native::kSignalSlice).count();
    const bool bSignals = HandlesSignals();
    nb::dict kw;
    kw["blocking"] = true;
    for (bool first = true;; first = false) {
        nb::object lock = nb::getattr(o_, "_tstate_lock", nb::none());
        if (IsNone(lock)) break;  // the host knows the thread ended
        double span = -1;  // the host's acquire without limit
        if (deadline) {
            const double remaining = std::chrono::duration<double>(*deadline - clock::now()).count();
            if (remaining <= 0 && !first) return;
            span = std::clamp(remaining, 0.0, kMaxJoinSec);
        }
        if (bSignals) span = span < 0 ? kSliceSec : std::min(span, kSliceSec);
        kw["timeout"] = nb::float_(span);
        if (native::Truth(native::CallParkingOnHostEnd(lock.attr("acquire"), kw))) {
            native::CallMethodParkingOnHostEnd(lock, "release");
            break;
        }
        if (bSignals) CheckSignals();
    }
    // The thread ended: the host's liveness test records that (it marks the thread stopped).
    native::CallParkingOnHostEnd(o_.attr("is_alive"));
}

void _Marufe::JoinPyThread(const HostThread& thrd_, std::optional<Seconds> timeout_) { thrd_.join(timeout_); }

void HostThread::giveUpAtExit() const {
    try {
        if (!isThread() || !isAlive()) return;
        // The host's exit waits on the lock of every thread listed in its shut-down locks (each
        // thread that is not a daemon lists its own at its start): the thread's lock leaves that
        // list, under the list's own lock, whose wait releases the GIL.
        nb::handle threading = g_threading();
        nb::object locks = nb::getattr(threading, "_shutdown_locks", nb::none());
        nb::object guard = nb::getattr(threading, "_shutdown_locks_lock", nb::none());
        nb::object lock = nb::getattr(o_, "_tstate_lock", nb::none());
        if (!IsNone(locks) && !IsNone(guard) && !IsNone(lock)) {
            guard.attr("acquire")();
            struct Release {
                nb::handle g;
                ~Release() {
                    PyObject* r = PyObject_CallMethod(g.ptr(), "release", nullptr);
                    if (r == nullptr) PyErr_WriteUnraisable(g.ptr());
                    Py_XDECREF(r);
                }
            } release{guard};
            locks.attr("discard")(lock);
        }
        o_.attr("_daemonic") = true;
        native::NoteThreadGivenUp();
    } catch (nb::python_error& e) {
        // A keyboard interrupt passes on; anything else only leaves the exit waiting as before.
        if (e.matches(PyExc_KeyboardInterrupt)) throw;
        e.discard_as_unraisable("giving a thread up for the interpreter's exit");
    }
}

void _Marufe::_GiveUpHThreadAtExit(const HostThread& hthrd_) { hthrd_.giveUpAtExit(); }

bool _Marufe::_IsGilDisabled() {
    int v = g_bGDFT.load();
    if (v == -1) {
        v = _SystemInfo::_IsGilDisabled() ? 1 : 0;
        g_bGDFT.store(v);
    }
    return v == 1;
}

long long _Marufe::_HMPRVZ() {
    long long v = g_preRunDelayMS.load();
    if (v < 0) {
        v = 0;
        g_preRunDelayMS.store(v);
        MirrorClassAttr("_Marufe", "_Marufe__thrdPreRunDelayMS", v);
    }
    return v;
}

void _Marufe::_HMVPR() {
    long long delay = _HMPRVZ();
    if (delay > 0) SleepMS(delay);
}

bool _Marufe::_StartHThread(const HostThread& hthrd_, bool bNPRD_) {
    if (!hthrd_.start()) return false;
    if (!bNPRD_) {
        long long delay = _HMPRVZ();
        if (delay > 0) SleepMS(delay);
    }
    return true;
}

// =============================================================================================
// Start-up thread record
// =============================================================================================
namespace {
PyObject* g_sgltn = nullptr;  // the singleton's Python object (strong)
bool g_bF = false;            // the freeze flag

// A child forked while a run exists forgets what the run injected here: the start-up thread record
// and its freeze, the auto-enclosed threads (locks.hpp). The identifier sequences go on, so that a
// task of the child's own run never has the identifier of a parent's task the child still holds.
// Registered by the first injection.
void ForgetRunInChild();

// A new Python object of the record class with an unbound record (no constructor rule applied);
// the class is found by its C++ type (the task utilities module must be loaded).
nb::object NewUnboundRecord() { return _NewInstance<_StartupThread>(); }

_StartupThread& RecordOf(nb::handle obj_) { return *nb::inst_ptr<_StartupThread>(obj_); }
}  // namespace

_StartupThread::_StartupThread() : tid_(nb::none()) {}

_StartupThread::~_StartupThread() {
    h_.Release();
    _ReleasePyRefs({&tid_});
}

void _StartupThread::CleanUp() {
    nb::object keep = nb::find(this);
    h_ = HostThread();
    tid_ = nb::none();
    if (g_sgltn != nullptr && keep.is_valid() && keep.ptr() == g_sgltn) {
        PyObject* old = g_sgltn;
        g_sgltn = nullptr;
        Py_DECREF(old);
    }
}

std::string _StartupThread::ToString() const {
    if (!isBound()) return std::string(_CommonDefines::_STR_EMPTY);
    return native::Utf8Of(h_.name());  // a thread name may hold any character
}

nb::object _StartupThread::hostThreadName() const { return h_.name(); }

bool _StartupThread::isMainPyThread() const {
    return isBound() && h_.isMain();
}

int _StartupThread::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = h_.Visit(visit, arg)) return r;
    Py_VISIT(tid_.ptr());
    return 0;
}

void _StartupThread::_GcClear() {
    h_ = HostThread();
    tid_ = nb::none();
}

nb::object _StartupThread::_GetInstancePy() {
    if (g_sgltn != nullptr) return nb::borrow(g_sgltn);
    const HostThread hthrd = HostThread::Current();
    nb::object obj = NewUnboundRecord();
    // Another thread may have made its record the singleton while this one ran Python.
    if (g_sgltn == nullptr) {
        g_sgltn = nb::borrow(obj).release().ptr();
        _StartupThread& rec = RecordOf(obj);
        rec.h_ = hthrd;
        rec.tid_ = nb::int_(_TaskIDDefines::GetStartupThreadID());
    }
    return nb::borrow(g_sgltn);
}

_StartupThread& _StartupThread::_GetInstance() { return RecordOf(_GetInstancePy()); }

void _StartupThread::_DepInjection(_EDepInjCmd dinjCmd_, _GivenArg<bool> bFreezeUpdate_) {
    native::AtForkChildOfRun(&ForgetRunInChild);
    nb::object rec = _GetInstancePy();
    const HostThread hthrd = HostThread::Current();
    _StartupThread& record = RecordOf(rec);
    const bool bNoFreezeValue = !bFreezeUpdate_.given;
    if (!record.isBound()) {
        kafura::Fatal(EC::VFE_00318);
        return;
    }
    if (g_bF && !bNoFreezeValue) {
        kafura::Fatal(EC::VFE_00319);
        return;
    }
    const bool bDeInject = _DepInj::isDeInject(dinjCmd_);
    if (!bDeInject && !bFreezeUpdate_.value) return;
    g_bF = bDeInject ? false : *bFreezeUpdate_.value;
    record.h_ = hthrd;
}

void _StartupThread::_Init(nb::handle obj_, nb::handle taskID_) {
    const HostThread hthrd = HostThread::Current();
    if (g_sgltn != nullptr) {
        kafura::Fatal(EC::VFE_00317);
        return;
    }
    _StartupThread& rec = RecordOf(obj_);
    g_sgltn = nb::borrow(obj_).release().ptr();
    rec.h_ = hthrd;
    rec.tid_ = IsNone(taskID_) ? nb::object(nb::int_(_TaskIDDefines::GetStartupThreadID())) : nb::borrow(taskID_);
}

bool _StartupThread::_isFrozen() { return g_bF; }

void _StartupThread::_ReleaseAtExit() {
    PyObject* old = g_sgltn;
    g_sgltn = nullptr;
    Py_XDECREF(old);
}

// =============================================================================================
// Auto-enclosed threads bag
// =============================================================================================
namespace {
struct Bag {
    // Guards `injected` and `threads`; `nonEmpty` is written under it and read without. The strong
    // references are dropped after it is let go. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eEnclosedThreads};
    bool injected = false;
    std::vector<PyObject*> threads;  // strong references, each object at most once
    std::atomic<bool> nonEmpty{false};
};

Bag& TheBag() {
    static auto* bag = new Bag();  // never destroyed: no reference is dropped after finalisation
    return *bag;
}

void DropRefs(std::vector<PyObject*>& refs_) {
    for (PyObject* o : refs_) Py_DECREF(o);
    refs_.clear();
}

// What it held is kept for good: no reference is dropped in a forked child's handler.
void ForgetRunInChild() {
    g_sgltn = nullptr;
    g_bF = false;
    Bag& bag = TheBag();
    native::Hold guard(bag.lock);
    bag.threads.clear();
    bag.nonEmpty.store(false);
    bag.injected = false;
}
}  // namespace

native::Seam<std::function<bool()>>& _AutoEnclosedThreadsBag::_ProcessingQuerySeam() {
    static auto* s = new native::Seam<std::function<bool()>>();  // never destroyed: it may hold host objects
    return *s;
}

bool _AutoEnclosedThreadsBag::_IsProcessingCurPyThread(const HostThread& curPyThrd_) {
    if (curPyThrd_.isNone()) {
        // A copy: the seam may change meanwhile.
        if (std::function<bool()> q = _ProcessingQuerySeam().Get()) return q();
    }
    Bag& bag = TheBag();
    // Checked again under the lock; an empty bag needs no thread object.
    if (!bag.nonEmpty.load()) return false;
    const HostThread thrd = curPyThrd_.isNone() ? HostThread::Current() : curPyThrd_;
    native::Hold guard(bag.lock);
    if (!bag.injected) return false;
    return std::find(bag.threads.begin(), bag.threads.end(), thrd.ptr()) != bag.threads.end();
}

void _AutoEnclosedThreadsBag::_AddPyThread(const HostThread& pythrd_) {
    if (!pythrd_.isGiven()) return;
    Bag& bag = TheBag();
    native::Hold guard(bag.lock);
    if (!bag.injected) return;
    if (std::find(bag.threads.begin(), bag.threads.end(), pythrd_.ptr()) != bag.threads.end()) return;
    bag.threads.push_back(Py_NewRef(pythrd_.ptr()));
    bag.nonEmpty.store(true);
}

void _AutoEnclosedThreadsBag::_RemovePyThread(const HostThread& pythrd_) {
    Bag& bag = TheBag();
    std::vector<PyObject*> removed;
    {
        native::Hold guard(bag.lock);
        if (!bag.injected) return;
        auto it = std::find(bag.threads.begin(), bag.threads.end(), pythrd_.ptr());
        if (it == bag.threads.end()) return;
        removed.push_back(*it);
        bag.threads.erase(it);
        bag.nonEmpty.store(!bag.threads.empty());
    }
    DropRefs(removed);  // outside the lock: a finaliser may call back into the bag
}

void _AutoEnclosedThreadsBag::_DepInjection(_EDepInjCmd dinjCmd_) {
    native::AtForkChildOfRun(&ForgetRunInChild);
    Bag& bag = TheBag();
    std::vector<PyObject*> removed;
    {
        native::Hold guard(bag.lock);
        removed.swap(bag.threads);
        bag.nonEmpty.store(false);
        bag.injected = !_DepInj::isDeInject(dinjCmd_);
    }
    DropRefs(removed);
}

// =============================================================================================
// Callback guides
// =============================================================================================
namespace {
// A text of the text table as it shows in a text form: the host's str() of it, "None" where the
// table serves none.
std::string Text(_EGilado id_) { return GetTextStr(id_).value_or("None"); }

// One tag of a guide: its bit and the name of its callback (as it shows in the text form).
struct TagName {
    long long bit;
    std::string name;
};

// A mask section of the text form: the formatted label and mask, then one tab-indented callback
// name per set tag, without a final line feed.
std::string MaskSection(long long mask_, const std::vector<TagName>& tags_, bool bExcluded_) {
    std::optional<std::string> label = GetTextStr(bExcluded_ ? _EGilado::eMisc_Shared_ApiGuide_ExcludedApiMask
                                                             : _EGilado::eMisc_Shared_ApiGuide_ApiMask);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(mask_));
    std::string section = FormatTextStr(_EGilado::eMisc_Shared_FmtStr_005, label, hex).value_or("None");
    std::string lines;
    for (const TagName& tag : tags_) {
        if ((mask_ & tag.bit) == 0) continue;
        lines += _CommonDefines::_CHAR_SIGN_TAB;
        lines += tag.name;
        lines += _CommonDefines::_CHAR_SIGN_LF;
    }
    if (lines.empty()) return section;
    section += _CommonDefines::_CHAR_SIGN_LF;
    return section + TextRStripped(std::move(lines));
}

// The whole text form of a guide with a mask; the excluded section only when asked for and an
// excluded mask was given.
std::string GuideText(const char* className_, long long mask_, std::optional<long long> exclMask_,
                      const std::vector<TagName>& tags_, bool bCompact_) {
    std::string text = FormatTextStr(_EGilado::eMisc_Shared_FmtStr_004, className_,
                                     GetTextStr(_EGilado::eMisc_Shared_ApiGuide_ApiMask),
                                     MaskSection(mask_, tags_, false))
                           .value_or("None");
    if (!bCompact_ && exclMask_) text += Text(_EGilado::eMisc_Shared_NewlineTab) + MaskSection(*exclMask_, tags_, true);
    return text;
}

// The bits of a mask (nothing for none).
template <class Tag>
std::optional<long long> MaskBits(std::optional<Tag> mask_) {
    return mask_ ? std::optional<long long>(_EnumInt(*mask_)) : std::nullopt;
}

// The class name of a guide: its Python class's when it has a Python object.
std::string GuideClassName(const _AOObject& guide_, const char* fallback_) {
    nb::object face = guide_._PyFace();
    if (!face.is_valid()) return fallback_;
    return nb::cast<std::string>(nb::str(face.type().attr("__name__")));
}

// The exclusion bits of an excluded mask (its single-bit values, together its own bits); nullopt
// when they cannot be listed (a mask below 0, which no tag combination is).
template <class Tag>
std::optional<long long> ExclusionBits(Tag mask_) {
    const long long bits = _EnumInt(mask_);
    return bits >= 0 ? std::optional<long long>(bits) : std::nullopt;
}

bool ArgTruth(nb::args args_, nb::kwargs kwargs_, const char* name_, bool default_) {
    if (args_.size() > 0) return native::Truth(args_[0]);
    if (kwargs_.contains(name_)) return native::Truth(kwargs_[name_]);
    return default_;
}

constexpr _EUTaskApiFuncTag kUTaskTags[] = {_EUTaskApiFuncTag::eXFTRunXTask, _EUTaskApiFuncTag::eXFTSetUpXTask,
                                            _EUTaskApiFuncTag::eXFTTearDownXTask};

_EUTaskApiID IdentifierOf(_EUTaskApiFuncTag tag_) { return static_cast<_EUTaskApiID>(__builtin_ctzll(_EnumInt(tag_))); }

std::vector<TagName> UTaskTagNames() {
    std::vector<TagName> res;
    for (_EUTaskApiFuncTag tag : kUTaskTags)
        res.push_back({_EnumInt(tag), functionName(IdentifierOf(tag)).value_or("None")});
    return res;
}

// The method name of each tagged runnable callback, in slot order: read once from the
// enumeration's table (a guarded static whose construction runs no Python) for every guide's
// look-ups, instead of a search of that table for each name of each guide.
const std::string& SlotName(int id_) {
    using Names = std::array<const std::string*, _ARblApiGuide::kTaggedSlots>;
    static const Names names = [] {
        Names made{};
        for (int id = 0; id < _ARblApiGuide::kTaggedSlots; ++id) made[id] = &functionNameRef(static_cast<_ERblApiID>(id));
        return made;
    }();
    return *names[id_];
}

std::vector<TagName> RblTagNames() {
    std::vector<TagName> res;
    for (int id = 0; id < _ARblApiGuide::kTaggedSlots; ++id) {
        std::string name = functionName(static_cast<_ERblApiID>(id));
        res.push_back({1LL << id, std::move(name)});
    }
    return res;
}

// Where the guide finds the application's task object of the user task a framework thread
// drives: through the framework task interface when the thread is one the runtime knows,
// otherwise through the same members read from the object.
class XTaskInstanceSource {
public:
    XTaskInstanceSource(nb::handle fwthrd_, const std::shared_ptr<_IKozofu>& fwthrdIF_) {
        if (fwthrdIF_) {
            if (auto conn = fwthrdIF_->_utConn()) agent_ = conn->_utAgent();
            return;
        }
        agentObj_ = AttrOrNone(AttrOrNone(fwthrd_, "_utConn"), "_utAgent");
    }
    // Read anew on every call.
    nb::object Get() const {
        if (agent_) return agent_->_xtInst();
        return AttrOrNone(agentObj_, "_xtInst");
    }

private:
    std::shared_ptr<_IUTAgent> agent_;
    nb::object agentObj_;
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// What the callback guides share
// ---------------------------------------------------------------------------------------------
_AbsApiGuide::~_AbsApiGuide() {
    xcr_.Release();
}

nb::object _AbsApiGuide::_SetGetReturnedExecCmd(nb::handle xcmd_, bool bApplyConvertBefore_) {
    xcr_ = bApplyConvertBefore_ ? _ExecAnswer(_ExecCmd::ConvertFrom(xcmd_)) : _ExecAnswer::Of(xcmd_);
    return xcr_.py();
}

void _AbsApiGuide::_NoteAnswer(nb::handle answer_) {
    if (!answer_.is_valid()) return _ForgetAnswer();
    _NoteAnswer(_ExecAnswer::Of(answer_));
}

nb::object _AbsApiGuide::_ToString(nb::args args_, nb::kwargs kwargs_) {
    return nb::cast(_ToStringText(ArgTruth(args_, kwargs_, "bCompact_", true)));
}

void _AbsApiGuide::Fail(_EFwErrorCode code_) {
    kafura::Fatal(code_);
    CleanUp();
}

// ---------------------------------------------------------------------------------------------
// User-task callback guide
// ---------------------------------------------------------------------------------------------
_UTaskApiGuide::~_UTaskApiGuide() {
    _ReleasePyRefs({&ht_});
    for (AppCallable* cb : {&phxr_, &phxs_, &phxt_}) cb->Release();
}

const AppCallable& _UTaskApiGuide::callbackOf(_EUTaskApiFuncTag tag_) const {
    static const AppCallable none;
    switch (tag_) {
        case _EUTaskApiFuncTag::eXFTRunXTask: return phxr_;
        case _EUTaskApiFuncTag::eXFTSetUpXTask: return phxs_;
        case _EUTaskApiFuncTag::eXFTTearDownXTask: return phxt_;
        default: return none;
    }
}

std::shared_ptr<_UTaskApiGuide> _UTaskApiGuide::Create(nb::handle fwthrd_, _GivenArg<_EUTaskApiFuncTag> xtXM_,
                                                       std::shared_ptr<_IKozofu> fwthrdIF_) {
    auto guide = std::make_shared<_UTaskApiGuide>();
    guide->_Construct(fwthrd_, xtXM_, std::move(fwthrdIF_));
    return guide;
}

void _UTaskApiGuide::SetCallback(_EUTaskApiFuncTag tag_, AppCallable callback_) {
    switch (tag_) {
        case _EUTaskApiFuncTag::eXFTRunXTask: setRunXTask(std::move(callback_)); break;
        case _EUTaskApiFuncTag::eXFTSetUpXTask: setSetUpXTask(std::move(callback_)); break;
        case _EUTaskApiFuncTag::eXFTTearDownXTask: setTearDownXTask(std::move(callback_)); break;
        default: break;
    }
}

void _UTaskApiGuide::_Construct(nb::handle fwthrd_, _GivenArg<_EUTaskApiFuncTag> xtXM_,
                                std::shared_ptr<_IKozofu> fwthrdIF_) {
    if (IsNone(fwthrd_) && !fwthrdIF_) return Fail(EC::VFE_00245);
    std::optional<long long> excluded;
    if (xtXM_.refused()) return Fail(EC::VFE_00247);
    if (xtXM_.value) {
        excluded = ExclusionBits(*xtXM_.value);
        if (!excluded) return Fail(EC::VFE_00248);
    }
    m_ = _EUTaskApiFuncTag::eNone;
    ht_ = nb::borrow(IsNone(fwthrd_) ? nb::none().ptr() : fwthrd_.ptr());
    xm_ = xtXM_.value;

    if (!fwthrdIF_) fwthrdIF_ = _InterfaceOf<_IKozofu>(fwthrd_);
    XTaskInstanceSource source(fwthrd_, fwthrdIF_);
    for (_EUTaskApiFuncTag tag : kUTaskTags) {
        if (m_ && _HasAnyBit(*m_, tag)) continue;
        if (excluded && (*excluded & _EnumInt(tag)) != 0) continue;
        std::optional<std::string> name = functionName(IdentifierOf(tag));
        if (!name) continue;  // no name in the text table: nothing can be found
        AppCallable callback(AttrOrNone(source.Get(), HostTextOf(*name)));
        if (callback.isNone()) continue;
        if (!m_) break;  // the user code of the look-up cleaned the guide up meanwhile
        m_ = *m_ | tag;
        SetCallback(tag, std::move(callback));
    }
    if (runXTask().isNone()) m_.reset();
    if (!m_) {
        ht_ = nb::none();
        xm_.reset();
        CleanUp();
        kafura::Fatal(EC::VFE_00249);
    }
}

bool _UTaskApiGuide::_IsProvidingApiFunction(nb::handle apiFTag_) const {
    if (!m_) return false;
    return _BitMaskOps::IsEnumBitFlagSet(native::ToPy(*m_), apiFTag_);
}

std::optional<std::string> _UTaskApiGuide::_ToStringText(bool bCompact_) {
    if (!m_) return std::nullopt;
    return GuideText(GuideClassName(*this, "_UTaskApiGuide").c_str(), _EnumInt(*m_), MaskBits(xm_), UTaskTagNames(),
                     bCompact_);
}

void _UTaskApiGuide::_CleanUp() {
    m_.reset();
    ht_ = nb::none();
    xm_.reset();
    xcr_ = _ExecAnswer();
    for (AppCallable* cb : {&phxr_, &phxs_, &phxt_}) cb->Drop();
}

int _UTaskApiGuide::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(ht_.ptr());
    if (int r = xcr_.Visit(visit, arg)) return r;
    for (const AppCallable* cb : {&phxr_, &phxs_, &phxt_})
        if (int r = cb->Visit(visit, arg)) return r;
    return 0;
}

void _UTaskApiGuide::_GcClear() {
    m_.reset();
    ht_ = nb::object();
    xcr_ = _ExecAnswer();
    for (AppCallable* cb : {&phxr_, &phxs_, &phxt_}) cb->Drop();
}

// ---------------------------------------------------------------------------------------------
// Runnable callback guide
// ---------------------------------------------------------------------------------------------
_ARblApiGuide::~_ARblApiGuide() {
    _ReleaseOwnPyRefs({&r_});
    for (AppCallable& cb : cb_) cb.Release();
}

std::shared_ptr<_ARblApiGuide> _ARblApiGuide::Create(nb::handle rbl_, _GivenArg<_ERblApiFuncTag> rblXM_,
                                                     _IRblCallbacks* rblIF_) {
    auto guide = std::make_shared<_ARblApiGuide>();
    guide->_Construct(rbl_, rblXM_, rblIF_);
    return guide;
}

_ARblApiGuide::Slot _ARblApiGuide::SlotOf(_ERblApiFuncTag tag_) {
    const long long v = _EnumInt(tag_);
    if (v <= 0 || (v & (v - 1)) != 0 || v >= (1LL << kTaggedSlots)) return Slot::count_;
    return static_cast<Slot>(__builtin_ctzll(v));
}

void _ARblApiGuide::_Construct(nb::handle rbl_, _GivenArg<_ERblApiFuncTag> rblXM_, _IRblCallbacks* rblIF_) {
    r_ = nb::borrow(IsNone(rbl_) ? nb::none().ptr() : rbl_.ptr());
    std::optional<long long> excluded;
    if (rblXM_.refused()) return Fail(EC::VFE_00148);
    if (rblXM_.value) {
        excluded = ExclusionBits(*rblXM_.value);
        if (!excluded) return Fail(EC::VFE_00149);
    }
    m_ = _ERblApiFuncTag::eNone;
    xm_ = rblXM_.value;

    std::shared_ptr<_IRblCallbacks> held;  // the runnable of `rbl_`, kept for the look-ups
    if (rblIF_ == nullptr) {
        held = _InterfaceOf<_IRblCallbacks>(r_);
        rblIF_ = held.get();
    }
    nb::object rbl = r_;  // kept for the look-ups, whatever they do to the guide
    // A callback that a Python class defines stands in for the C++ class's own.
    const _ERblApiFuncTag native = rblIF_ != nullptr ? rblIF_->_NativeCallbacks() : _ERblApiFuncTag::eNone;
    for (int id = 0; id < kTaggedSlots; ++id) {
        const auto tag = static_cast<_ERblApiFuncTag>(1LL << id);
        if (m_ && _HasAnyBit(*m_, tag)) continue;
        if (excluded && (*excluded & _EnumInt(tag)) != 0) continue;
        const std::string& name = SlotName(id);
        AppCallable callback = rblIF_ != nullptr ? rblIF_->_GetCallback(name) : AppCallable(AttrOrNone(rbl, name.c_str()));
        if (callback.isNone() && !_HasAnyBit(native, tag)) continue;
        if (!m_) break;  // cleaned up by the look-up
        m_ = *m_ | tag;
        if (!callback.isNone()) setCallback(static_cast<Slot>(id), std::move(callback));
    }
}

nb::object _ARblApiGuide::callbackFace(Slot s_) const {
    const AppCallable& cb = callback(s_);
    const int id = static_cast<int>(s_);
    if (!cb.isNone() || id >= kTaggedSlots || !_isProviding(static_cast<_ERblApiFuncTag>(1LL << id))) return cb.py();
    return AttrOrNone(native::OrNone(r_), SlotName(id).c_str());
}

bool _ARblApiGuide::_IsProvidingApiFunction(nb::handle apiFTag_) const {
    if (!m_) return false;
    return _BitMaskOps::IsEnumBitFlagSet(native::ToPy(*m_), apiFTag_);
}

std::optional<std::string> _ARblApiGuide::_ToStringText(bool bCompact_) {
    if (!m_) return std::nullopt;
    return GuideText(GuideClassName(*this, "_ARblApiGuide").c_str(), _EnumInt(*m_), MaskBits(xm_), RblTagNames(),
                     bCompact_);
}

void _ARblApiGuide::NoteChange() {
    const BeforeChange fn = std::exchange(beforeChange_, nullptr);
    if (fn == nullptr || !r_.is_valid() || IsNone(r_)) return;
    const nb::object rbl = r_;  // held for the call, whatever it does to the guide
    fn(rbl);
}

void _ARblApiGuide::_CleanUp() {
    NoteChange();
    r_ = nb::none();
    m_.reset();
    xm_.reset();
    xcr_ = _ExecAnswer();
    for (AppCallable& cb : cb_) cb.Drop();
}

int _ARblApiGuide::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(r_.ptr());
    if (int r = xcr_.Visit(visit, arg)) return r;
    for (const AppCallable& cb : cb_)
        if (int r = cb.Visit(visit, arg)) return r;
    return 0;
}

void _ARblApiGuide::_GcClear() {
    m_.reset();
    r_ = nb::object();
    xcr_ = _ExecAnswer();
    for (AppCallable& cb : cb_) cb.Drop();
}

}  // namespace tarvikrte
