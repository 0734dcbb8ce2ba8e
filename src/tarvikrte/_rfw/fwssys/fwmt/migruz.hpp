#pragma once
// Callback cases of remote-controlled tasks: the five callback identifiers (_EXCallbackID), the
// wrapper of one callback (_XCallback) and the callback case (_Migruz).
//
// A remote-controlled task is driven by up to five callbacks (set-up, run, tear-down, processing
// of one external and of one internal message), given one by one or taken from the methods of one
// phased instance (an object, or a class the case instantiates). A case checks them against each
// other and against the task's queue settings; a refused case reports one user error and is
// invalid. Methods a phased instance merely inherits from one of the front end's phased interface
// classes are no callbacks.
//
// Only the remote-controlled task agents outside this system build and read cases. A case owns its
// callback wrappers, and each wrapper its _Sotuf; all of them are Python objects that own their
// C++ objects, so that the cycle collector sees a callback that refers back to the case's holder.
// Nothing here takes a lock; every operation needs the GIL.
#include <array>
#include <nanobind/nanobind.h>
#include <optional>
#include <string>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// The order of the values matters: set-up and run (below tear-down) share their signature rule.
#define TVK_XCALLBACK_ID_MEMBERS(X) X(eSetup, 0) X(eRun, 1) X(eTeardown, 2) X(eProcExtMsg, 3) X(eProcIntMsg, 4)
TARVIK_DECLARE_ENUM(_EXCallbackID, int, FwIntEnum, true, TVK_XCALLBACK_ID_MEMBERS)

// One callback of a case: its identifier, its _Sotuf and the generic flag of its case. The
// constructor stores what it is given without any test; a wrapper without identifier is invalid,
// and one whose _Sotuf slot holds anything else than a _Sotuf has no callback (its queries answer
// none, its call and signature test do nothing).
class TARVIK_API _XCallback : public _AOHooks<_AbsSlotsObject> {
public:
    _XCallback(nb::handle id_, nb::handle cbif_, nb::handle bGeneric_);
    ~_XCallback() override;

    bool isValid() const { return !id_.is_none(); }
    // The identifier when it is a member of _EXCallbackID.
    std::optional<_EXCallbackID> Id() const;
    bool Is(_EXCallbackID which_) const;
    // The generic flag as stored (false for an invalid wrapper).
    nb::object isGeneric() const;
    // The identifier as stored (none once cleaned up).
    nb::object callbackID() const { return id_; }
    nb::object callbackName() const;
    nb::object ifsoruce() const;
    nb::object ifSpecType() const;
    nb::object _callbackFunction() const;
    // The wrapper's _Sotuf (its Python object holds it), or nullptr.
    _Sotuf* Wrapper() const;

    // Calls the callback with the arguments (a copy of the keywords); none for an invalid wrapper.
    nb::object Call(nb::args args_, nb::kwargs kwargs_);
    // Whether the callback has the shape its identifier requires; a misfit is reported (UE_00227,
    // UE_00228, or the fatal line of VFE_00567 for an object that cannot be called).
    bool CheckCallbackSignature(nb::handle rctClassName_);

    void _CleanUp() override;
    // None for an invalid wrapper.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const {
        for (const nb::object* o : {&bG_, &id_, &cbif_}) Py_VISIT(o->ptr());
        return 0;
    }
    void _GcClear() {
        for (nb::object* o : {&bG_, &id_, &cbif_}) native::GcDrop(*o);
    }

private:
    nb::object bG_;    // `__bG`
    nb::object id_;    // `__id`
    nb::object cbif_;  // `__cbif`
};

class TARVIK_API _Migruz : public _AOHooks<_AbsSlotsObject> {
public:
    // The constructor's arguments; null handles count as none. The four flags are taken by their
    // truth value, except `bGenericParam_`, which every wrapper gets as it is.
    struct Args {
        nb::handle rctClassName_, cbRun_, cbSetup_, cbTeardown_, cbProcExtMsg_, cbProcIntMsg_, cbPhXFInst_;
        bool bMsgCase_ = false, bBlockingExtQ_ = false, bIQueueEnabled_ = false;
        nb::handle bGenericParam_;
    };

    // Never raises for refused input: the case is then invalid and one user error is reported.
    explicit _Migruz(const Args& args_);
    ~_Migruz() override;

    // The names of the phased interface classes (decrypted at their first read), and the taking of
    // their entries when the module loads.
    static const std::array<std::string, 2>& _lstBaseClassNames();
    static void _LoadClassConstants();

    bool isValid() const { return a_.has_value(); }
    nb::object isGeneric() const;
    long long numCallbacks() const { return a_ ? static_cast<long long>(a_->size()) : 0; }
    // The wrapper (a Python object) of `cid_`, or none.
    nb::object Callback(_EXCallbackID cid_) const;
    // The same for any object: an identifier that is no member is reported (VFE_00566) on a valid
    // case; an invalid case answers none without looking at it.
    nb::object _GetCallback(nb::handle cid_) const;
    nb::object phasedXFInst() const { return i_; }
    // The wrappers (Python objects) in case order, or nothing for an invalid case.
    const std::optional<std::vector<nb::object>>& _callbacks() const { return a_; }

    void _CleanUp() override;
    // None for an invalid or cleaned-up case.
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit, void* arg) const {
        if (a_)
            for (const nb::object& cb : *a_) Py_VISIT(cb.ptr());
        Py_VISIT(i_.ptr());
        return 0;
    }
    void _GcClear();

private:
    // The checks, the wrapping and the storing, in their order.
    void Build(const Args& args_);
    // Presence and exclusivity of the callback arguments; true when it reported an error.
    static bool CheckPresence(nb::handle className_, const Args& args_);
    // Whether a callable is a method inherited unchanged from a phased interface class.
    static bool IsInheritedPhaseMethod(nb::handle callback_);
    // Refuses the case with `code_` and `msg_`, then cleans it up.
    void Refuse(_EFwErrorCode code_, nb::handle msg_);

    std::optional<std::vector<nb::object>> a_;  // `__a`
    nb::object i_;                               // `__i`
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EXCallbackID)
