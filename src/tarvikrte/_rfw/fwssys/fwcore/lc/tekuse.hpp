#pragma once
// The life-cycle state: the bit mask of which life-cycle components have started, stopped or
// failed (_ETekuseFlag), the transition requests that change it (_ETekuseTransReq) with their
// pre-check record (_TransReqPreCheckResult), the first-failure records (_FrcRecord, _FrcRecMgr),
// and the state object itself (_Tekuse) with its queries, transitions, text report and refusal.
//
// The life-cycle guard owns the state (it creates it with its owner pass and releases it with the
// same pass) and is its only writer, through _SetTekuse; the life-cycle manager, the proxy and the
// dependency manager read it from their own threads. Every applied transition is handed to the
// failure record (mesovok.hpp) as the state's text, a view of the first record and the number of
// records. A refused request is reported through _RaiseException: the host's system-exit
// exception while the virtual-system-exit mode is on, else the internal fault VFE_00413. A failure
// that reaches a state which holds a failure already is no fault: the first failure stays the
// run's, and its refusal reports nothing (the failing task reports its own error).
//
// Threads and the GIL: the state's re-entrant lock guards the mask and the records; queries,
// views, the report and the transitions hold it, re-entering it when they read the state's own
// queries. It is a native lock (waits release the GIL) that lives as long as the object, so the
// release, which invalidates the state under the lock, never takes it from a caller inside an
// operation. The record list and the records have no lock of their own. Every operation needs the
// GIL (records, errors, tasks and texts are Python objects).
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/butesav.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {

// =============================================================================================
// State flags
// =============================================================================================
// Started bit k, stopped bit 15 - k, failed bit 16 + k for the kinds k = 0 (life cycle) to 7
// (miscellaneous components): every failed bit is above every started and stopped bit.
#define TVK_ETEKUSEFLAG_MEMBERS(X)                                                                   \
    X(ebfIdle, 0) X(ebfLcStarted, 1) X(ebfTMgrStarted, 2) X(ebfFwCompStarted, 4)                      \
    X(ebfBeprakStarted, 8) X(ebfUThreadStarted, 16) X(ebfXTaskStarted, 32) X(ebfMainXTaskStarted, 64)  \
    X(ebfMiscCompStarted, 128) X(ebfMiscCompStopped, 256) X(ebfMainXTaskStopped, 512)                  \
    X(ebfXTaskStopped, 1024) X(ebfUThreadStopped, 2048) X(ebfBeprakStopped, 4096)                      \
    X(ebfFwCompStopped, 8192) X(ebfTMgrStopped, 16384) X(ebfLcStopped, 32768) X(ebfLcFailed, 65536)    \
    X(ebfTMgrFailed, 131072) X(ebfFwCompFailed, 262144) X(ebfBeprakFailed, 524288)                     \
    X(ebfUThreadFailed, 1048576) X(ebfXTaskFailed, 2097152) X(ebfMainXTaskFailed, 4194304)             \
    X(ebfMiscCompFailed, 8388608)
TARVIK_DECLARE_ENUM(_ETekuseFlag, std::uint32_t, FwIntFlag, true, TVK_ETEKUSEFLAG_MEMBERS)

// The flag operations on masks held in C++ (the Python face delegates to the bit-mask operations
// of the object foundation, with their type checks and reports).
struct TARVIK_API _TekuseFlag {
    using Mask = std::uint32_t;
    static constexpr Mask F(_ETekuseFlag f_) { return static_cast<Mask>(f_); }

    static constexpr Mask LcDefaultMask() { return F(_ETekuseFlag::ebfIdle); }
    static constexpr bool IsLcIdle(Mask m_) { return m_ == F(_ETekuseFlag::ebfIdle); }
    // A flag of value 0 never counts as set; a combined flag counts as soon as one bit is set.
    static constexpr bool IsLcBitFlagSet(Mask m_, Mask f_) { return (m_ & f_) != 0; }
    static constexpr Mask AddLcBitFlag(Mask m_, Mask f_) { return m_ | f_; }
    static constexpr Mask RemoveLcBitFlag(Mask m_, Mask f_) { return m_ & ~f_; }
    // The mask is the value of one member (ebfIdle included).
    static constexpr bool IsLcBitMaskExclusive(Mask m_) { return (m_ & (m_ - 1)) == 0 && m_ <= F(_ETekuseFlag::ebfMiscCompFailed); }
    static constexpr bool IsAnyFailedBitFlagSet(Mask m_) { return m_ >= F(_ETekuseFlag::ebfLcFailed); }
};

// =============================================================================================
// Transition requests
// =============================================================================================
// The failed request of a group is the value of its head, the started one its negation, the
// stopped one the started one minus 1.
#define TVK_TR_F_(h) static_cast<int>(_ELcCompID::h)
#define TVK_ETEKUSETRANSREQ_MEMBERS(X)                                                                    \
    X(eLcFailed, TVK_TR_F_(eZubesa)) X(eLcStarted, -TVK_TR_F_(eZubesa)) X(eLcStopped, -TVK_TR_F_(eZubesa) - 1) \
    X(eTMgrFailed, TVK_TR_F_(eTMgr)) X(eTMgrStarted, -TVK_TR_F_(eTMgr)) X(eTMgrStopped, -TVK_TR_F_(eTMgr) - 1) \
    X(eFwSrvFailed, TVK_TR_F_(eFwSrv)) X(eFwSrvStarted, -TVK_TR_F_(eFwSrv))                                \
    X(eFwSrvStopped, -TVK_TR_F_(eFwSrv) - 1) X(eXTaskFailed, TVK_TR_F_(eXTask))                             \
    X(eXTaskStarted, -TVK_TR_F_(eXTask)) X(eXTaskStopped, -TVK_TR_F_(eXTask) - 1)                           \
    X(eMiscCompFailed, TVK_TR_F_(eMiscComp)) X(eMiscCompStarted, -TVK_TR_F_(eMiscComp))                     \
    X(eMiscCompStopped, -TVK_TR_F_(eMiscComp) - 1)
TARVIK_DECLARE_ENUM(_ETekuseTransReq, int, FwIntEnum, true, TVK_ETEKUSETRANSREQ_MEMBERS)

struct TARVIK_API _TekuseTransReq {
    static constexpr bool isStartTransitionRequest(_ETekuseTransReq r_) {
        return static_cast<int>(r_) > 0 && static_cast<int>(r_) % 10 == 1;
    }
    static constexpr bool isStopTransitionRequest(_ETekuseTransReq r_) {
        return static_cast<int>(r_) > 0 && static_cast<int>(r_) % 10 == 0;
    }
    static constexpr bool isFailureTransitionRequest(_ETekuseTransReq r_) { return static_cast<int>(r_) < 0; }
    // The display name: the text of the request's text identifier (the database's answer).
    static std::optional<std::string> compactName(_ETekuseTransReq r_);
    static _EGilado TextID(_ETekuseTransReq r_);
    // The request of a component's group for a start (true), stop (false) or failure (nullopt).
    static _ETekuseTransReq _ConvertFromLcCompID(_ELcCompID lcCID_, std::optional<bool> bStartStopFailFlag_);
};

// Who reported a failure (decides how a record is filled; not stored).
#define TVK_EFRCRECTASKTYPE_MEMBERS(X) X(eByHThrd, 0) X(eByThrd, 1) X(eByTsk, 2)
TARVIK_DECLARE_ENUM(_EFrcRecTaskType, unsigned, FwIntFlag, true, TVK_EFRCRECTASKTYPE_MEMBERS)

// The pre-check of one transition request as a record for Python: thirteen fields set once by the
// constructor (argument a<i>_ lands in the field named in the comment), read through properties.
// The state keeps its own findings in its request and builds no such record.
class TARVIK_API _TransReqPreCheckResult {
public:
    _TransReqPreCheckResult(nb::handle a1_, nb::handle a2_, nb::handle a3_, nb::handle a4_, nb::handle a5_,
                            nb::handle a6_, nb::handle a7_, nb::handle a8_, nb::handle a9_, nb::handle a10_,
                            nb::handle a11_, nb::handle a12_, nb::handle a13_);
    ~_TransReqPreCheckResult();
    _TransReqPreCheckResult(const _TransReqPreCheckResult&) = delete;
    _TransReqPreCheckResult& operator=(const _TransReqPreCheckResult&) = delete;

    nb::object lcTrans() const { return tr_; }
    nb::object lcCompID() const { return c_; }
    nb::object fatalError() const { return f_; }
    nb::object absTask() const { return t_; }
    nb::object paramsStr() const { return p_; }
    nb::object paramsCurStateStr() const { return ps_; }
    nb::object ebfRequest() const { return fr_; }
    nb::object ebfRequestInv() const { return fi_; }
    nb::object ebfCpStopped() const { return fs_; }
    nb::object ebfCpFailed() const { return ff_; }
    // The pre-check stores the failed-flag test in bStopSeeded and the stopped-flag test in
    // bFailSeeded (crosswise to the names); the rules read them with exactly that content.
    nb::object bRequestSeeded() const { return bR_; }
    nb::object bStopSeeded() const { return bS_; }
    nb::object bFailSeeded() const { return bF_; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // In the order of the declaration.
    nb::object c_, t_, f_, p_, fr_, fs_, ff_, bR_, bS_, ps_, tr_, bF_, fi_;
};

// =============================================================================================
// First-failure records
// =============================================================================================
class _AbsKozofu;
class _Zitom;

// A component identifier as a record's key: its integer value (a member's, or a plain integer's:
// a member and an integer of its value are the same key, as they are equal in the host), whether
// it is a member (only a member has a hash), and whether anything was given (none is no key).
struct TARVIK_API _FrcCompKey {
    bool given = false;
    std::optional<long long> value;
    std::optional<_ELcCompID> member;

    // The key of a member (nothing: none, no key). The key of any other object from Python is
    // made by the face's converter below: an integer is given with its value, an object that is
    // neither a member nor an integer is given with no value (it matches nothing).
    static _FrcCompKey Of(_LcCompIDArg lcCID_);
    bool Matches(const _FrcCompKey& other_) const { return given && other_.given && value && value == other_.value; }
};

// The reporting task as given: the framework task (valid or not), and whether anything was given
// (an object that is no framework task counts as given, with no task).
struct TARVIK_API _FrcTaskArg {
    std::shared_ptr<_AbsKozofu> task;
    bool given = false;

    static _FrcTaskArg Of(const std::shared_ptr<_IKozofu>& atask_);
    // The task when it is a valid one.
    std::shared_ptr<_AbsKozofu> valid() const;
};

// The fatal error of a record as given: the error entry, held as its Python object (empty for
// none and for an object that is no entry), and, for what is no entry, the host's text of what was
// given ("None" for none), which a refusal names.
struct TARVIK_API _FrcErrorArg {
    _PyOwned<_Zitom> entry;
    std::string givenText;

    static _FrcErrorArg Of(const std::shared_ptr<_Zitom>& err_);
    // The text a refusal names.
    std::string text() const;
};

class TARVIK_API _FrcRecord : public _Butesav {
public:
    // The view of a failure of the component `cid_` (its key `key_`) with the fatal error `ferr_`
    // (a clone), reported by the framework task `atask_` (none, or anything that is no valid task:
    // the calling host thread).
    _FrcRecord(const _FrcCompKey& key_, nb::handle cid_, const _FrcErrorArg& ferr_, const _FrcTaskArg& atask_);

    // hash(hash(compactName of cid_) + tuid_); raises the host's type error when tuid_ is no
    // number (the host's addition refuses it).
    static long long __GetHash(_ELcCompID cid_, nb::handle tuid_);
    // Nothing once the record is invalid.
    std::optional<long long> __hash__() const;
    // Matches the component and the reporting task's host thread (or the calling thread); adopts
    // a host-thread record for the task that runs on that thread. A key that matches but is no
    // member has no hash: the host's type error.
    bool _IsMatching(const _FrcCompKey& cid_, const _FrcTaskArg& atask_);
    // A new view (not a record) of this record, owned by the caller.
    _PyOwned<_Butesav> _CloneFrcView() const;

private:
    struct Init;
    _FrcRecord(Init&& init_, const _FrcCompKey& key_);

    _FrcCompKey key_;
};

class TARVIK_API _FrcRecMgr {
public:
    _FrcRecMgr() = default;
    ~_FrcRecMgr();
    _FrcRecMgr(const _FrcRecMgr&) = delete;
    _FrcRecMgr& operator=(const _FrcRecMgr&) = delete;

    long long size() const { return ar_ ? static_cast<long long>(ar_->size()) : 0; }
    // The oldest record, or null.
    _FrcRecord* firstFrcRecord() const;
    // The newest record that matches (every record is asked, so each may adopt), or null. A
    // component of none is refused through _Tekuse::_RaiseException.
    _FrcRecord* FindFrcRecord(const _FrcCompKey& cid_, const _FrcTaskArg& atask_);
    // Appends a record of a cloned fatal error: `cid_` and `ferr_` are stored as given (the texts
    // of a refusal name them); false after a refusal (VFE_00408 with a raised refusal, VFE_00409).
    bool AddFrcRecord(const _FrcCompKey& key_, nb::handle cid_, const _FrcErrorArg& ferr_, const _FrcTaskArg& atask_);
    std::optional<std::string> ToString() const;
    void CleanUp();
    // Removes the newest record and cleans it up (a refused transition takes its record back).
    void _RemoveLastFrcRecord();

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    // The records, each held as its Python object (a record is a bound object the host may hold too).
    std::optional<std::vector<_PyOwned<_FrcRecord>>> ar_;
};

// =============================================================================================
// The state
// =============================================================================================
// How a transition request ended: applied (or no change needed), refused, or refused as a failure
// that came after the first one was booked (which reports nothing).
enum class _ETekuseSetResult { eApplied, eRefused, eRefusedLaterFailure };

// The arguments of a transition request. The state checks them itself and its refusals name what
// the caller gave, so each says what was given when it is no value of its kind (the face fills
// them from what Python gives).
struct TARVIK_API _TekuseArgs {
    _LcCompIDArg lcCID;          // nothing: none, or no member
    std::string lcCIDClass;      // the class name of what was given
    std::optional<bool> flag;    // the event flag's truth; nothing for none
    bool flagIsBool = false;
    std::string flagText;        // the host's text of the flag
    std::shared_ptr<_Zitom> frcError;  // the error entry, or null
    bool frcErrorGiven = false;        // not none (an object that is no entry included)
    std::string frcErrorClass;
    _FrcTaskArg atask;
    std::string ataskClass;

    // A start (true) or stop (false) as reported through the guard, with a boolean flag.
    static _TekuseArgs Transition(_ELcCompID lcCID_, bool bStart_, const std::shared_ptr<_IKozofu>& atask_);
    // A failure caused by `frcError_`.
    static _TekuseArgs Failure(_ELcCompID lcCID_, const std::shared_ptr<_Zitom>& frcError_,
                               const std::shared_ptr<_IKozofu>& atask_);
};

class TARVIK_API _Tekuse : public _ITekuse {
public:
    explicit _Tekuse(nb::handle ppass_);
    ~_Tekuse() override;

    // ---- queries (fixed answers once released) --------------------------------------------------
#define TVK_TEKUSE_QUERY_DECLARE_(name) bool name() override;
    TVK_ITEKUSE_FLAGS(TVK_TEKUSE_QUERY_DECLARE_)
#undef TVK_TEKUSE_QUERY_DECLARE_
    virtual bool isUThreadFailed();
    virtual bool isLcStartedExclusive();
    virtual bool _isLcIdle();
    _PyOwned<_Butesav> butesav() override;
    bool HasLcCompFRC(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override;
    _PyOwned<_Butesav> GetLcCompFrcView(_LcCompIDArg lcCID_, const std::shared_ptr<_IKozofu>& atask_) override;
    // The same with the component and the task as given (an integer, an object that is no task).
    bool HasLcCompFRC(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_);
    _PyOwned<_Butesav> GetLcCompFrcView(const _FrcCompKey& lcCID_, const _FrcTaskArg& atask_);

    // ---- refusal, transitions, report ---------------------------------------------------------
    // Raises SystemExit(xcpMsg_) while the virtual-system-exit mode is on; else reports VFE_00413.
    static void _RaiseException(nb::handle xcpMsg_);
    // The same with a text (none for nothing).
    static void _RaiseException(const std::optional<std::string>& xcpMsg_);
    // A start (true), stop (false) or failure (none, with the fatal error) of the component,
    // reported by `atask_` (none for a plain host thread). Answers whether it was applied (or
    // needs no change); false when refused or released.
    bool _SetTekuse(const _TekuseArgs& args_);
    // The same, telling a refusal of a later failure from the other refusals.
    _ETekuseSetResult _SetTekuseResult(const _TekuseArgs& args_);
    // The report; none once released.
    std::optional<std::string> _ToString(bool bCompact_ = false);

    // ---- protocol --------------------------------------------------------------------------------
    bool _HasHook(_EAOHook hook_) const override { return hook_ != _EAOHook::eCleanUp; }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    void _CleanUpByOwnerRequest() override;

    // ---- inspection -------------------------------------------------------------------------------
    // The mask (none once released) and the record list.
    std::optional<_TekuseFlag::Mask> _mask() const;
    // True when the mask, read without the lock, is valid and holds no failure flag (see
    // _Konuko::NoFailureBooked for why that reading may stand for the query's answer).
    bool _NoFailureFlagNow() const {
        const std::int64_t m = m_.load(std::memory_order_acquire);
        return m != NO_MASK && !_TekuseFlag::IsAnyFailedBitFlagSet(static_cast<_TekuseFlag::Mask>(m));
    }
    const _PyOwned<_FrcRecMgr>& _recordList() const { return rm_; }

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    static constexpr std::int64_t NO_MASK = -1;

    bool __isInvalid() const { return m_.load(std::memory_order_acquire) == NO_MASK; }
    _TekuseFlag::Mask CurMask() const { return static_cast<_TekuseFlag::Mask>(m_.load(std::memory_order_acquire)); }
    _FrcRecMgr* Records() const;
    _FrcRecord* __firstFrcRecord() const;
    // The predicate of a query on a valid state, under the lock; `released_` once released.
    template <typename P>
    bool Query(bool released_, P pred_);

    struct Request;
    // The refusal of a checked request: through _RaiseException, except for a later failure, which
    // only the virtual system exit ends (nothing is printed).
    void Refuse(Request& rq_, const std::optional<std::string>& xcpMsg_);
    bool __HelperF(Request& rq_);
    std::optional<_TekuseFlag::Mask> __HelperA(Request& rq_, std::optional<_TekuseFlag::Mask>& inv_);
    std::optional<_TekuseFlag::Mask> __HelperB(Request& rq_);
    std::optional<_TekuseFlag::Mask> __HelperC(Request& rq_);
    bool __HelperD(Request& rq_);
    bool __HelperE(Request& rq_);
    bool __ApplySteps(Request& rq_, _TekuseFlag::Mask kept_, _FrcRecMgr* rm_,
                      const std::function<bool(const std::optional<std::string>&)>& refuse_);
    _EExecutionCmdID __CheckRuleViolation__LcAlreadyStopped(Request& rq_);
    _EExecutionCmdID __CheckRuleViolation__StartTransition(Request& rq_);
    _EExecutionCmdID __CheckRuleViolation__StopTransition(Request& rq_);
    _EExecutionCmdID __CheckRuleViolation__UnsupportStartStopTransition(Request& rq_);
    _EExecutionCmdID __CheckRuleViolation__ResetSameTransition(Request& rq_);

    // The state lock (lives with the object): guards the mask and the record list; queries, views,
    // the report and the transitions hold it and re-enter it. Records, errors and texts are Python
    // objects handled under it. GIL: a taker may hold it; the wait releases it.
    _SyncRLock l_{native::LockRow::eLcState};
    std::atomic<std::int64_t> m_{NO_MASK};
    _PyOwned<_FrcRecMgr> rm_;           // the record list, empty once released
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETekuseFlag)
TARVIK_ENUM_CASTER(tarvikrte::_ETekuseTransReq)
TARVIK_ENUM_CASTER(tarvikrte::_EFrcRecTaskType)

namespace nanobind::detail {
// A component identifier as the record operations take it from Python: any object converts (see
// _FrcCompKey); none is no key.
template <>
struct type_caster<tarvikrte::_FrcCompKey> {
    NB_TYPE_CASTER(tarvikrte::_FrcCompKey, const_name("object"))
    bool from_python(handle src_, uint8_t, cleanup_list*) noexcept {
        value = tarvikrte::_FrcCompKey{};
        if (src_.is_none()) return true;
        std::optional<tarvikrte::_ELcCompID> m;
        try {
            m = tarvikrte::native::MemberOf<tarvikrte::_ELcCompID>(src_);
        } catch (...) {
            return false;
        }
        if (m) {
            value = tarvikrte::_FrcCompKey::Of(m);
            return true;
        }
        value.given = true;
        if (tarvikrte::native::IsInt(src_)) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(src_.ptr(), &overflow);
            if (v == -1 && PyErr_Occurred()) PyErr_Clear();  // no value of its own
            else if (overflow == 0) value.value = v;     // beyond 64 bits: no value
        }
        return true;
    }
};

// The reporting task as the record operations take it from Python: any object converts (an
// object that is no framework task is given, with no task); none is no task.
template <>
struct type_caster<tarvikrte::_FrcTaskArg> {
    NB_TYPE_CASTER(tarvikrte::_FrcTaskArg, const_name("object"))
    bool from_python(handle src_, uint8_t, cleanup_list*) noexcept {
        // An object whose look-up fails is no framework task either.
        try {
            value = tarvikrte::_FrcTaskArg::Of(tarvikrte::tasnan_detail::TaskArg(src_));
        } catch (...) {
            value = tarvikrte::_FrcTaskArg{};
        }
        value.given = !src_.is_none();
        return true;
    }
};
}  // namespace nanobind::detail
