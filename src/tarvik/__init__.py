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

- The framework: StartTarvik, StopTarvik, JoinTarvik (whether the run ended cleanly),
  IsTarvikAvailable, IsLcErrorFree, GetLcFailure; policies, set before the process's first start:
  RtePolicyConfigure, RtePolicyGetConfig, ERtePolicyID, ELineEnding.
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

# The host's helpers under private names: the module's namespace holds its public names only.
# The host's `typing` is not among them: importing it cost as much as the rest of this module, for
# the annotations of two signatures, which are written with the host's builtins instead.
import os as _os
from abc import ABCMeta as _ABCMeta
from collections import namedtuple as _namedtuple
from collections.abc import Callable as _Callable, Hashable as _Hashable
from enum import Enum as _Enum, IntEnum as _IntEnum, unique as _unique

__all__ = [
    "EExecutionCmdID", "ITaskException", "ILcFailure", "CompoundTUID", "EXmsgPredefinedID", "IPayload",
    "IXPayload", "ERtePolicyID", "ELineEnding", "ITask", "IRCTask", "IRCCommTask", "EXmpPredefinedID",
    "IPhasedXF", "IPhasedXFRef", "EProcessStartMethodID", "ITaskError", "IPTException", "IPTWrappedException",
    "IMessageHeader", "IMessage", "IRteConfig", "override",
]


def override(func_: _Callable) -> _Callable:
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


@_unique
class EExecutionCmdID(_IntEnum):
    """What a task's callback answers (SetUpXTask, RunXTask, TearDownXTask, ProcessExternalMessage):
    `CONTINUE` goes on, `STOP` ends the task normally (isDone), `CANCEL` ends it as canceled
    (isCanceled), `ABORT` ends it as failed (isFailed), and with it the run. True counts as
    `CONTINUE` and False as `STOP`; None (a callback that answers nothing) counts as `ABORT`. Any
    other answer (a number, a text) is refused with an error line that names the callback and the
    answer, and taken as `STOP`."""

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


# A named tuple as the host's typing.NamedTuple makes one from a class body with these annotations.
CompoundTUID = _namedtuple("CompoundTUID", ("taskUID", "uniqueNumber"), defaults=(None,), module=__name__)
CompoundTUID.__annotations__ = CompoundTUID.__new__.__annotations__ = {"taskUID": int, "uniqueNumber": int | None}
CompoundTUID.__doc__ = "A task's identifier and its unique number (None where the kind of task has none)."


class XTask:
    """Not a task class: an application derives its tasks from `tarvik.Task`.

    A plain class without callbacks or operations, which the runtime's own checks of callback
    look-ups use to stand for an application's class: an object provides a callback by defining a
    method of that name (`SetUpXTask`, `RunXTask`, `TearDownXTask`, `ProcessInternalMessage`,
    `ProcessExternalMessage`), and this class defines none of them.
    """


@_unique
class EXmsgPredefinedID(_IntEnum):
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


@_unique
class EXmpPredefinedID(_IntEnum):
    """Predefined settings of child processes: `DefaultSuppliedDataMaxSize` is the number of bytes
    a child process may hand back to its parent, pickled, when the application asks for no other
    limit. They hold the child's exit record (135 bytes) beside its result, so a result itself
    may take 10105 bytes pickled (len(pickle.dumps(result)))."""

    DefaultSuppliedDataMaxSize = 10240


@_unique
class EProcessStartMethodID(_IntEnum):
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

    def IsIncludingParameter(self, paramkey_: _Hashable) -> bool:
        """Whether the payload holds a parameter under the key `paramkey_`."""
        raise NotImplementedError

    def GetParameter(self, paramkey_: _Hashable) -> object:
        """The parameter stored under the key `paramkey_`, or None when it holds none."""
        raise NotImplementedError

    def DetachContainer(self) -> dict | None:
        """Hands the container (the dictionary of parameters) over and leaves the payload without
        one; None when it holds none."""
        raise NotImplementedError


@_Unanswered(
    ("numParameters", "int: the number of parameters it holds."),
    ("payloadContainer", "dict or None: the parameters, by key."))
class IXPayload(IPayload):
    """The payload of a message of the public message API as its receiver sees it: the framework
    hands it to the task's callback and detaches the container before it releases the message.

    `numParameters` is the number of parameters it holds; `DetachContainer` hands the container
    over (and leaves the payload without one)."""

    def DetachContainer(self) -> dict | None:
        """Hands the container (the dictionary of parameters) over and leaves the payload without
        one; None when it holds none."""
        raise NotImplementedError

    def SetParameter(self, paramKey_: _Hashable, paramValue_: object) -> bool:
        """Stores `paramValue_` under the key `paramKey_`; whether it did."""
        raise NotImplementedError

    def UpdatePayloadContainer(self, dictParams_: dict, bShallowCopy_: bool = True) -> bool:
        """Adds the parameters of the dictionary `dictParams_`, replacing those under the same keys
        (taken from a shallow copy of it with `bShallowCopy_`); whether it did: False for an
        empty dictionary or anything that is no dictionary."""
        raise NotImplementedError


@_unique
class ERtePolicyID(_Enum):
    """The runtime policies an application requests with RtePolicyConfigure() before the process's
    first StartTarvik(); RtePolicyGetConfig() shows those in force. Each value is a distinct integer
    from 0 to 30: the runtime keeps one bit per policy.

    eEnableAutoStop              JoinTarvik() waits until no task runs, then ends the framework
                                 (in force by default)
    eEnableForcedAutoStop        JoinTarvik() ends the framework at once, logging an error when no
                                 stop was requested
    eEnableTerminalMode          JoinTarvik() waits for a stop request: StopTarvik() from another
                                 thread or a task, or Ctrl-C
    eDisableSubSystemMessaging   no messages: sends answer 0, CreatePayload() None
    eDisableSubSystemMultiProcessing
                                 no child processes: an XProcess is refused
    eDisableExceptionTrackingOfChildProcesses
                                 a failed child's exception is not passed back to its parent (only
                                 its exit code)
    eDisableLogRDConsoleSink     the log is not written to the console (standard output)
    eEnableLogRDFileSink         the log is written to a file too (fwrdFileSinkPath_, with
                                 fwrdFileSinkEncoding_ and fwrdFileSinkAppend_)
    eEnableLogRDTcpSink          the log is served to one TCP peer too (fwrdTcpSinkIpAddr_,
                                 fwrdTcpSinkPort_, fwrdTcpSinkLineEnding_)

    One of auto-stop, forced auto-stop and terminal mode is in force: a request of forced auto-stop
    or terminal mode replaces the default auto-stop, and a request that names two of them is
    refused (an error line; the policies stay as they were, and StartTarvik() answers False until a
    later request is accepted)."""

    eEnableAutoStop = 0
    eEnableForcedAutoStop = 1
    eEnableTerminalMode = 2
    eDisableSubSystemMessaging = 3
    eDisableSubSystemMultiProcessing = 4
    eDisableExceptionTrackingOfChildProcesses = 5
    eDisableLogRDConsoleSink = 6
    eEnableLogRDFileSink = 7
    eEnableLogRDTcpSink = 8


@_unique
class ELineEnding(_Enum):
    """Line terminator of the log TCP sink: none, line feed, carriage return, or both."""

    NOLE = 0
    LF = 1
    CR = 2
    CRLF = 3


class ITask(metaclass=_ABCMeta):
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

    def IsReasonType(self, cls_: type) -> bool:
        """Whether `cls_` is the class of the child's exception."""
        raise NotImplementedError


@_Unanswered(
    ("isInternalMessage",
     "bool: whether the message is one of a task's messages to itself: always False for a message that\n"
     "ProcessExternalMessage receives, since a task cannot send a message to itself (the send is refused\n"
     "with an error line, code -20200, and answers 0)."),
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


class IRCTask(metaclass=_ABCMeta):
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
# The executor's own entry for making a child's agent (XProcess), bound with the commands' entries:
# an application that runs a child for each piece of work makes one for each.
_createPA = None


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
    # package's metadata. Read without the host's pathlib, tomllib and importlib.metadata where the
    # files are as the project and the installer write them: importing those took the first
    # request longer than the rest of it.
    root = _os.path.dirname(_os.path.dirname(_os.path.realpath(__file__)))
    project = _os.path.join(_os.path.dirname(root), "pyproject.toml")
    if _os.path.isfile(project):
        meta = _ProjectTable(project)
        if meta.get("name") == "tarvikrte" and "version" in meta:
            return str(meta["version"])
    version = _InstalledVersion(root)
    if version is not None:
        return version
    from importlib import metadata
    try:
        return metadata.version("tarvikrte")
    except metadata.PackageNotFoundError:
        return None


def _ProjectTable(path_):
    """The `[project]` table of the project file: its name and version read from their own lines
    when each is a plain quoted text there (as the project writes them), else the whole table as
    the host's TOML reader reads it."""
    found, inTable = {}, False
    with open(path_, encoding="utf-8") as f:
        for line in f:
            text = line.strip()
            if text.startswith("["):
                inTable = text.split("#", 1)[0].strip() == "[project]"
                continue
            if not inTable:
                continue
            key, eq, value = text.partition("=")
            key = key.strip()
            if not eq or key not in ("name", "version"):
                continue
            value = value.strip()
            quote = value[:1]
            end = value.find(quote, 1) if quote in ("'", '"') else -1
            rest = value[end + 1:].strip() if end > 0 else "?"
            plain = end > 0 and "\\" not in value[1:end] and (not rest or rest.startswith("#"))
            if not plain or key in found:
                found = None
                break
            found[key] = value[1:end]
    if found is not None and len(found) == 2:
        return found
    import tomllib
    with open(path_, "rb") as f:
        return tomllib.load(f).get("project", {})


def _InstalledVersion(root_):
    """The version in the metadata that the installer put beside the package (the directory that
    holds the package `tarvikrte`), or None when there is none."""
    try:
        names = _os.listdir(root_)
    except OSError:
        return None
    for name in names:
        if not (name.startswith("tarvikrte-") and name.endswith(".dist-info")):
            continue
        try:
            with open(_os.path.join(root_, name, "METADATA"), encoding="utf-8") as f:
                for line in f:
                    if not line.strip():
                        break  # the headers end at the first empty line
                    if line.startswith("Version:"):
                        return line[len("Version:"):].strip()
        except OSError:
            pass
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
    global _createPA
    _createPA = glue_._ApiCommand(glue_._EApiCmdID.eCreatePA, _ApiRequest)
    for name, cmdName, doc in _COMMANDS:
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
    """The text of the function's signature as the host's inspect.signature() renders it, for a
    function of parameters that are positional or keyword only (the faces of the commands), built
    without importing inspect; any other function is left to inspect."""
    code = getattr(fn_, "__code__", None)
    plain = code is not None and not (code.co_flags & 0x0C) and not code.co_posonlyargcount and not code.co_kwonlyargcount
    annotations = fn_.__annotations__ if plain else {}
    if not plain or any(getattr(a, "__module__", None) == "typing" for a in annotations.values()):
        import inspect
        return str(inspect.signature(fn_))
    names = code.co_varnames[:code.co_argcount]
    defaults = fn_.__defaults__ or ()
    firstDefault = len(names) - len(defaults)
    params = []
    for i, name in enumerate(names):
        text = name
        if name in annotations:
            text += ": " + _AnnotationText(annotations[name])
        if i >= firstDefault:
            text += (" = " if name in annotations else "=") + repr(defaults[i - firstDefault])
        params.append(text)
    text = "(" + ", ".join(params) + ")"
    if "return" in annotations:
        text += " -> " + _AnnotationText(annotations["return"])
    return text


def _AnnotationText(annotation_):
    # What the host's inspect.formatannotation() gives for an annotation of no `typing` object.
    if isinstance(annotation_, type(list[int])):
        return str(annotation_)
    if isinstance(annotation_, type):
        if annotation_.__module__ == "builtins":
            return annotation_.__qualname__
        return annotation_.__module__ + "." + annotation_.__qualname__
    return repr(annotation_)


def _Execute(cmdName_, args_=(), kwargs_=None, out_=None):
    glue = _Glue()
    return glue._HCAAFH._HMAI()(_ApiRequest(getattr(glue._EApiCmdID, cmdName_), args_, kwargs_, out_))


def _Command(name_, doc_, face_):
    def fn(*args_, **kwargs_):
        entry = _entries.get(name_)
        if entry is None:
            _Glue()
            entry = _entries[name_]
        return entry(*args_, **kwargs_)

    fn.__name__ = fn.__qualname__ = name_
    fn.__doc__ = doc_
    fn.__wrapped__ = face_
    return fn


# The faces of the commands: each only shows its parameters and answer (the command forwards what it
# is given unchanged to the runtime, which answers for the defaults); the host's introspection
# (help(), inspect.signature) follows a command's `__wrapped__` to its face. Written out here, they
# are compiled with the module, whose compiled form the host keeps, instead of at each import; the
# commands made from the table below take their names.
def StartTarvik(startOptions_: str | list[str] | None = None) -> bool: pass
def StopTarvik() -> bool: pass
def JoinTarvik() -> bool: pass
def TerminateProcesses(procs_: list[int] | None = None) -> int: pass
def IsTarvikAvailable() -> bool: pass
def IsLcErrorFree() -> bool: pass
def IsTaskRunning(xtUID_: int) -> bool: pass
def IsFTPythonVersion() -> bool: pass
def GetLcFailure() -> ILcFailure | None: pass
def GetTarvikVersion() -> str: pass
def GetTarvikRteVersion() -> str: pass
def GetPythonVersion() -> str: pass
def GetPlatform() -> str: pass
def GetAvailableCpuCoresCount() -> int: pass
def IsCurTaskErrorFree() -> bool: pass
def IsCurTaskFatalErrorFree() -> bool: pass
def GetCurTaskError() -> ITaskError | None: pass
def ClearCurTaskError() -> bool: pass
def SetCurTaskError(msg_: str) -> None: pass
def SetCurTaskErrorEC(msg_: str, errCode_: int) -> None: pass
def SetCurTaskFatalError(msg_: str) -> None: pass
def SetCurTaskFatalErrorEC(msg_: str, errCode_: int) -> None: pass
def LogTrace(msg_: str) -> None: pass
def LogDebug(msg_: str) -> None: pass
def LogInfo(msg_: str) -> None: pass
def LogWarning(msg_: str) -> None: pass
def LogError(msg_: str) -> None: pass
def LogErrorEC(msg_: str, errCode_: int | None = None) -> None: pass
def LogFatal(msg_: str) -> None: pass
def LogFatalEC(msg_: str, errCode_: int | None = None) -> None: pass
def LogException(msg_: str, xcp_: BaseException) -> None: pass
def LogExceptionEC(msg_: str, xcp_: BaseException, errCode_: int) -> None: pass
def RtePolicyGetConfig() -> IRteConfig: pass
def RtePolicyConfigure(fwrtePolicy_: ERtePolicyID | list[ERtePolicyID], fwrdFileSinkPath_: str | None = None,
                       fwrdFileSinkEncoding_: str = 'utf-8', fwrdFileSinkAppend_: bool = False,
                       fwrdTcpSinkIpAddr_: str | None = None, fwrdTcpSinkPort_: int | None = None,
                       fwrdTcpSinkLineEnding_: ELineEnding = ELineEnding.NOLE) -> IRteConfig | None:
    pass
def IsCurrentStartMethod(smID_: EProcessStartMethodID) -> bool: pass
def GetSystemDefaultStartMethodID() -> EProcessStartMethodID: pass
def IsValidStartMethodName(smName_: str) -> bool: pass
def GetDefinedStartMethodsNameList() -> list[str] | None: pass
def GetCurrentStartMethodID() -> EProcessStartMethodID | None: pass
def GetCurrentStartMethodName() -> str | None: pass
def MapStartMethodToID(smName_: str) -> EProcessStartMethodID | None: pass
def CurrentProcessStartMethodAsString() -> str | None: pass
def GetCurRcTask() -> IRCTask | None: pass
def CreatePayload(cont_: dict | None = None, bSkipSerDes_: bool = False) -> IXPayload | None: pass
def SendMessage(rcvID_: int | ITask, lblID_: int = EXmsgPredefinedID.DontCare,
                clrID_: int = EXmsgPredefinedID.DontCare, payload_: IPayload | None = None) -> int:
    pass
def BroadcastMessage(lblID_: int, clrID_: int = EXmsgPredefinedID.DontCare, payload_: IPayload | None = None) -> int:
    pass
def GetDefaultRunPhaseFrequencyMS() -> int: pass
def GetDefaultRunPhaseMaxProcessingTimeMS() -> int: pass


_ON_A_TASK = ("Called on a thread that is not a task's, it does nothing (a framework warning, shown with "
              "--fw-log-level warning).")

# Each command: its function's name (its face's above), the executor's command, its text.
_COMMANDS = (
    ("StartTarvik", "eStartZunFW",
     "Starts the framework; True once it runs. `startOptions_` are the start options, as one text or a list\n"
     "of words (for example '--suppress-start-preamble' or ['--fw-log-level', 'warning']); an option the\n"
     "framework does not know prints the usage and answers False. False too while a framework runs.\n"
     "\n"
     "A Ctrl-C during the start raises KeyboardInterrupt once the start has ended: the framework then runs\n"
     "(StopTarvik() and JoinTarvik() end it), or, when the Ctrl-C came before any of its threads ran,\n"
     "nothing was started."),
    ("StopTarvik", "eStopZunFW",
     "Records the request to stop the running framework and returns at once: True when the request was\n"
     "taken, False while no framework runs. Nothing stops yet: the tasks run on until JoinTarvik(), which\n"
     "then stops the tasks that still run, terminates the child processes that still run and waits for\n"
     "the end. So a task that does not end by itself is joined after JoinTarvik() (or stopped first):\n"
     "\n"
     "    tarvik.StopTarvik(); tarvik.JoinTarvik()   # stops and joins every task\n"
     "    task.Stop(); task.Join()                   # or: end one task yourself, then stop the framework\n"
     "\n"
     "while StopTarvik(); task.Join(); JoinTarvik() waits for ever in task.Join(). Called from another\n"
     "thread or a task while the main thread waits in JoinTarvik(), the request ends that wait (terminal\n"
     "mode)."),
    ("JoinTarvik", "eJoinZunFW",
     "Waits for the framework's end, ends it and prints its life-cycle result; answers whether the run ended\n"
     "cleanly. With auto-stop (the default) it first waits, without a limit, until no task runs; in terminal\n"
     "mode, until a stop request (StopTarvik() or Ctrl-C). After a stop request (StopTarvik(), Ctrl-C, a\n"
     "task's failure) it stops the tasks that still run and terminates the child processes that still run.\n"
     "\n"
     "False when a task failed the run (IsLcErrorFree() False, GetLcFailure() says why), and False when a\n"
     "task did not end after the stop: the framework waits for its stopped tasks up to 6 s to take the stop,\n"
     "11 s to wind down and 10 s to end (about 27 s in all for a task that never ends), then\n"
     "names each still running in a warning and ends without it (IsLcErrorFree() stays True and\n"
     "GetLcFailure() None: no task failed, but the run could not end cleanly). False too while no\n"
     "framework runs."),
    ("TerminateProcesses", "eTerminateProcesses",
     "Terminates the child processes that still run: all of them, or those whose process identifiers\n"
     "(`_xprocessPID`) `procs_` lists. Does not wait for their end (join them for that). Answers the\n"
     "number asked to end; -1 when `procs_` holds something that is not a process identifier."),
    ("IsTarvikAvailable", "eIsFwAvailable",
     "Whether a framework runs: True from StartTarvik() until its end."),
    ("IsLcErrorFree", "eIsLcFailureFree",
     "Whether the framework's life cycle is free of failures: False from the moment a task fails the run\n"
     "(or the start fails) until the next start."),
    ("IsTaskRunning", "eIsTaskRunning",
     "Whether the task with the identifier `xtUID_` (its taskUID) runs."),
    ("IsFTPythonVersion", "eIsFTPythonVersion",
     "Whether the interpreter is a free-threaded build. The runtime runs only on CPython 3.11 with its GIL,\n"
     "so it answers False wherever the runtime runs."),
    ("GetLcFailure", "eGetLcFailure",
     "What failed the run: a tarvik.ILcFailure whose errorMessage and errorCode tell the cause, or None\n"
     "while the run is free of failures."),
    ("GetTarvikVersion", "eGetTarvikFeVersion", "The front end's version, the package's version text."),
    ("GetTarvikRteVersion", "eGetTarvikRteVersion",
     "The runtime's version text, such as '1.0'."),
    ("GetPythonVersion", "eGetPythonVersion", "The interpreter's version text, such as '3.11.7'."),
    ("GetPlatform", "eGetPlatform", "The operating system's name, such as 'Linux'."),
    ("GetAvailableCpuCoresCount", "eGetAvailableCpuCoresCount",
     "The number of processor cores of the machine."),
    ("IsCurTaskErrorFree", "eIsCurTaskErrorFree",
     "Whether the calling task holds no current error (True on a thread that is not a task's)."),
    ("IsCurTaskFatalErrorFree", "eIsCurTaskFatalErrorFree",
     "Whether the calling task holds no fatal current error (True on a thread that is not a task's)."),
    ("GetCurTaskError", "eGetCurTaskError",
     "The calling task's current error (a tarvik.TaskError: message, errorCode, isFatalError), or None\n"
     "(always None on a thread that is not a task's)."),
    ("ClearCurTaskError", "eClearCurTaskError",
     "Clears the calling task's current error, so that the task takes the next one (a task holding an error\n"
     "does not take a new one). True on a task's thread, False on any other."),
    ("SetCurTaskError", "eSetCurTaskError",
     "Sets the calling task's current error to `msg_`; the task and the run go on. On a thread that is not\n"
     "a task's, nothing is kept."),
    ("SetCurTaskErrorEC", "eSetCurTaskErrorEC",
     "Sets the calling task's current error to `msg_` with the code `errCode_`; the task and the run go on.\n"
     "On a thread that is not a task's, nothing is kept."),
    ("SetCurTaskFatalError", "eSetCurTaskFatalError",
     "Reports the fatal error `msg_`: the calling task ends as failed, and the run fails (IsLcErrorFree()\n"
     "False, JoinTarvik() False). Called on another thread, the main thread included, it fails the run too."),
    ("SetCurTaskFatalErrorEC", "eSetCurTaskFatalErrorEC",
     "Reports the fatal error `msg_` with the code `errCode_`, as SetCurTaskFatalError does: the calling\n"
     "task and the run fail."),
    ("LogTrace", "eLogTrace", "Logs `msg_` as a trace line (shown with --log-level trace)."),
    ("LogDebug", "eLogDebug", "Logs `msg_` as a debug line (shown with --log-level debug or trace)."),
    ("LogInfo", "eLogInfo", "Logs `msg_` as an information line (shown at the default log level)."),
    ("LogWarning", "eLogWarning", "Logs `msg_` as a warning (shown at the default log level)."),
    ("LogError", "eLogError",
     "Logs `msg_` as an error. On a task's thread it also sets that task's current error (unless the task\n"
     "holds one already); the task and the run go on."),
    ("LogErrorEC", "eLogErrorEC",
     "Logs `msg_` as an error with the code `errCode_`; on a task's thread it sets that task's current error\n"
     "as LogError does."),
    ("LogFatal", "eLogFatal",
     "Reports `msg_` as a fatal error: the run fails (IsLcErrorFree() False, JoinTarvik() False). On a\n"
     "task's thread the call does not return: the framework's log exception ends the callback and the\n"
     "task fails."),
    ("LogFatalEC", "eLogFatalEC",
     "Reports `msg_` as a fatal error with the code `errCode_`, as LogFatal does: the run fails."),
    ("LogException", "eMepuzel",
     "Reports the caught exception `xcp_` with `msg_` as a fatal error: the run fails, and on a task's\n"
     "thread that task fails once its callback returns. The call itself returns. For an exception the\n"
     "application handles and goes on from, log it with LogError or LogWarning instead.\n"
     "\n"
     "`xcp_` is the exception object itself (`except ValueError as e: tarvik.LogException(msg, e)`). Anything\n"
     "else (None, a text such as str(e), an exception class) is refused with an error line that names it,\n"
     "code -20269 ('Invalid exception xcp_ of type str: ...'), and nothing is reported as fatal."),
    ("LogExceptionEC", "eMepuzelEC",
     "Reports the caught exception `xcp_` with `msg_` and the code `errCode_` as a fatal error, as\n"
     "LogException does: the run fails. An `xcp_` that is not an exception is refused as LogException\n"
     "refuses it."),
    ("RtePolicyGetConfig", "eRtePolicyGetConfig",
     "A live read-only view of the runtime policies (a tarvik.IRteConfig): isAutoStopEnabled,\n"
     "isTerminalModeEnabled, isLogRDFileSinkEnabled and the others."),
    ("RtePolicyConfigure", "eRtePolicyConfigure",
     "Requests the runtime policy `fwrtePolicy_` (or a list of them) and the settings of the log sinks it\n"
     "switches on (the file sink's path, encoding and append mode; the TCP sink's address, port and line\n"
     "ending); answers the view of the runtime configuration (see RtePolicyGetConfig).\n"
     "\n"
     "Call it before StartTarvik(). The first start freezes the configuration for the rest of the process:\n"
     "a later request, also before a later start, is ignored, with a framework warning shown with\n"
     "--fw-log-level warning; the view it answers then shows the policies in force, without the one\n"
     "requested. A request that does not fit (terminal mode with auto-stop, say) logs an error and changes\n"
     "nothing, and StartTarvik() answers False until a later request is accepted. ERtePolicyID says what\n"
     "each policy does."),
    ("IsCurrentStartMethod", "eIsCurrentStartMethod",
     "Whether `smID_` is the start method of child processes in force (False while the framework has\n"
     "fixed none)."),
    ("GetSystemDefaultStartMethodID", "eGetSystemDefaultStartMethodID",
     "The host's default start method of child processes (Fork on Linux with Python 3.11)."),
    ("IsValidStartMethodName", "eIsValidStartMethodName",
     "Whether `smName_` names a start method of child processes that the framework has defined."),
    ("GetDefinedStartMethodsNameList", "eGetDefinedStartMethdsNameList",
     "The names of the start methods of child processes that the framework has defined, or None while it\n"
     "has defined none."),
    ("GetCurrentStartMethodID", "eGetCurrentStartMethodID",
     "The start method of child processes in force, or None while the framework has fixed none."),
    ("GetCurrentStartMethodName", "eGetCurrentStartMethodName",
     "The name of the start method of child processes in force, or None."),
    ("MapStartMethodToID", "eMapStartMethodToID",
     "The start method named `smName_` ('spawn', 'fork' or 'forkserver'), or None for another name."),
    ("CurrentProcessStartMethodAsString", "eCurrentProcessStartMethodAsString",
     "The start method of child processes in force, as text, or None."),
    ("GetCurRcTask", "eGetCTask",
     "The calling thread's remote-controlled task, or None (always None for tasks made from tarvik.Task)."),
    ("CreatePayload", "eCreatePayload",
     "A new message payload (a tarvik.Payload) holding the parameters of the dictionary `cont_`. It is\n"
     "pickled when sent, so the receiver gets a copy; with `bSkipSerDes_` it is handed over as it is.\n"
     "None when messages are switched off or `cont_` is not a dictionary."),
    ("SendMessage", "eSendMessage",
     "Sends a message from the calling task to `rcvID_` (a task, its taskUID, or\n"
     "EXmsgPredefinedID.Broadcast) with the label `lblID_`, the cluster `clrID_` and `payload_` (made by\n"
     "CreatePayload). Answers the message's unique number (above 0) once the receiver's queue or the\n"
     "framework's back-log took it, or 0 when it was refused. Refused without an error line: to a task that\n"
     "is stopping, or with the receiver's queue and the back-log full (then nothing is lost: keep the\n"
     "message and send it again later); from a thread that is not a task's (a framework warning, shown\n"
     "with --fw-log-level warning). Refused with an error line: to a task that has ended or a taskUID of\n"
     "no task (-20203, no task found for the receiver), to None (-20199), and to the sending task itself\n"
     "(-20200)."),
    ("BroadcastMessage", "eBroadcastMessage",
     "Sends a message from the calling task to every task that receives messages, with the label\n"
     "`lblID_`, the cluster `clrID_` and `payload_`; its unique number, or 0 when no task took it."),
    ("GetDefaultRunPhaseFrequencyMS", "eGetDefaultRunPhaseFrequencyMS",
     "The default period of a task's run phase, in ms (100)."),
    ("GetDefaultRunPhaseMaxProcessingTimeMS", "eGetDefaultRunPhaseMaxProcessingTimeMS",
     "The default longest time one run-phase cycle is meant to take, in ms (50)."),
)
for _n, _c, _d in _COMMANDS:
    _face = globals()[_n]
    _face.__doc__ = _d
    globals()[_n] = _functions[_n] = _Command(_n, _d, _face)
del _n, _c, _d, _face


def JoinTasks(tasks_: list[int] | None = None, timeout_: int | float | None = None,
              notJoined_: list | None = None) -> int:
    """Waits until tasks have ended: those whose taskUIDs `tasks_` lists, or every task of the
    application. `timeout_` bounds the wait (int milliseconds, float seconds; None waits without a
    limit). Answers the number of tasks that ended; the taskUIDs of those that did not go into the
    list `notJoined_` when one is given (it is emptied first). A `tasks_` that is not a list of
    taskUIDs is refused with an error line: 0."""
    return _Execute("eJoinTasks", (tasks_,), {"timeout_": timeout_}, notJoined_)


def JoinProcesses(procs_: list[int] | None = None, timeout_: int | float | None = None,
                  notJoined_: list | None = None) -> int:
    """Waits until child processes have ended: those whose process identifiers (`_xprocessPID`)
    `procs_` lists, or every child the framework started. `timeout_` as for JoinTasks. Answers the
    number of children that ended; the children that did not (their process agents, which answer
    the members of XProcess) go into the list `notJoined_` when one is given."""
    return _Execute("eJoinProcesses", (procs_,), {"timeout_": timeout_}, notJoined_)


def CreateRCTaskAgent(bMainTask_: bool, *args_) -> IRCTask | None:
    """The framework's agent of a remote-controlled task (of the main task with `bMainTask_`), made
    with the positional arguments `args_`: a runtime facility beside tarvik.Task, which an
    application derives its tasks from instead."""
    return _Execute("eCreateRCTA", (bMainTask_,) + args_)



class XProcess:
    """tarvik.XProcess: a child process of the application that runs one function and hands back
    what it returns.

        def square(x_):                  # a function at the top level of a module
            return x_ * x_

        child = tarvik.XProcess(square)  # needs a running framework
        child._Start(7)                  # True once it runs
        child._Join(30.0)                # True once it has ended
        child._xprocessSuppliedData      # 49

    XProcess(target_, aliasn_=None, pname_=None, maxSDSize_=None): `target_` is the function the
    child runs; `aliasn_` a name of the child's own (XProcess_<n> by default), `pname_` the name of
    its host process (Process-<n> by default); `maxSDSize_` the most bytes the child may hand back
    pickled (10240 by default: EXmpPredefinedID.DefaultSuppliedDataMaxSize), its exit record of 135
    bytes included: a result may take `maxSDSize_` - 135 bytes as len(pickle.dumps(result)) counts
    them (10105 by default), and a larger one fails the child with exit code 47. Made while no framework
    runs, or with a target that is not callable, it is refused with a line that says why and stays
    inert: its _Start() answers False.

    Operations:

        _Start(*args, **kwargs) -> bool     starts the child; the arguments go to its target
        _Join(maxWTime_=None) -> bool       waits for its end
        _Terminate() -> bool                ends it and waits until it is gone
        _DetachFromFW() -> None             lets go of it: the framework no longer follows it

    What it answers (read-only):

        _isStarted, _isRunning, _isDone, _isFailed, _isTerminated, _isTerminatedByCmd,
        _isAttachedToFW                     its state, each a bool
        _xprocessSuppliedData               what the target returned (when _isDone)
        _xprocessException                  how it failed (an IPTException, when the target raised)
        _xprocessExitCode, _xprocessExitCodeAsStr   its exit code, and with the code's name
        _xprocessPID, _xprocessName, _xprocessAliasName   its process identifier and names

    Exit codes: 0 the target returned; 40 to 55 the framework's codes (47: the result too large or
    not picklable, 54: the target called sys.exit(), 55: the target raised); below 0 the signal that
    ended it (-15 after _Terminate(), -9 when it outlived its 3 seconds to end). The guide
    (docs/guide.md, "Child processes") lists every code.

    A child's exception travels to the parent under three names: the framework's error line names
    PxsTSException (the record the child writes); the parent hands the application an instance of
    the runtime's _PTException, which is a tarvik.IPTException (test with isinstance); one whose
    own exception could not be passed back whole is a tarvik.IPTWrappedException.

    A failing child does not fail the run. A child still running when the framework ends is
    terminated: join the children whose results you need before that. A child detached with
    _DetachFromFW() is no longer the framework's: it runs on past the framework's end for as long
    as its parent process lives (see _DetachFromFW).
    """

    # help() lists a class's members whose names begin with one underscore only when the class has
    # `_fields` (as named tuples do); every member of this class is such a name.
    _fields = ("_Start", "_Join", "_Terminate", "_DetachFromFW", "_isStarted", "_isRunning", "_isDone",
               "_isFailed", "_isTerminated", "_isTerminatedByCmd", "_isAttachedToFW", "_xprocessSuppliedData",
               "_xprocessException", "_xprocessExitCode", "_xprocessExitCodeAsStr", "_xprocessPID",
               "_xprocessName", "_xprocessAliasName")

    def __init__(self, target_, aliasn_=None, pname_=None, maxSDSize_=None):
        """XProcess(target_, aliasn_=None, pname_=None, maxSDSize_=None): see the class text."""
        if _createPA is None:
            _Glue()
        self.__dict__["_agent"] = _createPA(target_, aliasn_=aliasn_, pname_=pname_, maxSDSize_=maxSDSize_)

    def __getattr__(self, name_):
        """Any other member is that of the child's process agent."""
        agent = self.__dict__.get("_agent")
        if agent is None:
            raise AttributeError(name_)
        return getattr(agent, name_)

    def _Start(self, *args_, **kwargs_) -> bool:
        """Starts the child; `args_` and `kwargs_` go to its target. True once it runs; False for a
        child started before or refused when it was made, or while no framework runs."""
        return self.__getattr__("_Start")(*args_, **kwargs_)

    def _Join(self, maxWTime_: int | float | None = None) -> bool:
        """Waits for the child's end: `maxWTime_` int milliseconds, float seconds, None without a
        limit. True once it has ended (then _isDone or _isFailed, and its result or exception, are
        read), False when the time ran out or the child was detached. A child never started counts
        as ended."""
        return self.__getattr__("_Join")(maxWTime_)

    def _Terminate(self) -> bool:
        """Ends the child: sends it SIGTERM, gives it 3 seconds, then SIGKILL, and answers once it is
        gone (_isTerminated and _isTerminatedByCmd then True, exit code -15 or -9). False for a child
        that was never started or had ended already (its result is kept)."""
        return self.__getattr__("_Terminate")()

    def _DetachFromFW(self) -> None:
        """Lets go of the child: the framework no longer joins, terminates or reads it (exit code 51
        unless it had one). A child still running then runs on by itself, also past the framework's
        end, for as long as its parent process lives: the interpreter's normal exit waits for it (as
        for any child process of the host), and a parent that ends otherwise (killed, os._exit())
        takes it along."""
        return self.__getattr__("_DetachFromFW")()


# What an application reads of its child process, as help() lists it; each answers its agent's.
for _q, _d in (
        ("_isStarted", "bool: whether the child was started."),
        ("_isRunning", "bool: whether the child runs."),
        ("_isDone", "bool: whether the child ended normally: its target returned, _xprocessSuppliedData holds "
                    "the result."),
        ("_isFailed", "bool: whether the child failed: see _xprocessExitCode and _xprocessException."),
        ("_isTerminated", "bool: whether the child has ended, whichever way (also True for a child joined or "
                          "detached before it started)."),
        ("_isTerminatedByCmd", "bool: whether the child was ended by _Terminate() or TerminateProcesses()."),
        ("_isAttachedToFW", "bool: whether the framework still follows the child (False once it ended and was "
                            "joined, or was detached)."),
        ("_xprocessExitCode", "int or None: the child's exit code once it ended: 0 success, 40 to 55 the "
                              "framework's codes, below 0 the signal that ended it."),
        ("_xprocessExitCodeAsStr", "str or None: the exit code with its name, such as '55:OtherXcpByChildProcess'."),
        ("_xprocessSuppliedData", "What the child's target returned (a copy, pickled on its way), or None."),
        ("_xprocessException", "IPTException or None: the exception the child's target raised; `reason` is "
                               "the child's own exception, `code` the exit code."),
        ("_xprocessName", "str or None: the name of the child's host process (Process-<n> by default)."),
        ("_xprocessAliasName", "str or None: the child's own name (XProcess_<n> by default)."),
        ("_xprocessPID", "int or None: the child's process identifier, once it started (what TerminateProcesses "
                         "and JoinProcesses take).")):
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
    """The runtime's public classes (Task, TaskConfig, Payload, ...), loaded on first use."""
    where = _PUBLIC_CLASSES.get(name_)
    if where is None:
        raise AttributeError(f"module 'tarvik' has no attribute '{name_}'")
    import importlib
    cls = getattr(importlib.import_module(where[0]), where[1])
    globals()[name_] = cls
    return cls


def __dir__():
    """The module's public names, the runtime's public classes among them before their first use."""
    # The runtime's public classes are named before their first use loads them: help() lists what
    # dir() names. The module's own helpers (names with one leading underscore) are left out, as the
    # host's helpers it uses are imported under such names.
    return sorted(n for n in set(globals()) | set(_PUBLIC_CLASSES)
                  if not n.startswith("_") or (n.startswith("__") and n.endswith("__")))


__all__ += [n for n, *_ in _COMMANDS] + ["JoinTasks", "JoinProcesses", "CreateRCTaskAgent", "XProcess"]
# Named here, bound by __getattr__ on first use: `from tarvik import *` loads the runtime.
__all__ += list(_PUBLIC_CLASSES)
