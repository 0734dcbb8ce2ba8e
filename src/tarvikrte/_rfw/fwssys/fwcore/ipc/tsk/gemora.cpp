#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"

#include <array>
#include <string>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using VS = _EValidationStatus;
using K = _KozofuProfile::Key;

namespace {

constexpr std::size_t kKeys = static_cast<std::size_t>(K::count_);

// Checks the keys of this class against each other and against the base's keys.
void CheckKeys(const std::array<std::string, kKeys>& keys_) {
    using CK = _AbsFwProfile::_ECommonKey;
    std::vector<std::string> all(keys_.begin(), keys_.end());
    for (std::size_t i = 0; i < static_cast<std::size_t>(CK::count_); ++i)
        all.push_back(_AbsFwProfile::_KeyText(static_cast<CK>(i)));
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            if (all[i] == all[j]) throw std::runtime_error("gemora: two profile attribute keys share one text");
}

// The keys of this class, in the order of Key, decrypted at the first read of any of them.
const _TextsAtFirstUse<kKeys>& Keys() {
    static const _TextsAtFirstUse<kKeys> keys(
        {_EGilado::eFwTP_AN_ATTR_KEY_TIMER, _EGilado::eFwTP_AN_ATTR_KEY_RUNNABLE, _EGilado::eFwTP_AN_ATTR_KEY_EXT_QUEUE,
         _EGilado::eFwTP_AN_ATTR_KEY_INT_QUEUE, _EGilado::eFwTP_AN_ATTR_KEY_TIMER_PROFILE,
         _EGilado::eFwTP_AN_ATTR_KEY_RESOURCES_MASK, _EGilado::eFwTP_AN_ATTR_KEY_EXTERNAL_QUEUE_SIZE,
         _EGilado::eFwTP_AN_ATTR_KEY_DELAYED_START_TIME_SPAN, _EGilado::eFwTP_AN_ATTR_KEY_ON_SIZE_BLOCKING_XQUEUE,
         _EGilado::eFwTP_AN_ATTR_KEY_TIMER_RESOURCE},
        &CheckKeys);
    return keys;
}

// A built-in type as the type checks take it.
nb::type_object PyType(PyTypeObject* t_) { return nb::borrow<nb::type_object>(reinterpret_cast<PyObject*>(t_)); }

// A runnable: the interface, or the type check's bad-use report.

bool IsXTaskRunnable(_AbsRunnable& rbl_) {
    std::optional<_ERblType> t = rbl_._rblType();
    return t && isXTaskRunnable(*t);
}

// The task configuration of a user-task runnable's user task (empty without one), pinned for the
// setter's use.
_UsePin<_ITaskConfig> ConfigOf(_AbsRunnable& rbl_) { return rbl_._utAgentTaskConfigPin(); }

// The task profile that a row of the handler table is applied to (the table is this class's).
_KozofuProfile& Of(_AbsTaskProfile& p_) { return static_cast<_KozofuProfile&>(p_); }


}  // namespace

_RunnableArg _RunnableArg::FromPython(nb::handle v_) {
    _RunnableArg a;
    a.rbl = _InterfaceRefOf<_AbsRunnable>(v_);
    if (!a.rbl) a.typeName = _Geziner::_TypeName(native::OrNone(v_));
    return a;
}

_AbsRunnable* _RunnableArg::Checked() const {
    if (rbl) return rbl.get();
    gofeze::_LogBadUseEC(EC::FE_00103, gofeze::MsgArg(FormatText(_EGilado::eLogMsg_Util_TID_003, native::Str(typeName),
                                                                 nb::str("_AbsRunnable"))));
    return nullptr;
}

_TaskResArg _TaskResArg::FromPython(nb::handle v_) {
    _TaskResArg a;
    if (IsNone(v_)) return a;
    if (!native::IsInstanceOf(v_, native::EnumClass<_ETaskResFlag>())) {
        a.typeName = _Geziner::_TypeName(v_);
        return a;
    }
    int overflow = 0;  // bits beyond 64 select nothing either
    const long long m = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
    if (m == -1 && PyErr_Occurred()) throw nb::python_error();
    a.mask = static_cast<_ETaskResFlag>(m);
    return a;
}

bool _TaskResArg::Check() const {
    if (typeName.empty()) return true;
    _Geziner::_ReportNotInstance(typeName, native::EnumClass<_ETaskResFlag>());
    return false;
}

// ---------------------------------------------------------------------------------------------
// Keys, timer classes, construction
// ---------------------------------------------------------------------------------------------

void _KozofuProfile::_LoadAttrKeys() { Keys().Take(); }

nb::str _KozofuProfile::KeyOf(Key k_) { return nb::borrow<nb::str>(KeyHandle(k_)); }

nb::handle _KozofuProfile::KeyHandle(Key k_) {
    static PyObject* objs[kKeys] = {};  // the texts _KeyObj keeps; read and written with the GIL
    PyObject*& o = objs[static_cast<std::size_t>(k_)];
    if (o == nullptr) o = _KeyObj(KeyText(k_)).ptr();
    return o;
}

const std::string& _KozofuProfile::KeyText(Key k_) { return Keys()[static_cast<std::size_t>(k_)]; }

native::Seam<_KozofuProfile::TimerTypes>& _KozofuProfile::_TimerTypesSeam() {
    static auto* s = new native::Seam<TimerTypes>();  // never destroyed: it holds Python classes
    return *s;
}

nb::type_object _KozofuProfile::_Nelamu() {
    TimerTypes t = _TimerTypesSeam().Get();
    return t ? t.timer : PyType(&PyBaseObject_Type);
}

nb::type_object _KozofuProfile::_NelamuProfile() {
    TimerTypes t = _TimerTypesSeam().Get();
    return t ? t.timerProfile : PyType(&PyBaseObject_Type);
}

_KozofuProfile* _KozofuProfile::FromPython(nb::handle obj_) { return native::NativeOf<_KozofuProfile>(obj_); }

_KozofuProfilePtr _KozofuProfile::CreateInstance(const Args& args_) { return NewProfile<_KozofuProfile>(args_); }

_KozofuProfilePtr _KozofuProfile::CreateDrivingInstance(nb::handle rbl_, _AbsRunnable& r_, _ETaskRightFlag mask_) {
    std::shared_ptr<_KozofuProfile> p = _InterfaceOf<_KozofuProfile>(_NewInstance<_KozofuProfile>());
    p->ConstructDriving(rbl_, r_, mask_);
    return p;
}

const std::vector<_AbsTaskProfile::HandlerRow>& _KozofuProfile::Rows() {
    using R = HandlerRow;
    using C = const HandlerCall&;
    constexpr R::KeyFn kRunnable = [] () -> const std::string& { return KeyText(K::eRunnable); };
    // The runnable's row first: validation applies the rows in this order.
    static const auto* rows = new std::vector<R>{  // never destroyed: the handlers keep its rows
        {kRunnable, "SetRunnable",
         {&KeyTaskName, &KeyTaskRights, [] () -> const std::string& { return KeyText(K::eDelayedStart); }},
         [](_AbsTaskProfile& p, C c) {
             return Of(p).SetRunnable(c.Get<_RunnableArg>(0), c.Get<_TaskNameArg>(1), c.Get<_TaskRightsArg>(2),
                                      c.Get<_IntArg>(3));
         }},
        {&KeyEnclosedPyThread, "SetEnclosedPyThread", {kRunnable, &KeyTaskName, &KeyTaskRights, &KeyAutoStart},
         [](_AbsTaskProfile& p, C c) {
             return Of(p).SetEnclosedPyThread(c.Thread(0), c.Get<_RunnableArg>(1), c.Get<_TaskNameArg>(2),
                                              c.Get<_TaskRightsArg>(3), c.Get<_FlagArg>(4));
         }},
        {[] () -> const std::string& { return KeyText(K::eResourcesMask); }, "SetResources",
         {[] () -> const std::string& { return KeyText(K::eTimerResource); }},
         [](_AbsTaskProfile& p, C c) { return Of(p).SetResources(c.Get<_TaskResArg>(0)); }},
        {&KeyArgs, "SetArgs", {}, [](_AbsTaskProfile& p, C c) { return p.SetArgs(c.Get<_StartArgsArg>(0)); }},
        {&KeyKwargs, "SetKwargs", {}, [](_AbsTaskProfile& p, C c) { return p.SetKwargs(c.Get<_StartArgsArg>(0)); }},
    };
    return *rows;
}

bool _KozofuProfile::HandlerList() { return RegisteredHandlers<_KozofuProfile>(Rows()); }

const _AbsTaskProfile::ArgsCodes& _KozofuProfile::_ArgsCodes(bool bList_) const {
    static const ArgsCodes list{EC::FE_00303, EC::FE_00304, EC::FE_00305}, dict{EC::FE_00306, EC::FE_00307, EC::FE_00308};
    return bList_ ? list : dict;
}

bool _KozofuProfile::CheckConstructorAttrs(nb::dict& local_) {
    const bool bOnSize = !IsNone(GetOrNone(local_, KeyOf(K::eOnSizeBlockingXQueue)));
    const bool bRunnable = !IsNone(GetOrNone(local_, KeyOf(K::eRunnable)));
    const _TaskRightsArg rights = _TaskRightsArg::FromPython(GetOrNone(local_, _ATTR_KEY_TASK_RIGHTS()));
    const _TaskResArg rmask = _TaskResArg::FromPython(GetOrNone(local_, KeyOf(K::eResourcesMask)));
    auto refuse = [](EC code_) {
        Report(code_);
        return false;
    };
    if (!bRunnable) return refuse(EC::FE_00290);
    const _RunnableArg rbl = _RunnableArg::FromPython(GetOrNone(local_, KeyOf(K::eRunnable)));
    _AbsRunnable* r = rbl.Checked();
    if (!r) return false;  // a value that is no runnable can only come with the attribute dictionary
    if (!r->_rblType()) return refuse(EC::FE_00291);
    // The type test's report for a value of another kind, then the mask's own test.
    if (!rights.isNone() && !rights.Checked()) return refuse(EC::FE_00292);
    if (!rmask.typeName.empty()) return refuse(EC::FE_00293);
    const bool bXTask = IsXTaskRunnable(*r);
    // Only a mask or flag given is refused for a runnable of a user task: the agent is asked then.
    if ((!rmask.isNone() || bOnSize) && bXTask && r->_utAgent())
        return refuse(!rmask.isNone() ? EC::FE_00294 : EC::FE_00295);
    if (!bOnSize && !bXTask) local_[KeyOf(K::eOnSizeBlockingXQueue)] = nb::bool_(true);  // no handler reads it
    return true;
}

void _KozofuProfile::_Construct(const Args& a_) {
    nb::dict local;
    bool ok = HandlerList();
    auto put = [&](const std::string& key, nb::handle value) {
        if (!IsNone(value)) local[_KeyObj(key)] = value;
    };
    if (ok) {
        put(KeyText(K::eRunnable), a_.rbl_);
        put(KeyTaskName(), a_.taskName_);
        put(KeyText(K::eResourcesMask), a_.rmask_);
        put(KeyText(K::eDelayedStart), a_.delayedStartMS_);
        put(KeyEnclosedPyThread(), a_.enclHThrd_);
        put(KeyAutoStart(), a_.bASEnclHThrd_);
        put(KeyArgs(), a_.args_);
        put(KeyKwargs(), a_.kwargs_);
    }
    if (ok) ok = MergeAttrs(local, a_.tpAttrs_, EC::FE_00289);
    if (ok) ok = CheckConstructorAttrs(local);
    if (ok) {
        // A size of the external queue given here reaches the queue set-up of the driving setter
        // (which tests it); validation itself applies handler keys only.
        if (const _IntArg size = _IntArg::FromPython(GetOrNone(local, KeyOf(K::eExtQueueSize))); !size.isNone())
            ctorXQSize_ = size;
        try {
            _ConstructProfile(_EProfileType::eTask, local);
        } catch (...) {
            ctorXQSize_.reset();
            throw;
        }
        ctorXQSize_.reset();
    } else {
        _ConstructProfile(_EProfileType::eTask, nb::none());
        SetStatus(VS::eInvalid);
    }
    local.clear();
}

void _KozofuProfile::ConstructDriving(nb::handle rbl_, _AbsRunnable& r_, _ETaskRightFlag mask_) {
    if (!HasOwnHandlers<_KozofuProfile>(Rows())) {
        // No list yet (this construction registers it), or another one: the construction reads
        // the attributes through the list, as for any caller.
        nb::dict attrs;
        attrs[_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(mask_);
        Args a;
        a.rbl_ = rbl_;
        a.tpAttrs_ = attrs;
        _Construct(a);
        return;
    }
    // What _Construct does with these two attributes: the constructor's checks pass (a runnable
    // of the runtime's, a member of the rights), no timer is named, and of the list's rows only
    // the runnable's has its key among them, with the rights as a companion. The new profile is
    // this class's own (no subclass) and has no attributes of its own, so its row's handler finds
    // no override and runs the row's setter: it is called here with the two values as they are,
    // raising what the handler's call would raise. The runnable is the one the caller found in
    // `rbl_` (a ready instance of the runnable's class: the one any look-up of it finds), held by
    // it for the argument's life.
    if (!_BeginProfile(native::ToPy(_EProfileType::eTask))) return;
    try {
        _RunnableArg rbl;
        rbl.rbl = _InterfaceRef<_AbsRunnable>(nb::borrow(rbl_), &r_);
        SetRunnable(rbl, {}, _TaskRightsArg::Of(mask_), {});
    } catch (...) {
        RethrowAsHandlerError();
    }
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

bool _KozofuProfile::isExternalQueueOnSizeBlocking() {
    return !IsNone(externalQueue()) && AttrOf(K::eOnSizeBlockingXQueue).equal(nb::bool_(true));
}

std::shared_ptr<_AbsRunnable> _KozofuProfile::runnable() { return _InterfaceOf<_AbsRunnable>(AttrOf(K::eRunnable)); }

nb::object _KozofuProfile::delayedStartTimeSpanMS() {
    nb::object v = AttrOf(K::eDelayedStart);
    return IsNone(v) ? nb::int_(0) : v;
}

nb::object _KozofuProfile::timerProfile() {
    nb::object t = timerResource();
    if (IsNone(t)) return nb::none();
    TimerTypes types = _TimerTypesSeam().Get();
    return types.profileOf ? types.profileOf(t) : nb::none();
}

bool _KozofuProfile::_isDrivingXTaskTaskProfile() {
    // The attribute's value holds the runnable for the test: no shared hold is made for it.
    nb::object held = AttrOf(K::eRunnable);
    _AbsRunnable* r = _InterfaceNow<_AbsRunnable>(held);
    return r != nullptr && IsXTaskRunnable(*r);
}

// ---------------------------------------------------------------------------------------------
// Runnable check and resource set-up
// ---------------------------------------------------------------------------------------------

bool _KozofuProfile::_ValidateRunnable(const _RunnableArg& rbl_, const _IntArg& delayedStartMS_, const HostThread& enclHThrd_) {
    ConfigPtr cfg;
    return ValidateRunnable(rbl_, delayedStartMS_, enclHThrd_, cfg);
}

bool _KozofuProfile::ValidateRunnable(const _RunnableArg& rbl_, const _IntArg& delayedStartMS_, const HostThread& enclHThrd_,
                                      ConfigPtr& cfg_) {
    if (!DrivingGate(EC::FE_00309, EC::FE_00310, EC::FE_00311)) return false;
    _AbsRunnable* r = rbl_.Checked();
    bool ok = r != nullptr;
    if (ok && !enclHThrd_.isNone()) ok = _Geziner::_IsInstance(enclHThrd_.py(), native::ThreadClass(), true);
    if (ok && !delayedStartMS_.isNone()) ok = delayedStartMS_.CheckInt();
    if (!ok) return false;
    if (!r->_rblType()) {
        Report(EC::FE_00312);
        return false;
    }
    if (!IsXTaskRunnable(*r)) return true;
    // A user-task runnable without user task cannot be driven: the sync rule cannot hold.
    cfg_ = ConfigOf(*r);
    if (!cfg_ || cfg_->isSyncTask() == enclHThrd_.isNone()) {
        Report(EC::FE_00313);
        return false;
    }
    if (!delayedStartMS_.isNone()) {
        Report(EC::FE_00314);
        return false;
    }
    return true;
}

bool _KozofuProfile::_SetResources(const _RunnableArg& rbl_, const _TaskResArg& rmask_) {
    return SetResourcesWith(rbl_, rmask_, nullptr);
}

bool _KozofuProfile::SetResourcesWith(const _RunnableArg& rbl_, const _TaskResArg& rmask_, const ConfigPtr* cfg_) {
    if (isFrozen()) {
        Report(EC::FE_00315);
        return false;
    }
    if (!isValid() && Status() != VS::eNone) {
        Report(EC::FE_00316);
        return false;
    }
    _AbsRunnable* r = rbl_.Checked();
    if (!r || !rmask_.Check()) {
        SetStatus(VS::eInvalid);
        return false;
    }
    bool res = true;
    nb::dict attrs = Attrs();
    if (r->_isProvidingInternalQueue() && IsNone(internalQueue())) {
        nb::object q = _Garebig::CreateInstance();
        res = !IsNone(q);
        if (res) attrs[KeyOf(K::eIntQueue)] = q;
    }
    if (res && r->_isProvidingExternalQueue()) {
        const bool bXTask = IsXTaskRunnable(*r);
        _IntArg size = ctorXQSize_ ? *ctorXQSize_ : _IntArg::FromPython(_GetProfileAttr(KeyOf(K::eExtQueueSize), true));
        if (!size.isNone() && !size.CheckMin(0)) {
            SetStatus(VS::eInvalid);
            return false;
        }
        if (size.isNone() && bXTask) {
            size.bNone = false;
            size.value = _Garebig::FINITE_QUEUE_DEFAULT_SIZE;
        }
        const bool bAuto = r->_isProvidingAutoManagedExternalQueue() && r->_isProvidingRunExecutable();
        const bool derived = !bAuto;
        // The blocking a user task's configuration asks for, or the one given with the attributes
        // (compared as the host compares values: 1 asks what True asks).
        bool bDiffers = false;
        if (bXTask) {
            ConfigPtr own;
            const ConfigPtr& cfg = cfg_ != nullptr ? *cfg_ : (own = ConfigOf(*r));
            bDiffers = cfg && cfg->isExternalQueueBlocking() != derived;
        } else {
            const nb::str key = KeyOf(K::eOnSizeBlockingXQueue);
            bDiffers = !IsNone(_GetProfileAttr(key, true)) && !_GetProfileAttr(key, true).equal(nb::bool_(derived));
        }
        if (bDiffers) {
            SetStatus(VS::eInvalid);
            Report(EC::FE_00324);
            return false;
        }
        if (IsNone(externalQueue())) {
            nb::object q = bAuto ? _Garebig::CreateInstance(size.Face()) : _Garebig::CreateInstanceBlockingOnSize(size.Face());
            res = !IsNone(q);
            if (res) {
                attrs[KeyOf(K::eExtQueue)] = q;
                attrs[KeyOf(K::eOnSizeBlockingXQueue)] = nb::bool_(derived);
                if (!size.isNone()) attrs[KeyOf(K::eExtQueueSize)] = size.Face();
            }
        }
    }
    if (!res) SetStatus(VS::eInvalid);
    return res;
}

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

bool _KozofuProfile::DrivingSteps(const _RunnableArg& rbl_, _AbsRunnable& r_, const ConfigPtr& cfg_, const _TaskNameArg& taskName_,
                                  const _TaskRightsArg& trMask_, EC maskCode_, std::optional<std::string>& name_,
                                  std::optional<_ETaskRightFlag>& mask_) {
    bool ok = true;
    if (r_._isProvidingInternalQueue() || r_._isProvidingExternalQueue()) ok = SetResourcesWith(rbl_, {}, &cfg_);
    if (ok && !taskName_.isNone()) ok = NameRule(taskName_, name_);
    if (!ok) return false;
    mask_ = RightsRule(trMask_, IsXTaskRunnable(r_), false, maskCode_);
    return mask_.has_value();
}

bool _KozofuProfile::SetRunnable(const _RunnableArg& rbl_, const _TaskNameArg& taskName_, const _TaskRightsArg& trMask_,
                                 const _IntArg& delayedStartMS_) {
    ConfigPtr cfg;
    if (!ValidateRunnable(rbl_, delayedStartMS_, HostThread(), cfg)) {
        SetStatus(VS::eInvalid);
        return false;
    }
    _AbsRunnable* r = rbl_.rbl.get();
    std::optional<std::string> name;
    std::optional<_ETaskRightFlag> mask;
    bool ok = DrivingSteps(rbl_, *r, cfg, taskName_, trMask_, EC::FE_00300, name, mask);
    if (ok && !delayedStartMS_.isNone()) ok = delayedStartMS_.CheckMin(1);
    if (!ok) {
        SetStatus(VS::eInvalid);
        return false;
    }
    nb::dict attrs = Attrs();
    attrs[KeyOf(K::eRunnable)] = _PyFaceOf(r);
    if (name) attrs[KeyHandleOf(_ECommonKey::eTaskName)] = HostTextOf(*name);
    if (!delayedStartMS_.isNone()) attrs[KeyOf(K::eDelayedStart)] = delayedStartMS_.Face();
    attrs[KeyHandleOf(_ECommonKey::eTaskRights)] = native::ToPy(*mask);
    SetStatus(VS::eValid);
    r->_RblSetTaskProfile(SharedSelf());
    return isValid();
}

std::shared_ptr<_AbsFwProfile> _KozofuProfile::SharedSelf() {
    if (std::shared_ptr<_AOObject> owner = weak_from_this().lock()) return std::shared_ptr<_AbsFwProfile>(std::move(owner), this);
    return _InterfaceOf<_AbsFwProfile>(_PySelf());
}

bool _KozofuProfile::SetEnclosedPyThread(const HostThread& enclHThrd_, const _RunnableArg& rbl_, const _TaskNameArg& taskName_,
                                         const _TaskRightsArg& trMask_, const _FlagArg& bASEnclHThrd_) {
    // Without a thread the check refuses through the thread's type test: this setter adopts one.
    if (enclHThrd_.isNone()) {
        _Geziner::_IsInstance(nb::none(), native::ThreadClass(), true);
        return false;
    }
    ConfigPtr cfg;
    if (!ValidateRunnable(rbl_, {}, enclHThrd_, cfg)) return false;
    _AbsRunnable* r = rbl_.rbl.get();
    std::optional<std::string> name;
    bool flag = false;
    std::optional<_ETaskRightFlag> mask;
    bool ok = DrivingSteps(rbl_, *r, cfg, taskName_, trMask_, EC::FE_00301, name, mask);
    if (ok && !bASEnclHThrd_.isNone()) {
        std::optional<bool> given = bASEnclHThrd_.Checked();
        ok = given.has_value();
        flag = given.value_or(false);
    }
    if (!ok) {
        SetStatus(VS::eInvalid);
        return false;
    }
    nb::dict attrs = Attrs();
    attrs[KeyOf(K::eRunnable)] = _PyFaceOf(r);
    attrs[_ATTR_KEY_ENCLOSED_PYTHREAD()] = enclHThrd_.py();
    attrs[_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD()] = nb::bool_(flag);
    attrs[_ATTR_KEY_TASK_RIGHTS()] = native::ToPy(*mask);
    // Without a name given the task takes the host's name of the thread, as the host has it.
    attrs[_ATTR_KEY_TASK_NAME()] = taskName_.isNone() ? enclHThrd_.name() : HostTextOf(*name);
    SetStatus(VS::eValid);
    r->_RblSetTaskProfile(SharedSelf());
    return isValid();
}

bool _KozofuProfile::SetResources(const _TaskResArg& rmask_) {
    _RunnableArg rbl;
    rbl.rbl = _InterfaceRefOf<_AbsRunnable>(AttrOf(K::eRunnable));
    if (!rbl.rbl) {
        Report(EC::FE_00302);
        return false;
    }
    return _SetResources(rbl, rmask_);
}


// ---------------------------------------------------------------------------------------------
// Validation, freezing, clean-up
// ---------------------------------------------------------------------------------------------

void _KozofuProfile::_Validate(nb::handle dictAttrs_) {
    nb::object handlers = _GetProfileHandlersList();
    if (IsNone(handlers)) {
        Report(EC::FE_00325);
        return;
    }
    if (Status() != VS::eNone) {
        Report(EC::FE_00709);
        return;
    }
    if (IsNone(dictAttrs_) || !native::Truth(dictAttrs_)) return;
    if (!_CheckMutuallyExclusiveKeys(dictAttrs_, {KeyHandle(K::eTimer), KeyHandle(K::eTimerProfile)})) return;
    _ApplyProfileHandlers(handlers, dictAttrs_, KeyOf(K::eRunnable));
}

bool _KozofuProfile::Freeze(std::optional<long long> tskID_, const std::optional<std::string>& tskName_) {
    if (!FreezeGate(EC::FE_00296, EC::FE_00297)) return false;
    if (_InterfaceNow<_AbsRunnable>(AttrOf(K::eRunnable)) == nullptr) {
        Report(EC::FE_00298);
        return false;
    }
    nb::dict attrs = Attrs();
    const nb::str kName = nb::borrow<nb::str>(KeyHandleOf(_ECommonKey::eTaskName));
    if (Contains(attrs, kName))
        tomvar::_LogWarning(native::Utf8Of(FormatText(_EGilado::eLogMsg_TaskProfile_TID_011, attrs[kName])));
    if (!tskName_) {
        Report(EC::FE_00299);
        SetStatus(VS::eInvalid);
        return false;
    }
    return FreezeWith(tskID_, tskName_, EC::FE_00708);
}

void _KozofuProfile::_CleanUp() {
    ClearStartArgs();
    for (K k : {K::eIntQueue, K::eExtQueue}) {
        const nb::handle key = KeyHandle(k);  // kept for the life of the process
        nb::object q = _GetProfileAttr(key, true);
        if (IsNone(q)) continue;
        _NoneAttrBeforeCleanUp(key);
        if (_Garebig* g = _Garebig::FromPython(q)) g->CleanUp();
    }
    _AbsFwProfile::_CleanUp();
}

}  // namespace tarvikrte
