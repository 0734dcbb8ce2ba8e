#include "tarvikrte/_rfw/fwssys/fwcore/lc/rigaveg.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"

namespace tarvikrte {

using E = _EFwErrorCode;

_Rigaveg::_Rigaveg(nb::handle ppass_, std::optional<_ESubSysID> eSSysID_, std::optional<_ELcScope> highestScope_)
    : _ProtHooks(ppass_) {
    // A refused pass has released the object already (and reported it).
    if (_bCleanedUp()) return;
    if (!eSSysID_) {
        kafura::_LogOEC(true, E::VFE_00405);
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    if (!highestScope_ || _LcScope::isIdle(*highestScope_)) {
        kafura::_LogOEC(true, E::VFE_00406);
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    hs_ = highestScope_;
    st_ = _ERigavegState::eIdle;
    sid_ = eSSysID_;
}

_Rigaveg::~_Rigaveg() = default;

bool _Rigaveg::isDeputyIdle() const { return st_ == _ERigavegState::eIdle; }

bool _Rigaveg::isDeputyFailed() const { return st_ == _ERigavegState::eSSysDFailed; }

void _Rigaveg::SetState(_ERigavegState st_) {
    // A released deputy keeps its fields empty, whatever a command handler did meanwhile.
    if (sid_) this->st_ = st_;
}

_EDepInjCmd _Rigaveg::_SelectCmd(_ELcScope tgtScope_, _ELcScope srcScope_, bool bForceReinject_,
                                 bool bFinalize_) const {
    const int t = _LcScope::lcTransitionalOrder(tgtScope_);
    const int s = _LcScope::lcTransitionalOrder(srcScope_);
    const int h = hs_ ? _LcScope::lcTransitionalOrder(*hs_) : 0;
    const bool bSame = tgtScope_ == srcScope_;
    // Beyond the highest scope or a re-entry: only the flags mean something.
    if (t > h || bSame) {
        if (bForceReinject_) return _EDepInjCmd::eReInject;
        if (bSame && bFinalize_) return _EDepInjCmd::eFinalize;
        return _EDepInjCmd::eDontCare;
    }
    if (t > s) return _EDepInjCmd::eInject;
    // A deputy that never injected has nothing to remove.
    return isDeputyIdle() ? _EDepInjCmd::eDontCare : _EDepInjCmd::eDeInject;
}

nb::object _Rigaveg::ProcLcScopeUpdateRequest(std::optional<_ELcScope> tgtScope_, std::optional<_ELcScope> srcScope_,
                                              nb::handle subsysCfg_, bool bForceReinject_, bool bFinalize_) {
    if (!sid_) return nb::bool_(false);
    if (!srcScope_ || !tgtScope_) {
        kafura::_LogOEC(true, E::VFE_00407);
        return nb::bool_(false);
    }
    const _EDepInjCmd cmd = _SelectCmd(*tgtScope_, *srcScope_, bForceReinject_, bFinalize_);
    if (cmd == _EDepInjCmd::eDontCare) return nb::bool_(true);

    nb::object res = _ProcDeputyCmd(tgtScope_, cmd, subsysCfg_);
    if (!native::Truth(res))
        _SetFailed();
    else if (_DepInj::isInject(cmd))
        _SetInjected();
    else if (_DepInj::isReInject(cmd))
        _SetReInjected();
    else if (_DepInj::isDeInject(cmd))
        _SetDeInjected();
    return res;
}

nb::object _Rigaveg::_ProcDeputyCmd(std::optional<_ELcScope>, std::optional<_EDepInjCmd>, nb::handle) {
    return nb::bool_(true);
}

void _Rigaveg::_CleanUpByOwnerRequest() {
    hs_.reset();
    st_.reset();
    sid_.reset();
}

nb::object _Rigaveg::_ToString(nb::args, nb::kwargs) { return native::Str(_CommonDefines::_STR_EMPTY); }

}  // namespace tarvikrte
