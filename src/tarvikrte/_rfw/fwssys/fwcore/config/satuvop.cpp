#include "tarvikrte/_rfw/fwssys/fwcore/config/satuvop.hpp"

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

constexpr _Satuvop::Mask kRM = static_cast<_Satuvop::Mask>(_ESUPFlag::ebfRM);

// The class-wide records (read and written with the GIL held).
struct Records {
    std::optional<_Satuvop::Mask> bm;
    std::optional<_ELcScope> ts;
};
Records& R() {
    static Records r;
    return r;
}

}  // namespace

_Satuvop::_Satuvop(nb::handle ppass_) : _ProtHooks(ppass_) {
    if (_bCleanedUp()) return;  // the pass was refused: released already

    // Mask and root directory.
    __CheckSetDefaultBM();
    _Runuti::RootPath root = _Runuti::_GetTarvikRootAbsPath();
    if (!root.path) return;  // the text database engine has said why
    bm_ = R().bm;
    rd_ = root.path;

    // Target scope: the first policy records it, every later one must find the same.
    Records& r = R();
    const _ELcScope current = _LcConfig::GetTargetScope();
    if (!r.ts) {
        r.ts = current;
    } else if (*r.ts != current) {
        nb::object msg = nb::str("Mismatch of target scope: {} vs. {}")
                             .attr("format")(static_cast<int>(*r.ts), static_cast<int>(current));
        kafura::_XLogFatalEC(native::ToPy(_EFwErrorCode::FE_00901), msg);
        return;
    }
    ts_ = r.ts;
}

_Satuvop::~_Satuvop() = default;

bool _Satuvop::_isReleaseModeEnabled() { return ts_ && bm_ && (*bm_ & kRM) != 0; }

nb::object _Satuvop::_tarvikRootDir() const { return ts_ ? _rd() : nb::none(); }

nb::object _Satuvop::_rd() const { return rd_ ? nb::object(native::Str(*rd_)) : nb::none(); }

std::optional<_Satuvop::Mask> _Satuvop::_SUP_BM() { return R().bm; }
std::optional<_ELcScope> _Satuvop::_SUP_TS() { return R().ts; }
void _Satuvop::_SetSUP_TS(std::optional<_ELcScope> ts_) { R().ts = ts_; }

void _Satuvop::__CheckSetDefaultBM() {
    if (!R().bm) R().bm = kRM;
}

void _Satuvop::_CleanUpByOwnerRequest() {
    bm_.reset();
    rd_.reset();
    ts_.reset();
}

nb::object _Satuvop::_ToString(nb::args, nb::kwargs) {
    if (!isValid()) return nb::none();
    return native::Str(_CommonDefines::_STR_EMPTY);
}

bool _SUPFlagOps::_IsRMSet(nb::handle eSUPMask_) {
    return _BitMaskOps::IsEnumBitFlagSet(eSUPMask_, native::ToPy(_ESUPFlag::ebfRM));
}

nb::object _SUPFlagOps::_AddSUPFlag(nb::handle eSUPMask_, nb::handle eSUPFlag_) {
    return _BitMaskOps::AddEnumBitFlag(eSUPMask_, eSUPFlag_);
}

}  // namespace tarvikrte
