"""The build step that checks the text data files and enciphers them into the text table."""

import re
import subprocess

import pytest

from conftest import BUILD_PY

TOOL = BUILD_PY.parent / "vobavgen"
KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
FULL_ROW0 = "0\teInvalidText\t0\tinvalid\n"


def generate(tmp_path, content, *, strict=False):
    src = tmp_path / "rows.tsv"
    src.write_bytes(content.encode("utf-8", "surrogateescape"))  # \udcXX: a raw byte
    out = tmp_path / "table.inc"
    args = [str(TOOL), "--out", str(out), "--key", KEY] + (["--strict"] if strict else []) + [str(src)]
    res = subprocess.run(args, capture_output=True, text=True, timeout=60)
    return res, (out.read_text() if out.exists() else None)


def entries(inc):
    """Each entry's bytes (written as a literal of \\x escapes and its length) as hexadecimal text."""
    found = {}
    for name, literal, size in re.findall(r'\{_EGilado::(\w+), "((?:\\x[0-9a-f]{2})*)", (\d+)\}', inc):
        data = bytes.fromhex(literal.replace("\\x", ""))
        assert len(data) == int(size)
        found[name] = data.hex()
    return found


@pytest.fixture(autouse=True)
def _tool():
    if not TOOL.exists():
        pytest.skip("vobavgen not built")


@pytest.mark.parametrize(
    "row, finding, kept",
    [
        ("1\teMisc_Name\t0\tx\n", "identifier 1 is eMisc_Main, not eMisc_Name", 0),
        ("791\teMisc_Main\t0\tx\n", "is not the value of a text identifier", 0),
        ("1\teMisc_Main\t1\t{} {}\n", "the text has 2 fields, the row declares 1", 0),
        ("1\teMisc_Main\t2\t{0} {}\n", "mixes automatic and numbered fields", 0),
        ("1\teMisc_Main\t1\t{name}\n", "is not positional", 0),
        ("1\teMisc_Main\t1\t{} }\n", "single '}'", 0),
        ("1\teMisc_Main\t1\t{0\n", "unterminated '{'", 0),
        ("1\teMisc_Main\tx\n", "expected 4 tab-separated columns", 0),
        ("1\teMisc_Main\t0\ta\n1\teMisc_Main\t0\tb\n", "eMisc_Main already has a row", 1),
        ("1\teMisc_Main\t0\t\udcff\n", "not valid UTF-8", 0),
    ],
)
def test_faulty_rows_are_reported_and_left_out_or_fail_when_strict(tmp_path, row, finding, kept):
    res, inc = generate(tmp_path, FULL_ROW0 + row)
    assert res.returncode == 0 and finding in res.stderr
    assert ("eMisc_Main" in entries(inc)) == bool(kept)  # a duplicate keeps its first row only
    (tmp_path / "table.inc").unlink()
    res, inc = generate(tmp_path, FULL_ROW0 + row, strict=True)
    assert res.returncode == 1 and finding in res.stderr and "was not written" in res.stderr
    assert inc is None


def test_missing_identifiers_warn_unless_strict(tmp_path):
    res, inc = generate(tmp_path, FULL_ROW0)
    assert res.returncode == 0 and "790 of 791 text identifiers have no text: 1 2 3" in res.stderr
    assert list(entries(inc)) == ["eInvalidText"]
    res, _ = generate(tmp_path, FULL_ROW0, strict=True)
    assert res.returncode == 1


def test_entries_decode_under_their_own_number(tmp_path):
    aead = pytest.importorskip("cryptography.hazmat.primitives.ciphers.aead")
    rows = FULL_ROW0 + "1\teMisc_Main\t0\ta\\tb\\nc\\\\n\\q {x}\n2\teMisc_Name\t2\t{{{0}}} {1:>3}\n5\teMisc_Sync\t0\t\n"
    res, inc = generate(tmp_path, rows, strict=False)
    assert res.returncode == 0
    nonce_const = bytes(int(b, 16) for b in re.search(r"kVobavNonceConst = \{([^}]*)\}", inc).group(1).split(","))
    offset = int(re.search(r"kVobavNonceOffset = (\d+)u", inc).group(1))
    cipher = aead.AESGCM(bytes.fromhex(KEY))
    got = entries(inc)

    def decode(name, number):
        nonce = nonce_const[:8] + (number + offset).to_bytes(4, "big")
        return cipher.decrypt(nonce, bytes.fromhex(got[name]), None).decode("utf-8")

    assert decode("eMisc_Main", 1) == "a\tb\nc\\n\\q {x}"
    assert decode("eMisc_Name", 2).format(7, 8) == "{7}   8"
    assert got["eMisc_Sync"] and len(got["eMisc_Sync"]) == 32 and decode("eMisc_Sync", 5) == ""
