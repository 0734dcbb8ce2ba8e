// Python face of the log manager data.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/mipok.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

TARVIK_MODULE(mipok, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the base class
    nb::class_<_Mipok, _AbsSlotsObject, _AOTrampoline<_Mipok>> cls(m, "_Mipok", nb::type_slots(native::GcSlots<_Mipok, &_Mipok::Traverse, &_Mipok::Clear>()));
    native::DefForwardInit<_Mipok>(cls, Arg("startupCfg_"))
        .def_prop_ro("isValid", &_Mipok::isValid)
        .def_prop_ro("isCompactOutputFormatEnabled", &_Mipok::isCompactOutputFormatEnabled)
        .def_prop_ro("counter", &_Mipok::counter)
        .def_prop_rw("subSeqXcp", &_Mipok::subSeqXcp, [](_Mipok& s, nb::handle v) { s.set_subSeqXcp(v); },
                     nb::for_setter(Arg("val_")))
        .def_prop_rw("firstFatalLog", &_Mipok::firstFatalLog,
                     [](_Mipok& s, nb::handle v) { s.set_firstFatalLog(v); }, nb::for_setter(Arg("val_")))
        .def_prop_ro("logConf", &_Mipok::logConf)
        .def_prop_ro("maxLogTime", &_Mipok::maxLogTime)
        .def_prop_ro("pendingTaskID", &_Mipok::pendingTaskID)
        .def_prop_ro("_Mipok__nl", &_Mipok::_nestingLevel)
        .def("SetPendingTaskID", &_Mipok::SetPendingTaskID, Arg("pendingTaskID_"))
        .def(
            "LockApi",
            [](_Mipok& s, Truthy bLock_, Truthy bFullUnlock_) {
                native::ApplicationTake app;  // Python's take: its own code runs under it
                s.LockApi(bLock_, bFullUnlock_);
            },
            Arg("bLock_") = true, Arg("bFullUnlock_") = false)
        .def(
            "UnlockApi", [](_Mipok& s, Truthy bFullUnlock_) { s.UnlockApi(bFullUnlock_); },
            Arg("bFullUnlock_") = false)
        .def(
            "AddZitom", [](_Mipok& s, nb::handle le_, Truthy doAddOnly_) { s.AddZitom(le_, doAddOnly_); },
            Arg("le_"), Arg("doAddOnly_") = false)
        .def(
            "LMPrint",
            [](_Mipok& s, nb::handle buf_, nb::handle color_) {
                s.LMPrint(buf_, native::MemberOf<_EColorCode>(color_));
            },
            Arg("buf_"), Arg("color_") = nb::none())
        .def(
            "UpdateMaxLogTime",
            [](_Mipok& s, Truthy bZarlezTime_, Truthy bRestart_) {
                return s.UpdateMaxLogTime(bZarlezTime_, bRestart_);
            },
            Arg("bZarlezTime_") = false, Arg("bRestart_") = false)
        .def("_ToString", [](_Mipok& s, nb::args a, nb::kwargs k) { return s._Mipok::_ToString(a, k); })
        .def("_CleanUp", [](_Mipok& s) { s._Mipok::_CleanUp(); })
        .def("_ClearLogHistory", &_Mipok::_ClearLogHistory);
}
