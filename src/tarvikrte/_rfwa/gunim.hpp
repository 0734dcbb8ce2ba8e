#pragma once
// Runtime configuration: the one object of the process that an application changes before it
// starts the framework. It holds the runtime policies (auto-stop, forced auto-stop, terminal mode,
// the disabled public subsystems, exception tracking of child processes, the three log-record
// sinks) and the settings of the file and TCP sinks. A configuration request is accepted or
// refused as a whole; a refusal is logged as a user error with its code, changes nothing and
// leaves the configuration invalid until a request is accepted. The framework start freezes it.
//
// Policies: the front end names them with its enumeration ERtePolicyID. Each is one bit of the
// policy mask, 1 << the front-end member's value, read from the front end when this module loads
// (the runtime needs nine members with distinct values from 0 to 30); bit 31 marks auto-stop in
// force by default. In Python the mask is an _EFwRtePolicyID value.
//
// Threads and the GIL: the queries and requests take the configuration's re-entrant lock, whose
// waits release the GIL. Requests and anything that answers Python objects need the GIL; the
// policy queries of a C++ caller do not touch Python. The lock is a leaf: nothing is logged while
// it is held (a request reports its refusal or warning once it has let go of the lock), and the
// validity query reads a published flag without it, so the log reader may ask it while it holds
// its own lock.
#include <nanobind/nanobind.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"

namespace tarvikrte {

// The front end's policies as the runtime knows them, in table order, each with the name of its
// bit in _EFwRtePolicyID. The enumerators are positions; the front end's member values give the
// bits.
#define TVK_RTE_POLICIES(X)                                                      \
    X(eEnableAutoStop, bfEnableAutoStop)                                        \
    X(eEnableForcedAutoStop, bfEnableForcedAutoStop)                            \
    X(eEnableTerminalMode, bfEnableTerminalMode)                                \
    X(eDisableSubSystemMessaging, bfDisableSubSysXMsg)                          \
    X(eDisableSubSystemMultiProcessing, bfDisableSubSysXMP)                     \
    X(eDisableExceptionTrackingOfChildProcesses, bfDisableSubSysXMPXcpTracking) \
    X(eDisableLogRDConsoleSink, bfDisableLogRDConsoleSink)                      \
    X(eEnableLogRDFileSink, bfEnableLogRDFileSink)                              \
    X(eEnableLogRDTcpSink, bfEnableLogRDTcpSink)

#define TVK_RTE_POLICY_ITEM_(fe, fw) fe,
enum class ERtePolicyID : int { TVK_RTE_POLICIES(TVK_RTE_POLICY_ITEM_) };
#undef TVK_RTE_POLICY_ITEM_
inline constexpr int kRtePolicyCount = 9;

// The policy bits.
struct TARVIK_API _EFwRtePolicyID {
    using Mask = std::uint32_t;
    // Set only by the runtime configuration itself, at its construction.
    static constexpr Mask bfEnableAutoStopByDefault = 0x80000000u;

    // The bit of a policy (1 << the front end's member value).
    static Mask Bit(ERtePolicyID p_);
    // The policy a front-end ERtePolicyID member stands for; nothing for anything else, including
    // a member of the front end that the runtime does not know.
    static std::optional<ERtePolicyID> PolicyOf(nb::handle feMember_);
    // True for a member of the front end's ERtePolicyID.
    static bool IsFrontEndMember(nb::handle obj_);
    // The _EFwRtePolicyID value 1 << the member's value for a member of the front end's
    // ERtePolicyID, else none. Never logs, never raises for ordinary values.
    static nb::object _FromFwRtePolicyID(nb::handle policyID_);
    // Mask <-> Python value of _EFwRtePolicyID (a member or a combination).
    static nb::object ToPython(Mask mask_);
    // The value of an _EFwRtePolicyID member or combination; nothing for anything else.
    static std::optional<Mask> FromPython(nb::handle obj_);

    // Reads the front end's policy values and builds the Python class on `base_` (module load);
    // raises the host's ImportError when the front end does not offer the nine policies with
    // distinct values from 0 to 30.
    static nb::object _Load(nb::handle module_, nb::handle base_);
};

// The configuration interface, through which the public view of the configuration reads it.
// Its neutral answers are false (the interface's Python class answers none).
class TARVIK_API _IGunim : public native::Interface {
public:
    virtual bool _isValid() { return false; }
    virtual bool _isAutoStopEnabled() { return false; }
    virtual bool _isForcedAutoStopEnabled() { return false; }
    virtual bool _isTerminalModeEnabled() { return false; }
    virtual bool _isSubSystemMessagingDisabled() { return false; }
    virtual bool _isSubSystemMultiProcessingDisabled() { return false; }
    virtual bool _isExceptionTrackingOfChildProcessesDisabled() { return false; }
    virtual bool _isLogRDConsoleSinkDisabled() { return false; }
    virtual bool _isLogRDFileSinkEnabled() { return false; }
    virtual bool _isLogRDTcpSinkEnabled() { return false; }
};

// The settings of one log-record sink: a file sink (path, open mode, the host logger that carries
// its file handler) or a TCP sink (listener address and port as requested, line terminator text).
// Never changed after construction, so any thread may read it.
class TARVIK_API _RDSinkConfig {
public:
    // Stores every argument as given (null handles as none).
    _RDSinkConfig(nb::handle bFileSink_, nb::handle filePath_ = nb::handle(), nb::handle fileMode_ = nb::handle(),
                  nb::handle pyLogger_ = nb::handle(), nb::handle ip_ = nb::handle(), nb::handle port_ = nb::handle(),
                  nb::handle lineEnding_ = nb::handle());
    ~_RDSinkConfig();
    _RDSinkConfig(const _RDSinkConfig&) = delete;
    _RDSinkConfig& operator=(const _RDSinkConfig&) = delete;

    // The file-sink flag as stored, and its truth value.
    nb::object bFileSink() const { return bF_; }
    bool isFileSinkConfig() const;
    bool isTcpSinkConfig() const { return !isFileSinkConfig(); }
    nb::object filePath() const { return fp_; }
    nb::object fileMode() const { return fm_; }
    nb::object pyLogger() const { return pl_; }
    nb::object ip() const { return ip_; }
    nb::object port() const { return pt_; }
    nb::object lineEnding() const { return le_; }

    // Garbage collection of the Python objects held.
    int Traverse(visitproc visit_, void* arg_) const;
    void Clear();

private:
    nb::object bF_, fp_, fm_, pl_, ip_, pt_, le_;
};
using _RDSinkConfigPtr = std::shared_ptr<_RDSinkConfig>;

// The arguments of a configuration request, as the caller passed them (null handles as the
// defaults: no path, "utf-8", no append, no address, no port, the front end's NOLE).
struct TARVIK_API _RteRequest {
    nb::handle fwrtePolicy_;
    nb::handle fwrdFileSinkPath_;
    nb::handle fwrdFileSinkEncoding_;
    nb::handle fwrdFileSinkAppend_;
    nb::handle fwrdTcpSinkIpAddr_;
    nb::handle fwrdTcpSinkPort_;
    nb::handle fwrdTcpSinkLineEnding_;
};

class TARVIK_API _Gunim : public _AOHooks<_AbsSlotsObject>, public _IGunim {
public:
    using Mask = _EFwRtePolicyID::Mask;

    // Use _GetInstance. A configuration constructed while a singleton exists is not registered.
    _Gunim();
    ~_Gunim() override;

    // The singleton, created on first use (concurrent first calls answer the same object); with
    // `bFreeze_` the frozen flag is set unless the configuration already counts as frozen.
    static std::shared_ptr<_Gunim> _GetInstance(bool bFreeze_ = false);
    // Whether the singleton (created on first use, as _GetInstance creates it) has the policy
    // `p_`: read under its seam's lock, without a shared hold of it, or, while the mask read so
    // last still stands, from that reading without a lock (gunim.cpp). The subsystem switches ask
    // this on every task's creation and start and on every send.
    static bool IsInstancePolicySet(ERtePolicyID p_);
    // The singleton's seam: asked, it answers the configuration or null, creating nothing. Its
    // registration changes only here: made on first use, by _RegisterSingleton, and withdrawn at
    // the singleton's clean-up (each counted for IsInstancePolicySet's lock-free answer).
    static native::Seam<std::shared_ptr<_Gunim>>& _SgltnSeam();
    // A configuration constructed from Python registers itself here while no singleton exists
    // (RegisterFirst); answers whether it did.
    static bool _RegisterSingleton(std::shared_ptr<_Gunim> cfg_);

    // A configuration request (see the file comment); answers the singleton, also after a
    // refusal. Host exceptions met while the request is checked are refusals; only requests to
    // interrupt or end the process pass.
    static std::shared_ptr<_Gunim> _ConfigureRtePolicy(const _RteRequest& req_);
    // The sink request of one sink policy on its own: checked, and its settings stored when
    // accepted; the mask stays as it is (the policy request that calls it sets the sink's bit). A
    // refusal recorded earlier and not cleared by an accepted policy request ends it: that message
    // is logged again, without a code, and no sink is configured.
    static std::shared_ptr<_Gunim> _ConfigureRDSink(const _RteRequest& req_);

    // _IGunim
    bool _isValid() override;
    bool _isAutoStopEnabled() override;
    bool _isForcedAutoStopEnabled() override;
    bool _isTerminalModeEnabled() override;
    bool _isSubSystemMessagingDisabled() override;
    bool _isSubSystemMultiProcessingDisabled() override;
    bool _isExceptionTrackingOfChildProcessesDisabled() override;
    bool _isLogRDConsoleSinkDisabled() override;
    bool _isLogRDFileSinkEnabled() override;
    bool _isLogRDTcpSinkEnabled() override;

    bool _isFrozen();
    bool _isRteCfgFrozen() { return _isFrozen(); }
    bool _isAutoStopEnabledByDefault();
    bool _isLogRDActiveServiceRequired() { return _isLogRDFileSinkEnabled() || _isLogRDTcpSinkEnabled(); }
    _RDSinkConfigPtr _rdTcpSinkConfig();
    _RDSinkConfigPtr _rdFileSinkConfig();

    // The policy mask (nothing after clean-up) and the recorded refusal (none when none).
    std::optional<Mask> _mask();
    nb::object _refusal();

    // The class-private queries __IsValid (not cleaned up) and __IsRtePolicySet (a policy, an
    // _EFwRtePolicyID value or a front-end member, is in force).
    bool IsValidObject();
    bool IsRtePolicySet(ERtePolicyID p_);
    bool IsRtePolicySet(nb::handle rtePolicyID_);

    // The protocol's hooks.
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    nb::object _ToStringText();

    // The collector's visit and clear: under the GIL, of an object only looked at or no longer
    // reachable, and the collector must not wait for a lock.
    int Traverse(visitproc visit_, void* arg_) const TVK_NO_THREAD_SAFETY_ANALYSIS;
    void Clear() TVK_NO_THREAD_SAFETY_ANALYSIS;

private:
    struct Pending;
    // The text forms of a request's values that a refusal may show, made before the lock is taken:
    // a value's text form may run the caller's code, which may log. Looked up by the value.
    struct Texts {
        std::vector<std::pair<nb::handle, nb::object>> forms;
        void Add(nb::handle v_);
        nb::object Of(nb::handle v_) const;
    };
    static Texts TextsOf(const _RteRequest& req_);
    // A report of a request, logged once the lock is released: a warning, or an error with its
    // code (none for a refusal reported again).
    struct Report {
        std::optional<_EFwErrorCode> code;
        nb::object msg;
        bool warning = false;
    };
    bool IsFrozenLocked() TVK_REQUIRES(l_);
    // Publishes the validity and the mask after a change of the mask or of the recorded refusal.
    void Publish() TVK_REQUIRES(l_);
    // The request steps under the lock.
    void ConfigureLocked(const _RteRequest& req_, const Texts& texts_) TVK_REQUIRES(l_);
    void ConfigureSinkLocked(const _RteRequest& req_, const Texts& texts_) TVK_REQUIRES(l_);
    // Records a refusal and queues its report.
    void Refuse(_EFwErrorCode code_, nb::handle msg_) TVK_REQUIRES(l_);
    // Takes the queued reports (lock held) / logs them (lock released).
    std::vector<Report> TakeReports() TVK_REQUIRES(l_);
    static void Emit(std::vector<Report>& reports_);
    // Checks one sink entry into `pend_`; false on refusal, a refusal recorded earlier included.
    bool CheckRDSink(const _RteRequest& req_, nb::handle policy_, const Texts& texts_, Pending& pend_) TVK_REQUIRES(l_);
    bool CheckFileSink(const _RteRequest& req_, Pending& pend_) TVK_REQUIRES(l_);
    bool CheckTcpSink(const _RteRequest& req_, const Texts& texts_, Pending& pend_) TVK_REQUIRES(l_);
    // Opens what the accepted request configured and stores it; false on refusal.
    bool CommitSinks(Pending& pend_) TVK_REQUIRES(l_);

    // The configuration's lock: guards every field below. A leaf: nothing is logged under it (a
    // request reports after it lets go), and the validity flag is published for readers that hold
    // their own locks (lock_order.hpp). Let go of at the clean-up, under itself, and kept by every
    // operation that took it until it has left. GIL: a taker may hold it; the wait releases it.
    native::SharedLock l_;
    nb::object m_ TVK_GUARDED_BY(l_) = nb::none();  // the recorded refusal message, or none
    std::optional<bool> bF_ TVK_GUARDED_BY(l_);
    std::optional<Mask> bm_ TVK_GUARDED_BY(l_);
    _RDSinkConfigPtr fc_ TVK_GUARDED_BY(l_), tc_ TVK_GUARDED_BY(l_);
    nb::object fh_ TVK_GUARDED_BY(l_) = nb::none();  // the file sink's handler, attached to the sink's host logger
    std::vector<Report> reports_ TVK_GUARDED_BY(l_);
    std::atomic<bool> valid_{true};  // published: not cleaned up and no refusal recorded
    // The mask published by every change of it (Publish, under l_), read without the lock by the
    // policy queries that every task start and send asks: a query reads the mask in force when it
    // reads, as one that waited for the lock would read it once the change had left. No mask (after
    // clean-up) is published as no bit: every query answers false, as it does without a mask.
    std::atomic<Mask> pm_{_EFwRtePolicyID::bfEnableAutoStopByDefault};
};
using _GunimPtr = std::shared_ptr<_Gunim>;

// The host file handler class of the file sink (logging.FileHandler subclass), built when it is
// first asked for (here or as the module's attribute), which imports the host's logging; a null
// handle while the module is not loaded. The module face registers the builder as it loads.
TARVIK_API nb::handle _RDFileHandlerClass();
TARVIK_API void _SetRDFileHandlerBuilder(void (*build_)());

}  // namespace tarvikrte
