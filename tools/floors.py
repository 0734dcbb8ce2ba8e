#!/usr/bin/env python3
"""Checks that no source unit of the runtime includes a header of a higher floor than its own.

The runtime is built in floors; a unit may include headers of its own floor and of the floors
below it, never of a floor above. A lower floor reaches an object of a higher one through an
abstract interface declared on the lower floor and implemented (and registered) by the higher
one, or it gets the small declaration it needs (an enumeration, a constant) moved down to it.

    python3 tools/floors.py        # prints every violation; exit status 1 when there is one

Every C++ file under src/tarvikrte must be placed by the table below; a file that is not placed
is reported too, so a new directory or module gets its floor when it is added.
"""

import re
import sys
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent / "src" / "tarvikrte"

# Lowest first.
FLOORS = ["types", "texts", "logging", "base", "sync", "lc", "config", "tasks", "messages", "services", "api"]

# Where each unit lies, by path under src/tarvikrte. An entry ending in "/" places a directory
# (and everything below it); any other entry places one module (its header, its logic, its
# module face and its generated parts: `name.hpp`, `name.cpp`, `name_ext.cpp`, `name_*.inc`) or
# one file. The longest entry that matches wins, so a module listed by name leaves the floor of
# its directory.
#
# The headers marked "interface" declare a collaborator that is not built yet or lives outside
# this system, as far as its callers use it: an abstract class or a registration function and
# nothing else. They lie on the floor of their lowest caller; the owner implements them from
# above and registers its instance.
TABLE = {
    # Helpers of the bindings, the GIL, locks, clocks and enumerations: below everything.
    "_native/": "types",
    # Common definitions, object foundation, error codes.
    "_rfw/fwssys/fwcore/types/": "types",
    "_rfw/fwssys/fwerrh/satobi": "types",
    # The abstract interfaces through which one subsystem names another: declarations only, so
    # every floor may use them.
    "_rfw/fwssys/assys/ifs/": "types",
    # The main-task interface's face: a Python override is handed the start and stop semaphores
    # as their Python objects.
    "_rfw/fwssys/assys/ifs/bagnut_ext.cpp": "sync",
    # Time utilities, stop watch and KPI book of the outside package (native clocks only).
    "_rfwpia/fiplud": "types",
    # Text identifiers, text table and text database.
    "_rfw/fwtdb/": "texts",
    # Log definitions, early console logger, log entries, logging interface.
    "_rfw/fwssys/fwcore/logging/": "logging",
    # Exception types.
    "_rfw/fwssys/fwerrh/logs/": "logging",
    # The execution phases and self-check results of the task utilities, which log entries and
    # the life-cycle proxy client name.
    "_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp": "logging",
    # Log records, sinks, log reader service and agent, with the TCP socket of the TCP sink.
    "_rfw/fwssys/fwcore/logrd/": "logging",
    "_rfw/fwssys/fwcore/ipc/ipcp/vivlop": "logging",
    # The logging interface of the task API, here and in the outside package.
    "_rfw/fwssys/fwmt/api/fomaba": "logging",
    "_rfwpia/tomvar": "logging",
    # Base utilities.
    "_rfw/fwssys/fwcore/base/": "base",
    # Synchronisation resources.
    "_rfw/fwssys/fwcore/ipc/ipcp/": "sync",
    # interface: the task manager as the synchronisation resources reach it.
    "_rfw/fwssys/fwcore/ipc/tsk/biblum_seam.hpp": "sync",
    # Error logs and log exceptions: an error log takes the impact mutex of the task it reaches.
    "_rfw/fwssys/fwerrh/logs/zarlez": "sync",
    "_rfw/fwssys/fwerrh/logs/mepuzel": "sync",
    # Life-cycle definitions and state, execution history and failure record, the life-cycle
    # failure view, the proxy client with the proxy's information records, and (interfaces) the
    # monitor's blocks of a task and the subsystem deputy base.
    "_rfw/fwssys/fwcore/lc/": "lc",
    "_rfw/fwssys/fwerrh/butesav": "lc",
    # Framework configuration and runtime configuration.
    "_rfw/fwssys/fwcore/config/": "config",
    "_rfwa/": "config",
    # The log manager with its error-report processor, data and deputy: a life-cycle proxy client
    # set up from the logging configuration. The logging interface below reaches it only through
    # the abstract log manager of the log definitions.
    "_rfw/fwssys/fwcore/logging/fumut": "config",
    "_rfw/fwssys/fwcore/logging/mipok": "config",
    "_rfw/fwssys/fwcore/logging/kibmeg": "config",
    "_rfw/fwssys/fwerrh/somnir": "config",
    # interface: the public form of task exceptions and messages, made by the API glue.
    "_rfwg/rukador.hpp": "config",
    "_rfwg/rukador.cpp": "config",
    "_rfwg/rukador_xtor.hpp": "config",
    # Shared subsystem state; task utilities, records, abstract task, profiles, thread, task and
    # task manager; the task error handler.
    "_rfw/fwssys/assys/": "tasks",
    "_rfw/fwssys/fwcore/ipc/tsk/": "tasks",
    "_rfw/fwssys/fwerrh/votof": "tasks",
    # The life-cycle monitor and the shut-down coordinator: they keep the tasks' life-cycle blocks
    # and walk the tasks through the gates.
    "_rfw/fwssys/fwcore/lc/lcmn/sukigin": "tasks",
    "_rfw/fwssys/fwcore/lc/lcmn/fukud": "tasks",
    # The life-cycle proxy: it makes the framework main task and enters it into the task table. The
    # views of a task behind its proxy information are built from the task; their declarations stay
    # on the life-cycle floor, where the log manager reads them.
    "_rfw/fwssys/fwcore/lc/sizerim": "tasks",
    "_rfw/fwssys/fwcore/lc/femeta": "tasks",
    "_rfw/fwssys/fwcore/lc/femeta.hpp": "lc",
    # The life-cycle guard: it runs the manager's set-up, watches the main task's life sign in the
    # monitor and drives the gates through the shut-down coordinator.
    "_rfw/fwssys/fwcore/lc/konuko": "tasks",
    # The task life-cycle blocks: copies of a task's badge and execution card, its recorded state,
    # its cease state under its data mutex.
    "_rfw/fwssys/fwcore/lc/lcmn/bobnip": "tasks",
    # The factory of user-task runnables that the task manager calls.
    "_rfw/fwssys/fwmt/utask/terube.hpp": "tasks",
    # The life-cycle manager as the guard calls it back, and its set-up runner (outside package).
    "_rfwpia/lifmez": "lc",
    # The user task definitions of the outside package: the extended state and the user-task
    # mirror; and its task error of the task API.
    "_rfwpia/kazavu": "tasks",
    "_rfwpia/zupoli": "tasks",
    # The remote-controlled task agents of the outside package, which the API executor constructs.
    "_rfwpia/tifmev": "api",
    # interface: the timers of the outside package that a task profile may carry.
    "_rfwpia/nelamu": "tasks",
    # Task configuration, its extension and the callback cases.
    "_rfw/fwssys/fwmt/api/pumled": "tasks",
    "_rfw/fwssys/fwmt/mekotu": "tasks",
    "_rfw/fwssys/fwmt/migruz": "tasks",
    # Process data exchange: the child's outcome records, exceptions and result token.
    "_rfw/fwssys/fwmp/pxs/": "tasks",
    # Child processes: the state holder, the connection with the child's entry, the start-method
    # policy, the multiprocessing utilities and the process agent.
    "_rfw/fwssys/fwmp/": "tasks",
    # interface: the API access point as the multiprocessing utilities ask whether the framework runs.
    "_rfw/fwssys/fwctrl/lokop": "tasks",
    # Message model, dispatching and queues; the message API (manager, public header and message).
    "_rfw/fwssys/fwmsg/": "messages",
    # Execution unit base and runnable engine; framework main and services.
    "_rfw/fwssys/fwcore/ipc/fws/": "services",
    # interface: the message dispatcher service as a thread and the runnable engine reach it.
    "_rfw/fwssys/fwcore/ipc/fws/sudemip.hpp": "tasks",
    # The log-record dispatch service: its sinks, the runtime configuration and the TCP listener.
    "_rfw/fwssys/fwcore/ipc/fws/pabar": "services",
    # interface: the class-level hooks of the user-task connection (its task manager reference) and
    # of the API access point (its published connector), as the IPC subsystem deputy drives them.
    "_rfw/fwssys/fwmt/utask/fumiro_seam.hpp": "services",
    "_rfw/fwssys/fwctrl/tesuv": "services",
    # The API connector base: the connector the access point forwards to, on the framework API
    # connection; the life-cycle manager derives from it.
    "_rfw/fwssys/fwctrl/givog": "services",
    # The framework API base: its start routine and queries, with its module face.
    "_rfw/fwssys/fwctrl/lokop_api": "api",
    "_rfw/fwssys/fwctrl/lokop_ext.cpp": "api",
    # The subsystem deputies and the dependency manager: they drive the class-level hooks of every
    # subsystem up to the services.
    "_rfw/fwssys/fwcore/ipc/korat": "services",
    "_rfw/fwssys/fwcore/koriz": "services",
    "_rfw/fwssys/fwcore/lc/vuslal": "services",
    # The life-cycle manager: it drives the dependency manager, the guard, the proxy, the task
    # manager and the framework services, and stands in as the API connector.
    "_rfw/fwssys/fwcore/lc/zubesa": "services",
    # The user task connection, the user task, its agent and its runnable.
    "_rfw/fwssys/fwmt/utask/": "api",
    # The public API glue.
    "_rfwg/": "api",
}

# Includes that go up a floor and stay, grouped by their reason: (including file, included header),
# both relative to src/tarvikrte. Each is a dependency between subsystems that runs both ways and
# that only a larger rework of the subsystems concerned would turn into a one-way one.
_ALLOWED_GROUPS = [
    ("The object foundation reports refused calls through the logging interface and the early "
     "console logger, checks its arguments with the base checks and reads its texts, while log "
     "entries and the logging floor are built on its objects: only its logic reaches up, its header "
     "stays on the lowest floor.", [
        ("_rfw/fwssys/fwcore/types/fiblif.cpp", "_rfw/fwtdb/runuti.hpp"),
        ("_rfw/fwssys/fwcore/types/fiblif.cpp", "_rfw/fwssys/fwcore/logging/gofeze.hpp"),
        ("_rfw/fwssys/fwcore/types/fiblif.cpp", "_rfw/fwssys/fwcore/logging/kafura.hpp"),
        ("_rfw/fwssys/fwcore/types/fiblif.cpp", "_rfwpia/tomvar.hpp"),
        ("_rfw/fwssys/fwcore/types/fiblif.cpp", "_rfw/fwssys/fwcore/base/geziner.hpp"),
    ]),
    ("The log reader agent takes its sinks from the runtime configuration (whose header needs "
     "nothing above the object foundation).", [
        ("_rfw/fwssys/fwcore/logrd/zusumol.hpp", "_rfwa/gunim.hpp"),
    ]),
    ("A framework mutex records its owner by the runtime thread identifier of the task utilities, "
     "and marks a free mutex with their invalid task identifier.", [
        ("_rfw/fwssys/fwcore/ipc/ipcp/duram.cpp", "_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"),
        ("_rfw/fwssys/fwcore/ipc/ipcp/duram_ext.cpp", "_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"),
    ]),
    ("A first-failure record of the life-cycle state names the task or host thread that reported "
     "the failure: the task's identifier, its kind (task or thread) and its host thread.", [
        ("_rfw/fwssys/fwcore/lc/tekuse.cpp", "_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"),
        ("_rfw/fwssys/fwcore/lc/tekuse.cpp", "_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"),
        ("_rfw/fwssys/fwcore/lc/tekuse.cpp", "_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"),
    ]),
    ("The log manager asks, on every entry, whether the calling thread is being enclosed as a task "
     "right now (the bag of the task utilities): such a thread logs to the console instead of "
     "asking the task manager again.", [
        ("_rfw/fwssys/fwcore/logging/fumut.cpp", "_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"),
    ]),
    ("Framework threads and tasks run the runnable engine, their profiles make its queues, the "
     "framework thread forwards the messages of the user task it drives and the task manager "
     "builds runnables and resolves the message peers: the task layer and the runnable engine with "
     "its queues and messages depend on each other.", [
        ("_rfw/fwssys/fwcore/ipc/tsk/bedone.cpp", "_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/bedone.cpp", "_rfw/fwssys/fwmsg/msg/fatana.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/bedone.cpp", "_rfw/fwssys/fwmsg/msg/sipuba.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/gemora.cpp", "_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/gemora.cpp", "_rfw/fwssys/fwmsg/disp/garebig.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/kamades.cpp", "_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/kamades.cpp", "_rfw/fwssys/fwmsg/msg/fatana.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/kozofu.cpp", "_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"),
        ("_rfw/fwssys/fwcore/ipc/tsk/kozofu_ext.cpp", "_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"),
    ]),
]
ALLOWED = {pair: reason for reason, pairs in _ALLOWED_GROUPS for pair in pairs}

SOURCE_SUFFIXES = {".cpp", ".hpp", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]tarvikrte/([^">]+)[">]', re.MULTILINE)


def _EntryOf(rel: str, table: dict) -> str | None:
    """The table entry that places the file `rel` (a path under src/tarvikrte): the longest match."""
    best = None
    for entry in table:
        if entry.endswith("/"):
            hit = rel.startswith(entry)
        else:
            hit = rel == entry or (rel.startswith(entry) and rel[len(entry)] in "._")
        if hit and (best is None or len(entry) > len(best)):
            best = entry
    return best


def FloorOf(rel: str, table: dict = TABLE) -> str | None:
    """The floor of the file `rel` (a path under src/tarvikrte), or None when nothing places it."""
    entry = _EntryOf(rel, table)
    return table[entry] if entry is not None else None


def Sources(package: Path = PACKAGE):
    """Every C++ file of the package, as (path under the package, text)."""
    for path in sorted(package.rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file():
            yield path.relative_to(package).as_posix(), path.read_text(encoding="utf-8")


def Check(package: Path = PACKAGE, table: dict = TABLE, allowed: dict = ALLOWED) -> list[str]:
    """The problems found: files without a floor, includes of a higher floor, allowed includes
    that no longer go up and table entries that place no file."""
    rank = {name: i for i, name in enumerate(FLOORS)}
    problems = []
    used = set()
    bad_floors = sorted({f for f in table.values() if f not in rank})
    if bad_floors:
        return [f"table names unknown floors: {', '.join(bad_floors)}"]
    placing = set()
    for rel, text in Sources(package):
        own = FloorOf(rel, table)
        placing.add(_EntryOf(rel, table))
        if own is None:
            problems.append(f"{rel}: no floor in the table")
            continue
        for inc in INCLUDE.findall(text):
            theirs = FloorOf(inc, table)
            if theirs is None:
                problems.append(f"{rel}: includes {inc}, which has no floor in the table")
            elif rank[theirs] > rank[own]:
                if (rel, inc) in allowed:
                    used.add((rel, inc))
                else:
                    problems.append(f"{rel} ({own}) includes {inc} ({theirs})")
    for key in sorted(set(allowed) - used):
        problems.append(f"allowed include {key[0]} -> {key[1]} no longer goes up a floor: remove it")
    for entry in sorted(set(table) - placing):
        # A directory keeps its floor for the modules still to come while it exists.
        if not (entry.endswith("/") and (package / entry).is_dir()):
            problems.append(f"table entry {entry} places no file: remove it")
    return problems


def main() -> int:
    problems = Check()
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} problem(s); floors from low to high: {', '.join(FLOORS)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
