#pragma once
// Task profile (_KozofuProfile): the validated, freezable attribute set from which a framework
// task is made. It names the runnable the task drives (a runnable of the engine, resagul.hpp) and
// carries the task name, rights mask, start delay, an adopted host thread with its auto-start
// flag, the start arguments, the task's internal and external message queues (created for the
// callbacks the runnable provides) and, once frozen, the task identifier.
//
// Construction is two steps, as for every profile: the Python object with its C++ object, then
// _Construct with the inputs (CreateInstance does both for C++ callers). The inputs are tested,
// then applied through the class's handler list; the driving setter hands the profile to the
// runnable. Freeze fixes identifier and name; afterwards the profile is only read.
//
// Refusals are reported through the task API's logging interface (tomvar); the argument checks of
// the base utilities report their own bad uses, which raise while a log manager runs.
//
// A size of the external queue given to the constructor is used by the queue set-up (tested there
// like any size); the on-size-blocking flag given there is only tested against the runnable.
//
// Timers: the timer classes are taken from the timer module only while the timer subsystem is
// enabled when the module loads (_Nelamu and _NelamuProfile of the Python face); else both are
// the plain object type. The profile stores no timer; a timer's profile is asked through the
// timer module's registration, so that without the timer module a profile has no timer profile.
//
// Threads and the GIL: every operation needs the GIL. The profile takes no lock: it is built,
// filled and frozen by the thread that creates the framework task, and only read afterwards.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprofile.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* GEMORA_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.gemora";

class _AbsRunnable;
class _ITaskConfig;
class _KozofuProfile;
using _KozofuProfilePtr = std::shared_ptr<_KozofuProfile>;

// A runnable as a caller hands it to the task profile: a runnable, or anything else (none included)
// kept as its class's name: the runnable check reports it where it reaches it, as the type check
// would. The runnable is held through its Python object for as long as the argument lives: a
// shared owner of a runnable that nothing in C++ owns yet (every new task's) would be a new
// ownership record at each argument.
struct TARVIK_API _RunnableArg {
    _InterfaceRef<_AbsRunnable> rbl;
    std::string typeName;  // no runnable: the class's name of the value

    // The value a caller passed (an invalid handle counts as None).
    static _RunnableArg FromPython(nb::handle v_);
    // The runnable (valid while the argument lives); nullptr (after the type check's report) for
    // anything else.
    _AbsRunnable* Checked() const;
};

// A resources mask as a caller hands it to the task profile: none, a value of the resource flag
// type, or a value of another kind, kept as its class's name: the resource set-up reports it where
// it reaches it, as the type check would. The mask selects nothing yet: only its type is tested.
struct TARVIK_API _TaskResArg {
    std::optional<_ETaskResFlag> mask;
    std::string typeName;  // another kind: the class's name

    // The value a caller passed (an invalid handle counts as None).
    static _TaskResArg FromPython(nb::handle v_);
    bool isNone() const { return !mask && typeName.empty(); }
    // Whether the mask passes the type test (none does); false after the report.
    bool Check() const;
};

class TARVIK_API _KozofuProfile : public _AbsTaskProfile {
public:
    // The inputs of a new profile, as Python values (an invalid handle counts as None).
    struct Args {
        nb::handle rbl_, taskName_, rmask_, delayedStartMS_, enclHThrd_, bASEnclHThrd_, args_, kwargs_, tpAttrs_;
    };
    // The ten own key constants, in the order of the class.
    enum class Key { eTimer, eRunnable, eExtQueue, eIntQueue, eTimerProfile, eResourcesMask, eExtQueueSize,
                     eDelayedStart, eOnSizeBlockingXQueue, eTimerResource, count_ };

    _KozofuProfile() = default;
    ~_KozofuProfile() override = default;

    void _Construct(const Args& args_);
    static _KozofuProfilePtr CreateInstance(const Args& args_);
    // The profile CreateInstance makes of the runnable `rbl_` and an attribute set that holds the
    // rights `mask_` alone, for a runnable the runtime made for a user task (valid, of a user
    // task) and rights it computed: while the class's handler list is its own, the driving setter
    // runs on the two values directly, without the dictionaries that would carry them to it.
    // `r_` is the runnable the caller found in `rbl_` (as _AbsRunnable::FromPython finds it), which
    // holds it: it is not looked up again.
    static _KozofuProfilePtr CreateDrivingInstance(nb::handle rbl_, _AbsRunnable& r_, _ETaskRightFlag mask_);
    static _KozofuProfile* FromPython(nb::handle obj_);

    static nb::str KeyOf(Key k_);
    static const std::string& KeyText(Key k_);
    // The key's interned text, made at the first ask of each key and kept for the life of the
    // process (borrowed): the attribute look-ups of every task's profile ask by it. GIL.
    static nb::handle KeyHandle(Key k_);
    static void _LoadAttrKeys();
    // The timer classes bound when the module loads (the plain object type while timers are off).
    static nb::type_object _Nelamu();
    static nb::type_object _NelamuProfile();
    // The timer module registers its two classes with this seam when it exists, with the C++
    // read of a timer's profile; nothing while timers are off. Asked and changed with the GIL held.
    struct TimerTypes {
        nb::type_object timer, timerProfile;
        nb::object (*profileOf)(nb::handle timer_) = nullptr;
        explicit operator bool() const { return timer.is_valid() && timerProfile.is_valid(); }
    };
    static native::Seam<TimerTypes>& _TimerTypesSeam();

    // The attribute of key `k_`, as Attr answers it.
    nb::object AttrOf(Key k_) { return _GetProfileAttr(KeyHandle(k_)); }

    // ---- read-only properties (None while neither valid nor frozen; the shared ones: the base) ---
    bool isExternalQueueEnabled() { return !native::IsNone(externalQueue()); }
    bool isInternalQueueEnabled() { return !native::IsNone(internalQueue()); }
    bool isExternalQueueOnSizeBlocking();
    std::shared_ptr<_AbsRunnable> runnable();
    std::optional<_ETaskResFlag> resourcesMask() {
        return native::MemberOf<_ETaskResFlag>(AttrOf(Key::eResourcesMask));
    }
    nb::object delayedStartTimeSpanMS();
    nb::object timerResource() { return AttrOf(Key::eTimer); }
    nb::object timerProfile();
    nb::object internalQueue() override { return AttrOf(Key::eIntQueue); }
    nb::object externalQueue() override { return AttrOf(Key::eExtQueue); }
    nb::object externalQueueSize() { return AttrOf(Key::eExtQueueSize); }

    // ---- setters ---------------------------------------------------------------------------------
    bool SetRunnable(const _RunnableArg& rbl_, const _TaskNameArg& taskName_ = {}, const _TaskRightsArg& trMask_ = {},
                     const _IntArg& delayedStartMS_ = {});
    bool SetEnclosedPyThread(const HostThread& enclHThrd_, const _RunnableArg& rbl_, const _TaskNameArg& taskName_ = {},
                             const _TaskRightsArg& trMask_ = {}, const _FlagArg& bASEnclHThrd_ = {});
    // A timer resource given to the resource setters selects nothing: their faces take it and
    // leave it.
    bool SetResources(const _TaskResArg& rmask_ = {});

    // The runnable check (`__ValidateRunnable`) and the resource set-up (`__SetResources`).
    bool _ValidateRunnable(const _RunnableArg& rbl_, const _IntArg& delayedStartMS_ = {},
                           const HostThread& enclHThrd_ = HostThread());
    bool _SetResources(const _RunnableArg& rbl_, const _TaskResArg& rmask_ = {});

    bool Freeze(std::optional<long long> tskID_, const std::optional<std::string>& tskName_) override;

    // ---- hooks -----------------------------------------------------------------------------------
    void _Validate(nb::handle dictAttrs_) override;
    bool _isDrivingXTaskTaskProfile() override;
    void _CleanUp() override;

protected:
    const ArgsCodes& _ArgsCodes(bool bList_) const override;

private:
    using ConfigPtr = _UsePin<_ITaskConfig>;
    // The runnable check and the resource set-up of a driving setter: the check hands the user
    // task's configuration it read (`cfg_`, none for a runnable of no user task) to the set-up, so
    // that one setter reads it once.
    bool ValidateRunnable(const _RunnableArg& rbl_, const _IntArg& delayedStartMS_, const HostThread& enclHThrd_,
                          ConfigPtr& cfg_);
    bool SetResourcesWith(const _RunnableArg& rbl_, const _TaskResArg& rmask_, const ConfigPtr* cfg_);
    // What the two driving setters check alike: the resources when the runnable provides queues,
    // the task name (when given) and the task rights; `name_` and `mask_` receive the values.
    bool DrivingSteps(const _RunnableArg& rbl_, _AbsRunnable& r_, const ConfigPtr& cfg_, const _TaskNameArg& taskName_,
                      const _TaskRightsArg& trMask_, _EFwErrorCode maskCode_, std::optional<std::string>& name_,
                      std::optional<_ETaskRightFlag>& mask_);
    // The class's handler table; the runnable's row is the first.
    static const std::vector<HandlerRow>& Rows();
    bool HandlerList();
    void ConstructDriving(nb::handle rbl_, _AbsRunnable& r_, _ETaskRightFlag mask_);
    // This profile in shared ownership, for the runnable it drives: with the owner that holds it
    // while it is made (the construction's, whose record is shared), else through its Python object.
    std::shared_ptr<_AbsFwProfile> SharedSelf();
    // The checks of the constructor's attributes (the runnable, rights and resources, and the
    // on-size-blocking flag against the runnable); a runnable of the engine gets the flag.
    bool CheckConstructorAttrs(nb::dict& local_);

    // The external queue's size given to the constructor, for the queue set-up of the validation
    // it runs (held only for that call); the size is stored with the queue it sized.
    std::optional<_IntArg> ctorXQSize_;
};

}  // namespace tarvikrte
