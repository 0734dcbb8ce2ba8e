"""Reading the marked output of a user-task scenario."""


def parts(out):
    """The output before each mark since the mark before it, by mark name."""
    res, prev = {}, 0
    for name in [line[5:] for line in out.splitlines() if line.startswith("MARK-")]:
        at = out.index("MARK-" + name + "\n", prev)
        res[name] = out[prev:at]
        prev = at + len(name) + 6
    return res
