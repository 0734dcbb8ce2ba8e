"""What the package's import makes and what it leaves for later.

The package makes every deliverable at import except those the list marks lazy, which are made
when first imported, by name or as their package's attribute, with the same classes. Nothing the
runtime hands out is of a class it has not registered: a run through the front end (errors, codes
and texts included) and a spawned child's run work without the lazy deliverables, and neither
imports them. The two large enumerations (error codes, text identifiers) are built when first
needed, by any way the runtime or an application reaches them, once.
"""

import inspect
import os
import pickle
import shutil
import subprocess
import sys
import textwrap

import pytest

import tarvik
import tarvikrte
from tarvikrte._native import loader

LAZY = sorted(loader.LAZY)
# The user task chain: the public task classes and what only a user task makes, made by the first use
# of tarvik.Task, tarvik.MainTask or tarvik.TaskConfig, or by the framework's first start.
USER_TASK_CHAIN = sorted(["_rfwg.vuzoro", "_rfw.fwssys.fwmt.utask.nodetit", "_rfw.fwssys.fwmt.utask.tobsug",
                          "_rfw.fwssys.fwmt.utask.fumiro", "_rfw.fwssys.fwmt.utask.terube", "_rfwpia.kazavu", "_rfwpia.zupoli",
                          "_rfw.fwssys.fwmt.mekotu", "_rfw.fwssys.fwmt.api.pumled"])
# The public message and error classes, made by the framework's first start (its registry's group 1).
PUBLIC_FORMS = ["_rfwg.venupas", "_rfwg.ziremos"]
# Host modules that `import tarvik` and a first command no longer import: only a rare path needs
# each (the signature of a function, the project file's full syntax, a TCP sink's address check).
NOT_AT_IMPORT = ("typing", "inspect", "tomllib", "pathlib", "ipaddress", "importlib.metadata")
# The enumerations built when first needed, by their module (and the modules that offer them).
LAZY_ENUMS = {"_EFwErrorCode": ["_rfw.fwssys.fwerrh.satobi"],
              "_EGilado": ["_rfw.fwtdb.gilado", "_rfw.fwtdb.vobav", "_rfw.fwtdb.runuti"]}
# The smaller enumerations that a start, a first request or a child's entry does not convert, built
# when first needed as well: each with an attribute that its face attaches after the build (None:
# members only).
SMALL_LAZY_ENUMS = {
    ("_rfw.fwssys.fwcore.types.fiblif", "_EBitMask"): "GetIntegerBitFlagsList",
    ("_rfw.fwssys.fwcore.logging.fanibil", "_EErrorImpact"): "compactName",
    ("_rfw.fwssys.fwcore.logging.fanibil", "_EGofezeOperationOption"): None,
    ("_rfw.fwssys.fwerrh.logs.kenuva", "_EZunXcpType"): "_isLogXcp",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ETaskType"): "isMainXTaskTask",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ETaskResFlag"): "_GetRessourcesMask",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ETaskXPhaseID"): "_isXTaskExecution",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ETaskApiContextID"): "isProcessingQueue",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_EProcessingFeasibilityID"): "isOwnLcCompFailureSet",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_EFwApiBookmarkID"): "_isXTaskApiBeginAction",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ETaskSelfCheckResultID"): "_isScrAbort",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ERunProgressID"): "isPostRunPhase",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ERblExecStepID"): None,
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_EFwsID"): "isFwsTmrMgr",
    ("_rfw.fwssys.fwcore.ipc.tsk.marufe", "_ERblType"): "toLcCompID",
    ("_rfw.fwssys.fwcore.lc.tasnan", "_ELcScope"): "lcTransitionalOrder",
    ("_rfw.fwssys.fwcore.lc.tasnan", "_ELcCompID"): "isTaskManager",
    ("_rfw.fwssys.fwcore.lc.tasnan", "_ELcOperationModeID"): None,
    ("_rfw.fwssys.fwcore.lc.tekuse", "_ETekuseTransReq"): "_ConvertFromLcCompID",
    ("_rfw.fwssys.fwcore.lc.tekuse", "_EFrcRecTaskType"): None,
    ("_rfw.fwssys.fwmsg.msg.nutudi", "_EMsgHeaderCtorErrorID"): "isIgnorableError",
    ("_rfw.fwssys.fwmsg.disp.meber", "_EDFCtorErrID"): "isCodingMismatchBroadcastDispatchFilter",
    ("_rfw.fwssys.fwcore.config.kugorun", "_EFwStartOptionID"): None,
    ("_rfw.fwssys.fwcore.ipc.tsk.zatek", "_EZatekID"): "isJoin",
    ("_rfw.fwssys.fwcore.ipc.tsk.zatek", "_EZatekCTID"): "isASynchronous",
    ("_rfw.fwssys.fwerrh.votof", "_EVotofCBID"): None,
    ("_rfw.fwssys.fwmp.pxs.fubusi", "_EPxsTXErrorID"): "_FromInt2Str",
    ("_rfw.fwssys.fwmp.kizov", "_EPState"): "isPTerminatedByCmd",
    ("_rfw.fwssys.fwmp.api.kunad", "_EProcessStartMethodID"): "isForkServer",
}
for (_module, _name) in SMALL_LAZY_ENUMS:
    LAZY_ENUMS.setdefault(_name, []).append(_module)


def _made(names_):
    return sorted(n for n in names_ if "tarvikrte." + n in sys.modules)


def test_the_list_marks_lazy_only_deliverables_it_lists():
    assert LAZY and set(LAZY) <= set(loader.DELIVERABLES)
    assert tarvikrte._DELIVERABLES == loader.DELIVERABLES


def test_a_first_command_makes_no_lazy_module_and_imports_no_rare_host_module(snippet):
    res = snippet(f"""
        import sys
        import tarvik
        from tarvikrte._native import loader
        print(sorted(m for m in {NOT_AT_IMPORT!r} if m in sys.modules))
        tarvik.IsTarvikAvailable()
        print(sorted(n for n in loader.LAZY if "tarvikrte." + n in sys.modules))
        print(sorted(m for m in {NOT_AT_IMPORT!r} if m in sys.modules))
        # (a module not made yet, looked at as `sys`, has built none)
        built = [name for name, mods in {LAZY_ENUMS!r}.items()
                 if any(name in vars(sys.modules.get("tarvikrte." + m, sys)) for m in mods)]
        print(built, tarvik.GetTarvikVersion() != "")
    """, check=True)
    assert res.stdout.splitlines() == ["[]", "[]", "[]", "[] True"], res.stdout


# Class-level constants that are texts of the database, read at their first use, and their texts.
TEXT_CONSTANTS = [
    ("_rfw.fwssys.fwcore.types.fiblif", "_AbsObject", "_AO_INIT_MEMBEER_VAR", "_bCleanedUp"),
    ("_rfw.fwssys.fwcore.types.fiblif", "_AOCommon", "_CLEANUP_METHOD_PROTECTED", "_CleanUpByOwnerRequest"),
    ("_rfw.fwssys.fwcore.types.fiblif", "_AbsFwProfile", "_ATTR_KEY_TASK_RIGHTS", "taskRights"),
    ("_rfw.fwssys.fwcore.ipc.tsk.gemora", "_KozofuProfile", "_ATTR_KEY_EXTERNAL_QUEUE_SIZE", "externalQueueSize"),
    ("_rfw.fwssys.fwcore.ipc.tsk.kabonek", "_BedoneProfile", "_ATTR_KEY_THREAD_TARGET", "threadTarget"),
    ("_rfw.fwssys.fwmt.utask.tobsug", "_Tobsug", "_Tobsug__lstBCN", ["_XTask", "_XMainTask"]),
    ("_rfw.fwssys.fwmt.migruz", "_Migruz", "_Migruz__lstBaseClassNames", None),
]


@pytest.mark.parametrize("module, cls, name, text", TEXT_CONSTANTS, ids=[c[2] for c in TEXT_CONSTANTS])
def test_a_first_command_decrypts_no_text_and_a_class_constant_reads_its_text(snippet, module, cls, name, text):
    # The package's import and its first command read no text: the cipher library is not even
    # mapped. A class constant that is a text is fetched when it is read, from a class or its
    # instance's class, and is the same text at every read.
    res = snippet(f"""
        import importlib
        import tarvik
        def mapped():
            with open("/proc/self/maps") as f:
                return any("libcrypto" in line for line in f)
        tarvik.IsTarvikAvailable()
        print(mapped())
        C = getattr(importlib.import_module("tarvikrte." + {module!r}), {cls!r})
        print(mapped())
        first = getattr(C, {name!r})
        print(repr(first), mapped(), getattr(C, {name!r}) == first)
    """, check=True)
    lines = res.stdout.splitlines()
    assert lines[:2] == ["False", "False"], res.stdout
    value, mappedAfter, same = lines[2].rsplit(" ", 2)
    assert (mappedAfter, same) == ("True", "True"), res.stdout
    if text is not None:
        assert value == repr(text)
    else:
        assert eval(value) and all(isinstance(v, str) and v for v in eval(value)), res.stdout


@pytest.mark.parametrize("reach", ["import", "attribute"])
@pytest.mark.parametrize("rel", LAZY)
def test_a_lazy_deliverable_is_made_on_first_import_with_its_classes(snippet, rel, reach):
    # By its dotted name, or as an attribute of its package; either way the module the import
    # system would make, made once, with classes of its own and the package's dir() naming it
    # before. Each in an interpreter of its own: the first import of one makes those it needs.
    res = snippet(f"""
        import importlib, sys
        import tarvikrte
        from tarvikrte._native import loader, faces
        rel = {rel!r}
        name = "tarvikrte." + rel
        parentName, _, last = name.rpartition(".")
        parent = sys.modules[parentName]
        before = name in sys.modules, last in vars(parent), last in dir(parent)
        mod = importlib.import_module(name) if {reach!r} == "import" else getattr(parent, last)
        again = importlib.import_module(name)
        spec = mod.__spec__
        own = [v for v in vars(mod).values() if isinstance(v, type) and v.__module__ == name]
        ok = (mod is again is sys.modules[name] is getattr(parent, last), mod.__name__ == spec.name == name,
              mod.__file__ == spec.origin == faces.__file__, spec._initializing is False,
              isinstance(spec.loader, loader.FaceFinder), bool(own) or any(callable(v) for v in vars(mod).values()))
        print(rel, before, ok)
    """, check=True)
    assert res.stdout.splitlines() == [f"{rel} (False, False, True) {(True,) * 6}"], res.stdout


# What each lazy deliverable is used for, once it is made: a use of its classes or functions, and
# what the use prints.
LAZY_USES = {
    "_rfwpia.tomvar": ("print(callable(mod._LogOEC), callable(mod._LogErrorEC))", "True True"),
    "_rfw.fwssys.fwcore.base.geziner": ("print(mod._Geziner._IsInstance(3, int), mod._Geziner._TypeName(3.5))",
                                        "True float"),
    "_rfw.fwssys.fwcore.lc.lcmn.fukud": ("print(mod._LcSDCoordinator.__name__, "
                                         "hasattr(mod._LcSDCoordinator, '_ExecuteCoordinatedShutdownGate'))",
                                         "_LcSDCoordinator True"),
    "_rfw.fwssys.fwmt.api.pumled": ("cfg = mod._Pumled()\n"
                                    "print(cfg.isValid, cfg.runPhaseFrequencyMS == mod._Pumled.GetDefaultRunPhaseFrequencyMS(), "
                                    "type(cfg.CloneProfile()).__name__)",
                                    "True True _XTaskCfgBase"),
    "_rfw.fwssys.fwmt.mekotu": ("cfg = mod._Mekotu(bMainXT_=True)\n"
                                "print(cfg.isValid, cfg.isMainTask, cfg.isRcTask)",
                                "True True False"),
    "_rfw.fwssys.fwmt.utask.fumiro": ("print(mod._Fumiro.__name__, mod._Fumiro._Fumiro__prfc is None)",
                                      "_Fumiro True"),
    "_rfw.fwssys.fwmt.utask.tobsug": ("print(mod._Tobsug._Tobsug__lstBCN, mod._Tobsug._Tobsug__sgltnID)",
                                      "['_XTask', '_XMainTask'] None"),
    "_rfw.fwssys.fwmt.utask.nodetit": ("print(mod._Nodetit.__name__, hasattr(mod._Nodetit, '_Nodetit__State'))",
                                       "_Nodetit True"),
    "_rfw.fwssys.fwmt.utask.terube": ("print(mod._Terube.__name__, callable(mod._Terube._SetUpExecutable))",
                                      "_Terube True"),
    "_rfwpia.kazavu": ("X = mod._EUTaskXState\n"
                       "print(mod._UTaskMirror.__name__, [x.isUtRunning for x in X][:3] != [])",
                       "_UTaskMirror True"),
    "_rfwpia.zupoli": ("e = mod._XTaskErrorImpl(5, True, 'a text', 17)\n"
                       "print(e.uniqueID, e.isFatalError, e.isUserError)",
                       "5 True False"),
    "_rfwg.vuzoro": ("cfg = mod._XTaskConfig()\n"
                     "cfg.runPhaseFrequencyMS = 20\n"
                     "print(tarvik.TaskConfig is mod._XTaskConfig, tarvik.Task is mod._XTask, "
                     "tarvik.MainTask is mod._XMainTask, cfg.isValid, cfg.runPhaseFrequencyMS)",
                     "True True True True 20"),
    "_rfw.fwssys.fwmp.kizov": ("S = mod._EPState\n"
                               "print(mod._Kizov.__name__, [s.isPRunning for s in S], S.ePDone.isPDone)",
                               "_Kizov [False, True, False, False, False] True"),
    "_rfwg.venupas": ("p = mod._XPayload(cont_={'a': 1})\n"
                      "print(tarvik.Payload is mod._XPayload, p.isValidPayload, p.GetParameter('a'), "
                      "mod._XMessage.__name__)",
                      "True True 1 _XMessage"),
    "_rfwg.ziremos": ("print(tarvik.TaskError is mod._XTaskError, tarvik.TaskException is mod._XTskXcp, "
                      "issubclass(mod._PTException, tarvik.IPTException), issubclass(mod._PTWrappedException, "
                      "mod._PTException))",
                      "True True True True"),
    "_rfw.fwssys.fwmt.migruz": ("ID = mod._EXCallbackID\n"
                                "case = mod._Migruz('_XTask', cbRun_=lambda: None)\n"
                                "print(ID.eRun.compactName, case.isValid, case.numCallbacks, case.runCallback is not None, "
                                "mod._Migruz._Migruz__lstBaseClassNames != [])\n"
                                "case.CleanUp()",
                                "Run True 1 True True"),
}


def test_every_lazy_deliverable_has_a_use_below():
    assert sorted(LAZY_USES) == LAZY


@pytest.mark.parametrize("rel", sorted(LAZY_USES))
def test_a_lazy_deliverable_imported_after_a_first_command_works(snippet, rel):
    # Made after the package loaded and a first command ran, as an application reaches it late:
    # its classes and functions work as when it was made at load.
    use, printed = LAZY_USES[rel]
    res = snippet("\n".join([
        "import importlib, sys",
        "import tarvik",
        "tarvik.IsTarvikAvailable()",
        f"print('tarvikrte.' + {rel!r} in sys.modules)",
        f"mod = importlib.import_module('tarvikrte.' + {rel!r})",
        use, ""]), check=True)
    assert res.stdout.splitlines() == ["False", printed], res.stdout + res.stderr


def test_a_lazy_deliverables_package_refuses_other_names_as_before(snippet):
    res = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore import base
        try:
            base.noSuchModule
        except AttributeError as e:
            print(e)
    """, check=True)
    assert res.stdout.strip() == "module 'tarvikrte._rfw.fwssys.fwcore.base' has no attribute 'noSuchModule'"


RUN = """
import sys
import tarvik
from tarvikrte._native import loader
seen = []

class Failing(tarvik.Task):
    def RunXTask(self):
        tarvik.LogErrorEC("a coded error", 4242)
        tarvik.SetCurTaskErrorEC("the task's own error", 17)
        err = tarvik.GetCurTaskError()
        seen.append((type(err).__name__, err.errorCode, err.message))
        tarvik.LogWarning("a warning")
        seen.append(tarvik.SendMessage(None))  # refused with a line of the runtime's own code
        tarvik.SetCurTaskFatalError("the run fails")
        return tarvik.EExecutionCmdID.STOP

tarvik.StartTarvik(["--suppress-start-preamble"])
Failing().Start()
print("@@clean", tarvik.JoinTarvik(), tarvik.IsLcErrorFree(), type(tarvik.GetLcFailure()).__name__)
print("@@seen", seen)
print("@@lazy", sorted(n for n in loader.LAZY if "tarvikrte." + n in sys.modules))
print("@@codes", "_EFwErrorCode" in vars(sys.modules["tarvikrte._rfw.fwssys.fwerrh.satobi"]))
"""


def test_a_failing_run_hands_out_only_registered_classes(snippet):
    # Error lines with codes, a task's own error read back, a fatal error that fails the run and
    # the failure read: every object the runtime hands out is of a class it registered, and none
    # of them needs a lazy deliverable beyond the user task chain that the task's class made.
    res = snippet(RUN)
    assert res.returncode == 0, res.stdout + res.stderr
    marked = {line.split(" ", 1)[0]: line.split(" ", 1)[1] for line in res.stdout.splitlines() if line.startswith("@@")}
    assert marked["@@clean"] == "False False _LcFailureIFImpl", res.stdout
    assert marked["@@seen"].startswith("[('_XTaskError', ") and marked["@@seen"].endswith(", 0]"), res.stdout
    # The refused send's line carried one of the runtime's codes: the codes' class was built for it.
    assert "-20199" in res.stdout + res.stderr and marked["@@codes"] == "True", res.stdout + res.stderr
    assert marked["@@lazy"] == str(sorted(USER_TASK_CHAIN + PUBLIC_FORMS))
    assert "not bound yet" not in res.stdout + res.stderr and "Traceback" not in res.stderr, res.stderr


# A run with a task that receives a message through its blocking queue, and one that sends it: the
# user task, its connection, its agent, the runnable the task manager builds for a queue and the
# send's hand-over, each registered when it is needed.
QUEUE_RUN = """
got = []
class Rx(tarvik.Task):
    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = cfg.isExternalQueueBlocking = True
        super().__init__(taskConfig_=cfg)
    def ProcessExternalMessage(self, xmsg_):
        got.append(xmsg_.msgHeader.msgLabel)
        return tarvik.EExecutionCmdID.STOP
class Tx(tarvik.Task):
    def RunXTask(self):
        got.append(self.SendMessage(rx, 7) > 0)
        return tarvik.EExecutionCmdID.STOP
rx, tx = Rx(), Tx()
print("@@run", rx.Start(), tx.Start(), tx.Join(), rx.Join(), got)
"""


@pytest.mark.parametrize("first", ["start", "task"])
def test_the_user_task_chain_is_made_by_its_first_use_with_the_runtime_s_hooks_in_place(snippet, first):
    # Neither the import nor a first command makes the chain. Made by the framework's first start
    # (its registry takes the public configuration class) or by an application's first task class,
    # before the start: either way the start's class-wide injection finds the connection's hook
    # (registered while the package loaded, with no user task module made), the public classes are
    # the chain's, and a run of tasks with a queue works.
    res = snippet(textwrap.dedent(f"""
        import sys
        import tarvik
        chain = {USER_TASK_CHAIN!r}
        def made():
            return sorted(n for n in chain if "tarvikrte." + n in sys.modules)
        tarvik.IsTarvikAvailable()
        print("@@first", made())
        if {first!r} == "task":
            tarvik.Task
            print("@@task", made() == chain)
        print("@@start", tarvik.StartTarvik(["--suppress-start-preamble"]), made() == chain)
        from tarvikrte._rfwg import fomofo, vuzoro
        from tarvikrte._rfw.fwssys.fwmt.utask import fumiro
        print("@@classes", fomofo._GImpDpy._CXTaskConfig is vuzoro._XTaskConfig is tarvik.TaskConfig,
              tarvik.Task is vuzoro._XTask, tarvik.MainTask is vuzoro._XMainTask,
              fumiro._Fumiro._Fumiro__prfc is not None)
    """) + QUEUE_RUN + 'print("@@join", tarvik.JoinTarvik())\n', check=True)
    marked = {line.split(" ", 1)[0]: line.split(" ", 1)[1] for line in res.stdout.splitlines() if line.startswith("@@")}
    assert marked["@@first"] == "[]", res.stdout
    assert marked.get("@@task", "True") == "True", res.stdout
    assert marked["@@start"] == "True True", res.stdout + res.stderr
    assert marked["@@classes"] == "True True True True", res.stdout
    assert marked["@@run"] == "True True True True [True, 7]", res.stdout + res.stderr
    assert marked["@@join"] == "True", res.stdout + res.stderr


def test_a_class_of_the_user_task_chain_unpickled_in_a_fresh_interpreter_makes_its_module(snippet):
    # The host's serialiser names a class by its module and qualified name; a process that loads it
    # (a spawned child) imports the module by that name, which makes it with the classes the
    # front end hands out.
    from tarvikrte._rfwg import vuzoro
    from tarvikrte._rfw.fwssys.fwmt.utask import tobsug
    data = pickle.dumps((vuzoro._XTask, vuzoro._XTaskConfig, vuzoro._XMainTask, tobsug._Tobsug))
    res = snippet(f"""
        import pickle, sys
        import tarvik
        tarvik.IsTarvikAvailable()
        print("tarvikrte._rfwg.vuzoro" in sys.modules)
        task, cfg, main, ut = pickle.loads({data!r})
        from tarvikrte._rfw.fwssys.fwmt.utask import tobsug
        print(task is tarvik.Task, cfg is tarvik.TaskConfig, main is tarvik.MainTask, ut is tobsug._Tobsug)
    """, check=True)
    assert res.stdout.splitlines() == ["False", "True True True True"], res.stdout


CHILD = """
import sys
def target(x_):
    from tarvikrte._native import loader
    return x_ * 2, sorted(n for n in loader.LAZY if "tarvikrte." + n in sys.modules), \\
        sorted(m for m in {rare!r} if m in sys.modules)
def raiser(x_):
    raise ValueError(x_)
if __name__ == "__main__":
    import multiprocessing, tarvik
    multiprocessing.set_start_method({method!r})
    tarvik.StartTarvik(["--suppress-start-preamble"])
    child, failing = tarvik.XProcess(target), tarvik.XProcess(raiser)
    print("@@", child._Start(21), child._Join(60.0), child._xprocessSuppliedData)
    print("@@", failing._Start("boom"), failing._Join(60.0), failing._xprocessExitCodeAsStr,
          repr(failing._xprocessException.reason))
    tarvik.JoinTarvik()
"""


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_a_spawned_child_imports_no_lazy_deliverable(tmp_path, method):
    # A child made by a fresh interpreter imports the runtime for its target's run: without the
    # lazy deliverables and the rarely needed host modules, and its target's result and its failure
    # come back whole.
    import subprocess
    script = tmp_path / "child_run.py"
    script.write_text(CHILD.format(method=method, rare=("tomllib", "ipaddress")))
    res = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert res.returncode == 0, res.stdout + res.stderr
    lines = [line for line in res.stdout.splitlines() if line.startswith("@@")]
    assert lines == ["@@ True True (42, [], [])",
                     "@@ True True 55:OtherXcpByChildProcess ValueError('boom')"], res.stdout + res.stderr


AGENT_RUN = """
import sys
def target(x_):
    return x_ + 1
if __name__ == "__main__":
    import multiprocessing, tarvik
    multiprocessing.set_start_method({method!r})
    holder, forms = "tarvikrte._rfw.fwssys.fwmp.kizov", {forms!r}
    def made():
        return holder in sys.modules, sorted(n for n in forms if "tarvikrte." + n in sys.modules)
    tarvik.IsTarvikAvailable()
    print("@@first", made())
    tarvik.StartTarvik(["--suppress-start-preamble"])
    print("@@start", made())
    child = tarvik.XProcess(target)
    print("@@agent", made())
    from tarvikrte._rfw.fwssys.fwmp import kizov
    print("@@run", child._Start(20), child._Join(60.0), child._xprocessSuppliedData,
          type(child._XProcessAgent__tst) is kizov._EPState, child._XProcessAgent__tst.isPDone)
    tarvik.JoinTarvik()
"""


@pytest.mark.parametrize("method", ["fork", "spawn"])
def test_the_first_process_agent_makes_the_state_holder_and_the_start_the_public_forms(tmp_path, method):
    # Neither the import nor a first command makes them. The start makes the public message and
    # error classes (its registry's group 1); the first process agent makes the state holder's
    # module before its connection makes a holder, and the states the agent answers are its class's.
    script = tmp_path / "agent_run.py"
    script.write_text(AGENT_RUN.format(method=method, forms=PUBLIC_FORMS))
    res = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert res.returncode == 0, res.stdout + res.stderr
    marked = {line.split(" ", 1)[0]: line.split(" ", 1)[1] for line in res.stdout.splitlines() if line.startswith("@@")}
    assert marked["@@first"] == "(False, [])", res.stdout
    assert marked["@@start"] == f"(False, {PUBLIC_FORMS!r})", res.stdout
    assert marked["@@agent"] == f"(True, {PUBLIC_FORMS!r})", res.stdout
    assert marked["@@run"] == "True True 21 True True", res.stdout + res.stderr


# ---- enumerations built when first needed ------------------------------------------------------------

def test_each_small_lazy_enumeration_is_built_whole_by_its_first_read(snippet):
    # Left unbuilt by the import and a first command (see above), named by dir(); the first read of
    # its module's attribute builds the class with its members and what its face attaches to it,
    # registered as the one class that the runtime's conversions hand out.
    res = snippet(f"""
        import enum, importlib
        import tarvik
        tarvik.IsTarvikAvailable()
        for (name, cls), extra in {SMALL_LAZY_ENUMS!r}.items():
            m = importlib.import_module("tarvikrte." + name)
            before = (cls in vars(m), cls in dir(m))
            E = getattr(m, cls)
            ok = (isinstance(E, enum.EnumMeta) and vars(m)[cls] is E and E.__module__ == m.__name__
                  and (extra is None or extra in vars(E)) and all(type(x) is E for x in E))
            print(name.rsplit(".", 1)[1], cls, before, ok)
    """, check=True)
    lines = res.stdout.splitlines()
    assert len(lines) == len(SMALL_LAZY_ENUMS), res.stdout
    assert all(line.endswith("(False, True) True") for line in lines), res.stdout


# A member as the host's serialiser writes it (the class by its module and name), made here.
from tarvikrte._rfw.fwssys.fwerrh import satobi as _satobi  # noqa: E402
_PICKLED_CODE = pickle.dumps(_satobi._EFwErrorCode.FE_00001)


@pytest.mark.parametrize("reach", ["attribute", "from-import", "offered", "dir-then-read", "pickle"])
def test_a_lazy_enumeration_is_built_by_its_first_reader_whole(snippet, reach):
    read = {
        "attribute": "cls = satobi._EFwErrorCode",
        "from-import": "from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as cls",
        "offered": "cls = runuti._EGilado and satobi._EFwErrorCode",
        "dir-then-read": "assert '_EFwErrorCode' in dir(satobi) and '_EFwErrorCode' not in vars(satobi); "
                         "cls = getattr(satobi, '_EFwErrorCode')",
        "pickle": f"cls = type(pickle.loads({_PICKLED_CODE!r}))",
    }[reach]
    res = snippet(f"""
        import pickle
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwerrh import satobi
        from tarvikrte._rfw.fwtdb import gilado, runuti, vobav
        print('_EFwErrorCode' in vars(satobi), '_EGilado' in vars(gilado))
        {read}
        E = satobi._EFwErrorCode
        print(cls is E is vars(satobi)['_EFwErrorCode'], len(E), E.FE_00001.toStr, E._EFwErrorCode__FE_OFFSET)
        print(pickle.loads(pickle.dumps(E.FE_00001)) is E.FE_00001, type(E.FE_00001) is E)
        G = runuti._EGilado
        print(G is gilado._EGilado is vobav._EGilado, G.__doc__, len(G) > 700)
    """, check=True)
    assert res.stdout.splitlines() == ["False False", "True 986 0xA711 32768", "True True", "True None True"], res.stdout


def test_a_lazy_enumeration_is_built_by_a_conversion_and_refuses_what_is_no_member(snippet):
    # The runtime converting a value builds the class; a value handed in before any member exists
    # cannot be one, and is refused as any wrong value is, without building anything.
    res = snippet("""
        import sys
        from tarvikrte_testing import probe
        try:
            probe.lazy_value(5)
        except TypeError:
            print("refused", "_EProbeLazy" in vars(probe))
        member = probe.lazy_of(7)
        cls = vars(probe)["_EProbeLazy"]
        print(type(member) is cls, member.name, member.twice, cls._EProbeLazy__LIMIT, probe.lazy_value(member))
        print(probe.lazy_of(90000) is cls.eLazyC, probe.lazy_class() is cls, [m.name for m in cls])
    """, check=True)
    assert res.stdout.splitlines() == ["refused False", "True eLazyB 14 3 7", "True True ['eLazyA', 'eLazyB', 'eLazyC']"]


@pytest.mark.parametrize("first", ["find", "offer-before", "offer-after"])
def test_a_lazy_enumeration_found_or_offered_is_the_one_class(snippet, first):
    res = snippet(f"""
        import types
        from tarvikrte_testing import probe
        other = types.ModuleType("other")
        if {first!r} == "offer-before":
            probe.lazy_offer(other)
            print("_EProbeLazy" in vars(other), "_EProbeLazy" in dir(other))
            cls = other._EProbeLazy
        elif {first!r} == "offer-after":
            cls = probe._EProbeLazy
            probe.lazy_offer(other)
            print("_EProbeLazy" in vars(other), "_EProbeLazy" in dir(other))
        else:
            cls = probe.lazy_class()
            print("_EProbeLazy" in vars(probe), True)
        print(cls is probe._EProbeLazy is probe.lazy_class() is type(probe.lazy_of(5)))
        try:
            other.noSuchName
        except AttributeError as e:
            print(e)
    """, check=True)
    expected = {"offer-before": "False True", "offer-after": "True True", "find": "True True"}[first]
    assert res.stdout.splitlines() == [expected, "True", "module 'other' has no attribute 'noSuchName'"]


@pytest.mark.parametrize("attempt", range(3))
def test_a_lazy_enumeration_needed_by_many_threads_at_once_is_built_once(snippet, attempt):
    # The build runs no Python code, so no thread switch falls inside it: threads that all need the
    # class at the same moment (switching as often as the interpreter can) get the one class, and
    # none finds it half built. (A build that ran Python code let a waiting thread in about every
    # other time: three interpreters try.)
    res = snippet("""
        import sys, threading
        from tarvikrte_testing import probe
        sys.setswitchinterval(1e-6)
        start, got, errors = threading.Barrier(8), [], []
        def need(i):
            start.wait()
            try:
                got.append(probe.lazy_class() if i % 2 else type(probe.lazy_of(5)))
            except Exception as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=need, args=(i,)) for i in range(8)]
        for t in threads: t.start()
        for t in threads: t.join(60)
        print(len(got), len({id(c) for c in got}), got[0] is probe._EProbeLazy, errors)
    """, check=True)
    assert res.stdout.strip() == "8 1 True []"


# ---- the front end's first request ---------------------------------------------------------------

def test_each_command_shows_the_signature_inspect_shows():
    # The front end renders the commands' signatures itself, without importing inspect: the same
    # text as inspect's, for every command and the other functions it renders.
    for name, fn in tarvik._functions.items():
        face = fn.__wrapped__
        assert tarvik._Signature(face) == str(inspect.signature(face)), name
    for fn in (tarvik.JoinTasks, tarvik.CreateRCTaskAgent, tarvik.override, tarvik.IPayload.GetParameter,
               tarvik.ITask.__init__, tarvik.CompoundTUID.__new__, tarvik.XProcess._Start, len):
        assert tarvik._Signature(fn) == str(inspect.signature(fn)), fn


def test_the_runtime_api_package_answers_the_front_ends_names_before_and_after_the_first_request(snippet):
    res = snippet("""
        import tarvik, tarvikrte.api as api
        same = lambda: [n for n in tarvik.__all__ if getattr(api, n) is not getattr(tarvik, n)]
        print(same())
        tarvik.IsTarvikAvailable()
        print(same(), type(tarvik.StartTarvik).__name__ != "function")
        from tarvikrte.api import StartTarvik, Task
        print(StartTarvik is tarvik.StartTarvik, Task is tarvik.Task)
        print(tarvik.StartTarvik.__doc__.splitlines()[0])
    """, check=True)
    assert res.stdout.splitlines() == [
        "[]", "[] True", "True True", "StartTarvik(startOptions_: str | list[str] | None = None) -> bool"]


def test_the_compound_identifier_is_the_named_tuple_it_was():
    C = tarvik.CompoundTUID
    assert C._fields == ("taskUID", "uniqueNumber") and C._field_defaults == {"uniqueNumber": None}
    assert C.__annotations__ == {"taskUID": int, "uniqueNumber": int | None} == C.__new__.__annotations__
    assert C.__module__ == "tarvik" and C.__qualname__ == "CompoundTUID" and C.__bases__ == (tuple,)
    assert C.__doc__ == "A task's identifier and its unique number (None where the kind of task has none)."
    assert C(3) == (3, None) and pickle.loads(pickle.dumps(C(3, 4))) == C(3, 4)


def test_the_front_end_reads_no_host_module_it_has_no_use_for(snippet):
    res = snippet(textwrap.dedent("""
        import sys
        import tarvik
        print(sorted(m for m in ("typing", "inspect", "tomllib", "pathlib") if m in sys.modules))
    """), check=True)
    assert res.stdout.strip() == "[]"


def _DynamicSymbols(path_):
    # (kind, section, name) of each symbol in a shared object's dynamic symbol table ("UND": one it
    # uses from another object).
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("readelf is not installed")
    out = subprocess.run([readelf, "--dyn-syms", "-W", path_], capture_output=True, text=True,
                         check=True).stdout
    return [(f[3], f[6], f[7].split("@")[0]) for f in (line.split() for line in out.splitlines())
            if len(f) >= 8 and f[0].endswith(":")]


def _Exported(path_):
    # The names of the symbols that a shared object defines in its dynamic symbol table.
    return [name for _, section, name in _DynamicSymbols(path_) if section != "UND"]


def test_the_runtime_library_exports_the_functions_the_other_shared_objects_call_and_no_other():
    # Each exported symbol was an entry of the tables that the loader reads in every process that
    # imports the package, and each of the library's own references to one a look-up by name: the
    # library keeps global the functions that the faces and the test modules call, and data that
    # they share with it. Everything of the runtime that they call is there: they bind a function
    # at its first call, so a missing one would fail only then.
    pkg = os.path.dirname(tarvikrte.__file__)
    runtime = os.path.join(pkg, "libtarvikrte.so")
    users = [sys.modules["tarvikrte._native.faces"].__file__]
    testing = os.path.join(os.path.dirname(pkg), "tarvikrte_testing")
    if os.path.isdir(testing):
        users += [os.path.join(testing, f) for f in sorted(os.listdir(testing)) if f.endswith(".so")]
    used = {name for user in users for _, section, name in _DynamicSymbols(user) if section == "UND"}
    defined = {(kind, name) for kind, section, name in _DynamicSymbols(runtime) if section != "UND"}
    functions = {name for kind, name in defined if kind == "FUNC"}
    assert functions and sorted(functions - used) == []
    ours = {name for name in used if "9tarvikrte" in name}
    assert ours and sorted(ours - {name for _, name in defined}) == []


def test_the_shared_objects_export_no_trampoline_slot_table_or_cast_memo():
    # Each exported trampoline (its vtable, type record and name), each class's table of collector
    # slots and each memo of an interface's cast was a symbol the loader looked up by name at every
    # import; each shared object uses only its own. The faces still export their entry, and both
    # the objects that several shared objects must share (the enumerations' records).
    faces = sys.modules["tarvikrte._native.faces"].__file__
    runtime = os.path.join(os.path.dirname(tarvikrte.__file__), "libtarvikrte.so")
    hidden = ("Trampoline", "gcslots_detail5Slots", "fiblif_detail9CrossCast")
    for path, entry in ((faces, "PyInit_faces"), (runtime, None)):
        exported = _Exported(path)
        assert entry is None or entry in exported
        assert any("FwEnumInfo" in s for s in exported), path
        assert [s for s in exported if any(h in s for h in hidden)] == [], path
