"""Public front end of the tarvik framework.

Stand-in: only what the runtime relies on so far. The execution commands carry the values of the
runtime's own commands (-1 abort, 0 cancel, 1 stop, 2 continue), which the runtime converts by value.

The runtime's api package (`tarvikrte.api`) re-exports everything named in `__all__`, so a look-up
from either place finds the same class. A new interface goes here, with its name added to `__all__`.
"""

from enum import IntEnum, unique

__all__ = ["EExecutionCmdID", "ITaskException"]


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
