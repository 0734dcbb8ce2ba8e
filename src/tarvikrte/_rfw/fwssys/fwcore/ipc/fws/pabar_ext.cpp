// Python face of the log-record dispatch service _Pabar. The runnable engine finds the run and
// tear-down callbacks under their names; the framework main runnable creates the service through
// the creator registered here; the log reader agent reaches it through the log reader service
// interface, of which the class counts as a subclass from Python too.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/pabar.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/zizuru.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
using P = _Pabar;

_BopafePtr RecordOf(nb::handle obj_) {
    _BopafePtr rec;
    if (IsNone(obj_) || !nb::try_cast<_BopafePtr>(obj_, rec) || !rec) {
        PyErr_Format(PyExc_TypeError, "_Pabar: a _Bopafe log record is due, not '%s'", Py_TYPE(obj_.ptr())->tp_name);
        throw nb::python_error();
    }
    return rec;
}

// Every record of an iterable (none: no records), checked before the service changes anything.
std::vector<_BopafePtr> RecordsOf(nb::handle backlog_) {
    std::vector<_BopafePtr> backlog;
    if (!IsNone(backlog_))
        for (nb::handle item : backlog_) backlog.push_back(RecordOf(item));
    return backlog;
}
}  // namespace

TARVIK_MODULE(pabar, m) {
    nb::module_::import_(NOLUTEB_MODULE);                              // the service base
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logrd.nifas");   // the log reader service interface
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logrd.mofodo");  // the sinks it shows
    nb::module_::import_("tarvikrte._rfwpia.fiplud");                   // the flush alert it shows

    auto cls = BindRunnableClass<P, _AbsFwService>(m, "_Pabar", &P::_ConstructPabar);
    cls.def_static("_GetInstance", [](Truthy c) { return _PyFaceOf(P::_GetInstance(c)); }, Arg("bCreate_") = false);
    cls.def("_IsPMEnabled", [](P& p) { return p.P::_IsPMEnabled(); });
    cls.def("_AddLR", [](P& p, nb::handle r) { p.P::_AddLR(RecordOf(r)); }, Arg("logRec_"));
    cls.def(
        "_FlushBacklog",
        [](P& p, nb::handle b, nb::handle h) {
            std::vector<_BopafePtr> backlog = RecordsOf(b);
            p.P::_FlushBacklog(backlog, native::Truth(h));
        },
        Arg("backlog_"), Arg("bHLEnabled_"));
    cls.def("_EnablePM", [](P& p) { return p.P::_EnablePM(); });
    cls.def("_RunExecutable", [](P& p) { return p._RunExecutable(); });
    cls.def("_TearDownExecutable", [](P& p) { return p._TearDownExecutable(); });
    cls.def(
        "_ToString", [](P& p, Truthy v, nb::handle) { return p._ToStringPabar(v); }, Arg("bVerbose_") = false,
        Arg("annex_") = nb::none());
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
    cls.def_prop_ro_static("_Pabar__sgltn", [](nb::handle) { return _PyFaceOf(P::__sgltn()); });
    cls.def_prop_ro_static("_Pabar__tskPrf", [](nb::handle) { return _PyFaceOf(P::__tskPrf()); });
    cls.attr("_Pabar__bHL") = P::__bHL;
    cls.def_prop_ro("_Pabar__as", [](P& p) { return p._sinks(); });
    cls.def_prop_ro("_Pabar__ts", [](P& p) { return p._tcpSink(); });
    cls.def_prop_ro("_Pabar__fa", [](P& p) { return p._flushAlert(); });
    cls.def_prop_ro("_Pabar__lt", [](P& p) { return p._lastType(); });
    cls.def_prop_ro("_Pabar__bPF", [](P& p) { return p._pmEnabled(); });
    native::ImplementsBound(nb::type<_ILogRDService>(), cls);

    // The framework main runnable creates the service through its creating accessor.
    _FwsCreatorSeam(_EFwsID::ePabar).Register([] { P::_GetInstance(true); });
}
