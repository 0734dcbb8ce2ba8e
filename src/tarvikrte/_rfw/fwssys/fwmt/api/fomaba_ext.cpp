// Python face of the task-API logging layer: message first, error code second; every argument is
// handed on to the logging interface as the object it is.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/fomaba.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace fm = tarvikrte::fomaba;

namespace {
auto Msg() { return nb::arg("msg_").none(); }
auto Code() { return nb::arg("errCode_").none(); }
auto Xcp() { return nb::arg("xcp_").none(); }

template <void (*Fn)(fm::MsgArg)>
void DefMessage(nb::module_& m, const char* name) {
    m.def(name, [](nb::handle msg_) { Fn(msg_); }, Msg());
}

// `bCodeRequired_`: the setters take the error code without default (an explicit None is passed
// on); the loggers default it to None.
template <void (*Fn)(fm::MsgArg, fm::ErrCodeArg)>
void DefMessageCode(nb::module_& m, const char* name, bool bCodeRequired_) {
    auto f = [](nb::handle msg_, nb::handle errCode_) { Fn(msg_, errCode_); };
    if (bCodeRequired_)
        m.def(name, f, Msg(), Code());
    else
        m.def(name, f, Msg(), Code() = nb::none());
}
}  // namespace

TARVIK_MODULE(fomaba, m) {
    DefMessage<fm::_XLogTrace>(m, "_XLogTrace");
    DefMessage<fm::_XLogDebug>(m, "_XLogDebug");
    DefMessage<fm::_XLogInfo>(m, "_XLogInfo");
    DefMessage<fm::_XLogWarning>(m, "_XLogWarning");
    DefMessage<fm::_XLogError>(m, "_XLogError");
    DefMessageCode<fm::_XLogErrorEC>(m, "_XLogErrorEC", false);
    DefMessage<fm::_XLogFatal>(m, "_XLogFatal");
    DefMessageCode<fm::_XLogFatalEC>(m, "_XLogFatalEC", false);
    m.def("_XMepuzel", [](nb::handle msg_, nb::handle xcp_) { fm::_XMepuzel(msg_, xcp_); }, Msg(), Xcp());
    m.def(
        "_XMepuzelEC",
        [](nb::handle msg_, nb::handle xcp_, nb::handle errCode_) { fm::_XMepuzelEC(msg_, xcp_, errCode_); }, Msg(),
        Xcp(), Code());
    DefMessage<fm::_XSetError>(m, "_XSetError");
    DefMessageCode<fm::_XSetErrorEC>(m, "_XSetErrorEC", true);
    DefMessage<fm::_XSetFatalError>(m, "_XSetFatalError");
    DefMessageCode<fm::_XSetFatalErrorEC>(m, "_XSetFatalErrorEC", true);
    m.def("_XGetCurrentError", [] { return fm::_XGetCurrentError(); });
    m.def("_XClearCurrentError", [] { return fm::_XClearCurrentError(); });
    m.def("_XIsErrorFree", [] { return fm::_XIsErrorFree(); });
    m.def("_XIsFatalErrorFree", [] { return fm::_XIsFatalErrorFree(); });
}
