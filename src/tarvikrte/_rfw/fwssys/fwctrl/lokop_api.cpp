#include "tarvikrte/_rfw/fwssys/fwctrl/lokop_api.hpp"

#include <mutex>
#include <string>
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwctrl/tesuv.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"

namespace tarvikrte {
namespace {

using E = _EFwErrorCode;

// One start at a time, process-wide: held through a whole start, the life-cycle manager's
// creation and set-up with it, so it comes before every lock of the runtime (lock_order.hpp, row S1).
// Fork-safe; GIL: a taker may hold it, the wait releases it.
constinit native::Lasting<native::RecursiveLock> g_startLockHome{native::LockRow::eStart};
native::RecursiveLock& g_startLock = g_startLockHome.value;

void Refuse(E code_, nb::handle msg_) { gofeze::_XLogErrorEC(code_, gofeze::MsgArg(msg_)); }

// The hash of several items: their texts joined by a separator that no option word holds.
nb::object HashOf(const nb::list& items_) {
    std::string joined;
    for (nb::handle it : items_) {
        if (!joined.empty()) joined += '\x1f';
        joined += native::Utf8Of(native::TextOf(it));
    }
    return nb::int_(_Fiplud::GetHash(joined));
}

// The start operations of the life-cycle manager; a manager that passed its set-up has published
// itself at the access point before it answers.
class ZubesaStart final : public _ILcManagerStart {
public:
    nb::object _CreateStartupPolicy(nb::handle ppass_) override {
        return _PyFaceOf(_LcManager::_CreateStartupPolicy(ppass_));
    }
    std::optional<_LcStartRecord> _CreateZubesa(nb::handle startupPolicy_, nb::handle startOptions_) override {
        std::shared_ptr<_FwApiReturnRecord> rec =
            _LcManager::_CreateZubesa(_InterfaceOf<_Satuvop>(startupPolicy_), startOptions_);
        if (!rec) return std::nullopt;
        return _LcStartRecord{rec->syncSem().py()};
    }
};

}  // namespace

void _LokopApi::_RegisterLcManager() { _LcManagerStartSeam().Register(std::make_shared<ZubesaStart>()); }

native::Seam<std::shared_ptr<_ILcManagerStart>>& _LcManagerStartSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_ILcManagerStart>>();  // never destroyed
    return *s;
}

nb::object _LokopApi::_NormalizeOptions(nb::handle startOptions_) {
    if (!native::IsStr(startOptions_)) return native::OrNone(startOptions_);
    nb::object words = nb::borrow(startOptions_).attr("split")();  // runs of white space, no empty words
    return nb::len(words) == 0 ? nb::none() : words;
}

nb::object _LokopApi::_OwnerToken(nb::handle words_) {
    nb::object file = nb::module_::import_(LOKOP_MODULE).attr("__file__");
    nb::object os = nb::module_::import_("os.path");
    nb::object dirName = os.attr("basename")(os.attr("dirname")(file));
    nb::list first;
    first.append(file);
    first.append(dirName);
    nb::object hash = HashOf(first);
    if (!native::IsList(words_) || nb::len(words_) == 0) return hash;
    nb::list items = nb::list(words_);  // a copy: the caller's list is not changed
    items.append(hash);
    return HashOf(items);
}

bool _LokopApi::FwApiStartZunFW(nb::handle startOptions_) {
    native::Hold start(g_startLock);
    nb::str rteVer = native::Str(_FwVersion::_GetRteVersionInfo(false, true));
    if (!_SystemInfo::_IsPyVersionSupported()) {
        Refuse(E::UE_00160, FormatText(_EGilado::eLogMsg_Lokop_TID_014, rteVer));
        return false;
    }
    std::shared_ptr<_Gunim> cfg = _Gunim::_GetInstance(true);  // frozen whatever this start's outcome
    if (!cfg || !cfg->_isValid()) {
        nb::object text = cfg ? cfg->_ToStringText() : nb::none();
        Refuse(E::UE_00210, FormatText(_EGilado::eLogMsg_Lokop_TID_016, text));
        return false;
    }
    if (_SystemInfo::_IsGilDisabled() && !_SystemInfo::_IsPyVersionSupportedFTPython()) {
        Refuse(E::UE_00161, FormatText(_EGilado::eLogMsg_Lokop_TID_017, native::Str(_SystemInfo::_GetPythonVer()), rteVer));
        return false;
    }
    if (_FwApiConnectorAP::_APIsFwApiConnected()) {
        Refuse(E::UE_00001, FormatText(_EGilado::eLogMsg_Lokop_TID_001));
        return false;
    }
    nb::object words = _NormalizeOptions(startOptions_);
    nb::object token = _OwnerToken(words);
    std::shared_ptr<_ILcManagerStart> mgr = _LcManagerStartSeam().Get();
    nb::object policy = mgr ? mgr->_CreateStartupPolicy(token) : nb::none();
    if (policy.is_none()) {
        // The manager booked and printed its failure; without a manager nothing did.
        if (!mgr) Refuse(E::UE_00162, FormatText(_EGilado::eLogMsg_Lokop_TID_004));
        return false;
    }
    std::optional<_LcStartRecord> record = mgr->_CreateZubesa(policy, words);
    if (!record) {
        Refuse(E::UE_00162, FormatText(_EGilado::eLogMsg_Lokop_TID_004));
        return false;
    }
    if (record->syncSem.is_valid() && !record->syncSem.is_none()) record->syncSem.attr("acquire")();
    return true;
}

bool _LokopApi::FwApiIsLcErrorFree() { return _FwApiConnectorAP::_APIsLcErrorFree(); }
bool _LokopApi::FwApiIsFwAvailable() { return _FwApiConnectorAP::_APIsFwApiConnected(); }
bool _LokopApi::FwApiIsXTaskRunning(const _TaskIDArg& xtUID_) { return _FwApiConnectorAP::_APIsXTaskRunning(xtUID_); }
bool _LokopApi::FwApiIsFTPythonVersion() { return _SystemInfo::_IsPyVersionSupportedOfficialFTPython(); }
nb::object _LokopApi::FwApiGetLcFailure() { return _FwApiConnectorAP::_APGetLcFailure(); }
nb::object _LokopApi::FwApiGetTarvikFeVer() { return native::Str(_FwVersion::_GetFeVersionInfo(false, true)); }
nb::object _LokopApi::FwApiGetTarvikRteVer() { return native::Str(_FwVersion::_GetRteVersionInfo(false, true)); }
nb::object _LokopApi::FwApiGetPythonVer() { return native::Str(_SystemInfo::_GetPythonVer()); }
nb::object _LokopApi::FwApiGetPlatform() { return native::Str(_SystemInfo::_GetPlatform()); }
nb::object _LokopApi::FwApiAvailableCpuCoresCount() { return _SystemInfo::_GetCpuCoresCount(); }
bool _LokopApi::FwApiStopZunFW() { return _FwApiConnectorAP::_APStopFW(); }
bool _LokopApi::FwApiJoinZunFW() { return _FwApiConnectorAP::_APJoinFW(); }
nb::object _LokopApi::FwApiJoinTasks(nb::handle tasks_, nb::handle timeout_) {
    return _FwApiConnectorAP::_APJoinTasks(tasks_, timeout_);
}
nb::object _LokopApi::FwApiJoinProcesses(nb::handle procs_, nb::handle timeout_) {
    return _FwApiConnectorAP::_APJoinProcesses(procs_, timeout_);
}
nb::object _LokopApi::FwApiTerminateProcesses(nb::handle procs_) { return _FwApiConnectorAP::_APTerminateProcesses(procs_); }

}  // namespace tarvikrte
