// Stand-ins of collaborators that are not built yet, for tests only (the package never loads this
// module); and drivers that call the task utilities the way their C++ callers will.
//
// Each class implements one C++ interface of a collaborator and is meant to be subclassed in
// Python: every member of the interface is answered from the Python object's member of the same
// name (an attribute, a property or a method, as the interface reads it). A test hands such an
// object in where the runtime takes the collaborator (its constructor or call arguments) or sets it
// through the functions below as the override of the collaborator's seam (None: no collaborator),
// which hides what the runtime registered there.
// Subclasses call the base constructor (super().__init__()).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>
#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/bagnut.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/deznob.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/nufnuz.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/vumimi.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/korat.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/koriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/bedone.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/terube.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kozofu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zukila.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/mofodo.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/nifas.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/zusumol.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/dezezad.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/kefedaz.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro_seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/latupin.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/bormeb.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"
#include "tarvikrte/_rfwg/rukador_xtor.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop_api.hpp"

using namespace tarvikrte;
namespace nb = nanobind;

namespace {

// The common part: the Python object and the ways to read it, on the runtime class B the fake
// stands in for (an object of the protocol).
template <class B>
class FakeOn : public B {
public:
    void SetSelf(nb::handle self_) { this->self_ = self_.ptr(); }

protected:
    nb::handle Self() const {
        if (self_ == nullptr) throw nb::type_error("a fake answers only through a Python subclass");
        return self_;
    }
    nb::object Get(const char* name_) const { return Self().attr(name_); }
    bool Bool(const char* name_) const { return native::Truth(Get(name_)); }
    template <typename... Args>
    nb::object Call(const char* name_, Args&&... args_) const {
        return Get(name_)(std::forward<Args>(args_)...);
    }
    // The interface J of a member (None: nullptr); anything else is a broken fake.
    template <class J>
    std::shared_ptr<J> Iface(nb::handle v_) const {
        if (native::IsNone(v_)) return nullptr;
        std::shared_ptr<J> p = _InterfaceOf<J>(v_);
        if (!p) throw nb::type_error("a fake answered an object that does not implement the interface");
        return p;
    }
    template <class J>
    std::shared_ptr<J> IfaceOf(const char* name_) const {
        return Iface<J>(Get(name_));
    }
    // A member the Python class defines itself (not the bound one), or an invalid object.
    nb::object Own(nb::handle boundType_, const char* name_) const {
        return fiblif_detail::FindOverride(Self(), boundType_, name_);
    }

private:
    PyObject* self_ = nullptr;  // borrowed: the Python object owns this one
};

using FakeBase = FakeOn<_AbsSlotsObject>;

// The life-cycle proxy: its trampoline answers from the Python subclass's methods; the operations
// the subclass does not define keep the interface's neutral answers.
class FakeSizerim : public _ISizerimTrampoline<_ISizerim> {
public:
    FakeSizerim() : _ISizerimTrampoline<_ISizerim>(nb::int_(0)) {}
};

class FakeProxyInfo : public FakeOn<_ProxyInfo> {
public:
    std::shared_ptr<_TaskInfo> curTaskInfo() override { return IfaceOf<_TaskInfo>("curTaskInfo"); }
    std::shared_ptr<_TaskInfo> beprakInfo() override { return IfaceOf<_TaskInfo>("beprakInfo"); }
    void CleanUp() override {
        if (nb::object f = Own(nb::type<FakeProxyInfo>(), "CleanUp"); f.is_valid())
            f();
        else
            _AbsSlotsObject::CleanUp();
    }
};

class FakeTaskInfo : public FakeOn<_TaskInfo> {
public:
    std::optional<long long> dtaskUID() override { return native::IntOf<long long>(Get("dtaskUID")); }
    std::optional<std::string> dtaskName() override {
        nb::object v = Get("dtaskName");
        if (!PyUnicode_Check(v.ptr())) return std::nullopt;
        return nb::cast<std::string>(v);
    }
    std::optional<long long> xrNumber() override { return native::IntOf<long long>(Get("xrNumber")); }
    std::optional<_ETaskXPhaseID> taskXPhase() override { return native::MemberOf<_ETaskXPhaseID>(Get("taskXPhase")); }
    std::shared_ptr<_IKozofu> _taskInst() override { return IfaceOf<_AbsKozofu>("_taskInst"); }
    std::shared_ptr<_ITaskBadge> nisipi() override { return IfaceOf<_Nisipi>("nisipi"); }
    std::shared_ptr<_ITaskErrorRecord> taskError() override { return IfaceOf<_Nevlan>("taskError"); }
    std::shared_ptr<_IUTaskConn> utConn() override { return IfaceOf<_Fumiro>("utConn"); }
    bool isAutoEnclosed() override { return Bool("isAutoEnclosed"); }
    bool isInLcCeaseMode() override { return Bool("isInLcCeaseMode"); }
    bool isDrivingXTask() override { return Bool("isDrivingXTask"); }
    std::shared_ptr<_Mutex> _errorImpactSyncMutex() override { return IfaceOf<_Mutex>("_errorImpactSyncMutex"); }
};

// A badge whose rights and enclosing answers are the Python object's (the rest of it is empty).
class FakeNisipi : public FakeOn<_Nisipi> {
public:
    bool isAutoEnclosed() override { return Bool("isAutoEnclosed"); }
    bool hasDieXcpTargetTaskRight() override { return Bool("hasDieXcpTargetTaskRight"); }
    bool hasDieExceptionDelegateTargetTaskRight() override { return Bool("hasDieExceptionDelegateTargetTaskRight"); }
    bool hasErrorObserverTaskRight() override { return Bool("hasErrorObserverTaskRight"); }
    bool isKozofu() override { return Bool("isKozofu"); }
    bool isValid() override { return Bool("isValid"); }
    std::optional<long long> dtaskUID() override { return native::IntOf<long long>(Get("dtaskUID")); }
    bool hasKozofuRight() override { return Bool("hasKozofuRight"); }
    bool isSupportingExternalQueue() override { return Bool("isSupportingExternalQueue"); }
    bool isSupportingInternalQueue() override { return Bool("isSupportingInternalQueue"); }
};

// An error record that answers the log manager from the Python object.
class FakeNevlan : public FakeOn<_Nevlan> {
public:
    std::shared_ptr<_Zarlez> _currentErrorEntry() override { return IfaceOf<_Zarlez>("_currentErrorEntry"); }
    nb::object currentErrorUniqueID() override { return Get("currentErrorUniqueID"); }
    bool isFatalError() override { return Bool("isFatalError"); }
    bool ClearError() override { return native::Truth(Call("ClearError")); }
    nb::object _OnErrorNotification(const std::shared_ptr<_Zarlez>& errLog_) override {
        return Call("_OnErrorNotification", _PyFaceOf(errLog_));
    }
};

// A framework task whose identity, badge and host thread are the Python object's attributes
// (`dxUnit`, when it has one, is its execution unit).
class FakeKozofu : public FakeOn<_AbsKozofu> {
public:
    ~FakeKozofu() override { _DetachRecords(); }
    bool isValid() override { return Bool("isValid"); }
    bool _isInvalid() override { return !Bool("isValid"); }
    std::optional<std::string> dtaskName() override {
        nb::object v = Get("dtaskName");
        if (!PyUnicode_Check(v.ptr())) return std::nullopt;
        return nb::cast<std::string>(v);
    }
    std::optional<long long> dtaskUID() override { return native::IntOf<long long>(Get("dtaskUID")); }
    // The component identifier the Python class answers (GetLcCompID), when it defines one.
    std::optional<_ELcCompID> _GetLcCompID() override {
        nb::object f = Own(nb::type<FakeKozofu>(), "GetLcCompID");
        return f.is_valid() ? native::MemberOf<_ELcCompID>(f()) : std::nullopt;
    }
    std::shared_ptr<_Nisipi> nisipi() override { return IfaceOf<_Nisipi>("nisipi"); }
    HostThread dHThrd() override { return HostThread(Get("dHThrd")); }
    std::shared_ptr<_IXUnit> _dxUnit() override {
        return nb::hasattr(Self(), "dxUnit") ? IfaceOf<_IXUnit>("dxUnit") : nullptr;
    }
};

// A user task connection whose current error the Python object answers (the rest of it is an
// invalid connection).
class FakeFumiro : public FakeOn<_Fumiro> {
public:
    nb::object _currentError() override { return Get("_currentError"); }
    bool _ClearCurrentError() override { return native::Truth(Call("_ClearCurrentError")); }
};

// The process manager service, as a process connection registers with it.
class FakeBomizap : public FakeBase, public _IBomizap {
public:
    bool _AddProcess(const std::shared_ptr<_IXProcConn>& xprocConn_, std::optional<long long> puid_) override {
        return native::Truth(Call("_AddProcess", _PyFaceOf(xprocConn_), puid_ ? nb::object(nb::int_(*puid_)) : nb::none()));
    }
    nb::object _GetXProcesses(nb::handle lstPIDs_) override { return Call("_GetXProcesses", native::OrNone(lstPIDs_)); }
};

// The agent of a child process, as its connection reads and notifies it.
class FakeSupseb : public FakeBase, public _ISupseb {
public:
    bool _isAttachedToFW() override { return Bool("_isAttachedToFW"); }
    bool _isStarted() override { return Bool("_isStarted"); }
    bool _isTerminated() override { return Bool("_isTerminated"); }
    // Whether the end was read: what the Python class defines, else the terminated answer.
    bool _isEnded() override {
        nb::object f = Own(nb::type<FakeSupseb>(), "_isEnded");
        return f.is_valid() ? native::Truth(f()) : _isTerminated();
    }
    // Whether the agent is made: what the Python class defines, else made.
    bool _isMade() override {
        nb::object f = Own(nb::type<FakeSupseb>(), "_isMade");
        return !f.is_valid() || native::Truth(f());
    }
    nb::object _xprocessPID() override { return Get("_xprocessPID"); }
    nb::object _xprocessName() override { return Get("_xprocessName"); }
    nb::object _xprocessAliasName() override { return Get("_xprocessAliasName"); }
    void _OnPTerminated(nb::handle tst_, nb::handle xc_, nb::handle sd_) override {
        Call("_OnPTerminated", native::OrNone(tst_), native::OrNone(xc_), native::OrNone(sd_));
    }
    void _DetachFromFW() override { Call("_DetachFromFW"); }
    // Ending the child: what the Python class defines, else the interface's neutral false.
    bool _SignalTermination() override { return OwnAnswer("_SignalTermination"); }
    bool _Terminate() override { return OwnAnswer("_Terminate"); }

private:
    bool OwnAnswer(const char* name_) const {
        nb::object f = Own(nb::type<FakeSupseb>(), name_);
        return f.is_valid() && native::Truth(f());
    }
};

// The parent-side connection of a child process, as the process manager takes it: a life-cycle
// proxy client (the proxy is really set) whose agent and UID confirmation the Python object
// answers.
class FakeXProcConn : public FakeOn<_Pitsom>, public _IXProcConn {
public:
    std::shared_ptr<_ISupseb> _xprocessAgent() override { return IfaceOf<_ISupseb>("_xprocessAgent"); }
    void _ConfirmPUID() override { Call("_ConfirmPUID"); }
};

// The API access point answering a fixed availability and error-freedom; an executable task is
// the public task object of the user task a framework task drives, as the task manager knows it:
// the calling thread's, or the one of a task identifier.
class FixedAccessPoint : public _IFwApiAccessPoint {
public:
    FixedAccessPoint(bool available_, bool errorFree_) : available_(available_), errorFree_(errorFree_) {}
    bool FwApiIsFwAvailable() override { return available_; }
    bool _APIsLcErrorFree() override { return errorFree_; }
    nb::object _APGetCurXTask() override {
        std::shared_ptr<_IBiblum> tm = available_ ? _TBiblumSeam().Get() : nullptr;
        return XTaskOf(tm ? tm->_GetCurTask() : nullptr);
    }
    nb::object _APGetXTask(const _TaskIDArg& xtUID_) override {
        if (xtUID_.isZero()) return _APGetCurXTask();
        std::shared_ptr<_ITMgrImpl> tm = available_ ? _InterfaceOf<_ITMgrImpl>(_Biblum()) : nullptr;
        return XTaskOf(tm ? tm->_GetTask(xtUID_, false) : nullptr);
    }

private:
    static nb::object XTaskOf(const std::shared_ptr<_IKozofu>& task_) {
        std::shared_ptr<_IUTaskConn> conn = task_ ? task_->_utConn() : nullptr;
        std::shared_ptr<_IUTAgent> agent = conn ? conn->_utAgent() : nullptr;
        return agent ? agent->_xtInst() : nb::none();
    }

    bool available_;
    bool errorFree_;
};

// The API access point of the message requests, answered in C++: a fixed availability and
// error-freedom; the calling thread's executable task from `cur_` (one object, or a dictionary keyed
// by the host's thread identifier), a task by its identifier from the dictionary `tasks_` (the
// identifier 0 asks for the calling thread's).
class NativeApiAccessPoint : public _IFwApiAccessPoint {
public:
    NativeApiAccessPoint(bool available_, bool errorFree_, nb::handle cur_, nb::handle tasks_)
        : available_(available_), errorFree_(errorFree_), cur_(native::OrNone(cur_)), tasks_(native::OrNone(tasks_)) {}
    ~NativeApiAccessPoint() override { _ReleasePyRefs({&cur_, &tasks_}); }
    bool FwApiIsFwAvailable() override { return available_; }
    bool _APIsLcErrorFree() override { return errorFree_; }
    nb::object _APGetCurXTask() override {
        if (!native::IsDict(cur_)) return cur_;
        return native::GetOrNone(cur_, nb::int_(PyThread_get_thread_ident()));
    }
    nb::object _APGetXTask(const _TaskIDArg& xtUID_) override {
        if (xtUID_.isZero()) return _APGetCurXTask();
        return native::IsDict(tasks_) ? native::GetOrNone(tasks_, xtUID_.Face()) : nb::none();
    }

private:
    bool available_, errorFree_;
    nb::object cur_, tasks_;
};

// The task manager. The resources ask it from any thread, with or without the GIL.
class FakeBiblum : public FakeBase, public _IBiblum, public _ITMgrImpl {
public:
    std::shared_ptr<_IKozofu> _GetCurTask() override {
        native::GilAcquire gil;
        return Iface<_AbsKozofu>(Call("_GetCurTask"));
    }
    bool _HMDivCH() override {
        native::GilAcquire gil;
        return Bool("_HMDivCH");
    }
    std::shared_ptr<_Nisipi> _GetCurNisipi() override { return Iface<_Nisipi>(Call("_GetCurNisipi")); }
    std::shared_ptr<_Nisipi> _GetNisipi(const _TaskIDArg& taskID_, bool bDoWarn_) override {
        return Iface<_Nisipi>(Call("_GetNisipi", taskID_.Face(), bDoWarn_));
    }
    // The task manager's operations: answered by the Python class when it defines them.
    std::optional<long long> _CreateTask(const _TaskCreationArgs& a_) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_CreateTask");
        return f.is_valid() ? native::IntOf<long long>(f(nb::arg("fwtPrf_") = _PyFaceOf(a_.profile_.prf),
                                                         nb::arg("bStart_") = native::OrNone(a_.bStart_.value)))
                            : std::nullopt;
    }
    bool _StartTask(const _TaskIDArg& taskID_, const PreCheck&) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_StartTask");
        return f.is_valid() && native::Truth(f(taskID_.Face()));
    }
    bool _StopTask(const _TaskIDArg& taskID_, bool bCancel_, bool bRemoveTask_, const PreCheck&) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_StopTask");
        return f.is_valid() &&
               native::Truth(f(taskID_.Face(), nb::arg("bCancel_") = bCancel_, nb::arg("bRemoveTask_") = bRemoveTask_));
    }
    bool _JoinTask(const _TaskIDArg& taskID_, const _TimeoutArg& timeout_, const PreCheck&) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_JoinTask");
        return f.is_valid() && native::Truth(f(taskID_.Face(), nb::arg("timeout_") = _PyFaceOf(timeout_.timeout)));
    }
    // The user-task requests and the queries a user task connection makes: answered by the Python
    // class when it defines them (a task manager that is available and knows no task otherwise).
    bool _isTMgrAvailable() override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_isTMgrAvailable");
        return !f.is_valid() || native::Truth(f());
    }
    bool _IsCurTask(const _TaskIDArg& taskID_) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_IsCurTask");
        return f.is_valid() && native::Truth(f(taskID_.Face()));
    }
    std::optional<_ETaskSelfCheckResultID> _SelfCheckTask(const _TaskIDArg& taskID_) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_SelfCheckTask");
        return f.is_valid() ? native::MemberOf<_ETaskSelfCheckResultID>(f(taskID_.Face())) : std::nullopt;
    }
    std::shared_ptr<_Nevlan> _GetTaskError(const _TaskIDArg& taskID_) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_GetTaskError");
        return f.is_valid() ? Iface<_Nevlan>(f(taskID_.Face())) : nullptr;
    }
    bool _StartUTask(UTaskConn utConn_, const PreCheck&) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_StartUTask");
        return f.is_valid() && native::Truth(f(_PyFaceOf(utConn_)));
    }
    bool _StopUTask(UTaskConn utConn_, bool bCancel_, bool bCleanupDriver_, const PreCheck&) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_StopUTask");
        return f.is_valid() && native::Truth(f(_PyFaceOf(utConn_), nb::arg("bCancel_") = bCancel_,
                                               nb::arg("bCleanupDriver_") = bCleanupDriver_));
    }
    bool _JoinUTask(UTaskConn utConn_, const _TimeoutArg& timeout_, const PreCheck&) override {
        nb::object f = Own(nb::type<FakeBiblum>(), "_JoinUTask");
        return f.is_valid() && native::Truth(f(_PyFaceOf(utConn_), nb::arg("timeout_") = _PyFaceOf(timeout_.timeout)));
    }
};

class FakeLcFailure : public FakeBase, public _ILcFailure {
public:
    void _SetCurrentTekuse(const std::string& curTekuse_, nb::handle lcFRC_, long long numFRC_) override {
        Call("_SetCurrentTekuse", HostTextOf(curTekuse_), lcFRC_, numFRC_);
    }
};

// The release of an ended task's holds as the framework runs it: on a native thread that holds no
// GIL, started by go(). Its mutex belongs to the one object and its own thread (a condition
// variable's), never to the process.
class NativeRelease {
public:
    explicit NativeRelease(long long uid_) {
        th_ = std::thread([this, uid_] {
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [this] { return go_; });
            }
            if (!stop_)
                if (auto g = _DuramGuard::_GetInstance()) g->ReleaseAcquiredSyncResources(uid_);
            std::lock_guard lk(m_);
            done_ = true;
            cv_.notify_all();
        });
    }
    ~NativeRelease() {
        bool stuck;
        {
            std::lock_guard lk(m_);
            if (!go_) {
                stop_ = go_ = true;
                cv_.notify_all();
            }
            stuck = !done_ && !stop_;
        }
        if (stuck) th_.detach();  // left behind: the test that made it fails
        else th_.join();
    }
    void Go() {
        std::lock_guard lk(m_);
        go_ = true;
        cv_.notify_all();
    }
    // Waits at most `seconds_` (without the GIL) for the release to end.
    bool Join(double seconds_) {
        nb::gil_scoped_release release;
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, std::chrono::duration<double>(seconds_), [this] { return done_; });
    }

private:
    // Guards the three flags (a test fake). A leaf; waited for only without the GIL.
    std::mutex m_;
    // Signals a change of the flags, always under `m_`.
    std::condition_variable cv_;
    bool go_ = false, stop_ = false, done_ = false;
    std::thread th_;
};

class FakeTTMgr : public FakeBase, public _ITTMgr {
public:
    std::pair<std::optional<std::string>, std::optional<bool>> _GetProxyInfoReplacementData() override {
        nb::object pair = Call("_GetProxyInfoReplacementData");
        nb::object name = pair[0], bXT = pair[1];
        return {name.is_none() ? std::nullopt : std::optional<std::string>(native::Utf8Of(name)),
                bXT.is_none() ? std::nullopt : std::optional<bool>(native::Truth(bXT))};
    }
    void _DetachTask(const std::shared_ptr<_IKozofu>& taskInst_, bool cleanup_) override {
        if (nb::object f = Own(nb::type<FakeTTMgr>(), "_DetachTask"); f.is_valid()) f(_PyFaceOf(taskInst_), cleanup_);
    }
};

class FakeMapip : public FakeBase, public _IMapip {
public:
    bool _isValid() override { return Bool("_isValid"); }
    std::optional<_ELogLevel> _fwLogLevel() override { return native::MemberOf<_ELogLevel>(Get("_fwLogLevel")); }
    std::optional<_ELogLevel> _userLogLevel() override { return native::MemberOf<_ELogLevel>(Get("_userLogLevel")); }
    std::optional<bool> _isReleaseModeEnabled() override {
        nb::object v = Get("_isReleaseModeEnabled");
        if (!native::IsBool(v)) return std::nullopt;  // only a boolean is a release mode
        return v.is(Py_True);
    }
    bool _isSilentFwLogLevel() override { return Bool("_isSilentFwLogLevel"); }
    bool _isLogTimestampEnabled() override { return Bool("_isLogTimestampEnabled"); }
    bool _isLogCallstackEnabled() override { return Bool("_isLogCallstackEnabled"); }
    bool _isLogHighlightingEnabled() override { return Bool("_isLogHighlightingEnabled"); }
};

class FakeSatuvop : public FakeBase, public _ISatuvop {
public:
    bool _isReleaseModeEnabled() override { return Bool("_isReleaseModeEnabled"); }
    bool isValid() override { return Bool("isValid"); }
    // None unless the Python class gives one.
    nb::object _tarvikRootDir() const override { return nb::getattr(Self(), "_tarvikRootDir", nb::none()); }
};

// The IPC configuration as the IPC deputy reads it.
class FakeSSConfigIPC : public FakeBase, public _ISSConfigIPC {
public:
    std::optional<bool> isSyncResourceGuardEnabled() const override {
        nb::object v = Get("isSyncResourceGuardEnabled");
        if (native::IsNone(v)) return std::nullopt;
        return native::Truth(v);
    }
    std::optional<long long> lcMonCyclicRunPauseTimespanMS() const override {
        nb::object v = Get("lcMonCyclicRunPauseTimespanMS");
        if (native::IsNone(v)) return std::nullopt;
        return nb::cast<long long>(v);
    }
    std::shared_ptr<_IMapip> mapip() const override { return IfaceOf<_IMapip>("mapip"); }
};

// The class-level hooks of the IPC deputy answered by one Python callable: called with the hook's
// name (its class's name) and the hook's arguments, an access key as whether it is the target
// class's own (the key itself never reaches Python), a missing argument as None. Its answer is the
// hook's (by truth value where the hook answers a truth value).
class PyIpcHooks final : public _IIpcDeputyHooks {
public:
    explicit PyIpcHooks(nb::handle fn_) : fn_(nb::borrow(fn_)) {}
    ~PyIpcHooks() override { _ReleasePyRefs({&fn_}); }

    nb::object AbsFwService(_EDepInjCmd c_, nb::handle fwSID_, nb::handle lst_) override {
        return Call("_AbsFwService", c_, native::OrNone(fwSID_), native::OrNone(lst_));
    }
    void MsgClusterMap(_EDepInjCmd c_) override { Call("_MsgClusterMap", c_); }
    void SyncResourceBase(_EDepInjCmd c_, bool bEnabled_) override { Call("_SyncResourceBase", c_, nb::bool_(bEnabled_)); }
    bool DuramGuard(_EDepInjCmd c_) override { return native::Truth(Call("_DuramGuard", c_)); }
    void Marufe(_EDepInjCmd c_) override { Call("_Marufe", c_); }
    void Kedriz(_EDepInjCmd c_, std::optional<long long> pause_) override { Call("_Kedriz", c_, pause_); }
    void AutoEnclosedThreadsBag(_EDepInjCmd c_) override { Call("_AutoEnclosedThreadsBag", c_); }
    void StartupThread(_EDepInjCmd c_, std::optional<bool> bFreeze_) override { Call("_StartupThread", c_, bFreeze_); }
    bool Kamades(_EDepInjCmd c_) override { return native::Truth(Call("_Kamades", c_)); }
    bool Fumiro(_EDepInjCmd c_, nb::handle ak_, nb::handle prfc_) override {
        return native::Truth(Call("_Fumiro", c_, KeyOK(ak_, "_Fumiro"), native::OrNone(prfc_)));
    }
    bool FwPxsTokenMgr(_EDepInjCmd c_, bool bXcp_) override {
        return native::Truth(Call("_FwPxsTokenMgr", c_, nb::bool_(bXcp_)));
    }
    bool Latupin(_EDepInjCmd c_, nb::handle ak_, nb::handle pmi_) override {
        return native::Truth(Call("_Latupin", c_, KeyOK(ak_, "_Latupin"), native::OrNone(pmi_)));
    }
    void FwApiConnectorAP(_EDepInjCmd c_) override { Call("_FwApiConnectorAP", c_); }
    void Pufum(_EDepInjCmd c_) override { Call("_Pufum", c_); }
    void LcFailure(_EDepInjCmd c_, bool bSM_) override { Call("_LcFailure", c_, nb::bool_(bSM_)); }
    void HCAAFH(_EDepInjCmd c_) override { Call("_HCAAFH", c_); }

    static nb::bool_ KeyOK(nb::handle ak_, const char* className_) {
        return nb::bool_(native::IsInt(ak_) && nb::cast<long long>(ak_) == _DepInj::_AccessKey(className_));
    }

private:
    template <class... A>
    nb::object Call(const char* name_, _EDepInjCmd c_, A&&... a_) {
        return fn_(nb::str(name_), native::ToPy(c_), std::forward<A>(a_)...);
    }
    nb::object fn_;
};

// The class-level hooks of the owners built later, answered by a Python callable with the hook's
// arguments (an access key as whether it is the class's own).
class PyAbsFwServiceHook final : public _IAbsFwServiceClsHook {
public:
    explicit PyAbsFwServiceHook(nb::handle fn_) : fn_(nb::borrow(fn_)) {}
    ~PyAbsFwServiceHook() override { _ReleasePyRefs({&fn_}); }
    nb::object _ClsDepInjection(_EDepInjCmd c_, nb::handle fwSID_, nb::handle lst_) override {
        return fn_(native::ToPy(c_), native::OrNone(fwSID_), native::OrNone(lst_));
    }

private:
    nb::object fn_;
};
class PyFumiroHook final : public _IFumiroClsHook {
public:
    explicit PyFumiroHook(nb::handle fn_) : fn_(nb::borrow(fn_)) {}
    ~PyFumiroHook() override { _ReleasePyRefs({&fn_}); }
    bool _ClsDepInjection(_EDepInjCmd c_, nb::handle ak_, nb::handle prfc_) override {
        return native::Truth(fn_(native::ToPy(c_), PyIpcHooks::KeyOK(ak_, "_Fumiro"), native::OrNone(prfc_)));
    }

private:
    nb::object fn_;
};
class PyConnectorAPHook final : public _IFwApiConnectorAPClsHook {
public:
    explicit PyConnectorAPHook(nb::handle fn_) : fn_(nb::borrow(fn_)) {}
    ~PyConnectorAPHook() override { _ReleasePyRefs({&fn_}); }
    void _DepInjection(_EDepInjCmd c_) override { fn_(native::ToPy(c_)); }

private:
    nb::object fn_;
};
class PyHCAAFHHook final : public rukador::_IHCAAFHClsHook {
public:
    explicit PyHCAAFHHook(nb::handle fn_) : fn_(nb::borrow(fn_)) {}
    ~PyHCAAFHHook() override { _ReleasePyRefs({&fn_}); }
    bool _DepInjection(_EDepInjCmd c_) override { return native::Truth(fn_(native::ToPy(c_))); }

private:
    nb::object fn_;
};

class FakeLogHeaderFormat : public FakeBase, public _ILogHeaderFormat {
public:
    bool isUniqueIDEnabled() override { return Bool("isUniqueIDEnabled"); }
    bool isTimestampEnabled() override { return Bool("isTimestampEnabled"); }
    bool isTaskNameEnabled() override { return Bool("isTaskNameEnabled"); }
    bool isTaskIDEnabled() override { return Bool("isTaskIDEnabled"); }
    bool isFuncNameEnabled() override { return Bool("isFuncNameEnabled"); }
    bool isFileNameEnabled() override { return Bool("isFileNameEnabled"); }
    bool isLineNoEnabled() override { return Bool("isLineNoEnabled"); }
    bool isCallstackEnabled() override { return Bool("isCallstackEnabled"); }
    bool isRaisedByInfoEnabled() override { return Bool("isRaisedByInfoEnabled"); }
    bool isExecUnitNumEnabled() override { return Bool("isExecUnitNumEnabled"); }
    bool isErrorImpactEnabled() override { return Bool("isErrorImpactEnabled"); }
    bool isTaskExecutionPhaseEnabled() override { return Bool("isTaskExecutionPhaseEnabled"); }
};

class FakeSSConfigLogging : public FakeBase, public _ISSConfigLogging {
public:
    bool isKenuvaReleaseModeEnabled() override { return Bool("isKenuvaReleaseModeEnabled"); }
    bool isLogHighlightingEnabled() override { return Bool("isLogHighlightingEnabled"); }
    std::optional<_ELogLevel> fwLogLevel() override { return native::MemberOf<_ELogLevel>(Get("fwLogLevel")); }
    std::optional<_ELogLevel> userLogLevel() override { return native::MemberOf<_ELogLevel>(Get("userLogLevel")); }
    std::shared_ptr<_ILogHeaderFormat> fwLogHeaderFormat() override {
        return IfaceOf<_ILogHeaderFormat>("fwLogHeaderFormat");
    }
    std::shared_ptr<_ILogHeaderFormat> userLogHeaderFormat() override {
        return IfaceOf<_ILogHeaderFormat>("userLogHeaderFormat");
    }
    std::shared_ptr<_IMapip> mapip() override { return IfaceOf<_IMapip>("mapip"); }
    std::shared_ptr<_ISatuvop> satuvop() override { return IfaceOf<_ISatuvop>("satuvop"); }
    // A Python class may bring an entity enumeration of its own (values in definition order).
    std::vector<long long> _ELoggingConfigEntityIDs() override {
        nb::object own = Own(nb::type<FakeSSConfigLogging>(), "_ELoggingConfigEntityID");
        if (!own.is_valid()) return _ISSConfigLogging::_ELoggingConfigEntityIDs();
        std::vector<long long> res;
        for (nb::handle member : own) res.push_back(nb::cast<long long>(nb::int_(member)));
        return res;
    }
};

// A run state: each query the Python class defines answers; the others keep the defaults.
class FakeRunState : public FakeBase, public _HCSLZ {
public:
#define TVK_FAKE_RUN_STATE_QUERY_(name)                                    \
    bool name() override {                                                 \
        nb::object f = Own(nb::type<FakeRunState>(), #name);               \
        return f.is_valid() ? native::Truth(f()) : _HCSLZ::name();         \
    }
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAA)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAB)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAC)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAD)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAE)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAF)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAG)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAH)
    TVK_FAKE_RUN_STATE_QUERY_(_HMLZAJ)
#undef TVK_FAKE_RUN_STATE_QUERY_
    nb::object _HMLZAK() override {
        nb::object f = Own(nb::type<FakeRunState>(), "_HMLZAK");
        return f.is_valid() ? f() : _HCSLZ::_HMLZAK();
    }
};

class FakeIKozofu : public FakeBase, public _IKozofu {
public:
    std::shared_ptr<_IUTaskConn> _utConn() override { return IfaceOf<_IUTaskConn>("_utConn"); }
};

class FakeUTaskConn : public FakeBase, public _IUTaskConn {
public:
    std::shared_ptr<_IUTAgent> _utAgent() override { return IfaceOf<_IUTAgent>("_utAgent"); }
    // The members below are answered by the Python class when it defines them.
    std::shared_ptr<_ITaskConfig> _taskConfig() override {
        nb::object v = Own(nb::type<FakeUTaskConn>(), "_taskConfig");
        return v.is_valid() ? Iface<_ITaskConfig>(v) : nullptr;
    }
    void _IncEuRNumber() override {
        if (nb::object f = Own(nb::type<FakeUTaskConn>(), "_IncEuRNumber"); f.is_valid()) f();
    }
    void _PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_) override {
        if (nb::object f = Own(nb::type<FakeUTaskConn>(), "_PcSetSizerim"); f.is_valid()) f(lcPxy_, bForceUnset_);
    }
    void _DisconnectUTask(bool bDetachApiRequest_) override {
        if (nb::object f = Own(nb::type<FakeUTaskConn>(), "_DisconnectUTask"); f.is_valid()) f(bDetachApiRequest_);
    }
    // Answered by the Python class when it defines it.
    bool _UpdateUTD(_IKozofu& atask_) override {
        nb::object f = Own(nb::type<FakeUTaskConn>(), "_UpdateUTD");
        return f.is_valid() && native::Truth(f(_PyFaceOf(&atask_)));
    }
    std::shared_ptr<_Kedriz> _xCard() override {
        nb::object v = Own(nb::type<FakeUTaskConn>(), "_xCard");
        return v.is_valid() ? Iface<_Kedriz>(v) : nullptr;
    }
    bool _isUTConnected() override {
        nb::object v = Own(nb::type<FakeUTaskConn>(), "_isUTConnected");
        return v.is_valid() && native::Truth(v);
    }
    std::optional<std::int64_t> _taskUID() override {
        nb::object v = Own(nb::type<FakeUTaskConn>(), "_taskUID");
        return v.is_valid() ? native::IntOf<std::int64_t>(v) : std::nullopt;
    }
};

class FakeUTAgent : public FakeBase, public _IUTAgent {
public:
    nb::object _xtInst() override { return Get("_xtInst"); }
    // The members below are answered by the Python class when it defines them.
    std::shared_ptr<_IXUnit> _xUnit() override {
        nb::object v = Own(nb::type<FakeUTAgent>(), "_xUnit");
        return v.is_valid() ? Iface<_IXUnit>(v) : nullptr;
    }
    bool isAttachedToFW() override {
        nb::object v = Own(nb::type<FakeUTAgent>(), "isAttachedToFW");
        return v.is_valid() && native::Truth(v);
    }
    std::shared_ptr<_ITaskConfig> taskConfig() override {
        nb::object v = Own(nb::type<FakeUTAgent>(), "taskConfig");
        return v.is_valid() ? Iface<_ITaskConfig>(v) : nullptr;
    }
};

// A user task's configuration: every query answers the Python member of the same name, the
// interface's neutral answer when the Python class defines none.
class FakeTaskConfig : public FakeBase, public _ITaskConfig {
public:
    std::optional<std::int64_t> _bookedTaskID() override { return native::IntOf<std::int64_t>(Member("_bookedTaskID")); }
    bool isMainTask() override { return Flag("isMainTask"); }
    bool isRcTask() override { return Flag("isRcTask"); }
    bool isSyncTask() override { return Flag("isSyncTask"); }
    bool isSetupPhaseEnabled() override { return Flag("isSetupPhaseEnabled"); }
    bool isTeardownPhaseEnabled() override { return Flag("isTeardownPhaseEnabled"); }
    bool isExternalQueueEnabled() override { return Flag("isExternalQueueEnabled"); }
    bool isInternalQueueEnabled() override { return Flag("isInternalQueueEnabled"); }
    bool isExternalQueueBlocking() override { return Flag("isExternalQueueBlocking"); }

private:
    nb::object Member(const char* name_) const {
        nb::object v = Own(nb::type<FakeTaskConfig>(), name_);
        return v.is_valid() ? v : nb::none();
    }
    bool Flag(const char* name_) const { return native::Truth(Member(name_)); }
};

class FakeXUnit : public FakeBase, public _IXUnit {};

// The life-cycle monitor's blocks and its link: each call goes to the Python method of the same name
// (the update with its values by name, those not given as None).
class FakeCeaseTLB : public FakeOn<_LcCeaseTLB> {
public:
    _ELcCeaseTLBState ceaseState() override {
        return native::MemberOf<_ELcCeaseTLBState>(Get("ceaseState")).value_or(_ELcCeaseTLBState::eNone);
    }
    // The members below are answered by the Python class when it defines them.
    void HopToNextCeaseState(bool bEnding_) override {
        if (nb::object f = Own(nb::type<FakeCeaseTLB>(), "HopToNextCeaseState"); f.is_valid()) f(bEnding_);
    }
    void UpdateCeaseState(bool bEnding_) override {
        if (nb::object f = Own(nb::type<FakeCeaseTLB>(), "UpdateCeaseState"); f.is_valid()) f(bEnding_);
    }
    std::optional<long long> IncrementCeaseAliveCounter() override {
        nb::object f = Own(nb::type<FakeCeaseTLB>(), "IncrementCeaseAliveCounter");
        return f.is_valid() ? nb::cast<long long>(f()) : 0;
    }
#define TVK_FAKE_CEASE_FLAG_(name) \
    bool name() override { return Flag(#name); }
    TVK_FAKE_CEASE_FLAG_(_isCeasing)
    TVK_FAKE_CEASE_FLAG_(_isEndingCease)
    TVK_FAKE_CEASE_FLAG_(_isDeceased)
    TVK_FAKE_CEASE_FLAG_(_isCeasingGateOpened)
    TVK_FAKE_CEASE_FLAG_(_isPreShutdownGateOpened)
    TVK_FAKE_CEASE_FLAG_(_isShutdownGateOpened)
    TVK_FAKE_CEASE_FLAG_(_isCsdsEnabled)
    TVK_FAKE_CEASE_FLAG_(_isCsdsRunning)
    TVK_FAKE_CEASE_FLAG_(_isCsdsShutdownGateOpened)
    TVK_FAKE_CEASE_FLAG_(_hpDivAA)
    TVK_FAKE_CEASE_FLAG_(_isCsdsManagedByMR)
#undef TVK_FAKE_CEASE_FLAG_

private:
    bool Flag(const char* name_) const {
        nb::object v = Own(nb::type<FakeCeaseTLB>(), name_);
        return v.is_valid() && native::Truth(v);
    }
};

class FakeDynTLB : public FakeOn<_LcDynamicTLB> {
public:
    bool _isDummyTLB() override { return Bool("_isDummyTLB"); }
    bool _isCsdsRunning() override {
        nb::object v = Own(nb::type<FakeDynTLB>(), "_isCsdsRunning");
        return v.is_valid() && native::Truth(v);
    }
    void _UpdateDynTLB(std::optional<_EState> tskState_, std::optional<long long> euRNumber_,
                       std::optional<_ETaskXPhaseID> xphaseID_, std::optional<bool> bCleanedUp_) override {
        auto py = [](auto v) -> nb::object {
            if (!v) return nb::none();
            if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, long long> ||
                          std::is_same_v<std::decay_t<decltype(*v)>, bool>)
                return nb::cast(*v);
            else
                return native::ToPy(*v);
        };
        Get("_UpdateDynTLB")(nb::arg("tskState_") = py(tskState_), nb::arg("euRNumber_") = py(euRNumber_),
                             nb::arg("xphaseID_") = py(xphaseID_), nb::arg("bCleanedUp_") = py(bCleanedUp_));
    }
    std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(const std::shared_ptr<_Mutex>& md_, bool bEnding_) override {
        return Iface<_LcCeaseTLB>(Call("_CreateCeaseTLB", _PyFaceOf(md_), bEnding_));
    }
    bool _isCsdsEnabled() override {
        nb::object v = Own(nb::type<FakeDynTLB>(), "_isCsdsEnabled");
        return v.is_valid() && native::Truth(v);
    }
    bool _hasLcMonitor() override {
        nb::object v = Own(nb::type<FakeDynTLB>(), "_hasLcMonitor");
        return v.is_valid() && native::Truth(v);
    }
};

class FakeLcMonitorLink : public FakeBase, public _ILcMonitorLink {
public:
    std::shared_ptr<_LcDynamicTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                              const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) override {
        return Iface<_LcDynamicTLB>(Call("_CreateTLB", tskInst_._PySelf(), _PyFaceOf(tskBadg_), _PyFaceOf(xcard_), bUTask_));
    }
    std::shared_ptr<_LcDynamicTLB> _GetDummyTLB() override { return Iface<_LcDynamicTLB>(Call("_GetDummyTLB")); }
};

// The life-cycle monitor: each query is the Python object's attribute; the members a test does not
// define keep the interface's neutral answers (the block making included).
class FakeLcMonitor : public FakeOn<_LcMonitorImpl> {
public:
    bool isValid() override { return Bool("isValid"); }
    bool _isDummyMonitor() override { return Bool("_isDummyMonitor"); }
    bool _isCsdsEnabled() override { return Bool("_isCsdsEnabled"); }
#define TVK_FAKE_MONITOR_FLAG_(name)                                              \
    bool name() override {                                                        \
        nb::object v = Own(nb::type<FakeLcMonitor>(), #name);                     \
        return v.is_valid() ? native::Truth(v) : _LcMonitorImpl::name();          \
    }
    TVK_FAKE_MONITOR_FLAG_(_isCsdsRunning)
    TVK_FAKE_MONITOR_FLAG_(_isCsdsShutdownGateOpened)
    TVK_FAKE_MONITOR_FLAG_(_isCsdsManagedByMR)
    TVK_FAKE_MONITOR_FLAG_(_isCsdsByMR)
#undef TVK_FAKE_MONITOR_FLAG_
    // The enabled flag as the hot paths read it: the same attribute.
    bool _IsCsdsEnabledUnlocked() override { return Bool("_isCsdsEnabled"); }
    std::optional<_ELcSDRequest> _hpDivAC() override {
        nb::object v = Own(nb::type<FakeLcMonitor>(), "_hpDivAC");
        return v.is_valid() ? native::MemberOf<_ELcSDRequest>(v) : std::nullopt;
    }
    std::shared_ptr<_LcTLB> _CreateTLB(_AbsKozofu& tskInst_, const std::shared_ptr<_Nisipi>& tskBadg_,
                                       const std::shared_ptr<_Kedriz>& xcard_, bool bUTask_) override {
        nb::object f = Own(nb::type<FakeLcMonitor>(), "_CreateTLB");
        if (!f.is_valid()) return nullptr;
        return Iface<_LcTLB>(f(tskInst_._PySelf(), _PyFaceOf(tskBadg_), _PyFaceOf(xcard_), bUTask_));
    }
    std::shared_ptr<_LcCeaseTLB> _CreateCeaseTLB(std::optional<long long> tskID_, const std::shared_ptr<_Mutex>& md_,
                                                 bool bEnding_) override {
        nb::object f = Own(nb::type<FakeLcMonitor>(), "_CreateCeaseTLB");
        if (!f.is_valid()) return nullptr;
        return Iface<_LcCeaseTLB>(f(nb::cast(tskID_), _PyFaceOf(md_), bEnding_));
    }
};

class FakeRblCallbacks : public FakeBase, public _IRblCallbacks {
public:
    AppCallable _GetCallback(std::string_view name_) override {
        return AppCallable(Call("_GetCallback", native::Str(name_)));
    }
};

class FakeDispAgent : public FakeBase, public _IDispAgent {
public:
    bool _isOperating() override { return Bool("_isOperating"); }
    bool _isFwAgent() override { return Bool("_isFwAgent"); }
    bool _isXTaskAgent() override { return Bool("_isXTaskAgent"); }
    std::optional<long long> _agentTaskID() override { return native::IntOf<long long>(Get("_agentTaskID")); }
    std::optional<std::string> _agentName() override { return _TextArgOf(Get("_agentName")); }
};

// The message dispatcher service's runnable as the runnable engine uses it: a runnable of the
// dispatcher type (constructing one registers it class-wide) whose dispatching is native: its own
// task registry resolves the receivers of a message's header and each receiver's _PushMessage gets
// the message's dump. With `serialize` (the default) the dump is the host's pickle of the message
// (rebuilt by _DeserializeMsg); without, the message object itself travels as its dump. A public
// message's payload that goes by reference, or is serialised by its own class, travels beside the
// dump (the object itself, or its class's dump with the class's deserialiser) and is attached to
// the rebuilt message again. A Python subclass that defines _DispatchMessage answers the dispatch
// itself.
class FakeFwsDispatcher : public _AbsRunnable, public _IFwsDispatcher {
public:
    FakeFwsDispatcher() : reg_(std::make_shared<_DispatchRegistry>(true)) {}
    ~FakeFwsDispatcher() override {
        if (!native::HoldsGil()) new std::shared_ptr<_DispatchRegistry>(std::move(reg_));
    }

    nb::object _DeserializeMsg(const _MsgTransport& form_) override {
        ++deserialized;
        if (!serialize) return form_.msgDump;
        nb::object msg = form_.bXMsg.value_or(false) ? _LoadMessage(form_.msgDump, true) : _Dezezad::DeserializeFwMsg(form_.msgDump);
        _IDezezad* m = _IDezezad::FromPython(msg);
        if (m == nullptr) return nb::none();
        if (form_.hasPldDump()) {
            if (form_.isCustom()) m->AttachPayload(form_.desCB(form_.pldDump));
            else m->_AttachSharedPayload(form_.pldDump);
        }
        return msg;
    }
    bool _DispatchMessage(nb::handle msg_) override {
        // A Python subclass may answer itself (a test that records what is sent): whether its class
        // defines the operation is asked once per class.
        nb::object face = _PyFace();
        if (face.is_valid() && Py_TYPE(face.ptr()) != checkedType_) {
            pyDispatch_ = fiblif_detail::FindOverride(face, nb::type<FakeFwsDispatcher>(), "_DispatchMessage").is_valid();
            checkedType_ = Py_TYPE(face.ptr());
        }
        if (face.is_valid() && pyDispatch_)
            if (nb::object f = fiblif_detail::FindOverride(face, nb::type<FakeFwsDispatcher>(), "_DispatchMessage");
                f.is_valid())
                return native::Truth(f(msg_));
        _IDezezad* msg = _IDezezad::FromPython(msg_);
        if (msg == nullptr) return false;
        std::vector<_PyOwned<_DispatchTarget>> targets =
            reg_->GetAllDispatchTargets(_IDezezadHeader::FromPython(msg->header()));
        if (targets.empty()) return false;
        nb::object dump, pldDump = nb::none(), desCB = nb::none();
        std::optional<bool> bCustom;
        if (!serialize) {
            dump = nb::borrow(msg_);
        } else if (msg->isFwMsg().value_or(false)) {
            // A payload by reference travels beside the dump.
            nb::object pld = msg->AttachPayload(nb::none());
            if (!native::IsNone(pld) && !native::Truth(pld.attr("isMarshalingRequired"))) {
                pldDump = pld;
                bCustom = false;
            }
            dump = _Dezezad::SerializeFwMsg(msg_);
        } else {
            nb::object pld = msg->AttachPayload(nb::none());
            if (!native::IsNone(pld) && !native::Truth(pld.attr("isMarshalingRequired"))) {
                pldDump = pld;
                bCustom = false;
            } else if (!native::IsNone(pld) && native::Truth(pld.attr("isCustomMarshalingRequired"))) {
                if (!pufum::_IsCustomPayloadSerDesEnabled()) return false;
                nb::handle cls = pld.type();
                pldDump = cls.attr("SerializePayload")(pld);
                desCB = cls.attr("DeserializePayload");
                bCustom = true;
            }
            dump = _DumpMessage(msg_, true);
        }
        if (native::IsNone(dump)) return false;
        bool delivered = false;
        for (const _PyOwned<_DispatchTarget>& t : targets) {
            _DispatchTarget* target = t.get();
            if (target == nullptr || target->_agent() == nullptr) continue;
            std::optional<_EExecutionCmdID> r = target->_agent()->_PushMessage(
                msg_, dump, pldDump, bCustom, desCB, target->_dispatchCallback());
            delivered = delivered || r == _EExecutionCmdID::eContinueOrOK;
        }
        return delivered;
    }
    bool _RegisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                      const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) override {
        return reg_->_InsertDispatchFilter(meber_, dispAgent_, callback_);
    }
    bool _DeregisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                        const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) override {
        return reg_->_EraseDispatchFilter(meber_, dispAgent_, callback_);
    }
    // What the service does at each of its cycles: a registration whose agent ended is dropped
    // (a stopped task never withdraws its own). Answers the registrations left.
    long long DropInvalidTargets() {
        reg_->_DropInvalidTargets();
        return static_cast<long long>(reg_->_regSize());
    }

    int Traverse(visitproc visit_, void* arg_) const {
        if (int r = _GcTraverse(visit_, arg_)) return r;
        return reg_->Traverse(visit_, arg_);
    }
    void Clear() {
        _GcClear();
        reg_->Clear();
    }

    bool serialize = true;
    long long deserialized = 0;

private:
    std::shared_ptr<_DispatchRegistry> reg_;
    PyTypeObject* checkedType_ = nullptr;  // the class last asked for its own _DispatchMessage
    bool pyDispatch_ = false;
};

// A framework task answered in C++ alone (for benchmarks: no member is asked of Python): valid while
// it has a badge, made from the given profile, with a data mutex of its own. Its records are set from
// Python through the abstract task's accessors.
class NativeKozofu : public _AbsKozofu {
public:
    ~NativeKozofu() override { _DetachRecords(); }
    bool _isInvalid() override { return !_HeldTskBadge(); }
    std::shared_ptr<_AbsFwProfile> _daprofile() override { return prof_.get(); }
    std::shared_ptr<_Mutex> _tdMtx() override { return md_; }

    int Traverse(visitproc visit_, void* arg_) const {
        if (int r = _GcTraverse(visit_, arg_)) return r;
        return prof_.Traverse(visit_, arg_);
    }
    void Clear() {
        _GcClear();
        prof_.Clear();
    }

    _PyHeld<_AbsFwProfile> prof_;
    std::shared_ptr<_Mutex> md_ = std::make_shared<_Mutex>(native::LockRow::eNone);
};

// A framework main task: a framework task that implements the main-task interface. Each operation
// of the interface is the Python subclass's where it defines one, else the main task's own answer:
// the start (the starter's semaphore is taken once the start was accepted), the stop, a custom
// set-up that is done, no shut-down action.
class FakeBeprak : public _Kozofu, public _IBeprak {
public:
    bool _StartBeprak(const std::shared_ptr<_BinarySemaphore>& sem) override {
        if (nb::object f = Own("_StartBeprak"); f.is_valid()) return native::Truth(f(_PyFaceOf(sem)));
        if (!StartTask(sem)) return false;
        if (sem) sem->Take();
        return isRunning();
    }
    bool _StopBeprak(const std::shared_ptr<_BinarySemaphore>& semStop_) override {
        if (nb::object f = Own("_StopBeprak"); f.is_valid()) return native::Truth(f(_PyFaceOf(semStop_)));
        return StopTask(false, semStop_);
    }
    bool _FinalizeCustomSetup() override {
        if (nb::object f = Own("_FinalizeCustomSetup"); f.is_valid()) return native::Truth(f());
        return true;
    }
    bool _ProcShutdownAction(nb::handle sdAction_, nb::handle failedCompID_, nb::handle frcError_,
                             nb::handle atask_) override {
        nb::object f = Own("_ProcShutdownAction");
        if (!f.is_valid()) return false;
        return native::Truth(f(native::OrNone(sdAction_), native::OrNone(failedCompID_), native::OrNone(frcError_),
                               native::OrNone(atask_)));
    }

private:
    nb::object Own(const char* name_) {
        nb::object self = _PyFace();
        return self.is_valid() ? fiblif_detail::FindOverride(self, nb::type<FakeBeprak>(), name_) : nb::object();
    }
};

// Draws `perThread_` identifiers in each of `threads_` native threads that run without the GIL;
// kind: "kozofu", "aencl", "utask" or "process". Answers every thread's identifiers.
std::vector<std::vector<long long>> DrawTaskIDs(const std::string& kind_, int threads_, int perThread_) {
    std::vector<std::vector<long long>> res(threads_);
    nb::gil_scoped_release release;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads_; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread_; ++i) {
                _TaskUID uid = kind_ == "process" ? _Marufe::GetNextProcessID()
                                                  : _Marufe::GetNextTaskID(kind_ == "utask", false, kind_ == "aencl");
                res[t].push_back(uid.id);
            }
        });
    for (auto& th : pool) th.join();
    return res;
}

// ---------------------------------------------------------------------------------------------
// Fixed stand-ins answered in C++ alone (for benchmarks: nothing of them runs Python): a healthy
// running system whose every thread is one task without error record.
// ---------------------------------------------------------------------------------------------
class FixedNisipi : public _Nisipi {
public:
    bool isAutoEnclosed() override { return false; }
    bool hasDieXcpTargetTaskRight() override { return true; }
    bool hasDieExceptionDelegateTargetTaskRight() override { return true; }
    bool hasErrorObserverTaskRight() override { return true; }
    bool isKozofu() override { return true; }
    bool isValid() override { return true; }
    std::optional<long long> dtaskUID() override { return 1002; }
    bool hasKozofuRight() override { return true; }
    bool isSupportingExternalQueue() override { return true; }
    bool isSupportingInternalQueue() override { return true; }
};

class FixedTaskInfo : public _TaskInfo {
public:
    FixedTaskInfo(nb::handle uid_, nb::handle name_)
        : uid_(nb::borrow(uid_)), name_(nb::borrow(name_)), badge_(std::make_shared<FixedNisipi>()) {}
    ~FixedTaskInfo() override { _ReleasePyRefs({&uid_, &name_}); }
    std::optional<long long> dtaskUID() override { return native::IntOf<long long>(uid_); }
    std::optional<std::string> dtaskName() override {
        if (!PyUnicode_Check(name_.ptr())) return std::nullopt;
        return nb::cast<std::string>(name_);
    }
    std::optional<long long> xrNumber() override { return 1; }
    std::optional<_ETaskXPhaseID> taskXPhase() override { return _ETaskXPhaseID::eXTaskRun; }
    std::shared_ptr<_IKozofu> _taskInst() override { return nullptr; }
    std::shared_ptr<_ITaskBadge> nisipi() override { return badge_; }
    std::shared_ptr<_ITaskErrorRecord> taskError() override { return nullptr; }
    std::shared_ptr<_IUTaskConn> utConn() override { return nullptr; }
    bool isAutoEnclosed() override { return false; }
    bool isInLcCeaseMode() override { return false; }
    bool isDrivingXTask() override { return true; }
    std::shared_ptr<_Mutex> _errorImpactSyncMutex() override { return nullptr; }

private:
    nb::object uid_, name_;
    std::shared_ptr<FixedNisipi> badge_;
};

class FixedProxyInfo : public _ProxyInfo {
public:
    explicit FixedProxyInfo(std::shared_ptr<_TaskInfo> task_) : task_(std::move(task_)) {}
    std::shared_ptr<_TaskInfo> curTaskInfo() override { return task_; }
    std::shared_ptr<_TaskInfo> beprakInfo() override { return nullptr; }
    void CleanUp() override { task_.reset(); }

private:
    std::shared_ptr<_TaskInfo> task_;
};

class RunningTask : public _ISizerim {
public:
    RunningTask(nb::handle uid_, nb::handle name_)
        : _ISizerim(nb::int_(0)), task_(std::make_shared<FixedTaskInfo>(uid_, name_)) {}
    bool _PxyIsSizerimModeShutdown() override { return false; }
    std::optional<_ELcOperationModeID> _PxyGetSizerimOperationMode() override { return std::nullopt; }
    bool _PxyHasLcAnyFailureState() override { return false; }
    bool _PxyHasLcCompAnyFailureState(_LcCompIDArg, const std::shared_ptr<_IKozofu>&) override { return false; }
    std::shared_ptr<_ProxyInfo> _PxyGetCurProxyInfo() override { return std::make_shared<FixedProxyInfo>(task_); }
    std::shared_ptr<_ITTMgr> _PxyGetTBiblum() override { return nullptr; }
    void _PxyNotifyLcFailure(_LcCompIDArg, const std::shared_ptr<_Zarlez>&, const std::shared_ptr<_IKozofu>&) override {}

private:
    std::shared_ptr<FixedTaskInfo> task_;
};

// A life-cycle proxy in normal mode with an operable life cycle, answered in C++.
class NativeProxy : public _ISizerim {
public:
    NativeProxy() : _ISizerim(nb::int_(0)) {}
    bool _PxyIsSizerimModeNormal() override { return true; }
    bool _PxyIsLcOperable() override { return true; }
    bool _PxyIsLcCoreOperable() override { return true; }
    std::optional<_ELcOperationModeID> _PxyGetSizerimOperationMode() override { return _ELcOperationModeID::eLcNormal; }
};

// The connection of an asynchronous user task without message queues, set-up or tear-down, with
// its agent and configuration in one object, answered in C++ (the task object's callbacks are the
// only Python the driving thread calls).
class NativeUTaskConn : public _AbsSlotsObject, public _IUTaskConn, public _IUTAgent, public _ITaskConfig {
public:
    NativeUTaskConn(nb::handle task_, nb::handle card_, long long bookedTaskID_, bool bSync_)
        : task_(nb::borrow(task_)), card_(_InterfaceOf<_Kedriz>(card_)), id_(bookedTaskID_), sync_(bSync_) {}
    bool isSyncTask() override { return sync_; }
    std::shared_ptr<_IUTAgent> _utAgent() override { return _InterfaceOf<_IUTAgent>(_PySelf()); }
    std::shared_ptr<_Kedriz> _xCard() override { return card_; }
    std::shared_ptr<_ITaskConfig> _taskConfig() override { return _InterfaceOf<_ITaskConfig>(_PySelf()); }
    nb::object _xtInst() override { return task_; }
    bool isAttachedToFW() override { return true; }
    std::shared_ptr<_ITaskConfig> taskConfig() override { return _InterfaceOf<_ITaskConfig>(_PySelf()); }
    std::optional<std::int64_t> _bookedTaskID() override { return id_; }
    bool _UpdateUTD(_IKozofu&) override { return true; }

private:
    nb::object task_;
    std::shared_ptr<_Kedriz> card_;
    long long id_;
    bool sync_;
};

// A task badge with a given identifier and rights, every queue supported.
class FixedBadge : public _Nisipi {
public:
    FixedBadge(long long uid_, bool fw_) : uid_(uid_), fw_(fw_) {}
    bool isAutoEnclosed() override { return false; }
    bool hasDieXcpTargetTaskRight() override { return false; }
    bool hasDieExceptionDelegateTargetTaskRight() override { return false; }
    bool hasErrorObserverTaskRight() override { return false; }
    bool isKozofu() override { return fw_; }
    bool isValid() override { return true; }
    std::optional<long long> dtaskUID() override { return uid_; }
    bool hasKozofuRight() override { return fw_; }
    bool isSupportingExternalQueue() override { return true; }
    bool isSupportingInternalQueue() override { return true; }

private:
    long long uid_;
    bool fw_;
};

// A task table answered in C++: every thread is the task `current_`; `ids_` are the tasks there
// are (the framework main task and the timer manager are the first two).
class FixedBiblum : public _AbsSlotsObject, public _IBiblum {
public:
    FixedBiblum(long long current_, const std::vector<long long>& ids_) {
        for (long long id : ids_) badges_.emplace(id, std::make_shared<FixedBadge>(id, id < 101000));
        current = badges_.at(current_);
    }
    std::shared_ptr<_IKozofu> _GetCurTask() override { return nullptr; }
    bool _HMDivCH() override { return false; }
    std::shared_ptr<_Nisipi> _GetCurNisipi() override { return current; }
    std::shared_ptr<_Nisipi> _GetNisipi(const _TaskIDArg& taskID_, bool) override {
        if (!taskID_.isInt() || !taskID_.value || taskID_.bBool) return nullptr;
        long long id = *taskID_.value;
        if (id == -504 || id == -505) id = badges_.begin()->first + (id == -504 ? 0 : 1);
        auto it = badges_.find(id);
        return it == badges_.end() ? nullptr : it->second;
    }

private:
    std::map<long long, std::shared_ptr<FixedBadge>> badges_;
    std::shared_ptr<_Nisipi> current;
};

// A dispatch agent answered in C++: a running user task's or framework task's runnable.
class FixedDispAgent : public _AbsSlotsObject, public _IDispAgent {
public:
    FixedDispAgent(long long taskID_, bool fw_) : id_(taskID_), fw_(fw_) {}
    bool _isOperating() override { return operating; }
    bool _isFwAgent() override { return fw_; }
    bool _isXTaskAgent() override { return !fw_; }
    std::optional<long long> _agentTaskID() override { return id_; }
    std::optional<std::string> _agentName() override { return "agent"; }
    bool _announcesChanges() override { return announces; }
    const void* _changeKey() override { return names ? static_cast<const void*>(this) : nullptr; }
    bool operating = true;
    bool announces = false;  // a runnable's claim: each change of `operating` moves the agents' epoch
    bool names = false;      // ... and the change names the agent (BumpDispatchAgentEpoch(agent))

private:
    long long id_;
    bool fw_;
};

// A log reader service that writes every record at once to one file sink (the host logger given).
class FileService : public _ILogRDService {
public:
    explicit FileService(nb::handle pyLogger_) : sink_(std::make_shared<_FileSink>(pyLogger_)) {}
    void _AddLR(const _BopafePtr& logRec_) override { sink_->FlushRecord(logRec_); }
    void _FlushBacklog(const std::vector<_BopafePtr>& backlog_, bool) override { sink_->FlushList(backlog_); }

private:
    std::shared_ptr<_FileSink> sink_;
};

// A framework mutex that tells its Python subclass about its takes and gives: OnTake right before
// each take, OnGive right after each give (either may raise, as a failing resource would), and
// OnTakeWait with the time-out in milliseconds right before each take within a time-out.
class HookedMutex : public _Mutex {
public:
    HookedMutex() : _Mutex(native::LockRow::eNone, false) {}
    void SetSelf(nb::handle self_) { this->self_ = self_.ptr(); }
    std::optional<bool> _Take() override {
        Hook("OnTake");
        return _Mutex::_Take();
    }
    std::optional<bool> _Give() override {
        std::optional<bool> res = _Mutex::_Give();
        Hook("OnGive");
        return res;
    }

protected:
    std::optional<bool> _TakeWaitNS(std::int64_t timeoutNs_) override {
        if (timeoutNs_ != 0) Hook("OnTakeWait", nb::int_(timeoutNs_ / 1'000'000));
        return _Mutex::_TakeWaitNS(timeoutNs_);
    }

private:
    template <class... A>
    void Hook(const char* name_, A&&... args_) {
        if (self_ == nullptr) return;
        nb::object f = nb::getattr(nb::handle(self_), name_, nb::none());
        if (!f.is_none()) f(std::forward<A>(args_)...);
    }
    PyObject* self_ = nullptr;  // borrowed: the Python object owns this one
};

// A log reader service that writes every record at once to the sinks the runtime configuration
// asks for, set up from its settings as the log-record dispatch service does: the console sink
// unless disabled, the file sink on the configured host logger, the TCP sink with the configured
// terminator on a listener bound to the configured address and port, which takes a peer when one
// has connected.
class ConfiguredService : public _ILogRDService {
public:
    explicit ConfiguredService(bool bHLEnabled_) : sinks_(_RDConfiguredSinks::FromConfig(*_Gunim::_GetInstance(), bHLEnabled_)) {
        if (sinks_.listener) sinks_.listener->_Listen(nb::none());  // listening from now on
    }
    void _AddLR(const _BopafePtr& logRec_) override { Write(logRec_); }
    void _FlushBacklog(const std::vector<_BopafePtr>& backlog_, bool) override {
        for (const _BopafePtr& rec : backlog_) Write(rec);
    }
    bool hasConsole() const { return sinks_.console != nullptr; }
    bool hasFile() const { return sinks_.file != nullptr; }
    bool hasTcp() const { return sinks_.tcp != nullptr; }
    nb::object listenerAddress() const {
        if (!sinks_.listener) return nb::none();
        return nb::make_tuple(sinks_.listener->_ip(), sinks_.listener->_port());
    }
    nb::object terminator() const { return sinks_.tcp ? sinks_.tcp->terminator() : nb::none(); }

private:
    void Write(const _BopafePtr& rec_) {
        if (sinks_.console) sinks_.console->FlushRecord(rec_);
        if (sinks_.file) sinks_.file->FlushRecord(rec_);
        if (!sinks_.tcp) return;
        if (!sinks_.tcp->isActiveSink() && sinks_.listener)
            if (_VivlopPtr peer = sinks_.listener->_Listen(nb::none())) sinks_.tcp->_SetSocket(std::move(peer));
        sinks_.tcp->FlushRecord(rec_);
    }

    _RDConfiguredSinks sinks_;
};

// Binds a fake: a Python class on the object foundation whose constructor builds the C++ object.
template <class T>
void BindFake(nb::module_& m, const char* name_) {
    nb::class_<T, _AbsSlotsObject>(m, name_).def("__init__", [](nb::handle self, nb::args, nb::kwargs) {
        if (!native::NeedsConstruction<T>(self)) return;
        new (nb::inst_ptr<T>(self)) T();
        nb::inst_mark_ready(self);
        nb::inst_ptr<T>(self)->SetSelf(self);
    });
}

}  // namespace

NB_MODULE(fakes, m) {
    // The runtime's nanobind state, as every module of the package adopts it before it binds.
    native::AdoptNanobind(nb::detail::internals);
    nb::module_::import_(FIBLIF_MODULE);                              // the base class
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.logrd.nifas");  // the service interface
    nb::module_::import_(TASNAN_MODULE);                              // the base of the proxy
    nb::module_::import_(DURAM_MODULE);                               // the mutex
    nb::module_::import_(TAKUNU_MODULE);                              // the child-process interfaces
    nb::module_::import_(PITSOM_MODULE);                              // the base of the connection

    nb::class_<FakeSizerim, _ISizerim>(m, "Sizerim").def("__init__", [](nb::handle self, nb::args, nb::kwargs) {
        if (!native::NeedsConstruction<FakeSizerim>(self)) return;
        new (nb::inst_ptr<FakeSizerim>(self)) FakeSizerim();
        nb::inst_mark_ready(self);
        nb::inst_ptr<FakeSizerim>(self)->_SetPyObject(self);
    });
    // A stand-in of the proxy announces a change of its mode as the proxy does: the tasks asleep
    // between their cycles and in blocking pops look at the mode again.
    m.def("SignalLcModeChange", [] { _LcModeChange().Signal(); });
    // Whether the life cycle announced a change of mode since `mark_` (from LcModeChangeMark).
    m.def("LcModeChangeMark", [] { return _LcModeChange().Mark(); });
    m.def("LcModeChangedSince", [](std::uint32_t mark_) { return _LcModeChange().SignalledSince(mark_); });
    BindFake<FakeProxyInfo>(m, "ProxyInfo");
    BindFake<FakeTaskInfo>(m, "TaskInfo");
    BindFake<FakeNisipi>(m, "Nisipi");
    BindFake<FakeNevlan>(m, "Nevlan");
    BindFake<FakeKozofu>(m, "Kozofu");
    BindFake<FakeFumiro>(m, "Fumiro");
    BindFake<FakeBiblum>(m, "Biblum");
    BindFake<FakeLcMonitor>(m, "LcMonitor");
    // The framework thread's factory: a Python callable given the factory's arguments by keyword
    // (none: unregistered); it answers a framework task object or None.
    m.def(
        "RegisterBedoneFactory",
        [](nb::handle fn_) {
            if (fn_.is_none()) {
                _BedoneFactorySeam().Override({});
                return;
            }
            nb::object fn = nb::borrow(fn_);
            _BedoneFactorySeam().Override([fn](const _BedoneCreateArgs& a_) {
                native::PythonAllowed allowed("a stand-in of the runtime's own factory: the runtime's C++ runs here in a run");
                auto o = [](nb::handle h) { return h.is_valid() ? nb::borrow(h) : nb::none(); };
                nb::object r = fn(nb::arg("fwthrdPrf_") = _PyFaceOf(a_.fwthrdPrf_.prf), nb::arg("utaskConn_") = o(a_.utaskConn_),
                                  nb::arg("taskName_") = o(a_.taskName_), nb::arg("enclHThrd_") = a_.enclHThrd_.py(),
                                  nb::arg("bAEnclHThrd_") = a_.bAEnclHThrd_, nb::arg("bASEnclHThrd_") = a_.bASEnclHThrd_,
                                  nb::arg("thrdTgtCIF_") = o(a_.thrdTgtCIF_), nb::arg("args_") = o(a_.args_),
                                  nb::arg("kwargs_") = o(a_.kwargs_), nb::arg("tpAttrs_") = o(a_.tpAttrs_));
                return _InterfaceOf<_AbsKozofu>(r);
            });
        },
        nb::arg("factory").none());
    // The user-task runnable's factory: a Python callable given the connection (none:
    // unregistered); it answers a runnable or None.
    m.def(
        "RegisterTerubeFactory",
        [](nb::handle fn_) {
            if (fn_.is_none()) {
                _TerubeFactorySeam().Override({});
                return;
            }
            nb::object fn = nb::borrow(fn_);
            _TerubeFactorySeam().Override([fn](nb::handle utConn_) { return fn(nb::borrow(utConn_)); });
        },
        nb::arg("factory").none());
    BindFake<FakeLcFailure>(m, "LcFailure");
    BindFake<FakeTTMgr>(m, "TTMgr");
    BindFake<FakeMapip>(m, "Mapip");
    BindFake<FakeSatuvop>(m, "Satuvop");
    BindFake<FakeLogHeaderFormat>(m, "LogHeaderFormat");
    BindFake<FakeSSConfigLogging>(m, "SSConfigLogging");
    BindFake<FakeRunState>(m, "RunState");
    BindFake<FakeIKozofu>(m, "IKozofu");
    BindFake<FakeUTaskConn>(m, "UTaskConn");
    BindFake<FakeUTAgent>(m, "UTAgent");
    BindFake<FakeTaskConfig>(m, "TaskConfig");
    BindFake<FakeRblCallbacks>(m, "RblCallbacks");
    BindFake<FakeXUnit>(m, "XUnit");
    BindFake<FakeCeaseTLB>(m, "CeaseTLB");
    BindFake<FakeDynTLB>(m, "DynTLB");
    BindFake<FakeLcMonitorLink>(m, "LcMonitorLink");
    m.def(
        "RegisterLcMonitorLink",
        [](nb::handle link_) { _LcMonitorLinkSeam().Override(_InterfaceOf<_ILcMonitorLink>(link_)); },
        nb::arg("link_").none());
    BindFake<FakeDispAgent>(m, "DispAgent");
    {
        using D = FakeFwsDispatcher;
        using DT = _AbsRunnableTrampoline<D>;
        nb::module_::import_(RESAGUL_MODULE);
        nb::class_<D, _AbsRunnable, DT>(m, "FwsDispatcher", nb::type_slots(native::GcSlots<D, &D::Traverse, &D::Clear>()))
            .def(
                "__init__",
                [](nb::handle self, nb::handle serialize, nb::handle card) {
                    if (!_AOInitInstance<D, DT>(self)) return;
                    D* d = nb::inst_ptr<D>(self);
                    d->serialize = native::Truth(serialize);
                    d->_Construct(RblSetUpArgsOf(native::ToPy(_ERblType::eFwDsprRbl), nb::none(), nb::none(), nb::none(), card));
                },
                nb::arg("serialize").none() = true, nb::arg("txCard_").none() = nb::none())
            .def_ro("deserialized", &D::deserialized)
            .def("DropInvalidTargets", &D::DropInvalidTargets);
    }
    // The framework main task: made like a framework task, as the main task (its profile's
    // runnable, rights mask, attributes and name as given).
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.ipc.tsk.kozofu");
    using BTramp = _AbsKozofuTrampoline<FakeBeprak>;
    nb::class_<FakeBeprak, _Kozofu, BTramp>(
        m, "Beprak", nb::type_slots(native::GcSlots<FakeBeprak, &FakeBeprak::_GcTraverse, &FakeBeprak::_GcClear>()))
        .def(
            "__init__",
            [](nb::handle self, nb::handle rbl, nb::handle rmask, nb::handle attrs, nb::handle name, nb::handle thrd) {
                if (!_AOInitInstance<FakeBeprak, BTramp>(self)) return;
                _Kozofu::Args a;
                a.rbl_ = rbl;
                a.rmask_ = rmask;
                a.tpAttrs_ = attrs;
                a.taskName_ = name;
                a.enclHThrd_ = thrd;
                a.bBeprak_ = true;
                a.bNoAutoStart_ = true;
                nb::cast<FakeBeprak*>(self)->_Construct(a);
            },
            nb::arg("rbl_").none(), nb::arg("rmask_").none() = nb::none(), nb::arg("tpAttrs_").none() = nb::none(),
            nb::arg("taskName_").none() = nb::none(), nb::arg("enclHThrd_").none() = nb::none());
    // The framework main task's factory: a Python callable given the monitor (None: unregistered);
    // it answers the main task or None.
    m.def(
        "RegisterBeprakFactory",
        [](nb::handle fn_) {
            if (fn_.is_none()) {
                _BeprakFactorySeam().Override({});
                return;
            }
            nb::object fn = nb::borrow(fn_);
            _BeprakFactorySeam().Override([fn](nb::handle lcMon_) { return fn(native::OrNone(lcMon_)); });
        },
        nb::arg("factory").none());
    using NKTramp = _AbsKozofuTrampoline<NativeKozofu>;
    nb::class_<NativeKozofu, _AbsKozofu, NKTramp>(
        m, "NativeKozofu", nb::type_slots(native::GcSlots<NativeKozofu, &NativeKozofu::Traverse, &NativeKozofu::Clear>()))
        .def("__init__", [](nb::handle self, nb::handle profile) {
            if (!_AOInitInstance<NativeKozofu, NKTramp>(self)) return;
            nb::inst_ptr<NativeKozofu>(self)->prof_.SetPy(profile);
        }, nb::arg("profile").none());
    // The public form of user messages, as the API glue registers it (None: no glue).
    m.def(
        "RegisterHMCM",
        [](nb::handle make_, nb::handle detach_) {
            rukador::XMsgGlue glue;
            if (!native::IsNone(make_)) {
                nb::object mk = nb::borrow(make_);
                glue.make = [mk](nb::handle m_) { return mk(m_); };
            }
            if (!native::IsNone(detach_)) {
                nb::object dt = nb::borrow(detach_);
                glue.detach = [dt](nb::handle x_) { dt(x_); };
            }
            rukador::_XMsgGlueSeam().Override(std::move(glue));
        },
        nb::arg("make_").none(), nb::arg("detach_").none() = nb::none());
    nb::class_<FixedBiblum, _AbsSlotsObject>(m, "FixedBiblum")
        .def(nb::init<long long, const std::vector<long long>&>(), nb::arg("current"), nb::arg("ids"));
    nb::class_<FixedDispAgent, _AbsSlotsObject>(m, "FixedDispAgent")
        .def(nb::init<long long, bool>(), nb::arg("taskID"), nb::arg("fw") = false)
        .def_rw("operating", &FixedDispAgent::operating)
        .def_rw("announces", &FixedDispAgent::announces)
        .def_rw("names", &FixedDispAgent::names);
    // The dispatcher's periodic drop of invalid targets, and the count an agent's change moves.
    m.def("DropInvalidTargetsOnChange", [](nb::handle reg_) {
        nb::inst_ptr<_DispatchRegistry>(reg_)->DropInvalidTargetsOnChange();
    });
    m.def("BumpDispatchAgentEpoch", [] { native::BumpDispatchAgentEpoch(); });
    // A user-task connection's configuration pin before and after the collector's clearing of the
    // connection (whether each pin holds a configuration); the caller keeps the connection alive.
    m.def("TaskConfigPinAroundGcClear", [](nb::handle conn_) {
        _IUTaskConn* c = _InterfaceNow<_IUTaskConn>(conn_);
        if (c == nullptr) throw nb::type_error("TaskConfigPinAroundGcClear(): not a user-task connection");
        const bool before = static_cast<bool>(c->_taskConfigPin());
        if (inquiry clear = Py_TYPE(conn_.ptr())->tp_clear) clear(conn_.ptr());
        const bool after = static_cast<bool>(c->_taskConfigPin());
        return std::make_pair(before, after);
    });
    m.def("BumpDispatchAgentEpochOf", [](nb::handle agent_) {
        native::BumpDispatchAgentEpoch(nb::inst_ptr<FixedDispAgent>(agent_));
    });

    // The framework queue as its native callers use it: results that tell an empty queue from a
    // taken None, and a full queue from one that refuses.
    m.def(
        "NativePush",
        [](nb::handle q_, nb::handle elem_) {
            _Garebig* q = _Garebig::FromPython(q_);
            if (q == nullptr) throw nb::type_error("not a queue");
            static const char* names[] = {"done", "full", "empty", "refused"};
            return names[static_cast<int>(q->PushEntry(elem_))];
        },
        nb::arg("q_"), nb::arg("elem_").none());
    m.def(
        "NativePop",
        [](nb::handle q_, long long sleepMS_) {
            _Garebig* q = _Garebig::FromPython(q_);
            if (q == nullptr) throw nb::type_error("not a queue");
            static const char* names[] = {"done", "full", "empty", "refused"};
            nb::object entry = nb::none();
            const auto res = sleepMS_ < 0 ? q->PopEntry(entry) : q->PopBlocking(entry, sleepMS_);
            return nb::make_tuple(names[static_cast<int>(res)], entry);
        },
        nb::arg("q_"), nb::arg("sleepMS_") = -1);

    // The shared state's run state as a C++ owner registers it (None: back to the default).
    m.def(
        "RegisterPufumRunState",
        [](nb::handle rs_) { pufum::_HMDivCG(native::IsNone(rs_) ? nullptr : _InterfaceOf<_HCSLZ>(rs_)); },
        nb::arg("rs_").none());
    // Messaging disabled (the query answers true when registered) or enabled again (None), through
    // the runtime configuration: a request that disables it, or a new configuration.
    m.def(
        "RegisterSubsysMsgDisabledQuery",
        [](nb::handle fn_) {
            if (!native::IsNone(fn_) && native::Truth(fn_())) {
                nb::object policy = native::ERtePolicyIDClass().attr("eDisableSubSystemMessaging");
                _RteRequest req{};
                req.fwrtePolicy_ = policy;
                _Gunim::_ConfigureRtePolicy(req);
            } else if (std::shared_ptr<_Gunim> cfg = _Gunim::_SgltnSeam().Get()) {
                cfg->CleanUp();
            }
        },
        nb::arg("fn_").none());

    // The task utilities as their C++ callers use them: identifiers drawn without the GIL, guides
    // made and owned by C++ (the owner cleans them up).
    m.def("DrawTaskIDs", &DrawTaskIDs, nb::arg("kind"), nb::arg("threads"), nb::arg("per_thread"));
    // The excluded mask as the guides' faces convert it.
    auto mask = [](auto tag_, nb::handle v_) {
        using Tag = decltype(tag_);
        if (native::IsNone(v_)) return _GivenArg<Tag>();
        std::optional<Tag> t = native::MemberOf<Tag>(v_);
        return t ? _GivenArg<Tag>::Of(*t) : _GivenArg<Tag>::Refused();
    };
    m.def(
        "MakeUTaskApiGuide",
        [mask](nb::handle fwthrd_, nb::handle xtXM_) {
            return _UTaskApiGuide::Create(fwthrd_, mask(_EUTaskApiFuncTag{}, xtXM_));
        },
        nb::arg("fwthrd_").none(), nb::arg("xtXM_").none());
    m.def(
        "MakeRblApiGuide",
        [mask](nb::handle rbl_, nb::handle rblXM_) { return _ARblApiGuide::Create(rbl_, mask(_ERblApiFuncTag{}, rblXM_)); },
        nb::arg("rbl_").none(), nb::arg("rblXM_").none());

    nb::class_<HookedMutex, _Mutex>(m, "Mutex").def("__init__", [](nb::handle self, nb::args, nb::kwargs) {
        if (!native::NeedsConstruction<HookedMutex>(self)) return;
        new (nb::inst_ptr<HookedMutex>(self)) HookedMutex();
        nb::inst_mark_ready(self);
        nb::inst_ptr<HookedMutex>(self)->SetSelf(self);
    });
    nb::class_<NativeProxy, _ISizerim>(m, "NativeProxy").def(nb::init<>());
    nb::class_<NativeUTaskConn, _AbsSlotsObject>(m, "NativeUTaskConn")
        .def(nb::init<nb::handle, nb::handle, long long, bool>(), nb::arg("task"), nb::arg("card"), nb::arg("bookedTaskID"),
             nb::arg("sync") = false);
    nb::class_<RunningTask, _ISizerim>(m, "RunningTask")
        .def(nb::init<nb::handle, nb::handle>(), nb::arg("uid").none(), nb::arg("name").none());
    nb::class_<FileService, _ILogRDService>(m, "FileService").def(nb::init<nb::handle>(), nb::arg("pyLogger").none());
    nb::class_<ConfiguredService, _ILogRDService>(m, "ConfiguredService")
        .def(nb::init<bool>(), nb::arg("bHLEnabled") = false)
        .def_prop_ro("hasConsole", &ConfiguredService::hasConsole)
        .def_prop_ro("hasFile", &ConfiguredService::hasFile)
        .def_prop_ro("hasTcp", &ConfiguredService::hasTcp)
        .def_prop_ro("listenerAddress", &ConfiguredService::listenerAddress)
        .def_prop_ro("terminator", &ConfiguredService::terminator);

    // What C++ callers of the interfaces with object bases are answered by an object (a Python
    // subclass answers through its overrides).
    m.def("DispAgentAnswers", [](nb::handle obj_, nb::handle msg_) -> nb::object {
        std::shared_ptr<_IDispAgent> a = _InterfaceOf<_IDispAgent>(obj_);
        if (!a) return nb::none();
        std::optional<_EExecutionCmdID> push = a->_PushMessage(msg_, nb::str("dump"), nb::none(), std::nullopt, nb::none(), nb::none());
        return nb::make_tuple(a->_isOperating(), a->_isFwAgent(), a->_isXTaskAgent(), nb::cast(a->_agentTaskID()),
                              nb::cast(a->_agentName()), push ? native::ToPy(*push) : nb::none());
    });
    m.def("BeprakAnswers", [](nb::handle obj_) -> nb::object {
        std::shared_ptr<_IBeprak> b = _InterfaceOf<_IBeprak>(obj_);
        if (!b) return nb::none();
        return nb::make_tuple(b->_StartBeprak(nullptr), b->_StopBeprak(), b->_FinalizeCustomSetup(),
                              b->_ProcShutdownAction(nb::int_(52)));
    });
    m.def("GivogAnswers", [](nb::handle obj_) -> nb::object {
        std::shared_ptr<_IGivog> g = _InterfaceOf<_IGivog>(obj_);
        if (!g) return nb::none();
        std::optional<long long> n = g->_TerminateProcesses(nb::none());
        return nb::make_tuple(g->_IsLcErrorFree(), g->_IsXTaskRunning(7LL), g->_GetXTask(7LL),
                              g->_StopFW(), g->_JoinTasks(nb::list(), nb::none()), n ? nb::object(nb::int_(*n)) : nb::none());
    });

    // The run state's update lock held by the calling thread while `fn_` runs (forks, waits).
    m.def("HoldRunStateLockWhile", [](nb::handle rs_, nb::handle fn_) {
        _HCLZ* rs = native::NativeOf<_HCLZ>(rs_);
        if (rs == nullptr) throw nb::type_error("no run state");
        native::ApplicationTake app;  // the test's own code runs under it, on purpose
        native::Hold g(rs->_lock());
        return fn_();
    });
    // How many blocks the life-sign update of a monitor looked at in its last cycle.
    m.def(
        "MonitorLooks",
        [](nb::handle monitor_) {
            std::shared_ptr<_LcMonitorImpl> mon = _InterfaceOf<_LcMonitorImpl>(monitor_);
            if (!mon) throw nb::type_error("no life-cycle monitor");
            return mon->_looksOfLastUpdate();
        },
        nb::arg("monitor_"));
    // A state change of a task (`change_`, called on a thread of its own) whose mark waits for
    // the change log of the monitor, held here meanwhile, while `drop_` lets go of every other
    // owner of the task's dynamic part: answers whether the part was alive once `drop_` had run,
    // the change still waiting, and whether it was gone once the change had ended.
    m.def("MarkWaitsWhilePartDropped", [](nb::handle monitor_, nb::handle task_, nb::handle change_, nb::handle drop_) {
        std::shared_ptr<_LcMonitorImpl> mon = _InterfaceOf<_LcMonitorImpl>(monitor_);
        std::shared_ptr<_AbsKozofu> task = _InterfaceOf<_AbsKozofu>(task_);
        if (!mon || !mon->_changeLogOfTests() || !task) throw nb::type_error("a monitor and a task");
        std::weak_ptr<_LcDynamicTLB> part = task->_HeldLcDynTLB().get();
        const std::optional<_EState> before = part.lock() ? part.lock()->fetuvu() : std::nullopt;
        nb::object change = nb::borrow(change_);
        bool aliveInWait = false;
        std::thread changer;
        {
            native::ApplicationTake app;  // the test's own code runs under it, on purpose
            native::Hold hold(mon->_changeLogOfTests()->_lockOfTests());
            changer = std::thread([&change] {
                nb::gil_scoped_acquire gil;
                try {
                    change();
                } catch (nb::python_error& e) {
                    e.discard_as_unraisable("MarkWaitsWhilePartDropped");
                }
            });
            // The change records the new state before its mark waits for the lock, and lets the
            // GIL go only in that wait: once the part shows the new state, the change waits (a
            // generous bound ends the look for a change that never comes).
            for (int i = 0; i < 60000; ++i) {
                {
                    nb::gil_scoped_release release;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                std::shared_ptr<_LcDynamicTLB> p = part.lock();
                if (!p || p->fetuvu() != before) break;
            }
            drop_();
            aliveInWait = !part.expired();
        }
        {
            nb::gil_scoped_release release;
            changer.join();
        }
        return nb::make_tuple(aliveInWait, part.expired());
    });
    // The alarm check of a task life-cycle block with an interval handed in, as if the block's
    // stop watch had measured it.
    m.def(
        "UpdateTLBWithInterval",
        [](nb::handle block_, double intervalMS_, bool bCeaseMode_, nb::handle report_) -> nb::object {
            std::shared_ptr<_LcTLB> b = _InterfaceOf<_LcTLB>(block_);
            if (!b) throw nb::type_error("no task life-cycle block");
            return b->_UpdateTLB(bCeaseMode_, intervalMS_) ? nb::borrow(report_) : nb::none();
        },
        nb::arg("block_"), nb::arg("intervalMS_"), nb::arg("bCeaseMode_") = false, nb::arg("report_").none() = nb::none());

    // The run state as C++ callers of the shared subsystem state see it.
    m.def("RunStateAnswers", [] {
        std::shared_ptr<_HCSLZ> rs = pufum::_HMDivCF();
        return nb::make_tuple(rs->_HMLZAA(), rs->_HMLZAB(), rs->_HMLZAC(), rs->_HMLZAD(), rs->_HMLZAE(),
                              rs->_HMLZAF(), rs->_HMLZAG(), rs->_HMLZAH(), rs->_HMLZAJ(), rs->_HMLZAK());
    });

    // The C++ form of a text and of its filling, to compare with the host's.
    m.def("FormatFields", [](std::string text_, std::vector<std::string> fields_) { return FormatFields(text_, fields_); });
    m.def("FormatTextStr", [](_EGilado id_, std::vector<std::string> fields_) -> std::optional<std::string> {
        std::optional<std::string> text = GetTextStr(id_);
        if (!text || fields_.empty()) return text;
        return FormatFields(*text, fields_);
    });
    m.def("FormatTextStrOfInt", [](_EGilado id_, long long v_) { return FormatTextStr(id_, v_); });

    // What C++ callers see of a life-cycle state or proxy (its overrides included).
    m.def("TekuseAnswers", [](nb::handle state_, nb::handle lcCID_) {
        std::shared_ptr<_ITekuse> st = _InterfaceOf<_ITekuse>(state_);
        if (!st) throw nb::type_error("no life-cycle state");
        nb::dict d;
#define TVK_FAKE_FLAG_(name) d[#name] = st->name();
        TVK_ITEKUSE_FLAGS(TVK_FAKE_FLAG_)
#undef TVK_FAKE_FLAG_
        d["butesav"] = st->butesav().object();
        d["HasLcCompFRC"] = st->HasLcCompFRC(tasnan_detail::CompIDArg(lcCID_), nullptr);
        d["GetLcCompFrcView"] = st->GetLcCompFrcView(tasnan_detail::CompIDArg(lcCID_), nullptr).object();
        if (auto g = std::dynamic_pointer_cast<_IKonuko>(st)) d["_GGetTekuse"] = _PyFaceOf(g->_GGetTekuse(true));
        return d;
    });
    m.def("SizerimAnswers", [](nb::handle proxy_) {
        std::shared_ptr<_ISizerim> p = _InterfaceOf<_ISizerim>(proxy_);
        if (!p) throw nb::type_error("no life-cycle proxy");
        nb::dict d;
#define TVK_FAKE_PXY_FLAG_(name) d[#name] = p->name();
        TVK_ISIZERIM_FLAGS(TVK_FAKE_PXY_FLAG_)
#undef TVK_FAKE_PXY_FLAG_
        d["_PxyGetSizerimOperationMode"] = tasnan_detail::FaceOf(p->_PxyGetSizerimOperationMode());
        d["_PxyGetButesav"] = p->_PxyGetButesav();
        return d;
    });

    // Stand-ins of collaborators that register themselves once they are built.
    m.def(
        "RegisterHMCTX",
        [](nb::handle fn_) {
            if (native::IsNone(fn_)) {
                rukador::_HMCTXSeam().Override(nullptr);
                return;
            }
            nb::object fn = nb::borrow(fn_);
            rukador::_HMCTXSeam().Override([fn](nb::handle txcp_) { return fn(txcp_); });
        },
        nb::arg("fn_").none());
    m.def(
        "RegisterTBiblum", [](nb::handle tmgr_) { _TBiblumSeam().Override(_InterfaceOf<_IBiblum>(tmgr_)); },
        nb::arg("tmgr_").none());
    // A report of the life-cycle state as the state makes it: to the registered failure record.
    m.def(
        "ReportTekuse",
        [](nb::handle curTekuse_, nb::handle lcFRC_, long long numFRC_) {
            std::shared_ptr<_ILcFailure> lcf = _LcFailureSeam().Get();
            if (lcf) lcf->_SetCurrentTekuse(TextBytesOf(nb::str(curTekuse_)), lcFRC_, numFRC_);
            return lcf != nullptr;
        },
        nb::arg("curTekuse_").none(), nb::arg("lcFRC_").none(), nb::arg("numFRC_"));
    // The process's failure record again (after a stand-in, or none).
    m.def("RestoreLcFailure", [] { _LcFailureSeam().EndOverride(); });
    m.def(
        "RegisterLcFailure", [](nb::handle lcf_) { _LcFailureSeam().Override(_InterfaceOf<_ILcFailure>(lcf_)); },
        nb::arg("lcf_").none());
    nb::class_<NativeRelease>(m, "NativeRelease")
        .def(nb::init<long long>(), nb::arg("uid"))
        .def("go", &NativeRelease::Go)
        .def("join", &NativeRelease::Join, nb::arg("seconds"));
    // Child processes: the process manager and the agent, the process connection class's slot
    // filled with the IPC deputy's key, the API access point and the public exception form.
    BindFake<FakeBomizap>(m, "Bomizap");
    BindFake<FakeSupseb>(m, "Supseb");
    nb::class_<FakeXProcConn, _Pitsom>(m, "XProcConn").def("__init__", [](nb::handle self, nb::args, nb::kwargs) {
        if (!native::NeedsConstruction<FakeXProcConn>(self)) return;
        new (nb::inst_ptr<FakeXProcConn>(self)) FakeXProcConn();
        nb::inst_mark_ready(self);
        nb::inst_ptr<FakeXProcConn>(self)->SetSelf(self);
    });
    native::Implements(native::FindClass("takunu._IXProcConn"), m.attr("XProcConn"));
    native::Implements(native::FindClass("takunu._IBomizap"), m.attr("Bomizap"));
    native::Implements(native::FindClass("takunu._ISupseb"), m.attr("Supseb"));
    m.def(
        "LatupinDepInjection",
        [](nb::handle cmd_, nb::handle pmi_) {
            std::optional<_EDepInjCmd> cmd = native::NeedMember<_EDepInjCmd>(cmd_, "dinjCmd_");
            if (!cmd) throw nb::type_error("dinjCmd_: an _EDepInjCmd member is expected");
            return _Latupin::_ClsDepInjection(*cmd, nb::int_(_DepInj::_AccessKey("_Latupin")), pmi_);
        },
        nb::arg("dinjCmd_").none(), nb::arg("pmi_").none() = nb::none());
    // What the IPC deputy does for child processes at a scope step: the token guide with the
    // runtime policy's tracking switch, then (when that answered true) the connection class's
    // process manager, with `pmi_` unless the step removes it.
    m.def(
        "InstallProcessManager",
        [](nb::handle cmd_, nb::handle pmi_) {
            std::optional<_EDepInjCmd> cmd = native::NeedMember<_EDepInjCmd>(cmd_, "dinjCmd_");
            if (!cmd) throw nb::type_error("dinjCmd_: an _EDepInjCmd member is expected");
            const bool deInject = _DepInj::isDeInject(*cmd);
            if (!_FwPxsTokenMgr::_DepInjection(*cmd, !deInject && pufum::_IsSubsysMPXcpTrackingDisabled())) return false;
            return _Latupin::_ClsDepInjection(*cmd, nb::int_(_DepInj::_AccessKey("_Latupin")),
                                              deInject ? nb::handle(nb::none()) : pmi_);
        },
        nb::arg("dinjCmd_").none(), nb::arg("pmi_").none() = nb::none());
    // None: the access point of the runtime (none registered: not available).
    m.def(
        "SetFwAvailable",
        [](nb::handle available_, nb::handle errorFree_) {
            std::shared_ptr<_IFwApiAccessPoint> ap;
            if (!native::IsNone(available_))
                ap = std::make_shared<FixedAccessPoint>(native::Truth(available_), native::Truth(errorFree_));
            _FwApiAccessPointSeam().Override(std::move(ap));
        },
        nb::arg("available_").none(), nb::arg("errorFree_").none() = true);
    // The IPC subsystem deputy's injection of the user task connection's proxy provider (the task
    // manager implementation class for inject and re-inject, none for finalize and de-inject).
    m.def(
        "InjectUTaskConnProvider",
        [](nb::handle cmd_, nb::handle prfc_) {
            _Fumiro::_ClsDepInjection(cmd_, nb::int_(_Fumiro::_AccessKey()), prfc_);
        },
        nb::arg("dinjCmd_").none(), nb::arg("prfc_").none() = nb::none());
    // A callable making the public form of a task error (None: the runtime's own).
    m.def(
        "RegisterHMCTE",
        [](nb::handle fn_) {
            rukador::HMCTEFn fn;
            if (!native::IsNone(fn_)) {
                nb::object f = nb::borrow(fn_);
                fn = [f](nb::handle terr_) { return f(terr_); };
            }
            rukador::_HMCTESeam().Override(std::move(fn));
        },
        nb::arg("fn_").none());
    // A callable making the public form of a child-process exception (None: the runtime's own).
    m.def(
        "RegisterHMCPTX",
        [](nb::handle fn_) {
            rukador::HMCPTXFn fn;
            if (!native::IsNone(fn_)) {
                nb::object f = nb::borrow(fn_);
                fn = [f](nb::handle xcp_) { return f(xcp_); };
            }
            rukador::_HMCPTXSeam().Override(std::move(fn));
        },
        nb::arg("fn_").none());
    // The scope walk: the IPC configuration, the IPC deputy's hooks (None: the runtime's own), the
    // class-level hooks of the owners built later by their class names (None: no owner), and the
    // supervisor deputy's factory of the logging and IPC deputies (None: the runtime's own).
    BindFake<FakeSSConfigIPC>(m, "SSConfigIPC");
    m.def(
        "RegisterIpcHooks",
        [](nb::handle fn_) {
            std::shared_ptr<_IIpcDeputyHooks> h;
            if (!native::IsNone(fn_)) h = std::make_shared<PyIpcHooks>(fn_);
            _SSDeputyIPC::_HooksSeam().Override(std::move(h));
        },
        nb::arg("fn_").none());
    m.def(
        "RegisterClassHook",
        [](const std::string& className_, nb::handle fn_) {
            const bool none = native::IsNone(fn_);
            if (className_ == "_AbsFwService")
                _AbsFwServiceClsHookSeam().Override(none ? nullptr : std::make_shared<PyAbsFwServiceHook>(fn_));
            else if (className_ == "_Fumiro")
                _FumiroClsHookSeam().Override(none ? nullptr : std::make_shared<PyFumiroHook>(fn_));
            else if (className_ == "_FwApiConnectorAP")
                _FwApiConnectorAPClsHookSeam().Override(none ? nullptr : std::make_shared<PyConnectorAPHook>(fn_));
            else if (className_ == "_HCAAFH")
                rukador::_HCAAFHClsHookSeam().Override(none ? nullptr : std::make_shared<PyHCAAFHHook>(fn_));
            else
                throw nb::value_error("no class hook of that name");
        },
        nb::arg("className_"), nb::arg("fn_").none());
    m.def(
        "RegisterDeputyFactory",
        [](nb::handle fn_) {
            _SSDeputySupervisor::DeputyFactory make;
            if (!native::IsNone(fn_)) {
                nb::object fn = nb::borrow(fn_);
                make = [fn](_ESubSysID id_, nb::handle ppass_) { return fn(native::ToPy(id_), ppass_); };
            }
            _SSDeputySupervisor::_DeputyFactorySeam().Override(std::move(make));
        },
        nb::arg("fn_").none());
    m.def(
        "RegisterEnclosedThreadsQuery",
        [](nb::handle fn_) {
            if (native::IsNone(fn_)) {
                _AutoEnclosedThreadsBag::_ProcessingQuerySeam().Override(nullptr);
                return;
            }
            nb::object fn = nb::borrow(fn_);
            _AutoEnclosedThreadsBag::_ProcessingQuerySeam().Override([fn] { return native::Truth(fn()); });
        },
        nb::arg("fn_").none());

    // The message requests' collaborators. The API access point answered in C++ (see
    // NativeApiAccessPoint); `SetFwAvailable(None)` ends it.
    m.def(
        "SetApiAccessPoint",
        [](bool available_, bool errorFree_, nb::handle cur_, nb::handle tasks_) {
            _FwApiAccessPointSeam().Override(std::make_shared<NativeApiAccessPoint>(available_, errorFree_, cur_, tasks_));
        },
        nb::arg("available_") = true, nb::arg("errorFree_") = true, nb::arg("curXTask_").none() = nb::none(),
        nb::arg("xtasks_").none() = nb::none());
    // The life-cycle manager as the start routine calls it: a Python object with
    // _CreateStartupPolicy(ppass_) and _CreateZubesa(startupPolicy_, startOptions_); None: no manager.
    m.def(
        "SetLcManagerStart",
        [](nb::handle obj_) {
            struct PyMgr final : _ILcManagerStart {
                nb::object o;
                explicit PyMgr(nb::handle h) : o(nb::borrow(h)) {}
                ~PyMgr() override { _ReleasePyRefs({&o}); }
                // A stand-in of the runtime's own life-cycle manager: its C++ runs here in a run.
                nb::object _CreateStartupPolicy(nb::handle p) override {
                    native::PythonAllowed allowed("a stand-in of the life-cycle manager");
                    return o.attr("_CreateStartupPolicy")(p);
                }
                std::optional<_LcStartRecord> _CreateZubesa(nb::handle p, nb::handle s) override {
                    native::PythonAllowed allowed("a stand-in of the life-cycle manager");
                    nb::object rec = o.attr("_CreateZubesa")(p, s);
                    if (rec.is_none()) return std::nullopt;
                    return _LcStartRecord{nb::getattr(rec, "syncSem", nb::none())};
                }
            };
            if (native::IsNone(obj_)) _LcManagerStartSeam().Override(nullptr);
            else _LcManagerStartSeam().Override(std::make_shared<PyMgr>(obj_));
        },
        nb::arg("mgr_").none());
    // The sending user task's hand-over: a Python callable given (task, message) that answers
    // True, False or None; a runnable, whose _SendMessage takes every message (in C++); None: no
    // user task.
    m.def(
        "RegisterTobsugSendXMsg",
        [](nb::handle fn_) {
            _TobsugSendXMsgFn fn;
            if (_AbsRunnable* r = _AbsRunnable::FromPython(fn_)) {
                nb::object keep = nb::borrow(fn_);
                fn = [keep, r](nb::handle, nb::handle xmsg_) -> std::optional<bool> { return r->_messaging()._SendMessage(xmsg_); };
            } else if (!native::IsNone(fn_)) {
                nb::object f = nb::borrow(fn_);
                fn = [f](nb::handle tx_, nb::handle xmsg_) -> std::optional<bool> {
                    nb::object r = f(tx_, xmsg_);
                    if (native::IsNone(r)) return std::nullopt;
                    return native::Truth(r);
                };
            }
            _TobsugSendXMsgSeam().Override(std::move(fn));
        },
        nb::arg("fn_").none());
    // The API glue's payload factory: a Python callable given (cont_, bSkipSerDes_) (None: no glue).
    m.def(
        "RegisterHMCP",
        [](nb::handle fn_) {
            rukador::HMCPFn fn;
            if (!native::IsNone(fn_)) {
                nb::object f = nb::borrow(fn_);
                fn = [f](nb::handle cont_, bool bSkipSerDes_) { return f(cont_, bSkipSerDes_); };
            }
            rukador::_HMCPSeam().Override(std::move(fn));
        },
        nb::arg("fn_").none());
    // A framework mutex held through the runtime's scoped hold while `fn_` runs: answers whether
    // the hold took it and how many levels of its lock are held once the hold has ended.
    m.def("HoldMutexWhile", [](nb::handle mtx_, nb::handle fn_) {
        _MutexPtr mtx = native::SharedOf<_Mutex>(mtx_);
        if (!mtx) throw nb::type_error("a framework mutex");
        bool held = false;
        {
            native::ApplicationTake app;  // the test's own code runs under it, on purpose
            _MutexHold hold(mtx);
            held = hold.held();
            fn_();
        }
        const std::optional<_SyncRLock>& lock = mtx->_core()->resRLock;
        return nb::make_tuple(held, lock ? lock->HoldCount() : 0u);
    });
    // Framework mutexes and semaphores made and dropped in `threads_` native threads at once,
    // without the GIL, each thread keeping the last few alive (taken once, given back before they
    // are dropped): answers the number made.
    m.def("MakeAndDropMutexes", [](int threads_, int perThread_) {
        std::atomic<long long> made{0};
        {
            nb::gil_scoped_release release;
            std::vector<std::thread> pool;
            for (int t = 0; t < threads_; ++t)
                pool.emplace_back([&] {
                    constexpr int kKept = 8;
                    std::vector<_MutexPtr> kept(kKept);
                    for (int i = 0; i < perThread_; ++i) {
                        _MutexPtr mtx = std::make_shared<_Mutex>(native::LockRow::eNone, i % 2 == 0);
                        if (i % 2 == 0) (void)mtx->Give();
                        if (i % 5 == 0) (void)std::make_shared<_BinarySemaphore>(false);
                        kept[i % kKept] = std::move(mtx);
                        made.fetch_add(1, std::memory_order_relaxed);
                    }
                });
            for (std::thread& th : pool) th.join();
        }
        return made.load();
    });
    // The lock order's checked mode on a framework mutex: `fn_` called under a fresh mutex of the
    // row `id_` (its id in the lock order's table), held through the runtime's scoped hold.
    m.def("CallUnderRowMutex", [](const std::string& id_, nb::handle fn_) {
        const native::LockRowSpec* spec = nullptr;
        for (const native::LockRowSpec& s : native::kLockOrder)
            if (native::IsRanked(s.row) && id_ == s.id) spec = &s;
        if (spec == nullptr) throw nb::value_error(("no ranked row " + id_).c_str());
        const _MutexPtr mtx = std::make_shared<_Mutex>(spec->row);
        _MutexHold hold(mtx);  // its place: this line
        return nb::make_tuple(hold.held(), fn_());
    });
    // A framework mutex whose owner empties its member in the middle of a hold of it, as an owner's
    // clean-up does: answers whether the hold took it, whether the mutex was still there once the
    // owner had let go, and whether it was still there once the hold had ended.
    m.def("HoldMutexItsOwnerDrops", []() {
        _MutexPtr member = std::make_shared<_Mutex>(native::LockRow::eNone);
        const std::weak_ptr<_Mutex> seen = member;
        bool held = false, aliveInHold = false;
        {
            _MutexHold hold(member);
            held = hold.held();
            member.reset();
            aliveInHold = !seen.expired();
        }
        return nb::make_tuple(held, aliveInHold, !seen.expired());
    });
    // The shared subsystem state's share lock held by the calling thread while `fn_` runs.
    m.def("HoldPufumLockWhile", [](nb::handle fn_) {
        native::ApplicationTake app;  // the test's own code runs under it, on purpose
        native::Hold hold(_Pufum::_lock());
        return fn_();
    });
    // The message manager's class-wide lock held by the calling thread while `fn_` runs.
    m.def("HoldKefedazLockWhile", [](nb::handle fn_) {
        native::ApplicationTake app;  // the test's own code runs under it, on purpose
        native::Hold g(_Kefedaz::_ma());
        return fn_();
    });

    // Faces of protocol objects. One object is owned in C++ alone (kept for the process, never
    // destroyed): its Python face is a reference that lives only while Python holds it.
    static auto* const cppOwned = new std::shared_ptr<_AbsSlotsObject>(std::make_shared<_AbsSlotsObject>());
    // Its face, made when there is none.
    m.def("CppOwnedSelf", [] { return (*cppOwned)->_PySelf(); });
    // Its face as the look-up finds it: None while Python holds none.
    m.def("CppOwnedFace", [] {
        nb::object f = (*cppOwned)->_PyFace();
        return f.is_valid() ? f : nb::none();
    });
    // A new object owned by the Python object that the runtime makes for it.
    m.def("NewOwnedObject", [] { return _NewInstance<_AbsSlotsObject>(); });
    // The faces a protocol object answers: its owner (None without one), the found one, its self.
    m.def("FacesOf", [](nb::handle o_) {
        _AbsSlotsObject* p = native::NativeOf<_AbsSlotsObject>(o_);
        if (p == nullptr) throw nb::type_error("not a protocol object");
        nb::handle owner = p->_OwnerFace();
        nb::object found = p->_PyFace();
        return nb::make_tuple(owner.is_valid() ? nb::borrow(owner) : nb::none(), found.is_valid() ? found : nb::none(),
                              p->_PySelf());
    });
}
