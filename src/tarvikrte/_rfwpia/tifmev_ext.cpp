// Python face of the remote-controlled task agents of the outside package.
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfwpia/tifmev.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(tifmev, m) {
    nb::handle base = native::IRCTaskClass();
    if (!base.is_valid()) throw nb::import_error("the front end's IRCTask is not available");
    native::PyClass agent(m, "_RCTAgent", base);
    agent.Attr("__slots__", nb::make_tuple("_args"));
    agent.Method("__init__", [](nb::handle self, nb::args a) { nb::setattr(self, "_args", a); });
    agent.Property("isMainTaskAgent", [](nb::handle) { return false; });
    nb::object agentCls = agent.Finish();
    native::RegisterClass("tifmev._RCTAgent", agentCls);
    native::PyClass main(m, "_RCMTAgent", agentCls);
    main.Attr("__slots__", nb::tuple());
    main.Property("isMainTaskAgent", [](nb::handle) { return true; });
    native::RegisterClass("tifmev._RCMTAgent", main.Finish());
}
