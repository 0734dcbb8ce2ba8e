"""What the task configuration tests share: the classes, a reader of the console that answers the
reported codes with the text, and the settings of a store or configuration as one record."""

import textwrap

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import fixture, snippet_runner

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte._rfw.fwssys.assys.ifs import kubnip
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E  # noqa: F401
from tarvikrte._rfw.fwssys.fwmt import mekotu, migruz
from tarvikrte._rfw.fwssys.fwmt.api import pumled
from testkit import codes_in

S = pumled._XTaskCfgBase
F = S._ETaskPrfFlag
P = pumled._Pumled
M = mekotu._Mekotu
XF = M._ETaskPrfExtFlag
ITaskConfig = kubnip._ITaskConfig
ID = migruz._EXCallbackID
XCallback = migruz._XCallback
Case = migruz._Migruz

STORE_SETTINGS = ("_isValid", "_isFrozen", "_isMainTask", "_isPrivilegedTask", "_isSyncTask", "_aliasName",
                  "_isRunPhaseEnabled", "_isSetupPhaseEnabled", "_isTeardownPhaseEnabled", "_isInternalQueueEnabled",
                  "_isExternalQueueEnabled", "_isExternalQueueBlocking", "_isSingleCycleRunPhase",
                  "_runPhaseFrequencyMS", "_runPhaseMaxProcessingTimeMS", "_XTaskCfgBase__isDefaultRunFreq")


@fixture
def log(capsys):
    """Call to get (codes, text) of what was printed since the call before."""

    def read():
        out, err = capsys.readouterr()
        return codes_in(out + err), out + err

    read()
    return read


def store_of(cfg):
    return cfg if isinstance(cfg, S) else cfg._Pumled__b


def state(cfg, *skip):
    """The settings of a store, or of a configuration's store, as a dictionary (without `skip`)."""
    s = store_of(cfg)
    return {n: getattr(s, n) for n in STORE_SETTINGS if n not in skip}


def store(*steps):
    """A new store with `steps` applied: (name, value) pairs set in order on its properties."""
    s = S()
    for name, value in steps:
        setattr(s, name, value)
    return s


def entries(text):
    """The header and the (label, value) entries of a text form."""
    header, *lines = text.split("\n\t")
    return header, [tuple(line.split(": ", 1)) for line in lines]


PRELUDE = textwrap.dedent(
    """
    import gc, io, contextlib, sys
    import tarvikrte, tarvik
    from tarvik import ERtePolicyID
    from tarvikrte._rfwa.gunim import _Gunim
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as E
    from tarvikrte._rfw.fwssys.fwmt.api import pumled
    from tarvikrte._rfw.fwssys.fwmt import mekotu, migruz
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import marufe
    S, P, M = pumled._XTaskCfgBase, pumled._Pumled, mekotu._Mekotu
    sys.path.insert(0, "tests")
    from testkit import codes_in

    def logged(fn, *a, **kw):
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            res = fn(*a, **kw)
        return res, codes_in(buf.getvalue())

    def disable_messaging():
        _, out = logged(_Gunim._ConfigureRtePolicy, [ERtePolicyID.eDisableSubSystemMessaging])
        assert out == [], out
    """
)


# Runs a body after the prelude in a fresh interpreter; it must end without error.
run = snippet_runner(PRELUDE, answer="result")
