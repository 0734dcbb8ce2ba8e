"""Shared helpers of the child-process tests: the set-up a framework start would make (frozen runtime
configuration, a life-cycle proxy in normal mode, a process manager installed through the
connection class's hook), the targets the children run (importable by a child that starts fresh,
so they live in a module, not in a snippet), and the fixture that finds no named block left behind."""

import os
import select
import signal
import sys
import time

import os, sys  # noqa: E401
# The shared kit lies one folder up: on the path for the suite, added here for a script that
# imports this module from outside it.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from kitbase import SHM_DIR, no_block_left_behind, own_blocks, shm_blocks  # noqa: F401  (for the tests)

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd as Cmd
from tarvikrte._rfw.fwssys.fwmp.api.kunad import _EProcessStartMethodID, _Kunad
from tarvikrte._rfw.fwssys.fwmp.api.regumil import _Regumil
from tarvikrte._rfw.fwssys.fwmp.api.supseb import _XProcessAgent
from tarvikrte._rfw.fwssys.fwmp.kizov import _EPState, _Kizov
from tarvikrte._rfw.fwssys.fwmp.latupin import _Latupin, _XProcessTarget
from tarvikrte._rfw.fwssys.fwmp.pxs import bormeb, fubusi, mozen, tamozog
from tarvikrte._rfw.fwtdb.gilado import _EGilado
from tarvikrte._rfw.fwtdb.runuti import _Runuti

E = fubusi._EPxsTXErrorID
S = _EPState
Agent = _XProcessAgent
Conn = _Latupin
Target = _XProcessTarget
Holder = _Kizov
Policy = _Kunad
Utils = _Regumil
StartMethod = _EProcessStartMethodID
TSXcp = tamozog._PxsTSException
PSXcp = tamozog._PxsPSException
Xcp = tamozog._PxsException
Mgr = bormeb._FwPxsTokenMgr
DX = mozen._PxsDataExchange
ExitData = mozen._ChildProcExitData


def text(tid, *args):
    return _Runuti.GetText(getattr(_EGilado, tid)).format(*args)


def code(name):
    """How a log line shows the error code `name`."""
    from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode
    return f":{_EFwErrorCode[name].toSInt}]"


# ---------------------------------------------------------------------------------------------
# Stand-ins of what a framework start installs
# ---------------------------------------------------------------------------------------------
class Proxy(fakes.Sizerim):
    """A life-cycle proxy; `normal` says whether it is in normal operation mode."""

    def __init__(self, normal=True):
        super().__init__()
        self.normal = normal

    def _PxyIsSizerimModeNormal(self):
        return self.normal

    def _PxyGetSizerimOperationMode(self):
        return "normal" if self.normal else "shutdown"


class ProcessManager(fakes.Bomizap):
    """The process manager service as a connection registers with it: it accepts (setting the
    connection's proxy and confirming its UID) unless `refuse`, and keeps what it was given."""

    def __init__(self, proxy=None, refuse=False):
        super().__init__()
        self.proxy = proxy if proxy is not None else Proxy()
        self.refuse = refuse
        self.added = []

    def _AddProcess(self, conn, puid):
        self.added.append((conn, puid))
        if self.refuse:
            return False
        conn._PcSetSizerim(self.proxy)
        conn._ConfirmPUID()
        return True

    def _GetXProcesses(self, lst=None):
        return None


def started(fn, *a, **k):
    """A child that runs `fn(*a, **k)`, started: its agent and the agent's connection."""
    ag = Agent(fn)
    assert ag._Start(*a, **k) is True
    return ag, ag._XProcessAgent__xpc


def expect(*lines):
    """Says that each of `lines` is logged (see `logged_as_expected`)."""
    for ln in lines:
        print("EXPECT", ln, flush=True)


def logged_as_expected(times=None):
    """A snippet runner's further check: every line the snippet printed as "EXPECT <text>" was also
    logged (the text appears twice at least), or with `times` logged exactly so often."""

    def verify(res):
        out = res.stdout + res.stderr
        for line in (ln for ln in res.stdout.splitlines() if ln.startswith("EXPECT ")):
            seen = out.count(line[7:]) - 1
            assert seen >= 1 if times is None else seen == times, (line, out)

    return verify


def dev_logging():
    """Development mode with every level down to information, so that the lines carry their texts."""
    from tarvikrte._rfw.fwssys.fwcore.logging import fanibil
    LL = fanibil._ELogLevel
    fanibil._LogConfig._DepInjection(Cmd.eInject, bRelMode_=False, eLogLevel_=LL.eInfo, eUserLogLevel_=LL.eInfo,
                                     bVSEMode_=False)


def set_up(pm=None, freeze=True, cmd=Cmd.eFinalize, policies=None):
    """What a framework start does for child processes: development-mode logging, the runtime
    policies requested and the configuration frozen, and the process manager (and token guide)
    installed by the IPC deputy's scope step. Answers the manager."""
    from tarvikrte._rfwa.gunim import _Gunim
    dev_logging()
    if policies:
        _Gunim._ConfigureRtePolicy(policies)
    if freeze:
        _Gunim._GetInstance(True)
    pm = pm if pm is not None else ProcessManager()
    assert fakes.InstallProcessManager(cmd, pm)
    return pm


# ---------------------------------------------------------------------------------------------
# Targets a child runs
# ---------------------------------------------------------------------------------------------
def returns(value=None):
    return value


def adds(x, y=1):
    return x + y


def returns_ts_xcp():
    return TSXcp(msg_="made by the child", code_=7)


def raises_ts_xcp():
    raise TSXcp(msg_="raised by the child", code_=7)


def exits(code):
    sys.exit(code)


def raises_value_error(msg="bad value"):
    raise ValueError(msg)


def raises_keyboard_interrupt():
    raise KeyboardInterrupt()


def interrupted():
    """Ended by a Ctrl-C: SIGINT reaches the child while it sleeps (its own KeyboardInterrupt)."""
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(60)


def sleeps(seconds, value=None):
    time.sleep(seconds)
    return value


def collects_garbage():
    import gc
    return gc.collect()


def returns_big(size):
    return b"x" * size


def pid_and_ppid():
    return os.getpid(), os.getppid()


def kills_itself(when):
    """Ends by SIGKILL before writing its token, or (`during`) from inside the serialisation of
    the value it returns."""
    if when == "before":
        os.kill(os.getpid(), signal.SIGKILL)
    return KillOnPickle()


class KillOnPickle:
    def __reduce__(self):
        os.kill(os.getpid(), signal.SIGKILL)
        time.sleep(5)
        return (int, ())


def waits_for_sigterm():
    time.sleep(60)


def ignores_sigterm(path):
    """Ignores SIGTERM, says so by creating the file `path`, and runs on for a minute."""
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    open(path, "w").close()
    time.sleep(60)


def outlives_sigterm(path, after=None):
    """Counts each SIGTERM as a line of the file `path` (created first: the child is ready) and runs
    on: `after` seconds past the first one, then returning "ended", or else as long as the process
    that started it runs (at most ten minutes), so that only a kill ends it sooner and a test that
    fails leaves none behind."""
    got = []

    def note(*_):
        got.append(time.monotonic())
        with open(path, "a") as f:
            f.write("SIGTERM\n")

    signal.signal(signal.SIGTERM, note)
    parent = os.getppid()
    open(path, "w").close()
    end = time.monotonic() + 600
    while os.getppid() == parent and time.monotonic() < end:
        if after is not None and got and time.monotonic() >= got[0] + after:
            return "ended"
        time.sleep(0.02)


def _handlers_woken():
    """Makes every handled signal write a byte to a pipe, whose reading end it answers; call it
    before the child says it is ready (see `_sleep_woken`)."""
    r, w = os.pipe()
    os.set_blocking(w, False)
    signal.set_wakeup_fd(w)
    return r


def _sleep_woken(woken, seconds):
    """Sleeps `seconds`, ended at once by a signal whose handler raises, even one that arrived a
    moment before the sleep began. The interpreter runs a handler only between two of its steps:
    a signal taken after its last look and before a plain sleep's system call (a child preempted
    there, as a loaded machine does) would wait for that whole sleep. Its byte on `woken` (from
    `_handlers_woken`) ends the wait instead, and the handler runs right after."""
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        if select.select([woken], [], [], left)[0]:
            os.read(woken, 512)


def exits_on_sigterm(path):
    """Ends its run by the host's exit request when SIGTERM arrives (created `path` first)."""
    def leave(*_):
        sys.exit(0)
    woken = _handlers_woken()
    signal.signal(signal.SIGTERM, leave)
    open(path, "w").close()
    _sleep_woken(woken, 60)


def lives_on(path, ctrl_c="once", sigterm=True):
    """Runs until it is ended (ten minutes at most), having created `path` first (it runs its
    target): a Ctrl-C ends it with its own KeyboardInterrupt (`ctrl_c` "once": the first one, the
    later ones are ignored while it ends), or is left to its parent ("ignored"); with `sigterm`
    false it outlives the termination signal too, so that only the kill ends it."""
    if ctrl_c == "ignored":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    else:
        def interrupt(*_):
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            raise KeyboardInterrupt()
        signal.signal(signal.SIGINT, interrupt)
    if not sigterm:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    woken = _handlers_woken()
    open(path, "w").close()
    _sleep_woken(woken, 600)


def _helper_sleeps():
    time.sleep(600)


def starts_a_helper(pid_file, how):
    """Starts a daemonic helper of its own, writes the helper's process ID to `pid_file` (a whole
    line: the child is ready), then returns, raises, or (any other `how`) runs until it is ended:
    "terminated, with its own handler" installs the guide's SIGTERM handler that ends the helper
    first and then the child as the signal would."""
    import multiprocessing
    helper = multiprocessing.Process(target=_helper_sleeps, daemon=True)
    helper.start()
    woken = _handlers_woken()
    if how == "terminated, with its own handler":
        def end(*_):
            helper.terminate()
            helper.join()
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            signal.raise_signal(signal.SIGTERM)
        signal.signal(signal.SIGTERM, end)
    with open(pid_file, "w") as f:
        f.write(f"{helper.pid}\n")
    if how == "returns":
        return helper.pid
    if how == "raises":
        raise ValueError("the child's own failure")
    _sleep_woken(woken, 600)


def wait_for_file(path, seconds=60):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        assert time.monotonic() < deadline, f"{path} never appeared"
        time.sleep(0.01)


def is_running(pid):
    """Whether the process `pid` exists and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


# ---------------------------------------------------------------------------------------------
# Children that leave their token in a given state (they end with os._exit, so the runtime's own
# write never runs)
# ---------------------------------------------------------------------------------------------
HEADER_OFFSET = 2 ** 31


def writes_raw(name, obj, status=0):
    """Writes `obj` as the token's payload, header last, then ends with `status`."""
    import pickle
    tok = Mgr.OpenToken(name)
    payload = pickle.dumps(obj)
    header = pickle.dumps(bormeb._PxsTokenHeader(HEADER_OFFSET + len(payload)))
    tok.buf[len(header):len(header) + len(payload)] = payload
    tok.buf[:len(header)] = header
    tok._Close()
    os._exit(status)


def corrupts_header(name, status=0):
    """Overwrites the token's header with bytes that are no serialised header."""
    tok = Mgr.OpenToken(name)
    tok.buf[:8] = b"\xff" * 8
    tok._Close()
    os._exit(status)


def ends_without_writing(status):
    os._exit(status)


def ends_without_writing_when_told(fd, status):
    # Under fork the child has the parent's pipe: it ends once the parent writes a byte, so a
    # parent that wants to be the first to look at the ended child has its start behind it.
    os.read(fd, 1)
    os._exit(status)


def ends_by_signal(signame):
    os.kill(os.getpid(), getattr(signal, signame))
    time.sleep(30)


def exit_data(xd=None, ei=None, xc=0):
    x = ExitData()
    x.exitData, x.errorID, x.exitCode = xd, (ei if ei is not None else E.eSuccess), xc
    return x


def lingers_after_write(seconds, value):
    """Returns `value` (the runtime writes it into the token) and keeps the process alive for a
    while after the write: a finaliser of the host's process runner sleeps."""
    from multiprocessing import util
    util.Finalize(None, time.sleep, args=(seconds,), exitpriority=0)
    return value
