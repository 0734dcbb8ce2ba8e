"""What `help()` shows of the front end: every public function of `tarvik` and every public operation
of the classes it names or hands out shows its parameter names and a line of text, and the front
end answers the package's version."""

import inspect
import re
import sys
import tomllib
from pathlib import Path

import pytest

import tarvik

ROOT = Path(__file__).resolve().parents[2]

# Operations whose arguments are handed on unchanged, so that a variable list is their real face:
# a task's start hands its arguments to SetUpXTask, a child's start to its target, and the default
# phases of a remote-controlled task take whatever their task hands them.
FORWARDING = {"Task.Start", "MainTask.Start", "XProcess._Start"} | {
    f"{cls}.{op}" for cls in ("IPhasedXF", "IPhasedXFRef")
    for op in ("SetUpXPhase", "RunXPhase", "TearDownXPhase", "ProcessExternalMessage", "ProcessInternalMessage")}
# Kept empty on purpose: a configuration's text is str() of it.
EMPTY = {"TaskConfig.ToString"}


def handed_out_classes():
    """The classes an application reaches through `tarvik`: those it names, and the runtime's public
    classes it hands out under public names."""
    tarvik.IsTarvikAvailable()  # binds the commands to the runtime, as the first call of an application does
    names = [n for n in tarvik.__all__ if inspect.isclass(getattr(tarvik, n))] + list(tarvik._PUBLIC_CLASSES)
    return {n: getattr(tarvik, n) for n in names}


def own_operations(cls_):
    """The public operations a class defines or takes from the front end's and the runtime's classes
    (not those of the host's own bases such as int, Enum or Exception)."""
    ops = {}
    for klass in reversed(cls_.__mro__):
        if klass.__module__ in ("builtins", "enum", "abc", "typing"):
            continue
        for name, value in vars(klass).items():
            public = not name.startswith("_") or (cls_ is tarvik.XProcess and not name.startswith("__"))
            if public and callable(value) and not inspect.isclass(value):
                ops[name] = getattr(cls_, name)
    return ops


def face(fn_):
    """The parameter list and the text that help() shows: the host's signature, or for a native
    function the signature line that opens its documentation."""
    doc = (fn_.__doc__ or "").strip()
    try:
        return str(inspect.signature(fn_)), doc
    except (TypeError, ValueError):
        first, _, rest = doc.partition("\n")
        match = re.match(r"\w+(\(.*\))(?: -> .*)?$", first)
        assert match, f"{fn_!r}: neither a signature nor one in its text: {doc!r}"
        return match.group(1), rest.strip()


def bare(params_):
    return re.fullmatch(r"\((?:self, )?\*args_?(?:: [^,]+)?, \*\*kwargs_?(?:: [^,]+)?\)", params_) is not None


def callables():
    out = [pytest.param(f, id=n) for n in tarvik.__all__ if callable(f := getattr(tarvik, n))
           and not inspect.isclass(f)]
    for cname, cls in handed_out_classes().items():
        out += [pytest.param(op, id=f"{cname}.{name}") for name, op in own_operations(cls).items()]
    return out


@pytest.mark.parametrize("fn", callables())
def test_callable_shows_names_and_a_line(fn, request):
    name = request.node.callspec.id
    params, text = face(fn)
    if name in EMPTY:
        return
    assert name in FORWARDING or not bare(params), f"{name}{params}"
    assert text and text.splitlines()[0].strip(), f"{name}: no text"


def test_commands_show_their_parameters_before_and_after_the_runtime_is_bound(snippet):
    # Before the first call the functions are the front end's own; afterwards they are the runtime's
    # entries: help() shows the same parameters either way.
    res = snippet("""
        import inspect, pydoc, tarvik
        before = str(inspect.signature(tarvik.SendMessage))
        tarvik.IsTarvikAvailable()
        after = str(inspect.signature(tarvik.SendMessage))
        text = pydoc.render_doc(tarvik.SendMessage, renderer=pydoc.plaintext)
        shown = "(rcvID_: int | tarvik.ITask, lblID_: int = "
        print(before == after, after.startswith(shown), f"SendMessage{shown}" in text)
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["True", "True", "True"]


def package_version():
    return tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]


def rendered(version_):
    # The runtime's rendering of a version: major.minor, and the patch when it is not 0.
    major, minor, patch = (version_.split(".") + ["0"])[:3]
    return f"{major}.{minor}" + (f".{patch}" if patch != "0" else "")


def test_front_end_version_is_the_packages(snippet):
    # One version: the package's text as written, which the runtime renders unchanged (so the
    # project file writes no patch of 0).
    res = snippet("""
        import tarvik
        print(tarvik.GetTarvikVersion())
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == package_version() == rendered(package_version()) != "-"


def test_runtime_renders_the_front_end_version(snippet):
    # The runtime's own texts (the start preamble among them) render the front end's version too.
    res = snippet("""
        import tarvik
        from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwVersion
        tarvik.IsTarvikAvailable()
        print(_FwVersion._GetFeVersionInfo())
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == f"v{rendered(package_version())}"


def test_installed_package_answers_its_metadata_version(snippet, tmp_path):
    # Without the project file beside the package (as installed), the version comes from the
    # metadata the installer put beside the package, else from the host's metadata look-up.
    site = tmp_path / "site"
    (site / "tarvikrte-7.4.1.dist-info").mkdir(parents=True)
    (site / "tarvikrte-7.4.1.dist-info" / "METADATA").write_text(
        "Metadata-Version: 2.1\nName: tarvikrte\nVersion: 7.4.1\n\nVersion: 9.9.9 (the text, no header)\n")
    res = snippet(f"""
        import sys, types
        from importlib import metadata
        metadata.version = lambda name: "7.3.0" if name == "tarvikrte" else None
        import tarvik
        real = tarvik._os.path.isfile
        tarvik._os.path.isfile = lambda p: False if p.endswith("pyproject.toml") else real(p)
        print(tarvik._VersionNumbers())
        print(tarvik._InstalledVersion({str(site)!r}), tarvik._InstalledVersion({str(tmp_path)!r}))
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.splitlines() == ["(7, 3, 0)", "7.4.1 None"]


@pytest.mark.parametrize("text, simple", [
    ('[project]\nname = "tarvikrte"\nversion = "1.2.3"\n', True),
    ("[project]\nname = 'tarvikrte'  # the name\nversion = '4.5'\n[tool.x]\nversion = '9'\n", True),
    ('[tool.x]\nname = "other"\n[project]\nversion = "2.0"\nname = "tarvikrte"\n', True),
    ('[project]\nname = "tarvikrte"\nversion = "1.\\u0032"\n', False),     # an escape: the TOML reader reads it
    ('[project]\nname = "tarvikrte"\nversion = """1.3"""\n', False),
    ('[project]\nname = "tarvikrte"\ndynamic = ["version"]\n', False),
])
def test_the_project_file_is_read_as_the_toml_reader_reads_it(tmp_path, monkeypatch, text, simple):
    # The front end reads the name and version from their lines where they are plain texts, without
    # the host's TOML reader, and leaves every other form to that reader: the answer is the
    # reader's either way.
    path = tmp_path / "pyproject.toml"
    path.write_text(text)
    expected = tomllib.loads(text)["project"]
    if simple:
        monkeypatch.setitem(sys.modules, "tomllib", None)  # an import of it fails
    table = tarvik._ProjectTable(str(path))
    assert {k: table.get(k) for k in ("name", "version")} == {k: expected.get(k) for k in ("name", "version")}


# ---- what help() shows of the classes an application writes against --------------------------------

# The classes of the front end that an application makes or derives from, and what it is handed.
PUBLIC_CLASSES = ("Task", "MainTask", "TaskConfig", "Payload", "TaskError", "TaskException", "RteConfig")


def test_help_of_the_front_end_lists_the_public_classes(snippet):
    # help(tarvik) lists what __all__ and dir() name: the runtime's public classes under their public
    # names, bound before their first use; XTask, which is no task class, is not among them.
    res = snippet("""
        import pydoc, tarvik
        names = set(tarvik.__all__)
        listed = set(dir(tarvik))
        text = pydoc.render_doc(tarvik, renderer=pydoc.plaintext)
        for n in %r:
            print(n, n in names, n in listed, f"{n} = class " in text)
        print("XTask", "XTask" in names)
        print("writers", "What an application uses" in (tarvik.__doc__ or ""))
    """ % (PUBLIC_CLASSES,))
    assert res.returncode == 0, res.stderr
    lines = res.stdout.splitlines()
    assert lines[:len(PUBLIC_CLASSES)] == [f"{n} True True True" for n in PUBLIC_CLASSES], res.stdout
    assert lines[len(PUBLIC_CLASSES):] == ["XTask False", "writers True"], res.stdout


def test_the_runtime_api_package_binds_the_public_classes_on_first_use(snippet):
    res = snippet("""
        import tarvikrte.api as api
        import tarvik
        print(api.Task is tarvik.Task, api.TaskConfig is tarvik.TaskConfig, api.IPayload is tarvik.IPayload)
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.split() == ["True", "True", "True"]


def own_members(cls_):
    """What help() lists as defined by the class itself: its operations and properties."""
    return {n: v for n, v in vars(cls_).items() if not n.startswith("_") or n == "__init__"}


@pytest.mark.parametrize("name", PUBLIC_CLASSES)
def test_public_class_has_its_own_text_naming_it(name):
    cls = getattr(tarvik, name)
    doc = vars(cls).get("__doc__") or ""
    assert doc.strip(), f"tarvik.{name}: no class text"
    if name in ("Task", "MainTask", "TaskConfig", "Payload"):
        assert doc.startswith(f"tarvik.{name}:"), doc.splitlines()[0]


def public_properties():
    out = []
    for name in PUBLIC_CLASSES:
        cls = getattr(tarvik, name)
        seen = set()
        for klass in cls.__mro__:
            if klass.__module__ in ("builtins", "abc"):
                continue
            for n, v in vars(klass).items():
                if isinstance(v, property) and not n.startswith("_") and n not in seen:
                    seen.add(n)
                    out.append(pytest.param(cls, n, id=f"{name}.{n}"))
    return out


@pytest.mark.parametrize("cls, prop", public_properties())
def test_each_property_has_a_line_of_text(cls, prop):
    doc = (getattr(cls, prop).__doc__ or "").strip()
    # A generated getter text is a bare signature such as "(self) -> object".
    assert doc and not doc.startswith("("), f"{prop}: {doc!r}"


def typed_faces():
    out = []
    for name in ("Task", "MainTask", "TaskConfig", "Payload"):
        for op, fn in own_members(getattr(tarvik, name)).items():
            if callable(fn) and not isinstance(fn, property):
                out.append(pytest.param(getattr(getattr(tarvik, name), op), id=f"{name}.{op}"))
    return out


@pytest.mark.parametrize("fn", typed_faces())
def test_operations_show_real_parameter_types(fn):
    # A parameter that takes one kind of value shows it; one that takes several shows none: never
    # the binding's catch-all "object".
    params, text = face(fn)
    assert "object" not in params, params
    assert text, "no text"


@pytest.mark.parametrize("op, shown", [
    ("__init__", "taskConfig_: tarvik.TaskConfig | None = None"),
    ("SetError", "errorMsg_: str"),
    ("SetErrorEC", "errorMsg_: str, errorCode_: int"),
    ("SendMessage", "msgLabelID_: int = EXmsgPredefinedID.DontCare"),
    ("GetTaskOwnedData", "bDeserialize_: bool = True"),
    ("Join", "(self, maxWaitTime_=None) -> bool"),
    ("ProcessExternalMessage", "xmsg_: tarvik.IMessage"),
])
def test_task_operations_show_the_kind_of_each_parameter(op, shown):
    params, _ = face(getattr(tarvik.Task, op))
    assert shown in params + (" -> bool" if op == "Join" else ""), params


def test_task_callback_texts_agree_with_the_class_text():
    # One account of the callbacks: the class defines all four; its RunXTask counts as missing, the
    # others stand in and log a framework warning.
    cls_text = tarvik.Task.__doc__
    assert "This class defines all four" in cls_text and "RunXTask counts as missing" in cls_text
    assert "counts as missing" in tarvik.Task.RunXTask.__doc__
    for cb in ("SetUpXTask", "TearDownXTask", "ProcessExternalMessage"):
        assert "logs a framework warning" in getattr(tarvik.Task, cb).__doc__, cb
    assert tarvik.XTask.__doc__.startswith("Not a task class")


# ---- the module's functions and the child-process class ------------------------------------------------

def module_functions():
    return [pytest.param(n, id=n) for n in tarvik.__all__
            if callable(getattr(tarvik, n)) and not inspect.isclass(getattr(tarvik, n))]


@pytest.mark.parametrize("name", module_functions())
def test_module_function_shows_typed_parameters_and_an_answer(name):
    # help(tarvik) shows each function as its signature and text: every parameter a user passes has
    # its kind, the answer has one, and the text says what the function does in a sentence or more.
    fn = getattr(tarvik, name)
    sig = inspect.signature(fn)
    untyped = [p.name for p in sig.parameters.values()
               if p.annotation is inspect.Parameter.empty and p.kind is not p.VAR_POSITIONAL]
    assert untyped == [], f"{name}{sig}: parameters without a kind: {untyped}"
    assert sig.return_annotation is not inspect.Signature.empty, f"{name}{sig}: no answer shown"
    text = inspect.getdoc(fn) or ""
    if text.startswith(name + "("):   # a bound entry's text opens with its call's form
        text = text.split("\n\n", 1)[1] if "\n\n" in text else ""
    assert len(text.split()) >= 6 and text.rstrip().endswith("."), f"{name}: {text!r}"


# The members of a child process that an application uses: its agent's operations and queries.
XPROCESS_MEMBERS = ("_Start", "_Join", "_Terminate", "_DetachFromFW")
XPROCESS_QUERY_PREFIXES = ("_is", "_xprocess")


def test_help_of_the_child_process_class_shows_each_member_with_its_text(snippet):
    # help() hides names that begin with an underscore unless the class says otherwise; a child
    # process's members all do. Every operation and query of the agent that an application reads
    # is shown, each with its parameters or its kind and a text.
    res = snippet("""
        import pydoc, tarvik
        from tarvikrte._rfw.fwssys.fwmp.api.supseb import _XProcessAgent
        text = pydoc.render_doc(tarvik.XProcess, renderer=pydoc.plaintext)
        agent = [n for n in dir(_XProcessAgent) if n in %r or n.startswith(%r) and "__" not in n]
        for n in sorted(set(agent) | set(tarvik.XProcess._fields)):
            doc = (getattr(tarvik.XProcess, n, None).__doc__ or "").strip()
            print(n, (" |  " + n) in text, bool(doc) and doc.split()[0] != "Initialize", doc[:40] in text)
    """ % (XPROCESS_MEMBERS, XPROCESS_QUERY_PREFIXES))
    assert res.returncode == 0, res.stderr
    rows = [line.split() for line in res.stdout.splitlines()]
    names = [r[0] for r in rows]
    assert {"_Start", "_Join", "_Terminate", "_isDone", "_isTerminated", "_xprocessPID", "_xprocessExitCode",
            "_xprocessSuppliedData", "_xprocessException"} <= set(names), names
    assert [r for r in rows if r[1:] != ["True", "True", "True"]] == [], res.stdout


def test_child_process_help_names_the_exception_as_the_application_meets_it():
    text = tarvik.XProcess.__doc__
    for name in ("PxsTSException", "_PTException", "tarvik.IPTException", "tarvik.IPTWrappedException"):
        assert name in text, name


# ---- the interfaces' operations and the front end's namespace -------------------------------------------

@pytest.mark.parametrize("name", [
    "IPayload.GetParameter", "IPayload.IsIncludingParameter", "IPayload.DetachContainer",
    "IXPayload.SetParameter", "IXPayload.UpdatePayloadContainer", "IXPayload.DetachContainer",
    "IPTWrappedException.IsReasonType", "Payload.GetParameter", "Payload.IsIncludingParameter",
    "Payload.SetParameter", "Payload.UpdatePayloadContainer", "Payload.DetachContainer",
    "Task.GetTaskOwnedData", "Task.SetTaskOwnedData", "TaskConfig.CloneProfile",
])
def test_operation_shows_the_kind_of_each_parameter_and_of_its_answer(name):
    cls, op = name.split(".")
    tarvik.IsTarvikAvailable()
    params, text = face(getattr(getattr(tarvik, cls), op))
    fn = getattr(getattr(tarvik, cls), op)
    try:
        sig = inspect.signature(fn)
        untyped = [p.name for p in sig.parameters.values() if p.name != "self" and p.annotation is p.empty]
        answer = sig.return_annotation is not sig.empty
    except (TypeError, ValueError):   # a native operation: its signature line
        first = (fn.__doc__ or "").strip().splitlines()[0]
        untyped = [p.split("=")[0].strip() for p in params.strip("()").split(", ") if p and p != "self" and ":" not in p]
        answer = " -> " in first
    assert untyped == [] and answer, f"{name}{params}"
    assert text, name


def test_the_enumerations_say_what_each_member_does():
    doc = tarvik.EExecutionCmdID.__doc__ or ""
    assert all(m.name in doc for m in tarvik.EExecutionCmdID) and "None" in doc, doc
    doc = tarvik.ERtePolicyID.__doc__ or ""
    assert all(m.name in doc for m in tarvik.ERtePolicyID), doc


def test_the_front_end_names_only_its_public_names(snippet):
    # dir() and help() show what an application uses: not the host's helpers that the module imports,
    # nor its own helpers; every public name stays, and the runtime's api package answers the same
    # objects.
    res = snippet("""
        import tarvik, tarvikrte.api as api
        names = dir(tarvik)
        print(sorted(n for n in names if not n.startswith("__") and n not in tarvik.__all__))
        print(sorted(n for n in ("ABCMeta", "Callable", "Optional", "Enum", "IntEnum", "NamedTuple", "unique",
                                 "_Glue", "_COMMANDS") if n in names))
        print(all(n in names for n in tarvik.__all__), all(getattr(api, n) is getattr(tarvik, n) for n in tarvik.__all__))
    """)
    assert res.returncode == 0, res.stderr
    assert res.stdout.splitlines() == ["['XTask']", "[]", "True True"], res.stdout
