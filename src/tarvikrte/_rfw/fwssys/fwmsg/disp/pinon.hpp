#pragma once
// Dispatching: the process-wide message cluster map (_MsgClusterMap), dispatch targets
// (_DispatchTarget: an agent and an optional callback), registration cards (_DispatchRegCard: a
// filter and the target it delivers to, with the matching of message headers) and the dispatch
// registry (_DispatchRegistry) that resolves the receivers of a header.
//
// Registrations are kept in insertion order and found by the card's hash and card equality
// together: two different registrations never count as one because their hashes collide. An
// erasure with the same callable that registered a callback finds the registration although each
// card wraps a raw callable anew.
//
// Objects: cards and targets are Python objects owned by their holder (the registry owns its
// cards, a card its filter and target), so the garbage collector sees every reference; the C++
// pointers beside them are valid while those references are held.
//
// Locks: one lock per registry, and one for the cluster map, both the runtime's recursive lock
// (waits release the GIL). Order: a registry's lock before the cluster map's; the dispatcher's
// own lock comes before a registry's.
//
// Threads and the GIL: every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/vumimi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/meber.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* PINON_MODULE = "tarvikrte._rfw.fwssys.fwmsg.disp.pinon";

// =============================================================================================
// _MsgClusterMap
// =============================================================================================
struct TARVIK_API _MsgClusterMap {
    static bool IsDefinedCluster(const _MsgID& clrID_, bool bIgnoreUndefined_ = false);
    static bool IsClusterMember(const _MsgID& clrID_, const _MsgID& lblID_, bool bAllowAsListOfLabels_ = false,
                                bool bReportError_ = false);
    // The cluster (empty: none).
    static _PyOwned<_MessageCluster> GetCluster(const _MsgID& clrID_);
    // The clusters that hold the labels (none: empty).
    static std::vector<_PyOwned<_MessageCluster>> GetAllClusters(const _MsgID& lblID_, bool bAllowAsListOfLabels_ = false);
    // The cluster created or extended (empty: none).
    static _PyOwned<_MessageCluster> UpdateCluster(const _MsgID& clrID_, const _MsgID& lblID_,
                                                   bool bAllowAsListOfLabels_ = false, bool bIgnoreDontCare_ = false);
    static void _DepInjection(_EDepInjCmd dinjCmd_);
    // The map (None while there is none).
    static nb::object _dictMsgClusters();
    // Drops the map without cleaning its clusters up; the module face runs it when the
    // interpreter exits, so that no cluster outlives the interpreter.
    static void _ReleaseAtExit();
};

// =============================================================================================
// _DispatchTarget
// =============================================================================================
class TARVIK_API _DispatchTarget : public _AOHooks<_AbsSlotsObject> {
public:
    _DispatchTarget();
    ~_DispatchTarget() override;
    // Refused (_Refuse): no agent (none, or an object that is none), an agent not operating, a
    // callback wrapper that is not valid. A face refuses a callback that is no callback wrapper.
    void _Construct(const _PyOwned<_IDispAgent>& agent_, const _PyOwned<_Sotuf>& callback_, bool bAutoDestroy_);
    static _PyOwned<_DispatchTarget> Create(const _PyOwned<_IDispAgent>& agent_,
                                            const _PyOwned<_Sotuf>& callback_ = {}, bool bAutoDestroy_ = false);
    // The same for an agent its caller has just found operating: the agent is not asked again.
    static _PyOwned<_DispatchTarget> _CreateForOperating(const _PyOwned<_IDispAgent>& agent_,
                                                         const _PyOwned<_Sotuf>& callback_, bool bAutoDestroy_);
    // The refused construction (VFE_00528): cleaned up, invalid.
    void _Refuse();
    static _DispatchTarget* FromPython(nb::handle obj_);

    // The validity check of the stored agent and callback, or of given candidates.
    bool _IsValid() const;
    static bool _IsValid(_IDispAgent& agent_, const _Sotuf* callback_);
    bool isValid() const { return _IsValid(); }
    // The agent no longer operates but still takes what the dispatcher's back-log holds for it
    // (_IDispAgent::_isAwaitingBackLog): its registration is kept until then.
    bool _isAwaitingBackLog() const { return a_ && a_->_isAwaitingBackLog(); }
    // Whether its agent and callback announce every change of its validity (see _IDispAgent).
    bool announcesChanges() const { return a_ && a_->_announcesChanges(); }
    bool _isCallbackDispatch() const { return isValid() && c_; }
    const _PyOwned<_IDispAgent>& _dispatchAgent() const { return a_; }
    const nb::object& _dispatchCallback() const { return c_.object(); }
    // The agent and the callback as C++ objects (nullptr when there is none).
    _IDispAgent* _agent() const { return a_.get(); }
    _Sotuf* _callback() const { return c_.get(); }
    bool _isAutoDestroy() const { return bA_.value_or(false); }
    // What its clean-up names as the change (epoch.hpp): the card that made it, by which the
    // registry finds the registration it belongs to, else itself. Only compared, never followed.
    void _NameChangesAs(const void* key_) { changeKey_ = key_; }

    bool _IsSameAgent(const _DispatchTarget& other_, bool bSkipPreCheck_ = false) const;
    bool Equals(const _DispatchTarget& other_) const;
    // Nothing for an invalid target.
    std::optional<Py_hash_t> Hash() const;
    // The hash of a target whose validity its caller has just seen, without asking its agent
    // again (nothing for a refused one).
    std::optional<Py_hash_t> _HashAsSeen() const;

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override;

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    void _Take(const _PyOwned<_IDispAgent>& agent_, const _PyOwned<_Sotuf>& callback_, bool bAutoDestroy_);
    _PyOwned<_IDispAgent> a_;  // the agent's object, with the agent that lives in it
    _PyOwned<_Sotuf> c_;  // the callback wrapper, or none
    std::optional<bool> bA_;
    const void* changeKey_ = this;
};

// =============================================================================================
// _DispatchRegCard
// =============================================================================================

// What matching reads of a header, read once per header (a header never changes).
struct TARVIK_API _MsgHdrFacts {
    explicit _MsgHdrFacts(_IDezezadHeader& hdr_);
    bool valid = false, fw = false, broadcast = false, fwBroadcast = false, globalBroadcast = false;
    bool dcCluster = false, dcLabel = false, dcReceiver = false;
    _MsgID type, channel, sender, cluster, label, receiver;
};

class TARVIK_API _DispatchRegCard : public _AOHooks<_AbsSlotsObject> {
public:
    _DispatchRegCard();
    ~_DispatchRegCard() override;
    // Refused (VFE_00524 filter, VFE_00525 agent, VFE_00526 callback, or a callback that cannot be
    // wrapped): cleaned up, invalid. A wrapper the card made is released when the target refuses.
    // `callback_`: none, a callback wrapper, or the application's callable that the card wraps.
    void _Construct(const _PyOwned<_DispatchFilter>& meber_, const _PyOwned<_IDispAgent>& agent_,
                    nb::handle callback_);
    static _PyOwned<_DispatchRegCard> Create(const _PyOwned<_DispatchFilter>& meber_,
                                             const _PyOwned<_IDispAgent>& agent_, nb::handle callback_);
    static _DispatchRegCard* FromPython(nb::handle obj_);

    bool isValid() const { return static_cast<bool>(f_); }
    const _PyOwned<_DispatchFilter>& dispatchFilter() const { return f_; }
    const _PyOwned<_DispatchTarget>& dispatchTarget() const { return t_; }
    _DispatchFilter* _filter() const { return f_.get(); }
    _DispatchTarget* _target() const { return t_.get(); }

    // The match of a header (the card's target expected valid: the broadcast rule reads its agent).
    bool IsMatchingMsg(_IDezezadHeader& msgHdr_);
    bool IsMatching(const _MsgHdrFacts& hdr_);

    bool Equals(const _DispatchRegCard& other_) const;
    // Nothing for an invalid card or one whose target has no hash.
    std::optional<Py_hash_t> Hash() const;
    // The same right after its construction, which found its agent operating: the agent is not
    // asked again (a registry hashes each card it makes at once).
    std::optional<Py_hash_t> _HashAsMade() const;
    // The same registration as `other_` for an erasure: equal cards, or equal filters, the same
    // agent and callback wrappers equal in what they call where a card made the wrapper.
    bool IsSameRegistration(const _DispatchRegCard& other_) const;

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override;

    // The class-wide switches, read from the shared state when the module loads.
    static bool _bANONY_ADDR_ENABLED();
    static bool _bSELF_BROADCASTING_ENABLED();
    static void _LoadSwitches();

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    bool BroadcastDecision(const _MsgHdrFacts& hdr_);
    _PyOwned<_DispatchFilter> f_;
    _PyOwned<_DispatchTarget> t_;
};

// =============================================================================================
// _DispatchRegistry
// =============================================================================================
class TARVIK_API _DispatchRegistry : public _AOHooks<_AbsSlotsObject> {
public:
    explicit _DispatchRegistry(bool bTaskRegistry_ = false);
    ~_DispatchRegistry() override;

    bool _isTaskRegistry() const;
    bool _isCallbackRegistry() const;
    long long _regSize();

    // `callback_` as the card takes it (_DispatchRegCard::_Construct).
    bool _InsertDispatchFilter(const _PyOwned<_DispatchFilter>& meber_, const _PyOwned<_IDispAgent>& dispAgent_,
                               nb::handle callback_);
    bool _EraseDispatchFilter(const _PyOwned<_DispatchFilter>& meber_, const _PyOwned<_IDispAgent>& dispAgent_,
                              nb::handle callback_);
    // The targets of the matching registrations of the header `msgHdr_` (agent targets first,
    // callback targets last, one target per agent); an empty answer when there is none (also for
    // no header).
    // `endingMatch_`: set when no registration matched a message to one receiver because that
    // receiver ends gracefully (its agent awaits its back-log).
    std::vector<_PyOwned<_DispatchTarget>> GetAllDispatchTargets(_IDezezadHeader* msgHdr_,
                                                                 bool* endingMatch_ = nullptr);
    // The target that every message of the message API to the task `receiver_` goes to alone:
    // that of its one registration, whose filter names the receiver and nothing else and which
    // has no callback, while no registration names no receiver. None when the registrations are
    // otherwise (GetAllDispatchTargets then decides). It stays so until the registrations change,
    // which moves the framework's state epoch (epoch.hpp); whether the target takes a message is
    // its agent's state, asked at each delivery.
    _PyOwned<_DispatchTarget> _SoleTargetOf(long long receiver_);
    // Drops the registrations whose target is no longer valid, except those of agents that still
    // await their back-logged messages (they end once the agent took them).
    void _DropInvalidTargets();
    // The same as a periodic step, which looks only at what changed: the registrations made since
    // the last step and those of what the changes of the dispatch agents' epoch named (a task, a
    // callback, a target, a card), so that its cost does not grow with the registrations. It
    // walks all of them when a change named nothing, at every step while an agent does not
    // announce its changes, whenever that epoch or the state epoch moved while an agent names
    // nothing of its own, and at least once a second all the same.
    void DropInvalidTargetsOnChange();

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override;

    // The collector reads the registrations without the lock (it cannot wait for one).
    int Traverse(visitproc visit, void* arg) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void Clear();

private:
    struct Registration {
        Py_hash_t key;
        _PyOwned<_DispatchRegCard> card;
        _DispatchRegCard* cp;
        std::uint64_t seq;                  // its place in the registration order
        std::optional<long long> receiver;  // the one receiver its filter takes (see byReceiver_)
        // What a change that concerns it names besides its card (see byKey_): its agent's task
        // (none when the agent names nothing) and its callback. A change of its card, or of the
        // card's target (which names its card), is found by byCard_.
        std::array<const void*, 2> keys;
        // The last step of DropInvalidTargetsOnChange that picked it (so that a step asks it once).
        std::uint64_t pickedAt = 0;
    };
    using Regs = std::list<Registration>;
    using RegList = std::vector<Regs::iterator>;
    using HashIndex = std::unordered_multimap<Py_hash_t, Regs::iterator>;
    using CardIndex = std::unordered_map<const _DispatchRegCard*, Regs::iterator>;
    using KeyIndex = std::unordered_multimap<const void*, Regs::iterator>;
    using ReceiverIndex = std::unordered_map<long long, RegList>;
    // Removed registrations' nodes kept for the next ones: a task's life registers once and is
    // removed once, and each node it would allocate and free anew is a cold trip through the heap.
    // At most kSpare of each kind are kept, so what is kept does not grow with the registrations.
    // A kept node holds nothing of its registration that is followed (no card, no object).
    static constexpr std::size_t kSpare = 8;
    template <class Map>
    struct SpareNodes {
        std::array<typename Map::node_type, kSpare> nodes;
        std::size_t n = 0;
        // Keeps the node while there is room; a node not kept is freed.
        void Keep(typename Map::node_type&& node_) {
            if (n < kSpare) nodes[n++] = std::move(node_);
        }
        // A kept node (an empty handle when none is kept).
        typename Map::node_type Take() { return n > 0 ? std::move(nodes[--n]) : typename Map::node_type(); }
        // Inserts (key_, value_) into `map_` in a kept node, else in a new one.
        template <class K, class V>
        typename Map::iterator Emplace(Map& map_, const K& key_, V&& value_);
        void Release() {
            for (std::size_t i = 0; i < n; ++i) nodes[i] = {};
            n = 0;
        }
    };
    // A registration as a decision made after the lock reads it: its card and what the card's
    // steps reach, held, so that a clean-up of the card on another thread while Python runs in
    // the decision leaves them invalid, not gone.
    struct Pinned {
        _PyOwned<_DispatchRegCard> card;
        _PyOwned<_DispatchFilter> filter;
        _PyOwned<_DispatchTarget> target;
        _PyOwned<_IDispAgent> agent;
        nb::object callback;
        _DispatchRegCard* cp;
        Py_hash_t key;
    };
    // What a decision after the lock reads: the registrations it looks at and their generation.
    struct Snapshot {
        std::vector<Pinned> regs;
        std::uint64_t gen = 0;
    };
    static Pinned Pin(const Registration& r_);
    // All registrations, or those whose key is `key_`.
    Snapshot TakeSnapshot() TVK_REQUIRES(lock_);
    Snapshot TakeSnapshot(Py_hash_t key_) TVK_REQUIRES(lock_);
    // The registration whose card is `card_`, or regs_.end().
    Regs::iterator FindCard(const _DispatchRegCard* card_) TVK_REQUIRES(lock_);
    void Remove(Regs::iterator it_) TVK_REQUIRES(lock_);
    // Appends the registration `reg_` (its place in the order given here) with its index entries.
    void Add(Registration&& reg_) TVK_REQUIRES(lock_);
    void Index(Regs::iterator it_) TVK_REQUIRES(lock_);
    // Empties the indexes; called before the registrations themselves are let go.
    void ClearIndexes() TVK_REQUIRES(lock_);
    // The registrations that may match a header addressed to `receiver_` (a task identifier), in
    // registration order.
    RegList Candidates(long long receiver_) TVK_REQUIRES(lock_);

    // Guards the registrations with their index, and the changes of the validity and `bT_`. A
    // leaf (lock_order.hpp): no Python runs under it. A decision that runs Python (identifiers
    // compared as Python compares them, an agent's answers, a callable's equality) reads a
    // snapshot taken under it and is applied under it again when the generation shows no change
    // meanwhile; the cards a change removes are cleaned up (and their references dropped) after
    // it. GIL: a taker may hold it; the wait releases it.
    native::RecursiveLock lock_{native::LockRow::eDispatchRegistry};
    bool valid_ = true;  // written under lock_, read before it as a quick check (with the GIL)
    const bool bT_;  // a task registry, else a callback registry
    Regs regs_ TVK_GUARDED_BY(lock_);  // in registration order
    // What the last walk of _DropInvalidTargets saw (see DropInvalidTargetsOnChange), and the
    // agents' epoch the last step read the changes up to.
    struct Walked {
        std::uint64_t stateEpoch = 0, agentEpoch = 0;
        std::chrono::steady_clock::time_point at{};
        bool bAllAnnounce = false;  // every target's agent announces its changes
    } walked_ TVK_GUARDED_BY(lock_);
    std::uint64_t stepped_ TVK_GUARDED_BY(lock_) = 0;
    std::uint64_t steps_ TVK_GUARDED_BY(lock_) = 0;  // the steps that picked registrations
    // The registrations by what the changes that concern them name (other than their cards), those
    // made since the last step (by card), and how many have an agent that names nothing of its own.
    KeyIndex byKey_ TVK_GUARDED_BY(lock_);
    std::vector<const _DispatchRegCard*> fresh_ TVK_GUARDED_BY(lock_);
    std::size_t unkeyed_ TVK_GUARDED_BY(lock_) = 0;
    // The registrations made since the last step and those that the changes named by `keys_`
    // concern, each once, in no particular order.
    std::vector<Pinned> PickChanged(const std::vector<const void*>& keys_) TVK_REQUIRES(lock_);
    // Asks the targets of `snap_` whether they are still valid and drops those that are not;
    // `seen_` is recorded as the last walk when `bAll_`.
    void DropInvalidOf(Snapshot snap_, Walked seen_, bool bAll_);
    HashIndex index_ TVK_GUARDED_BY(lock_);
    // Each registration by its card: a drop or an erasure finds the one it decided on without a
    // walk of the registrations.
    CardIndex byCard_ TVK_GUARDED_BY(lock_);
    // The registrations whose filter names one receiver (not don't-care, an integer), by that
    // receiver, and the others: a message addressed to one task is matched against its receiver's
    // registrations and the others only, so a send costs the same however many tasks registered
    // their default filter. Each list is in registration order.
    ReceiverIndex byReceiver_ TVK_GUARDED_BY(lock_);
    RegList anyReceiver_ TVK_GUARDED_BY(lock_);
    // The kept nodes (see SpareNodes): list nodes of registrations, and index nodes (a receiver's
    // node keeps its emptied list with its room).
    Regs spareRegs_ TVK_GUARDED_BY(lock_);
    SpareNodes<HashIndex> spareHash_ TVK_GUARDED_BY(lock_);
    SpareNodes<CardIndex> spareCard_ TVK_GUARDED_BY(lock_);
    SpareNodes<KeyIndex> spareKey_ TVK_GUARDED_BY(lock_);
    SpareNodes<ReceiverIndex> spareReceiver_ TVK_GUARDED_BY(lock_);
    std::uint64_t nextSeq_ TVK_GUARDED_BY(lock_) = 0;
    std::uint64_t gen_ TVK_GUARDED_BY(lock_) = 0;  // moves at every change of the registrations
};

}  // namespace tarvikrte
