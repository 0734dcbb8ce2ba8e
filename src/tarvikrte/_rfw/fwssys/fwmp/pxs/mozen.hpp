#pragma once
// The records that cross the process boundary: the exit data a child hands back to its parent
// (_ChildProcExitData) and the data-exchange record, the only argument with which a child is
// started (_PxsDataExchange, with its state enumeration _ERteDataState).
//
// Both hold plain serialisable fields only and are serialised with the host's pickle (to a
// child started fresh, and back in the result token); enumeration members come back as the same
// members. They hold Python objects (the exit data, the start arguments), so they take part in
// the host's cycle collection.
//
// Threads: no locks; the owner serialises access (the process connection in the parent, the
// target's thread in the child). Every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/fubusi.hpp"

namespace tarvikrte {

#define TVK_RTE_DATA_STATE_MEMBERS(X) X(eInit, 20) X(eAttachedToChild, 21)
TARVIK_DECLARE_ENUM(_ERteDataState, int, IntEnum, true, TVK_RTE_DATA_STATE_MEMBERS)

class TARVIK_API _ChildProcExitData {
public:
    _ChildProcExitData();

    nb::object exitCode() const { return xc_; }
    // Stores an integer (a boolean counts as one); ignores anything else.
    void SetExitCode(nb::handle xc_);
    nb::object exitData() const { return xd_; }
    void SetExitData(nb::handle xd_) { this->xd_ = nb::borrow(xd_); }
    _EPxsTXErrorID errorID() const { return ei_; }
    // Stores a member of _EPxsTXErrorID; ignores anything else, plain integers included.
    void SetErrorID(nb::handle errID_);
    bool isProcessSucceeded() const { return _PxsTXErrorIDs::_isSuccess(ei_); }

    nb::object _GetState() const;
    void _SetState(nb::handle state_);
    static _ChildProcExitData* FromPython(nb::handle obj_);

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    nb::object xc_;
    nb::object xd_;
    _EPxsTXErrorID ei_ = _EPxsTXErrorID::eDontCare;
};

class TARVIK_API _PxsDataExchange {
public:
    // A record in state eInit, or an invalid record when `rteSeed_` is no _PxsSeed; the other
    // values are stored as they come.
    _PxsDataExchange(nb::handle rteSeed_, nb::handle rteTokenName_, nb::handle maxSDSize_, nb::handle bXcpTracking_);

    bool isValid() const { return st_.has_value(); }
    // False for an invalid record, else the stored tracking flag as it was handed over.
    nb::object isXcpTrackingEnabled() const;
    nb::object childRteSeed() const { return c_; }
    nb::object rteTokenName() const { return t_; }
    nb::object childProcessStartArgs() const { return a_; }
    nb::object childProcessStartKwargs() const { return k_; }
    nb::object childProcessMaxSDSize() const { return m_; }
    std::optional<_ERteDataState> state() const { return st_; }
    nb::object parentRteSeed() const { return p_; }

    bool _SetPStartArgs(nb::handle args_, nb::handle kwargs_);
    // Raises _PxsException (its Python error set, then nanobind::python_error) on an attached record.
    void AttchToChildProcess(nb::handle self_);
    void _CleanUp();
    // The text form; the empty text for an invalid record.
    nb::object ToString(nb::handle self_) const;

    nb::object _GetState() const;
    void _SetState(nb::handle state_);

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

    _PxsDataExchange() = default;  // the restoration of a serialised record

private:
    std::optional<_ERteDataState> st_;  // __st: none means invalid
    nb::object bX_ = nb::none();        // __bX
    nb::object a_ = nb::none();         // __a
    nb::object k_ = nb::none();         // __k
    nb::object t_ = nb::none();         // __t
    nb::object c_ = nb::none();         // __c
    nb::object p_ = nb::none();         // __p
    nb::object m_ = nb::none();         // __m
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ERteDataState)
