"""Runs tables of message cases in one fresh interpreter (the kit's `run_cases`) with a recording log
manager and a stand-in task manager installed (both process-wide state, hence the separate
interpreter).

The stand-in task table (TASKS) holds badges by task identifier; CUR names the calling thread's
task; PEERS maps the predefined peers to task identifiers. Every case is a Python expression
evaluated after the common set-up and the module's own; its outcome is the repr of its value (or
the exception it raised), the error codes printed on the console meanwhile ("early") and the
reports the log manager received ([log type, code name, message, ...]).
"""

import testkit
from testkit import RECORDER, TASK_TABLE, TASK_TABLE_END, expect_outcome, logged  # noqa: F401  (for the tests)

PRELUDE = RECORDER + TASK_TABLE + r'''
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from tarvikrte._rfw.fwssys.fwmsg.msg.fatana import (_EMessageType as T, _EMessageChannel as Ch,
    _EMessageCluster as C, _EMessageLabel as L, _EMessagePeer as P)

TASKS = {
    1002: Badge(1002, fw=True),          # the framework main task
    1003: Badge(1003, fw=True),          # the timer manager
    501001: Badge(501001),               # user task A
    501002: Badge(501002),               # user task B
    501003: Badge(501003, ext=False),    # no external queue
    501004: Badge(501004, intq=False),   # no internal queue
    501005: Badge(501005, valid=False),  # cleaned-up badge
}
PEERS.update({P.ePBeprak: 1002, P.ePTmrMgr: 1003})


def as_task(tid, expr):
    """Evaluates expr() while the calling thread is task `tid`."""
    old = CUR[0]
    CUR[0] = tid
    try:
        return expr()
    finally:
        CUR[0] = old
'''


def run_cases(setup, cases):
    """Evaluates `cases` (id -> expression) after `setup`; answers id -> outcome."""
    return testkit.run_cases(setup, cases, prelude=PRELUDE, epilogue=TASK_TABLE_END)


def case_outcomes(setup, cases):
    """The module's fixture `outcomes`: the outcomes of `cases` (id -> expression) after `setup`."""
    return testkit.outcomes_fixture(setup, cases, prelude=PRELUDE, epilogue=TASK_TABLE_END)
