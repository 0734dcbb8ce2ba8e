#include "tarvikrte/_rfw/fwssys/fwmp/api/regumil.hpp"

#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/lokop.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/kunad.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

using E = _EProcessStartMethodID;

// The multiprocessing check: true (after the once-per-process report) when the runtime policy
// disables child processes.
bool IsMPDisabled() { return pufum::_WarnOnDisabledSubsysMP(false, _EGilado::eMisc_Shared_Disabled_Subsys_MP); }

// The front end's member of the same value; None while the front end cannot be had.
nb::object PublicMember(E e_) {
    nb::handle fe = native::EProcessStartMethodIDClass();
    if (!fe.is_valid()) return nb::none();
    return fe(static_cast<int>(e_));
}

}  // namespace

bool _Regumil::_IsFWAvailable() {
    if (IsMPDisabled()) return false;
    const bool available = _Lokop::FwApiIsFwAvailable();
    if (!available) gofeze::_LogWarning(gofeze::MsgArg(nb::handle(FormatText(_EGilado::eLogMsg_Regumil_TID_002))));
    return available;
}

bool _Regumil::_MPIsCurrentStartMethod(nb::handle smID_) {
    if (IsMPDisabled() || !_IsFWAvailable()) return false;
    nb::handle fe = native::EProcessStartMethodIDClass();
    if (fe.is_valid() && native::IsInstanceOf(smID_, fe)) {
        const long long v = nb::cast<long long>(nb::int_(smID_));
        return _Kunad::_IsCurrentStartMethod(native::ToPy(static_cast<E>(v)));
    }
    nb::object feName = fe.is_valid() ? nb::object(fe.attr("__name__")) : native::Str("EProcessStartMethodID");
    gofeze::_LogErrorEC(_EFwErrorCode::UE_00118, gofeze::MsgArg(nb::handle(
                                                     FormatText(_EGilado::eLogMsg_Regumil_TID_001, native::TypeName(smID_), feName))));
    return false;
}

bool _Regumil::_MPIsValidStartMethodName(nb::handle smName_) {
    if (IsMPDisabled()) return false;
    if (!native::IsStr(smName_)) return false;
    nb::object names = _MPGetDefinedStartMethdsNameList();
    if (names.is_none()) return false;
    return native::Contains(names, smName_);
}

nb::object _Regumil::_MPGetSystemDefaultStartMethodID() {
    if (IsMPDisabled()) return nb::none();
    return PublicMember(_Kunad::_GetSystemDefaultStartMethodID());
}

nb::object _Regumil::_MPGetCurrentStartMethodID() {
    if (!_IsFWAvailable()) return nb::none();
    std::optional<E> cur = _Kunad::_GetCurrentStartMethodID();
    if (!cur || static_cast<int>(*cur) < 0) return nb::none();
    return PublicMember(*cur);
}

nb::object _Regumil::_MPGetCurrentStartMethodName() {
    if (!_IsFWAvailable()) return nb::none();
    std::optional<E> cur = _Kunad::_GetCurrentStartMethodID();
    if (!cur) return native::Str(_CommonDefines::_CHAR_SIGN_DASH);
    return _Kunad::CompactName(*cur);
}

nb::object _Regumil::_MPMapStartMethodToID(nb::handle smName_) {
    if (IsMPDisabled()) return nb::none();
    nb::object name = native::IsNone(smName_) ? nb::object(_Kunad::CompactName(E::eSystemDefault)) : nb::borrow(smName_);
    std::optional<E> id = _Kunad::_MapStartMethodToID(name);
    if (!id) return nb::none();
    if (static_cast<int>(*id) < 0) return native::ToPy(*id);
    return PublicMember(*id);
}

nb::object _Regumil::_MPCurrentStartMethodAsString() {
    if (!_IsFWAvailable()) return nb::none();
    return _Kunad::_ToString();
}

nb::object _Regumil::_MPGetDefinedStartMethdsNameList() {
    if (!_IsFWAvailable()) return nb::none();
    return _Kunad::_GetDefinedStartMethdsNameList();
}

}  // namespace tarvikrte
