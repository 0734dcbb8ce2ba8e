"""A run belongs to the process that started it. A child forked (os.fork) while the framework runs
has none of the run's threads: there the run is foreign, the child answers as a process in which no
run exists, and it starts runs of its own, with a main task and messages, as often as it likes.
Neither the child's runs nor its exit touch what the parent owns: the parent's tasks go on, its
child processes run on with their result blocks, its log file and its TCP peer keep their lines,
and its own end is clean. The child may be forked from the main thread or from inside a task's
callback (whose thread is then the child's main thread), and child processes started under every
start method may start runs of their own too."""

import json
import textwrap

import pytest

from kitbase import marked_json, no_block_left_behind  # noqa: F401

PRELUDE = '''
import json, os, signal, socket, sys, threading, time
import tarvik
from kitbase import WAIT, own_blocks, wait_for
E = tarvik.EExecutionCmdID
ARGS = ["--suppress-start-preamble", "--disable-log-highlighting"]

class Cycling(tarvik.Task):
    """Logs and counts in every cycle; at its fifth cycle it calls `at5` when given."""
    def __init__(self, at5=None):
        cfg = tarvik.TaskConfig(); cfg.runPhaseFrequencyMS = 2
        super().__init__(taskConfig_=cfg)
        self.cycles, self.at5, self.answer = 0, at5, None
    def RunXTask(self):
        self.cycles += 1
        tarvik.LogInfo(f"parent cycle {self.cycles}")
        if self.cycles == 5 and self.at5 is not None:
            self.answer = self.at5()
        return E.CONTINUE

class Receiver(tarvik.Task):
    def __init__(self, want):
        cfg = tarvik.TaskConfig(); cfg.isExternalQueueEnabled = True; cfg.runPhaseFrequencyMS = 2
        super().__init__(taskConfig_=cfg)
        self.want, self.got = want, []
    def RunXTask(self):
        return E.STOP if len(self.got) >= self.want else E.CONTINUE
    def ProcessExternalMessage(self, xmsg_):
        self.got.append(xmsg_.msgPayload.GetParameter("n"))
        return E.CONTINUE

class Sender(tarvik.Task):
    def __init__(self, to, count):
        super().__init__()
        self.to, self.count = to, count
    def RunXTask(self):
        for n in range(self.count):
            self.SendMessage(self.to, 1, 1, tarvik.CreatePayload({"n": n}))
        return E.STOP

class Main(tarvik.MainTask):
    def RunXTask(self):
        return E.STOP

def own_run():
    """A run of the calling process: a main task, then 20 messages from a sender to a receiver.
    Answers what its steps answered."""
    started = tarvik.StartTarvik(ARGS)
    main = Main()
    r = Receiver(20)
    steps = [started, main.Start(), r.Start()]
    s = Sender(r.taskUID, 20)
    steps += [s.Start(), r.Join(WAIT) and s.Join(WAIT), r.got == list(range(20))]
    return steps + [tarvik.StopTarvik() and tarvik.JoinTarvik()]

def forked(child, ending="os._exit"):
    """Forks: the child prints what `child()` answers as JSON after "@@" and ends by `ending`; the
    parent answers the child's exit status, or "hung" for a child that has not ended after WAIT
    seconds (it is killed)."""
    pid = os.fork()
    if pid == 0:
        try:
            answer = child()
        except BaseException as e:
            answer = "raised " + repr(e)
        print("@@" + json.dumps(answer) + "\\n", end="", flush=True)
        if ending == "sys.exit":
            sys.exit(0)
        os._exit(0)
    deadline = time.monotonic() + WAIT
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return "hung"
        time.sleep(0.01)

def goes_on(tasks):
    """The parent's tasks keep cycling."""
    counts = [t.cycles for t in tasks]
    return wait_for(lambda: all(t.cycles > c + 5 for t, c in zip(tasks, counts)), "the parent's tasks stopped")

def in_a_task(fn):
    """Runs `fn` in the fifth cycle of a task of its own and answers what it answered."""
    t = Cycling(at5=fn)
    assert t.Start()
    wait_for(lambda: t.answer is not None, "the task never ran its call")
    assert t.Stop() and t.Join(WAIT)
    return t.answer
'''

# What a child's run, its exit or the parent's own run never prints.
FAILURE_MARKS = ("Internal fatal error", "Internal user error", "FAILED", "Life-cycle failure", "nanobind: leaked",
                 "Fatal Python error")


def run(snippet, body, timeout=240):
    res = snippet(PRELUDE + textwrap.dedent(body), timeout=timeout)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out[-6000:]
    assert not [m for m in FAILURE_MARKS if m in out], out[-6000:]
    return res


@pytest.mark.parametrize("where, runs, ending", [
    ("main thread", 2, "sys.exit"),
    ("main thread", 0, "sys.exit"),
    ("main thread", 0, "os._exit"),
    ("task callback", 2, "os._exit"),
    ("task callback", 0, "os._exit"),
])
def test_a_forked_child_answers_as_without_a_run_and_starts_its_own(snippet, where, runs, ending):
    res = run(snippet, f"""
    assert tarvik.StartTarvik(ARGS)
    assert Main().Start()          # the parent's run has had its main task
    tasks = [Cycling() for _ in range(3)]
    assert all(t.Start() for t in tasks)
    goes_on(tasks)
    def child():
        return [threading.current_thread() is threading.main_thread(), tarvik.IsTarvikAvailable(),
                tarvik.IsLcErrorFree(), tarvik.GetLcFailure() is None, tarvik.IsTaskRunning(tasks[0].taskUID),
                tarvik.GetCurRcTask() is None] + [own_run() for _ in range({runs})]
    fork = lambda: forked(child, {ending!r})
    status = fork() if {where!r} == "main thread" else in_a_task(fork)
    goes_on(tasks)
    print("parent:", status, tarvik.IsTarvikAvailable(), tarvik.StopTarvik() and tarvik.JoinTarvik(), flush=True)
    """)
    assert "parent: 0 True True" in res.stdout, res.stdout + res.stderr
    assert marked_json(res.stdout) == [True, False, True, True, False, True] + [[True] * 7] * runs, res.stdout


def test_the_child_of_a_failed_run_answers_as_without_a_run(snippet):
    # The parent's run has failed (its failure ends it, in time): the failure is the parent's.
    res = snippet(PRELUDE + textwrap.dedent("""
    class Failing(tarvik.Task):
        def RunXTask(self):
            tarvik.SetCurTaskFatalError("the parent's failure")
            return E.STOP
    assert tarvik.StartTarvik(ARGS)
    assert Failing().Start()
    wait_for(lambda: not tarvik.IsLcErrorFree(), "the parent's run never failed")
    status = forked(lambda: [tarvik.IsLcErrorFree(), tarvik.GetLcFailure() is None, own_run(),
                             tarvik.IsLcErrorFree()], "sys.exit")
    print("parent:", status, tarvik.IsLcErrorFree(), tarvik.StopTarvik(), tarvik.JoinTarvik(), flush=True)
    """), timeout=240)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and "parent: 0 False" in res.stdout and res.stdout.rstrip().endswith("False"), out
    assert not [m for m in ("Internal fatal error", "Internal user error", "nanobind: leaked") if m in out], out
    assert marked_json(res.stdout) == [True, True, [True] * 7, True], res.stdout


def test_the_child_of_a_parent_with_child_processes_leaves_them_and_their_blocks_alone(snippet):
    # The parent's children wait for a file, so that they still run, with their result blocks,
    # while the forked child starts a run of its own (with a process manager of its own) and ends.
    res = run(snippet, """
    import multiprocessing as mp
    import own_run_targets
    mp.set_start_method("fork")
    go = os.path.join(os.environ["TMPDIR"], "go")
    assert tarvik.StartTarvik(ARGS)
    kids = [tarvik.XProcess(own_run_targets.waits_for_file) for _ in range(2)]
    assert all(k._Start(go) for k in kids)
    wait_for(lambda: len(own_blocks()) == 2, "the children's blocks were never made")
    blocks = own_blocks()
    status = forked(lambda: own_run_targets.runs_of_its_own(1) + [own_run()], "sys.exit")
    print("after the child:", status, all(k._isRunning for k in kids), own_blocks() == blocks, flush=True)
    open(go, "w").close()
    print("joined:", [(k._Join(WAIT), k._isDone, k._xprocessExitCode) for k in kids], flush=True)
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    os.remove(go)
    print("blocks after the run:", own_blocks(), flush=True)
    """)
    assert "after the child: 0 True True" in res.stdout, res.stdout + res.stderr
    assert marked_json(res.stdout) == [False, [True, True, True, True], [True] * 7], res.stdout
    assert "joined: [(True, True, 0), (True, True, 0)]" in res.stdout, res.stdout + res.stderr
    assert "blocks after the run: set()" in res.stdout, res.stdout


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
@pytest.mark.parametrize("ending", ["sys.exit", "the end of its program"])
def test_a_forked_childs_exit_leaves_the_parents_child_processes_to_the_parent(snippet, method, ending):
    # The host's table of children, which the forked child inherits, still holds the parent's
    # children; the host's exit handler would join each at the child's exit and print the failed
    # join of another process's child. The child's exit is quiet, and the parent's children run on
    # to be joined by the parent with their results.
    res = run(snippet, f"""
    import multiprocessing as mp
    import own_run_targets
    mp.set_start_method({method!r})
    go = os.path.join(os.environ["TMPDIR"], "go")
    assert tarvik.StartTarvik(ARGS)
    kids = [tarvik.XProcess(own_run_targets.waits_for_file) for _ in range(2)]
    assert all(k._Start(go) for k in kids)
    pid = os.fork()
    if pid == 0:
        print("child", tarvik.IsTarvikAvailable(), flush=True)
        if {ending!r} == "sys.exit":
            sys.exit(0)
    else:
        _, status = os.waitpid(pid, 0)
        print("after the child:", os.waitstatus_to_exitcode(status), all(k._isRunning for k in kids), flush=True)
        open(go, "w").close()
        print("joined:", [(k._Join(WAIT), k._isDone, k._xprocessExitCode) for k in kids], flush=True)
        assert tarvik.StopTarvik() and tarvik.JoinTarvik()
        os.remove(go)
    """)
    out = res.stdout + res.stderr
    assert "child False" in res.stdout and "after the child: 0 True" in res.stdout, out
    assert "joined: [(True, True, 0), (True, True, 0)]" in res.stdout, out
    assert "can only join a child process" not in out and "Traceback" not in out, out


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_a_child_process_starts_runs_of_its_own_under_every_start_method(snippet, method):
    res = run(snippet, f"""
    import multiprocessing as mp
    import own_run_targets
    mp.set_start_method({method!r})
    assert tarvik.StartTarvik(ARGS)
    kid = tarvik.XProcess(own_run_targets.runs_of_its_own)
    assert kid._Start(2) and kid._Join(WAIT)
    print("@@" + json.dumps([kid._isDone, kid._xprocessSuppliedData]) + "\\n", end="", flush=True)
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    """)
    assert marked_json(res.stdout) == [True, [False, [True] * 4, [True] * 4]], res.stdout


def test_a_forked_child_leaves_the_parents_log_file_and_tcp_peer_alone(snippet):
    # The child logs before, in and after a run of its own (which writes to the same file, as the
    # frozen configuration asks): its lines reach an output, the parent's lines reach its file
    # once each and in order, and its TCP peer keeps getting them after the child's end.
    res = run(snippet, """
    import tempfile
    R = tarvik.ERtePolicyID
    path = os.path.join(os.environ["TMPDIR"], "app.log")
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    tarvik.RtePolicyConfigure([R.eEnableLogRDFileSink, R.eEnableLogRDTcpSink], fwrdFileSinkPath_=path,
                              fwrdTcpSinkPort_=port, fwrdTcpSinkLineEnding_=tarvik.ELineEnding.LF)
    assert tarvik.StartTarvik(ARGS)
    peer_lines = []
    def peer():
        while True:
            try:
                conn = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                time.sleep(0.02)
        for line in conn.makefile("r", errors="replace"):
            peer_lines.append(line)
    threading.Thread(target=peer, daemon=True).start()
    task = Cycling()
    assert task.Start()
    wait_for(lambda: any("parent cycle" in l for l in peer_lines), "the TCP peer got no line")
    def child():
        tarvik.LogInfo("child before its run")
        class Logs(tarvik.Task):
            def RunXTask(self):
                tarvik.LogInfo("child in its run")
                return E.STOP
        started = tarvik.StartTarvik(ARGS)
        t = Logs()
        steps = [started, t.Start(), t.Join(WAIT), tarvik.StopTarvik() and tarvik.JoinTarvik()]
        tarvik.LogInfo("child after its run")
        return steps
    status = forked(child, "sys.exit")
    seen = len(peer_lines)
    goes_on([task])
    wait_for(lambda: len(peer_lines) > seen + 5, "the TCP peer got no line after the child's end")
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    with open(path) as f:
        text = f.read()
    cycles = [int(l.rsplit(" ", 1)[1]) for l in text.splitlines() if "parent cycle" in l]
    print("file:", status, cycles == list(range(1, len(cycles) + 1)), cycles[-1] >= task.cycles - 1,
          text.count("child in its run"), flush=True)
    """)
    assert marked_json(res.stdout) == [True] * 4, res.stdout
    assert "file: 0 True True 1" in res.stdout, res.stdout + res.stderr
    for line in ("child before its run", "child in its run", "child after its run"):
        assert line in res.stdout, res.stdout


def test_a_parents_task_asked_in_the_child_answers_at_once(snippet):
    # The parent's task has no thread in the child: a join without a time-out ends at once, a stop
    # and a start of a new task are refused, as without a run.
    res = run(snippet, """
    assert tarvik.StartTarvik(ARGS)
    task = Cycling()
    assert task.Start()
    goes_on([task])
    def child():
        t0 = time.monotonic()
        return [task.Join(), task.Stop(), Cycling().Start(), time.monotonic() - t0 < WAIT / 2]
    status = forked(child, "os._exit")
    print("parent:", status, tarvik.IsTaskRunning(task.taskUID), tarvik.StopTarvik() and tarvik.JoinTarvik(), flush=True)
    """)
    assert "parent: 0 True True" in res.stdout, res.stdout + res.stderr
    assert marked_json(res.stdout) == [True, False, False, True], res.stdout


def test_a_child_whose_forking_task_ends_after_a_run_of_its_own_ends_normally(snippet):
    # Forked from a task's callback, the child's only thread is that task's: once its own run has
    # ended, the callback answers STOP and the thread ends, which ends the process without the
    # interpreter's finalisation. Nothing of the runtime may then need the interpreter.
    res = run(snippet, """
    class Forker(tarvik.Task):
        def __init__(self):
            super().__init__()
            self.pid = None
        def RunXTask(self):
            pid = os.fork()
            if pid == 0:
                print("@@" + json.dumps(own_run()) + "\\n", end="", flush=True)
                return E.STOP
            self.pid = pid
            return E.STOP
    assert tarvik.StartTarvik(ARGS)
    forker = Forker()
    assert forker.Start() and forker.Join(WAIT) and forker.pid
    deadline = time.monotonic() + WAIT
    while not (ended := os.waitpid(forker.pid, os.WNOHANG))[0]:
        assert time.monotonic() < deadline, "the child hangs"
        time.sleep(0.01)
    print("child status:", os.waitstatus_to_exitcode(ended[1]), flush=True)
    assert tarvik.StopTarvik() and tarvik.JoinTarvik()
    """)
    assert "child status: 0" in res.stdout, res.stdout + res.stderr
    assert marked_json(res.stdout) == [True] * 7, res.stdout
