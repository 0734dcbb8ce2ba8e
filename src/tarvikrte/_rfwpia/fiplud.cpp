#include "tarvikrte/_rfwpia/fiplud.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte {

std::int64_t _TimeParts::TotalUS() const {
    const std::int64_t us =
        ((((days * 24 + hours) * 60 + minutes) * 60 + seconds) * 1000 + milliseconds) * 1000 + microseconds;
    return negative ? -us : us;
}

int _TimeParts::_Compare(std::int64_t ms_) const {
    // In 128 bits: the microseconds of a span near the end of 64 bits of milliseconds do not fit.
    const __int128 us = TotalUS(), other = static_cast<__int128>(ms_) * 1000;
    return us > other ? 1 : (us < other ? -1 : 0);
}

std::int64_t _Fiplud::GetCurTimeUS() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t _Fiplud::GetHash(std::string_view text_) {
    std::uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
    for (unsigned char c : text_) {
        h ^= c;
        h *= 0x100000001B3ULL;
    }
    return static_cast<std::int64_t>(h & 0x7FFFFFFFFFFFFFFFULL);
}

// ---------------------------------------------------------------------------------------------
// _TimeParts, _TimeDelta
// ---------------------------------------------------------------------------------------------

_TimeParts _TimeParts::FromNS(std::int64_t ns_) {
    _TimeParts tp;
    tp.negative = ns_ < 0;
    // The magnitude, computed without overflow for the most negative value.
    std::uint64_t v = tp.negative ? std::uint64_t(0) - static_cast<std::uint64_t>(ns_) : static_cast<std::uint64_t>(ns_);
    std::uint64_t us = v / 1000;
    tp.microseconds = static_cast<std::int64_t>(us % 1000);
    std::uint64_t ms = us / 1000;
    tp.milliseconds = static_cast<std::int64_t>(ms % 1000);
    std::uint64_t s = ms / 1000;
    tp.seconds = static_cast<std::int64_t>(s % 60);
    std::uint64_t m = s / 60;
    tp.minutes = static_cast<std::int64_t>(m % 60);
    std::uint64_t h = m / 60;
    tp.hours = static_cast<std::int64_t>(h % 24);
    tp.days = static_cast<std::int64_t>(h / 24);
    return tp;
}

std::string _TimeParts::ToString() const {
    char buf[96];
    if (days > 0)
        std::snprintf(buf, sizeof buf, "%s%lldd %lld:%02lld:%02lld.%03lld", negative ? "-" : "", (long long)days,
                      (long long)hours, (long long)minutes, (long long)seconds, (long long)milliseconds);
    else
        std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld.%03lld", negative ? "-" : "", (long long)hours,
                      (long long)minutes, (long long)seconds, (long long)milliseconds);
    return buf;
}

std::optional<std::int64_t> _TimeDelta::totalNS() const {
    if (!valid_) return std::nullopt;
    return ns_;
}
std::optional<double> _TimeDelta::totalUS() const {
    if (!valid_) return std::nullopt;
    return static_cast<double>(ns_) / static_cast<double>(_Fiplud::TICKS_PER_USECOND);
}
std::optional<double> _TimeDelta::totalMS() const {
    if (!valid_) return std::nullopt;
    return static_cast<double>(ns_) / static_cast<double>(_Fiplud::TICKS_PER_MSECOND);
}
std::optional<double> _TimeDelta::totalSEC() const {
    if (!valid_) return std::nullopt;
    return static_cast<double>(ns_) / static_cast<double>(_Fiplud::TICKS_PER_SECOND);
}
std::optional<_TimeParts> _TimeDelta::timeParts() const {
    if (!valid_) return std::nullopt;
    return _TimeParts::FromNS(ns_);
}
std::string _TimeDelta::ToString() const { return valid_ ? _TimeParts::FromNS(ns_).ToString() : std::string(); }

// ---------------------------------------------------------------------------------------------
// _StopWatch
// ---------------------------------------------------------------------------------------------

_StopWatch::_StopWatch() : start_(_Fiplud::GetCurTicksNS()), rel_(start_) {}

bool _StopWatch::isValid() const {
    native::Hold g(m_);
    return valid_;
}
bool _StopWatch::isStopped() const {
    native::Hold g(m_);
    return valid_ && stop_.has_value();
}
void _StopWatch::Restart() {
    native::Hold g(m_);
    if (!valid_) return;
    start_ = rel_ = _Fiplud::GetCurTicksNS();
    stop_.reset();
}
void _StopWatch::Stop() {
    native::Hold g(m_);
    if (!valid_) return;
    stop_ = _Fiplud::GetCurTicksNS();
}
std::optional<_TimeDelta> _StopWatch::timeDelta() const {
    native::Hold g(m_);
    if (!valid_) return std::nullopt;
    std::int64_t end = stop_ ? *stop_ : _Fiplud::GetCurTicksNS();
    return _TimeDelta(end - start_);
}
std::optional<std::int64_t> _StopWatch::startTimeTicksUS() const {
    native::Hold g(m_);
    if (!valid_) return std::nullopt;
    return start_ / _Fiplud::TICKS_PER_USECOND;
}
std::optional<_TimeDelta> _StopWatch::StopRelative(std::optional<std::int64_t> usTimeTicksStop_) {
    native::Hold g(m_);
    if (!valid_) return std::nullopt;
    const std::int64_t end = usTimeTicksStop_ ? *usTimeTicksStop_ * _Fiplud::TICKS_PER_USECOND : _Fiplud::GetCurTicksNS();
    const std::int64_t span = end - rel_;
    rel_ = end;
    return _TimeDelta(span);
}
std::string _StopWatch::ToString() const {
    auto td = timeDelta();
    return td ? td->ToString() : std::string();
}
void _StopWatch::CleanUp() {
    native::Hold g(m_);
    valid_ = false;
    stop_.reset();
}

// ---------------------------------------------------------------------------------------------
// _KpiLogBook
// ---------------------------------------------------------------------------------------------

namespace {
// Guards the start-up log book `g_startupBook`. A leaf. GIL: a taker may hold it; the wait releases
// it.
constinit native::Lasting<native::RecursiveLock> g_startupMtxHome{native::LockRow::eStartupBook};  // never destroyed: see hold.hpp
native::RecursiveLock& g_startupMtx = g_startupMtxHome.value;
// Never destroyed either: the book's release needs the GIL, and a process may end by the exit of
// its last thread without the interpreter's finalisation (a child forked from a thread other than
// the main one, whose forking thread ends), when a static destructor can no longer take it.
constinit native::Lasting<std::shared_ptr<_KpiLogBook>> g_startupBookHome;
std::shared_ptr<_KpiLogBook>& g_startupBook TVK_GUARDED_BY(g_startupMtx) = g_startupBookHome.value;
}  // namespace

_KpiLogBook::_KpiLogBook() : openedUS_(_Fiplud::GetCurTimeUS()), marks_(nb::dict()) {}

_KpiLogBook::~_KpiLogBook() {
    // The marks are Python objects: released with the GIL, never after finalisation began.
    if (marks_.is_valid() && native::PythonUsable()) {
        native::GilAcquire gil;
        marks_.reset();
    } else {
        marks_.release();
    }
}

// The marks are only touched with the GIL held, never under a C++ lock: hashing and comparing a
// mark may run Python code, which lets other threads run. Each operation takes its own reference
// to the dictionary first, so a concurrent CleanUp cannot free it under the operation.
namespace {
// A mark that cannot be hashed or found is no KPI; but hashing a mark may run Python code, where a
// Ctrl-C of the main thread can land: the keypress is handed back to the host as a fresh interrupt
// instead of being cleared with the failed look-up.
void ClearFailedLookUp() {
    const bool bInterrupt = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
    PyErr_Clear();
    if (bInterrupt) PyErr_SetInterrupt();
}
}  // namespace

nb::object _KpiLogBook::Marks() const {
    nb::object d = marks_;
    return d.is_valid() ? d : nb::none();
}

bool _KpiLogBook::isValid() const { return !Marks().is_none(); }

bool _KpiLogBook::AddKPI(nb::handle kpiMark_, nb::handle usTimeTicksKPI_) {
    std::int64_t ts = 0;
    if (usTimeTicksKPI_.is_valid() && !usTimeTicksKPI_.is_none()) {
        if (native::IsBool(usTimeTicksKPI_)) return false;
        std::optional<std::int64_t> given = native::IntOf<std::int64_t>(usTimeTicksKPI_);
        if (!given) return false;  // no integer, or none of 64 bits: no time stamp
        ts = *given;
    } else {
        ts = _Fiplud::GetCurTimeUS();
    }
    if (PyObject_Hash(kpiMark_.ptr()) == -1) {
        ClearFailedLookUp();
        return false;
    }
    nb::object d = Marks();
    if (d.is_none()) return false;
    nb::borrow<nb::dict>(d)[kpiMark_] = nb::int_(ts);
    return true;
}

std::optional<std::int64_t> _KpiLogBook::GetKpiTimestamp(nb::handle kpiMark_) const {
    if (!kpiMark_.is_valid() || PyObject_Hash(kpiMark_.ptr()) == -1) {
        ClearFailedLookUp();
        return std::nullopt;
    }
    nb::object d = Marks();
    if (d.is_none()) return std::nullopt;
    PyObject* v = PyDict_GetItemWithError(d.ptr(), kpiMark_.ptr());  // borrowed
    if (v == nullptr) {
        ClearFailedLookUp();
        return std::nullopt;
    }
    return native::IntOf<std::int64_t>(nb::handle(v));
}

bool _KpiLogBook::IsAddedKPI(nb::handle kpiMark_) const { return GetKpiTimestamp(kpiMark_).has_value(); }

std::optional<_TimeDelta> _KpiLogBook::GetKpiTimeDelta(nb::handle laterKpiMark_, nb::handle earlierKpiMark_) const {
    auto later = GetKpiTimestamp(laterKpiMark_);
    if (!later) return std::nullopt;
    std::int64_t earlier = 0;
    if (earlierKpiMark_.is_valid() && !earlierKpiMark_.is_none()) {
        auto e = GetKpiTimestamp(earlierKpiMark_);
        if (!e) return std::nullopt;
        earlier = *e;
    } else {
        earlier = StartUS(Marks());
    }
    return _TimeDelta((*later - earlier) * _Fiplud::TICKS_PER_USECOND);
}

std::int64_t _KpiLogBook::StartUS(nb::handle marks_) const {
    std::int64_t start = openedUS_;
    if (marks_.is_none()) return start;
    PyObject* stamp = nullptr;  // borrowed
    for (Py_ssize_t pos = 0; PyDict_Next(marks_.ptr(), &pos, nullptr, &stamp);)
        if (std::optional<std::int64_t> us = native::IntOf<std::int64_t>(nb::handle(stamp))) start = std::min(start, *us);
    return start;
}

std::string _KpiLogBook::ToString() const {
    nb::object d = Marks();
    if (d.is_none()) return std::string();
    return "KPI log book (" + std::to_string(PyDict_Size(d.ptr())) + " marks)";
}

void _KpiLogBook::CleanUp() {
    nb::object old = std::move(marks_);
    marks_ = nb::none();
    // `old` is released here, after the field no longer refers to it.
}

std::shared_ptr<_KpiLogBook> _KpiLogBook::_CreateStartupKPI(nb::handle kpiMark_) {
    auto book = std::make_shared<_KpiLogBook>();
    book->AddKPI(kpiMark_);
    std::shared_ptr<_KpiLogBook> previous;
    {
        native::Hold g(g_startupMtx);
        previous = std::exchange(g_startupBook, book);
    }
    if (previous && previous != book) previous->CleanUp();
    return book;
}

void _KpiLogBook::_ReleaseStartupKPIAtExit() {
    std::shared_ptr<_KpiLogBook> book;
    {
        native::Hold g(g_startupMtx);
        book = std::move(g_startupBook);
        g_startupBook.reset();
    }
    if (book) book->CleanUp();
}

std::shared_ptr<_KpiLogBook> _KpiLogBook::_GetStartupKPI() {
    std::shared_ptr<_KpiLogBook> book;
    {
        native::Hold g(g_startupMtx);
        book = g_startupBook;
    }
    if (book && !book->isValid()) return nullptr;
    return book;
}

_TimeAlert::_TimeAlert(std::int64_t alertTimespanNS_) : ns_(alertTimespanNS_ > 0 ? alertTimespanNS_ : 0) { Restart(); }

bool _TimeAlert::isExpired() const {
    return native::GetCurTicksNS() - start_.load(std::memory_order_acquire) >= ns_;
}

void _TimeAlert::Restart() { start_.store(native::GetCurTicksNS(), std::memory_order_release); }

bool _TimeAlert::_CheckAlert() {
    const std::int64_t now = native::GetCurTicksNS();
    std::int64_t start = start_.load(std::memory_order_acquire);
    // Only one of several concurrent pollers sees the span pass.
    while (now - start >= ns_)
        if (start_.compare_exchange_weak(start, now, std::memory_order_acq_rel)) return true;
    return false;
}

}  // namespace tarvikrte
