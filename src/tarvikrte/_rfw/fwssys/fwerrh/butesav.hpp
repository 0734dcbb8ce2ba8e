#pragma once
// The life-cycle failure view: one report of a life-cycle component's failure, with the view's own
// clone of the fatal error, whether the error is foreign to the reporter, the kind of reporter (a
// plain host thread, a framework task or a framework thread) and the reporting host thread's name
// and identity.
//
// The life-cycle state keeps its first-failure records as views (its record class derives from
// _Butesav) and hands every caller a fresh view of a record; the failure record keeps the view it
// is given. A view is a plain object of a fixed field set, valid while it holds its clone; CleanUp
// cleans the clone up and empties every field.
//
// Threads and the GIL: a view has no lock; after construction only _UpdateTaskInfo and CleanUp
// change it. Every operation needs the GIL (the fields are Python objects).
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

// Python name of the module that binds the class.
inline constexpr const char* BUTESAV_MODULE = "tarvikrte._rfw.fwssys.fwerrh.butesav";

class TARVIK_API _Butesav {
public:
    // Stores Clone() of `ferr_` (none when it cannot be cloned: the view is then invalid), then the
    // thread name, the foreign-error flag, the reporter kind, the thread identity and the
    // component, as given. Validates nothing.
    _Butesav(nb::handle cid_, nb::handle ferr_, nb::handle bFFE_, nb::handle bRTT_, nb::handle thrdName_,
             nb::handle thrdID_);
    virtual ~_Butesav();
    _Butesav(const _Butesav&) = delete;
    _Butesav& operator=(const _Butesav&) = delete;

    bool isValid() const { return !c_.is_none(); }
    bool _isInvalid() const { return c_.is_none(); }
    // Read from the clone; none while invalid. errorCode: none also for the anonymous code.
    nb::object dtaskUID() const;
    nb::object dtaskName() const;
    nb::object errorMessage() const;
    nb::object errorCode() const;
    nb::object errorImpact() const;
    // As stored (no validity check).
    nb::object lcCompID() const { return cid_; }
    nb::object hostThreadID() const { return id_; }
    nb::object hostThreadName() const { return n_; }
    bool isReportedByPyThread() const { return bR_.is_none(); }
    // False for a host thread, else the reporter kind as stored (true: a framework task).
    nb::object isReportedByKozofu() const;
    bool isReportedByBedone() const;
    // False when the foreign-error flag is none, else the flag as stored.
    nb::object _isFFE() const;
    nb::object _feClone() const { return c_; }
    // The compact and the verbose text; none while invalid. ToString is the verbose text.
    nb::object asCompactString() const { return Render(false); }
    nb::object asVerboseString() const { return Render(true); }
    nb::object ToString() const { return Render(true); }

    // On a valid view: the reporter kind becomes `bRTT_`, and with a framework task `atsk_` the
    // clone takes the task's name and identifier.
    void _UpdateTaskInfo(nb::handle bRTT_, nb::handle atsk_);
    // Cleans the clone up and empties the six fields (nothing once the clone is gone).
    void CleanUp();

    // For the host's cycle collector.
    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    nb::object Render(bool bVerbose_) const;

    // The six fields, in the order of the declaration.
    nb::object n_, id_, bR_, bF_, c_, cid_;
};

}  // namespace tarvikrte
