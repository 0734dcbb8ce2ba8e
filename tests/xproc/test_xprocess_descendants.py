"""Which of a child's own processes end with it, as the guide says: a daemonic helper that the child
starts with the host's `multiprocessing` is ended by the host when the child's target returns or
raises (the child's exit runs the host's exit handling); when the framework terminates the child,
nothing more runs in it and the helper runs on, unless the target installed a SIGTERM handler of
its own that ends the helper first (the framework keeps it). Every start method, each in an
interpreter of its own; a helper that runs on is killed by the test once it was seen."""

import textwrap

import pytest

from xp_helpers import no_block_left_behind  # noqa: F401
from kitbase import marked_json

BODY = """
import json, multiprocessing as mp, os, signal, tempfile, time
import tarvik
from xp_helpers import is_running, starts_a_helper

mp.set_start_method(METHOD)
tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
out = {}
for how in ("returns", "raises", "terminated", "terminated, with its own handler"):
    folder = tempfile.mkdtemp()
    pid_file = os.path.join(folder, "helper")
    child = tarvik.XProcess(starts_a_helper)
    assert child._Start(pid_file, how)
    while not (os.path.exists(pid_file) and open(pid_file).read().endswith("\\n")):
        time.sleep(0.01)
    helper = int(open(pid_file).read())
    if how.startswith("terminated"):
        assert child._Terminate()
    else:
        assert child._Join(60.0)
    # the host ends a daemonic helper when the child ends by itself (before the child's own end)
    out[how] = [child._xprocessExitCode, is_running(helper)]
    if is_running(helper):
        os.kill(helper, signal.SIGKILL)
    os.unlink(pid_file)
    os.rmdir(folder)
tarvik.StopTarvik()
print("@@" + json.dumps(out), flush=True)
print("joined", tarvik.JoinTarvik(), flush=True)
"""


@pytest.mark.timeout(240)
@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_a_childs_daemonic_helper_ends_with_the_child_as_the_guide_says(snippet, method):
    res = snippet(f"METHOD = {method!r}\n" + textwrap.dedent(BODY), timeout=180)
    out = res.stdout + res.stderr
    assert res.returncode == 0, out
    assert marked_json(res.stdout) == {"returns": [0, False], "raises": [55, False], "terminated": [-15, True],
                                       "terminated, with its own handler": [-15, False]}, out
    assert "joined True" in res.stdout, out
    assert "Traceback" not in out and "leaked" not in out, out
