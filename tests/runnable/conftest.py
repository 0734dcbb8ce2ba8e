import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from rbl_helpers import codes_in  # noqa: E402

import pytest  # noqa: E402


@pytest.fixture
def reports(capsys):
    """Call to get the error codes reported since the last call (console output of both streams)."""

    def read():
        out, err = capsys.readouterr()
        return codes_in(out + err)

    read()
    return read
