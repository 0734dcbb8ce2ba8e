// Python face of the runtime configuration.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/mofodo.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using native::Neutral;

nb::object BindInterface(nb::module_& m) {
    native::InterfaceClass cls(m, "_IGunim");
    cls.Init().Op("__str__", Neutral::None);
    for (const char* q : {"_isValid", "_isAutoStopEnabled", "_isForcedAutoStopEnabled", "_isTerminalModeEnabled",
                          "_isSubSystemMessagingDisabled", "_isSubSystemMultiProcessingDisabled",
                          "_isExceptionTrackingOfChildProcessesDisabled", "_isLogRDConsoleSinkDisabled",
                          "_isLogRDFileSinkEnabled", "_isLogRDTcpSinkEnabled"})
        cls.Prop(q, Neutral::None);
    return cls.Finish();
}

void BindSinkConfig(nb::module_& m) {
    using S = _RDSinkConfig;
    // The configuration's settings are made in C++ and shared with the sinks: only settings made
    // by the class report what they hold.
    nb::class_<S>(m, "_RDSinkConfig", nb::type_slots(native::GcSlots<S, &S::Traverse, &S::Clear>()))
        .def(nb::init<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(),
             Arg("bFileSink_"), Arg("filePath_") = nb::none(), Arg("fileMode_") = nb::none(),
             Arg("pyLogger_") = nb::none(), Arg("ip_") = nb::none(), Arg("port_") = nb::none(),
             Arg("lineEnding_") = nb::none())
        .def_prop_ro("isFileSinkConfig", &_RDSinkConfig::isFileSinkConfig)
        .def_prop_ro("isTcpSinkConfig", &_RDSinkConfig::isTcpSinkConfig)
        .def_prop_ro("filePath", &_RDSinkConfig::filePath)
        .def_prop_ro("fileMode", &_RDSinkConfig::fileMode)
        .def_prop_ro("pyLogger", &_RDSinkConfig::pyLogger)
        .def_prop_ro("ip", &_RDSinkConfig::ip)
        .def_prop_ro("port", &_RDSinkConfig::port)
        .def_prop_ro("lineEnding", &_RDSinkConfig::lineEnding);
}

// The file handler of the file sink: the host's file handler that opens its file at once and
// writes a message ending in one line feed without an empty line after it. Built when first asked
// for: it imports the host's logging, which only a file sink needs.
nb::handle g_gunimModule;  // the module lives as long as the process

void BindFileHandler(nb::handle m) {
    nb::object fileHandler = nb::module_::import_("logging").attr("FileHandler");
    if (native::FindClass("gunim._RDFileHandler").is_valid()) return;  // built meanwhile (the import let go of the GIL)
    nb::object cls =
        native::PyClass(m, "_RDFileHandler", fileHandler)
            .Method(
                "__init__",
                [fileHandler](nb::handle self, nb::handle filename_, nb::handle mode_, nb::handle encoding_) {
                    fileHandler.attr("__init__")(self, filename_, nb::arg("mode") = mode_,
                                                 nb::arg("encoding") = encoding_, nb::arg("delay") = false);
                },
                Arg("filename_"), Arg("mode_") = "a", Arg("encoding_") = nb::none())
            .Method(
                "emit",
                [fileHandler](nb::handle self, nb::handle record_) {
                    nb::object msg = record_.attr("msg");
                    if (native::IsStr(msg) && nb::cast<bool>(msg.attr("endswith")("\n")))
                        msg = msg[nb::slice(nb::none(), nb::int_(-1), nb::none())];
                    // A character that the file's encoding cannot carry (a lone surrogate, say) is
                    // written as its escape: the host's handler would drop the whole line instead.
                    nb::object stream = nb::getattr(self, "stream", nb::none());
                    nb::object encoding = native::StreamEncoding(stream);
                    if (encoding.is_none()) encoding = nb::getattr(self, "encoding", nb::none());
                    record_.attr("msg") = native::EscapedText(msg, encoding);
                    fileHandler.attr("emit")(self, record_);
                },
                Arg("record_"))
            .Finish();
    native::RegisterClass("gunim._RDFileHandler", cls);
    _FileSink::_SetBareTextHandlerClass(cls);  // its lines may go to the file a batch at a time
}

_RteRequest Request(nb::handle p, nb::handle path, nb::handle enc, nb::handle app, nb::handle ip, nb::handle port,
                    nb::handle le) {
    return _RteRequest{p, path, enc, app, ip, port, le};
}

void BindGunim(nb::module_& m, nb::handle iface) {
    nb::object nole = native::ELineEndingClass().attr("NOLE");
    using G = _Gunim;
    nb::class_<G, _AbsSlotsObject, _AOTrampoline<G>> cls(
        m, "_Gunim", nb::type_slots(native::GcSlots<G, &G::Traverse, &G::Clear>()));
    cls.def("__init__",
            [](nb::handle self) {
                if (!_AOInitInstance<_Gunim>(self)) return;
                // The first configuration made from Python is the singleton.
                auto cfg = nb::cast<std::shared_ptr<_Gunim>>(self);
                if (cfg->IsValidObject()) _Gunim::_RegisterSingleton(std::move(cfg));
            })
        .def_prop_ro("_isValid", [](_Gunim& s) { return s._isValid(); })
        .def_prop_ro("_isAutoStopEnabled", [](_Gunim& s) { return s._isAutoStopEnabled(); })
        .def_prop_ro("_isForcedAutoStopEnabled", [](_Gunim& s) { return s._isForcedAutoStopEnabled(); })
        .def_prop_ro("_isTerminalModeEnabled", [](_Gunim& s) { return s._isTerminalModeEnabled(); })
        .def_prop_ro("_isSubSystemMessagingDisabled", [](_Gunim& s) { return s._isSubSystemMessagingDisabled(); })
        .def_prop_ro("_isSubSystemMultiProcessingDisabled",
                     [](_Gunim& s) { return s._isSubSystemMultiProcessingDisabled(); })
        .def_prop_ro("_isExceptionTrackingOfChildProcessesDisabled",
                     [](_Gunim& s) { return s._isExceptionTrackingOfChildProcessesDisabled(); })
        .def_prop_ro("_isLogRDConsoleSinkDisabled", [](_Gunim& s) { return s._isLogRDConsoleSinkDisabled(); })
        .def_prop_ro("_isLogRDFileSinkEnabled", [](_Gunim& s) { return s._isLogRDFileSinkEnabled(); })
        .def_prop_ro("_isLogRDTcpSinkEnabled", [](_Gunim& s) { return s._isLogRDTcpSinkEnabled(); })
        .def_prop_ro("_isFrozen", &_Gunim::_isFrozen)
        .def_prop_ro("_isRteCfgFrozen", &_Gunim::_isRteCfgFrozen)
        .def_prop_ro("_isAutoStopEnabledByDefault", &_Gunim::_isAutoStopEnabledByDefault)
        .def_prop_ro("_isLogRDActiveServiceRequired", &_Gunim::_isLogRDActiveServiceRequired)
        .def_prop_ro("_rdTcpSinkConfig", &_Gunim::_rdTcpSinkConfig)
        .def_prop_ro("_rdFileSinkConfig", &_Gunim::_rdFileSinkConfig)
        .def_static(
            "_GetInstance", [](native::Truthy bFreeze_) { return _Gunim::_GetInstance(bFreeze_); },
            Arg("bFreeze_") = false)
        .def_static(
            "_ConfigureRtePolicy",
            [](nb::handle p, nb::handle path, nb::handle enc, nb::handle app, nb::handle ip, nb::handle port,
               nb::handle le) { return _Gunim::_ConfigureRtePolicy(Request(p, path, enc, app, ip, port, le)); },
            Arg("fwrtePolicy_"), Arg("fwrdFileSinkPath_") = nb::none(), Arg("fwrdFileSinkEncoding_") = "utf-8",
            Arg("fwrdFileSinkAppend_") = false, Arg("fwrdTcpSinkIpAddr_") = nb::none(),
            Arg("fwrdTcpSinkPort_") = nb::none(), Arg("fwrdTcpSinkLineEnding_") = nole)
        .def_static(
            "_ConfigureRDSink",
            [](nb::handle p, nb::handle path, nb::handle enc, nb::handle app, nb::handle ip, nb::handle port,
               nb::handle le) { return _Gunim::_ConfigureRDSink(Request(p, path, enc, app, ip, port, le)); },
            Arg("fwrtePolicy_"), Arg("fwrdFileSinkPath_") = nb::none(), Arg("fwrdFileSinkEncoding_") = "utf-8",
            Arg("fwrdFileSinkAppend_") = false, Arg("fwrdTcpSinkIpAddr_") = nb::none(),
            Arg("fwrdTcpSinkPort_") = nb::none(), Arg("fwrdTcpSinkLineEnding_") = nole)
        .def("_ToString", [](_Gunim& s, nb::args, nb::kwargs) { return s._ToStringText(); })
        .def("_CleanUp", [](_Gunim& s) { s._Gunim::_CleanUp(); })
        .def("_Gunim__IsValid", &_Gunim::IsValidObject)
        .def("_Gunim__IsRtePolicySet", [](_Gunim& s, nb::handle p) { return s.IsRtePolicySet(p); },
             Arg("rtePolicyID_"))
        .def_prop_ro_static("_Gunim__sgltn", [](nb::handle) { return _Gunim::_SgltnSeam().Get(); });
    native::Implements(iface, cls);
}

}  // namespace

TARVIK_MODULE(gunim, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object base
    nb::object policyBase = nb::module_::import_(SIDALIR_MODULE).attr("_ERtePolicyBase");

    _EFwRtePolicyID::_Load(m, policyBase);
    nb::object iface = BindInterface(m);
    BindSinkConfig(m);
    g_gunimModule = m;
    _SetRDFileHandlerBuilder([] { BindFileHandler(g_gunimModule); });
    native::LazyAttributes(m, {"_RDFileHandler"}, [](nb::handle mod) {
        nb::setattr(mod, "_RDFileHandler", _RDFileHandlerClass());
    });
    BindGunim(m, iface);
}
