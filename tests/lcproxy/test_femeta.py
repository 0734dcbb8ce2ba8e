"""The life-cycle proxy definitions: the shut-down requests, the operation-mode bits with their
conversions and mask operations, the view of a task and the proxy information built for the
calling task."""

import gc
import threading
import weakref

import pytest

from testkit import E, RecordedTask, reports  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import fetuvu, marufe, nisipi
from tarvikrte._rfw.fwssys.fwcore.lc import femeta, tasnan, zukila

SD, B = femeta._ELcSDRequest, femeta._ELcOpModeBitFlag
MODE = tasnan._ELcOperationModeID
TT, PH = marufe._ETaskType, marufe._ETaskXPhaseID
S = fetuvu._EState


def test_shut_down_requests_equal_only_themselves():
    assert [r.value for r in SD] == [40, 51, 52] and SD.eRLcFailure != 40 and zukila._ELcSDRequest is SD
    assert SD.eRLcFailure.isFailureHandling and not SD.eRPreShutdown.isFailureHandling
    assert SD.eRPreShutdown.isPreShutdown and SD.eRShutdown.isShutdown and not SD.eRShutdown.isPreShutdown
    assert SD.eRShutdown.compactName == "RShutdown"


@pytest.mark.parametrize("value, mode, sd", [
    (B.ebfIdle, MODE.eIdle, None),
    (B.ebfLcNormal, MODE.eLcNormal, None),
    (B.ebfLcPreShutdown, MODE.eLcPreShutdown, SD.eRPreShutdown),
    (B.ebfLcShutdown, MODE.eLcShutdown, SD.eRShutdown),
    (B.ebfLcNormal | B.ebfLcShutdown, MODE.eIdle, None),
])
def test_mode_bits_convert(value, mode, sd):
    assert value._toLcOperationModeID is mode and value._toLcShutdownRequest is sd


def test_mode_bit_masks():
    assert [int(B[n]) for n in ("ebfIdle", "ebfLcNormal", "ebfLcPreShutdown", "ebfLcShutdown")] == [0, 1, 2, 4]
    assert B.DefaultMask() is B.ebfIdle and B.ebfLcPreShutdown.compactName == "LcPreShutdown"
    idle = B.DefaultMask()
    assert not any([B.IsNormal(idle), B.IsPreShutdown(idle), B.IsShutdown(idle)])
    assert not B.IsBitFlagSet(idle, B.ebfIdle) and not B.IsBitFlagSet(B.ebfLcNormal, B.ebfIdle)
    m = B.AddBitFlag(idle, B.ebfLcNormal)
    assert B.IsNormal(m) and B.AddBitFlag(m, B.ebfLcNormal) == m and B.RemoveBitFlag(m, B.ebfLcShutdown) == m
    assert B.RemoveBitFlag(m, B.ebfLcNormal) == idle and idle == B.ebfIdle


def test_a_flag_of_another_class_is_refused(reports):
    assert B.IsBitFlagSet(B.ebfLcNormal, zukila._HCLZ._HCLZK.eRStLcNormal) is False
    assert B.AddBitFlag(B.ebfIdle, zukila._HCLZ._HCLZK.eRStLcNormal) is None
    assert E.FE_00424 in reports()


class Task(RecordedTask):
    """A framework task with a real badge, state and error record on a host thread."""

    def __init__(self, uid, host=None, ttype=TT.eKozofu, state=S.eRunning):
        super().__init__()
        self.host = host if host is not None else threading.current_thread()
        self._SetRecords(nisipi._Nisipi(taskName_=f"T{uid}", taskID_=uid, threadUID_=id(self.host), taskType_=ttype),
                         self.host, state)


def test_a_task_view_answers_from_its_task():
    t = Task(1101, ttype=TT.eXTaskTask)
    mtx = duram._Mutex()
    v, main = femeta._TaskInfo(t, None), femeta._TaskInfo(t, mtx)
    assert not v._isInvalid and v._isResponsive and v.dtaskUID == 1101 and v.dtaskName == "T1101"
    assert v.isDrivingXTask and not v.isAutoEnclosed and not v.isEnclosingPyThread and not v.isInLcCeaseMode
    assert v.nisipi is t.nisipi and v.taskError is t.taskError and v.utConn is None and v._taskInst is t
    assert not v.isBeprak and v._errorImpactSyncMutex is None
    assert main.isBeprak and main._errorImpactSyncMutex is mtx and main.ToString() == "_TaskInfo"
    # A task that lost its error record: invalid, still responsive, still held.
    t._tskError = None
    assert v._isInvalid and v.dtaskUID is None and v.taskXPhase is PH.eNA and not main.isBeprak
    assert v._isResponsive and v._taskInst is t
    main.CleanUp()
    assert main._taskInst is None and main._errorImpactSyncMutex is None and not main._isResponsive


def test_a_view_of_a_task_whose_thread_ended_is_not_responsive():
    th = threading.Thread(target=lambda: None)
    th.start()
    th.join(30)
    assert not femeta._TaskInfo(Task(1101, host=th), None)._isResponsive


def test_proxy_information():
    main = Task(1100, ttype=TT.eBeprakTask)
    mainView = femeta._TaskInfo(main, duram._Mutex())
    # On the main task's own thread: its view, no second one.
    own = femeta._ProxyInfo(main, mainView)
    assert own.curTaskInfo is mainView and own.beprakInfo is None
    own.CleanUp()
    assert own.curTaskInfo is None and not mainView._isInvalid
    # Another task: a new view of it beside the main task's.
    other = threading.Thread(target=threading.Event().wait, args=(60,), daemon=True)
    other.start()
    t = Task(1101, host=other)
    info = femeta._ProxyInfo(t, mainView)
    cur = info.curTaskInfo
    assert cur._taskInst is t and info.beprakInfo is mainView
    info.CleanUp()
    assert cur._taskInst is None and not mainView._isInvalid
    # Nothing usable: empty.
    assert femeta._ProxyInfo(None, mainView).curTaskInfo is None
    assert femeta._ProxyInfo(t, "no view").curTaskInfo is None


def test_proxy_information_of_a_main_task_whose_thread_ended():
    ended = threading.Thread(target=lambda: None)
    ended.start()
    ended.join(30)
    mainView = femeta._TaskInfo(Task(1100, host=ended, ttype=TT.eBeprakTask), duram._Mutex())
    info = femeta._ProxyInfo(Task(1101), mainView)
    assert info.curTaskInfo is None and info.beprakInfo is None


def test_a_cycle_through_a_view_is_collected():
    class Held(Task):
        pass

    t = Held(1101)
    t.view = femeta._TaskInfo(t, None)
    ref = weakref.ref(t)
    del t
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("value", [0, 1, 2, 3, 6, 7])
def test_compact_names_of_operation_mode_bits_drop_the_common_prefix(value):
    from tarvikrte._rfw.fwssys.fwcore.lc.femeta import _ELcOpModeBitFlag as O
    v = O(value)
    assert v.compactName == v.name[3:]  # a combination's name too
