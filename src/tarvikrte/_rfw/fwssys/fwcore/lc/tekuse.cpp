#include "tarvikrte/_rfw/fwssys/fwcore/lc/tekuse.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <functional>
#include <mutex>
#include <string>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using Mask = _TekuseFlag::Mask;
using F = _ETekuseFlag;
using R = _ETekuseTransReq;

constexpr Mask M(F f_) { return _TekuseFlag::F(f_); }

// A text of the report: "" where the database serves none, so that the report still goes out.
std::string Text(_EGilado id_) { return GetTextStr(id_).value_or(std::string()); }
template <typename... A>
std::string Format(_EGilado id_, const A&... args_) {
    return FormatTextStr(id_, args_...).value_or(std::string());
}

// The host's text form of a value (str()).
std::string TextForm(nb::handle obj_) { return TextBytesOf(nb::str(IsNone(obj_) ? nb::handle(Py_None) : obj_)); }

// "0x" and the lower-case hexadecimal digits without leading zeros.
std::string Hex(Mask m_) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(m_));
    return buf;
}

// `text_` with the first `old_` replaced by `new_` (an empty text or pattern changes nothing).
std::string ReplacedFirst(std::string text_, const std::string& old_, const std::string& new_) {
    if (text_.empty() || old_.empty()) return text_;
    if (const std::size_t at = text_.find(old_); at != std::string::npos) text_.replace(at, old_.size(), new_);
    return text_;
}

// The class name of a runtime object's Python object, for a refusal text ("NoneType" for null).
template <class T>
std::string ClassNameOf(const std::shared_ptr<T>& p_) {
    return nb::cast<std::string>(TypeName(p_ ? _PyFaceOf(p_) : nb::none()));
}

// isKozofu of a task's badge.
bool IsKozofuTask(_AbsKozofu& task_) {
    std::shared_ptr<_Nisipi> badge = task_.nisipi();
    return badge && badge->isKozofu();
}

bool IsFatal(const _Zitom& z_) { return dynamic_cast<const _FatalLog*>(&z_) != nullptr; }

bool IsClonedFatalLog(const _FrcErrorArg& ferr_) {
    const _Zitom* z = ferr_.entry.get();
    return z != nullptr && IsFatal(*z) && z->isClone();
}

}  // namespace

// =============================================================================================
// Transition requests
// =============================================================================================
_EGilado _TekuseTransReq::TextID(_ETekuseTransReq r_) {
    switch (r_) {
        case R::eLcFailed: return _EGilado::eTekuseImpl_ETekuseTransReq_LcFailed;
        case R::eLcStarted: return _EGilado::eTekuseImpl_ETekuseTransReq_LcStarted;
        case R::eLcStopped: return _EGilado::eTekuseImpl_ETekuseTransReq_LcStopped;
        case R::eTMgrFailed: return _EGilado::eTekuseImpl_ETekuseTransReq_TMgrFailed;
        case R::eTMgrStarted: return _EGilado::eTekuseImpl_ETekuseTransReq_TMgrStarted;
        case R::eTMgrStopped: return _EGilado::eTekuseImpl_ETekuseTransReq_TMgrStopped;
        case R::eFwSrvFailed: return _EGilado::eTekuseImpl_ETekuseTransReq_FwSrvFailed;
        case R::eFwSrvStarted: return _EGilado::eTekuseImpl_ETekuseTransReq_FwSrvStarted;
        case R::eFwSrvStopped: return _EGilado::eTekuseImpl_ETekuseTransReq_FwSrvStopped;
        case R::eXTaskFailed: return _EGilado::eTekuseImpl_ETekuseTransReq_XTaskFailed;
        case R::eXTaskStarted: return _EGilado::eTekuseImpl_ETekuseTransReq_XTaskStarted;
        case R::eXTaskStopped: return _EGilado::eTekuseImpl_ETekuseTransReq_XTaskStopped;
        case R::eMiscCompFailed: return _EGilado::eTekuseImpl_ETekuseTransReq_MiscCompFailed;
        case R::eMiscCompStarted: return _EGilado::eTekuseImpl_ETekuseTransReq_MiscCompStarted;
        case R::eMiscCompStopped: return _EGilado::eTekuseImpl_ETekuseTransReq_MiscCompStopped;
    }
    return _EGilado::eInvalidText;
}

std::optional<std::string> _TekuseTransReq::compactName(_ETekuseTransReq r_) { return GetTextStr(TextID(r_)); }

_ETekuseTransReq _TekuseTransReq::_ConvertFromLcCompID(_ELcCompID lcCID_, std::optional<bool> bStartStopFailFlag_) {
    R failed;
    switch (_LcCompID::lcCompGroupID(lcCID_)) {
        case _ELcCompID::eZubesa: failed = R::eLcFailed; break;
        case _ELcCompID::eTMgr: failed = R::eTMgrFailed; break;
        case _ELcCompID::eFwSrv: failed = R::eFwSrvFailed; break;
        case _ELcCompID::eXTask: failed = R::eXTaskFailed; break;
        default: failed = R::eMiscCompFailed; break;
    }
    if (!bStartStopFailFlag_) return failed;
    const int started = -static_cast<int>(failed);
    return static_cast<R>(*bStartStopFailFlag_ ? started : started - 1);
}

// =============================================================================================
// Pre-check record
// =============================================================================================
_TransReqPreCheckResult::_TransReqPreCheckResult(nb::handle a1_, nb::handle a2_, nb::handle a3_, nb::handle a4_,
                                                 nb::handle a5_, nb::handle a6_, nb::handle a7_, nb::handle a8_,
                                                 nb::handle a9_, nb::handle a10_, nb::handle a11_, nb::handle a12_,
                                                 nb::handle a13_)
    : c_(native::OrNone(a4_)), t_(native::OrNone(a1_)), f_(native::OrNone(a2_)), p_(native::OrNone(a5_)),
      fr_(native::OrNone(a7_)), fs_(native::OrNone(a9_)), ff_(native::OrNone(a8_)), bR_(native::OrNone(a13_)),
      bS_(native::OrNone(a11_)), ps_(native::OrNone(a6_)), tr_(native::OrNone(a3_)), bF_(native::OrNone(a12_)),
      fi_(native::OrNone(a10_)) {}

_TransReqPreCheckResult::~_TransReqPreCheckResult() {
    _ReleasePyRefs({&c_, &t_, &f_, &p_, &fr_, &fs_, &ff_, &bR_, &bS_, &ps_, &tr_, &bF_, &fi_});
}

int _TransReqPreCheckResult::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names them
    for (const nb::object* o : {&c_, &t_, &f_, &p_, &fr_, &fs_, &ff_, &bR_, &bS_, &ps_, &tr_, &bF_, &fi_})
        Py_VISIT(o->ptr());
    return 0;
}

void _TransReqPreCheckResult::_GcClear() {
    for (nb::object* o : {&c_, &t_, &f_, &p_, &fr_, &fs_, &ff_, &bR_, &bS_, &ps_, &tr_, &bF_, &fi_}) {
        nb::object dropped = std::move(*o);
        *o = nb::none();
    }
}

// =============================================================================================
// First-failure records
// =============================================================================================
constexpr const char* NO_MEMBER_KEY = "__GetHash(): cid_ must be a life-cycle component identifier";

// The view's values of a record, worked out before the view is built.
struct _FrcRecord::Init {
    nb::handle cid;
    const _FrcErrorArg& ferr;
    // Whether the error is a foreign task's, and whether the reporter is a framework task (nothing:
    // a plain host thread reported it).
    std::optional<bool> bFFE, bRTT;
    HostThread thread;  // the reporter's host thread
};

namespace {
// The host's name of a thread as a text (none for none).
nb::object ThreadNameOf(const HostThread& thread_) { return thread_.isNone() ? thread_.py() : nb::str(thread_.name()); }
}  // namespace

_FrcCompKey _FrcCompKey::Of(_LcCompIDArg lcCID_) {
    _FrcCompKey k;
    k.given = lcCID_.has_value();
    k.member = lcCID_;
    if (lcCID_) k.value = static_cast<long long>(*lcCID_);
    return k;
}

_FrcTaskArg _FrcTaskArg::Of(const std::shared_ptr<_IKozofu>& atask_) {
    return _FrcTaskArg{std::dynamic_pointer_cast<_AbsKozofu>(atask_), atask_ != nullptr};
}

std::shared_ptr<_AbsKozofu> _FrcTaskArg::valid() const { return task && task->isValid() ? task : nullptr; }

_FrcErrorArg _FrcErrorArg::Of(const std::shared_ptr<_Zitom>& err_) {
    _FrcErrorArg a;
    if (err_) a.entry = _PyOwned<_Zitom>::Holding(_PyFaceOf(err_), err_.get());
    else a.givenText = "None";
    return a;
}

std::string _FrcErrorArg::text() const { return entry ? TextForm(entry.object()) : givenText; }

_FrcRecord::_FrcRecord(const _FrcCompKey& key_, nb::handle cid_, const _FrcErrorArg& ferr_, const _FrcTaskArg& atask_)
    : _FrcRecord([&] {
          Init in{cid_, ferr_, false, std::nullopt, HostThread::Current()};
          std::shared_ptr<_AbsKozofu> task = atask_.valid();
          if (!task) return in;  // eByHThrd: the calling host thread
          // eByTsk or eByThrd: the task's host thread.
          _Zitom* z = ferr_.entry.get();
          in.bFFE = z != nullptr && z->IsForeignTaskError(nb::cast(task->dtaskUID()));
          in.bRTT = IsKozofuTask(*task);
          in.thread = HostThread(task->dHThrd());
          return in;
      }(), key_) {}

_FrcRecord::_FrcRecord(Init&& init_, const _FrcCompKey& key_)
    : _Butesav(init_.cid, init_.ferr.entry.object(), nb::cast(init_.bFFE), nb::cast(init_.bRTT),
               ThreadNameOf(init_.thread), _Marufe::GetPyThreadUID(init_.thread)),
      key_(key_) {}

long long _FrcRecord::__GetHash(_ELcCompID cid_, nb::handle tuid_) {
    nb::object name = nb::cast(_LcCompID::compactName(cid_));
    nb::object sum = nb::int_(nb::hash(name)) + nb::borrow(IsNone(tuid_) ? nb::handle(Py_None) : tuid_);
    return static_cast<long long>(nb::hash(sum));
}

std::optional<long long> _FrcRecord::__hash__() const {
    if (_isInvalid()) return std::nullopt;
    if (!key_.member) throw nb::type_error(NO_MEMBER_KEY);
    return __GetHash(*key_.member, hostThreadID());
}

bool _FrcRecord::_IsMatching(const _FrcCompKey& cid_, const _FrcTaskArg& atask_) {
    // The stored component goes with the view: a cleaned-up record has none.
    if (IsNone(lcCompID()) || !key_.Matches(cid_)) return false;
    std::shared_ptr<_AbsKozofu> task;
    if (atask_.given) {
        task = atask_.valid();
        if (!task) return false;
    }
    nb::object tuid = _Marufe::GetPyThreadUID(task ? task->dHThrd() : _Marufe::GetCurPyThread());
    if (task && isReportedByPyThread() && !IsNone(tuid) && hostThreadID().equal(tuid))
        _UpdateTaskInfo(nb::bool_(IsKozofuTask(*task)), _PyFaceOf(task));
    // Without a host thread on either side (a task that has none) nothing matches: the sums of
    // the hashes would refuse none.
    if (IsNone(tuid) || IsNone(hostThreadID()) || _isInvalid()) return false;
    if (!cid_.member) throw nb::type_error(NO_MEMBER_KEY);
    return __GetHash(*cid_.member, tuid) == __hash__();
}

_PyOwned<_Butesav> _FrcRecord::_CloneFrcView() const {
    nb::object rtt = isReportedByPyThread() ? nb::none() : isReportedByKozofu();
    return _PyOwned<_Butesav>::New(lcCompID(), _feClone(), _isFFE(), rtt, hostThreadName(), hostThreadID());
}

_FrcRecMgr::~_FrcRecMgr() {
    if (!ar_) return;
    for (_PyOwned<_FrcRecord>& rec : *ar_) rec.ReleaseRef();
}

_FrcRecord* _FrcRecMgr::firstFrcRecord() const {
    if (!ar_ || ar_->empty()) return nullptr;
    return ar_->front().get();
}

_FrcRecord* _FrcRecMgr::FindFrcRecord(const _FrcCompKey& cid_, const _FrcTaskArg& atask_) {
    if (!cid_.given) {
        _Tekuse::_RaiseException(GetTextStr(_EGilado::eLogMsg_TekuseImpl_TID_001));
        return nullptr;
    }
    if (!ar_) return nullptr;
    _FrcRecord* found = nullptr;
    // A copy: adopting a record may run host code, which must not pull the list away.
    const std::vector<_PyOwned<_FrcRecord>> records = *ar_;
    for (const _PyOwned<_FrcRecord>& rec : records)
        if (rec->_IsMatching(cid_, atask_)) found = rec.get();
    return found;
}

bool _FrcRecMgr::AddFrcRecord(const _FrcCompKey& key_, nb::handle cid_, const _FrcErrorArg& ferr_,
                               const _FrcTaskArg& atask_) {
    if (!key_.given || !IsClonedFatalLog(ferr_)) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00408);
        _Tekuse::_RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_002, TextForm(cid_), ferr_.text()));
        return false;
    }
    if (!atask_.given && !IsNone(ferr_.entry->_taskInstance())) {
        kafura::_LogOEC(true, _EFwErrorCode::VFE_00409);
        return false;
    }
    _PyOwned<_FrcRecord> rec = _PyOwned<_FrcRecord>::New(key_, cid_, ferr_, atask_);
    if (!ar_) ar_.emplace();
    ar_->push_back(std::move(rec));
    return true;
}

std::optional<std::string> _FrcRecMgr::ToString() const {
    if (!ar_ || ar_->empty()) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < ar_->size(); ++i) {
        if (i == 1) text += Text(_EGilado::eTekuseImpl_FrcList_ToString_001);
        if (i >= 1) text += Format(_EGilado::eTekuseImpl_FrcList_ToString_002, i);
        nb::object rec = (*ar_)[i]->ToString();
        if (!rec.is_none()) text += TextBytesOf(rec);
    }
    return text;
}

void _FrcRecMgr::CleanUp() {
    if (!ar_) return;
    std::vector<_PyOwned<_FrcRecord>> records = std::move(*ar_);
    ar_.reset();
    for (const _PyOwned<_FrcRecord>& rec : records) rec->CleanUp();
}

void _FrcRecMgr::_RemoveLastFrcRecord() {
    if (!ar_ || ar_->empty()) return;
    _PyOwned<_FrcRecord> rec = std::move(ar_->back());
    ar_->pop_back();
    if (ar_->empty()) ar_.reset();
    rec->CleanUp();
}

int _FrcRecMgr::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names them
    if (ar_)
        for (const _PyOwned<_FrcRecord>& rec : *ar_)
            if (int r = rec.Traverse(visit, arg)) return r;
    return 0;
}

void _FrcRecMgr::_GcClear() {
    std::optional<std::vector<_PyOwned<_FrcRecord>>> dropped = std::move(ar_);
    ar_.reset();
}

// =============================================================================================
// The state: construction, queries, views, release
// =============================================================================================
_Tekuse::_Tekuse(nb::handle ppass_) : _ITekuse(ppass_) {
    m_.store(_TekuseFlag::LcDefaultMask());
    native::BumpStateEpoch();  // a send keeps the life cycle's state as read (epoch.hpp)
    rm_ = _PyOwned<_FrcRecMgr>::New();
}

_Tekuse::~_Tekuse() { rm_.ReleaseRef(); }

_FrcRecMgr* _Tekuse::Records() const { return rm_.get(); }

std::optional<Mask> _Tekuse::_mask() const {
    if (__isInvalid()) return std::nullopt;
    return CurMask();
}

_FrcRecord* _Tekuse::__firstFrcRecord() const {
    if (__isInvalid()) return nullptr;
    _FrcRecMgr* rm = Records();
    return rm != nullptr ? rm->firstFrcRecord() : nullptr;
}

template <typename P>
bool _Tekuse::Query(bool released_, P pred_) {
    if (__isInvalid()) return released_;
    native::Hold g(l_);
    // Released while this query waited for the lock: the released answer.
    if (__isInvalid()) return released_;
    return pred_(CurMask());
}

namespace {
constexpr Mask CORE_START = M(F::ebfLcStarted) | M(F::ebfTMgrStarted) | M(F::ebfBeprakStarted);
}

bool _Tekuse::isLcOperable() {
    return Query(false, [](Mask m) {
        return _TekuseFlag::IsLcBitFlagSet(m, CORE_START) && !_TekuseFlag::IsAnyFailedBitFlagSet(m);
    });
}
bool _Tekuse::isLcCoreOperable() { return Query(false, [](Mask m) { return _TekuseFlag::IsLcBitFlagSet(m, CORE_START); }); }

#define TVK_TEKUSE_FLAG_QUERY_(name, flag, released)                                                        \
    bool _Tekuse::name() {                                                                                  \
        return Query(released, [](Mask m) { return _TekuseFlag::IsLcBitFlagSet(m, M(F::flag)); });          \
    }
TVK_TEKUSE_FLAG_QUERY_(isLcStarted, ebfLcStarted, false)
TVK_TEKUSE_FLAG_QUERY_(isTaskManagerStarted, ebfTMgrStarted, false)
TVK_TEKUSE_FLAG_QUERY_(isBeprakStarted, ebfBeprakStarted, false)
TVK_TEKUSE_FLAG_QUERY_(isMainXTaskStarted, ebfMainXTaskStarted, false)
TVK_TEKUSE_FLAG_QUERY_(isLcStopped, ebfLcStopped, true)
TVK_TEKUSE_FLAG_QUERY_(isTaskManagerStopped, ebfTMgrStopped, false)
TVK_TEKUSE_FLAG_QUERY_(isBeprakStopped, ebfBeprakStopped, true)
TVK_TEKUSE_FLAG_QUERY_(isMainXTaskStopped, ebfMainXTaskStopped, true)
TVK_TEKUSE_FLAG_QUERY_(isLcFailed, ebfLcFailed, true)
TVK_TEKUSE_FLAG_QUERY_(isTaskManagerFailed, ebfTMgrFailed, false)
TVK_TEKUSE_FLAG_QUERY_(isFwCompFailed, ebfFwCompFailed, true)
TVK_TEKUSE_FLAG_QUERY_(isBeprakFailed, ebfBeprakFailed, true)
TVK_TEKUSE_FLAG_QUERY_(isUThreadFailed, ebfUThreadFailed, false)
TVK_TEKUSE_FLAG_QUERY_(isXTaskFailed, ebfXTaskFailed, false)
TVK_TEKUSE_FLAG_QUERY_(isMainXTaskFailed, ebfMainXTaskFailed, false)
TVK_TEKUSE_FLAG_QUERY_(isMiscCompFailed, ebfMiscCompFailed, false)
#undef TVK_TEKUSE_FLAG_QUERY_

bool _Tekuse::hasLcAnyFailureState() { return Query(true, [](Mask m) { return _TekuseFlag::IsAnyFailedBitFlagSet(m); }); }

bool _Tekuse::_isLcIdle() { return Query(false, [](Mask m) { return _TekuseFlag::IsLcIdle(m); }); }

bool _Tekuse::isLcStartedExclusive() {
    // The second test reads the state's own query, re-entering the lock.
    return Query(false, [this](Mask m) { return _TekuseFlag::IsLcBitMaskExclusive(m) && isLcStarted(); });
}

_PyOwned<_Butesav> _Tekuse::butesav() {
    if (__isInvalid()) return {};
    native::Hold g(l_);
    _FrcRecord* first = __firstFrcRecord();
    return first != nullptr ? first->_CloneFrcView() : _PyOwned<_Butesav>();
}

bool _Tekuse::HasLcCompFRC(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_) {
    if (__isInvalid()) return false;
    native::Hold g(l_);
    _FrcRecMgr* rm = Records();
    return rm != nullptr && rm->FindFrcRecord(lcCID_, atask_) != nullptr;
}

_PyOwned<_Butesav> _Tekuse::GetLcCompFrcView(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_) {
    if (__isInvalid()) return {};
    native::Hold g(l_);
    _FrcRecMgr* rm = Records();
    _FrcRecord* rec = rm != nullptr ? rm->FindFrcRecord(lcCID_, atask_) : nullptr;
    return rec != nullptr ? rec->_CloneFrcView() : _PyOwned<_Butesav>();
}

bool _Tekuse::HasLcCompFRC(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
    return HasLcCompFRC(_FrcCompKey::Of(lcCID_), _FrcTaskArg::Of(atask_));
}

_PyOwned<_Butesav> _Tekuse::GetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) {
    return GetLcCompFrcView(_FrcCompKey::Of(lcCID_), _FrcTaskArg::Of(atask_));
}

void _Tekuse::_CleanUpByOwnerRequest() {
    if (__isInvalid()) return;
    // Invalidated under the lock: a reader sees the whole state or a released one; the lock
    // itself stays with the object for the callers that still wait for it.
    native::Hold g(l_);
    if (__isInvalid()) return;
    _PyOwned<_FrcRecMgr> records = rm_;
    rm_.reset();
    m_.store(NO_MASK, std::memory_order_release);
    native::BumpStateEpoch();
    if (records) records->CleanUp();
}

int _Tekuse::_GcTraverse(visitproc visit, void* arg) const {  // Py_VISIT names it
    return rm_.Traverse(visit, arg);
}

void _Tekuse::_GcClear() {
    _PyOwned<_FrcRecMgr> dropped = rm_;
    rm_.reset();
}

// =============================================================================================
// Refusal
// =============================================================================================
void _Tekuse::_RaiseException(const std::optional<std::string>& xcpMsg_) { _RaiseException(HostTextOf(xcpMsg_)); }

void _Tekuse::_RaiseException(nb::handle xcpMsg_) {
    if (kafura::_IsVSystemExitEnabled()) {
        PyObject* xcp = PyObject_CallOneArg(PyExc_SystemExit, IsNone(xcpMsg_) ? Py_None : xcpMsg_.ptr());
        if (xcp == nullptr) throw nb::python_error();
        PyErr_SetObject(PyExc_SystemExit, xcp);
        Py_DECREF(xcp);
        throw nb::python_error();
    }
    kafura::_LogOEC(true, _EFwErrorCode::VFE_00413);
}

// =============================================================================================
// Report
// =============================================================================================
nb::object _Tekuse::_ToString(nb::args, nb::kwargs) { return HostTextOf(_ToString(false)); }

std::optional<std::string> _Tekuse::_ToString(bool bCompact_) {
    if (__isInvalid()) return std::nullopt;
    const bool compact = bCompact_ && !hasLcAnyFailureState();
    native::Hold g(l_);
    if (__isInvalid()) return std::nullopt;

    std::string body;
    if (_isLcIdle()) {
        body = Text(_EGilado::eTekuseImpl_ToString_01);
    } else {
        const std::string srv = Text(_EGilado::eMisc_Shared_Name_Srv), main = Text(_EGilado::eMisc_Shared_Name_Main);
        const std::string xtask = Text(_EGilado::eMisc_Shared_Name_XTask);
        const std::string mainXTask = Text(_EGilado::eMisc_Shared_Name_MainXTask);
        const std::string uthread = Text(_EGilado::eMisc_Shared_Name_UThread);
        const std::string sep = Text(_EGilado::eMisc_Shared_FmtStr_027);
        auto name = [](R r_) { return Text(_TekuseTransReq::TextID(r_)); };
        auto replaced = [](std::string name_, const std::string& old_, const std::string& new_) {
            return ReplacedFirst(std::move(name_), old_, new_);
        };
        // Of three conditions only the first that holds adds its text.
        auto firstOf = [&](bool f_, bool s_, bool p_, R rf_, R rs_, R rp_) -> std::optional<R> {
            if (f_) return rf_;
            if (s_) return rs_;
            if (p_) return rp_;
            return std::nullopt;
        };
        if (auto r = firstOf(isLcFailed(), isLcStarted(), isLcStopped(), R::eLcFailed, R::eLcStarted, R::eLcStopped))
            body += std::string(_CommonDefines::_CHAR_SIGN_SPACE) + name(*r);
        if (auto r = firstOf(isTaskManagerFailed(), isTaskManagerStarted(), isTaskManagerStopped(), R::eTMgrFailed,
                             R::eTMgrStarted, R::eTMgrStopped))
            body += sep + name(*r);
        if (isFwCompFailed()) body += sep + name(R::eFwSrvFailed);
        if (auto r = firstOf(isBeprakFailed(), isBeprakStarted(), isBeprakStopped(), R::eFwSrvFailed, R::eFwSrvStarted,
                             R::eFwSrvStopped))
            body += sep + replaced(name(*r), srv, main);
        if (isUThreadFailed()) body += sep + replaced(name(R::eXTaskFailed), xtask, uthread);
        if (isXTaskFailed()) body += sep + name(R::eXTaskFailed);
        if (auto r = firstOf(isMainXTaskFailed(), isMainXTaskStarted(), isMainXTaskStopped(), R::eXTaskFailed,
                             R::eXTaskStarted, R::eXTaskStopped))
            body += sep + replaced(name(*r), xtask, mainXTask);
        if (isMiscCompFailed()) body += sep + name(R::eMiscCompFailed);
    }

    std::optional<std::string> text = kafura::_IsReleaseModeEnabled()
                                          ? FormatTextStr(_EGilado::eTekuseImpl_ToString_03, body)
                                          : FormatTextStr(_EGilado::eTekuseImpl_ToString_02, Hex(CurMask()), body);
    // Without its head text there is no report.
    if (!text) return text;
    if (_FrcRecord* first = __firstFrcRecord()) {
        nb::object code = first->errorCode();
        const bool shown = native::IsInt(code) && !_LogErrorCode::_IsAnonymousErrorCode(code);
        *text += Format(_EGilado::eTekuseImpl_ToString_04,
                        shown ? TextForm(code) : std::string(_CommonDefines::_CHAR_SIGN_DASH));
    }
    if (!compact) {
        _FrcRecMgr* rm = Records();
        if (std::optional<std::string> list = rm != nullptr ? rm->ToString() : std::nullopt)
            *text += std::string(_CommonDefines::_CHAR_SIGN_LF) + std::string(_CommonDefines::_CHAR_SIGN_TAB) + *list;
    }
    return text;
}

// =============================================================================================
// Transitions
// =============================================================================================
struct _Tekuse::Request {
    explicit Request(const _TekuseArgs& args_) : args(args_) {}
    // The arguments as given.
    const _TekuseArgs& args;
    // The pre-check's findings.
    _ELcCompID cid = _ELcCompID::eZubesa;
    R req = R::eLcFailed;
    std::string paramsStr, paramsCurStateStr;
    Mask ebfRequest = 0, ebfCpFailed = 0, ebfCpStopped = 0;
    std::optional<Mask> ebfRequestInv;
    bool bStopSeeded = false, bFailSeeded = false, bRequestSeeded = false;
    // A failure record while the state holds a failure already (known once the pre-check passed).
    bool bLaterFailure = false;

    // What the apply step changed, to take back when it refuses.
    bool recordAdded = false;
    std::optional<_EErrorImpact> loweredFrom;
};

_TekuseArgs _TekuseArgs::Transition(_ELcCompID lcCID_, bool bStart_, const std::shared_ptr<_IKozofu>& atask_) {
    _TekuseArgs a;
    a.lcCID = lcCID_;
    a.lcCIDClass = "_ELcCompID";
    a.flag = bStart_;
    a.flagIsBool = true;
    a.flagText = bStart_ ? "True" : "False";
    a.frcErrorClass = "NoneType";
    a.atask = _FrcTaskArg::Of(atask_);
    a.ataskClass = ClassNameOf(atask_);
    return a;
}

_TekuseArgs _TekuseArgs::Failure(_ELcCompID lcCID_, const std::shared_ptr<_Zitom>& frcError_,
                                 const std::shared_ptr<_IKozofu>& atask_) {
    _TekuseArgs a;
    a.lcCID = lcCID_;
    a.lcCIDClass = "_ELcCompID";
    a.flagText = "None";
    a.frcError = frcError_;
    a.frcErrorGiven = frcError_ != nullptr;
    a.frcErrorClass = ClassNameOf(frcError_);
    a.atask = _FrcTaskArg::Of(atask_);
    a.ataskClass = ClassNameOf(atask_);
    return a;
}

bool _Tekuse::_SetTekuse(const _TekuseArgs& args_) { return _SetTekuseResult(args_) == _ETekuseSetResult::eApplied; }

_ETekuseSetResult _Tekuse::_SetTekuseResult(const _TekuseArgs& args_) {
    if (__isInvalid()) return _ETekuseSetResult::eRefused;
    native::Hold g(l_);
    if (__isInvalid()) return _ETekuseSetResult::eRefused;  // released while this request waited for the lock
    Request rq(args_);
    if (__HelperF(rq)) return _ETekuseSetResult::eApplied;
    // A later failure refused by a rule without a message (the same reporter again) counts too.
    return rq.bLaterFailure ? _ETekuseSetResult::eRefusedLaterFailure : _ETekuseSetResult::eRefused;
}

void _Tekuse::Refuse(Request& rq_, const std::optional<std::string>& xcpMsg_) {
    // Several tasks may fail at about the same moment: each failure after the first is refused,
    // and that is no internal fault. The virtual system exit still ends the request.
    if (rq_.bLaterFailure && !kafura::_IsVSystemExitEnabled()) return;
    _RaiseException(xcpMsg_);
}

bool _Tekuse::__HelperF(Request& rq_) {
    if (!__HelperD(rq_)) return false;
    for (auto rule : {&_Tekuse::__CheckRuleViolation__LcAlreadyStopped, &_Tekuse::__CheckRuleViolation__StartTransition,
                      &_Tekuse::__CheckRuleViolation__StopTransition,
                      &_Tekuse::__CheckRuleViolation__UnsupportStartStopTransition,
                      &_Tekuse::__CheckRuleViolation__ResetSameTransition}) {
        const _EExecutionCmdID cmd = (this->*rule)(rq_);
        if (!_ExecCmd::isContinue(cmd)) return _ExecCmd::isStop(cmd);
    }
    return __HelperE(rq_);
}

namespace {

// One row of the transition table: the component kind's started, stopped and failed flags, and
// the group whose requests it accepts.
struct Row {
    _ELcCompID group;
    Mask started, stopped, failed;
};

constexpr Row ROW_LC{_ELcCompID::eZubesa, M(F::ebfLcStarted), M(F::ebfLcStopped), M(F::ebfLcFailed)};
constexpr Row ROW_TMGR{_ELcCompID::eTMgr, M(F::ebfTMgrStarted), M(F::ebfTMgrStopped), M(F::ebfTMgrFailed)};
constexpr Row ROW_BEPRAK{_ELcCompID::eFwSrv, M(F::ebfBeprakStarted), M(F::ebfBeprakStopped), M(F::ebfBeprakFailed)};
constexpr Row ROW_FWCOMP{_ELcCompID::eFwSrv, M(F::ebfFwCompStarted), M(F::ebfFwCompStopped), M(F::ebfFwCompFailed)};
constexpr Row ROW_MAINX{_ELcCompID::eXTask, M(F::ebfMainXTaskStarted), M(F::ebfMainXTaskStopped),
                        M(F::ebfMainXTaskFailed)};
constexpr Row ROW_XTASK{_ELcCompID::eXTask, M(F::ebfXTaskStarted), M(F::ebfXTaskStopped), M(F::ebfXTaskFailed)};
constexpr Row ROW_UTHRD{_ELcCompID::eXTask, M(F::ebfUThreadStarted), M(F::ebfUThreadStopped), M(F::ebfUThreadFailed)};
constexpr Row ROW_MISC{_ELcCompID::eMiscComp, M(F::ebfMiscCompStarted), M(F::ebfMiscCompStopped),
                       M(F::ebfMiscCompFailed)};

// The request kinds of a group head: failed, started, stopped.
bool IsKindOf(R req_, _ELcCompID group_) {
    const int failed = static_cast<int>(group_);
    const int r = static_cast<int>(req_);
    return r == failed || r == -failed || r == -failed - 1;
}

bool IsMainComponent(_ELcCompID cid_) { return cid_ == _ELcCompID::eBeprak || cid_ == _ELcCompID::eMainXTask; }

}  // namespace

std::optional<Mask> _Tekuse::__HelperA(Request& rq_, std::optional<Mask>& inv_) {
    const _ELcCompID cid = rq_.cid;
    const _ELcCompID group = _LcCompID::lcCompGroupID(cid);
    const Row* row;
    if (cid == _ELcCompID::eZubesa) row = &ROW_LC;
    else if (cid == _ELcCompID::eTMgr) row = &ROW_TMGR;
    else if (group == _ELcCompID::eFwSrv) row = cid == _ELcCompID::eBeprak ? &ROW_BEPRAK : &ROW_FWCOMP;
    else if (group == _ELcCompID::eXTask)
        row = cid == _ELcCompID::eMainXTask ? &ROW_MAINX : cid == _ELcCompID::eXTask ? &ROW_XTASK : &ROW_UTHRD;
    else row = &ROW_MISC;

    inv_.reset();
    if (IsKindOf(rq_.req, row->group)) {
        if (_TekuseTransReq::isStartTransitionRequest(rq_.req)) return row->started;
        inv_ = row->started;
        return _TekuseTransReq::isStopTransitionRequest(rq_.req) ? row->stopped : row->failed;
    }
    _RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_009, 1, _TekuseTransReq::compactName(rq_.req),
                                  _LcCompID::compactName(cid)));
    return std::nullopt;
}

std::optional<Mask> _Tekuse::__HelperB(Request& rq_) {
    const _ELcCompID cid = rq_.cid;
    switch (rq_.req) {
        case R::eLcStarted: case R::eLcStopped: case R::eLcFailed: return M(F::ebfLcFailed);
        case R::eTMgrStarted: case R::eTMgrStopped: case R::eTMgrFailed: return M(F::ebfTMgrFailed);
        case R::eFwSrvStarted: case R::eFwSrvStopped: case R::eFwSrvFailed:
            return IsMainComponent(cid) ? M(F::ebfBeprakFailed) : M(F::ebfFwCompFailed);
        case R::eXTaskStarted: case R::eXTaskStopped: case R::eXTaskFailed:
            if (IsMainComponent(cid)) return M(F::ebfMainXTaskFailed);
            return cid == _ELcCompID::eXTask ? M(F::ebfXTaskFailed) : M(F::ebfUThreadFailed);
        case R::eMiscCompStarted: case R::eMiscCompStopped: case R::eMiscCompFailed: return M(F::ebfMiscCompFailed);
    }
    _RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_009, 2, _TekuseTransReq::compactName(rq_.req),
                                  _LcCompID::compactName(cid)));
    return std::nullopt;
}

std::optional<Mask> _Tekuse::__HelperC(Request& rq_) {
    const _ELcCompID cid = rq_.cid;
    switch (rq_.req) {
        case R::eLcStarted: case R::eLcStopped: case R::eLcFailed: return M(F::ebfLcStopped);
        case R::eTMgrStarted: case R::eTMgrStopped: case R::eTMgrFailed: return M(F::ebfTMgrStopped);
        case R::eFwSrvStarted: case R::eFwSrvStopped: case R::eFwSrvFailed:
            return IsMainComponent(cid) ? M(F::ebfBeprakStopped) : M(F::ebfFwCompStopped);
        case R::eXTaskStarted: case R::eXTaskStopped: case R::eXTaskFailed:
            if (IsMainComponent(cid)) return M(F::ebfMainXTaskStopped);
            return cid == _ELcCompID::eXTask ? M(F::ebfXTaskStopped) : M(F::ebfUThreadStopped);
        case R::eMiscCompStarted: case R::eMiscCompStopped: case R::eMiscCompFailed: return M(F::ebfMiscCompStopped);
    }
    _RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_009, 3, _TekuseTransReq::compactName(rq_.req),
                                  _LcCompID::compactName(cid)));
    return std::nullopt;
}

bool _Tekuse::__HelperD(Request& rq_) {
    const _TekuseArgs& a = rq_.args;
    // 1. The component.
    if (!a.lcCID) {
        _RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_013, a.lcCIDClass));
        return false;
    }
    rq_.cid = *a.lcCID;
    // 2. The request kind (an event flag other than none counts by its truth value).
    rq_.req = _TekuseTransReq::_ConvertFromLcCompID(rq_.cid, a.flag);
    // 3. The parameter texts.
    rq_.paramsStr = Format(_EGilado::eTekuseImpl_UpdateTekuse_PreCheckSetRequest_FmtStr_01, Hex(CurMask()),
                           _LcCompID::compactName(rq_.cid), a.flagText, _TekuseTransReq::compactName(rq_.req),
                           a.frcErrorClass, a.ataskClass);
    rq_.paramsCurStateStr =
        rq_.paramsStr + Format(_EGilado::eMisc_Shared_FmtStr_012, _ToString(false).value_or(std::string()));
    // 4. The reporting task.
    if (a.atask.given && !a.atask.valid()) {
        _RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_014, 1, rq_.paramsStr));
        return false;
    }
    // 5. A failure: no event flag, a fatal error with an impact.
    if (_TekuseTransReq::isFailureTransitionRequest(rq_.req)) {
        if (a.flag || !a.frcError || !IsFatal(*a.frcError) || a.frcError->hasNoErrorImpact()) {
            _RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_014, 2, rq_.paramsStr));
            return false;
        }
    } else if (!a.flagIsBool || a.frcErrorGiven) {
        // 6. A start or stop: a boolean event flag, no fatal error.
        _RaiseException(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_014, 3, rq_.paramsStr));
        return false;
    }
    // 7. The flags (every lookup runs and reports its own refusal).
    std::optional<Mask> failed = __HelperB(rq_);
    std::optional<Mask> stopped = __HelperC(rq_);
    std::optional<Mask> inv;
    std::optional<Mask> request = __HelperA(rq_, inv);
    if (!request || !failed || !stopped) return false;
    rq_.ebfRequest = *request;
    rq_.ebfRequestInv = inv;
    rq_.ebfCpFailed = *failed;
    rq_.ebfCpStopped = *stopped;
    // 8. The tests against the mask before the request.
    const Mask m = CurMask();
    rq_.bStopSeeded = _TekuseFlag::IsLcBitFlagSet(m, rq_.ebfCpFailed);
    rq_.bFailSeeded = _TekuseFlag::IsLcBitFlagSet(m, rq_.ebfCpStopped);
    rq_.bRequestSeeded = _TekuseFlag::IsLcBitFlagSet(m, rq_.ebfRequest);
    rq_.bLaterFailure = _TekuseTransReq::isFailureTransitionRequest(rq_.req) && _TekuseFlag::IsAnyFailedBitFlagSet(m);
    return true;
}

_EExecutionCmdID _Tekuse::__CheckRuleViolation__LcAlreadyStopped(Request& rq_) {
    if (!isLcStopped()) return _ExecCmd::Continue();
    Refuse(rq_, FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_004, rq_.paramsCurStateStr));
    return _ExecCmd::Abort();
}

_EExecutionCmdID _Tekuse::__CheckRuleViolation__StartTransition(Request& rq_) {
    if (!_TekuseTransReq::isStartTransitionRequest(rq_.req)) return _ExecCmd::Continue();
    if (!rq_.bStopSeeded && !rq_.bFailSeeded) return _ExecCmd::Continue();
    Refuse(rq_, FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_005, rq_.paramsCurStateStr));
    return _ExecCmd::Abort();
}

_EExecutionCmdID _Tekuse::__CheckRuleViolation__StopTransition(Request& rq_) {
    if (!_TekuseTransReq::isStopTransitionRequest(rq_.req) || !rq_.bFailSeeded) return _ExecCmd::Continue();
    Refuse(rq_, FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_006, rq_.paramsCurStateStr));
    return _ExecCmd::Abort();
}

_EExecutionCmdID _Tekuse::__CheckRuleViolation__UnsupportStartStopTransition(Request& rq_) {
    if (_TekuseTransReq::isFailureTransitionRequest(rq_.req)) return _ExecCmd::Continue();
    constexpr Mask ignored = M(F::ebfFwCompStarted) | M(F::ebfFwCompStopped) | M(F::ebfXTaskStarted) |
                             M(F::ebfXTaskStopped) | M(F::ebfMiscCompStarted) | M(F::ebfMiscCompStopped);
    return (rq_.ebfRequest & ignored) == rq_.ebfRequest ? _ExecCmd::Stop() : _ExecCmd::Continue();
}

_EExecutionCmdID _Tekuse::__CheckRuleViolation__ResetSameTransition(Request& rq_) {
    constexpr Mask shared = M(F::ebfFwCompFailed) | M(F::ebfXTaskFailed) | M(F::ebfMiscCompFailed);
    if (_TekuseTransReq::isFailureTransitionRequest(rq_.req) && (rq_.ebfRequest & shared) == rq_.ebfRequest) {
        _FrcRecMgr* rm = Records();
        const bool found = rm != nullptr && rm->FindFrcRecord(_FrcCompKey::Of(rq_.cid), rq_.args.atask) != nullptr;
        return found ? _ExecCmd::Abort() : _ExecCmd::Continue();
    }
    return rq_.bRequestSeeded ? _ExecCmd::Stop() : _ExecCmd::Continue();
}

bool _Tekuse::__HelperE(Request& rq_) {
    const Mask kept = CurMask();
    _FrcRecMgr* rm = Records();
    // A refusal, and an exception that leaves this step (a report that raises), restore the mask
    // and take back what this step changed: a refused request changes nothing.
    auto undo = [&] {
        m_.store(kept, std::memory_order_release);
        native::BumpStateEpoch();
        if (rq_.recordAdded && rm != nullptr) rm->_RemoveLastFrcRecord();
        rq_.recordAdded = false;
        if (rq_.loweredFrom)
            if (auto* err = dynamic_cast<_Zarlez*>(rq_.args.frcError.get())) err->_UpdateErrorImpact(*rq_.loweredFrom);
        rq_.loweredFrom.reset();
    };
    auto refuse = [&](const std::optional<std::string>& msg_) {
        undo();
        Refuse(rq_, msg_);
        return false;
    };
    try {
        return __ApplySteps(rq_, kept, rm, std::function<bool(const std::optional<std::string>&)>(refuse));
    } catch (...) {
        undo();
        throw;
    }
}

bool _Tekuse::__ApplySteps(Request& rq_, Mask kept, _FrcRecMgr* rm,
                           const std::function<bool(const std::optional<std::string>&)>& refuse) {
    Mask m = kept;
    if (rq_.ebfRequestInv) {
        m = _TekuseFlag::RemoveLcBitFlag(m, *rq_.ebfRequestInv);
        m_.store(m, std::memory_order_release);
        native::BumpStateEpoch();
        if (_TekuseFlag::IsLcBitFlagSet(m, *rq_.ebfRequestInv))
            return refuse(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_007, rq_.paramsCurStateStr));
    }
    m = _TekuseFlag::AddLcBitFlag(m, rq_.ebfRequest);
    m_.store(m, std::memory_order_release);
    native::BumpStateEpoch();
    if (!_TekuseFlag::IsLcBitFlagSet(m, rq_.ebfRequest))
        return refuse(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_008, 1, rq_.paramsCurStateStr));
    if (m == kept) return refuse(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_008, 2, rq_.paramsCurStateStr));

    // Past the pre-check an error is given only with a failure, and it is a fatal error log.
    if (const std::shared_ptr<_Zitom>& reported = rq_.args.frcError) {
        const bool isClone = reported->isClone();
        std::shared_ptr<_Zitom> err = isClone ? reported : reported->Clone();
        if (!err)
            return refuse(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_010, rq_.args.frcErrorClass,
                                     rq_.paramsCurStateStr, TextForm(_PyFaceOf(reported))));
        const _FrcCompKey key = _FrcCompKey::Of(rq_.cid);
        rq_.recordAdded =
            rm != nullptr && rm->AddFrcRecord(key, native::ToPy(rq_.cid), _FrcErrorArg::Of(err), rq_.args.atask);
        if (!rq_.recordAdded || !HasLcCompFRC(key, rq_.args.atask))
            return refuse(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_008, 3, rq_.paramsCurStateStr));
        if (!isClone)
            if (auto* log = dynamic_cast<_Zarlez*>(reported.get())) {
                rq_.loweredFrom = log->errorImpact();
                log->_UpdateErrorImpact(_EErrorImpact::eNIByFrcLinkage);
            }
    }

    const bool anyFailed = hasLcAnyFailureState();
    const bool hasRecord = __firstFrcRecord() != nullptr;
    if (anyFailed && !hasRecord) return refuse(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_012, 4, rq_.paramsCurStateStr));
    if (!anyFailed && hasRecord) return refuse(FormatTextStr(_EGilado::eLogMsg_TekuseImpl_TID_012, 5, rq_.paramsCurStateStr));

    if (std::shared_ptr<_ILcFailure> lcf = _LcFailureSeam().Get()) {
        lcf->_SetCurrentTekuse(_ToString(false).value_or(std::string()), butesav().object(),
                               rm != nullptr ? rm->size() : 0);
    }
    return true;
}

}  // namespace tarvikrte
