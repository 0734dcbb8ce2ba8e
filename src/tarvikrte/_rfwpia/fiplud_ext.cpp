// Python face of the time utilities.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(fiplud, m) {
    nb::class_<_Fiplud>(m, "_Fiplud")
        .def_static("GetCurTicksNS", &_Fiplud::GetCurTicksNS)
        .def_static("GetCurTimeUS", &_Fiplud::GetCurTimeUS)
        .def_static(
            "GetHash",
            [](nb::handle text_) {
                if (!native::IsStr(text_)) throw nb::type_error("GetHash(): a text is expected");
                return _Fiplud::GetHash(native::Utf8Of(text_));
            },
            native::Arg("text_"))
        .def_ro_static("TICKS_PER_SECOND", &_Fiplud::TICKS_PER_SECOND)
        .def_ro_static("TICKS_PER_MSECOND", &_Fiplud::TICKS_PER_MSECOND)
        .def_ro_static("TICKS_PER_USECOND", &_Fiplud::TICKS_PER_USECOND)
        .def_ro_static("TICKS_PER_NSECOND", &_Fiplud::TICKS_PER_NSECOND);

    nb::class_<_TimeParts>(m, "_TimeParts")
        .def_ro("days", &_TimeParts::days)
        .def_ro("hours", &_TimeParts::hours)
        .def_ro("minutes", &_TimeParts::minutes)
        .def_ro("seconds", &_TimeParts::seconds)
        .def_ro("milliseconds", &_TimeParts::milliseconds)
        .def_ro("microseconds", &_TimeParts::microseconds)
        .def_ro("isNegative", &_TimeParts::negative)
        .def_prop_ro("hasParts", &_TimeParts::hasParts)
        // A span beyond 64 bits of milliseconds is longer (or, negative, shorter) than any parts.
        .def(
            "_Compare",
            [](const _TimeParts& self, native::IntArg ms) {
                if (ms.value) return self._Compare(*ms.value);
                return ms.range == native::IntRange::eAbove ? -1 : 1;
            },
            nb::arg("ms_"))
        .def("ToString", &_TimeParts::ToString)
        .def("__str__", &_TimeParts::ToString)
        .def("__format__", [](const _TimeParts& self, nb::handle spec) {
            return nb::str(self.ToString().c_str()).attr("__format__")(spec);
        });

    nb::class_<_TimeDelta>(m, "_TimeDelta")
        // A span beyond 64 bits of nanoseconds is refused: the delta is made invalid.
        .def(
            "__init__",
            [](_TimeDelta* self, native::IntArg ns) {
                new (self) _TimeDelta(ns.value.value_or(0));
                if (!ns.value) self->CleanUp();
            },
            nb::arg("totalNS_"))
        .def_prop_ro("isValid", &_TimeDelta::isValid)
        .def_prop_ro("totalNS", &_TimeDelta::totalNS)
        .def_prop_ro("totalUS", &_TimeDelta::totalUS)
        .def_prop_ro("totalMS", &_TimeDelta::totalMS)
        .def_prop_ro("totalSEC", &_TimeDelta::totalSEC)
        .def_prop_ro("timeParts", &_TimeDelta::timeParts)
        .def("ToString", &_TimeDelta::ToString)
        .def("__str__", &_TimeDelta::ToString)
        .def("CleanUp", &_TimeDelta::CleanUp);

    nb::class_<_StopWatch>(m, "_StopWatch")
        .def(nb::init<>())
        .def_prop_ro("isValid", &_StopWatch::isValid)
        .def_prop_ro("isStopped", &_StopWatch::isStopped)
        .def("Restart", &_StopWatch::Restart)
        .def("Stop", &_StopWatch::Stop)
        .def_prop_ro("timeDelta", &_StopWatch::timeDelta)
        .def_prop_ro("startTimeTicksUS", &_StopWatch::startTimeTicksUS)
        .def(
            "StopRelative",
            [](_StopWatch& self, std::optional<native::IntArg> us) -> std::optional<_TimeDelta> {
                if (!us) return self.StopRelative();
                // A reading whose nanoseconds no 64-bit integer holds is no reading: none.
                constexpr std::int64_t kMaxUS = std::numeric_limits<std::int64_t>::max() / 1000;
                if (!us->value || *us->value > kMaxUS || *us->value < -kMaxUS) return std::nullopt;
                return self.StopRelative(*us->value);
            },
            nb::arg("usTimeTicksStop_").none() = nb::none())
        .def("ToString", &_StopWatch::ToString)
        .def("CleanUp", &_StopWatch::CleanUp);

    nb::class_<_TimeAlert>(m, "_TimeAlert")
        // Like a negative span, one below 64 bits is none; one above is the longest there is.
        .def(
            "__init__",
            [](_TimeAlert* self, native::IntArg ns) {
                const std::int64_t longest = std::numeric_limits<std::int64_t>::max();
                new (self) _TimeAlert(ns.value ? *ns.value : (ns.range == native::IntRange::eAbove ? longest : 0));
            },
            nb::arg("alertTimespanNS_") = 0)
        .def_prop_ro("alertTimespanNS", &_TimeAlert::alertTimespanNS)
        .def_prop_ro("alertTimespanMS", &_TimeAlert::alertTimespanMS)
        .def_prop_ro("isExpired", &_TimeAlert::isExpired)
        .def("Restart", &_TimeAlert::Restart)
        .def("_CheckAlert", &_TimeAlert::_CheckAlert);

    // A book made from Python is owned by its Python object, so that the cycle collector reaches it.
    native::GcClass<_KpiLogBook>(m, "_KpiLogBook")
        .def(nb::init<>())
        .def_prop_ro("isValid", &_KpiLogBook::isValid)
        .def("AddKPI", &_KpiLogBook::AddKPI, nb::arg("kpiMark_"), nb::arg("usTimeTicksKPI_").none() = nb::none())
        .def("IsAddedKPI", &_KpiLogBook::IsAddedKPI, nb::arg("kpiMark_").none())
        .def("GetKpiTimestamp", &_KpiLogBook::GetKpiTimestamp, nb::arg("kpiMark_").none())
        .def("GetKpiTimeDelta", &_KpiLogBook::GetKpiTimeDelta, nb::arg("laterKpiMark_").none(),
             nb::arg("earlierKpiMark_").none() = nb::none())
        .def("ToString", &_KpiLogBook::ToString)
        .def("CleanUp", &_KpiLogBook::CleanUp)
        .def_static("_CreateStartupKPI", &_KpiLogBook::_CreateStartupKPI, nb::arg("kpiMark_"))
        .def_static("_GetStartupKPI", &_KpiLogBook::_GetStartupKPI);
    nb::module_::import_("atexit").attr("register")(
        nb::cpp_function([] { _KpiLogBook::_ReleaseStartupKPIAtExit(); }, nb::name("_ReleaseStartupKPIAtExit")));
}
