// _Timeout: construction and evaluation, factories and conversion, queries, comparison, cycles,
// expiry and clock updates.
//
// The span is evaluated with the host's number semantics (Python ints never wrap, floats truncate
// toward zero, texts parse like int()), and only a span that passed the maximum check is stored
// in 64 bits: the maximum (threading.TIMEOUT_MAX seconds) is below 2**63 ticks on this platform.
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"

#include <Python.h>
#include <nanobind/stl/string.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {
namespace {

using EC = _EFwErrorCode;
using Res = _ETimeoutResolution;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();


void BadUse(EC code_, nb::handle msg_) { gofeze::_LogBadUseEC(code_, gofeze::MsgArg(msg_)); }
void UserError(EC code_, nb::handle msg_) { gofeze::_LogErrorEC(code_, gofeze::MsgArg(msg_)); }

bool PyCompare(nb::handle a_, nb::handle b_, int op_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), op_);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::handle IntType() { return reinterpret_cast<PyObject*>(&PyLong_Type); }
nb::handle FloatType() { return reinterpret_cast<PyObject*>(&PyFloat_Type); }
nb::handle StrType() { return reinterpret_cast<PyObject*>(&PyUnicode_Type); }

// The Python class of the resolution enumeration (registered when the module loads).
nb::handle ResClass() {
    nb::handle cls = native::FindEnumClass("_ETimeoutResolution");
    if (!cls.is_valid()) throw nb::type_error("_ETimeoutResolution is not bound: load the ladin module first");
    return cls;
}

std::int64_t AsInt64(nb::handle h_) {
    long long v = PyLong_AsLongLong(h_.ptr());
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<std::int64_t>(v);
}

nb::object TypeNameObj(nb::handle obj_) { return nb::str(_Geziner::_TypeName(obj_).c_str()); }


// Prints an exception that left a construction: log exceptions and task exceptions as they
// are, any other host error wrapped with its traceback.
void PrintConstructionFailure(nb::handle xcp_) {
    if (IsInstanceOf(xcp_, native::ITaskExceptionClass()) || IsInstanceOf(xcp_, _ZunXcpRootBaseClass())) {
        gofeze::_PrintException(xcp_);
        return;
    }
    nb::object tb = gofeze::_GetFormattedTracebackOf(xcp_);
    if (_ZunBaseExceptionClass().is_valid()) {
        nb::object wrapper = _ZunBaseException::Create(xcp_, tb);
        gofeze::_PrintException(wrapper);
    } else {
        gofeze::_PrintException(xcp_);
    }
}

// The class constants, set once (from the module's initialisation, or at first use).
std::atomic<double> g_maxTicks{0.0};
std::atomic<PyObject*> g_hexPattern{nullptr};
// The host's patterns, for the hexadecimal-text pattern: compiled at its first use (a time-out
// given as a hexadecimal text, a read of the class constant), not at load.
native::HostRef g_re{native::HostRef::kOnFirstUseOrFork, "re"};

nb::object TimeSpanToPy(const _Timeout::TimeSpan& ts_) {
    return std::visit(
        [](const auto& v) -> nb::object {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return nb::bool_(v);
            else if constexpr (std::is_same_v<T, std::int64_t>) return nb::int_(v);
            else if constexpr (std::is_same_v<T, double>) return nb::float_(v);
            else return nb::str(v.c_str(), v.size());
        },
        ts_);
}

template <typename T>
nb::object OptToPy(const std::optional<T>& v_) {
    return v_.has_value() ? nb::cast(*v_) : nb::none();
}

nb::object CountToPy(const std::optional<_Timeout::CycleCount>& c_) {
    if (!c_) return nb::none();
    if (const double* d = std::get_if<double>(&*c_)) return nb::float_(*d);
    return nb::int_(std::get<std::int64_t>(*c_));
}

std::int64_t WholePart(const _Timeout::CycleCount& c_) {
    if (const double* d = std::get_if<double>(&c_)) {
        if (!(*d == *d)) return 0;  // not a number
        if (*d >= static_cast<double>(kInt64Max)) return kInt64Max;
        if (*d <= -static_cast<double>(kInt64Max)) return -kInt64Max;
        return static_cast<std::int64_t>(*d);
    }
    return std::get<std::int64_t>(c_);
}

// Ticks per unit of a resolution, in the order the conversion compares them.
std::int64_t Factor(Res res_) {
    switch (res_) {
        case Res::eTicksPerSec: return native::TICKS_PER_SECOND;
        case Res::eTicksPerMSec: return native::TICKS_PER_MSECOND;
        case Res::eTicksPerUSec: return native::TICKS_PER_USECOND;
        case Res::eTicksPerNSec: return native::TICKS_PER_NSECOND;
    }
    return native::TICKS_PER_NSECOND;
}

// int(ticks_ / unit_) as the host computes it: the exact quotient rounded to the nearest double
// (ties to even), then truncated toward zero. It differs from integer division only for spans of
// more than about 52 days whose remainder lies within half a rounding step of the next whole
// unit: the rounding then carries the quotient up to that unit. `ticks_` is at least 0.
std::int64_t TruncatedTrueQuotient(std::int64_t ticks_, std::int64_t unit_) {
    const std::int64_t q = ticks_ / unit_;
    const std::int64_t r = ticks_ % unit_;
    if (q < (std::int64_t{1} << 52)) {
        if (r == 0) return q;
        // The doubles just below q + 1 are `step` apart (less than 1): the quotient rounds up to
        // q + 1 when it lies within half a step of it (a tie goes to q + 1, whose mantissa is even).
        const double next = static_cast<double>(q + 1);
        const double step = next - std::nextafter(next, 0.0);
        return 2.0 * static_cast<double>(unit_ - r) <= step * static_cast<double>(unit_) ? q + 1 : q;
    }
    // From 2**52 on, doubles are whole numbers `step` apart: the quotient rounds to one of them
    // (also a whole quotient above 2**53, which no double holds exactly).
    std::int64_t step = 1;
    while (q / step >= (std::int64_t{1} << 53)) step *= 2;
    const std::int64_t lower = q - q % step;
    const std::int64_t upper = lower + step;
    const __int128 toLower = static_cast<__int128>(q - lower) * unit_ + r;
    const __int128 toUpper = static_cast<__int128>(upper - q) * unit_ - r;
    if (toLower != toUpper) return toLower < toUpper ? lower : upper;
    return (lower / step) % 2 == 0 ? lower : upper;
}

// Whether a text span is written in hexadecimal (the class's compiled pattern).
bool HelperA(nb::handle hexStr_) { return !_Timeout::_cpHexString().attr("match")(hexStr_).is_none(); }

// The span in ticks (a Python int of at least 1), or -1 after its report.
nb::object HelperB(nb::handle ts_, nb::handle tres_) {
    nb::list kinds;
    kinds.append(IntType());
    kinds.append(FloatType());
    kinds.append(StrType());
    if (!_Geziner::_IsInstance(ts_, kinds, false)) {
        BadUse(EC::FE_00086, FormatText(_EGilado::eLogMsg_Timeout_TID_010, TypeNameObj(ts_)));
        return nb::int_(-1);
    }

    nb::object span = nb::borrow(ts_);
    if (PyUnicode_Check(ts_.ptr())) {
        const int base = HelperA(ts_) ? 16 : 10;
        PyObject* parsed = PyLong_FromUnicodeObject(ts_.ptr(), base);
        if (!parsed) {
            if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
            PyErr_Clear();
            BadUse(EC::FE_00087, FormatText(_EGilado::eLogMsg_Timeout_TID_011, ts_, tres_.attr("name")));
            return nb::int_(-1);
        }
        span = nb::steal(parsed);
    }

    if (!_Geziner::_CheckMinRange(span, nb::int_(1), true)) {
        BadUse(EC::FE_00088, FormatText(_EGilado::eLogMsg_Timeout_TID_012, span, tres_.attr("name")));
        return nb::int_(-1);
    }

    nb::int_ factor(Factor(nb::cast<Res>(tres_)));
    PyObject* product = PyNumber_Multiply(span.ptr(), factor.ptr());
    if (!product) throw nb::python_error();
    nb::object prod = nb::steal(product);
    // int() truncates toward zero; a not-a-number or infinite product raises here.
    PyObject* ticks = PyNumber_Long(prod.ptr());
    if (!ticks) throw nb::python_error();
    return nb::steal(ticks);
}

// A start clock or cycle count that passed the integer and minimum checks must also fit the
// clock's 64-bit range; a larger value is refused by the maximum check (with its report).
bool FitsInt64(nb::handle value_, bool isIntAndNonNegative_) {
    if (!isIntAndNonNegative_) return true;
    return _Geziner::_CheckMaxRange(value_, nb::int_(kInt64Max), true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Class constants
// ---------------------------------------------------------------------------------------------

void _Timeout::_InitClassConstants() {
    if (g_maxTicks.load() == 0.0) {
        double maxWait = nb::cast<double>(nb::module_::import_("threading").attr("TIMEOUT_MAX"));
        g_maxTicks.store(maxWait * static_cast<double>(native::TICKS_PER_SECOND));
    }
}

double _Timeout::_TIMEOUT_MAX_TICKS() {
    if (g_maxTicks.load() == 0.0) _InitClassConstants();
    return g_maxTicks.load();
}

nb::object _Timeout::_cpHexString() {
    if (!g_hexPattern.load()) {
        nb::handle re = g_re();
        nb::object pattern = re.attr("compile")(R"(^\s*0x([0-9A-F]+)\s*$)", re.attr("IGNORECASE"));
        PyObject* expected = nullptr;
        // Kept for the life of the process (never released: no Python call at exit). Two threads
        // may both compile it (the import releases the GIL): the first one's is kept.
        if (g_hexPattern.compare_exchange_strong(expected, pattern.ptr())) pattern.release();
    }
    return nb::borrow(g_hexPattern.load());
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

_Timeout::_Timeout(nb::handle timeSpan_, nb::handle cycleTimes_, nb::handle timeoutRes_, nb::handle clockTicksNSec_) {
    nb::object cycles = cycleTimes_.is_valid() ? nb::borrow(cycleTimes_) : nb::object(nb::int_(1));
    std::optional<Evaluated> ev = _EvaluateParams(OrNone(timeSpan_), cycles, timeoutRes_, clockTicksNSec_);
    if (!ev) {
        CleanUp();
        return;
    }
    Assign(*ev);
}

_Timeout::~_Timeout() { _ReleasePyRefs({&tsObj_}); }

int _Timeout::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(tsObj_.ptr());
    return 0;
}

nb::object _Timeout::timeSpanObject() const {
    if (!ts_) return nb::none();
    if (tsObjCurrent_ && tsObj_.is_valid()) return tsObj_;
    return TimeSpanToPy(*ts_);
}

std::optional<_Timeout::Evaluated> _Timeout::_EvaluateParams(nb::handle timeSpan_, nb::handle cycleTimes_,
                                                             nb::handle timeoutRes_, nb::handle clockTicksNSec_) {
    nb::object ts = OrNone(timeSpan_), cycles = OrNone(cycleTimes_);
    nb::object res = IsNone(timeoutRes_) ? native::ToPy(Res::eTicksPerMSec) : nb::borrow(timeoutRes_);
    nb::object clock = IsNone(clockTicksNSec_) ? nb::object(nb::int_(native::GetCurTicksNS())) : nb::borrow(clockTicksNSec_);

    // Every check runs and reports on its own, whatever the earlier ones answered.
    const bool resOK = _Geziner::_IsInstance(res, ResClass(), true);
    const bool clockInt = _Geziner::_IsInstance(clock, IntType(), true);
    const bool clockMin = _Geziner::_CheckMinRange(clock, nb::int_(0), true);
    const bool cyclesInt = _Geziner::_IsInstance(cycles, IntType(), true);
    const bool cyclesMin = _Geziner::_CheckMinRange(cycles, nb::int_(0), true);
    const bool clockFits = FitsInt64(clock, clockInt && clockMin);
    const bool cyclesFit = FitsInt64(cycles, cyclesInt && cyclesMin);
    if (!(resOK && clockInt && clockMin && cyclesInt && cyclesMin && clockFits && cyclesFit)) return std::nullopt;

    nb::object ticks = HelperB(ts, res);
    if (!PyCompare(ticks, nb::int_(-1), Py_GT)) return std::nullopt;  // reported by the conversion
    if (!_Geziner::_CheckMaxRange(ticks, nb::float_(_TIMEOUT_MAX_TICKS()), true)) return std::nullopt;

    return Evaluated{AsInt64(ticks), nb::borrow(ts), nb::cast<Res>(res), AsInt64(cycles), AsInt64(clock)};
}

void _Timeout::Assign(const Evaluated& ev_) {
    nb::handle ts = ev_.timeSpan;
    TimeSpan span;
    if (native::IsBool(ts)) span = ts.ptr() == Py_True;
    else if (native::IsInt(ts)) span = AsInt64(ts);  // at most the tick count: fits
    else if (PyFloat_Check(ts.ptr())) span = PyFloat_AsDouble(ts.ptr());
    else span = native::Utf8Of(native::TextOf(ts));
    cc_ = ev_.cc;
    ns_ = ev_.ns;
    ts_ = std::move(span);
    tsObj_ = nb::borrow(ts);
    tsObjCurrent_ = true;
    ccc_ = std::int64_t{0};
    res_ = ev_.res;
    rns_ = ev_.rns;
}

bool _Timeout::_HasHook(_EAOHook hook_) const {
    return hook_ == _EAOHook::eCleanUp || hook_ == _EAOHook::eToString;
}

void _Timeout::_CleanUp() {
    tsObjCurrent_ = false;
    _ReleasePyRefs({&tsObj_});
    ts_.reset();
    res_.reset();
    cc_.reset();
    ns_.reset();
    rns_.reset();
    ccc_.reset();
}

nb::object _Timeout::_ToString(nb::args args_, nb::kwargs kwargs_) {
    // The hook's own parameters: (tres_=None, bVerbose_=False), by position or keyword.
    const std::size_t n = nb::len(args_);
    if (n > 2) throw nb::type_error("_ToString() takes at most 2 positional arguments");
    nb::object tres = n > 0 ? nb::borrow(args_[0]) : nb::none();
    nb::object verbose = n > 1 ? nb::borrow(args_[1]) : nb::object(nb::bool_(false));
    for (auto [key, value] : kwargs_) {
        std::string name = native::Utf8Of(key);
        if (name == "tres_" && n < 1) tres = nb::borrow(value);
        else if (name == "bVerbose_" && n < 2) verbose = nb::borrow(value);
        else throw nb::type_error(("_ToString() got an unexpected or repeated argument '" + name + "'").c_str());
    }
    return _ToString(tres, native::Truth(verbose));
}

_TimeoutPtr _Timeout::_CreateTimeout(nb::handle timeSpan_, nb::handle cycleTimes_, nb::handle timeoutRes_,
                                     nb::handle clockTicksNSec_, bool createCyclic_) {
    nb::object cycles = OrNone(cycleTimes_);
    const bool oneCycle = PyCompare(cycles, nb::int_(1), Py_EQ);
    if (createCyclic_ && oneCycle) {
        UserError(EC::UE_00032, FormatText(_EGilado::eLogMsg_Timeout_TID_007));
        return nullptr;
    }
    if (!createCyclic_ && !oneCycle) {
        UserError(EC::UE_00033, FormatText(_EGilado::eLogMsg_Timeout_TID_008, cycles));
        return nullptr;
    }

    try {
        auto timeout = std::make_shared<_Timeout>(OrNone(timeSpan_), cycles, OrNone(timeoutRes_), OrNone(clockTicksNSec_));
        if (!timeout->isValid()) {
            timeout->CleanUp();  // already cleaned up by the refusal: does nothing more
            return nullptr;
        }
        return timeout;
    } catch (nb::python_error& e) {
        // Log exceptions of the evaluation's reports and host errors end here; what is no
        // ordinary exception (SystemExit, KeyboardInterrupt) passes.
        if (!e.matches(PyExc_Exception)) throw;
        nb::object xcp = nb::borrow(e.value());
        PrintConstructionFailure(xcp);
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Factories and conversion
// ---------------------------------------------------------------------------------------------

_TimeoutPtr _Timeout::CreateInfiniteTimeout() {
    _TimeoutPtr t = _CreateTimeout(nb::int_(1), nb::int_(1), native::ToPy(Res::eTicksPerNSec), nb::none(), false);
    if (!t) {
        gofeze::_LogImplErrorEC(EC::FE_00001);
        return nullptr;
    }
    t->ts_ = std::int64_t{0};
    t->tsObjCurrent_ = false;
    t->rns_ = 0;
    return t;
}

_TimeoutPtr _Timeout::CreateTimeout(nb::handle timeSpan_, nb::handle timeoutRes_, nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpan_, nb::int_(1), timeoutRes_, clockTicksNSec_);
}
_TimeoutPtr _Timeout::CreateTimeoutMS(nb::handle timeSpanMS_, nb::handle clockTicksNSec_) {
    // The common case, a whole number of milliseconds read now (every task start and join makes
    // some): a plain int within the maximum passes every check of the evaluation, so its values
    // are taken as they are. Anything else takes the evaluation with its reports.
    if (!clockTicksNSec_.is_valid() && timeSpanMS_.is_valid() && PyLong_CheckExact(timeSpanMS_.ptr())) {
        int overflow = 0;
        const long long ms = PyLong_AsLongLongAndOverflow(timeSpanMS_.ptr(), &overflow);
        if (overflow == 0 && ms >= 1 && IsWithinMaximum(static_cast<std::int64_t>(ms), Res::eTicksPerMSec))
            return std::make_shared<_Timeout>(Evaluated{ms * Factor(Res::eTicksPerMSec), nb::borrow(timeSpanMS_),
                                                        Res::eTicksPerMSec, 1, native::GetCurTicksNS()});
        if (ms == -1 && PyErr_Occurred()) PyErr_Clear();  // the evaluation reports it
    }
    return _CreateTimeout(timeSpanMS_, nb::int_(1), native::ToPy(Res::eTicksPerMSec), clockTicksNSec_);
}
_TimeoutPtr _Timeout::CreateTimeoutUS(nb::handle timeSpanUS_, nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpanUS_, nb::int_(1), native::ToPy(Res::eTicksPerUSec), clockTicksNSec_);
}
_TimeoutPtr _Timeout::CreateTimeoutNS(nb::handle timeSpanNS_, nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpanNS_, nb::int_(1), native::ToPy(Res::eTicksPerNSec), clockTicksNSec_);
}
_TimeoutPtr _Timeout::CreateTimeoutSec(nb::handle timeSpanSec_, nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpanSec_, nb::int_(1), native::ToPy(Res::eTicksPerSec), clockTicksNSec_);
}

namespace {
nb::object CyclesOrEndless(nb::handle cycleTimes_) {
    return cycleTimes_.is_valid() ? nb::borrow(cycleTimes_) : nb::object(nb::int_(0));
}
}  // namespace

_TimeoutPtr _Timeout::CreateCyclicTimeout(nb::handle timeSpan_, nb::handle cycleTimes_, nb::handle timeoutRes_,
                                          nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpan_, CyclesOrEndless(cycleTimes_), timeoutRes_, clockTicksNSec_, true);
}
_TimeoutPtr _Timeout::CreateCyclicTimeoutMS(nb::handle timeSpanMS_, nb::handle cycleTimes_, nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpanMS_, CyclesOrEndless(cycleTimes_), native::ToPy(Res::eTicksPerMSec), clockTicksNSec_,
                          true);
}
_TimeoutPtr _Timeout::CreateCyclicTimeoutUS(nb::handle timeSpanUS_, nb::handle cycleTimes_, nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpanUS_, CyclesOrEndless(cycleTimes_), native::ToPy(Res::eTicksPerUSec), clockTicksNSec_,
                          true);
}
_TimeoutPtr _Timeout::CreateCyclicTimeoutNS(nb::handle timeSpanNS_, nb::handle cycleTimes_, nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpanNS_, CyclesOrEndless(cycleTimes_), native::ToPy(Res::eTicksPerNSec), clockTicksNSec_,
                          true);
}
_TimeoutPtr _Timeout::CreateCyclicTimeoutSec(nb::handle timeSpanSec_, nb::handle cycleTimes_,
                                             nb::handle clockTicksNSec_) {
    return _CreateTimeout(timeSpanSec_, CyclesOrEndless(cycleTimes_), native::ToPy(Res::eTicksPerSec), clockTicksNSec_,
                          true);
}

namespace {
_TimeoutPtr ConvertTimeout(const _Timeout& t_, nb::handle typeName_) {
    if (!t_.isValid()) {
        UserError(EC::UE_00029, FormatText(_EGilado::eLogMsg_Timeout_TID_001, typeName_));
        return nullptr;
    }
    if (t_.isInfiniteTimeout()) return _Timeout::CreateInfiniteTimeout();
    // Whole milliseconds; a finite span below one millisecond keeps its nanoseconds instead of
    // turning into a refused span of 0 ms.
    const std::int64_t ms = *t_.toMSec();
    if (ms < 1) return _Timeout::CreateTimeoutNS(nb::int_(*t_.toNSec()));
    return _Timeout::CreateTimeoutMS(nb::int_(ms));
}
}  // namespace

const _Timeout* _Timeout::FromPython(nb::handle obj_) {
    if (!obj_.is_valid() || !nb::isinstance<_Timeout>(obj_) || !nb::inst_ready(obj_)) return nullptr;
    return nb::inst_ptr<_Timeout>(obj_);
}

_TimeoutPtr _Timeout::TimespanToTimeout(const _Timeout& timeSpan_) { return ConvertTimeout(timeSpan_, nb::str("_Timeout")); }

bool _Timeout::IsWithinMaximum(std::int64_t span_, _ETimeoutResolution res_) {
    if (span_ < 0) return false;
    // Exact: the construction compares its whole number of ticks with the maximum.
    const __int128 ticks = static_cast<__int128>(span_) * Factor(res_);
    return ticks <= kInt64Max && static_cast<long double>(ticks) <= static_cast<long double>(_TIMEOUT_MAX_TICKS());
}

bool _Timeout::IsWithinMaximum(double span_, _ETimeoutResolution res_) {
    // The product as the construction computes it (a double); below 2**63, so its ticks fit.
    const double ticks = span_ * static_cast<double>(Factor(res_));
    return span_ >= 0.0 && ticks < 9223372036854775808.0 && ticks <= _TIMEOUT_MAX_TICKS();
}

namespace {
// A positive float of seconds that is no whole number: whole milliseconds when it is a whole
// number of them, else nanoseconds, rounded and at least 1 (the construction takes whole units
// of a resolution only). nullptr for a span beyond the maximum (the caller reports it).
_TimeoutPtr FractionOfSecondsToTimeout(double sec_) {
    const double ns = std::round(sec_ * static_cast<double>(native::TICKS_PER_SECOND));
    if (!_Timeout::IsWithinMaximum(ns, Res::eTicksPerNSec)) return nullptr;
    const std::int64_t n = std::max<std::int64_t>(1, static_cast<std::int64_t>(ns));
    if (n % native::TICKS_PER_MSECOND == 0) return _Timeout::CreateTimeoutMS(nb::int_(n / native::TICKS_PER_MSECOND));
    return _Timeout::CreateTimeoutNS(nb::int_(n));
}
}  // namespace

_TimeoutPtr _Timeout::TimespanToTimeout(nb::handle timeSpan_) {
    nb::object ts = OrNone(timeSpan_);
    if (nb::isinstance<_Timeout>(ts)) {
        const _Timeout* t = FromPython(ts);
        if (t == nullptr) {  // never constructed: nothing to convert, like a cleaned-up one
            UserError(EC::UE_00029, FormatText(_EGilado::eLogMsg_Timeout_TID_001, TypeNameObj(ts)));
            return nullptr;
        }
        return ConvertTimeout(*t, TypeNameObj(ts));
    }
    auto invalid = [&] {
        UserError(EC::UE_00030, FormatText(_EGilado::eLogMsg_Timeout_TID_002, TypeNameObj(ts)));
        return nullptr;
    };
    auto negative = [&] {
        UserError(EC::UE_00031, FormatText(_EGilado::eLogMsg_Timeout_TID_003, TypeNameObj(ts)));
        return nullptr;
    };
    // The value is read as the host's number, never through an operation an int or float
    // subclass may override.
    if (PyFloat_Check(ts.ptr())) {
        const double sec = PyFloat_AsDouble(ts.ptr());
        if (std::isnan(sec)) return invalid();
        if (sec < 0.0) return negative();
        if (sec == 0.0) return CreateInfiniteTimeout();  // 0.0 and -0.0
        if (sec == std::floor(sec)) {
            if (!IsWithinMaximum(sec, Res::eTicksPerSec)) return invalid();
            return CreateTimeoutSec(ts);
        }
        _TimeoutPtr t = FractionOfSecondsToTimeout(sec);
        return t ? t : invalid();
    }
    native::IntRange range = native::IntRange::eWithin;
    const std::optional<std::int64_t> ms = native::IntOf<std::int64_t>(ts, &range);
    if (!ms && range == native::IntRange::eWithin) return invalid();  // no integer at all
    if (range == native::IntRange::eBelow || (ms && *ms < 0)) return negative();
    if (ms && *ms == 0) return CreateInfiniteTimeout();  // 0 and False
    if (!ms || !IsWithinMaximum(*ms, Res::eTicksPerMSec)) return invalid();
    return CreateTimeoutMS(ts);  // the very object: a truth value stays one
}

bool _Timeout::IsTimeout(nb::handle timeout_, bool bThrowx_) {
    nb::object t = OrNone(timeout_);
    if (nb::isinstance<_Timeout>(t)) return true;
    if (bThrowx_) _ReportNotTimeout(_Geziner::_TypeName(t));
    return false;
}

void _Timeout::_ReportNotTimeout(const std::string& typeName_) {
    BadUse(EC::FE_00083, FormatText(_EGilado::eLogMsg_Timeout_TID_004, nb::str("_Timeout"), nb::str(typeName_.c_str())));
}

bool _Timeout::IsFiniteTimeout(nb::handle timeout_, bool bThrowx_) {
    if (!IsTimeout(timeout_, bThrowx_)) return false;
    const _Timeout* t = FromPython(timeout_);
    return t != nullptr && t->isFiniteTimeout();
}

bool _Timeout::IsInfiniteTimeout(nb::handle timeout_, bool bThrowx_) {
    if (!IsTimeout(timeout_, bThrowx_)) return false;
    const _Timeout* t = FromPython(timeout_);
    return t != nullptr && t->isInfiniteTimeout();
}

// ---------------------------------------------------------------------------------------------
// Clone, Reconfigure, SetTimeSpan
// ---------------------------------------------------------------------------------------------

_TimeoutPtr _Timeout::Clone(nb::handle clockTicksNSec_) const {
    if (isInfiniteTimeout()) return CreateInfiniteTimeout();
    nb::object ts = timeSpanObject();
    nb::object res = res_ ? native::ToPy(*res_) : nb::none();
    // A cyclic time-out is copied as a cyclic one.
    return _CreateTimeout(ts, OptToPy(cc_), res, OrNone(clockTicksNSec_), isCyclic());
}

bool _Timeout::Reconfigure(nb::handle timeSpan_, nb::handle cycleTimes_, nb::handle timeoutRes_,
                           nb::handle clockTicksNSec_) {
    if (isInfiniteTimeout()) {
        BadUse(EC::FE_00085, FormatText(_EGilado::eLogMsg_Timeout_TID_006));
        return false;
    }
    nb::object cycles = IsNone(cycleTimes_) ? OptToPy(cc_) : nb::borrow(cycleTimes_);
    nb::object res = IsNone(timeoutRes_) ? (res_ ? native::ToPy(*res_) : nb::none()) : nb::borrow(timeoutRes_);
    std::optional<Evaluated> ev = _EvaluateParams(OrNone(timeSpan_), cycles, res, clockTicksNSec_);
    if (!ev) return false;
    Assign(*ev);
    return true;
}

void _Timeout::SetTimeSpan(nb::handle timeSpan_, nb::handle clockTicksNSec_) {
    // An infinite time-out keeps its span (a new one would make it finite).
    if (isInfiniteTimeout()) {
        BadUse(EC::FE_00084, FormatText(_EGilado::eLogMsg_Timeout_TID_005));
        return;
    }
    nb::object cycles = OptToPy(cc_);
    nb::object res = res_ ? native::ToPy(*res_) : nb::none();
    Reconfigure(timeSpan_, cycles, res, clockTicksNSec_);
}

// ---------------------------------------------------------------------------------------------
// Queries and text forms
// ---------------------------------------------------------------------------------------------

std::optional<std::int64_t> _Timeout::consumedCycleTimes() const {
    if (!ccc_) return std::nullopt;
    return WholePart(*ccc_);
}

std::optional<std::int64_t> _Timeout::remainingCycleTimes() const {
    if (!cc_ || !ccc_) return std::nullopt;
    return *cc_ == 0 ? 0 : *cc_ - WholePart(*ccc_);
}

nb::object _Timeout::consumedCycleTimesObject() const { return CountToPy(ccc_); }

nb::object _Timeout::remainingCycleTimesObject() const {
    if (!cc_ || !ccc_) return nb::none();
    if (*cc_ == 0) return nb::int_(0);
    if (const double* d = std::get_if<double>(&*ccc_)) return nb::float_(static_cast<double>(*cc_) - *d);
    return nb::int_(*cc_ - std::get<std::int64_t>(*ccc_));
}

// The span in a coarser unit is the quotient of a true (floating-point) division, truncated
// toward zero, exactly as the host computes int(ticks / unit).
std::optional<std::int64_t> _Timeout::toMSec() const {
    if (!rns_) return std::nullopt;
    return TruncatedTrueQuotient(*rns_, native::TICKS_PER_MSECOND);
}
std::optional<std::int64_t> _Timeout::toUSec() const {
    if (!rns_) return std::nullopt;
    return TruncatedTrueQuotient(*rns_, native::TICKS_PER_USECOND);
}
std::optional<double> _Timeout::toSec() const {
    if (!rns_) return std::nullopt;
    return static_cast<double>(*rns_) / static_cast<double>(native::TICKS_PER_SECOND);
}

nb::object _Timeout::_ToStringRes(nb::handle eTimeRes_) const {
    if (IsNone(eTimeRes_)) return nb::none();
    long long v = 0;
    if (!native::EnumFromPython(native::InfoOf<Res>(), eTimeRes_, v)) {
        gofeze::_LogImplErrorEC(EC::FE_00002);
        return nb::none();
    }
    if (!rns_) return nb::none();
    nb::object value;
    const char* unit = "";
    switch (static_cast<Res>(v)) {
        case Res::eTicksPerMSec: value = nb::int_(*toMSec()); unit = "ms"; break;
        case Res::eTicksPerUSec: value = nb::int_(*toUSec()); unit = "us"; break;
        case Res::eTicksPerNSec: value = nb::int_(*toNSec()); unit = "ns"; break;
        case Res::eTicksPerSec: value = nb::float_(*toSec()); unit = "s"; break;
    }
    return FormatText(_EGilado::eMisc_Shared_FmtStr_013, value, nb::str(unit));
}

nb::object _Timeout::toString() const { return res_ ? _ToStringRes(native::ToPy(*res_)) : nb::none(); }
nb::object _Timeout::toStringMS() const { return _ToStringRes(native::ToPy(Res::eTicksPerMSec)); }
nb::object _Timeout::toStringUS() const { return _ToStringRes(native::ToPy(Res::eTicksPerUSec)); }
nb::object _Timeout::toStringNS() const { return _ToStringRes(native::ToPy(Res::eTicksPerNSec)); }
nb::object _Timeout::toStringSec() const { return _ToStringRes(native::ToPy(Res::eTicksPerSec)); }

nb::object _Timeout::_ToString(nb::handle tres_, bool bVerbose_) const {
    nb::object tres = IsNone(tres_) ? (res_ ? native::ToPy(*res_) : nb::none()) : nb::borrow(tres_);
    nb::object span = _ToStringRes(tres);
    if (!bVerbose_) return nb::str("_Timeout: (resolution, timeSpan)=({}, {})").format(tres, span);
    if (isInfiniteCyclic())
        return nb::str("_Timeout: (resolution, timeSpan, cycleTimes)=({}, {}, {})").format(tres, span, OptToPy(cc_));
    return nb::str("_Timeout: (resolution, timeSpan, cycleTimes, remainingCycleTimes)=({}, {}, {}, {})")
        .format(tres, span, OptToPy(cc_), remainingCycleTimesObject());
}

int _Timeout::Compare(std::int64_t rhsNS_) const {
    const std::int64_t lhs = rns_.value_or(0);
    return lhs < rhsNS_ ? -1 : (lhs > rhsNS_ ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Expiry, cycles, clock
// ---------------------------------------------------------------------------------------------

std::int64_t _Timeout::_ClockReading(std::optional<std::int64_t> clockTicksNSec_) {
    if (clockTicksNSec_ && *clockTicksNSec_ >= 0) return *clockTicksNSec_;
    return native::GetCurTicksNS();
}

bool _Timeout::IsExpired(std::optional<std::int64_t> clockTicksNSec_) const {
    const std::int64_t reading = _ClockReading(clockTicksNSec_);
    if (!rns_ || !ns_) return true;  // a cleaned-up time-out holds nothing to wait for
    // A reading not later than the start clock counts as expired, and so does every reading of
    // an infinite time-out (span 0): callers rely on exactly this.
    if (reading <= *ns_) return true;
    return reading - *ns_ >= *rns_;
}

void _Timeout::IncrementConsumedCycleTimes() {
    if (!cc_ || !ccc_) return;
    if (double* d = std::get_if<double>(&*ccc_)) {
        if (*cc_ == 0 || *d < static_cast<double>(*cc_)) *d += 1.0;
        return;
    }
    std::int64_t& n = std::get<std::int64_t>(*ccc_);
    if (*cc_ == 0 || n < *cc_) ++n;
}

void _Timeout::ResetConsumedCycleTimes(CycleCount consumedCycleTimes_) {
    if (!cc_) return;
    // Clamped as the host compares: below 0 it becomes 0, above a finite cycle count that count;
    // a floating-point count in between stays what it is.
    const bool isFloat = std::holds_alternative<double>(consumedCycleTimes_);
    const double d = isFloat ? std::get<double>(consumedCycleTimes_) : 0.0;
    const std::int64_t n = isFloat ? 0 : std::get<std::int64_t>(consumedCycleTimes_);
    if (isFloat ? d < 0.0 : n < 0) {
        ccc_ = std::int64_t{0};
    } else if (*cc_ != 0 && (isFloat ? d > static_cast<double>(*cc_) : n > *cc_)) {
        ccc_ = *cc_;
    } else {
        ccc_ = consumedCycleTimes_;
    }
}

std::int64_t _Timeout::UpdateClock(std::optional<std::int64_t> clockTicksNSec_, bool bUpdateTimeSpan_) {
    const std::int64_t reading = _ClockReading(clockTicksNSec_);
    if (!ns_ || !rns_) return 0;
    if (bUpdateTimeSpan_) {
        if (res_ != Res::eTicksPerNSec) {
            gofeze::_LogOEC(true, EC::VFE_00040);
            return 0;
        }
        // The elapsed time comes off the span; a span used up becomes 0 (which reads as
        // infinite), a reading before the start clock lengthens it.
        const __int128 elapsed = static_cast<__int128>(reading) - *ns_;
        tsObjCurrent_ = false;  // the span is no longer the object passed in
        if (std::holds_alternative<double>(*ts_)) {
            double span = std::get<double>(*ts_) - static_cast<double>(elapsed);
            if (span < 0.0) span = 0.0;
            ts_ = span;
            rns_ = span >= static_cast<double>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(span);
        } else {
            __int128 span = static_cast<__int128>(*rns_) - elapsed;
            if (span < 0) span = 0;
            if (span > kInt64Max) span = kInt64Max;
            rns_ = static_cast<std::int64_t>(span);
            ts_ = *rns_;
        }
    }
    ns_ = reading;
    return reading;
}

}  // namespace tarvikrte
