#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/bomizap.hpp"

#include <algorithm>
#include <limits>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/fws_singleton.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/pitsom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;

void Fatal(EC code_) { kafura::_LogOEC(true, code_); }

// The class-level table: kept for the life of the process. Its processes belong to the run: a
// forked child forgets them (locks.hpp), so that its own run never polls the parent's children.
std::optional<_Bomizap::Table>& TableSlot() {
    static auto* t = native::RunSlot(new std::optional<_Bomizap::Table>());
    return *t;
}

// The row of `key_` in the table, or its end.
_Bomizap::Table::iterator Find(_Bomizap::Table& tbl_, long long key_) {
    return std::find_if(tbl_.begin(), tbl_.end(), [&](const _Bomizap::Row& r_) { return r_.first == key_; });
}

}  // namespace

// =============================================================================================
// _ProcEntry
// =============================================================================================
_ProcEntry::~_ProcEntry() { _ReleasePyRefs({&xpa_}); }

_ProcEntry* _ProcEntry::FromPython(nb::handle obj_) { return native::NativeOf<_ProcEntry>(obj_); }

std::shared_ptr<_ISupseb> _ProcEntry::Agent() const {
    return (xpa_.is_valid() && !xpa_.is_none()) ? _InterfaceOf<_ISupseb>(xpa_) : nullptr;
}

_ProcEntry::Kind _ProcEntry::Classify() const {
    std::shared_ptr<_ISupseb> a = Agent();
    // An agent still being made answers as a detached one: its entry, added by the connection the
    // agent is making, stays (dropped, its child would never be ended by the tear-down).
    if (a && !a->_isMade()) return Kind::eNeither;
    if (!a || !a->_isAttachedToFW() || a->_isTerminated()) return Kind::eRemovable;
    return a->_isStarted() ? Kind::eJoinable : Kind::eNeither;
}

bool _ProcEntry::EndKnown() const {
    std::shared_ptr<_ISupseb> a = Agent();
    if (!a || !a->_isAttachedToFW()) return true;
    return a->_isEnded();
}

void _ProcEntry::_CleanUp() {
    nb::object drop = std::move(xpa_);
    xpa_ = nb::none();
}

int _ProcEntry::_GcTraverse(visitproc visit, void* arg) const {
    if (xpa_.is_valid()) Py_VISIT(xpa_.ptr());
    return 0;
}

void _ProcEntry::_GcClear() { native::GcDrop(xpa_); }

// =============================================================================================
// _Bomizap: object, singleton
// =============================================================================================
_Bomizap::_Bomizap() = default;
_Bomizap::~_Bomizap() = default;

void _Bomizap::_ConstructBomizap() {
    if (fws_singleton::Exists<_Bomizap>()) {
        // A second process manager stays without service base and mutexes.
        Fatal(EC::VFE_00951);
        return;
    }
    if (!_ConstructFwsTimed(_ERblType::eFwProcMgrRbl, {RUN_PHASE_FREQ_MS, std::nullopt, CEASE_FREQ_MS, RUN_LOG_ALERT_SEC}))
        return;
    ma_ = std::make_shared<_Mutex>(native::LockRow::eProcessManagerApi);
    md_ = std::make_shared<_Mutex>(native::LockRow::eProcessManagerData);
}

std::shared_ptr<_Bomizap> _Bomizap::__sgltn() { return fws_singleton::Singleton<_Bomizap>(); }
std::shared_ptr<_KozofuProfile> _Bomizap::__tskPrf() { return fws_singleton::TaskProfile<_Bomizap>(); }
std::shared_ptr<_Bomizap> _Bomizap::_GetInstance(bool bCreate_) {
    return fws_singleton::Get<_Bomizap>(bCreate_, &_Bomizap::_ConstructBomizap, EC::VFE_00952);
}

// =============================================================================================
// _Bomizap: the table
// =============================================================================================
_Bomizap::Table* _Bomizap::__tbl() {
    std::optional<Table>& t = TableSlot();
    return t ? &*t : nullptr;
}

_Bomizap::Table& _Bomizap::__GetTable() {
    std::optional<Table>& t = TableSlot();
    if (!t) t.emplace();
    return *t;
}

std::vector<_Bomizap::Row> _Bomizap::Classified(const Table& rows_, bool bRemovableOnly_, bool bJoiniableOnly_) {
    std::vector<Row> found;
    if (!bRemovableOnly_ && !bJoiniableOnly_) return found;
    for (const Row& r : rows_) {
        _ProcEntry::Kind k = r.second ? r.second->Classify() : _ProcEntry::Kind::eRemovable;
        if ((bRemovableOnly_ && k == _ProcEntry::Kind::eRemovable) || (bJoiniableOnly_ && k == _ProcEntry::Kind::eJoinable))
            found.push_back(r);
    }
    return found;
}

_Bomizap::Table _Bomizap::RowsNow() {
    _MutexHold hold(md_);
    if (!hold.held()) return {};
    return __GetTable();
}

std::vector<long long> _Bomizap::__GetProcEntryList(bool bRemovableOnly_, bool bJoiniableOnly_) {
    std::vector<long long> keys;
    // A copy of the rows: reading an agent may run Python, which must not see the table shift.
    const Table rows = __GetTable();
    for (const Row& r : Classified(rows, bRemovableOnly_, bJoiniableOnly_)) keys.push_back(r.first);
    return keys;
}

// =============================================================================================
// _Bomizap: adds and joinable lists
// =============================================================================================
bool _Bomizap::CountdownStarted() const {
    std::shared_ptr<_HCDRS> c = _fwSSM();
    return c && c->CountdownBegun();
}

_Pitsom* _Bomizap::ClientOf(const std::shared_ptr<_IXProcConn>& xprocConn_) {
    if (!xprocConn_) return nullptr;
    if (auto* client = dynamic_cast<_Pitsom*>(xprocConn_.get())) return client;
    return _Pitsom::_ClientOf(_PyFaceOf(xprocConn_));
}

bool _Bomizap::CheckAddArgs(const std::shared_ptr<_IXProcConn>& conn, std::optional<long long> puid_,
                            long long& key_) const {
    // The connection takes the service's proxy: it is a life-cycle proxy client as well.
    if (!conn || ClientOf(conn) == nullptr || !conn->_xprocessAgent()) return false;
    // An integer below 0; one beyond the key range is refused too.
    if (!puid_ || *puid_ >= 0 || *puid_ == std::numeric_limits<long long>::min()) return false;
    key_ = -*puid_;
    return true;
}

bool _Bomizap::_AddProcess(const std::shared_ptr<_IXProcConn>& xprocConn_, std::optional<long long> puid_) {
    if (_isInvalid() || !isRunning()) return false;
    if (CountdownStarted()) return false;
    if (_PcHasLcAnyFailureState()) {
        gofeze::_LogErrorEC(EC::UE_00237, _Runuti::GetText(_EGilado::eLogMsg_Bomizap_TID_001));
        return false;
    }
    if (_PcIsLcMonShutdownEnabled()) {
        gofeze::_LogErrorEC(EC::UE_00238, _Runuti::GetText(_EGilado::eLogMsg_Bomizap_TID_001));
        return false;
    }
    if (!_PcIsSizerimModeNormal()) return false;
    long long key = 0;
    if (!CheckAddArgs(xprocConn_, puid_, key)) {
        Fatal(EC::VFE_00962);
        return false;
    }

    _MutexHold holdApi(ma_);
    if (!holdApi.held()) return false;
    _MutexHold holdData(md_);
    // Cleaned up while this add waited: refused.
    if (!holdData.held() || !ma_) return false;
    const std::shared_ptr<_IXProcConn>& xpc = xprocConn_;
    _Pitsom* client = ClientOf(xpc);
    std::shared_ptr<_ISupseb> agent = xpc ? xpc->_xprocessAgent() : nullptr;
    if (!xpc || client == nullptr || !agent) return false;
    client->_PcSetSizerim(_PcGetSizerim());
    xpc->_ConfirmPUID();
    auto entry = std::make_shared<_ProcEntry>(_PyFaceOf(agent));
    Table& tbl = __GetTable();
    // A present key keeps its place and takes the new entry.
    if (auto it = Find(tbl, key); it != tbl.end()) {
        _ProcEntryPtr old = std::move(it->second);
        it->second = std::move(entry);
    } else {
        tbl.emplace_back(key, std::move(entry));
    }
    return true;
}

nb::object _Bomizap::_GetJoinableList(nb::handle lstPIDs_) {
    if (_isInvalid() || !isRunning() || _PcHasLcAnyFailureState() || _PcIsLcMonShutdownEnabled()) return nb::none();
    // The process IDs asked for, read once (an iterable; anything else raises a TypeError).
    std::optional<nb::list> pids;
    if (lstPIDs_.is_valid() && !IsNone(lstPIDs_)) pids = nb::list(nb::borrow(lstPIDs_));
    // The rows as they are now, read without the data mutex: an agent's answers may run Python (see
    // RowsNow).
    nb::list agents;
    for (const Row& row : Classified(RowsNow(), false, true)) {
        const _ProcEntryPtr& entry = row.second;
        if (!entry) continue;
        std::shared_ptr<_ISupseb> a = entry->Agent();
        nb::object pid = a ? a->_xprocessPID() : nb::none();
        if (IsNone(pid)) continue;
        if (pids && !native::Contains(*pids, pid)) continue;
        agents.append(entry->_xpAgent());
    }
    return agents;
}

// =============================================================================================
// _Bomizap: run cycle and tear-down
// =============================================================================================
_ERblApiFuncTag _Bomizap::_NativeCallbacks() {
    return _ERblApiFuncTag::eRFTRunExecutable | _ERblApiFuncTag::eRFTTearDownExecutable;
}

nb::object _Bomizap::_CallNative(_ERblApiID id_, nb::handle, nb::handle, nb::handle) {
    if (id_ == _ERblApiID::eRunExecutable) return nb::bool_(_RunExecutable());
    if (id_ == _ERblApiID::eTearDownExecutable) return nb::bool_(_TearDownExecutable());
    return nb::none();
}

bool _Bomizap::_RunExecutable() {
    if (std::shared_ptr<_HCDRS> c = _fwSSM(); c && c->CountdownBegun()) {
        // Once the countdown expired the table is left alone; until then it is stepped per cycle.
        if (c->CountdownExpired()) return false;
        c->StepCountdown();
    }
    // Out of normal mode a connection no longer polls its child, and its agent then counts a
    // child that may well run on as ended: such entries are left for the tear-down, which
    // detaches each. The mode is looked at after the entries were classified, so that no
    // answer given after the life cycle left normal mode drops one. A removable entry is dropped
    // only once its child's end is known for sure: an agent whose state cannot be read at the
    // moment counts as terminated, and a child dropped so is never ended by the tear-down (the
    // host's exit then waits for it for good).
    std::vector<Row> removable = Classified(RowsNow(), true, false);
    std::erase_if(removable, [](const Row& r_) { return r_.second && !r_.second->EndKnown(); });
    // Dropped without clean-up (the entry never owned the agent), once the hold is given back.
    std::vector<_ProcEntryPtr> dropped;
    if (_MutexHold hold(md_); hold.held() && !removable.empty() && _PcIsSizerimModeNormal()) {
        Table& tbl = __GetTable();
        for (const Row& r : removable) {
            // Only the entry classified: a row replaced since then is the next cycle's.
            if (auto it = Find(tbl, r.first); it != tbl.end() && it->second == r.second) {
                dropped.push_back(std::move(it->second));
                tbl.erase(it);
            }
        }
    }
    return isRunning();
}

bool _Bomizap::_TearDownExecutable() {
    DetachAll(true);
    return isRunning();
}

void _Bomizap::DetachAll(bool bDropTable_) {
    // The table is handed over under the data mutex (an add or a joinable list that passed its
    // tests just before the service stopped finishes first); the agents are detached afterwards,
    // without it, since a detach takes the agent's and the connection's locks.
    Table rows;
    {
        _MutexHold hold(md_);
        if (TableSlot()) rows.swap(*TableSlot());
        if (bDropTable_) TableSlot().reset();
    }
    // No child of the framework outlives its run: each child still running is sent the
    // termination signal first, so that all of them are given their time to end together, and is
    // then terminated (killed once it outlived that time). The other agents are detached: an
    // ended child's outcome is collected, an unstarted one's connection released.
    std::vector<bool> signalled;
    for (Row& r : rows) {
        std::shared_ptr<_ISupseb> a = r.second ? r.second->Agent() : nullptr;
        signalled.push_back(a && a->_SignalTermination());
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        if (!r.second) continue;
        if (std::shared_ptr<_ISupseb> a = r.second->Agent()) {
            if (signalled[i]) a->_Terminate();
            a->_DetachFromFW();
        }
        r.second->CleanUp();
    }
    rows.clear();
}

// =============================================================================================
// _Bomizap: text form, clean-up
// =============================================================================================
std::optional<std::string> _Bomizap::_ToStringPM() {
    if (_isInvalid()) return std::nullopt;
    std::optional<_EFwsID> sid = _fwSID();
    std::optional<std::string> name;
    if (sid) name = nb::cast<std::string>(native::FwCompactName(*sid));
    const long long n = static_cast<long long>(__GetTable().size());
    return native::TextValueOf(FormatText(_EGilado::eMisc_Shared_FmtStr_005, name, n));
}

void _Bomizap::_CleanUp() {
    // Only the singleton itself resets the class-level registration: a refused second instance
    // never unregisters the live one; the service base's part is cleaned up in every case, so a
    // failed creation leaves no entry in the service table.
    fws_singleton::Unregister<_Bomizap>(*this);
    // The tear-down is skipped when the run ceases past it (a life-cycle failure, or the shut-down
    // gates opening while the service's thread waits on a loaded machine). The table is the
    // class's and outlives this service: an agent left in it stays attached to the framework and
    // keeps its connection and everything that connection holds alive up to the interpreter's end,
    // and its child may run on past the run. Only the constructed service (it alone has the
    // mutexes) ends and detaches them, and only while the host still runs Python; the table itself
    // stays, emptied.
    if (ma_ && native::PythonUsable()) DetachAll(false);
    if (const _MutexPtr ma = ma_) {
        _MutexPtr md;
        {
            _MutexHold hold(ma);
            ma_.reset();
            md = std::move(md_);
            md_.reset();
            // A run cycle or a joinable list inside the data mutex finishes first; waiters wake
            // once it is cleaned up and find the fields gone.
            if (md) {
                { _MutexHold holdData(md); }
                md->CleanUp();
            }
        }
        ma->CleanUp();
    }
    _AbsFwService::_CleanUp();
}

}  // namespace tarvikrte
