#pragma once
// _Timeout: the time-out value behind every bounded wait, period and deadline of the runtime.
//
// A time-out holds its span as the caller gave it (value and resolution), the same span in
// nanosecond ticks (which alone decides conversions, comparisons and expiry), a start clock
// from which expiry is measured, and a cycle count (1 one-shot, 0 endless, n > 1 that many
// cycles). A span of 0 ticks is the infinite time-out. Clock readings are those of the runtime's
// one monotonic clock, native::GetCurTicksNS (tarvikrte/_native/clock.hpp).
//
// A _Timeout is an object of the object protocol (_AbsSlotsObject): CleanUp runs its _CleanUp
// hook once, ToString and str() render it through its _ToString hook.
//
// Ownership: other code never constructs a _Timeout itself; it calls the factories or
// TimespanToTimeout, which answer a new time-out (std::shared_ptr, owned by the caller) or
// nullptr after a refusal, and releases it with CleanUp.
//
// Threads: a time-out carries no lock; it belongs to one user at a time (its cycle and clock
// updates are plain read-modify-write steps). Creating, reconfiguring and rendering time-outs
// requires the GIL (the span is evaluated with the host's number semantics and refusals are
// reported); the queries (toNSec, IsExpired, UpdateClock without a report, ...) need none.
//
// Reports: refused values are reported through the logging interface. Bad-use reports may raise
// the log manager's log exception (nanobind::python_error) out of Reconfigure, SetTimeSpan, the
// Is*Timeout checks and the text forms; the factories catch and print it and answer nullptr.
#include <nanobind/nanobind.h>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include "tarvikrte/_native/clock.hpp"
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// The resolution of a span (a plain enumeration: its values are identifiers only).
#define TVK_TIMEOUT_RESOLUTION_MEMBERS(X) \
    X(eTicksPerMSec, 0) X(eTicksPerUSec, 1) X(eTicksPerNSec, 2) X(eTicksPerSec, 3)
TARVIK_DECLARE_ENUM(_ETimeoutResolution, int, Enum, true, TVK_TIMEOUT_RESOLUTION_MEMBERS)

class _Timeout;
using _TimeoutPtr = std::shared_ptr<_Timeout>;

class TARVIK_API _Timeout : public _AbsSlotsObject {
public:
    // Python name of the module that binds the class.
    static constexpr const char* MODULE = "tarvikrte._rfw.fwssys.fwcore.base.ladin";

    // The span as the caller passed it: a host bool or int, a float, or a text.
    using TimeSpan = std::variant<bool, std::int64_t, double, std::string>;
    // A consumed-cycle count: whole, or a floating-point number as the caller set it.
    using CycleCount = std::variant<std::int64_t, double>;

    // The values the parameter evaluation accepted (the span also as the object passed in).
    struct Evaluated {
        std::int64_t rns;
        nb::object timeSpan;
        _ETimeoutResolution res;
        std::int64_t cc;
        std::int64_t ns;
    };

    // Construction with the host's semantics (null handles take the defaults: one cycle,
    // milliseconds, the clock now; None as resolution or clock means the same). A refused value
    // leaves the object cleaned up with every field empty. An exception of a report or of the host's conversion (a not-a-number
    // span) leaves the constructor. Requires the GIL.
    explicit _Timeout(nb::handle timeSpan_, nb::handle cycleTimes_ = nb::handle(), nb::handle timeoutRes_ = nb::handle(),
                      nb::handle clockTicksNSec_ = nb::handle());
    // Construction from values the evaluation would accept as they are (a factory checked them).
    explicit _Timeout(const Evaluated& ev_) { Assign(ev_); }
    ~_Timeout() override;
    _Timeout(const _Timeout&) = delete;
    _Timeout& operator=(const _Timeout&) = delete;

    // -----------------------------------------------------------------------------------------
    // Class constants and private helpers (exposed under their mangled names)
    // -----------------------------------------------------------------------------------------

    // threading.TIMEOUT_MAX seconds in ticks, a floating-point number compared exactly.
    static double _TIMEOUT_MAX_TICKS();
    // The compiled hexadecimal-text pattern, compiled at its first use.
    static nb::object _cpHexString();
    // Reads the maximum from the host; called when the module loads (idempotent).
    static void _InitClassConstants();

    // The parameter evaluation: five checks (all run), then the span conversion and the maximum
    // check. nullopt when anything was refused (after its reports).
    static std::optional<Evaluated> _EvaluateParams(nb::handle timeSpan_, nb::handle cycleTimes_,
                                                    nb::handle timeoutRes_ = nb::handle(),
                                                    nb::handle clockTicksNSec_ = nb::handle());
    // The private factory every creating operation ends in: the cycle rule, then a construction
    // under guard (log exceptions and host errors are printed, never passed on). nullptr when
    // refused.
    static _TimeoutPtr _CreateTimeout(nb::handle timeSpan_, nb::handle cycleTimes_, nb::handle timeoutRes_,
                                      nb::handle clockTicksNSec_, bool createCyclic_ = false);

    static _ETimeoutResolution GetBaseResolution() { return _ETimeoutResolution::eTicksPerNSec; }

    // -----------------------------------------------------------------------------------------
    // Factories and conversion (require the GIL). nullptr after a refusal.
    // -----------------------------------------------------------------------------------------
    static _TimeoutPtr CreateInfiniteTimeout();
    static _TimeoutPtr CreateTimeout(nb::handle timeSpan_, nb::handle timeoutRes_ = nb::handle(),
                                     nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateTimeoutMS(nb::handle timeSpanMS_, nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateTimeoutUS(nb::handle timeSpanUS_, nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateTimeoutNS(nb::handle timeSpanNS_, nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateTimeoutSec(nb::handle timeSpanSec_, nb::handle clockTicksNSec_ = nb::handle());
    // A null `cycleTimes_` means 0 (endless cycles).
    static _TimeoutPtr CreateCyclicTimeout(nb::handle timeSpan_, nb::handle cycleTimes_ = nb::handle(),
                                           nb::handle timeoutRes_ = nb::handle(), nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateCyclicTimeoutMS(nb::handle timeSpanMS_, nb::handle cycleTimes_ = nb::handle(),
                                             nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateCyclicTimeoutUS(nb::handle timeSpanUS_, nb::handle cycleTimes_ = nb::handle(),
                                             nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateCyclicTimeoutNS(nb::handle timeSpanNS_, nb::handle cycleTimes_ = nb::handle(),
                                             nb::handle clockTicksNSec_ = nb::handle());
    static _TimeoutPtr CreateCyclicTimeoutSec(nb::handle timeSpanSec_, nb::handle cycleTimes_ = nb::handle(),
                                              nb::handle clockTicksNSec_ = nb::handle());

    // C++ conveniences: a span given as a C++ number, the clock now.
    template <native::CppNumber T> static _TimeoutPtr CreateTimeoutMS(T span_) { return CreateTimeoutMS(nb::cast(span_)); }
    template <native::CppNumber T> static _TimeoutPtr CreateTimeoutUS(T span_) { return CreateTimeoutUS(nb::cast(span_)); }
    template <native::CppNumber T> static _TimeoutPtr CreateTimeoutNS(T span_) { return CreateTimeoutNS(nb::cast(span_)); }
    template <native::CppNumber T> static _TimeoutPtr CreateTimeoutSec(T span_) { return CreateTimeoutSec(nb::cast(span_)); }

    // A new time-out from a time-out, an int of milliseconds or a float of seconds (0 is the
    // infinite time-out); nullptr after a user error. The value handed in is not changed. A
    // fraction of a second becomes a time-out of whole milliseconds, or else of nanoseconds
    // (rounded, at least 1), so that a span the caller hands in is never refused by the
    // construction; a span that is not a number or longer than the longest wait is the caller's
    // error (UE_00030) too.
    static _TimeoutPtr TimespanToTimeout(nb::handle timeSpan_);
    static _TimeoutPtr TimespanToTimeout(const _Timeout& timeSpan_);
    template <native::CppNumber T>
    static _TimeoutPtr TimespanToTimeout(T timeSpan_) { return TimespanToTimeout(nb::handle(nb::cast(timeSpan_))); }

    // Whether a span of `span_` units of `res_` is within the longest wait a time-out holds
    // (threading.TIMEOUT_MAX, and 64 bits of ticks): the construction refuses a longer one
    // through a fatal report, so a caller that converts a value its own caller handed in asks
    // here first and refuses it as that caller's error. No report; needs the GIL only while the
    // class constants are not read yet.
    static bool IsWithinMaximum(std::int64_t span_, _ETimeoutResolution res_);
    static bool IsWithinMaximum(double span_, _ETimeoutResolution res_);

    // Whether `timeout_` is a _Timeout (cleaned up or not); FE_00083 with `bThrowx_` otherwise.
    static bool IsTimeout(nb::handle timeout_, bool bThrowx_ = true);
    // IsTimeout's report (FE_00083) for a value of the class named `typeName_`.
    static void _ReportNotTimeout(const std::string& typeName_);
    // IsTimeout and a span other than / equal to 0; false for a cleaned-up time-out.
    static bool IsFiniteTimeout(nb::handle timeout_, bool bThrowx_ = true);
    static bool IsInfiniteTimeout(nb::handle timeout_, bool bThrowx_ = true);

    // -----------------------------------------------------------------------------------------
    // Instance operations
    // -----------------------------------------------------------------------------------------

    // A copy (consumed cycles 0, clock start `clockTicksNSec_` or now; a cyclic time-out is
    // copied as a cyclic one); nullptr when refused. Requires the GIL.
    _TimeoutPtr Clone(nb::handle clockTicksNSec_ = nb::handle()) const;
    // New span, cycles, resolution and clock start in place (null handles: the current cycles
    // and resolution, the clock now). False when refused; the fields are then unchanged.
    bool Reconfigure(nb::handle timeSpan_, nb::handle cycleTimes_ = nb::handle(), nb::handle timeoutRes_ = nb::handle(),
                     nb::handle clockTicksNSec_ = nb::handle());
    // Reconfigure with the current cycles and resolution; an infinite time-out is refused
    // (FE_00084) and keeps its span.
    void SetTimeSpan(nb::handle timeSpan_, nb::handle clockTicksNSec_ = nb::handle());

    // The object protocol's hooks: _CleanUp empties every field (CleanUp runs it once);
    // _ToString renders the time-out (positional or keyword `tres_`, `bVerbose_`).
    bool _HasHook(_EAOHook hook_) const override;
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // The time-out held by a Python object, or nullptr when it is no _Timeout or one whose
    // constructor never ran (such an object holds nothing, like a cleaned-up one).
    static const _Timeout* FromPython(nb::handle obj_);

    bool isCleanedUp() const { return _bCleanedUp(); }
    bool isValid() const { return rns_.has_value(); }

    // -----------------------------------------------------------------------------------------
    // Queries (nullopt: cleaned up)
    // -----------------------------------------------------------------------------------------
    const std::optional<TimeSpan>& timeSpan() const { return ts_; }
    // The span as the caller passed it (the very object: an integer-enumeration member or a text
    // of a str subclass stays that object) until a clock update shortens it; None once cleaned
    // up. Requires the GIL.
    nb::object timeSpanObject() const;
    std::optional<_ETimeoutResolution> resolution() const { return res_; }
    std::optional<std::int64_t> clockTicksNS() const { return ns_; }
    std::optional<std::int64_t> cycleTimes() const { return cc_; }
    // The consumed and remaining cycles; for a floating-point count its whole part.
    std::optional<std::int64_t> consumedCycleTimes() const;
    std::optional<std::int64_t> remainingCycleTimes() const;
    // The same as the host sees them (a floating-point count stays one); None once cleaned up.
    nb::object consumedCycleTimesObject() const;
    nb::object remainingCycleTimesObject() const;
    std::optional<std::int64_t> toMSec() const;
    std::optional<std::int64_t> toUSec() const;
    std::optional<std::int64_t> toNSec() const { return rns_; }
    std::optional<double> toSec() const;
    bool isFiniteTimeout() const { return rns_.has_value() && *rns_ > 0; }
    bool isInfiniteTimeout() const { return rns_.has_value() && *rns_ == 0; }
    bool isCyclic() const { return cc_.has_value() && *cc_ != 1; }
    bool isInfiniteCyclic() const { return cc_.has_value() && *cc_ == 0; }

    // The span in `eTimeRes_` with its unit (a str), None for None or a cleaned-up time-out;
    // a value that is no resolution member reports FE_00002 and answers None. Requires the GIL.
    nb::object _ToStringRes(nb::handle eTimeRes_) const;
    nb::object toString() const;
    nb::object toStringMS() const;
    nb::object toStringUS() const;
    nb::object toStringNS() const;
    nb::object toStringSec() const;
    // The text form: "_Timeout: (resolution, timeSpan)=(...)" and its verbose variants.
    nb::object _ToString(nb::handle tres_ = nb::handle(), bool bVerbose_ = false) const;

    // -1, 0 or 1: this span in ticks against `rhsNS_` ticks.
    int Compare(std::int64_t rhsNS_) const;

    // -----------------------------------------------------------------------------------------
    // Expiry, cycles, clock
    // -----------------------------------------------------------------------------------------

    // A reading not later than the start clock counts as expired; an infinite time-out is
    // expired for every reading. A negative reading (or none) stands for the clock now.
    bool IsExpired(std::optional<std::int64_t> clockTicksNSec_ = std::nullopt) const;
    bool IsNotExpired(std::optional<std::int64_t> clockTicksNSec_ = std::nullopt) const {
        return !IsExpired(clockTicksNSec_);
    }
    void IncrementConsumedCycleTimes();
    // Clamped to 0 .. cycleTimes (no upper bound for endless cycles); a floating-point count
    // within that range is kept as it is.
    void ResetConsumedCycleTimes(CycleCount consumedCycleTimes_ = std::int64_t{0});
    // Moves the start clock to the reading (negative or none: now) and answers it; with
    // `bUpdateTimeSpan_` also shortens the span by the time elapsed (down to 0, which makes it
    // infinite). A span that is not in nanoseconds is refused: VFE_00040, answer 0. Requires the
    // GIL only for that report.
    std::int64_t UpdateClock(std::optional<std::int64_t> clockTicksNSec_ = std::nullopt, bool bUpdateTimeSpan_ = false);

    // The reading that stands for `clockTicksNSec_`: the value when it is at least 0, else now.
    static std::int64_t _ClockReading(std::optional<std::int64_t> clockTicksNSec_);

    // The garbage collector's visit of the span object.
    int Traverse(visitproc visit_, void* arg_) const;

private:
    void Assign(const Evaluated& ev_);

    std::optional<std::int64_t> cc_;   // cycle count
    std::optional<std::int64_t> ns_;   // start clock
    std::optional<TimeSpan> ts_;       // span as passed
    nb::object tsObj_;                 // the span object as passed (released with the GIL)
    bool tsObjCurrent_ = false;        // false once a clock update or a clean-up changed the span
    std::optional<_ETimeoutResolution> res_;
    std::optional<CycleCount> ccc_;    // consumed cycles
    std::optional<std::int64_t> rns_;  // span in ticks, 0 infinite
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETimeoutResolution)
