"""Argument checks and file-system / text utilities of _Geziner: answers and exact reports."""

import os
import re

import pytest

from testkit import logged, outcomes_fixture

SETUP = r'''
import os, tempfile
from tarvikrte._rfw.fwssys.fwcore.base.geziner import _Geziner as G
from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _ZunXcpRootBase
from tarvikrte._rfw.fwtdb.runuti import _Runuti, _EGilado

class A: pass
class B: pass
class C(B): pass
class L(list): pass
class AnyMeta(type):
    def __instancecheck__(cls, obj): return True
class Anything(metaclass=AnyMeta): pass
class Obj:
    x = 1
    n = None
    @property
    def bad(self): raise ValueError("bad attribute")
class BadEq:
    def __eq__(self, other): raise KeyError("eq")

TMP = tempfile.mkdtemp()
FILE = os.path.join(TMP, "afile")
open(FILE, "w").close()
o = Obj()

def raising(fn):
    """Calls fn while the log manager answers a log exception for every report."""
    REC.answer = _ZunXcpRootBase("log exception")
    return fn()

def made(path):
    return (G._MkDir(path), os.path.isdir(path))
'''

# id -> (expression, expected repr of the answer, expected error codes of the reports in order)
CASES = {
    # _TypeName
    "typename-int": ("G._TypeName(5)", "'int'", []),
    "typename-none": ("G._TypeName(None)", "'NoneType'", []),
    "typename-class": ("G._TypeName(int)", "'type'", []),
    # _IsInstance
    "isinst-bool-is-int": ("G._IsInstance(True, int)", "True", []),
    "isinst-none-object": ("G._IsInstance(None, object)", "True", []),
    "isinst-none-int": ("G._IsInstance(None, int)", "False", ["FE_00103"]),
    "isinst-empty-list": ("G._IsInstance(5, [])", "False", ["FE_00101", "FE_00103"]),
    "isinst-empty-list-quiet": ("G._IsInstance(5, [], False)", "False", ["FE_00101"]),
    "isinst-list-subclass-match": ("G._IsInstance(C(), [A, B])", "True", []),
    "isinst-list-mismatch": ("G._IsInstance(5, [A, B])", "False", ["FE_00103"]),
    "isinst-listsubclass": ("G._IsInstance(5, L([str]))", "False", ["FE_00103"]),
    "isinst-tuple-one-candidate": ("G._IsInstance(A(), (A, B))", "True", ["FE_00102"]),
    "isinst-tuple-quiet-still-reports": ("G._IsInstance(A(), (A, B), False)", "True", ["FE_00102"]),
    "isinst-non-class-entry-refused-by-host": ("G._IsInstance(5, [3, int])", None, []),
    "isinst-quiet-mismatch": ("G._IsInstance(5, str, False)", "False", []),
    "isinst-flag-by-truth": ("G._IsInstance(5, str, 0)", "False", []),
    "isinst-instancecheck-hook": ("G._IsInstance(5, Anything)", "True", []),
    # _GetAttribute
    "getattr-ok": ("G._GetAttribute(o, 'x')", "1", []),
    "getattr-none-value": ("G._GetAttribute(o, 'n')", "None", ["FE_00105"]),
    "getattr-none-value-quiet": ("G._GetAttribute(o, 'n', False)", "None", []),
    "getattr-missing": ("G._GetAttribute(o, 'zz')", "None", ["FE_00105"]),
    "getattr-none-object": ("G._GetAttribute(None, 'x')", "None", ["FE_00104"]),
    "getattr-number-name": ("G._GetAttribute(o, 7)", "None", ["FE_00104"]),
    "getattr-other-error-passes": ("G._GetAttribute(o, 'bad')", "ValueError: bad attribute", []),
    # _GetNumAttributes
    "numattr-tuple": ("G._GetNumAttributes(o, ('x',))", "-1", ["FE_00106"]),
    "numattr-none-object": ("G._GetNumAttributes(None, ['x'])", "-1", ["FE_00106"]),
    "numattr-quiet": ("G._GetNumAttributes(None, [], False)", "-1", []),
    "numattr-empty": ("G._GetNumAttributes(o, [])", "0", []),
    "numattr-skip-and-twice": ("G._GetNumAttributes(o, ['x', 7, 'x'])", "2", []),
    "numattr-none-values-not-counted": ("G._GetNumAttributes(o, ['x', 'n', 'zz'])", "1", []),
    # range checks
    "range-bounds-inclusive": ("(G._CheckRange(1, 1, 1), G._CheckMinRange(1, 1), G._CheckMaxRange(1, 1))",
                               "(True, True, True)", []),
    "range-inverted-bounds": ("G._CheckRange(5, 10, 1)", "False", ["FE_00109"]),
    "range-nan-passes": ("(G._CheckRange(float('nan'), 0, 1), G._CheckMinRange(float('nan'), 0), "
                         "G._CheckMaxRange(float('nan'), 0))", "(True, True, True)", []),
    "range-two-none-once": ("G._CheckRange(5, None, None)", "False", ["FE_00108"]),
    "range-bool": ("G._CheckRange(True, 0, 1)", "True", []),
    "range-above": ("G._CheckRange(3, 0, 2)", "False", ["FE_00109"]),
    "minrange-none-value": ("G._CheckMinRange(None, 0)", "False", ["FE_00110"]),
    "minrange-below": ("G._CheckMinRange(-1, 0)", "False", ["FE_00111"]),
    "maxrange-none": ("G._CheckMaxRange(1, None)", "False", ["FE_00112"]),
    "maxrange-above": ("G._CheckMaxRange(2, 1)", "False", ["FE_00113"]),
    "maxrange-quiet": ("G._CheckMaxRange(5, 1, False)", "False", []),
    "range-unorderable-passes": ("G._CheckMinRange('a', 0)", None, []),
    # a report that raises leaves the check with the log exception
    "raise-range": ("raising(lambda: G._CheckRange(None, 1, 2))", "_ZunXcpRootBase: log exception", ["FE_00108"]),
    "raise-isinstance-first-report": ("raising(lambda: G._IsInstance(5, [3, int]))",
                                      "_ZunXcpRootBase: log exception", ["FE_00102"]),
    # _MkDir
    "mkdir-three-levels": ("made(os.path.join(TMP, 'a', 'b', 'c'))", "(True, True)", []),
    "mkdir-exists": ("G._MkDir(TMP)", "True", []),
    "mkdir-exists-strict": ("G._MkDir(TMP, False)", "False", ["FE_00078"]),
    "mkdir-exists-strict-quiet": ("G._MkDir(TMP, False, False)", "False", []),
    "mkdir-file": ("G._MkDir(FILE)", "False", ["FE_00011"]),
    "mkdir-under-file": ("G._MkDir(os.path.join(FILE, 'x'))", "False", ["FE_00011"]),
    "mkdir-empty": ("G._MkDir('')", "False", ["FE_00011"]),
    "mkdir-file-quiet": ("G._MkDir(FILE, bThrowx_=False)", "False", []),
    "mkdir-none-quiet": ("G._MkDir(None, bThrowx_=False)", "False", []),
    "mkdir-number": ("G._MkDir(5)", "False", ["FE_00103"]),
    # _GetIndex / _GetMaxLen
    "index-first": ("G._GetIndex([1, 2, 1], 1)", "0", []),
    "index-missing": ("G._GetIndex([1, 2], 5)", "-1", []),
    "index-tuple": ("G._GetIndex((1, 2), 1)", "-1", []),
    "index-eq-error-passes": ("G._GetIndex([BadEq()], 1)", None, []),
    "maxlen-dict-keys": ("G._GetMaxLen({'ab': 'xxxxxx', 'c': 1})", "2", []),
    "maxlen-list": ("G._GetMaxLen(['a', 'abc', ''])", "3", []),
    "maxlen-tuple": ("G._GetMaxLen(('abc',))", "0", []),
    "maxlen-text": ("G._GetMaxLen('abc')", "0", []),
    "maxlen-empty": ("(G._GetMaxLen([]), G._GetMaxLen({}))", "(0, 0)", []),
    "maxlen-unmeasurable-passes": ("G._GetMaxLen([1])", None, []),
    # _IsNonEmptyString
    "nonempty-text": ("G._IsNonEmptyString(' x ')", "True", []),
    "nonempty-blanks": ("G._IsNonEmptyString('   ')", "False", []),
    "nonempty-blanks-unstripped": ("G._IsNonEmptyString('   ', False)", "True", []),
    "nonempty-none-quiet": ("G._IsNonEmptyString(None)", "False", []),
    "nonempty-none-reported": ("G._IsNonEmptyString(None, bThrowx_=True)", "False", ["FE_00032"]),
    "nonempty-empty-reported": ("G._IsNonEmptyString(' ', True, True)", "False", ["FE_00034"]),
    # _IsIdentifier
    "ident-valid": ("[G._IsIdentifier(s) for s in ('class', '_a1', 'äb')]", "[True, True, True]", []),
    "ident-invalid": ("[G._IsIdentifier(s) for s in ('', '1a', 'a-b', 5, None)]",
                      "[False, False, False, False, False]", []),
    "ident-reported": ("G._IsIdentifier('1a', True)", "False", ["FE_00089"]),
    # _ToBool
    "tobool-values": ("[G._ToBool(s) for s in ('true', 'false', 'True', 'FALSE', '', True)]",
                      "[True, False, False, False, False, False]", []),
    "tobool-false-not-reported": ("G._ToBool('false', True)", "False", []),
    "tobool-reported": ("G._ToBool('maybe', True)", "False", ["FE_00090"]),
    # _DeCapialize
    "decap-values": ("[G._DeCapialize(s) for s in ('ABC', 'abc', '', '1A', 'Ä', 'X')]",
                     "['aBC', 'abc', '', '1A', 'ä', 'x']", []),
    "decap-not-text": ("G._DeCapialize(5)", "None", []),
    "decap-not-text-reported": ("G._DeCapialize(5, True)", "None", ["FE_00103"]),
    # _ReplaceSubstring
    "replace-first": ("G._ReplaceSubstring('a-b-c', '-', '+')", "'a+b-c'", []),
    "replace-all": ("G._ReplaceSubstring('a-b-c', '-', '+', 10)", "'a+b+c'", []),
    "replace-huge-count": ("G._ReplaceSubstring('a-b-c', '-', '+', 10**30)", "'a+b+c'", []),
    "replace-zero": ("G._ReplaceSubstring('a-b-c', '-', '+', 0)", "'a-b-c'", []),
    "replace-negative": ("G._ReplaceSubstring('a-b-c', '-', '+', -3)", "'a-b-c'", []),
    "replace-none-deletes": ("G._ReplaceSubstring('a-b-c', '-', None)", "'ab-c'", []),
    "replace-true-count": ("G._ReplaceSubstring('a-b-c', '-', '+', True)", "'a+b-c'", []),
    "replace-absent": ("G._ReplaceSubstring('abc', '-', '+')", "'abc'", []),
    "replace-empty-text": ("G._ReplaceSubstring('', '-', None, 2)", "None", ["FE_00091"]),
    "replace-empty-old": ("G._ReplaceSubstring('abc', '', '+')", "None", ["FE_00091"]),
    "replace-fraction-count": ("G._ReplaceSubstring('abc', 'b', '+', 1.5)", "None", ["FE_00091"]),
    "replace-number-new": ("G._ReplaceSubstring('abc', 'b', 5)", "None", ["FE_00091"]),
    # texts used to check the rendering of messages
    "text-separator": ("_Runuti.GetText(_EGilado.eMisc_Shared_FmtStr_015)", None, []),
    "text-tmp": ("TMP", None, []),
}


outcomes = outcomes_fixture(SETUP, {cid: expr for cid, (expr, _, _) in CASES.items()})


@pytest.mark.parametrize("cid", [c for c, (_, res, _) in CASES.items() if res is not None])
def test_answer_and_reports(outcomes, cid):
    _, expected, expected_codes = CASES[cid]
    out = outcomes[cid]
    assert out.get("result", out.get("error")) == expected
    assert logged(out) == expected_codes


@pytest.mark.parametrize("cid, error, expected_codes", [
    ("range-unorderable-passes", "TypeError", []),
    ("index-eq-error-passes", "KeyError", []),
    ("maxlen-unmeasurable-passes", "TypeError", []),
    # the candidate is reported as no class, then the host's instance test refuses it
    ("isinst-non-class-entry-refused-by-host", "TypeError", ["FE_00102"]),
])
def test_host_errors_pass_through(outcomes, cid, error, expected_codes):
    assert outcomes[cid]["error"].startswith(error + ":")
    assert logged(outcomes[cid]) == expected_codes


def test_bad_use_reports_are_fatal_bad_use_logs(outcomes):
    for cid in ("isinst-none-int", "getattr-missing", "range-inverted-bounds", "replace-empty-old", "tobool-reported"):
        assert [r[0] for r in outcomes[cid]["reports"]] == ["FTL_BU"], cid
    for cid in ("nonempty-none-reported", "nonempty-empty-reported"):
        assert [r[0] for r in outcomes[cid]["reports"]] == ["FTL"], cid


@pytest.mark.parametrize("cid, fragments", [
    ("isinst-none-int", ["NoneType", "int"]),
    ("getattr-none-value", ["Obj", "n"]),
    ("numattr-tuple", ["Obj", "tuple"]),
    ("range-inverted-bounds", ["5", "10", "1"]),
    ("minrange-below", ["-1", "0"]),
    ("ident-reported", ["1a"]),
    ("tobool-reported", ["maybe"]),
    ("replace-empty-text", ["-", "None", "2"]),
    ("replace-fraction-count", ["abc", "b", "+", "1.5"]),
])
def test_report_texts_are_filled(outcomes, cid, fragments):
    msg = outcomes[cid]["reports"][0][2]
    assert isinstance(msg, str)
    for fragment in fragments:
        assert fragment in msg


def test_expected_classes_text_of_a_list(outcomes):
    sep = eval(outcomes["text-separator"]["result"])
    assert ("[" + ("A" + sep + "B").strip() + "]") in outcomes["isinst-list-mismatch"]["reports"][0][2]
    assert "[]" in outcomes["isinst-empty-list"]["reports"][1][2]


def test_mkdir_creation_failure_carries_exception_and_traceback(outcomes):
    tmp = eval(outcomes["text-tmp"]["result"])
    for cid, xcp in (("mkdir-file", "FileExistsError"), ("mkdir-under-file", "NotADirectoryError"),
                     ("mkdir-empty", "FileNotFoundError")):
        [[logtype, _, msg, carried, has_tb]] = outcomes[cid]["reports"]
        assert (logtype, carried, has_tb) == ("FTL_SOX", xcp, True), cid
    assert os.path.join(tmp, "afile") in outcomes["mkdir-file"]["reports"][0][2]
    assert tmp in outcomes["mkdir-exists-strict"]["reports"][0][2]


# _GetLogFilePath reports nothing and changes no process state beyond the working directory,
# which monkeypatch restores.
NAME = r"tarvik_log__\d\d_\d\d_\d\d_\d\d\d\.txt"


@pytest.fixture
def G():
    from tarvikrte._rfw.fwssys.fwcore.base.geziner import _Geziner
    return _Geziner


@pytest.mark.parametrize("arg", [None, "", "."])
def test_log_file_path_default_is_in_working_directory(G, tmp_path, monkeypatch, arg):
    monkeypatch.chdir(tmp_path)
    path = G._GetLogFilePath() if arg is None else G._GetLogFilePath(arg)
    assert os.path.dirname(path) == os.getcwd()
    assert re.fullmatch(NAME, os.path.basename(path))


def test_log_file_path_of_directory_relative_and_absolute(G, tmp_path, monkeypatch):
    (tmp_path / "logs").mkdir()
    monkeypatch.chdir(tmp_path)
    for arg in ("logs", "./x/../logs/", str(tmp_path / "logs")):
        path = G._GetLogFilePath(arg)
        assert os.path.dirname(path) == str(tmp_path / "logs")
        assert re.fullmatch(NAME, os.path.basename(path))


def test_log_file_path_missing_target_is_kept_and_not_created(G, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert G._GetLogFilePath("no/such/../dir/f.txt") == os.path.join(str(tmp_path), "no/dir/f.txt")
    assert G._GetLogFilePath(str(tmp_path / "f.log")) == str(tmp_path / "f.log")
    assert not (tmp_path / "no").exists()


def test_geziner_has_no_instances_or_new_attributes(G):
    with pytest.raises(TypeError):
        G()
