"""Creating a user task: the checks of the agent, the framework, the configuration and the task
class in their order, each refusal with its code (a table of cases, each in a fresh interpreter),
the default alias names, the identifiers a refused task uses up, and the default-callback test.

The task configuration validates its own settings, so a few checks of the creation can only be
reached by an extension whose store was changed behind the configuration's setters (the case of the
blocking queue with the run phase changes the store of an extension the task is given directly);
the configuration refuses invalid alias names and run-phase timings itself and never enables the
internal queue, so the checks of those settings see only valid values."""

import textwrap

import pytest

from testkit import codes_in
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
from kitbase import SNIPPET_PREAMBLE

PRELUDE = SNIPPET_PREAMBLE + """
from ut_standins import *
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.assys.pufum import _Pufum
from tarvikrte._rfw.fwssys.fwmt import mekotu
from tarvikrte._rfw.fwssys.fwmt.utask.tobsug import _Tobsug
fakes.SetFwAvailable(True)

class Task(_XTask):
    def RunXTask(self, *args_, **kwargs_):
        return True

def extension(**store):
    ext = mekotu._Mekotu(xtCfg_=config())
    for name, value in store.items():
        setattr(ext._Pumled__b, name, value)
    return ext
"""

# case: (the statement that makes the task, whether it is attached, the codes reported)
CASES = {
    "plain task": ("t = Task(config())", True, []),
    "run callback only the default": ("t = _XTask(config())", False, ["UE_00173"]),
    "external queue with the default callback": ("t = Task(config(isExternalQueueEnabled=True))", True, []),
    "external queue without its callback": (
        "class T(Task): ProcessExternalMessage = None\nt = T(config(isExternalQueueEnabled=True))", False,
        ["UE_00172"]),
    "set-up phase with the default callback": ("t = Task(config(isSetupPhaseEnabled=True))", True, []),
    "set-up phase without its callback": (
        "class T(Task): SetUpXTask = None\nt = T(config(isSetupPhaseEnabled=True))", False, ["UE_00174"]),
    "tear-down phase without its callback": (
        "class T(Task): TearDownXTask = None\nt = T(config(isTeardownPhaseEnabled=True))", False, ["UE_00175"]),
    "unused callbacks of disabled phases": ("t = Task(config())", True, []),
    "blocking queue without run phase": ("t = Task(config(isExternalQueueBlocking=True))", True, []),
    "blocking queue with the run phase": (
        "t = Task(extension(_isExternalQueueBlocking=True, _isRunPhaseEnabled=True))", False, ["FE_00922"]),
    "first of two errors only": (
        "class T(Task):\n    SetUpXTask = None\n    TearDownXTask = None\n"
        "t = T(config(isSetupPhaseEnabled=True, isTeardownPhaseEnabled=True))", False, ["UE_00174"]),
    # the public configuration is read from its implementation; a subclass of it that answers a
    # setting itself is read as it answers
    "public configuration": (
        "from tarvikrte._rfwg import vuzoro\nc = vuzoro._XTaskConfig()\nc.isSetupPhaseEnabled = True\n"
        "class T(Task): SetUpXTask = None\nt = T(c)", False, ["UE_00174"]),
    "public configuration subclass answering a setting": (
        "from tarvikrte._rfwg import vuzoro\nclass C(vuzoro._XTaskConfig):\n"
        "    isSetupPhaseEnabled = property(lambda self: False)\n"
        "c = C()\nvuzoro._XTaskConfig.isSetupPhaseEnabled.fset(c, True)\n"
        "class T(Task): SetUpXTask = None\nt = T(c)", True, []),
    "configuration of a wrong kind": ("t = Task(object())", False, ["UE_00165"]),
    "configuration not valid": ("c = config()\nc.CleanUp()\nt = Task(c)", False, ["UE_00165"]),
    "agent of a wrong kind": ("t = _Tobsug(object(), config())", False, ["VFE_00970"]),
    "life cycle not error-free": ("fakes.SetFwAvailable(True, False)\nt = Task(config())", False, ["UE_00163"]),
    "shut-down begun": (
        "class RS(fakes.RunState):\n    def _HMLZAC(self): return True\n_Pufum._HMDivCG(RS())\nt = Task(config())",
        False, []),
    "shut-down begins between the two queries": (
        "class RS(fakes.RunState):\n    n = 0\n    def _HMLZAC(self):\n        RS.n += 1\n        return RS.n > 1\n"
        "_Pufum._HMDivCG(RS())\nt = Task(config())", False, ["UE_00164"]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_creation_checks(snippet, case):
    make, attached, codes = CASES[case]
    res = snippet(PRELUDE + 'print("MARK", flush=True)\n' + make + textwrap.dedent("""
        a = t.isAttachedToFW if hasattr(t, "isAttachedToFW") else t._isAttachedToFW
        print("RESULT", a, flush=True)
    """), timeout=60)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    after = out.split("MARK", 1)[1]
    assert f"RESULT {attached}" in after, out
    assert codes_in(after.split("RESULT")[0]) == [E[c] for c in codes], out


def test_default_alias_names_and_the_identifiers_a_refused_task_uses_up(snippet):
    res = snippet(PRELUDE + textwrap.dedent("""
        from tarvikrte._rfw.fwtdb.runuti import _Runuti
        from tarvikrte._rfw.fwtdb.gilado import _EGilado as T
        plain = Task(config())
        n = plain.taskCompoundUID.uniqueNumber
        assert plain.aliasName == _Runuti.GetText(T.eMisc_TNPrefix_XTask) + str(n)
        queued = Task(config(isExternalQueueEnabled=True))
        assert queued.aliasName == _Runuti.GetText(T.eMisc_TNPrefix_CXTask) + str(n + 1)
        # an alias ending with "_" gets the index, in the extension and in the mirror
        named = Task(config(aliasName="Worker_"))
        assert named.aliasName == "Worker_" + str(n + 2) and named.taskConfig.aliasName == named.aliasName
        kept = Task(config(aliasName="Keeper"))
        assert kept.aliasName == "Keeper" and kept.taskCompoundUID.uniqueNumber == n + 3
        # a refusal by the checks after the booking has used the identifiers up; a configuration
        # refused before the booking has not
        refused = _XTask(config())
        assert not refused.isAttachedToFW
        after = Task(config())
        assert after.taskCompoundUID.uniqueNumber == n + 5
        not_booked = Task(object())
        assert Task(config()).taskCompoundUID.uniqueNumber == n + 6
        # an extension passed in stays the caller's: not cleaned up by a refusal
        ext = mekotu._Mekotu(xtCfg_=config(isSetupPhaseEnabled=True))
        class NoSetUp(Task):
            SetUpXTask = None
        assert not NoSetUp(ext).isAttachedToFW and ext.isValid and ext.aliasName.startswith("XTask_")
        print("done", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr


def test_the_configuration_a_task_is_given_takes_over_the_prepared_settings(snippet):
    # the given configuration (not an extension) gets the alias the creation gave and the frozen
    # state of the started connection's extension; an extension given is the one the task keeps
    res = snippet(PRELUDE + textwrap.dedent("""
        from tarvikrte._rfw.fwtdb.runuti import _Runuti
        from tarvikrte._rfw.fwtdb.gilado import _EGilado as T
        cfg = config(isExternalQueueEnabled=True)
        assert not cfg.isFrozen and cfg.aliasName is None
        t = Task(cfg)
        n = t.taskCompoundUID.uniqueNumber
        assert t.isAttachedToFW and cfg.isFrozen and cfg.aliasName == t.aliasName, (cfg.isFrozen, cfg.aliasName)
        assert cfg.aliasName == _Runuti.GetText(T.eMisc_TNPrefix_CXTask) + str(n)
        named = config(aliasName="Worker_")
        assert Task(named).aliasName == named.aliasName == "Worker_" + str(n + 1) and named.isFrozen
        ext = mekotu._Mekotu(xtCfg_=config())
        u = Task(ext)
        assert u.isAttachedToFW and u.taskConfig is ext and ext.isFrozen and ext.aliasName == u.aliasName
        print("done", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr


def test_the_default_callback_test_asks_which_class_defines_the_callback(snippet):
    res = snippet(PRELUDE + textwrap.dedent("""
        D = _Tobsug._Tobsug__IsDefaultCallback
        assert _Tobsug._Tobsug__lstBCN == ["_XTask", "_XMainTask"]
        class Mine(_XTask):
            def RunXTask(self):
                return True
        class Main(_XMainTask):
            pass
        m, mm = Mine(config()), Main
        assert D(m.SetUpXTask) and not D(m.RunXTask) and D(_XMainTask.__init__) and not D(None)
        assert not D(lambda: None) and not D(print) and not D(42)
        # the class part is what comes before the first dot, the whole name without one; a name
        # of a text subclass is split its own way
        def f(): pass
        f.__qualname__ = "_XTask"
        g = lambda: None
        g.__qualname__ = "_XMainTaskX.RunXTask"
        class Text(str):
            def split(self, *args_):
                return ["_XMainTask"]
        h = lambda: None
        h.__qualname__ = Text("Other.RunXTask")
        assert D(f) and not D(g) and D(h)
        # only the whole first part counts: a shorter, an empty or a nested one
        def named(qualname_):
            fn = lambda: None
            fn.__qualname__ = qualname_
            return fn
        assert not D(named("_XTas.RunXTask")) and not D(named(".RunXTask")) and not D(named(""))
        assert D(named("_XTask.Inner.RunXTask")) and D(named("_XMainTask."))
        print("done", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr


def test_the_creation_keeps_the_configuration_it_reads_alive(snippet):
    # A task class whose callback look-up drops the public configuration's native state from that
    # configuration: the creation reads the state again once the look-ups are done, so it holds the
    # state itself until it ends (one reference more than the test's own while it runs).
    res = snippet(PRELUDE + textwrap.dedent("""
        import sys
        from tarvikrte._rfwg import vuzoro
        c = vuzoro._XTaskConfig()
        state = vars(c)["_fwstate"]
        seen = []
        class Dropping(Task):
            def __getattribute__(self, name_):
                if name_ == "SetUpXTask" and not seen:
                    del vars(c)["_fwstate"]
                    seen.append(sys.getrefcount(state))
                return super().__getattribute__(name_)
        t = Dropping(c)
        after = sys.getrefcount(state)
        assert seen and seen[0] == after + 1, (seen, after)
        assert t.isAttachedToFW
        print("done", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr


def test_each_creation_reads_the_callbacks_as_they_stand(snippet):
    # The creation reads the callbacks on the task object as it stands when the task is made: a
    # class or a base changed after a first creation, a subclass that overrides one callback, and
    # an instance attribute set before the creation (which wins over the class's function).
    res = snippet(PRELUDE + textwrap.dedent("""
        def attached(t):
            return t.isAttachedToFW
        class Base(Task):
            pass
        class Worker(Base):
            pass
        assert attached(Worker(config()))
        # the base's run callback replaced by the default, then by a class-level None
        Base.RunXTask = _XTask.RunXTask
        assert not attached(Worker(config()))
        Base.RunXTask = lambda self: True
        assert attached(Worker(config()))
        # the set-up phase: missing at first, given by a subclass, taken back from the class again
        class NoSetUp(Task):
            SetUpXTask = None
        class OwnSetUp(NoSetUp):
            def SetUpXTask(self):
                return True
        assert not attached(NoSetUp(config(isSetupPhaseEnabled=True)))
        assert attached(OwnSetUp(config(isSetupPhaseEnabled=True)))
        assert not attached(NoSetUp(config(isSetupPhaseEnabled=True)))
        del OwnSetUp.SetUpXTask
        assert not attached(OwnSetUp(config(isSetupPhaseEnabled=True)))
        # an instance attribute set before the creation shadows the class's function, for that
        # instance only; the next instance of the class reads the class again
        class Shadowed(Task):
            def __init__(self, setUp_, *args_):
                self.__dict__["SetUpXTask"] = setUp_
                super().__init__(*args_)
            def SetUpXTask(self):
                return True
        assert not attached(Shadowed(None, config(isSetupPhaseEnabled=True)))
        assert attached(Shadowed(lambda: True, config(isSetupPhaseEnabled=True)))
        class NoOwnSetUp(NoSetUp):
            def __init__(self, *args_):
                self.SetUpXTask = lambda: True
                super().__init__(*args_)
        assert attached(NoOwnSetUp(config(isSetupPhaseEnabled=True)))
        assert not attached(NoSetUp(config(isSetupPhaseEnabled=True)))
        print("done", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr


def test_the_default_callback_test_reads_the_name_a_bound_method_answers(snippet):
    # a method answers the qualified name of its function as it stands, also one changed after
    # the method was bound; a method of another kind of callable answers what that callable does
    res = snippet(PRELUDE + textwrap.dedent("""
        import types
        D = _Tobsug._Tobsug__IsDefaultCallback
        class Mine(_XTask):
            def RunXTask(self):
                return True
        m = Mine(config())
        bound = m.RunXTask
        assert not D(bound)
        Mine.RunXTask.__qualname__ = "_XTask.RunXTask"
        assert D(bound) and D(m.RunXTask) and D(Mine.RunXTask)
        class Named:
            def __call__(self, *args_):
                return True
        named = Named()
        named.__qualname__ = "_XMainTask.Named"
        assert D(types.MethodType(named, m))
        named.__qualname__ = "Other"
        assert not D(types.MethodType(named, m)) and not D(types.MethodType(Named(), m))
        assert D(types.MethodType(_XTask.RunXTask, m)) and D(classmethod(_XTask.RunXTask).__get__(None, Mine))
        # names beyond ASCII: the first part compares as text, whatever the rest holds
        def named(qualname_):
            fn = lambda: None
            fn.__qualname__ = qualname_
            return fn
        assert D(named("_XTask.\u018e")) and D(named("_XMainTask.\xe9t\xe9")) and D(named("_XTask.\U0001f600"))
        assert not D(named("\u018eXTask.RunXTask")) and not D(named("_XTask\xe9.RunXTask"))
        assert not D(named("_XTas\u018e.RunXTask")) and not D(named("_XMainTas.\xe9"))
        print("done", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr


def test_alias_names_a_creation_completes_beyond_plain_ascii(snippet):
    # a name ending with "_" in characters beyond ASCII gets the index as an ASCII one does; the
    # default name of a refused creation's successor goes on counting
    res = snippet(PRELUDE + textwrap.dedent("""
        t = Task(config(aliasName="Wörker_"))
        n = t.taskCompoundUID.uniqueNumber
        assert t.aliasName == "Wörker_" + str(n) and t.taskConfig.aliasName == t.aliasName, t.aliasName
        u = Task(config(aliasName="Läufer"))
        assert u.aliasName == "Läufer" and u.isAttachedToFW
        print("done", flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr


def test_an_agent_runs_its_interface_initialisers_while_one_is_replaced(snippet):
    # the agent interface's initialisers do nothing of their own; one replaced is run by each
    # agent made while it is, and no more once it is given back
    res = snippet(PRELUDE + textwrap.dedent("""
        import tarvik
        from tarvikrte._rfw.fwssys.assys.ifs import kubnip
        seen = []
        assert Task(config()).isAttachedToFW and seen == []
        tarvik.ITask.__init__ = lambda self: seen.append(type(self).__name__)
        assert Task(config()).isAttachedToFW and len(seen) == 1, seen
        del tarvik.ITask.__init__
        assert Task(config()).isAttachedToFW and len(seen) == 1, seen
        original = kubnip._IXTask.__init__
        kubnip._IXTask.__init__ = lambda self: seen.append("own")
        assert Task(config()).isAttachedToFW and seen[1:] == ["own"], seen
        kubnip._IXTask.__init__ = original
        assert Task(config()).isAttachedToFW and len(seen) == 2, seen
        print("done", seen[0], flush=True)
    """), timeout=60)
    assert res.returncode == 0 and "done" in res.stdout, res.stdout + res.stderr
