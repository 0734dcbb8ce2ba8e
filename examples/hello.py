"""The example application: written against the public front end `tarvik` alone.

It starts the framework, runs two tasks that exchange unicast and broadcast messages with payloads
on their own threads, then stops and joins the framework. It exits 0 when the run ended as intended.
"""

import sys
import threading

import tarvik

COUNT = 25
LABEL, CLUSTER = 1, 1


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


def main():
    print(f"tarvik {tarvik.GetTarvikVersion()}, runtime {tarvik.GetTarvikRteVersion()}, "
          f"Python {tarvik.GetPythonVersion()} on {tarvik.GetPlatform()}, {tarvik.GetAvailableCpuCoresCount()} cores")
    # Child processes need the process manager service, which this runtime does not have yet.
    tarvik.RtePolicyConfigure([tarvik.ERtePolicyID.eDisableSubSystemMultiProcessing])

    started = tarvik.StartTarvik()
    print(f"framework started: {started}")
    if not started:
        return 1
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
    stopped, ended = tarvik.StopTarvik(), tarvik.JoinTarvik()
    print(f"framework stopped: {stopped}, joined: {ended}, life cycle error-free: {tarvik.IsLcErrorFree()}")
    ok = joined and sent_ok and in_order and receiver.broadcast == [-1] and stopped and ended
    ok = ok and "MainThread" not in receiver.threads
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
