// Python face of the life-cycle proxy _Sizerim. The 21 operations of the proxy interface are the
// interface class's (tasnan), which answer through this class's C++ operations.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/tuple.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/config/mapip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/sizerim.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using P = _Sizerim;
using Tramp = _ISizerimTrampoline<P>;

}  // namespace

TARVIK_MODULE(sizerim, m) {
    nb::module_::import_(TASNAN_MODULE);  // the proxy interface
    nb::module_::import_(FEMETA_MODULE);  // the requests, the mode bits, the views

    auto cls = native::GcClass<P, _ISizerim, Tramp>(m, "_Sizerim");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle ppass_, nb::handle lcScope_, nb::handle konuko_, nb::handle lcMon_,
           nb::handle startupCfg_, nb::handle mainXT_) {
            (void)mainXT_;  // accepted and not used
            if (_AOInitInstance<P, Tramp>(self, ppass_))
                nb::cast<P*>(self)->_Init(native::MemberOf<_ELcScope>(lcScope_), _InterfaceOf<_IKonuko>(konuko_),
                                          _InterfaceOf<_LcMonitorImpl>(lcMon_), _InterfaceOf<_IMapip>(startupCfg_));
        },
        Arg("ppass_"), Arg("lcScope_"), Arg("konuko_"), Arg("lcMon_"), Arg("startupCfg_"), Arg("mainXT_"));

    // The framework main task.
    cls.def("_PxyStartBeprak", [](P& p) { return p._PxyStartBeprak(); });
    cls.def("_PxyFinalizeSetup", [](P& p) { return p._PxyFinalizeSetup(); });
    cls.def("_PxyJoinBeprak", [](P& p, nb::handle uid) { return p._PxyJoinBeprak(_TaskIDArg::FromPython(uid)); }, Arg("mainXtUID_") = nb::none());

    // Shut-down requests: what is no request is refused (false, or nothing recorded).
    cls.def(
        "_PxyCheckSDRequest",
        [](P& p, nb::handle r) {
            std::optional<_ELcSDRequest> req = native::MemberOf<_ELcSDRequest>(r);
            return req && p._PxyCheckSDRequest(*req);
        },
        Arg("sdRequest_"));
    cls.def(
        "_PxyCheckSetCurSDPhase",
        [](P& p, nb::handle r, nb::handle) {
            if (std::optional<_ELcSDRequest> req = native::MemberOf<_ELcSDRequest>(r)) p._PxyCheckSetCurSDPhase(*req);
        },
        Arg("sdRequest_"), Arg("failedCompID_") = nb::none());
    cls.def(
        "_PxyOnProcSDRequest",
        [](P& p, nb::handle r, nb::handle comp, nb::handle err, nb::handle atask, Truthy reply) {
            std::optional<_ELcSDRequest> req = native::MemberOf<_ELcSDRequest>(r);
            if (!req) {
                gofeze::_LogOEC(true, _EFwErrorCode::VFE_00392);
                return false;
            }
            return p._PxyOnProcSDRequest(*req, tasnan_detail::CompIDArg(comp), tasnan_detail::ErrorLogArg(err),
                                         tasnan_detail::TaskArg(atask), reply);
        },
        Arg("sdRequest_"), Arg("failedCompID_") = nb::none(), Arg("frcError_") = nb::none(), Arg("atask_") = nb::none(),
        Arg("bPrvRequestReply_") = false);

    // Protocol.
    cls.def("_ToString", [](P& p, nb::args a, nb::kwargs k) { return p.P::_ToString(a, k); });
    cls.def("_CleanUpByOwnerRequest", [](P& p) { p.P::_CleanUpByOwnerRequest(); });

    // The class-private members, for tests.
    cls.def_prop_ro("_Sizerim__isInvalid", [](P& p) { return p.__isInvalid(); });
    cls.def_prop_ro("_Sizerim__isUnavailable", [](P& p) { return p.__isUnavailable(); });
    cls.def_prop_ro("_Sizerim__curOpMode2Str", [](P& p) { return p.__curOpMode2Str(); });
    cls.def(
        "_Sizerim__LockAPI",
        [](P& p, OptTruthy bLock_, nb::handle id_) {
            (void)id_;
            native::ApplicationTake app;  // Python's take: its own code runs under it
            p.__LockAPI(bLock_, 0);
        },
        Arg("bLock_"), Arg("id_"));
    cls.def(
        "_Sizerim__UpdateLcOpBM",
        [](P& p, nb::handle bit) {
            std::optional<_ELcOpModeBitFlag> b = native::MemberOf<_ELcOpModeBitFlag>(bit);
            if (!native::IsInt(bit) || (!b && !native::IsInstanceOf(bit, native::FindEnumClass("_ELcOpModeBitFlag"))))
                throw nb::type_error("eOpMode_ must be an _ELcOpModeBitFlag value");
            p.__UpdateLcOpBM(nb::cast<int>(nb::int_(bit)));
        },
        Arg("eOpMode_"));
    cls.def("_Sizerim__DecodeCurOpBM", [](P& p) { return p.__DecodeCurOpBM(); });
    cls.def_prop_ro("_Sizerim__apiLockHoldCount", [](P& p) { return p._ApiLockHoldCount(); });
    for (const char* f : {"__mm", "__mid", "__s", "__g", "__tm", "__m", "__mi", "__me", "__mni", "__la", "__lm"})
        cls.def_prop_ro((std::string("_Sizerim") + f).c_str(), [f](P& p) { return p._Field(f); });
}
