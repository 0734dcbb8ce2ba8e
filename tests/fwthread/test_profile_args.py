"""The values the two profiles' setters take, each converted once where it enters: a wrong value
gets the refusal of the check it fails (its code and the text that names the value), a right one
is stored as the caller gave it."""

import threading

import pytest

from fw_helpers import E, make_conn
from testkit import framework_warnings_shown  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import resagul
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora import _KozofuProfile as TP
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kabonek import _BedoneProfile as HP
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ERblType as RT, _ETaskRightFlag as RF
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile

VS = _AbsFwProfile._EValidationStatus


class Text(str):
    pass


class Items(list):
    pass


class Named(dict):
    pass


def Rbl(extq=False):
    ops = {"_RunExecutable": lambda self, *a, **k: True}
    if extq:
        ops["_ProcessExternalMsg"] = lambda self, *a, **k: True
    return type("Rbl", (resagul._AbsRunnable,), ops)(rblType_=RT.eUserRbl)


def wrapper():
    return _Sotuf(print)


@pytest.fixture
def refusals(capsys, framework_warnings_shown):  # noqa: F811  (fixture)
    """The refusals printed since the last call: (code, line) pairs, messages shown."""
    from testkit import named_codes

    def read():
        out, err = capsys.readouterr()
        lines = [ln for ln in (out + err).splitlines() if named_codes(ln)]
        return [(named_codes(ln)[0], ln) for ln in lines]

    read()
    return read


# The ways a task name reaches a setter, each on a fresh profile.
NAMED = {
    "task profile": lambda n: TP(rbl_=Rbl(), taskName_=n),
    "task profile, adopted thread": lambda n: TP(rbl_=Rbl(), enclHThrd_=threading.current_thread(), taskName_=n),
    "thread profile": lambda n: HP(thrdTgtCIF_=wrapper(), taskName_=n),
    "thread profile, setter": lambda n: [p for p in [HP()] if p.SetThreadTarget(wrapper(), n) or True][0],
}


@pytest.mark.parametrize("how", list(NAMED))
@pytest.mark.parametrize(
    "name, code, word",
    [(5, E.FE_00032, "int"), (b"n", E.FE_00032, "bytes"), (1.5, E.FE_00032, "float"), (True, E.FE_00032, "bool"),
     ("   ", E.FE_00034, None)],
)
def test_a_name_that_is_no_text_or_blank_is_refused(refusals, how, name, code, word):
    p = NAMED[how](name)
    assert p.profileStatus == VS.eInvalid and p.dtaskName is None
    found = [r for r in refusals() if r[0] == code]
    assert len(found) == 1
    if word:
        assert f"got type {word}." in found[0][1]


@pytest.mark.parametrize("how", list(NAMED))
@pytest.mark.parametrize("name, kept", [(" a ", "a"), (Text(" s "), "s"), ("\udcff x\t", "\udcff x")])
def test_a_name_is_stored_stripped_as_the_host_text_it_was(how, name, kept):
    p = NAMED[how](name)
    assert p.isValid and p.dtaskName == kept and type(p.dtaskName) is str


def test_a_runnable_named_by_its_profile_answers_and_logs_the_name_it_was_given(capsys):
    # A lone surrogate has no strict UTF-8 form: the runnable keeps the name's bytes as they came.
    r = Rbl()
    assert TP(rbl_=r, taskName_="\udcff x\t").isValid
    name = "Runnable_\udcff x"
    answers = {
        "_runnableName": r._runnableName, "taskName": r.taskName, "_taskName": r._taskName,
        "_agentName": r._agentName, "_PcClientName": r._PcClientName(), "_ToString": r._ToString(),
        "__UpdateRunnableName": r._AbsRunnable__UpdateRunnableName(), "card's uniqueName": r._xcard.uniqueName,
    }
    assert answers == dict.fromkeys(answers, name)
    prefix = f"Runnable[{name}]"
    assert r._AbsRunnable__logPrefix == prefix and r._logPrefixCtr == prefix + "#0"
    # A line that holds the name is written, the surrogate escaped where the stream cannot carry it.
    import tarvik

    capsys.readouterr()
    tarvik.LogWarning(r._AbsRunnable__logPrefix + " ready")
    out, err = capsys.readouterr()
    assert prefix.encode("utf-8", "backslashreplace").decode() + " ready" in out + err


def make_profile(cls):
    return TP(rbl_=Rbl()) if cls is TP else HP(thrdTgtCIF_=wrapper())


@pytest.mark.parametrize("cls", [TP, HP])
@pytest.mark.parametrize(
    "setter, value, word",
    [("SetArgs", {"a": 1}, "dict"), ("SetArgs", None, "NoneType"), ("SetArgs", (1,), "tuple"),
     ("SetArgs", Named(), "Named"), ("SetKwargs", [1], "list"), ("SetKwargs", Items(), "Items"),
     ("SetKwargs", "ab", "str")],
)
def test_start_arguments_of_the_wrong_kind_are_refused(refusals, cls, setter, value, word):
    p = make_profile(cls)
    refusals()
    assert getattr(p, setter)(value) is False and p.profileStatus == VS.eInvalid
    (code, line), = refusals()
    assert code == E.FE_00103 and f" {word} " in line.replace("'", " ")


@pytest.mark.parametrize("cls", [TP, HP])
@pytest.mark.parametrize("setter, value", [("SetArgs", Items([1, 2])), ("SetKwargs", Named(a=1))])
def test_start_arguments_are_stored_as_copies(cls, setter, value):
    p = make_profile(cls)
    assert getattr(p, setter)(value) is True
    stored = p.args if setter == "SetArgs" else p.kwargs
    assert stored == value and stored is not value and type(stored) in (list, dict)


def fresh_task_profile():
    """A task profile in status eNone: the constructor's tests passed, validation applied nothing."""
    p = TP(rbl_=Rbl(), tpAttrs_={TP._ATTR_KEY_TIMER: 1, TP._ATTR_KEY_TIMER_PROFILE: 2})
    assert p.profileStatus == VS.eNone
    return p


DELAYED = ["constructor", "setter"]


@pytest.mark.parametrize("how", DELAYED)
@pytest.mark.parametrize(
    "delay, code",
    [(0, E.FE_00111), (-1, E.FE_00111), (-2 ** 70, E.FE_00111), ("1", E.FE_00103), (1.0, E.FE_00103),
     (False, E.FE_00111), (1, None), (True, None), (2 ** 63, None), (2 ** 70, None)],
)
def test_a_start_delay_must_be_a_positive_integer(refusals, how, delay, code):
    if how == "constructor":
        p = TP(rbl_=Rbl(), delayedStartMS_=delay)
    else:
        p = fresh_task_profile()
        refusals()
        assert p.SetRunnable(Rbl(), None, None, delay) is (code is None)
    assert p.isValid is (code is None)
    assert [c for c, _ in refusals()] == ([code] if code else [])
    if code is None:
        # Stored as given: True stays the host's bool, a value beyond 64 bits keeps its digits.
        assert p.delayedStartTimeSpanMS == delay and type(p.delayedStartTimeSpanMS) is type(delay)


def test_a_refused_start_delay_is_named_in_the_refusal(refusals):
    TP(rbl_=Rbl(), delayedStartMS_=-2 ** 70)
    (code, line), = refusals()
    assert code == E.FE_00111 and str(-2 ** 70) in line


@pytest.mark.parametrize(
    "size, code",
    [(-1, E.FE_00111), ("3", E.FE_00103), (10.0, E.FE_00103), (True, E.FE_00454), (0, None), (10, None),
     (2 ** 70, None)],
)
def test_an_external_queue_size_must_be_an_integer_not_below_zero(refusals, size, code):
    p = TP(rbl_=Rbl(extq=True), tpAttrs_={TP._ATTR_KEY_EXTERNAL_QUEUE_SIZE: size})
    assert p.isValid is (code is None)
    assert [c for c, _ in refusals()] == ([code] if code else [])
    if code is None:
        assert p.externalQueueSize == size and type(p.externalQueueSize) is type(size)


SETTERS = {
    "SetXTaskConn": lambda p, v: p.SetXTaskConn(v),
    "SetThreadTarget": lambda p, v: p.SetThreadTarget(v),
    "SetEnclosedPyThread": lambda p, v: p.SetEnclosedPyThread(threading.current_thread(), v),
    "__ValidateUTaskConn": lambda p, v: HP._BedoneProfile__ValidateUTaskConn(None, v),
}


@pytest.mark.parametrize("setter", list(SETTERS))
@pytest.mark.parametrize("value", [5, "x", object(), None])
def test_a_connection_or_target_of_another_kind_is_refused(refusals, setter, value):
    p = HP()
    refusals()
    ok = SETTERS[setter](p, value)
    found = refusals()
    if value is None and setter != "SetThreadTarget":
        assert ok is True and found == []  # a connection is optional; a thread target is not
        return
    assert ok is False
    if setter != "__ValidateUTaskConn":
        assert p.profileStatus == VS.eInvalid
    (code, line), = found
    assert code == E.FE_00103 and f" {type(value).__name__} " in line.replace("'", " ")


def test_the_driving_objects_are_stored_as_given():
    conn, target, rbl = make_conn(), wrapper(), Rbl()
    p = HP()
    assert p.SetXTaskConn(conn) and p.utConn is conn
    assert HP(thrdTgtCIF_=target).threadTarget is target
    assert TP(rbl_=rbl).runnable is rbl
    assert HP._BedoneProfile__ValidateUTaskConn(None, conn) is True


@pytest.mark.parametrize("cls", [TP, HP])
def test_a_clean_up_empties_the_start_arguments_and_the_attributes(cls):
    p = make_profile(cls)
    assert p.SetArgs([1, 2]) is True and p.SetKwargs({"a": 1}) is True
    args, kwargs, attrs = p.args, p.kwargs, p.profileAttributes
    p.CleanUp()
    assert (args, kwargs, attrs, p.profileAttributes) == ([], {}, {}, None)


class Told(dict):
    """Attributes of another kind of mapping, which note what the profile tells them."""

    def __init__(self, items):
        super().__init__(items)
        self.told = []

    def __setitem__(self, key, value):
        self.told.append((key, value))
        super().__setitem__(key, value)

    def clear(self):
        self.told.append("clear")
        super().clear()


@pytest.mark.parametrize("cls", [TP, HP])
def test_a_clean_up_tells_attributes_of_another_mapping_that_each_start_argument_is_gone(cls):
    p = make_profile(cls)
    assert p.SetArgs([1]) is True and p.SetKwargs({"a": 1}) is True
    attrs = Told(p.profileAttributes)
    p.profileAttributes = attrs
    p.CleanUp()
    assert attrs.told == [(_AbsFwProfile._ATTR_KEY_ARGS, None), (_AbsFwProfile._ATTR_KEY_KWARGS, None), "clear"]
    assert attrs == {} and p.profileAttributes is None
