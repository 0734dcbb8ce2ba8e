#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/sudemip_svc.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <string>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/fws_singleton.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura_oec.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/meber.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/dezezad.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using EC = _EFwErrorCode;
using X = _EExecutionCmdID;

// The task identifier of a target's agent, whether the agent operates or not (nothing for a
// cleaned-up target, or an agent without an identifier).
std::optional<long long> KnownAgentTID(const _DispatchTarget* target_) {
    if (target_ == nullptr || target_->_agent() == nullptr) return std::nullopt;
    return target_->_agent()->_agentTaskID();
}

// The task identifier of a valid target's agent (nothing for an invalid target, or an agent
// without an identifier).
std::optional<long long> AgentTID(const _DispatchTarget* target_) {
    if (target_ == nullptr || !target_->isValid()) return std::nullopt;
    return KnownAgentTID(target_);
}

bool Contains(const std::vector<long long>& v_, long long x_) { return std::find(v_.begin(), v_.end(), x_) != v_.end(); }

// A list of task identifiers as one text, joined with the shared separator.
std::string TidsText(const std::vector<long long>& tids_) {
    const std::string sep = GetText(_EGilado::eMisc_Shared_FmtStr_027);
    std::string s;
    for (size_t i = 0; i < tids_.size(); ++i) {
        if (i > 0) s += sep;
        s += std::to_string(tids_[i]);
    }
    return s;
}

// A push's answer: abort, refused or accepted (an agent that answers no command counts as abort).
bool IsAbort(std::optional<X> r_) { return !r_ || *r_ == X::eAbortOrFailed; }
bool IsNOK(std::optional<X> r_) { return r_ && (*r_ == X::eStopOrNOK || *r_ == X::eCancelOrNOK); }

// A byte-string copy of `b_` (for one of several receivers).
nb::object BytesCopy(nb::handle b_) {
    if (!PyBytes_Check(b_.ptr())) return nb::borrow(b_);
    return nb::steal(PyBytes_FromStringAndSize(PyBytes_AS_STRING(b_.ptr()), PyBytes_GET_SIZE(b_.ptr())));
}

// A transport form as one receiver gets it: with `shared_` (other receivers get it too) copies of
// the message's dump and of a custom payload's dump, which the receiver's rebuilding consumes.
_MsgTransport ReceiverForm(const _MsgTransport& f_, bool shared_) {
    _MsgTransport f = f_;
    if (shared_) {
        if (f.isCustom()) f.pldDump = BytesCopy(f.pldDump);
        f.msgDump = BytesCopy(f.msgDump);
    }
    return f;
}

// The push of `msg_` in its transport form `f_` to `agent_`, delivered to `callback_` there.
std::optional<X> PushForm(_IDispAgent& agent_, nb::handle msg_, const _MsgTransport& f_, nb::handle callback_) {
    return agent_._PushMessage(msg_, f_.msgDump, f_.pldDump, f_.bCustomPL, f_.desCB, callback_);
}

// A message's text form, followed by the receiving agent when it is known.
nb::object WithAgent(nb::handle msg_, std::optional<long long> agentTID_) {
    nb::object text = nb::str(msg_);
    if (!agentTID_) return text;
    nb::object agent = FormatText(_EGilado::eMisc_Shared_FmtStr_008, *agentTID_);
    PyObject* joined = PyUnicode_Concat(text.ptr(), agent.ptr());
    if (joined == nullptr) throw nb::python_error();
    return nb::steal(joined);
}

// A back-log entry that a stopped dispatcher leaves undelivered: it names its message and the
// receivers it still waited for in an error, as every drop of an accepted message is.
void ReportLeft(_DispBackZitom& entry_) {
    const size_t n = entry_._dispatchTargets() ? entry_._dispatchTargets()->size() : 0;
    std::vector<long long> tids;
    long long tries = 0;
    for (size_t i = 0; i < n; ++i) {
        std::optional<long long> tid = entry_._targetAgentTID(i);
        if (!tid) continue;
        tids.push_back(*tid);
        if (entry_._retryMap() && entry_._retryMap()->_counts())
            for (const auto& kv : *entry_._retryMap()->_counts())
                if (kv.first == *tid) tries = std::max(tries, kv.second);
    }
    if (!tids.empty())
        gofeze::_LogErrorEC(EC::UE_00152, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_004, tries, TidsText(tids),
                                                     entry_._msgUID(), entry_._namedMessage()));
}

// The entry's message in the form a receiver's intake takes, as delivered through the target `t_`.
_BackLoggedMsg BackLogged(_DispBackZitom& e_, const _DispBackZitom::Target& t_) {
    if (e_._travels()) {
        _BackLoggedMsg msg;
        msg.xmsg = e_._message();
        return msg;
    }
    _MsgTransport f = ReceiverForm(e_._form(), true);
    const _DispatchTarget* target = t_.get();
    nb::object cb = target != nullptr ? nb::object(target->_dispatchCallback()) : nb::object(nb::none());
    return {f.bXMsg, f.uid, std::move(f.msgDump), std::move(f.pldDump), f.bCustomPL, std::move(f.desCB), cb, nb::object()};
}

// Hands the entry's message, once per target of `targets_` (taken out of the entry), over to
// `agent_`, the receiver of task `agentTID_` that awaits its back-log. One it no longer takes is
// dropped: an error naming the message and the receiver.
void HandOver(_DispBackZitom& e_, const _DispBackZitom::Targets& targets_, _IDispAgent& agent_, long long agentTID_) {
    for (const _DispBackZitom::Target& t : targets_) {
        if (agent_._AdoptBackLogged(BackLogged(e_, t))) {
            if (e_._travels()) e_._HandedOver();  // the agent has the message itself now
            continue;
        }
        gofeze::_LogErrorEC(EC::UE_00151,
                            FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_002, agentTID_, e_._namedMessage()));
    }
}

// Hands the entry over to each receiver that still awaits its back-log (the dispatcher's
// clean-up: no retry comes any more).
void HandOverToAwaiting(_DispBackZitom& e_) {
    using Target = _DispBackZitom::Target;
    const _DispBackZitom::Targets awaiting = e_._TakeTargetsIf([](const Target& t_, std::optional<long long> tid_) {
        const _DispatchTarget* t = t_.get();
        return tid_.has_value() && t != nullptr && t->_isAwaitingBackLog();
    });
    for (const _DispBackZitom::Target& t : awaiting) {
        const _DispatchTarget* target = t.get();
        if (std::optional<long long> tid = KnownAgentTID(target)) HandOver(e_, {t}, *target->_agent(), *tid);
    }
}

}  // namespace

// =============================================================================================
// _DeliveryRetryMap
// =============================================================================================
long long* _DeliveryRetryMap::Find(long long agentTID_) {
    if (!map_) return nullptr;
    for (auto& kv : *map_)
        if (kv.first == agentTID_) return &kv.second;
    return nullptr;
}

const long long* _DeliveryRetryMap::Find(long long agentTID_) const {
    return const_cast<_DeliveryRetryMap*>(this)->Find(agentTID_);
}

bool _DeliveryRetryMap::_IsThresholdReached(std::optional<long long> agentTID_) const {
    if (!agentTID_ || !mr_) return false;
    const long long* c = Find(*agentTID_);
    return c != nullptr && *c >= *mr_;
}

bool _DeliveryRetryMap::_UpdateMap(std::optional<long long> agentTID_, bool bWarn_) {
    if (!agentTID_) return false;
    if (!map_) map_.emplace();
    long long* c = Find(*agentTID_);
    if (c == nullptr) {
        map_->emplace_back(*agentTID_, 1);
        c = &map_->back().second;
        Counted();
    } else {
        ++*c;
    }
    if (!mr_) return false;
    if (bWarn_ && *c == *mr_)
        gofeze::_LogWarning(FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_012, *mr_, *agentTID_));
    return *c >= *mr_;
}

std::optional<std::vector<long long>> _DeliveryRetryMap::_UpdateMapByList(const std::vector<long long>& lstTasks_) {
    if (!map_) return std::nullopt;
    std::erase_if(*map_, [&](const auto& kv_) { return !Contains(lstTasks_, kv_.first); });
    Counted();
    std::vector<long long> reached;
    for (auto& kv : *map_)
        if (++kv.second >= mr_.value_or(0) && mr_) reached.push_back(kv.first);
    if (reached.empty()) return std::nullopt;
    return reached;
}

void _DeliveryRetryMap::_RemoveTask(std::optional<long long> agentTID_) {
    if (!agentTID_ || !map_) return;
    std::erase_if(*map_, [&](const auto& kv_) { return kv_.first == *agentTID_; });
    Counted();
}

void _DeliveryRetryMap::_CleanUp() {
    map_.reset();
    mr_.reset();
    Counted();
}

// =============================================================================================
// _DispBackZitom
// =============================================================================================
_DispBackZitom::_DispBackZitom(_MsgTransport form_, std::optional<Targets> lstDispTgt_,
                               std::optional<_DeliveryRetryMap::Counts> retryMap_)
    : rm_(std::make_shared<_DeliveryRetryMap>(_MAX_RETRY_COUNT, std::move(retryMap_))),
      m_(nb::none()),
      form_(std::move(form_)) {
    // Framework messages (negative numbers of one counter) before user messages, each kind in the
    // order of creation: the magnitude of the number.
    const long long n = this->form_.uid.value_or(0);
    key_ = {this->form_.bXMsg.value_or(false) ? 1 : 0,
            n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n)};
    TakeTargets(std::move(lstDispTgt_));
}

void _DispBackZitom::TakeTargets(std::optional<Targets> lstDispTgt_) {
    const std::optional<Targets> before = std::move(at_);
    const std::vector<std::optional<long long>> tidsBefore = std::move(atTids_);
    at_.reset();
    atTids_.clear();
    if (!lstDispTgt_) return;
    atTids_.reserve(lstDispTgt_->size());
    for (const Target& t : *lstDispTgt_) {
        std::optional<long long> tid = KnownAgentTID(t.get());
        for (size_t i = 0; !tid && before && i < before->size() && i < tidsBefore.size(); ++i)
            if ((*before)[i].get() == t.get()) tid = tidsBefore[i];
        atTids_.push_back(tid);
    }
    at_ = std::move(lstDispTgt_);
}

_DispBackZitom::Targets _DispBackZitom::_TakeTargetsIf(const TargetTest& take_) {
    Targets taken;
    if (!at_) return taken;
    std::vector<bool> goes(at_->size());
    for (size_t i = 0; i < at_->size(); ++i) goes[i] = take_((*at_)[i], _targetAgentTID(i));
    if (std::find(goes.begin(), goes.end(), true) == goes.end()) return taken;
    Targets keep;
    std::vector<std::optional<long long>> keepTids;
    for (size_t i = 0; i < at_->size(); ++i) {
        if (!goes[i]) {
            keep.push_back(std::move((*at_)[i]));
            keepTids.push_back(_targetAgentTID(i));
            continue;
        }
        if (rm_) rm_->_RemoveTask(_targetAgentTID(i));
        taken.push_back(std::move((*at_)[i]));
    }
    at_.reset();
    if (!keep.empty()) at_ = std::move(keep);
    atTids_ = std::move(keepTids);
    return taken;
}

_DispBackZitom::~_DispBackZitom() {
    if (at_ && !native::HoldsGil()) new std::optional<Targets>(std::move(at_));
    _ReleasePyRefs({&m_, &form_.msgDump, &form_.pldDump, &form_.desCB});
}

_DispBackZitom* _DispBackZitom::FromPython(nb::handle obj_) { return native::NativeOf<_DispBackZitom>(obj_); }

nb::object _DispBackZitom::Travelling(nb::handle xmsg_, Targets lstDispTgt_, _DeliveryRetryMap::Counts retryMap_) {
    _IDezezad* m = _IDezezad::FromPython(xmsg_);
    const _MsgUID uid = m != nullptr ? _MsgUIDOf(m->uniqueID().object()) : std::nullopt;
    nb::object entry = _NewInstance<_DispBackZitom>(_MsgTransport::Of(true, uid, nb::handle(), nb::handle(), std::nullopt, nb::handle()), std::move(lstDispTgt_), std::move(retryMap_));
    _DispBackZitom* e = nb::inst_ptr<_DispBackZitom>(entry);
    e->m_ = nb::borrow(xmsg_);
    e->travels_ = true;
    return entry;
}

void _DispBackZitom::_HandedOver() {
    if (travels_) m_ = nb::none();
}

nb::object _DispBackZitom::_message() {
    if (travels_) return m_;
    if (!form_.uid) return nb::none();
    if (!IsNone(m_)) return m_;
    m_ = _FwsDispatcher::DeserializeMsg(form_);
    return m_;
}

nb::object _DispBackZitom::_namedMessage() {
    if (!travels_) return _message();
    if (_Fofufu* f = _Fofufu::FromPython(m_)) (void)f->_LandPayloadInTransit(true);
    return m_;
}

void _DispBackZitom::_UpdateDispTargetList(Targets lstDispTgt_) {
    if (lstDispTgt_.empty()) {
        TakeTargets(std::nullopt);
        if (rm_) rm_->_UpdateMapByList({});
        return;
    }
    TakeTargets(std::move(lstDispTgt_));
    std::vector<long long> tids;
    for (const std::optional<long long>& tid : atTids_)
        if (tid) tids.push_back(*tid);
    // The attempts are counted, but an accepted message is never given up for waiting: a target
    // leaves only when its agent aborts or no longer operates (the retry cycle's business).
    if (rm_) rm_->_UpdateMapByList(tids);
}

void _DispBackZitom::_CleanUp() {
    if (travels_) {
        // A message still held was dropped: let go as delivered (a payload it shares by reference
        // stays the sender's). The rest is cleaned up as for any other entry.
        nb::object m = std::move(m_);
        m_ = nb::none();
        travels_ = false;
        if (_Fofufu* f = IsNone(m) ? nullptr : _Fofufu::FromPython(m)) f->_ReleaseDelivered();
    } else if (!form_.hasMsgDump()) {
        return;
    }
    if (!IsNone(m_)) {
        nb::object m = std::move(m_);
        m_ = nb::none();
        // A payload that travelled beside the dump belongs to the sender and the other receivers
        // as well: such a message is let go without its clean-up, which would release the payload.
        if (!form_.hasPldDump()) _AOCommon::_CleanUpHeld(m);
    }
    form_.Reset();
    at_.reset();
    atTids_.clear();
    if (rm_) {
        rm_->CleanUp();
        rm_.reset();
    }
}

int _DispBackZitom::_GcTraverse(visitproc visit, void* arg) const {
    Py_VISIT(m_.ptr());
    if (int r = form_.Traverse(visit, arg)) return r;
    if (at_)
        for (const Target& t : *at_)
            if (int r = t.Traverse(visit, arg)) return r;
    return 0;
}

void _DispBackZitom::_GcClear() {
    nb::object m = std::move(m_);
    form_.Clear();
    std::optional<Targets> at = std::move(at_);
    at_.reset();
}

// =============================================================================================
// _FwsDispatcher: object, singleton, rebuilding, registrations
// =============================================================================================
_FwsDispatcher::_FwsDispatcher() = default;

_FwsDispatcher::~_FwsDispatcher() {
    // The registry and the queue hold Python objects: released with the GIL only.
    if (!native::HoldsGil()) {
        if (tr_) new std::shared_ptr<_DispatchRegistry>(std::move(tr_));
    }
}

void _FwsDispatcher::_ConstructDispatcher() {
    if (fws_singleton::Exists<_FwsDispatcher>()) kafura::Fatal(EC::VFE_00061);
    if (!_ConstructFwsTimed(_ERblType::eFwDsprRbl, {RUN_PHASE_FREQ_MS, std::nullopt, CEASE_FREQ_MS, std::nullopt}))
        return;
    std::int64_t ns = 3LL * native::TICKS_PER_SECOND;
    if (_TimeoutPtr to = _Timeout::CreateTimeoutSec(3)) {
        if (std::optional<std::int64_t> v = to->toNSec()) ns = *v;
        a_ = std::make_shared<_TimeAlert>(ns);
        p_.emplace();
        ma_ = std::make_shared<_Mutex>(native::LockRow::eDispatchApi);
        md_ = std::make_shared<_Mutex>(native::LockRow::eDispatchData);
        iq_.SetPy(_Garebig::CreateInstance(nb::int_(_Garebig::FINITE_QUEUE_DEFAULT_SIZE)));
        tr_ = std::make_shared<_DispatchRegistry>(true);
        iam_ = std::make_shared<_DeliveryRetryMap>(__IRRESP_THRESHOLD);
        to->CleanUp();
    }
}

std::shared_ptr<_FwsDispatcher> _FwsDispatcher::__sgltn() { return fws_singleton::Singleton<_FwsDispatcher>(); }
std::shared_ptr<_KozofuProfile> _FwsDispatcher::__tskPrf() { return fws_singleton::TaskProfile<_FwsDispatcher>(); }
std::shared_ptr<_FwsDispatcher> _FwsDispatcher::_GetInstance(bool bCreate_) {
    return fws_singleton::Get<_FwsDispatcher>(bCreate_, &_FwsDispatcher::_ConstructDispatcher, EC::VFE_00062);
}

nb::object _FwsDispatcher::DeserializeMsg(const _MsgTransport& form_) {
    nb::object attach = form_.pldDump;
    if (form_.isCustom()) {
        try {
            attach = form_.desCB(form_.pldDump);
        } catch (nb::python_error& e) {
            gofeze::_LogErrorEC(EC::UE_00056, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_010, form_.uid,
                                                         nb::handle(e.value())));
            return nb::none();
        }
        bool valid = false;
        if (native::IsInstanceOf(attach, native::IPayloadClass())) {
            try {
                valid = Truth(nb::getattr(attach, TVK_ATTR_NAME("isValidPayload")));
            } catch (nb::python_error&) {
                valid = false;
            }
        }
        if (!valid) {
            gofeze::_LogErrorEC(EC::UE_00057, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_011, form_.uid));
            return nb::none();
        }
    }
    nb::object msg = form_.bXMsg.value_or(false) ? _UnpackMessage(form_.msgDump, true) : _Dezezad::UnpackFwMsg(form_.msgDump);
    _IDezezad* m = IsNone(msg) ? nullptr : _IDezezad::FromPython(msg);
    if (m == nullptr) {
        gofeze::_LogErrorEC(EC::UE_00058, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_009, form_.uid));
        return nb::none();
    }
    // A payload handed over by reference is the sender's object, shared by every receiver: the
    // rebuilt message only shares it. One made by the custom deserialiser is the message's own.
    if (!IsNone(attach)) {
        if (attach.ptr() == form_.pldDump.ptr()) m->_AttachSharedPayload(attach);
        else m->AttachPayload(attach);
    }
    return msg;
}

bool _FwsDispatcher::Stopping() {
    if (!isRunning()) return true;
    std::shared_ptr<_HCDRS> c = _fwSSM();
    return c && c->CountdownBegun();
}

bool _FwsDispatcher::IsOperating() { return !_isInvalid() && !Stopping(); }

long long _FwsDispatcher::_numRegisterations() {
    if (!IsOperating()) return 0;
    _MutexHold hold(ma_);
    if (!hold.held()) return 0;
    std::shared_ptr<_DispatchRegistry> tr = tr_;
    return tr ? tr->_regSize() : 0;
}

bool _FwsDispatcher::Register(const _PyOwned<_DispatchFilter>& meber_,
                              const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_, bool bAdd_) {
    if (!IsOperating()) return false;
    if (!meber_ || !meber_->isValid()) return false;
    if (bAdd_) {
        // An insertion takes only the registry's own lock: a send that resolves its receivers
        // meanwhile reads them as they stood before it or after it, as it would across `__ma`,
        // and nothing it holds is made invalid by a new registration. Read with the GIL, as the
        // clean-up detaches it; a registry detached after this read refuses the card once it is
        // cleaned up, or cleans up the card it took.
        std::shared_ptr<_DispatchRegistry> tr = tr_;
        return tr && tr->_InsertDispatchFilter(meber_, dispAgent_, callback_);
    }
    // An erasure waits for the sends that resolve their receivers: none of them is handed a
    // target whose registration this erasure cleans up while it resolves.
    _MutexHold hold(ma_);
    if (!hold.held()) return false;
    // Cleaned up while this call waited for the mutex: refused.
    std::shared_ptr<_DispatchRegistry> tr = tr_;
    if (!tr) return false;
    return tr->_EraseDispatchFilter(meber_, dispAgent_, callback_);
}

bool _FwsDispatcher::_RegisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                                  const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) {
    return Register(meber_, dispAgent_, callback_, true);
}

bool _FwsDispatcher::_DeregisterAgentDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                                    const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) {
    return Register(meber_, dispAgent_, callback_, false);
}

std::optional<std::string> _FwsDispatcher::_ToStringDisp(bool bVerbose_) {
    if (_isInvalid()) return std::nullopt;
    return _ToStringFws(bVerbose_, AnnexText(FormatText(_EGilado::eFwsDispatcher_ToString_001, _numRegisterations())));
}

nb::object _FwsDispatcher::_ToString(nb::args args_, nb::kwargs kwargs_) {
    nb::handle verbose;
    if (nb::len(args_) > 0) verbose = args_[0];
    else if (kwargs_.contains("bVerbose_")) verbose = kwargs_["bVerbose_"];
    return nb::cast(_ToStringDisp(Truth(verbose)));
}

std::optional<std::vector<long long>> _FwsDispatcher::_pendingAgents() const {
    _MutexHold hold(md_);
    if (!hold.held() || !p_) return std::nullopt;
    return *p_;
}

void _FwsDispatcher::_CleanUp() {
    // Only the singleton itself resets the class-level registration: a refused second dispatcher
    // never unregisters the live one.
    fws_singleton::Unregister<_FwsDispatcher>(*this);
    if (ma_) {
        _MutexHold hold(ma_);  // keeps the mutex alive until the clean-up gives it back
        ma_.reset();           // a send or a registration that comes later is refused at once
        a_.reset();
        std::shared_ptr<_DispatchRegistry> tr = std::move(tr_);
        tr_.reset();
        {
            // The back-log is released under its own mutex: a delivery or a retry cycle inside it
            // finishes first, and finds the fields gone afterwards.
            _MutexHold holdData(md_);
            if (holdData.held()) {
                if (iam_) iam_->CleanUp();
                iam_.reset();
                p_.reset();
                PendingChanged();
                _PyHeld<_Garebig>::Pin iq = iq_.pin();
                iq_.reset();
                if (iq) {
                    ReleaseBackLog(*iq);
                    iq->CleanUp();
                }
            }
            md_.reset();
        }
        if (tr) tr->CleanUp();
    }
    _AbsFwService::_CleanUp();
}

int _FwsDispatcher::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = iq_.Traverse(visit, arg)) return r;
    for (const nb::object& e : ia_) Py_VISIT(e.ptr());
    if (tr_)
        if (int r = tr_->Traverse(visit, arg)) return r;
    return _AbsFwService::_GcTraverse(visit, arg);
}

void _FwsDispatcher::_GcClear() {
    iq_.Clear();
    std::vector<nb::object> aside = std::move(ia_);
    ia_.clear();
    if (tr_) tr_->Clear();
    _AbsFwService::_GcClear();
}

// =============================================================================================
// Dispatching, in the sender's thread
// =============================================================================================
struct _FwsDispatcher::Delivery {
    // A receiver that the delivery gives up: reported once the answer is known (see Answer).
    struct Drop {
        EC code;
        _EGilado text;
        std::optional<long long> agentTID;  // none: the text names the message alone
    };

    nb::handle msg;
    _IDezezad* m = nullptr;
    // The message's header object, asked for only where it is needed: a message of a request holds
    // its header as values, which make no object unless a report or the registry needs it.
    nb::object header;
    nb::handle Header() {
        if (!header.is_valid()) header = m->header();
        return header;
    }
    // The transport form: its payload part (by reference: the payload; custom: its dump) and
    // deserialiser found at once, its message dump made when one is needed (`formMade`).
    _MsgTransport form;
    bool formMade = false;
    _DispBackZitom::Targets targets;
    std::vector<Drop> drops;
    bool refusedByReceivers = false;      // the answer is false because no receiver could take it
    // A public message checked at its request, which may travel itself (see _Fofufu, "In
    // transit"): `xmsg` while it may, `pldDump` the dump of its marshaled payload (none without
    // one), `travels` once its one target takes messages so, `handedOver` once it went.
    _Fofufu* xmsg = nullptr;
    nb::object pldDump = nb::none();
    bool travels = false;
    bool handedOver = false;
    nb::object senderPld;                 // the sender's payload while the dump is in its place
    // The answer of the push that DirectPush made and its target refused: the usual delivery
    // goes on from it instead of pushing again.
    std::optional<std::optional<_EExecutionCmdID>> pushed;
    bool ranHostCode = false;             // an application's payload answered or was dumped meanwhile

    // The receiver's form of a travelling message: a marshaled payload's dump in its place (the
    // sender's payload kept here), undone by TakeBack when the message does not go.
    void PutInTransit() {
        if (!IsNone(pldDump) && !senderPld.is_valid()) senderPld = xmsg->_PutPayloadInTransit(pldDump);
    }
    void TakeBack() {
        if (!senderPld.is_valid()) return;
        xmsg->_TakePayloadBack(std::move(senderPld));
        senderPld = nb::object();
    }

    // The transport form, made at its first use; false after the report of a form that cannot
    // be made.
    bool NeedForm() {
        if (formMade) return form.hasMsgDump();
        formMade = true;
        form.msgDump = m->isFwMsg().value_or(false) ? _Dezezad::PackFwMsg(msg)
                                            : _PackMessage(msg, true, IsNone(pldDump) ? nb::handle() : nb::handle(pldDump));
        if (!form.msgDump.is_valid()) form.msgDump = nb::none();
        return form.hasMsgDump();
    }
};

namespace {
// Set by each dispatch of the calling thread as it answers (see _DispatchRefusal).
thread_local bool t_refusedByReceivers = false;
// Whether the dispatcher's back-log holds messages for any receiver (see _AnyBackLog).
std::atomic<bool> g_backLogged{false};
}  // namespace

bool _AnyBackLog() { return g_backLogged.load(std::memory_order_acquire); }

bool _IFwsDispatcher::_isValidRunnable() const {
    const auto* rbl = dynamic_cast<const _AbsRunnable*>(this);
    return rbl != nullptr && !rbl->_isInvalid();
}

void _FwsDispatcher::PendingChanged() {
    const bool any = p_ && !p_->empty();
    backLogged_.store(any, std::memory_order_release);
    g_backLogged.store(any, std::memory_order_release);
}

void _DispatchRefusal::Clear() { t_refusedByReceivers = false; }
bool _DispatchRefusal::ByReceivers() { return t_refusedByReceivers; }

bool _FwsDispatcher::_DispatchMessage(nb::handle msg_) { return DispatchAnswer(msg_, nullptr, false); }

bool _FwsDispatcher::_DispatchSentMessage(nb::handle msg_) { return DispatchAnswer(msg_, nullptr, true); }

bool _FwsDispatcher::_DispatchXMsgEnvelope(const _XMsgEnvelope& env_) {
    return DispatchAnswer(nb::handle(env_.msg), &env_, true);
}

bool _FwsDispatcher::DispatchAnswer(nb::handle msg_, const _XMsgEnvelope* env_, bool bSent_) {
    // Dumping the message and the text of a refusal or a drop run host code, which may let another
    // thread run: a daemon thread that sends while the interpreter exits must not meet the host's
    // end of it in here (see "Exit" in gil.hpp).
    native::RuntimeScope scope;
    t_refusedByReceivers = false;
    Delivery d;
    const bool accepted = Dispatch(msg_, d, env_, bSent_);
    t_refusedByReceivers = !accepted && d.refusedByReceivers;
    if (env_ != nullptr && d.handedOver) env_->handedOver = true;
    return accepted;
}

bool _FwsDispatcher::Answer(Delivery& d_, bool accepted_) {
    // A receiver given up while the send answers success loses a message that was accepted: an
    // error naming the message and the receiver. When the send answers false, nothing was
    // accepted and so nothing is lost: the answer is the whole report, and the sending task gets
    // no error (an application that retries refused sends would get one per attempt).
    if (accepted_) {
        for (const Delivery::Drop& drop : d_.drops) {
            nb::object text = drop.agentTID ? FormatText(drop.text, *drop.agentTID, d_.msg) : FormatText(drop.text, d_.msg);
            gofeze::_LogErrorEC(drop.code, text);
        }
    }
    d_.drops.clear();
    return accepted_;
}

namespace {
// The target a request found for its receiver, while the framework's state epoch still stands where
// it found it and its agent still takes messages (otherwise the registry decides, as for any
// send, also how an ending receiver refuses); nullptr otherwise.
const _DispatchTarget* KeptTarget(const _XMsgEnvelope* env_) {
    if (env_ == nullptr || env_->target == nullptr || env_->epoch != native::StateEpoch()) return nullptr;
    const _DispatchTarget* t = _DispatchTarget::FromPython(env_->target);
    return t != nullptr && t->isValid() ? t : nullptr;
}
}  // namespace

bool _FwsDispatcher::Dispatch(nb::handle msg_, Delivery& d, const _XMsgEnvelope* env_, bool bSent_) {
    const bool bChecked_ = env_ != nullptr;
    // Admission, without a mutex of the dispatcher.
    if (!bChecked_ && pufum::_WarnOnDisabledSubsysMsg()) return false;
    if (_isInvalid() || _isInLcCeaseMode() || Stopping()) {
        // A sender cannot have known (see _IFwsDispatcher::_DispatchSentMessage).
        if (!bSent_) kafura::Fatal(EC::VFE_00063);
        return false;
    }
    d.msg = msg_;
    _Fofufu* own = _Fofufu::ExactlyOf(msg_);  // the message API's own class, told at once
    d.m = own != nullptr ? own : _IDezezad::FromPython(msg_);
    if (d.m == nullptr ||
        (!bChecked_ && (d.m->isValid() != std::optional<bool>(true) || d.m->isInternalMsg() != std::optional<bool>(false)))) {
        kafura::Fatal(EC::VFE_00064);
        return false;
    }

    // A message of a request, of the message API's own class, may travel itself.
    if (bChecked_) d.xmsg = own;

    // The payload case.
    nb::object taken;       // the payload taken from the message, given back before the answer
    bool bABack = false;
    if (nb::object pld = d.m->payload(); !IsNone(pld)) {
        // The runtime's own public payload is read natively, as its class answers (never custom).
        bool own = false;
        const _Kugigat* k = _OwnPayloadOf(pld, own);
        d.ranHostCode = !own;
        const bool marshaled = own ? k != nullptr && k->isMarshalingRequired().value_or(false)
                                   : Truth(nb::getattr(pld, TVK_ATTR_NAME("isMarshalingRequired")));
        if (!marshaled) {
            d.form.pldDump = pld;
            d.form.bCustomPL = false;
            bABack = true;
        } else if (!own && Truth(nb::getattr(pld, TVK_ATTR_NAME("isCustomMarshalingRequired")))) {
            if (!pufum::_IsCustomPayloadSerDesEnabled()) return false;
            bool bSerDesErr = false;
            nb::object pdump;
            try {
                nb::handle cls = pld.type();
                nb::object ser = cls.attr("SerializePayload");
                d.form.desCB = cls.attr("DeserializePayload");
                pdump = ser(pld);
            } catch (nb::python_error& e) {
                bSerDesErr = true;
                gofeze::_LogErrorEC(EC::UE_00059,
                                    FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_007, d.Header(), nb::handle(e.value())));
            }
            if (!bSerDesErr && !(pdump.is_valid() && PyBytes_Check(pdump.ptr()))) {
                bSerDesErr = true;
                gofeze::_LogErrorEC(EC::UE_00060, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_008, d.Header()));
            }
            if (bSerDesErr) return false;
            d.form.pldDump = pdump;
            d.form.bCustomPL = true;
            bABack = true;
            d.xmsg = nullptr;  // a custom payload travels beside the transport form
        } else if (d.xmsg != nullptr) {
            // Marshaled: dumped now, where the transport form would dump it (by the host's
            // serialiser, which may run the application's code; a container's copy runs none).
            d.pldDump = _DumpPayloadInTransit(pld, true);
            if (IsNone(d.pldDump)) return false;
            if (!_IsContainerCopy(d.pldDump)) d.ranHostCode = true;
        }
        if (bABack) taken = d.m->AttachPayload(nb::none());
    }
    // Gives the payload back on every way out (the message stays the caller's unless it went).
    struct GiveBack {
        Delivery& d;
        nb::object& taken;
        bool on;
        ~GiveBack() {
            if (on && !d.handedOver && !IsNone(taken)) d.m->AttachPayload(taken);
        }
    } giveBack{d, taken, bABack};

    // The message's transport form: once per call, shared by its receivers. A payload that
    // travels beside it is not part of it. A message that may travel itself makes it only when
    // it turns out to need one (nothing of its own then fails: its payload is dumped already).
    if (d.xmsg == nullptr && !d.NeedForm()) return false;

    // The receivers: the one target the request found for them while the registrations stand
    // as it found them, else resolved under `__ma` only.
    const _DispatchTarget* kept = KeptTarget(env_);
    if (kept == nullptr) {
        bool bEnding = false;
        {
            _MutexHold hold(ma_);
            if (!hold.held()) return false;
            std::shared_ptr<_DispatchRegistry> tr = tr_;
            if (tr) d.targets = tr->GetAllDispatchTargets(_IDezezadHeader::FromPython(d.Header()), &bEnding);
        }
        if (d.targets.empty()) {
            // The receiver ends gracefully: it refuses new messages, and the answer false is the
            // whole report (nothing was accepted). Any other miss is logged once `__ma` is given
            // back: the error's report asks the sender's processing feasibility, which takes the
            // life-cycle proxy's lock once the run holds a failure, a lock not ranked under `__ma`.
            d.refusedByReceivers = bEnding;
            if (!bEnding) gofeze::_LogErrorEC(EC::UE_00061, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_001, d.Header()));
            return false;
        }
    }
    // One receiver, through a registration without callback, whose agent takes messages as they
    // are: the message goes itself. Any other delivery takes the transport form.
    if (d.xmsg != nullptr && (kept != nullptr || d.targets.size() == 1)) {
        const _DispatchTarget* t = kept != nullptr ? kept : d.targets.front().get();
        d.travels = t != nullptr && t->_callback() == nullptr && t->_agent() != nullptr && t->_agent()->_takesXMsgs();
    }
    if (!d.travels && !d.NeedForm()) return false;
    // The target the request found (valid as just read) takes the message past the data mutex
    // while nothing waits in the back-log; otherwise the delivery, under `__md` only.
    if (kept != nullptr) {
        if (d.travels && DirectPush(d, *kept)) return true;
        d.targets.push_back(_DispBackZitom::Target::Of(env_->target));
    }
    _MutexHold hold(md_);
    if (!hold.held()) return false;
    return Deliver(d);
}

bool _FwsDispatcher::DirectPush(Delivery& d_, const _DispatchTarget& target_) {
    // Read without the data mutex: it is written under it, and this sender's own writes (a
    // message of its own put in the back-log) are seen. A back-log that another sender fills
    // meanwhile orders only that sender's messages.
    if (_isInvalid() || backLogged_.load(std::memory_order_acquire)) return false;
    // An application's payload answered a query since the admission: the dispatcher's state is
    // read again before the push, as the usual delivery reads it.
    if (d_.ranHostCode && Stopping()) return false;
    std::optional<X> r = PushTravelling(d_, *target_._agent());
    if (IsAbort(r) || IsNOK(r)) {
        d_.pushed = r;
        return false;
    }
    // An accepted push forgets its receiver's refusals: under the data mutex, where any are counted.
    if (std::shared_ptr<_DeliveryRetryMap> iam = iam_; iam && iam->_countsAny()) {
        _MutexHold hold(md_);
        if (hold.held() && iam_) iam_->_RemoveTask(KnownAgentTID(&target_));
    }
    return true;
}

std::optional<X> _FwsDispatcher::PushTravelling(Delivery& d_, _IDispAgent& agent_) {
    // The receiver gets the dump of a marshaled payload in its place, and lands its own copy; the
    // sender keeps its payload (given back when the push is refused).
    d_.PutInTransit();
    std::optional<X> r = agent_._PushXMsg(d_.msg);
    if (IsAbort(r) || IsNOK(r)) d_.TakeBack();
    else d_.handedOver = true;
    return r;
}

nb::object _FwsDispatcher::BackLogEntry(Delivery& d_, _DispBackZitom::Targets backlog_,
                                        _DeliveryRetryMap::Counts retry_) {
    if (d_.travels) {
        d_.PutInTransit();
        return _DispBackZitom::Travelling(d_.msg, std::move(backlog_), std::move(retry_));
    }
    if (!d_.NeedForm()) return nb::none();
    _MsgTransport form = d_.form;
    form.bXMsg = d_.m->isZunMsg().value_or(false);
    form.uid = _MsgUIDOf(d_.m->uniqueID().object());
    return _NewInstance<_DispBackZitom>(std::move(form), std::move(backlog_), std::move(retry_));
}

bool _FwsDispatcher::Deliver(Delivery& d_) {
    // Cleaned up while this sender waited for the mutex: nothing is delivered any more.
    if (!iam_ || !p_ || !iq_) return false;
    _DeliveryRetryMap& iam = *iam_;
    const bool bMultiTgt = d_.targets.size() > 1;
    long long numPushed = 0;
    _DispBackZitom::Targets backlog;
    _DeliveryRetryMap::Counts retry;
    auto setRetry = [&retry](long long tid_, long long n_) {
        for (auto& kv : retry)
            if (kv.first == tid_) {
                kv.second = n_;
                return;
            }
        retry.emplace_back(tid_, n_);
    };

    for (_DispBackZitom::Target& t : d_.targets) {
        // A push already accepted stands: the answer says so.
        if (Stopping()) return Answer(d_, numPushed > 0);
        _DispatchTarget* target = t.get();
        _IDispAgent* agent = target != nullptr ? target->_agent() : nullptr;
        std::optional<long long> tid;
        std::optional<X> r;
        if (d_.pushed) {
            // Its push was made past the mutex and refused (DirectPush): its answer is taken.
            tid = KnownAgentTID(target);
            r = *std::exchange(d_.pushed, std::nullopt);
            if (!tid) {
                d_.drops.push_back({EC::UE_00150, _EGilado::eLogMsg_FwsDispatcher_TID_005, std::nullopt});
                continue;
            }
        } else if (!(tid = AgentTID(target))) {
            d_.drops.push_back({EC::UE_00150, _EGilado::eLogMsg_FwsDispatcher_TID_005, std::nullopt});
            continue;
        } else if (!agent->_isOperating()) {
            d_.drops.push_back({EC::UE_00151, _EGilado::eLogMsg_FwsDispatcher_TID_002, tid});
            iam._RemoveTask(tid);
            continue;
        } else if (Contains(*p_, *tid)) {
            // Messages wait for this agent in the back-log: this one waits behind them.
            backlog.push_back(t);
            setRetry(*tid, iam._IsThresholdReached(tid) ? 2 : 0);
            continue;
        } else if (d_.travels) {
            r = PushTravelling(d_, *agent);
        } else {
            r = PushForm(*agent, d_.msg, ReceiverForm(d_.form, bMultiTgt), target->_dispatchCallback());
        }
        if (Stopping()) return Answer(d_, numPushed > 0 || !(IsAbort(r) || IsNOK(r)));
        if (IsAbort(r)) {
            iam._UpdateMap(tid);
            d_.drops.push_back({EC::UE_00152, _EGilado::eLogMsg_FwsDispatcher_TID_013, tid});
        } else if (IsNOK(r)) {
            // A full queue of an operating receiver is waited out in the back-log, however often it
            // refused: the refusal is counted (and warned about at the threshold), never a drop.
            const bool operating = agent->_isOperating();
            iam._UpdateMap(tid);
            if (operating) {
                backlog.push_back(t);
                setRetry(*tid, 1);
            } else {
                d_.drops.push_back({EC::UE_00152, _EGilado::eLogMsg_FwsDispatcher_TID_013, tid});
            }
        } else {
            ++numPushed;
            iam._RemoveTask(tid);
        }
    }

    bool bBackLogged = false;
    if (!backlog.empty()) {
        std::vector<long long> tids;
        for (const _DispBackZitom::Target& t : backlog)
            if (std::optional<long long> tid = AgentTID(t.get())) tids.push_back(*tid);
        // A full back-log takes nothing: no entry is made for it.
        _Garebig* iq = iq_.raw();
        const bool full = iq == nullptr || (ia_.empty() && iq->isFull());
        nb::object entry = full ? nb::object() : BackLogEntry(d_, std::move(backlog), std::move(retry));
        if (entry.is_valid() && IsNone(entry)) {
            // No transport form could be made for it (reported): given up for these receivers.
            if (numPushed > 0)
                gofeze::_LogErrorEC(EC::UE_00152, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_003, iq ? iq->qsize() : 0,
                                                             TidsText(tids), d_.msg));
        } else if (full || !iq->PushNowait(entry)) {
            if (_DispBackZitom* z = entry.is_valid() ? _DispBackZitom::FromPython(entry) : nullptr;
                z != nullptr && z->_travels()) {
                // Not taken: the message stays the sender's, with its payload.
                z->_HandedOver();
                d_.TakeBack();
            }
            // The back-log's capacity bounds what the dispatcher holds for receivers that do not go
            // on: beyond it the message is given up for these receivers now. Taken by another
            // receiver, the message is lost for these: an error. Taken by none, the send is refused
            // and its answer says so: a warning only, whose text is made only when it is put out
            // (a sender that outruns its receiver meets this once per refused send).
            if (entry.is_valid()) _AOCommon::_CleanUpHeld(entry);
            auto text = [&] {
                return FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_003, iq ? iq->qsize() : 0, TidsText(tids), d_.msg);
            };
            if (numPushed > 0) gofeze::_LogErrorEC(EC::UE_00152, text());
            else if (!gofeze::_DropsWarning()) gofeze::_LogWarning(text());
        } else {
            bBackLogged = true;
            if (d_.travels) d_.handedOver = true;  // the back-log holds the message itself
            for (long long tid : tids)
                if (!Contains(*p_, tid)) p_->push_back(tid);
            PendingChanged();
        }
    }
    const bool accepted = numPushed > 0 || bBackLogged;
    d_.refusedByReceivers = !accepted;
    return Answer(d_, accepted);
}

// =============================================================================================
// The retry cycle, in the dispatcher's own task
// =============================================================================================
_ERblApiFuncTag _FwsDispatcher::_NativeCallbacks() { return _ERblApiFuncTag::eRFTRunExecutable; }

nb::object _FwsDispatcher::_CallNative(_ERblApiID id_, nb::handle, nb::handle, nb::handle) {
    if (id_ == _ERblApiID::eRunExecutable) return nb::bool_(_RunExecutable());
    return nb::none();
}

bool _FwsDispatcher::_RunExecutable() {
    if (!isRunning()) return false;
    if (std::shared_ptr<_HCDRS> c = _fwSSM(); c && c->CountdownBegun()) {
        if (!c->CountdownExpired()) c->StepCountdown();
        return false;
    }
    if (std::shared_ptr<_DispatchRegistry> tr = tr_) tr->DropInvalidTargetsOnChange();
    if (std::shared_ptr<_TimeAlert> a = a_) a->_CheckAlert();

    _MutexHold hold(md_);
    if (!hold.held()) return isRunning();
    _PyHeld<_Garebig>::Pin iq = iq_.pin();
    if (!iq || !p_ || !iam_) return isRunning();
    long long n = iq->qsize();
    if (n < 1) {
        p_->clear();
        PendingChanged();
        return isRunning();
    }
    std::vector<nb::object> cycle;
    for (; n > 0; --n) {
        nb::object e = iq->PopNowait();
        if (IsNone(e)) break;
        cycle.push_back(std::move(e));
    }
    if (cycle.empty()) return isRunning();
    std::stable_sort(cycle.begin(), cycle.end(), [](const nb::object& a_, const nb::object& b_) {
        _DispBackZitom* a = _DispBackZitom::FromPython(a_);
        _DispBackZitom* b = _DispBackZitom::FromPython(b_);
        return a && b && a->_SortKey() < b->_SortKey();
    });
    std::vector<long long> pending, refused;
    for (size_t i = 0; i < cycle.size(); ++i) {
        bool stopped = Stopping();
        if (!stopped) RetryEntry(cycle[i], pending, refused, stopped);
        if (stopped) {
            // The dispatcher stops: the entry in hand and those this cycle has not reached go back
            // into the back-log (aside, once its queue takes nothing new), so that the receivers
            // that await them still get them, and the dispatcher's clean-up names the others.
            for (; i < cycle.size(); ++i)
                if (!PutBackLog(*iq, cycle[i])) _AOCommon::_CleanUpHeld(cycle[i]);
            return false;
        }
    }
    if (p_) *p_ = std::move(pending);
    PendingChanged();
    return isRunning();
}

// Retries one entry; its fate: cleaned up, put back, or let go (not rebuilt, or the dispatcher
// stopped after a push: `stopped_`).
bool _FwsDispatcher::RetryEntry(nb::handle entry_, std::vector<long long>& pending_, std::vector<long long>& refused_,
                                bool& stopped_) {
    _DispBackZitom* e = _DispBackZitom::FromPython(entry_);
    if (e == nullptr) return false;
    nb::object msg = e->_message();
    _IDezezad* m = IsNone(msg) ? nullptr : _IDezezad::FromPython(msg);
    if (m == nullptr) return false;
    _DeliveryRetryMap& iam = *iam_;
    // A message that travels itself goes as it is to its one target; any other is pushed in its
    // transport form, a copy of the dumps per push.
    const bool travels = e->_travels();
    const bool hasTargets = e->_dispatchTargets().has_value() && !e->_dispatchTargets()->empty();
    // The form is held for the pushes: pushing runs Python, which may clean the entry up.
    const _MsgTransport form = ReceiverForm(e->_form(), !travels && hasTargets);
    // The message as the reports below name it.
    auto named = [e]() { return e->_namedMessage(); };

    // Every target dropped here is a drop of an accepted message: an error that names the message
    // (its unique number, and the sender and receiver of its header) and the receiving task.
    _DispBackZitom::Targets retry;
    // A target that waits for this cycle's end: its agent still refuses, or ends gracefully and
    // takes its back-log over itself. A newer message to it waits behind this one.
    auto wait = [&retry, &refused_](const _DispBackZitom::Target& t_, std::optional<long long> tid_) {
        retry.push_back(t_);
        if (tid_ && !Contains(refused_, *tid_)) refused_.push_back(*tid_);
    };
    const _DispBackZitom::Targets targets = e->_dispatchTargets().value_or(_DispBackZitom::Targets{});
    for (size_t i = 0; i < targets.size(); ++i) {
        const _DispBackZitom::Target& t = targets[i];
        _DispatchTarget* target = t.get();
        std::optional<long long> tid = AgentTID(target);
        if (!tid) {
            if (target != nullptr && target->_isAwaitingBackLog()) {
                wait(t, e->_targetAgentTID(i));
                continue;
            }
            gofeze::_LogErrorEC(EC::UE_00150, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_005,
                                                         WithAgent(named(), e->_targetAgentTID(i))));
            continue;
        }
        _IDispAgent* agent = target->_agent();
        if (!agent->_isOperating()) {
            if (agent->_isAwaitingBackLog()) {
                wait(t, tid);
                continue;
            }
            gofeze::_LogErrorEC(EC::UE_00151, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_002, *tid, named()));
            iam._RemoveTask(tid);
            continue;
        }
        // An irresponsive agent is still pushed to (once per cycle, see below): only an accepted
        // push forgets its count, and its messages wait until it takes them or stops operating.
        // An agent that refused an older message in this cycle gets no newer one before it: the
        // newer one waits for the next cycle behind the older.
        if (Contains(refused_, *tid)) {
            retry.push_back(t);
            continue;
        }
        std::optional<X> r = travels ? agent->_PushXMsg(msg) : PushForm(*agent, msg, form, target->_dispatchCallback());
        const bool taken = !(IsAbort(r) || IsNOK(r));
        if (Stopping()) {
            // A travelling message taken is the agent's: nothing of it goes back to the back-log.
            if (taken && travels) {
                e->_HandedOver();
                e->CleanUp();
            }
            stopped_ = true;
            return false;
        }
        if (taken && travels) e->_HandedOver();  // the agent has the message itself now
        if (!taken) {
            // Refused: a full queue of an operating agent, or an agent that began to end meanwhile
            // and takes its back-log over itself, waits; any other agent drops the message.
            const bool operating = agent->_isOperating();
            iam._UpdateMap(tid);
            if ((IsNOK(r) && operating) || agent->_isAwaitingBackLog()) wait(t, tid);
            else gofeze::_LogErrorEC(EC::UE_00152, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_013, *tid, named()));
        } else {
            iam._RemoveTask(tid);
        }
    }
    if (retry.empty()) {
        e->CleanUp();
        return true;
    }
    e->_UpdateDispTargetList(std::move(retry));
    std::vector<long long> left;
    for (size_t i = 0; i < e->_dispatchTargets()->size(); ++i)
        if (std::optional<long long> tid = e->_targetAgentTID(i)) left.push_back(*tid);
    _Garebig* iq = iq_.raw();
    if (iq == nullptr || !PutBackLog(*iq, nb::borrow(entry_))) {
        gofeze::_LogErrorEC(EC::UE_00152, FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_003, iq ? iq->qsize() : 0,
                                                     TidsText(left), named()));
        e->CleanUp();
        return true;
    }
    for (long long tid : left)
        if (!Contains(pending_, tid)) pending_.push_back(tid);
    return true;
}

// =============================================================================================
// The back-log as one sequence, and its hand-over to receivers that end gracefully
// =============================================================================================
std::vector<nb::object> _FwsDispatcher::TakeBackLog(_Garebig& iq_) {
    // Once the framework's shut-down has begun, a queue hands out only what it holds after its
    // intake closed; nothing new comes into the back-log then anyway.
    if (pufum::ShutdownBegun()) iq_.CloseIntake();
    std::vector<nb::object> entries;
    for (;;) {
        nb::object e;
        if (iq_.PopEntry(e) != _Garebig::_EQResult::eDone) break;
        if (!IsNone(e)) entries.push_back(std::move(e));
    }
    for (nb::object& e : ia_) entries.push_back(std::move(e));
    ia_.clear();
    return entries;
}

bool _FwsDispatcher::PutBackLog(_Garebig& iq_, nb::object entry_) {
    // Behind an entry aside, every later one goes aside too: the order holds.
    if (ia_.empty()) {
        const _Garebig::_EQResult res = iq_.PushEntry(entry_);
        if (res == _Garebig::_EQResult::eDone) return true;
        if (res == _Garebig::_EQResult::eFull) return false;
    }
    ia_.push_back(std::move(entry_));
    return true;
}

_PyOwned<_DispatchTarget> _IFwsDispatcher::_SoleTargetOf(long long receiverTID_) {
    (void)receiverTID_;
    return {};
}

_PyOwned<_DispatchTarget> _FwsDispatcher::_SoleTargetOf(long long receiverTID_) {
    std::shared_ptr<_DispatchRegistry> tr = tr_;
    return tr ? tr->_SoleTargetOf(receiverTID_) : _PyOwned<_DispatchTarget>();
}

bool _FwsDispatcher::MoveToRoom(_DispBackZitom& e_, _IDispAgent& agent_, long long agentTID_) {
    nb::object msg = e_._message();
    if (IsNone(msg) || !e_._dispatchTargets()) return false;
    const _DispBackZitom::Targets& targets = *e_._dispatchTargets();
    const _DispatchTarget* target = nullptr;
    for (size_t i = 0; i < targets.size() && target == nullptr; ++i)
        if (e_._targetAgentTID(i) == agentTID_) target = targets[i].get();
    if (target == nullptr) return true;  // nothing of this agent's in it
    // Pushed as the retry cycle pushes it: a travelling message as it is, any other in its transport
    // form, copies of the dumps while other receivers share them.
    std::optional<X> r;
    if (e_._travels()) {
        r = agent_._PushXMsg(msg);
    } else {
        r = PushForm(agent_, msg, ReceiverForm(e_._form(), targets.size() > 1), target->_dispatchCallback());
    }
    if (IsAbort(r) || IsNOK(r)) return false;
    if (e_._travels()) e_._HandedOver();  // the agent has the message itself now
    (void)e_._TakeTargetsIf(
        [agentTID_](const _DispBackZitom::Target&, std::optional<long long> tid_) { return tid_ == agentTID_; });
    iam_->_RemoveTask(agentTID_);
    return true;
}

void _FwsDispatcher::_TakeBackLogRoom(_IDispAgent& agent_, long long agentTID_) {
    if (!backLogged_.load(std::memory_order_acquire)) return;
    _MutexHold hold(md_);
    if (!hold.held() || !p_ || !iam_ || !Contains(*p_, agentTID_)) return;
    _PyHeld<_Garebig>::Pin iq = iq_.pin();
    if (!iq) return;
    // In the retry cycle's order (framework messages first, each kind by creation), until the
    // agent's queue refuses one: the later ones wait behind it, as they do for the cycle.
    std::vector<nb::object> entries = TakeBackLog(*iq);
    std::stable_sort(entries.begin(), entries.end(), [](const nb::object& a_, const nb::object& b_) {
        _DispBackZitom* a = _DispBackZitom::FromPython(a_);
        _DispBackZitom* b = _DispBackZitom::FromPython(b_);
        return a && b && a->_SortKey() < b->_SortKey();
    });
    bool room = true, waits = false;
    for (nb::object& entry : entries) {
        _DispBackZitom* e = _DispBackZitom::FromPython(entry);
        if (e == nullptr || !e->_dispatchTargets()) continue;
        if (room) room = MoveToRoom(*e, agent_, agentTID_);
        if (!e->_dispatchTargets()) {
            // Every receiver of the message has it now.
            e->CleanUp();
            entry = nb::object();
            continue;
        }
        for (size_t i = 0; i < e->_dispatchTargets()->size() && !waits; ++i)
            waits = e->_targetAgentTID(i) == agentTID_;
    }
    for (nb::object& entry : entries)
        if (entry.is_valid() && !PutBackLog(*iq, entry)) _AOCommon::_CleanUpHeld(entry);
    if (!waits) {
        std::erase(*p_, agentTID_);
        PendingChanged();
    }
}

bool _FwsDispatcher::_RefusesForRoom(const _DispatchTarget* target_, const std::function<nb::object()>& message_) {
    if (_isInvalid() || _isInLcCeaseMode() || Stopping()) return false;
    const _DispatchTarget* target = target_;
    const std::optional<long long> tid = AgentTID(target);
    if (!tid) return false;
    _IDispAgent* agent = target->_agent();
    _MutexHold hold(md_);
    if (!hold.held() || !iam_ || !p_ || !iq_ || !agent->_isOperating()) return false;
    _Garebig* iq = iq_.raw();
    if (iq == nullptr || !ia_.empty()) return false;
    // The delivery puts the message in the back-log behind those that wait for the agent there,
    // else pushes it, which a full queue refuses (the agent's warning, and a count); the back-log
    // refuses it only when it is full (a warning, and the send answers 0).
    const bool waits = Contains(*p_, *tid);
    if (!iq->isFull()) return false;
    if (!waits) {
        if (!agent->_RefusesForRoom(message_)) return false;
        iam_->_UpdateMap(tid);
    }
    if (!gofeze::_DropsWarning())
        gofeze::_LogWarning(FormatText(_EGilado::eLogMsg_FwsDispatcher_TID_003, iq->qsize(), TidsText({*tid}), message_()));
    t_refusedByReceivers = true;
    return true;
}

void _FwsDispatcher::_HandOverBackLog(_IDispAgent& agent_, long long agentTID_) {
    // Nothing to hand over and nothing to forget: the back-log waits for no agent (so holds
    // nothing for this one, see PendingChanged), no agent's refusals are counted, and no entry
    // can wait aside (only a queue closed by the shut-down puts entries there). Read without the
    // data mutex as a sender that pushes past it reads them: each is written under it with every
    // change, so the answer is the one the mutex would have given at this point.
    if (!backLogged_.load(std::memory_order_acquire) && !pufum::ShutdownBegun()) {
        const std::shared_ptr<_DeliveryRetryMap> iam = iam_;
        if (!iam || !iam->_countsAny()) return;
    }
    _MutexHold hold(md_);
    if (!hold.held()) return;
    // Cleaned up while this call waited for the mutex: the clean-up handed the messages over.
    _PyHeld<_Garebig>::Pin iq = iq_.pin();
    if (!iq || !p_ || !iam_) return;
    std::vector<nb::object> entries = TakeBackLog(*iq);
    for (nb::object& entry : entries) {
        _DispBackZitom* e = _DispBackZitom::FromPython(entry);
        if (e == nullptr) continue;
        const _DispBackZitom::Targets mine =
            e->_TakeTargetsIf([agentTID_](const _DispBackZitom::Target&, std::optional<long long> tid_) {
                return tid_ == agentTID_;
            });
        if (mine.empty()) continue;
        HandOver(*e, mine, agent_, agentTID_);
        if (!e->_dispatchTargets()) {
            // Every receiver of the message has it now.
            e->CleanUp();
            entry = nb::object();
        }
    }
    for (nb::object& entry : entries)
        if (entry.is_valid() && !PutBackLog(*iq, entry)) _AOCommon::_CleanUpHeld(entry);
    std::erase(*p_, agentTID_);
    PendingChanged();
    iam_->_RemoveTask(agentTID_);
}

void _FwsDispatcher::ReleaseBackLog(_Garebig& iq_) {
    iq_.CloseIntake();  // drained now, also after the shut-down began
    for (nb::object& entry : TakeBackLog(iq_)) {
        if (_DispBackZitom* e = _DispBackZitom::FromPython(entry)) {
            HandOverToAwaiting(*e);
            ReportLeft(*e);
        }
        _AOCommon::_CleanUpHeld(entry);
    }
}

}  // namespace tarvikrte
