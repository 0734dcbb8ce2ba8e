// Python face of the life-cycle manager's call-back interface and set-up runner.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfwpia/lifmez.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using namespace tarvikrte;  // a face binds the runtime's classes
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

using B = _TILcManagerObject;
using R = _ZubesaSetupRunner;

class Trampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;

    bool _HMBS(nb::handle ppass_, nb::handle startOptions_, nb::handle mainXT_) override {
        nb::object f = Override("_HMBS");
        return f.is_valid() ? native::Truth(f(OrNone(ppass_), OrNone(startOptions_), OrNone(mainXT_)))
                            : B::_HMBS(ppass_, startOptions_, mainXT_);
    }
    void _TIFOnLcFailure(nb::handle failedCompID_, nb::handle frcError_, nb::handle atask_,
                         bool bPrvRequestReply_) override {
        nb::object f = Override("_TIFOnLcFailure");
        if (f.is_valid())
            f(OrNone(failedCompID_), OrNone(frcError_), nb::arg("atask_") = OrNone(atask_),
              nb::arg("bPrvRequestReply_") = bPrvRequestReply_);
        else
            B::_TIFOnLcFailure(failedCompID_, frcError_, atask_, bPrvRequestReply_);
    }
    bool _TIFOnLcShutdownRequest(std::optional<_ELcSDRequest> sdRequest_) override {
        nb::object f = Override("_TIFOnLcShutdownRequest");
        return f.is_valid() ? native::Truth(f(sdRequest_ ? native::ToPy(*sdRequest_) : nb::none()))
                            : B::_TIFOnLcShutdownRequest(sdRequest_);
    }
    void _TIFFinalizeStopFW(bool bCleanUpZubesa_) override {
        nb::object f = Override("_TIFFinalizeStopFW");
        if (f.is_valid()) f(nb::arg("bCleanUpZubesa_") = bCleanUpZubesa_);
        else B::_TIFFinalizeStopFW(bCleanUpZubesa_);
    }
};

}  // namespace

TARVIK_MODULE(lifmez, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object base

    nb::class_<B, _AbsSlotsObject, Trampoline> cls(m, "_TILcManager");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<B, Trampoline>(self); })
        .def("_HMBS", [](nb::handle, nb::handle, nb::handle, nb::handle) { return false; }, Arg("ppass_"),
             Arg("startOptions_"), Arg("mainXT_"))
        .def(
            "_TIFOnLcFailure", [](nb::handle, nb::handle, nb::handle, nb::handle, nb::handle) { return nb::none(); },
            Arg("failedCompID_"), Arg("frcError_"), Arg("atask_") = nb::none(), Arg("bPrvRequestReply_") = true)
        .def("_TIFOnLcShutdownRequest", [](nb::handle, nb::handle) { return false; }, Arg("sdRequest_"))
        .def("_TIFFinalizeStopFW", [](nb::handle, nb::handle) { return nb::none(); }, Arg("bCleanUpZubesa_") = false);

    nb::class_<R, _AbsSlotsObject, _AOTrampoline<R>> rcls(
        m, "_ZubesaSetupRunner", nb::type_slots(native::GcSlots<R, &R::_GcTraverse, &R::_GcClear>()));
    native::DefForwardInit<R>(rcls, Arg("ppass_"), Arg("startOptions_"), Arg("mainXT_", nb::none()))
        .def_prop_ro("_p", &R::_p)
        .def_prop_ro("_a", &R::_a)
        .def_prop_ro("_m", &R::_m)
        .def_prop_rw("_bS", &R::_bS, [](R& r, native::Truthy v) { r._SetBS(v); }, Arg("vv_"))
        .def_prop_ro("isZubesaSetupRunnerSucceeded", &R::isZubesaSetupRunnerSucceeded)
        .def("_CleanUp", [](R& r) { r.R::_CleanUp(); });
}
