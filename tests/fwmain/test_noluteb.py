"""The framework service base: the service table (definition, registration, queries, clean-up)
with the code of every refusal, the per-service countdown counter's transitions, the service's
construction rules with their codes (a registration the table accepted but the construction
refused is withdrawn), the bulk countdown and the injection hook. The table is process-wide: each
test defines it and clears it again."""

import pytest

import tarvikrte  # noqa: F401
from tarvikrte._rfw.fwssys.fwcore.ipc.fws import noluteb
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwcore.ipc.tsk import kedriz, marufe
from tarvikrte._rfw.fwssys.fwcore.types import sidalir
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode as EC
from testkit import fault_reports as reports  # noqa: F401

S = noluteb._AbsFwService
T, ENTRY, CTR = S._CFwsTable, S._CFwsEntry, S._HCDRS
ID, RT, CMD = marufe._EFwsID, marufe._ERblType, sidalir._EDepInjCmd
ALL = [ID.eLanum, ID.ePabar, ID.eSudemip, ID.eBomizap, ID.eFwsTmrMgr]


class Svc(S):
    """A service runnable: the least a runnable needs (a run callback)."""

    def __init__(self, rblType_=RT.eFwProcMgrRbl, **kw):
        super().__init__(rblType_, **kw)

    def _RunExecutable(self):
        return True


@pytest.fixture(autouse=True)
def clean_table():
    T._CleanUpTable()
    made = []
    yield made
    for s in made:
        s.CleanUp()
    T._CleanUpTable()


def test_an_undefined_table_answers_not_defined(reports):
    assert (T._IsDefinedFws(ID.eLanum), T._IsActiveFws(ID.eLanum), T._GetSize(), T._GetSize(False)) == (False,) * 2 + (0, 0)
    assert T._HMDivCC() == [] and T._GetFwsInstance(ID.eLanum) is None and T._CFwsTable__tbl() is None
    T._SetFwsInst(ID.eLanum, None)
    assert reports() == []


def test_definition_order_and_a_second_definition(reports):
    T._InitTable()
    assert list(T._CFwsTable__tbl()) == [3750, 3751, 3752, 3753, 3754]
    assert (T._GetSize(False), T._GetSize(True), S.GetDefinedFwsNum()) == (5, 0, 5)
    T._InitTable([ID.eLanum])
    assert list(T._CFwsTable__tbl()) == [3750, 3751, 3752, 3753, 3754] and reports() == []


def test_a_bad_element_ends_the_definition_with_what_came_before(reports):
    T._InitTable([ID.eBomizap, 3750, ID.eLanum])
    assert list(T._CFwsTable__tbl()) == [3753] and reports() == [EC.VFE_00153]


@pytest.mark.parametrize("call, answer, codes", [
    (lambda: T._IsDefinedFws(3750), False, [EC.VFE_00155]),
    (lambda: T._IsDefinedFws(ID.ePabar), False, []),
    (lambda: T._IsDefinedFws(ID.ePabar, True), False, []),
    (lambda: T._IsActiveFws("eLanum"), False, [EC.VFE_00155]),
    (lambda: T._GetFwsInstance(None), None, [EC.VFE_00155]),
    (lambda: T._SetFwsInst(3753, None), None, [EC.VFE_00155]),
    (lambda: T._SetFwsInst(ID.ePabar, None), None, []),
    (lambda: T._SetFwsInst(ID.eLanum, "not a service"), None, [EC.VFE_00151]),
    (lambda: T._CFwsTable__IsValidRequest(ID.ePabar, False), False, [EC.VFE_00156]),
    (lambda: T._IsDefinedFws(ID.eLanum), True, []),
])
def test_requests_with_their_codes(reports, call, answer, codes):
    T._InitTable([ID.eLanum, ID.eBomizap])
    reports()
    assert call() == answer
    assert reports() == codes


def test_registration_one_object_per_identifier(reports, clean_table):
    T._InitTable([ID.eLanum, ID.eBomizap])
    first = Svc()
    clean_table.append(first)
    assert T._GetFwsInstance(ID.eBomizap) is first and T._IsActiveFws(ID.eBomizap) and T._GetSize() == 1
    assert T._HMDivCC() == [None, first]
    other = Svc.__new__(Svc)  # an unconstructed object of the class is still an _AbsFwService
    reports()
    T._SetFwsInst(ID.eBomizap, first)
    assert reports() == [EC.VFE_00152] and T._GetFwsInstance(ID.eBomizap) is first
    T._SetFwsInst(ID.eBomizap, None)
    T._SetFwsInst(ID.eBomizap, None)
    assert T._GetFwsInstance(ID.eBomizap) is None and not T._IsActiveFws(ID.eBomizap) and reports() == []
    T._SetFwsInst(ID.eBomizap, first)
    assert T._GetFwsInstance(ID.eBomizap) is first
    del other


def test_cleanup_withdraws_the_table_and_empties_every_entry():
    T._InitTable([ID.eLanum])
    entry = T._CFwsTable__tbl()[3750]
    entry.SetInst(7)
    T._CleanUpTable()
    assert T._CFwsTable__tbl() is None and entry.fwsInst is None and entry._CFwsEntry__sid is None
    T._CleanUpTable()
    T._InitTable([ID.eSudemip])
    assert list(T._CFwsTable__tbl()) == [3752]


def test_entry():
    e = ENTRY(ID.ePabar)
    assert (e._CFwsEntry__sid, e.fwsInst) == (ID.ePabar, None)
    e.SetInst("anything")
    assert e.fwsInst == "anything"
    e.CleanUp()
    assert (e._CFwsEntry__sid, e.fwsInst) == (None, None)


# ---------------------------------------------------------------------------------------------
# The state counter
# ---------------------------------------------------------------------------------------------
def flags(c):
    return c.hpDrsAA, c.hpDrsAB, c.hpDrsAC


@pytest.mark.parametrize("steps, value, answers", [
    ([], -1, (False, False, False)),
    (["start"], 0, (True, False, True)),
    (["start", "step"], 1, (True, False, False)),
    (["start", "step", "start"], 1, (True, False, False)),
    (["start", "expire"], -2, (True, True, False)),
    (["start", "step", "expire", "step"], -3, (True, True, False)),
    (["start", "expire", "start", "expire"], -2, (True, True, False)),
    (["expire"], -1, (False, False, False)),
    (["step"], 0, (True, False, True)),
    (["step", "step", "step"], 2, (True, False, False)),
])
def test_counter_transitions(steps, value, answers):
    c = CTR(duram._Mutex())
    for s in steps:
        {"start": lambda: c._HMDrsBB(False), "expire": lambda: c._HMDrsBB(True), "step": c._HMDrsBA}[s]()
    assert (c._HCDRS__c, flags(c)) == (value, answers)
    c._CleanUp()
    assert c._HCDRS__isInvalid and flags(c) == (False, True, False) and c._HCDRS__c == -2
    for s in (c._HMDrsBA, lambda: c._HMDrsBB(False), lambda: c._HMDrsBB(True)):
        s()
    assert c._HCDRS__c == -2


def test_a_counter_without_a_mutex_is_invalid():
    c = CTR(None)
    assert c._HCDRS__isInvalid and flags(c) == (False, True, False)


# ---------------------------------------------------------------------------------------------
# The service base
# ---------------------------------------------------------------------------------------------
def test_construction_registers_and_cleanup_withdraws(reports, clean_table):
    T._InitTable([ID.eLanum, ID.eBomizap])
    card = kedriz._Kedriz(runPhaseFreqMS_=30)
    s = Svc(txCard_=card)
    assert reports() == [] and s._fwSID is ID.eBomizap and S.IsActiveFws(ID.eBomizap)
    assert S._GetFwsInstance(ID.eBomizap) is s and S.GetDefinedFwsNum() == 2 and card.isValid
    assert flags(s._fwSSM) == (False, False, False) and s._AbsFwService__ssm is s._fwSSM
    s.CleanUp()
    assert s._fwSID is None and not S.IsActiveFws(ID.eBomizap) and s._fwSSM._HCDRS__isInvalid
    assert s._rblType is None


@pytest.mark.parametrize("rbl_type, code", [
    (RT.eUserRbl, EC.VFE_00158), (RT.eXTaskRbl, EC.VFE_00158), (3753, EC.VFE_00158), (None, EC.VFE_00158),
    (RT.eFwRbl, EC.VFE_00158),  # a framework type without a service identifier
    (RT.ePabar if hasattr(RT, "ePabar") else RT.eFwLogRDRbl, EC.VFE_00160),  # not defined in the table
])
def test_construction_refusals(reports, rbl_type, code):
    T._InitTable([ID.eLanum, ID.eBomizap])
    reports()
    s = Svc(rbl_type)
    got = reports()
    assert got[-1] == code, got
    assert s._fwSID is None and s._rblType is None and T._GetSize() == 0
    # a refused service ends cleaned up: a later clean-up finds nothing to do
    assert s._bCleanedUp
    s.CleanUp()
    assert reports() == [] and T._GetSize() == 0


@pytest.mark.parametrize("service", ["sudemip._FwsDispatcher", "bomizap._Bomizap", "pabar._Pabar"])
def test_a_service_its_base_refuses_ends_cleaned_up(reports, service):
    # No table defines the service: the base refuses it (VFE_00160) and releases what it built.
    import importlib
    module, cls = service.split(".")
    svc = getattr(importlib.import_module(f"tarvikrte._rfw.fwssys.fwcore.ipc.fws.{module}"), cls)()
    assert reports() == [EC.VFE_00160]
    assert svc._rblType is None and svc._bCleanedUp
    svc.CleanUp()
    assert reports() == [] and svc._rblType is None


def test_a_second_service_for_an_identifier_is_refused_and_withdrawn_from_nothing(reports, clean_table):
    T._InitTable([ID.eLanum, ID.eBomizap])
    first = Svc()
    clean_table.append(first)
    reports()
    second = Svc()
    assert reports() == [EC.VFE_00152, EC.VFE_00160]
    assert second._rblType is None and S._GetFwsInstance(ID.eBomizap) is first and T._GetSize() == 1
    assert second._bCleanedUp


def test_an_accepted_registration_that_is_refused_is_withdrawn(reports, clean_table):
    # Another registration slips in during the construction: the table accepts this service, but
    # the active count grew by two; the refused (cleaned-up) service must not stay in the table.
    T._InitTable([ID.eLanum, ID.eSudemip, ID.eBomizap])
    other = Svc()
    clean_table.append(other)
    T._SetFwsInst(ID.eBomizap, None)  # still a valid service, but no longer registered

    class Sneaky(Svc):
        def _RunExecutable(self):
            return True

        def __getattribute__(self, name):
            if name == "_RunExecutable" and T._GetFwsInstance(ID.eBomizap) is None:
                T._SetFwsInst(ID.eBomizap, other)  # registers another service meanwhile
            return object.__getattribute__(self, name)

    reports()
    s = Sneaky(RT.eFwDsprRbl)
    assert EC.VFE_00160 in reports()
    assert s._rblType is None and T._GetFwsInstance(ID.eSudemip) is None
    assert not T._IsActiveFws(ID.eSudemip)


def test_countdown_of_all_services(clean_table):
    T._InitTable([ID.eLanum, ID.eSudemip, ID.eBomizap])
    a = Svc()
    clean_table.append(a)
    S._HMDrsBB(False)
    assert a._fwSSM._HCDRS__c == 0
    a._fwSSM._HMDrsBA()
    S._HMDrsBB(False)
    assert a._fwSSM._HCDRS__c == 1
    S._HMDrsBB(True)
    S._HMDrsBB(True)
    assert a._fwSSM._HCDRS__c == -2
    T._CleanUpTable()
    S._HMDrsBB(False)  # no table: nothing to do
    assert a._fwSSM._HCDRS__c == -2


def test_injection_hook(clean_table):
    assert S._ClsDepInjection(CMD.eInject, None, [ID.eLanum, ID.eBomizap]) is None
    assert S.GetDefinedFwsNum() == 2
    s = Svc()
    clean_table.append(s)
    assert S._ClsDepInjection(CMD.eReInject, ID.eBomizap, [ID.eLanum]) is s and S.GetDefinedFwsNum() == 2
    assert S._ClsDepInjection(CMD.eInject) is None
    assert S._DepInjection(CMD.eDeInject, ID.eBomizap, [ID.eLanum]) is None
    assert S.GetDefinedFwsNum() == 0 and not S.IsActiveFws(ID.eBomizap)


def test_text_and_mandatory_names(clean_table):
    T._InitTable([ID.eLanum, ID.eBomizap])
    s = Svc()
    clean_table.append(s)
    plain = s._ToString()
    assert plain is not None and s._ToString(annex_="|more") == plain + "|more"
    assert S._GetMCApiMNL() == [] and S.GetMCApiMNL() == [] and S._AbsFwService__mcamn is None
