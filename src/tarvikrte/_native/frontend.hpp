#pragma once
// The public front end's interfaces for runtime code. They are defined once, by the front end
// (`tarvik`), and re-exported by the runtime's api package (`tarvikrte.api`): both look-ups find
// the same class. Each accessor looks its class up once, on first use, and keeps it for the life
// of the process; while the front end cannot be imported it answers a null handle (no object can
// then be an instance) and looks again at the next call. Callers hold the GIL.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// `ITaskException`: the exception class of the public task exceptions.
TARVIK_API nb::handle ITaskExceptionClass();
// `EXmsgPredefinedID`: the predefined message identifiers (`DontCare`, `MinUserDefinedID`,
// `Broadcast`, `MainTask`).
TARVIK_API nb::handle EXmsgPredefinedIDClass();
// `IPayload`: the interface class of payloads; `IXPayload`: the public message API's payloads.
TARVIK_API nb::handle IPayloadClass();
TARVIK_API nb::handle IXPayloadClass();
// `ILcFailure`: the base class of the life-cycle failure objects handed to the application.
TARVIK_API nb::handle ILcFailureClass();
// `ERtePolicyID`: the runtime policies; `ELineEnding`: the line endings of the log TCP sink.
TARVIK_API nb::handle ERtePolicyIDClass();
TARVIK_API nb::handle ELineEndingClass();
// `ITask`: the public task interface.
TARVIK_API nb::handle ITaskClass();
// `IRCTask`: a remote-controlled task (its `taskUID` names the task it controls).
TARVIK_API nb::handle IRCTaskClass();
// `EExecutionCmdID`: the execution commands a task's callback may answer.
TARVIK_API nb::handle EExecutionCmdIDClass();
// `EProcessStartMethodID`: the start methods of child processes.
TARVIK_API nb::handle EProcessStartMethodIDClass();
// The interfaces of the public classes of the API glue, by name.
enum class FrontEnd { ITaskError, IPTException, IPTWrappedException, IMessageHeader, IMessage, IRteConfig };
TARVIK_API nb::handle FrontEndClass(FrontEnd which_);
// A front-end class that a face's class derives from: `cls_` (one of the answers above), or an
// ImportError naming the class `name_` while the front end cannot give it.
TARVIK_API nb::handle NeedFrontEndClass(nb::handle cls_, const char* name_);

// The runtime's public task class (the base of `tarvik.Task`), registered by its face when it is made.
TARVIK_API void SetXTaskClass(nb::handle cls_);
// Whether the class of the application's task object `obj_` answers the task's state and identity
// queries (isAttachedToFW, isDetachedFromFW, isRunning, isStopping, isCanceling, isTerminated, taskUID,
// taskConfig, currentError) as the runtime's public task class does: none of them, nor the attribute look-up,
// replaced by the class or a base of it. The runtime then reads them from the task's native records
// instead of asking the object. Checked once per class (and again after the class was changed).
TARVIK_API bool AnswersAsXTask(nb::handle obj_);
}  // namespace tarvikrte::native
