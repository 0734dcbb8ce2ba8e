// Python face of the life-cycle proxy definitions: _ELcSDRequest, _ELcOpModeBitFlag, _TaskInfo
// and _ProxyInfo.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

void BindShutdownRequests(nb::module_& m) {
    using R = _ELcSDRequest;
    native::BindEnumWhenNeeded<R>(m, [](nb::handle cls) {
        native::AddMemberTest(cls, "isFailureHandling", R::eRLcFailure);
        native::AddMemberTest(cls, "isPreShutdown", R::eRPreShutdown);
        native::AddMemberTest(cls, "isShutdown", R::eRShutdown);
    });
}

// A flag operation of _EBitMask with the defaults (the mask and the flag of the same class).
void BindOpModeBits(nb::module_& m) {
    using B = _LcOpModeBits;
    nb::object cls = native::BindEnum<_ELcOpModeBitFlag>(m);
    auto value = [](nb::handle v) { return nb::cast<int>(nb::int_(v)); };
    native::AddProperty(cls, "_toLcOperationModeID",
                        nb::cpp_function([value](nb::handle v) { return B::ToLcOperationModeID(value(v)); }));
    native::AddProperty(cls, "_toLcShutdownRequest",
                        nb::cpp_function([value](nb::handle v) { return B::ToLcShutdownRequest(value(v)); }));
    native::AddProperty(cls, "compactName", nb::cpp_function([](nb::handle v) -> nb::object {
                            nb::object name = v.attr("name");  // the host's name of the value
                            if (!native::IsStr(name)) return nb::none();
                            const std::string compact = _CompactNameAfter(nb::cast<std::string>(name), 3);
                            return nb::str(compact.data(), compact.size());
                        }));
    native::AddStatic(cls, "DefaultMask", nb::cpp_function([] { return _ELcOpModeBitFlag::ebfIdle; }));
    auto test = [](_ELcOpModeBitFlag bit) {
        return nb::cpp_function([bit](nb::handle mask) { return _BitMaskOps::IsEnumBitFlagSet(mask, native::ToPy(bit)); },
                                Arg("eOmBitMask_"));
    };
    native::AddStatic(cls, "IsNormal", test(_ELcOpModeBitFlag::ebfLcNormal));
    native::AddStatic(cls, "IsPreShutdown", test(_ELcOpModeBitFlag::ebfLcPreShutdown));
    native::AddStatic(cls, "IsShutdown", test(_ELcOpModeBitFlag::ebfLcShutdown));
    native::AddStatic(cls, "IsBitFlagSet",
                      nb::cpp_function([](nb::handle mask, nb::handle flag) { return _BitMaskOps::IsEnumBitFlagSet(mask, flag); },
                                       Arg("eOmBitMask_"), Arg("eOmBitFlag_")));
    native::AddStatic(cls, "AddBitFlag",
                      nb::cpp_function([](nb::handle mask, nb::handle flag) { return _BitMaskOps::AddEnumBitFlag(mask, flag); },
                                       Arg("eOmBitMask_"), Arg("eOmBitFlag_")));
    native::AddStatic(
        cls, "RemoveBitFlag",
        nb::cpp_function([](nb::handle mask, nb::handle flag) { return _BitMaskOps::RemoveEnumBitFlag(mask, flag); },
                         Arg("eOmBitMask_"), Arg("eOmBitFlag_")));
}

void BindTaskInfo(nb::module_& m) {
    using T = _TaskInfo;
    auto cls = native::GcClass<T, _AbsSlotsObject, _AOTrampoline<T>>(m, "_TaskInfo");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle taskInst_, nb::handle mm_) {
            _AOInitInstance<T>(self, _InterfaceOf<_AbsKozofu>(taskInst_), _InterfaceOf<_Mutex>(mm_));
        },
        Arg("taskInst_"), Arg("mm_"));
    cls.def_prop_ro("isInLcCeaseMode", [](T& t) { return t.isInLcCeaseMode(); });
    cls.def_prop_ro("isBeprak", [](T& t) { return t.isBeprak(); });
    cls.def_prop_ro("isAutoEnclosed", [](T& t) { return t.isAutoEnclosed(); });
    cls.def_prop_ro("isEnclosingPyThread", [](T& t) { return t.isEnclosingPyThread(); });
    cls.def_prop_ro("isDrivingXTask", [](T& t) { return t.isDrivingXTask(); });
    cls.def_prop_ro("dtaskUID", [](T& t) { return t.dtaskUID(); });
    cls.def_prop_ro("dtaskName", [](T& t) { return t.dtaskName(); });
    cls.def_prop_ro("taskError", [](T& t) { return _PyFaceOf(t.taskError()); });
    cls.def_prop_ro("nisipi", [](T& t) { return _PyFaceOf(t.nisipi()); });
    cls.def_prop_ro("utConn", [](T& t) { return _PyFaceOf(t.utConn()); });
    cls.def_prop_ro("xrNumber", [](T& t) { return t.xrNumber(); });
    cls.def_prop_ro("taskXPhase", [](T& t) { return t.taskXPhase(); });
    cls.def_prop_ro("_isInvalid", [](T& t) { return t._isInvalid(); });
    cls.def_prop_ro("_errorImpactSyncMutex", [](T& t) { return _PyFaceOf(t._errorImpactSyncMutex()); });
    cls.def_prop_ro("_isResponsive", [](T& t) { return t._isResponsive(); });
    cls.def_prop_ro("_taskInst", [](T& t) { return _PyFaceOf(t._taskInst()); });
    cls.def("_CleanUp", [](T& t) { t.T::_CleanUp(); });
    cls.def("_ToString", [](T& t, nb::args a, nb::kwargs k) { return t.T::_ToString(a, k); });
}

void BindProxyInfo(nb::module_& m) {
    using P = _ProxyInfo;
    auto cls = native::GcClass<P, _AbsSlotsObject, _AOTrampoline<P>>(m, "_ProxyInfo");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle curTaskInst_, nb::handle beprakTaskInfo_, Truthy bIgnoreCeaseMode_) {
            _AOInitInstance<P>(self, _InterfaceOf<_AbsKozofu>(curTaskInst_), _InterfaceOf<_TaskInfo>(beprakTaskInfo_),
                               bIgnoreCeaseMode_);
        },
        Arg("curTaskInst_"), Arg("beprakTaskInfo_"), Arg("bIgnoreCeaseMode_") = true);
    cls.def_prop_ro("curTaskInfo", [](P& p) { return _PyFaceOf(p.curTaskInfo()); });
    cls.def_prop_ro("beprakInfo", [](P& p) { return _PyFaceOf(p.beprakInfo()); });
    cls.def("_CleanUp", [](P& p) { p.P::_CleanUp(); });
    cls.def("_ToString", [](P&, nb::args, nb::kwargs) { return nb::none(); });
}

}  // namespace

TARVIK_MODULE(femeta, m) {
    nb::module_::import_(SIDALIR_MODULE);  // the enumeration bases
    nb::module_::import_(FIBLIF_MODULE);   // the object base

    BindShutdownRequests(m);
    BindOpModeBits(m);
    BindTaskInfo(m);
    BindProxyInfo(m);
}
