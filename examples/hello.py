"""The example application: written against the public front end `tarvik` alone.

It runs the framework twice in the same process. The first run starts the framework, runs two tasks
that exchange unicast and broadcast messages with payloads on their own threads, starts two child
processes, one that returns a result and one that raises (its exception comes back to the parent),
joins them, then stops and joins the framework: it ends error-free. The second run sets the policies again, starts the
framework anew and lets a task report a fatal error, which ends that run as failed: the framework
prints its result in red, and the application reads the failure through the front end. The example
exits 0 when both runs ended as intended.
"""

import sys
import threading

import tarvik

COUNT = 25
LABEL, CLUSTER = 1, 1
FATAL_TEXT, FATAL_CODE = "the sensor task lost its sensor", 4711
POLICIES = [tarvik.ERtePolicyID.eEnableAutoStop]


def square(x_):
    """A child process's work: its result goes back to the parent."""
    return x_ * x_


def calibrate(x_):
    """A child process that fails: its exception goes back to the parent."""
    raise ValueError(f"no calibration for {x_}")


class Receiver(tarvik.Task):
    """Collects what reaches it until it has every unicast message and the broadcast."""

    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.isExternalQueueEnabled = True
        cfg.runPhaseFrequencyMS = 5
        super().__init__(taskConfig_=cfg)
        self.unicast, self.broadcast, self.threads = [], [], set()

    def RunXTask(self):
        done = len(self.unicast) >= COUNT and self.broadcast
        return tarvik.EExecutionCmdID.STOP if done else tarvik.EExecutionCmdID.CONTINUE

    def ProcessExternalMessage(self, xmsg_):
        self.threads.add(threading.current_thread().name)
        n = xmsg_.msgPayload.GetParameter("n")
        (self.broadcast if xmsg_.msgHeader.isBroadcastMessage else self.unicast).append(n)
        return tarvik.EExecutionCmdID.CONTINUE


class Sender(tarvik.Task):
    """Sends one numbered message a cycle to the receiver, then one broadcast to every task."""

    def __init__(self, receiver_):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 2
        super().__init__(taskConfig_=cfg)
        self.receiver, self.sent = receiver_, []

    def RunXTask(self):
        n = len(self.sent)
        if n < COUNT:
            self.sent.append(tarvik.SendMessage(self.receiver, LABEL, CLUSTER, tarvik.CreatePayload({"n": n})))
            return tarvik.EExecutionCmdID.CONTINUE
        self.sent.append(tarvik.BroadcastMessage(LABEL, CLUSTER, tarvik.CreatePayload({"n": -1})))
        return tarvik.EExecutionCmdID.STOP


class Sensor(tarvik.Task):
    """Reads its sensor a few cycles, then finds it gone: an error the application cannot go on
    from, so it reports a fatal error, which fails the whole run."""

    def __init__(self):
        cfg = tarvik.TaskConfig()
        cfg.runPhaseFrequencyMS = 2
        super().__init__(taskConfig_=cfg)
        self.cycles = 0

    def RunXTask(self):
        self.cycles += 1
        if self.cycles == 3:
            tarvik.SetCurTaskFatalErrorEC(FATAL_TEXT, FATAL_CODE)
        return tarvik.EExecutionCmdID.CONTINUE


def first_run():
    """Two tasks message each other; the run ends error-free."""
    tarvik.RtePolicyConfigure(POLICIES)
    started = tarvik.StartTarvik()
    print(f"framework started: {started}")
    if not started:
        return False
    receiver = Receiver()
    rstart = receiver.Start()
    sender = Sender(receiver.taskUID)
    sstart = sender.Start()
    print(f"receiver started: {rstart}, sender started: {sstart}")
    joined = sender.Join(30000) and receiver.Join(30000)
    sent_ok = len(sender.sent) == COUNT + 1 and all(uid > 0 for uid in sender.sent)
    in_order = receiver.unicast == list(range(COUNT))
    print(f"tasks joined: {joined}, sent: {len(sender.sent)} accepted: {sent_ok}")
    print(f"receiver got {len(receiver.unicast)} messages in order: {in_order}, "
          f"broadcast: {receiver.broadcast == [-1]}, on {sorted(receiver.threads)}")
    children = run_children()
    stopped, ended = tarvik.StopTarvik(), tarvik.JoinTarvik()
    error_free = tarvik.IsLcErrorFree()
    print(f"framework stopped: {stopped}, joined: {ended}, life cycle error-free: {error_free}")
    ok = joined and sent_ok and in_order and receiver.broadcast == [-1] and children
    return ok and stopped and ended and error_free and "MainThread" not in receiver.threads


def run_children():
    """One child returns its result, the other raises; the run goes on either way."""
    worker, failing = tarvik.XProcess(square, "square"), tarvik.XProcess(calibrate, "calibrate")
    print("child 'calibrate' raises on purpose: the red line about its failure below is part of the example")
    print(f"children started: {worker._Start(7)}, {failing._Start(3)}")
    # Each child is joined by its own handle: the framework's process manager drops a child from
    # its table soon after the child has ended, so a join of every tracked child may find fewer.
    joined = [child._Join(60.0) for child in (worker, failing)]
    print(f"children joined: {joined}")
    result = worker._xprocessSuppliedData
    print(f"child 'square' done: {worker._isDone}, exit code {worker._xprocessExitCode}, result {result}")
    xcp = failing._xprocessException
    print(f"child 'calibrate' failed: {failing._isFailed}, exit code {failing._xprocessExitCode}, "
          f"exception: {type(xcp).__name__}")
    if not isinstance(xcp, tarvik.IPTException):
        return False
    print(f"  message: {xcp.message}")
    print(f"  code {xcp.code}, reason: {xcp.reason!r}")
    return (all(joined) and worker._isDone and result == 49 and failing._isFailed
            and isinstance(xcp.reason, ValueError) and tarvik.IsLcErrorFree())


def second_run():
    """A task's fatal error ends the run as failed; the application reads the failure."""
    print(f"second run: failure before the start: {tarvik.GetLcFailure()}")
    tarvik.RtePolicyConfigure(POLICIES)
    started = tarvik.StartTarvik()
    print(f"framework started again: {started}")
    if not started:
        return False
    sensor = Sensor()
    print("the sensor task now reports a fatal error on purpose: the red result block marked FAILED that "
          "follows is the example's demonstration of a failed run, not a fault")
    print(f"sensor started: {sensor.Start()}")
    # The fatal error ends the task at once and shuts the framework down; the join answers whether
    # the run was error-free.
    sensor.Join(30000)
    stopped, ended = tarvik.StopTarvik(), tarvik.JoinTarvik()
    error_free = tarvik.IsLcErrorFree()
    print(f"framework stopped: {stopped}, joined error-free: {ended}, life cycle error-free: {error_free}")
    failure = tarvik.GetLcFailure()
    if not isinstance(failure, tarvik.ILcFailure):
        print(f"no life-cycle failure: {failure!r}")
        return False
    print(f"life-cycle failure: {failure.errorMessage!r}, error code {failure.errorCode}")
    return (not ended and not error_free and failure.errorMessage == FATAL_TEXT
            and failure.errorCode == FATAL_CODE and not tarvik.IsTarvikAvailable())


def main():
    print(f"tarvik {tarvik.GetTarvikVersion()}, runtime {tarvik.GetTarvikRteVersion()}, "
          f"Python {tarvik.GetPythonVersion()} on {tarvik.GetPlatform()}, {tarvik.GetAvailableCpuCoresCount()} cores")
    first = first_run()
    print(f"first run ended as intended (error-free): {first}")
    second = second_run()
    print(f"second run ended as intended (failed by the task's fatal error): {second}")
    return 0 if first and second else 1


if __name__ == "__main__":
    sys.exit(main())
