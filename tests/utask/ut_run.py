"""Running a user-task scenario in a fresh interpreter and reading its marked output."""

import textwrap


def run_in_fresh(snippet, prelude, body, timeout=90):
    """Runs `prelude` and `body` in a fresh interpreter; answers its output once it ended with "ok"."""
    res = snippet(prelude + textwrap.dedent(body) + '\nprint("ok\\n", end="", flush=True)\n', timeout=timeout)
    out = res.stdout + res.stderr
    assert res.returncode == 0 and res.stdout.rstrip().endswith("ok"), out
    return out


def parts(out):
    """The output before each mark since the mark before it, by mark name."""
    res, prev = {}, 0
    for name in [line[5:] for line in out.splitlines() if line.startswith("MARK-")]:
        at = out.index("MARK-" + name + "\n", prev)
        res[name] = out[prev:at]
        prev = at + len(name) + 6
    return res
