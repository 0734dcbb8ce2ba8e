#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/kugorun.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

_Mapip::_Mapip(nb::handle ppass_, nb::handle satuvop_, nb::handle fwSOpt_) : _ProtHooks(ppass_) {
    // An object that is no policy or no options counts as one that is not valid.
    std::shared_ptr<_ISatuvop> policy = _InterfaceOf<_ISatuvop>(satuvop_);
    std::shared_ptr<_Kugorun> options = _InterfaceOf<_Kugorun>(fwSOpt_);
    if (!policy || !policy->isValid() || !options || !options->_isValid()) {
        CleanUpByOwnerRequest(ppass_);
        return;
    }
    if (_bCleanedUp()) return;  // the pass was refused: released already
    sup_ = nb::borrow(satuvop_);
    sopt_ = nb::borrow(fwSOpt_);
}

_Mapip::~_Mapip() { _ReleasePyRefs({&sup_, &sopt_}); }

std::shared_ptr<_ISatuvop> _Mapip::Policy() const { return _InterfaceOf<_ISatuvop>(sup_); }
std::shared_ptr<_Kugorun> _Mapip::Options() const { return _InterfaceOf<_Kugorun>(sopt_); }

std::optional<bool> _Mapip::_isReleaseModeEnabled() {
    std::shared_ptr<_ISatuvop> p = Policy();
    return p && p->_isReleaseModeEnabled();
}

bool _Mapip::_isSilentFwLogLevel() {
    std::shared_ptr<_Kugorun> o = Options();
    return _isValid() && o && o->_IsSilentFwLogLevel();
}

bool _Mapip::_isLogTimestampEnabled() {
    std::shared_ptr<_Kugorun> o = Options();
    return _isValid() && o && !o->_isLogTimestampDisabled();
}

bool _Mapip::_isLogHighlightingEnabled() {
    std::shared_ptr<_Kugorun> o = Options();
    return _isValid() && o && !o->_isLogHighlightingDisabled();
}

bool _Mapip::_isLogCallstackEnabled() {
    std::shared_ptr<_Kugorun> o = Options();
    return _isValid() && o && !o->_isLogCallstackDisabled();
}

bool _Mapip::_isUserSuppressFwWarningsEnabled() {
    std::shared_ptr<_Kugorun> o = Options();
    return _isValid() && o && o->_isUserSuppressFwWarningsEnabled();
}

std::optional<_ELogLevel> _Mapip::_userLogLevel() {
    std::shared_ptr<_Kugorun> o = Options();
    if (!_isValid() || !o) return std::nullopt;
    return DecodeLogLevel(o->_userLogLevel());
}

std::optional<_ELogLevel> _Mapip::_fwLogLevel() {
    std::shared_ptr<_Kugorun> o = Options();
    if (!_isValid() || !o) return std::nullopt;
    return DecodeLogLevel(o->_fwLogLevel());
}

void _Mapip::_CleanUpByOwnerRequest() {
    if (native::IsNone(sup_)) return;
    sup_ = nb::none();
    sopt_ = nb::none();
}

nb::object _Mapip::_ToString(nb::args, nb::kwargs) {
    if (!_isValid()) return nb::none();
    return native::Str(_CommonDefines::_STR_EMPTY);
}

int _Mapip::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _ProtState::_GcTraverse(visit, arg); r != 0) return r;
    Py_VISIT(sup_.ptr());
    Py_VISIT(sopt_.ptr());
    return 0;
}

void _Mapip::_GcClear() {
    _ProtState::_GcClear();
    native::GcDrop(sup_);
    native::GcDrop(sopt_);
}

}  // namespace tarvikrte
