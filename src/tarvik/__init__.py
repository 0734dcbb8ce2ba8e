"""Public front end of the tarvik framework.

Stand-in: only what the runtime relies on so far. The execution commands carry the values of the
runtime's own commands (-1 abort, 0 cancel, 1 stop, 2 continue), which the runtime converts by value.
"""

from enum import IntEnum, unique


@unique
class EExecutionCmdID(IntEnum):
    ABORT = -1
    CANCEL = 0
    STOP = 1
    CONTINUE = 2
