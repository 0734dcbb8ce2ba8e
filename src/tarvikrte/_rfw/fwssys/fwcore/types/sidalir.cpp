#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

#include <sys/utsname.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <cstdint>
#include <random>

#include <nanobind/stl/string.h>
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// Host modules, each looked up once.
native::HostRef g_sys{"sys"};
native::HostRef g_re{native::HostRef::kOnFirstUseOrFork, "re"};
native::HostRef g_types{"types"};
// Only the signature of the fall-back `override`'s wrappers needs them, and only the host's
// introspection asks for it, which has imported `inspect` itself.
native::HostRef g_signatureClass{native::HostRef::kOnFirstUse, "inspect", "Signature"};
native::HostRef g_parameterClass{native::HostRef::kOnFirstUse, "inspect", "Parameter"};

// Our own module, for the host bindings it made at import: looked up once, its attributes read at
// each call like a module-level name in Python, so a replaced binding is honoured.
native::HostRef g_sidalir{native::HostRef::kOnFirstUse, SIDALIR_MODULE};
nb::handle Sidalir() { return g_sidalir(); }

// Clears an ordinary host exception (the `Exception` family); anything else (an interrupt, a
// system exit) is re-raised.
void ClearOrdinaryErrorOrRethrow() {
    if (PyErr_ExceptionMatches(PyExc_Exception)) {
        PyErr_Clear();
        return;
    }
    throw nb::python_error();
}

// Python's `obj[index]`, through the mapping protocol as the host does it.
nb::object ItemAt(nb::handle obj, Py_ssize_t index) {
    nb::object key = nb::steal(PyLong_FromSsize_t(index));
    PyObject* item = PyObject_GetItem(obj.ptr(), key.ptr());
    if (item == nullptr) throw nb::python_error();
    return nb::steal(item);
}

Py_ssize_t LengthOf(nb::handle obj) {
    Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

// The plain text form of an item (`str(item)`) as UTF-8.
std::string PlainText(nb::handle item) {
    nb::str text(item);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

bool TextEquals(nb::handle text, const char* ascii) {
    return PyUnicode_Check(text.ptr()) && PyUnicode_CompareWithASCIIString(text.ptr(), ascii) == 0;
}

bool RichCompare(nb::handle a, nb::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::object VersionInfo() { return g_sys().attr("version_info"); }

// Bit positions of values beyond 64 bits, with the host's integer operations.
long long BitPositionSlow(nb::handle value, bool bRightMostBitPos_) {
    long long res = -1;
    long long bits = nb::cast<long long>(value.attr("bit_length")());
    nb::int_ one(1);
    for (long long i = 0; i < bits; ++i) {
        nb::object bit = one.attr("__lshift__")(i);
        if (Truth(value.attr("__and__")(bit))) {
            res = i;
            if (bRightMostBitPos_) break;
        }
    }
    return res;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Enumeration bases and host shims
// ---------------------------------------------------------------------------------------------

long long _GetBitPosition(nb::handle intFlag_, bool bRightMostBitPos_) {
    nb::int_ value(intFlag_);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || v == LLONG_MIN) return BitPositionSlow(value, bRightMostBitPos_);

    // Bit length of the magnitude; testing bits of a negative value by arithmetic shift gives
    // the host's two's-complement answer of `value & (1 << i)`.
    unsigned long long magnitude = v < 0 ? static_cast<unsigned long long>(-v) : static_cast<unsigned long long>(v);
    int bits = 0;
    while (magnitude != 0) {
        ++bits;
        magnitude >>= 1;
    }
    long long res = -1;
    for (int i = 0; i < bits; ++i) {
        if (((v >> i) & 1) != 0) {
            res = i;
            if (bRightMostBitPos_) break;
        }
    }
    return res;
}

nb::object _GetCompactName(nb::handle member_) {
    nb::object name = member_.attr("name");
    PyObject* compact = PySequence_GetSlice(name.ptr(), 1, PY_SSIZE_T_MAX);
    if (compact == nullptr) throw nb::python_error();
    return nb::steal(compact);
}

namespace {

// The wrapper class of the fall-back `override`. Its instances behave like a plain function that
// takes any arguments and passes them on: they bind to an instance when read through it (so
// decorated operations receive `self`), answer the signature (*args_, **kwargs_) and carry only
// their own name, nothing else of the decorated callable.
PyObject* g_decoFuncClass = nullptr;  // lives for the whole process

// The signature every wrapper answers: (*args_, **kwargs_).
nb::object WrapperSignature() {
    nb::handle param = g_parameterClass();
    return g_signatureClass()(nb::make_tuple(param("args_", param.attr("VAR_POSITIONAL")),
                                         param("kwargs_", param.attr("VAR_KEYWORD"))));
}

nb::handle DecoFuncClass(nb::handle module_) {
    if (g_decoFuncClass != nullptr) return g_decoFuncClass;
    nb::object methodType = g_types().attr("MethodType");
    nb::object cls =
        native::PyClass(module_, "FwDecoFunc", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)))
            .Method("__call__", [](nb::handle self, nb::args args_, nb::kwargs kwargs_) {
                return native::GetState(self)(*args_, **kwargs_);
            })
            .Method("__get__", [methodType](nb::handle self, nb::handle obj, nb::handle) -> nb::object {
                if (obj.is_none()) return nb::borrow(self);
                return methodType(self, obj);
            }, nb::arg("obj").none(), nb::arg("objtype").none() = nb::none())
            // Built when first asked for (by the host's introspection, which has imported inspect).
            .Property("__signature__", [](nb::handle) { return WrapperSignature(); })
            .Attr("__doc__", nb::none())
            .Finish();
    // The class is an implementation detail: not a name of the module.
    nb::delattr(module_, "FwDecoFunc");
    g_decoFuncClass = cls.release().ptr();
    return g_decoFuncClass;
}

// The fall-back `override`: answers a wrapper named "_FwDecoFunc" for a callable whose name
// begins with "_", "FwDecoFunc" otherwise.
nb::object FallbackOverride(nb::handle module_, nb::object method_) {
    std::string name = native::Utf8Of(method_.attr("__name__"));  // a name may hold any character
    const char* wrapperName = (!name.empty() && name[0] == '_') ? "_FwDecoFunc" : "FwDecoFunc";
    nb::handle cls = DecoFuncClass(module_);
    nb::object wrapper = cls();
    native::SetState(wrapper, method_);
    nb::setattr(wrapper, "__name__", nb::str(wrapperName));
    nb::setattr(wrapper, "__qualname__", nb::str(wrapperName));
    return wrapper;
}

}  // namespace

namespace {
std::atomic<PyObject*> g_override{nullptr};  // the bound decorator; lives for the whole process
}  // namespace

nb::handle _OverrideDecorator() { return g_override.load(std::memory_order_acquire); }

namespace {
// Where the host lacks the facilities: the GIL is always on, and `override` is the fall-back.
void UseFallbacks(_HostShims& shims_, nb::handle module_) {
    shims_.pyIsGilEnabled = nb::cpp_function([]() { return true; }, nb::name("_PyIsGilEnabled"));
    nb::object module = nb::borrow(module_);
    shims_.override_ = nb::cpp_function([module](nb::object method_) { return FallbackOverride(module, method_); },
                                        nb::arg("method_"), nb::name("override"));
    shims_.bHostFacilities = false;
}
}  // namespace

_HostShims _BindHostShims(nb::handle module_) {
    _HostShims shims;
    try {
        // Looked up without raising when it is missing (as on this interpreter): a process's first
        // C++ throw maps the unwinder and the unwinding tables of every library in.
        PyObject* found = nullptr;
        if (_PyObject_LookupAttr(g_sys().ptr(), TVK_ATTR_NAME("_is_gil_enabled").ptr(), &found) < 0)
            throw nb::python_error();
        if (found == nullptr) {
            UseFallbacks(shims, module_);
        } else {
            nb::object isGilEnabled = nb::steal(found);
            nb::object hostOverride = nb::module_::import_("typing").attr("override");
            shims.pyIsGilEnabled = nb::cpp_function([isGilEnabled]() { return isGilEnabled(); },
                                                    nb::name("_PyIsGilEnabled"));
            shims.override_ = hostOverride;
            shims.bHostFacilities = true;
        }
    } catch (nb::python_error& e) {
        // Only ordinary host exceptions select the fall-backs; an interrupt fails the import.
        if (!e.matches(PyExc_Exception)) throw;
        UseFallbacks(shims, module_);
    }
    PyObject* previous = g_override.exchange(nb::object(shims.override_).release().ptr());
    Py_XDECREF(previous);
    return shims;
}

// ---------------------------------------------------------------------------------------------
// Execution command identifiers
// ---------------------------------------------------------------------------------------------
namespace {
// The command of an integer value: the commands lie within abort..continue; any other is abort.
_EExecutionCmdID InCommandRange(long long v_) {
    if (static_cast<long long>(_EExecutionCmdID::eAbortOrFailed) <= v_ &&
        v_ <= static_cast<long long>(_EExecutionCmdID::eContinueOrOK))
        return static_cast<_EExecutionCmdID>(v_);
    return _ExecCmd::Abort();
}
}  // namespace

_EExecutionCmdID _ExecCmd::ConvertFrom(nb::handle xcmd_) {
    if (!xcmd_.is_valid()) return Abort();
    // The answers callbacks give most (neither is an enumeration member): no instance check.
    if (xcmd_.ptr() == Py_True) return Continue();
    if (xcmd_.ptr() == Py_False) return Stop();
    if (xcmd_.is_none()) return Abort();
    // The front end's own command (what an application's callbacks answer most): converted by its
    // value as any other integer enumeration's member is below, without the instance checks.
    if (std::optional<long long> v = _ExecCmd::FrontEndValue(xcmd_)) return FromFrontEndValue(*v);

    nb::handle hostIntEnum = native::EnumBaseClass(native::EnumBase::IntEnum);
    // A member's class derives from the host's integer enumeration: the subclass test answers
    // without the metaclass's instance-check call; anything else is asked the host's way.
    int isIntEnum = PyType_IsSubtype(Py_TYPE(xcmd_.ptr()), reinterpret_cast<PyTypeObject*>(hostIntEnum.ptr()))
                        ? 1
                        : PyObject_IsInstance(xcmd_.ptr(), hostIntEnum.ptr());
    if (isIntEnum < 0) {
        ClearOrdinaryErrorOrRethrow();
        isIntEnum = 0;
    }
    if (isIntEnum == 0) {
        // Only the exact boolean type counts; an int of value 1 is no command.
        if (Py_IS_TYPE(xcmd_.ptr(), &PyBool_Type)) return xcmd_.ptr() == Py_True ? Continue() : Stop();
        return Abort();
    }

    long long own = 0;
    if (native::EnumFromPython(native::InfoOf<_EExecutionCmdID>(), xcmd_, own))
        return static_cast<_EExecutionCmdID>(own);

    // A member of another integer enumeration: converted by value within abort..continue.
    PyObject* asInt = PyNumber_Long(xcmd_.ptr());
    if (asInt == nullptr) {
        ClearOrdinaryErrorOrRethrow();
        return Abort();
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(asInt, &overflow);
    Py_DECREF(asInt);
    if (overflow != 0) return Abort();
    return InCommandRange(v);
}

_EExecutionCmdID _ExecCmd::FromFrontEndValue(long long v_) { return InCommandRange(v_); }

std::optional<long long> _ExecCmd::FrontEndValue(nb::handle xcmd_) {
    nb::handle cls = native::EExecutionCmdIDClass();
    PyTypeObject* type = Py_TYPE(xcmd_.ptr());
    if (!cls.is_valid() || reinterpret_cast<PyObject*>(type) != cls.ptr() || !PyLong_Check(xcmd_.ptr())) return std::nullopt;
    // Its integer conversion is the host integer's own (the class defines none), so the value it
    // holds is the one the conversion would answer.
    if (type->tp_as_number == nullptr || type->tp_as_number->nb_int != PyLong_Type.tp_as_number->nb_int)
        return std::nullopt;
    // An integer's own value is read without a conversion, which cannot fail (only its size can
    // exceed 64 bits), so no pending exception is consulted.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(xcmd_.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;  // the general conversion answers it
    return v;
}

namespace {

const char* QueryName(_EExecStateQuery q_) {
    switch (q_) {
        case _EExecStateQuery::eInvalid: return "_isInvalid";
        case _EExecStateQuery::eInLcCeaseMode: return "_isInLcCeaseMode";
        case _EExecStateQuery::eRunning: return "isRunning";
        case _EExecStateQuery::eAborting: return "isAborting";
        case _EExecStateQuery::eFailed: return "isFailed";
        case _EExecStateQuery::eCanceling: return "isCanceling";
    }
    return "";
}

}  // namespace

_EExecutionCmdID _ExecCmd::MapExecState2ExecCmdID(nb::handle xinst_) {
    if (!xinst_.is_valid() || xinst_.is_none()) return Abort();
    if (std::shared_ptr<_IExecStateOwner> owner = _InterfaceOf<_IExecStateOwner>(xinst_)) return owner->_MapOwnExecState();
    if (std::shared_ptr<_IExecutionState> state = _InterfaceOf<_IExecutionState>(xinst_))
        return MapExecState2ExecCmdID(*state);
    return MapForeignExecState(xinst_);
}

_EExecutionCmdID _ExecCmd::MapForeignExecState(nb::handle xinst_) {
    if (!xinst_.is_valid() || xinst_.is_none()) return Abort();
    return MapExecState([&](_EExecStateQuery q_) { return Truth(xinst_.attr(QueryName(q_))); },
                        [&] {
                            nb::object tlb = xinst_.attr("_lcCeaseTLB");
                            return !tlb.is_none() && Truth(tlb.attr("_isEndingCease"));
                        });
}

_EExecutionCmdID _ExecCmd::MapExecState2ExecCmdID(const _IExecutionState& xinst_) {
    return MapExecState(
        [&](_EExecStateQuery q_) {
            switch (q_) {
                case _EExecStateQuery::eInvalid: return xinst_._isInvalid();
                case _EExecStateQuery::eInLcCeaseMode: return xinst_._isInLcCeaseMode();
                case _EExecStateQuery::eRunning: return xinst_.isRunning();
                case _EExecStateQuery::eAborting: return xinst_.isAborting();
                case _EExecStateQuery::eFailed: return xinst_.isFailed();
                case _EExecStateQuery::eCanceling: return xinst_.isCanceling();
            }
            return false;
        },
        [&] { return xinst_._isEndingCease(); });
}

// ---------------------------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------------------------

// The host's sys.maxsize, known without asking the host.
long long _Limits::MAX_INT() { return PY_SSIZE_T_MAX; }

long long _Limits::MIN_INT() { return -MAX_INT() - 1; }

// ---------------------------------------------------------------------------------------------
// Common defines
// ---------------------------------------------------------------------------------------------

const std::string _CommonDefines::_DASH_LINE_LONG(_SIZE__DASH_LINE_LONG, _CHAR_SIGN_DASH[0]);
const std::string _CommonDefines::_DASH_LINE_SHORT(_SIZE__DASH_LINE_SHORT, _CHAR_SIGN_DASH[0]);

namespace {
constexpr const char* VALID_BOOLEAN_TRUE_AS_STR[] = {"true"};
constexpr const char* VALID_BOOLEAN_FALSE_AS_STR[] = {"false"};
}  // namespace

std::optional<bool> _CommonDefines::_StrToBool(nb::handle str_, bool bOneWayMatch_) {
    std::optional<bool> noBoolean = bOneWayMatch_ ? std::optional<bool>(false) : std::nullopt;
    if (!str_.is_valid() || !PyUnicode_Check(str_.ptr())) return noBoolean;
    for (const char* t : VALID_BOOLEAN_TRUE_AS_STR)
        if (TextEquals(str_, t)) return true;
    for (const char* f : VALID_BOOLEAN_FALSE_AS_STR)
        if (TextEquals(str_, f)) return false;
    return noBoolean;
}

std::optional<bool> _CommonDefines::_StrToBool(std::string_view str_, bool bOneWayMatch_) {
    for (const char* t : VALID_BOOLEAN_TRUE_AS_STR)
        if (str_ == t) return true;
    for (const char* f : VALID_BOOLEAN_FALSE_AS_STR)
        if (str_ == f) return false;
    return bOneWayMatch_ ? std::optional<bool>(false) : std::nullopt;
}

std::span<const _CommonDefines::Entry> _CommonDefines::_TextConstants() {
#define TVK_TEXT_CONSTANT(n) Entry{#n, n}
    static const Entry entries[] = {
        TVK_TEXT_CONSTANT(_CHAR_SIGN_LF),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_CR),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_BAR),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_DOT),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_TAB),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_DASH),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_HASH),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_COLON),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_COMMA),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_SLASH),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_SPACE),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_ESCAP),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_UNDERSCORE),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_APOSTROPHE),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_LEFT_BRACE),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_RIGHT_BRACE),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_LESS_THAN),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_LARGER_THAN),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_LEFT_PARANTHESIS),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_RIGHT_PARANTHESIS),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_LEFT_SQUARED_BRACKET),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_RIGHT_SQUARED_BRACKET),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_FILE_MODE_READ),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_FILE_MODE_WRITE),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_FILE_MODE_APPEND),
        TVK_TEXT_CONSTANT(_CHAR_SIGN_FILE_MODE_BINARY),
        TVK_TEXT_CONSTANT(_STR_NONE),
        TVK_TEXT_CONSTANT(_STR_EMPTY),
        TVK_TEXT_CONSTANT(_STR_TIME_UNIT_MS),
        TVK_TEXT_CONSTANT(_STR_ENCODING_UTF8),
        Entry{"_DASH_LINE_LONG", _DASH_LINE_LONG},
        Entry{"_DASH_LINE_SHORT", _DASH_LINE_SHORT},
    };
#undef TVK_TEXT_CONSTANT
    return entries;
}

// ---------------------------------------------------------------------------------------------
// Version information
// ---------------------------------------------------------------------------------------------

namespace {
// The front end's raw information: none until stored. Owned for the whole process (never
// released, so nothing is decref'd after finalisation); replaced only with the GIL held.
PyObject* g_verRawInfoFE = nullptr;

nb::object FeRawInfo() { return g_verRawInfoFE == nullptr ? nb::none() : nb::borrow(g_verRawInfoFE); }

// The runtime's raw information (1, 0, none): version 1.0 without a patch number.
constexpr long long RTE_MAJOR = 1;
constexpr long long RTE_MINOR = 0;
}  // namespace

nb::object _FwVersion::_VerRawInfoFE() { return FeRawInfo(); }

nb::object _FwVersion::_VerRawInfoRTE() { return nb::make_tuple(RTE_MAJOR, RTE_MINOR, nb::none()); }

std::string _FwVersion::_GetVInfo(nb::handle rawInfo_, bool bShort_, bool bSkipPrefix_) {
    if (rawInfo_.is_none()) return std::string(_CommonDefines::_CHAR_SIGN_DASH);

    // Major and minor are read before anything else, so unusable information renders nothing.
    std::string major = PlainText(ItemAt(rawInfo_, 0));
    std::string minor = PlainText(ItemAt(rawInfo_, 1));
    std::string text = bSkipPrefix_ ? std::string() : std::string("v");
    text.append(major).append(".").append(minor);
    if (!bShort_) {
        nb::object patch = ItemAt(rawInfo_, 2);
        if (!patch.is_none()) text.append(".").append(PlainText(patch));
    }
    // The stage (and its number) are appended in the short form too; a none stage ends the text.
    if (LengthOf(rawInfo_) > 3) {
        nb::object stage = ItemAt(rawInfo_, 3);
        if (!stage.is_none()) {
            text += PlainText(stage);
            if (LengthOf(rawInfo_) > 4) {
                nb::object stageNumber = ItemAt(rawInfo_, 4);
                if (!stageNumber.is_none()) text += PlainText(stageNumber);
            }
        }
    }
    return text;
}

std::string _FwVersion::_GetFeVersionInfo(bool bShort_, bool bSkipPrefix_) {
    return _GetVInfo(FeRawInfo(), bShort_, bSkipPrefix_);
}

std::string _FwVersion::_GetRteVersionInfo(bool bShort_, bool bSkipPrefix_) {
    return _GetVInfo(_VerRawInfoRTE(), bShort_, bSkipPrefix_);
}

std::string _FwVersion::_GetVersionInfo(nb::handle rawInfo_, bool bShort_, bool bSkipPrefix_) {
    return _GetVInfo(rawInfo_, bShort_, bSkipPrefix_);
}

nb::tuple _FwVersion::_GetRteVersionRawInfo() {
    nb::object rte = _VerRawInfoRTE();
    nb::list items;
    for (Py_ssize_t i = 0, n = LengthOf(rte); i < n; ++i) {
        nb::object item = ItemAt(rte, i);
        items.append(item.is_none() ? nb::int_(0) : item);
    }
    return nb::tuple(items);
}

void _FwVersion::_SetFeVersionRawInfo(nb::handle feVersion_) {
    // Built completely before it replaces the stored information: a failure stores nothing.
    nb::object items[3] = {nb::none(), nb::none(), nb::none()};
    Py_ssize_t n = std::min<Py_ssize_t>(LengthOf(feVersion_), 3);
    nb::int_ zero(0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object item = ItemAt(feVersion_, i);
        // A patch of 0 counts as no patch.
        if (i == 2 && RichCompare(item, zero, Py_EQ)) item = nb::none();
        items[i] = item;
    }
    nb::tuple stored = nb::make_tuple(items[0], items[1], items[2]);
    PyObject* previous = g_verRawInfoFE;
    g_verRawInfoFE = stored.release().ptr();
    Py_XDECREF(previous);
}

// ---------------------------------------------------------------------------------------------
// System information
// ---------------------------------------------------------------------------------------------

bool _SystemInfo::_IsBigEndian() { return TextEquals(g_sys().attr("byteorder"), "big"); }

bool _SystemInfo::_IsLittleEndian() { return TextEquals(g_sys().attr("byteorder"), "little"); }

bool _SystemInfo::_IsPlatform(nb::handle platformName_) {
    nb::handle re = g_re();
    nb::object pattern = nb::str("^{}$").attr("format")(platformName_);
    nb::object regex = re.attr("compile")(pattern, re.attr("IGNORECASE"));
    return !regex.attr("match")(native::Str(_GetPlatform())).is_none();
}

namespace {
// What _IsPlatform answers for `name_` (ASCII letters), without the host's patterns: on an ASCII
// system name, the pattern "^name$" ignoring case matches the name in any case, followed by one
// line end at most. A system name of other characters goes through the pattern itself.
bool IsPlatformNamed(const char* name_) {
    const std::string sys = _SystemInfo::_GetPlatform();
    if (!std::all_of(sys.begin(), sys.end(), [](char c_) { return static_cast<unsigned char>(c_) < 0x80; }))
        return _SystemInfo::_IsPlatform(nb::str(name_));
    const std::string_view name(name_);
    std::string_view text(sys);
    if (text.size() == name.size() + 1 && text.back() == '\n') text.remove_suffix(1);
    // ASCII's own case, not the locale's (a locale may lower 'I' to another letter).
    auto lower = [](char c_) { return c_ >= 'A' && c_ <= 'Z' ? static_cast<char>(c_ - 'A' + 'a') : c_; };
    return text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(),
                                                    [&](char a_, char b_) { return lower(a_) == lower(b_); });
}
}  // namespace

bool _SystemInfo::_IsPlatformLinux() { return IsPlatformNamed("Linux"); }

bool _SystemInfo::_IsPlatformMacOS() { return IsPlatformNamed("Darwin"); }

bool _SystemInfo::_IsPlatformWindows() { return IsPlatformNamed("Windows"); }

bool _SystemInfo::_IsGilDisabled() { return !Truth(Sidalir().attr("_PyIsGilEnabled")()); }

bool _SystemInfo::_IsPyVersionSupported() { return _IsPythonVersionCompatible(3, 11); }

bool _SystemInfo::_IsPyVersionSupportedFTPython() { return _IsPythonVersionCompatible(3, 14); }

bool _SystemInfo::_IsPyVersionSupportedOfficialFTPython() {
    if (!_IsPyVersionSupportedFTPython()) return false;
    nb::object vi = VersionInfo();
    if (RichCompare(vi.attr("minor"), nb::int_(14), Py_LT)) return false;
    if (!RichCompare(vi.attr("micro"), nb::int_(0), Py_EQ)) return true;
    // A x.y.0 release counts only in its final form, not as alpha, beta or candidate.
    return RichCompare(vi.attr("releaselevel"), nb::str("final"), Py_EQ);
}

bool _SystemInfo::_IsPythonVersionCompatible(nb::handle verMajor_, nb::handle verMinor_, bool bExactMatch_) {
    if (!native::IsInt(verMajor_)) return false;
    bool bNoMinor = !verMinor_.is_valid() || verMinor_.is_none();
    if (!bNoMinor && !native::IsInt(verMinor_)) return false;

    nb::object vi = VersionInfo();
    nb::object hostMajor = vi.attr("major");
    nb::object hostMinor = vi.attr("minor");
    // Major and minor are compared each on its own, not as one ordered pair.
    bool res = RichCompare(hostMajor, verMajor_, bExactMatch_ ? Py_EQ : Py_GE);
    if (res && !bNoMinor) res = RichCompare(hostMinor, verMinor_, bExactMatch_ ? Py_EQ : Py_GE);
    return res;
}

bool _SystemInfo::_IsPythonVersionCompatible(long long verMajor_, std::optional<long long> verMinor_,
                                             bool bExactMatch_) {
    nb::object minor = verMinor_ ? nb::object(nb::int_(*verMinor_)) : nb::none();
    return _IsPythonVersionCompatible(nb::int_(verMajor_), minor, bExactMatch_);
}

// The platform and version texts are what the host's platform library answers on the systems the
// runtime runs on (POSIX), read where it reads them, so that no thread has to import the library:
// the runtime asks for the platform on the first log line of a process, on whichever thread that is.
std::string _SystemInfo::_GetPythonVer() {
    // The version's leading word in the host's version text, with a micro of 0 added when there
    // is none ("3.12" is "3.12.0").
    const char* full = Py_GetVersion();
    std::size_t n = 0;
    while (full[n] != '\0' && (std::isalnum(static_cast<unsigned char>(full[n])) || std::strchr("._+", full[n]) != nullptr))
        ++n;
    std::string version(full, n);
    if (std::count(version.begin(), version.end(), '.') == 1) version += ".0";
    return version;
}

nb::tuple _SystemInfo::_GetPythonVerInfo() {
    nb::object vi = VersionInfo();
    return nb::make_tuple(_GetPythonVer(), vi.attr("major"), vi.attr("minor"));
}

std::string _SystemInfo::_GetPlatform() {
    // The system name of uname(2) ("Linux", "Darwin").
    struct utsname info;
    if (uname(&info) != 0) return std::string();
    return std::string(info.sysname);
}

nb::object _SystemInfo::_GetCpuCoresCount() {
    nb::object cpuCount = Sidalir().attr("_PyCpuCount");
    try {
        return cpuCount();
    } catch (nb::python_error& e) {
        // The host cannot count its cores: answered as 0, not as an error.
        if (e.matches(PyExc_NotImplementedError)) return nb::int_(0);
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Access keys of the injection hooks
// ---------------------------------------------------------------------------------------------
namespace {
// Drawn once per process image (a child that starts as a copy of the parent keeps it, which is
// harmless: the key never leaves C++). Never 0, so that "not drawn yet" needs no flag.
std::uint64_t AccessSalt() {
    static std::atomic<std::uint64_t> salt{0};
    std::uint64_t s = salt.load(std::memory_order_acquire);
    if (s != 0) return s;
    std::random_device rd;
    std::uint64_t drawn = (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ 0x9E3779B97F4A7C15ULL;
    if (drawn == 0) drawn = 1;
    std::uint64_t expected = 0;
    return salt.compare_exchange_strong(expected, drawn, std::memory_order_acq_rel) ? drawn : expected;
}
}  // namespace

long long _DepInj::_AccessKey(std::string_view className_) {
    std::uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
    for (unsigned char c : className_) {
        h ^= c;
        h *= 0x100000001B3ULL;
    }
    return static_cast<long long>((h ^ AccessSalt()) & 0x3FFFFFFFFFFFFFFFULL);
}

}  // namespace tarvikrte
