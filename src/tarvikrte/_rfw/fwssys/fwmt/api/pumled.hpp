#pragma once
// Task configuration of the task API: the store of a configuration's settings (_XTaskCfgBase, with
// its flag enumeration _ETaskPrfFlag) and the public configuration over one store (_Pumled).
//
// A configuration says how a user task runs before the task exists: its phases (set-up, run,
// tear-down), a cyclic or single-cycle run phase with its period and the maximum processing time of
// one cycle, an external queue and whether it is read blocking, whether the task is synchronous,
// privileged or the main task, and its alias name. It is frozen once a task uses it.
//
// A refused value never raises: the setter logs one task-API user error with its code and clears the
// whole store, which from then on answers false, none or -1 and refuses every change silently. The
// only exception is a floating-point timing value that is not finite: its conversion raises the
// host's ValueError or OverflowError and the store stays as it was. Every change asks the
// freeze-state check first; a frozen store refuses with UE_00185.
//
// Timing values are the host's integers of any size (milliseconds); a boolean counts as an integer
// and a floating-point number as seconds, truncated toward zero after the product with 1000.
//
// Threads and the GIL: a configuration is built by the thread that creates its task and only read
// afterwards; nothing here takes a lock. Every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* PUMLED_MODULE = "tarvikrte._rfw.fwssys.fwmt.api.pumled";

// The flags of a store's mask (nested in _XTaskCfgBase in Python).
#define TVK_TASK_PRF_FLAG_MEMBERS(X)                                                                      \
    X(bfNone, 0) X(bfFrozen, 1) X(bfDFreq, 2) X(bfMainXT, 4) X(bfSyncTask, 8) X(bfRunPhase, 16)           \
    X(bfIntqueue, 32) X(bfExtQueue, 64) X(bfSetupPhase, 128) X(bfPrivileged, 256) X(bfTeardownPhase, 512) \
    X(bfBlockingExtQueue, 1024)
TARVIK_DECLARE_ENUM(_ETaskPrfFlag, unsigned, FwIntFlag, true, TVK_TASK_PRF_FLAG_MEMBERS)

// The settings of a configuration that a copy takes over, read from its source before anything is
// written.
struct TARVIK_API _TaskCfgSettings {
    bool bSync = false, bPrivileged = false, bRun = false, bSetup = false, bTeardown = false;
    bool bExtQueue = false, bBlocking = false, bFrozen = false, bMainXT = false;
    nb::object alias, freq, mpt;  // as the source answers them
    // Read from a valid store, whose values passed their setters' tests when they were stored and
    // cannot have changed since (they are immutable host objects): a copy stores them without
    // testing them again. The alias counts only when the store holds the very text its setter
    // tested (a text's own conversion may answer another one).
    bool bAliasChecked = false, bTimingChecked = false;
};

class _XTaskCfgBase;
class _Pumled;
using _XTaskCfgBasePtr = std::shared_ptr<_XTaskCfgBase>;

class TARVIK_API _XTaskCfgBase {
public:
    using Mask = unsigned;
    static constexpr long long DEFAULT_CYCLIC_MPTS_MS = 50;
    static constexpr long long DEFAULT_CYCLIC_RPTS_MS = 100;

    // Valid and unfrozen: a cyclic run phase of 100 ms with 50 ms maximum processing time, every
    // other setting off, no alias.
    _XTaskCfgBase();
    ~_XTaskCfgBase();
    _XTaskCfgBase(const _XTaskCfgBase&) = delete;
    _XTaskCfgBase& operator=(const _XTaskCfgBase&) = delete;

    // ---- fields as stored (none after the clean-up) --------------------------------------------
    std::optional<Mask> _bm() const { return bm_; }
    nb::object _an() const { return an_; }
    nb::object _mpt() const { return mpt_; }
    nb::object _f() const { return f_; }

    // ---- validity, identity --------------------------------------------------------------------
    bool _isValid() const { return bm_.has_value(); }
    bool _isFrozen() const { return Has(_ETaskPrfFlag::bfFrozen); }
    bool _isMainTask() const { return Has(_ETaskPrfFlag::bfMainXT); }
    bool _isPrivilegedTask() const { return Has(_ETaskPrfFlag::bfPrivileged); }
    bool _isSyncTask() const { return Has(_ETaskPrfFlag::bfSyncTask); }
    nb::object _aliasName() const { return an_; }
    bool _isDefaultRunFreq() const { return Has(_ETaskPrfFlag::bfDFreq); }
    void set_isPrivilegedTask(bool bPrivileged_);
    void set_isSyncTask(bool bSyncTask_);
    void set_aliasName(nb::handle aliasName_);

    // ---- phases, queues, run-phase timing ------------------------------------------------------
    bool _isRunPhaseEnabled() const { return Has(_ETaskPrfFlag::bfRunPhase); }
    bool _isSetupPhaseEnabled() const { return Has(_ETaskPrfFlag::bfSetupPhase); }
    bool _isTeardownPhaseEnabled() const { return Has(_ETaskPrfFlag::bfTeardownPhase); }
    bool _isInternalQueueEnabled() const { return false; }
    bool _isExternalQueueEnabled() const { return Has(_ETaskPrfFlag::bfExtQueue); }
    bool _isExternalQueueBlocking() const { return Has(_ETaskPrfFlag::bfBlockingExtQueue); }
    bool _isSingleCycleRunPhase() const;
    // -1 once cleaned up.
    nb::object _runPhaseFrequencyMS() const;
    // As stored: none once cleaned up.
    nb::object _runPhaseMaxProcessingTimeMS() const { return mpt_; }
    void set_isRunPhaseEnabled(bool bEnableRun_);
    void set_isSetupPhaseEnabled(bool bEnableSetup_);
    void set_isTeardownPhaseEnabled(bool bEnableTeardown_);
    void set_isExternalQueueEnabled(bool bExternalQueue_);
    void set_isExternalQueueBlocking(bool bBlockingExtQueue_);
    void set_runPhaseFrequencyMS(nb::handle runPhaseFreqMS_);
    void set_runPhaseMaxProcessingTimeMS(nb::handle runPhaseMPTMS_);
    static long long _GetDefaultRunPhaseFreqMS() { return DEFAULT_CYCLIC_RPTS_MS; }
    static long long _GetDefaultRunPhaseMaxProcTimeMS() { return DEFAULT_CYCLIC_MPTS_MS; }

    // ---- the configuration as a whole ----------------------------------------------------------
    // True while the store may change; false when it is cleaned up or frozen (UE_00185).
    bool _CheckFreezeState();
    void _CleanUp();
    void _Freeze(bool bCheckMM_ = true);
    // A false argument marks nothing (the freeze-state check is still asked).
    void _SetMainXTask(bool bMainXT_);
    // A new store with this store's settings (the defaults for a cleaned-up one); never the main
    // task's.
    _XTaskCfgBasePtr _Clone() const;
    // Takes over the settings of `rhs_`, an object of the interface class _ITaskConfig; answers
    // whether it did (refused: this store frozen or cleaned up, `rhs_` of another kind or
    // invalid). With `bMarkMainXT_` the store is marked as the main task's before it takes over a
    // frozen state, so the mark is never refused by its own copy.
    bool _AssignProfile(nb::handle rhs_, bool bMarkMainXT_ = false);
    // The same from settings read already (a C++ caller that has them).
    bool _AssignSettings(const _TaskCfgSettings& rhs_, bool bMarkMainXT_ = false);
    // The same from a runtime configuration the caller holds that answers its settings in C++
    // itself (an object of its own class, no Python subclass of one): nothing is looked up.
    bool _AssignProfileOf(_ITaskConfig& rhs_);
    // The same from a public configuration or an extension of one, read from its store.
    bool _AssignProfileOf(_Pumled& rhs_);
    nb::object _ToString() const;

    // The settings of a configuration, read through its C++ interface when it is a runtime
    // configuration, else through its Python members (an application's implementation of the
    // interface class, or a Python subclass of a runtime one); nothing when `cfg_` is no
    // _ITaskConfig or is invalid.
    static std::optional<_TaskCfgSettings> _ReadSettings(nb::handle cfg_);
    // True when `obj_` is an instance of the interface class _ITaskConfig.
    static bool _IsTaskConfig(nb::handle obj_);
    // True for an _ITaskConfig whose `isValid` answers true (read once).
    static bool _IsValidTaskConfig(nb::handle cfg_);
    // The C++ interface of a runtime configuration that no Python subclass extends, or nullptr.
    // The public configuration class (registered by the API glue) counts as a runtime one: its
    // settings are its implementation's, which it holds as its state. For a read under the GIL
    // while the caller holds `cfg_`: no ownership is taken.
    static _ITaskConfig* _NativeConfig(nb::handle cfg_);
    // Whether `cfg_` is of a kind that _NativeConfig answers: its answer is then the interface any
    // look-up of `cfg_` finds, so a caller that found it already needs no second look-up.
    static bool _IsNativeConfigKind(nb::handle cfg_);
    static void _SetPublicConfigClass(nb::handle cls_);
    _TaskCfgSettings _Settings() const;

private:
    bool Has(_ETaskPrfFlag flag_) const { return bm_ && (*bm_ & static_cast<Mask>(flag_)) != 0; }
    void Set(_ETaskPrfFlag flag_, bool bOn_);
    // Writes the settings through the setters in an order in which no coupling between them
    // undoes an earlier step.
    void CopySettings(const _TaskCfgSettings& src_);
    // The setters' steps after their value tests, for values tested already: the freeze-state
    // check, then what the setter stores.
    void SetCheckedAlias(nb::handle aliasName_);
    void StoreRunFreq(nb::object ms_);
    void SetCheckedRunFreq(nb::handle ms_);
    void SetCheckedMaxProcTime(nb::handle ms_);
    // The queue setters' steps once the freeze-state check passed and messaging was found enabled
    // (each setter asks both before it changes anything; a step that changes the other setting
    // would only ask them again).
    void SetExtQueue(bool bExternalQueue_);
    void SetQueueBlocking(bool bBlockingExtQueue_);

    std::optional<Mask> bm_;  // `__bm`
    nb::object an_;           // `__an`
    nb::object mpt_;          // `__mpt`
    nb::object f_;            // `__f`
    bool anChecked_ = false;  // `an_` is the very text that set_aliasName tested
};

// The public configuration over one store. The store is created with the configuration and never
// replaced; its clean-up empties the store, which then answers as a cleaned-up store does.
class TARVIK_API _Pumled : public _AOHooks<_AbsSlotsObject>, public _ITaskConfig {
public:
    _Pumled();
    ~_Pumled() override;

    // ---- _ITaskConfig --------------------------------------------------------------------------
    // The settings answer the store's, for every class derived from this one: a copy reads them
    // from the store itself (_XTaskCfgBase::_ReadSettings, _AssignProfileOf).
    bool isValid() final { return b_->_isValid(); }
    bool isFrozen() final { return b_->_isFrozen(); }
    bool isMainTask() final { return b_->_isMainTask(); }
    bool isPrivilegedTask() final { return b_->_isPrivilegedTask(); }
    bool isSyncTask() final { return b_->_isSyncTask(); }
    std::optional<std::string> aliasName() final { return native::TextValueOf(b_->_aliasName()); }
    bool isRunPhaseEnabled() final { return b_->_isRunPhaseEnabled(); }
    bool isSetupPhaseEnabled() final { return b_->_isSetupPhaseEnabled(); }
    bool isTeardownPhaseEnabled() final { return b_->_isTeardownPhaseEnabled(); }
    bool isInternalQueueEnabled() final { return b_->_isInternalQueueEnabled(); }
    bool isExternalQueueEnabled() final { return b_->_isExternalQueueEnabled(); }
    bool isExternalQueueBlocking() final { return b_->_isExternalQueueBlocking(); }
    bool isCyclicRunPhase() final { return !b_->_isSingleCycleRunPhase(); }
    bool isSingleCycleRunPhase() final { return b_->_isSingleCycleRunPhase(); }
    // A stored timing is always within 64 bits (the setters refuse any other).
    std::optional<std::int64_t> runPhaseFrequencyMS() final {
        return native::IntOf<std::int64_t>(b_->_runPhaseFrequencyMS());
    }
    std::optional<std::int64_t> runPhaseMaxProcessingTimeMS() final {
        return native::IntOf<std::int64_t>(b_->_runPhaseMaxProcessingTimeMS());
    }
    void set_isPrivilegedTask(bool vv_) override { b_->set_isPrivilegedTask(vv_); }
    void set_isSyncTask(bool vv_) override { b_->set_isSyncTask(vv_); }
    void set_aliasName(nb::handle vv_) override { b_->set_aliasName(vv_); }
    void set_isSetupPhaseEnabled(bool vv_) override { b_->set_isSetupPhaseEnabled(vv_); }
    void set_isTeardownPhaseEnabled(bool vv_) override { b_->set_isTeardownPhaseEnabled(vv_); }
    void set_isExternalQueueEnabled(bool vv_) override { b_->set_isExternalQueueEnabled(vv_); }
    void set_isExternalQueueBlocking(bool vv_) override { b_->set_isExternalQueueBlocking(vv_); }
    void set_runPhaseFrequencyMS(nb::handle vv_) override { b_->set_runPhaseFrequencyMS(vv_); }
    void set_runPhaseMaxProcessingTimeMS(nb::handle vv_) override { b_->set_runPhaseMaxProcessingTimeMS(vv_); }
    // The store's text form.
    std::optional<std::string> ToString() override { return native::TextValueOf(b_->_ToString()); }
    // A new store (not a _Pumled) with this configuration's settings.
    nb::object CloneProfile() override;
    // Whether the store took over the settings of `rhs_` (its Python faces answer the store, or
    // none).
    bool _AssignProfile(nb::handle rhs_) override { return b_->_AssignProfile(rhs_); }
    // The same from a runtime configuration that answers its settings in C++ (see the store's).
    bool _AssignProfileOf(_ITaskConfig& rhs_) { return b_->_AssignProfileOf(rhs_); }
    bool _AssignProfileOf(_Pumled& rhs_) { return b_->_AssignProfileOf(rhs_); }

    static long long GetDefaultRunPhaseFrequencyMS() { return _XTaskCfgBase::_GetDefaultRunPhaseFreqMS(); }
    static long long GetDefaultRunPhaseMaxProcessingTimeMS() {
        return _XTaskCfgBase::_GetDefaultRunPhaseMaxProcTimeMS();
    }
    void _Freeze() { b_->_Freeze(); }
    bool _CheckFreezeState() { return b_->_CheckFreezeState(); }
    void _SetMainXTask(bool bMainXT_) { b_->_SetMainXTask(bMainXT_); }
    const _XTaskCfgBasePtr& _store() const { return b_; }

    // ---- object protocol: the clean-up empties the store; the rendering is ToString ------------
    void _CleanUp() override { b_->_CleanUp(); }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override { return nb::cast(ToString()); }

    // The public configuration whose state this one is (`owner_`, a Python object on a front-end
    // base): the runtime hands that object out where it hands out this configuration, so that a
    // task's configuration is the very object the application gave.
    void _SetPublicFace(nb::handle owner_);
    nb::object _PyPublicFace() override;

private:
    _XTaskCfgBasePtr b_;  // `__b`
    nb::object owner_;    // a weak reference to the public configuration, or invalid
};

// Sets the instance operation `name_` of a configuration class, implemented by `f_` (which takes the
// object first), with the method-override marker `override` that the configuration classes put on
// the operations they implement for the interface (Python faces only).
template <typename F, typename... Extra>
void _DefMarkedOperation(nb::handle cls_, const char* name_, F&& f_, const Extra&... extra_) {
    nb::object fn = nb::cpp_function(std::forward<F>(f_), nb::name(name_), nb::is_method(), extra_...);
    nb::handle marker = _OverrideDecorator();
    nb::setattr(cls_, name_, marker.is_valid() ? marker(fn) : fn);
}

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETaskPrfFlag)
