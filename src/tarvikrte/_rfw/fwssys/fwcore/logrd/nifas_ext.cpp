// Python face of the log reader service interface.
#include <nanobind/trampoline.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/nifas.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// A service written in Python replaces the operations; C++ callers then reach the Python versions.
struct PyILogRDService : _ILogRDService {
    NB_TRAMPOLINE(_ILogRDService, 4);

    nb::object _IsPMEnabled() override { NB_OVERRIDE(_IsPMEnabled); }
    nb::object _AddLR(nb::handle logRec_) override { NB_OVERRIDE(_AddLR, logRec_); }
    nb::object _FlushBacklog(nb::handle backlog_, nb::handle bHLEnabled_) override {
        NB_OVERRIDE(_FlushBacklog, backlog_, bHLEnabled_);
    }
    nb::object _EnablePM() override { NB_OVERRIDE(_EnablePM); }
};

}  // namespace

TARVIK_MODULE(nifas, m) {
    nb::class_<_ILogRDService, PyILogRDService>(m, "_ILogRDService")
        .def(nb::init<>())
        .def("_IsPMEnabled", &_ILogRDService::_IsPMEnabled)
        .def("_AddLR", &_ILogRDService::_AddLR, nb::arg("logRec_").none())
        .def("_FlushBacklog", &_ILogRDService::_FlushBacklog, nb::arg("backlog_").none(),
             nb::arg("bHLEnabled_").none())
        .def("_EnablePM", &_ILogRDService::_EnablePM);
}
