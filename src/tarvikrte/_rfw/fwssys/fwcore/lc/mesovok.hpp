#pragma once
// Execution history and failure record: the record of one run of the framework.
//
// _EMesovok        the execution phases, passed marks and failure flags of a run (a bit set);
// _ELcKpiID        the key-performance marks of start-up and shut-down;
// _MesovokHistory  the run's history of phases, one _EMesovok value behind its own lock; only a
//                  _MesovokDriver books phases, anyone books the two failure flags;
// _LcSetupFailure  the set-up failure of a run (a normalised code and message);
// _LcFailureIFImpl the failure object handed to the application (on the front end's ILcFailure);
// _LcFailure       the process-wide failure record: the first set-up failure of a run, or the
//                  life-cycle state's first failures, and the life-cycle result printed once per
//                  run (a new history installed is a new run).
//
// Threads and the GIL: every operation needs the GIL. The failure record's class-level state is
// guarded by one process-wide re-entrant lock, held for the whole of each class-level operation
// (its waits release the GIL); each record object and each history has a lock of its own, taken
// after the class-level one and never the other way round (_native/lock_order.hpp, row 14).
// Reports go out while these locks are held; nothing they call comes back into the record. A
// history or record that is released is invalidated under its lock, and every operation keeps the
// lock alive until it leaves.
//
// The life-cycle state reaches the failure record through _ILcFailure. The module registers it
// with the seam when it loads; tests override the seam with stand-ins.
#include <nanobind/nanobind.h>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/interface.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* MESOVOK_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.mesovok";

// =============================================================================================
// Execution phases and key-performance marks
// =============================================================================================

// Start-up phases on bits 0-7, tear-down phases on 8-10, passed marks on 16-20, failures on 28-29.
#define TVK_EMESOVOK_MEMBERS(X)                                                                     \
    X(eIdle, 0) X(ePreConfigPhase, 1 << 0) X(eConfigPhase, 1 << 1) X(eSemiBoostPhase, 1 << 2)        \
    X(eFullBoostPhase, 1 << 3) X(eCustomSetupPhase, 1 << 4) X(eRuntimePhase, 1 << 5)                 \
    X(eMxtAutoStartPhase, 1 << 6) X(eMxtPostStartPhase, 1 << 7) X(eJoinPhase, 1 << 8)                \
    X(eStopPhase, 1 << 9) X(eShutdownPhase, 1 << 10) X(eSetupPassed, 1 << 16)                        \
    X(eMxtStartPassed, 1 << 17) X(eShutdownPassed, 1 << 18) X(eStopPassed, 1 << 19)                  \
    X(eJoinPassed, 1 << 20) X(eLcSetupFailure, 1 << 28) X(eLcRuntimeFailure, 1 << 29)
TARVIK_DECLARE_ENUM(_EMesovok, int, FwIntFlag, true, TVK_EMESOVOK_MEMBERS)

#define TVK_ELCKPIID_MEMBERS(X)                                                                       \
    X(eFwStartRequest, 2411) X(eTextDBFirstFetch, 2412) X(eTextDBCreate, 2413) X(eLcConfigStart, 2414) \
    X(eLcGofezeOperationalStart, 2415) X(eLcGofezeOperationalEnd, 2416) X(eLcConfigEnd, 2417)          \
    X(eLcBoostStart, 2418) X(eLcBoostEnd, 2419) X(eLcCustomSetupStart, 2420) X(eLcCustomSetupEnd, 2421) \
    X(eMxtStartStart, 2422) X(eMxtStartEnd, 2423) X(eMxtStopped, 2424) X(eLcShutdownStart, 2425)       \
    X(eLcShutdownEnd, 2426) X(eGofezeCreate, 2427) X(eGofezeDestroy, 2428) X(eTerminalModeStart, 2429) \
    X(eTerminalModeEnd, 2430) X(eAutoStopEnabledStart, 2431) X(eAutoStopEnabledEnd, 2432)
TARVIK_DECLARE_ENUM(_ELcKpiID, int, FwEnum, true, TVK_ELCKPIID_MEMBERS)

// The tests of an execution-state value (a member or a combination of members), as plain bits.
struct TARVIK_API _Mesovok {
    using V = unsigned;
    static constexpr V Bit(_EMesovok f_) { return static_cast<V>(f_); }

    // The flag test: with `bExclusively_` the value is exactly the flag, else the flag's bit is set.
    static constexpr bool Is(V v_, _EMesovok f_, bool bExclusively_ = false) {
        return bExclusively_ ? v_ == Bit(f_) : (v_ & Bit(f_)) != 0;
    }
    // Whatever `bExclusively_` says: the value is eIdle.
    static constexpr bool IsIdle(V v_) { return v_ == 0; }
    static constexpr bool isFailureFree(V v_) {
        return !Is(v_, _EMesovok::eLcSetupFailure) && !Is(v_, _EMesovok::eLcRuntimeFailure);
    }
    static constexpr bool isTransitionalMxtStartPhase(V v_) {
        return Is(v_, _EMesovok::eMxtAutoStartPhase, true) || Is(v_, _EMesovok::eMxtPostStartPhase, true);
    }
    static constexpr bool isFailureState(V v_) {
        return Is(v_, _EMesovok::eLcSetupFailure, true) || Is(v_, _EMesovok::eLcRuntimeFailure, true);
    }
    // Whether any bit of the flag value is set in the mask.
    static constexpr bool IsSet(V mask_, V flag_) { return (mask_ & flag_) != 0; }
};

// =============================================================================================
// Execution-state history
// =============================================================================================

// The marker base of the components allowed to book phases in a history.
class TARVIK_API _MesovokDriver : public _ProtAbsSlotsObject {
public:
    explicit _MesovokDriver(nb::handle ppass_) : _ProtAbsSlotsObject(ppass_) {}
};

class TARVIK_API _MesovokHistory : public _ProtHooks {
public:
    using V = _Mesovok::V;
    // The eight start-up phase bits.
    static constexpr V __SSATSM = 0xFF;

    // A valid history whose mask is ePreConfigPhase.
    explicit _MesovokHistory(nb::handle ppass_);

    bool isValid() const { return l_.IsSet(); }
    // The mask, or nothing once released.
    std::optional<V> _mask() const;

    bool isFailureFree() const;
    bool hasReachedRuntimePhase() const;
    bool hasPassedConfigPhase() const { return _HasPassedTransitionalExecutionState(Bit(_EMesovok::eConfigPhase)); }
    bool hasPassedBoostPhase() const { return _HasPassedTransitionalExecutionState(Bit(_EMesovok::eFullBoostPhase)); }
    bool hasPassedCustomSetupPhase() const {
        return _HasPassedTransitionalExecutionState(Bit(_EMesovok::eCustomSetupPhase));
    }
    bool hasPassedSetupPhase() const;
    bool hasPassedMxtStartPhase() const;
    bool hasPassedTeardownPhase() const;
    bool hasLcSetupFailure() const;
    bool hasLcRuntimeFailure() const;

    // The flag value `eExecState_` (an _EMesovok value; anything else answers false / is ignored
    // without a report). A booking of anything but exactly one failure flag needs a driver
    // (VFE_00325 / VFE_00326 otherwise).
    bool IsLcExecutionStateSet(V eExecState_) const;
    void _AddExecutionState(V eExecState_, const _MesovokDriver* lcExecStateDriver_ = nullptr);
    void _RemoveExecutionState(V eExecState_, const _MesovokDriver* lcExecStateDriver_ = nullptr);
    // Whether a start-up phase (values 2 to 255) has been left behind (VFE_00327 otherwise).
    bool _HasPassedTransitionalExecutionState(V eExecState_) const;

    // Releases the history: invalid from then on, for good.
    void _CleanUpByOwnerRequest() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

private:
    static constexpr V Bit(_EMesovok f_) { return _Mesovok::Bit(f_); }
    // f_(mask) under the lock; `invalid_` when the history is (or becomes) released.
    template <class R, class F>
    R Locked(R invalid_, F f_) const;
    void Book(V eExecState_, bool bDriven_, bool bAdd_);

    // Guards the mask; let go of when the history is released, under itself (a caller inside keeps
    // it until it has left). A leaf (lock_order.hpp). GIL: a taker may hold it; the wait releases it.
    native::SharedLock l_;
    std::optional<V> m_ TVK_GUARDED_BY(l_);
};

// =============================================================================================
// Failure objects
// =============================================================================================

// The set-up failure of a run. Valid while it holds a code.
class TARVIK_API _LcSetupFailure {
public:
    explicit _LcSetupFailure(nb::handle errCode_, nb::handle errMsg_ = nb::none());
    ~_LcSetupFailure();
    _LcSetupFailure(const _LcSetupFailure&) = delete;
    _LcSetupFailure& operator=(const _LcSetupFailure&) = delete;

    bool isValid() const { return c_.is_valid() && !c_.is_none(); }
    nb::object errorMessage() const { return m_.is_valid() ? m_ : nb::none(); }
    nb::object errorCode() const { return c_.is_valid() ? c_ : nb::none(); }
    // The failure's text; none while not valid.
    nb::object ToString() const;
    // Normalises and stores code and message (reports FE_LCSF_999, VFE_00328, VFE_00329).
    void _Update(nb::handle errCode_, nb::handle errMsg_ = nb::none());
    void _ClearLcFailure();

    // For the host's cycle collector (a message may be a text subclass carrying references).
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(m_.ptr());
        Py_VISIT(c_.ptr());
        return 0;
    }
    void _GcClear() {
        native::GcDrop(m_);
        native::GcDrop(c_);
    }

private:
    nb::object m_, c_;
};

// The failure object of the application: a Python instance of _LcFailureIFImpl (a subclass of
// the front end's ILcFailure) whose text form is `lcf_`. The class is built on first use by the
// builder that the module registers, so that the runtime loads without the front end.
TARVIK_API nb::object _NewLcFailureIFImpl(nb::handle lcf_, nb::handle msg_, nb::handle ec_);
// The builder of the class: it builds and answers the class (raises when the front end cannot be
// imported). Called with the GIL held.
using _LcFailureIFImplBuilder = nb::object (*)();
TARVIK_API native::Seam<_LcFailureIFImplBuilder>& _LcFailureIFImplBuilderSeam();

// =============================================================================================
// Failure record
// =============================================================================================

// The message of a set-up failure that the runtime books: none (the booking's default text), a
// text of the text database, or a text (nothing, where a text could not be made, is none).
class TARVIK_API _LcFailureMsg {
public:
    _LcFailureMsg() = default;
    _LcFailureMsg(_EGilado id_) : v_(id_) {}
    _LcFailureMsg(std::string text_) : v_(std::move(text_)) {}
    _LcFailureMsg(const std::optional<std::string>& text_) {
        if (text_) v_ = *text_;
    }
    // The booking's text as the host sees it: the database's text of an identifier, the default
    // text for none.
    nb::object HostText() const;

private:
    std::variant<std::monostate, _EGilado, std::string> v_;
};

// What a record object is made from, as its face read the argument: a set-up failure record, a
// number of first-failure records (clamped to 64 bits), or neither; with the argument's class name
// and its text form for the texts of a refusal (the text only where neither was given).
struct TARVIK_API _LcFailureSource {
    std::shared_ptr<_LcSetupFailure> sf;
    std::optional<long long> count;
    std::string typeName;
    std::string text;
};

// A record object of the failure record (the class-level operations below are the record).
class TARVIK_API _LcFailure {
public:
    _LcFailure();
    ~_LcFailure();
    _LcFailure(const _LcFailure&) = delete;
    _LcFailure& operator=(const _LcFailure&) = delete;

    // Construction of a record object: from a _LcSetupFailure (a set-up failure record) or from
    // a number of first-failure records above 0 (a runtime failure record), anything else being
    // refused; installs `self_` when accepted.
    static void _Construct(const std::shared_ptr<_LcFailure>& self_, const _LcFailureSource& lcFailure_,
                           bool bIgnoreHist_);

    bool isValid() const { return l_.IsSet(); }
    bool _isLcSetupFailure() const;
    // The count of a runtime failure record (0 in a set-up failure record; nothing once cleared).
    std::optional<long long> _nrf() const;
    nb::object ToString() const;

    // --- class-level operations -----------------------------------------------------------
    static bool IsLcErrorFree();
    static bool IsLcNotErrorFree();
    static bool IsConfigPhasePassed();
    static bool IsSetupPhasePassed();
    static nb::object AsStr();
    static void CheckSetLcSetupFailure(nb::handle errCode_, nb::handle errMsg_ = nb::none(), bool bForce_ = false);
    // The same booking of a code of the catalogue and a message of the runtime.
    static void CheckSetLcSetupFailure(_EFwErrorCode errCode_, const _LcFailureMsg& errMsg_ = {}, bool bForce_ = false);
    static nb::object _GetLcFailure();
    static void _PrintLcResult(bool bForcePrint_ = false);
    static void _ClearInstance();
    static nb::object _GetCurrentLcFRC();
    // The current life-cycle state text (nothing while none is stored).
    static std::optional<std::string> _GetCurrentTekuse();
    static void _SetCurrentTekuse(std::optional<std::string> curTekuse_, nb::handle lcFRC_, long long numFRC_ = 0);
    static std::shared_ptr<_MesovokHistory> _GetMesovokHistory();
    static void _SetMesovokHistory(const std::shared_ptr<_MesovokHistory>& eExecStateHistory_);
    static void _DepInjection(_EDepInjCmd dinjCmd_, bool bSM_);
    static std::shared_ptr<_LcFailure> __GetInstance();
    // The switches of the result print.
    static bool _bFWLLSM();
    static bool _bLcResultPrinted();

    // Drops the Python objects the record holds (interpreter exit); the switches stay.
    static void _ReleaseAtExit();

private:
    friend struct LcFailureOps;
    void _ClearLcFailure();

    // Guards the record's fields; made when the construction is accepted, let go of when the record
    // is cleared, under itself (a caller inside keeps it until it has left). Taken after the class
    // lock of the failure record (lock_order.hpp, row 14). GIL: a taker may hold it; the wait releases it.
    native::SharedLock l_;
    std::shared_ptr<_LcSetupFailure> sf_ TVK_GUARDED_BY(l_);
    std::optional<long long> nrf_ TVK_GUARDED_BY(l_){0};
};

// How the life-cycle state reports its changes to the failure record.
class TARVIK_API _ILcFailure : public native::Interface {
public:
    // Stores the life-cycle state text, a view of its first first-failure record (None when the
    // state holds no record) and the number of records as the process's current life-cycle
    // state. Called with the GIL held and the state's lock held; the answer is not used.
    virtual void _SetCurrentTekuse(const std::string& curTekuse_, nb::handle lcFRC_, long long numFRC_) = 0;
};

// The registered failure record (empty while none is). A stand-in of a test holds its Python
// object: the seam is asked with the GIL held.
TARVIK_API native::Seam<std::shared_ptr<_ILcFailure>>& _LcFailureSeam();
// The process's failure record (_LcFailure) as the life-cycle state reaches it.
TARVIK_API std::shared_ptr<_ILcFailure> _LcFailureRecord();

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EMesovok)
TARVIK_ENUM_CASTER(tarvikrte::_ELcKpiID)
