#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"

#include <nanobind/stl/string.h>
#include <datetime.h>
#include <atomic>
#include <climits>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <mutex>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

native::HostRef g_formatExc{native::HostRef::kOnFirstUseOrFork, "traceback", "format_exc"};

template <typename E>
const char* NameOf(E value_) {
    for (const native::EnumMember& m : native::InfoOf<E>().Members())
        if (m.value == static_cast<long long>(value_)) return m.name;
    return "";
}

// A member name without its first character; empty for a value that is no member.
template <typename E>
std::string CompactNameOf(E value_) {
    std::string_view name = NameOf(value_);
    return name.empty() ? std::string() : std::string(name.substr(1));
}

// The answer of the text database, or the fallback when it answers None.
std::string TextOr(_EGilado id_, std::string_view fallback_) {
    nb::object txt = _Runuti::GetText(id_);
    if (txt.is_none()) return std::string(fallback_);
    return nb::cast<std::string>(txt);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _ELogLevel
// ---------------------------------------------------------------------------------------------

std::string compactName(_ELogLevel level_) {
    // The seven level names are consecutive text identifiers in the order of the levels.
    auto id = static_cast<_EGilado>(static_cast<int>(_EGilado::eELogLevel_Fatal) + static_cast<int>(level_));
    return TextOr(id, CompactNameOf(level_));
}

bool IsEnclosing(_ELogLevel level_, nb::handle loglevel_) {
    long long v = 0;
    if (!native::EnumFromPython(native::InfoOf<_ELogLevel>(), loglevel_, v)) return false;
    return IsEnclosing(level_, static_cast<_ELogLevel>(v));
}

std::optional<_ELogLevel> DecodeLogLevel(nb::handle code_) {
    if (!code_.is_valid() || !PyUnicode_Check(code_.ptr())) return std::nullopt;
    nb::object wanted = code_.attr("lower")();
    for (const native::EnumMember& m : native::InfoOf<_ELogLevel>().Members()) {
        auto level = static_cast<_ELogLevel>(m.value);
        nb::object name = nb::str(compactName(level).c_str()).attr("lower")();
        if (name.equal(wanted)) return level;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// _ELogType
// ---------------------------------------------------------------------------------------------

namespace {

// The text identifier of a framework type's display name; FREE has none.
std::optional<_EGilado> TypeNameID(_ELogType fwType_) {
    switch (fwType_) {
        case _ELogType::TRC: return _EGilado::eELogType_TRC;
        case _ELogType::DBG: return _EGilado::eELogType_DBG;
        case _ELogType::INF: return _EGilado::eELogType_INF;
        case _ELogType::KPI: return _EGilado::eELogType_KPI;
        case _ELogType::WNG:
        case _ELogType::WNG_URGENT: return _EGilado::eELogType_WNG;
        case _ELogType::ERR: return _EGilado::eELogType_ERR;
        case _ELogType::ERR_NSY: return _EGilado::eELogType_ERR_NOT_SYET;
        case _ELogType::FTL: return _EGilado::eELogType_FTL;
        case _ELogType::FTL_BU: return _EGilado::eELogType_FTL_BAD_USE;
        case _ELogType::FTL_IE: return _EGilado::eELogType_FTL_IMPL_ERR;
        case _ELogType::FTL_NIY: return _EGilado::eELogType_FTL_NOT_IYET;
        case _ELogType::FTL_SOE: return _EGilado::eELogType_FTL_SYS_OP_ERR;
        case _ELogType::FTL_SOX: return _EGilado::eELogType_FTL_SYS_OP_XCP;
        case _ELogType::FTL_NERR: return _EGilado::eELogType_FTL_NESTED_ERR;
        default: return std::nullopt;
    }
}

}  // namespace

const char* memberName(_ELogType t_) { return NameOf(t_); }

std::string compactName(_ELogType t_) {
    // A task-API type names itself like its framework twin.
    std::optional<_EGilado> id = TypeNameID(static_cast<_ELogType>(_absValue(t_)));
    if (!id) return memberName(t_);
    return TextOr(*id, memberName(t_));
}

_ELRType _toLRLogType(_ELogType t_) {
    // Every group value is the value of a record type.
    return static_cast<_ELRType>(static_cast<int>(_LogUtil::GetLogTypeGroup(t_)));
}

// ---------------------------------------------------------------------------------------------
// _EErrorImpact
// ---------------------------------------------------------------------------------------------

std::string compactName(_EErrorImpact impact_) { return CompactNameOf(impact_); }

// ---------------------------------------------------------------------------------------------
// _LogConfig
// ---------------------------------------------------------------------------------------------

namespace {

// The current configuration. Each field is one atomic cell (-1: empty), so that readers in any
// thread see every field whole; like the fields themselves, the four are written one by one.
struct CurrentConfig {
    std::atomic<int> bRM{_LogConfig::__bRelMode ? 1 : 0};
    std::atomic<int> bVSEM{_LogConfig::__bVSEMode ? 1 : 0};
    std::atomic<int> eLL{static_cast<int>(_LogConfig::__logLevel)};
    std::atomic<int> eULL{static_cast<int>(_LogConfig::__ulogLevel)};
};

// Created with the defaults by the first construction of any configuration (the inner
// configuration of that creation holds nothing, so the defaults are what it stores).
CurrentConfig& Current() {
    static CurrentConfig* cc = new CurrentConfig();  // lives until the process ends
    return *cc;
}

std::optional<bool> LoadBool(const std::atomic<int>& cell_) {
    int v = cell_.load();
    if (v < 0) return std::nullopt;
    return v != 0;
}
std::optional<_ELogLevel> LoadLevel(const std::atomic<int>& cell_) {
    int v = cell_.load();
    if (v < 0) return std::nullopt;
    return static_cast<_ELogLevel>(v);
}
void StoreBool(std::atomic<int>& cell_, std::optional<bool> v_) { cell_.store(v_ ? (*v_ ? 1 : 0) : -1); }
void StoreLevel(std::atomic<int>& cell_, std::optional<_ELogLevel> v_) {
    cell_.store(v_ ? static_cast<int>(*v_) : -1);
}

}  // namespace

_LogConfig::_LogConfig(std::optional<bool> bRelMode_, std::optional<_ELogLevel> eLogLevel_,
                       std::optional<_ELogLevel> eUserLogLevel_, std::optional<bool> bVSEMode_) {
    __AssignFromCurrent();
    if (!bRelMode_ && !eLogLevel_ && !eUserLogLevel_ && !bVSEMode_) return;  // a reader's copy

    if (bRelMode_) __bRM = bRelMode_;
    if (bVSEMode_) __bVSEM = bVSEMode_;
    if (eLogLevel_) __eLL = eLogLevel_;
    if (eUserLogLevel_) __eULL = eUserLogLevel_;
    __AssignToCurrent();
}

void _LogConfig::__AssignFromCurrent() {
    CurrentConfig& cc = Current();
    __bRM = LoadBool(cc.bRM);
    __eLL = LoadLevel(cc.eLL);
    __eULL = LoadLevel(cc.eULL);
    __bVSEM = LoadBool(cc.bVSEM);
}

void _LogConfig::__AssignToCurrent() const {
    CurrentConfig& cc = Current();
    StoreBool(cc.bRM, __bRM);
    StoreLevel(cc.eLL, __eLL);
    StoreLevel(cc.eULL, __eULL);
    StoreBool(cc.bVSEM, __bVSEM);
}

std::string _LogConfig::ToString() const { return std::string(_CommonDefines::_STR_EMPTY); }

void _LogConfig::CleanUp() {
    // Every _LogConfig object is a copy: the current configuration is not one of them and is
    // never emptied.
    __bRM.reset();
    __bVSEM.reset();
    __eLL.reset();
    __eULL.reset();
}

void _LogConfig::_RestoreDefault() {
    __bRM = __bRelMode;
    __eLL = __logLevel;
    __eULL = __ulogLevel;
    __bVSEM = __bVSEMode;
    __AssignToCurrent();
}

void _LogConfig::_DepInjection(_EDepInjCmd, std::optional<bool> bRelMode_, std::optional<_ELogLevel> eLogLevel_,
                               std::optional<_ELogLevel> eUserLogLevel_, std::optional<bool> bVSEMode_) {
    if (!bRelMode_) {
        // Only makes sure the current configuration exists; the other values are ignored.
        _LogConfig copy;
        copy.CleanUp();
        return;
    }
    _LogConfig copy(bRelMode_, eLogLevel_, eUserLogLevel_, bVSEMode_);
    copy.CleanUp();
}

// ---------------------------------------------------------------------------------------------
// _LogUniqueID
// ---------------------------------------------------------------------------------------------

namespace {

// Guards the identifier counter. One lock for the life of the process, never replaced: a lock
// made anew per draw or on reset lets two threads hold different locks and hand out the same
// identifier. A leaf. Fork-safe; GIL: a taker may hold it, the wait releases it. (Constant
// initialisation and never destroyed: usable from the first call to the last.)
constinit native::Lasting<native::RecursiveLock> g_uidLockHome{native::LockRow::eLogIds};
native::RecursiveLock& g_uidLock = g_uidLockHome.value;
long long g_nextUniqueID TVK_GUARDED_BY(g_uidLock) = 0;  // the identifier handed out last

}  // namespace

long long _LogUniqueID::_GetNextUniqueID() {
    native::Hold hold(g_uidLock);
    return ++g_nextUniqueID;
}

void _LogUniqueID::_DepInjection(_EDepInjCmd) {
    native::Hold hold(g_uidLock);
    g_nextUniqueID = 0;
}

// ---------------------------------------------------------------------------------------------
// _LogUtil
// ---------------------------------------------------------------------------------------------

namespace {

// Whether the host's date-time module is loaded (the runtime never loads it for a time stamp).
bool HostDateTimeLoaded() {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    return modules != nullptr && PyDict_GetItemString(modules, "_datetime") != nullptr;
}

// The date-time module's C interface, once the module is loaded; nullptr before.
const PyDateTime_CAPI* DateTimeApi() {
    if (PyDateTimeAPI != nullptr) return PyDateTimeAPI;
    if (!HostDateTimeLoaded()) return nullptr;
    // The C module's interface, without PyDateTime_IMPORT's import of `datetime`.
    nb::object capsule = nb::borrow(PyDict_GetItemString(PyImport_GetModuleDict(), "_datetime")).attr("datetime_CAPI");
    PyDateTimeAPI = static_cast<PyDateTime_CAPI*>(PyCapsule_GetPointer(capsule.ptr(), PyDateTime_CAPSULE_NAME));
    if (PyDateTimeAPI == nullptr) throw nb::python_error();
    return PyDateTimeAPI;
}

// "HH:MM:SS.mmm" of a naive date-time of the host's own class (what isoformat with millisecond
// precision puts after the "T"), or nothing for any other object.
std::optional<std::string> TimeOfDay(nb::handle ts_) {
    const PyDateTime_CAPI* api = DateTimeApi();
    if (api == nullptr || Py_TYPE(ts_.ptr()) != api->DateTimeType) return std::nullopt;
    if (PyDateTime_DATE_GET_TZINFO(ts_.ptr()) != Py_None) return std::nullopt;
    char buf[48];  // room for whatever the four integers could print
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", PyDateTime_DATE_GET_HOUR(ts_.ptr()),
                  PyDateTime_DATE_GET_MINUTE(ts_.ptr()), PyDateTime_DATE_GET_SECOND(ts_.ptr()),
                  PyDateTime_DATE_GET_MICROSECOND(ts_.ptr()) / 1000);
    return std::string(buf);
}

}  // namespace

nb::object _LogUtil::GetLogTimestamp(nb::handle tstamp_, nb::handle bUS_) {
    // Only its truth value is taken: the result always has millisecond resolution.
    if (PyObject_IsTrue(bUS_.ptr()) < 0) throw nb::python_error();

    nb::object ts = nb::borrow(tstamp_);
    if (ts.is_none()) {
        if (!HostDateTimeLoaded()) return _Runuti::GetText(_EGilado::eFiplud_GetTimeStamp_FmrStr_01);
        ts = _LocalNow();
    }
    if (std::optional<std::string> text = TimeOfDay(ts)) return nb::str(text->data(), text->size());
    // ISO form with the microseconds cut to milliseconds; everything after the first "T".
    nb::object iso = ts.attr("isoformat")(nb::arg("timespec") = "milliseconds");
    return iso.attr("split")("T", 1).attr("__getitem__")(1);
}

nb::object _LogUtil::_LocalNow() {
    const PyDateTime_CAPI* api = DateTimeApi();
    if (api == nullptr) return nb::none();
    // What the host's datetime.now() answers: the local time of the system clock, naive.
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t secs = system_clock::to_time_t(now);
    long long us = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    if (us < 0) us += 1000000;
    std::tm local{};
    localtime_r(&secs, &local);
    PyObject* dt = api->DateTime_FromDateAndTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                                 local.tm_min, local.tm_sec, static_cast<int>(us), Py_None,
                                                 api->DateTimeType);
    if (dt == nullptr) throw nb::python_error();
    return nb::steal(dt);
}

std::string _LogUtil::GetLogTimestamp() {
    if (native::PythonUsable() && native::HoldsGil() && !HostDateTimeLoaded()) {
        nb::object txt = _Runuti::GetText(_EGilado::eFiplud_GetTimeStamp_FmrStr_01);
        return txt.is_none() ? std::string() : nb::cast<std::string>(txt);
    }
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t secs = system_clock::to_time_t(now);
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    if (ms < 0) ms += 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return buf;
}

_ELogType _LogUtil::GetLogTypeGroup(_ELogType logType_) {
    int a = _absValue(logType_);
    if (a >= static_cast<int>(_ELogType::FTL)) return _ELogType::FTL;
    if (a >= static_cast<int>(_ELogType::ERR)) return _ELogType::ERR;
    if (a >= static_cast<int>(_ELogType::WNG)) return _ELogType::WNG;
    return static_cast<_ELogType>(a);  // every other absolute value is a framework type's value
}

std::optional<_ELogType> _LogUtil::GetEnabledLogTypeGroup(_ELogType logType_, _ELogLevel eCurLL_) {
    return GetEnabledLogTypeGroup(logType_, static_cast<long long>(eCurLL_));
}

std::optional<_ELogType> _LogUtil::GetEnabledLogTypeGroup(_ELogType logType_, long long eCurLL_) {
    _ELogType g = GetLogTypeGroup(logType_);
    int gv = static_cast<int>(g);
    bool enabled = false;
    switch (eCurLL_) {
        case static_cast<int>(_ELogLevel::eFatal): enabled = gv >= static_cast<int>(_ELogType::FTL); break;
        case static_cast<int>(_ELogLevel::eError): enabled = gv >= static_cast<int>(_ELogType::ERR); break;
        case static_cast<int>(_ELogLevel::eWarning): enabled = gv >= static_cast<int>(_ELogType::WNG); break;
        case static_cast<int>(_ELogLevel::eKPI): enabled = gv >= static_cast<int>(_ELogType::KPI); break;
        case static_cast<int>(_ELogLevel::eInfo): enabled = gv >= static_cast<int>(_ELogType::INF); break;
        case static_cast<int>(_ELogLevel::eDebug): enabled = gv >= static_cast<int>(_ELogType::DBG); break;
        case static_cast<int>(_ELogLevel::eTrace): enabled = gv >= static_cast<int>(_ELogType::TRC); break;
        default: break;
    }
    // No threshold enables FREE: it prints at every level more verbose than eWarning.
    if (g == _ELogType::FREE) enabled = eCurLL_ > static_cast<long long>(_ELogLevel::eWarning);
    if (!enabled) return std::nullopt;
    return g;
}

nb::object _LogUtil::_GetFormattedTraceback() {
    nb::object tb = g_formatExc()();
    if (tb.is_none()) return tb;
    // Every line indented by one tab. Done on the host's text, not on UTF-8 bytes: an exception's
    // message may hold a character that UTF-8 cannot carry (a lone surrogate).
    nb::str tab = native::Str(_CommonDefines::_CHAR_SIGN_TAB);
    nb::str lf = native::Str(_CommonDefines::_CHAR_SIGN_LF);
    return tab + nb::str(tb).attr("replace")(lf, lf + tab);
}

void _LogUtil::_RaiseException(nb::handle xx_) {
    if (!xx_.is_valid() || xx_.is_none()) return;
    if (PyExceptionInstance_Check(xx_.ptr())) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(xx_.ptr())), xx_.ptr());
    } else if (PyExceptionClass_Check(xx_.ptr())) {
        nb::object inst = xx_();  // a failing constructor raises its own exception
        PyErr_SetObject(xx_.ptr(), inst.ptr());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    throw nb::python_error();
}

// ---------------------------------------------------------------------------------------------
// _LogErrorCode
// ---------------------------------------------------------------------------------------------

long long _LogErrorCode::_GetAnonymousErrorCode() { return -1LL * PY_SSIZE_T_MAX - 1; }

namespace {

// The integer value of `errCode_`, or false when it is no integer. `overflow` is the sign of a
// value beyond the range of long long.
bool IntValue(nb::handle errCode_, long long& value, int& overflow) {
    if (!native::IsInt(errCode_)) return false;
    value = PyLong_AsLongLongAndOverflow(errCode_.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace

bool _LogErrorCode::_IsInvalidErrorCode(nb::handle errCode_) {
    long long v = 0;
    int of = 0;
    if (!IntValue(errCode_, v, of)) return true;
    return of == 0 && _IsInvalidErrorCode(v);
}

bool _LogErrorCode::_IsValidFwErrorCode(nb::handle errCode_) {
    long long v = 0;
    int of = 0;
    if (!IntValue(errCode_, v, of)) return false;
    return of < 0 || (of == 0 && _IsValidFwErrorCode(v));
}

bool _LogErrorCode::_IsValidApiErrorCode(nb::handle errCode_) {
    long long v = 0;
    int of = 0;
    if (!IntValue(errCode_, v, of)) return false;
    return of > 0 || (of == 0 && _IsValidApiErrorCode(v));
}

bool _LogErrorCode::_IsAnonymousErrorCode(nb::handle errCode_) {
    long long v = 0;
    int of = 0;
    if (!IntValue(errCode_, v, of)) return false;
    return of == 0 && _IsAnonymousErrorCode(v);
}

}  // namespace tarvikrte
