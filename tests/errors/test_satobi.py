"""The error-code catalogue: member table, order, numeric faces and the generated member list."""

import enum
import importlib.util
from pathlib import Path

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

ROOT = Path(__file__).resolve().parents[2]
MEMBERS_INC = ROOT / "src/tarvikrte/_rfw/fwssys/fwerrh/satobi_members.inc"
FE_OFFSET = 0x8000

# prefix (in the order a name must be tested), count, net-value range, fatal family
FAMILIES = [
    ("FE_LCSF_", 90, (4001, 4999), True),
    ("VFE_", 514, (6001, 6630), True),
    ("VUE_", 30, (8002, 8040), False),
    ("FE_", 175, (10001, 10932), True),
    ("UE_", 177, (20001, 20275), False),
]
PREFIX_ORDER = [f[0] for f in FAMILIES]


def family(member):
    return next(p for p in PREFIX_ORDER if member.name.startswith(p))


def number(member):
    return int(member.name[len(family(member)):])


def test_class_shape():
    assert issubclass(E, enum.IntEnum)
    assert not issubclass(E, sidalir._FwIntEnum) and not hasattr(E.FE_00001, "compactName")
    assert E.__module__ == "tarvikrte._rfw.fwssys.fwerrh.satobi"
    # Declared unique: no alias hides among the names.
    assert len(E) == len(E.__members__) == 986
    # The class constant is an ordinary attribute, no member.
    assert E._EFwErrorCode__FE_OFFSET == FE_OFFSET and type(E._EFwErrorCode__FE_OFFSET) is int
    assert "_EFwErrorCode__FE_OFFSET" not in E.__members__
    assert not any(m.name.endswith("FE_OFFSET") for m in E)


@pytest.mark.parametrize("prefix, count, net_range, fatal", FAMILIES)
def test_family_counts_ranges_and_fatal_marker(prefix, count, net_range, fatal):
    members = [m for m in E if family(m) == prefix]
    assert len(members) == count
    nets = [m.toInt for m in members]
    assert (min(nets), max(nets)) == net_range
    for m in members:
        assert m.value == (m.toInt + FE_OFFSET if fatal else m.toInt)
        assert (m.value > FE_OFFSET) is fatal


def test_definition_order():
    members = list(E)
    assert members[0] is E.FE_LCSF_001 and members[-1] is E.UE_00275
    families = [PREFIX_ORDER.index(family(m)) for m in members]
    assert families == sorted(families)
    for prefix in PREFIX_ORDER:
        numbers = [number(m) for m in members if family(m) == prefix]
        assert numbers == sorted(numbers)


@pytest.mark.parametrize(
    "before, after",
    [
        ("FE_LCSF_110", "FE_LCSF_999"),
        ("FE_LCSF_999", "VFE_00001"),
        ("VFE_00567", "VFE_00932"),
        ("VFE_00963", "VFE_00965"),
        ("VFE_00995", "VUE_00002"),
        ("VUE_00040", "FE_00001"),
        ("FE_00932", "UE_00001"),
    ],
)
def test_neighbours_at_boundaries(before, after):
    names = list(E.__members__)
    assert names[names.index(before) + 1] == after


@pytest.mark.parametrize(
    "name, stored, net, text",
    [
        ("FE_LCSF_001", 36769, 4001, "0x8FA1"),
        ("FE_LCSF_110", FE_OFFSET + 4110, 4110, "0x900E"),
        ("FE_LCSF_999", 37767, 4999, "0x9387"),
        ("VFE_00001", 0x9771, 6001, "0x9771"),
        ("VFE_00567", FE_OFFSET + 6567, 6567, "0x99A7"),
        ("VFE_00932", 0x99A8, 6568, "0x99A8"),
        ("VFE_00965", 0x99C8, 6600, "0x99C8"),
        ("VFE_00995", 0x99E6, 6630, "0x99E6"),
        ("VUE_00002", 8002, 8002, "0x1F42"),
        ("VUE_00040", 8040, 8040, "0x1F68"),
        ("FE_00001", 42769, 10001, "0xA711"),
        ("FE_00932", 0xAAB4, 10932, "0xAAB4"),
        ("UE_00001", 20001, 20001, "0x4E21"),
        ("UE_00275", 20275, 20275, "0x4F33"),
    ],
)
def test_numeric_faces(name, stored, net, text):
    m = E[name]
    assert m == stored and m.value == stored and type(m.value) is int
    assert E(stored) is m
    assert (m.toInt, m.toSInt, m.toStr, m._EFwErrorCode__netValue) == (net, -net, text, net)


# The runs whose net values continue the family's values after 6567 (first, last, first net).
@pytest.mark.parametrize(
    "first, last, first_net",
    [(932, 940, 6568), (942, 943, 6578), (945, 960, 6581), (962, 963, 6598), (965, 973, 6600),
     (976, 979, 6611), (984, 988, 6619), (990, 990, 6625), (992, 995, 6627)],
)
def test_shifted_vfe_runs(first, last, first_net):
    for offset, n in enumerate(range(first, last + 1)):
        m = E[f"VFE_{n:05d}"]
        assert m.toInt == first_net + offset
        assert m.value == FE_OFFSET + first_net + offset
        assert m.toStr == f"0x{FE_OFFSET + first_net + offset:04X}"


@pytest.mark.parametrize("missing", ["FE_LCSF_015", "FE_LCSF_100", "VFE_00941", "VFE_00964", "VFE_00568",
                                     "VUE_00001", "FE_00003", "UE_00010", "VFE_00011"])
def test_numbers_between_runs_are_no_members(missing):
    assert missing not in E.__members__


def test_every_member_is_consistent_and_identified_by_its_net_value():
    stored = [m.value for m in E]
    nets = [m.toInt for m in E]
    signed = [m.toSInt for m in E]
    assert len(set(stored)) == len(set(nets)) == len(set(signed)) == 986
    assert all(s < 0 for s in signed)
    for m in E:
        assert 0x1F42 <= m.value <= 0xAAB4
        assert m.toStr == f"0x{m.value:04X}" and len(m.toStr) == 6
        assert m.toSInt == -m.toInt
    # The net ranges do not overlap, so a net value names its family.
    for prefix, _, (low, high), _ in FAMILIES:
        assert all(low <= m.toInt <= high for m in E if family(m) == prefix)


def test_properties_are_read_only_and_refuse_non_members():
    with pytest.raises(AttributeError):
        E.FE_00001.toInt = 5
    for wrong in (42769, None, "FE_00001"):
        with pytest.raises(TypeError):
            E.toStr.fget(wrong)


def _load_generator():
    spec = importlib.util.spec_from_file_location("gen_error_codes", ROOT / "tools/gen_error_codes.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_checked_in_member_list_matches_the_generator(tmp_path):
    out = tmp_path / "members.inc"
    assert _load_generator().main(["gen_error_codes.py", str(out)]) == 0
    assert out.read_text(encoding="utf-8") == MEMBERS_INC.read_text(encoding="utf-8"), (
        "satobi_members.inc is stale: run python3 tools/gen_error_codes.py")


def test_generator_refuses_a_broken_table():
    gen = _load_generator()
    gen.FAMILIES[2][4].append(40)  # a VUE_ number twice
    with pytest.raises(ValueError):
        gen.render()
