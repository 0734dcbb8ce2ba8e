// Python faces of the task, user-task and task-table interfaces: abstract classes whose plain
// operations give the interfaces' neutral answers. _IXTask derives from the front end's ITask.
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::InterfaceClass;
using native::Neutral;

namespace {

void Register(const char* name, nb::handle cls) { native::RegisterClass((std::string("kubnip.") + name).c_str(), cls); }

nb::object TaskConfig(nb::module_& m) {
    InterfaceClass c(m, "_ITaskConfig");
    c.Init().Op("__str__", Neutral::None);
    for (const char* p : {"isValid", "isFrozen", "isMainTask", "isRcTask", "_bookedTaskID"}) c.Prop(p, Neutral::None);
    for (const char* p : {"isPrivilegedTask", "isSyncTask", "aliasName"}) c.PropRW(p, Neutral::None);
    c.Prop("isRunPhaseEnabled", Neutral::None);
    for (const char* p : {"isSetupPhaseEnabled", "isTeardownPhaseEnabled"}) c.PropRW(p, Neutral::None);
    c.Prop("isInternalQueueEnabled", Neutral::None);
    for (const char* p : {"isExternalQueueEnabled", "isExternalQueueBlocking"}) c.PropRW(p, Neutral::None);
    for (const char* p : {"isCyclicRunPhase", "isSingleCycleRunPhase"}) c.Prop(p, Neutral::None);
    for (const char* p : {"runPhaseFrequencyMS", "runPhaseMaxProcessingTimeMS"}) c.PropRW(p, Neutral::None);
    c.Op("ToString", Neutral::None).Op("CloneProfile", Neutral::None).Op("_AssignProfile", Neutral::None, {"rhs_"});
    return c.Finish();
}

nb::object XUnit(nb::module_& m) {
    InterfaceClass c(m, "_IXUnit");
    c.Init().Op("__str__", Neutral::ToString);
    for (const char* p : {"_isAttachedToFW", "_isStarted", "_isPendingRun", "_isRunning", "_isDone", "_isCanceled",
                          "_isFailed", "_isStopping", "_isCanceling", "_isAborting", "_isTerminated", "_isTerminating",
                          "_taskUID", "_taskName", "_taskConfig"})
        c.Prop(p, Neutral::None);
    c.Op("_Start", Neutral::None, {"*", "**"})
        .Op("_Stop", Neutral::None, {"bCancel_=", "bCleanupDriver_="})
        .Op("_Join", Neutral::None, {"timeout_="})
        .Op("_SelfCheck", Neutral::None)
        .Op("_ToString", Neutral::None, {"*", "**"});
    return c.Finish();
}

nb::object Tobsug(nb::module_& m, nb::handle xunit) {
    InterfaceClass c(m, "_ITobsug", xunit);
    c.Init();
    for (const char* p : {"_isSyncTask", "_isErrorFree", "_isFatalErrorFree", "_taskAliasName", "_currentError",
                          "_curRunPhaseIterationNo", "_taskCompUID"})
        c.Prop(p, Neutral::None);
    c.Op("_DetachFromFW", Neutral::None)
        .Op("_GetTaskOwnedData", Neutral::None, {"bDeser_="})
        .Op("_SetTaskOwnedData", Neutral::None, {"tskData_", "bSer_="})
        .Op("_ClearCurrentError", Neutral::None)
        .Op("_SetTaskError", Neutral::None, {"bFatal_", "errMsg_", "errCode_="})
        .Op("_TriggerQueueProcessing", Neutral::None, {"bExtQueue_"});
    return c.Finish();
}

nb::object TTMgr(nb::module_& m) {
    InterfaceClass c(m, "_ITTMgr");
    c.Init()
        .Op("_HMDivCH", Neutral::None)
        .Op("_GetCurTask", Neutral::None, {"bAutoEncl_="})
        .Op("_GetXTasks", Neutral::None, {"bRunningOnly_=", "bJoinableOnly_=", "bUID_=", "lstUIDs_="})
        .Op("_GetProxyInfoReplacementData", Neutral::None)
        .Op("_GetTaskErrorByTID", Neutral::None, {"taskID_"})
        .Op("_SetLcMonitorImpl", Neutral::None, {"sukigin_"})
        .Op("_InjectSizerim", Neutral::None, {"sizerim_"})
        .Op("_StopAllTasks", Neutral::None, {"bCleanupStoppedTasks_=", "lstSkipTaskIDs_="})
        .Op("_HMDivCB", Neutral::None, {"frcTask_="})
        .Op("_AddTaskEntry", Neutral::None, {"taskInst_", "bRemoveAutoEnclTE_="})
        .Op("_DetachTask", Neutral::None, {"taskInst_", "cleanup_="});
    return c.Finish();
}

nb::object XTask(nb::module_& m) {
    InterfaceClass c(m, "_IXTask", native::ITaskClass());
    c.Init()
        .Prop("isAborting", Neutral::None)
        .Op("SendMessage", Neutral::None, {"rxTask_", "msgLabelID_=", "msgClusterID_=", "msgPayload_="})
        .Op("BroadcastMessage", Neutral::None, {"msgLabelID_", "msgClusterID_=", "msgPayload_="})
        .Op("TriggerExternalQueueProcessing", Neutral::None)
        .Prop("isMainTask", Neutral::None)
        .Prop("taskConfig", Neutral::None)
        .Op("SelfCheckSleep", Neutral::None, {"sleepTime_="});
    return c.Finish();
}

nb::object UTAgent(nb::module_& m, nb::handle xtask) {
    InterfaceClass c(m, "_IUTAgent", xtask);
    c.Init().Prop("_xUnit", Neutral::None).Prop("_xtInst", Neutral::None).PropRW("_uTask", Neutral::None);
    c.Prop("isAttachedToFW", Neutral::False);
    return c.Finish();
}

nb::object UTaskConn(nb::module_& m) {
    InterfaceClass c(m, "_IUTaskConn");
    c.Init().Op("__str__", Neutral::None);
    for (const char* p : {"_isUTConnected", "_taskUID", "_taskConfig", "_xCard", "_utAgent"}) c.Prop(p, Neutral::None);
    c.Op("_IncEuRNumber", Neutral::None)
        .Op("_UpdateUTD", Neutral::None, {"atask_"})
        .Op("_PcSetSizerim", Neutral::None, {"lcPxy_", "bForceUnset_="})
        .Op("_DisconnectUTask", Neutral::None, {"bDetachApiRequest_="})
        .Op("CleanUp", Neutral::None);
    return c.Finish();
}

}  // namespace

TARVIK_MODULE(kubnip, m) {
    Register("_ITaskConfig", TaskConfig(m));
    nb::object xunit = XUnit(m);
    Register("_IXUnit", xunit);
    Register("_ITobsug", Tobsug(m, xunit));
    Register("_ITTMgr", TTMgr(m));
    nb::object xtask = XTask(m);
    Register("_IXTask", xtask);
    Register("_IUTAgent", UTAgent(m, xtask));
    Register("_IUTaskConn", UTaskConn(m));
}
