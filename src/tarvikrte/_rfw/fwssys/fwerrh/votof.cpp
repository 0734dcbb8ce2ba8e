#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using R = _EErrBinOpResult;

nb::handle PyBool(bool b_) { return b_ ? Py_True : Py_False; }

bool Equal(nb::handle a_, nb::handle b_) { return nb::borrow(a_).equal(nb::borrow(b_)); }

// The error log of an object, or nullptr (no error log, or not constructed).
std::shared_ptr<_Zarlez> EntryOf(nb::handle obj_) { return _InterfaceOf<_Zarlez>(obj_); }

// The Python object of an entry's clone, or None.
nb::object CloneOf(_Zarlez& entry_) { return _PyFaceOf(entry_.Clone()); }

// A clean-up of the entry an object holds (nothing for None).
void CleanUpEntry(nb::handle obj_, bool bForce_) {
    if (std::shared_ptr<_Zarlez> e = EntryOf(obj_)) {
        if (bForce_) e->_ForceCleanUp();
        else e->CleanUp();
    }
}

_PcErrorBin* BinOf(nb::handle obj_) { return native::NativeOf<_PcErrorBin>(obj_); }
_PcFEBinTable* TableOf(nb::handle obj_) { return native::NativeOf<_PcFEBinTable>(obj_); }

// The run number of an entry, or "-" when it has none.
nb::object RunNumberOf(nb::handle entry_) {
    std::shared_ptr<_Zarlez> e = EntryOf(entry_);
    nb::object xrn = e ? e->xrNumber() : nb::none();
    return IsNone(xrn) ? native::Str(_CommonDefines::_CHAR_SIGN_DASH) : xrn;
}

nb::object UniqueIDOf(nb::handle entry_) {
    std::shared_ptr<_Zarlez> e = EntryOf(entry_);
    return e ? e->uniqueID() : nb::none();
}

// Text `id_` filled with the unique ID and run number of `entry_`, wrapped in the `_07` piece.
nb::object EntryPiece(_EGilado id_, nb::handle entry_) {
    return FormatText(_EGilado::ePcErrorBin_ToString_07, FormatText(id_, UniqueIDOf(entry_), RunNumberOf(entry_)));
}

// Appends a text piece (a piece the database could not serve is left out).
void Append(nb::object& text_, nb::handle piece_) {
    if (!native::IsStr(piece_) || !native::IsStr(text_)) return;
    PyObject* joined = PyUnicode_Concat(text_.ptr(), piece_.ptr());
    if (joined == nullptr) throw nb::python_error();
    text_ = nb::steal(joined);
}

}  // namespace

// =============================================================================================
// _PcErrorBin
// =============================================================================================
_PcErrorBin::_PcErrorBin(nb::handle ownerTID_, nb::handle binTID_, std::shared_ptr<_Mutex> ma_, nb::handle errorEntry_)
    : ht_(nb::none()), bt_(nb::none()), b_(nb::none()), f_(nb::none()), p_(nb::none()) {
    if (!_IsRegistrableEE(ownerTID_, errorEntry_, binTID_)) {
        CleanUp();  // finds the bin invalid: nothing to release
        return;
    }
    _MutexHold hold(ma_);
    holds_.store(true, std::memory_order_release);
    b_ = nb::borrow(errorEntry_);
    bt_ = nb::borrow(binTID_);
    ht_ = nb::borrow(ownerTID_);
    this->ma_ = std::move(ma_);
    std::shared_ptr<_Zarlez> entry = EntryOf(errorEntry_);
    if (entry->isFatalError()) {
        // Two separate clones: the first fatal entry and the entry the bin was created with.
        f_ = CloneOf(*entry);
        p_ = CloneOf(*entry);
    }
}

_PcErrorBin::~_PcErrorBin() { _ReleasePyRefs({&b_, &ht_, &bt_, &f_, &p_}); }

bool _PcErrorBin::isForeignBin() const { return isValid() && !Equal(ht_, bt_); }

bool _PcErrorBin::_IsRegistrableEE(nb::handle ownerTID_, nb::handle ee_, nb::handle binTID_) {
    std::shared_ptr<_Zarlez> e = EntryOf(ee_);
    if (!e || !IsInt(e->uniqueID()) || e->isClone() || e->hasNoErrorImpact()) {
        gofeze::_LogOEC(true, EC::VFE_00507);
        return false;
    }
    nb::object taskUID = e->dtaskUID();
    nb::object binTask = IsNone(binTID_) ? taskUID : nb::borrow(binTID_);
    if (!IsInt(ownerTID_) || !IsInt(binTask)) {
        gofeze::_LogOEC(true, EC::VFE_00508);
        return false;
    }
    if (!Equal(taskUID, binTask)) {
        gofeze::_LogOEC(true, EC::VFE_00509);
        return false;
    }
    if (e->IsForeignTaskError(ownerTID_) && !e->isPendingResolution()) {
        gofeze::_LogOEC(true, EC::VFE_00510);
        return false;
    }
    return true;
}

nb::object _PcErrorBin::ExchangeCurrent(nb::object entry_) {
    if (!entry_.is_none()) holds_.store(true, std::memory_order_release);
    nb::object before = std::exchange(b_, std::move(entry_));
    if (b_.is_none()) holds_.store(false, std::memory_order_release);
    return before;
}

void _PcErrorBin::CheckOnPendingResolution() {
    std::shared_ptr<_Zarlez> e = EntryOf(b_);
    if (!e) {
        ExchangeCurrent(nb::none());
        return;
    }
    if (e->isInvalid()) {  // cleaned up elsewhere: dropped, not cleaned up again
        ExchangeCurrent(nb::none());
        return;
    }
    if (e->isPendingResolution() || e->hasNoImpactByFrcLinkage()) return;
    // Resolved: an entry shared with other tasks is cleaned up by force.
    nb::object resolved = ExchangeCurrent(nb::none());
    if (isForeignBin()) e->_ForceCleanUp();
    else e->CleanUp();
}

nb::object _PcErrorBin::firstFatalError() {
    if (!isValid()) return nb::none();
    _MutexHold hold(ma_);
    if (!hold.held()) return nb::none();
    return f_;
}

nb::object _PcErrorBin::currentError() {
    if (!isValid()) return nb::none();
    _MutexHold hold(ma_);
    if (!hold.held() || !isValid()) return nb::none();
    if (!b_.is_none()) CheckOnPendingResolution();
    return b_;
}

void _PcErrorBin::ClearCurError() {
    if (!isValid()) return;
    _MutexHold hold(ma_);
    if (!hold.held() || !isValid()) return;
    if (!b_.is_none()) CheckOnPendingResolution();
}

R _PcErrorBin::SetCurrentError(nb::handle errorEntry_, bool bForce_) {
    if (!isValid()) return R::eErrBinOpResultInvalidObject;
    if (!_IsRegistrableEE(ht_, errorEntry_, bt_)) return R::eErrBinOpResultImplError;
    R res = R::eErrBinOpResultEntryAdded;
    // The store stays under the bin's own hold as well (the owners hold the same mutex around the
    // whole call).
    _MutexHold hold(ma_);
    if (!hold.held() || !isValid()) return R::eErrBinOpResultInvalidObject;  // cleaned up while this thread waited
    if (!b_.is_none()) CheckOnPendingResolution();
    if (!b_.is_none()) {
        if (Equal(UniqueIDOf(b_), UniqueIDOf(errorEntry_))) {
            res = R::eErrBinOpResultDuplicateInsertion;
        } else if (!bForce_) {
            res = R::eErrBinOpResultOverwriteError;
        } else {
            // A forced store cleans the entry it replaces up plainly, in own and foreign bins.
            nb::object replaced = ExchangeCurrent(nb::none());
            CleanUpEntry(replaced, false);
        }
    }
    if (res != R::eErrBinOpResultEntryAdded) return res;
    ExchangeCurrent(nb::borrow(errorEntry_));
    std::shared_ptr<_Zarlez> entry = EntryOf(errorEntry_);
    if (f_.is_none() && entry && entry->isFatalError()) f_ = CloneOf(*entry);
    return res;
}

nb::object _PcErrorBin::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    _MutexHold hold(ma_);
    if (!hold.held() || !isValid()) return nb::none();
    if (!b_.is_none()) CheckOnPendingResolution();
    nb::object text = native::Str(_CommonDefines::_STR_EMPTY);
    if (isForeignBin()) Append(text, FormatText(_EGilado::ePcErrorBin_ToString_01, ht_));
    Append(text, FormatText(_EGilado::ePcErrorBin_ToString_02, bt_));
    if (!p_.is_none()) Append(text, EntryPiece(_EGilado::ePcErrorBin_ToString_03, p_));
    if (!f_.is_none()) Append(text, EntryPiece(_EGilado::ePcErrorBin_ToString_04, f_));
    if (!b_.is_none()) Append(text, EntryPiece(_EGilado::ePcErrorBin_ToString_05, b_));
    else Append(text, FormatText(_EGilado::ePcErrorBin_ToString_06));
    return text;
}

void _PcErrorBin::_CleanUp() {
    if (!isValid()) return;
    _MutexHold hold(ma_);
    if (!isValid()) return;
    const bool bForeign = isForeignBin();
    // The fields are emptied first; the objects they held are cleaned up and released after.
    nb::object current = ExchangeCurrent(nb::none());
    nb::object first = std::exchange(f_, nb::none());
    nb::object created = std::exchange(p_, nb::none());
    bt_ = nb::none();
    ht_ = nb::none();
    ma_.reset();
    CleanUpEntry(current, bForeign);
    CleanUpEntry(first, false);
    CleanUpEntry(created, false);
}

int _PcErrorBin::_GcTraverse(visitproc visit, void* arg) const {
    for (const nb::object* o : {&b_, &ht_, &bt_, &f_, &p_}) Py_VISIT(o->ptr());
    return 0;
}

void _PcErrorBin::_GcClear() {
    for (nb::object* o : {&b_, &f_, &p_}) native::GcDrop(*o);
    holds_.store(false, std::memory_order_release);
}

// =============================================================================================
// _PcFEBinTable
// =============================================================================================
_PcFEBinTable::_PcFEBinTable(nb::handle ownerTID_, nb::handle ma_) : ht_(nb::none()) {
    if (!IsInt(ownerTID_)) {
        CleanUp();
        gofeze::_LogOEC(true, EC::VFE_00511);
        return;
    }
    std::shared_ptr<_Mutex> mtx = _InterfaceOf<_Mutex>(ma_);
    if (!mtx) {
        CleanUp();
        gofeze::_LogOEC(true, EC::VFE_00512);
        return;
    }
    ht_ = nb::borrow(ownerTID_);
    this->ma_ = std::move(mtx);
}

_PcFEBinTable::~_PcFEBinTable() {
    if (t_)
        for (Entry& e : *t_) _ReleasePyRefs({&e.tid, &e.bin});
    _ReleasePyRefs({&ht_});
}

long long _PcFEBinTable::feeBinTableSize() {
    if (!isValid()) return 0;
    _MutexHold hold(ma_);
    if (!hold.held() || !t_) return 0;
    return static_cast<long long>(t_->size());
}

void _PcFEBinTable::DropBin(nb::handle tid_) {
    if (!t_) return;
    for (auto it = t_->begin(); it != t_->end(); ++it) {
        if (!Equal(it->tid, tid_)) continue;
        nb::object bin = std::move(it->bin);
        t_->erase(it);
        if (t_->empty()) hasBins_.store(false, std::memory_order_release);
        if (_PcErrorBin* b = BinOf(bin)) b->CleanUp();
        return;
    }
}

R _PcFEBinTable::AddForeginErrorEntry(nb::handle fee_, bool bForce_) {
    R res = R::eErrBinOpResultSuccess;
    std::shared_ptr<_Zarlez> entry = EntryOf(fee_);
    if (!isValid()) {
        res = R::eErrBinOpResultInvalidObject;
    } else if (!_PcErrorBin::_IsRegistrableEE(ht_, fee_)) {
        res = R::eErrBinOpResultImplError;
    } else if (Equal(entry->dtaskUID(), ht_)) {
        gofeze::_LogOEC(true, EC::VFE_00513);
        res = R::eErrBinOpResultImplError;
    } else {
        _MutexHold hold(ma_);
        if (hold.held()) res = AddLocked(fee_, bForce_, entry->dtaskUID());
        else res = R::eErrBinOpResultInvalidObject;  // cleaned up while this thread waited
    }
    if (_ErrBinOpResults::isErrBinOpResultFailed(res)) gofeze::_LogOEC(true, EC::VFE_00514);
    return res;
}

R _PcFEBinTable::AddLocked(nb::handle fee_, bool bForce_, nb::handle tid_) {
    if (!isValid()) return R::eErrBinOpResultInvalidObject;  // cleaned up while this thread waited
    nb::object found;
    if (t_) {
        for (Entry& e : *t_) {
            if (!Equal(e.tid, tid_)) continue;
            _PcErrorBin* b = BinOf(e.bin);
            if (b != nullptr && !b->currentError().is_none()) found = e.bin;
            break;
        }
        if (!found.is_valid()) DropBin(tid_);  // a bin whose error has gone is replaced
    }
    if (!isValid()) return R::eErrBinOpResultInvalidObject;
    if (found.is_valid()) return BinOf(found)->SetCurrentError(fee_, bForce_);
    nb::object bin = _NewInstance<_PcErrorBin>(ht_, tid_, ma_, fee_);
    _PcErrorBin* b = BinOf(bin);
    if (b->ownerTaskID().is_none()) {
        b->CleanUp();
        return R::eErrBinOpResultImplError;
    }
    if (!t_) t_.emplace();
    hasBins_.store(true, std::memory_order_release);
    t_->push_back({b->binTaskID(), std::move(bin)});
    return R::eErrBinOpResultEntryAdded;
}

nb::object _PcFEBinTable::GetAllPending(bool bFatalErrorsOnly_) {
    if (!isValid()) return nb::none();
    _MutexHold hold(ma_);
    if (!hold.held() || !isValid() || !t_) return nb::none();
    nb::list pending;
    std::vector<nb::object> keys;
    for (const Entry& e : *t_) keys.push_back(e.tid);
    for (const nb::object& tid : keys) {
        nb::object bin;
        for (const Entry& e : *t_)
            if (Equal(e.tid, tid)) bin = e.bin;
        _PcErrorBin* b = bin.is_valid() ? BinOf(bin) : nullptr;
        if (b == nullptr) continue;
        nb::object cur = b->currentError();
        if (cur.is_none()) {
            DropBin(tid);
            continue;
        }
        std::shared_ptr<_Zarlez> e = EntryOf(cur);
        // A non-fatal entry is listed on request only, and only once its impact was lowered by a
        // failure-record linkage; any other stays in the table unlisted.
        if (e->isFatalError() || (!bFatalErrorsOnly_ && e->hasNoImpactByFrcLinkage())) pending.append(cur);
    }
    if (nb::len(pending) == 0) return nb::none();
    return pending;
}

nb::object _PcFEBinTable::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    return FormatText(_EGilado::eMisc_Shared_FmtStr_030, ht_, feeBinTableSize());
}

void _PcFEBinTable::_CleanUp() {
    if (!isValid()) return;
    _MutexHold hold(ma_);
    if (!isValid()) return;
    if (t_) {
        std::vector<nb::object> keys;
        for (const Entry& e : *t_) keys.push_back(e.tid);
        for (const nb::object& tid : keys) DropBin(tid);
        t_.reset();
        hasBins_.store(false, std::memory_order_release);
    }
    ht_ = nb::none();
    ma_.reset();
}

int _PcFEBinTable::_GcTraverse(visitproc visit, void* arg) const {
    if (t_)
        for (const Entry& e : *t_) {
            Py_VISIT(e.tid.ptr());
            Py_VISIT(e.bin.ptr());
        }
    Py_VISIT(ht_.ptr());
    return 0;
}

void _PcFEBinTable::_GcClear() {
    // The collector holds the GIL, which every operation on the map needs.
    if (!t_) return;
    std::vector<Entry> entries = std::move(*t_);
    t_->clear();
    hasBins_.store(false, std::memory_order_release);
}

// =============================================================================================
// _Votof
// =============================================================================================
_Votof::_Votof() : b_(nb::none()), fb_(nb::none()) {}

_Votof::~_Votof() { _ReleaseOwnPyRefs({&b_, &fb_}); }

std::shared_ptr<_Nisipi> _Votof::_BadgeOf(nb::handle obj_) { return _InterfaceOf<_Nisipi>(obj_); }

void _Votof::_SetUpPcEH(nb::handle ma_) {
    if (_isSetUp()) return gofeze::_LogOEC(true, EC::VFE_00498);  // set up once; nothing changes
    if (!_Geziner::_IsInstance(ma_, nb::type<_Mutex>(), true)) return;
    _SetUpPcEH(nb::cast<std::shared_ptr<_Mutex>>(ma_));
}

void _Votof::_SetUpPcEH(const std::shared_ptr<_Mutex>& mtx_) {
    if (_isSetUp()) return gofeze::_LogOEC(true, EC::VFE_00498);
    if (!mtx_) return;
    const bool bXRNumber = _EhXRNumber().has_value();
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    const bool bTaskError = _EhHasTaskError();
    if (!badge) return gofeze::_LogOEC(true, EC::VFE_00499);
    if (!bTaskError) return gofeze::_LogOEC(true, EC::VFE_00500);
    if (!bXRNumber) return gofeze::_LogOEC(true, EC::VFE_00501);
    std::shared_ptr<_Mutex> md;
    nb::object table = nb::none();
    if (badge->hasForeignErrorListnerTaskRight()) {
        md = std::make_shared<_Mutex>(native::LockRow::eForeignErrors);
        table = _NewInstance<_PcFEBinTable>(nb::cast(badge->dtaskUID()), _PyFaceOf(md));
        if (TableOf(table)->ownerTaskID().is_none()) {  // refused (and reported) by the table
            TableOf(table)->CleanUp();
            md->CleanUp();
            return;
        }
    }
    fb_ = std::move(table);
    md_ = std::move(md);
    ma_ = mtx_;
}

std::optional<bool> _Votof::_isForeignErrorListener() {
    if (!_isSetUp()) return std::nullopt;
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    return badge && badge->hasForeignErrorListnerTaskRight();
}

nb::object _Votof::_ownBin() const {
    _MutexHold hold(ma_);
    if (!hold.held()) return nb::none();
    return b_;
}

nb::object _Votof::_curOwnError() {
    if (!_isSetUp()) return nb::none();
    _MutexHold hold(ma_);
    if (!hold.held()) return nb::none();
    nb::object ownBin = b_;
    _PcErrorBin* bin = BinOf(ownBin);
    if (bin == nullptr) return nb::none();
    nb::object cur = bin->currentError();
    std::shared_ptr<_Zarlez> e = EntryOf(cur);
    return e && !e->hasNoImpactByFrcLinkage() ? cur : nb::none();
}

R _Votof::SetOwnErrorEntry(nb::handle ownErrorEntry_, bool bForceOperation_) {
    std::shared_ptr<_Zarlez> entry = EntryOf(ownErrorEntry_);
    if (!entry || entry->isInvalid()) return R::eErrBinOpResultInvalidObject;
    if (_PcErrorBin* bin = BinOf(b_)) {
        nb::object keep = b_;
        return bin->SetCurrentError(ownErrorEntry_, bForceOperation_);
    }
    nb::object uid = entry->dtaskUID();
    nb::object created = _NewInstance<_PcErrorBin>(uid, uid, ma_, ownErrorEntry_);
    _PcErrorBin* bin = BinOf(created);
    if (bin->currentError().is_none()) {  // refused by the bin (reported there)
        bin->CleanUp();
        return R::eErrBinOpResultInvalidObject;
    }
    b_ = std::move(created);
    return R::eErrBinOpResultSuccess;
}

R _Votof::AddErrorEntry(nb::handle euEEntry_) {
    if (!_isSetUp()) return R::eErrBinOpResultInvalidObject;
    std::shared_ptr<_Zarlez> entry = EntryOf(euEEntry_);
    if (!entry) return R::eErrBinOpResultImplError;
    if (entry->isInvalid() || entry->hasNoErrorImpact()) return R::eErrBinOpResultSuccess;  // nothing kept
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    if (entry->IsForeignTaskError(nb::cast(badge ? badge->dtaskUID() : std::nullopt))) {
        nb::object table = fb_;
        _PcFEBinTable* t = TableOf(table);
        if (t == nullptr) {
            gofeze::_LogOEC(true, EC::VFE_00502);
            return R::eErrBinOpResultImplError;
        }
        _MutexHold hold(md_);
        return t->AddForeginErrorEntry(euEEntry_, false);
    }
    _MutexHold hold(ma_);
    if (!hold.held()) return R::eErrBinOpResultInvalidObject;  // the owner's mutex is cleaned up
    return SetOwnErrorEntry(euEEntry_, false);
}

bool _Votof::_AddError(nb::handle euEEntry_, bool bForceOperation_) {
    (void)bForceOperation_;  // a store of the handler is never forced
    try {
        const R res = AddErrorEntry(euEEntry_);
        return _ErrBinOpResults::isErrBinOpResultSuccess(res) || _ErrBinOpResults::isErrBinOpResultDuplicateInsertionError(res);
    } catch (nb::python_error& e) {
        if (e.matches(PyExc_SystemExit)) throw;
        if (!e.matches(PyExc_KeyboardInterrupt)) {
            gofeze::_LogOEC(true, EC::VFE_00968);
            return false;
        }
        std::shared_ptr<_Zarlez> entry = EntryOf(euEEntry_);
        nb::object what = FormatText(_EGilado::eLogMsg_Votof_TID_002, entry ? entry->uniqueID() : nb::none(),
                                     entry ? entry->shortMessage() : nb::none());
        std::shared_ptr<_Nisipi> badge = _EhNisipi();
        pufum::_BookKBI(FormatText(_EGilado::eMisc_Shared_KeyboardInterrupt, nb::cast(badge ? badge->dtaskName() : std::nullopt), what));
        return false;
    }
}

_EExecutionCmdID _Votof::_ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) {
    (void)cbID_, (void)curFE_, (void)lstFFE_;
    gofeze::_LogOEC(true, EC::VFE_00487);
    return _ExecCmd::Abort();
}

nb::object _Votof::_EhUniqueName() {
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    if (badge) return nb::cast(badge->dtaskName());
    nb::object face = _PyFace();
    if (face.is_valid()) return native::TypeName(face);
    return nb::str("_Votof");
}

_EExecutionCmdID _Votof::_EhMapExecState() {
    if (auto* st = dynamic_cast<const _IExecutionState*>(this)) return _ExecCmd::MapExecState2ExecCmdID(*st);
    return _ExecCmd::Abort();
}

bool _Votof::_ProcUnhandledXcp(nb::handle xcp_) {
    if (!_isSetUp()) return false;  // a handler that is not set up takes nothing over
    if (!native::IsInstanceOf(xcp_, _ZunXcpRootBaseClass())) {
        gofeze::_LogOEC(true, EC::VFE_00491);
        return false;
    }
    const bool bTaskXcp = _IsXTXcp(xcp_);
    const bool bFwXcp = !bTaskXcp && native::IsInstanceOf(xcp_, _KenuvaClass());
    if (!bTaskXcp && !bFwXcp) {
        gofeze::_LogOEC(true, EC::VFE_00492);
        return false;
    }
    XcpView x(xcp_);
    if (bFwXcp && !x.isZunBaseXcp() && !x._isLogXcp() && !x._isDieXcp()) {
        gofeze::_LogOEC(true, EC::VFE_00493);
        return false;
    }
    nb::object uid;
    if (bTaskXcp) {
        nb::object entry = gofeze::_GetCurrentXTaskErrorEntry(nb::handle(x.uniqueID()));
        if (IsNone(entry)) {
            gofeze::_LogOEC(true, EC::VFE_00494);
            return false;
        }
        uid = UniqueIDOf(entry);
    } else {
        uid = x.uniqueID();
    }
    if (bFwXcp && x.isZunBaseXcp()) {
        // A wrapped host exception becomes the owner's fatal error.
        gofeze::_LogUnhandledZunBaseXcpEC(EC::FE_00018, xcp_);
        return true;
    }
    // A task, log or die exception carries an error logged already: it must agree with the
    // current own error.
    nb::object own = _curOwnError();
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    if (bFwXcp && !Equal(x.dtaskUID(), nb::cast(badge ? badge->dtaskUID() : std::nullopt))) {
        gofeze::_LogOEC(true, EC::VFE_00495);
    } else if (own.is_none()) {
        gofeze::_LogOEC(true, EC::VFE_00496);
    } else if (Equal(UniqueIDOf(own), uid)) {
        // the same error: nothing to report
    } else if (!EntryOf(own)->isFatalError()) {
        gofeze::_LogOEC(true, EC::VFE_00497);
    }
    return false;
}

_EExecutionCmdID _Votof::UnexpectedCall(bool bInvalidBadge_, bool bInvalidPxy_, bool bAborting_, bool bPxyUnavailable_) {
    nb::object name = _EhUniqueName();
    nb::str line("[EHdl][{}] _bInvalidBadge={}, _bInvalidPxy={}, _bAborting={}, _bPxyUnavailable={}");
    native::PrintLine(line.attr("format")(name, PyBool(bInvalidBadge_), PyBool(bInvalidPxy_), PyBool(bAborting_),
                                  PyBool(bPxyUnavailable_)));
    gofeze::_LogOEC(true, EC::VFE_00488);
    nb::object text = FormatText(_EGilado::eLogMsg_Votof_TID_001, name);
    nb::object entry = gofeze::_CreateLogImplErrorEC(EC::FE_00025, gofeze::MsgArg(nb::handle(text)));
    return _ProcErrorHandlerCallback(native::ToPy(_EVotofCBID::eAbortTaskDueToUnexpectedCall),
                                     entry.is_valid() ? entry : nb::none(), nb::none());
}

std::optional<_Votof::Unexpected> _Votof::UnexpectedNow() {
    const bool bAborting = _EhIsAborting();
    const bool bInvalidPxy = !_PcIsSizerimSet();
    const bool bInvalidBadge = !_EhHasNisipi();
    const bool bPxyUnavailable = _PcIsSizerimModeShutdown();
    if (bInvalidBadge || bInvalidPxy || bAborting || bPxyUnavailable)
        return Unexpected{bInvalidBadge, bInvalidPxy, bAborting, bPxyUnavailable};
    return std::nullopt;
}

// Read without the handler mutex, with the GIL, which every change of the two fields and of the
// bins holds: the own bin is made once (under the mutex) and dropped only by the clean-up, the
// table is set at the set-up. The bins publish whether they hold anything under their mutex (see
// `_PcErrorBin::holds_`, `_PcFEBinTable::hasBins_`), set before an entry goes in.
bool _Votof::NothingStored() const TVK_NO_THREAD_SAFETY_ANALYSIS {
    if (!b_.is_none())
        if (const _PcErrorBin* bin = BinOf(b_); bin != nullptr && bin->_mayHoldEntry()) return false;
    if (fb_.is_none()) return true;
    const _PcFEBinTable* t = TableOf(fb_);
    return t == nullptr || !t->_mayHoldBins();
}

_EExecutionCmdID _Votof::_ProcErrors(bool bCheckForFEOnly_) {
    if (!_isSetUp()) return _ExecCmd::Abort();  // nothing can be processed without a set-up
    // Nothing stored in either bin, as nearly always: the answer is the survey's for no error,
    // without the handler mutex. A stale "nothing" cannot be acted on wrongly. The owner's own
    // errors are stored by its own thread before it comes here, so they are always seen. An
    // error that another thread is storing at this instant, not yet published, is one that a
    // processing point holding the mutex would miss as well had it taken the mutex just before
    // that store (which it may, the store waiting for it); the entry stays in its bin for the
    // next processing point. And this way changes nothing: it neither drops nor resolves an
    // entry, only the survey under the mutex does. A failure state of the life cycle leads to
    // the execution state's answer as no error does, so it needs no reading here.
    if (NothingStored()) {
        if (!ma_->_isValid()) return _ExecCmd::Abort();  // the owner's mutex is cleaned up: as without a set-up
        if (const std::optional<Unexpected> u = UnexpectedNow())
            return UnexpectedCall(u->bInvalidBadge, u->bInvalidPxy, u->bAborting, u->bPxyUnavailable);
        return _EhMapExecState();
    }
    // Decided under the handler mutex. The callback for an own fatal error or an unexpected call
    // reports a failure to the life cycle, whose reaction stops other tasks and waits for them
    // (and the task manager may clean this task up meanwhile, which takes this mutex): it is called
    // once the mutex is given back. So are the foreign errors' steps: their hook and callback are
    // the task's code, which may be the application's.
    std::optional<Unexpected> unexpected;
    std::optional<_EVotofCBID> ownReason;
    nb::object own;
    std::optional<nb::object> foreign;  // the pending foreign errors, when they are what is processed
    {
        _MutexHold hold(ma_);
        if (!hold.held()) return _ExecCmd::Abort();  // the owner's mutex is cleaned up: as without a set-up
        // What the processing point works on stays alive while it runs, whatever another thread's
        // clean-up of the handler does meanwhile (the table hold keeps its own mutex).
        nb::object ownBin = b_, table = fb_;
        const bool bAborting = _EhIsAborting();
        const bool bInvalidPxy = !_PcIsSizerimSet();
        const bool bInvalidBadge = !_EhHasNisipi();
        const bool bSomeFailure = _PcHasLcAnyFailureState();
        const bool bPxyUnavailable = _PcIsSizerimModeShutdown();
        if (bInvalidBadge || bInvalidPxy || bAborting || bPxyUnavailable) {
            unexpected = Unexpected{bInvalidBadge, bInvalidPxy, bAborting, bPxyUnavailable};
        } else {
            if (bSomeFailure) return _EhMapExecState();

            // Survey: the pending foreign fatal errors and the own current error.
            nb::object pending = nb::none();
            if (_PcFEBinTable* t = TableOf(table)) {
                _MutexHold tableHold(md_);
                pending = t->GetAllPending(true);
            }
            _PcErrorBin* bin = BinOf(ownBin);
            own = bin != nullptr ? bin->currentError() : nb::none();
            if (own.is_none() && (pending.is_none() || nb::len(pending) == 0)) return _EhMapExecState();
            if (own.is_none() || bCheckForFEOnly_) {
                foreign = std::move(pending);
            } else {
                std::shared_ptr<_Zarlez> e = EntryOf(own);
                std::optional<_EErrorImpact> impact = e ? e->errorImpact() : std::nullopt;
                if (!impact || static_cast<int>(*impact) <= static_cast<int>(_EErrorImpact::eByUserError)) {
                    bin->ClearCurError();  // drops the entry only once it no longer awaits resolution
                    return _EhMapExecState();
                }
                std::shared_ptr<_Nisipi> badge = _EhNisipi();
                ownReason = badge && badge->isBeprak() ? _EVotofCBID::eProcessBeprakLcFailure
                                                       : _EVotofCBID::eAbortTaskDueToLcFailure;
            }
        }
    }
    if (unexpected)
        return UnexpectedCall(unexpected->bInvalidBadge, unexpected->bInvalidPxy, unexpected->bAborting,
                              unexpected->bPxyUnavailable);
    if (foreign) return ForeignErrors(*foreign);
    return _ProcErrorHandlerCallback(native::ToPy(*ownReason), own, nb::none());
}

// The foreign-error steps of the processing point, after the handler mutex is given back: the
// stored list and the callbacks are the processing task's, on its own thread.
_EExecutionCmdID _Votof::ForeignErrors(nb::handle pending_) {
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    if (!badge || !badge->hasForeignErrorListnerTaskRight()) {
        gofeze::_LogOEC(true, EC::VFE_00489);
        return _ExecCmd::Abort();
    }
    nb::object stored = _EhGetStoredFFEsList();
    if (IsNone(stored)) {
        gofeze::_LogOEC(true, EC::VFE_00490);
        return _ExecCmd::Abort();
    }
    const bool bNonePending = IsNone(pending_);
    if (bNonePending && nb::len(stored) == 0) return _EhMapExecState();
    _EhUpdateSFFEsPS();
    stored = _EhGetStoredFFEsList();
    const std::size_t n = IsNone(stored) ? 0 : nb::len(stored);
    auto emptyStored = [&stored, n] {
        if (n > 0 && PySequence_DelSlice(stored.ptr(), 0, static_cast<Py_ssize_t>(n)) < 0) throw nb::python_error();
    };
    nb::object cbID = native::ToPy(_EVotofCBID::eProcessObservedForeignFatalErrors);
    if (bNonePending) {
        if (n == 0) return _EhMapExecState();
        emptyStored();
        return _ProcErrorHandlerCallback(cbID, nb::none(), nb::none());
    }
    if (n > 0) {
        // The same set: as many pending as stored, each stored one still pending and among them.
        bool bSame = nb::len(pending_) == n;
        for (std::size_t i = 0; bSame && i < n; ++i) {
            nb::object item = nb::steal(PySequence_GetItem(stored.ptr(), static_cast<Py_ssize_t>(i)));
            if (!item.is_valid()) throw nb::python_error();
            std::shared_ptr<_Zarlez> s = EntryOf(item);
            bSame = s && s->isPendingResolution();
            if (!bSame) break;
            bool bFound = false;
            for (nb::handle p : pending_)
                if (Equal(UniqueIDOf(p), s->uniqueID())) bFound = true;
            bSame = bFound;
        }
        if (bSame) return _EhMapExecState();
        emptyStored();
    }
    return _ProcErrorHandlerCallback(cbID, nb::none(), pending_);
}

nb::object _Votof::_ToString(nb::args, nb::kwargs) {
    if (!_isSetUp()) return nb::none();
    _MutexHold hold(ma_);
    if (!hold.held()) return nb::none();
    nb::object ownBin = b_, table = fb_;
    nb::object own = native::Str(_CommonDefines::_CHAR_SIGN_DASH);
    if (_PcErrorBin* bin = BinOf(ownBin)) own = bin->ToString(nb::args(), nb::kwargs());
    std::shared_ptr<_Nisipi> badge = _EhNisipi();
    nb::object text = FormatText(_EGilado::eVotof_ToString_01, nb::cast(badge ? badge->dtaskName() : std::nullopt), own);
    if (_PcFEBinTable* t = TableOf(table)) {
        if (!native::IsStr(text)) return text;
        Append(text, FormatText(_EGilado::eVotof_ToString_02, t->ToString(nb::args(), nb::kwargs())));
    }
    return text;
}

void _Votof::_CleanUp() {
    _Pitsom::_CleanUp();
    if (!_isSetUp()) return;
    // No lock of the handler's own: the table's clean-up holds the table mutex against adds of
    // other threads, so the mutex is cleaned up only after the table.
    nb::object table = std::exchange(fb_, nb::none());
    if (_PcFEBinTable* t = TableOf(table)) t->CleanUp();
    if (std::shared_ptr<_Mutex> md = std::exchange(md_, nullptr)) md->CleanUp();
    nb::object ownBin = std::exchange(b_, nb::none());
    if (_PcErrorBin* bin = BinOf(ownBin)) bin->CleanUp();
    ma_.reset();  // the owner's: dropped, not cleaned up
}

int _Votof::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Pitsom::_GcTraverse(visit, arg)) return r;
    Py_VISIT(b_.ptr());
    Py_VISIT(fb_.ptr());
    return 0;
}

void _Votof::_GcClear() {
    _Pitsom::_GcClear();
    native::GcDrop(b_);
    native::GcDrop(fb_);
}

}  // namespace tarvikrte
