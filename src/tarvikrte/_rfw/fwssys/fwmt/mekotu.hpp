#pragma once
// The extended task configuration (_Mekotu): the configuration a created user task holds. It is a
// public task configuration (_Pumled) with everything only a created task has: the task identifier
// and index booked for it, the instance of a remote-controlled task, the user task's mirror and a
// flag set of its own (_ETaskPrfExtFlag).
//
// Order of use: the user task constructs it from its configuration and books its identifier pair
// (_BookTaskID), the user task connection freezes it; afterwards the framework only reads it.
// Each task books its own pair: a copy or clone of an extended configuration never carries the
// booked pair of its source, so no identifier is handed to two tasks.
//
// The configuration holds the remote-controlled task instance and the mirror by reference; it never
// calls either. Threads and the GIL: as the public configuration (pumled.hpp).
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled.hpp"

namespace tarvikrte {

// The extension flags (nested in _Mekotu in Python).
#define TVK_TASK_PRF_EXT_FLAG_MEMBERS(X) X(bfNone, 0) X(bfRcTask, 1) X(bfUnitTest, 2)
TARVIK_DECLARE_ENUM(_ETaskPrfExtFlag, unsigned, FwIntFlag, true, TVK_TASK_PRF_EXT_FLAG_MEMBERS)

class TARVIK_API _Mekotu : public _Pumled {
public:
    using Mask = unsigned;

    // Copies the settings of `xtCfg_` (none: the store's defaults) and, from another extended
    // configuration, its remote-controlled task instance. A copy that is refused is logged
    // (UE_00186, UE_00187, UE_00235) and leaves the configuration cleaned up; nothing is raised.
    // Marked as the main task's with `bMainXT_`, also when the copy takes over a frozen state.
    explicit _Mekotu(nb::handle xtCfg_ = nb::handle(), bool bMainXT_ = false, nb::handle rctInst_ = nb::handle());
    ~_Mekotu() override;

    // The same, as a Python object that owns the configuration, so that the cycle collector sees
    // the instance and the mirror it holds. Needs the module to be loaded.
    static nb::object _Create(nb::handle xtCfg_ = nb::handle(), bool bMainXT_ = false,
                              nb::handle rctInst_ = nb::handle());
    // As _Create(xtCfg_) for a configuration that is no extension and whose native store, as
    // _XTaskCfgBase::_NativeConfig finds it, is `store_`, which the caller found valid: the
    // settings are copied from the store without finding it in the configuration again.
    static nb::object _CreateFromStore(nb::handle xtCfg_, _ITaskConfig& store_);
    _Mekotu(nb::handle xtCfg_, _ITaskConfig& store_);

    // ---- extension fields ----------------------------------------------------------------------
    bool isRcTask() override;
    nb::object _rcTaskInst() const { return i_; }
    nb::object _utaskMirror() const { return utm_; }
    // Stored without any test, also while frozen or cleaned up.
    void set_utaskMirror(nb::handle utm_);
    std::optional<std::int64_t> _bookedTaskID() override { return tid_; }
    nb::object _bookedTaskIndex() const;
    std::optional<long long> _bookedTaskIDValue() const { return tid_; }
    std::optional<long long> _bookedTaskIndexValue() const { return idx_; }
    // Books the next user task identifier pair, once.
    void _BookTaskID();
    std::optional<Mask> _xbm() const { return xbm_; }

    // ---- operations extended by this class -----------------------------------------------------
    // The public configuration's text followed by the remote-controlled task line.
    std::optional<std::string> ToString() override;
    // A new extended configuration with this one's settings and instance (nothing booked, no
    // mirror), or none when the copy is refused.
    nb::object CloneProfile() override;
    // From another extended configuration only: its settings, its instance and its main-task mark.
    // Answers whether it took them over (its Python face answers this configuration, or none).
    bool _AssignProfile(nb::handle rhs_) override;
    void _CleanUp() override;

    // For the host's cycle collector: the instance and the mirror are objects of the application.
    int _GcTraverse(visitproc visit, void* arg) const {
        Py_VISIT(i_.ptr());
        Py_VISIT(utm_.ptr());
        return 0;
    }
    void _GcClear() {
        native::GcDrop(i_);
        native::GcDrop(utm_);
    }

private:
    // Takes over the settings (marked as the main task's with `bMarkMainXT_` before a frozen state
    // is taken over) and the instance of `rhs_`; answers whether the settings were taken over.
    bool AssignExtended(nb::handle rhsObj_, _Mekotu& rhs_, bool bMarkMainXT_);
    void Add(_ETaskPrfExtFlag flag_) {
        if (xbm_) *xbm_ |= static_cast<Mask>(flag_);
    }

    std::optional<Mask> xbm_;         // `__xbm`
    nb::object utm_;                  // `__utm`
    nb::object i_;                    // `__i`
    std::optional<long long> tid_;    // `__tid`
    std::optional<long long> idx_;    // `__idx`
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETaskPrfExtFlag)
