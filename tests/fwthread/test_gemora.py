"""The task profile: construction tests, the driving setters with the runnable check, the queues
the runnable needs, the argument setters, validation through the handler list, freezing and
clean-up."""

import threading

import pytest

from fw_helpers import E, Agent, Conn, TaskConfig, reports  # noqa: F401  (fixture)
from testkit import framework_warnings_shown  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import gemora
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora import _KozofuProfile as P
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ERblType as RT, _ETaskResFlag as RS, _ETaskRightFlag as RF
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile

VS = _AbsFwProfile._EValidationStatus


_CALLBACKS = {"run": "_RunExecutable", "intq": "_ProcessInternalQueue", "extq": "_ProcessExternalQueue",
              "auto": "_ProcessExternalMsg"}


def Rbl(rtype=RT.eUserRbl, run=True, intq=False, extq=False, auto=False, agent=None):
    """A runnable providing the callbacks asked for (each answers continue); `rtype` None: a
    runnable that has no type (construction skipped)."""
    if rtype is None:
        return resagul._AbsRunnable(doSkipSetup_=True)
    names = [n for n, on in (("run", run), ("intq", intq), ("extq", extq), ("auto", auto)) if on]
    cls = type("Rbl_" + "_".join(names), (resagul._AbsRunnable,),
               {_CALLBACKS[n]: (lambda self, *a, **k: True) for n in names})
    return cls(rblType_=rtype, utaskConn_=None if agent is None else Conn(agent))


def xrbl(sync=False, **kw):
    cfg = {k: kw.pop(k) for k in list(kw) if k.startswith("isExternalQueue")}
    return Rbl(RT.eXTaskRbl, agent=Agent(config=TaskConfig(isSyncTask=sync, **cfg)), **kw)


def fresh():
    """A profile in status eNone: the constructor's tests passed, validation applied nothing."""
    p = P(rbl_=Rbl(), tpAttrs_={P._ATTR_KEY_TIMER: 1, P._ATTR_KEY_TIMER_PROFILE: 2})
    assert p.profileStatus == VS.eNone
    return p


# ---------------------------------------------------------------------------------------------
# Loading and construction
# ---------------------------------------------------------------------------------------------

def test_keys_and_timer_types():
    own = [P._ATTR_KEY_TIMER, P._ATTR_KEY_RUNNABLE, P._KozofuProfile__ATTR_KEY_EXT_QUEUE,
           P._KozofuProfile__ATTR_KEY_INT_QUEUE, P._ATTR_KEY_TIMER_PROFILE, P._ATTR_KEY_RESOURCES_MASK,
           P._ATTR_KEY_EXTERNAL_QUEUE_SIZE, P._ATTR_KEY_DELAYED_START_TIME_SPAN, P._ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE,
           P._KozofuProfile__ATTR_KEY_TIMER_RESOURCE]
    base = [P._ATTR_KEY_ARGS, P._ATTR_KEY_KWARGS, P._KozofuProfile__ATTR_KEY_TASK_ID, P._ATTR_KEY_TASK_NAME,
            P._ATTR_KEY_TASK_RIGHTS, P._ATTR_KEY_ENCLOSED_PYTHREAD, P._ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD]
    assert len(set(own + base)) == 17 and P._ATTR_KEY_ARGS == _AbsFwProfile._ATTR_KEY_ARGS
    assert gemora._Nelamu is object and gemora._NelamuProfile is object  # timers are off


def test_without_the_timer_module_a_stored_timer_has_no_timer_profile():
    class Timer:
        timerProfile = "not asked"

    p = P(rbl_=Rbl())
    timer = Timer()
    p.profileAttributes[P._ATTR_KEY_TIMER] = timer  # no operation stores one: only by hand
    assert p.timerResource is timer and p.timerProfile is None


def test_no_runnable(reports):
    p = P()
    assert p.profileStatus == VS.eInvalid and reports() == [E.FE_00290]
    assert (p.runnable, p.dtaskName, p.args, p.internalQueue, p.timerProfile) == (None,) * 5
    assert p.delayedStartTimeSpanMS == 0 and not p.isEnclosingPyThread and not p.isEnclosingStartupThread


@pytest.mark.parametrize(
    "kw, code",
    [
        (dict(rbl_="user", tpAttrs_={"runnable": "user"}), E.FE_00289),
        (dict(rbl_="untyped"), E.FE_00291),
        (dict(tpAttrs_={"runnable": "no runnable"}), E.FE_00103),
        (dict(rbl_="user", tpAttrs_={"rights": RF.eTobsug | RF(0x200)}), E.FE_00292),
        (dict(rbl_="user", rmask_=1), E.FE_00293),
        (dict(rbl_="xtask", rmask_=RS.eNone), E.FE_00294),
        (dict(rbl_="xtask", tpAttrs_={"onsize": True}), E.FE_00295),
        (dict(rbl_="user", tpAttrs_=[1]), E.FE_00103),
    ],
)
def test_construction_refusals(reports, kw, code):
    values = {"user": Rbl(), "untyped": Rbl(rtype=None), "xtask": xrbl(), "no runnable": object()}
    keys = {"runnable": P._ATTR_KEY_RUNNABLE, "rights": P._ATTR_KEY_TASK_RIGHTS,
            "onsize": P._ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE}
    args = {}
    for k, v in kw.items():
        if k == "tpAttrs_" and isinstance(v, dict):
            args[k] = {keys[a]: values.get(b, b) if isinstance(b, str) else b for a, b in v.items()}
        else:
            args[k] = values.get(v, v) if isinstance(v, str) else v
    p = P(**args)
    assert p.profileStatus == VS.eInvalid and p.profileAttributes == {} and p.runnable is None
    assert reports() == [code]


def test_a_plain_runnable_passes_the_mask_and_flag_tests(reports):
    r = Rbl()
    p = P(rbl_=r, rmask_=RS.eTimer, tpAttrs_={P._ATTR_KEY_TASK_RIGHTS: None, "free key": 1})
    assert p.isValid and reports() == []
    assert p.runnable is r and r._AbsRunnable__dtaskProfile is p and p.taskRightsMask == RF.eTobsug
    assert p.resourcesMask is None and not p.isDrivingXTaskTaskProfile  # the mask is only tested


# ---------------------------------------------------------------------------------------------
# Driving setters and the runnable check
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "make, thread, delayed, code",
    [
        (lambda: Rbl(), False, 0, E.FE_00111),
        (lambda: Rbl(), False, 1, None),
        (lambda: Rbl(), False, "1", E.FE_00103),
        (lambda: xrbl(), False, 5, E.FE_00314),
        (lambda: xrbl(sync=True), False, None, E.FE_00313),
        (lambda: xrbl(sync=False), True, None, E.FE_00313),
        (lambda: xrbl(sync=True), True, None, None),
    ],
)
def test_runnable_check_and_delayed_start(reports, make, thread, delayed, code):
    kw = {"rbl_": make(), "delayedStartMS_": delayed}
    if thread:
        kw["enclHThrd_"] = threading.current_thread()
    p = P(**kw)
    assert p.isValid is (code is None)
    assert reports() == ([code] if code else [])
    if code is None and delayed:
        assert p.delayedStartTimeSpanMS == delayed


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.SetRunnable("no runnable"),
        lambda p: p.SetRunnable(None),
        lambda p: p.SetEnclosedPyThread(threading.current_thread(), 7),
        lambda p: p._KozofuProfile__ValidateRunnable([]),
        lambda p: p._KozofuProfile__SetResources(object()),
    ],
)
def test_a_value_that_is_no_runnable_is_the_type_checks_report(reports, call):
    p = fresh()
    reports()
    assert call(p) is False and reports() == [E.FE_00103]


@pytest.mark.parametrize(
    "make, mask, expect, code",
    [
        (xrbl, None, RF.eTobsug | RF.eXTaskTask, None),
        (Rbl, None, RF.eTobsug, None),
        (xrbl, RF.eKozofu, None, E.FE_00300),
        (Rbl, RF.eKozofu, RF.eKozofu, None),
        (xrbl, RF.eKozofu | RF.eXTaskTask, RF.eKozofu | RF.eXTaskTask, None),
    ],
)
def test_rights(reports, make, mask, expect, code):
    p = P(rbl_=make(), tpAttrs_={P._ATTR_KEY_TASK_RIGHTS: mask})
    assert p.taskRightsMask == expect and reports() == ([code] if code else [])


def test_adopting_setter_names_and_rights(reports):
    t = threading.current_thread()
    p = P(rbl_=xrbl(sync=True), enclHThrd_=t, tpAttrs_={P._ATTR_KEY_TASK_RIGHTS: RF.eKozofu})
    assert p.profileStatus == VS.eInvalid and reports() == [E.FE_00301]
    p = P(rbl_=Rbl(), enclHThrd_=t)
    assert p.isValid and p.dtaskName == t.name and p.isAutoStartEnclHThrdEnabled is False and p.isEnclosingPyThread
    assert P(rbl_=Rbl(), taskName_=" n ").dtaskName == "n"
    assert P(rbl_=Rbl()).dtaskName is None
    p = P(rbl_=Rbl(), taskName_="  ")
    assert p.profileStatus == VS.eInvalid and reports() == [E.FE_00034]


def test_driving_setter_status_gates(reports):
    p = P(rbl_=Rbl())
    assert not p.SetRunnable(Rbl()) and p.profileStatus == VS.eInvalid and reports() == [E.FE_00310]
    assert not p.SetRunnable(Rbl()) and reports() == [E.FE_00311]
    p = P(rbl_=Rbl())
    p.Freeze(1, "n")
    reports()
    assert not p.SetEnclosedPyThread(threading.current_thread(), Rbl()) and p.isFrozen
    assert not p.SetRunnable(Rbl()) and p.profileStatus == VS.eInvalid
    assert reports() == [E.FE_00309, E.FE_00309]


# ---------------------------------------------------------------------------------------------
# Queues
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "kw, blocking, code",
    [
        (dict(auto=True), False, None),
        (dict(auto=True, isExternalQueueBlocking=True), None, E.FE_00324),
        (dict(extq=True, run=False, isExternalQueueBlocking=True), True, None),
        (dict(run=False, auto=True, isExternalQueueBlocking=True), True, None),
        (dict(extq=True, run=False, isExternalQueueBlocking=False), None, E.FE_00324),
    ],
)
def test_external_queue_of_a_user_task_runnable(reports, kw, blocking, code):
    p = P(rbl_=xrbl(**kw))
    assert reports() == ([code] if code else [])
    if code:
        assert p.profileStatus == VS.eInvalid and p.externalQueue is None
        return
    q = p.externalQueue
    assert p.isExternalQueueEnabled and q.capacity == 200 and p.externalQueueSize == 200
    assert q.isBlockingOnQueueSize is blocking and p.isExternalQueueOnSizeBlocking is blocking


def test_queues_of_a_plain_runnable():
    p = P(rbl_=Rbl(intq=True, auto=True))
    assert p.isInternalQueueEnabled and p.internalQueue.hasInfiniteSize
    assert p.externalQueue.hasInfiniteSize and p.externalQueueSize is None
    assert not p.isExternalQueueOnSizeBlocking
    p = P(rbl_=Rbl())
    assert (p.internalQueue, p.externalQueue, p.isExternalQueueOnSizeBlocking) == (None, None, False)


@pytest.mark.parametrize(
    "make, size, capacity, code",
    [
        (lambda: Rbl(auto=True), 10, 10, None),
        (lambda: xrbl(auto=True), 50, 50, None),
        (lambda: Rbl(auto=True), 1, None, E.FE_00454),    # the queue refuses the size
        (lambda: Rbl(auto=True), "x", None, E.FE_00103),  # the queue set-up's type test
        (lambda: Rbl(), 5, None, None),                   # no external queue: nothing to size
    ],
)
def test_a_size_given_at_construction_sizes_the_external_queue(reports, make, size, capacity, code):
    p = P(rbl_=make(), tpAttrs_={P._ATTR_KEY_EXTERNAL_QUEUE_SIZE: size})
    assert reports() == ([code] if code else [])
    assert p.isValid is (code is None) and p.externalQueueSize == capacity
    assert (p.externalQueue.capacity if p.externalQueue is not None else None) == capacity


def test_set_resources(reports):
    p = P(rbl_=Rbl(intq=True))
    q = p.internalQueue
    assert p.SetResources(RS.eTimer) and p.internalQueue is q
    assert not p.SetResources(1) and p.profileStatus == VS.eInvalid and reports() == [E.FE_00103]
    assert not p.SetResources() and reports() == [E.FE_00302]


# ---------------------------------------------------------------------------------------------
# Arguments, validation, freezing, clean-up
# ---------------------------------------------------------------------------------------------

def test_argument_setters(reports):
    args = [1]
    p = P(rbl_=Rbl(), args_=args, kwargs_={"a": 1})
    args.append(2)
    assert p.args == [1] and p.kwargs == {"a": 1}
    assert not p.SetArgs([3]) and p.profileStatus == VS.eInvalid and reports() == [E.FE_00305]
    assert not p.SetKwargs({}) and reports() == [E.FE_00307]
    p = P(rbl_=Rbl())
    assert not p.SetArgs((1,)) and p.profileStatus == VS.eInvalid and reports() == [E.FE_00103]


def test_validation(reports):
    t = threading.current_thread()
    r = xrbl(sync=True)
    p = P(rbl_=r, enclHThrd_=t)
    assert p.isValid and p.enclosedPyThread is t and r._AbsRunnable__dtaskProfile is p
    p._Validate({P._ATTR_KEY_ARGS: [1]})
    assert reports() == [E.FE_00709] and p.args is None
    p = fresh()
    assert reports() == [E.FE_00418] and p.runnable is None


def test_handler_list_of_the_class_and_of_its_python_subclasses(reports):
    p = P(rbl_=Rbl())
    rows = [(h.attrName, h.handler.__name__, h.optAttrsNames) for h in p._GetProfileHandlersList()]
    assert rows == [
        (P._ATTR_KEY_RUNNABLE, "SetRunnable", (P._ATTR_KEY_TASK_NAME, P._ATTR_KEY_TASK_RIGHTS,
                                               P._ATTR_KEY_DELAYED_START_TIME_SPAN)),
        (P._ATTR_KEY_ENCLOSED_PYTHREAD, "SetEnclosedPyThread", (P._ATTR_KEY_RUNNABLE, P._ATTR_KEY_TASK_NAME,
                                                                P._ATTR_KEY_TASK_RIGHTS,
                                                                P._ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD)),
        (P._ATTR_KEY_RESOURCES_MASK, "SetResources", (P._KozofuProfile__ATTR_KEY_TIMER_RESOURCE,)),
        (P._ATTR_KEY_ARGS, "SetArgs", None),
        (P._ATTR_KEY_KWARGS, "SetKwargs", None),
    ]
    set_args = p._GetProfileHandlersList()[3].handler
    assert set_args(P(rbl_=Rbl()), [5]) is True
    for bad in [(object(), [1]), (p, [1], 2)]:  # no profile; more values than the operation takes
        with pytest.raises(TypeError):
            set_args(*bad)

    class GemoraOverriding(P):  # a subclass's override of a handler's operation is what runs
        seen = []

        def SetArgs(self, args_):
            GemoraOverriding.seen.append(list(args_))
            return super().SetArgs(args_)

    o = GemoraOverriding(rbl_=Rbl(), args_=[1], kwargs_={"k": 2})
    assert GemoraOverriding.seen == [[1]] and (o.args, o.kwargs) == ([1], {"k": 2}) and o.isValid
    assert o._GetProfileHandlersList() is not p._GetProfileHandlersList()  # registered for its own class

    class GemoraOwnHandlers(P):  # a list a subclass registers first is the one applied
        pass

    got = []
    handler = _AbsFwProfile._ProfileAttributeHandler(P._ATTR_KEY_ARGS, lambda self, v: got.append(v))
    assert _AbsFwProfile._SetProfileHandlersList("GemoraOwnHandlers", [handler])
    own = GemoraOwnHandlers(rbl_=Rbl(), args_=[3])
    assert got == [[3]] and own.runnable is None and own.profileStatus == VS.eNone
    assert reports() == []


def test_an_operation_overridden_by_a_subclass_runs_with_the_values_and_its_error_passes(reports):
    class GemoraRaising(P):
        seen = []

        def SetRunnable(self, rbl_, taskName_=None, trMask_=None, delayedStartMS_=None):
            GemoraRaising.seen.append((rbl_, taskName_, trMask_, delayedStartMS_))
            raise ValueError("refused by the subclass")

    r = Rbl()
    with pytest.raises(ValueError, match="refused by the subclass"):
        GemoraRaising(rbl_=r, taskName_="n", delayedStartMS_=5)
    assert GemoraRaising.seen == [(r, "n", None, 5)]  # the value, then its companions in order

    class GemoraLate(P):  # an override given after the class's list was made is the one that runs
        pass

    assert GemoraLate(rbl_=Rbl(), args_=[1]).args == [1]
    calls = []
    GemoraLate.SetArgs = lambda self, args_: calls.append(args_)
    late = GemoraLate(rbl_=Rbl(), args_=[2])
    assert calls == [[2]] and late.args is None and late.isValid
    assert reports() == []


def test_a_row_of_another_profile_class_is_refused_as_its_handler_refuses(reports):
    from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kabonek import _BedoneProfile as TP

    TP()  # registers the thread profile's list
    reports()
    row = next(h for h in TP()._GetProfileHandlersList() if h.handler.__name__ == "SetThreadTarget")
    reports()

    class GemoraForeignRows(P):
        pass

    assert _AbsFwProfile._SetProfileHandlersList("GemoraForeignRows", [row])
    with pytest.raises(TypeError) as by_hand:
        row.handler(P(rbl_=Rbl()), 1)
    with pytest.raises(TypeError) as applied:
        GemoraForeignRows(rbl_=Rbl(), tpAttrs_={row.attrName: 1})
    assert str(applied.value) == str(by_hand.value) == "SetThreadTarget(): the first argument is no profile of its class"
    assert reports() == []


def test_freeze(capsys, reports, framework_warnings_shown):
    p = P(rbl_=Rbl(), taskName_="held")
    capsys.readouterr()
    assert p.Freeze(8, "gen") and p.isFrozen
    assert "WNG" in capsys.readouterr().out.split("held")[0]   # a framework warning naming the name
    assert (p.dtaskUID, p.dtaskName, p.args, p.kwargs) == (8, "gen", [], {})
    assert not p.Freeze(9, "x") and reports() == [E.FE_00296]
    p = P(rbl_=Rbl())
    assert not p.Freeze(1) and p.profileStatus == VS.eInvalid and reports() == [E.FE_00299]
    assert not p.Freeze(1, "n") and reports() == [E.FE_00297]
    p = P(rbl_=Rbl())
    assert p.Freeze(tskName_="n") and p.dtaskUID == 0


def test_cleanup_releases_arguments_and_queues():
    p = P(rbl_=Rbl(intq=True, auto=True), args_=[1], kwargs_={"a": 1})
    held = (p.args, p.kwargs, p.internalQueue, p.externalQueue)
    p.CleanUp()
    assert held[0] == [] and held[1] == {}
    assert not held[2].isValid if hasattr(held[2], "isValid") else True
    assert p.profileAttributes is None and not p.isValid
