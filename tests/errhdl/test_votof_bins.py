"""Error bins and the foreign error table: the registration check, the duplicate, overwrite and
forced stores, the drop of resolved entries, the renderings, the pending list and clean-up."""

import pytest

from eh_helpers import EI, OWNER, E, R, entry, reports  # noqa: F401  (fixture)
from tarvikrte._rfw.fwssys.fwcore.ipc.ipcp import duram
from tarvikrte._rfw.fwssys.fwerrh.votof import _PcErrorBin as Bin, _PcFEBinTable as Table

FOREIGN = 2001


def own_bin(e, mtx=None):
    return Bin(OWNER, OWNER, mtx or duram._Mutex(), e)


def foreign_bin(e, mtx=None):
    return Bin(OWNER, e.dtaskUID, mtx or duram._Mutex(), e)


@pytest.mark.parametrize("result, success, failed, duplicate", [
    (R.eErrBinOpResultOverwriteError, False, True, False),
    (R.eErrBinOpResultDuplicateInsertion, False, True, True),
    (R.eErrBinOpResultInvalidObject, False, True, False),
    (R.eErrBinOpResultImplError, False, True, False),
    (R.eErrBinOpResultSuccess, True, False, False),
    (R.eErrBinOpResultEntryAdded, True, False, False),
])
def test_store_results(result, success, failed, duplicate):
    assert (result.isErrBinOpResultSuccess, result.isErrBinOpResultFailed,
            result.isErrBinOpResultDuplicateInsertionError) == (success, failed, duplicate)
    assert [m.value for m in R] == [-4, -3, -2, -1, 0, 1] and R.__qualname__ == "_PcErrorBin._EErrBinOpResult"


# (owner, entry, bin task) -> the code that refuses the entry, or None
@pytest.mark.parametrize("owner, make, bin_task, code", [
    (OWNER, lambda: "no entry", None, E.VFE_00507),
    (OWNER, lambda: entry(clone=True), None, E.VFE_00507),
    (OWNER, lambda: entry(impact=None), None, E.VFE_00507),
    (OWNER, lambda: entry(impact=EI.eNoImpact), None, E.VFE_00507),
    ("1012", lambda: entry(), None, E.VFE_00508),
    (OWNER, lambda: entry(task="W"), "W", E.VFE_00508),
    (OWNER, lambda: entry(), 99, E.VFE_00509),
    (OWNER, lambda: entry(task=FOREIGN), None, None),
    (OWNER, lambda: entry(), None, None),
])
def test_registration_check(reports, owner, make, bin_task, code):
    ok = Bin._IsRegistrableEE(owner, make(), bin_task)
    assert ok is (code is None) and reports() == ([] if code is None else [code])


def test_a_refused_bin_is_invalid(reports):
    b = own_bin(entry(clone=True))
    assert reports() == [E.VFE_00507]
    assert (b.ownerTaskID, b.binTaskID, b.currentError, b.firstFatalError, b.isForeignBin) == (None, None, None, None,
                                                                                               False)
    assert b.SetCurrentError(entry()) is R.eErrBinOpResultInvalidObject and str(b) == ""
    b.CleanUp()
    assert reports() == []


def test_a_bin_made_with_a_fatal_entry(reports):
    e = entry(fatal=True, impact=EI.eByFatalError)
    b = own_bin(e)
    assert b.currentError is e and not b.isForeignBin
    first = b.firstFatalError
    assert first is not e and first.isClone and first.uniqueID == e.uniqueID and b.firstFatalError is first
    assert str(b) == ("ErrorBin(task 1012)[\n\tfirst error: uid=7, xrn=-\n\tfirst fatal error: uid=7, xrn=-"
                      "\n\tcurrent error: uid=7, xrn=-")
    assert reports() == []


def test_first_fatal_clone_of_a_bin_made_with_a_user_error():
    b = own_bin(entry(uid=1, impact=EI.eByUserError))
    assert b.firstFatalError is None and "first error" not in str(b)
    f1, f2 = entry(uid=2, fatal=True, impact=EI.eByFatalError), entry(uid=3, fatal=True, impact=EI.eByFatalError)
    assert b.SetCurrentError(f1, True) is R.eErrBinOpResultEntryAdded
    first = b.firstFatalError
    assert first.uniqueID == 2
    assert b.SetCurrentError(f2, True) is R.eErrBinOpResultEntryAdded and b.firstFatalError is first
    assert b.currentError is f2


@pytest.mark.parametrize("uid, force, result, current", [
    (7, False, R.eErrBinOpResultDuplicateInsertion, "old"),
    (7, True, R.eErrBinOpResultDuplicateInsertion, "old"),
    (8, False, R.eErrBinOpResultOverwriteError, "old"),
    (8, True, R.eErrBinOpResultEntryAdded, "new"),
])
@pytest.mark.parametrize("foreign", [False, True])
def test_stores_into_a_bin_with_a_current_entry(uid, force, result, current, foreign):
    task = FOREIGN if foreign else OWNER
    old = entry(7, task)
    b = foreign_bin(old) if foreign else own_bin(old)
    new = entry(uid, task)
    assert b.SetCurrentError(new, force) is result
    assert b.currentError is (old if current == "old" else new)
    # A forced store cleans the entry it replaces up plainly, in own and foreign bins alike.
    assert old.isInvalid is (current == "new") and not new.isInvalid


@pytest.mark.parametrize("lowered, kept", [
    (EI.eNoImpact, False), (EI.eNIByExistingFatalError, False),
    (EI.eNIByFrcLinkage, True), (EI.eNIByFrcLinkageDueAbortCmd, True),
])
@pytest.mark.parametrize("access", ["currentError", "ClearCurError", "SetCurrentError", "ToString"])
def test_a_resolved_entry_is_dropped_at_the_next_check(lowered, kept, access):
    e = entry(impact=EI.eByUserError)
    b = own_bin(e)
    e._UpdateErrorImpact(lowered)
    later = entry(uid=8)
    if access == "currentError":
        b.currentError
    elif access == "ClearCurError":
        b.ClearCurError()
    elif access == "SetCurrentError":
        assert b.SetCurrentError(later) is (R.eErrBinOpResultOverwriteError if kept else R.eErrBinOpResultEntryAdded)
    else:
        str(b)
    assert e.isInvalid is (not kept)
    if access != "SetCurrentError":
        assert b.currentError is (e if kept else None)
        assert b.SetCurrentError(later) is (R.eErrBinOpResultOverwriteError if kept else R.eErrBinOpResultEntryAdded)


def test_a_foreign_bin_force_cleans_a_resolved_entry():
    e = entry(task=FOREIGN, fatal=True, impact=EI.eByFatalError)
    b = foreign_bin(e)
    assert b.isForeignBin and str(b).startswith("[owner task 1012]ErrorBin(task 2001)[")
    e._UpdateErrorImpact(EI.eNoImpact)
    assert b.currentError is None and e.isInvalid and e.errorImpact is None


def test_an_entry_cleaned_up_elsewhere_is_dropped_without_a_second_clean_up():
    e = entry()
    b = own_bin(e)
    e.CleanUp()
    assert b.currentError is None and str(b).endswith("\n]")
    assert b.SetCurrentError(entry(uid=8)) is R.eErrBinOpResultEntryAdded


def test_a_pending_entry_stays_current():
    e = entry()
    b = own_bin(e)
    b.ClearCurError()
    assert b.currentError is e and not e.isInvalid


@pytest.mark.parametrize("make, code", [
    (lambda: entry(task=FOREIGN, impact=EI.eNoImpact), E.VFE_00507),
    (lambda: entry(task=3001), E.VFE_00509),
])
def test_refusals_of_a_foreign_bin(reports, make, code):
    b = foreign_bin(entry(task=FOREIGN))
    assert b.SetCurrentError(make()) is R.eErrBinOpResultImplError and reports() == [code]


def test_clean_up_of_a_foreign_bin():
    e = entry(task=FOREIGN, fatal=True, impact=EI.eByFatalError)
    b = foreign_bin(e)
    first = b.firstFatalError
    b.CleanUp()
    assert e.isInvalid and first.isInvalid and b.ownerTaskID is None and b.currentError is None
    b.CleanUp()


# ---------------------------------------------------------------------------------------------
# Foreign error table
# ---------------------------------------------------------------------------------------------
@pytest.mark.parametrize("owner, mtx, code", [(None, duram._Mutex, E.VFE_00511), (OWNER, object, E.VFE_00512)])
def test_a_refused_table_is_invalid(reports, owner, mtx, code):
    t = Table(owner, mtx())
    assert reports() == [code]
    assert t.AddForeginErrorEntry(entry(task=FOREIGN)) is R.eErrBinOpResultInvalidObject
    assert reports() == [E.VFE_00514]
    assert (t.ownerTaskID, t.GetAllPending(), t.feeBinTableSize, t.isEmpty, str(t)) == (None, None, 0, True, "")
    t.CleanUp()


def test_an_entry_of_the_owner_itself_is_refused(reports):
    t = Table(OWNER, duram._Mutex())
    assert t.AddForeginErrorEntry(entry()) is R.eErrBinOpResultImplError
    assert reports() == [E.VFE_00513, E.VFE_00514] and t.isEmpty


def test_adds_and_the_pending_list(reports):
    t = Table(OWNER, duram._Mutex())
    assert t.GetAllPending() is None and str(t) == "FeBinTable(owner=1012, size=0)"
    a = entry(1, 2001, fatal=True, impact=EI.eByFatalError)
    assert t.AddForeginErrorEntry(a) is R.eErrBinOpResultEntryAdded
    assert t.feeBinTableSize == 1 and t.GetAllPending() == [a]
    a2 = entry(2, 2001, fatal=True, impact=EI.eByFatalError)
    assert t.AddForeginErrorEntry(a2) is R.eErrBinOpResultOverwriteError and reports() == [E.VFE_00514]
    assert t.AddForeginErrorEntry(a2, True) is R.eErrBinOpResultEntryAdded and t.feeBinTableSize == 1
    b, c = (entry(3, 2002, fatal=True, impact=EI.eByFatalError), entry(4, 2003, fatal=True, impact=EI.eByFatalError))
    t.AddForeginErrorEntry(b)
    t.AddForeginErrorEntry(c)
    assert t.GetAllPending() == [a2, b, c]
    # The first task's error goes; a new one of it comes after the others.
    a2._UpdateErrorImpact(EI.eNoImpact)
    a3 = entry(5, 2001, fatal=True, impact=EI.eByFatalError)
    assert t.AddForeginErrorEntry(a3) is R.eErrBinOpResultEntryAdded
    assert t.GetAllPending() == [b, c, a3] and a2.isInvalid


def test_the_table_drops_bins_whose_errors_have_gone():
    t = Table(OWNER, duram._Mutex())
    a = entry(1, 2001, fatal=True, impact=EI.eByFatalError)
    t.AddForeginErrorEntry(a)
    a._UpdateErrorImpact(EI.eNoImpact)
    assert t.GetAllPending() is None and t.feeBinTableSize == 0 and t.isEmpty and a.isInvalid


@pytest.mark.parametrize("lowered", [EI.eNIByFrcLinkage, EI.eNIByFrcLinkageDueAbortCmd])
def test_non_fatal_entries_are_listed_on_request_only_once_lowered_by_a_failure_record_linkage(lowered):
    # A pending user error stays unlisted; one whose impact a failure-record linkage lowered is
    # listed when non-fatal entries are asked for. Both stay in the table.
    t = Table(OWNER, duram._Mutex())
    u, v = entry(1, 2001, impact=EI.eByUserError), entry(2, 2002, impact=EI.eByUserError)
    t.AddForeginErrorEntry(u)
    t.AddForeginErrorEntry(v)
    v._UpdateErrorImpact(lowered)
    assert not u.hasNoImpactByFrcLinkage and v.hasNoImpactByFrcLinkage
    assert t.GetAllPending() is None and t.GetAllPending(False) == [v] and t.feeBinTableSize == 2
    # a fatal entry is listed either way, in the order its bin was stored
    f = entry(3, 2003, fatal=True, impact=EI.eByFatalError)
    t.AddForeginErrorEntry(f)
    assert t.GetAllPending() == [f] and t.GetAllPending(False) == [v, f]


def test_clean_up_of_the_table():
    mtx = duram._Mutex()
    t = Table(OWNER, mtx)
    entries = [entry(i, 2000 + i, fatal=True, impact=EI.eByFatalError) for i in (1, 2, 3)]
    for e in entries:
        t.AddForeginErrorEntry(e)
    t.CleanUp()
    assert all(e.isInvalid for e in entries) and t.ownerTaskID is None and t.GetAllPending() is None
    assert mtx.Take() is True and mtx.Give() is True  # not the table's
    t.CleanUp()
