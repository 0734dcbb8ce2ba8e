"""Example application: loads every deliverable of the runtime, reports what it runs on, logs through
the logging interface and runs two cyclic framework tasks through the task manager."""

import threading

import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum, kamades, kedriz
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan
from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwVersion, _SystemInfo
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode

CYCLES = 25


class NormalOperation(tasnan._ISizerim):
    """The life-cycle proxy as the task manager asks it: the framework is in normal operation.
    (The life-cycle manager that answers this in a full start is not part of the runtime yet.)"""

    def __init__(self):
        super().__init__(0)

    def _PxyIsSizerimModeNormal(self):
        return True

    def _PxyIsLcOperable(self):
        return True


class Counter(resagul._AbsRunnable):
    """A cyclic runnable: every period of its task it adds one to a total shared by all counters,
    under a framework mutex, and asks to stop after CYCLES cycles."""

    total = 0
    lock = duram._Mutex()

    def __init__(self, periodMS):
        self.cycles, self.threads = 0, set()
        super().__init__(txCard_=kedriz._Kedriz(runPhaseFreqMS_=periodMS))

    def _SetUpExecutable(self):
        gofeze._XLogInfo(f"example: task {self.taskUID} set up on its own thread")
        return True

    def _RunExecutable(self):
        self.cycles += 1
        self.threads.add(threading.current_thread().name)
        with Counter.lock:
            Counter.total += 1
        return self.cycles < CYCLES

    def _TearDownExecutable(self):
        gofeze._XLogInfo(f"example: task {self.taskUID} tears down after {self.cycles} cycles")
        return True


def report_platform() -> None:
    print(f"tarvikrte {_FwVersion._GetRteVersionInfo()}: {len(tarvikrte._DELIVERABLES)} modules loaded")
    print(f"  python   : {_SystemInfo._GetPythonVer()} (supported: {_SystemInfo._IsPyVersionSupported()})")
    print(f"  platform : {_SystemInfo._GetPlatform()}, "
          f"{'little' if _SystemInfo._IsLittleEndian() else 'big'} endian")
    print(f"  cpu cores: {_SystemInfo._GetCpuCoresCount()}")
    print(f"  GIL      : {'disabled' if _SystemInfo._IsGilDisabled() else 'enabled'}")


def log_a_few_lines() -> None:
    # Without a running framework every log request goes to the early console logger; in release
    # mode (the default) an error line carries its code only, never the message.
    gofeze._XLogInfo("example: an info line of the task API")
    gofeze._XLogWarning("example: a warning line of the task API")
    gofeze._LogErrorEC(_EFwErrorCode.UE_00111, "example: a user error with its error code")


def run_tasks() -> None:
    # The task manager exists once per process; its constructor encloses the calling thread as a
    # task. Everything else reaches it through the facade's singleton.
    impl = kamades._Kamades()
    impl._InjectSizerim(NormalOperation())
    tm = biblum._Biblum()
    main = impl._GetCurTask(True)
    print(f"main thread runs as task {main.dtaskUID} ({main.dtaskName}), "
          f"task manager available: {tm.isTMgrAvailable}")

    counters = [Counter(periodMS=5), Counter(periodMS=10)]
    ids = [tm.CreateTask(rbl_=c, bStart_=True) for c in counters]
    for tid, c in zip(ids, counters):
        joined = tm.JoinTask(tid)
        print(f"task {tid}: {c.cycles} cycles on {sorted(c.threads)}, joined={joined}, "
              f"done={c._dTask.isDone}")
    print(f"total counted under the framework mutex: {Counter.total}")
    impl.CleanUp()


def main() -> None:
    report_platform()
    log_a_few_lines()
    run_tasks()


if __name__ == "__main__":
    main()
