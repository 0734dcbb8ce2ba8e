#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte {

_Votof::_Votof() : fet_(nb::none()), eb_(nb::none()) {}

_Votof::~_Votof() { _ReleasePyRefs({&fet_, &eb_}); }

bool _Votof::_ProcUnhandledXcp(nb::handle xcp_) {
    (void)xcp_;
    return false;  // a handler that is not set up takes nothing over
}

_EExecutionCmdID _Votof::_ProcErrors(bool bCheckForFEOnly_) {
    (void)bCheckForFEOnly_;
    return _ExecCmd::Abort();  // nothing can be processed without a set-up
}

void _Votof::_CleanUp() {
    _Pitsom::_CleanUp();
    ma_.reset();
    fet_ = nb::none();
    eb_ = nb::none();
}

int _Votof::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Pitsom::_GcTraverse(visit, arg)) return r;
    for (const nb::object* o : {&fet_, &eb_})
        if (o->is_valid()) Py_VISIT(o->ptr());
    return 0;
}

void _Votof::_GcClear() {
    _Pitsom::_GcClear();
    native::GcDrop(fet_);
    native::GcDrop(eb_);
}

}  // namespace tarvikrte
