// Extended task configuration.
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using G = _EGilado;

nb::object OrNoneInt(const std::optional<long long>& v_) { return v_ ? nb::object(nb::int_(*v_)) : nb::none(); }

}  // namespace

_Mekotu::_Mekotu(nb::handle xtCfg_, bool bMainXT_, nb::handle rctInst_)
    : xbm_(static_cast<Mask>(_ETaskPrfExtFlag::bfNone)), utm_(nb::none()), i_(native::OrNone(rctInst_)) {
    if (!IsNone(xtCfg_)) {
        if (!_XTaskCfgBase::_IsValidTaskConfig(xtCfg_)) {
            _CleanUp();
            gofeze::_XLogErrorEC(EC::UE_00186, FormatText(G::eLogMsg_Mekotu_TID_001, TypeName(xtCfg_)));
        } else if (_InterfaceRef<_Mekotu> ext = _InterfaceRefOf<_Mekotu>(xtCfg_)) {
            // The main-task mark goes on before the copy takes over a frozen state.
            if (!_CheckFreezeState() || !AssignExtended(xtCfg_, *ext.get(), bMainXT_ || ext->isMainTask())) {
                _CleanUp();
                gofeze::_XLogErrorEC(EC::UE_00235, FormatText(G::eLogMsg_Mekotu_TID_002, TypeName(xtCfg_)));
            }
        } else if (!_store()->_AssignProfile(xtCfg_, bMainXT_)) {
            _CleanUp();
            gofeze::_XLogErrorEC(EC::UE_00187, FormatText(G::eLogMsg_Mekotu_TID_002, TypeName(xtCfg_)));
        }
    }
    if (!isValid()) return;
    // A mark cannot be taken back: only a wanted one that is missing is set.
    if (bMainXT_ && !isMainTask()) _Pumled::_SetMainXTask(true);
    // A copied instance wins over the one given; the flag always tells whether one is held.
    if (IsNone(i_)) i_ = native::OrNone(rctInst_);
    if (!IsNone(i_)) Add(_ETaskPrfExtFlag::bfRcTask);
}

_Mekotu::_Mekotu(nb::handle xtCfg_, _ITaskConfig& store_)
    : xbm_(static_cast<Mask>(_ETaskPrfExtFlag::bfNone)), utm_(nb::none()), i_(nb::none()) {
    // What the general constructor does for a valid configuration that is no extension, without
    // a main-task mark or an instance: the store's copy, refused as that copy is refused.
    if (!_store()->_AssignProfileOf(store_)) {
        _CleanUp();
        gofeze::_XLogErrorEC(EC::UE_00187, FormatText(G::eLogMsg_Mekotu_TID_002, TypeName(xtCfg_)));
    }
}

_Mekotu::~_Mekotu() { _ReleaseOwnPyRefs({&utm_, &i_}); }

nb::object _Mekotu::_Create(nb::handle xtCfg_, bool bMainXT_, nb::handle rctInst_) {
    return _NewInstance<_Mekotu>(xtCfg_, bMainXT_, rctInst_);
}

nb::object _Mekotu::_CreateFromStore(nb::handle xtCfg_, _ITaskConfig& store_) {
    return _NewInstance<_Mekotu>(xtCfg_, store_);
}

bool _Mekotu::isRcTask() {
    return isValid() && xbm_ && (*xbm_ & static_cast<Mask>(_ETaskPrfExtFlag::bfRcTask)) != 0;
}

void _Mekotu::set_utaskMirror(nb::handle utm_) { this->utm_ = native::OrNone(utm_); }

nb::object _Mekotu::_bookedTaskIndex() const { return OrNoneInt(idx_); }

void _Mekotu::_BookTaskID() {
    if (tid_) return;
    _TaskUID uid = _Marufe::GetNextTaskID(true);
    tid_ = uid.id;
    idx_ = uid.uniqueNumber;
}

bool _Mekotu::AssignExtended(nb::handle rhsObj_, _Mekotu& rhs_, bool bMarkMainXT_) {
    // The booked pair belongs to the task that booked it; the mirror to its user task.
    if (!_store()->_AssignProfile(rhsObj_, bMarkMainXT_)) return false;
    i_ = rhs_.i_;
    if (!IsNone(i_)) Add(_ETaskPrfExtFlag::bfRcTask);
    return true;
}

bool _Mekotu::_AssignProfile(nb::handle rhs_) {
    if (!_CheckFreezeState()) return false;
    std::shared_ptr<_Mekotu> rhs = _InterfaceOf<_Mekotu>(rhs_);
    return rhs && AssignExtended(rhs_, *rhs, rhs->isMainTask());
}

nb::object _Mekotu::CloneProfile() {
    nb::object clone = _Create();
    auto* c = nb::inst_ptr<_Mekotu>(clone);
    if (c->AssignExtended(_PySelf(), *this, isMainTask())) return clone;
    c->CleanUp();
    return nb::none();
}

std::optional<std::string> _Mekotu::ToString() {
    std::optional<std::string> text = _Pumled::ToString();
    nb::object line = _Runuti::GetText(G::eXTaskCfgBase_ToString_15);
    if (!text || !native::IsStr(line)) return text;
    nb::object rc = line.attr("format")(_Runuti::GetText(G::eMekotu_ToString_02), nb::bool_(isRcTask()));
    return *text + native::Utf8Of(rc);
}

void _Mekotu::_CleanUp() {
    i_ = nb::none();
    idx_.reset();
    tid_.reset();
    xbm_.reset();
    utm_ = nb::none();
    _Pumled::_CleanUp();
}

}  // namespace tarvikrte
