#pragma once
// The user task runnable itself (see terube.hpp): a runnable of the engine.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/terube.hpp"

namespace tarvikrte {

class TARVIK_API _Terube : public _AbsRunnable {
public:
    _Terube() = default;
    // The construction with the user task connection (VFE_00161 ... VFE_00165, VFE_00171); a refusal
    // leaves an invalid, cleaned-up runnable.
    void _Init(nb::handle utConn_);
    // A new runnable as a Python object.
    static nb::object Create(nb::handle utConn_);
    static _Terube* FromPython(nb::handle obj_);

    // `__isInvalid`: not constructed, or the engine has no runnable type.
    bool isInvalid() const { return !mm_ || !_rblType(); }

    // The five callbacks, which the engine calls through C++ (and Python under their names).
    _ERblApiFuncTag _NativeCallbacks() override;
    nb::object _CallNative(_ERblApiID id_, nb::handle a1_, nb::handle a2_, nb::handle a3_) override;
    nb::object _SetUpExecutable();
    nb::object _RunExecutable();
    nb::object _TearDownExecutable();
    nb::object _ProcessExternalMsg(nb::handle msg_, nb::handle callback_ = nb::handle());
    nb::object _ProcessInternalMsg(nb::handle msg_, nb::handle callback_ = nb::handle());

    // The further mandatory callback names of the class (none): a new, empty list.
    static MCApiNames _GetMCApiMNL();

    std::optional<bool> _mm() const { return mm_; }
    std::optional<bool> _bR() const { return bR_; }
    std::optional<bool> _bS() const { return bS_; }
    std::optional<bool> _bT() const { return bT_; }
    std::optional<bool> _bPXM() const { return bPXM_; }

    void _CleanUp() override;

private:
    // The application's task object, or None once the user task is disconnected (then every
    // callback answers stop without calling anything).
    nb::object TaskObject();

    std::optional<bool> mm_, bR_, bS_, bT_, bPXM_;  // `__mm`, `__bR`, `__bS`, `__bT`, `__bPXM`
};

}  // namespace tarvikrte
