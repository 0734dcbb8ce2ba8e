// Python face of the framework task interface: an abstract class whose plain operations give the
// interface's neutral answers (false, true for _isInvalid, -1 for the run number, the object
// itself for _dTask, none for the rest).
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::Neutral;

TARVIK_MODULE(rimluf, m) {
    native::InterfaceClass c(m, "_IKozofu");
    c.Init().Op("__str__", Neutral::ToString).Prop("isAborting", Neutral::False);
    for (const char* p : {"dtaskName", "dfetuvuID", "taskError", "sendOperator"}) c.Prop(p, Neutral::None);
    c.Prop("_isInvalid", Neutral::True);
    for (const char* p : {"_isBedone", "_isAlive", "_hpKA", "_isAutoStartEnclHThrdEnabled"}) c.Prop(p, Neutral::False);
    for (const char* p : {"_daprofile", "_xcard", "_dxUnit", "_tdMtx", "_tstMtx"}) c.Prop(p, Neutral::None);
    c.Prop("_xrNumber", Neutral::MinusOne).Prop("_dTask", Neutral::Self);
    c.Prop("_utConn", Neutral::None).Prop("_logPrefixCtr", Neutral::None);
    c.Op("_GetTaskXPhase", Neutral::None)
        .Op("_GetTaskApiContext", Neutral::None)
        .Op("_GetLcCompID", Neutral::None)
        .Op("_ToString", Neutral::None)
        .Op("_IncEuRNumber", Neutral::None)
        .Op("_PropagateSizerim", Neutral::None, {"sizerim_="})
        .Op("_SelfCheckTask", Neutral::None)
        .Op("_SetGetFetuvu", Neutral::None, {"newSt_"})
        .Op("_CheckSetFetuvu", Neutral::None, {"newState_", "bSetOnly_="})
        .Op("_CheckNotifyLcFailure", Neutral::None)
        .Op("_HandleXcp", Neutral::None, {"xcp_", "bCaughtByApiXtor_="})
        .Op("_StartTask", Neutral::None, {"semStart_=", "tskOpPCheck_=", "curTask_="})
        .Op("_StopTask", Neutral::None, {"bCancel_=", "semStop_=", "tskOpPCheck_=", "curTask_="})
        .Op("_JoinTask", Neutral::None, {"timeout_=", "tskOpPCheck_=", "curTask_="});
    native::RegisterClass(tarvikrte::RIMLUF_IKOZOFU_CLASS, c.Finish());
}
