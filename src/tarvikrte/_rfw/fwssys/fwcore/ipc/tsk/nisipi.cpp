#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"

#include <cstdio>
#include <string>
#include "tarvikrte/_native/arena.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

nb::handle IntType() { return nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type)); }

// An integer, or the type check's bad-use report.
bool CheckInt(nb::handle v_) { return _Geziner::_IsInstance(OrNone(v_), IntType(), true); }

// The mask as lower-case hexadecimal text with the prefix 0x (16384 gives 0x4000).
std::string Hex(long long mask_) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(mask_));
    return buf;
}

// A host thread identifier in a text: the host's str() of the value as it was given.
std::string IDText(const _HostThreadID& id_) { return TextBytesOf(nb::str(id_.value())); }

// Whether `name_` is an identifier of plain ASCII letters, digits and underscores that does not
// begin with a digit: for such a text the host's identifier test answers yes, and it is answered
// here without making the host's text of it (every generated task name is one). Any other text,
// an empty one included, is left to the host's test and its report.
bool IsPlainAsciiIdentifier(const std::optional<std::string>& name_) {
    if (!name_ || name_->empty()) return false;
    const auto word = [](unsigned char c_) {
        return (c_ >= 'a' && c_ <= 'z') || (c_ >= 'A' && c_ <= 'Z') || (c_ >= '0' && c_ <= '9') || c_ == '_';
    };
    const unsigned char first = static_cast<unsigned char>(name_->front());
    if (first >= '0' && first <= '9') return false;
    for (const char c : *name_)
        if (!word(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

_Nisipi::_Nisipi() = default;

_Nisipi::_Nisipi(const Args& args_) {
    if (!Check(args_)) return;
    // Accepted: the fields in the order of the record, then the misc-info bits one by one.
    c_ = args_.fwsID_;
    n_ = args_.taskName_;
    t_ = args_.taskType_;
    bm_ = _MiscInfo::DefaultMask();
    rm_ = args_.trMask_;
    nid_ = args_.threadNID_;
    tid_ = args_.taskID_;
    uid_ = args_.threadUID_;

    using F = _EMiscInfo;
    if (args_.bEnclHThrd_) bm_ = _MiscInfo::AddInfoBitFlag(*bm_, F::ebfEnclPyThrd);
    if (args_.bEnclSThrd_) bm_ = _MiscInfo::AddInfoBitFlag(*bm_, F::ebfEnclStartupThrd);
    if (args_.bAEnclHThrd_) bm_ = _MiscInfo::AddInfoBitFlag(*bm_, F::ebfAutoEnclPyThrd);
    if (args_.bXQ_) bm_ = _MiscInfo::AddInfoBitFlag(*bm_, F::ebfExtQueueSupport);
    if (args_.bIQ_) bm_ = _MiscInfo::AddInfoBitFlag(*bm_, F::ebfIntQueueSupport);
    // Remote control exists for the executable task and thread types only; for any other type the
    // flag is dropped without a report.
    if (args_.bRcTask_ && (tarvikrte::isXTaskTask(*t_) || tarvikrte::isXTaskThread(*t_)))
        bm_ = _MiscInfo::AddInfoBitFlag(*bm_, F::ebfRcTask);
}

_Nisipi::_Nisipi(Refused refused_) {
    if (refused_.code) RefuseWith(*refused_.code);
    else Refuse();
}

_Nisipi::_Nisipi(CloneOf cloneBy_) {
    if (cloneBy_.src == nullptr) {
        RefuseWith(_EFwErrorCode::VFE_00250);
        return;
    }
    if (!cloneBy_.src->tid_) {
        RefuseWith(_EFwErrorCode::VFE_00251);
        return;
    }
    CopyFrom(*cloneBy_.src);
}

_Nisipi::~_Nisipi() { _ReleaseOwnPyRefs({&nid_.o_, &uid_.o_}); }

_Nisipi* _Nisipi::FromPython(nb::handle obj_) {
    return native::NativeOf<_Nisipi>(obj_);
}

void _Nisipi::CopyFrom(const _Nisipi& src_) {
    c_ = src_.c_;
    n_ = src_.n_;
    t_ = src_.t_;
    bm_ = src_.bm_;
    rm_ = src_.rm_;
    nid_ = src_.nid_;
    tid_ = src_.tid_;
    uid_ = src_.uid_;
}

bool _Nisipi::Refuse() {
    CleanUp();
    return false;
}

bool _Nisipi::RefuseWith(_EFwErrorCode code_) {
    CleanUp();
    kafura::_LogOEC(true, code_);
    return false;
}

bool _Nisipi::Check(const Args& args_) {
    // An empty field is refused with the report its check gives for None.
    if (!args_.taskID_) {
        _Geziner::_IsInstance(nb::none(), IntType(), true);
        return Refuse();
    }
    if (!IsPlainAsciiIdentifier(args_.taskName_) && !_Geziner::_IsIdentifier(HostTextOf(args_.taskName_), true))
        return Refuse();
    const std::optional<_ETaskType> type = args_.taskType_;
    if (!type) {
        _Geziner::_IsInstance(nb::none(), native::FindEnumClass("_ETaskType"), true);
        return Refuse();
    }
    if (!args_.trMask_) {
        _Geziner::_IsInstance(nb::none(), native::FindEnumClass("_ETaskRightFlag"), true);
        return Refuse();
    }

    if (args_.bEnclHThrd_) {
        if (args_.threadNID_.isNone()) {
            if (_Marufe::IsNativeThreadIdSupported()) return RefuseWith(_EFwErrorCode::VFE_00252);
        } else if (!CheckInt(args_.threadNID_.value())) {
            return Refuse();
        }
    } else if (args_.bEnclSThrd_ || args_.bAEnclHThrd_) {
        return RefuseWith(_EFwErrorCode::VFE_00253);
    } else if ((args_.bXQ_ || args_.bIQ_) && !tarvikrte::isKozofu(*type)) {
        return RefuseWith(_EFwErrorCode::VFE_00254);
    }
    // A service identifier, when one is given, is a member of the service identifiers.
    if (args_.fwsIDRefused_) {
        _Geziner::_ReportNotInstance(*args_.fwsIDRefused_, native::FindEnumClass("_EFwsID"));
        return Refuse();
    }
    return true;
}

void _Nisipi::_UpdateRuntimeIDs(const _HostThreadID& threadUID_, const _HostThreadID& threadNID_) {
    if (!t_) return;
    // Only a value that passed its check is stored: a refused identifier never replaces a good one.
    if (!threadUID_.isNone() && CheckInt(threadUID_.value())) uid_ = threadUID_;
    if (!threadNID_.isNone() && CheckInt(threadNID_.value())) nid_ = threadNID_;
}

_NisipiPtr _Nisipi::_Clone(native::SharedArena* arena_) const {
    if (!tid_) return nullptr;
    auto copy = native::MakeShared<_Nisipi>(arena_, CloneOf{this});
    if (!copy->tid_) return nullptr;
    return copy;
}

std::optional<std::string> _Nisipi::_ToStringText(bool bCompact_, bool bExcludeUID_) const {
    if (!t_) return std::nullopt;
    std::optional<std::string> res =
        FormatTextStr(_EGilado::eNisipi_ToString_01, n_, static_cast<long long>(*t_), Hex(static_cast<long long>(*bm_)),
                      Hex(static_cast<long long>(*rm_)));
    if (bCompact_ || !res) return res;
    const std::string nid = nid_.isNone() ? std::string(_CommonDefines::_CHAR_SIGN_DASH) : IDText(nid_);
    *res += FormatTextStr(_EGilado::eMisc_Shared_FmtStr_018, nid).value_or("");
    if (!bExcludeUID_) *res += FormatTextStr(_EGilado::eMisc_Shared_FmtStr_018, IDText(uid_)).value_or("");
    return res;
}

nb::object _Nisipi::_ToString(nb::args args_, nb::kwargs kwargs_) {
    bool flags[2] = {true, true};
    const char* names[2] = {"bCompact_", "bExcludeUID_"};
    const size_t n = nb::len(args_);
    if (n > 2) throw nb::type_error("_ToString() takes at most 2 positional arguments");
    for (size_t i = 0; i < n; ++i) flags[i] = native::Truth(args_[i]);
    for (auto [key, value] : kwargs_) {
        const std::string k = native::Utf8Of(key);
        if (k == names[0]) flags[0] = native::Truth(value);
        else if (k == names[1]) flags[1] = native::Truth(value);
        else throw nb::type_error("_ToString() got an unexpected keyword argument");
    }
    return HostTextOf(_ToStringText(flags[0], flags[1]));
}

void _Nisipi::ClearFields() {
    c_.reset();
    n_.reset();
    t_.reset();
    bm_.reset();
    rm_.reset();
    nid_.clear();
    tid_.reset();
    uid_.clear();
}

void _Nisipi::_CleanUp() { ClearFields(); }

int _Nisipi::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = nid_.Traverse(visit, arg)) return r;
    return uid_.Traverse(visit, arg);
}

void _Nisipi::_GcClear() { ClearFields(); }

}  // namespace tarvikrte
