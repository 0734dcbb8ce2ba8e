#pragma once
// The dispatch filter _DispatchFilter: what a receiver wants to receive (type, channel, cluster,
// label, sender, receiver, and whether it is the receiver's default filter). A filter is validated
// once, when it is built; a refused filter is cleaned up and reported, and never changes afterwards.
//
// Construction errors are members of _EDFCtorErrID (the host's integer enumeration). Every valid
// filter names its type (intra-process) and channel (inter-task, intra-task or custom); broadcast
// (negative) filters are refused while the shared state's feature set keeps them off.
//
// Threads and the GIL: every operation needs the GIL; a filter may be read from any thread.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/fatana.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* MEBER_MODULE = "tarvikrte._rfw.fwssys.fwmsg.disp.meber";

#define TVK_DFCTOR_ERR_MEMBERS(X)                                                                    \
    X(eNone, 0) X(eBadMsgType, 1) X(eBadMsgChannel, 2) X(eInvalidParams, 3) X(eBadInternalMsgFilter, 4) \
    X(eBadDefaultDispatchFilter, 5) X(eCodingMismatchBroadcastDispatchFilter, 6)
TARVIK_DECLARE_ENUM(_EDFCtorErrID, int, IntEnum, true, TVK_DFCTOR_ERR_MEMBERS)

class TARVIK_API _DispatchFilter : public _AOHooks<_AbsSlotsObject> {
public:
    _DispatchFilter();
    ~_DispatchFilter() override;

    // The identifiers checked in two stages, then stored; a refusal cleans the filter up and is
    // reported (nothing happens while messaging is disabled: the filter stays invalid without
    // clean-up). A fatal report raises the log manager's log exception after the
    // filter was cleaned up.
    // The default flag is kept as it was passed (its truth makes the filter a default one).
    void _Construct(const _MsgID& typeID_, const _MsgID& channelID_, const _MsgID& clusterID_, const _MsgID& labelID_,
                    const _MsgID& senderID_, const _MsgID& receiverID_, nb::handle bDefaultFilter_);
    // A new filter, valid or not.
    static _PyOwned<_DispatchFilter> Create(const _MsgID& typeID_, const _MsgID& channelID_, const _MsgID& clusterID_,
                             const _MsgID& labelID_, const _MsgID& senderID_, const _MsgID& receiverID_,
                             bool bDefaultFilter_ = false);
    // The factories: a valid filter, or empty (none). None arguments take the defaults
    // (intra-process, inter-task, don't-care cluster, label, sender and receiver).
    static _PyOwned<_DispatchFilter> CreateDispatchFilter(
        const _MsgID& typeID_ = _MsgID(), const _MsgID& channelID_ = _MsgID(), const _MsgID& clusterID_ = _MsgID(),
        const _MsgID& labelID_ = _MsgID(), const _MsgID& senderID_ = _MsgID(), const _MsgID& receiverID_ = _MsgID());
    static _PyOwned<_DispatchFilter> _CreateDefaultDispatchFilter(const _MsgID& typeID_ = _MsgID(), const _MsgID& channelID_ = _MsgID(),
                                                   const _MsgID& clusterID_ = _MsgID(), const _MsgID& labelID_ = _MsgID(),
                                                   const _MsgID& senderID_ = _MsgID(),
                                                   const _MsgID& receiverID_ = _MsgID());
    // The default filter of the task `taskID_` as the runtime makes it for the task's run (see
    // meber.cpp: made without the checks, which cannot refuse it). Only for a caller that found
    // messaging enabled: the switch is not asked here.
    static _PyOwned<_DispatchFilter> _NewTaskDefault(long long taskID_);
    static _DispatchFilter* FromPython(nb::handle obj_);

    // ---- predicates (false for an invalid filter) -------------------------------------------------
    bool isValid() const { return !t_.isNone(); }
    bool isDefaultDispatchFilter() const { return isValid() && bDefault_; }
    bool isDontCareType() const { return isValid() && dc_.type; }
    bool isDontCareChanel() const { return isValid() && dc_.channel; }
    bool isDontCareCluster() const { return isValid() && dc_.cluster; }
    bool isDontCareLabel() const { return isValid() && dc_.label; }
    bool isDontCareSender() const { return isValid() && dc_.sender; }
    bool isDontCareReceiver() const { return isValid() && dc_.receiver; }
    bool isInternalMessageFilter() const;
    bool isExternalMessageFilter() const;
    bool isCustomMessageFilter() const;
    bool isBroadcastFilter() const;
    bool isGlobalBroadcastFilter() const;
    bool isFwBroadcastFilter() const;
    bool isXTaskBroadcastFilter() const;

    // ---- identifiers (None for an invalid filter) -------------------------------------------------
    const _MsgID& typeID() const { return t_; }
    const _MsgID& channelID() const { return ch_; }
    const _MsgID& clusterID() const { return c_; }
    const _MsgID& labelID() const { return l_; }
    const _MsgID& senderID() const { return s_; }
    const _MsgID& receiverID() const { return r_; }
    // The default flag as it was passed (None when invalid).
    const nb::object& _defaultFlag() const { return bD_; }

    bool Equals(const _DispatchFilter& other_) const;
    // Nothing for an invalid filter.
    std::optional<Py_hash_t> Hash() const;
    // A validated copy that is never a default filter, or None.
    _PyOwned<_DispatchFilter> Clone() const;
    nb::object _ToStringText(bool bValuesOnly_ = false) const;

    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    // The don't-care facts of the fields, taken once at construction (the fields never change).
    struct DontCare {
        bool type = false, channel = false, cluster = false, label = false, sender = false, receiver = false;
    };
    void Store(const _MsgID& t_, const _MsgID& c_, const _MsgID& l_, const _MsgID& s_, const _MsgID& ch_,
               const _MsgID& r_, nb::handle bD_);

    _MsgID c_, l_, r_, s_, t_, ch_;
    nb::object bD_ = nb::none();
    bool bDefault_ = false;
    DontCare dc_;
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EDFCtorErrID)
