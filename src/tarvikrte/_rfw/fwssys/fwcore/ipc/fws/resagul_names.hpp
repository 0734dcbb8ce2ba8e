#pragma once
// The short names that both units of the runnable engine (resagul.cpp, the run and its steps;
// resagul_msg.cpp, the message side) write, and how both report an error code. Included by those
// two units only.
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte::resagul_names {

using EC = _EFwErrorCode;
using S = _EState;
using G = _StateGroups;
using T = _ERblApiFuncTag;
using X = _ExecCmd;
using Cmd = _EExecutionCmdID;
using Ctx = _ETaskApiContextID;
using Ph = _ETaskXPhaseID;
using Step = _ERblExecStepID;

// An error code logged as fatal (a framework fault) or as a user error.
inline void ReportFatal(EC code_) { gofeze::_LogOEC(true, code_); }
inline void ReportUser(EC code_) { gofeze::_LogOEC(false, code_); }

}  // namespace tarvikrte::resagul_names
