#pragma once
// The process manager service (_Bomizap): the framework service that keeps the table of the child
// processes the tasks of this process started, one entry (_ProcEntry) per accepted child, keyed by
// the child's confirmed process UID and kept in insertion order. Each run cycle (40 ms) drops the
// entries of children that ended or were detached; on request it lists the agents of the children
// that can be joined; its tear-down ends every child still running (the termination signal, then
// the kill of a child that outlives its time to end) and detaches every other agent.
//
// Who reaches it: the main runnable's base creates it through the creator registered by its
// module face; a child's parent-side connection adds itself (_AddProcess, through the _IBomizap
// slot of the connection class); the life-cycle manager asks for joinable children
// (_GetJoinableList, through _IXProcJoinables) when it joins or terminates them.
//
// Class-level state: the singleton, its task profile and the table live for the process (never
// destroyed at exit, when the GIL may be gone). The table is created by the first use and set back
// to none by the tear-down; the clean-up empties it (a run may cease past the tear-down).
//
// Lock order: lock_order.hpp, rows P1 and P2; the run cycle, the joinable list and the tear-down's
// hand-over of the table take `__md` only. The tests before the mutexes (running, countdown,
// life-cycle queries) take none.
//
// Clean-up: `__ma` is held while both mutexes are dropped; a waiting add wakes, finds the mutexes
// gone and answers false. An operation that waits keeps the mutexes it uses alive.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/takunu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"

namespace tarvikrte {

class _KozofuProfile;  // gemora.hpp
class _Pitsom;         // pitsom.hpp

// Python name of this module.
inline constexpr const char* BOMIZAP_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.bomizap";


// The process manager as the life-cycle manager's joins and terminations reach it (through the
// service instance of the service table).
class TARVIK_API _IXProcJoinables : public native::Interface {
public:
    // None when the service does not run, the life cycle failed or the coordinated shut-down is on;
    // otherwise a new list of the agents of the joinable child processes, restricted to the listed
    // platform process IDs when `lstPIDs_` is a collection. Needs the GIL.
    virtual nb::object _GetJoinableList(nb::handle lstPIDs_) = 0;
};

// One entry of the table: the agent of one child process. The entry never owns the agent: its
// clean-up only drops the reference.
class TARVIK_API _ProcEntry : public _AbsSlotsObject {
public:
    enum class Kind { eNeither, eRemovable, eJoinable };

    explicit _ProcEntry(nb::handle xpa_) : xpa_(nb::borrow(xpa_.is_valid() ? xpa_ : nb::handle(Py_None))) {}
    ~_ProcEntry() override;
    static _ProcEntry* FromPython(nb::handle obj_);

    nb::object _xpAgent() const { return xpa_.is_valid() ? xpa_ : nb::none(); }
    // The agent as a child-process agent (nullptr when none, or no agent).
    std::shared_ptr<_ISupseb> Agent() const;
    // Removable: no agent, detached or terminated; joinable: attached, started, not terminated;
    // neither for an agent still being made.
    Kind Classify() const;
    // Whether the entry is removable for sure: no agent, detached, or its child ended in one of
    // the three ways. An agent that cannot tell its child's state at the moment counts as
    // terminated to Classify(), yet its child may well run on.
    bool EndKnown() const;

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eCleanUp; }
    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    nb::object xpa_;  // `__xpa`
};
using _ProcEntryPtr = std::shared_ptr<_ProcEntry>;

class TARVIK_API _Bomizap : public _AbsFwService, public _IBomizap, public _IXProcJoinables {
public:
    static constexpr long long RUN_PHASE_FREQ_MS = 40;
    static constexpr long long CEASE_FREQ_MS = 20;
    static constexpr long long RUN_LOG_ALERT_SEC = 3;

    // The table: the child's process UID and its entry, in insertion order.
    using Row = std::pair<long long, _ProcEntryPtr>;
    using Table = std::vector<Row>;

    _Bomizap();
    ~_Bomizap() override;
    // The construction, once the Python object exists.
    void _ConstructBomizap();

    static std::shared_ptr<_Bomizap> _GetInstance(bool bCreate_ = false);
    static std::shared_ptr<_Bomizap> __sgltn();
    static std::shared_ptr<_KozofuProfile> __tskPrf();
    // The class's table (`__tbl`): nullptr while there is none.
    static Table* __tbl();
    static Table& __GetTable();
    static std::vector<long long> __GetProcEntryList(bool bRemovableOnly_ = false, bool bJoiniableOnly_ = false);
    // The rows of `rows_` whose agents are removable (`bRemovableOnly_`) or joinable
    // (`bJoiniableOnly_`). Reading an agent may run Python, and a child found ended there reports
    // its failure, which takes the life-cycle proxy's lock: no runtime mutex may be held.
    static std::vector<Row> Classified(const Table& rows_, bool bRemovableOnly_, bool bJoiniableOnly_);

    bool _AddProcess(const std::shared_ptr<_IXProcConn>& xprocConn_, std::optional<long long> puid_) override;
    nb::object _GetJoinableList(nb::handle lstPIDs_) override;
    // The callbacks of this class, which the engine calls through C++.
    _ERblApiFuncTag _NativeCallbacks() override;
    nb::object _CallNative(_ERblApiID id_, nb::handle a1_, nb::handle a2_, nb::handle a3_) override;
    bool _RunExecutable();
    bool _TearDownExecutable();

    // Nothing for an invalid service (or a text the database cannot serve).
    std::optional<std::string> _ToStringPM();
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return nb::cast(_ToStringPM()); }
    void _CleanUp() override;

    std::shared_ptr<_Mutex> _ma() const { return ma_; }
    std::shared_ptr<_Mutex> _md() const { return md_; }

private:
    // The countdown has started (adds are refused from then on).
    bool CountdownStarted() const;
    // The arguments of an add: a connection with an agent and a negative integer UID (its key).
    bool CheckAddArgs(const std::shared_ptr<_IXProcConn>& xprocConn_, std::optional<long long> puid_,
                      long long& key_) const;
    // The connection as a life-cycle proxy client (nullptr when it is none).
    static _Pitsom* ClientOf(const std::shared_ptr<_IXProcConn>& xprocConn_);
    // Takes every row out of the class's table, terminates the children that still run and
    // detaches the other agents from the framework; with `bDropTable_` the table is none afterwards
    // (the tear-down), else it stays, empty (the clean-up, for the rows a run that ceased past its
    // tear-down left).
    void DetachAll(bool bDropTable_);
    // A copy of the class's table taken under the data mutex (empty when it cannot be taken), to be
    // classified once the mutex is given back.
    Table RowsNow();

    // `__ma`, the API mutex: serialises accepted adds with each other and with the clean-up
    // (lock_order.hpp, row P1). GIL: a taker may hold it; the wait releases it.
    _MutexPtr ma_;
    // `__md`, the data mutex: guards every change and reading of the table (the class's, which no
    // member of this object can name for the analysis) (lock_order.hpp, row P2). GIL: a taker may
    // hold it; the wait releases it.
    _MutexPtr md_ TVK_ACQUIRED_AFTER(ma_);
};

}  // namespace tarvikrte
