#pragma once
// Framework task (_Kozofu): the task that runs one runnable of the engine (resagul.hpp) on a host
// thread of its own (a threading.Thread, not daemon unless its creator is, whose target is the
// task's thread body) or on a running host thread it adopts. It carries every framework service
// task, the framework main task (a derived class) and every user task with a message queue.
//
// A task is made from a task profile (_KozofuProfile, gemora.hpp), frozen with the task's
// identifier and generated name; it holds the profile's runnable, binds it to itself and hands it
// the life-cycle proxy it receives. Creation is two steps like every protocol object made for
// Python: the Python object with its C++ object, then _Construct with the inputs; the factory
// _CreateTask does both and answers None for a refused construction. The construction is the
// abstract task's (gomure.hpp), with the hooks below where the runnable decides; a refused
// construction leaves through one exit, which reports and leaves a cleaned-up task without badge.
//
// Start handshake of an own thread (the protocol of the abstract framework task): the starter
// hands a taken _BinarySemaphore to _StartTask, which parks it (state ePendingRun) under the
// task-state mutex and starts the host thread; the thread body sets eRunning, takes it over and
// hands it to the runnable's run, which gives it once it is ready to run. A start whose host
// thread cannot be started parks nothing and answers false; the body gives a semaphore it took
// over whenever it does not reach the run, and a clean-up gives one still parked. An adopted
// thread is run synchronously by its start (or by the constructor's auto-start) in that very
// thread.
//
// Every other module sees the abstract framework task (_AbsKozofu, gomure.hpp), which this header
// brings in as well.
//
// Threads and the GIL: every operation needs the GIL; the mutex takes, the thread join slices and
// the polling sleeps release it. Locks of one task: its API mutex before its task-state mutex; the
// thread body takes the task-state mutex for its start (the badge's thread identifiers, the change
// to running, the start semaphore taken over) and holds no mutex while the runnable runs. At the
// host's thread shut-down (before it joins the non-daemon threads) every running task with a
// thread of its own is asked to stop.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"

namespace tarvikrte {

class _AbsRunnable;
class _BinarySemaphore;
class _KozofuProfile;
class _Kozofu;
class _Mutex;
using _KozofuPtr = std::shared_ptr<_Kozofu>;

class TARVIK_API _Kozofu : public _AbsKozofu {
public:
    // The constructor's inputs: the profile, else the values of a profile of the task's own as
    // Python values (an invalid handle counts as None). With a profile the inputs from `rbl_` to
    // `tpAttrs_` are not used.
    struct Args {
        _TaskProfileArg fwtPrf_;
        nb::handle rbl_, taskName_, rmask_, delayedStartMS_, enclHThrd_, bASEnclHThrd_;
        bool bBeprak_ = false;
        nb::handle args_, kwargs_, tpAttrs_;
        // C++ callers that start the task themselves (the task manager, once the task is in its
        // table) keep the constructor from running an adopted thread's task at once.
        bool bNoAutoStart_ = false;
    };

    _Kozofu() = default;
    ~_Kozofu() override;

    // The construction after the Python object exists.
    void _Construct(const Args& args_);
    // The factory: a new task, not started and in no table, or nullptr when it was not built.
    static std::shared_ptr<_Kozofu> _CreateTask(const Args& args_);
    static _Kozofu* FromPython(nb::handle obj_);

    // ---- interface members ---------------------------------------------------------------------
    bool _isInvalid() override { return md_ == nullptr; }
    bool _validityIsOwn() const override { return true; }  // the data mutex, let go of once
    bool _hpKA() override;
    std::optional<std::string> _abortingAnswer() override;
    bool _isAutoStartEnclHThrdEnabled() override;
    std::shared_ptr<_IXUnit> _dxUnit() override;
    void _KeepDxUnit(_PyHeld<_IXUnit>& keep_) override;
    void InterruptUnitWaits() override;
    std::shared_ptr<_AbsFwProfile> _daprofile() override;
    std::shared_ptr<_Kedriz> _xcard() override;
    _PyHeld<_Kedriz>::Pin _XCardPin() override;
    std::shared_ptr<_Mutex> _tdMtx() override { return md_; }
    std::optional<long long> _xrNumber() override;
    std::shared_ptr<_AOObject> sendOperator() override;
    std::optional<std::string> _logPrefixCtr() override;
    std::optional<long long> _IncEuRNumber() override;
    void _PropagateSizerim(const std::shared_ptr<_ISizerim>& sizerim_ = nullptr) override;
    std::optional<_ELcCompID> _GetLcCompID() override;
    bool _StartTask(const std::shared_ptr<_BinarySemaphore>& semStart_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                    _IKozofu* curTask_) override;
    // The start with `bSemGiven_` telling whether the starter passed anything as its semaphore
    // (something that is no binary semaphore arrives as nullptr and is refused like a missing one,
    // or like any semaphore for an enclosed thread).
    bool StartTask_(const std::shared_ptr<_BinarySemaphore>& semStart_, bool bSemGiven_,
                    const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_);
    bool _StopTask(bool bCancel_, const std::shared_ptr<_BinarySemaphore>& semStop_,
                   const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_, _IKozofu* curTask_) override;
    bool _JoinTask(const std::shared_ptr<_Timeout>& timeout_, const std::shared_ptr<_ZatekPreCheck>& tskOpPCheck_,
                   _IKozofu* curTask_) override;
    _ETaskSelfCheckResultID _PcSelfCheck() override;

    // The task profile (`_dtaskProfile`): the field as it stands, none after clean-up.
    std::shared_ptr<_KozofuProfile> _dtaskProfile() const;
    // The cease block the runnable has made for this task, or none.
    std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(bool bEnding_ = false);

    // ---- the thread body and the private members, bound for the host thread and the tests ------
    void _RunHThread() { RunHThreadBody(kKind); }
    std::string _logPrefix();
    nb::object _resourceTimer() override;
    std::shared_ptr<_AbsRunnable> _runnable() const;
    nb::object _runnableFace() const;
    std::optional<bool> _ownsProfile() const { return bA_; }

    // ---- protocol ---------------------------------------------------------------------------------
    void _CleanUp() override;
    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

protected:
    // The runnable's run, on the task's own host thread.
    void _RunOwnThread(ThreadBody& b_) override;
    void _DropOwnParts() override;

    // The construction's hooks; `md_` (the data mutex) is the task's validity.
    void _TakeProfile(Build& b_) override;
    // A profile names a runnable.
    bool _IsProfileComplete(Build& b_) override;
    // The runnable, the task type, the connection, identifier and name.
    bool _Identify(Build& b_) override;
    void _FillBadge(Build& b_) override;
    // The runnable's error notification, and the error record, both made as Python objects: the
    // record's callback reaches back to the runnable, and the cycle collector sees every link of
    // that loop.
    _PyHeld<_Sotuf>::Pin _MakeHeldErrorCallback(Build& b_) override;
    _PyHeld<_Nevlan>::Pin _MakeErrorRecord(Build& b_, const _PyHeld<_Sotuf>::Pin& cb_) override;
    // Binds the runnable to the task, then the auto-start of an adopted thread.
    void _CompleteConstruction(Build& b_) override;

private:
    // The framework task's reports and texts in the task protocol.
    static const TaskKind kKind;
    // A construction of a framework task: its inputs and runnable.
    struct TaskBuild;
    static TaskBuild& Own(Build& b_);

    // Start steps. The synchronous start answers false when it ran nothing.
    bool SyncStart();
    bool ReportMainXTaskOperational();

    _PyHeld<_KozofuProfile> tp_;           // `__tp`
    _PyHeld<_AbsRunnable> r_;              // `__r`
    std::optional<bool> bA_;               // `__bA`: the profile is the task's own
};

}  // namespace tarvikrte
