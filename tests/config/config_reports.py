"""Helpers of the configuration tests: the internal faults a call reported on the console.

Test modules import the `reports` fixture from here; `fault_codes` reads a snippet's output."""

import re

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

_BY_SIGNED_CODE = {member.toSInt: member for member in E}
# The auto-generated line of a fault code (fatal or user-error form).
_FAULT_LINE = re.compile(r"Internal (?:fatal |user )?error (-\d+)")


def fault_codes(text):
    """The codes of the auto-generated fault lines in `text`, in order."""
    return [_BY_SIGNED_CODE.get(int(c), int(c)) for c in _FAULT_LINE.findall(text)]


@pytest.fixture
def reports(capsys):
    """Call to get the fault codes reported since the last call (console output of both streams)."""

    def read():
        out, err = capsys.readouterr()
        return fault_codes(out + err)

    read()
    return read
