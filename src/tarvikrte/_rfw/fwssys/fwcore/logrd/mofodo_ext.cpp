// Python face of the log sinks.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/trampoline.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/mofodo.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// A sink written in Python replaces the write hook and the clean-up; Flush then reaches them.
struct PyLogSinkBase : _LogSinkBase {
    NB_TRAMPOLINE(_LogSinkBase, 2);

    // The answer counts by its truth value, as a condition would read it.
    bool _FlushLR(const _BopafePtr& logRec_) override {
        constexpr uint64_t hash = nb::detail::str_hash("_FlushLR");
        nb::detail::ticket ticket(nb_trampoline, "_FlushLR", hash, false);
        if (ticket.key.is_valid()) return Truth(nb_trampoline.base().attr(ticket.key)(logRec_));
        return _LogSinkBase::_FlushLR(logRec_);
    }
    void _CleanUp() override { NB_OVERRIDE(_CleanUp); }
};

}  // namespace

TARVIK_MODULE(mofodo, m) {
    nb::class_<_LogSinkBase, PyLogSinkBase>(m, "_LogSinkBase")
        .def(nb::init<long long>(), nb::arg("capacity_") = _LogSinkBase::_DEFAULT_CAPACITY)
        // An integer beyond 64 bits reaches this overload only: refused as a negative capacity is.
        .def(
            "__init__",
            [](_LogSinkBase*, native::IntArg) {
                throw nb::value_error("the capacity of a log sink must be a count of records");
            },
            nb::arg("capacity_"))
        .def_prop_ro("isValidSink", &_LogSinkBase::isValidSink)
        .def_prop_ro("isActiveSink", &_LogSinkBase::isActiveSink)
        .def_prop_ro("isHighLightingEnabled", &_LogSinkBase::isHighLightingEnabled)
        .def_prop_ro("capacity", &_LogSinkBase::capacity)
        .def("AddLR", &_LogSinkBase::AddLR, nb::arg("logRec_"))
        .def("Flush", &_LogSinkBase::Flush, nb::arg("backlog_").none() = nb::none())
        .def_static(
            "_ColorText",
            [](nb::handle txt_, _EColorCode color_, Truthy bAddEnd_) {
                return _LogSinkBase::_ColorText(txt_, color_, bAddEnd_);
            },
            nb::arg("txt_").none(), nb::arg("color_"), nb::arg("bAddEnd_").none() = true)
        .def("_IsValidSink", &_LogSinkBase::_IsValidSink)
        .def("_FlushLR", &_LogSinkBase::_FlushLR, nb::arg("logRec_"))
        .def("_CleanUp", &_LogSinkBase::_CleanUp)
        .def_prop_ro("_LogSinkBase__isInvalid", [](const _LogSinkBase& self) { return !self._IsValidSink(); });

    nb::class_<_ConsoleSink, _LogSinkBase>(m, "_ConsoleSink")
        .def(nb::new_([](Truthy bHLEnabled_) { return std::make_shared<_ConsoleSink>(bHLEnabled_); }),
             nb::arg("bHLEnabled_").none() = true);

    native::GcClass<_FileSink, _LogSinkBase>(m, "_FileSink")
        .def(nb::init<nb::handle>(), nb::arg("pyLogger_").none());

    native::GcClass<_TCPSink, _LogSinkBase>(m, "_TCPSink")
        .def(nb::init<nb::handle>(), nb::arg("terminator_").none() = nb::none())
        .def_prop_ro("_ip", &_TCPSink::_ip)
        .def_prop_ro("_port", &_TCPSink::_port)
        .def_prop_ro("_peerIP", &_TCPSink::_peerIP)
        .def_prop_ro("_peerPort", &_TCPSink::_peerPort)
        // Whether the connection had no room for what the sink holds (its owner writes on later).
        .def_prop_ro("_isWaitingForRoom", &_TCPSink::_isWaitingForRoom)
        .def("_SetSocket", &_TCPSink::_SetSocket, nb::arg("socket_").none());
}
