"""The C++ form of a filled text: the same text as the host's str.format gives, for every text."""

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwtdb.runuti import _EGilado, _Runuti
from tarvikrte_testing import fakes

from textrows import read_rows

ROWS = [row for row in read_rows() if row.fields > 0]


@pytest.mark.parametrize("text, fields", [
    ("{}", ["a"]),
    ("x{}y{}z", ["1", "2"]),
    ("{1}-{0}-{1}", ["a", "b"]),
    ("{{literal}} {} }}{{", ["v"]),
    ("[{:<10}]", ["left"]),
    ("[{:>6}]", ["r"]),
    ("[{:^7}]", ["mid"]),
    ("[{:<6}]", ["grüße"]),  # the width counts characters, not bytes
    ("[{:<3}]", ["longer than the width"]),
    ("[{0:<8}|{0}]", ["n"]),
    ("no fields", ["unused"]),
    ("", []),
])
def test_fills_like_the_host(text, fields):
    assert fakes.FormatFields(text, fields) == text.format(*fields)


@pytest.mark.parametrize("text, fields, error", [
    ("{} {}", ["only one"], IndexError),
    ("{2}", ["a", "b"], IndexError),
    ("open {", ["a"], ValueError),
    ("close }", ["a"], ValueError),
])
def test_refuses_what_the_host_refuses(text, fields, error):
    with pytest.raises(error):
        text.format(*fields)
    with pytest.raises(error):
        fakes.FormatFields(text, fields)


@pytest.mark.parametrize("text", ["[{:5}]", "[{0:12}]"])
def test_a_width_without_an_alignment_is_refused(text):
    # The host aligns such a field by its value's type (a number to the right), which a field
    # made a text already no longer shows.
    assert text.format(7) != text.format("7")
    with pytest.raises(ValueError):
        fakes.FormatFields(text, ["7"])


def test_every_text_of_the_database_fills_as_the_host_fills_it():
    for row in ROWS:
        member = getattr(_EGilado, row.name)
        fields = [f"<{i}:\u00e9>" for i in range(row.fields)]
        assert fakes.FormatTextStr(member, fields) == _Runuti.GetText(member).format(*fields), row.name


def test_integer_and_text_fields():
    row = next(r for r in ROWS if r.fields == 1)
    member = getattr(_EGilado, row.name)
    assert fakes.FormatTextStrOfInt(member, -42) == _Runuti.GetText(member).format(-42)
