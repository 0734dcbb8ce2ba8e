#pragma once
// The API glue's own operations: the API executor (_HMAIF) with its command enumeration
// (_EApiCmdID), the executor holder (_HCAAFH) and the public-form factories over the
// implementation registry. The seams of rukador.hpp and rukador_xtor.hpp are how lower floors
// reach these; this header is for the module face and the tests' faces.
//
// Threads and the GIL: everything here needs the GIL; no lock is taken and nothing is kept
// between requests, so requests from several threads run at once.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfwg/fomofo.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// The commands of the API executor, in dispatch order; the first five form group 1.
#define TVK_EAPICMDID_MEMBERS(X)                                                                   \
    X(eCreatePayload, 1) X(eSendMessage, 2) X(eBroadcastMessage, 3) X(eGetDefaultRunPhaseFrequencyMS, 4) \
    X(eGetDefaultRunPhaseMaxProcessingTimeMS, 5) X(eStartZunFW, 6) X(eStopZunFW, 7) X(eJoinZunFW, 8)   \
    X(eJoinTasks, 9) X(eJoinProcesses, 10) X(eTerminateProcesses, 11) X(eIsCurTaskErrorFree, 12)        \
    X(eIsCurTaskFatalErrorFree, 13) X(eGetCurTaskError, 14) X(eClearCurTaskError, 15)                    \
    X(eSetCurTaskError, 16) X(eSetCurTaskErrorEC, 17) X(eSetCurTaskFatalError, 18)                       \
    X(eSetCurTaskFatalErrorEC, 19) X(eIsFwAvailable, 20) X(eIsLcFailureFree, 21) X(eIsTaskRunning, 22)   \
    X(eIsFTPythonVersion, 23) X(eGetLcFailure, 24) X(eGetTarvikFeVersion, 25) X(eGetTarvikRteVersion, 26) \
    X(eGetPythonVersion, 27) X(eGetPlatform, 28) X(eGetAvailableCpuCoresCount, 29) X(eLogTrace, 30)     \
    X(eLogDebug, 31) X(eLogInfo, 32) X(eLogWarning, 33) X(eLogError, 34) X(eLogErrorEC, 35)              \
    X(eLogFatal, 36) X(eLogFatalEC, 37) X(eMepuzel, 38) X(eMepuzelEC, 39) X(eRtePolicyGetConfig, 40)     \
    X(eRtePolicyConfigure, 41) X(eIsCurrentStartMethod, 42) X(eGetSystemDefaultStartMethodID, 43)        \
    X(eIsValidStartMethodName, 44) X(eGetDefinedStartMethdsNameList, 45) X(eGetCurrentStartMethodID, 46) \
    X(eGetCurrentStartMethodName, 47) X(eMapStartMethodToID, 48)                                         \
    X(eCurrentProcessStartMethodAsString, 49) X(eGetCTask, 50) X(eCreateRCTA, 51) X(eCreatePA, 52)
TARVIK_DECLARE_ENUM(_EApiCmdID, int, FwIntEnum, true, TVK_EAPICMDID_MEMBERS)

struct TARVIK_API _ApiCmds {
    _ApiCmds() = delete;
    static constexpr int kCount = 52;
    static constexpr int kGroup1Count = 5;
    // `_hpP`: the command is one of group 1.
    static constexpr bool _hpP(_EApiCmdID c_) { return static_cast<int>(c_) <= kGroup1Count; }
};

namespace rukador {

// Executes the request `apir_` (attributes `_hpK`, `_hpA`, `_hpA2`, `_hpA3`) and answers its
// result. Passes a front-end task exception, KeyboardInterrupt and SystemExit; reports any other
// ordinary exception as UE_00273 and answers the result as it stood.
TARVIK_API nb::object _HMAIF(nb::handle apir_);

// The executor holder: the function object it hands out is set by the module face.
struct TARVIK_API _HCAAFH {
    _HCAAFH() = delete;
    // Called once by the module face with the holder class and the executor function object.
    static void _SetUp(nb::handle cls_, nb::handle xtor_);
    // The executor installed (`__ApiXtor`, None until the first installation), as the class shows
    // it (for the face's metaclass).
    static KeptClassAttr& Kept();
    static nb::object _HMAI();
    // The injection command, none for an object that is no member of it (answered false).
    static bool _DepInjection(std::optional<_EDepInjCmd> dinjCmd_);
    static void _HMAI2();
};

// The type of the front end's command entries (`_ApiCommand(cmd_, reqCls_)`): one per command,
// callable as the front end's function for it. A call reaches the executor installed at that
// moment; the runtime's own executor serves it with no request object, from the arguments as the
// host passes them, with the same rows, answers, checks and reports as a request of the command;
// any other executor receives `reqCls_(cmd_, args, kwargs)`. Its instances take attributes (the
// front end names and documents them).
TARVIK_API nb::object ApiCommandType();

// The public-form factories: each reads its class from group 1 of the registry at call time,
// filling the group first while it is empty.
TARVIK_API nb::object MakeXMessage(nb::handle msg_);
TARVIK_API nb::object MakeXTaskError(nb::handle terr_);
TARVIK_API nb::object MakeXTskXcp(nb::handle txcp_);
TARVIK_API nb::object MakePTException(nb::handle xcp_);
TARVIK_API nb::object MakeXPayload(nb::handle cont_, nb::handle bSkipSerDes_);

// The operation that serves the command's row on the runtime's own entry, as a function object:
// the row's C++ operation bound with the name, parameters and defaults that its deliverable's face
// binds it with (none for a row that calls its entry itself). Made by the module face, asked once
// per command.
using RowOperationMaker = nb::object (*)(_EApiCmdID cmd_);
TARVIK_API void RegisterRowOperations(RowOperationMaker make_);

// Registers the factories and the message detach with the seams through which the lower floors
// reach them (once; done by the holder's finalize step, so that the runtime hands out public forms
// from the first framework start on).
TARVIK_API void RegisterFactories();
// Registers the holder's injection hook, which the IPC subsystem deputy drives.
TARVIK_API void RegisterGlue();

}  // namespace rukador
}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EApiCmdID)
