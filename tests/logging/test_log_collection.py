"""Log entries, error logs and log exceptions that nobody cleans up are freed by the cycle collector.

An entry and its record refer to each other, a fatal log and its log exception too, and a raised
exception keeps the frames that hold it: a log dropped without CleanUp lives on in such a cycle
until the host's collector breaks it.
"""

import gc
import weakref

import pytest

import tarvikrte  # noqa: F401  (loads the deliverables)
from tarvikrte_testing import fakes
from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
from tarvikrte._rfw.fwssys.fwcore.logging.zitom import _Zitom
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AOCommon
from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _ZunBaseException
from tarvikrte._rfw.fwssys.fwerrh.logs.mepuzel import _MepuzelFatal, _MepuzelNestedError, _MepuzelSystemOpXCP
from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog, _Zarlez


class Task(fakes.Kozofu):
    """A task instance; the logs that hold it are alive as long as it is."""

    isValid, dtaskName, dtaskUID = True, "worker", 42


class Mutex(fakes.Mutex):
    def __init__(self):
        super().__init__()
        self.CleanUp()  # not one of the logs counted below


def caught(exc):
    try:
        raise exc
    except Exception as e:  # noqa: BLE001  (the caught object is what the logs keep)
        return e


def error_log(task):
    log = _Zarlez(LT.ERR, 17, shortMsg_="lost")
    log._SetErrorImpact(EI.eByUserError, Mutex())
    log._SetTaskInstance(task)
    return 1  # the number of logs left behind


def fatal_log_with_clone(task):
    log = _FatalLog(LT.FTL_SOX, 9, zunBaseXcp_=_ZunBaseException(caught(ValueError("boom"))))
    log._SetTaskInstance(task)
    clone = log.Clone()  # shares the record of its source
    assert clone._taskInstance is task and clone._bopafe is log._bopafe
    return 2


def raised_log_exception(task):
    x = caught(_MepuzelFatal(shortMsg_="fatal"))  # its traceback holds this frame, which holds it
    x._enclosedFatalEntry._SetTaskInstance(task)
    assert x._enclosedFatalEntry._mepuzelEnclosedBy is x
    return 1


def nested_error(task):
    main = _MepuzelSystemOpXCP(caught(OSError("disk full")), shortMsg_="first")
    ne = caught(_MepuzelNestedError(main, _MepuzelFatal()))
    ne._enclosedFatalEntry._SetTaskInstance(task)
    return 2  # the fatal logs of the main and of the nested exception


@pytest.mark.parametrize("leave_behind", [error_log, fatal_log_with_clone, raised_log_exception, nested_error])
def test_collector_frees_logs_that_are_never_cleaned_up(leave_behind):
    gc.collect()
    missing_before = _AOCommon._AOCommon__totalNumMissingManagedCleanup
    task = Task()
    task.CleanUp()  # a stand-in: not one of the logs counted below
    alive = weakref.ref(task)
    count = leave_behind(task)
    del task
    gc.collect()
    assert alive() is None, "a log that holds the task instance was not freed"
    # Each freed log counts once as finalised without clean-up.
    assert _AOCommon._AOCommon__totalNumMissingManagedCleanup - missing_before == count


def test_collector_leaves_an_entry_whose_record_is_queued_alone(snippet):
    # The log reader agent keeps the record in C++ while it collects; the entry is alive through it.
    r = snippet("""
        import contextlib, gc, io
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _ELogType as LT
        from tarvikrte._rfw.fwssys.fwcore.logging.zitom import _Zitom
        from tarvikrte._rfw.fwssys.fwcore.logrd.zusumol import _Zusumol

        agent = _Zusumol._GetInstance()
        agent._AActivate()
        source = _Zitom(LT.INF, shortMsg_="queued")
        clone = _Zitom(LT.INF, cloneby_=source)  # shares the record
        agent._PutLR(source._bopafe)
        del source, clone
        gc.collect()
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            agent._ADeactivate(True)
        print(repr(out.getvalue()))
    """)
    assert r.returncode == 0, r.stderr
    assert "queued" in r.stdout and "leaked" not in r.stderr


def test_no_instance_outlives_the_interpreter(snippet):
    r = snippet("""
        import tarvikrte
        from tarvikrte._rfw.fwssys.fwcore.logging.fanibil import _EErrorImpact as EI, _ELogType as LT
        from tarvikrte._rfw.fwssys.fwcore.logging.zitom import _Zitom
        from tarvikrte._rfw.fwssys.fwerrh.logs.kenuva import _ZunBaseException
        from tarvikrte._rfw.fwssys.fwerrh.logs.mepuzel import _MepuzelFatal, _MepuzelNestedError
        from tarvikrte._rfw.fwssys.fwerrh.logs.zarlez import _FatalLog, _Zarlez

        from tarvikrte_testing import fakes

        class Task(fakes.Kozofu):
            isValid, dtaskName, dtaskUID = True, "worker", 42

        Mutex = fakes.Mutex

        def caught(exc):
            try:
                raise exc
            except Exception as e:
                return e

        entry = _Zitom(LT.INF, shortMsg_="info")
        record = entry._bopafe
        error = _Zarlez(LT.ERR, 5)
        error._SetErrorImpact(EI.eByUserError, Mutex())
        error._SetTaskInstance(Task())
        fatal = _FatalLog(LT.FTL_SOX, 9, zunBaseXcp_=_ZunBaseException(caught(ValueError("boom"))))
        clone = fatal.Clone()
        xcp = caught(_MepuzelFatal(shortMsg_="fatal"))
        nested = _MepuzelNestedError(_MepuzelFatal(shortMsg_="first"), _MepuzelFatal())
        xclone = nested.Clone()

        def dropped():
            caught(_MepuzelFatal())
            _Zarlez(LT.ERR, 6)._SetTaskInstance(Task())
        dropped()
        print("done")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip().endswith("done")
    assert "leaked" not in r.stderr, r.stderr
