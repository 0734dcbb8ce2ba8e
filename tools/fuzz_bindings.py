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

  python tools/fuzz_bindings.py --in-tasks 600 --jobs 3 --keep /tmp/fuzz-runs --native-stacks
  python tools/fuzz_bindings.py --task-run 1234    # one run again, by its seed

Each run is a fresh interpreter that starts the framework and a handful of tasks whose cycles and
messages make random calls (task errors, fatal errors, logging, odd sleeps, sends, broadcasts,
stops, cancels, joins and starts of other tasks, callbacks that raise or answer nonsense) while
the main thread starts, stops and joins tasks and then ends the framework one way or another.
A run that has not ended after RUN_SECONDS is hung: its native stacks are taken (with
--native-stacks, through gdb), its Python stacks dumped by the host's fault handler, and it is
killed. A hang, a crash (a signal, a fatal error of the host) or an end without finishing the run
is a finding, named by the run's seed; --keep keeps each finding's output.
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
    import tarvikrte  # noqa: F401  (loads the deliverables)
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
# sleeps, sends and broadcasts, stops, cancels, joins and starts of other tasks, callbacks that
# raise or answer nonsense. The main thread meanwhile starts, stops and joins tasks, then ends the
# framework one way or another. The interpreter must neither crash nor hang: every run is bounded,
# and a run that outlives its bound gets its stacks dumped (the host's fault handler; the native
# ones too when gdb is at hand and asked for) and is killed.

# A run that takes longer counts as hung; the fault handler then gets this long to dump its stacks.
RUN_SECONDS = 60.0
DUMP_GRACE = 10.0


class TaskWorld:
    """What the tasks and the main thread of one run share: the tasks made so far and the odd values."""

    def __init__(self, tarvik, rnd):
        self.tarvik, self.rnd = tarvik, rnd
        self.tasks = []
        self.closed = False  # no task is added any more
        self.lock = __import__("threading").Lock()
        # How eagerly this run ends itself: the chance per action of a fatal error, a raise, a
        # framework stop from inside a task (runs without any of them are common too).
        self.fatal_rate = rnd.choice([0.0, 0.0, 0.0005, 0.001, 0.005, 0.02])
        self.raise_rate = rnd.choice([0.0, 0.002, 0.01])
        self.stopfw_rate = rnd.choice([0.0, 0.0, 0.0, 0.002])
        self.max_tasks = rnd.choice([rnd.randint(3, 8), rnd.randint(8, 30)])
        E = tarvik.EExecutionCmdID
        self.answers = [E.CONTINUE] * 20 + [E.STOP, E.CANCEL, True, False, 1]
        self.odd_answers = [E.ABORT, None, "x", 7, -1, Nasty(), E.STOP, E.CANCEL]
        self.texts = ["e", "{0}{}%s", "", "\udcff", "a" * 300, None, 7, Nasty()]
        self.codes = [None, 0, 1, -1, 7, 4711, -8022, 2**31, 2**70, 1.5, math.nan, "x", Nasty()]
        # Waits stay short or are refused: a task never waits for longer than a cycle or two.
        self.times = [0, 1, -1, 0.0, 0.001, 0.005, 20, -0.5, math.nan, math.inf, -math.inf, 2**70, "x", None,
                      Nasty()]
        self.join_times = [0, 1, 5, 0.001, 0.01, -1, math.nan, 2**70, "x", Nasty()]
        self.ids = [None, 0, -1, 1, 2, 2**70, "x", Nasty(), object()]

    def pick_task(self):
        with self.lock:
            return self.rnd.choice(self.tasks) if self.tasks else None

    def add(self, task):
        with self.lock:
            if self.closed or len(self.tasks) >= self.max_tasks:
                return False
            self.tasks.append(task)
            return True


def _task_actions(world):
    """The table of calls a task makes: (weight, name, function(task, rnd))."""
    tv = world.tarvik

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

    def other_task(rnd):
        return world.pick_task()

    def on_other(op):
        def act(task, rnd):
            other = other_task(rnd)
            if other is not None:
                op(other, rnd)
        return act

    def start_new(task, rnd):
        new = make_fuzz_task(world, rnd.random())
        if new is not None and world.add(new):
            new.Start()

    def fatal(task, rnd):
        rnd.choice([
            lambda: task.SetFatalError(text(rnd)),
            lambda: task.SetFatalErrorEC(text(rnd), code(rnd)),
            lambda: tv.SetCurTaskFatalError(text(rnd)),
            lambda: tv.SetCurTaskFatalErrorEC(text(rnd), code(rnd)),
            lambda: tv.LogFatal(text(rnd)),
            lambda: tv.LogFatalEC(text(rnd), code(rnd)),
        ])()

    return [
        (30, "error", lambda t, r: r.choice([t.SetError, tv.SetCurTaskError])(text(r))),
        (15, "error_ec", lambda t, r: r.choice([t.SetErrorEC, tv.SetCurTaskErrorEC])(text(r), code(r))),
        (20, "clear", lambda t, r: r.choice([t.ClearCurrentError, tv.ClearCurTaskError])()),
        (10, "log", lambda t, r: r.choice([tv.LogError, tv.LogWarning, tv.LogInfo, tv.LogDebug])(text(r))),
        (5, "log_ec", lambda t, r: r.choice([tv.LogErrorEC, tv.LogFatalEC if r.random() < world.fatal_rate * 10
                                                else tv.LogErrorEC])(text(r), code(r))),
        (5, "log_xcp", lambda t, r: r.choice([tv.LogException, tv.LogExceptionEC])(
            text(r), *([r.choice([ValueError("v"), None, Nasty(), 7])] + ([code(r)] if r.random() < 0.5 else [])))),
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
        (4, "join", on_other(lambda o, r: o.Join(jtimes(r)))),
        (2, "join_all", lambda t, r: tv.JoinTasks([o for o in (world.pick_task(), world.pick_task()) if o],
                                                  jtimes(r))),
        (2, "start_again", on_other(lambda o, r: o.Start())),
        (3, "start_new", start_new),
        (1, "owned", lambda t, r: (t.SetTaskOwnedData(r.choice(world.texts)), t.GetTaskOwnedData())),
        (1, "detach", on_other(lambda o, r: o.DetachFromFW() if r.random() < 0.2 else o.isDetachedFromFW)),
    ], fatal


def make_fuzz_task(world, x):
    """A new task of the run with a random configuration; None when the framework refused it."""
    tv, rnd = world.tarvik, random.Random(world.rnd.random())
    actions, fatal = _task_actions(world)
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

    class FuzzTask(tv.Task):
        def step(self):
            """A few calls of the table; what the callback then answers."""
            for _ in range(rnd.randint(1, 4)):
                roll = rnd.random()
                if roll < world.fatal_rate:
                    try:
                        fatal(self, rnd)
                    except BaseException:
                        if rnd.random() < 0.5:
                            raise  # the die exception ends the callback, as in an application
                    continue
                if roll < world.fatal_rate + world.stopfw_rate:
                    rnd.choice([tv.StopTarvik, tv.JoinTarvik])()  # a join from a task is refused
                    continue
                if roll < world.fatal_rate + world.stopfw_rate + world.raise_rate:
                    raise rnd.choice([ValueError("fuzz"), RuntimeError("fuzz"), KeyError("fuzz")])
                _, name, act = rnd.choices(actions, weights)[0]
                try:
                    act(self, rnd)
                except Exception:
                    pass  # any answer, any exception of the runtime's is fine
            if rnd.random() < world.raise_rate:
                return rnd.choice(world.odd_answers)
            self.cycles = getattr(self, "cycles", 0) + 1
            return rnd.choice(world.answers) if self.cycles < max_cycles else tv.EExecutionCmdID.STOP

        def SetUpXTask(self, *args):
            return self.step()

        def RunXTask(self, *args):  # a task without set-up gets the start's arguments here
            return self.step()

        def TearDownXTask(self):
            self.step()
            return tv.EExecutionCmdID.STOP

        def ProcessExternalMessage(self, xmsg_):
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


def task_run(seed):
    """One run (in this interpreter, which it leaves with the framework ended)."""
    import tarvik

    faulthandler.enable(all_threads=True)
    rnd = random.Random(seed)
    world = TaskWorld(tarvik, rnd)
    options = rnd.choice(["--suppress-start-preamble", "--suppress-start-preamble --fw-log-level warning",
                          "--suppress-start-preamble --log-level error"])
    if not tarvik.StartTarvik(options):
        print("task-run: no start")
        return 0
    for _ in range(rnd.randint(2, world.max_tasks)):
        task = make_fuzz_task(world, rnd.random())
        if task is not None and world.add(task):
            task.Start(rnd.randint(0, 3))
    # The main thread keeps busy for a while: more tasks, stops, joins, a send (refused).
    deadline = time.monotonic() + rnd.choice([rnd.uniform(0.05, 1.0), rnd.uniform(1.0, 4.0)])
    while time.monotonic() < deadline:
        roll, other = rnd.random(), world.pick_task()
        try:
            if roll < 0.2:
                task = make_fuzz_task(world, rnd.random())
                if task is not None and world.add(task):
                    task.Start()
            elif other is None:
                pass
            elif roll < 0.3:
                other.Stop()
            elif roll < 0.35:
                other.Cancel()
            elif roll < 0.5:
                other.Join(rnd.choice(world.join_times))
            elif roll < 0.55:
                tarvik.SendMessage(other, 1, 1)
            elif roll < 0.6:
                tarvik.JoinTasks(None, rnd.choice([0.01, 5, 0.05]))
        except Exception:
            pass
        time.sleep(rnd.choice([0, 0.001, 0.01, 0.05]))
    # The end: stop and join, join alone (the tasks end by their own), or the interpreter's exit
    # with the framework still running.
    end = rnd.random()
    world.closed = True
    if 0.6 <= end < 0.8:
        # Alone, the join waits for every task to end: a task that only waits for messages ends
        # when it is stopped.
        for task in list(world.tasks):
            if task.taskConfig is not None and task.taskConfig.isExternalQueueBlocking:
                task.Stop()
    if end < 0.6:
        tarvik.StopTarvik()
        tarvik.JoinTarvik()
    elif end < 0.8:
        tarvik.JoinTarvik()
    print("task-run: done")
    return 0


def run_in_tasks(seconds, jobs, first_seed, keep_dir, native_stacks):
    """Runs `task_run` in fresh interpreters, `jobs` at a time, until `seconds` have passed; answers
    the findings as (seed, what happened, output)."""
    import subprocess

    findings, running, runs = [], [], 0
    seed = first_seed
    stop_at = time.monotonic() + seconds
    tool = os.path.abspath(__file__)
    while running or time.monotonic() < stop_at:
        while len(running) < jobs and time.monotonic() < stop_at:
            out = tempfile.TemporaryFile()
            proc = subprocess.Popen([sys.executable, tool, "--task-run", str(seed)], stdout=out,
                                    stderr=subprocess.STDOUT)
            running.append((proc, out, seed, time.monotonic()))
            seed += 1
            runs += 1
        still = []
        for proc, out, s, began in running:
            how = _check_run(proc, began, native_stacks, out)
            if how is None:
                still.append((proc, out, s, began))
                continue
            remove_own_result_blocks(proc.pid)
            out.seek(0)
            text = out.read().decode(errors="replace")
            out.close()
            if how != "ok":
                findings.append((s, how, text))
                print(f"TASKFUZZ seed={s}: {how}", flush=True)
                if keep_dir:
                    os.makedirs(keep_dir, exist_ok=True)
                    with open(os.path.join(keep_dir, f"seed-{s}.txt"), "w") as f:
                        f.write(text)
        running = still
        time.sleep(0.05)
    return runs, findings


def _check_run(proc, began, native_stacks, out):
    """None while the run goes on; "ok", or what went wrong, once it ended or was ended."""
    code = proc.poll()
    if code is None:
        if time.monotonic() - began < RUN_SECONDS:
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
        return f"hung for more than {RUN_SECONDS:.0f} s"
    if code < 0:
        return f"signal {-code}"
    if code != 0:
        return f"exit {code}"
    out.seek(0)
    text = out.read().decode(errors="replace")
    if "Fatal Python error" in text or "task-run: done" not in text and "task-run: no start" not in text:
        return "ended without finishing its run"
    return "ok"


def main(argv=None):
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
    ap.add_argument("--task-run", type=int, default=None, metavar="SEED", help="one run of --in-tasks")
    opts = ap.parse_args(argv)
    if opts.task_run is not None:
        return task_run(opts.task_run)
    if opts.in_tasks > 0:
        start = time.monotonic()
        runs, findings = run_in_tasks(opts.in_tasks, opts.jobs, opts.seed, opts.keep, opts.native_stacks)
        print(f"fuzz in tasks: {runs} runs, {time.monotonic() - start:.1f} s: "
              + (f"{len(findings)} hung or crashed" if findings else "survived"))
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
