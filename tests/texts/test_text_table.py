"""Every text of the table: complete, served exactly as written, and usable as its users use it."""

import json
import string

import pytest

from conftest import run_snippet
from textrows import read_rows

ROWS = read_rows()

# Texts whose content other parts of the runtime fix (names looked up, parser actions, ...).
FIXED_TEXTS = {
    28: "store", 29: "store_true", 30: "store_false",
    70: "__call__",
    83: "xrNumber", 84: "taskError", 85: "nisipi", 86: "isZunBaseXcp", 87: "_bCleanedUp",
    88: "_IsEqual", 89: "_CleanUp", 90: "_ToString", 91: "_CleanUpByOwnerRequest",
    148: "RunXTask", 149: "SetUpXTask", 150: "TearDownXTask", 151: "ProcessInternalMessage",
    152: "ProcessExternalMessage",
    212: "--:--:--.---",
}


@pytest.fixture(scope="module")
def served():
    """All 791 texts as the text database serves them, release mode set explicitly."""
    res = run_snippet("""
        import json
        import tarvikrte
        from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti
        assert _Runuti._CreateDB(True)
        print(json.dumps([_Runuti.GetText(m) for m in _EGilado]))
    """)
    assert res.returncode == 0, res.stderr
    return json.loads(res.stdout)


def test_every_identifier_has_exactly_one_row():
    values = [r.value for r in ROWS]
    duplicates = sorted({v for v in values if values.count(v) > 1})
    assert duplicates == []
    assert sorted(values) == list(range(791)), f"missing: {sorted(set(range(791)) - set(values))}"


def test_rows_are_sorted_within_each_file():
    by_file = {}
    for r in ROWS:
        by_file.setdefault(r.file, []).append(r.value)
    for name, values in by_file.items():
        assert values == sorted(values), name


def test_served_texts_equal_the_data_files(served):
    assert len(served) == 791
    mismatches = [(r.value, r.name) for r in ROWS if served[r.value] != r.text]
    assert mismatches == []


def _field_count(text):
    autos = numbered = 0
    top = -1
    for _, field, _, _ in string.Formatter().parse(text):
        if field is None:
            continue
        if field == "":
            autos += 1
        else:
            assert field.isdigit(), f"non-positional field {field!r}"
            numbered += 1
            top = max(top, int(field))
    assert not (autos and numbered), "mixes automatic and numbered fields"
    return autos if autos else top + 1


@pytest.mark.parametrize("row", [r for r in ROWS if r.fields > 0], ids=lambda r: f"{r.value}-{r.name}")
def test_format_texts_take_exactly_their_fields(row, served):
    text = served[row.value]
    assert _field_count(text) == row.fields
    args = [f"f{i}" for i in range(row.fields)]  # fields are filled with texts or objects rendered as text
    text.format(*args)
    with pytest.raises(IndexError):
        text.format(*args[:-1])


@pytest.mark.parametrize("value, text", sorted(FIXED_TEXTS.items()))
def test_fixed_texts(value, text, served):
    assert served[value] == text


def test_log_level_labels_and_callback_names_stand_at_their_offsets(served):
    # Users compute these identifiers by offset; each label must be distinct and non-empty.
    levels = served[92:99]
    assert all(levels) and len({x.lower() for x in levels}) == 7
    assert served[148:153] == ["RunXTask", "SetUpXTask", "TearDownXTask", "ProcessInternalMessage",
                               "ProcessExternalMessage"]


# --- texts that must agree with other texts or with the host's own names ---------------------

def test_texts_that_name_host_attributes_and_parser_settings(served):
    import argparse
    import logging

    # Attribute names of enumeration members, probed by the atomic integer.
    assert (served[2], served[9]) == ("name", "value")
    # Option strings: the parser must derive the destinations the start options read back.
    dests = ["fw_log_level", "log_level", "disable_log_timestamp", "disable_log_highlighting",
             "disable_log_callstack", "suppress_start_preamble"]
    parser = argparse.ArgumentParser(add_help=False)
    assert [parser.add_argument(served[v]).dest for v in range(509, 515)] == dests
    # The record layout of the file sink is a format of the host's logging facility.
    logging.Formatter(served[721], validate=True)
    # Passed through a format call without arguments.
    assert served[531].format() == served[531]


def test_log_level_words_decode_to_level_labels(served):
    labels = [x.lower() for x in served[92:99]]
    # Defaults of the framework and user log-level options: the error and the info level.
    assert (served[26].lower(), served[27].lower()) == (labels[1], labels[4])
    for choices in (served[521], served[522]):
        words = choices.split()
        assert words and all(w.lower() in labels for w in words), choices


def test_texts_that_must_differ_or_contain_one_another(served):
    # Component labels identify first-failure records.
    assert len(set(served[113:131])) == 18
    # Profile keys share one attribute dictionary per kind of profile.
    base, task, thread = served[163:170], served[171:181], served[181:183]
    assert len(set(base + task)) == 17 and len(set(base + thread)) == 9
    # State names of the framework main task and the main task-API task are derived by replacing
    # these words in the labels of the framework-service and task-API transition requests.
    assert all(served[71] in served[v] for v in (137, 138, 139))
    assert all(served[73] in served[v] for v in (140, 141, 142))
    # The shared-state texts lose their last character before an annex is appended.
    assert all(len(served[v]) > 1 and not served[v][-1].isalnum() for v in (787, 788, 789))
