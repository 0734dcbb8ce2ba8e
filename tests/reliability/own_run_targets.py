"""What the child processes of the forked-run cases run (a child process's target is a function at
the top level of a module it can import)."""

import os
import time


def waits_for_file(path):
    """Runs until the file `path` exists; answers 0."""
    while not os.path.exists(path):
        time.sleep(0.01)
    return 0


def runs_of_its_own(count):
    """Starts `count` framework runs one after another, each with a task that runs once; answers
    whether a framework was available before the first, then (start, task start, task join, join)
    of each run."""
    import tarvik

    class Once(tarvik.Task):
        def RunXTask(self):
            return tarvik.EExecutionCmdID.STOP

    answers = [tarvik.IsTarvikAvailable()]
    for _ in range(count):
        started = tarvik.StartTarvik(["--suppress-start-preamble", "--disable-log-highlighting"])
        task = Once()
        answers.append([started, task.Start(), task.Join(20.0), tarvik.StopTarvik() and tarvik.JoinTarvik()])
    return answers
