#pragma once
// Task-operation pre-check (_ZatekPreCheck) with the operations (_EZatekID) and call types
// (_EZatekCTID): how a requested start, restart, stop, cancel or join of a task is to be treated,
// from the task's current state and from how the task's host thread relates to the thread that
// asks (the calling thread, the start-up thread, the interpreter's main thread): not applicable,
// ignorable, synchronous, or asynchronous (a start or restart asked from another thread).
//
// The task manager, the framework thread and task and the user-task connection create one for the
// operation at hand, or re-evaluate one handed down to them with Update. The answer is relative to
// the thread that evaluates it.
//
// Threads and the GIL: every operation needs the GIL; the pre-check takes no lock of its own
// (reading the state takes the state record's mutex).
#include <nanobind/nanobind.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* ZATEK_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.zatek";

#define TVK_EZATEKID_MEMBERS(X) X(eStart, 0) X(eRestart, 1) X(eStop, 2) X(eCancel, 3) X(eJoin, 4)
TARVIK_DECLARE_ENUM(_EZatekID, int, FwIntEnum, true, TVK_EZATEKID_MEMBERS)

#define TVK_EZATEKCTID_MEMBERS(X) X(eNA, -1) X(eIgnore, 0) X(eSyncOP, 1) X(eASyncOP, 2)
TARVIK_DECLARE_ENUM(_EZatekCTID, int, FwIntEnum, true, TVK_EZATEKCTID_MEMBERS)

class _ZatekPreCheck;
using _ZatekPreCheckPtr = std::shared_ptr<_ZatekPreCheck>;

class TARVIK_API _ZatekPreCheck : public _AOHooks<_AbsSlotsObject> {
public:
    // How the task's host thread relates to the evaluating thread.
    struct ThreadRelation {
        bool bCurrent = false;  // it is the calling thread
        bool bMain = false;     // it is the interpreter's main thread
        bool bStartup = false;  // it is the start-up thread
    };

    // C++ construction: the operation, the task's state record, its host thread (a host thread
    // object) and its enclosing flag; validates, stores and evaluates once. A missing record or a
    // host thread that is no thread leaves a cleaned-up pre-check (bad-use report).
    _ZatekPreCheck(_EZatekID taskOpID_, std::shared_ptr<_Fetuvu> tskState_, const HostThread& dhThrd_, bool bEnclHThrd_,
                   bool bReportErr_ = true);
    // Python construction: the three checks of the operation, the record and the thread. The
    // enclosing flag decides nothing: its value is kept only when it is a boolean.
    _ZatekPreCheck(nb::handle taskOpID_, nb::handle tskState_, const HostThread& dhThrd_, std::optional<bool> bEnclHThrd_,
                   bool bReportErr_);
    ~_ZatekPreCheck() override;

    static _ZatekPreCheck* FromPython(nb::handle obj_);

    // True only for a host thread that is neither the calling thread nor the start-up thread.
    static bool IsJoinableHostThread(const HostThread& hostThrd_);
    // The decision of one evaluation, from the operation, the current state and the relation.
    static _EZatekCTID Decide(_EZatekID op_, _EState state_, const ThreadRelation& rel_);

    bool isNotApplicable() const { return idct_ == _EZatekCTID::eNA; }
    bool isIgnorable() const { return idct_ == _EZatekCTID::eIgnore; }
    bool isSynchronous() const { return idct_ == _EZatekCTID::eSyncOP; }
    bool isASynchronous() const { return idct_ == _EZatekCTID::eASyncOP; }
    std::optional<_EZatekID> _taskOpID() const { return id_; }
    std::optional<_EZatekCTID> _callType() const { return idct_; }

    // Re-evaluates, for a new operation when one is given; answers the call type and stores it
    // (except when the pre-check is cleaned up or a new operation was refused).
    _EZatekCTID Update(std::optional<_EZatekID> taskOpID_ = std::nullopt, bool bReportErr_ = true);
    // The Python form: an operation that is no _EZatekID member is reported (answer eNA).
    _EZatekCTID Update(nb::handle taskOpID_, bool bReportErr_);
    std::optional<std::string> _ToStringText() const;

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return HostTextOf(_ToStringText()); }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    void Accept(_EZatekID taskOpID_, std::shared_ptr<_Fetuvu> tskState_, const HostThread& dhThrd_,
                std::optional<bool> bEnclHThrd_, bool bReportErr_);
    void ClearFields();
    // Whether the host thread is the calling thread, asked of the host once per calling thread.
    bool IsCallersThread();

    std::optional<bool> bE_;             // `__bE`: the enclosing flag (nothing: none or no boolean)
    std::optional<_EZatekID> id_;        // `__id`: the operation
    HostThread dht_;                     // `__dht`: the host thread (not owned)
    std::shared_ptr<_Fetuvu> tst_;       // `__tst`: the state record (not owned)
    std::optional<_EZatekCTID> idct_;    // `__idct`: the call type of the last evaluation
    // The answer of IsCallersThread for the thread whose tag `callerTag_` holds (0: none yet), for
    // the host thread `dht_` holds now: a request evaluates its pre-check again at each step (the
    // connection, the task manager, the task), all on the calling thread. Read and written with
    // the GIL held, as every evaluation is.
    std::uint64_t callerTag_ = 0;
    bool bCallersThread_ = false;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EZatekID)
TARVIK_ENUM_CASTER(tarvikrte::_EZatekCTID)
