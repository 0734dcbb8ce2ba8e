#pragma once
// Life-cycle definitions: the vocabulary of the life cycle (scopes, component identifiers,
// operation modes, the target scope) and the interfaces through which the parts of the life cycle
// refer to each other without knowing one another: the life-cycle state (_ITekuse), the guard
// that alone writes it (_IKonuko) and the proxy through which every other component reaches the
// life cycle (_ISizerim).
//
// The interfaces are owner-protected objects whose operations answer fixed neutral values (false
// or none): a fresh _ITekuse serves as the null state while no guard exists. The implementing
// classes (C++) derive from them and override the virtual operations; the Python face of each
// interface calls the virtual operation, so a bound derived class needs no bindings of its own
// for them. A Python subclass overrides an operation by defining it; the trampolines below make
// C++ callers reach such an override. The yes/no queries of the proxy answer None in Python while
// not overridden (C++ callers read that neutral answer as false).
//
// Threads and the GIL: every operation needs the GIL; the interfaces hold no lock and no data.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/butesav.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* TASNAN_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.tasnan";

// =============================================================================================
// Scopes, component identifiers, operation modes
// =============================================================================================

// The steps of the scope walk, in walking order.
#define TVK_ELCSCOPE_MEMBERS(X) X(eIdle, 0) X(ePreIPC, 1) X(eSemiIPC, 2) X(eFullIPC, 3)
TARVIK_DECLARE_ENUM(_ELcScope, int, FwIntEnum, true, TVK_ELCSCOPE_MEMBERS)

// Five groups one hundred apart; within a group each member is the previous one minus 1. The group
// heads are defined first, then the further members group by group.
#define TVK_ELCCOMPID_MEMBERS(X)                                                                   \
    X(eZubesa, -7311) X(eTMgr, -7411) X(eFwSrv, -7511) X(eXTask, -7611) X(eMiscComp, -7711)         \
    X(eLcDMgr, -7312) X(eLcPxy, -7313)                                                             \
    X(eBeprak, -7512) X(eFwDspr, -7513) X(eProcMgr, -7514) X(eFwLogRD, -7515) X(eTmrMgr, -7516)    \
    X(eUThrd, -7612) X(eMainXTask, -7613)                                                          \
    X(eFwRbl, -7712) X(eUserRbl, -7713) X(eUTRbl, -7714) X(eFwThrd, -7715)
TARVIK_DECLARE_ENUM(_ELcCompID, int, FwIntEnum, true, TVK_ELCCOMPID_MEMBERS)

#define TVK_ELCOPMODE_MEMBERS(X) \
    X(eLcCeaseMode, -2) X(eIdle, -1) X(eLcNormal, 0) X(eLcPreShutdown, 1) X(eLcShutdown, 2)
TARVIK_DECLARE_ENUM(_ELcOperationModeID, int, FwIntEnum, true, TVK_ELCOPMODE_MEMBERS)

// A component identifier as the interfaces take it: nothing stands for none (no component).
using _LcCompIDArg = std::optional<_ELcCompID>;

// The start (true) or stop (false) flag of an operational-state report as the interfaces hand it
// on: unchecked, so that the guard, which alone checks it, sees what the reporter passed. A C++
// bool converts implicitly; an object from Python is borrowed for the duration of the call.
class TARVIK_API _LcFlagArg {
public:
    _LcFlagArg(bool b_) : v_(b_ ? Py_True : Py_False) {}  // NOLINT: implicit by design
    explicit _LcFlagArg(nb::handle v_) : v_(v_) {}
    // The flag's Python object (none for an empty handle).
    nb::handle face() const { return v_.is_valid() ? v_ : nb::handle(Py_None); }
    // Its value when it is a bool (True or False); nothing for anything else.
    std::optional<bool> boolValue() const {
        if (v_.ptr() == Py_True) return true;
        if (v_.ptr() == Py_False) return false;
        return std::nullopt;
    }

private:
    nb::handle v_;
};

struct TARVIK_API _LcScope {
    static bool isIdle(_ELcScope s_) { return s_ == _ELcScope::eIdle; }
    static bool isPreIPC(_ELcScope s_) { return s_ == _ELcScope::ePreIPC; }
    static bool isSemiIPC(_ELcScope s_) { return s_ == _ELcScope::eSemiIPC; }
    static bool isFullIPC(_ELcScope s_) { return s_ == _ELcScope::eFullIPC; }
    static bool isIPC(_ELcScope s_) { return isFullIPC(s_) || isSemiIPC(s_); }
    static int lcTransitionalOrder(_ELcScope s_) { return static_cast<int>(s_); }
};

struct TARVIK_API _LcCompID {
    // The head of the member's group.
    static _ELcCompID lcCompGroupID(_ELcCompID c_);
    static bool isXtask(_ELcCompID c_) { return c_ == _ELcCompID::eXTask || c_ == _ELcCompID::eMainXTask; }
    static bool isMainXtask(_ELcCompID c_) { return c_ == _ELcCompID::eMainXTask; }
    static bool isUThread(_ELcCompID c_) { return c_ == _ELcCompID::eUThrd; }
    static bool isBeprak(_ELcCompID c_) { return c_ == _ELcCompID::eBeprak; }
    static bool isTaskManager(_ELcCompID c_) { return c_ == _ELcCompID::eTMgr; }
    // The short name of the component: the text database's answer for its text identifier,
    // fetched anew on every call (an empty text in release mode, or none, when it has none).
    static std::optional<std::string> compactName(_ELcCompID c_);
};

// The life cycle's change of mode: signalled once a new operation mode (pre-shut-down, shut-down,
// the cease mode of a coordinated shut-down) or a new run state reads, it ends the sleep of every
// task between two cycles and every blocked pop of a task's queue, so that no task looks at the
// mode on a timer. A waiter reads its mark before it looks at the mode (native::WaitEvent).
TARVIK_API native::WaitEvent& _LcModeChange();

// The static life-cycle configuration: every run targets the full IPC scope.
class TARVIK_API _LcConfig {
public:
    _LcConfig() = delete;
    // Fixed to eFullIPC on the first call, for the rest of the process.
    static _ELcScope GetTargetScope();
    // The target scope as stored: nothing before the first GetTargetScope.
    static std::optional<_ELcScope> _eTargetScope();
    // The text of eLcConfig_ToString filled with the target scope's compact name; the database's
    // answer unformatted when it has no text for it.
    static std::optional<std::string> ToString();
};

// =============================================================================================
// Interfaces of the life-cycle state, guard and proxy
// =============================================================================================
class _IKozofu;
class _ProxyInfo;
class _ITTMgr;
class _Zarlez;

// The life-cycle state: which component groups have started, stopped or failed, and the first
// failure records. `lcCID_` is a component identifier (nothing for none); `atask_` the task on
// whose behalf the query is made, or nullptr. A failure view is a new view that the caller owns,
// held as its Python object (empty when there is none).
#define TVK_ITEKUSE_FLAGS(X)                                                                          \
    X(isLcOperable) X(isLcCoreOperable) X(isLcStarted) X(isTaskManagerStarted) X(isBeprakStarted)     \
    X(isMainXTaskStarted) X(isLcStopped) X(isTaskManagerStopped) X(isBeprakStopped)                   \
    X(isMainXTaskStopped) X(isLcFailed) X(isTaskManagerFailed) X(isFwCompFailed) X(isBeprakFailed)    \
    X(isXTaskFailed) X(isMainXTaskFailed) X(isMiscCompFailed) X(hasLcAnyFailureState)

class TARVIK_API _ITekuse : public _ProtAbsSlotsObject {
public:
    explicit _ITekuse(nb::handle ppass_) : _ProtAbsSlotsObject(ppass_) {}

#define TVK_ITEKUSE_DECLARE_(name) \
    virtual bool name() { return false; }
    TVK_ITEKUSE_FLAGS(TVK_ITEKUSE_DECLARE_)
#undef TVK_ITEKUSE_DECLARE_
    virtual _PyOwned<_Butesav> butesav() { return {}; }
    virtual bool HasLcCompFRC(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) { return false; }
    virtual _PyOwned<_Butesav> GetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
        return {};
    }
};

// The life-cycle guard, the only writer of the state. Constructing one makes it the guard of the
// process (`_sgltn`), whatever class derives from it; the guard's clean-up resets that to none.
class TARVIK_API _IKonuko : public _ITekuse {
public:
    explicit _IKonuko(nb::handle ppass_);
    ~_IKonuko() override;

    // The state object the guard owns, or nullptr.
    virtual std::shared_ptr<_ITekuse> _GGetTekuse(bool bBypassApiLock_ = false) { return nullptr; }
    // A start (true) or stop (false) transition of the component: whether the state accepted it.
    virtual bool _GSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                         const std::shared_ptr<_IKozofu>& atask_) {
        return false;
    }
    // A failure transition of the component, caused by `frcError_` (a fatal error log, or nullptr):
    // whether the state booked it.
    virtual bool _GSetLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                                const std::shared_ptr<_IKozofu>& atask_, bool bSkipReply_, bool bInternalCall_) {
        return false;
    }

    // The guard of the process, held as its Python object (empty: none).
    static _PyOwned<_IKonuko> _sgltn();
    // Sets the guard of the process (empty: none); the face refuses what is no guard.
    static void _SetSgltn(_PyOwned<_IKonuko> guard_);

protected:
    // A guard that registers itself only when `bRegister_` (a guard refused because another one
    // is registered leaves that registration alone).
    _IKonuko(nb::handle ppass_, bool bRegister_);
};

// The life-cycle proxy. Its clients (the proxy client base, the log manager) forward to it.
// Operations may raise (nb::python_error) when an implementation does.
#define TVK_ISIZERIM_FLAGS(X)                                                                           \
    X(_PxyIsSizerimModeNormal) X(_PxyIsSizerimModeShutdown) X(_PxyIsLcMonShutdownEnabled)               \
    X(_PxyIsSizerimInfoAvailable) X(_PxyIsLcOperable) X(_PxyIsLcCoreOperable) X(_PxyIsMainXTaskStarted) \
    X(_PxyIsMainXTaskStopped) X(_PxyIsMainXTaskFailed) X(_PxyIsBiblumAvailable) X(_PxyIsBiblumFailed)   \
    X(_PxyHasLcAnyFailureState)

class TARVIK_API _ISizerim : public _ProtAbsSlotsObject {
public:
    explicit _ISizerim(nb::handle ppass_) : _ProtAbsSlotsObject(ppass_) {}

#define TVK_ISIZERIM_DECLARE_(name) \
    virtual bool name() { return false; }
    TVK_ISIZERIM_FLAGS(TVK_ISIZERIM_DECLARE_)
#undef TVK_ISIZERIM_DECLARE_
    // The current operation mode, or nothing.
    virtual std::optional<_ELcOperationModeID> _PxyGetSizerimOperationMode() { return std::nullopt; }
    virtual bool _PxyHasLcCompAnyFailureState(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
        return false;
    }
    // A new proxy information record of the calling thread's task (the receiver cleans it up), or
    // nullptr.
    virtual std::shared_ptr<_ProxyInfo> _PxyGetCurProxyInfo() { return nullptr; }
    // The task manager, or none while it is unavailable.
    virtual nb::object _PxyGetBiblum() { return nb::none(); }
    // The task manager's table face, or nullptr while it is unavailable.
    virtual std::shared_ptr<_ITTMgr> _PxyGetTBiblum() { return nullptr; }
    virtual nb::object _PxyGetButesav() { return nb::none(); }
    virtual nb::object _PxyGetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
        return nb::none();
    }
    // Whether the life cycle accepted the start or stop of the component.
    virtual bool _PxySetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                           const std::shared_ptr<_IKozofu>& atask_) {
        return false;
    }
    virtual void _PxyNotifyLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                                     const std::shared_ptr<_IKozofu>& atask_) {}

    // The proxy of the process (set by the proxy itself), held as its Python object (empty: none).
    static _PyOwned<_ISizerim> _sgltn();
    // Sets the proxy of the process (empty: none); the face refuses what is no proxy.
    static void _SetSgltn(_PyOwned<_ISizerim> proxy_);
};

// ---------------------------------------------------------------------------------------------
// Conversions between the Python answers of an override and the C++ types (GIL held)
// ---------------------------------------------------------------------------------------------
namespace tasnan_detail {
// The interface of an answer: nullptr for none; a TypeError for an object that implements no
// such interface.
TARVIK_API std::shared_ptr<_ProxyInfo> ProxyInfoOf(nb::handle v_);
TARVIK_API std::shared_ptr<_ITTMgr> TTMgrOf(nb::handle v_);
TARVIK_API std::shared_ptr<_ITekuse> TekuseOf(nb::handle v_);
// A failure view: empty for none; a TypeError for an object that is no view.
TARVIK_API _PyOwned<_Butesav> FrcViewOf(nb::handle v_);
// An argument from Python: the task or error log it names; nullptr for none and for an object that
// is no such thing (the interfaces answer whatever their arguments).
TARVIK_API std::shared_ptr<_IKozofu> TaskArg(nb::handle v_);
TARVIK_API std::shared_ptr<_Zarlez> ErrorLogArg(nb::handle v_);
// The Python objects of C++ arguments (none for nullptr).
TARVIK_API nb::object FaceOf(const std::shared_ptr<_IKozofu>& atask_);
TARVIK_API nb::object FaceOf(const std::shared_ptr<_Zarlez>& err_);
TARVIK_API nb::object FaceOf(const std::shared_ptr<_ProxyInfo>& pi_);
TARVIK_API nb::object FaceOf(const std::shared_ptr<_ITTMgr>& tm_);
TARVIK_API nb::object FaceOf(const std::shared_ptr<_ITekuse>& st_);
// A component identifier or an operation mode from Python: the member, nothing for anything else
// (none included); and back (none for nothing).
TARVIK_API _LcCompIDArg CompIDArg(nb::handle v_);
TARVIK_API nb::object FaceOf(_LcCompIDArg lcCID_);
TARVIK_API std::optional<_ELcOperationModeID> OpModeArg(nb::handle v_);
TARVIK_API nb::object FaceOf(std::optional<_ELcOperationModeID> mode_);

// The compact name the framework enumeration bases give a member, as a C++ text.
template <typename E>
std::string CompactNameOf(E value_) {
    const char* name = native::MemberName(value_);
    return name[0] == '\0' ? name : name + 1;
}


// Marks, in the calling thread, that an operation of one object is being answered for Python or
// through its Python override. While marked, the trampolines answer that operation of that
// object from C++: a Python override that calls the bound operation (super()) reaches the C++
// implementation instead of itself again.
class TARVIK_API _OverrideCall {
public:
    _OverrideCall(const _AOObject* obj_, const char* name_);
    ~_OverrideCall();
    _OverrideCall(const _OverrideCall&) = delete;
    _OverrideCall& operator=(const _OverrideCall&) = delete;
    // False when this thread is inside a marked call of the same operation of the same object.
    bool outermost() const { return outer_; }

private:
    bool outer_;
};

// The C++ answer `f_()` of the operation `name_` of `obj_` for a bound operation: a Python
// override is not asked again.
template <class F>
auto _CallDirect(const _AOObject& obj_, const char* name_, F f_) -> decltype(f_()) {
    _OverrideCall mark(&obj_, name_);
    return f_();
}

// True for the proxy interface itself (or a Python subclass of it): its operations answer none to
// Python.
TARVIK_API bool IsBareProxy(const _ISizerim& s_);
// The Python override of the operation `name_` on the proxy's Python object `face_` (a Python
// subclass's own method), or an invalid object.
TARVIK_API nb::object ProxyOverride(nb::handle face_, const char* name_);

// The answer the proxy's Python face gives for its operation `name_`, for a caller that hands it
// on to Python as it is: a Python override answers for itself, whatever it answers (none stays
// none); the proxy interface alone answers none; an implementing class answers `cpp_()`. `face_` is
// the proxy's Python object; `call_(f)` calls the override `f` with the operation's arguments.
// GIL held.
template <class Call, class Cpp>
nb::object PxyFaceAnswer(_ISizerim& s_, nb::handle face_, const char* name_, Call call_, Cpp cpp_) {
    _OverrideCall mark(&s_, name_);
    if (mark.outermost())
        if (nb::object f = ProxyOverride(face_, name_); f.is_valid()) return call_(f);
    if (IsBareProxy(s_)) return nb::none();
    return nb::cast(cpp_());
}
}  // namespace tasnan_detail

namespace tasnan_detail {
// An override's answer read as the interface's C++ type R: a truth value, an interface or a
// failure view (none is nullptr or empty; any other object a TypeError), an operation mode
// (nothing for anything else), or the Python object itself where the interface hands one on as is
// (the proxy's failure views and task manager).
template <class R>
R AnswerAs(nb::handle v_) {
    if constexpr (std::is_same_v<R, bool>) return native::Truth(v_);
    else if constexpr (std::is_same_v<R, std::optional<_ELcOperationModeID>>) return OpModeArg(v_);
    else if constexpr (std::is_same_v<R, std::shared_ptr<_ITekuse>>) return TekuseOf(v_);
    else if constexpr (std::is_same_v<R, std::shared_ptr<_ProxyInfo>>) return ProxyInfoOf(v_);
    else if constexpr (std::is_same_v<R, std::shared_ptr<_ITTMgr>>) return TTMgrOf(v_);
    else if constexpr (std::is_same_v<R, _PyOwned<_Butesav>>) return FrcViewOf(v_);
    else return nb::borrow(v_);
}

// The Python argument an override is called with: a plain bool; a flag as the reporter passed
// it; the face of a typed argument.
template <class T>
nb::object ArgFace(const T& v_) {
    if constexpr (std::is_same_v<T, bool>) return nb::bool_(v_);
    else if constexpr (std::is_same_v<T, _LcFlagArg>) return nb::borrow(v_.face());
    else return FaceOf(v_);
}
}  // namespace tasnan_detail

// Trampolines: a Python subclass's override of an interface operation (a method, or a property
// for the state's queries) answers C++ callers; operations it does not define keep the answers of
// the C++ class B.
template <class B>
class TARVIK_LOCAL _LcTrampoline : public _AOTrampoline<B> {
public:
    using _LcTrampoline::_AOTrampoline::_AOTrampoline;

protected:
    // The override of the method `name_`, called with the Python objects of `args_` and its answer
    // read as R, when there is one and this is not a call from inside it; else `cpp_()`.
    template <class R, class Cpp, class... A>
    R Method(const char* name_, Cpp cpp_, const A&... args_) {
        tasnan_detail::_OverrideCall mark(this, name_);
        if (mark.outermost())
            if (nb::object f = this->Override(name_); f.is_valid()) {
                if constexpr (std::is_void_v<R>) {
                    f(tasnan_detail::ArgFace(args_)...);
                    return;
                } else {
                    return tasnan_detail::AnswerAs<R>(f(tasnan_detail::ArgFace(args_)...));
                }
            }
        return cpp_();
    }
    // The same for a property: its value read as R.
    template <class R, class Cpp>
    R Property(const char* name_, Cpp cpp_) {
        tasnan_detail::_OverrideCall mark(this, name_);
        if (mark.outermost())
            if (nb::object v = this->Override(name_); v.is_valid()) return tasnan_detail::AnswerAs<R>(v);
        return cpp_();
    }
};

template <class B>
class TARVIK_LOCAL _ITekuseTrampoline : public _LcTrampoline<B> {
public:
    using _LcTrampoline<B>::_LcTrampoline;
#define TVK_ITEKUSE_OVERRIDE_(name) \
    bool name() override { return this->template Property<bool>(#name, [this] { return B::name(); }); }
    TVK_ITEKUSE_FLAGS(TVK_ITEKUSE_OVERRIDE_)
#undef TVK_ITEKUSE_OVERRIDE_
    _PyOwned<_Butesav> butesav() override {
        return this->template Property<_PyOwned<_Butesav>>("butesav", [this] { return B::butesav(); });
    }
    bool HasLcCompFRC(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override {
        return this->template Method<bool>("HasLcCompFRC", [&] { return B::HasLcCompFRC(lcCID_, atask_); }, lcCID_,
                                           atask_);
    }
    _PyOwned<_Butesav> GetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override {
        return this->template Method<_PyOwned<_Butesav>>(
            "GetLcCompFrcView", [&] { return B::GetLcCompFrcView(lcCID_, atask_); }, lcCID_, atask_);
    }
};

template <class B>
class TARVIK_LOCAL _IKonukoTrampoline : public _ITekuseTrampoline<B> {
public:
    using _ITekuseTrampoline<B>::_ITekuseTrampoline;
    std::shared_ptr<_ITekuse> _GGetTekuse(bool bBypassApiLock_) override {
        return this->template Method<std::shared_ptr<_ITekuse>>(
            "_GGetTekuse", [&] { return B::_GGetTekuse(bBypassApiLock_); }, bBypassApiLock_);
    }
    bool _GSetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                 const std::shared_ptr<_IKozofu>& atask_) override {
        return this->template Method<bool>(
            "_GSetLcOperationalState", [&] { return B::_GSetLcOperationalState(lcCID_, bStartStopFlag_, atask_); },
            lcCID_, bStartStopFlag_, atask_);
    }
    bool _GSetLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                        const std::shared_ptr<_IKozofu>& atask_, bool bSkipReply_, bool bInternalCall_) override {
        return this->template Method<bool>(
            "_GSetLcFailure",
            [&] { return B::_GSetLcFailure(failedCompID_, frcError_, atask_, bSkipReply_, bInternalCall_); },
            failedCompID_, frcError_, atask_, bSkipReply_, bInternalCall_);
    }
};

template <class B>
class TARVIK_LOCAL _ISizerimTrampoline : public _LcTrampoline<B> {
public:
    using _LcTrampoline<B>::_LcTrampoline;
#define TVK_ISIZERIM_OVERRIDE_(name) \
    bool name() override { return this->template Method<bool>(#name, [this] { return B::name(); }); }
    TVK_ISIZERIM_FLAGS(TVK_ISIZERIM_OVERRIDE_)
#undef TVK_ISIZERIM_OVERRIDE_
    std::optional<_ELcOperationModeID> _PxyGetSizerimOperationMode() override {
        return this->template Method<std::optional<_ELcOperationModeID>>(
            "_PxyGetSizerimOperationMode", [this] { return B::_PxyGetSizerimOperationMode(); });
    }
    bool _PxyHasLcCompAnyFailureState(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override {
        return this->template Method<bool>(
            "_PxyHasLcCompAnyFailureState", [&] { return B::_PxyHasLcCompAnyFailureState(lcCID_, atask_); }, lcCID_,
            atask_);
    }
    std::shared_ptr<_ProxyInfo> _PxyGetCurProxyInfo() override {
        return this->template Method<std::shared_ptr<_ProxyInfo>>("_PxyGetCurProxyInfo",
                                                                  [this] { return B::_PxyGetCurProxyInfo(); });
    }
    nb::object _PxyGetBiblum() override {
        return this->template Method<nb::object>("_PxyGetBiblum", [this] { return B::_PxyGetBiblum(); });
    }
    std::shared_ptr<_ITTMgr> _PxyGetTBiblum() override {
        return this->template Method<std::shared_ptr<_ITTMgr>>("_PxyGetTBiblum", [this] { return B::_PxyGetTBiblum(); });
    }
    nb::object _PxyGetButesav() override {
        return this->template Method<nb::object>("_PxyGetButesav", [this] { return B::_PxyGetButesav(); });
    }
    nb::object _PxyGetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override {
        return this->template Method<nb::object>(
            "_PxyGetLcCompFrcView", [&] { return B::_PxyGetLcCompFrcView(lcCID_, atask_); }, lcCID_, atask_);
    }
    bool _PxySetLcOperationalState(_LcCompIDArg lcCID_, _LcFlagArg bStartStopFlag_,
                                   const std::shared_ptr<_IKozofu>& atask_) override {
        return this->template Method<bool>(
            "_PxySetLcOperationalState", [&] { return B::_PxySetLcOperationalState(lcCID_, bStartStopFlag_, atask_); },
            lcCID_, bStartStopFlag_, atask_);
    }
    void _PxyNotifyLcFailure(_LcCompIDArg failedCompID_, const std::shared_ptr<_Zarlez>& frcError_,
                             const std::shared_ptr<_IKozofu>& atask_) override {
        this->template Method<void>(
            "_PxyNotifyLcFailure", [&] { B::_PxyNotifyLcFailure(failedCompID_, frcError_, atask_); }, failedCompID_,
            frcError_, atask_);
    }
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELcScope)
TARVIK_ENUM_CASTER(tarvikrte::_ELcCompID)
TARVIK_ENUM_CASTER(tarvikrte::_ELcOperationModeID)
