"""tarvik: applications made of tasks that run concurrently, exchange messages, start child
processes and log, on a framework that starts, supervises and stops them.

    import tarvik

    class Hello(tarvik.Task):
        def RunXTask(self):                      # one cycle of the task, on its own thread
            tarvik.LogInfo(f"hello from {self.taskName}")
            return tarvik.EExecutionCmdID.STOP   # ends the task

    tarvik.StartTarvik()
    Hello().Start()
    tarvik.JoinTarvik()   # waits for the task, then ends the framework

What an application uses:

- The framework: StartTarvik, StopTarvik, JoinTarvik, IsTarvikAvailable, IsLcErrorFree,
  GetLcFailure; policies, set before the start: RtePolicyConfigure, RtePolicyGetConfig,
  ERtePolicyID, ELineEnding.
- Tasks: Task (the base of a task class), TaskConfig (a task's settings), MainTask,
  EExecutionCmdID (what a callback answers), JoinTasks.
- Messages, sent from a task's thread: SendMessage, BroadcastMessage, CreatePayload (a Payload),
  EXmsgPredefinedID; a task receives an IMessage in its ProcessExternalMessage.
- The calling task's error: SetCurTaskError, SetCurTaskFatalError (and their ...EC forms),
  GetCurTaskError (a TaskError), ClearCurTaskError, IsCurTaskErrorFree.
- Child processes: XProcess, JoinProcesses, TerminateProcesses.
- Logging: LogTrace, LogDebug, LogInfo, LogWarning, LogError, LogFatal (and ...EC forms),
  LogException.
- Versions and the machine: GetTarvikVersion, GetTarvikRteVersion, GetPythonVersion,
  GetPlatform, GetAvailableCpuCoresCount.

Every time-out reads an int as milliseconds and a float as seconds; None waits without limit. A
refused call answers False, 0 or None and logs why: errors at the default log level, framework
warnings only with the start option "--fw-log-level warning". Importing tarvik does not load the
runtime; the first call does. The project's guide (docs/guide.md) shows each of these in a program.
"""

from abc import ABCMeta
from enum import Enum, IntEnum, unique
from typing import NamedTuple, Optional

__all__ = [
    "EExecutionCmdID", "ITaskException", "ILcFailure", "CompoundTUID", "EXmsgPredefinedID", "IPayload",
    "IXPayload", "ERtePolicyID", "ELineEnding", "ITask", "IRCTask", "IRCCommTask", "EXmpPredefinedID",
    "IPhasedXF", "IPhasedXFRef", "EProcessStartMethodID", "ITaskError", "IPTException", "IPTWrappedException",
    "IMessageHeader", "IMessage", "IRteConfig", "override",
]


def override(func_):
    """Marks an operation that replaces an interface operation; answers it unchanged (it sets no
    attribute, so it also marks operations that refuse attributes)."""
    return func_


def _Unanswered(*props_):
    """Gives an interface class the read-only properties that its implementations answer, each a
    (name, text) pair: in the interface itself reading one raises NotImplementedError."""
    def apply(cls_):
        for name, doc in props_:
            def _fget(self):
                raise NotImplementedError

            _fget.__name__ = name
            _fget.__qualname__ = f"{cls_.__qualname__}.{name}"
            setattr(cls_, name, property(_fget, doc=doc))
        return cls_
    return apply


# The phases of a remote-controlled task, each with the text it shows.
_XPHASES = (
    ("SetUpXPhase", "The set-up phase: takes what its task hands it and does nothing here."),
    ("RunXPhase", "The run phase: takes what its task hands it and does nothing here."),
    ("TearDownXPhase", "The tear-down phase: takes what its task hands it and does nothing here."),
    ("ProcessExternalMessage", "Handles a message from another task: does nothing here."),
    ("ProcessInternalMessage", "Handles a message of the task to itself: does nothing here."))


def _WithDefaultXPhases(cls_):
    """Gives an interface class the phases that take what their task hands them and do nothing.
    Each is a function of the class's own (its qualified name names the class): that is how the
    runtime tells a phase an application's class only inherits from one it defines."""
    for name, doc in _XPHASES:
        def _phase(self, *args_, **kwargs_):
            return None

        _phase.__name__ = name
        _phase.__qualname__ = f"{cls_.__qualname__}.{name}"
        _phase.__doc__ = doc
        setattr(cls_, name, _phase)
    return cls_


@unique
class EExecutionCmdID(IntEnum):
    ABORT = -1
    CANCEL = 0
    STOP = 1
    CONTINUE = 2


@_Unanswered(
    ("uniqueID", "int: the unique number the framework gave the exception."),
    ("message", "str: what went wrong."),
    ("errorCode", "int or None: the error code."),
    ("callstack", "str or None: the call stack where the exception was raised."),
    ("traceback", "str or None: the traceback of the exception that caused it."))
class ITaskException(Exception):
    """A task exception as user code sees it. The framework's own task exceptions derive from it and
    answer the properties; the API passes it and its subclasses through unchanged."""


@_Unanswered(
    ("errorMessage", "str or None: the message of the error that failed the run."),
    ("errorCode", "int or None: the code of the error that failed the run."))
class ILcFailure:
    """A failure of the framework's life cycle as the application sees it: its text form describes
    the failure, `errorMessage` and `errorCode` tell what caused it (either may be None). The
    framework's failure objects derive from it and answer the properties."""

    __slots__ = ()

    def __init__(self):
        pass


class CompoundTUID(NamedTuple):
    """A task's identifier and its unique number (None where the kind of task has none)."""

    taskUID: int
    uniqueNumber: Optional[int] = None


class XTask:
    """Not a task class: an application derives its tasks from `tarvik.Task`.

    A plain class without callbacks or operations, which the runtime's own checks of callback
    look-ups use to stand for an application's class: an object provides a callback by defining a
    method of that name (`SetUpXTask`, `RunXTask`, `TearDownXTask`, `ProcessInternalMessage`,
    `ProcessExternalMessage`), and this class defines none of them.
    """


@unique
class EXmsgPredefinedID(IntEnum):
    """Predefined identifiers of messages: `DontCare` stands for any cluster, label or peer;
    `MinUserDefinedID` is the smallest cluster or label identifier an application may define;
    `Broadcast` as the receiver of a message sends it to every task; `MainTask` as the receiver
    sends it to the application's main task.

    Message headers translate a predefined receiver whose value is not above that of `Broadcast`
    (other than `DontCare`) into a broadcast and refuse one above it, so `MainTask`, which only the
    message requests resolve, lies above `Broadcast`."""

    DontCare = 0
    MinUserDefinedID = 1
    Broadcast = 2
    MainTask = 3


@unique
class EXmpPredefinedID(IntEnum):
    """Predefined settings of child processes: `DefaultSuppliedDataMaxSize` is the number of bytes
    a child process may hand back to its parent when the application asks for no other limit."""

    DefaultSuppliedDataMaxSize = 10240


@unique
class EProcessStartMethodID(IntEnum):
    """The ways a child process can be started: `Spawn` (a fresh interpreter), `Fork` (a copy of
    the parent), `ForkServer` (a copy of a server process started for the purpose).
    `SystemDefault` stands for the host's default while the application has fixed none; it is the
    only negative value."""

    SystemDefault = -1
    Spawn = 0
    Fork = 1
    ForkServer = 2


@_Unanswered(
    ("isValidPayload", "bool: whether the payload holds a container of parameters."),
    ("isMarshalingRequired", "bool: whether the payload is serialised (pickled) when it is sent."),
    ("isCustomMarshalingRequired",
     "bool: whether the payload is serialised by its own class rather than pickled."),
    ("numParameters", "int: the number of parameters it holds."))
class IPayload:
    """A message payload as user code sees it: a set of parameters, each stored under a key.

    The framework's payload derives from it and answers every member."""

    def __init__(self):
        pass

    def IsIncludingParameter(self, paramkey_):
        """Whether the payload holds a parameter under `paramkey_`."""
        raise NotImplementedError

    def GetParameter(self, paramkey_):
        """The parameter stored under `paramkey_`, or None."""
        raise NotImplementedError

    def DetachContainer(self):
        """Hands the container over and leaves the payload without one."""
        raise NotImplementedError


@_Unanswered(
    ("numParameters", "int: the number of parameters it holds."),
    ("payloadContainer", "dict or None: the parameters, by key."))
class IXPayload(IPayload):
    """The payload of a message of the public message API as its receiver sees it: the framework
    hands it to the task's callback and detaches the container before it releases the message.

    `numParameters` is the number of parameters it holds; `DetachContainer` hands the container
    over (and leaves the payload without one)."""

    def DetachContainer(self):
        """Hands the container over and leaves the payload without one."""
        raise NotImplementedError

    def SetParameter(self, paramKey_, paramValue_):
        """Stores `paramValue_` under `paramKey_`; whether it did."""
        raise NotImplementedError

    def UpdatePayloadContainer(self, dictParams_, bShallowCopy_=True):
        """Adds the parameters of the dictionary `dictParams_`; whether it did."""
        raise NotImplementedError


@unique
class ERtePolicyID(Enum):
    """The runtime policies an application may request before it starts the framework. Each value
    is a distinct integer from 0 to 30: the runtime keeps one bit per policy."""

    eEnableAutoStop = 0
    eEnableForcedAutoStop = 1
    eEnableTerminalMode = 2
    eDisableSubSystemMessaging = 3
    eDisableSubSystemMultiProcessing = 4
    eDisableExceptionTrackingOfChildProcesses = 5
    eDisableLogRDConsoleSink = 6
    eEnableLogRDFileSink = 7
    eEnableLogRDTcpSink = 8


@unique
class ELineEnding(Enum):
    """Line terminator of the log TCP sink: none, line feed, carriage return, or both."""

    NOLE = 0
    LF = 1
    CR = 2
    CRLF = 3


class ITask(metaclass=ABCMeta):
    """The public task interface. The runtime's executable tasks derive from it."""

    __slots__ = ()


@_Unanswered(
    ("isFatalError", "bool: whether the error is fatal (it ends the task and the run as failed)."),
    ("uniqueID", "int: the unique number the framework gave the error."),
    ("message", "str: the error's message."),
    ("errorCode", "int or None: the error's code."))
class ITaskError:
    """A task's error as user code reads it."""

    __slots__ = ()

    def __init__(self):
        pass


@_Unanswered(
    ("isWrappedException",
     "bool: whether the child's own exception could not be passed back whole (an IPTWrappedException)."),
    ("message", "str: what the parent reports about the child's failure."),
    ("code", "int or None: the child's exit code (see the exit codes in the guide)."),
    ("reason", "The child's own exception, or a text standing for it."))
class IPTException(Exception):
    """The exception with which a child process ended, as its parent sees it."""


class IPTWrappedException(IPTException):
    """A child's exception whose cause did not fit into the data handed back: `reason` is a text
    standing for the cause and `reasonType` the cause's class."""

    @property
    def reasonType(self):
        """type: the class of the child's exception."""
        raise NotImplementedError

    def IsReasonType(self, cls_):
        """Whether `cls_` is the class of the child's exception."""
        raise NotImplementedError


@_Unanswered(
    ("isInternalMessage", "bool: whether a task sent the message to itself."),
    ("isBroadcastMessage", "bool: whether the message was broadcast to every task."),
    ("msgLabel", "int: the message's label."),
    ("msgCluster", "int: the message's cluster."),
    ("msgSender", "int: the taskUID of the sending task (to reply to)."),
    ("msgReceiver", "int: the receiver the message was sent to (a taskUID, or a predefined identifier)."))
class IMessageHeader:
    """The header of a received message."""

    def __init__(self):
        pass


@_Unanswered(
    ("msgUniqueID", "int: the message's unique number (what the send answered)."),
    ("msgHeader", "IMessageHeader: label, cluster, sender and receiver."),
    ("msgPayload", "IXPayload or None: the message's parameters (None for a message without any)."))
class IMessage:
    """A received message: valid only during the callback that receives it."""

    def __init__(self):
        pass


@_Unanswered(
    ("isValid", "bool: whether the view reads a runtime configuration."),
    ("isAutoStopEnabled", "bool: JoinTarvik() waits until no task runs, then ends the framework."),
    ("isForcedAutoStopEnabled", "bool: JoinTarvik() ends the framework at once."),
    ("isTerminalModeEnabled", "bool: JoinTarvik() waits for a stop request (StopTarvik() or Ctrl-C)."),
    ("isSubSystemMessagingDisabled", "bool: messages are switched off."),
    ("isSubSystemMultiProcessingDisabled", "bool: child processes are switched off."),
    ("isExceptionTrackingOfChildProcessesDisabled", "bool: a child's exception is not passed back to its parent."),
    ("isLogRDConsoleSinkDisabled", "bool: the log is not written to the console."),
    ("isLogRDFileSinkEnabled", "bool: the log is written to a file too."),
    ("isLogRDTcpSinkEnabled", "bool: the log is served to one TCP peer too."))
class IRteConfig:
    """A read-only view of the runtime configuration."""

    def __init__(self):
        pass


class IRCTask(metaclass=ABCMeta):
    """A remote-controlled task. `taskUID` is the identifier of the task it controls (None while it
    controls none); a message sent to it goes to that task."""

    __slots__ = ()

    @property
    def taskUID(self):
        """int or None: the identifier of the task it controls."""
        return None


class IRCCommTask(IRCTask):
    """A remote-controlled task that communicates by messages."""

    __slots__ = ()


@_WithDefaultXPhases
class IPhasedXF:
    """An object whose methods drive the phases of a remote-controlled task: `SetUpXPhase`,
    `RunXPhase`, `TearDownXPhase`, `ProcessExternalMessage` and `ProcessInternalMessage`. Only the
    methods an application's class defines itself serve as callbacks; those inherited from this
    class do nothing."""


@_WithDefaultXPhases
class IPhasedXFRef:
    """The same phases for an object that the remote-controlled task refers to rather than owns."""


# ---------------------------------------------------------------------------------------------------
# What an application writes against: one thin function per framework-level command, each handing a
# request to the runtime's API executor, and the runtime's public classes under public names.
# ---------------------------------------------------------------------------------------------------

class _ApiRequest:
    """One request of the API executor: the command, its positional and keyword arguments and, for
    the joins, the caller's list that receives the units not joined."""

    __slots__ = ("_hpK", "_hpA", "_hpA2", "_hpA3")

    def __init__(self, cmd_, args_=(), kwargs_=None, out_=None):
        self._hpK, self._hpA, self._hpA2, self._hpA3 = cmd_, args_, ({} if kwargs_ is None else kwargs_), out_


# The runtime's API glue module, imported by the first request (importing this package must not
# load the runtime); every later request reaches it without the import machinery.
_glue = None

# The executor's own entry for each command (see _BindCommands), by the command's function name.
_entries = {}
# The functions defined here for the commands, by name: what the module holds until the first
# request binds the entries.
_functions = {}


def _Glue():
    global _glue
    if _glue is None:
        from tarvikrte._rfwg import rukador
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwVersion
        numbers = _VersionNumbers()
        if numbers is not None:
            _FwVersion._SetFeVersionRawInfo(numbers)
        _BindCommands(rukador)
        _glue = rukador
    return _glue


def _PackageVersion():
    # The project's version: from the project file beside the sources when the package is imported
    # from a source or build tree (whose files link back to the sources), else from the installed
    # package's metadata.
    from pathlib import Path
    project = Path(__file__).resolve().parents[2] / "pyproject.toml"
    if project.is_file():
        import tomllib
        with project.open("rb") as f:
            meta = tomllib.load(f).get("project", {})
        if meta.get("name") == "tarvikrte" and "version" in meta:
            return str(meta["version"])
    from importlib import metadata
    try:
        return metadata.version("tarvikrte")
    except metadata.PackageNotFoundError:
        return None


def _VersionNumbers():
    # The numeric parts of the version (major, minor, patch); a part that is not a number ends them.
    text = _PackageVersion()
    numbers = []
    for part in (text or "").split(".")[:3]:
        if not part.isdigit():
            break
        numbers.append(int(part))
    return tuple(numbers) if len(numbers) >= 2 else None


def _BindCommands(glue_):
    # Each command becomes the executor's own entry for it: a call goes straight into the runtime
    # with its arguments, without a request object, and still reaches the executor installed at
    # the time of the call (which is handed a request of _ApiRequest when it is not the runtime's).
    # The module's names are rebound to the entries unless the application replaced them; a
    # function taken from the module before stays usable and forwards to its entry.
    for name, _, cmdName, doc in _COMMANDS:
        entry = glue_._ApiCommand(getattr(glue_._EApiCmdID, cmdName), _ApiRequest)
        entry.__name__ = entry.__qualname__ = name
        face = _functions[name].__wrapped__
        # help() shows an entry as an object with its text: the text begins with the call's form,
        # as the runtime's native functions show theirs.
        entry.__doc__ = f"{name}{_Signature(face)}\n\n{doc}"
        entry.__module__, entry.__wrapped__ = __name__, face
        _entries[name] = entry
        if globals().get(name) is _functions[name]:
            globals()[name] = entry


def _Signature(fn_):
    import inspect
    return inspect.signature(fn_)


def _Execute(cmdName_, args_=(), kwargs_=None, out_=None):
    glue = _Glue()
    return glue._HCAAFH._HMAI()(_ApiRequest(getattr(glue._EApiCmdID, cmdName_), args_, kwargs_, out_))


def _Face(name_, params_, doc_):
    # A function that only shows the command's parameters: the command forwards what it is given
    # unchanged to the runtime, which answers for the defaults; the host's introspection (help(),
    # inspect.signature) follows `__wrapped__` to this face.
    ns = {"EXmsgPredefinedID": EXmsgPredefinedID, "ELineEnding": ELineEnding}
    exec(f"def {name_}({params_}):\n    pass", ns)
    face = ns[name_]
    face.__doc__, face.__module__ = doc_, __name__
    return face


def _Command(name_, params_, cmdName_, doc_):
    def fn(*args_, **kwargs_):
        entry = _entries.get(name_)
        if entry is None:
            _Glue()
            entry = _entries[name_]
        return entry(*args_, **kwargs_)

    fn.__name__ = fn.__qualname__ = name_
    fn.__doc__ = doc_
    fn.__wrapped__ = _Face(name_, params_, doc_)
    return fn


# Each command: its function's name, the parameters it shows, the executor's command, its text.
_COMMANDS = (
    ("StartTarvik", "startOptions_=None", "eStartZunFW",
     "Starts the framework (`startOptions_`: option words, a text or a list); True once it runs."),
    ("StopTarvik", "", "eStopZunFW", "Asks the running framework to stop; False while none runs."),
    ("JoinTarvik", "", "eJoinZunFW",
     "Waits for the framework's end (with auto-stop, for its tasks first); whether the run was free of failures."),
    ("TerminateProcesses", "procs_=None", "eTerminateProcesses",
     "Terminates child processes (`procs_`); the number terminated."),
    ("IsTarvikAvailable", "", "eIsFwAvailable", "Whether a framework runs."),
    ("IsLcErrorFree", "", "eIsLcFailureFree", "Whether the framework's life cycle is free of failures."),
    ("IsTaskRunning", "xtUID_", "eIsTaskRunning", "Whether the task with identifier `xtUID_` runs."),
    ("IsFTPythonVersion", "", "eIsFTPythonVersion",
     "Whether the interpreter belongs to the supported free-threaded line."),
    ("GetLcFailure", "", "eGetLcFailure", "The life-cycle failure (an ILcFailure), or None."),
    ("GetTarvikVersion", "", "eGetTarvikFeVersion", "The front end's version text."),
    ("GetTarvikRteVersion", "", "eGetTarvikRteVersion", "The runtime's version text."),
    ("GetPythonVersion", "", "eGetPythonVersion", "The interpreter's version text."),
    ("GetPlatform", "", "eGetPlatform", "The operating system's name."),
    ("GetAvailableCpuCoresCount", "", "eGetAvailableCpuCoresCount", "The number of processor cores."),
    ("IsCurTaskErrorFree", "", "eIsCurTaskErrorFree", "Whether the calling task has no current error."),
    ("IsCurTaskFatalErrorFree", "", "eIsCurTaskFatalErrorFree", "Whether the calling task has no fatal current error."),
    ("GetCurTaskError", "", "eGetCurTaskError", "The calling task's current error, or None."),
    ("ClearCurTaskError", "", "eClearCurTaskError", "Clears the calling task's current error."),
    ("SetCurTaskError", "msg_", "eSetCurTaskError", "Sets the calling task's current error (`msg_`)."),
    ("SetCurTaskErrorEC", "msg_, errCode_", "eSetCurTaskErrorEC",
     "Sets the calling task's current error (`msg_`, `errCode_`)."),
    ("SetCurTaskFatalError", "msg_", "eSetCurTaskFatalError", "Sets the calling task's fatal error (`msg_`)."),
    ("SetCurTaskFatalErrorEC", "msg_, errCode_", "eSetCurTaskFatalErrorEC",
     "Sets the calling task's fatal error (`msg_`, `errCode_`)."),
    ("LogTrace", "msg_", "eLogTrace", "Logs a trace line (`msg_`)."),
    ("LogDebug", "msg_", "eLogDebug", "Logs a debug line (`msg_`)."),
    ("LogInfo", "msg_", "eLogInfo", "Logs an information line (`msg_`)."),
    ("LogWarning", "msg_", "eLogWarning", "Logs a warning (`msg_`)."),
    ("LogError", "msg_", "eLogError", "Logs an error (`msg_`)."),
    ("LogErrorEC", "msg_, errCode_=None", "eLogErrorEC", "Logs an error with a code (`msg_`, `errCode_`)."),
    ("LogFatal", "msg_", "eLogFatal", "Logs a fatal error (`msg_`)."),
    ("LogFatalEC", "msg_, errCode_=None", "eLogFatalEC", "Logs a fatal error with a code (`msg_`, `errCode_`)."),
    ("LogException", "msg_, xcp_", "eMepuzel", "Logs a caught exception (`msg_`, `xcp_`)."),
    ("LogExceptionEC", "msg_, xcp_, errCode_", "eMepuzelEC",
     "Logs a caught exception with a code (`msg_`, `xcp_`, `errCode_`)."),
    ("RtePolicyGetConfig", "", "eRtePolicyGetConfig", "The runtime configuration (an IRteConfig view)."),
    ("RtePolicyConfigure",
     "fwrtePolicy_, fwrdFileSinkPath_=None, fwrdFileSinkEncoding_='utf-8', fwrdFileSinkAppend_=False, "
     "fwrdTcpSinkIpAddr_=None, fwrdTcpSinkPort_=None, fwrdTcpSinkLineEnding_=ELineEnding.NOLE",
     "eRtePolicyConfigure",
     "Configures the runtime policies before the start; answers the view."),
    ("IsCurrentStartMethod", "smID_", "eIsCurrentStartMethod",
     "Whether `smID_` is the child-process start method in force."),
    ("GetSystemDefaultStartMethodID", "", "eGetSystemDefaultStartMethodID", "The host's default start method."),
    ("IsValidStartMethodName", "smName_", "eIsValidStartMethodName", "Whether `smName_` names a start method."),
    ("GetDefinedStartMethodsNameList", "", "eGetDefinedStartMethdsNameList", "The names of the start methods."),
    ("GetCurrentStartMethodID", "", "eGetCurrentStartMethodID", "The start method in force."),
    ("GetCurrentStartMethodName", "", "eGetCurrentStartMethodName", "The name of the start method in force."),
    ("MapStartMethodToID", "smName_", "eMapStartMethodToID", "The start method of the name `smName_`."),
    ("CurrentProcessStartMethodAsString", "", "eCurrentProcessStartMethodAsString",
     "The start method in force, as text."),
    ("GetCurRcTask", "", "eGetCTask", "The calling thread's remote-controlled task, or None."),
    ("CreatePayload", "cont_=None, bSkipSerDes_=False", "eCreatePayload",
     "A new payload (`cont_`, `bSkipSerDes_`), or None."),
    ("SendMessage",
     "rcvID_, lblID_=EXmsgPredefinedID.DontCare, clrID_=EXmsgPredefinedID.DontCare, payload_=None",
     "eSendMessage",
     "Sends a message to `rcvID_` (a task, a task identifier or Broadcast) with `lblID_`, `clrID_` and `payload_`;"
     " its unique number or 0."),
    ("BroadcastMessage", "lblID_, clrID_=EXmsgPredefinedID.DontCare, payload_=None", "eBroadcastMessage",
     "Broadcasts a message (`lblID_`, `clrID_`, `payload_`); its unique number or 0."),
    ("GetDefaultRunPhaseFrequencyMS", "", "eGetDefaultRunPhaseFrequencyMS", "The default run-phase period (ms)."),
    ("GetDefaultRunPhaseMaxProcessingTimeMS", "", "eGetDefaultRunPhaseMaxProcessingTimeMS",
     "The default maximum processing time of a run-phase cycle (ms)."),
)
for _n, _p, _c, _d in _COMMANDS:
    globals()[_n] = _functions[_n] = _Command(_n, _p, _c, _d)
del _n, _p, _c, _d


def JoinTasks(tasks_=None, timeout_=None, notJoined_=None):
    """Waits for tasks (`tasks_`, all by default) up to `timeout_`; answers the number joined and
    puts the tasks not joined into the list `notJoined_` when one is given."""
    return _Execute("eJoinTasks", (tasks_,), {"timeout_": timeout_}, notJoined_)


def JoinProcesses(procs_=None, timeout_=None, notJoined_=None):
    """Waits for child processes as `JoinTasks` waits for tasks."""
    return _Execute("eJoinProcesses", (procs_,), {"timeout_": timeout_}, notJoined_)


def CreateRCTaskAgent(bMainTask_, *args_):
    """A remote-controlled (main) task agent made with the positional arguments."""
    return _Execute("eCreateRCTA", (bMainTask_,) + args_)


class XProcess:
    """A child process of the application: made from its target (and optionally an alias, a name and
    the maximum size of the data it hands back); every other member is that of its process agent."""

    __slots__ = ("_agent",)

    def __init__(self, target_, aliasn_=None, pname_=None, maxSDSize_=None):
        self._agent = _Execute("eCreatePA", (target_,), {"aliasn_": aliasn_, "pname_": pname_,
                                                          "maxSDSize_": maxSDSize_})

    def __getattr__(self, name_):
        agent = object.__getattribute__(self, "_agent")
        if agent is None:
            raise AttributeError(name_)
        return getattr(agent, name_)

    def _Start(self, *args_, **kwargs_):
        """Starts the child process; the arguments go to its target. Whether it started."""
        return self.__getattr__("_Start")(*args_, **kwargs_)

    def _Join(self, maxWTime_=None):
        """Waits for the child's end (`maxWTime_`: int ms, float s, None without limit); whether it ended."""
        return self.__getattr__("_Join")(maxWTime_)

    def _Terminate(self):
        """Ends the child process; whether it was asked to end."""
        return self.__getattr__("_Terminate")()


# What an application reads of its child process, as help() lists it; each answers its agent's.
for _q, _d in (
        ("_isStarted", "Whether the child was started."),
        ("_isRunning", "Whether the child runs."),
        ("_isDone", "Whether the child ended normally: its target returned."),
        ("_isFailed", "Whether the child failed: see its exit code and exception."),
        ("_isTerminated", "Whether the child has ended, whichever way."),
        ("_isTerminatedByCmd", "Whether the child was ended by _Terminate()."),
        ("_xprocessExitCode", "The child's exit code (0 success, 40 to 55 the framework's codes, below 0 a signal)."),
        ("_xprocessExitCodeAsStr", "The child's exit code with its name, as text."),
        ("_xprocessSuppliedData", "What the child's target returned, or None."),
        ("_xprocessException", "The child's exception (an IPTException), or None."),
        ("_xprocessName", "The child's process name."),
        ("_xprocessAliasName", "The child's alias name."),
        ("_xprocessPID", "The child's process identifier.")):
    setattr(XProcess, _q, property(lambda self, name_=_q: self.__getattr__(name_), doc=_d))
del _q, _d


# The runtime's public classes under their public names, found when first asked for.
_PUBLIC_CLASSES = {
    "Task": ("tarvikrte._rfwg.vuzoro", "_XTask"),
    "MainTask": ("tarvikrte._rfwg.vuzoro", "_XMainTask"),
    "TaskConfig": ("tarvikrte._rfwg.vuzoro", "_XTaskConfig"),
    "Payload": ("tarvikrte._rfwg.venupas", "_XPayload"),
    "TaskError": ("tarvikrte._rfwg.ziremos", "_XTaskError"),
    "TaskException": ("tarvikrte._rfwg.ziremos", "_XTskXcp"),
    "RteConfig": ("tarvikrte._rfwg.kifov", "_RteConfig"),
}


def __getattr__(name_):
    where = _PUBLIC_CLASSES.get(name_)
    if where is None:
        raise AttributeError(f"module 'tarvik' has no attribute '{name_}'")
    import importlib
    cls = getattr(importlib.import_module(where[0]), where[1])
    globals()[name_] = cls
    return cls


def __dir__():
    # The runtime's public classes are named before their first use loads them: help() lists what
    # dir() names.
    return sorted(set(globals()) | set(_PUBLIC_CLASSES))


__all__ += [n for n, _, _, _ in _COMMANDS] + ["JoinTasks", "JoinProcesses", "CreateRCTaskAgent", "XProcess"]
# Named here, bound by __getattr__ on first use: `from tarvik import *` loads the runtime.
__all__ += list(_PUBLIC_CLASSES)
