"""Callback cases of remote-controlled tasks: the callback identifiers, the wrapper of one callback
with its signature rules, the construction of a case with every check in its order, its queries,
lookup, text form and clean-up, and cycles through the callbacks a case holds."""

import gc
import weakref

import pytest
import tarvik

from taskcfg_helpers import E, ID, Case, XCallback, log  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.base.sotuf import _Sotuf
from tarvikrte._rfw.fwssys.fwcore.types import fiblif, sidalir

CLEANED = fiblif._AbsObject._AO_INIT_MEMBEER_VAR


def missing_cleanups():
    return fiblif._AOCommon._AOCommon__totalNumMissingManagedCleanup


def wrapper(cb, method=None):
    return _Sotuf.CreateInstance(cb, method, False)


# ---------------------------------------------------------------------------------------------
# Identifiers and the wrapper of one callback
# ---------------------------------------------------------------------------------------------

def test_callback_identifiers():
    assert [(m.name, m.value) for m in ID] == [("eSetup", 0), ("eRun", 1), ("eTeardown", 2), ("eProcExtMsg", 3),
                                               ("eProcIntMsg", 4)]
    assert issubclass(ID, sidalir._FwIntEnum) and ID.eRun == 1 and ID.eProcExtMsg.compactName == "ProcExtMsg"
    tests = ["isSetup", "isRun", "isTeardown", "isProcExtMsg", "isProcIntMsg"]
    assert [[getattr(m, t) for t in tests] for m in ID] == [[i == j for j in range(5)] for i in range(5)]


def test_an_invalid_wrapper(log):
    called = []
    x = XCallback(None, wrapper(lambda: called.append(1)), True)
    assert (x.isValid, x.isRun, x.isGeneric, x.callbackID, x.callbackName, x.ifsoruce, x.ifSpecType,
            x._callbackFunction) == (False, False, False, None, None, None, None, None)
    assert x() is None and x.CheckCallbackSignature("T") is False and x.ToString() == "" == str(x)
    assert called == [] and log() == ([], "")


def test_a_wrapper_forwards_to_its_callback(log):
    seen = []

    def cb(a, b, **kw):
        seen.append((a, b, dict(kw)))
        kw["changed"] = True
        return "result"

    w = wrapper(cb)
    x = XCallback(bGeneric_="yes", cbif_=w, id_=ID.eProcExtMsg)
    kwargs = {"k": 1}
    assert x(1, 2, **kwargs) == "result" and seen == [(1, 2, {"k": 1})] and kwargs == {"k": 1}
    assert (x.isValid, x.isProcExtMsg, x.isRun, x.isGeneric, x.callbackID, x.callbackName, x._callbackFunction) == (
        True, True, False, "yes", ID.eProcExtMsg, "cb", cb)
    assert x.ifsoruce is w.ifsoruce and x.ifSpecType == w.ifSpecType
    assert str(x) == "[generic callback ProcExtMsg: cb]"
    assert str(XCallback(ID.eRun, wrapper(cb), 0)) == "[callback Run: cb]"
    x.CleanUp()
    x.CleanUp()
    assert not w.isValid and x.callbackID is None and x() is None and str(x) == "" and log() == ([], "")


def test_a_wrapper_without_a_callback_wrapper(log):
    x = XCallback(ID.eRun, 42, False)
    assert x.isValid and x.callbackName is None and x() is None
    assert x.CheckCallbackSignature("T") is False and log()[0] == [E.VFE_00567]


def f0():
    pass


def f1(a):
    pass


def f2(a, b):
    pass


def f1o(a=1):
    pass


def f2o(a, b=2):
    pass


def fstar(*args):
    pass


class Holder:
    def method(self, msg):
        pass

    def __call__(self, msg):
        pass


# (identifier, generic, callback, None when it fits or (code, minimum or None for the message
# without a count))
SIGNATURES = [
    (ID.eRun, False, f0, None), (ID.eRun, False, f2, None), (ID.eSetup, False, fstar, None),
    (ID.eRun, True, f0, (E.UE_00228, 1)), (ID.eSetup, True, f1, None), (ID.eRun, True, f2, None),
    (ID.eTeardown, False, f0, None), (ID.eTeardown, False, f1o, None), (ID.eTeardown, False, f1, (E.UE_00228, 0)),
    (ID.eTeardown, True, f1, None), (ID.eTeardown, True, f0, (E.UE_00228, 1)),
    (ID.eProcExtMsg, False, f1, None), (ID.eProcExtMsg, False, f2o, None), (ID.eProcExtMsg, False, f0, (E.UE_00228, 1)),
    (ID.eProcExtMsg, False, f2, (E.UE_00228, 1)), (ID.eProcExtMsg, True, f2, None), (ID.eProcIntMsg, True, f1, (E.UE_00228, 2)),
    (ID.eProcIntMsg, False, Holder().method, None), (ID.eProcIntMsg, False, Holder(), None),
    (ID.eRun, False, Holder, (E.UE_00227, None)),
]


@pytest.mark.parametrize("cid, generic, cb, misfit", SIGNATURES)
def test_signature_rules(log, cid, generic, cb, misfit):
    x = XCallback(cid, wrapper(cb), generic)
    assert x.CheckCallbackSignature("MyTask") is (misfit is None)
    codes, text = log()
    if misfit is None:
        assert codes == []
        return
    code, minimum = misfit
    assert codes == [code] and "Remote-controlled task MyTask: callback " in text
    if code is E.UE_00227:
        assert "must be a function, a callable instance or an instance method" in text
    elif minimum < 1:
        assert "must not require any parameters" in text
    else:
        assert f"must take {minimum} positional" in text
    assert ("It is a generic callback" in text) is bool(generic and code is E.UE_00228)
    assert x.isValid  # a failed test changes nothing


# ---------------------------------------------------------------------------------------------
# Construction of a case
# ---------------------------------------------------------------------------------------------

def run_(*a):
    pass


def setup_():
    pass


def teardown_():
    pass


def ext_(msg):
    pass


def int_(msg):
    pass


# (arguments, reported code or None, callbacks of a valid case by compact name)
CASES = [
    (dict(), E.UE_00229, None),
    (dict(cbSetup_=setup_), E.UE_00231, None),
    (dict(cbRun_=run_, cbSetup_=setup_, cbTeardown_=teardown_), None, ["Run", "Setup", "Teardown"]),
    (dict(cbSetup_=setup_, cbRun_=run_), None, ["Run", "Setup"]),
    (dict(cbRun_=run_, cbProcExtMsg_=ext_), E.UE_00234, None),
    (dict(cbRun_=run_, cbProcIntMsg_=int_, bIQueueEnabled_=True), E.UE_00234, None),
    (dict(cbRun_=run_, bMsgCase_=True), E.UE_00233, None),
    (dict(cbRun_=run_, cbProcIntMsg_=int_, bMsgCase_=True), E.UE_00221, None),
    (dict(cbRun_=run_, cbProcIntMsg_=int_, bMsgCase_=True, bIQueueEnabled_=True), None, ["Run", "ProcIntMsg"]),
    (dict(cbRun_=run_, cbProcExtMsg_=ext_, bMsgCase_=True), None, ["Run", "ProcExtMsg"]),
    (dict(cbProcExtMsg_=ext_, bMsgCase_=True), E.UE_00231, None),
    (dict(cbProcExtMsg_=ext_, bBlockingExtQ_=True), None, ["ProcExtMsg"]),
    (dict(cbProcExtMsg_=ext_, cbProcIntMsg_=int_, cbSetup_=setup_, cbTeardown_=teardown_, bBlockingExtQ_=True,
          bIQueueEnabled_=True), None, ["Setup", "Teardown", "ProcExtMsg", "ProcIntMsg"]),
    (dict(cbRun_=run_, cbProcExtMsg_=ext_, bBlockingExtQ_=True), E.UE_00223, None),
    (dict(cbRun_=run_, cbSetup_=setup_, bBlockingExtQ_=True), E.UE_00233, None),
    (dict(cbProcIntMsg_=int_, bBlockingExtQ_=True, bIQueueEnabled_=True), E.UE_00222, None),
    (dict(cbProcIntMsg_=int_, bBlockingExtQ_=True), E.UE_00221, None),
    (dict(cbRun_=run_, cbProcExtMsg_=f0, bMsgCase_=True), E.UE_00228, None),
    (dict(cbRun_=f0, bGenericParam_=True), E.UE_00228, None),
    (dict(cbRun_=run_, cbSetup_=run_, bGenericParam_=True), E.UE_00226, None),
    (dict(cbRun_=Holder), E.UE_00227, None),
    (dict(cbRun_=5), E.UE_00220, None),
]


@pytest.mark.parametrize("kwargs, code, callbacks", CASES)
def test_construction(log, kwargs, code, callbacks):
    c = Case("MyTask", **kwargs)
    assert log()[0] == ([] if code is None else [code])
    assert c.isValid is (code is None)
    if code is None:
        assert [x.callbackID.compactName for x in c._Migruz__a] == callbacks == [
            x.compactName for x in sorted(ID, key=lambda i: (i != ID.eRun, i)) if c._Migruz__GetCallback(x)]
        assert c.numCallbacks == len(callbacks) and c.phasedXFInst is None
        assert c.isGeneric is kwargs.get("bGenericParam_", False)
    else:
        assert (c.numCallbacks, c.isGeneric, c.runCallback, c._Migruz__a, c.phasedXFInst) == (0, False, None, None, None)


@pytest.mark.parametrize("kwargs, cleaned", [
    (dict(cbRun_=run_, cbProcExtMsg_=ext_), True),        # refused by a combination
    (dict(cbRun_=f0, bGenericParam_=True), False),          # refused by a signature: rolled back
    (dict(cbRun_=run_, cbSetup_=run_), False),              # refused as a duplicate: rolled back
    (dict(cbRun_=run_, cbSetup_=5), False),                 # refused before storing
])
def test_refused_cases_release_their_wrappers(kwargs, cleaned):
    gc.collect()
    before = missing_cleanups()
    c = Case("T", **kwargs)
    assert getattr(c, CLEANED) is cleaned and not c.isValid
    c.CleanUp()
    del c
    gc.collect()
    assert missing_cleanups() == before, "every wrapper a refused case made is cleaned up"


def test_a_callback_that_cannot_be_wrapped_refuses_the_case(log):
    c = Case("T", cbRun_=run_, cbSetup_=setup_, cbTeardown_="not callable", cbProcExtMsg_=ext_)
    codes, text = log()
    assert codes == [E.UE_00220] and "T: cbTeardown_ is not a usable callback" in text and not c.isValid


def test_messages_name_what_they_refuse(log):
    def names(**kwargs):
        Case("T", **kwargs)
        return log()[1]

    assert names(cbRun_=run_, cbProcExtMsg_=ext_, bBlockingExtQ_=True).endswith("run callback: run_ ext_\x1b[0m\n")
    assert "given by one of: cbProcIntMsg_ cbProcExtMsg_ cbPhXFInst_" in names(cbRun_=run_, bMsgCase_=True,
                                                                              bIQueueEnabled_=True)
    assert "given by one of: cbProcExtMsg_ cbPhXFInst_" in names(cbRun_=run_, bMsgCase_=True)
    assert "internal-message callback int_ given" in names(cbRun_=run_, cbProcIntMsg_=int_, bMsgCase_=True)
    assert "served by one of: cbProcExtMsg_ cbPhXFInst_" in names(cbSetup_=setup_)
    assert "given by one of: cbProcExtMsg_ cbPhXFInst_" in names(cbProcIntMsg_=int_, bBlockingExtQ_=True,
                                                                 bIQueueEnabled_=True)
    assert "does not process messages: ext_ int_" in names(cbRun_=run_, cbProcExtMsg_=ext_, cbProcIntMsg_=int_,
                                                            bIQueueEnabled_=True)
    assert "callback run_ is given more than once" in names(cbRun_=run_, cbTeardown_=run_)
    h = Holder()
    assert "callback Holder (__call__) is given more than once" in names(cbProcExtMsg_=h, cbProcIntMsg_=h)


@pytest.mark.parametrize("name, shown", [("  My Task ", "  My Task "), ("", "RCTask"), ("   ", "RCTask"),
                                         (None, "RCTask"), (42, "RCTask")])
def test_class_name(log, name, shown):
    Case(name)
    assert f"Remote-controlled task {shown}: no callback given." in log()[1]


class Phased(tarvik.IPhasedXF):
    made = 0

    def __init__(self):
        Phased.made += 1

    def RunXPhase(self):
        pass


class PhasedRef(tarvik.IPhasedXFRef):
    def SetUpXPhase(self):
        pass

    def RunXPhase(self):
        pass

    def ProcessExternalMessage(self, msg):
        pass


def test_a_phased_instance(log):
    inst = Phased()
    c = Case("T", cbPhXFInst_=inst)
    assert c.isValid and c.numCallbacks == 1 and c.phasedXFInst is inst and c.runCallback.callbackName == "RunXPhase"
    made = Phased.made
    c2 = Case("T", cbPhXFInst_=Phased)
    assert c2.isValid and type(c2.phasedXFInst) is Phased and Phased.made == made + 1
    c3 = Case("T", cbPhXFInst_=PhasedRef(), bMsgCase_=True)
    assert [x.callbackID for x in c3._Migruz__a] == [ID.eRun, ID.eSetup, ID.eProcExtMsg]
    assert c3.procIntMsgCallback is None and log() == ([], "")
    inst_cb = c.runCallback
    c.CleanUp()
    assert c.phasedXFInst is None and not inst_cb.isValid and isinstance(inst, Phased)


def test_phased_instance_refusals(log):
    made = Phased.made
    Case("T", cbPhXFInst_=Phased, cbTeardown_=teardown_, cbProcIntMsg_=int_)
    codes, text = log()
    assert codes == [E.UE_00219] and "cbPhXFInst_ cannot be combined with individual callbacks: cbTeardown_ " \
                                     "cbProcIntMsg_" in text and Phased.made == made

    class Failing:
        def __init__(self):
            raise ValueError("no way")

    Case("T", cbPhXFInst_=Failing)
    codes, text = log()
    assert codes == [E.UE_00225] and "instance of the class Failing failed: no way" in text

    for iq, names in [(False, "RunXPhase SetUpXPhase TearDownXPhase ProcessExternalMessage."),
                      (True, "ProcessExternalMessage ProcessInternalMessage.")]:
        c = Case("T", cbPhXFInst_=tarvik.IPhasedXF(), bIQueueEnabled_=iq)
        codes, text = log()
        assert codes == [E.UE_00230] and f"cbPhXFInst_ provides none of the methods" in text and names in text
        assert not c.isValid


def test_an_interrupt_while_instantiating_passes():
    class Interrupting:
        def __init__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        Case("T", cbPhXFInst_=Interrupting)


# ---------------------------------------------------------------------------------------------
# Queries, lookup, text form, clean-up
# ---------------------------------------------------------------------------------------------

def test_a_case_with_all_five_callbacks(log):
    def gsetup(ctx):
        pass

    def gteardown(ctx):
        pass

    c = Case("T", cbRun_=run_, cbSetup_=gsetup, cbTeardown_=gteardown, cbProcExtMsg_=f2, cbProcIntMsg_=f2o,
             bMsgCase_=True, bIQueueEnabled_=True, bGenericParam_=True)
    assert c.isValid and c.numCallbacks == 5 and c.isGeneric is True and log() == ([], "")
    getters = [c.runCallback, c.setupCallback, c.teardownCallback, c.procExtMsgCallback, c.procIntMsgCallback]
    assert getters == c._Migruz__a and [g.callbackID for g in getters] == [1, 0, 2, 3, 4]
    assert str(c) == c.ToString() == "XCallbackCase(generic=True, numCallbacks=5)" + "".join(str(g) for g in getters)
    assert [c._Migruz__GetCallback(i) for i in ID] == [getters[1], getters[0], getters[2], getters[3], getters[4]]


def test_lookup_refuses_what_is_no_member(log):
    c = Case("T", cbRun_=run_)
    assert c._Migruz__GetCallback(1) is None and c._Migruz__GetCallback("eRun") is None
    assert log()[0] == [E.VFE_00566, E.VFE_00566]
    assert c._Migruz__GetCallback(ID.eRun) is c.runCallback and c._Migruz__GetCallback(ID.eSetup) is None
    c.CleanUp()
    assert c._Migruz__GetCallback(1) is None and c._Migruz__GetCallback(ID.eRun) is None and log() == ([], "")


def test_clean_up_and_text_of_an_invalid_case(log):
    c = Case("T", cbRun_=run_, cbTeardown_=teardown_)
    callbacks = c._Migruz__a
    assert c.teardownCallback is callbacks[1] and c.setupCallback is None
    c.CleanUp()
    c.CleanUp()
    assert all(not x.isValid for x in callbacks)
    assert (c.isValid, c.isGeneric, c.numCallbacks, c._Migruz__a, c._ToString()) == (False, False, 0, None, None)
    assert str(c) == "" == c.ToString()
    refused = Case("T")
    log()
    assert refused._ToString() is None and str(refused) == "" and log() == ([], "")


# ---------------------------------------------------------------------------------------------
# Lifetime
# ---------------------------------------------------------------------------------------------

class Task:
    def __init__(self, phased=False):
        self.case = Case("T", cbPhXFInst_=self) if phased else Case("T", cbRun_=self.RunXPhase,
                                                                    cbTeardown_=self.TearDownXPhase)

    def RunXPhase(self):
        pass

    def TearDownXPhase(self):
        pass


@pytest.mark.parametrize("phased", [False, True])
def test_a_cycle_through_the_callbacks_is_collected(phased):
    t = Task(phased)
    assert t.case.isValid and t.case.numCallbacks == 2
    ref = weakref.ref(t)
    del t
    gc.collect()
    assert ref() is None


def test_a_callback_that_cleans_up_its_own_case():
    box = {}

    def run(*a):
        box["case"].CleanUp()
        return "done"

    box["case"] = Case("T", cbRun_=run)
    cb = box["case"].runCallback
    assert cb() == "done" and not cb.isValid and not box["case"].isValid and cb() is None


def test_a_python_subclass_of_a_case():
    class MyCase(Case):
        pass

    c = MyCase("T", cbRun_=run_)
    assert c.isValid and str(c).startswith("XCallbackCase(")
    holder = Task()
    holder.other = c
    ref = weakref.ref(holder)
    del c, holder
    gc.collect()
    assert ref() is None
