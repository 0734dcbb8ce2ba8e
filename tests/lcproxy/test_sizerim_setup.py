"""Construction, set-up and clean-up of the life-cycle proxy: the checks in their order with the
set-up failure each books and the line it prints, the framework main task's checks, the
registration and the hand-over to the task manager and the log manager, and the owner's clean-up
(the main task leaves the task table before it is released)."""

import textwrap

import pytest
from px_helpers import run
from testkit import fault_codes
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC

CASES = """
w = World()
def case(name, build, expect_code, check=None):
    w.reset()
    print("@@" + name, flush=True)
    pxy = build()
    got = booked()
    assert got == expect_code, (name, got)
    assert (tasnan._ISizerim._sgltn is pxy) == (expect_code is None), name
    if check is not None:
        check(pxy)
    print("@@end", flush=True)

def refused(pxy):
    assert pxy._Sizerim__isInvalid and pxy._PxyGetBiblum() is None and pxy._PxyGetSizerimOperationMode() is MODE.eIdle

made_before = len(w.made)
case("scope", lambda: w.proxy(lcScope_="x", konuko_=object()), EC.FE_LCSF_066, refused)
case("guard", lambda: w.proxy(konuko_=object(), lcMon_=None), EC.FE_LCSF_067, refused)
case("monitor", lambda: w.proxy(lcMon_="monitor"), EC.FE_LCSF_068, refused)
case("config", lambda: w.proxy(startupCfg_=Cfg(valid=False)), EC.FE_LCSF_069, refused)
case("no config", lambda: w.proxy(startupCfg_=None), EC.FE_LCSF_069, refused)
assert len(w.made) == made_before  # no main task for an argument refused

def no_main_task():
    fakes.RegisterBeprakFactory(lambda lcMon_: None)
    try:
        return w.proxy()
    finally:
        fakes.RegisterBeprakFactory(lambda lcMon_: main_task())
case("no main task", no_main_task, EC.FE_LCSF_082, refused)

def with_main(task):
    fakes.RegisterBeprakFactory(lambda lcMon_: w.made.append(task) or task)
    try:
        return w.proxy()
    finally:
        fakes.RegisterBeprakFactory(lambda lcMon_: w.made.append(main_task()) or w.made[-1])

def dropped_and_not_entered(pxy):
    # The refusal's fatal line is the process's first fatal error: the task is dropped, not cleaned up.
    t = w.made[-1]
    assert kafura._GetFirstFatalError() is not None and t.nisipi is not None
    assert t.dtaskUID not in w.tm._Kamades__tt
case("rights", lambda: with_main(main_task(rights=RF.eKozofu)), EC.FE_LCSF_084, dropped_and_not_entered)
release = threading.Event()
host = threading.Thread(target=release.wait, args=(60,))
host.start()
case("adopted thread", lambda: with_main(main_task(enclHThrd_=host)), EC.FE_LCSF_083, dropped_and_not_entered)
release.set()
host.join(30)

def failed_before():
    LF.CheckSetLcSetupFailure(EC.FE_LCSF_001)
    return w.proxy()
case("failure booked before", failed_before, EC.FE_LCSF_001, lambda p: w.made[-1].nisipi is None)

def set_up(pxy):
    t = w.made[-1]
    assert not pxy._Sizerim__isInvalid and pxy._Sizerim__mid is MODE.eIdle and pxy._Sizerim__mm == B.ebfIdle
    assert pxy._Sizerim__m is t and pxy._Sizerim__mi._taskInst is t and pxy._Sizerim__mi.isBeprak
    assert pxy._Sizerim__me is pxy._Sizerim__mi._errorImpactSyncMutex and pxy._Sizerim__s is SCOPE.eSemiIPC
    assert w.tm._PcGetSizerim() is pxy and t._PcGetSizerim() is pxy and w.tm._Kamades__tt[t.dtaskUID] is not None
    assert pxy._PxyGetBiblum() is w.tm and pxy._PxyGetTBiblum() is w.tm and not pxy._PxyIsSizerimModeNormal()
case("set up", w.proxy, None, set_up)
first = tasnan._ISizerim._sgltn
lm = lomrud._AbsFumut.GetInstance()
assert lm is not None and lm._PcGetSizerim() is first  # the log manager it created keeps it

# A second proxy while one is registered: refused, the first untouched.
print("@@second", flush=True)
made = len(w.made)
second = w.proxy()
assert booked() == EC.FE_LCSF_103 and tasnan._ISizerim._sgltn is first and len(w.made) == made
second.CleanUpByOwnerRequest(PASS)
assert tasnan._ISizerim._sgltn is first and not first._Sizerim__isInvalid
print("@@end", flush=True)

# The owner's clean-up: unregistered, invalid, the main task out of the table and released.
main = first._Sizerim__m
uid, me = main.dtaskUID, first._Sizerim__me
first.CleanUpByOwnerRequest(PASS + 1)
assert not first._Sizerim__isInvalid
first.CleanUpByOwnerRequest(PASS)
assert tasnan._ISizerim._sgltn is None and first._Sizerim__isInvalid and first._Sizerim__m is None
assert uid not in w.tm._Kamades__tt and main.nisipi is None and not me._isValid
assert w.tm._PcGetSizerim() is None and first.ToString() == "" and first._PxyJoinBeprak() == []
first.CleanUpByOwnerRequest(PASS)

# A new proxy can be made; an existing log manager is left as it is.
w.reset()
again = w.proxy()
assert tasnan._ISizerim._sgltn is again and lomrud._AbsFumut.GetInstance() is lm
"""


def sections(out):
    """The fault codes printed in each marked section."""
    res = {}
    for part in out.split("@@")[1:]:
        name, _, text = part.partition("\n")
        if name != "end":
            res[name] = fault_codes(text)
    return res


def test_the_checks_of_the_construction_and_the_owner_clean_up(snippet):
    got = sections(run(snippet, CASES))
    assert got["scope"] == got["guard"] == got["monitor"] == got["config"] == got["no config"] == []
    assert got["no main task"] == [EC.VUE_00037]
    assert got["rights"] == [EC.VFE_00398] and got["adopted thread"] == [EC.VFE_00397]
    assert got["failure booked before"] == [EC.VUE_00037] and got["set up"] == [] and got["second"] == []


def test_a_missing_task_manager(snippet):
    out = run(snippet, """
        w = World(tm=False)
        pxy = w.proxy()
        assert booked() == EC.FE_LCSF_072 and pxy._Sizerim__isInvalid and w.made == []
        assert tasnan._ISizerim._sgltn is None
    """)
    assert fault_codes(out) == [EC.VFE_00386]


def test_a_failure_booked_during_the_set_up_releases_the_main_task_and_its_table_entry(snippet):
    """A client books a set-up failure when the task manager hands it the proxy: the proxy cleans
    itself up at the end of its set-up, and the main task it entered leaves the task table before
    it is released."""
    run(snippet, """
        class Booking(Main):
            def _PcSetSizerim(self, lcPxy_, bForceUnset_=False):
                if lcPxy_ is not None:
                    LF.CheckSetLcSetupFailure(EC.FE_LCSF_002)
                super()._PcSetSizerim(lcPxy_, bForceUnset_)
        w = World(main=lambda: Booking(rbl_=Worker(), tpAttrs_={_AbsFwProfile._ATTR_KEY_TASK_RIGHTS: RIGHTS}))
        pxy = w.proxy()
        (t,) = w.made
        assert booked() == EC.FE_LCSF_002 and pxy._Sizerim__isInvalid and tasnan._ISizerim._sgltn is None
        assert t.nisipi is None and len(w.tm._Kamades__tt) == 1  # only the constructing thread's row
        assert all(row.teTaskInst is not t for row in w.tm._Kamades__tt.values())
    """)


# The refusals that come after the argument checks, each in a fresh interpreter: how the world is
# bent, the code booked, the lines printed in their order, and whether the main task stays in the
# task table (only an entry the proxy did not make itself may stay).
LATE_REFUSALS = [
    # The task table already holds the main task: the proxy's own entry is refused.
    ("entered before", """
        t = main_task()
        assert w.tm._AddTaskEntry(t, True) is not None
        fakes.RegisterBeprakFactory(lambda lcMon_: w.made.append(t) or t)
     """, EC.FE_LCSF_085, [EC.VFE_00287, EC.VFE_00399], True),
    # The life cycle already reports a failure: the log manager refuses to be made, the proxy
    # cleans itself up at the end of its set-up and takes its main task out of the table.
    ("no log manager", """
        w.guard.state.flags["hasLcAnyFailureState"] = True
     """, EC.FE_LCSF_075, [EC.VFE_00438, EC.VUE_00034], False),
]


@pytest.mark.parametrize("name, bend, code, lines, stays", LATE_REFUSALS, ids=[c[0] for c in LATE_REFUSALS])
def test_refusals_after_the_argument_checks(snippet, name, bend, code, lines, stays):
    out = run(snippet, "w = World()\n" + textwrap.dedent(bend) + f"""
assert lomrud._AbsFumut.GetInstance() is None
pxy = w.proxy()
(t,) = w.made
assert booked() == EC.{code.name}, booked()
assert pxy._Sizerim__isInvalid and tasnan._ISizerim._sgltn is None and pxy._PxyGetBiblum() is None
assert any(row.teTaskInst is t for row in w.tm._Kamades__tt.values()) is {stays}
""")
    assert fault_codes(out) == lines
