#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"

#include <nanobind/stl/optional.h>
#include <atomic>
#include <cmath>
#include "tarvikrte/_native/arena.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// The installed monitor run pause in ms; 0 while none is installed.
std::atomic<long long> g_runPause{0};

bool Report(_EFwErrorCode code_) {
    kafura::_LogOEC(true, code_);
    return false;
}

bool IsBoolOrNone(nb::handle v_) { return IsNone(v_) || native::IsBool(v_); }

bool IsTimeValue(nb::handle v_) {
    return IsNone(v_) || native::IsInt(v_) || PyFloat_Check(v_.ptr()) || nb::isinstance<_Timeout>(v_);
}

// The time-out of a time value: seconds as a floating-point number are taken in whole milliseconds
// (0.5 is 500 ms), so that a fraction of a second is a period like any other; what is not a
// positive number of milliseconds goes to the conversion as it is. nullptr after the conversion's
// own report.
_TimeoutPtr ToTimeout(nb::handle v_) {
    if (PyFloat_Check(v_.ptr())) {
        const double sec = PyFloat_AsDouble(v_.ptr());
        const double ms = std::floor(sec * 1000.0);
        if (std::isfinite(ms) && ms >= 1.0 && ms < 9.0e18) return _Timeout::TimespanToTimeout(nb::int_(static_cast<long long>(ms)));
    }
    return _Timeout::TimespanToTimeout(v_);
}

// A converted time value: its whole milliseconds and whether it was the infinite time-out; nothing
// when the conversion refused it. The temporary time-out is cleaned up at once.
struct Span {
    long long ms;
    bool infinite;
};
std::optional<Span> Convert(nb::handle v_) {
    // The usual value, a plain int of milliseconds within the longest wait, is a time-out of that
    // many whole milliseconds: its span is known without making and cleaning up the time-out.
    if (v_.is_valid() && PyLong_CheckExact(v_.ptr())) {
        int overflow = 0;
        const long long ms = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
        const bool within = _Timeout::IsWithinMaximum(static_cast<std::int64_t>(ms), _ETimeoutResolution::eTicksPerMSec);
        if (overflow == 0 && ms >= 1 && within) return Span{ms, false};
        if (ms == -1 && PyErr_Occurred()) PyErr_Clear();  // the conversion below reports it
    }
    _TimeoutPtr t = ToTimeout(v_);
    if (!t) return std::nullopt;
    Span s{t->toMSec().value_or(0), t->isInfiniteTimeout()};
    t->CleanUp();
    return s;
}

nb::object Ms(long long v_) { return nb::int_(v_); }

}  // namespace

_Kedriz::_Kedriz(const Args& args_) {
    if (!Construct(args_)) bR_.reset();
}

_Kedriz::~_Kedriz() {
    if (a_) _ReleaseOwnPyRefs({&*a_});
    if (k_) _ReleaseOwnPyRefs({&*k_});
}

_Kedriz* _Kedriz::FromPython(nb::handle obj_) {
    return native::NativeOf<_Kedriz>(obj_);
}

bool _Kedriz::Construct(const Args& args_) {
    a_.reset();
    k_.reset();
    un_.reset();
    const std::string name = args_.uniqueName_ && !args_.uniqueName_->empty() ? *args_.uniqueName_ : args_.className_;

    // The copy form; a source that cannot be copied is reported and the card built anew.
    if (args_.cloneByCard_ != nullptr || args_.bCloneByNoCard_) {
        _Kedriz* src = args_.cloneByCard_;
        if (src == nullptr) Report(_EFwErrorCode::VFE_00187);
        else if (!src->isValid()) Report(_EFwErrorCode::VFE_00188);
        else return CopyFrom(*src);
    }

    nb::object run = OrNone(args_.runPhaseFreqMS_);
    nb::object proc = OrNone(args_.runPhaseMPTMS_);
    nb::object cease = OrNone(args_.cceaseFreqMS_);
    if (args_.bLcMonitor_) {
        const long long pause = g_runPause.load();
        if (pause <= 0) return Report(_EFwErrorCode::VFE_00189);
        if (run.is_none()) run = Ms(pause);
        if (proc.is_none()) proc = Ms(LC_MONITOR_CYCLIC_MAX_PROC_TIMESPAN_MS);
        if (cease.is_none()) cease = Ms(DEFAULT_CEASE_CYCLE_TIMESPAN_MS);
    } else if (args_.xtPrfExt_) {
        if (run.is_none()) run = nb::cast(args_.xtPrfExt_->runPhaseFrequencyMS());
        if (proc.is_none()) proc = nb::cast(args_.xtPrfExt_->runPhaseMaxProcessingTimeMS());
    }
    if (!IsBoolOrNone(args_.bStrictTiming_) || !IsBoolOrNone(args_.bFRPermission_))
        return Report(_EFwErrorCode::VFE_00190);
    if (!IsTimeValue(run) || !IsTimeValue(proc) || !IsTimeValue(cease)) return Report(_EFwErrorCode::VFE_00191);

    un_ = name;
    if (run.is_none()) {
        rf_ = DEFAULT_CYCLIC_RUN_PAUSE_TIMESPAN_MS;
    } else {
        std::optional<Span> s = Convert(run);
        if (!s) return Report(_EFwErrorCode::VFE_00192);
        rf_ = s->ms;  // an infinite time-out is a run phase of a single cycle
    }
    if (proc.is_none()) {
        mp_ = rf_;
    } else {
        std::optional<Span> s = Convert(proc);
        if (!s || s->infinite) return Report(_EFwErrorCode::VFE_00193);
        mp_ = s->ms;
    }
    if (cease.is_none()) {
        cf_ = DEFAULT_CEASE_CYCLE_TIMESPAN_MS;
    } else {
        std::optional<Span> s = Convert(cease);
        if (!s || s->infinite) return Report(_EFwErrorCode::VFE_00194);
        cf_ = s->ms;
    }
    bS_ = IsNone(args_.bStrictTiming_) ? bDEFAULT_STRICT_TIMING : args_.bStrictTiming_.is(Py_True);
    bP_ = IsNone(args_.bFRPermission_) ? bDEFAULT_LC_FAILURE_REPORT_PERMISSION : args_.bFRPermission_.is(Py_True);
    RecalculateRevisedAttributes();
    bR_ = g_runPause.load() <= 0;
    return true;
}

bool _Kedriz::CopyFrom(_Kedriz& src_) {
    src_.CheckForReCalculation();
    a_ = src_.a_;
    k_ = src_.k_;  // the same mapping: a copy shares its keyword arguments
    bP_ = src_.bP_;
    bR_ = src_.bR_;
    bS_ = src_.bS_;
    cf_ = src_.cf_;
    rf_ = src_.rf_;
    mp_ = src_.mp_;
    un_ = src_.un_;
    rmp2_ = src_.rmp2_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Revised processing time
// ---------------------------------------------------------------------------------------------

long long _Kedriz::_GetDeviatedTimespan(long long timespan_) {
    if (timespan_ <= 0) return 0;
    long long dev = timespan_ * PROC_TIMESPAN_DEVIATION_FACTOR / 100;
    if (dev < PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD) dev = PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD;
    return timespan_ + dev;
}

long long _Kedriz::GetLcMonCyclicRunPauseTimespanMS() {
    const long long pause = g_runPause.load();
    return pause > 0 ? pause : DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS;
}

void _Kedriz::RecalculateRevisedAttributes() {
    const long long mp = mp_.value_or(0);
    if (mp <= 0) {
        rmp2_ = 0;
        return;
    }
    const long long pause = GetLcMonCyclicRunPauseTimespanMS();
    long long counted = mp;
    if (mp - PROC_TIMESPAN_DEVIATION_MIN_THRESHOLD <= pause) {
        // The processing time of the whole run cycles that fit into one monitor cycle; a cycle just
        // above the pause (within the tolerance) counts once, never as none.
        const long long cycles = pause / mp;
        counted = mp * (cycles < 1 ? 1 : cycles);
    }
    rmp2_ = _GetDeviatedTimespan(counted);
}

void _Kedriz::CheckForReCalculation() {
    if (!isValid() || !*bR_) return;
    const long long pause = g_runPause.load();
    if (pause <= 0) return;
    bR_ = false;
    if (pause != DEFAULT_LC_MONITOR_CYCLIC_RUN_PAUSE_TIMESPAN_MS) RecalculateRevisedAttributes();
}

std::optional<long long> _Kedriz::_revisedPerLcMonCycleTotalProcTimespanMS() const {
    if (!isValid() || !rmp2_ || !rf_) return std::nullopt;
    return *rmp2_ + *rf_;
}

// ---------------------------------------------------------------------------------------------
// Settable values
// ---------------------------------------------------------------------------------------------

void _Kedriz::setLcFailureReportPermissionEnabled(bool bEnabled_) {
    if (!isValid()) return;
    bP_ = bEnabled_;
}

nb::tuple _Kedriz::args() {
    if (!a_) a_ = nb::tuple();
    return *a_;
}

nb::dict _Kedriz::kwargs() {
    if (!k_) k_ = nb::dict();
    return *k_;
}

void _Kedriz::setRunPhaseFreqMS(nb::handle timespanMS_) {
    if (!isValid()) return;
    std::optional<Span> s = Convert(timespanMS_);
    if (!s) return;
    rf_ = s->ms;
    RecalculateRevisedAttributes();
}

void _Kedriz::setRunPhaseMaxProcTimeMS(nb::handle timespanMS_) {
    if (!isValid()) return;
    std::optional<Span> s = Convert(timespanMS_);
    if (!s) return;
    // A card never reaches a processing time its constructor refuses.
    if (s->infinite) {
        Report(_EFwErrorCode::VFE_00193);
        return;
    }
    mp_ = s->ms;
    RecalculateRevisedAttributes();
}

void _Kedriz::setCyclicCeaseTimespanMS(nb::handle timespanMS_) {
    if (!isValid()) return;
    std::optional<Span> s = Convert(timespanMS_);
    if (!s) return;
    cf_ = s->ms;
    RecalculateRevisedAttributes();
}

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

void _Kedriz::_SetStartArgs(nb::args args_, nb::kwargs kwargs_) {
    a_ = nb::tuple(args_);
    k_ = nb::dict(kwargs_);  // a copy: the caller's mapping stays the caller's
}

void _Kedriz::_UpdateUniqueName(const std::optional<std::string>& uniqueName_) {
    if (!isValid()) return;
    if (uniqueName_ && !uniqueName_->empty()) un_ = uniqueName_;
    if (*bR_) CheckForReCalculation();
}

nb::object _Kedriz::_ClonePy() {
    Args a;
    a.cloneByCard_ = this;
    nb::object copy = _NewInstance<_Kedriz>(a);
    _Kedriz* card = nb::inst_ptr<_Kedriz>(copy);
    if (card->isValid()) return copy;
    card->CleanUp();
    return nb::none();
}

_KedrizPtr _Kedriz::_Clone(bool bPrint_, native::SharedArena* arena_) {
    (void)bPrint_;
    if (!isValid()) return nullptr;
    Args a;
    a.cloneByCard_ = this;
    auto copy = native::MakeShared<_Kedriz>(arena_, a);
    if (!copy->isValid()) {
        copy->CleanUp();
        return nullptr;
    }
    return copy;
}

nb::object _Kedriz::_ToString(nb::args, nb::kwargs) { return native::Str(_CommonDefines::_STR_EMPTY); }

void _Kedriz::ClearFields() {
    a_.reset();
    k_.reset();
    bR_.reset();
    un_.reset();
    bS_.reset();
    rf_.reset();
    cf_.reset();
    mp_.reset();
    bP_.reset();
    rmp2_.reset();
}

void _Kedriz::_CleanUp() {
    if (!isValid()) return;
    ClearFields();
}

int _Kedriz::_GcTraverse(visitproc visit, void* arg) const {
    if (a_) Py_VISIT(a_->ptr());
    if (k_) Py_VISIT(k_->ptr());
    return 0;
}

void _Kedriz::_GcClear() {
    // Let go as Py_CLEAR does: the fields are empty before the objects may be freed.
    std::optional<nb::tuple> a = std::move(a_);
    std::optional<nb::dict> k = std::move(k_);
    a_.reset();
    k_.reset();
}

// ---------------------------------------------------------------------------------------------
// Class level
// ---------------------------------------------------------------------------------------------

std::optional<long long> _Kedriz::_GetLcMonitorCyclicRunPauseTimespanMS() {
    const long long pause = g_runPause.load();
    if (pause <= 0) return std::nullopt;
    return pause;
}

bool _Kedriz::_ClsDepInjection(_EDepInjCmd dinjCmd_, std::optional<long long> runPauseTimespanMS_) {
    // A child forked while a run exists forgets the run's pause (locks.hpp).
    native::AtForkChildOfRun([] { g_runPause.store(0); });
    if (_DepInj::isDeInject(dinjCmd_)) {
        g_runPause.store(0);
        return true;
    }
    // An installed pause stays: the monitor's cards rest on it until it is removed.
    if (g_runPause.load() > 0) return false;
    if (!runPauseTimespanMS_ || *runPauseTimespanMS_ <= 0) return false;
    long long none = 0;
    return g_runPause.compare_exchange_strong(none, *runPauseTimespanMS_);
}

}  // namespace tarvikrte
