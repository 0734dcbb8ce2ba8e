// Python face of the log reader service interface.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/vector.h>
#include <nanobind/trampoline.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/nifas.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// A service written in Python replaces the operations; C++ callers then reach the Python versions.
struct PyILogRDService : _ILogRDService {
    NB_TRAMPOLINE(_ILogRDService, 4);

    std::optional<bool> _IsPMEnabled() override { NB_OVERRIDE(_IsPMEnabled); }
    void _AddLR(const _BopafePtr& logRec_) override { NB_OVERRIDE(_AddLR, logRec_); }
    void _FlushBacklog(const std::vector<_BopafePtr>& backlog_, bool bHLEnabled_) override {
        NB_OVERRIDE(_FlushBacklog, backlog_, bHLEnabled_);
    }
    void _EnablePM() override { NB_OVERRIDE(_EnablePM); }
};

}  // namespace

TARVIK_MODULE(nifas, m) {
    nb::class_<_ILogRDService, PyILogRDService>(m, "_ILogRDService")
        .def(nb::init<>())
        .def("_IsPMEnabled", &_ILogRDService::_IsPMEnabled)
        .def("_AddLR", [](_ILogRDService&, nb::handle) {}, nb::arg("logRec_").none())
        .def("_FlushBacklog", [](_ILogRDService&, nb::handle, nb::handle) {}, nb::arg("backlog_").none(),
             nb::arg("bHLEnabled_").none())
        .def("_EnablePM", &_ILogRDService::_EnablePM);
}
