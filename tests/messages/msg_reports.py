"""Helpers of the message tests: the error codes a call reported on the console, and names.

Test modules import the `reports` fixture from here."""

import re

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E

_BY_SIGNED_CODE = {member.toSInt: member for member in E}
_SIGNED = re.compile(r"(?<![\w.])-\d+")


def codes_in(text):
    """The catalogue members whose signed codes appear in `text`, in order."""
    return [_BY_SIGNED_CODE[int(tok)] for tok in _SIGNED.findall(text) if int(tok) in _BY_SIGNED_CODE]


@pytest.fixture
def reports(capsys):
    """Call to get the error codes reported since the last call (console output of both streams)."""

    def read():
        out, err = capsys.readouterr()
        return codes_in(out + err)

    read()
    return read
