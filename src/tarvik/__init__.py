"""Public front end of the tarvik framework.

Stand-in: only what the runtime relies on so far. The execution commands carry the values of the
runtime's own commands (-1 abort, 0 cancel, 1 stop, 2 continue), which the runtime converts by value.

The runtime's api package (`tarvikrte.api`) re-exports everything named in `__all__`, so a look-up
from either place finds the same class. A new interface goes here, with its name added to `__all__`.
"""

from abc import ABCMeta
from enum import Enum, IntEnum, unique
from typing import NamedTuple, Optional

__all__ = [
    "EExecutionCmdID", "ITaskException", "ILcFailure", "CompoundTUID", "XTask", "EXmsgPredefinedID", "IPayload",
    "IXPayload", "ERtePolicyID", "ELineEnding", "ITask", "IRCTask", "IRCCommTask", "EXmpPredefinedID",
    "IPhasedXF", "IPhasedXFRef", "EProcessStartMethodID", "ITaskError", "IPTException", "IPTWrappedException",
    "IMessageHeader", "IMessage", "IRteConfig", "override",
]


def override(func_):
    """Marks an operation that replaces an interface operation; answers it unchanged (it sets no
    attribute, so it also marks operations that refuse attributes)."""
    return func_


@unique
class EExecutionCmdID(IntEnum):
    ABORT = -1
    CANCEL = 0
    STOP = 1
    CONTINUE = 2


class ITaskException(Exception):
    """A task exception as user code sees it. The framework's own task exceptions derive from it and
    answer the properties; the API passes it and its subclasses through unchanged."""

    @property
    def uniqueID(self):
        raise NotImplementedError

    @property
    def message(self):
        raise NotImplementedError

    @property
    def errorCode(self):
        raise NotImplementedError

    @property
    def callstack(self):
        raise NotImplementedError

    @property
    def traceback(self):
        raise NotImplementedError


class ILcFailure:
    """A failure of the framework's life cycle as the application sees it: its text form describes
    the failure, `errorMessage` and `errorCode` tell what caused it (either may be None). The
    framework's failure objects derive from it and answer the properties."""

    __slots__ = ()

    def __init__(self):
        pass

    @property
    def errorMessage(self):
        raise NotImplementedError

    @property
    def errorCode(self):
        raise NotImplementedError


class CompoundTUID(NamedTuple):
    """A task's identifier and its unique number (None where the kind of task has none)."""

    taskUID: int
    uniqueNumber: Optional[int] = None


class XTask:
    """Base of an application's task classes.

    A task provides a callback by defining a method of that name: `SetUpXTask`, `RunXTask`,
    `TearDownXTask`, `ProcessInternalMessage` and `ProcessExternalMessage`. The base defines none
    of them, so a task provides exactly the callbacks its own classes define.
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


class IPayload:
    """A message payload as user code sees it: a set of parameters, each stored under a key.

    The framework's payload derives from it and answers every member."""

    def __init__(self):
        pass

    @property
    def isValidPayload(self):
        raise NotImplementedError

    @property
    def isMarshalingRequired(self):
        raise NotImplementedError

    @property
    def isCustomMarshalingRequired(self):
        raise NotImplementedError

    @property
    def numParameters(self):
        raise NotImplementedError

    def IsIncludingParameter(self, paramkey_):
        raise NotImplementedError

    def GetParameter(self, paramkey_):
        raise NotImplementedError

    def DetachContainer(self):
        raise NotImplementedError


class IXPayload(IPayload):
    """The payload of a message of the public message API as its receiver sees it: the framework
    hands it to the task's callback and detaches the container before it releases the message.

    `numParameters` is the number of parameters it holds; `DetachContainer` hands the container
    over (and leaves the payload without one)."""

    @property
    def numParameters(self):
        raise NotImplementedError

    def DetachContainer(self):
        raise NotImplementedError

    @property
    def payloadContainer(self):
        raise NotImplementedError

    def SetParameter(self, paramKey_, paramValue_):
        raise NotImplementedError

    def UpdatePayloadContainer(self, dictParams_, bShallowCopy_=True):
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


class ITaskError:
    """A task's error as user code reads it."""

    __slots__ = ()

    def __init__(self):
        pass

    @property
    def isFatalError(self):
        raise NotImplementedError

    @property
    def uniqueID(self):
        raise NotImplementedError

    @property
    def message(self):
        raise NotImplementedError

    @property
    def errorCode(self):
        raise NotImplementedError


class IPTException(Exception):
    """The exception with which a child process ended, as its parent sees it."""

    @property
    def isWrappedException(self):
        raise NotImplementedError

    @property
    def message(self):
        raise NotImplementedError

    @property
    def code(self):
        raise NotImplementedError

    @property
    def reason(self):
        raise NotImplementedError


class IPTWrappedException(IPTException):
    """A child's exception whose cause did not fit into the data handed back: `reason` is a text
    standing for the cause and `reasonType` the cause's class."""

    @property
    def reasonType(self):
        raise NotImplementedError

    def IsReasonType(self, cls_):
        raise NotImplementedError


class IMessageHeader:
    """The header of a received message."""

    def __init__(self):
        pass

    @property
    def isInternalMessage(self):
        raise NotImplementedError

    @property
    def isBroadcastMessage(self):
        raise NotImplementedError

    @property
    def msgLabel(self):
        raise NotImplementedError

    @property
    def msgCluster(self):
        raise NotImplementedError

    @property
    def msgSender(self):
        raise NotImplementedError

    @property
    def msgReceiver(self):
        raise NotImplementedError


class IMessage:
    """A received message: valid only during the callback that receives it."""

    def __init__(self):
        pass

    @property
    def msgUniqueID(self):
        raise NotImplementedError

    @property
    def msgHeader(self):
        raise NotImplementedError

    @property
    def msgPayload(self):
        raise NotImplementedError


class IRteConfig:
    """A read-only view of the runtime configuration."""

    def __init__(self):
        pass


for _q in ("isValid", "isAutoStopEnabled", "isForcedAutoStopEnabled", "isTerminalModeEnabled",
           "isSubSystemMessagingDisabled", "isSubSystemMultiProcessingDisabled",
           "isExceptionTrackingOfChildProcessesDisabled", "isLogRDConsoleSinkDisabled", "isLogRDFileSinkEnabled",
           "isLogRDTcpSinkEnabled"):
    def _fget(self):
        raise NotImplementedError

    _fget.__name__ = _q
    setattr(IRteConfig, _q, property(_fget))
del _q, _fget


class IRCTask(metaclass=ABCMeta):
    """A remote-controlled task. `taskUID` is the identifier of the task it controls (None while it
    controls none); a message sent to it goes to that task."""

    __slots__ = ()

    @property
    def taskUID(self):
        return None


class IRCCommTask(IRCTask):
    """A remote-controlled task that communicates by messages."""

    __slots__ = ()


class IPhasedXF:
    """An object whose methods drive the phases of a remote-controlled task: `SetUpXPhase`,
    `RunXPhase`, `TearDownXPhase`, `ProcessExternalMessage` and `ProcessInternalMessage`. Only the
    methods an application's class defines itself serve as callbacks; those inherited from this
    class do nothing."""

    def SetUpXPhase(self, *args_, **kwargs_):
        return None

    def RunXPhase(self, *args_, **kwargs_):
        return None

    def TearDownXPhase(self, *args_, **kwargs_):
        return None

    def ProcessExternalMessage(self, *args_, **kwargs_):
        return None

    def ProcessInternalMessage(self, *args_, **kwargs_):
        return None


class IPhasedXFRef:
    """The same phases for an object that the remote-controlled task refers to rather than owns."""

    def SetUpXPhase(self, *args_, **kwargs_):
        return None

    def RunXPhase(self, *args_, **kwargs_):
        return None

    def TearDownXPhase(self, *args_, **kwargs_):
        return None

    def ProcessExternalMessage(self, *args_, **kwargs_):
        return None

    def ProcessInternalMessage(self, *args_, **kwargs_):
        return None
