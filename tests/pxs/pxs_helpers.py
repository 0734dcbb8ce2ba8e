"""Shared helpers of the process data exchange tests: the classes, the named blocks of this system
on the machine (and the fixture that finds none left behind), and the child-process targets the start-method tests run (importable by a child
that starts fresh, so they live in a module, not in a snippet)."""

import os
import pickle
import sys
import time

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import SHM_DIR, no_block_left_behind, own_blocks, shm_blocks  # noqa: F401  (for the tests)

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd
from tarvikrte._rfw.fwssys.fwmp.pxs import bormeb, fubusi, mozen, tamozog

HERE = os.path.dirname(os.path.abspath(__file__))

E = fubusi._EPxsTXErrorID
Seed = fubusi._PxsSeed
ExitData = mozen._ChildProcExitData
DX = mozen._PxsDataExchange
Xcp = tamozog._PxsException
PSXcp = tamozog._PxsPSException
TSXcp = tamozog._PxsTSException
Header = bormeb._PxsTokenHeader
Guide = bormeb._PxsTokenGuide
Mgr = bormeb._FwPxsTokenMgr
Cmd = _EDepInjCmd


def token_class():
    return bormeb._FwPxsToken


def exit_data(xd=None, ei=E.eSuccess, xc=0):
    x = ExitData()
    x.exitData, x.errorID, x.exitCode = xd, ei, xc
    return x


# What a child returns, per payload kind: exit data, a serialised exception (exit data too large
# while exception tracking is on) or the failure payload (too large with tracking off).
PAYLOAD_KINDS = ("exitdata", "exception", "failure")


def child_guide(tracking_disabled):
    """The guide a child uses: its process's own when it has the right switch, else a forced one
    (a child started fresh has none)."""
    g = bormeb._FwPxsToken._GetTokenGuide()
    if g is None or g._isTrackingProcessXcp == tracking_disabled:
        g = Guide(tracking_disabled, True)
    return g


def child_target(dx):
    """The child's side of one exchange: attach the record, open the token by the name it carries,
    write the exit data of the payload kind named in the start arguments, and report what the
    child saw of the seeds through the exit data."""
    dx.AttchToChildProcess()
    (kind,) = dx.childProcessStartArgs
    tracking_disabled = not dx.isXcpTrackingEnabled
    token = Mgr.OpenToken(dx.rteTokenName)
    seen = {
        "pid": os.getpid(),
        "child_seed": dx.childRteSeed.seed,
        "parent_seed": dx._PxsDataExchange__p.seed,
        "parent_master": dx._PxsDataExchange__p._PxsSeed__bM,
        "class_seed": Seed().seed,  # a new seed copies the class-level state of this image
        "class_master": Seed()._PxsSeed__bM,
        "state": dx._PxsDataExchange__st,
        "kwargs": dx.childProcessStartKwargs,
        "member": E.eOpenRteToken,
    }
    limit = dx.childProcessMaxSDSize
    if kind == "exitdata":
        payload = exit_data(seen, E.eSuccess, 0)
    else:
        payload = exit_data("x" * (limit + 1), E.eSuccess, 0)
    answer = token._WriteClose(payload, child_guide(tracking_disabled), limit)
    if kind == "exitdata" and answer is not None:
        sys.exit(90)
    if kind != "exitdata" and not isinstance(answer, TSXcp):
        sys.exit(91)
    sys.exit(0)


def big_writer(name, size):
    """A child that writes `size` bytes of exit data into the named token, then lingers a while, so
    that the parent polls a token whose child still runs."""
    token = Mgr.OpenToken(name)
    payload = exit_data(os.urandom(size), E.eSuccess, 7)
    answer = token._WriteClose(payload, child_guide(False), size + 1024)
    time.sleep(1.0)
    sys.exit(0 if answer is None else 92)


def undecided_seed_report(q):
    """Puts what a new seed says in this process (before anything else created one)."""
    s = Seed()
    m = Seed.CheckCreateMasterSeed()
    q.put((os.getpid(), s.seed, s._PxsSeed__bM, m._PxsSeed__bM))


def pickled_size(obj):
    return len(pickle.dumps(obj))
