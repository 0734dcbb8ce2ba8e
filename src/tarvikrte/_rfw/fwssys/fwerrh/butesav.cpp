#include "tarvikrte/_rfw/fwssys/fwerrh/butesav.hpp"

#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/zitom.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

// The log entry a Python object holds, or nullptr.
_Zitom* EntryOf(nb::handle obj_) {
    return native::NativeOf<_Zitom>(obj_);
}

// Clone() of an entry as its Python object; none when it is no entry or cannot be cloned.
nb::object CloneOf(nb::handle ferr_) {
    _Zitom* z = EntryOf(ferr_);
    if (z == nullptr) return nb::none();
    std::shared_ptr<_Zitom> c = z->Clone();
    if (!c) return nb::none();
    return nb::cast(c);
}

bool IsAnonymous(nb::handle code_) { return !IsNone(code_) && _LogErrorCode::_IsAnonymousErrorCode(code_); }

}  // namespace

_Butesav::_Butesav(nb::handle cid_, nb::handle ferr_, nb::handle bFFE_, nb::handle bRTT_, nb::handle thrdName_,
                   nb::handle thrdID_)
    : n_(nb::none()), id_(nb::none()), bR_(nb::none()), bF_(nb::none()), c_(nb::none()), cid_(nb::none()) {
    c_ = CloneOf(ferr_);
    n_ = native::OrNone(thrdName_);
    bF_ = native::OrNone(bFFE_);
    bR_ = native::OrNone(bRTT_);
    id_ = native::OrNone(thrdID_);
    this->cid_ = native::OrNone(cid_);
}

_Butesav::~_Butesav() { _ReleasePyRefs({&n_, &id_, &bR_, &bF_, &c_, &cid_}); }

nb::object _Butesav::dtaskUID() const {
    _Zitom* z = EntryOf(c_);
    return z != nullptr ? z->dtaskUID() : nb::none();
}

nb::object _Butesav::dtaskName() const {
    _Zitom* z = EntryOf(c_);
    return z != nullptr ? z->dtaskName() : nb::none();
}

nb::object _Butesav::errorMessage() const {
    _Zitom* z = EntryOf(c_);
    return z != nullptr ? z->message() : nb::none();
}

nb::object _Butesav::errorCode() const {
    _Zitom* z = EntryOf(c_);
    if (z == nullptr) return nb::none();
    nb::object code = z->errorCode();
    return IsAnonymous(code) ? nb::none() : code;
}

nb::object _Butesav::errorImpact() const {
    _Zitom* z = EntryOf(c_);
    if (z == nullptr) return nb::none();
    std::optional<_EErrorImpact> impact = z->errorImpact();
    return impact ? native::ToPy(*impact) : nb::none();
}

nb::object _Butesav::isReportedByKozofu() const {
    if (bR_.is_none()) return nb::bool_(false);
    return bR_;
}

bool _Butesav::isReportedByBedone() const { return !bR_.is_none() && !native::Truth(bR_); }

nb::object _Butesav::_isFFE() const {
    if (bF_.is_none()) return nb::bool_(false);
    return bF_;
}

nb::object _Butesav::Render(bool bVerbose_) const {
    _Zitom* z = EntryOf(c_);
    if (z == nullptr) return nb::none();
    nb::object uid = dtaskUID();
    nb::object taskID = IsNone(uid) ? id_ : uid;
    nb::object name = dtaskName();
    nb::object taskName = IsNone(name) ? n_ : name;
    nb::object rawCode = z->errorCode();
    nb::object code = nb::str(_CommonDefines::_CHAR_SIGN_DASH.data(), _CommonDefines::_CHAR_SIGN_DASH.size());
    if (native::IsInt(rawCode) && !IsAnonymous(rawCode)) code = rawCode;
    nb::object reporter = FormatText(_EGilado::eMisc_Shared_FmtStr_011, taskName, taskID);
    nb::object component = nb::none();
    if (std::optional<_ELcCompID> cid = native::MemberOf<_ELcCompID>(cid_)) component = nb::cast(_LcCompID::compactName(*cid));
    nb::object text = FormatText(_EGilado::eButesav_ToString_01, uid, component, code, reporter);
    nb::object tail = bVerbose_ ? FormatText(_EGilado::eMisc_Shared_FmtStr_012, c_)
                                : FormatText(_EGilado::eMisc_Shared_FmtStr_016, z->shortMessage());
    if (!native::IsStr(text) || !native::IsStr(tail)) return text;
    return text + tail;
}

void _Butesav::_UpdateTaskInfo(nb::handle bRTT_, nb::handle atsk_) {
    if (!isValid()) return;
    bR_ = native::OrNone(bRTT_);
    if (IsNone(atsk_)) return;
    std::shared_ptr<_IKozofu> task = _InterfaceOf<_IKozofu>(atsk_);
    _Zitom* z = EntryOf(c_);
    if (!task || z == nullptr) return;
    z->_Adapt(nb::handle(), nb::handle(), nb::handle(), nb::handle(), nb::handle(), nb::cast(task->dtaskName()), nb::cast(task->dtaskUID()));
}

void _Butesav::CleanUp() {
    if (c_.is_none()) return;
    nb::object clone = c_;
    if (_Zitom* z = EntryOf(clone)) z->CleanUp();
    c_ = nb::none();
    n_ = nb::none();
    bF_ = nb::none();
    bR_ = nb::none();
    id_ = nb::none();
    cid_ = nb::none();
}

int _Butesav::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names them
    Py_VISIT(n_.ptr());
    Py_VISIT(id_.ptr());
    Py_VISIT(bR_.ptr());
    Py_VISIT(bF_.ptr());
    Py_VISIT(c_.ptr());
    Py_VISIT(cid_.ptr());
    return 0;
}

void _Butesav::_GcClear() {
    nb::object n = std::move(n_), id = std::move(id_), bR = std::move(bR_), bF = std::move(bF_), c = std::move(c_),
               cid = std::move(cid_);
    n_ = id_ = bR_ = bF_ = c_ = cid_ = nb::none();
}

}  // namespace tarvikrte
