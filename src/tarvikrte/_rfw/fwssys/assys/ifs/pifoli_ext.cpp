// Python face of the task manager's implementation interface: an abstract class whose plain
// operations answer none.
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::Neutral;

TARVIK_MODULE(pifoli, m) {
    native::InterfaceClass c(m, "_ITMgrImpl");
    c.Init()
        .Prop("_isTMgrAvailable", Neutral::None)
        .Op("_IsCurTask", Neutral::None, {"taskID_"})
        .Op("_CreateTask", Neutral::None,
            {"fwtPrf_=", "rbl_=", "taskName_=", "enclHThrd_=", "rmask_=", "delayedStartMS_=", "args_=", "kwargs_=",
             "tpAttrs_=", "bStart_=", "tskOpPCheck_="})
        .Op("_CreateThread", Neutral::None,
            {"fwthrdPrf_=", "utConn_=", "taskName_=", "enclHThrd_=", "bStart_=", "thrdTgtCIF_=", "args_=", "kwargs_=",
             "tpAttrs_=", "tskOpPCheck_="})
        .Op("_GetCurNisipi", Neutral::None)
        .Op("_GetTask", Neutral::None, {"taskID_", "bDoWarn_="})
        .Op("_GetTaskID", Neutral::None, {"taskName_"})
        .Op("_GetNisipi", Neutral::None, {"taskID_", "bDoWarn_="})
        .Op("_GetTaskError", Neutral::None, {"taskID_="})
        .Op("_StartTask", Neutral::None, {"taskID_", "tskOpPCheck_="})
        .Op("_StopTask", Neutral::None, {"taskID_", "bCancel_=", "bRemoveTask_=", "tskOpPCheck_="})
        .Op("_JoinTask", Neutral::None, {"taskID_", "timeout_=", "tskOpPCheck_="})
        .Op("_SelfCheckTask", Neutral::None, {"taskID_"})
        .Op("_StartUTask", Neutral::None, {"utConn_", "tskOpPCheck_="})
        .Op("_StopUTask", Neutral::None, {"utConn_", "bCancel_=", "bCleanupDriver_=", "tskOpPCheck_="})
        .Op("_JoinUTask", Neutral::None, {"utConn_", "timeout_=", "tskOpPCheck_="});
    native::RegisterClass("pifoli._ITMgrImpl", c.Finish());
}
