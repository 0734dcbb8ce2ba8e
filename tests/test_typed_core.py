"""No library code reads an attribute of the runtime's own objects by its Python name
(tools/typed_core.py), and the check finds such a read however it is written."""

import importlib.util
from pathlib import Path

import pytest

_TOOL = Path(__file__).resolve().parent.parent / "tools" / "typed_core.py"
_spec = importlib.util.spec_from_file_location("typed_core", _TOOL)
typed_core = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(typed_core)


def test_the_library_reads_no_runtime_object_by_name():
    problems = typed_core.Check()
    assert problems == [], "\n".join(problems)


# A small package: a face that binds the names of a runtime class, and the text database.
_FACE = """
void Bind(nb::module_& m) {
    nb::class_<T>(m, "_Task")
        .def_prop_ro("isRunning", &T::isRunning)
        .def("RunXTask", &T::RunXTask, nb::arg("cycle_"))
        .def_prop_ro("name", &T::name);
    nb::module_::import_("threading");
    nb::object own = m.attr("_Task");
}
"""
_TEXTS = "# value\tmember\tfields\ttext\n1\teName_Running\t0\tisRunning\n2\teName_Host\t0\tis_alive\n"


def _Package(root, library):
    (root / "tsk").mkdir(parents=True, exist_ok=True)
    (root / "tsk" / "task_ext.cpp").write_text(_FACE)
    (root / "tsk" / "task.cpp").write_text(library)
    (root / "_rfw" / "fwtdb" / "texts").mkdir(parents=True, exist_ok=True)
    (root / "_rfw" / "fwtdb" / "texts" / "00-core.tsv").write_text(_TEXTS)
    return root


def _Check(root, readers=None, pending=None):
    return typed_core.Check(root, root / "_rfw" / "fwtdb" / "texts", readers or {}, pending or {})


READ = "reads 'isRunning' by name"


@pytest.mark.parametrize("library, expected", [
    pytest.param('bool F(nb::handle t_) { return Truth(t_.attr("isRunning")); }', [READ], id="attr"),
    pytest.param('bool F(nb::handle t_) { return Truth(nb::getattr(t_, "isRunning", nb::none())); }', [READ],
                 id="getattr"),
    pytest.param('bool F(PyObject* t_) { return PyObject_HasAttrString(t_, "isRunning"); }', [READ], id="hasattr"),
    pytest.param('void F(PyObject* t_) { PyObject_CallMethod(t_, "isRunning", nullptr); }', [READ], id="call-by-name"),
    # Names the runtime binds and its host or application objects answer too; names it does not bind.
    pytest.param('void F(nb::handle t_) { t_.attr("RunXTask")(); t_.attr("name"); t_.attr("join")(); }', [],
                 id="entitled-and-host-names"),
    # The name followed to what the code writes: a constant, a table, an interned name, a text.
    pytest.param('constexpr const char* kName = "isRunning";\nbool F(nb::handle t_) { return Truth(t_.attr(kName)); }',
                 [READ], id="constant"),
    pytest.param('const char* kNames[] = {"is_alive", "isRunning"};\n'
                 'bool F(nb::handle t_, int i_) { return Truth(t_.attr(kNames[i_])); }', [READ], id="table"),
    pytest.param('struct Names { PyObject* run = PyUnicode_InternFromString("isRunning"); };\n'
                 'const Names& N();\nbool F(nb::handle t_) { return PyObject_GetAttr(t_.ptr(), N().run); }',
                 [READ], id="interned"),
    pytest.param('bool F(nb::handle t_) { return Truth(t_.attr(_Runuti::GetText(_EGilado::eName_Running))); }',
                 [READ], id="text-of-the-database"),
    pytest.param('bool F(nb::handle t_) { return Truth(t_.attr(_Runuti::GetText(_EGilado::eName_Host))); }', [],
                 id="host-name-from-the-database"),
    # Through functions that read the name they are handed, at every call, however deep.
    pytest.param('nb::object Member(nb::handle o_, const char* name_) { return o_.attr(name_); }\n'
                 'nb::object Ask(nb::handle o_, const char* what_) { return Member(o_, what_); }\n'
                 'bool F(nb::handle t_) { return Truth(Ask(t_, "isRunning")); }\n'
                 'bool G(nb::handle t_) { return Truth(Ask(t_, "is_alive")); }', [READ], id="through-helpers"),
    pytest.param('bool F(nb::handle t_) { auto ask = [&](const char* n_) { return t_.attr(n_); };\n'
                 'return Truth(ask("isRunning")); }', ["reads by a name its lambda is handed"], id="lambda"),
    pytest.param('bool F(nb::handle t_, nb::handle n_) { return Truth(t_.attr(Compute(n_))); }',
                 ["reads a name the check cannot follow"], id="name-it-cannot-follow"),
    # A reference to an attribute of a module: of the runtime's own module, a read by name.
    pytest.param('native::HostRef g_run{native::HostRef::kOnFirstUse, "tarvikrte.tsk", "isRunning"};', [READ],
                 id="runtime-module-reference"),
    pytest.param('native::HostRef g_alive{"threading", "isRunning"};', [], id="host-module-reference"),
    pytest.param('// t_.attr("isRunning")\nbool F(nb::handle t_) { return Truth(t_.attr("is_alive")); }', [],
                 id="comment"),
])
def test_the_check_finds_every_form_of_a_read(tmp_path, library, expected):
    found = _Check(_Package(tmp_path, library))
    assert len(found) == len(expected), found
    for f, e in zip(found, expected):
        assert e in f and "tsk/task.cpp" in f


_HELPER = ('nb::object Member(nb::handle o_, const char* name_) { return o_.attr(name_); }\n'
           'bool F(nb::handle t_) { return Truth(Member(t_, "isRunning")); }\n')


@pytest.mark.parametrize("readers, pending, expected", [
    pytest.param({}, {}, [READ], id="unlisted"),
    pytest.param({"Member": "an application's object"}, {}, [], id="reader"),
    pytest.param({"tsk/task.cpp:Member": "an application's object"}, {}, [], id="reader-by-path"),
    pytest.param({}, {"tsk/task.cpp:F": "still to be typed"}, [], id="pending"),
    pytest.param({"Member": "why", "Gone": "why"}, {}, ["listed reader Gone reads nothing by name: remove it"],
                 id="stale-reader"),
    pytest.param({"Member": "why"}, {"tsk/task.cpp:Old": "why"},
                 ["listed pending read tsk/task.cpp:Old reads nothing by name: remove it"], id="stale-pending"),
])
def test_the_lists(tmp_path, readers, pending, expected):
    found = _Check(_Package(tmp_path, _HELPER), readers, pending)
    assert len(found) == len(expected), found
    for f, e in zip(found, expected):
        assert e in f


def test_a_face_may_read_names_and_the_counts_leave_the_faces_out(tmp_path):
    root = _Package(tmp_path, 'nb::object F(nb::handle t_) {\n    if (IsNone(t_)) return t_.attr("join")();\n'
                              '    return nb::getattr(t_, "x");\n}\n')
    assert _Check(root) == []  # the face's own read of "_Task" is no finding
    counts = typed_core.Counts(typed_core._Units(root))
    assert counts["the rest"] == (2, 2, 1)  # nb::object, nb::handle; .attr, nb::getattr; IsNone(
    assert all(v == (0, 0, 0) for k, v in counts.items() if k != "the rest")
