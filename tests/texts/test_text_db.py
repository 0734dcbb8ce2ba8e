"""The text database: lazy creation, status rules, release mode, console messages, decoding.

Every case runs in a fresh interpreter: the database and its time stamps are process-wide.
"""

import json
import os
import shutil
import sys
from pathlib import Path

import pytest

from conftest import BUILD_PY, run_here
from kitbase import snippet_runner

# Loads the text database deliverables alone: the package's own __init__ loads every deliverable,
# and several of them fetch texts while they load, which creates the database before a test sees
# it idle. The package-layout tests below load the whole package. The deliverables' modules are
# made by the package's one module of faces, whose finder the package's __init__ would install.
ISOLATED = """
import importlib.util, sys, types
_spec = importlib.util.find_spec("tarvikrte")
_pkg = types.ModuleType("tarvikrte")
_pkg.__path__ = list(_spec.submodule_search_locations)
sys.modules["tarvikrte"] = _pkg
from tarvikrte._native import loader as _loader
sys.meta_path.insert(0, _loader.FaceFinder())
"""

PRELUDE = ISOLATED + """
import json, sys
from tarvikrte._rfw.fwtdb import runuti
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti, _FwTextDB, _ETextDBCreateStatus
ST = _ETextDBCreateStatus
def out(*a):
    sys.stdout.write("|".join(map(repr, a)) + "\\n")
"""

SINGLETON = "[FwTDB] Violation against singleton of text DB.\n\n"
NO_RETRY = "[FwTDB] Violation against no-retry of failed attempts to create text DB.\n\n"
NO_RECREATION = "[FwTDB] Violation against no-recreation after destroy text DB.\n\n"
FATAL = "[FwTDB] Unexpected fatal error while trying to create text DB.\n\n"
FAILED = "[FwTDB] Failed to create text DB.\n\n"


# The cases that only read the database (creating it at the first fetch, as every worker has done
# by the time a test runs) run in the worker with the package loaded as usual.
HERE = """
import json, sys
from tarvikrte._rfw.fwtdb import runuti
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti, _FwTextDB, _ETextDBCreateStatus
ST = _ETextDBCreateStatus
def out(*a):
    sys.stdout.write("|".join(map(repr, a)) + "\\n")
"""


# Isolated from the real database in this interpreter (`here`), or in a fresh one.
RUNNERS = {True: snippet_runner(HERE, answer="stdout"), False: snippet_runner(PRELUDE, answer="stdout")}


def run(snippet, code):
    return RUNNERS[snippet is run_here](snippet, code)


def test_status_enumeration(here):
    stdout = run(here, """
import enum
out(issubclass(ST, enum.Enum), issubclass(ST, int), [(m.name, m.value) for m in ST])
out([[getattr(m, p) for p in ("isTDBIdle", "isTDBCreated", "isTDBFailed", "isTDBDestroyed")] for m in ST])
""")
    assert stdout.splitlines() == [
        "True|False|[('eTDBIdle', 0), ('eTDBCreated', 1), ('eTDBFailed', 2), ('eTDBDestroyed', 3)]",
        "[[True, False, False, False], [False, True, False, False], [False, False, True, False], "
        "[False, False, False, True]]",
    ]


def test_first_fetch_creates_the_database_and_stamps_time(snippet):
    stdout = run(snippet, """
import time
out(_Runuti.GetCreateStatus(), _Runuti._GetDBTimestamps(), _Runuti.IsTextAvailable(_EGilado.eMisc_Main))
out(_Runuti.GetCreateStatus())  # the queries above created nothing
before = time.time_ns() // 1000
text = _Runuti.GetText(_EGilado.eEUTaskApiID_RunXTask)
after = time.time_ns() // 1000
first, created = _Runuti._GetDBTimestamps()
out(text, _Runuti.GetCreateStatus(), before <= first <= created <= after)
out(_Runuti.IsTextAvailable(_EGilado.eMisc_Main), _Runuti.IsTextAvailable(1), _Runuti.IsTextAvailable(None))
_Runuti.GetText(_EGilado.eMisc_Main)
out(_Runuti._GetDBTimestamps() == (first, created))
""")
    assert stdout.splitlines() == [
        "<_ETextDBCreateStatus.eTDBIdle: 0>|(None, None)|False",
        "<_ETextDBCreateStatus.eTDBIdle: 0>",
        "'RunXTask'|<_ETextDBCreateStatus.eTDBCreated: 1>|True",
        "True|False|False",
        "True",
    ]


@pytest.mark.parametrize("rel, failure", [(True, "''"), (False, "None")])
def test_destroyed_database_answers_the_failure_result_silently(snippet, rel, failure):
    stdout = run(snippet, f"""
out(_Runuti._CreateDB({rel}), _Runuti._CreateDB(not {rel}))  # created: the mode stays
stamps = _Runuti._GetDBTimestamps()
_Runuti._DestroyDB(); _Runuti._DestroyDB()
out(_Runuti.GetCreateStatus(), _Runuti.GetText(_EGilado.eMisc_Main), _Runuti.IsTextAvailable(_EGilado.eMisc_Main))
first = _Runuti._GetDBTimestamps()[0]
out(_Runuti._CreateDB({rel}), _Runuti.GetCreateStatus(), _Runuti._GetDBTimestamps()[1] == stamps[1])
out(_Runuti._CreateDB({rel}, True), _Runuti.GetCreateStatus(), _Runuti.GetText(_EGilado.eMisc_Shared_Builtin_FuncName_Call))
out(stamps[0], _Runuti._GetDBTimestamps()[1] > stamps[1], _Runuti._GetDBTimestamps()[0] == first is not None)
""")
    assert stdout.splitlines() == [
        "True|True",
        f"<_ETextDBCreateStatus.eTDBDestroyed: 3>|{failure}|False",
        "False|<_ETextDBCreateStatus.eTDBDestroyed: 3>|True",
        "True|<_ETextDBCreateStatus.eTDBCreated: 1>|'__call__'",
        "None|True|True",
    ]


def test_instance_rules_and_their_console_messages(snippet):
    stdout = run(snippet, """
db = _FwTextDB._CreateDB()
out(db._dbSize, len(db._fwTextList), _FwTextDB._GetCreateStatus())
print("--1")
again = _FwTextDB._CreateDB()           # singleton violation, the existing instance answers
out(again is db, _FwTextDB(False)._dbSize, _FwTextDB(False)._fwTextList)
print("--2")
held = db._fwTextList
_FwTextDB._DestroyDB()
out(held, db._dbSize, db._fwTextList, db._GetFwText(_EGilado.eMisc_Main), db._IsFwTextAvailable(_EGilado.eMisc_Main))
db._Destroy()
print("--3")
out(_FwTextDB._CreateDB())              # no re-creation without the request
print("--4")
db2 = _FwTextDB._CreateDB(True, True)
out(db2._dbSize, _FwTextDB._GetCreateStatus(), db2._IsFwTextAvailable(5), db2._IsFwTextAvailable(_EGilado(5)))
""")
    assert stdout == (
        "791|791|<_ETextDBCreateStatus.eTDBCreated: 1>\n--1\n"
        + SINGLETON + SINGLETON + SINGLETON
        + "True|0|None\n--2\n"
        + "[]|0|None|None|False\n--3\n"
        + NO_RECREATION + FAILED + "None\n--4\n"
        + "791|<_ETextDBCreateStatus.eTDBCreated: 1>|False|True\n"
    )


def _patched(table_code):
    return f"""
original = runuti._GetVobavines()
runuti._GetVobavines = lambda: {table_code}
"""


def test_missing_entry_zero_fails_creation_for_good(snippet):
    stdout = run(snippet, _patched("{k: v for k, v in original.items() if k is not _EGilado.eInvalidText}") + """
out(_Runuti._CreateDB(True), _Runuti.GetCreateStatus(), _Runuti.GetText(_EGilado.eMisc_Main))
print("--")
out(_Runuti._CreateDB(True, True), _FwTextDB._CreateDB(True, True), _Runuti.GetText(_EGilado.eMisc_Main))
""")
    assert stdout == (FATAL + FAILED + "False|<_ETextDBCreateStatus.eTDBFailed: 2>|''\n--\n"
                      + NO_RETRY + FAILED + "False|None|''\n")


@pytest.mark.parametrize("rel, failure", [(True, "''"), (False, "None")])
def test_member_without_entry_prints_and_answers_the_failure_result(snippet, rel, failure):
    stdout = run(snippet, _patched("{k: v for k, v in original.items() if k is not _EGilado.eMisc_Main}") + f"""
out(_Runuti._CreateDB({rel}))
out(_Runuti.IsTextAvailable(_EGilado.eMisc_Main), _Runuti.GetText(_EGilado.eMisc_Main))
out(_Runuti.GetText(_EGilado.eMisc_Name) == original[_EGilado.eMisc_Name] or 'decoded')
db = _FwTextDB._CreateDB()
""")
    assert stdout == (
        "True\n"
        + "[FwTDB] Missing text for passed in id: Misc_Main\n\n"
        + f"False|{failure}\n'decoded'\n" + SINGLETON
    )


def test_construction_consumes_the_mapping_it_is_handed(snippet):
    stdout = run(snippet, """
shared = runuti._GetVobavines()
runuti._GetVobavines = lambda: shared
out(_Runuti._CreateDB(True), len(shared))
_Runuti._DestroyDB()
out(_Runuti._CreateDB(True, True), _Runuti.GetCreateStatus())   # the same, now empty mapping
""")
    assert stdout == "True|0\n" + FATAL + FAILED + "False|<_ETextDBCreateStatus.eTDBFailed: 2>\n"


def test_table_accessor_failure_passes_through_and_leaves_the_database_idle(snippet):
    stdout = run(snippet, """
def broken():
    raise KeyError("table")
runuti._GetVobavines = broken
try:
    _Runuti.GetText(_EGilado.eMisc_Main)
except KeyError as e:
    out("raised", e.args)
out(_Runuti.GetCreateStatus())
runuti._GetVobavines = sys.modules["tarvikrte._rfw.fwtdb.vobav"]._GetVobavines
out(_Runuti.GetText(_EGilado.eMisc_Main) != '', _Runuti.GetCreateStatus())
""")
    assert stdout.splitlines() == [
        "'raised'|('table',)",
        "<_ETextDBCreateStatus.eTDBIdle: 0>",
        "True|<_ETextDBCreateStatus.eTDBCreated: 1>",
    ]


@pytest.mark.parametrize("rel", [True, False])
def test_non_member_identifiers(snippet, rel):
    stdout = run(snippet, f"""
out(_Runuti._CreateDB({rel}))
invalid = _Runuti.GetText(_EGilado.eInvalidText)
class Odd: pass
for obj in (5, None, "eMisc_Main", Odd(), ST.eTDBIdle):
    res = _Runuti.GetText(obj)
    out(res == invalid if {rel} else res)
""")
    if rel:
        answers = ["True"] * 5
    else:
        answers = ["None"] * 5
    names = ["int", "NoneType", "str", "Odd", "_ETextDBCreateStatus"]
    expected = "True\n" + "".join(f"[FwTDB] Invalid fw text id object: {n}\n\n{a}\n" for n, a in zip(names, answers))
    assert stdout == expected


def test_hex_decode_edge_cases(here):
    stdout = run(here, """
entry = runuti._GetVobavines()[_EGilado.eMisc_Main]
out(_Runuti._HexDecode(_EGilado.eMisc_Main, entry) == _Runuti.GetText(_EGilado.eMisc_Main))
out(_Runuti._HexDecode(_EGilado.eMisc_Main, None), _Runuti._HexDecode(_EGilado.eMisc_Main, b"00"))
for bad in (entry[:-2] + ("00" if entry[-2:] != "00" else "11"), "zz" + entry[2:], entry[:-1], "00" * 8):
    try:
        _Runuti._HexDecode(_EGilado.eMisc_Main, bad)
        out("decoded")
    except ValueError:
        out("ValueError")
try:
    _Runuti._HexDecode(_EGilado.eMisc_Name, entry)  # enciphered under another number
    out("decoded")
except ValueError:
    out("ValueError")
cd = _Runuti._GCD()
out(cd is _Runuti._GCD(), len(cd._bn), isinstance(cd._dnb, int), cd._cc)
""")
    assert stdout.splitlines() == [
        "True", "None|None", "'ValueError'", "'ValueError'", "'ValueError'", "'ValueError'", "'ValueError'",
        "True|8|True|'id-aes256-GCM'",
    ]


def _build_key():
    cache = BUILD_PY.parent / "CMakeCache.txt"
    for line in cache.read_text().splitlines():
        if line.startswith("TARVIKRTE_TEXT_KEY:"):
            return bytes.fromhex(line.split("=", 1)[1])
    pytest.skip("no key setting in the build cache")


def test_entries_follow_the_table_format(snippet):
    """An independent AES-256-GCM implementation reads the entries: nonce base + BE32(number + offset)."""
    aead = pytest.importorskip("cryptography.hazmat.primitives.ciphers.aead")
    key = _build_key()
    stdout = run(snippet, """
cd = _Runuti._GCD()
table = runuti._GetVobavines()
print(json.dumps({"bn": cd._bn.hex(), "dnb": cd._dnb, "entries": {str(k.value): v for k, v in table.items()}}))
""")
    data = json.loads(stdout)
    cipher = aead.AESGCM(key)
    base = bytes.fromhex(data["bn"])
    for number in ("0", "70", "212", "790"):
        nonce = base + (int(number) + data["dnb"]).to_bytes(4, "big")
        plain = cipher.decrypt(nonce, bytes.fromhex(data["entries"][number]), None).decode("utf-8")
        assert plain
    # The tag alone (32 hex digits) is the entry of an empty text.
    empty = cipher.encrypt(base + (5 + data["dnb"]).to_bytes(4, "big"), b"", None).hex()
    assert len(empty) == 32
    stdout = run(snippet, f"out(_Runuti._HexDecode(_EGilado(5), {empty!r}))")
    assert stdout == "''\n"
    # A text longer than any of the table's, served from a replaced table, and plain bytes that are
    # no UTF-8: both decode (or fail) alike through _HexDecode and GetText.
    nonce5 = base + (5 + data["dnb"]).to_bytes(4, "big")
    long_text = "\u00e4-\u20ac-" * 700
    long_entry = cipher.encrypt(nonce5, long_text.encode("utf-8"), None).hex()
    not_utf8 = cipher.encrypt(base + (6 + data["dnb"]).to_bytes(4, "big"), b"ok\xff", None).hex()
    stdout = run(snippet, _patched(f"{{**original, _EGilado(5): {long_entry!r}, _EGilado(6): {not_utf8!r}}}") + f"""
out(_Runuti._HexDecode(_EGilado(5), {long_entry!r}) == _Runuti.GetText(_EGilado(5)) == {long_text!r})
for fetch in (lambda: _Runuti._HexDecode(_EGilado(6), {not_utf8!r}), lambda: _Runuti.GetText(_EGilado(6))):
    try:
        fetch()
    except UnicodeDecodeError:
        out("UnicodeDecodeError")
""")
    assert stdout == "True\n'UnicodeDecodeError'\n'UnicodeDecodeError'\n"


def test_entries_that_do_not_decode_fail_at_every_fetch(snippet):
    # eMisc_Main: no hexadecimal; eMisc_Name: another identifier's entry (does not authenticate).
    stdout = run(snippet, _patched("{**original, _EGilado.eMisc_Main: 'zz' + original[_EGilado.eMisc_Main][2:], "
                                   "_EGilado.eMisc_Name: original[_EGilado.eMisc_Task]}") + """
sync = _Runuti._HexDecode(_EGilado.eMisc_Sync, original[_EGilado.eMisc_Sync])
out(_Runuti._CreateDB(True))
for _ in range(2):
    for member in (_EGilado.eMisc_Main, _EGilado.eMisc_Name):
        try:
            _Runuti.GetText(member)
            out("decoded")
        except ValueError:
            out("ValueError")
    out(_Runuti.GetText(_EGilado.eMisc_Sync) == sync)   # the thread's cipher works on after a failure
db = _FwTextDB._CreateDB()
out(db._GetFwText(_EGilado.eMisc_Main) == db._fwTextList[1] == 'zz' + original[_EGilado.eMisc_Main][2:],
    db._GetFwText(_EGilado.eMisc_Name) == original[_EGilado.eMisc_Task])
""")
    assert stdout == "True\n" + "'ValueError'\n'ValueError'\nTrue\n" * 2 + SINGLETON + "True|True\n"


def test_threads_decode_every_text_alike(here):
    stdout = run(here, """
import threading
members = list(_EGilado)
expected = [_Runuti.GetText(m) for m in members]
differ = []
def fetch():
    for _ in range(3):
        if [_Runuti.GetText(m) for m in members] != expected:
            differ.append(threading.get_ident())
threads = [threading.Thread(target=fetch) for _ in range(6)]
for t in threads: t.start()
for t in threads: t.join(60)
out(differ, len(expected), all(isinstance(t, str) and t for t in expected[1:5]))
""")
    assert stdout == "[]|791|True\n"


def test_concurrent_first_fetches_create_once(snippet):
    stdout = run(snippet, """
import threading
start = threading.Barrier(8)
results = []
def fetch():
    start.wait()
    results.append(_Runuti.GetText(_EGilado.eEUTaskApiID_SetUpXTask))
threads = [threading.Thread(target=fetch) for _ in range(8)]
for t in threads: t.start()
for t in threads: t.join(60)
out(results == ["SetUpXTask"] * 8, _Runuti.GetCreateStatus())
""")
    assert stdout == "True|<_ETextDBCreateStatus.eTDBCreated: 1>\n"


def test_tdb_print_leaves_an_empty_line(here):
    stdout = run(here, 'runuti._TDBPrint("[FwTDB] x\\n"); runuti._TDBPrint(7)')
    assert stdout == "[FwTDB] x\n\n7\n"


# --- the package-root probe: release mode follows where the package lies ---------------------

@pytest.fixture(scope="module")
def relocated(tmp_path_factory):
    """The built package copied into a source tree (.../src/tarvikrte) and into an installation, each
    beside the front end it derives classes from."""
    base = tmp_path_factory.mktemp("layouts")
    for where in ("src", "site-packages"):
        for pkg in ("tarvikrte", "tarvik"):
            shutil.copytree(BUILD_PY / pkg, base / where / pkg, symlinks=True)
    return base


@pytest.mark.parametrize("where, installed, failure", [("src", False, "None"), ("site-packages", True, "''")])
def test_probe_follows_the_package_layout(snippet, relocated, where, installed, failure):
    root = relocated / where
    res = snippet(PRELUDE.replace(ISOLATED, "import tarvikrte\n") + """
out(_Runuti._GetTarvikRootAbsPath())
out(_Runuti.GetText(_EGilado.eMisc_Main) != "")
_Runuti._DestroyDB()
out(_Runuti.GetText(_EGilado.eMisc_Main))
""", env={"PYTHONPATH": str(root)})
    assert res.returncode == 0, res.stderr
    expected_root = os.path.normpath(str(root / "tarvikrte"))
    assert res.stdout.splitlines() == [f"{(expected_root, installed)!r}", "True", failure]
