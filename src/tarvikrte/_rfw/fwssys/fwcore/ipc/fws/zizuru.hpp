#pragma once
// The framework main runnable base (_Zizuru): the main framework service (eLanum). It creates the
// other framework services the service table defines, in a fixed order (log-record dispatch,
// dispatcher, process manager, timer manager), starts them in ascending identifier order from the
// main task's thread (stopping what runs when one fails), and keeps the custom set-up state that
// the main task's set-up finalisation waits on: not established, awaiting, or the start has run.
//
// The services are made by their own deliverables' creating accessors, which those deliverables
// register in the creator seam of their identifier; a creator must leave its service registered in
// the service table. The timer class learns of a running timer manager through its own seam.
//
// Threads and the GIL: construction runs on the set-up thread, _StartFWCs on the main task's
// thread, the custom set-up queries on any thread; the state is read and written under the
// runnable's data mutex (waited for with the GIL released).
#include <nanobind/nanobind.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* ZIZURU_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.zizuru";

// The creating accessor of one framework service (its _GetInstance with bCreate_ true).
using _FwsCreator = std::function<void()>;
TARVIK_API native::Seam<_FwsCreator>& _FwsCreatorSeam(_EFwsID fwSID_);
// The timer class's hand-over of the running timer manager (None to detach it).
using _TimerMgrSink = std::function<void(nb::handle timerMgr_)>;
TARVIK_API native::Seam<_TimerMgrSink>& _TimerMgrSinkSeam();

class TARVIK_API _Zizuru : public _AbsFwService {
public:
    _Zizuru();
    ~_Zizuru() override;

    // The construction, once the Python object exists.
    void _ConstructZizuru();

    bool _StartFWCs();
    bool _isAwaitingCustomSetup();
    bool _isCustomSetupDone();
    bool _isCustomSetupFailed();
    static MCApiNames _GetMCApiMNL();
    // `fwc_`: the service (nullptr: none, or no service).
    bool __AddFws(std::optional<_EFwsID> fwSID_, const std::shared_ptr<_AbsFwService>& fwc_);

    void _CleanUp() override;

    // The data mutex once established (nullptr before and after), the state and the services.
    _MutexPtr _mdPtr() const { return md_; }
    std::optional<bool> _state() const;
    nb::object _services() const;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // Outside the analysis, as the construction that calls it: the state is set before the data
    // mutex is established.
    bool CreateServices() TVK_NO_THREAD_SAFETY_ANALYSIS;
    void UndoServices();
    static void HandTimerMgr(nb::handle mgr_);
    // The custom set-up state is set (true: awaited, false: the services' start ended).
    void SetAwaiting(bool v_);
    bool IsStateEstablished();

    // `_md`: the runnable's data mutex (taken over at construction): guards `__bA` and the reading
    // of `__dc` (the services, set at the construction and read as they stand by the start and the
    // test view). GIL: a taker may hold it; the wait releases it.
    _MutexPtr md_;
    std::optional<std::map<int, _PyHeld<_AbsFwService>>> dc_;  // `__dc`
    std::optional<bool> bA_ TVK_GUARDED_BY(md_);      // `__bA`
};

}  // namespace tarvikrte
