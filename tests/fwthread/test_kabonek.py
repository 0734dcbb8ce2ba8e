"""The thread profile: construction from its inputs, the setters with their gates and rules, the
connection check, validation through the handler list, freezing and clean-up."""

import threading

import pytest

from fw_helpers import E, make_conn, reports  # noqa: F401  (fixture)
from testkit import framework_warnings_shown  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kabonek import _BedoneProfile as P
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk.marufe import _ETaskRightFlag as RF
from tarvikrte._rfw.fwssys.fwcore.types.fiblif import _AbsFwProfile

VS = _AbsFwProfile._EValidationStatus


def target(*a, **k):
    return a, k


def wrapper():
    return _Sotuf(target)


def fresh():
    """A profile still in status eNone (no driving input), built quietly."""
    return P()


# ---------------------------------------------------------------------------------------------
# Construction
# ---------------------------------------------------------------------------------------------

def test_keys_are_distinct_texts_and_shared_with_the_base():
    keys = [P._ATTR_KEY_ARGS, P._ATTR_KEY_KWARGS, P._BedoneProfile__ATTR_KEY_TASK_ID, P._ATTR_KEY_TASK_NAME,
            P._ATTR_KEY_TASK_RIGHTS, P._ATTR_KEY_ENCLOSED_PYTHREAD, P._ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD,
            P._ATTR_KEY_XTASK_CONN, P._ATTR_KEY_THREAD_TARGET]
    assert all(isinstance(k, str) and k for k in keys) and len(set(keys)) == 9
    assert P._ATTR_KEY_TASK_NAME == _AbsFwProfile._ATTR_KEY_TASK_NAME
    assert P._BedoneProfile__ATTR_KEY_TASK_ID == _AbsFwProfile._ATTR_KEY_TASK_ID


def test_no_input_leaves_status_none_and_reports_the_user_error(reports):
    p = P()
    assert p.profileStatus == VS.eNone and not p.isValid
    assert reports() == [E.UE_00098]
    assert (p.utConn, p.threadTarget, p.enclosedPyThread, p.dtaskName, p.args) == (None,) * 5
    assert P._GetProfileHandlersList(p) is p._GetProfileHandlersList()  # registered once, shared


def test_target_with_arguments_copies_them(reports):
    args, kwargs = [1, 2], {"k": 3}
    p = P(thrdTgtCIF_=wrapper(), taskName_="  tgt  ", args_=args, kwargs_=kwargs)
    args.append(9)
    kwargs["z"] = 0
    assert p.profileStatus == VS.eValid and reports() == []
    assert (p.args, p.kwargs, p.dtaskName) == ([1, 2], {"k": 3}, "tgt")
    assert p.taskRightsMask == RF.eTobsug and not p.isDrivingXTaskTaskProfile


@pytest.mark.parametrize(
    "inputs, code",
    [
        (dict(thrdTgtCIF_=True, enclHThrd_=True), E.FE_00330),
        (dict(thrdTgtCIF_=True, utaskConn_=True), E.FE_00330),
        (dict(utaskConn_=True, tpAttrs_={"conn": True}), E.FE_00328),
        (dict(thrdTgtCIF_=True, tpAttrs_={"rights": RF.eTobsug | RF(0x100)}), E.FE_00329),
    ],
)
def test_refused_combinations_leave_an_empty_invalid_profile(reports, inputs, code):
    values = {"thrdTgtCIF_": wrapper(), "enclHThrd_": threading.current_thread(), "utaskConn_": make_conn()}
    kw = {k: values[k] for k in inputs if k != "tpAttrs_"}
    if "tpAttrs_" in inputs:
        key = {"conn": P._ATTR_KEY_XTASK_CONN, "rights": P._ATTR_KEY_TASK_RIGHTS}[next(iter(inputs["tpAttrs_"]))]
        kw["tpAttrs_"] = {key: make_conn() if key == P._ATTR_KEY_XTASK_CONN else next(iter(inputs["tpAttrs_"].values()))}
    p = P(**kw)
    assert p.profileStatus == VS.eInvalid and p.profileAttributes == {}
    assert reports() == [code]


def test_attribute_dictionary_entries_and_none_values():
    conn = make_conn()
    p = P(utaskConn_=conn, tpAttrs_={P._ATTR_KEY_XTASK_CONN: None, P._ATTR_KEY_TASK_RIGHTS: RF.eTobsug | RF.eXTaskTask,
                                      "unknown": 1})
    assert p.isValid and p.utConn is conn and p.isDrivingXTaskTaskProfile
    assert "unknown" not in p.profileAttributes


def test_attribute_dictionary_of_the_wrong_type_is_a_bad_use(reports):
    p = P(thrdTgtCIF_=wrapper(), tpAttrs_=[1])
    assert p.profileStatus == VS.eInvalid and reports() == [E.FE_00103]


# ---------------------------------------------------------------------------------------------
# Setters: gates, names, rights, flags
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "setter, codes",
    [("SetXTaskConn", (E.FE_00335, E.FE_00336, E.FE_00337)),
     ("SetThreadTarget", (E.FE_00339, E.FE_00340, E.FE_00341)),
     ("SetEnclosedPyThread", (E.FE_00343, E.FE_00344, E.FE_00345))],
)
def test_driving_setters_accept_only_a_fresh_profile(reports, setter, codes):
    arg = {"SetXTaskConn": make_conn, "SetThreadTarget": wrapper,
           "SetEnclosedPyThread": threading.current_thread}[setter]
    frozen = P(thrdTgtCIF_=wrapper())
    frozen.Freeze(1, "n")
    valid = P(thrdTgtCIF_=wrapper())
    invalid = P(thrdTgtCIF_=wrapper(), tpAttrs_=[])
    reports()
    for prof, code, after in [(frozen, codes[0], VS.eFrozen), (valid, codes[1], VS.eInvalid),
                              (invalid, codes[2], VS.eInvalid)]:
        assert getattr(prof, setter)(arg()) is False
        assert prof.profileStatus == after and reports() == [code]


@pytest.mark.parametrize(
    "setter, arg, mask, ok, code",
    [
        ("SetXTaskConn", "conn", None, RF.eTobsug | RF.eXTaskTask, None),
        ("SetXTaskConn", "conn", RF.eKozofu | RF.eXTaskTask, RF.eKozofu | RF.eXTaskTask, None),
        ("SetXTaskConn", "conn", RF.eTobsug, None, E.FE_00338),
        ("SetThreadTarget", "target", None, RF.eTobsug, None),
        ("SetThreadTarget", "target", RF.eKozofu, None, E.FE_00342),
        ("SetEnclosedPyThread", "thread", None, RF.eTobsug, None),
        ("SetEnclosedPyThread", "thread", RF.eKozofu, RF.eKozofu, None),
        ("SetEnclosedPyThread", "thread+conn", None, RF.eTobsug | RF.eXTaskTask, None),
        ("SetEnclosedPyThread", "thread+conn", RF.eTobsug, None, E.FE_00346),
        ("SetThreadTarget", "target", RF.eTobsug | RF(0x0100), None, None),
        # A value of another kind is the type check's report, also when it is a plain integer.
        ("SetThreadTarget", "target", "x", None, E.FE_00103),
        ("SetXTaskConn", "conn", 5, None, E.FE_00103),
        ("SetEnclosedPyThread", "thread", [], None, E.FE_00103),
    ],
)
def test_rights_rule_and_default_masks(reports, setter, arg, mask, ok, code):
    p = fresh()
    reports()
    args = {"conn": (make_conn(),), "target": (wrapper(),), "thread": (threading.current_thread(),),
            "thread+conn": (threading.current_thread(), make_conn(sync=True))}[arg]
    res = getattr(p, setter)(*args, trMask_=mask)
    assert res is (ok is not None)
    assert p.profileStatus == (VS.eValid if ok is not None else VS.eInvalid)
    if ok is not None:
        assert p.taskRightsMask == ok
    assert reports() == ([code] if code else [])


def test_name_rule_strips_refuses_blanks_and_takes_the_thread_name(reports):
    p = fresh()
    assert p.SetThreadTarget(wrapper(), "  a name ") and p.dtaskName == "a name"
    p = fresh()
    reports()
    assert not p.SetThreadTarget(wrapper(), "   ") and p.profileStatus == VS.eInvalid
    assert reports() == [E.FE_00034]
    p = fresh()
    t = threading.current_thread()
    assert p.SetEnclosedPyThread(t) and p.dtaskName == t.name and p.isAutoStartEnclHThrdEnabled is False
    p = fresh()
    assert p.SetXTaskConn(make_conn()) and p.dtaskName is None


def test_auto_start_flag_must_be_a_boolean(reports):
    p = fresh()
    reports()
    assert not p.SetEnclosedPyThread(threading.current_thread(), bASEnclHThrd_=1)
    assert p.profileStatus == VS.eInvalid and p.profileAttributes == {} and reports() == [E.FE_00103]
    p = fresh()
    assert p.SetEnclosedPyThread(threading.current_thread(), bASEnclHThrd_=True) and p.isAutoStartEnclHThrdEnabled


def test_an_adopting_setter_needs_a_thread(reports):
    p = fresh()
    reports()
    assert not p.SetEnclosedPyThread(None) and p.profileStatus == VS.eInvalid
    assert reports() == [E.FE_00103]


# ---------------------------------------------------------------------------------------------
# Connection check
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "thread, conn, code",
    [
        (False, dict(sync=True), E.FE_00358),
        (True, dict(sync=False), E.FE_00358),
        (False, dict(isExternalQueueEnabled=True, sync=True), E.FE_00357),
        (False, dict(isInternalQueueEnabled=True), E.FE_00357),
        (False, dict(attached=False), E.FE_00355),
        (False, "no agent", E.FE_00354),
        (False, "no connection object", E.FE_00103),
        (True, dict(sync=True), None),
        (False, dict(), None),
    ],
)
def test_connection_check(reports, thread, conn, code):
    from fw_helpers import Conn
    c = {"no agent": Conn(None), "no connection object": object()}.get(conn) if isinstance(conn, str) \
        else make_conn(**conn)
    t = threading.current_thread() if thread else None
    assert P._BedoneProfile__ValidateUTaskConn(t, c) is (code is None)
    assert reports() == ([code] if code else [])


# ---------------------------------------------------------------------------------------------
# Argument setters, validation, freezing, clean-up
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, value, codes", [("SetArgs", [1], (E.FE_00348, E.FE_00349, E.FE_00347)),
                                                ("SetKwargs", {"a": 1}, (E.FE_00351, E.FE_00352, E.FE_00350))])
def test_argument_setters(reports, name, value, codes):
    p = fresh()
    reports()
    assert not getattr(p, name)(value) and p.profileStatus == VS.eNone and reports() == [codes[0]]
    p = P(thrdTgtCIF_=wrapper())
    assert getattr(p, name)(value) and p.profileStatus == VS.eValid
    assert not getattr(p, name)(value) and p.profileStatus == VS.eInvalid and reports() == [codes[1]]
    p = P(thrdTgtCIF_=wrapper())
    assert not getattr(p, name)(tuple(value)) and p.profileStatus == VS.eInvalid and reports() == [E.FE_00103]
    p = P(thrdTgtCIF_=wrapper())
    p.Freeze(1, "n")
    assert not getattr(p, name)(value) and p.isFrozen and reports()[-1] == codes[2]


def test_validate_runs_on_a_fresh_profile_only_and_adopts_with_the_connection(reports):
    p = P(enclHThrd_=threading.current_thread(), utaskConn_=make_conn(sync=True))
    assert p.isValid and p.isEnclosingPyThread and p.isDrivingXTaskTaskProfile
    assert p.taskRightsMask == RF.eTobsug | RF.eXTaskTask
    reports()
    p._Validate({P._ATTR_KEY_ARGS: [1]})
    assert reports() == [E.FE_00716] and p.args is None


def test_validate_of_keys_without_handler_leaves_status_none():
    p = fresh()
    p._Validate({"other": 1})
    assert p.profileStatus == VS.eNone


def test_a_python_subclass_overriding_a_handler_operation_is_honoured(reports):
    class KabonekOverriding(P):
        seen = []

        def SetThreadTarget(self, thrdTgtCIF_, taskName_=None, trMask_=None):
            KabonekOverriding.seen.append((taskName_, trMask_))
            return super().SetThreadTarget(thrdTgtCIF_, taskName_, trMask_)

    p = KabonekOverriding(thrdTgtCIF_=wrapper(), taskName_="tgt")
    assert KabonekOverriding.seen == [("tgt", None)] and p.isValid and p.dtaskName == "tgt"
    assert p._GetProfileHandlersList() is not P()._GetProfileHandlersList()
    assert reports() == [E.UE_00098]  # the plain profile built without input


def test_an_adopted_thread_reaches_an_overriding_subclass_and_the_profile_as_given(reports):
    class AdoptingOverride(P):
        seen = []

        def SetEnclosedPyThread(self, enclHThrd_, utaskConn_=None, taskName_=None, trMask_=None, bASEnclHThrd_=None):
            AdoptingOverride.seen.append(enclHThrd_)
            return super().SetEnclosedPyThread(enclHThrd_, utaskConn_, taskName_, trMask_, bASEnclHThrd_)

    t = threading.Thread(target=target, name="adopted")
    p = AdoptingOverride(enclHThrd_=t)
    assert AdoptingOverride.seen == [t] and p.isValid
    assert p.enclosedPyThread is t and p.dtaskName == "adopted" and p.isAutoStartEnclHThrdEnabled is False


def test_freeze(reports):
    p = P(thrdTgtCIF_=wrapper(), taskName_="held")
    reports()
    assert p.Freeze(77, "gen") and p.isFrozen
    out = reports()
    assert out == []
    assert (p.dtaskUID, p.dtaskName, p.args, p.kwargs) == (77, "gen", [], {})
    assert not p.Freeze(78, "x") and reports() == [E.FE_00331] and p.dtaskUID == 77

    p = P(thrdTgtCIF_=wrapper())
    assert not p.Freeze() and p.profileStatus == VS.eInvalid and reports() == [E.FE_00334]
    assert not p.Freeze(1, "n") and reports() == [E.FE_00332]
    p = P(thrdTgtCIF_=wrapper())
    assert p.Freeze(thrdName_="n") and p.dtaskUID == 0


def test_freeze_warns_about_a_held_name(capsys, framework_warnings_shown):
    p = P(enclHThrd_=threading.current_thread())
    capsys.readouterr()
    assert p.Freeze(5, "gen")
    assert "WNG" in capsys.readouterr().out.split("MainThread")[0] and p.dtaskName == "gen"


def test_freeze_refuses_a_connection_without_agent(reports):
    conn = make_conn()
    p = P(utaskConn_=conn)
    conn._utAgent = None
    reports()
    assert not p.Freeze(1, "n") and p.profileStatus == VS.eInvalid and reports() == [E.FE_00333]


def test_cleanup_empties_the_stored_arguments_in_place():
    p = P(thrdTgtCIF_=wrapper(), args_=[1, 2], kwargs_={"a": 1})
    held_args, held_kwargs = p.args, p.kwargs
    p.CleanUp()
    assert held_args == [] and held_kwargs == {}
    assert p.profileAttributes is None and not p.isValid and p.utConn is None
    p.CleanUp()


def test_bad_self_is_a_type_error():
    with pytest.raises(TypeError):
        P.SetArgs(object(), [1])
