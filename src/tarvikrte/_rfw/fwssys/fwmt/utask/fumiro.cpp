#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/fumiro_seam.hpp"
#include <nanobind/stl/optional.h>
#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <utility>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/bedone.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/sizerim.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/fomaba.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"
#include "tarvikrte/_rfwpia/kazavu.hpp"
#include "tarvikrte/_rfwpia/zupoli.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using E = _EFwErrorCode;
using G = _StateGroups;
using S = _EState;
using X = _EUTaskXState;
using XS = _UTaskXStates;

void Oec(E code_) { gofeze::_LogOEC(true, code_); }

template <typename... Args>
nb::object Text(_EGilado id_, Args&&... args_) {
    return FormatText(id_, std::forward<Args>(args_)...);
}
gofeze::MsgArg Msg(const nb::object& text_) { return gofeze::MsgArg(nb::handle(text_)); }

// The C++ object of a field that holds an object of the bound class T itself: the record the
// connection makes, the mirror it is given. Such an object is T at its own address, so the generic
// interface look-up (a walk of the class's bases, then the cast table) is needed only for anything
// else, which it answers as before. A read under the GIL while the caller's reference keeps the
// object alive, as for _InterfaceNow.
template <class T>
T* FieldNow(nb::handle obj_) {
    PyTypeObject* t = native::BoundTypeOf<T>();
    if (t != nullptr && obj_.is_valid() && Py_TYPE(obj_.ptr()) == t && nb::inst_ready(obj_)) return nb::inst_ptr<T>(obj_);
    return _InterfaceNow<T>(obj_);
}

// The label with its first character raised and every further one lowered.
nb::object Capitalized(const nb::object& text_) {
    return PyUnicode_Check(text_.ptr()) ? text_.attr("capitalize")() : text_;
}

// The class-level proxy provider (`__prfc`): never destroyed, so that no reference is dropped
// after the interpreter ended; written by the deputy's injection, read by the connections.
nb::object& Prfc() {
    static auto* p = new nb::object();
    return *p;
}
// What runs besides the reference change when the deputy de-injects (the user task's class-level
// main-task mark is cleared there: the framework stops).
void (*g_onDeInject)() = nullptr;

// Whether the provider is the task manager implementation's class, compared as the bound type
// found once (a type look-up by name at every ask).
bool IsTaskManagerProvider(nb::handle prfc_) {
    PyTypeObject* tm = native::BoundTypeOf<_Kamades>();
    return tm != nullptr && prfc_.ptr() == reinterpret_cast<PyObject*>(tm);
}

// What a stand-in provider of a test answers as the life-cycle proxy.
nb::object ProviderSizerim(nb::handle prfc_) { return prfc_.attr("_GetSizerim")(); }

// Whether the proxy a client holds is of the runtime's own proxy class itself: such a proxy is no
// client of its own (its class is no client class, and no other lookup finds a client in an
// instance of a bound class), so a set of its object takes it as it is, as a hand-over takes it.
bool IsOwnProxyClass(const _Pitsom& holder_) {
    nb::object face = holder_._PcGetSizerim();
    PyTypeObject* own = native::BoundTypeOf<_Sizerim>();
    return own != nullptr && Py_TYPE(face.ptr()) == own;
}

// The task manager implementation behind the proxy's task manager object.
std::shared_ptr<_ITMgrImpl> TMgrOf(nb::handle tm_) { return _InterfaceOf<_ITMgrImpl>(tm_); }

// Cleans up a pre-check on every way out.
struct PreCheckRelease {
    std::shared_ptr<_ZatekPreCheck> p;
    ~PreCheckRelease() {
        if (p) p->CleanUp();
    }
};

}  // namespace

// =============================================================================================
// Driving-task record
// =============================================================================================
_Fumiro::_UTConnData::_UTConnData(nb::handle ma_) : _UTConnData(_InterfaceOf<_Mutex>(ma_)) {}

_Fumiro::_UTConnData::_UTConnData(std::shared_ptr<_Mutex> ma_) {
    if (!ma_) {
        CleanUp();
        Oec(E::VFE_00007);
        return;
    }
    this->ma_ = std::move(ma_);
}

_Fumiro::_UTConnData::~_UTConnData() { _ReleasePyRefs({&dht_}); }

_Fumiro::_UTConnData* _Fumiro::_UTConnData::FromPython(nb::handle obj_) { return native::NativeOf<_UTConnData>(obj_); }

nb::object _Fumiro::_UTConnData::dtaskPyThread() {
    _MutexHold hold(ma_);
    if (!hold.held() || isInvalid()) return nb::none();
    return native::OrNone(dht_);
}

std::shared_ptr<_Fetuvu> _Fumiro::_UTConnData::_dtaskState() {
    _MutexHold hold(ma_);
    if (!hold.held() || isInvalid()) return nullptr;
    return st_.get();
}

std::shared_ptr<_Fetuvu> _Fumiro::_UTConnData::_dtaskStateHeld(const _MutexPtr& held_) {
    HeldAs(held_);
    if (isInvalid()) return nullptr;
    return st_.get();
}

void _Fumiro::_UTConnData::DriverNow(std::shared_ptr<_Fetuvu>& st_, nb::object& thrd_) {
    _MutexHold hold(ma_);
    if (!hold.held() || isInvalid()) {
        st_ = nullptr;
        thrd_ = nb::none();
        return;
    }
    st_ = this->st_.get();
    thrd_ = native::OrNone(dht_);
}

nb::object _Fumiro::_UTConnData::_dtaskStateFace() { return _PyFaceOf(_dtaskState()); }

void _Fumiro::_UTConnData::_SetData(nb::handle tskBadge_, nb::handle fwtPrf_, nb::handle dhThrd_,
                                     nb::handle sndOperator_) {
    _SetData(_InterfaceOf<_Nisipi>(tskBadge_), _InterfaceOf<_AbsFwProfile>(fwtPrf_), dhThrd_,
             _InterfaceOf<_AOObject>(sndOperator_));
}

void _Fumiro::_UTConnData::HeldAs(const _MutexPtr& held_) const { assert(!ma_ || ma_.get() == held_.get()); }

bool _Fumiro::_UTConnData::AcceptsData(const std::shared_ptr<_Nisipi>& tskBadge_,
                                       const std::shared_ptr<_AbsFwProfile>& fwtPrf_, nb::handle dhThrd_,
                                       const std::shared_ptr<_AOObject>& sndOperator_) const {
    if (isInvalid()) return false;
    if (tid_) return Oec(E::VFE_00947), false;
    if (!tskBadge_ || !tskBadge_->isValid()) return Oec(E::VFE_00007), false;
    if (!native::IsThread(dhThrd_)) return Oec(E::VFE_00008), false;
    if (!fwtPrf_ || !fwtPrf_->isValid() || !fwtPrf_->isFrozen()) return Oec(E::VFE_00009), false;
    if (!fwtPrf_->isDrivingXTaskTaskProfile()) return Oec(E::VFE_00010), false;
    if (!sndOperator_) return Oec(E::VFE_00946), false;
    return true;
}

void _Fumiro::_UTConnData::StoreData(const std::shared_ptr<_Nisipi>& tskBadge_,
                                     const std::shared_ptr<_AbsFwProfile>& fwtPrf_, nb::handle dhThrd_,
                                     const std::shared_ptr<_AOObject>& sndOperator_) {
    bM_ = tskBadge_->isXTaskTask();
    tn_ = tskBadge_->dtaskName();
    tp_.Set(fwtPrf_);
    dht_ = nb::borrow(dhThrd_);
    op_.Set(sndOperator_);
    snd_ = _CrossCastOf<_IXMsgSender>(sndOperator_.get());  // once: what every send goes through
    tid_ = tskBadge_->dtaskUID();  // last: a present UID means all driver data is set
}

void _Fumiro::_UTConnData::_SetData(const std::shared_ptr<_Nisipi>& tskBadge_,
                                     const std::shared_ptr<_AbsFwProfile>& fwtPrf_, nb::handle dhThrd_,
                                     const std::shared_ptr<_AOObject>& sndOperator_) {
    if (!AcceptsData(tskBadge_, fwtPrf_, dhThrd_, sndOperator_)) return;
    _MutexHold hold(ma_);
    if (!hold.held() || isInvalid()) return;
    StoreData(tskBadge_, fwtPrf_, dhThrd_, sndOperator_);
}

void _Fumiro::_UTConnData::_SetDataHeld(const _MutexPtr& held_, const std::shared_ptr<_Nisipi>& tskBadge_,
                                        const std::shared_ptr<_AbsFwProfile>& fwtPrf_, nb::handle dhThrd_,
                                        const std::shared_ptr<_AOObject>& sndOperator_) {
    HeldAs(held_);
    if (!AcceptsData(tskBadge_, fwtPrf_, dhThrd_, sndOperator_)) return;
    StoreData(tskBadge_, fwtPrf_, dhThrd_, sndOperator_);
}

bool _Fumiro::_UTConnData::_UpdateXState(nb::handle tskState_) {
    if (isInvalid()) return false;
    std::shared_ptr<_Fetuvu> st = _InterfaceOf<_Fetuvu>(tskState_);
    if (!st && tid_) return Oec(E::VFE_00013), false;
    return _UpdateXState(st);
}

bool _Fumiro::_UTConnData::AcceptsXState(const _Fetuvu* tskState_) const {
    if (isInvalid()) return false;
    if (!tid_) return Oec(E::VFE_00012), false;
    if (tskState_ == nullptr) return Oec(E::VFE_00013), false;
    return true;
}

void _Fumiro::_UTConnData::KeepHolder(const std::shared_ptr<_Fetuvu>& tskState_) {
    // A driver hands the same holder at every update: the hold it has stays (the holder lives
    // while held, so its address names it).
    if (st_.raw() != tskState_.get()) st_.Set(tskState_);
}

void _Fumiro::_UTConnData::KeepHolder(const _PyHeld<_Fetuvu>& tskState_) {
    // The same for a holder handed as a hold: held as that hold holds it.
    if (st_.raw() != tskState_.raw()) st_.SetAs(tskState_.pin());
}

void _Fumiro::_UTConnData::StoreXState(const std::shared_ptr<_Fetuvu>& tskState_) {
    KeepHolder(tskState_);
    xst_ = TS2UTS();
}

bool _Fumiro::_UTConnData::_UpdateXState(const std::shared_ptr<_Fetuvu>& tskState_) {
    if (!AcceptsXState(tskState_.get())) return false;
    _MutexHold hold(ma_);
    if (!hold.held() || isInvalid()) return false;
    StoreXState(tskState_);
    return true;
}

bool _Fumiro::_UTConnData::_UpdateXStateHeld(const _MutexPtr& held_, const _PyHeld<_Fetuvu>& tskState_,
                                              std::optional<S> tskStateID_) {
    HeldAs(held_);
    if (!AcceptsXState(tskState_.raw())) return false;
    KeepHolder(tskState_);
    xst_ = XStateOf(tskStateID_);
    return true;
}

std::optional<X> _Fumiro::_UTConnData::TS2UTSHeld() {
    _MutexHold hold(ma_);
    if (!hold.held()) return std::nullopt;
    return TS2UTS();
}

std::optional<X> _Fumiro::_UTConnData::TS2UTS() {
    if (isInvalid()) return std::nullopt;
    _PyHeld<_Fetuvu>::Pin holder = st_.pin();
    return XStateOf(holder ? holder->_GetStateID() : std::nullopt);
}

X _Fumiro::_UTConnData::XStateOf(std::optional<S> s_) {
    if (!s_) return X::eUTInitialized;
    int v = static_cast<int>(*s_);
    if (v > static_cast<int>(S::eProcessingStopped)) {
        v = static_cast<int>(X::eUTAborting);
    } else if (v > static_cast<int>(S::eFailed)) {
        const bool canceling = v > static_cast<int>(S::ePendingStopRequest) && v < static_cast<int>(S::eProcessingStopped);
        v = static_cast<int>(canceling ? X::eUTCanceling : X::eUTStopping);
    }
    return static_cast<X>(v);
}

void _Fumiro::_UTConnData::_CleanUp() {
    if (isInvalid()) return;
    // The fields are emptied under the mutex, and the objects they held are let go of once it is
    // given back, in the order the fields held them: the record is often the last hold of the
    // driver's host thread object, whose finalisation runs the host's code (and whatever it
    // releases, the application's), which must not run under the data mutex (lock_order.hpp,
    // row 9). The holds move out of their fields: no reference is made for the release.
    nb::object thrd;
    _PyHeld<_AOObject>::Pin op;
    _PyHeld<_AbsFwProfile>::Pin prf;
    _PyHeld<_Fetuvu>::Pin st;
    _MutexHold hold(ma_);  // keeps the mutex alive until the clean-up gives it back
    if (isInvalid()) return;  // cleaned up while this thread waited
    prf = tp_.take();
    if (prf) prf->CleanUp();
    bM_.reset();
    ma_.reset();
    st = st_.take();
    tn_.reset();
    tid_.reset();
    thrd = std::move(dht_);
    xst_.reset();
    snd_ = nullptr;
    op = op_.take();
    hold.Release();
}

int _Fumiro::_UTConnData::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(dht_.ptr());
    if (int r = st_.Traverse(visit, arg)) return r;
    if (int r = tp_.Traverse(visit, arg)) return r;
    return op_.Traverse(visit, arg);
}

void _Fumiro::_UTConnData::_GcClear() {
    native::GcDrop(dht_);
    st_.Clear();
    tp_.Clear();
    snd_ = nullptr;
    op_.Clear();
}

// =============================================================================================
// Connection: construction, clean-up, class level
// =============================================================================================
_Fumiro::_Fumiro() = default;

_Fumiro::~_Fumiro() { _ReleaseOwnPyRefs({&utm_, &xc_, &xd_, &xp_}); }

nb::object _Fumiro::Create(nb::handle utm_, nb::handle xtCfg_) {
    nb::object obj = _NewInstance<_Fumiro>();
    nb::inst_ptr<_Fumiro>(obj)->_Init(utm_, xtCfg_);
    return obj;
}

_Fumiro* _Fumiro::FromPython(nb::handle obj_) { return native::NativeOf<_Fumiro>(obj_); }

void _Fumiro::_Init(nb::handle utm_, nb::handle xtCfg_) {
    if (_UTaskMirror::FromPython(utm_) == nullptr) {
        CleanUp();
        return Oec(E::VFE_00014);
    }
    // The extension through a reference of this call's own: the card reads its two timings only,
    // so no shared owner of it is made for the card.
    const _InterfaceRef<_Mekotu> cfg = _InterfaceRefOf<_Mekotu>(xtCfg_);
    if (!cfg || !cfg->isValid()) {
        CleanUp();
        return Oec(E::VFE_00017);
    }
    // The timings the card takes from an extension it is given, read here and held through the
    // card's construction (None where the extension has none, as the card's own read answers).
    const nb::object runFreq = nb::cast(cfg->runPhaseFrequencyMS());
    const nb::object runMPT = nb::cast(cfg->runPhaseMaxProcessingTimeMS());
    _Kedriz::Args a;
    a.runPhaseFreqMS_ = runFreq;
    a.runPhaseMPTMS_ = runMPT;
    nb::object card = _NewInstance<_Kedriz>(a);
    if (!nb::inst_ptr<_Kedriz>(card)->isValid()) return CleanUp();
    cfg->_Freeze();
    ma_ = std::make_shared<_Mutex>(native::LockRow::eUTaskApi);
    md_ = std::make_shared<_Mutex>(native::LockRow::eUTaskData);
    xc_ = std::move(card);
    xp_ = nb::borrow(xtCfg_);
    xpNow_ = _InterfaceNow<_ITaskConfig>(xp_);
    this->utm_ = nb::borrow(utm_);
    PublishLink();
}

void _Fumiro::_CleanUp() {
    if (isInvalid()) return;
    _DisconnectUTask(false);
    // Still attached (the detach found no state to hand over): the connection goes away here.
    if (!IsNone(utm_)) TellTaskManagerGone();
    _Pitsom::_CleanUp();
    nb::object recHold = xd_;
    if (_UTConnData* rec = FieldNow<_UTConnData>(recHold)) rec->CleanUp();
    // A request that holds a mutex keeps it alive through its own hold; the clean-up wakes the
    // waiters, and every hold then finds the mutex invalid.
    std::shared_ptr<_Mutex> md = std::exchange(md_, nullptr), ma = std::exchange(ma_, nullptr);
    PublishLink();  // invalid from here on, before the clean-up wakes the mutex's waiters
    if (md) md->CleanUp();
    if (ma) ma->CleanUp();
    if (_Kedriz* card = _Kedriz::FromPython(xc_)) card->CleanUp();
    xpNow_ = nullptr;
    nb::object keep[] = {std::move(xd_), std::move(xp_), std::move(xc_), std::move(utm_)};
    (void)keep;
    xrn_.store(kNoRNumber);
}

nb::object _Fumiro::_ToString(nb::args, nb::kwargs) {
    if (isInvalid()) return nb::str("_Fumiro");
    nb::object t = LogPrefix();
    nb::object a = _utAgentFace();
    if (IsNone(a)) return t;
    return t + Text(_EGilado::eMisc_Shared_FmtStr_008, a);
}

int _Fumiro::_GcTraverse(visitproc visit, void* arg) const {
    for (const nb::object* o : {&utm_, &xc_, &xd_, &xp_}) Py_VISIT(o->ptr());
    return _Pitsom::_GcTraverse(visit, arg);
}

void _Fumiro::_GcClear() {
    // The collector's clearing waits for no lock: the task manager looks at every driver instead.
    if (!isInvalid() && !IsNone(utm_)) _Kamades::_NoteUTaskGone(std::nullopt);
    // The collector leaves None in `xp_`, which is a valid handle: the interface must go first, or
    // a pin taken after the clearing would point at a configuration nothing keeps.
    xpNow_ = nullptr;
    for (nb::object* o : {&utm_, &xc_, &xd_, &xp_}) native::GcDrop(*o);
    PublishLink();
    _Pitsom::_GcClear();
}

long long _Fumiro::_AccessKey() { return _DepInj::_AccessKey("_Fumiro"); }

namespace {
bool IsAccessKey(nb::handle ak_) {
    return native::IsInt(ak_) && !native::IsBool(ak_) &&
           PyObject_RichCompareBool(ak_.ptr(), nb::int_(_Fumiro::_AccessKey()).ptr(), Py_EQ) == 1;
}
}  // namespace

void _Fumiro::_ClsDepInjection(nb::handle dinjCmd_, nb::handle ak_, nb::handle prfc_) {
    _SetPRFC(ak_, prfc_);
    // The framework stops: what else ends with its run ends here too.
    std::optional<_EDepInjCmd> cmd = native::MemberOf<_EDepInjCmd>(dinjCmd_);
    if (cmd && _DepInj::isDeInject(*cmd) && IsAccessKey(ak_) && g_onDeInject != nullptr) g_onDeInject();
}

void _Fumiro::_SetOnDeInject(void (*hook_)()) { g_onDeInject = hook_; }

// Never destroyed: a registered hook may hold Python objects.
native::Seam<std::shared_ptr<_IFumiroClsHook>>& _FumiroClsHookSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IFumiroClsHook>>();
    return *s;
}

namespace {
// How the IPC deputy reaches the connections' class-wide task manager reference.
class FumiroClsHook final : public _IFumiroClsHook {
public:
    bool _ClsDepInjection(_EDepInjCmd dinjCmd_, nb::handle ak_, nb::handle prfc_) override {
        // A foreign key is reported (VFE_00035) by the class hook itself and fails the step.
        const bool keyOk = IsAccessKey(ak_);
        _Fumiro::_ClsDepInjection(native::ToPy(dinjCmd_), ak_, prfc_);
        return keyOk;
    }
};
}  // namespace

void _Fumiro::_RegisterClsHook() { _FumiroClsHookSeam().Register(std::make_shared<FumiroClsHook>()); }

void _Fumiro::_SetPRFC(nb::handle ak_, nb::handle prfc_) {
    if (!IsAccessKey(ak_)) return Oec(E::VFE_00035);
    nb::object& cur = Prfc();
    const bool installed = cur.is_valid() && !cur.is_none();
    if (!IsNone(prfc_) && installed) return;
    if (IsNone(prfc_) && !installed) return;
    nb::object old = std::exchange(cur, native::OrNone(prfc_));
}

nb::object _Fumiro::_prfc() {
    nb::object& cur = Prfc();
    return cur.is_valid() ? cur : nb::none();
}

// =============================================================================================
// Connection: members shared by the operations
// =============================================================================================
std::shared_ptr<_UTaskMirror> _Fumiro::Mirror() const { return _InterfaceOf<_UTaskMirror>(utm_); }
_UTaskMirror* _Fumiro::MirrorNow() const { return FieldNow<_UTaskMirror>(utm_); }
std::shared_ptr<_Mekotu> _Fumiro::Config() const { return _InterfaceOf<_Mekotu>(xp_); }
std::shared_ptr<_Fumiro::_UTConnData> _Fumiro::_record() const { return _InterfaceOf<_UTConnData>(xd_); }
nb::object _Fumiro::_recordFace() const { return xd_.is_valid() ? xd_ : nb::none(); }
nb::object _Fumiro::_mirrorFace() const { return utm_.is_valid() ? utm_ : nb::none(); }

void _Fumiro::PublishLink() {
    const Link l = isInvalid() ? Link::eInvalid : IsNone(utm_) ? Link::eDetached : Link::eAttached;
    link_.store(l, std::memory_order_release);
}

bool _Fumiro::IsFwUnavailable() { return !_Lokop::_APIsFwApiConnected(); }

bool _Fumiro::IsSizerimUnavailable() {
    if (!_PcIsSizerimSet()) SetProviderSizerim();
    return _PcIsSizerimModeShutdown();
}

void _Fumiro::SetProviderSizerim() {
    nb::object prfc = _prfc();
    if (IsNone(prfc)) return;
    nb::object pxy;
    if (IsTaskManagerProvider(prfc)) {
        _Kamades* tm = _Kamades::Registered();
        if (tm == nullptr) return;  // the provider answers none
        // The task manager's own proxy, shared as the task manager holds it: the set of its
        // object would look the object up as a client and as a proxy, and make a new hold of it.
        if (IsOwnProxyClass(*tm)) {
            _PyHeld<_ISizerim>::Pin p = tm->_PcSizerimPin();
            if (p && p->_PxyIsSizerimModeNormal()) _PcShareSizerim(p);
            return;
        }
        pxy = tm->_PcGetSizerim();
    } else {
        pxy = ProviderSizerim(prfc);
    }
    _InterfaceRef<_ISizerim> p = _InterfaceRefOf<_ISizerim>(pxy);
    if (p && p->_PxyIsSizerimModeNormal()) _PcSetSizerim(pxy, false);
}

nb::object _Fumiro::UtaskName() {
    if (isInvalid()) return nb::str("");
    if (IsUtConnected())
        if (std::shared_ptr<_UTaskMirror> mr = Mirror()) return mr->mrUTaskName();
    std::shared_ptr<_UTConnData> rec = _record();
    return rec ? nb::cast(rec->dtaskName()) : nb::str("");
}

nb::object _Fumiro::UtaskUID() {
    if (isInvalid()) return nb::none();
    if (IsUtConnected())
        if (std::shared_ptr<_UTaskMirror> mr = Mirror()) return mr->mrUTaskUID();
    std::shared_ptr<_UTConnData> rec = _record();
    return rec ? nb::cast(rec->dtaskUID()) : nb::none();
}

namespace {
nb::object PrefixWithName(nb::object prefix_, const nb::object& name_) {
    if (PyUnicode_Check(name_.ptr()) && PyUnicode_GetLength(name_.ptr()) > 0)
        return prefix_ + nb::str("[") + name_ + nb::str("] ");
    return prefix_;
}
}  // namespace

nb::object _Fumiro::LogPrefix() { return PrefixWithName(_Runuti::GetText(_EGilado::eFumiro_LogPrefix), UtaskName()); }

nb::object _Fumiro::LogPrefixStateUpdate() {
    nb::object p = _Runuti::GetText(_EGilado::eFumiro_LogPrefix) + _Runuti::GetText(_EGilado::eFumiro_LogPrefix_StateUpdate);
    return PrefixWithName(std::move(p), UtaskName());
}

nb::object _Fumiro::GetFormattedUTLabel() {
    if (isInvalid()) return nb::str("");
    nb::object a = nb::str("");
    if (IsUtConnected())
        if (std::shared_ptr<_Mekotu> cfg = Config(); cfg && cfg->isMainTask())
            a = Text(_EGilado::eMisc_Shared_FmtStr_007, _Runuti::GetText(_EGilado::eMisc_Main));
    nb::object b = Text(_EGilado::eMisc_Shared_FmtStr_001, _Runuti::GetText(_EGilado::eMisc_Task), UtaskName());
    return a + b;
}

std::shared_ptr<_ZatekPreCheck> _Fumiro::PreCheckTaskOperation(_EZatekID taskOpID_) {
    // Held by references of the check's own: the record's reads wait for its lock with the GIL
    // given away, and a clean-up meanwhile drops only the connection's references.
    nb::object recHold = xd_, cfgHold = xp_;
    _UTConnData* rec = FieldNow<_UTConnData>(recHold);
    // The configuration as the connection reached it when it took it (its hold is that one).
    _ITaskConfig* cfg = IsNone(cfgHold) ? nullptr : xpNow_;
    if (rec == nullptr || cfg == nullptr) return nullptr;
    std::shared_ptr<_Fetuvu> st;
    nb::object thrd;
    rec->DriverNow(st, thrd);
    return std::make_shared<_ZatekPreCheck>(taskOpID_, std::move(st), HostThread(thrd), cfg->isSyncTask(), true);
}

// A pre-check that could not classify (a record without state holder or host thread) counts as
// not applicable: the request is refused rather than carried out blind.
static bool PreCheckRefuses(const std::shared_ptr<_ZatekPreCheck>& p_) {
    return !p_ || !p_->_callType() || p_->isNotApplicable() || p_->isIgnorable();
}

std::optional<X> _Fumiro::XState() {
    if (IsKozofuDisconnected()) return std::nullopt;
    _MutexHold hold(md_);
    std::shared_ptr<_UTConnData> rec = hold.held() ? _record() : nullptr;
    return rec ? rec->utaskXState() : std::nullopt;
}

template <typename Q>
bool _Fumiro::StateQuery(Q query_) {
    std::optional<X> x = XState();
    return x && query_(*x);
}

bool _Fumiro::_isStarted() { return StateQuery(XS::isUtStarted); }
bool _Fumiro::_isPendingRun() { return StateQuery(XS::isUtPendingRun); }
bool _Fumiro::_isRunning() { return StateQuery(XS::isUtRunning); }
bool _Fumiro::_isDone() { return StateQuery(XS::isUtDone); }
bool _Fumiro::_isCanceled() { return StateQuery(XS::isUtCanceled); }
bool _Fumiro::_isFailed() { return StateQuery(XS::isUtFailed); }
bool _Fumiro::_isStopping() { return StateQuery(XS::isUtStopping); }
bool _Fumiro::_isCanceling() { return StateQuery(XS::isUtCanceling); }
bool _Fumiro::_isAborting() { return StateQuery(XS::isUtAborting); }

nb::object _Fumiro::_utXStateToString() {
    if (isInvalid()) return nb::none();
    _MutexHold hold(md_);
    if (!hold.held() || isInvalid()) return nb::none();
    std::shared_ptr<_UTConnData> rec = _record();
    std::optional<X> x = rec ? rec->utaskXState() : std::nullopt;
    if (!x) return nb::none();
    return XS::_ToString(*x, IsNone(utm_));
}

long long _Fumiro::_xrNumber() const {
    long long v = xrn_.load();
    return v == kNoRNumber ? -1 : v;
}

void _Fumiro::_IncEuRNumber() {
    long long v = xrn_.load();
    if (v != kNoRNumber) xrn_.store(v + 1);
}

// =============================================================================================
// Connection: interface queries
// =============================================================================================
std::optional<std::int64_t> _Fumiro::_taskUID() {
    if (isInvalid()) return std::nullopt;
    _UTaskMirror* mr = MirrorNow();
    return mr != nullptr ? native::IntOf<std::int64_t>(mr->mrUTaskUID()) : std::nullopt;
}

std::shared_ptr<_ITaskConfig> _Fumiro::_taskConfig() { return _InterfaceOf<_ITaskConfig>(xp_); }

// The configuration's Python object, which this connection holds until its clean-up, is pinned.
_UsePin<_ITaskConfig> _Fumiro::_taskConfigPin() { return {xp_, xpNow_}; }

std::shared_ptr<_Kedriz> _Fumiro::_xCard() { return _InterfaceOf<_Kedriz>(xc_); }

nb::object _Fumiro::_xCardFace() const { return xc_.is_valid() ? xc_ : nb::none(); }

nb::object _Fumiro::_utAgentFace() {
    if (isInvalid()) return nb::none();
    _UTaskMirror* mr = MirrorNow();
    return mr != nullptr ? mr->mrUTAgent() : nb::none();
}

std::shared_ptr<_IUTAgent> _Fumiro::_utAgent() { return _InterfaceOf<_IUTAgent>(_utAgentFace()); }

// The agent of its face, read in place as _InterfaceNow reads it, while the caller's reference
// keeps the face alive. The agent's face is an object of a front-end class, which holds the agent
// as its state in its instance dictionary: for an object that is no instance of a bound class the
// state is read at once, without the two questions of whether the object is one (each answered no
// for it). A send and the delivery of a message each ask for the agent: while the face's
// dictionary is the one seen last, at the version it had then, its entry still holds the state
// seen then (and keeps it alive), and the agent found then answers without the look-up.
_IUTAgent* _Fumiro::AgentNow(nb::handle face_) {
    if (!face_.is_valid() || face_.is_none() || nb::inst_check(face_)) return _InterfaceNow<_IUTAgent>(face_);
    PyObject** slot = _PyObject_GetDictPtr(face_.ptr());
    PyObject* dict = slot != nullptr ? *slot : nullptr;
    AgentSeen& seen = agentSeen_;
    if (dict != nullptr && dict == seen.dict && native::DictVersion(dict) == seen.version &&
        Py_TYPE(seen.state) == seen.stateType && nb::inst_ready(seen.state))
        return seen.agent;
    const std::uint64_t version = dict != nullptr ? native::DictVersion(dict) : 0;
    nb::object st = native::GetState(face_);
    _IUTAgent* agent = native::IsReadyInstanceOf<_AbsSlotsObject>(st)
                           ? fiblif_detail::CrossCast<_IUTAgent, _AbsSlotsObject>::Of(nb::inst_ptr<_AbsSlotsObject>(st))
                           : nullptr;
    // Kept only when the read found the state in that dictionary at that version (a key's
    // comparison in the look-up may run host code, which may change the dictionary).
    if (agent != nullptr && dict != nullptr && *slot == dict && native::DictVersion(dict) == version)
        seen = AgentSeen{dict, version, st.ptr(), Py_TYPE(st.ptr()), agent};
    else
        seen = AgentSeen{};
    return agent;
}

_UsePin<_IUTAgent> _Fumiro::_utAgentPin() {
    nb::object face = _utAgentFace();
    _IUTAgent* agent = AgentNow(face);
    return {std::move(face), agent};
}

// The agent is asked while its face, held here, keeps it alive: no shared owner is made for the
// one question (this is read at every callback of the user task).
nb::object _Fumiro::_utTaskObject() {
    nb::object face = _utAgentFace();
    _IUTAgent* agent = AgentNow(face);
    return agent != nullptr ? agent->_xtInst() : nb::none();
}

// The same for the set-ups' questions: the agent's face keeps it alive while it answers.
bool _Fumiro::_isUTAgentAttachedToFW() {
    nb::object face = _utAgentFace();
    _IUTAgent* agent = AgentNow(face);
    return agent != nullptr && agent->isAttachedToFW();
}

// The pin holds what it keeps alive of its own: the agent's face is let go of after it answered.
_UsePin<_ITaskConfig> _Fumiro::_utAgentTaskConfigPin() {
    nb::object face = _utAgentFace();
    _IUTAgent* agent = AgentNow(face);
    return agent != nullptr ? agent->taskConfigPin() : _UsePin<_ITaskConfig>();
}

// =============================================================================================
// Connection: self-check
// =============================================================================================
_ETaskSelfCheckResultID _Fumiro::_PcSelfCheck() {
    using R = _ETaskSelfCheckResultID;
    if (isInvalid()) return R::eScrStop;
    std::shared_ptr<_UTaskMirror> mr = Mirror();
    if (!mr) return R::eScrStop;
    R r = mr->_mrSelfCheckResult();
    if (_isScrNOK(r)) return r;
    r = _Pitsom::_PcSelfCheck();
    if (_isScrNOK(r)) {
        mr->set_mrSelfCheckResult(r);
        return r;
    }
    if (IsFwUnavailable() || _PcIsBiblumFailed()) {
        mr->set_mrSelfCheckResult(R::eScrStop);
        return R::eScrStop;
    }
    std::shared_ptr<_ITMgrImpl> tm = TMgrOf(_PcGetBiblum());
    nb::object uid = UtaskUID();
    if (!tm || !tm->_IsCurTask(_TaskIDArg(uid))) return mr->_mrSelfCheckResult();
    r = tm->_SelfCheckTask(_TaskIDArg(uid)).value_or(R::eScrStop);
    mr->set_mrSelfCheckResult(r);
    return r;
}

// =============================================================================================
// Connection: driver binding and detaching
// =============================================================================================
bool _Fumiro::_UpdateUTD(_IKozofu* atask_, std::optional<S> known_) {
    if (isInvalid() || IsFwUnavailable()) return false;
    // The cast remembered by the driver's class: every task update of every driver makes it.
    auto* task = _CrossCastOf<_AbsKozofu>(atask_);
    if (task == nullptr || !task->isValid()) return Oec(E::VFE_00945), false;
    // A stop's two steps (its request, then its processing) are one extended state: the second
    // changes nothing here.
    if (known_ && KeepsAlready(task->_HeldTskState().raw(), *known_)) return true;

    // Reports are made once the data mutex is given back: a report asks the task manager for the
    // calling task, and a task start holds the task manager's data mutex while it takes this one.
    _MutexHold hold(md_);
    auto report = [](E code_) {
        Oec(code_);
        return false;
    };
    if (!hold.held() || isInvalid()) return false;
    if (IsKozofuDisconnected()) xd_ = _NewInstance<_UTConnData>(md_);
    // The record and the mirror are used through references of this update's own: a clean-up from
    // another thread while a call below gives the GIL away, and the detach below, drop only the
    // connection's.
    nb::object recHold = xd_;
    _UTConnData* rec = FieldNow<_UTConnData>(recHold);

    if (!rec->dtaskUID()) {
        rec->_SetDataHeld(md_, task->nisipi(), task->daprofile(), task->dHThrd().py(), task->sendOperator());
        if (!rec->dtaskUID()) {
            rec->CleanUp();
            xd_ = nb::object();
            return false;
        }
        xrn_.store(-1);
        if (IsUtConnected()) {
            nb::object mrHold = utm_;
            if (_UTaskMirror* mr = FieldNow<_UTaskMirror>(mrHold))
                mr->_MrUpdateTaskID(nb::cast(rec->dtaskUID()), nb::cast(rec->dtaskName()));
        }
    }

    std::optional<X> x0 = rec->utaskXState();
    const bool w = x0 && (XS::isUtFailed(*x0) || XS::isUtAborting(*x0));
    // A state handed in was stored by the driver under its task-state mutex, which it holds
    // meanwhile: no other change comes between, and a reading would find the same. The holder is
    // then used through the driver's own hold, with no shared owner made for it: nothing gives the
    // GIL away before the record has kept it. A reading may wait for the state mutex with the GIL
    // given away (a clean-up of the driver meanwhile empties the driver's hold): the holder it
    // reads is kept by a hold of this update's own (made only for a reading).
    const _PyHeld<_Fetuvu>& driverHold = task->_HeldTskState();
    std::optional<_PyHeld<_Fetuvu>> readHold;
    const _PyHeld<_Fetuvu>* ts = &driverHold;
    std::optional<S> s;
    if (driverHold && known_) {
        s = known_;
    } else if (driverHold) {
        readHold.emplace().SetAs(driverHold.pin());
        ts = &*readHold;
        s = readHold->raw()->_GetStateID();
    }
    // Read once into plain flags: a driver without a state counts as ended, not failed.
    const bool ended = !s || G::isTerminated(*s) || G::isTerminating(*s);
    const bool failed = s && G::isFailed(*s);
    const bool terminated = s && G::isTerminated(*s);
    if (!rec->_UpdateXStateHeld(md_, *ts, s)) {
        hold.Release();
        return report(E::VFE_00033);
    }

    nb::object mrHold = utm_;
    _UTaskMirror* mr = FieldNow<_UTaskMirror>(mrHold);
    if (mr == nullptr) {
        // Nothing is left to report to a mirror once the driver ended.
        if (ended) return false;
        hold.Release();
        return report(E::VFE_00034);
    }
    std::optional<X> x = rec->utaskXState();
    if (!x) return false;
    const bool f = failed;
    bool d = f || terminated;
    nb::object failedLabel;  // named while the mirror is attached, reported after the detach
    if (f && !w) {
        d = true;
        x = X::eUTFailed;
        failedLabel = Capitalized(GetFormattedUTLabel());
    }
    // Only a failed run's detach reads the driver's error record.
    // The mirror stays held by `mrHold` until the hold is given back.
    if (d) (void)DetachMirror(*x, XS::isUtFailed(*x) || XS::isUtAborting(*x) ? task->taskError() : nullptr);
    else mr->_MrUpdateFetuvu(*x, false);
    hold.Release();
    if (failedLabel.is_valid()) gofeze::_LogWarning(Msg(Text(_EGilado::eLogMsg_Fumiro_TID_024, failedLabel)));
    return true;
}

bool _Fumiro::KeepsAlready(const _Fetuvu* holder_, S s_) const {
    if (holder_ == nullptr || G::isFailed(s_) || G::isTerminated(s_) || !IsUtConnected()) return false;
    const _UTConnData* rec = FieldNow<_UTConnData>(xd_);  // kept alive by `__xd` while read
    const X x = _UTConnData::XStateOf(s_);
    if (rec == nullptr || rec->utaskXState() != x || !rec->HoldsNow(holder_)) return false;
    const _UTaskMirror* mr = MirrorNow();
    return mr != nullptr && mr->_mrUTaskXState() == x;
}

std::shared_ptr<_Nevlan> _Fumiro::TaskErrorRecord() {
    std::shared_ptr<_ITMgrImpl> tm = _PcIsBiblumAvailable() ? TMgrOf(_PcGetBiblum()) : nullptr;
    nb::object uid = UtaskUID();
    return tm && !IsNone(uid) ? tm->_GetTaskError(_TaskIDArg(uid)) : nullptr;
}

nb::object _Fumiro::DetachMirror(X x_, const std::shared_ptr<_Nevlan>& errRec_) {
    // The detach's own reference keeps the mirror for its last update, after `__utm` let it go,
    // and is handed to the caller.
    nb::object mrHold = utm_;
    _UTaskMirror* mr = FieldNow<_UTaskMirror>(mrHold);
    if (isInvalid() || mr == nullptr) return nb::none();
    if (XS::isUtFailed(x_) || XS::isUtAborting(x_)) {
        // The run failed: the mirror keeps what its error was, the fatal flag of a failure without
        // a recorded error included.
        std::shared_ptr<_Zarlez> entry = errRec_ ? errRec_->_currentErrorEntry() : nullptr;
        if (entry)
            mr->_MrSetLastError(entry->isFatalError() || entry->hasNoImpactByFrcLinkage(),
                                entry->isAnonymousError() ? nb::none() : entry->errorCode());
        else
            mr->_MrSetLastError(true, nb::none());
    }
    mr->_MrUpdateFetuvu(x_, true);
    utm_ = nb::none();
    PublishLink();
    TellTaskManagerGone();
    // A join waiting for the driver through its state record (AwaitDriverEnd) has nothing left to
    // wait for; a join of the driver itself waits for the driver's end, announced by its state.
    nb::object recHold = xd_;
    if (_UTConnData* rec = FieldNow<_UTConnData>(recHold))
        if (std::shared_ptr<_Fetuvu> st = rec->_dtaskStateHeld(md_)) st->NotifyChange(false);
    return mrHold;
}

void _Fumiro::DisconnectUTMirror(nb::handle xtDetachState_) {
    std::optional<X> x = native::MemberOf<X>(xtDetachState_);
    if (!x) return;
    nb::object mirror;  // let go of once the hold is given back
    _MutexHold hold(md_);
    if (!hold.held()) return;
    mirror = DetachMirror(*x, nullptr);
}

void _Fumiro::TellTaskManagerGone() {
    // A driver binds its record when it is made, before it enters the task table: without a
    // record no row holds this connection.
    _UTConnData* rec = FieldNow<_UTConnData>(xd_);
    if (rec == nullptr) return;
    _Kamades::_NoteUTaskGone(rec->dtaskUID());
}

std::optional<X> _Fumiro::DetachState() {
    if (IsKozofuDisconnected() || !_PcIsSizerimModeNormal()) {
        std::shared_ptr<_UTaskMirror> mr = Mirror();
        return mr ? mr->_mrUTaskXState() : std::nullopt;
    }
    std::shared_ptr<_UTConnData> rec = _record();
    return rec ? rec->utaskXState() : std::nullopt;
}

void _Fumiro::_DisconnectUTask(bool bDetachApiRequest_) {
    if (isInvalid()) return;
    // A detached mirror is never attached again: the drivers' and the clean-up's disconnects of a
    // detached connection (the runnable's clean-up and the connection's own come one after the
    // other) have nothing to wait for nor to do. The application's request still waits below.
    if (!bDetachApiRequest_ && IsNone(utm_)) return;
    // The application's detach is a request like a start, stop or join: it waits for an
    // asynchronous start under way, which reads the user task's agent while it makes the driver
    // (a detach in the middle of it left the start without one: an internal fault), and then
    // finds the task running. The drivers' and the clean-up's disconnects take no API mutex: they
    // come while the task manager holds its own mutexes.
    nb::object mirror;  // the mirror detached, let go of once both holds are given back
    _MutexHold api(ma_, bDetachApiRequest_);
    if (bDetachApiRequest_ && !api.held()) return;
    // Taken again after each call that the data mutex must not be held for (the same mutex,
    // whatever a clean-up does meanwhile); the detach ends there once another thread detached the
    // mirror meanwhile.
    _MutexHold hold(md_);
    if (!hold.held() || isInvalid() || IsNone(utm_)) return;

    if (!IsKozofuDisconnected() && _PcIsSizerimModeNormal() && _isRunning() && bDetachApiRequest_ &&
        _PcIsBiblumAvailable()) {
        // Decided under the data mutex; the mutex is given back while the pre-check reads the
        // driver's state and the task manager stops the driver.
        hold.Release();
        std::shared_ptr<_ZatekPreCheck> p = PreCheckTaskOperation(_EZatekID::eStop);
        const bool ignore = PreCheckRefuses(p);
        if (p) p->CleanUp();
        if (!ignore)
            if (std::shared_ptr<_ITMgrImpl> tm = TMgrOf(_PcGetBiblum())) {
                nb::object self;
                tm->_StopUTask(RequestSelf(self), false, false);
            }
        if (!hold.Retake() || isInvalid() || IsNone(utm_)) return;
    }
    std::optional<X> x = DetachState();
    if (!x) return;
    std::shared_ptr<_Nevlan> errRec;
    if (XS::isUtFailed(*x) || XS::isUtAborting(*x)) {
        // The error a failed run keeps is read from the task manager, which is never asked under
        // the data mutex: the task manager holds its own data mutex while a driver's state change
        // takes this one (lock_order.hpp, rows 3, 8 and 9).
        hold.Release();
        errRec = TaskErrorRecord();
        if (!hold.Retake() || isInvalid() || IsNone(utm_)) return;
        x = DetachState();
        if (!x) return;
    }
    mirror = DetachMirror(*x, errRec);
}

// =============================================================================================
// Connection: current error
// =============================================================================================
std::shared_ptr<_Zarlez> _Fumiro::CurrentErrorEntry() {
    if (isInvalid() || IsUtDisconnected()) return nullptr;
    if (IsFwUnavailable() || IsSizerimUnavailable() || !_PcIsBiblumAvailable()) return nullptr;
    std::shared_ptr<_ITMgrImpl> tm = TMgrOf(_PcGetBiblum());
    std::shared_ptr<_Nevlan> rec = tm ? tm->_GetTaskError(_TaskIDArg(UtaskUID())) : nullptr;
    if (!rec) return Oec(E::VFE_00036), nullptr;
    std::shared_ptr<_Nisipi> badge = rec->nisipi();
    if (!badge || !badge->isDrivingXTask()) return nullptr;
    return rec->_currentErrorEntry();
}

// An error that the failure linkage left without impact counts as fatal to the task.
bool _Fumiro::IsFatalToTask(const _Zarlez& entry_) { return entry_.isFatalError() || entry_.hasNoImpactByFrcLinkage(); }

std::optional<bool> _Fumiro::_currentErrorIsFatal() {
    std::shared_ptr<_Zarlez> entry = CurrentErrorEntry();
    return entry ? std::optional<bool>(IsFatalToTask(*entry)) : std::nullopt;
}

nb::object _Fumiro::_currentError() {
    std::shared_ptr<_Zarlez> entry = CurrentErrorEntry();
    if (!entry) return nb::none();
    const bool fatal = IsFatalToTask(*entry);
    nb::object code = entry->isAnonymousError() ? nb::none() : entry->errorCode();
    nb::object terr = _XTaskErrorImpl::Create(entry->uniqueID(), fatal, entry->shortMessage(), code);
    return rukador::_HMCTE(terr);
}

// =============================================================================================
// Connection: start, stop and join requests
// =============================================================================================
template <typename Own>
bool _Fumiro::RefusedNow(_EGilado unavailable_, _EGilado notNormal_, Own own_) {
    // Its label only when a refusal is logged: fetching its texts costs a decryption each.
    if (IsFwUnavailable()) return gofeze::_XLogWarning(Msg(Text(unavailable_, GetFormattedUTLabel()))), true;
    if (own_()) return true;
    if (IsSizerimUnavailable()) return true;
    if (!_PcIsSizerimModeNormal()) return gofeze::_LogWarning(Msg(Text(notNormal_, GetFormattedUTLabel()))), true;
    if (!_PcIsBiblumAvailable()) return gofeze::_XLogWarning(Msg(Text(unavailable_, GetFormattedUTLabel()))), true;
    return false;
}

bool _Fumiro::RefusedWithoutDriver(E code_, _EGilado text_) {
    if (!IsKozofuDisconnected()) return false;
    gofeze::_LogErrorEC(code_, Msg(Text(text_, GetFormattedUTLabel())));
    return true;
}

_IUTaskConn* _Fumiro::RequestSelf(nb::object& keep_) {
    keep_ = _PySelf();
    return native::IsReadyInstance(keep_) ? this : nullptr;
}

namespace {
// The task manager implementation behind the proxy's task manager object, kept alive for a request
// that gives the GIL away. The runtime's own, which its Python object owns, is kept as that object:
// a shared owner of it would be a new ownership record at every request. Any other (a stand-in of
// a test) is kept in shared ownership.
class TMgrUse {
public:
    explicit TMgrUse(nb::handle tm_) {
        if (_Kamades* own = native::NativeOf<_Kamades>(tm_); own != nullptr && native::OwnsCppObject(tm_.ptr())) {
            keep_ = nb::borrow(tm_);
            p_ = own;
            return;
        }
        owner_ = TMgrOf(tm_);
        p_ = owner_.get();
    }
    _ITMgrImpl* get() const { return p_; }

private:
    nb::object keep_;
    std::shared_ptr<_ITMgrImpl> owner_;
    _ITMgrImpl* p_ = nullptr;
};
}  // namespace

template <typename Ask>
bool _Fumiro::CarryOut(_EZatekID op_, Ask ask_) {
    _MutexHold api(ma_);
    if (!api.held() || isInvalid()) return false;
    PreCheckRelease pre{PreCheckTaskOperation(op_)};
    if (PreCheckRefuses(pre.p)) return pre.p && pre.p->isIgnorable();
    if (pre.p->isSynchronous()) api.Release();  // given back before the task manager carries it out
    const TMgrUse tm(_PcGetBiblum());
    return tm.get() != nullptr && ask_(*tm.get(), pre.p);
}

bool _Fumiro::_StartUTask(nb::args args_, nb::kwargs kwargs_) {
    if (isInvalid() || IsUtDisconnected()) return false;
    auto started = [this] {
        if (!_isStarted()) return false;
        gofeze::_LogWarning(Msg(Text(_EGilado::eLogMsg_Fumiro_TID_004, Capitalized(GetFormattedUTLabel()))));
        return true;
    };
    if (RefusedNow(_EGilado::eLogMsg_Fumiro_TID_001, _EGilado::eLogMsg_Fumiro_TID_003, started)) return false;

    // The configuration and the card through references of this request's own (a shared owner of
    // either would be a new ownership record: nothing in C++ owns them).
    _InterfaceRef<_Mekotu> cfg = _InterfaceRefOf<_Mekotu>(xp_);
    const bool sync = cfg && cfg->isSyncTask();
    auto start = [&] {
        if (_InterfaceRef<_Kedriz> card = _InterfaceRefOf<_Kedriz>(xc_)) card->_SetStartArgs(args_, kwargs_);
        // Kept through the start as the other requests keep it (no shared owner made for it).
        const TMgrUse tm(_PcGetBiblum());
        nb::object self;
        return tm.get() != nullptr && tm.get()->_StartUTask(RequestSelf(self));
    };
    // A synchronous task runs inside the task manager's start, on this thread: the API mutex is
    // not held for it, and the claim stands for it. The hold gives the mutex back only while it is
    // still the connection's.
    if (sync) {
        if (syncStartClaimed_.exchange(true)) {
            gofeze::_LogWarning(Msg(Text(_EGilado::eLogMsg_Fumiro_TID_004, Capitalized(GetFormattedUTLabel()))));
            return false;
        }
        struct Release {
            std::atomic<bool>& claim;
            ~Release() { claim.store(false); }
        } release{syncStartClaimed_};
        return !started() && start();
    }
    _MutexHold api(ma_);
    if (!api.held() || isInvalid()) return false;
    // Another thread's start of the same task may have gone first while this one waited for the
    // mutex: that start has ended (the task runs, or has even ended and left its connection), and
    // this one is the second start of a started task, refused as such before its arguments are
    // stored over the first start's.
    if (IsUtDisconnected()) return false;
    if (started()) return false;
    return start();
}

bool _Fumiro::_StopUTask(bool bCancel_, bool bCleanupDriver_) {
    if (isInvalid() || IsUtDisconnected()) return false;
    auto noDriver = [this] { return RefusedWithoutDriver(E::UE_00013, _EGilado::eLogMsg_Fumiro_TID_019); };
    if (RefusedNow(_EGilado::eLogMsg_Fumiro_TID_016, _EGilado::eLogMsg_Fumiro_TID_018, noDriver)) return false;
    return CarryOut(bCancel_ ? _EZatekID::eCancel : _EZatekID::eStop,
                    [&](_ITMgrImpl& tm_, const std::shared_ptr<_ZatekPreCheck>& pre_) {
                        nb::object self;
                        return tm_._StopUTask(RequestSelf(self), bCancel_, bCleanupDriver_, pre_);
                    });
}

namespace {
// The join's time-out: integer milliseconds (a truth value counts as an integer), floating-point
// seconds, or a _Timeout of the caller, which stays the caller's (answered as an empty pointer).
// The time-out class takes whole units of its resolution, so seconds are handed over as
// milliseconds (rounded up: a join never ends before the time asked for), and a span under 1 ms,
// 0 included, as 1 ms, which is what a join makes of it anyway. Positive infinity is the infinite
// time-out: the join waits as without one, as the join of a task's driver does with an infinite
// time-out. Every other number a join cannot wait for (below 0, not a number, longer than the
// longest wait or beyond 64 bits) is refused alike with UE_00016, another type with UE_00015;
// nothing then.
template <typename Label>
std::optional<std::shared_ptr<_Timeout>> JoinTimeout(nb::handle timeout_, const Label& label_) {
    const bool isFloat = PyFloat_Check(timeout_.ptr());
    if (!native::IsInt(timeout_) && !isFloat) {
        if (_InterfaceOf<_Timeout>(timeout_) != nullptr) return std::shared_ptr<_Timeout>();
        gofeze::_LogErrorEC(E::UE_00015,
                            Msg(Text(_EGilado::eLogMsg_Fumiro_TID_002, native::TypeName(timeout_), label_())));
        return std::nullopt;
    }
    std::optional<long long> ms;
    if (isFloat) {
        const double sec = PyFloat_AsDouble(timeout_.ptr());
        if (std::isinf(sec) && sec > 0.0) {
            std::shared_ptr<_Timeout> infinite = _Timeout::CreateInfiniteTimeout();  // reported when none
            if (!infinite) return std::nullopt;
            return infinite;
        }
        if (sec >= 0.0 && _Timeout::IsWithinMaximum(sec, _ETimeoutResolution::eTicksPerSec))
            ms = static_cast<long long>(std::ceil(sec * 1000.0));
    } else {
        ms = native::IntOf<long long>(timeout_);
    }
    if (!ms || *ms < 0 || !_Timeout::IsWithinMaximum(static_cast<std::int64_t>(*ms), _ETimeoutResolution::eTicksPerMSec)) {
        gofeze::_LogErrorEC(E::UE_00016,
                            Msg(Text(_EGilado::eLogMsg_Fumiro_TID_012, native::TextOf(timeout_), label_())));
        return std::nullopt;
    }
    return _Timeout::CreateTimeoutMS(nb::int_(std::max(1LL, *ms)));
}
}  // namespace

bool _Fumiro::FrameworkCarriesJoins() {
    return !IsFwUnavailable() && !IsSizerimUnavailable() && _PcIsSizerimModeNormal() && _PcIsBiblumAvailable() &&
           !_PcIsLcMonShutdownEnabled();
}

_Fumiro::JoinStep _Fumiro::AskJoin(nb::handle timeout_) {
    // A task never started has no end to wait for. A caller that has to cease in a coordinated
    // shut-down must not wait through it (the shut-down waits for that caller): while the
    // framework does not carry the join, it is refused for it as for a task never started.
    const bool bOwnWait = !IsKozofuDisconnected() && !_AbsKozofu::IsCallerCeasing();
    // Asked once before the wait. A join that could wait on its own is carried only when every
    // condition the refusals below test holds, and it has a driver, so none of them could refuse
    // it: only a join that cannot wait on its own (no driver, or a caller that has to cease) meets
    // them.
    const bool bCarried = !bOwnWait || FrameworkCarriesJoins();
    if (!bOwnWait) {
        auto noDriver = [this] { return RefusedWithoutDriver(E::UE_00014, _EGilado::eLogMsg_Fumiro_TID_007); };
        if (RefusedNow(_EGilado::eLogMsg_Fumiro_TID_021, _EGilado::eLogMsg_Fumiro_TID_022, noDriver))
            return JoinStep::eRefused;
        if (_PcIsLcMonShutdownEnabled())
            return gofeze::_LogWarning(Msg(Text(_EGilado::eLogMsg_Fumiro_TID_023, GetFormattedUTLabel()))),
                   JoinStep::eRefused;
    }

    std::shared_ptr<_Timeout> built;
    // The time-out the task manager bounds the join with: the one built here, handed over as it
    // is, or the caller's own, read from its object.
    _TimeoutArg arg;
    if (!IsNone(timeout_)) {
        std::optional<std::shared_ptr<_Timeout>> converted =
            JoinTimeout(timeout_, [this] { return GetFormattedUTLabel(); });
        if (!converted) return JoinStep::eRefused;
        built = std::move(*converted);
        if (built) arg.timeout = built;
        else arg = _TimeoutArg::FromPython(timeout_);
    }
    // Only a time-out the join built itself is released here.
    struct TimeoutRelease {
        std::shared_ptr<_Timeout>& t;
        ~TimeoutRelease() {
            if (t) t->CleanUp();
        }
    } releaseBuilt{built};
    // The caller's own time-out is held for the reading below; the one built here is read in place.
    const std::shared_ptr<_Timeout> given = built || IsNone(timeout_) ? nullptr : _InterfaceOf<_Timeout>(timeout_);
    const _Timeout* to = built ? built.get() : given.get();
    const std::optional<Clock::time_point> deadline = to != nullptr && to->isFiniteTimeout()
        ? std::optional<Clock::time_point>(Clock::now() + std::chrono::nanoseconds(to->toNSec().value_or(0)))
        : std::nullopt;
    auto awaitEnd = [&] { return AwaitDriverEnd(deadline) ? JoinStep::eJoined : JoinStep::eNotJoined; };

    if (!bCarried) return awaitEnd();
    const long long kbiBefore = pufum::_GetNumKBI();
    const bool joined =
        CarryOut(_EZatekID::eJoin, [&](_ITMgrImpl& tm_, const std::shared_ptr<_ZatekPreCheck>& pre_) {
            nb::object self;  // held through the wait
            return tm_._JoinUTask(RequestSelf(self), arg, pre_);
        });
    if (joined) return JoinStep::eJoined;
    // The framework began to shut down (a failed task's shut-down, say) while it carried the join,
    // and gave it up: the rest of the wait is the connection's own. A keyboard interrupt that
    // ended the wait ends the join.
    if (bOwnWait && !FrameworkCarriesJoins() && pufum::_GetNumKBI() == kbiBefore) return awaitEnd();
    return JoinStep::eNotJoined;
}

bool _Fumiro::AwaitDriverEnd(std::optional<Clock::time_point> deadline_) {
    std::shared_ptr<_UTConnData> rec = _record();
    std::shared_ptr<_Fetuvu> st;
    nb::object thrd = nb::none();
    if (rec) rec->DriverNow(st, thrd);
    std::shared_ptr<_Mekotu> cfg = Config();
    // A driver on its own host thread is joined (its thread's end ends the wait); one on an
    // adopted thread is waited for through its state record (every change of it ends the wait).
    const bool bJoinable = !(cfg && cfg->isSyncTask()) && _ZatekPreCheck::IsJoinableHostThread(HostThread(thrd));
    // A driver that was cleaned up has ended; so has one whose user task was detached.
    auto ended = [&] { return isInvalid() || IsUtDisconnected() || !st || !st->isValid() || st->isTerminated(); };
    try {
        // A framework task that joins has to cease in a shut-down begun meanwhile, or once it is
        // asked to stop or cancel: it answers from the state it finds, since the shut-down (and a
        // failure's stop of the other tasks) waits for that very caller (two tasks joining each
        // other would otherwise keep it waiting out its whole budget). It waits through the state
        // record, which the life cycle's change of mode and that request wake as well.
        const bool bMayCease = _AbsKozofu::RunningHere() != nullptr;
        // A stop or cancel request of that task wakes the wait too: it ceases as well.
        const _AbsKozofu::JoinWake wake(bMayCease ? st.get() : nullptr);
        for (;;) {
            // Read before the looks below: a change after them ends the wait.
            const std::uint32_t mark = st ? st->ChangeMark() : 0;
            const native::EventMark mode{&_LcModeChange(), _LcModeChange().Mark()};
            if (ended()) break;
            if (_AbsKozofu::IsCallerCeasing()) return false;
            std::optional<Clock::duration> left;
            if (deadline_) {
                left = *deadline_ - Clock::now();
                if (*left <= Clock::duration::zero()) return false;
            }
            if (bJoinable && !bMayCease) {
                _Marufe::JoinPyThread(HostThread(thrd), left ? std::optional<_Marufe::Seconds>(*left) : std::nullopt);
                // A driver whose thread has ended has ended, also when its state never said so: in
                // a forked child, which has none of the parent's threads, the state of a parent's
                // task stays as the fork found it.
                if (!Truth(thrd.attr("is_alive")())) break;
            } else {
                const auto ns = left ? std::chrono::duration_cast<std::chrono::nanoseconds>(*left)
                                     : std::chrono::nanoseconds(-1);
                if (st->AwaitChange(mark, ns, bMayCease ? &mode : nullptr) == native::Take::eInterrupted)
                    throw nb::python_error();
            }
        }
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_KeyboardInterrupt)) throw;
        nb::object msg = Text(_EGilado::eLogMsg_Kozofu_TID_002, GetFormattedUTLabel());
        pufum::_BookKBI(Text(_EGilado::eMisc_Shared_KeyboardInterrupt, LogPrefix(), msg));
        return ended();
    }
    return true;
}

bool _Fumiro::_JoinUTask(nb::handle timeout_) {
    // A connection cleaned up before the join has no task left to answer for.
    if (isInvalid()) return false;
    // The driver's end detaches the user task, and the driver's clean-up cleans this connection
    // up, at any moment: a join that finds the task detached has nothing left to wait for (as the
    // user task itself answers), and a join that one of its steps (the API mutex, the pre-check,
    // the task manager) could not carry through answers from that end state too.
    const JoinStep step = IsUtDisconnected() ? JoinStep::eNotJoined : AskJoin(timeout_);
    return step == JoinStep::eJoined || (step == JoinStep::eNotJoined && (isInvalid() || IsUtDisconnected()));
}

// =============================================================================================
// Connection: errors, messages and queue triggers
// =============================================================================================
bool _Fumiro::_ClearCurrentError() {
    if (isInvalid() || IsUtDisconnected() || IsFwUnavailable() || IsSizerimUnavailable()) return false;
    if (!_PcIsSizerimModeNormal() || !_PcIsBiblumAvailable()) return false;
    std::shared_ptr<_ITMgrImpl> tm = TMgrOf(_PcGetBiblum());
    nb::object uid = UtaskUID();
    nb::object warning = Text(_EGilado::eLogMsg_Fumiro_TID_029, uid);
    if (!tm || !tm->_IsCurTask(_TaskIDArg(uid))) return gofeze::_LogWarning(Msg(warning)), false;
    std::shared_ptr<_Nevlan> rec = tm->_GetTaskError(_TaskIDArg(uid));
    if (!rec) return gofeze::_LogWarning(Msg(warning)), false;
    std::shared_ptr<_Nisipi> badge = rec->nisipi();
    if (!badge || !badge->isDrivingXTask()) return false;
    if (IsNone(rec->currentErrorUniqueID())) return true;
    const bool res = rec->ClearError() && rec->isErrorFree();
    if (!res) Oec(E::VFE_00023);
    return res;
}

void _Fumiro::_SetTaskError(bool bFatal_, const gofeze::MsgArg& errMsg_, const gofeze::ErrCodeArg& errCode_) {
    if (isInvalid() || IsUtDisconnected() || IsFwUnavailable() || IsSizerimUnavailable()) return;
    if (!_PcIsSizerimModeNormal() || !_PcIsBiblumAvailable()) return;
    std::shared_ptr<_ITMgrImpl> tm = TMgrOf(_PcGetBiblum());
    nb::object uid = UtaskUID();
    if (!tm || !tm->_IsCurTask(_TaskIDArg(uid))) {
        gofeze::_LogWarning(
            Msg(Text(bFatal_ ? _EGilado::eLogMsg_Fumiro_TID_033 : _EGilado::eLogMsg_Fumiro_TID_032, uid)));
        return;
    }
    if (errCode_.isNone()) {
        if (bFatal_) fomaba::_XSetFatalError(errMsg_);
        else fomaba::_XSetError(errMsg_);
    } else {
        if (bFatal_) fomaba::_XSetFatalErrorEC(errMsg_, errCode_);
        else fomaba::_XSetErrorEC(errMsg_, errCode_);
    }
}

bool _Fumiro::_SendXMsg(nb::handle xmsg_) { return SendXMsg(xmsg_, nullptr); }

std::optional<X> _Fumiro::_xStateNow() const {
    if (isInvalid() || IsKozofuDisconnected()) return std::nullopt;
    const _UTConnData* rec = FieldNow<_UTConnData>(xd_);  // kept alive by `__xd` while read
    return rec != nullptr ? rec->utaskXState() : std::nullopt;
}

_IXMsgSender* _Fumiro::SendOperator(nb::handle xmsg_, const _XMsgEnvelope* env_, _PyHeld<_AOObject>::Pin& op_,
                                    bool bReport_) {
    // A send reads the mirror link, the record and its fields as they stand, without the data
    // mutex: each is written in one step with the GIL held (under the mutex), so a send sees a
    // state from before or after a change, as it would have seen it before or after the mutex.
    // Nothing here waits for a connection that changes state on another thread.
    if (isInvalid() || IsNone(utm_) || !_PcIsSizerimModeNormal()) return nullptr;
    // The label is formatted only for the log line: a send is a hot path.
    if (IsKozofuDisconnected()) {
        if (bReport_)
            gofeze::_LogErrorEC(E::UE_00178, Msg(Text(_EGilado::eLogMsg_Fumiro_TID_030, GetFormattedUTLabel())));
        return nullptr;
    }
    std::optional<E> fault;
    // The record is read in place, kept alive by its Python object held here (as a shared owner
    // of it would hold that object), without a new owner made for it at every send.
    const nb::object recordFace = xd_;
    const _UTConnData* rec = FieldNow<_UTConnData>(recordFace);
    std::optional<X> x = rec ? rec->utaskXState() : std::nullopt;
    if (!rec) {
        fault = E::VFE_00024;
    } else if (!x || XS::isUtAborting(*x)) {
        return nullptr;
    } else if (!rec->isMsgXTask()) {
        // A message of a request is never internal (its envelope says so).
        _IDezezad* msg = env_ != nullptr ? nullptr : _IDezezad::FromPython(xmsg_);
        if (msg != nullptr && msg->isInternalMsg().value_or(false)) fault = E::VFE_00942;
        else if (pufum::_IsSenderExternalQueueSupportMandatory()) fault = E::VFE_00943;
    }
    if (fault) {
        if (bReport_) Oec(*fault);
        return nullptr;
    }
    op_ = rec->_msgOperatorPin();
    return op_ ? rec->_msgSender() : nullptr;
}

bool _Fumiro::SendXMsg(nb::handle xmsg_, const _XMsgEnvelope* env_) {
    _PyHeld<_AOObject>::Pin op;
    _IXMsgSender* sender = SendOperator(xmsg_, env_, op, true);
    // Dispatching runs in this thread and may call back.
    if (sender == nullptr) return false;
    return env_ != nullptr ? sender->_SendXMsgEnvelope(*env_) : sender->_SendXMessage(xmsg_);
}

bool _Fumiro::_WouldHandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, const _XMsgEnvelope& env_) {
    std::shared_ptr<_IUTAgent> agent = _utAgent();
    if (!agent || !agent->isAttachedToFW() || !driver_ || !driver_->_isTaskRunning()) return false;
    _PyHeld<_AOObject>::Pin op;
    _IXMsgSender* sender = SendOperator(nb::handle(env_.msg), &env_, op, false);
    return sender != nullptr && sender->_WouldSendXMsg(env_);
}

template <typename Send>
std::optional<bool> _Fumiro::HandOver(const std::shared_ptr<_IKozofu>& driver_, Send send_) {
    if (!driver_ || !driver_->_isTaskRunning()) return std::nullopt;
    if (send_()) return true;
    if (!_Lokop::_APIsLcErrorFree() || pufum::ShutdownBegun()) return std::nullopt;
    return false;
}

std::optional<bool> _Fumiro::_HandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, const _XMsgEnvelope& env_) {
    // Detached from the framework since the request found it: as the user task answers (the
    // agent, held by its face here, is asked before anything else runs).
    nb::object face = _utAgentFace();
    _IUTAgent* agent = AgentNow(face);
    if (agent == nullptr || !agent->isAttachedToFW()) return std::nullopt;
    return HandOver(driver_, [&] { return SendXMsg(nb::handle(env_.msg), &env_); });
}

std::optional<bool> _Fumiro::_HandOverXMsg(const std::shared_ptr<_IKozofu>& driver_, nb::handle xmsg_) {
    return HandOver(driver_, [&] { return SendXMsg(xmsg_, nullptr); });
}

long long _Fumiro::_TriggerQueueProcessing(bool bExtQueue_) {
    if (isInvalid() || IsUtDisconnected() || !_PcIsSizerimModeNormal()) return -1;
    if (IsKozofuDisconnected())
        return gofeze::_XLogWarning(Msg(Text(_EGilado::eLogMsg_Fumiro_TID_031, GetFormattedUTLabel()))), -1;
    _PyHeld<_AOObject>::Pin op;
    std::optional<E> fault;  // reported once the data mutex is given back (see _UpdateUTD)
    {
        _MutexHold hold(md_);
        if (!hold.held() || isInvalid()) return -1;
        std::shared_ptr<_UTConnData> rec = _record();
        if (!rec) {
            fault = E::VFE_00024;
        } else if (!rec->isMsgXTask()) {
            fault = E::VFE_00027;
        } else {
            std::optional<X> x = rec->utaskXState();
            if (!x || !(XS::isUtRunning(*x) || XS::isUtStopping(*x))) return -1;
            op = rec->_msgOperatorPin();
        }
    }
    if (fault) return Oec(*fault), -1;
    auto* rbl = dynamic_cast<_AbsRunnable*>(op.get());
    return rbl != nullptr ? rbl->_messaging()._TriggerQueueProc(bExtQueue_) : -1;
}

}  // namespace tarvikrte
