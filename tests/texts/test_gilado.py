"""The text-identifier enumeration: a plain host Enum of 791 positional, unique members."""

import enum

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwtdb import gilado, runuti

from textrows import read_rows

_EGilado = gilado._EGilado


def test_is_a_plain_unique_enum_reexported_by_the_engine_module():
    assert issubclass(_EGilado, enum.Enum) and not issubclass(_EGilado, int)
    assert runuti._EGilado is _EGilado
    assert len(_EGilado) == 791 == len(_EGilado.__members__)
    assert [m.value for m in _EGilado] == list(range(791))
    assert _EGilado.__doc__ is None
    # unique: the data gives each member a value and a name of its own, so none is an alias
    rows = read_rows()
    assert len({r.value for r in rows}) == len({r.name for r in rows}) == len(rows) == 791


@pytest.mark.parametrize(
    "name, value",
    [("eInvalidText", 0), ("eMisc_Main", 1), ("ePreDefinedMethod_XRNumber", 83), ("eELogLevel_Fatal", 92),
     ("eELogLevel_Trace", 98), ("eEUTaskApiID_RunXTask", 148), ("eEUTaskApiID_ProcessExternalMessage", 152),
     ("eFiplud_GetTimeStamp_FmrStr_01", 212), ("eLogMsg_Shared_TID_001", 304), ("eKugorun_ArgSpec_Name_FwLogLevel", 509),
     ("eLogMsg_Nodetit_TID_001", 790)],
)
def test_member_values_and_lookup_by_value(name, value):
    member = getattr(_EGilado, name)
    assert member.value == value and member.name == name
    assert _EGilado(value) is member


def test_members_are_not_integers_and_unknown_values_are_refused():
    assert _EGilado.eMisc_Main != 1 and _EGilado.eMisc_Main.value == 1
    with pytest.raises(ValueError):
        _EGilado(791)
    with pytest.raises(ValueError):
        _EGilado(-1)


def test_compact_name_drops_the_first_character():
    assert _EGilado.eInvalidText.compactName == "InvalidText"
    assert _EGilado.eLogMsg_Nodetit_TID_001.compactName == "LogMsg_Nodetit_TID_001"
    assert all(m.compactName == m.name[1:] for m in _EGilado)
    with pytest.raises(AttributeError):
        _EGilado.eMisc_Main.compactName = "x"


def test_data_file_rows_name_the_members_at_their_values():
    for row in read_rows():
        assert 0 <= row.value < 791, row
        assert _EGilado(row.value).name == row.name, row
