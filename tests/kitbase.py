"""The part of the shared test kit that fresh interpreters import too: no pytest, no package.

`run_snippet` puts this directory on a fresh interpreter's import path, and `SNIPPET_PREAMBLE`
(what a snippet opts into with `preamble=True`) imports the usual modules and these helpers."""

import re
import sys
import time

def fixture(*args, **kwargs):
    """`pytest.fixture` in the test process. A fresh interpreter imports the kit and the areas'
    helpers for their stand-ins only: there the decorator leaves the function as it is, so that
    the interpreter need not load pytest (which costs more than loading the package)."""
    pytest = sys.modules.get("pytest")
    if pytest is not None:
        return pytest.fixture(*args, **kwargs)
    if len(args) == 1 and callable(args[0]) and not kwargs:
        return args[0]
    return lambda fn: fn


# The generous bound of every wait on a condition: the suite runs on loaded machines.
WAIT = 30.0


def wait_for(cond, what="condition not reached", timeout=WAIT):
    """Waits until `cond()` holds; fails with `what` after `timeout` seconds. Answers True, so
    that `assert wait_for(...) and ...` reads as one check."""
    deadline = time.monotonic() + timeout
    while not cond():
        assert time.monotonic() < deadline, what() if callable(what) else what
        time.sleep(0.002)
    return True


def stays_false(cond, seconds):
    """Whether `cond()` stays false for `seconds`: the check that something waits (for a lock, a
    holder's decision) instead of going ahead."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if cond():
            return False
        time.sleep(0.002)
    return not cond()


_SIGNED = re.compile(r"(?<![\w.])-\d+")


def signed_codes(text):
    """The signed integers in `text` that stand alone (the form reported codes take), in order."""
    return [int(tok) for tok in _SIGNED.findall(text)]


# Prepended to a snippet's code with `preamble=True`.
SNIPPET_PREAMBLE = """\
import gc, os, sys, threading, time
from kitbase import WAIT, stays_false, wait_for
"""
