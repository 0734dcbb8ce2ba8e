// Python face of the framework main task interface: a class on the object base whose own
// operations answer none; a Python subclass's overrides answer C++ callers.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/bagnut.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using B = _IBeprakObject;

class Trampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;

    bool _StartBeprak(const std::shared_ptr<_BinarySemaphore>& semStart_) override {
        nb::object f = Override("_StartBeprak");
        return f.is_valid() ? native::Truth(f(_PyFaceOf(semStart_))) : B::_StartBeprak(semStart_);
    }
    bool _StopBeprak(const std::shared_ptr<_BinarySemaphore>& semStop_) override {
        nb::object f = Override("_StopBeprak");
        return f.is_valid() ? native::Truth(f(_PyFaceOf(semStop_))) : B::_StopBeprak(semStop_);
    }
    bool _FinalizeCustomSetup() override {
        nb::object f = Override("_FinalizeCustomSetup");
        return f.is_valid() ? native::Truth(f()) : B::_FinalizeCustomSetup();
    }
    bool _ProcShutdownAction(nb::handle sdAction_, nb::handle failedCompID_, nb::handle frcError_,
                             nb::handle atask_) override {
        nb::object f = Override("_ProcShutdownAction");
        if (!f.is_valid()) return B::_ProcShutdownAction(sdAction_, failedCompID_, frcError_, atask_);
        return native::Truth(f(native::OrNone(sdAction_), native::OrNone(failedCompID_), native::OrNone(frcError_),
                               native::OrNone(atask_)));
    }
};

}  // namespace

TARVIK_MODULE(bagnut, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object base

    nb::class_<B, _AbsSlotsObject, Trampoline> cls(m, "_IBeprak");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<B, Trampoline>(self); })
        .def("_StartBeprak", [](nb::handle, nb::handle) { return nb::none(); }, Arg("semStart_"))
        .def("_StopBeprak", [](nb::handle, nb::handle) { return nb::none(); }, Arg("semStop_") = nb::none())
        .def("_FinalizeCustomSetup", [](nb::handle) { return nb::none(); })
        .def(
            "_ProcShutdownAction", [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); },
            Arg("sdAction_"), Arg("failedCompID_") = nb::none(), Arg("frcError_") = nb::none(),
            Arg("atask_") = nb::none());
}
