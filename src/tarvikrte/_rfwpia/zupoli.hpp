#pragma once
// The task error of the task API (_XTaskErrorImpl), as the user task connection builds it from a
// task's current error: its unique ID, whether it is fatal, its message and its error code (none
// for an error without code). The API glue turns it into the public task error (_HMCTE).
//
// Immutable once made. Threads and the GIL: reading needs the GIL (the fields are Python objects).
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* ZUPOLI_MODULE = "tarvikrte._rfwpia.zupoli";

class TARVIK_API _XTaskErrorImpl : public _AbsSlotsObject {
public:
    _XTaskErrorImpl(nb::handle uniqueID_, bool bFatal_, nb::handle errMsg_, nb::handle errCode_);
    ~_XTaskErrorImpl() override;

    // A new task error as a Python object.
    static nb::object Create(nb::handle uniqueID_, bool bFatal_, nb::handle errMsg_, nb::handle errCode_);

    nb::object uniqueID() const { return native::OrNone(uid_); }
    bool isFatalError() const { return bFatal_; }
    bool isUserError() const { return !bFatal_; }
    nb::object message() const { return native::OrNone(msg_); }
    nb::object errorCode() const { return native::OrNone(code_); }
    bool isAnonymousError() const { return native::IsNone(code_); }

    bool _HasHook(_EAOHook hook_) const override { return hook_ == _EAOHook::eToString; }
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

private:
    nb::object uid_, msg_, code_;
    bool bFatal_ = false;
};

}  // namespace tarvikrte
