#pragma once
// The subsystem deputy base (_Rigaveg): a deputy stands for one subsystem in the scope walk of the
// run-time. For each scope step (or re-entry of the current scope) it turns the step into one
// dependency-injection command from its highest scope and its state, hands every command but
// eDontCare to the concrete deputy's _ProcDeputyCmd, which installs or removes the class-level
// state of its subsystem, and books the outcome in its deputy state.
//
// A deputy is an owner-protected object: only its owner's pass releases it. A construction whose
// arguments are refused reports, releases the deputy and leaves it without deputy identifier,
// which is how every caller recognises an unusable deputy. A failed state is not final: later
// steps keep producing commands, and a later success replaces it.
//
// Python subclasses override _ProcDeputyCmd and ProcLcScopeUpdateRequest by defining them; C++
// callers reach such overrides through _RigavegTrampoline.
//
// Threads and the GIL: no lock; every operation runs in the caller's thread with the GIL held.
// Exceptions raised by _ProcDeputyCmd pass through unchanged (the virtual system exit of the early
// console logger included) and leave the state as it was.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* RIGAVEG_MODULE = "tarvikrte._rfw.fwssys.fwcore.lc.rigaveg";

// What the last command carried out left; a finalize leaves the state as it was.
#define TVK_ERIGAVEGSTATE_MEMBERS(X) \
    X(eSSysDFailed, -1) X(eIdle, 0) X(eInjected, 1) X(eReInjected, 2) X(eDeInjected, 3)
TARVIK_DECLARE_ENUM(_ERigavegState, int, FwIntEnum, true, TVK_ERIGAVEGSTATE_MEMBERS)

class TARVIK_API _Rigaveg : public _ProtHooks {
public:
    // `eSSysID_` must be a subsystem (nothing: no _ESubSysID member, VFE_00405), `highestScope_` a
    // scope other than eIdle (nothing: no _ELcScope member; VFE_00406); a refusal releases the
    // deputy. Never raises for them.
    _Rigaveg(nb::handle ppass_, std::optional<_ESubSysID> eSSysID_, std::optional<_ELcScope> highestScope_);
    ~_Rigaveg() override;

    // False while the deputy has no state (released or refused).
    bool isDeputyIdle() const;
    bool isDeputyFailed() const;
    std::optional<_ESubSysID> deputyID() const { return sid_; }
    std::optional<_ELcScope> highestScope() const { return hs_; }
    std::optional<_ERigavegState> _deputyState() const { return st_; }

    // One scope step for this deputy: false for a deputy without identifier or for scope arguments
    // that are no _ELcScope members (nothing; VFE_00407), true when the step means nothing here, else
    // the answer of _ProcDeputyCmd unchanged. The flags count by their truth value.
    virtual nb::object ProcLcScopeUpdateRequest(std::optional<_ELcScope> tgtScope_, std::optional<_ELcScope> srcScope_,
                                                nb::handle subsysCfg_, bool bForceReinject_ = false,
                                                bool bFinalize_ = false);
    // The command a step from `srcScope_` to `tgtScope_` means for this deputy.
    _EDepInjCmd _SelectCmd(_ELcScope tgtScope_, _ELcScope srcScope_, bool bForceReinject_, bool bFinalize_) const;

    // Carries out one command (never eDontCare) for a step to `tgtScope_`; its truth value says
    // whether it succeeded. Nothing stands for a value that is no member (a deputy's refusal). The
    // answer is a Python object: a Python subclass's override answers what it likes, and the scope
    // step hands that on unchanged. The base changes nothing and answers True.
    virtual nb::object _ProcDeputyCmd(std::optional<_ELcScope> tgtScope_, std::optional<_EDepInjCmd> dinjCmd_,
                                      nb::handle subsysCfg_);

    // Set the state whatever it was (nothing once the deputy is released).
    void _SetInjected() { SetState(_ERigavegState::eInjected); }
    void _SetReInjected() { SetState(_ERigavegState::eReInjected); }
    void _SetDeInjected() { SetState(_ERigavegState::eDeInjected); }
    void _SetFailed() { SetState(_ERigavegState::eSSysDFailed); }

    // Drops highest scope, state and identifier, in this order.
    void _CleanUpByOwnerRequest() override;
    // The empty text.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // For the host's cycle collector: the pass (derived deputies add what they hold).
    virtual int _GcTraverse(visitproc visit, void* arg) const { return _ProtState::_GcTraverse(visit, arg); }
    virtual void _GcClear() { _ProtState::_GcClear(); }

private:
    void SetState(_ERigavegState st_);

    std::optional<_ESubSysID> sid_;
    std::optional<_ERigavegState> st_;
    std::optional<_ELcScope> hs_;
};

// Trampoline of the deputies for their Python subclasses: the object protocol's hooks, the scope
// update and the command handler.
template <class B>
class TARVIK_LOCAL _RigavegTrampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;

    nb::object ProcLcScopeUpdateRequest(std::optional<_ELcScope> tgtScope_, std::optional<_ELcScope> srcScope_,
                                        nb::handle subsysCfg_, bool bForceReinject_, bool bFinalize_) override {
        if (nb::object f = this->Override("ProcLcScopeUpdateRequest"); f.is_valid())
            return f(tgtScope_, srcScope_, subsysCfg_, nb::arg("bForceReinject_") = bForceReinject_,
                     nb::arg("bFinalize_") = bFinalize_);
        return B::ProcLcScopeUpdateRequest(tgtScope_, srcScope_, subsysCfg_, bForceReinject_, bFinalize_);
    }
    nb::object _ProcDeputyCmd(std::optional<_ELcScope> tgtScope_, std::optional<_EDepInjCmd> dinjCmd_,
                              nb::handle subsysCfg_) override {
        if (nb::object f = this->Override("_ProcDeputyCmd"); f.is_valid()) return f(tgtScope_, dinjCmd_, subsysCfg_);
        return B::_ProcDeputyCmd(tgtScope_, dinjCmd_, subsysCfg_);
    }
};

// What every deputy's Python face shares (for the deputies' faces): the class of the deputy D,
// named `name_`, on this base with the trampoline above; its construction by its owner, the owner's
// pass first and then the arguments `initArgs_` describe; its clean-up by the owner's request.
// Loads the base's module first.
template <class D, class... Extra>
auto BindDeputy(nb::module_& m_, const char* name_, const Extra&... initArgs_) {
    nb::module_::import_(RIGAVEG_MODULE);
    auto cls = native::GcClass<D, _Rigaveg, _RigavegTrampoline<D>>(m_, name_);
    native::DefForwardInit<D, _RigavegTrampoline<D>>(cls, native::Arg("ppass_"), initArgs_...);
    cls.def("_CleanUpByOwnerRequest", [](D& d_) { d_.D::_CleanUpByOwnerRequest(); });
    return cls;
}

// The command handler of a deputy that answers the commands itself (its own, not an override's).
// A scope or command that is no member reaches it as nothing, which it refuses.
template <class D, class Cls>
void DefProcDeputyCmd(Cls& cls_) {
    cls_.def(
        "_ProcDeputyCmd",
        [](D& d_, nb::handle tgt_, nb::handle cmd_, nb::handle cfg_) {
            return d_.D::_ProcDeputyCmd(native::MemberOf<_ELcScope>(tgt_), native::MemberOf<_EDepInjCmd>(cmd_), cfg_);
        },
        native::Arg("tgtScope_"), native::Arg("dinjCmd_"), native::Arg("subsysCfg_"));
}

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ERigavegState)
