#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;

namespace {

using msgid::Named;

void LogError(EC code_, const nb::object& msg_) { gofeze::_LogErrorEC(code_, gofeze::MsgArg(nb::handle(msg_))); }

// The labels of a list, or the one label, in order.
std::vector<_MsgID> LabelsOf(const _MsgID& lblID_) {
    std::vector<_MsgID> labels;
    if (lblID_.isList()) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lblID_.ptr()); ++i) labels.emplace_back(PyList_GET_ITEM(lblID_.ptr(), i));
    } else {
        labels.push_back(lblID_);
    }
    return labels;
}

using Cluster = _PyOwned<_MessageCluster>;

// Every label in the cluster's label list.
bool HoldsAll(const _MessageCluster* c, const std::vector<_MsgID>& labels_) {
    if (c == nullptr) return false;
    const _MsgID held = c->labels();
    if (!held.isList()) return false;
    for (const _MsgID& l : labels_) {
        bool found = false;
        for (Py_ssize_t i = 0; !found && i < PyList_GET_SIZE(held.ptr()); ++i)
            found = _MsgID(PyList_GET_ITEM(held.ptr(), i)).equals(l);
        if (!found) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The cluster map's state: the map and its lock, for the life of the process.
// ---------------------------------------------------------------------------------------------
struct ClusterMap {
    // Guards `dict` and the look-ups and changes of the dictionary. A leaf. GIL: a taker may hold
    // it; the wait releases it.
    native::RecursiveLock lock{native::LockRow::eClusterMap};
    PyObject* dict TVK_GUARDED_BY(lock) = nullptr;  // a dictionary from cluster identifier to cluster, or none
};
ClusterMap& Map();
// The clusters belong to the run: a child forked while it exists forgets them, kept for good
// (locks.hpp).
void ForgetClustersInChild() TVK_NO_THREAD_SAFETY_ANALYSIS {  // the child's only thread; a holder is gone
    Map().dict = nullptr;
}
ClusterMap& Map() {
    static auto* m = [] {
        native::AtForkChildOfRun(&ForgetClustersInChild);
        return new ClusterMap();  // never destroyed: asked during shut-down too
    }();
    return *m;
}

// An identifier as the map's key: an integer whose class hashes or compares in code of its own
// (the caller's, which must not run under the map's lock) stands as the plain integer of its
// value. Made without running any code of the class.
_MsgID KeyOf(const _MsgID& id_) {
    PyTypeObject* t = Py_TYPE(id_.ptr());
    if (!id_.isInt() || id_.isExactInt() ||
        (t->tp_hash == PyLong_Type.tp_hash && t->tp_richcompare == PyLong_Type.tp_richcompare))
        return id_;
    PyObject* copy = PyNumber_Index(id_.ptr());  // an integer's copy: no code of its class runs
    if (copy == nullptr) throw nb::python_error();
    return _MsgID(nb::steal(copy));
}

// The cluster stored for `clrID_` (empty: none). The map's lock is held.
Cluster StoredCluster(const _MsgID& clrID_) TVK_REQUIRES(Map().lock) {
    if (Map().dict == nullptr) return {};
    const _MsgID key = KeyOf(clrID_);
    PyObject* c = PyDict_GetItemWithError(Map().dict, key.ptr());
    if (c == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        return {};
    }
    return Cluster::Of(c);
}

// Hash of an object's identity.
Py_hash_t IdentityHash(nb::handle obj_) {
    const auto p = reinterpret_cast<std::uintptr_t>(obj_.ptr());
    const auto h = static_cast<Py_hash_t>((p >> 4) | (p << (8 * sizeof(p) - 4)));
    return h == -1 ? -2 : h;
}

bool g_anonymousAddressing = false;
bool g_selfBroadcasting = false;

// Whether a message's sender is the task an agent answers for (a sender that is no integer is
// none: it names the task of an agent without an identifier only when it is none itself).
bool SentBy(const _MsgID& sender_, std::optional<long long> agentTID_) {
    if (!agentTID_) return sender_.isNone();
    long long v = 0;
    int overflow = 0;
    return sender_.intValue(v, overflow) && overflow == 0 && v == *agentTID_;
}

}  // namespace

// =============================================================================================
// _MsgClusterMap
// =============================================================================================
bool _MsgClusterMap::IsDefinedCluster(const _MsgID& c, bool bIgnoreUndefined_) {
    if (!_SubsysMsgUtil::IsValidClusterID(c)) return false;
    bool defined = false;
    {
        native::Hold guard(Map().lock);
        defined = static_cast<bool>(StoredCluster(c));
    }
    if (!defined && !bIgnoreUndefined_) LogError(EC::UE_00123, FormatText(_EGilado::eLogMsg_MsgClusterMap_TID_001, Named(c)));
    return defined;
}

bool _MsgClusterMap::IsClusterMember(const _MsgID& c, const _MsgID& l, bool bAllowAsListOfLabels_,
                                     bool bReportError_) {
    if (!IsDefinedCluster(c, !bReportError_)) return false;
    if (!_SubsysMsgUtil::IsValidLabelID(l, bAllowAsListOfLabels_, c)) return false;
    bool res = false;
    {
        native::Hold guard(Map().lock);
        res = HoldsAll(StoredCluster(c).get(), LabelsOf(l));
    }
    if (!res && bReportError_)
        LogError(EC::UE_00125, FormatText(_EGilado::eLogMsg_MsgClusterMap_TID_005, Named(l), Named(c)));
    return res;
}

Cluster _MsgClusterMap::GetCluster(const _MsgID& c) {
    if (!IsDefinedCluster(c, false)) return {};
    native::Hold guard(Map().lock);
    return StoredCluster(c);
}

std::vector<Cluster> _MsgClusterMap::GetAllClusters(const _MsgID& l, bool bAllowAsListOfLabels_) {
    std::vector<Cluster> found;
    if (!_SubsysMsgUtil::IsValidLabelID(l, bAllowAsListOfLabels_)) return found;
    const std::vector<_MsgID> labels = LabelsOf(l);
    native::Hold guard(Map().lock);
    if (Map().dict == nullptr) return found;
    // A copy of the values: a label compared as the host compares it may run Python.
    nb::list clusters = nb::steal<nb::list>(PyDict_Values(Map().dict));
    for (nb::handle cluster : clusters)
        if (Cluster c = Cluster::Of(cluster); HoldsAll(c.get(), labels)) found.push_back(std::move(c));
    return found;
}

Cluster _MsgClusterMap::UpdateCluster(const _MsgID& c, const _MsgID& l, bool bAllowAsListOfLabels_,
                                      bool bIgnoreDontCare_) {
    if (!_SubsysMsgUtil::IsValidClusterID(c)) return {};
    if (c.is(_EMessageCluster::eCDontCare)) {
        if (!bIgnoreDontCare_) LogError(EC::UE_00127, FormatText(_EGilado::eLogMsg_MsgClusterMap_TID_003));
        return {};
    }
    if (!_SubsysMsgUtil::IsValidLabelID(l, bAllowAsListOfLabels_, c)) return {};
    for (const _MsgID& label : LabelsOf(l)) {
        if (!label.is(_EMessageLabel::eLDontCare)) continue;
        if (!bIgnoreDontCare_)
            LogError(l.isList() ? EC::UE_00129 : EC::UE_00130, FormatText(_EGilado::eLogMsg_MsgClusterMap_TID_004, Named(c)));
        return {};
    }
    // The look-up and the creation or extension happen under one hold of the map's lock, so two
    // threads updating one cluster lose neither the cluster nor a label.
    native::Hold guard(Map().lock);
    if (Cluster stored = StoredCluster(c)) {
        if (stored->IsMember(l) || stored->UpdateCluster(l)) return stored;
        LogError(EC::UE_00131, FormatText(_EGilado::eLogMsg_MsgClusterMap_TID_002, Named(c), nb::str(l.object())));
        return {};
    }
    Cluster created = Cluster::New(c, l);
    if (!created->isValid()) {
        created->CleanUp();
        return {};
    }
    if (Map().dict == nullptr) Map().dict = PyDict_New();
    const _MsgID key = KeyOf(created->clusterID());
    if (PyDict_SetItem(Map().dict, key.ptr(), created.object().ptr()) != 0) throw nb::python_error();
    return created;
}

void _MsgClusterMap::_DepInjection(_EDepInjCmd dinjCmd_) {
    if (!_DepInj::isDeInject(dinjCmd_) || pufum::_IsSubsysMsgDisabled()) return;
    nb::object dict;
    {
        native::Hold guard(Map().lock);
        if (Map().dict == nullptr) return;
        dict = nb::steal(Map().dict);
        Map().dict = nullptr;
        native::BumpStateEpoch();  // a send keeps the memberships it found (epoch.hpp)
    }
    nb::object clusters = nb::steal(PyDict_Values(dict.ptr()));
    for (nb::handle cluster : nb::borrow<nb::list>(clusters))
        if (_MessageCluster* cl = _MessageCluster::FromPython(cluster)) cl->CleanUp();
    PyDict_Clear(dict.ptr());
}

void _MsgClusterMap::_ReleaseAtExit() {
    nb::object dict;
    native::Hold guard(Map().lock);
    if (Map().dict == nullptr) return;
    dict = nb::steal(Map().dict);
    Map().dict = nullptr;
    native::BumpStateEpoch();
}

nb::object _MsgClusterMap::_dictMsgClusters() {
    native::Hold guard(Map().lock);
    return Map().dict != nullptr ? nb::borrow(Map().dict) : nb::none();
}

// =============================================================================================
// _DispatchTarget
// =============================================================================================
_DispatchTarget::_DispatchTarget() = default;

_DispatchTarget::~_DispatchTarget() {
    a_.ReleaseRef();
    c_.ReleaseRef();
}

bool _DispatchTarget::_IsValid() const { return a_ && _IsValid(*a_, c_.get()); }

bool _DispatchTarget::_IsValid(_IDispAgent& agent_, const _Sotuf* callback_) {
    if (!agent_._isOperating()) return false;
    return callback_ == nullptr || callback_->isValid();
}

void _DispatchTarget::_Refuse() {
    CleanUp();
    gofeze::_LogOEC(true, EC::VFE_00528);
}

void _DispatchTarget::_Construct(const _PyOwned<_IDispAgent>& agent_, const _PyOwned<_Sotuf>& callback_,
                                 bool bAutoDestroy_) {
    if (!agent_ || !_IsValid(*agent_, callback_.get())) return _Refuse();
    _Take(agent_, callback_, bAutoDestroy_);
}

void _DispatchTarget::_Take(const _PyOwned<_IDispAgent>& agent_, const _PyOwned<_Sotuf>& callback_, bool bAutoDestroy_) {
    a_ = agent_;
    c_ = callback_;
    bA_ = bAutoDestroy_;
}

_PyOwned<_DispatchTarget> _DispatchTarget::_CreateForOperating(const _PyOwned<_IDispAgent>& agent_,
                                                               const _PyOwned<_Sotuf>& callback_, bool bAutoDestroy_) {
    _PyOwned<_DispatchTarget> t = _PyOwned<_DispatchTarget>::New();
    if (!agent_ || (callback_ && !callback_->isValid())) t->_Refuse();
    else t->_Take(agent_, callback_, bAutoDestroy_);
    return t;
}

_PyOwned<_DispatchTarget> _DispatchTarget::Create(const _PyOwned<_IDispAgent>& agent_, const _PyOwned<_Sotuf>& callback_,
                                                  bool bAutoDestroy_) {
    _PyOwned<_DispatchTarget> t = _PyOwned<_DispatchTarget>::New();
    t->_Construct(agent_, callback_, bAutoDestroy_);
    return t;
}

_DispatchTarget* _DispatchTarget::FromPython(nb::handle obj_) {
    return native::NativeOf<_DispatchTarget>(obj_);
}

bool _DispatchTarget::_IsSameAgent(const _DispatchTarget& other_, bool bSkipPreCheck_) const {
    if (!bSkipPreCheck_ && (!isValid() || !other_.isValid())) return false;
    return a_.object().is(other_.a_.object());
}

bool _DispatchTarget::Equals(const _DispatchTarget& other_) const {
    if (!isValid() || !other_.isValid()) return false;
    if (!a_.object().is(other_.a_.object())) return false;
    if (!c_) return !other_.c_;
    if (!other_.c_) return false;
    return c_.get() == other_.c_.get();
}

std::optional<Py_hash_t> _DispatchTarget::Hash() const {
    if (!isValid()) return std::nullopt;
    return IdentityHash(c_ ? c_.object() : a_.object());
}

std::optional<Py_hash_t> _DispatchTarget::_HashAsSeen() const {
    if (!a_) return std::nullopt;
    return IdentityHash(c_ ? c_.object() : a_.object());
}

nb::object _DispatchTarget::_ToString(nb::args, nb::kwargs) { return isValid() ? HostTextOf(a_->_agentName()) : nb::none(); }

void _DispatchTarget::_CleanUp() {
    if (!a_) return;
    if (bA_.value_or(false) && c_) c_->CleanUp();
    a_.reset();
    c_.reset();
    bA_.reset();
    native::BumpDispatchAgentEpoch(changeKey_);  // a registration with this target is to be dropped
}

int _DispatchTarget::Traverse(visitproc visit, void* arg) const {
    if (int r = a_.Traverse(visit, arg)) return r;
    return c_.Traverse(visit, arg);
}

void _DispatchTarget::Clear() {
    a_.reset();
    c_.reset();
}

// =============================================================================================
// _DispatchRegCard
// =============================================================================================
bool _DispatchRegCard::_bANONY_ADDR_ENABLED() { return g_anonymousAddressing; }
bool _DispatchRegCard::_bSELF_BROADCASTING_ENABLED() { return g_selfBroadcasting; }
void _DispatchRegCard::_LoadSwitches() {
    g_anonymousAddressing = pufum::_IsAnonymousAddressingEnabled();
    g_selfBroadcasting = pufum::_IsSelfExternalMessagingEnabled();
}

_DispatchRegCard::_DispatchRegCard() = default;

_DispatchRegCard::~_DispatchRegCard() {
    f_.ReleaseRef();
    t_.ReleaseRef();
}

void _DispatchRegCard::_Construct(const _PyOwned<_DispatchFilter>& meber_, const _PyOwned<_IDispAgent>& agent_,
                                  nb::handle callback_) {
    auto refuse = [this](std::optional<EC> code_) {
        CleanUp();
        if (code_) gofeze::_LogOEC(true, *code_);
    };
    if (!meber_ || !meber_->isValid()) return refuse(EC::VFE_00524);
    if (!agent_ || !agent_->_isOperating()) return refuse(EC::VFE_00525);
    _PyOwned<_Sotuf> cb;
    bool autoDestroy = false;
    if (!IsNone(callback_)) {
        if (!_Sotuf::IsValidCallableSpec(callback_)) return refuse(EC::VFE_00526);
        if (!(cb = _PyOwned<_Sotuf>::Of(callback_))) {
            // The wrapper CreateInstance would make, made as a Python object the card owns (the
            // garbage collector then sees it, as it sees a callback that refers to its agent).
            cb = _PyOwned<_Sotuf>::New(callback_, nb::handle(), false, true);
            if (!cb->isValid()) return refuse(std::nullopt);
            autoDestroy = true;
        }
    }
    f_ = meber_;
    t_ = _DispatchTarget::_CreateForOperating(agent_, cb, autoDestroy);  // the agent was asked above
    t_->_NameChangesAs(this);  // a registry finds its registrations by their cards
    // A wrapper the card made belongs to nobody else: released when the target refused it (a
    // refused target holds no agent).
    if (autoDestroy && t_->_agent() == nullptr) cb->CleanUp();
}

_PyOwned<_DispatchRegCard> _DispatchRegCard::Create(const _PyOwned<_DispatchFilter>& meber_,
                                                    const _PyOwned<_IDispAgent>& agent_, nb::handle callback_) {
    _PyOwned<_DispatchRegCard> c = _PyOwned<_DispatchRegCard>::New();
    c->_Construct(meber_, agent_, callback_);
    return c;
}

_DispatchRegCard* _DispatchRegCard::FromPython(nb::handle obj_) {
    return native::NativeOf<_DispatchRegCard>(obj_);
}

_MsgHdrFacts::_MsgHdrFacts(_IDezezadHeader& h_) {
    valid = h_.isValid() == std::optional<bool>(true);
    if (!valid) return;
    fw = h_.isFwMsgHeader() == std::optional<bool>(true);
    broadcast = h_.isBroadcastMsg() == std::optional<bool>(true);
    fwBroadcast = broadcast && h_.isFwBroadcastMsg() == std::optional<bool>(true);
    globalBroadcast = broadcast && h_.isGlobalBroadcastMsg() == std::optional<bool>(true);
    dcCluster = h_.isDontCareCluster();
    dcLabel = h_.isDontCareLabel();
    dcReceiver = h_.isDontCareReceiver();
    type = h_.typeID();
    channel = h_.channelID();
    sender = h_.senderID();
    cluster = h_.clusterID();
    label = h_.labelID();
    receiver = h_.receiverID();
}

bool _DispatchRegCard::IsMatchingMsg(_IDezezadHeader& msgHdr_) { return isValid() && IsMatching(_MsgHdrFacts(msgHdr_)); }

bool _DispatchRegCard::IsMatching(const _MsgHdrFacts& h_) {
    if (!isValid() || !h_.valid) return false;
    const _DispatchFilter& f = *f_;
    if (h_.fw) {
        if (!f.isDontCareType() && !f.typeID().equals(h_.type)) return false;
        if (!f.isDontCareChanel() && !f.channelID().equals(h_.channel)) return false;
    }
    if (!f.isDontCareSender() && !f.senderID().equals(h_.sender)) return false;
    if (!f.isDontCareCluster() && !h_.dcCluster && !f.clusterID().equals(h_.cluster)) return false;
    if (!f.isDontCareLabel() && !h_.dcLabel && !f.labelID().equals(h_.label)) return false;
    if (!f.isDontCareCluster() && !h_.dcLabel && !_MsgClusterMap::IsClusterMember(f.clusterID(), h_.label))
        return false;
    if (!h_.dcCluster && !f.isDontCareLabel() && !_MsgClusterMap::IsClusterMember(h_.cluster, f.labelID()))
        return false;
    if (h_.broadcast) return BroadcastDecision(h_);
    if (!f.isDontCareReceiver() && !h_.dcReceiver && !f.receiverID().equals(h_.receiver)) return false;
    return h_.dcReceiver ? g_anonymousAddressing : true;
}

bool _DispatchRegCard::BroadcastDecision(const _MsgHdrFacts& h_) {
    if (f_->isBroadcastFilter()) {
        gofeze::_LogOEC(true, EC::VFE_00527);
        return false;
    }
    _IDispAgent* agent = t_ ? t_->_agent() : nullptr;
    if (agent == nullptr) return false;
    bool qualifies = false;
    if (h_.fw && h_.globalBroadcast) qualifies = true;
    else if (h_.fw && h_.fwBroadcast) qualifies = agent->_isFwAgent();
    else qualifies = agent->_isXTaskAgent();
    if (!qualifies) return false;
    if (SentBy(h_.sender, agent->_agentTaskID())) return g_selfBroadcasting;
    return true;
}

bool _DispatchRegCard::Equals(const _DispatchRegCard& other_) const {
    if (!isValid() || !other_.isValid()) return false;
    return f_->Equals(*other_.f_) && t_->Equals(*other_.t_);
}

namespace {
// A card's hash of its filter's and its target's (nothing when either has none).
std::optional<Py_hash_t> CardHash(std::optional<Py_hash_t> f_, std::optional<Py_hash_t> t_) {
    if (!f_ || !t_) return std::nullopt;
    const auto sum = static_cast<Py_hash_t>(static_cast<std::uint64_t>(*f_) + static_cast<std::uint64_t>(*t_));
    return sum == -1 ? -2 : sum;
}
}  // namespace

std::optional<Py_hash_t> _DispatchRegCard::Hash() const {
    if (!isValid()) return std::nullopt;
    return CardHash(f_->Hash(), t_->Hash());
}

std::optional<Py_hash_t> _DispatchRegCard::_HashAsMade() const {
    if (!isValid()) return std::nullopt;
    return CardHash(f_->Hash(), t_->_HashAsSeen());
}

bool _DispatchRegCard::IsSameRegistration(const _DispatchRegCard& other_) const {
    if (!isValid() || !other_.isValid() || !f_->Equals(*other_.f_)) return false;
    const _DispatchTarget& a = *t_;
    const _DispatchTarget& b = *other_.t_;
    if (!a._dispatchAgent() || !a._dispatchAgent().object().is(b._dispatchAgent().object())) return false;
    if (a._callback() == nullptr || b._callback() == nullptr) return a._callback() == b._callback();
    if (a._callback() == b._callback()) return true;
    // A wrapper made by a card stands for the callable it wraps.
    return (a._isAutoDestroy() || b._isAutoDestroy()) && !a._callback()->NotEqual(*b._callback());
}

nb::object _DispatchRegCard::_ToString(nb::args, nb::kwargs) {
    if (!f_) return nb::none();
    return _AOCommon::_ToStringHeld(f_.object());
}

void _DispatchRegCard::_CleanUp() {
    if (!isValid()) return;
    const _PyOwned<_DispatchFilter> f = std::exchange(f_, {});
    const _PyOwned<_DispatchTarget> t = std::exchange(t_, {});
    native::BumpDispatchAgentEpoch(this);
    f->CleanUp();
    if (t) t->CleanUp();
}

int _DispatchRegCard::Traverse(visitproc visit, void* arg) const {
    if (int r = f_.Traverse(visit, arg)) return r;
    return t_.Traverse(visit, arg);
}

void _DispatchRegCard::Clear() {
    f_.reset();
    t_.reset();
}

// =============================================================================================
// _DispatchRegistry
// =============================================================================================
_DispatchRegistry::_DispatchRegistry(bool bTaskRegistry_) : bT_(bTaskRegistry_) {}

_DispatchRegistry::~_DispatchRegistry() {
    for (Registration& r : regs_) r.card.ReleaseRef();
}

bool _DispatchRegistry::_isTaskRegistry() const { return valid_ && bT_; }
bool _DispatchRegistry::_isCallbackRegistry() const { return valid_ && !bT_; }

long long _DispatchRegistry::_regSize() {
    if (!valid_) return 0;
    native::Hold hold(lock_);
    return static_cast<long long>(regs_.size());
}

_DispatchRegistry::Pinned _DispatchRegistry::Pin(const Registration& r_) {
    _DispatchTarget* t = r_.cp->_target();
    return {r_.card,
            r_.cp->dispatchFilter(),
            r_.cp->dispatchTarget(),
            t != nullptr ? t->_dispatchAgent() : _PyOwned<_IDispAgent>(),
            t != nullptr ? t->_dispatchCallback() : nb::none(),
            r_.cp,
            r_.key};
}

_DispatchRegistry::Snapshot _DispatchRegistry::TakeSnapshot() {
    Snapshot snap{{}, gen_};
    snap.regs.reserve(regs_.size());
    for (const Registration& r : regs_) snap.regs.push_back(Pin(r));
    return snap;
}

_DispatchRegistry::Snapshot _DispatchRegistry::TakeSnapshot(Py_hash_t key_) {
    Snapshot snap{{}, gen_};
    auto [lo, hi] = index_.equal_range(key_);
    for (auto i = lo; i != hi; ++i) snap.regs.push_back(Pin(*i->second));
    return snap;
}

_DispatchRegistry::Regs::iterator _DispatchRegistry::FindCard(const _DispatchRegCard* card_) {
    auto found = byCard_.find(card_);
    return found != byCard_.end() ? found->second : regs_.end();
}

template <class Map>
template <class K, class V>
typename Map::iterator _DispatchRegistry::SpareNodes<Map>::Emplace(Map& map_, const K& key_, V&& value_) {
    typename Map::node_type node = Take();
    if (!node) {
        if constexpr (requires { map_.emplace(key_, std::forward<V>(value_)).first; })
            return map_.emplace(key_, std::forward<V>(value_)).first;
        else
            return map_.emplace(key_, std::forward<V>(value_));
    }
    node.key() = key_;
    node.mapped() = std::forward<V>(value_);
    if constexpr (requires { map_.insert(std::move(node)).position; })
        return map_.insert(std::move(node)).position;
    else
        return map_.insert(std::move(node));
}

void _DispatchRegistry::Remove(Regs::iterator it_) {
    auto [lo, hi] = index_.equal_range(it_->key);
    for (auto i = lo; i != hi; ++i)
        if (i->second == it_) {
            spareHash_.Keep(index_.extract(i));
            break;
        }
    auto bucket = it_->receiver ? byReceiver_.find(*it_->receiver) : byReceiver_.end();
    RegList& list = bucket != byReceiver_.end() ? bucket->second : anyReceiver_;
    std::erase(list, it_);
    if (bucket != byReceiver_.end() && list.empty()) spareReceiver_.Keep(byReceiver_.extract(bucket));
    if (auto found = byCard_.find(it_->cp); found != byCard_.end()) spareCard_.Keep(byCard_.extract(found));
    for (const void* k : it_->keys) {
        if (k == nullptr) continue;
        auto [klo, khi] = byKey_.equal_range(k);
        for (auto i = klo; i != khi; ++i)
            if (i->second == it_) {
                spareKey_.Keep(byKey_.extract(i));
                break;
            }
    }
    if (it_->keys[0] == nullptr) --unkeyed_;
    // Its card was moved out by the caller (released after the lock): a kept node holds no object.
    if (spareRegs_.size() < kSpare) {
        it_->cp = nullptr;
        spareRegs_.splice(spareRegs_.end(), regs_, it_);
    } else {
        regs_.erase(it_);
    }
    ++gen_;
}

void _DispatchRegistry::Add(Registration&& reg_) {
    reg_.seq = nextSeq_++;
    if (spareRegs_.empty()) {
        regs_.push_back(std::move(reg_));
    } else {
        regs_.splice(regs_.end(), spareRegs_, spareRegs_.begin());
        regs_.back() = std::move(reg_);  // every field anew: nothing of the one before is left
    }
    Index(std::prev(regs_.end()));
    ++gen_;
    native::BumpStateEpoch();  // a send keeps the receiver's target it found (epoch.hpp)
}

void _DispatchRegistry::Index(Regs::iterator it_) {
    spareHash_.Emplace(index_, it_->key, it_);
    spareCard_.Emplace(byCard_, it_->cp, it_);
    RegList* list = &anyReceiver_;
    if (it_->receiver) {
        auto bucket = byReceiver_.find(*it_->receiver);
        if (bucket != byReceiver_.end()) {
        } else if (ReceiverIndex::node_type node = spareReceiver_.Take()) {
            node.key() = *it_->receiver;  // its list was emptied before it was kept, its room stays
            bucket = byReceiver_.insert(std::move(node)).position;
        } else {
            bucket = byReceiver_.try_emplace(*it_->receiver).first;
        }
        list = &bucket->second;
    }
    list->push_back(it_);
    for (const void* k : it_->keys)
        if (k != nullptr) spareKey_.Emplace(byKey_, k, it_);
    if (it_->keys[0] == nullptr) ++unkeyed_;
    // A registry whose steps never run (a callback registry) keeps only what it still holds.
    if (fresh_.size() >= 2 * regs_.size() + 64) {
        std::vector<const _DispatchRegCard*> held;
        for (const _DispatchRegCard* cp : fresh_)
            if (byCard_.contains(cp)) held.push_back(cp);
        fresh_.swap(held);
    }
    fresh_.push_back(it_->cp);
}

void _DispatchRegistry::ClearIndexes() {
    // The indexes name registrations only: without any they are empty already (a task's own
    // registry mostly has none when it is cleaned up).
    if (!regs_.empty()) {
        index_.clear();
        byCard_.clear();
        byKey_.clear();
        unkeyed_ = 0;
        byReceiver_.clear();
        anyReceiver_.clear();
    }
    fresh_.clear();
    ++gen_;
}

_DispatchRegistry::RegList _DispatchRegistry::Candidates(long long receiver_) {
    static const RegList none;
    auto bucket = byReceiver_.find(receiver_);
    const RegList& named = bucket != byReceiver_.end() ? bucket->second : none;
    RegList merged;
    merged.reserve(named.size() + anyReceiver_.size());
    std::merge(named.begin(), named.end(), anyReceiver_.begin(), anyReceiver_.end(), std::back_inserter(merged),
               [](const Regs::iterator& a_, const Regs::iterator& b_) { return a_->seq < b_->seq; });
    return merged;
}

bool _DispatchRegistry::_InsertDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                              const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) {
    if (!valid_) return false;
    const _PyOwned<_DispatchRegCard> card = _DispatchRegCard::Create(meber_, dispAgent_, callback_);
    _DispatchRegCard* cp = card.get();
    std::optional<Py_hash_t> key = cp->_HashAsMade();
    if (!key) {
        cp->CleanUp();
        return false;
    }
    std::optional<long long> receiver;
    if (const _DispatchFilter& f = *cp->_filter(); !f.isDontCareReceiver()) {
        long long v = 0;
        int overflow = 0;
        if (f.receiverID().intValue(v, overflow) && overflow == 0) receiver = v;
    }
    // What the changes that concern the registration name (epoch.hpp).
    _DispatchTarget* target = cp->_target();
    _IDispAgent* agent = target != nullptr ? target->_agent() : nullptr;
    const std::array<const void*, 2> keys{agent != nullptr && agent->_announcesChanges() ? agent->_changeKey() : nullptr,
                                          target != nullptr ? target->_callback() : nullptr};
    enum class Outcome { eInvalid, eDuplicate, eInserted };
    Outcome outcome = Outcome::eInvalid;
    for (bool decided = false; !decided;) {
        Snapshot same;
        {
            native::Hold hold(lock_);
            if (!valid_) break;
            // No registration of the same key: none can equal the card (equal cards hash alike),
            // so nothing is compared and the card goes in within this hold.
            if (!index_.contains(*key)) {
                Add({*key, card, cp, 0, receiver, keys, 0});
                outcome = Outcome::eInserted;
                break;
            }
            same = TakeSnapshot(*key);
        }
        // Filters compare their identifiers as Python compares them: after the lock.
        const bool duplicate =
            std::any_of(same.regs.begin(), same.regs.end(), [&](const Pinned& r) { return r.cp->Equals(*cp); });
        native::Hold hold(lock_);
        if (!valid_) break;
        if (gen_ != same.gen) continue;  // changed meanwhile: decided anew
        decided = true;
        if (duplicate) {
            outcome = Outcome::eDuplicate;  // the registration present stays
            continue;
        }
        Add({*key, card, cp, 0, receiver, keys, 0});
        outcome = Outcome::eInserted;
    }
    if (outcome != Outcome::eInserted) {
        cp->CleanUp();
        return outcome == Outcome::eDuplicate;
    }
    // A don't-care cluster makes no cluster: the update would find it valid and ignore it, as it
    // is ignored here (a task's default filter). The identifiers are the update's own copies: a
    // drop on another thread may clean the card and its filter up while the update runs Python
    // (a filter cleaned up already names nothing to make).
    const _DispatchFilter& f = *meber_;
    if (pufum::_IsAutoCreateClusterEnabled() && f.isValid() && !f.clusterID().is(_EMessageCluster::eCDontCare)) {
        const _MsgID cluster = f.clusterID(), label = f.labelID();
        _MsgClusterMap::UpdateCluster(cluster, label, false, true);
    }
    return true;
}

bool _DispatchRegistry::_EraseDispatchFilter(const _PyOwned<_DispatchFilter>& meber_,
                                             const _PyOwned<_IDispAgent>& dispAgent_, nb::handle callback_) {
    if (!valid_) return false;
    const _PyOwned<_DispatchRegCard> temp = _DispatchRegCard::Create(meber_, dispAgent_, callback_);
    _DispatchRegCard* tp = temp.get();
    std::optional<Py_hash_t> key = tp->_HashAsMade();
    if (!key) {
        tp->CleanUp();
        return false;
    }
    _PyOwned<_DispatchRegCard> removed;
    for (bool decided = false; !decided;) {
        Snapshot all;
        {
            native::Hold hold(lock_);
            if (!valid_) break;
            all = TakeSnapshot();
        }
        // The registration to erase, decided after the lock (identifiers and the callables a card
        // wrapped compare as Python compares them): an equal card of the same key first, else the
        // same registration.
        const _DispatchRegCard* chosen = nullptr;
        for (const Pinned& r : all.regs)
            if (r.key == *key && r.cp->Equals(*tp)) {
                chosen = r.cp;
                break;
            }
        if (chosen == nullptr)
            for (const Pinned& r : all.regs)
                if (r.cp->IsSameRegistration(*tp)) {
                    chosen = r.cp;
                    break;
                }
        native::Hold hold(lock_);
        if (!valid_) break;
        if (gen_ != all.gen) continue;  // changed meanwhile: decided anew
        decided = true;
        Regs::iterator it = chosen != nullptr ? FindCard(chosen) : regs_.end();
        if (it == regs_.end()) continue;
        removed = std::move(it->card);
        Remove(it);
        native::BumpStateEpoch();
    }
    if (!removed) {
        // Not found: the caller keeps its filter; a wrapper the temporary card made is released.
        if (_DispatchTarget* target = tp->_target(); target != nullptr && target->_isAutoDestroy()) target->CleanUp();
        return false;
    }
    removed->CleanUp();
    tp->CleanUp();
    return true;
}

namespace {
// Whether a registration's target receives a message of the header `facts_`. A target's validity
// asks its agent for the state of the agent's task: the filter, a comparison of identifiers,
// comes first, so that a send asks only the tasks it addresses instead of every registered one.
// A broadcast asks the agents themselves while it matches, so validity stays first there.
// A message to one receiver whose registration's agent ends gracefully is named in `endingMatch_`.
bool Selects(_DispatchRegCard& card_, _DispatchTarget& target_, const _MsgHdrFacts& facts_, bool* endingMatch_) {
    if (facts_.broadcast) return target_.isValid() && card_.IsMatching(facts_);
    if (!card_.IsMatching(facts_)) return false;
    if (target_.isValid()) return true;
    if (endingMatch_ != nullptr && !*endingMatch_) *endingMatch_ = target_._isAwaitingBackLog();
    return false;
}
}  // namespace

std::vector<_PyOwned<_DispatchTarget>> _DispatchRegistry::GetAllDispatchTargets(_IDezezadHeader* msgHdr_,
                                                                               bool* endingMatch_) {
    std::vector<_PyOwned<_DispatchTarget>> result;
    if (!valid_ || msgHdr_ == nullptr) return result;
    const _MsgHdrFacts facts(*msgHdr_);
    if (!facts.valid) return result;
    // Matching runs Python (an agent's answers, identifiers compared as Python compares them):
    // it reads the registrations that can take the message, taken under the lock. A message for
    // one task is matched against the registrations that can take it (see byReceiver_); a
    // broadcast or an anonymous one against all.
    std::vector<Pinned> regs;
    {
        native::Hold hold(lock_);
        if (!valid_ || regs_.empty()) return result;
        long long receiver = 0;
        int overflow = 0;
        if (!facts.broadcast && !facts.dcReceiver && facts.receiver.intValue(receiver, overflow) &&
            overflow == 0) {
            RegList candidates = Candidates(receiver);
            regs.reserve(candidates.size());
            for (const Regs::iterator& r : candidates) regs.push_back(Pin(*r));
        } else {
            regs = TakeSnapshot().regs;
        }
    }
    std::vector<_DispatchTarget*> agents, callbacks;
    std::vector<_PyOwned<_DispatchTarget>> agentObjs, callbackObjs;
    for (const Pinned& r : regs) {
        _DispatchTarget* t = r.target.get();
        if (t == nullptr || !r.cp->isValid() || !Selects(*r.cp, *t, facts, endingMatch_)) continue;
        const bool cb = t->_isCallbackDispatch();
        std::vector<_DispatchTarget*>& list = cb ? callbacks : agents;
        if (std::any_of(list.begin(), list.end(), [t](const _DispatchTarget* o) { return o->Equals(*t); })) continue;
        list.push_back(t);
        (cb ? callbackObjs : agentObjs).push_back(r.target);
    }
    result.reserve(agents.size() + callbacks.size());
    for (std::size_t i = 0; i < agents.size(); ++i) {
        const bool reachedByCallback = std::any_of(callbacks.begin(), callbacks.end(), [&](const _DispatchTarget* c) {
            return agents[i]->_IsSameAgent(*c, true);
        });
        if (!reachedByCallback) result.push_back(std::move(agentObjs[i]));
    }
    for (_PyOwned<_DispatchTarget>& c : callbackObjs) result.push_back(std::move(c));
    return result;
}

_PyOwned<_DispatchTarget> _DispatchRegistry::_SoleTargetOf(long long receiver_) {
    if (!valid_) return {};
    native::Hold hold(lock_);
    if (!valid_ || !anyReceiver_.empty()) return {};
    auto bucket = byReceiver_.find(receiver_);
    if (bucket == byReceiver_.end() || bucket->second.size() != 1) return {};
    _DispatchRegCard* cp = bucket->second.front()->cp;
    const _DispatchFilter* f = cp->_filter();
    const _DispatchTarget* t = cp->_target();
    // The card then matches every header of a user message to the receiver (IsMatching).
    if (f == nullptr || t == nullptr || t->_callback() != nullptr || !f->isDontCareSender() ||
        !f->isDontCareCluster() || !f->isDontCareLabel())
        return {};
    return cp->dispatchTarget();
}

// A walk of the registrations costs a look at every target's agent: an idle framework with many
// tasks would pay it at every cycle of the dispatcher for nothing. The counts tell when a walk can
// find something; the once-a-second walk covers what an agent may not announce.
constexpr std::chrono::seconds kDropWalkAtLeastEvery{1};

void _DispatchRegistry::_DropInvalidTargets() {
    if (!valid_) return;
    // Read before the snapshot: a change after it moves a count past what is recorded here.
    Walked seen{native::StateEpoch(), native::DispatchAgentEpoch(), std::chrono::steady_clock::now(), true};
    Snapshot all;
    {
        native::Hold hold(lock_);
        all = TakeSnapshot();
        fresh_.clear();
    }
    DropInvalidOf(std::move(all), seen, true);
}

void _DispatchRegistry::DropInvalidOf(Snapshot snap_, Walked seen_, bool bAll_) {
    // A target's validity is its agent's answer: asked after the lock. Each invalid card is held
    // with, beside it, the registry's own reference once its registration is removed: that one is
    // let go after the lock. Room for the rest of the snapshot is made at the first invalid one,
    // so that a step that drops several allocates once.
    std::vector<std::pair<_PyOwned<_DispatchRegCard>, _PyOwned<_DispatchRegCard>>> invalid;
    for (std::size_t i = 0; i < snap_.regs.size(); ++i) {
        const Pinned& r = snap_.regs[i];
        _DispatchTarget* t = r.cp->_target();
        if (t == nullptr || (!t->isValid() && !t->_isAwaitingBackLog())) {
            if (invalid.empty()) invalid.reserve(snap_.regs.size() - i);
            invalid.emplace_back(r.card, _PyOwned<_DispatchRegCard>());
        } else if (!t->announcesChanges()) {
            seen_.bAllAnnounce = false;
        }
    }
    bool bDropped = false;
    {
        native::Hold hold(lock_);
        if (bAll_) {
            walked_ = seen_;
            stepped_ = std::max(stepped_, seen_.agentEpoch);
        }
        for (auto& [card, dropped] : invalid) {
            Regs::iterator it = FindCard(card.get());
            if (it == regs_.end()) continue;  // gone meanwhile
            dropped = std::move(it->card);
            Remove(it);
            bDropped = true;
        }
        if (bDropped) native::BumpStateEpoch();
    }
    for (const auto& [card, dropped] : invalid)
        if (dropped) dropped->CleanUp();  // cleaned up after the lock
}

std::vector<_DispatchRegistry::Pinned> _DispatchRegistry::PickChanged(const std::vector<const void*>& keys_) {
    std::vector<Pinned> picked;
    const std::uint64_t step = ++steps_;
    // Room for as many as the step can name is made at the first pick (one allocation a step).
    const std::size_t room = fresh_.size() + keys_.size();
    auto pick = [&picked, step, room](Regs::iterator it_) {
        if (it_->pickedAt == step) return;
        it_->pickedAt = step;
        if (picked.empty()) picked.reserve(room);
        picked.push_back(Pin(*it_));
    };
    for (const _DispatchRegCard* cp : fresh_)
        if (auto found = byCard_.find(cp); found != byCard_.end()) pick(found->second);
    const void* last = nullptr;
    for (const void* k : keys_) {
        if (k == last) continue;  // a task's changes come in runs
        last = k;
        // A card, or a target that names its card.
        if (auto found = byCard_.find(static_cast<const _DispatchRegCard*>(k)); found != byCard_.end())
            pick(found->second);
        auto [lo, hi] = byKey_.equal_range(k);
        for (auto i = lo; i != hi; ++i) pick(i->second);
    }
    return picked;
}

void _DispatchRegistry::DropInvalidTargetsOnChange() {
    if (!valid_) return;
    Walked seen{native::StateEpoch(), native::DispatchAgentEpoch(), std::chrono::steady_clock::now(), true};
    Snapshot some;
    bool bAll = false;
    {
        native::Hold hold(lock_);
        std::vector<const void*> keys;
        if (seen.at - walked_.at >= kDropWalkAtLeastEvery || !walked_.bAllAnnounce) {
            bAll = true;  // an agent that does not announce its changes is asked at every step
        } else if (unkeyed_ > 0) {
            // An agent that names nothing of its own: any change may concern it.
            if (walked_.stateEpoch == seen.stateEpoch && walked_.agentEpoch == seen.agentEpoch) return;
            bAll = true;
        } else if (!native::DispatchAgentChangesSince(stepped_, seen.agentEpoch, keys)) {
            bAll = true;
        }
        if (bAll) {
            some = TakeSnapshot();
            fresh_.clear();
        } else {
            some.regs = PickChanged(keys);
            fresh_.clear();
            stepped_ = seen.agentEpoch;
            some.gen = gen_;
        }
    }
    if (!bAll && some.regs.empty()) return;
    DropInvalidOf(std::move(some), seen, bAll);
}

nb::object _DispatchRegistry::_ToString(nb::args, nb::kwargs) { return valid_ ? nb::object(nb::str("")) : nb::none(); }

void _DispatchRegistry::_CleanUp() {
    if (!valid_) return;
    std::vector<_PyOwned<_DispatchRegCard>> cards;  // cleaned up after the lock
    {
        native::Hold hold(lock_);
        valid_ = false;  // from here on every operation gives its invalid answer
        for (Registration& r : regs_) cards.push_back(std::move(r.card));
        ClearIndexes();
        regs_.clear();
        // The kept nodes too: an invalid registry registers nothing again.
        spareRegs_.clear();
        spareHash_.Release();
        spareCard_.Release();
        spareKey_.Release();
        spareReceiver_.Release();
        native::BumpStateEpoch();
    }
    for (const _PyOwned<_DispatchRegCard>& card : cards) card->CleanUp();
}

int _DispatchRegistry::Traverse(visitproc visit, void* arg) const {
    for (const Registration& r : regs_)
        if (int res = r.card.Traverse(visit, arg)) return res;
    return 0;
}

void _DispatchRegistry::Clear() {
    Regs regs;
    {
        native::Hold hold(lock_);
        ClearIndexes();
        regs.swap(regs_);
        native::BumpStateEpoch();
    }
    regs.clear();
}

}  // namespace tarvikrte
