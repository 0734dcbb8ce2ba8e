"""Every test of the process data exchange leaves no named block of this system behind."""

import pytest

from pxs_helpers import shm_blocks


@pytest.fixture(autouse=True)
def no_block_left_behind():
    before = shm_blocks()
    yield
    left = shm_blocks() - before
    assert not left, f"named blocks left behind: {sorted(left)}"
