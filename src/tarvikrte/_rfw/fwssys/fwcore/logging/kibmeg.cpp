#include "tarvikrte/_rfw/fwssys/fwcore/logging/kibmeg.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/gurase.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fumut.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/mipok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

using namespace logmgr;

namespace {

// A header format installed as the tags of the framework (`bUserFmt_` false) or user entries.
void InstallHeaderFormat(_EDepInjCmd cmd_, bool bUserFmt_, const std::shared_ptr<_ILogHeaderFormat>& fmt_) {
    if (!fmt_) {
        PyErr_SetString(PyExc_AttributeError, "the logging configuration has no header format");
        throw nb::python_error();
    }
    // Read in the order of the tags, each once.
    _ILogHeaderFormat& f = *fmt_;
    const bool uid = f.isUniqueIDEnabled(), ts = f.isTimestampEnabled(), tn = f.isTaskNameEnabled();
    const bool tid = f.isTaskIDEnabled(), fn = f.isFuncNameEnabled(), fl = f.isFileNameEnabled();
    const bool ln = f.isLineNoEnabled(), cs = f.isCallstackEnabled(), rb = f.isRaisedByInfoEnabled();
    const bool eu = f.isExecUnitNumEnabled(), ei = f.isErrorImpactEnabled(), xp = f.isTaskExecutionPhaseEnabled();
    _Zitom::_ClsDepInjection(cmd_, std::nullopt, bUserFmt_, uid, ts, tn, tid, fn, fl, ln, cs, rb, eu, ei, xp);
}

// A part of the configuration that must be there.
template <class T>
T& Required(const std::shared_ptr<T>& part_, const char* name_) {
    if (!part_) {
        PyErr_Format(PyExc_AttributeError, "the logging configuration has no %s", name_);
        throw nb::python_error();
    }
    return *part_;
}

}  // namespace

_SSDeputyLogging::_SSDeputyLogging(nb::handle ppass_) : _Rigaveg(ppass_, _ESubSysID::eLogging, _ELcScope::ePreIPC) {}

_SSDeputyLogging::~_SSDeputyLogging() = default;

void _SSDeputyLogging::_CleanUpByOwnerRequest() {
    // Nothing of its own: the installed state belongs to the logging classes.
    _Rigaveg::_CleanUpByOwnerRequest();
}

nb::object _SSDeputyLogging::_ProcDeputyCmd(std::optional<_ELcScope>, std::optional<_EDepInjCmd> dinjCmd_,
                                            nb::handle subsysCfg_) {
    const std::optional<_EDepInjCmd>& cmd = dinjCmd_;
    if (!cmd) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00468);
        return nb::bool_(false);
    }
    std::shared_ptr<_ISSConfigLogging> cfg = _InterfaceOf<_ISSConfigLogging>(subsysCfg_);
    if (!cfg) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00469);
        return nb::bool_(false);
    }
    if (_DepInj::isFinalize(*cmd)) return nb::bool_(true);
    const bool bDeInject = _DepInj::isDeInject(*cmd);

    using E = _ELoggingConfigEntityID;
    for (long long id : cfg->_ELoggingConfigEntityIDs()) {
        const auto entity = static_cast<E>(id);
        if (bDeInject && entity != E::eGofeze__CleanUp) continue;
        switch (entity) {
            case E::eLogConfig__CI:
                _LogConfig::_DepInjection(*cmd);
                break;
            case E::eKenuva__ReleaseModeStatus:
                _Kenuva::_DepInjection(*cmd, cfg->isKenuvaReleaseModeEnabled());
                break;
            case E::eZitomHighlighting__Set:
                _Zitom::_ClsDepInjection(*cmd, cfg->isLogHighlightingEnabled());
                break;
            case E::eFwZitomHeaderFormat__Set:
                InstallHeaderFormat(*cmd, false, cfg->fwLogHeaderFormat());
                break;
            case E::eUserZitomHeaderFormat__Set:
                InstallHeaderFormat(*cmd, true, cfg->userLogHeaderFormat());
                break;
            case E::eGofeze__CleanUp:
                _Fumut::_ClsDepInjection(native::ToPy(*cmd));
                break;
            case E::eVLoggingImpl__CleanUp:
                _VLoggingImpl::_DepInjection(*cmd, Required(cfg->mapip(), "start-up configuration")._isSilentFwLogLevel());
                break;
            case E::eLogUniqueID__Reset:
                _LogUniqueID::_DepInjection(*cmd);
                break;
            case E::eLogConfig__Setup: {
                const bool bRel = Required(cfg->satuvop(), "start-up policy")._isReleaseModeEnabled();
                _LogConfig::_DepInjection(*cmd, bRel, cfg->fwLogLevel(), cfg->userLogLevel(), !bRel);
                break;
            }
            default: {
                // An entity without handling ends the walk; it is reported through the logging
                // interface (which raises the log manager's exception, when it answers one).
                const bool bRel = Required(cfg->satuvop(), "start-up policy")._isReleaseModeEnabled();
                nb::object msg = Format(_Runuti::GetText(_EGilado::eLogMsg_SSDeputyLogging_TID_001), nb::int_(id));
                gofeze::_LogImplErrorEC(bRel ? _EFwErrorCode::FE_00820 : _EFwErrorCode::FE_00821,
                                        gofeze::MsgArg(msg));
                return nb::bool_(false);
            }
        }
    }
    return nb::bool_(true);
}

}  // namespace tarvikrte
