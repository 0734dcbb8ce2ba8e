#pragma once
// The framework service base (_AbsFwService): a runnable that is one of the process-wide framework
// services, known by its service identifier (_EFwsID), registered in the class-level service table
// while it exists, and carrying the per-service state counter of the shut-down countdown.
//
// The service table (_CFwsTable) records which services are defined for the run (one entry per
// defined identifier, in definition order) and which service object stands for each. It is
// defined whole and withdrawn whole: a definition builds the mapping and publishes it with one
// store, a clean-up withdraws it with one store before it touches an entry; every query reads the
// table once and works on the mapping it read. A registration is one store into one entry.
//
// The state counter (_HCDRS): -1 idle, 0 started, n stepped n times, -2 expired, below -2 expired
// and stepped further. Every read and change holds the owning service's data mutex.
//
// The IPC subsystem deputy reaches the table through the class-level hook below, which the service
// base registers when its module loads (until then no table exists for it).
//
// Threads and the GIL: the table and the services are Python objects: every operation needs the
// GIL, and none releases it while it works on the table. A counter's change waits for its mutex
// with the GIL released.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* NOLUTEB_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.fws.noluteb";


// The class-level injection hook of the service table, as the IPC subsystem deputy drives it at the
// scope steps: on de-inject cleans the table up; otherwise, with `fwSID_` (an _EFwsID member)
// given, answers the service of that identifier (or None); otherwise, with `lstFwcIDs_` (a list of
// _EFwsID members) given, defines the table with exactly those services. Answers None where
// nothing is fetched. Needs the GIL and may raise (nb::python_error).
class TARVIK_API _IAbsFwServiceClsHook : public native::Interface {
public:
    virtual nb::object _ClsDepInjection(_EDepInjCmd dinjCmd_, nb::handle fwSID_, nb::handle lstFwcIDs_) = 0;
};

// Its value may hold Python objects: asked and dropped with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_IAbsFwServiceClsHook>>& _AbsFwServiceClsHookSeam();

class _AbsFwService;

// One entry of the service table: the Python object it holds (the table sets only services).
class TARVIK_API _CFwsEntry {
public:
    explicit _CFwsEntry(std::optional<_EFwsID> fwSID_) : sid_(fwSID_) {}
    ~_CFwsEntry();
    std::optional<_EFwsID> _sid() const { return sid_; }
    nb::object fwsInst() const { return native::OrNone(i_); }
    bool hasInst() const { return !native::IsNone(i_); }
    void SetInst(nb::handle inst_) { i_ = native::OrNone(inst_); }
    void CleanUp() {
        nb::object drop = std::move(i_);
        sid_.reset();
    }

private:
    std::optional<_EFwsID> sid_;  // `__sid`
    nb::object i_;                // `__i`
};

// The service table: class-level state, all operations static.
class TARVIK_API _CFwsTable {
public:
    using Row = std::pair<int, std::shared_ptr<_CFwsEntry>>;
    using Mapping = std::vector<Row>;
    // An identifier as a caller hands it: nothing for a value that is no _EFwsID member (refused,
    // as the requests below say).
    using FwsID = std::optional<_EFwsID>;

    static bool _IsDefinedFws(FwsID fwSID_, bool bWarn_ = false);
    static bool _IsActiveFws(FwsID fwSID_);
    static long long _GetSize(bool bActiveOnly_ = true);
    // The service of every entry, in the table's order (nullptr: none).
    static std::vector<std::shared_ptr<_AbsFwService>> _HMDivCC();
    // `fwc_` not given: the entry's service is withdrawn; given as something else than a service:
    // refused.
    using ServiceArg = _GivenArg<std::shared_ptr<_AbsFwService>>;
    static void _SetFwsInst(FwsID fwSID_, const ServiceArg& fwc_);
    static std::shared_ptr<_AbsFwService> _GetFwsInstance(FwsID fwSID_);
    // The identifiers to define in the order given (nothing: all of them). An entry that is no
    // identifier (nothing) ends the list with a refusal, those before it defined.
    static void _InitTable(const std::optional<std::vector<FwsID>>& lstFwcIDs_ = std::nullopt);
    static void _CleanUpTable();
    // `bWarnOnly_`: nothing, true or false.
    static bool __IsValidRequest(FwsID fwSID_, std::optional<bool> bWarnOnly_ = std::nullopt);
    // The mapping as published (nullptr while not defined), and its entry for an identifier.
    static std::shared_ptr<const Mapping> _Table();
    static std::shared_ptr<_CFwsEntry> _EntryOf(const Mapping& tbl_, _EFwsID fwSID_);
};

// The per-service state counter.
class TARVIK_API _HCDRS {
public:
    explicit _HCDRS(std::shared_ptr<_Mutex> mm_);
    ~_HCDRS();
    bool hpDrsAA();
    bool hpDrsAB();
    bool hpDrsAC();
    void _HMDrsBA();
    void _HMDrsBB(bool bExpired_);
    // The queries and the step above by what they mean, for the services that count down.
    bool CountdownBegun() { return hpDrsAA(); }
    bool CountdownExpired() { return hpDrsAB(); }
    void StepCountdown() { _HMDrsBA(); }
    void _CleanUp();
    bool __isInvalid() const { return !md_; }
    // The counter as it stands (-2 once cleaned up).
    long long _value() const;

private:
    // Stores `c_` and what hpDrsAA answers from it.
    void SetCount(long long value_) TVK_REQUIRES(md_);

    // `__md`: guards the counter `__c` (its changes and reads). A leaf: nothing is taken under it.
    // GIL: a taker may hold it; the wait releases it.
    _MutexPtr md_;
    long long c_ TVK_GUARDED_BY(md_) = -1;  // `__c`
    // Whether the countdown has begun (`__c` not -1 while valid), written with every change of
    // `__c` under `__md` and read without it: every send of every task asks it.
    std::atomic<bool> begun_{false};
};

class _Timeout;

class TARVIK_API _AbsFwService : public _AbsRunnable {
public:
    _AbsFwService();
    ~_AbsFwService() override;

    // The construction, once the Python object exists (refusals report their code and leave a
    // cleaned-up object).
    // `args_`: the runnable's set-up arguments (a service takes no user-task connection).
    void _ConstructFws(const _RblSetUpArgs& args_);

    // The timing a service's task runs with, in milliseconds (the maximum processing time is left
    // unset when absent), and the seconds after which its run log alerts (absent: no alert).
    struct _Timing {
        long long runPhaseFreqMS_ = 0;
        std::optional<long long> runPhaseMPTMS_;
        long long ceaseFreqMS_ = 0;
        std::optional<long long> runLogAlertSec_;
    };
    // _ConstructFws for a service of `rblType_` with the execution card and the run-log alert made
    // from `timing_`. Answers whether the service base took the service; when it did not, the
    // object is cleaned up (the service's own part with it) and stays invalid.
    bool _ConstructFwsTimed(_ERblType rblType_, const _Timing& timing_);
    // The nanoseconds of a time-out just made, which is cleaned up at once; `fallback_` when none
    // could be made.
    static std::int64_t _SpanNS(std::shared_ptr<_Timeout> to_, std::int64_t fallback_);

    std::optional<_EFwsID> _fwSID() const { return sid_; }
    std::shared_ptr<_HCDRS> _fwSSM() const { return ssm_; }

    using FwsID = _CFwsTable::FwsID;
    static bool IsDefinedFws(FwsID fwSID_, bool bWarn_ = false) { return _CFwsTable::_IsDefinedFws(fwSID_, bWarn_); }
    static bool IsActiveFws(FwsID fwSID_) { return _CFwsTable::_IsActiveFws(fwSID_); }
    static long long GetDefinedFwsNum() { return _CFwsTable::_GetSize(false); }
    static std::shared_ptr<_AbsFwService> _GetFwsInstance(FwsID fwSID_) { return _CFwsTable::_GetFwsInstance(fwSID_); }
    static MCApiNames _GetMCApiMNL();
    static void _HMDrsBB(bool bExpired_);
    // Every defined service's countdown begun (from idle), or marked expired.
    static void BeginCountdowns() { _HMDrsBB(false); }
    static void ExpireCountdowns() { _HMDrsBB(true); }
    // `fwSID_` none: no identifier given (a value that is no identifier is refused as a request's);
    // `lstFwcIDs_` none: no list given.
    static nb::object _ClsDepInjection(std::optional<_EDepInjCmd> dinjCmd_, std::optional<FwsID> fwSID_ = std::nullopt,
                                       const std::optional<std::vector<FwsID>>& lstFwcIDs_ = std::nullopt);

    // The runnable's text form followed by `annex_` (nothing added for an empty one).
    std::string _ToStringFws(bool bVerbose_, std::string_view annex_ = {});
    // An annex as a text: none (a text the database cannot serve) adds nothing.
    static std::string AnnexText(nb::handle annex_) { return native::IsNone(annex_) ? std::string() : nb::cast<std::string>(nb::str(annex_)); }
    void _CleanUp() override;

private:
    bool Refuse(_EFwErrorCode code_);

    std::optional<_EFwsID> sid_;     // `__sid`
    std::shared_ptr<_HCDRS> ssm_;    // `__ssm`
};

}  // namespace tarvikrte
