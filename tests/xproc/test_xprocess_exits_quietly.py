"""A child's exit prints nothing of its own: a child started fresh (spawn) finalises its interpreter
at its end, and what the host still holds then (its process object, with the child's entry and its
data-exchange record) must be gone by the time the binding library looks for objects left alive,
or it prints its leak report, without a final line end, into the parent's output. Every start
method, every way a child's run ends: a result, an exception, the host's exit request, a Ctrl-C
reaching the child, a terminate, a kill, and then the parent's own end. Each start method runs in
an interpreter of its own (the start method is fixed per process)."""

import textwrap

import pytest

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import marked_json

# The application as the guide writes one: its children's targets at the top level of its main
# module, which a child started fresh imports again (as `__mp_main__`) to find them. (Where a child
# holds the host's process object past its finalisation depends on which modules it imported: the
# main module's targets are the case that showed it.)
APP = """
import json, multiprocessing as mp, os, signal, sys, tempfile, time
import tarvik


def adds(x_, y_):
    return x_ + y_


def raises(msg_):
    raise ValueError(msg_)


def exits(code_):
    sys.exit(code_)


def interrupted():
    os.kill(os.getpid(), signal.SIGINT)   # a Ctrl-C reaching the child while it sleeps
    time.sleep(60)


def sleeps(ready_, ignore_sigterm_):
    if ignore_sigterm_:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    open(ready_, "w").close()
    time.sleep(60)


if __name__ == "__main__":
    mp.set_start_method(sys.argv[1])
    tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
    out = {}
    for name, fn, args in [("result", adds, (3, 4)), ("exception", raises, ("bad",)), ("exit request", exits, (3,)),
                           ("ctrl-c", interrupted, ())]:
        child = tarvik.XProcess(fn)
        assert child._Start(*args) and child._Join(60.0)
        out[name] = child._xprocessExitCode
        out["data"] = out.get("data", child._xprocessSuppliedData)
    folder = tempfile.mkdtemp()
    for name, ignore in (("terminate", False), ("kill", True)):
        ready = os.path.join(folder, name)
        child = tarvik.XProcess(sleeps)
        assert child._Start(ready, ignore)
        while not os.path.exists(ready):
            time.sleep(0.01)
        os.unlink(ready)
        child._Terminate()
        out[name] = child._xprocessExitCode
    os.rmdir(folder)
    tarvik.StopTarvik()
    print("@@" + json.dumps(out), flush=True)
    print("joined", tarvik.JoinTarvik(), flush=True)
"""


@pytest.mark.timeout(300)
@pytest.mark.parametrize("method", ["spawn", "fork", "forkserver"])
def test_no_exit_of_a_child_prints_a_leak_report(snippet, tmp_path, method):
    app = tmp_path / "app.py"
    app.write_text(textwrap.dedent(APP))
    # run as a script (its main module has a file a child can import again)
    res = snippet(f"import runpy, sys\nsys.argv = [{str(app)!r}, {method!r}]\n"
                  f"runpy.run_path({str(app)!r}, run_name='__main__')\n", timeout=240)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    # the outcome of each child as its way of ending gives it
    assert marked_json(res.stdout) == {"result": 0, "data": 7, "exception": 55, "exit request": 54, "ctrl-c": 55,
                                       "terminate": -15, "kill": -9}, out
    assert "joined True" in res.stdout, out
    assert "nanobind" not in out and "leaked" not in out, out
    assert "Traceback" not in out, out


def test_called_in_place_the_entry_leaves_its_process_alone(snippet):
    # Only in a child that the host's facility started for it does the entry take the host process
    # object's references back and give SIGTERM its default: called in place (here without a
    # record, which ends its run at once), it changes neither in the process it runs in.
    res = snippet("""
        import multiprocessing as mp, signal
        from xp_helpers import Target, adds
        handler = lambda *_: None
        signal.signal(signal.SIGTERM, handler)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
        proc = mp.Process(target=Target(adds), args=(None,))
        try:
            proc._target(*proc._args)
        except SystemExit as e:
            assert e.code == 43, e.code
        assert proc._target is not None and proc._args == (None,)
        assert signal.getsignal(signal.SIGTERM) is handler
        assert signal.SIGTERM in signal.pthread_sigmask(signal.SIG_BLOCK, set())
        print("ok", flush=True)
    """)
    assert res.returncode == 0 and "ok" in res.stdout, res.stdout + res.stderr
