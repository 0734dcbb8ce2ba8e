// Python faces of the child-process interfaces: abstract classes whose plain operations answer
// none.
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/takunu.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::InterfaceClass;
using native::Neutral;

TARVIK_MODULE(takunu, m) {
    InterfaceClass agent(m, "_ISupseb");
    agent.Init();
    for (const char* q : {"_isAttachedToFW", "_isStarted", "_isTerminated", "_xprocessPID", "_xprocessName",
                          "_xprocessAliasName"})
        agent.Prop(q, Neutral::None);
    agent.Op("_OnPTerminated", Neutral::None, {"tst_", "xc_", "sd_"}).Op("_DetachFromFW", Neutral::None);
    native::RegisterClass("takunu._ISupseb", agent.Finish());

    InterfaceClass conn(m, "_IXProcConn");
    conn.Init().Prop("_xprocessAgent", Neutral::None).Op("_ConfirmPUID", Neutral::None).Op("_CleanUp", Neutral::None);
    native::RegisterClass("takunu._IXProcConn", conn.Finish());

    InterfaceClass pm(m, "_IBomizap");
    pm.Init().Op("_AddProcess", Neutral::None, {"xprocConn_", "puid_"}).Op("_GetXProcesses", Neutral::None, {"lstPIDs_="});
    native::RegisterClass("takunu._IBomizap", pm.Finish());
}
