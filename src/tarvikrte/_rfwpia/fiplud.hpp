#pragma once
// Time utilities: the runtime clock in nanosecond ticks, time spans with their parts, the stop
// watch, the time alert and the key-performance log books (named time marks of start-up and shut-down).
//
// Ticks come from the runtime's one monotonic clock. Key-performance marks are wall-clock time
// stamps in microseconds since the epoch, so that time stamps taken elsewhere (the text
// database's first fetch, for example) can be booked under a mark as they are.
//
// Threads: the clock, the stop watch and the spans need no GIL. A book keys its marks by Python
// objects (any hashable object: the marks are enumeration members) and needs the GIL.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include "tarvikrte/_native/clock.hpp"
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/locks.hpp"

namespace tarvikrte {

class TARVIK_API _Fiplud {
public:
    static constexpr std::int64_t TICKS_PER_SECOND = native::TICKS_PER_SECOND;
    static constexpr std::int64_t TICKS_PER_MSECOND = native::TICKS_PER_MSECOND;
    static constexpr std::int64_t TICKS_PER_USECOND = native::TICKS_PER_USECOND;
    static constexpr std::int64_t TICKS_PER_NSECOND = native::TICKS_PER_NSECOND;

    static std::int64_t GetCurTicksNS() { return native::GetCurTicksNS(); }
    // Wall-clock time in microseconds since the epoch.
    static std::int64_t GetCurTimeUS();
    // A non-negative integer hash of a text (its UTF-8 bytes), the same in every process: usable
    // as an owner pass token.
    static std::int64_t GetHash(std::string_view text_);
};

// The parts of a time span: days, hours, minutes, seconds, milliseconds, microseconds. The text
// form is "h:mm:ss.mmm" (with "<d>d " in front for spans of a day or more); a negative span has a
// leading minus sign.
struct TARVIK_API _TimeParts {
    bool negative = false;
    std::int64_t days = 0, hours = 0, minutes = 0, seconds = 0, milliseconds = 0, microseconds = 0;

    static _TimeParts FromNS(std::int64_t ns_);
    std::string ToString() const;
    // Whether the span holds any time at all.
    bool hasParts() const { return TotalUS() != 0; }
    // 1 when the span is longer than `ms_` milliseconds, -1 when shorter, 0 when equal.
    int _Compare(std::int64_t ms_) const;
    // The span in microseconds (negative for a negative span).
    std::int64_t TotalUS() const;
};

// A time span in nanoseconds. After CleanUp it is invalid and its readings are empty.
class TARVIK_API _TimeDelta {
public:
    explicit _TimeDelta(std::int64_t ns_) : ns_(ns_) {}

    bool isValid() const { return valid_; }
    std::optional<std::int64_t> totalNS() const;
    std::optional<double> totalUS() const;
    std::optional<double> totalMS() const;
    std::optional<double> totalSEC() const;
    std::optional<_TimeParts> timeParts() const;
    std::string ToString() const;
    void CleanUp() { valid_ = false; }

private:
    std::int64_t ns_;
    bool valid_ = true;
};

// Measures the time from its start (construction or Restart) to Stop; while running, the span
// reaches up to now. Besides, it takes relative readings: each one spans from the previous relative
// reading (or the start) to its end, which the next one starts from. Not shared between threads by
// its users; its own lock keeps a concurrent Restart and read consistent all the same.
class TARVIK_API _StopWatch {
public:
    _StopWatch();

    bool isValid() const;
    bool isStopped() const;
    void Restart();
    void Stop();
    // The measured span; empty after CleanUp.
    std::optional<_TimeDelta> timeDelta() const;
    // The start in microsecond ticks of the runtime clock; empty after CleanUp.
    std::optional<std::int64_t> startTimeTicksUS() const;
    // The relative reading ending at `usTimeTicksStop_` (microsecond ticks of the runtime clock;
    // nothing: now); empty after CleanUp.
    std::optional<_TimeDelta> StopRelative(std::optional<std::int64_t> usTimeTicksStop_ = std::nullopt);
    std::string ToString() const;
    void CleanUp();

private:
    // Guards every field below. A leaf: nothing is taken under it. Fork-safe: a stop watch may be
    // read in a forked child. GIL: a taker may hold it; the wait releases it.
    mutable native::RecursiveLock m_{native::LockRow::eStopWatch};
    bool valid_ TVK_GUARDED_BY(m_) = true;
    std::int64_t start_ TVK_GUARDED_BY(m_) = 0;
    std::int64_t rel_ TVK_GUARDED_BY(m_) = 0;  // the end of the last relative reading (the start before the first)
    std::optional<std::int64_t> stop_ TVK_GUARDED_BY(m_);
};

// A time alert: a time span in nanoseconds measured from its creation (or its last Restart). The
// runnable engine only tests a run-log alert against this type; the life-cycle guard polls its
// alerts with _CheckAlert, which fires once per span: an expired alert answers true and starts
// its span anew, so a poller that logs on a true answer logs at most once per span.
class TARVIK_API _TimeAlert {
public:
    explicit _TimeAlert(std::int64_t alertTimespanNS_ = 0);
    std::int64_t alertTimespanNS() const { return ns_; }
    std::int64_t alertTimespanMS() const { return ns_ / native::TICKS_PER_MSECOND; }
    // The span has passed since the start.
    bool isExpired() const;
    void Restart();
    // Whether the span has passed; when it has, the span starts anew.
    bool _CheckAlert();

private:
    std::int64_t ns_ = 0;
    std::atomic<std::int64_t> start_{0};
};

// A book of key-performance marks: each mark is recorded once with its time stamp (a later
// AddKPI of the same mark replaces the time). The start-up book is one per process, opened by
// _CreateStartupKPI and answered by _GetStartupKPI while it is valid.
class TARVIK_API _KpiLogBook {
public:
    _KpiLogBook();
    ~_KpiLogBook();

    bool isValid() const;
    // Records `kpiMark_` with the time stamp `usTimeTicksKPI_` (microseconds since the epoch) or
    // the time of the call; answers whether it was recorded (false once cleaned up or for an
    // unhashable mark or a time stamp that is not an integer).
    bool AddKPI(nb::handle kpiMark_, nb::handle usTimeTicksKPI_ = nb::none());
    bool IsAddedKPI(nb::handle kpiMark_) const;
    // The time stamp of a mark, empty when it is not recorded.
    std::optional<std::int64_t> GetKpiTimestamp(nb::handle kpiMark_) const;
    // The span from `earlierKpiMark_` to `laterKpiMark_`; without the earlier mark, from the
    // book's start: the earliest moment it holds, its opening or a mark recorded with an earlier
    // time stamp of its own (the text database's creation, which comes before the start request),
    // so that such a span is never negative. Empty when a mark is missing or the book is cleaned up.
    std::optional<_TimeDelta> GetKpiTimeDelta(nb::handle laterKpiMark_, nb::handle earlierKpiMark_ = nb::none()) const;
    std::string ToString() const;
    void CleanUp();

    // Opens a new start-up book with its first mark; a book opened before is cleaned up.
    static std::shared_ptr<_KpiLogBook> _CreateStartupKPI(nb::handle kpiMark_);
    // The start-up book while it is valid, else empty.
    static std::shared_ptr<_KpiLogBook> _GetStartupKPI();
    // Lets go of the start-up book and its marks while the interpreter still runs (the module
    // face registers it with the host's atexit): the book itself outlives the interpreter.
    static void _ReleaseStartupKPIAtExit();

    // For the host's cycle collector: the marks are objects of the application.
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(marks_.ptr());
        return 0;
    }
    void _GcClear() { native::GcDrop(marks_); }

private:
    nb::object Marks() const;
    // The earliest moment the book holds: its opening or its earliest mark.
    std::int64_t StartUS(nb::handle marks_) const;

    const std::int64_t openedUS_;
    nb::object marks_;  // dict mark -> time stamp; none once cleaned up; needs the GIL
};

}  // namespace tarvikrte
