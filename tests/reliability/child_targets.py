"""What the reliability scenarios' children run (importable by a child that starts fresh)."""

import os
import signal
import time


def big_result(size):
    # not one repeated byte, so that a part of it never passes for the whole
    return bytes(range(256)) * (size // 256)


def killed_after(delay_ms, size):
    """Answers a large result while another process kills this one `delay_ms` after the call
    began: the signal lands before, inside or after the result's serialisation and write (the
    runtime writes with the GIL held, so no thread of this process could interrupt it there)."""
    value = big_result(size)
    me = os.getpid()
    if os.fork() == 0:
        try:
            time.sleep(delay_ms / 1000)
            if os.getppid() == me:      # still this child's: never a process that took its number
                os.kill(me, signal.SIGKILL)
        finally:
            os._exit(0)
    return value


def works_in_runtime(i):
    """Uses in the child what the parent's threads were using at the fork: logging, a framework
    queue, a framework mutex, the text database; answers `i` when all of it worked."""
    from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp.duram import _Mutex
    from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
    from tarvikrte._rfw.fwssys.fwmsg.disp.garebig import _Garebig
    from tarvikrte._rfw.fwtdb.gilado import _EGilado
    from tarvikrte._rfw.fwtdb.runuti import _Runuti

    gofeze._LogWarning(f"child {i} logging")
    q = _Garebig.CreateInstanceBlockingOnSize(4)
    q.Push(i)
    m = _Mutex()
    m.Take()
    m.Give()
    assert _Runuti.GetText(_EGilado.eLogMsg_Latupin_TID_011)
    return q.Pop()


def leaves_signals_to_parent(seconds, ignored=("SIGINT",), ready=None):
    """A child that leaves the named signals (Ctrl-C by default) to its parent, says so on its
    output ("CHILD IGNORES <names>") and in the file `ready` (when given), and sleeps."""
    for name in ignored:
        signal.signal(getattr(signal, name), signal.SIG_IGN)
    print("CHILD IGNORES", *ignored, flush=True)
    if ready:
        with open(ready, "w") as f:
            f.write("ready")
    time.sleep(seconds)
    return seconds
