#include "tarvikrte/_rfwa/gunim.hpp"

#include <nanobind/stl/shared_ptr.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/hostlocks.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/vivlop.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using Mask = _EFwRtePolicyID::Mask;

// Only a file sink needs the host's logging (a rare path, set up on the thread that configures the
// runtime): `logging` and what it imports are a good part of the package's import otherwise.
constinit native::HostRef g_logging{native::HostRef::kOnFirstUse, "logging"};
native::HostRef g_open{"builtins", "open"};
native::HostRef g_lexists{"os.path", "lexists"};
native::HostRef g_remove{"os", "remove"};

constexpr const char* kFileHandlerClassKey = "gunim._RDFileHandler";

// ---------------------------------------------------------------------------------------------
// Policy table: the front end's member values, read once when the module loads
// ---------------------------------------------------------------------------------------------
#define TVK_RTE_POLICY_FE_NAME_(fe, fw) #fe,
#define TVK_RTE_POLICY_FW_NAME_(fe, fw) #fw,
constexpr std::array<const char*, kRtePolicyCount> kFrontEndNames = {TVK_RTE_POLICIES(TVK_RTE_POLICY_FE_NAME_)};
constexpr std::array<const char*, kRtePolicyCount> kBitNames = {TVK_RTE_POLICIES(TVK_RTE_POLICY_FW_NAME_)};
#undef TVK_RTE_POLICY_FE_NAME_
#undef TVK_RTE_POLICY_FW_NAME_

struct PolicyTable {
    std::array<int, kRtePolicyCount> feValue{};
    std::array<Mask, kRtePolicyCount> bit{};
    bool loaded = false;
};
PolicyTable g_policies;

// The Python class: the default bit first, then the nine policy bits in table order.
native::EnumMember g_members[kRtePolicyCount + 1];
native::EnumInfo g_info{"_EFwRtePolicyID", native::EnumBase::FwIntFlag, true, g_members, kRtePolicyCount + 1};

Mask BitOf(ERtePolicyID p_) { return g_policies.bit[static_cast<int>(p_)]; }

// ---------------------------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------------------------
// Errors of the ordinary error class are refusals; requests to interrupt or end the process pass.
bool IsOrdinaryError(const nb::python_error& e_) { return e_.matches(PyExc_Exception); }

// The printable form of a value; a value whose text form fails gives its type's name.
nb::object TextForm(nb::handle v_) {
    try {
        return nb::str(v_);
    } catch (nb::python_error& e) {
        if (!IsOrdinaryError(e)) throw;
        return nb::str("<{} object>").attr("format")(v_.type().attr("__name__"));
    }
}

nb::object ClassName(nb::handle v_) { return v_.type().attr("__name__"); }

// Address and port as the refusal messages show them: a text (an integer port) unchanged, any
// other value as its text form (made before the lock: `texts_`).
template <class Texts>
nb::object AddrText(nb::handle addr_, const Texts& texts_) {
    return native::IsStr(addr_) ? nb::borrow(addr_) : texts_.Of(addr_);
}
template <class Texts>
nb::object PortText(nb::handle port_, const Texts& texts_) {
    return native::IsInt(port_) ? nb::borrow(port_) : texts_.Of(port_);
}

nb::object DefaultLineEnding() { return native::ELineEndingClass().attr("NOLE"); }

// The terminator text of a line ending of the front end.
nb::object Terminator(nb::handle le_) {
    nb::handle cls = native::ELineEndingClass();
    if (le_.is(cls.attr("NOLE"))) return Str(_CommonDefines::_STR_EMPTY);
    if (le_.is(cls.attr("LF"))) return Str(_CommonDefines::_CHAR_SIGN_LF);
    if (le_.is(cls.attr("CR"))) return Str(_CommonDefines::_CHAR_SIGN_CR);
    return Str(std::string(_CommonDefines::_CHAR_SIGN_CR) + std::string(_CommonDefines::_CHAR_SIGN_LF));
}

nb::handle Or(nb::handle h_, nb::handle dflt_) { return h_.is_valid() ? h_ : dflt_; }

}  // namespace

// =============================================================================================
// _EFwRtePolicyID
// =============================================================================================
Mask _EFwRtePolicyID::Bit(ERtePolicyID p_) { return BitOf(p_); }

bool _EFwRtePolicyID::IsFrontEndMember(nb::handle obj_) {
    nb::handle cls = native::ERtePolicyIDClass();
    return cls.is_valid() && native::IsInstanceOf(obj_, cls);
}

std::optional<ERtePolicyID> _EFwRtePolicyID::PolicyOf(nb::handle feMember_) {
    if (!g_policies.loaded || !IsFrontEndMember(feMember_)) return std::nullopt;
    nb::handle cls = native::ERtePolicyIDClass();
    for (int i = 0; i < kRtePolicyCount; ++i)
        if (feMember_.is(cls.attr(kFrontEndNames[i]))) return static_cast<ERtePolicyID>(i);
    return std::nullopt;
}

nb::object _EFwRtePolicyID::_FromFwRtePolicyID(nb::handle policyID_) {
    try {
        if (!IsFrontEndMember(policyID_)) return nb::none();
        nb::object value = policyID_.attr("value");
        if (!native::IsInt(value)) return nb::none();
        nb::object bit = nb::steal(PyNumber_Lshift(nb::int_(1).ptr(), value.ptr()));
        if (!bit.is_valid()) throw nb::python_error();
        nb::handle cls = native::FindEnumClass(g_info.name);
        return cls.is_valid() ? cls(bit) : nb::none();
    } catch (nb::python_error& e) {
        if (!IsOrdinaryError(e)) throw;
        return nb::none();
    }
}

nb::object _EFwRtePolicyID::ToPython(Mask mask_) { return native::EnumToPython(g_info, static_cast<long long>(mask_)); }

std::optional<Mask> _EFwRtePolicyID::FromPython(nb::handle obj_) {
    long long v = 0;
    if (IsNone(obj_) || !native::EnumFromPython(g_info, obj_, v) || v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<Mask>(v);
}

nb::object _EFwRtePolicyID::_Load(nb::handle module_, nb::handle base_) {
    nb::handle cls = native::ERtePolicyIDClass();
    if (!cls.is_valid()) {
        PyErr_SetString(PyExc_ImportError, "the front end's ERtePolicyID is not available");
        throw nb::python_error();
    }
    Mask seen = 0;
    for (int i = 0; i < kRtePolicyCount; ++i) {
        nb::object member = nb::steal(PyObject_GetAttrString(cls.ptr(), kFrontEndNames[i]));
        long long v = -1;
        if (member.is_valid() && native::IsInstanceOf(member, cls)) {
            nb::object value = member.attr("value");
            if (native::IsInt(value)) v = PyLong_AsLongLong(value.ptr());
        }
        PyErr_Clear();
        const Mask bit = (v >= 0 && v <= 30) ? (Mask{1} << v) : 0;
        if (bit == 0 || (seen & bit) != 0) {
            std::string msg = std::string("the front end's ERtePolicyID needs the member ") + kFrontEndNames[i] +
                              " with a value from 0 to 30 of its own";
            PyErr_SetString(PyExc_ImportError, msg.c_str());
            throw nb::python_error();
        }
        seen |= bit;
        g_policies.feValue[i] = static_cast<int>(v);
        g_policies.bit[i] = bit;
    }
    g_members[0] = {"bfEnableAutoStopByDefault", static_cast<long long>(bfEnableAutoStopByDefault)};
    for (int i = 0; i < kRtePolicyCount; ++i) g_members[i + 1] = {kBitNames[i], static_cast<long long>(g_policies.bit[i])};
    g_policies.loaded = true;
    nb::object en = native::BuildEnumOn(module_, g_info, base_);
    native::AddStatic(en, "_FromFwRtePolicyID",
                      nb::cpp_function([](nb::handle p) { return _FromFwRtePolicyID(p); }, nb::arg("policyID_").none()));
    return en;
}

// =============================================================================================
// _RDSinkConfig
// =============================================================================================
_RDSinkConfig::_RDSinkConfig(nb::handle bFileSink_, nb::handle filePath_, nb::handle fileMode_, nb::handle pyLogger_,
                             nb::handle ip_, nb::handle port_, nb::handle lineEnding_)
    : bF_(native::OrNone(bFileSink_)), fp_(native::OrNone(filePath_)), fm_(native::OrNone(fileMode_)),
      pl_(native::OrNone(pyLogger_)), ip_(native::OrNone(ip_)), pt_(native::OrNone(port_)),
      le_(native::OrNone(lineEnding_)) {}

_RDSinkConfig::~_RDSinkConfig() { _ReleasePyRefs({&bF_, &fp_, &fm_, &pl_, &ip_, &pt_, &le_}); }

bool _RDSinkConfig::isFileSinkConfig() const { return Truth(bF_); }

int _RDSinkConfig::Traverse(visitproc visit, void* arg) const {
    for (const nb::object* o : {&bF_, &fp_, &fm_, &pl_, &ip_, &pt_, &le_}) Py_VISIT(o->ptr());
    return 0;
}

void _RDSinkConfig::Clear() {
    for (nb::object* o : {&bF_, &fp_, &fm_, &pl_, &ip_, &pt_, &le_}) *o = nb::none();
}

// =============================================================================================
// _Gunim
// =============================================================================================
// What an accepted request stores once it is accepted as a whole.
struct _Gunim::Pending {
    bool file = false;
    nb::object path, mode, encoding;
    _RDSinkConfigPtr tcp;
};

_Gunim::_Gunim() : bF_(false), bm_(_EFwRtePolicyID::bfEnableAutoStopByDefault) { l_.Make(native::LockRow::eRuntimeConfig); }

_Gunim::~_Gunim() { _ReleasePyRefs({&m_, &fh_}); }

native::Seam<std::shared_ptr<_Gunim>>& _Gunim::_SgltnSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_Gunim>>();  // never destroyed: it may hold host objects
    return *s;
}

namespace {
std::shared_ptr<_Gunim> NewInstance() { return std::make_shared<_Gunim>(); }

// The registered configuration's policy mask as IsInstancePolicySet answers it without a lock:
// the policies are asked at every task's creation and start and at every send, and change only
// while a configuration is made, refused or cleaned up. `g_policyGen` counts every change that may
// change that answer: each publication of a mask (Publish, of any configuration) and each removal
// or registration of the singleton, counted after the change (release). `g_policyWord` holds a
// mask with the count read before it: kKnown, the count's low 31 bits in bits 32-62, the mask in
// bits 0-31; 0 while nothing was read. The locked answer reads the count (acquire), then the
// singleton's mask under the seam's lock, and stores both (release); a reader takes the mask
// while the count still stands where it was read and no test's override hides the singleton.
std::atomic<std::uint32_t> g_policyGen{0};
std::atomic<std::uint64_t> g_policyWord{0};
constexpr std::uint64_t kKnown = std::uint64_t{1} << 63;
constexpr std::uint32_t kGenBits = 0x7FFFFFFFu;

std::uint64_t PolicyWord(std::uint32_t gen_, _Gunim::Mask mask_) {
    return kKnown | (std::uint64_t{gen_ & kGenBits} << 32) | mask_;
}
bool PolicyWordStands(std::uint64_t word_, std::uint32_t gen_) {
    return (word_ & kKnown) != 0 && ((word_ >> 32) & kGenBits) == (gen_ & kGenBits);
}
void CountPolicyChange() { g_policyGen.fetch_add(1, std::memory_order_acq_rel); }
bool HasAll(_Gunim::Mask mask_, _Gunim::Mask bit_) { return bit_ != 0 && (mask_ & bit_) == bit_; }
}  // namespace

bool _Gunim::_RegisterSingleton(std::shared_ptr<_Gunim> cfg_) {
    const bool registered = _SgltnSeam().RegisterFirst(std::move(cfg_));
    if (registered) CountPolicyChange();
    return registered;
}

std::shared_ptr<_Gunim> _Gunim::_GetInstance(bool bFreeze_) {
    std::shared_ptr<_Gunim> cfg = _SgltnSeam().GetOrCreate(&NewInstance);
    if (bFreeze_) {
        native::Hold hold(cfg->l_);
        if (hold.held() && cfg->bF_.has_value() && !cfg->IsFrozenLocked()) cfg->bF_ = true;
    }
    return cfg;
}

// The policy mask is atomic: its read is a leaf under the seam's lock. See g_policyWord.
bool _Gunim::IsInstancePolicySet(ERtePolicyID p_) {
    const Mask bit = BitOf(p_);
    native::Seam<std::shared_ptr<_Gunim>>& seam = _SgltnSeam();
    const std::uint64_t word = g_policyWord.load(std::memory_order_acquire);
    const std::uint32_t gen = g_policyGen.load(std::memory_order_acquire);
    if (PolicyWordStands(word, gen) && !seam.IsOverridden()) return HasAll(static_cast<Mask>(word), bit);
    return seam.ReadOrCreate(&NewInstance, [bit, gen, &seam](const std::shared_ptr<_Gunim>& cfg_) {
        if (!cfg_) return false;
        const Mask mask = cfg_->pm_.load(std::memory_order_acquire);
        if (!seam.IsOverridden()) g_policyWord.store(PolicyWord(gen, mask), std::memory_order_release);
        return HasAll(mask, bit);
    });
}

bool _Gunim::IsValidObject() { return l_.IsSet(); }

bool _Gunim::IsFrozenLocked() { return bm_.has_value() && IsNone(m_) && bF_.value_or(false); }

bool _Gunim::_isFrozen() {
    native::Hold hold(l_);
    if (!hold.held()) return false;
    return IsFrozenLocked();
}

bool _Gunim::_isValid() { return valid_.load(std::memory_order_acquire); }

bool _Gunim::IsRtePolicySet(ERtePolicyID p_) { return HasAll(pm_.load(std::memory_order_acquire), BitOf(p_)); }

bool _Gunim::IsRtePolicySet(nb::handle rtePolicyID_) {
    if (!IsValidObject()) return false;
    native::Hold hold(l_);
    if (!hold.held()) return false;
    if (!bm_) return false;
    nb::object flag;
    if (_EFwRtePolicyID::FromPython(rtePolicyID_))
        flag = nb::borrow(rtePolicyID_);
    else if (_EFwRtePolicyID::IsFrontEndMember(rtePolicyID_))
        flag = _EFwRtePolicyID::_FromFwRtePolicyID(rtePolicyID_);
    if (IsNone(flag)) return false;
    return _BitMaskOps::IsEnumBitFlagSet(_EFwRtePolicyID::ToPython(*bm_), flag);
}

bool _Gunim::_isAutoStopEnabledByDefault() {
    return (pm_.load(std::memory_order_acquire) & _EFwRtePolicyID::bfEnableAutoStopByDefault) != 0;
}

bool _Gunim::_isAutoStopEnabled() {
    return IsRtePolicySet(ERtePolicyID::eEnableAutoStop) || _isAutoStopEnabledByDefault();
}
bool _Gunim::_isForcedAutoStopEnabled() { return IsRtePolicySet(ERtePolicyID::eEnableForcedAutoStop); }
bool _Gunim::_isTerminalModeEnabled() { return IsRtePolicySet(ERtePolicyID::eEnableTerminalMode); }
bool _Gunim::_isSubSystemMessagingDisabled() { return IsRtePolicySet(ERtePolicyID::eDisableSubSystemMessaging); }
bool _Gunim::_isSubSystemMultiProcessingDisabled() {
    return IsRtePolicySet(ERtePolicyID::eDisableSubSystemMultiProcessing);
}
bool _Gunim::_isExceptionTrackingOfChildProcessesDisabled() {
    return IsRtePolicySet(ERtePolicyID::eDisableExceptionTrackingOfChildProcesses);
}
bool _Gunim::_isLogRDConsoleSinkDisabled() { return IsRtePolicySet(ERtePolicyID::eDisableLogRDConsoleSink); }
bool _Gunim::_isLogRDFileSinkEnabled() { return IsRtePolicySet(ERtePolicyID::eEnableLogRDFileSink); }
bool _Gunim::_isLogRDTcpSinkEnabled() { return IsRtePolicySet(ERtePolicyID::eEnableLogRDTcpSink); }

_RDSinkConfigPtr _Gunim::_rdTcpSinkConfig() {
    native::Hold hold(l_);
    if (!hold.held()) return nullptr;
    return tc_;
}

_RDSinkConfigPtr _Gunim::_rdFileSinkConfig() {
    native::Hold hold(l_);
    if (!hold.held()) return nullptr;
    return fc_;
}

std::optional<Mask> _Gunim::_mask() {
    native::Hold hold(l_);
    if (!hold.held()) return std::nullopt;
    return bm_;
}

nb::object _Gunim::_refusal() {
    native::Hold hold(l_);
    if (!hold.held()) return nb::none();
    return m_;
}

void _Gunim::Refuse(_EFwErrorCode code_, nb::handle msg_) {
    // The recorded refusal is always a text, so the configuration counts as invalid even when the
    // text database serves no message.
    m_ = native::IsStr(msg_) ? nb::borrow(msg_) : nb::object(nb::str(native::ToPy(code_)));
    Publish();
    reports_.push_back({code_, m_});
}

void _Gunim::Publish() {
    valid_.store(bm_.has_value() && IsNone(m_), std::memory_order_release);
    pm_.store(bm_.value_or(0), std::memory_order_release);
    CountPolicyChange();
    native::BumpStateEpoch();  // a send keeps the policies it read (epoch.hpp)
}

// ---------------------------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------------------------
// A request's texts are made before the lock; its reports are logged after it. The file sink's
// trial hands the caller's path, encoding and append flag to the host under the lock (a
// request's trial of them is judged with the state it changes): those are the request's values.
constexpr const char* kRequestValuesAllowed = "the file sink's trial of the request's own path, encoding and flag";

void _Gunim::Texts::Add(nb::handle v_) {
    if (!v_.is_valid() || IsNone(v_) || native::IsStr(v_) || native::IsInt(v_)) return;
    forms.emplace_back(v_, TextForm(v_));
}

nb::object _Gunim::Texts::Of(nb::handle v_) const {
    for (const auto& [v, form] : forms)
        if (v.is(v_)) return form;
    return TextForm(v_);  // a text or an integer: its own form
}

_Gunim::Texts _Gunim::TextsOf(const _RteRequest& req_) {
    Texts texts;
    nb::handle policy = Or(req_.fwrtePolicy_, nb::none());
    if (PyList_Check(policy.ptr())) {
        nb::list entries = nb::steal<nb::list>(PySequence_List(policy.ptr()));
        for (nb::handle entry : entries) texts.Add(entry);
    } else {
        texts.Add(policy);
    }
    texts.Add(req_.fwrdTcpSinkIpAddr_);
    texts.Add(req_.fwrdTcpSinkPort_);
    texts.Add(req_.fwrdTcpSinkLineEnding_);
    return texts;
}

std::shared_ptr<_Gunim> _Gunim::_ConfigureRtePolicy(const _RteRequest& req_) {
    std::shared_ptr<_Gunim> res = _GetInstance(false);
    const Texts texts = TextsOf(req_);
    std::vector<Report> reports;
    if (native::Hold hold(res->l_); hold.held()) {
        native::PythonAllowed allowed(kRequestValuesAllowed);
        res->ConfigureLocked(req_, texts);
        reports = res->TakeReports();
    }
    Emit(reports);
    return res;
}

std::shared_ptr<_Gunim> _Gunim::_ConfigureRDSink(const _RteRequest& req_) {
    std::shared_ptr<_Gunim> res = _GetInstance(false);
    const Texts texts = TextsOf(req_);
    std::vector<Report> reports;
    if (native::Hold hold(res->l_); hold.held()) {
        native::PythonAllowed allowed(kRequestValuesAllowed);
        res->ConfigureSinkLocked(req_, texts);
        reports = res->TakeReports();
    }
    Emit(reports);
    return res;
}

void _Gunim::ConfigureLocked(const _RteRequest& req_, const Texts& texts_) {
    reports_.clear();
    if (!bm_) return;  // cleaned up meanwhile
    nb::handle policy = Or(req_.fwrtePolicy_, nb::none());
    if (IsFrozenLocked()) {
        const bool entries = PyList_Check(policy.ptr()) && PyList_GET_SIZE(policy.ptr()) > 0;
        if (entries || _EFwRtePolicyID::IsFrontEndMember(policy))
            reports_.push_back({std::nullopt, _Runuti::GetText(_EGilado::eLogMsg_Gunim_TID_001), true});
        return;
    }
    // Each request is judged on its own: a refusal recorded by an earlier request neither stops
    // this one nor survives it.
    m_ = nb::none();
    Publish();
    Mask bm = *bm_;

    nb::list entries;
    if (PyList_Check(policy.ptr()))
        entries = nb::steal<nb::list>(PySequence_List(policy.ptr()));  // a copy: entries are formatted below
    else if (!IsNone(policy))
        entries.append(policy);

    Pending pend;
    for (nb::handle entry : entries) {
        if (!_EFwRtePolicyID::IsFrontEndMember(entry)) {
            Refuse(_EFwErrorCode::UE_00212, FormatText(_EGilado::eLogMsg_Gunim_TID_005, texts_.Of(entry)));
            return;
        }
        std::optional<ERtePolicyID> p = _EFwRtePolicyID::PolicyOf(entry);
        if (!p) {
            Refuse(_EFwErrorCode::UE_00213, FormatText(_EGilado::eLogMsg_Gunim_TID_006, texts_.Of(entry)));
            return;
        }
        if (*p == ERtePolicyID::eEnableLogRDFileSink || *p == ERtePolicyID::eEnableLogRDTcpSink)
            if (!CheckRDSink(req_, entry, texts_, pend)) return;
        bm |= BitOf(*p);
    }

    // Disabling multiprocessing also disables the exception tracking of child processes.
    const Mask xmp = BitOf(ERtePolicyID::eDisableSubSystemMultiProcessing);
    const Mask xmpTracking = BitOf(ERtePolicyID::eDisableExceptionTrackingOfChildProcesses);
    if ((bm & xmp) != 0 && (bm & xmpTracking) == 0) bm |= xmpTracking;

    const bool autoStop = (bm & BitOf(ERtePolicyID::eEnableAutoStop)) != 0;
    const bool forcedAutoStop = (bm & BitOf(ERtePolicyID::eEnableForcedAutoStop)) != 0;
    const bool terminalMode = (bm & BitOf(ERtePolicyID::eEnableTerminalMode)) != 0;
    if (autoStop || forcedAutoStop || terminalMode) {
        if (autoStop && forcedAutoStop) {
            Refuse(_EFwErrorCode::UE_00214, _Runuti::GetText(_EGilado::eLogMsg_Gunim_TID_007));
            return;
        }
        if (terminalMode && (autoStop || forcedAutoStop)) {
            Refuse(_EFwErrorCode::UE_00211, _Runuti::GetText(_EGilado::eLogMsg_Gunim_TID_004));
            return;
        }
        bm &= ~_EFwRtePolicyID::bfEnableAutoStopByDefault;
    }

    if (!CommitSinks(pend)) return;
    m_ = nb::none();
    bm_ = bm;
    Publish();
}

void _Gunim::ConfigureSinkLocked(const _RteRequest& req_, const Texts& texts_) {
    reports_.clear();
    if (!bm_ || IsFrozenLocked()) return;
    Pending pend;
    if (CheckRDSink(req_, Or(req_.fwrtePolicy_, nb::none()), texts_, pend)) CommitSinks(pend);
}

std::vector<_Gunim::Report> _Gunim::TakeReports() {
    std::vector<Report> res;
    res.swap(reports_);
    return res;
}

void _Gunim::Emit(std::vector<Report>& reports_) {
    for (Report& r : reports_) {
        if (r.warning)
            gofeze::_XLogWarning(r.msg);
        else
            gofeze::_XLogErrorEC(r.code, r.msg);
    }
}

bool _Gunim::CheckRDSink(const _RteRequest& req_, nb::handle policy_, const Texts& texts_, Pending& pend_) {
    std::optional<ERtePolicyID> p = _EFwRtePolicyID::PolicyOf(policy_);
    const bool file = p == ERtePolicyID::eEnableLogRDFileSink;
    const bool tcp = p == ERtePolicyID::eEnableLogRDTcpSink;
    if (!file && !tcp) {
        Refuse(_EFwErrorCode::UE_00261, FormatText(_EGilado::eLogMsg_Gunim_TID_005, texts_.Of(policy_)));
        return false;
    }
    if (file && (fc_ || pend_.file)) {
        Refuse(_EFwErrorCode::UE_00262, _Runuti::GetText(_EGilado::eLogMsg_Gunim_TID_010));
        return false;
    }
    if (tcp && (tc_ || pend_.tcp)) {
        Refuse(_EFwErrorCode::UE_00263, _Runuti::GetText(_EGilado::eLogMsg_Gunim_TID_011));
        return false;
    }
    // Only a sink request of its own can meet a refusal left by an earlier request (a policy
    // request clears it first): the configuration stays invalid, so nothing is configured and the
    // refusal is reported once more.
    if (!IsNone(m_)) {
        reports_.push_back({std::nullopt, m_});
        return false;
    }
    return file ? CheckFileSink(req_, pend_) : CheckTcpSink(req_, texts_, pend_);
}

bool _Gunim::CheckFileSink(const _RteRequest& req_, Pending& pend_) {
    nb::object path, mode, encoding;
    try {
        mode = Str(Truth(req_.fwrdFileSinkAppend_) ? _CommonDefines::_CHAR_SIGN_FILE_MODE_APPEND
                                                   : _CommonDefines::_CHAR_SIGN_FILE_MODE_WRITE);
        path = _Geziner::_GetLogFilePath(Or(req_.fwrdFileSinkPath_, nb::none()));
        encoding = req_.fwrdFileSinkEncoding_.is_valid() ? nb::borrow(req_.fwrdFileSinkEncoding_)
                                                         : nb::object(Str(_CommonDefines::_STR_ENCODING_UTF8));
        // The file must be opened with this encoding; the trial opens it without truncating and
        // removes what it created, so a refused request leaves the file system as it was.
        const bool existed = Truth(g_lexists()(path));
        g_open()(path, Str(_CommonDefines::_CHAR_SIGN_FILE_MODE_APPEND), nb::arg("encoding") = encoding).attr("close")();
        if (!existed) {
            try {
                g_remove()(path);
            } catch (nb::python_error& e) {
                if (!IsOrdinaryError(e)) throw;
            }
        }
    } catch (nb::python_error& e) {
        if (!IsOrdinaryError(e)) throw;
        nb::object err = nb::borrow(e.value());
        Refuse(_EFwErrorCode::UE_00264, FormatText(_EGilado::eLogMsg_Gunim_TID_014, ClassName(err), TextForm(err)));
        return false;
    }
    pend_.file = true;
    pend_.path = path;
    pend_.mode = mode;
    pend_.encoding = encoding;
    return true;
}

bool _Gunim::CheckTcpSink(const _RteRequest& req_, const Texts& texts_, Pending& pend_) {
    nb::handle addr = Or(req_.fwrdTcpSinkIpAddr_, nb::none());
    nb::handle port = Or(req_.fwrdTcpSinkPort_, nb::none());
    nb::object le = req_.fwrdTcpSinkLineEnding_.is_valid() ? nb::borrow(req_.fwrdTcpSinkLineEnding_) : DefaultLineEnding();
    if (!native::IsInstanceOf(le, native::ELineEndingClass())) {
        Refuse(_EFwErrorCode::UE_00266,
               FormatText(_EGilado::eLogMsg_Gunim_TID_016, texts_.Of(le), AddrText(addr, texts_), PortText(port, texts_)));
        return false;
    }
    nb::object err;
    try {
        err = _TCPListenerSocket::_CheckListenerParams(addr, port, nb::float_(_TCPListenerSocket::_DEFAULT_LISTENER_TIMEOUT));
    } catch (nb::python_error& e) {
        if (!IsOrdinaryError(e)) throw;
        err = nb::borrow(e.value());
    }
    if (!IsNone(err)) {
        Refuse(_EFwErrorCode::UE_00265, FormatText(_EGilado::eLogMsg_Gunim_TID_015, ClassName(err), AddrText(addr, texts_),
                                                   PortText(port, texts_), TextForm(err)));
        return false;
    }
    pend_.tcp = std::make_shared<_RDSinkConfig>(nb::bool_(false), nb::none(), nb::none(), nb::none(), addr, port,
                                                Terminator(le));
    return true;
}

bool _Gunim::CommitSinks(Pending& pend_) {
    if (pend_.file) {
        nb::handle logging = g_logging();
        nb::object logger, handler;
        bool added = false;
        try {
            logger = logging.attr("getLogger")(_Runuti::GetText(_EGilado::eLogMsg_Gunim_TID_012));
            logger.attr("setLevel")(logging.attr("INFO"));
            nb::object formatter = logging.attr("Formatter")(_Runuti::GetText(_EGilado::eLogMsg_Gunim_TID_013));
            handler = _RDFileHandlerClass()(pend_.path, nb::arg("mode_") = pend_.mode,
                                            nb::arg("encoding_") = pend_.encoding);
            handler.attr("setLevel")(logging.attr("INFO"));
            handler.attr("setFormatter")(formatter);
            logger.attr("addHandler")(handler);
            added = true;
        } catch (nb::python_error& e) {
            // A handler that was opened but not attached is closed again.
            if (handler.is_valid() && !added) {
                try {
                    handler.attr("close")();
                } catch (nb::python_error&) {
                }
            }
            if (!IsOrdinaryError(e)) throw;
            nb::object err = nb::borrow(e.value());
            Refuse(_EFwErrorCode::UE_00264,
                   FormatText(_EGilado::eLogMsg_Gunim_TID_014, ClassName(err), TextForm(err)));
            return false;
        }
        fc_ = std::make_shared<_RDSinkConfig>(nb::bool_(true), pend_.path, pend_.mode, logger);
        fh_ = handler;
    }
    if (pend_.tcp) tc_ = pend_.tcp;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Clean-up and rendering
// ---------------------------------------------------------------------------------------------
void _Gunim::_CleanUp() {
    // Kept to the end: the seam may have held the last owner.
    std::shared_ptr<_Gunim> self = _SgltnSeam().Withdraw(this);
    if (self) CountPolicyChange();  // the next answer comes from the next singleton
    nb::object handler, logger;
    {
        native::Hold hold(l_);
        if (!hold.held()) return;
        handler = std::move(fh_);
        fh_ = nb::none();
        if (fc_) logger = fc_->pyLogger();
        l_.Drop();
        m_ = nb::none();
        bF_.reset();
        bm_.reset();
        fc_.reset();
        tc_.reset();
        Publish();
    }
    // The file sink's handler leaves its logger and closes its file: a later configuration in
    // this process must not write into this file as well.
    if (handler.is_valid() && !handler.is_none()) {
        native::HostOutputCall call;  // a fork waits until the handler's stream is free again
        if (logger.is_valid() && !logger.is_none()) logger.attr("removeHandler")(handler);
        handler.attr("close")();
    }
}

nb::object _Gunim::_ToStringText() {
    if (!IsValidObject()) return nb::none();
    native::Hold hold(l_);
    if (!hold.held()) return nb::none();
    auto text = [](nb::handle v) { return nb::str(v); };
    nb::object autoStop = text(nb::bool_(_isAutoStopEnabled()));
    if (_isAutoStopEnabledByDefault())
        autoStop = autoStop + Str(_CommonDefines::_CHAR_SIGN_SPACE) + _Runuti::GetText(_EGilado::eGunim_ToString_07);
    nb::object fmt = _Runuti::GetText(_EGilado::eGunim_ToString_11);
    nb::object res = _Runuti::GetText(_EGilado::eGunim_ToString_01);
    if (!native::IsStr(res) || !native::IsStr(fmt)) return res;
    const std::pair<_EGilado, nb::object> rows[] = {
        {_EGilado::eGunim_ToString_02, autoStop},
        {_EGilado::eGunim_ToString_06, text(nb::bool_(_isForcedAutoStopEnabled()))},
        {_EGilado::eGunim_ToString_03, text(nb::bool_(_isTerminalModeEnabled()))},
        {_EGilado::eGunim_ToString_08, text(nb::bool_(_isSubSystemMessagingDisabled()))},
        {_EGilado::eGunim_ToString_09, text(nb::bool_(_isSubSystemMultiProcessingDisabled()))},
        {_EGilado::eGunim_ToString_10, text(nb::bool_(_isExceptionTrackingOfChildProcessesDisabled()))},
        {_EGilado::eGunim_ToString_12, text(nb::bool_(_isLogRDConsoleSinkDisabled()))},
        {_EGilado::eGunim_ToString_13, text(nb::bool_(_isLogRDFileSinkEnabled()))},
        {_EGilado::eGunim_ToString_14, text(nb::bool_(_isLogRDTcpSinkEnabled()))},
    };
    for (const auto& [label, value] : rows) res = res + fmt.attr("format")(_Runuti::GetText(label), value);
    if (!IsNone(m_)) res = res + FormatText(_EGilado::eGunim_ToString_05, m_);
    return res;
}

nb::object _Gunim::_ToString(nb::args, nb::kwargs) { return _ToStringText(); }

// The sink settings are not visited: the sinks share them (settings made by their own class
// report their fields themselves).
int _Gunim::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(m_.ptr());
    Py_VISIT(fh_.ptr());
    return 0;
}

void _Gunim::Clear() {
    // Only the recorded message: the handler and the sink settings stay with the configuration
    // until its clean-up closes them.
    m_ = nb::none();
}

namespace {
using FileHandlerBuilder = void (*)();
constinit FileHandlerBuilder g_buildFileHandler = nullptr;  // set while the module face loads, under the GIL
}

void _SetRDFileHandlerBuilder(void (*build_)()) { g_buildFileHandler = build_; }

nb::handle _RDFileHandlerClass() {
    nb::handle cls = native::FindClass(kFileHandlerClassKey);
    if (!cls.is_valid() && g_buildFileHandler != nullptr) {
        g_buildFileHandler();
        cls = native::FindClass(kFileHandlerClassKey);
    }
    return cls;
}

}  // namespace tarvikrte
