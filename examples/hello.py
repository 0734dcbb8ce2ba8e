"""Example application: loads every deliverable of the runtime, reports what it runs on, logs through
the logging interface and runs two user tasks that exchange messages: a sender that cycles on a
framework thread of its own and a receiver that cycles on a framework task with an external queue.

The runtime's start-up (the life-cycle manager) and its public API glue (the API access point and
the public task class) are not part of the runtime yet: until they are, this example sets up the
task manager itself and takes their stand-ins from the test-support modules of the build tree. The
messages go through the runtime's own message manager and dispatching."""

import threading

import tarvikrte
from tarvik import XTask
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kamades
from tarvikrte._rfw.fwssys.fwcore.lc import tasnan
from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import biblum
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _EDepInjCmd, _FwVersion, _SystemInfo
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode
from tarvikrte._rfw.fwssys.fwmt.api import pumled
from tarvikrte._rfw.fwssys.fwmt.utask.nodetit import _Nodetit

try:
    from tarvikrte._native import fakes
except ImportError:  # an installed package carries no test-support modules
    fakes = None

MESSAGES = 25


class NormalOperation(tasnan._ISizerim):
    """The life-cycle proxy as the task manager and the user tasks ask it: the framework is in
    normal operation and its task manager is available."""

    def __init__(self):
        super().__init__(0)

    def _PxyIsSizerimModeNormal(self):
        return True

    def _PxyIsLcOperable(self):
        return True

    def _PxyIsBiblumAvailable(self):
        tm = biblum._Biblum()
        return tm is not None and tm.isTMgrAvailable

    def _PxyGetBiblum(self):
        return biblum._Biblum()


class AppTask(XTask):
    """The public task class as the API glue will provide it: the task's agent is created with the
    task and its configuration, and the task's operations go to it."""

    def __init__(self, **settings):
        cfg = pumled._Pumled()
        for name, value in settings.items():
            setattr(cfg, name, value)
        self.agent = _Nodetit(self, cfg)

    # What the framework (the message manager among others) asks of a public task object.
    taskUID = property(lambda self: self.agent.taskUID)
    taskConfig = property(lambda self: self.agent.taskConfig)
    isDetachedFromFW = property(lambda self: self.agent.isDetachedFromFW)
    isRunning = property(lambda self: self.agent.isRunning)
    isStopping = property(lambda self: self.agent.isStopping)
    isCanceling = property(lambda self: self.agent.isCanceling)
    currentError = property(lambda self: self.agent.currentError)


class Sender(AppTask):
    """Sends one message per cycle to the receiver, then ends."""

    def __init__(self, receiver):
        self.receiver, self.sent = receiver, []
        super().__init__(runPhaseFrequencyMS=5, aliasName="Sender")

    def RunXTask(self):
        self.sent.append(self.agent.SendMessage(self.receiver.agent.taskUID, 100 + len(self.sent)))
        return len(self.sent) < MESSAGES


class Receiver(AppTask):
    """Counts the messages it receives, on its own thread."""

    def __init__(self):
        self.labels, self.threads, self.cycles = [], set(), 0
        super().__init__(runPhaseFrequencyMS=5, isExternalQueueEnabled=True, aliasName="Receiver")

    def RunXTask(self):
        self.cycles += 1
        return True

    def ProcessExternalMessage(self, xmsg_, *args_):
        self.labels.append(xmsg_.header.labelID)
        self.threads.add(threading.current_thread().name)
        return True


class Dispatcher(fakes.FwsDispatcher if fakes else object):
    """The message dispatcher service's stand-in, a framework task of its own."""

    def __init__(self):
        super().__init__(serialize=True)

    def _RunExecutable(self):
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


def run_user_tasks() -> None:
    if fakes is None:
        print("user tasks need the stand-ins of the build tree: skipped")
        return
    # The stand-ins: the API access point says the framework runs and finds the public task
    # objects through the task manager, and the IPC deputy's injection gives the connections their
    # proxy. The message manager is the runtime's own.
    fakes.SetFwAvailable(True)
    impl = kamades._Kamades()        # the task manager; it encloses the calling thread as a task
    impl._InjectSizerim(NormalOperation())
    fakes.InjectUTaskConnProvider(_EDepInjCmd.eInject, kamades._Kamades)
    impl.CreateTask(rbl_=Dispatcher(), bStart_=True)

    receiver = Receiver()
    sender = Sender(receiver)
    print(f"receiver {receiver.agent.aliasName} started: {receiver.agent.Start()}, "
          f"sender {sender.agent.aliasName} started: {sender.agent.Start()}")
    print(f"sender joined: {sender.agent.Join(30.0)}, done: {sender.agent.isDone}, "
          f"sent: {len([n for n in sender.sent if n])}")
    deadline = threading.Event()
    for _ in range(3000):
        if len(receiver.labels) >= MESSAGES:
            break
        deadline.wait(0.01)
    print(f"receiver got {len(receiver.labels)} messages in order: "
          f"{receiver.labels == list(range(100, 100 + MESSAGES))}, on {sorted(receiver.threads)}")
    print(f"receiver stopped: {receiver.agent.Stop()}, joined: {receiver.agent.Join()}, "
          f"done: {receiver.agent.isDone}, cycles: {receiver.cycles > 0}")
    impl.CleanUp()


def main() -> None:
    report_platform()
    log_a_few_lines()
    run_user_tasks()


if __name__ == "__main__":
    main()
