#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {
nb::object Flag(bool b_) { return nb::bool_(b_); }
nb::object Empty() { return native::Str(_CommonDefines::_STR_EMPTY); }
}  // namespace

// =============================================================================================
// _FwSSysConfigBase
// =============================================================================================

_FwSSysConfigBase::_FwSSysConfigBase(nb::handle ppass_, nb::handle eSSysID_, nb::handle suPolicy_,
                                     nb::handle startupCfg_)
    : _ProtHooks(ppass_), sp_(nb::none()), sc_(nb::none()), sid_(nb::none()) {
    // In this order, up to the first that fails; an object that is no policy or configuration
    // counts as one that is not valid.
    bool bAccepted = native::MemberOf<_ESubSysID>(eSSysID_).has_value();
    if (bAccepted) {
        std::shared_ptr<_ISatuvop> policy = _InterfaceOf<_ISatuvop>(suPolicy_);
        bAccepted = policy && policy->isValid();
    }
    if (bAccepted) {
        std::shared_ptr<_IMapip> cfg = _InterfaceOf<_IMapip>(startupCfg_);
        bAccepted = cfg && cfg->_isValid();
    }
    if (!bAccepted) {
        CleanUpByOwnerRequest(ppass_);
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00056);
        return;
    }
    sc_ = nb::borrow(startupCfg_);
    sp_ = nb::borrow(suPolicy_);
    sid_ = nb::borrow(eSSysID_);
}

_FwSSysConfigBase::~_FwSSysConfigBase() { _ReleasePyRefs({&sp_, &sc_, &sid_}); }

std::shared_ptr<_ISatuvop> _FwSSysConfigBase::satuvop() const { return _InterfaceOf<_ISatuvop>(sp_); }

std::shared_ptr<_IMapip> _FwSSysConfigBase::mapip() const { return _InterfaceOf<_IMapip>(sc_); }

void _FwSSysConfigBase::_CleanUpByOwnerRequest() {
    sc_ = nb::none();
    sp_ = nb::none();
    sid_ = nb::none();
}

int _FwSSysConfigBase::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names them
    if (int r = _ProtState::_GcTraverse(visit, arg); r != 0) return r;
    Py_VISIT(sp_.ptr());
    Py_VISIT(sc_.ptr());
    Py_VISIT(sid_.ptr());
    return 0;
}

void _FwSSysConfigBase::_GcClear() {
    _ProtState::_GcClear();
    for (nb::object* f : {&sp_, &sc_, &sid_}) native::GcDrop(*f);
}

nb::object _FwSSysConfigBase::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    nb::object name = native::Str(_ClassName());
    if (nb::object face = _PyFace(); face.is_valid()) name = face.type().attr("__name__");
    return FormatText(_EGilado::eMisc_Shared_FmtStr_006, name);
}

// =============================================================================================
// _LogHeaderFormat
// =============================================================================================

_LogHeaderFormat::_LogHeaderFormat(nb::handle ppass_, bool bFW_, bool bRelMode_) : _ProtHooks(ppass_) {
    // The items of a framework line's source and execution show outside release mode only.
    const bool bDetails = bFW_ && !bRelMode_;
    cs_ = Flag(true);
    ri_ = Flag(true);
    tn_ = Flag(true);
    ts_ = Flag(true);
    tid_ = Flag(false);
    uid_ = Flag(!bRelMode_);
    ei_ = Flag(bDetails);
    fn_ = Flag(bDetails);
    no_ = Flag(bDetails);
    fcn_ = Flag(bDetails);
    xph_ = Flag(bDetails);
    xrn_ = Flag(bDetails);
}

_LogHeaderFormat::~_LogHeaderFormat() {
    _ReleasePyRefs({&uid_, &ts_, &tn_, &tid_, &fcn_, &fn_, &no_, &cs_, &ri_, &xrn_, &ei_, &xph_});
}

nb::object _LogHeaderFormat::CreateLogHeaderFormat(nb::handle ppass_, bool bFW_, bool bRelMode_) {
    nb::object fmt = _NewInstance<_LogHeaderFormat>(ppass_, bFW_, bRelMode_);
    return nb::inst_ptr<_LogHeaderFormat>(fmt)->_isValid() ? fmt : nb::none();
}

nb::object _LogHeaderFormat::Switch(_ESwitch s_) const {
    const nb::object* f = nullptr;
    switch (s_) {
        case _ESwitch::uid: f = &uid_; break;
        case _ESwitch::ts: f = &ts_; break;
        case _ESwitch::tn: f = &tn_; break;
        case _ESwitch::tid: f = &tid_; break;
        case _ESwitch::fcn: f = &fcn_; break;
        case _ESwitch::fn: f = &fn_; break;
        case _ESwitch::no: f = &no_; break;
        case _ESwitch::cs: f = &cs_; break;
        case _ESwitch::ri: f = &ri_; break;
        case _ESwitch::xrn: f = &xrn_; break;
        case _ESwitch::ei: f = &ei_; break;
        case _ESwitch::xph: f = &xph_; break;
    }
    return native::OrNone(*f);
}

void _LogHeaderFormat::_Update(const Update& u_) {
    nb::handle rbyinfo = u_.rbyinfo_;
    if (IsNone(rbyinfo) && !IsNone(u_.callstack_)) rbyinfo = u_.callstack_;
    auto store = [](nb::object& field_, nb::handle v_) {
        if (!IsNone(v_)) field_ = nb::borrow(v_);
    };
    store(uid_, u_.uniqueID_);
    store(ts_, u_.timestamp_);
    store(tn_, u_.taskName_);
    store(tid_, u_.taskID_);
    store(fcn_, u_.funcName_);
    store(fn_, u_.fileName_);
    store(no_, u_.lineNo_);
    store(cs_, u_.callstack_);
    store(ri_, rbyinfo);
    store(xrn_, u_.xrn_);
    store(ei_, u_.errImp_);
    store(xph_, u_.xphaseID_);
}

void _LogHeaderFormat::_CleanUpByOwnerRequest() {
    for (nb::object* f : {&uid_, &ts_, &tn_, &tid_, &fcn_, &fn_, &no_, &cs_, &ri_, &xrn_, &ei_, &xph_})
        *f = nb::none();
}

nb::object _LogHeaderFormat::_ToString(nb::args, nb::kwargs) { return _isValid() ? Empty() : nb::none(); }

int _LogHeaderFormat::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names them
    if (int r = _ProtState::_GcTraverse(visit, arg); r != 0) return r;
    for (const nb::object* f : {&uid_, &ts_, &tn_, &tid_, &fcn_, &fn_, &no_, &cs_, &ri_, &xrn_, &ei_, &xph_})
        Py_VISIT(f->ptr());
    return 0;
}

void _LogHeaderFormat::_GcClear() {
    _ProtState::_GcClear();
    for (nb::object* f : {&uid_, &ts_, &tn_, &tid_, &fcn_, &fn_, &no_, &cs_, &ri_, &xrn_, &ei_, &xph_})
        native::GcDrop(*f);
}

// =============================================================================================
// _SSConfigLogging
// =============================================================================================

_SSConfigLogging::_SSConfigLogging(nb::handle ppass_, nb::handle suPolicy_, nb::handle startupCfg_)
    : _FwSSysConfigBase(ppass_, native::ToPy(_ESubSysID::eLogging), suPolicy_, startupCfg_) {
    if (!isValid()) {
        CleanUpByOwnerRequest(ppass_);  // the base has released the object already
        return;
    }
    std::shared_ptr<_IMapip> cfg = _FwSSysConfigBase::mapip();
    const bool bRel = cfg->_isReleaseModeEnabled().value_or(false);
    nb::object callstack = Flag(cfg->_isLogCallstackEnabled());
    nb::object timestamp = Flag(cfg->_isLogTimestampEnabled());

    // The formats belong to this configuration: made and released with its own pass.
    nb::object pass = _myPPass();
    _LogHeaderFormat::Update u{};
    u.timestamp_ = timestamp;
    u.callstack_ = callstack;
    nb::object fw = _LogHeaderFormat::CreateLogHeaderFormat(pass, true, bRel);
    if (IsNone(fw)) return;
    nb::inst_ptr<_LogHeaderFormat>(fw)->_Update(u);
    nb::object user = _LogHeaderFormat::CreateLogHeaderFormat(pass, false, bRel);
    if (IsNone(user)) return;
    nb::inst_ptr<_LogHeaderFormat>(user)->_Update(u);
    hf_.SetPy(fw);
    hfu_.SetPy(user);
}

_SSConfigLogging::~_SSConfigLogging() = default;

std::optional<bool> _SSConfigLogging::_isKenuvaReleaseModeEnabled() const {
    std::shared_ptr<_IMapip> cfg = _FwSSysConfigBase::mapip();
    if (!cfg) return std::nullopt;
    return cfg->_isReleaseModeEnabled();
}

std::optional<bool> _SSConfigLogging::_isLogHighlightingEnabled() const {
    std::shared_ptr<_IMapip> cfg = _FwSSysConfigBase::mapip();
    if (!cfg) return std::nullopt;
    return cfg->_isLogHighlightingEnabled();
}

std::optional<_ELogLevel> _SSConfigLogging::fwLogLevel() {
    std::shared_ptr<_IMapip> cfg = _FwSSysConfigBase::mapip();
    return cfg ? cfg->_fwLogLevel() : std::nullopt;
}

std::optional<_ELogLevel> _SSConfigLogging::userLogLevel() {
    std::shared_ptr<_IMapip> cfg = _FwSSysConfigBase::mapip();
    return cfg ? cfg->_userLogLevel() : std::nullopt;
}

void _SSConfigLogging::_CleanUpByOwnerRequest() {
    nb::object pass = _myPPass();
    for (_PyHeld<_LogHeaderFormat>* held : {&hfu_, &hf_}) {
        if (auto fmt = held->pin()) fmt->CleanUpByOwnerRequest(pass);
        held->reset();
    }
    _FwSSysConfigBase::_CleanUpByOwnerRequest();
}

int _SSConfigLogging::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _FwSSysConfigBase::_GcTraverse(visit, arg); r != 0) return r;
    if (int r = hf_.Traverse(visit, arg); r != 0) return r;
    return hfu_.Traverse(visit, arg);
}

void _SSConfigLogging::_GcClear() {
    _FwSSysConfigBase::_GcClear();
    hf_.Clear();
    hfu_.Clear();
}

nb::object _SSConfigLogging::_ToString(nb::args args_, nb::kwargs kwargs_) {
    if (IsNone(subsystemID())) return nb::none();
    return _FwSSysConfigBase::_ToString(args_, kwargs_);
}

// =============================================================================================
// _SSConfigIPC
// =============================================================================================

_SSConfigIPC::_SSConfigIPC(nb::handle ppass_, nb::handle suPolicy_, nb::handle startupCfg_)
    : _FwSSysConfigBase(ppass_, native::ToPy(_ESubSysID::eIPC), suPolicy_, startupCfg_) {
    if (!isValid()) {
        CleanUpByOwnerRequest(ppass_);  // the base has released the object already
        return;
    }
    bmv1_ = kSyncResourceGuardEnabled;
    imv1_ = kLcMonCyclicRunPauseMS;
    imv2_ = kKonukoRunCycleLoopMS;
    imv3_ = kFwApiConnectorOnDisconnectMS;
}

_SSConfigIPC::~_SSConfigIPC() = default;

std::optional<bool> _SSConfigIPC::isSilentFwLogLevel() const {
    std::shared_ptr<_IMapip> cfg = _FwSSysConfigBase::mapip();
    if (!cfg) return std::nullopt;
    return cfg->_isSilentFwLogLevel();
}

void _SSConfigIPC::_CleanUpByOwnerRequest() {
    bmv1_.reset();
    imv1_.reset();
    imv2_.reset();
    imv3_.reset();
    _FwSSysConfigBase::_CleanUpByOwnerRequest();
}

nb::object _SSConfigIPC::_ToString(nb::args, nb::kwargs) {
    if (IsNone(subsystemID())) return nb::none();
    return Empty();
}

// =============================================================================================
// _SSConfigSupervisor
// =============================================================================================
// Not owned: the dependency manager owns the supervisor, and its clean-up or destruction withdraws
// it.
native::Seam<_SSConfigSupervisor*>& _SSConfigSupervisor::_SgltnSeam() {
    static auto* s = native::NewRunSeam<_SSConfigSupervisor*>();  // never destroyed
    return *s;
}

_SSConfigSupervisor::_SSConfigSupervisor(nb::handle ppass_, nb::handle suPolicy_, nb::handle startupCfg_)
    : _FwSSysConfigBase(ppass_, native::ToPy(_ESubSysID::eSupervisor), suPolicy_, startupCfg_) {
    if (IsNone(subsystemID())) return;  // refused by the base, which has reported it
    if (_SgltnSeam().IsPresent()) {
        CleanUpByOwnerRequest(ppass_);
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00934);
        return;
    }
    ac_.emplace();
    if (BuildTable(suPolicy_, startupCfg_)) _SgltnSeam().Register(this);
}

_SSConfigSupervisor::~_SSConfigSupervisor() {
    _SgltnSeam().Withdraw(this);
}

bool _SSConfigSupervisor::BuildTable(nb::handle suPolicy_, nb::handle startupCfg_) {
    nb::object pass = _myPPass();
    for (const auto& member : native::InfoOf<_ESubSysID>().Members()) {
        const auto id = static_cast<_ESubSysID>(member.value);
        if (_SubSys::_isTLSubsystem(id) || !_SubSys::_isCoreMember(id) || _SubSys::_isSupervisor(id)) continue;
        std::shared_ptr<_FwSSysConfigBase> cfg;
        if (_SubSys::_isLogging(id))
            cfg = std::make_shared<_SSConfigLogging>(pass, suPolicy_, startupCfg_);
        else if (_SubSys::_isIPC(id))
            cfg = std::make_shared<_SSConfigIPC>(pass, suPolicy_, startupCfg_);
        if (!cfg || IsNone(cfg->subsystemID())) {
            if (cfg) cfg->CleanUpByOwnerRequest(pass);
            break;
        }
        ac_->emplace_back(member.value, std::move(cfg));
    }
    if (numSubsystems() == _SubSys::_GetCoreMembersCount() - 1) return true;
    // Releases every configuration built so far with the supervisor.
    CleanUpByOwnerRequest(pass);
    kafura::_LogOEC(true, _EFwErrorCode::VFE_00935);
    return false;
}

long long _SSConfigSupervisor::numSubsystems() const {
    if (IsNone(subsystemID()) || !ac_) return 0;
    return static_cast<long long>(ac_->size());
}

std::shared_ptr<_FwSSysConfigBase> _SSConfigSupervisor::_HeldConfig(_ESubSysID id_) const {
    if (IsNone(subsystemID()) || !ac_) return nullptr;
    for (const auto& [key, cfg] : *ac_)
        if (key == static_cast<long long>(id_)) return cfg;
    return nullptr;
}

std::shared_ptr<_SSConfigIPC> _SSConfigSupervisor::_ipcConfig() const {
    return std::dynamic_pointer_cast<_SSConfigIPC>(_HeldConfig(_ESubSysID::eIPC));
}

nb::object _SSConfigSupervisor::GetSubSystemConfig(nb::handle eSSysID_) {
    if (IsNone(subsystemID())) return nb::none();
    std::optional<_ESubSysID> id = native::MemberOf<_ESubSysID>(eSSysID_);
    if (!id) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00936);
        return nb::none();
    }
    if (_SubSys::_isSupervisor(*id)) return _PySelf();
    std::shared_ptr<_FwSSysConfigBase> cfg = _HeldConfig(*id);
    return cfg ? nb::cast(cfg) : nb::none();
}

void _SSConfigSupervisor::_CleanUpByOwnerRequest() {
    _SgltnSeam().Withdraw(this);
    if (ac_) {
        nb::object pass = _myPPass();
        // Logging first, then IPC; each entry leaves the table before its configuration goes.
        auto held = std::move(*ac_);
        ac_.reset();
        for (auto& entry : held)
            if (entry.second) entry.second->CleanUpByOwnerRequest(pass);
    }
    _FwSSysConfigBase::_CleanUpByOwnerRequest();
}

nb::object _SSConfigSupervisor::_ToString(nb::args, nb::kwargs) {
    if (IsNone(subsystemID())) return nb::none();
    nb::object name = native::Str(_ClassName());
    if (nb::object face = _PyFace(); face.is_valid()) name = face.type().attr("__name__");
    return nb::str("{}:  #SSConfig={}").attr("format")(name, numSubsystems());
}

int _SSConfigSupervisor::_GcTraverse(visitproc visit, void* arg) const {
    return _FwSSysConfigBase::_GcTraverse(visit, arg);
}

void _SSConfigSupervisor::_GcClear() { _FwSSysConfigBase::_GcClear(); }

}  // namespace tarvikrte
