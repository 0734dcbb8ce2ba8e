"""Calls every bound callable of the runtime with hostile arguments; the interpreter must survive.

Each extension module of the package is walked: its functions, and for each class it defines the
operations, properties, static and class operations in the class's own namespace. Every one is
called with a table of arguments a careless or hostile caller might pass (wrong types, None, huge
and odd numbers, objects whose every special method raises, instances made with `__new__` and
never constructed, cleaned-up objects, instances of other classes), and methods also with such
objects as `self`. A call may answer anything or raise any Python exception; a crash or a hang of
the process is the fault this looks for.

  python tools/fuzz_bindings.py                  # the table once (what the test suite runs)
  python tools/fuzz_bindings.py --random 600     # then random call sequences for 600 s
  python tools/fuzz_bindings.py --random 60 --seed 7 --trace /tmp/fuzz.trace

The process writes the name of each callable it is about to try to the trace file (when given),
so that the last line names the culprit of a crash. Run it in a scratch directory: some calls
create files and directories under the working directory. Needs the built package on sys.path.

Calls from inside running tasks (the front end's calls, as an application makes them):

  python tools/fuzz_bindings.py --in-tasks 600 --jobs 4 --cpus 0-3 --keep /tmp/fuzz-runs --report /tmp/fuzz.json
  python tools/fuzz_bindings.py --in-tasks 120 --runs 1 --seed 1234      # run 1234 again, judged
  python tools/fuzz_bindings.py --task-run 1234 --trace-calls            # its raw output, every call marked

Each run is a fresh interpreter that starts the framework and a handful of tasks whose cycles and
messages make random calls (task errors, fatal errors, clears, logging, odd sleeps, sends,
broadcasts, stops, cancels, aborts, joins and starts of other tasks, child processes and their
joins, terminations and detaches, a framework stop from inside a task, callbacks that raise or
answer nonsense), while helper threads stop, cancel, abort and join tasks at random moments with
odd time-outs (0, negative, float, huge, None) and the main thread starts, stops and joins tasks and
then ends the framework one way or another; some runs start the framework again after its end, up
to five times in one interpreter.

A run fails, named by its seed (`TASKFUZZ seed=N: kind: what`), on every kind of failure it shows:

  hang        a round not ended after --round-seconds (60): its native stacks are taken (with
              --native-stacks, through gdb), its Python stacks dumped by the host's fault handler,
              and it is killed; or a helper's call that did not return after the framework's end
  signal, exit, crash, unfinished
              the process ended by a signal, with a status other than 0, with a fatal error of the
              host, or without finishing its run
  escape      an exception that escaped on any thread (the host's thread hook, its hook of
              exceptions it must ignore, and its printing of an uncaught exception are the run's own
              and note each one), or one the host printed where no hook of the run saw it
  internal    an "Internal fatal error N" or "Internal user error N" line that no call of the run
              explains: EXPECTED_LINES lists the codes that a call is answered with, each with its
              calls and its reason; every line is counted by its code, with the call its thread made
  leak        the binding library's leak report at the exit
  restart     a framework that did not start again after its end

The figures at the end count the runs, the failures by kind (with their seeds) and the internal
lines by code, with the calls during which they came; --report writes them, and each finding's
failures, as JSON. --fail-on KINDS lets only those kinds fail a run (the others are still counted);
--keep keeps each finding's output.
"""

import argparse
import faulthandler
import gc
import math
import os
import random
import re
import sys
import tempfile
import time

# Callables that wait for as long as they are told, or serve a peer: they get only arguments
# that keep the wait short (see `_short_args`) or are not called at all.
BLOCKING = {
    "tarvikrte_testing.probe.hold_lock",
    "tarvikrte_testing.probe.hold_lock_without_gil",
    "tarvikrte_testing.probe.try_lock",
    "tarvikrte_testing.probe.hold_spin_for",
    "tarvikrte_testing.probe.hold_spin_until_left",
    "tarvikrte_testing.probe.load_in_loop",
    "tarvikrte_testing.probe.wait_for_event",
    "_Marufe.SleepMS",
    "_Marufe.JoinPyThread",
}
# Operations that wait for a resource another thread would give (a semaphore's take waits for
# ever at a count of 0): the random sequences, which take without giving, do not call them.
WAITING = re.compile(r"Semaphore|_Mutex|_SyncResourceBase")
WAITING_OPS = re.compile(r"\.(_?Take\w*|__enter__)$")


def waits(t):
    return bool(WAITING.search(t.name) and WAITING_OPS.search(t.name))


SKIP = {
    # Waits for a peer for the listener's time-out, which hostile constructors leave unset.
    "_TCPListenerSocket._Listen",
}


class Nasty:
    """An object whose every special operation raises."""

    def _raise(self, *a, **k):
        raise RuntimeError("nasty")

    __bool__ = __str__ = __repr__ = __eq__ = __ne__ = __lt__ = __hash__ = __index__ = __int__ = _raise
    __float__ = __len__ = __iter__ = __format__ = __call__ = __getitem__ = __contains__ = _raise

    def __getattr__(self, name):
        raise RuntimeError("nasty " + name)


class Reenter:
    """An object whose special methods call back into the runtime (a random operation on a random
    live object) before they answer: the runtime must not rely on what it was using being there
    after a call into Python. Used by the random mode."""

    world = None  # (targets, pool, rnd), set by run_random
    depth = 0

    def _poke(self):
        if Reenter.world is None or Reenter.depth > 2:
            return
        targets, pool, rnd = Reenter.world
        Reenter.depth += 1
        try:
            t = rnd.choice(targets)
            if t.name in BLOCKING:
                return
            args = tuple(rnd.choice(pool.values) for _ in range(rnd.randint(*t.arity)))
            if t.kind in ("method", "setter"):
                owners = pool.live.get(t.cls, []) + pool.dead.get(t.cls, [])
                if not owners:
                    return
                args = (rnd.choice(owners),) + args
            elif t.kind == "classmethod":
                args = (t.cls,) + args
            _call(t.fn, args)
        finally:
            Reenter.depth -= 1

    def __str__(self):
        self._poke()
        return "reenter"

    __repr__ = __format__ = lambda self, *a: self.__str__()

    def __eq__(self, other):
        self._poke()
        return False

    def __hash__(self):
        self._poke()
        return 7

    def __bool__(self):
        self._poke()
        return True

    def __index__(self):
        self._poke()
        return 1

    __int__ = __index__

    def __float__(self):
        self._poke()
        return 0.5

    def __len__(self):
        self._poke()
        return 1

    def __iter__(self):
        self._poke()
        return iter(("reenter",))

    def __call__(self, *a, **k):
        self._poke()
        return None

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        self._poke()
        return self


class SubStr(str):
    """A str whose methods the runtime might call misbehave."""

    def format(self, *a, **k):
        raise RuntimeError("nasty format")

    def __eq__(self, other):
        raise RuntimeError("nasty eq")

    __hash__ = str.__hash__


def plain_values():
    return [
        None, True, False, 0, 1, -1, 7, 2**31, 2**63, 2**70, -2**70, 1.5, -0.5, math.nan, math.inf, -math.inf,
        "", "x", "{0}{}%s%(a)s", "\udcff", "a" * 300, SubStr("x"), b"", b"\xff", bytearray(b"x"), [], [None], {},
        {"x": 1}, (), (None, None), set(), object(), Nasty(), int, type, lambda *a, **k: None, print, sys,
        ValueError("x"), ValueError,
    ]


def _signature_arity(fn):
    """(min, max) positional parameters after self, from nanobind's signature; (0, 3) if unknown."""
    sigs = getattr(fn, "__nb_signature__", None)
    if not sigs:
        return 0, 3
    lo, hi = 99, 0
    for sig in sigs:
        text = sig[0]
        m = re.search(r"\((.*)\)", text, re.S)
        params = [p.strip() for p in _split_top(m.group(1))] if m else []
        params = [p for p in params if p and p not in ("/", "*")]
        star = any(p.startswith("*") for p in params)
        params = [p for p in params if not p.startswith("*")]
        if params and params[0].split(":")[0].strip() in ("self", "cls"):
            params = params[1:]
        need = sum(1 for p in params if "=" not in p)
        lo = min(lo, need)
        hi = max(hi, len(params) + (2 if star else 0))
    hi = min(hi, 12)
    return min(lo, hi), hi


def _split_top(s):
    depth, cur, out = 0, [], []
    for ch in s:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    out.append("".join(cur))
    return out


class Target:
    def __init__(self, name, fn, bound_to=None, kind="function"):
        self.name, self.fn, self.cls, self.kind = name, fn, bound_to, kind
        self.arity = _signature_arity(fn) if kind != "setter" else (1, 1)


def runtime_modules():
    import importlib
    import tarvikrte  # noqa: F401  (loads the deliverables)
    from tarvikrte._native import loader
    for rel in sorted(loader.LAZY):  # and those made on first import
        importlib.import_module("tarvikrte." + rel)
    import tarvikrte_testing.probe  # noqa: F401
    return [m for n, m in sorted(sys.modules.items())
            if (n.startswith("tarvikrte.") or n == "tarvikrte_testing.probe")
            and str(getattr(m, "__file__", "")).endswith(".so")]


def discover():
    targets, classes = [], []
    for mod in runtime_modules():
        for name, obj in sorted(vars(mod).items()):
            qual = mod.__name__ + "." + name
            if isinstance(obj, type):
                if obj.__module__ == mod.__name__ and obj not in classes:
                    classes.append(obj)
                    for inner in vars(obj).values():
                        if isinstance(inner, type) and inner.__module__ == mod.__name__ and inner not in classes:
                            classes.append(inner)
            elif callable(obj) and type(obj).__name__ in ("nb_func", "builtin_function_or_method"):
                if not str(getattr(obj, "__module__", None) or mod.__name__).startswith("tarvikrte"):
                    continue  # a host function the module re-exports
                targets.append(Target(qual, obj))
    for cls in classes:
        for name, attr in sorted(vars(cls).items(), key=lambda kv: kv[0]):
            qual = cls.__qualname__ + "." + name
            if qual in SKIP:
                continue
            kind = type(attr).__name__
            if kind in ("nb_method", "nb_func") or (kind == "builtin_function_or_method" and name != "__new__"):
                targets.append(Target(qual, attr, cls, "method" if kind != "nb_func" or _is_method(attr) else "function"))
            elif isinstance(attr, staticmethod):
                if _native(attr.__func__):
                    targets.append(Target(qual, attr.__func__))
            elif isinstance(attr, classmethod):
                if _native(attr.__func__):
                    targets.append(Target(qual, attr.__func__, cls, "classmethod"))
            elif isinstance(attr, property):
                for part, k in ((attr.fget, "method"), (attr.fset, "setter")):
                    if part is not None and _native(part):
                        targets.append(Target(qual, part, cls, k))
            elif kind == "nb_static_property":
                targets.append(Target(qual, (lambda c, n: lambda: getattr(c, n))(cls, name)))
    return targets, classes


def _native(fn):
    return type(fn).__name__ in ("nb_func", "nb_method", "builtin_function_or_method")


def _is_method(fn):
    sigs = getattr(fn, "__nb_signature__", None) or ()
    return any(re.search(r"\(self\b", s[0]) for s in sigs)


# --- instances ------------------------------------------------------------------------------------

def _construct(cls):
    """A few live instances of `cls`, built from argument lists that commonly fit."""
    made = []
    for args in FACTORY_ARGS.get(cls.__name__, [()] + [(None,) * n for n in range(1, 6)]):
        try:
            made.append(cls(*args))
        except BaseException:
            continue
        if len(made) >= 2:
            break
    return made


# Argument lists that build a working instance where the general attempt does not.
FACTORY_ARGS = {
    "_AtomicInteger": [(3,)],
    "_Timeout": [(1000,), (0,)],
    "_SerDes": [("fuzz.bin",), (None,)],
    "_TCPListenerSocket": [("127.0.0.1", 0, 0.01)],
    "_TCPHostSocket": [("127.0.0.1", 0, 0.01)],
    "_TCPSink": [(None,), ("\n",)],
    "_StopWatch": [()],
    "_TimeDelta": [(5,), (-7,)],
    "_Sotuf": [(print,), (Nasty, "__bool__")],
    "_CallableSignature": [()],
    "_Gevasek": [(), ("prog",)],
    "_ProbeError": [(3,)],
    "_VSystemExit": [(1, "m", None)],
    "_VFatalError": [(1, "m", None)],
    "_LogConfig": [()],
    "_Bopafe": [("rec",), (None,)],
}


def _new_only(cls):
    try:
        return [cls.__new__(cls)]
    except BaseException:
        return []


def _cleaned(objs):
    out = []
    for o in objs:
        for name in ("CleanUp", "_CleanUp", "_Destroy"):
            f = getattr(o, name, None)
            if callable(f):
                try:
                    f()
                except BaseException:
                    pass
                out.append(o)
                break
    return out


class Pool:
    """Live, never-constructed and cleaned-up instances of every class, and a mixed value table."""

    def __init__(self, classes, rnd):
        self.rnd = rnd
        self.live, self.fresh, self.dead = {}, {}, {}
        for cls in classes:
            self.live[cls] = _construct(cls)
            self.fresh[cls] = _new_only(cls)
            self.dead[cls] = _cleaned(_construct(cls))
        self.others = [o for objs in (self.live, self.fresh, self.dead) for lst in objs.values() for o in lst]
        self.values = plain_values()

    def selves(self, cls):
        """Objects passed as `self` to an operation of `cls`."""
        foreign = self.rnd.sample(self.others, min(3, len(self.others)))
        return ([None, 0, "x", [], object(), Nasty()] + foreign + self.fresh.get(cls, []) + self.dead.get(cls, [])
                + self.live.get(cls, []))

    def argument_values(self):
        return self.values + self.rnd.sample(self.others, min(12, len(self.others)))


# --- calls --------------------------------------------------------------------------------------

class Tracer:
    def __init__(self, path):
        self.fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) if path else None

    def __call__(self, text):
        if self.fd is not None:
            os.write(self.fd, (text + "\n").encode("utf-8", "backslashreplace"))


VERBOSE = None


def _call(fn, args):
    if VERBOSE is not None:
        VERBOSE("  " + ", ".join(_describe(a) for a in args))
    try:
        fn(*args)
    except BaseException as e:  # noqa: B902  (SystemExit and log exceptions are answers too)
        if isinstance(e, KeyboardInterrupt):
            raise


def _describe(value):
    try:
        return f"{type(value).__name__}:{object.__repr__(value)[:60]}"
    except BaseException:
        return type(value).__name__


def _short_args(target, values):
    # A blocking callable waits only briefly: small numbers or values it refuses.
    small = [0.0, 0.001, -1.0, None, "x", Nasty(), math.nan]
    return [(v,) for v in small] + [tuple(small[:2])]


def _arg_lists(target, values, rnd):
    if target.name in BLOCKING:
        return _short_args(target, values)
    lo, hi = target.arity
    lists = []
    for n in range(lo, min(hi, lo + 3) + 1):
        if n == 0:
            lists.append(())
            continue
        for v in values:
            lists.append((v,) * n)
        for _ in range(len(values)):
            lists.append(tuple(rnd.choice(values) for _ in range(n)))
    if hi > lo + 3:
        lists.append(tuple(rnd.choice(values) for _ in range(hi)))
    lists.append(tuple(None for _ in range(hi + 1)))  # one too many
    return lists


def call_target(t, pool, rnd):
    """Every argument list of the table for one callable; answers the number of calls."""
    calls = 0
    values = pool.argument_values()
    lists = _arg_lists(t, values, rnd)
    if t.kind in ("method", "setter"):
        for self_ in pool.selves(t.cls):
            live = any(self_ is o for o in pool.live.get(t.cls, []))
            for args in (lists if live else lists[:: max(1, len(lists) // 8)]):
                _call(t.fn, (self_,) + args)
                calls += 1
    elif t.kind == "classmethod":
        for klass in (t.cls, int, None, Nasty()):
            for args in lists[:: max(1, len(lists) // 8)]:
                _call(t.fn, (klass,) + args)
                calls += 1
    else:
        for args in lists:
            _call(t.fn, args)
            calls += 1
    return calls


def run_table(targets, pool, rnd, trace):
    calls = 0
    for t in targets:
        trace(t.name)
        calls += call_target(t, pool, rnd)
    return calls


def run_table_forked(targets, pool, rnd, trace):
    """The table with every class (and the module functions) in a child process of its own, so that
    one crash does not hide the next: answers the crashes as (callable, how it ended)."""
    groups = {}
    for t in targets:
        groups.setdefault(t.cls.__qualname__ if t.cls is not None else t.name.rsplit(".", 1)[0], []).append(t)
    crashes = []
    for name, group in groups.items():
        rfd, wfd = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(rfd)
            status = 0
            try:
                for t in group:
                    os.write(wfd, (t.name + "\n").encode())
                    call_target(t, pool, rnd)
                os.write(wfd, b"collect\n")
                del pool
                gc.collect()
            except BaseException:
                status = 3
            os._exit(status)
        os.close(wfd)
        seen, how = _await_child(pid, rfd, GROUP_SECONDS)
        remove_own_result_blocks(pid)
        if how is not None:
            crashes.append((seen[-1] if seen else name, how))
            trace(f"CRASH {seen[-1] if seen else name}: {how}")
    return crashes


# A class whose calls take longer than this in its child process counts as hung.
GROUP_SECONDS = 60.0


def _await_child(pid, rfd, seconds):
    """The names the child traced, and how it ended when not with status 0 (None otherwise)."""
    deadline = time.monotonic() + seconds
    chunks = []
    os.set_blocking(rfd, False)
    how = None
    while True:
        try:
            data = os.read(rfd, 65536)
            if data:
                chunks.append(data)
                continue
            break  # end of file: the child is gone
        except BlockingIOError:
            pass
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            how = f"hung for more than {seconds:.0f} s"
            break
        time.sleep(0.005)
    os.close(rfd)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if how is None and code != 0:
        how = f"signal {-code}" if code < 0 else f"exit {code}"
    return b"".join(chunks).decode(errors="replace").split(), how


def run_random(targets, pool, rnd, trace, seconds):
    """Random sequences of calls on a shared set of live objects, with collections in between."""
    deadline = time.monotonic() + seconds
    calls = 0
    targets = [t for t in targets if not waits(t)]
    methods = [t for t in targets if t.kind in ("method", "setter") and t.name not in BLOCKING]
    Reenter.world = (targets, pool, rnd)
    pool.values += [Reenter(), Reenter()]
    while time.monotonic() < deadline:
        t = rnd.choice(methods if rnd.random() < 0.8 else targets)
        values = pool.argument_values()
        lo, hi = t.arity
        args = tuple(rnd.choice(values) for _ in range(rnd.randint(lo, hi)))
        if t.name in BLOCKING:
            args = rnd.choice(_short_args(t, values))
        if t.kind in ("method", "setter"):
            owners = pool.live.get(t.cls, []) + pool.dead.get(t.cls, []) + pool.fresh.get(t.cls, [])
            self_ = rnd.choice(owners) if owners and rnd.random() < 0.9 else rnd.choice(pool.selves(t.cls))
            args = (self_,) + args
        elif t.kind == "classmethod":
            args = (t.cls,) + args
        trace(t.name)
        _call(t.fn, args)
        calls += 1
        if calls % 5000 == 0:
            gc.collect()
            # Rebuild a class's instances now and then, so that cleaned-up ones come back to life.
            cls = rnd.choice(list(pool.live))
            pool.live[cls] = _construct(cls)
            pool.dead[cls] = _cleaned(_construct(cls))
    return calls


# --- calls from inside running tasks ----------------------------------------------------------------
#
# A run is one fresh interpreter that starts the framework and runs a handful of tasks; every cycle
# (and every message) of every task makes a few calls of the front end chosen at random from the
# table below, with odd arguments as well as ordinary ones: errors and fatal errors, logging, odd
# sleeps, sends and broadcasts, stops, cancels, aborts, joins and starts of other tasks, child
# processes, callbacks that raise or answer nonsense. Helper threads stop, cancel, abort and join
# tasks at random moments, with odd time-outs; the main thread starts, stops and joins tasks and then
# ends the framework one way or another, and some runs start it again and again.
#
# What a run shows is judged by its parent from the run's output: the run's interpreter marks what
# its hooks saw in lines of its own (`FUZZ-...`), and the parent reads those and the runtime's lines.

# A round of a run (a start of the framework to its end) that takes longer counts as hung; the fault
# handler then gets DUMP_GRACE to dump its stacks.
RUN_SECONDS = 60.0
DUMP_GRACE = 10.0
# How long the end of a round waits for its helper threads, whose joins end with the tasks.
HELPER_WAIT = 30.0

INTERNAL_LINE = re.compile(r"Internal (fatal|user) error (\S+) \(auto-generated report\)")
# What the host prints of an exception that escaped a thread when no hook of the run took it.
HOST_PRINTED = re.compile(r"^(Exception in thread |Exception ignored in)")
LEAK_REPORT = "nanobind: leaked"

# The internal lines that calls of the run are answered with, as the runtime's contract has it, each
# with its reason: (code, calls, why). A line is explained when one of its calls was made in the run
# before the line came; every other internal line is a finding. A call is named as the run names it
# (the table of a task's calls, "main/..." and "helper/..." for the main and the helper threads),
# refined where the answer depends on what the call meets ("clear/fatal-held").
JOINS = ("join", "join_all", "main/join", "main/join_tasks", "helper/join", "helper/join_tasks")
EXPECTED_LINES = [
    ("-6432", ("log_xcp/not-exception",),
     "a fatal log of a caught exception is built without one (None, a text, a class): the log reports its "
     "missing exception with this line"),
    ("-6023", ("clear/fatal-held",),
     "a clear of the current error while the task holds a fatal one: the task's error record keeps a fatal "
     "error, and the user task's connection answers the refused clear with false and this line"),
    ("-6622", ("answer/fatal-held",),
     "a callback returned while its task held a fatal error it reported and went on from, and its answer "
     "(stop, cancel, a value taken as stop) or the life cycle's cease mode skipped the processing of that "
     "error: the next step of the task's runnable (its tear-down) finds it pending, says so with this line "
     "and aborts the task"),
    ("-6623", ("answer/fatal-held",), "as -6622, for a task that a framework thread drives (no queue)"),
    ("-6036", ("helper/query/unstarted",),
     "a query of the current error of a task that is not started yet (currentError, isErrorFree, "
     "isFatalErrorFree): the task manager does not know the task yet, and the user task's connection says "
     "so with this line and answers none"),
    ("-6034", ("detach/live",),
     "a detach of a task that has not ended: when its driver then reports its start (pending run, running) "
     "to the user task that left, the connection says so with this line"),
    ("-8018", JOINS, "a join whose time-out runs out before the task ended: the framework task's join says so"),
    ("-8022", JOINS, "a join whose time-out runs out before the task ended: the framework thread's join says so"),
]
EXPECTED = {}
for _code, _calls, _why in EXPECTED_LINES:
    EXPECTED.setdefault(_code, {}).update(dict.fromkeys(_calls, _why))
del _code, _calls, _why


def explains(code, calls):
    """The call of `calls` (a set of call names) that explains an internal line of `code`, or None."""
    for call in EXPECTED.get(code, ()):
        if call in calls:
            return call
    return None


class Watch:
    """What a run's interpreter notes for its judge: each kind of call it makes (once, before the
    first such call), every internal line the runtime prints (with the call its thread was making),
    every exception that escapes on any thread (the host's thread and unraisable hooks, and
    `sys.excepthook` for the code that prints through it). Each note is one line written straight
    to file descriptor 1, which the parent reads; the notes outlive a crash of the run."""

    def __init__(self, every=False):
        import threading
        self.local = threading.local()
        self.noted = set()
        self.fd = 1
        self.every = every  # every call is noted, with its thread (to follow a finding)

    def install(self):
        import threading
        threading.excepthook = self._thread_escape
        sys.unraisablehook = self._unraisable
        sys.excepthook = self._host_escape
        sys.stdout = _Tee(sys.stdout, self)
        sys.stderr = _Tee(sys.stderr, self)

    def mark(self, text):
        try:
            os.write(self.fd, ("FUZZ-" + text.replace("\n", " | ") + "\n").encode("utf-8", "backslashreplace"))
        except OSError:
            pass

    def note(self, name):
        """A call named `name` is made (noted once per run, before the call)."""
        if self.every:
            import threading
            self.mark(f"DO {name} thread={threading.current_thread().name}")
        if name not in self.noted:
            self.mark("CALL " + name)
            self.noted.add(name)

    def call(self, name):
        """The context of a call named `name` on this thread."""
        return _Doing(self, name)

    def now(self, name):
        """The call this thread makes is `name` (a refinement of the call's name)."""
        self.note(name)
        stack = getattr(self.local, "stack", None)
        if stack:
            stack[-1] = name

    def current(self):
        stack = getattr(self.local, "stack", None)
        return stack[-1] if stack else "-"

    def scan(self, text):
        for m in INTERNAL_LINE.finditer(text):
            import threading
            self.mark(f"LINE {m.group(1)} {m.group(2)} call={self.current()} "
                      f"thread={threading.current_thread().name}")

    def _trace(self, etype, value, tb):
        import traceback
        try:
            lines = "".join(traceback.format_exception(etype, value, tb)).splitlines()
        except BaseException:
            lines = []
        try:
            os.write(self.fd, "".join(f"FUZZ| {line}\n" for line in lines).encode("utf-8", "backslashreplace"))
        except OSError:
            pass

    def _thread_escape(self, args):
        name = args.thread.name if args.thread is not None else "?"
        self.mark(f"ESCAPE thread {name}: {_xcp_text(args.exc_type, args.exc_value)} (call={self.current()})")
        self._trace(args.exc_type, args.exc_value, args.exc_traceback)

    def _host_escape(self, etype, value, tb):
        import threading
        self.mark(f"ESCAPE printed on thread {threading.current_thread().name}: {_xcp_text(etype, value)}")
        self._trace(etype, value, tb)

    def _unraisable(self, u):
        try:
            where = u.err_msg or "Exception ignored in"
            obj = "" if u.object is None else " " + _describe(u.object)
        except BaseException:
            where, obj = "?", ""
        self.mark(f"UNRAISABLE {where}{obj}: {_xcp_text(u.exc_type, u.exc_value)} (call={self.current()})")
        self._trace(u.exc_type, u.exc_value, u.exc_traceback)


def _xcp_text(etype, value):
    try:
        return f"{etype.__name__}: {str(value)[:300]}"
    except BaseException:
        return getattr(etype, "__name__", "?")


class _Doing:
    def __init__(self, watch, name):
        self.watch, self.name = watch, name

    def __enter__(self):
        self.watch.note(self.name)
        stack = getattr(self.watch.local, "stack", None)
        if stack is None:
            stack = self.watch.local.stack = []
        stack.append(self.name)

    def __exit__(self, *exc):
        self.watch.local.stack.pop()
        return False


class _Tee:
    """A host stream that also hands what is written to the run's watch."""

    def __init__(self, stream, watch):
        self._stream, self._watch = stream, watch

    def write(self, text):
        n = self._stream.write(text)
        if isinstance(text, str) and "Internal " in text:
            self._watch.scan(text)
        return n

    def __getattr__(self, name):
        return getattr(self._stream, name)


class TaskWorld:
    """What the tasks and the threads of one round share: the tasks and children made so far and the
    odd values."""

    def __init__(self, tarvik, rnd, watch):
        import threading
        self.tarvik, self.rnd, self.watch = tarvik, rnd, watch
        self.tasks, self.children = [], []
        self.closed = False  # no task or child is added any more
        self.lock = threading.Lock()
        # How eagerly this run ends itself: the chance per action of a fatal error, a raise, a
        # framework stop from inside a task (runs without any of them are common too).
        self.fatal_rate = rnd.choice([0.0, 0.0, 0.0005, 0.001, 0.005, 0.02])
        self.raise_rate = rnd.choice([0.0, 0.002, 0.01])
        self.stopfw_rate = rnd.choice([0.0, 0.0, 0.0, 0.002, 0.02])
        self.max_tasks = rnd.choice([rnd.randint(3, 8), rnd.randint(8, 30)])
        self.max_children = rnd.choice([0, 0, 0, 2, 5])
        E = tarvik.EExecutionCmdID
        self.answers = [E.CONTINUE] * 20 + [E.STOP, E.CANCEL, True, False, 1]
        self.odd_answers = [E.ABORT, None, "x", 7, -1, Nasty(), E.STOP, E.CANCEL]
        self.texts = ["e", "{0}{}%s", "", "\udcff", "a" * 300, None, 7, Nasty()]
        self.codes = [None, 0, 1, -1, 7, 4711, -8022, 2**31, 2**70, 1.5, math.nan, "x", Nasty()]
        # Waits stay short or are refused: a task never waits for longer than a cycle or two.
        self.times = [0, 1, -1, 0.0, 0.001, 0.005, 20, -0.5, math.nan, math.inf, -math.inf, 2**70, "x", None,
                      Nasty()]
        self.join_times = [0, 1, 5, 0.001, 0.01, -1, math.nan, 2**70, "x", Nasty()]
        # A helper thread is not a task: its joins may wait for as long as a task runs.
        self.helper_join_times = [0, 0.0, -1, -0.5, 0.001, 0.05, 1, 250, 1.5, None, math.inf, math.nan, 2**70,
                                  10**30, 1e12, 2**62, True, "x"]
        self.ids = [None, 0, -1, 1, 2, 2**70, "x", Nasty(), object()]

    def pick_task(self):
        with self.lock:
            return self.rnd.choice(self.tasks) if self.tasks else None

    def pick_child(self):
        with self.lock:
            return self.rnd.choice(self.children) if self.children else None

    def add(self, task):
        with self.lock:
            if self.closed or len(self.tasks) >= self.max_tasks:
                return False
            self.tasks.append(task)
            return True

    def add_child(self, child):
        with self.lock:
            if self.closed or len(self.children) >= self.max_children:
                return False
            self.children.append(child)
            return True

    def room_for_child(self):
        with self.lock:
            return not self.closed and len(self.children) < self.max_children


# The targets of child processes: top-level functions, so that every start method can reach them.
def child_returns(x_=0, *args_, **kwargs_):
    return x_


def child_raises(*args_, **kwargs_):
    raise ValueError("child")


def child_exits(*args_, **kwargs_):
    sys.exit(3)


def child_sleeps(*args_, **kwargs_):
    time.sleep(0.3)
    return "slept"


def child_big(*args_, **kwargs_):
    return "x" * 50000  # more than a result may take by default


def child_unpicklable(*args_, **kwargs_):
    return lambda: 0


def child_logs(*args_, **kwargs_):
    import tarvik
    tarvik.LogInfo("a child's line")
    return tarvik.IsTarvikAvailable()


CHILD_TARGETS = [child_returns, child_raises, child_exits, child_sleeps, child_big, child_unpicklable, child_logs]


def _task_actions(world):
    """The table of calls a task makes: (weight, name, function(task, rnd))."""
    tv, watch = world.tarvik, world.watch

    def any_of(values):
        return lambda rnd: rnd.choice(values)

    text, code, times, jtimes, ids = (any_of(world.texts), any_of(world.codes), any_of(world.times),
                                      any_of(world.join_times), any_of(world.ids))

    def payload(rnd):
        kind = rnd.random()
        if kind < 0.5:
            return tv.CreatePayload({"n": rnd.randint(0, 9)})
        if kind < 0.7:
            return None
        return rnd.choice([tv.CreatePayload({}), tv.CreatePayload({"f": lambda: 0}), {"n": 1}, Nasty(), 7])

    def receiver(rnd):
        other = world.pick_task()
        kind = rnd.random()
        if kind < 0.4 and other is not None:
            return other.taskUID
        if kind < 0.6 and other is not None:
            return other
        if kind < 0.7:
            return tv.EXmsgPredefinedID.Broadcast
        return ids(rnd)

    def label(rnd):
        return rnd.choice([1, 1, 2, 3, 0, -1, 2**70, "x", None])

    def on_other(op):
        def act(task, rnd):
            other = world.pick_task()
            if other is not None:
                op(other, rnd)
        return act

    def start_new(task, rnd):
        new = make_fuzz_task(world, rnd.random())
        if new is not None and world.add(new):
            new.Start()

    def clear(task, rnd):
        if not task.isFatalErrorFree:
            watch.now("clear/fatal-held")
        rnd.choice([task.ClearCurrentError, tv.ClearCurTaskError])()

    def log_xcp(task, rnd):
        xcp = rnd.choice([ValueError("v"), None, Nasty(), 7, "x", KeyError])
        if not isinstance(xcp, BaseException):
            watch.now("log_xcp/not-exception")
        rnd.choice([tv.LogException, tv.LogExceptionEC])(text(rnd), xcp, *([code(rnd)] if rnd.random() < 0.5 else []))

    def child_start(task, rnd):
        if not world.room_for_child():
            return
        target = rnd.choice(CHILD_TARGETS + [None, 7])
        watch.now("child_start/" + getattr(target, "__name__", type(target).__name__))
        kwargs = {}
        if rnd.random() < 0.3:
            kwargs = rnd.choice([{"aliasn_": "c"}, {"pname_": 7}, {"maxSDSize_": rnd.choice([0, -1, 10, None, "x"])}])
        child = tv.XProcess(target, **kwargs)
        if world.add_child(child):
            child._Start(*rnd.choice([(), (1,), (Nasty(),), (lambda: 0,)]))

    def child_op(task, rnd):
        child = world.pick_child()
        if child is None:
            return
        op = rnd.choice(["join", "join", "terminate", "detach", "read", "start"])
        watch.now("child_op/" + op)
        if op == "join":
            child._Join(rnd.choice([0, -1, 0.05, 1, 100, 2.5, math.nan, "x"]))
        elif op == "terminate":
            child._Terminate()
        elif op == "detach":
            child._DetachFromFW()
        elif op == "start":
            child._Start()
        else:
            (child._isStarted, child._isRunning, child._isDone, child._isFailed, child._xprocessExitCode,
             child._xprocessExitCodeAsStr, child._xprocessSuppliedData, child._xprocessException, child._xprocessPID)

    def procs(task, rnd):
        child = world.pick_child()
        pids = rnd.choice([None, [], [getattr(child, "_xprocessPID", None)], ["x"], 7])
        if rnd.random() < 0.3:
            watch.now("procs/terminate")
            tv.TerminateProcesses(pids)
        else:
            watch.now("procs/join")
            tv.JoinProcesses(pids, rnd.choice([0, 0.05, 1, -1, "x"]), rnd.choice([None, []]))

    def detach(other, rnd):
        if rnd.random() < 0.2:
            if not other.isTerminated:
                watch.now("detach/live")
            other.DetachFromFW()
        else:
            other.isDetachedFromFW

    def fatal(task, rnd):
        which, call = rnd.choice([
            ("task.SetFatalError", lambda: task.SetFatalError(text(rnd))),
            ("task.SetFatalErrorEC", lambda: task.SetFatalErrorEC(text(rnd), code(rnd))),
            ("SetCurTaskFatalError", lambda: tv.SetCurTaskFatalError(text(rnd))),
            ("SetCurTaskFatalErrorEC", lambda: tv.SetCurTaskFatalErrorEC(text(rnd), code(rnd))),
            ("LogFatal", lambda: tv.LogFatal(text(rnd))),
            ("LogFatalEC", lambda: tv.LogFatalEC(text(rnd), code(rnd))),
        ])
        watch.now("fatal/" + which)
        call()

    child_weight = 3 if world.max_children else 0
    return [
        (30, "error", lambda t, r: r.choice([t.SetError, tv.SetCurTaskError])(text(r))),
        (15, "error_ec", lambda t, r: r.choice([t.SetErrorEC, tv.SetCurTaskErrorEC])(text(r), code(r))),
        (20, "clear", clear),
        (10, "log", lambda t, r: r.choice([tv.LogError, tv.LogWarning, tv.LogInfo, tv.LogDebug])(text(r))),
        (5, "log_ec", lambda t, r: r.choice([tv.LogErrorEC, tv.LogFatalEC if r.random() < world.fatal_rate * 10
                                                else tv.LogErrorEC])(text(r), code(r))),
        (5, "log_xcp", log_xcp),
        (10, "query", lambda t, r: (t.currentError, t.isErrorFree, t.isFatalErrorFree, tv.GetCurTaskError(),
                                    tv.IsCurTaskErrorFree(), tv.IsCurTaskFatalErrorFree(), tv.IsLcErrorFree(),
                                    tv.GetLcFailure(), tv.IsTaskRunning(ids(r)), t.ToString())),
        (10, "sleep", lambda t, r: t.SelfCheckSleep(times(r)) if r.random() < 0.8 else t.SelfCheck()),
        (15, "send", lambda t, r: r.choice([t.SendMessage, tv.SendMessage])(receiver(r), label(r), label(r),
                                                                            payload(r))),
        (8, "broadcast", lambda t, r: r.choice([t.BroadcastMessage, tv.BroadcastMessage])(label(r), label(r),
                                                                                      payload(r))),
        (3, "trigger", lambda t, r: t.TriggerExternalQueueProcessing()),
        (3, "stop", on_other(lambda o, r: o.Stop())),
        (2, "cancel", on_other(lambda o, r: o.Cancel())),
        (2, "abort", on_other(lambda o, r: setattr(o, "abort_asked", True))),
        (4, "join", on_other(lambda o, r: o.Join(jtimes(r)))),
        (2, "join_all", lambda t, r: tv.JoinTasks([o for o in (world.pick_task(), world.pick_task()) if o],
                                                  jtimes(r))),
        (2, "start_again", on_other(lambda o, r: o.Start())),
        (3, "start_new", start_new),
        (1, "owned", lambda t, r: (t.SetTaskOwnedData(r.choice(world.texts)), t.GetTaskOwnedData())),
        (1, "detach", on_other(detach)),
        (child_weight, "child_start", child_start),
        (child_weight * 2, "child_op", child_op),
        (child_weight, "procs", procs),
    ], fatal


def make_fuzz_task(world, x):
    """A new task of the run with a random configuration; None when the framework refused it."""
    tv, rnd, watch = world.tarvik, random.Random(world.rnd.random()), world.watch
    actions, fatal = _task_actions(world)
    actions = [a for a in actions if a[0] > 0]
    weights = [w for w, _, _ in actions]
    cfg = tv.TaskConfig()
    cfg.runPhaseFrequencyMS = rnd.choice([0, 1, 2, 5, 10, 20])
    cfg.isSetupPhaseEnabled = rnd.random() < 0.3
    cfg.isTeardownPhaseEnabled = rnd.random() < 0.3
    queue = rnd.random()
    if queue < 0.4:
        cfg.isExternalQueueEnabled = True
        cfg.isExternalQueueBlocking = queue < 0.15
    max_cycles = rnd.randint(5, 200)
    E = tv.EExecutionCmdID

    class FuzzTask(tv.Task):
        def step(self):
            """A few calls of the table; what the callback then answers."""
            answer = self.calls()
            try:
                if not self.isFatalErrorFree:
                    watch.note("answer/fatal-held")
            except Exception:
                pass
            return answer

        def calls(self):
            """The calls of one callback; its answer."""
            for _ in range(rnd.randint(1, 4)):
                roll = rnd.random()
                if roll < world.fatal_rate:
                    with watch.call("fatal"):
                        try:
                            fatal(self, rnd)
                        except BaseException:
                            if rnd.random() < 0.5:
                                raise  # the die exception ends the callback, as in an application
                    continue
                if roll < world.fatal_rate + world.stopfw_rate:
                    with watch.call("stopfw"):
                        if rnd.random() < 0.8:
                            tv.StopTarvik()
                        else:
                            watch.now("stopfw/join-in-task")
                            tv.JoinTarvik()  # refused from a task
                    continue
                if roll < world.fatal_rate + world.stopfw_rate + world.raise_rate:
                    watch.note("raise")
                    raise rnd.choice([ValueError("fuzz"), RuntimeError("fuzz"), KeyError("fuzz")])
                _, name, act = rnd.choices(actions, weights)[0]
                with watch.call(name):
                    try:
                        act(self, rnd)
                    except Exception:
                        pass  # any answer, any exception of the runtime's is fine
            if getattr(self, "abort_asked", False):
                watch.note("answer/abort-asked")
                return E.ABORT
            if rnd.random() < world.raise_rate:
                answer = rnd.choice(world.odd_answers)
                watch.note("answer/odd")
                return answer
            self.cycles = getattr(self, "cycles", 0) + 1
            return rnd.choice(world.answers) if self.cycles < max_cycles else E.STOP

        def SetUpXTask(self, *args):
            with watch.call("callback/setup"):
                return self.step()

        def RunXTask(self, *args):  # a task without set-up gets the start's arguments here
            with watch.call("callback/run"):
                return self.step()

        def TearDownXTask(self):
            with watch.call("callback/teardown"):
                self.step()
            return E.STOP

        def ProcessExternalMessage(self, xmsg_):
            with watch.call("callback/message"):
                if rnd.random() < 0.3:
                    try:
                        xmsg_.msgPayload, xmsg_.msgHeader.msgSender
                    except Exception:
                        pass
                return self.step()

    try:
        return FuzzTask(taskConfig_=cfg)
    except Exception:
        return None


def helper_thread(world, rnd):
    """A thread that is no task: stops, cancels, aborts and joins tasks at random moments, with odd
    time-outs, until the round closes."""
    tv, watch = world.tarvik, world.watch
    while not world.closed:
        time.sleep(rnd.choice([0, 0.001, 0.005, 0.02, 0.05]))
        task = world.pick_task()
        if task is None:
            continue
        roll = rnd.random()
        try:
            if roll < 0.15:
                with watch.call("helper/stop"):
                    task.Stop()
            elif roll < 0.25:
                with watch.call("helper/cancel"):
                    task.Cancel()
            elif roll < 0.3:
                with watch.call("helper/abort"):
                    task.abort_asked = True
            elif roll < 0.75:
                with watch.call("helper/join"):
                    task.Join(rnd.choice(world.helper_join_times))
            elif roll < 0.85:
                with watch.call("helper/join_tasks"):
                    tv.JoinTasks(rnd.choice([None, [task.taskUID], [task]]), rnd.choice(world.helper_join_times))
            else:
                with watch.call("helper/query"):
                    if not task.isStarted:
                        watch.now("helper/query/unstarted")
                    (task.isRunning, task.isDone, task.isAborting, task.isFailed, tv.IsTaskRunning(task.taskUID),
                     task.currentError, tv.IsLcErrorFree())
        except Exception:
            pass


def rounds_of(seed):
    """How many times run `seed` starts the framework (its parent bounds the run by it)."""
    return random.Random(seed * 7919 + 17).choice([1] * 6 + [2, 2, 3, 5])


def run_round(tarvik, rnd, watch, last):
    """One start of the framework to its end; answers whether the framework ran."""
    import threading

    world = TaskWorld(tarvik, rnd, watch)
    options = rnd.choice(["--suppress-start-preamble", "--suppress-start-preamble --fw-log-level warning",
                          "--suppress-start-preamble --log-level error"])
    with watch.call("main/start_framework"):
        started = tarvik.StartTarvik(options)
    if not started:
        return False
    # The end: stop and join, join alone (the tasks end by their own), or the interpreter's exit
    # with the framework still running (the last round only).
    end = rnd.random()
    if not last and end >= 0.8:
        end = rnd.uniform(0, 0.8)
    helpers = []
    for _ in range(rnd.choice([0, 0, 1, 2, 3])):
        # At the interpreter's exit nothing ends a helper's join but the framework's own end there.
        th = threading.Thread(target=helper_thread, args=(world, random.Random(rnd.random())), daemon=end >= 0.8)
        helpers.append(th)
        th.start()
    for _ in range(rnd.randint(2, world.max_tasks)):
        task = make_fuzz_task(world, rnd.random())
        if task is not None and world.add(task):
            with watch.call("main/start"):
                task.Start(rnd.randint(0, 3))
    # The main thread keeps busy for a while: more tasks, stops, joins, a send (refused).
    busy = rnd.choice([rnd.uniform(0.05, 1.0), rnd.uniform(1.0, 4.0)]) / (1 if last else 2)
    deadline = time.monotonic() + busy
    while time.monotonic() < deadline:
        roll, other = rnd.random(), world.pick_task()
        try:
            if roll < 0.2:
                task = make_fuzz_task(world, rnd.random())
                if task is not None and world.add(task):
                    with watch.call("main/start"):
                        task.Start()
            elif other is None:
                pass
            elif roll < 0.3:
                with watch.call("main/stop"):
                    other.Stop()
            elif roll < 0.35:
                with watch.call("main/cancel"):
                    other.Cancel()
            elif roll < 0.5:
                with watch.call("main/join"):
                    other.Join(rnd.choice(world.join_times))
            elif roll < 0.55:
                with watch.call("main/send"):
                    tarvik.SendMessage(other, 1, 1)
            elif roll < 0.6:
                with watch.call("main/join_tasks"):
                    tarvik.JoinTasks(None, rnd.choice([0.01, 5, 0.05]))
        except Exception:
            pass
        time.sleep(rnd.choice([0, 0.001, 0.01, 0.05]))
    world.closed = True
    if 0.6 <= end < 0.8:
        # Alone, the join waits for every task to end: a task that only waits for messages ends
        # when it is stopped.
        for task in list(world.tasks):
            if task.taskConfig is not None and task.taskConfig.isExternalQueueBlocking:
                with watch.call("main/stop"):
                    task.Stop()
    if end < 0.6:
        with watch.call("main/stop_framework"):
            tarvik.StopTarvik()
        with watch.call("main/join_framework"):
            tarvik.JoinTarvik()
    elif end < 0.8:
        with watch.call("main/join_framework"):
            tarvik.JoinTarvik()
    else:
        return True
    # Every task has ended: so has every join of a helper thread.
    until = time.monotonic() + HELPER_WAIT
    for th in helpers:
        th.join(max(0.0, until - time.monotonic()))
        if th.is_alive():
            watch.mark(f"STUCK a helper thread's call did not return after the framework's end "
                       f"(it was in {getattr(th, 'name', '?')})")
    if tarvik.IsTarvikAvailable():
        watch.mark("STUCK the framework still runs after JoinTarvik()")
    return True


def injected_run(tarvik, watch, what):
    """What the tool's own tests make a run do instead of its random calls, to see the judge take
    it, between a start of the framework and its end: `escape` (an exception escapes on a thread),
    `unraisable` (the host ignores one), `line:CODE:CALL` (the runtime prints an internal fatal line
    of CODE while the main thread makes the call CALL), `hang`, `exit` (status 3), `kill` (SIGKILL),
    `nothing`."""
    import threading
    print("task-run: round 1 of 1", flush=True)
    with watch.call("main/start_framework"):
        tarvik.StartTarvik("--suppress-start-preamble")
    if what == "escape":
        th = threading.Thread(target=lambda: 1 / 0, name="injected")
        th.start()
        th.join()
    elif what == "unraisable":
        class Bad:
            def __del__(self):
                raise RuntimeError("injected")
        Bad()
    elif what.startswith("line:"):
        _, code, call = what.split(":", 2)
        from tarvikrte._rfw.fwssys.fwcore.logging import kafura
        with watch.call(call):
            kafura._LogOEC(True, int(code))
    elif what == "hang":
        time.sleep(3600)
    elif what == "exit":
        os._exit(3)
    elif what == "kill":
        os.kill(os.getpid(), 9)
    tarvik.StopTarvik()
    tarvik.JoinTarvik()
    print("task-run: done", flush=True)
    return 0


def task_run(seed, inject=None, every=False):
    """One run (in this interpreter, which it leaves with the framework ended)."""
    import tarvik

    faulthandler.enable(all_threads=True)
    watch = Watch(every)
    watch.install()
    if inject:
        return injected_run(tarvik, watch, inject)
    rnd = random.Random(seed)
    rounds = rounds_of(seed)
    for k in range(rounds):
        print(f"task-run: round {k + 1} of {rounds}", flush=True)
        if not run_round(tarvik, rnd, watch, k == rounds - 1):
            print("task-run: no start", flush=True)
            if k:
                watch.mark(f"RESTART the framework did not start again after its end (round {k + 1})")
            return 0
    print("task-run: done", flush=True)
    return 0


# --- judging runs -------------------------------------------------------------------------------------

def judge_run(text, how):
    """What one run's output shows: (failures, lines). `how` is how its process ended ("ok" or what
    went wrong). `failures` are (kind, detail); `lines` are the internal lines as (kind, code, call,
    thread, explaining call or None)."""
    failures = [] if how == "ok" else [(_process_kind(how), how)]
    calls, lines, raw, marked = set(), [], {}, {}
    for line in text.splitlines():
        if line.startswith("FUZZ| "):
            continue
        if line.startswith("FUZZ-"):
            kind, _, rest = line[5:].partition(" ")
            if kind == "CALL":
                calls.add(rest.strip())
            elif kind == "LINE":
                m = re.match(r"(\w+) (\S+) call=(.*) thread=(.*)$", rest)
                if m:
                    lk, code, call, thread = m.groups()
                    marked[(lk, code)] = marked.get((lk, code), 0) + 1
                    lines.append((lk, code, call, thread, explains(code, calls | {call})))
            elif kind in ("ESCAPE", "UNRAISABLE"):
                failures.append(("escape", rest))
            elif kind == "STUCK":
                failures.append(("hang", rest))
            elif kind == "RESTART":
                failures.append(("restart", rest))
            continue
        m = INTERNAL_LINE.search(line)
        if m:
            raw[(m.group(1), m.group(2))] = raw.get((m.group(1), m.group(2)), 0) + 1
        if HOST_PRINTED.match(line):
            failures.append(("escape", "printed by the host: " + line.strip()))
        if line.startswith(LEAK_REPORT):
            failures.append(("leak", line.strip()))
    # Lines printed where no watch saw them (a child process's exit, the interpreter's end).
    for (lk, code), n in raw.items():
        for _ in range(n - marked.get((lk, code), 0)):
            lines.append((lk, code, "-", "unwatched", explains(code, calls)))
    for lk, code, call, thread, why in lines:
        if why is None:
            failures.append(("internal", f"internal {lk} error {code} (call {call}, thread {thread})"))
    return failures, lines


# Every kind of failure a run is judged by.
FINDING_KINDS = ("hang", "signal", "exit", "crash", "unfinished", "escape", "internal", "leak", "restart")


def _process_kind(how):
    if how.startswith("hung"):
        return "hang"
    if how.startswith("signal"):
        return "signal"
    if how.startswith("exit"):
        return "exit"
    if how.startswith("crash"):
        return "crash"
    return "unfinished"


class Figures:
    """What the runs of one fuzzing showed, summed up."""

    def __init__(self):
        self.runs, self.failed = 0, 0
        self.kinds = {}   # kind -> [seeds]
        self.codes = {}   # (kind, code) -> {"lines": n, "seeds": set, "calls": {call: n}, "explained": bool}
        self.escapes = {}  # text without numbers -> [seeds]

    def add(self, seed, failures, lines):
        self.runs += 1
        if failures:
            self.failed += 1
        for kind in sorted({k for k, _ in failures}):
            self.kinds.setdefault(kind, []).append(seed)
        for kind, detail in failures:
            if kind == "escape":
                seeds = self.escapes.setdefault(re.sub(r"\d+", "N", re.sub(r"0x[0-9a-f]+", "0x", detail))[:200], [])
                if seed not in seeds:
                    seeds.append(seed)
        for lk, code, call, thread, why in lines:
            c = self.codes.setdefault((lk, code), {"lines": 0, "seeds": [], "calls": {}, "unexplained": 0})
            c["lines"] += 1
            if seed not in c["seeds"]:
                c["seeds"].append(seed)
            c["calls"][call] = c["calls"].get(call, 0) + 1
            if why is None:
                c["unexplained"] += 1

    def text(self):
        out = [f"  runs {self.runs}, failed {self.failed}"]
        for kind, seeds in sorted(self.kinds.items()):
            out.append(f"  failed by {kind}: {len(seeds)} runs (seeds {_seeds(seeds)})")
        for detail, seeds in sorted(self.escapes.items(), key=lambda kv: -len(kv[1])):
            out.append(f"  escape in {len(seeds)} runs: {detail} (seeds {_seeds(seeds)})")
        for (lk, code), c in sorted(self.codes.items(), key=lambda kv: -kv[1]["lines"]):
            verdict = "expected" if not c["unexplained"] else f"{c['unexplained']} UNEXPLAINED"
            calls = ", ".join(f"{k} {n}" for k, n in sorted(c["calls"].items(), key=lambda kv: -kv[1]))
            out.append(f"  internal {lk} error {code}: {c['lines']} lines in {len(c['seeds'])} runs, {verdict}; "
                       f"during: {calls} (seeds {_seeds(c['seeds'])})")
        return "\n".join(out)

    def as_json(self):
        return {"runs": self.runs, "failed": self.failed, "kinds": self.kinds, "escapes": self.escapes,
                "codes": {f"{k} {c}": v for (k, c), v in self.codes.items()}}


def _seeds(seeds, most=8):
    return ", ".join(str(s) for s in seeds[:most]) + (", ..." if len(seeds) > most else "")


def run_in_tasks(seconds, jobs, first_seed, keep_dir, native_stacks, max_runs=None, inject=None, fail_on=None):
    """Runs `task_run` in fresh interpreters, `jobs` at a time, until `seconds` have passed (or
    `max_runs` were made); answers (runs, findings as (seed, failures, output), figures). A run is a
    finding when it shows a failure of a kind that `fail_on` names (None: of any kind)."""
    import subprocess

    findings, running, runs = [], [], 0
    figures = Figures()
    seed = first_seed
    stop_at = time.monotonic() + seconds
    tool = os.path.abspath(__file__)
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    extra = ["--inject", inject] if inject else []

    def more():
        return time.monotonic() < stop_at and (max_runs is None or runs < max_runs)

    while running or more():
        while len(running) < jobs and more():
            out = tempfile.TemporaryFile()
            proc = subprocess.Popen([sys.executable, tool, "--task-run", str(seed)] + extra, stdout=out,
                                    stderr=subprocess.STDOUT, env=env)
            running.append((proc, out, seed, time.monotonic()))
            seed += 1
            runs += 1
        still = []
        for proc, out, s, began in running:
            how = _check_run(proc, began, native_stacks, out, RUN_SECONDS * rounds_of(s))
            if how is None:
                still.append((proc, out, s, began))
                continue
            remove_own_result_blocks(proc.pid)
            out.seek(0)
            text = out.read().decode(errors="replace")
            out.close()
            failures, lines = judge_run(text, how)
            figures.add(s, failures, lines)
            failures = [f for f in failures if fail_on is None or f[0] in fail_on]
            if failures:
                findings.append((s, failures, text))
                shown = "; ".join(f"{k}: {d}" for k, d in failures[:4]) + (" ..." if len(failures) > 4 else "")
                print(f"TASKFUZZ seed={s}: {shown}", flush=True)
                if keep_dir:
                    os.makedirs(keep_dir, exist_ok=True)
                    with open(os.path.join(keep_dir, f"seed-{s}.txt"), "w") as f:
                        f.write(text)
        running = still
        time.sleep(0.05)
    return runs, findings, figures


def _check_run(proc, began, native_stacks, out, bound):
    """None while the run goes on; "ok", or what went wrong, once it ended or was ended."""
    code = proc.poll()
    if code is None:
        if time.monotonic() - began < bound:
            return None
        if native_stacks:
            import subprocess
            out.write(b"\n---- native stacks ----\n")
            out.flush()
            subprocess.run(["gdb", "-p", str(proc.pid), "-batch", "-ex", "thread apply all bt"], stdout=out,
                           stderr=subprocess.DEVNULL, timeout=120)
        proc.send_signal(6)  # the fault handler dumps every thread's stack, then the run ends
        try:
            proc.wait(DUMP_GRACE)
        except Exception:
            proc.kill()
            proc.wait()
        return f"hung for more than {bound:.0f} s"
    if code < 0:
        return f"signal {-code}"
    if code != 0:
        return f"exit {code}"
    out.seek(0)
    text = out.read().decode(errors="replace")
    if "Fatal Python error" in text:
        return "crash: a fatal error of the host"
    if "task-run: done" not in text and "task-run: no start" not in text:
        return "ended without finishing its run"
    return "ok"


def main(argv=None):
    global RUN_SECONDS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--random", type=float, default=0.0, metavar="SECONDS", help="random sequences afterwards")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--trace", default=None, help="file that names each callable before it is tried")
    ap.add_argument("--no-table", action="store_true", help="skip the table run")
    ap.add_argument("--only", default=None, metavar="TEXT", help="only the callables whose name holds TEXT")
    ap.add_argument("--verbose", action="store_true", help="trace every call with its arguments")
    ap.add_argument("--fork", action="store_true",
                    help="run the table with each class in a child process and list every crash")
    ap.add_argument("--in-tasks", type=float, default=0.0, metavar="SECONDS",
                    help="instead: calls from inside running tasks, in fresh interpreters, for SECONDS")
    ap.add_argument("--jobs", type=int, default=2, help="runs at a time with --in-tasks")
    ap.add_argument("--keep", default=None, metavar="DIR", help="with --in-tasks: the output of each finding")
    ap.add_argument("--native-stacks", action="store_true",
                    help="with --in-tasks: a hung run's native stacks too (needs gdb)")
    ap.add_argument("--task-run", type=int, default=None, metavar="SEED",
                    help="one run of --in-tasks in this interpreter, its output unjudged")
    ap.add_argument("--trace-calls", action="store_true",
                    help="with --task-run: every call of the run is marked with its thread (FUZZ-DO lines)")
    ap.add_argument("--runs", type=int, default=None, metavar="N", help="with --in-tasks: at most N runs")
    ap.add_argument("--cpus", default=None, metavar="LIST",
                    help="with --in-tasks: the runs keep to these processor cores (such as 0-3 or 0,2)")
    ap.add_argument("--report", default=None, metavar="FILE",
                    help="with --in-tasks: the figures and each finding's failures as JSON")
    ap.add_argument("--inject", default=None, metavar="WHAT", help=argparse.SUPPRESS)  # the tool's own tests
    ap.add_argument("--round-seconds", type=float, default=RUN_SECONDS, metavar="SECONDS",
                    help=f"with --in-tasks: a round of a run that takes longer is hung (default {RUN_SECONDS:.0f})")
    ap.add_argument("--fail-on", default=None, metavar="KINDS",
                    help="with --in-tasks: only these kinds of finding fail a run, such as hang,signal (default: "
                         "every kind: " + ",".join(FINDING_KINDS) + "); the others are still counted")
    opts = ap.parse_args(argv)
    RUN_SECONDS = opts.round_seconds
    if opts.task_run is not None:
        return task_run(opts.task_run, opts.inject, opts.trace_calls)
    if opts.in_tasks > 0:
        if opts.cpus:
            os.sched_setaffinity(0, _cpu_list(opts.cpus))
        start = time.monotonic()
        fail_on = set(opts.fail_on.split(",")) if opts.fail_on else None
        if fail_on and not fail_on <= set(FINDING_KINDS):
            ap.error("--fail-on: unknown kinds " + ",".join(sorted(fail_on - set(FINDING_KINDS))))
        runs, findings, figures = run_in_tasks(opts.in_tasks, opts.jobs, opts.seed, opts.keep, opts.native_stacks,
                                               opts.runs, opts.inject, fail_on)
        print(figures.text())
        if opts.report:
            import json
            with open(opts.report, "w") as f:
                json.dump({"figures": figures.as_json(),
                           "findings": [{"seed": s, "failures": fl} for s, fl, _ in findings]}, f, indent=1)
        print(f"fuzz in tasks: {runs} runs, {time.monotonic() - start:.1f} s: "
              + (f"{len(findings)} failed" if findings else "survived"))
        return 1 if findings else 0

    real_stderr = os.fdopen(os.dup(2), "w")
    faulthandler.enable(file=real_stderr)
    trace = Tracer(opts.trace)
    rnd = random.Random(opts.seed)
    # Every report of the runtime goes to the host's streams: quiet them for speed.
    devnull = open(os.devnull, "w")
    sys.stdout = sys.stderr = devnull
    start = time.monotonic()
    targets, classes = discover()
    if opts.only:
        targets = [t for t in targets if opts.only in t.name]
    global VERBOSE
    VERBOSE = trace if opts.verbose else None
    if opts.fork:
        sys.stdout.flush()
        crashes = run_table_forked(targets, Pool(classes, rnd), rnd, trace)
        sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
        for name, how in crashes:
            print(f"CRASH {name}: {how}")
        print(f"fuzz: {len(targets)} callables, {len(classes)} classes, {time.monotonic() - start:.1f} s: "
              + (f"{len(crashes)} crashed" if crashes else "survived"))
        return 1 if crashes else 0
    calls = 0
    try:
        pool = Pool(classes, rnd)
        if not opts.no_table:
            calls += run_table(targets, pool, rnd, trace)
        if opts.random > 0:
            calls += run_random(targets, pool, rnd, trace, opts.random)
        trace("collect")
        del pool
        gc.collect()
    finally:
        sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
    trace("done")
    print(f"fuzz: {len(targets)} callables, {len(classes)} classes, {calls} calls, "
          f"{time.monotonic() - start:.1f} s: survived")
    return 0


def _cpu_list(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def remove_own_result_blocks(pid):
    """The named shared-memory blocks that the runtime's result-token calls of process `pid` made
    and that nothing read back: the tool creates tokens with hostile arguments and never hands them
    to a child, and named blocks outlive their process."""
    shm = "/dev/shm"
    if not os.path.isdir(shm):
        return
    for name in os.listdir(shm):
        if name.startswith(f"nubot_{pid}_"):
            try:
                os.unlink(os.path.join(shm, name))
            except OSError:
                pass


if __name__ == "__main__":
    pid = os.getpid()
    if "--task-run" in sys.argv:
        # One run of --in-tasks works in its parent's scratch directory, which the parent removes
        # however the run ends (a hung run is killed before it could remove one of its own).
        sys.exit(main())
    try:
        with tempfile.TemporaryDirectory(prefix="tvkfuzz-") as scratch:
            os.chdir(scratch)
            rc = main()
    finally:
        if os.getpid() == pid:
            remove_own_result_blocks(pid)
    sys.exit(rc)
