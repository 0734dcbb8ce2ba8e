// Python face of _Timeout and _ETimeoutResolution. Every argument is taken as a Python object so
// that the time-out's own checks (not the binding) decide what is refused.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <limits>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

template <typename T>
nb::object OptToPy(const std::optional<T>& v_) {
    return v_.has_value() ? nb::cast(*v_) : nb::none();
}

// A clock reading from Python: an int of at least 0 is used (beyond the clock's range it is the
// latest reading there is); anything else stands for the clock now.
std::optional<std::int64_t> ClockArg(nb::handle h_) {
    if (!native::IsInt(h_)) return std::nullopt;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(h_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
    if (overflow < 0 || v < 0) return std::nullopt;
    return v;
}

// A consumed-cycle count: an int or a float, clamped by the operation (a float within the range
// stays that float).
_Timeout::CycleCount CountArg(nb::handle h_) {
    if (PyFloat_Check(h_.ptr())) return PyFloat_AsDouble(h_.ptr());
    if (!native::IsInt(h_)) throw nb::type_error("consumedCycleTimes_ must be a number");
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(h_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
    if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

nb::object ResToPy(const _Timeout& t_) { return t_.resolution() ? native::ToPy(*t_.resolution()) : nb::none(); }

// The comparison of two time-outs or of a time-out with a number of nanoseconds, with the host's
// operators. nullopt: not comparable (another type, or a cleaned-up time-out on either side).
std::optional<int> CompareWith(const _Timeout& self_, nb::handle rhs_) {
    const bool isTimeout = nb::isinstance<_Timeout>(rhs_);
    if (!isTimeout && !native::IsInt(rhs_) && !PyFloat_Check(rhs_.ptr())) return std::nullopt;
    if (!self_.isValid()) return std::nullopt;
    nb::object right;
    if (isTimeout) {
        const _Timeout* r = _Timeout::FromPython(rhs_);
        if (r == nullptr || !r->isValid()) return std::nullopt;
        right = nb::int_(*r->toNSec());
    } else {
        right = nb::borrow(rhs_);
    }
    nb::int_ left(*self_.toNSec());
    auto op = [&](int o) {
        int r = PyObject_RichCompareBool(left.ptr(), right.ptr(), o);
        if (r < 0) throw nb::python_error();
        return r == 1;
    };
    if (op(Py_LT)) return -1;
    if (op(Py_GT)) return 1;
    return 0;
}

template <typename Pred>
auto Comparison(Pred pred_, bool otherAnswer_) {
    return [pred_, otherAnswer_](const _Timeout& self_, nb::handle rhs_) {
        std::optional<int> c = CompareWith(self_, rhs_);
        return c ? pred_(*c) : otherAnswer_;
    };
}

}  // namespace

TARVIK_MODULE(ladin, m) {
    // The Python base of _Timeout.
    nb::module_::import_(FIBLIF_MODULE);
    native::BindEnum<_ETimeoutResolution>(m);
    _Timeout::_InitClassConstants();

    // The span stays in place until the time-out goes: only the collector's visit.
    nb::class_<_Timeout, _AbsSlotsObject, _AOTrampoline<_Timeout>> cls(
        m, "_Timeout", nb::type_slots(native::GcSlots<_Timeout, &_Timeout::Traverse>()));
    cls.def(
           "__init__",
           [](nb::handle self_, nb::handle timeSpan_, nb::handle cycleTimes_, nb::handle timeoutRes_,
              nb::handle clockTicksNSec_) {
               _AOInitInstance<_Timeout>(self_, timeSpan_, cycleTimes_, timeoutRes_, clockTicksNSec_);
           },
           Arg("timeSpan_"), Arg("cycleTimes_") = 1, Arg("timeoutRes_") = nb::none(), Arg("clockTicksNSec_") = nb::none())
        // Class-private helpers, under their mangled names
        .def_static(
            "_Timeout__CreateTimeout",
            [](nb::handle ts_, nb::handle cc_, nb::handle res_, nb::handle clock_, Truthy cyclic_) {
                return _Timeout::_CreateTimeout(ts_, cc_, res_, clock_, cyclic_);
            },
            Arg("timeSpan_"), Arg("cycleTimes_"), Arg("timeoutRes_"), Arg("clockTicksNSec_"), Arg("createCyclic_") = false)
        .def_static(
            "_Timeout__EvaluateParams",
            [](nb::handle ts_, nb::handle cc_, nb::handle res_, nb::handle clock_) -> nb::object {
                std::optional<_Timeout::Evaluated> ev = _Timeout::_EvaluateParams(ts_, cc_, res_, clock_);
                if (!ev) return nb::make_tuple(nb::none(), nb::none(), nb::none(), nb::none(), nb::none());
                return nb::make_tuple(ev->rns, ev->timeSpan, ev->res, ev->cc, ev->ns);
            },
            Arg("timeSpan_"), Arg("cycleTimes_"), Arg("timeoutRes_") = nb::none(), Arg("clockTicksNSec_") = nb::none())
        .def_static("GetBaseResolution", &_Timeout::GetBaseResolution)
        // Factories and conversion
        .def_static("CreateInfiniteTimeout", &_Timeout::CreateInfiniteTimeout)
        .def_static(
            "CreateTimeout", [](nb::handle ts_, nb::handle res_, nb::handle clock_) { return _Timeout::CreateTimeout(ts_, res_, clock_); },
            Arg("timeSpan_"), Arg("timeoutRes_") = nb::none(), Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateTimeoutMS", [](nb::handle ts_, nb::handle clock_) { return _Timeout::CreateTimeoutMS(ts_, clock_); },
            Arg("timeSpanMS_"), Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateTimeoutUS", [](nb::handle ts_, nb::handle clock_) { return _Timeout::CreateTimeoutUS(ts_, clock_); },
            Arg("timeSpanUS_"), Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateTimeoutNS", [](nb::handle ts_, nb::handle clock_) { return _Timeout::CreateTimeoutNS(ts_, clock_); },
            Arg("timeSpanNS_"), Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateTimeoutSec", [](nb::handle ts_, nb::handle clock_) { return _Timeout::CreateTimeoutSec(ts_, clock_); },
            Arg("timeSpanSec_"), Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateCyclicTimeout",
            [](nb::handle ts_, nb::handle cc_, nb::handle res_, nb::handle clock_) {
                return _Timeout::CreateCyclicTimeout(ts_, cc_, res_, clock_);
            },
            Arg("timeSpan_"), Arg("cycleTimes_") = 0, Arg("timeoutRes_") = nb::none(), Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateCyclicTimeoutMS",
            [](nb::handle ts_, nb::handle cc_, nb::handle clock_) { return _Timeout::CreateCyclicTimeoutMS(ts_, cc_, clock_); },
            Arg("timeSpanMS_"), Arg("cycleTimes_") = 0, Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateCyclicTimeoutUS",
            [](nb::handle ts_, nb::handle cc_, nb::handle clock_) { return _Timeout::CreateCyclicTimeoutUS(ts_, cc_, clock_); },
            Arg("timeSpanUS_"), Arg("cycleTimes_") = 0, Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateCyclicTimeoutNS",
            [](nb::handle ts_, nb::handle cc_, nb::handle clock_) { return _Timeout::CreateCyclicTimeoutNS(ts_, cc_, clock_); },
            Arg("timeSpanNS_"), Arg("cycleTimes_") = 0, Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "CreateCyclicTimeoutSec",
            [](nb::handle ts_, nb::handle cc_, nb::handle clock_) { return _Timeout::CreateCyclicTimeoutSec(ts_, cc_, clock_); },
            Arg("timeSpanSec_"), Arg("cycleTimes_") = 0, Arg("clockTicksNSec_") = nb::none())
        .def_static(
            "TimespanToTimeout", [](nb::handle ts_) { return _Timeout::TimespanToTimeout(ts_); }, Arg("timeSpan_"))
        .def_static(
            "IsTimeout", [](nb::handle t_, Truthy b_) { return _Timeout::IsTimeout(t_, b_); }, Arg("timeout_"),
            Arg("bThrowx_") = true)
        .def_static(
            "IsFiniteTimeout", [](nb::handle t_, Truthy b_) { return _Timeout::IsFiniteTimeout(t_, b_); },
            Arg("timeout_"), Arg("bThrowx_") = true)
        .def_static(
            "IsInfiniteTimeout", [](nb::handle t_, Truthy b_) { return _Timeout::IsInfiniteTimeout(t_, b_); },
            Arg("timeout_"), Arg("bThrowx_") = true)
        // Instance operations
        .def(
            "Clone", [](const _Timeout& self_, nb::handle clock_) { return self_.Clone(clock_); },
            Arg("clockTicksNSec_") = nb::none())
        .def(
            "Reconfigure",
            [](_Timeout& self_, nb::handle ts_, nb::handle cc_, nb::handle res_, nb::handle clock_) {
                return self_.Reconfigure(ts_, cc_, res_, clock_);
            },
            Arg("timeSpan_"), Arg("cycleTimes_") = nb::none(), Arg("timeoutRes_") = nb::none(),
            Arg("clockTicksNSec_") = nb::none())
        .def(
            "SetTimeSpan", [](_Timeout& self_, nb::handle ts_, nb::handle clock_) { self_.SetTimeSpan(ts_, clock_); },
            Arg("timeSpan_"), Arg("clockTicksNSec_") = nb::none())
        // The object protocol's hooks (CleanUp, ToString and str() come from the base)
        .def("_CleanUp", [](_Timeout& self_) { self_._Timeout::_CleanUp(); })
        .def(
            "_ToString",
            [](const _Timeout& self_, nb::handle tres_, Truthy bVerbose_) {
                return self_._ToString(tres_, bVerbose_);
            },
            Arg("tres_") = nb::none(), Arg("bVerbose_") = false)
        // Properties
        .def_prop_ro("timeSpan", [](const _Timeout& t_) { return t_.timeSpanObject(); })
        .def_prop_ro("resolution", [](const _Timeout& t_) { return ResToPy(t_); })
        .def_prop_ro("clockTicksNS", [](const _Timeout& t_) { return OptToPy(t_.clockTicksNS()); })
        .def_prop_ro("cycleTimes", [](const _Timeout& t_) { return OptToPy(t_.cycleTimes()); })
        .def_prop_ro("consumedCycleTimes", [](const _Timeout& t_) { return t_.consumedCycleTimesObject(); })
        .def_prop_ro("remainingCycleTimes", [](const _Timeout& t_) { return t_.remainingCycleTimesObject(); })
        .def_prop_ro("toMSec", [](const _Timeout& t_) { return OptToPy(t_.toMSec()); })
        .def_prop_ro("toUSec", [](const _Timeout& t_) { return OptToPy(t_.toUSec()); })
        .def_prop_ro("toNSec", [](const _Timeout& t_) { return OptToPy(t_.toNSec()); })
        .def_prop_ro("toSec", [](const _Timeout& t_) { return OptToPy(t_.toSec()); })
        .def_prop_ro("toString", [](const _Timeout& t_) { return t_.toString(); })
        .def_prop_ro("toStringMS", [](const _Timeout& t_) { return t_.toStringMS(); })
        .def_prop_ro("toStringUS", [](const _Timeout& t_) { return t_.toStringUS(); })
        .def_prop_ro("toStringNS", [](const _Timeout& t_) { return t_.toStringNS(); })
        .def_prop_ro("toStringSec", [](const _Timeout& t_) { return t_.toStringSec(); })
        .def_prop_ro("isFiniteTimeout", &_Timeout::isFiniteTimeout)
        .def_prop_ro("isInfiniteTimeout", &_Timeout::isInfiniteTimeout)
        .def_prop_ro("isCyclic", &_Timeout::isCyclic)
        .def_prop_ro("isInfiniteCyclic", &_Timeout::isInfiniteCyclic)
        // Comparison by the span in nanoseconds (numbers count as nanoseconds)
        .def("__eq__", Comparison([](int c) { return c == 0; }, false), Arg("rhs_"))
        .def("__ne__", Comparison([](int c) { return c != 0; }, true), Arg("rhs_"))
        .def("__lt__", Comparison([](int c) { return c == -1; }, false), Arg("rhs_"))
        .def("__le__", Comparison([](int c) { return c == -1 || c == 0; }, false), Arg("rhs_"))
        .def("__gt__", Comparison([](int c) { return c == 1; }, false), Arg("rhs_"))
        .def("__ge__", Comparison([](int c) { return c == 1 || c == 0; }, false), Arg("rhs_"))
        .def(
            "_Timeout__Compare",
            [](const _Timeout& self_, nb::handle rhs_) -> nb::object {
                std::optional<int> c = CompareWith(self_, rhs_);
                return c ? nb::object(nb::int_(*c)) : nb::none();
            },
            Arg("rhs_"))
        .def(
            "_Timeout__ToString", [](const _Timeout& self_, nb::handle res_) { return self_._ToStringRes(res_); },
            Arg("eTimeRes_"))
        // Expiry, cycles, clock
        .def(
            "IsExpired", [](const _Timeout& self_, nb::handle clock_) { return self_.IsExpired(ClockArg(clock_)); },
            Arg("clockTicksNSec_") = nb::none())
        .def(
            "IsNotExpired",
            [](nb::handle self_, nb::handle clock_) { return !Truth(self_.attr("IsExpired")(clock_)); },
            Arg("clockTicksNSec_") = nb::none())
        .def("IncrementConsumedCycleTimes", &_Timeout::IncrementConsumedCycleTimes)
        .def(
            "ResetConsumedCycleTimes",
            [](_Timeout& self_, nb::handle n_) { self_.ResetConsumedCycleTimes(CountArg(n_)); },
            nb::arg("consumedCycleTimes_") = 0)
        .def(
            "UpdateClock",
            [](_Timeout& self_, nb::handle clock_, Truthy bUpdate_) {
                return self_.UpdateClock(ClockArg(clock_), bUpdate_);
            },
            Arg("clockTicksNSec_") = nb::none(), Arg("bUpdateTimeSpan_") = false);

    // Time-outs compare equal by span but have no hash.
    cls.attr("__hash__") = nb::none();
    cls.attr("_Timeout__TIMEOUT_MAX_TICKS") = nb::float_(_Timeout::_TIMEOUT_MAX_TICKS());
    // Compiled when first read: the host's patterns are not imported with the package.
    cls.def_prop_ro_static("_Timeout__cpHexString", [](nb::handle) { return _Timeout::_cpHexString(); });
}
