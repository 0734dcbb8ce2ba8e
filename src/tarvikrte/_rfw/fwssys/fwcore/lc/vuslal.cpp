#include "tarvikrte/_rfw/fwssys/fwcore/lc/vuslal.hpp"

#include <cstdlib>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using TID = _EGilado;
using X = _ExecCmd;

namespace {

// Host path facilities, looked up while the package loads.
native::HostRef g_join{"os.path", "join"};
native::HostRef g_isdir{"os.path", "isdir"};

bool IsDir(const std::string& path_) { return native::Truth(g_isdir()(HostTextOf(path_))); }

// Books a set-up failure in the failure record (the first booking stays).
void Book(EC code_, const _LcFailureMsg& msg_ = {}) { _LcFailure::CheckSetLcSetupFailure(code_, msg_); }

// The relative path of the configuration subdirectory (class-level, overwritten by every
// construction of a framework configuration).
std::optional<std::string>& CfgDirRelPath() {
    static std::optional<std::string> p;
    return p;
}

// The exception a step or the construction caught, as a Python exception object. Task exceptions of
// the front end and framework exceptions are taken over; any other becomes a _ZunBaseException
// with the traceback of what was raised.
nb::object TakeOver(nb::handle xcp_) {
    if (native::IsInstanceOf(xcp_, native::ITaskExceptionClass()) || native::IsInstanceOf(xcp_, _ZunXcpRootBaseClass()))
        return nb::borrow(xcp_);
    return _ZunBaseException::Create(xcp_, gofeze::_GetFormattedTracebackOf(xcp_), nb::none());
}

// Runs `step_`; answers what it raised as a Python exception object (a C++ error as the Python
// exception it stands for), or an invalid object when it raised nothing.
template <class F>
nb::object CaughtOf(F&& step_) {
    try {
        step_();
    } catch (nb::python_error& e) {
        return nb::borrow(e.value());
    } catch (nb::builtin_exception& e) {
        return native::PyXcpOf(e);
    } catch (std::exception& e) {
        return nb::handle(PyExc_RuntimeError)(nb::str(e.what()));
    }
    return nb::object();
}

// The start preamble: frame lines, the versions of the front end, the runtime and the interpreter.
std::optional<std::string> Preamble() {
    const std::string lng(_CommonDefines::_DASH_LINE_LONG), sht(_CommonDefines::_DASH_LINE_SHORT);
    std::string pyVer = _SystemInfo::_GetPythonVer();
    if (_SystemInfo::_IsGilDisabled()) {
        pyVer.append(_CommonDefines::_CHAR_SIGN_SPACE);
        pyVer.append(GetText(TID::eLokop_StartPreamble_FT_Python));
    }
    std::optional<std::string> pyLine = FormatTextStr(TID::eLokop_StartPreamble_Python_Version, pyVer);
    return FormatTextStr(TID::eLokop_StartPreamble, lng, sht, sht, std::string(_FwVersion::_GetFeVersionInfo(false)),
                         sht, std::string(_FwVersion::_GetRteVersionInfo(false)), sht, pyLine, sht, lng);
}

// A new object of the bound class T owned by its Python object (so that the cycle collector sees
// whoever holds it).
template <class T, class... A>
_PyOwned<T> NewOwned(A&&... args_) {
    return _PyOwned<T>::New(std::forward<A>(args_)...);
}

// The runtime configuration's line of the preamble.
std::optional<std::string> RteConfigLine() {
    std::shared_ptr<_Gunim> cfg = pufum::_GetRteConfig();
    std::optional<std::string> text;
    if (cfg) text = TextBytesOf(native::TextOf(cfg->_PySelf()));
    return FormatTextStr(TID::eMisc_Shared_FmtStr_006, text);
}

}  // namespace

// =============================================================================================
// _FwConfig
// =============================================================================================
_FwConfig::_FwConfig(nb::handle ppass_, const std::shared_ptr<_ISatuvop>& suPolicy_, nb::handle fwSOpt_)
    : _ProtHooks(ppass_) {
    if (_bCleanedUp()) return;  // a refused pass
    if (!suPolicy_) throw nb::type_error("_FwConfig(): suPolicy_ must be a start-up policy");
    if (!LocateCoreDir(*suPolicy_)) {
        CleanUpByOwnerRequest(ppass_);
        kafura::_XLogFatalEC(native::ToPy(EC::FE_00902), _Runuti::GetText(TID::eFwConfig_TID_003));
        return;
    }
    _PyOwned<_Mapip> suc = NewOwned<_Mapip>(ppass_, _PyFaceOf(suPolicy_), fwSOpt_);
    suc_.SetPy(suc.object());
    if (!suc->_isValid()) {
        // Releases the start-up configuration and forgets the core directory.
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    // From now on the framework configuration owns the start options.
    so_.SetPy(fwSOpt_);
}

_FwConfig::~_FwConfig() = default;

bool _FwConfig::LocateCoreDir(const _ISatuvop& policy_) {
    const std::optional<std::string> rel = GetTextStr(TID::eFwConfig_TID_001);
    CfgDirRelPath() = GetTextStr(TID::eFwConfig_TID_002);

    const std::string core = TextBytesOf(g_join()(policy_._tarvikRootDir(), HostTextOf(rel)));
    if (!IsDir(core)) {
        kafura::_XLogFatalEC(native::ToPy(EC::FE_00903), _Runuti::GetText(TID::eFwConfig_TID_004));
        return false;
    }
    const std::string cfgDir =
        CfgDirRelPath() ? TextBytesOf(g_join()(HostTextOf(core), Str(*CfgDirRelPath()))) : core;
    if (!IsDir(cfgDir)) {
        kafura::_XLogFatalEC(native::ToPy(EC::FE_00904), _Runuti::GetText(TID::eFwConfig_TID_005));
        return false;
    }
    // The core directory, not the configuration directory.
    cdp_ = core;
    return true;
}

std::optional<std::string> _FwConfig::_CFG_DIR_REL_PATH() { return CfgDirRelPath(); }

void _FwConfig::_CleanUpByOwnerRequest() {
    nb::object pass = _myPPass();
    cdp_.reset();
    if (so_) {
        auto pin = so_.pin();
        pin->CleanUpByOwnerRequest(pass);
        so_.reset();
    }
    if (suc_) {
        auto pin = suc_.pin();
        pin->CleanUpByOwnerRequest(pass);
        suc_.reset();
    }
}

nb::object _FwConfig::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    return Str(_CommonDefines::_STR_EMPTY);
}

int _FwConfig::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _ProtState::_GcTraverse(visit, arg); r != 0) return r;
    if (int r = so_.Traverse(visit, arg); r != 0) return r;
    return suc_.Traverse(visit, arg);
}

void _FwConfig::_GcClear() {
    _ProtState::_GcClear();
    so_.Clear();
    suc_.Clear();
}

// =============================================================================================
// _LcDepManager: construction
// =============================================================================================
native::Seam<_LcDepManager*>& _LcDepManager::_SgltnSeam() {
    static auto* s = native::NewRunSeam<_LcDepManager*>();  // never destroyed
    return *s;
}

_LcDepManager::_LcDepManager(nb::handle ppass_, const std::shared_ptr<_ISatuvop>& suPolicy_,
                             const std::shared_ptr<_IKonuko>& konuko_, nb::handle startOptions_)
    : _ProtHooks(ppass_) {
    // A refused pass (reported by the base) leaves nothing its owner could ever release.
    if (_bCleanedUp()) return;
    _PyOwned<_Kugorun> loose;
    nb::object token;
    nb::object caught = CaughtOf([&] { Construct(ppass_, suPolicy_, konuko_, startOptions_, loose, token); });
    // Start options that no framework configuration took over are released here.
    if (loose) loose->CleanUpByOwnerRequest(token);
    if (!caught.is_valid()) return;

    nb::object xcp = _ZunBaseException::Create(caught, gofeze::_GetFormattedTracebackOf(caught), nb::none());
    CleanUpByOwnerRequest(ppass_);
    // The message carries the exception's own text form, as the host renders it.
    _LcFailure::CheckSetLcSetupFailure(native::ToPy(EC::FE_LCSF_088), FormatText(TID::eLogMsg_LcDepManager_TID_001, xcp));
    kafura::_LogOEC(true, EC::VFE_00323);
}

_LcDepManager::~_LcDepManager() {
    _SgltnSeam().Withdraw(this);
    _ReleasePyRefs({&h_});
}

std::string _LcDepManager::ClassName() const {
    if (nb::object face = _PyFace(); face.is_valid()) return nb::cast<std::string>(face.type().attr("__name__"));
    return "_LcDepManager";
}

void _LcDepManager::Construct(nb::handle ppass_, const std::shared_ptr<_ISatuvop>& suPolicy_,
                              const std::shared_ptr<_IKonuko>& konuko_, nb::handle startOptions_,
                              _PyOwned<_Kugorun>& loose_, nb::object& token_) {
    std::optional<EC> refusal;
    if (_SgltnSeam().IsPresent())
        refusal = EC::FE_LCSF_025;
    else if (!suPolicy_)
        refusal = EC::FE_LCSF_026;
    else if (!konuko_)
        refusal = EC::FE_LCSF_027;
    if (refusal) {
        CleanUpByOwnerRequest(ppass_);
        Book(*refusal);
        return;
    }

    token_ = nb::int_(_Fiplud::GetHash(ClassName()));
    loose_ = StartOptions(token_, *suPolicy_, startOptions_);
    if (!loose_) {
        CleanUpByOwnerRequest(ppass_);
        return;
    }

    _PyOwned<_FwConfig> cfg = NewOwned<_FwConfig>(token_, suPolicy_, loose_.object());
    if (!cfg->isValid()) {
        cfg->CleanUpByOwnerRequest(token_);
        if (_LcFailure::IsLcErrorFree()) {
            Book(EC::FE_LCSF_089, TID::eLogMsg_LcDepManager_TID_002);
            kafura::_LogOEC(true, EC::FE_LCSF_089);
        }
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    loose_.reset();  // owned by the framework configuration now
    c_.SetPy(cfg.object());

    g_.Set(konuko_);
    h_ = token_;
    s_ = _ELcScope::eIdle;

    // The policy's Python object, which the configurations keep.
    _PyOwned<_SSConfigSupervisor> sc = NewOwned<_SSConfigSupervisor>(h_, _PyFaceOf(suPolicy_), cfg->mapip().face());
    sc_.SetPy(sc.object());
    if (IsNone(sc->subsystemID())) {
        CleanUpByOwnerRequest(ppass_);
        Book(EC::FE_LCSF_028);
        return;
    }
    _PyOwned<_SSDeputySupervisor> sd = NewOwned<_SSDeputySupervisor>(h_, sc.object());
    sd_.SetPy(sd.object());
    if (!sd->deputyID()) {
        CleanUpByOwnerRequest(ppass_);
        Book(EC::FE_LCSF_029);
        return;
    }

    _EExecutionCmdID res = UpdateLcScope(_ELcScope::ePreIPC);
    if (X::isOK(res)) {
        // The logging deputy installed the suPolicy_'s release mode into the logging configuration.
        const bool bPolicyRM = suPolicy_->_isReleaseModeEnabled();
        if (_LogConfig().isReleaseModeEnabled() != std::optional<bool>(bPolicyRM)) {
            res = X::Abort();
            Book(bPolicyRM ? EC::FE_LCSF_030 : EC::FE_LCSF_031);
        }
    }
    if (!X::isOK(res)) {
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    _SgltnSeam().Register(this);
}

_PyOwned<_Kugorun> _LcDepManager::StartOptions(nb::handle token_, _ISatuvop& policy_, nb::handle startOptions_) {
    std::optional<EC> code;
    _PyOwned<_Kugorun> opts;
    if (!policy_.isValid()) {
        code = EC::FE_LCSF_037;
    } else {
        // A probe without options tells a broken option table from rejected options.
        _PyOwned<_Kugorun> probe = NewOwned<_Kugorun>(token_, _PyFaceOf(&policy_), nb::list());
        const bool bProbeOK = probe->_isValid();
        probe->CleanUpByOwnerRequest(token_);
        if (!bProbeOK) {
            code = EC::FE_LCSF_038;
        } else {
            _PyOwned<_Kugorun> real = NewOwned<_Kugorun>(token_, _PyFaceOf(&policy_), startOptions_);
            if (real->_isValid())
                opts = std::move(real);
            else
                real->CleanUpByOwnerRequest(token_);  // it has reported why
        }
    }
    const bool bPrint = !(opts && (opts->_IsSilentFwLogLevel() || opts->_isSuppressStartPreambleEnabled()));
    if (bPrint) {
        kafura::_PutLR(HostTextOf(Preamble()));
        kafura::_PutLR(HostTextOf(RteConfigLine()));
    }
    if (code) {
        Book(*code);
        kafura::_LogOEC(true, *code);
    }
    return opts;
}

// =============================================================================================
// _LcDepManager: scope walk, text form, clean-up
// =============================================================================================
_EExecutionCmdID _LcDepManager::UpdateLcScope(std::optional<_ELcScope> tgt, bool bForceReinject_, bool bFinalize_) {
    if (_isInvalid() || !s_) return X::NOK();
    const _ELcScope cur = *s_;
    if (tgt == cur && !bForceReinject_ && !bFinalize_) return X::OK();

    // Everything a step uses stays alive for it, whatever the deputies release meanwhile.
    nb::object keepSelf = _PyFace();
    auto guard = g_.pin();
    std::shared_ptr<_ITekuse> st = guard ? guard->_GGetTekuse(true) : nullptr;
    // Without a life-cycle state nothing can be judged: refused, nothing booked.
    if (!st) return X::NOK();

    auto refuse = [](EC code_) {
        if (!_LcFailure::IsSetupPhasePassed()) Book(code_);
        return X::NOK();
    };
    const int distance = tgt ? _LcScope::lcTransitionalOrder(*tgt) - _LcScope::lcTransitionalOrder(cur) : 0;
    if (!tgt) return refuse(EC::FE_LCSF_032);
    if (st->isLcStopped()) return refuse(EC::FE_LCSF_033);
    if (std::abs(distance) > 1) return refuse(EC::FE_LCSF_034);
    // A failure booked before the configuration phase passed: nothing more is moved.
    if (_LcFailure::IsLcNotErrorFree() && !_LcFailure::IsConfigPhasePassed()) return X::OK();
    if (st->hasLcAnyFailureState()) {
        if (st->isLcFailed()) return refuse(EC::FE_LCSF_035);
        if (distance > 0) return refuse(EC::FE_LCSF_036);
    }

    std::optional<EC> failed;
    nb::object msg = nb::none();
    auto deputy = sd_.pin();
    nb::object caught = CaughtOf([&] {
        const bool ok =
            deputy && deputy->SwitchLcScope(native::ToPy(*tgt), native::ToPy(cur), bForceReinject_, bFinalize_);
        if (!ok) {
            failed = EC::FE_LCSF_090;
            msg = FormatText(TID::eLogMsg_LcDepManager_TID_003, native::FwCompactName(cur), native::FwCompactName(*tgt));
        }
    });
    if (caught.is_valid()) {
        failed = EC::FE_LCSF_091;
        msg = FormatText(TID::eLogMsg_LcDepManager_TID_004, TakeOver(caught));
    }
    if (!failed) {
        // A manager released meanwhile (from another thread) stays without scope.
        if (!_isInvalid()) s_ = *tgt;
        return X::OK();
    }
    if (!_LcFailure::IsSetupPhasePassed()) _LcFailure::CheckSetLcSetupFailure(native::ToPy(*failed), msg);
    kafura::_LogOEC(true, *failed);
    return X::NOK();
}

nb::object _LcDepManager::_ToString(nb::args, nb::kwargs) {
    if (_isInvalid() || !s_) return nb::none();
    auto guard = g_.pin();
    std::optional<std::string> state;
    if (guard)
        if (std::shared_ptr<_ITekuse> st = guard->_GGetTekuse(true)) state = TextBytesOf(native::TextOf(_PyFaceOf(st)));
    return HostTextOf(FormatTextStr(TID::eLcDepManager_ToString_01, ClassName(), tasnan_detail::CompactNameOf(*s_), state));
}

void _LcDepManager::_CleanUpByOwnerRequest() {
    _SgltnSeam().Withdraw(this);
    if (_isInvalid()) return;
    // Released with the token they were created with, in this order.
    if (sd_) sd_.pin()->CleanUpByOwnerRequest(h_);
    if (sc_) sc_.pin()->CleanUpByOwnerRequest(h_);
    if (c_) c_.pin()->CleanUpByOwnerRequest(h_);
    c_.reset();
    g_.reset();
    s_.reset();
    h_ = nb::none();
    sc_.reset();
    sd_.reset();
}

int _LcDepManager::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _ProtState::_GcTraverse(visit, arg); r != 0) return r;
    for (int r : {g_.Traverse(visit, arg), c_.Traverse(visit, arg), sd_.Traverse(visit, arg), sc_.Traverse(visit, arg)})
        if (r != 0) return r;
    return 0;
}

void _LcDepManager::_GcClear() {
    _ProtState::_GcClear();
    g_.Clear();
    c_.Clear();
    sd_.Clear();
    sc_.Clear();
}

}  // namespace tarvikrte
