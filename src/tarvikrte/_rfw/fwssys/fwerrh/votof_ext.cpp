// Python face of the task error handler: _Votof, its error bins _PcErrorBin (with their answers
// _EErrBinOpResult), its foreign error table _PcFEBinTable and the callback reasons _EVotofCBID.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/votof.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"

namespace {

using R = _EErrBinOpResult;

void BindBin(nb::module_& m) {
    using B = _PcErrorBin;
    auto cls = native::GcClass<B, _AbsSlotsObject, _AOTrampoline<B>>(m, "_PcErrorBin");
    nb::object results = native::BindEnum<R>(m);
    native::AddMemberProperty<R>(results, "isErrBinOpResultSuccess", &_ErrBinOpResults::isErrBinOpResultSuccess);
    native::AddMemberProperty<R>(results, "isErrBinOpResultFailed", &_ErrBinOpResults::isErrBinOpResultFailed);
    native::AddMemberProperty<R>(results, "isErrBinOpResultDuplicateInsertionError",
                                 &_ErrBinOpResults::isErrBinOpResultDuplicateInsertionError);
    native::NestEnum(m, cls, results);

    cls.def(
        "__init__",
        [](nb::handle self, nb::handle owner, nb::handle bin, nb::handle ma, nb::handle entry) {
            _AOInitInstance<B>(self, owner, bin, _InterfaceOf<_Mutex>(ma), entry);
        },
        Arg("ownerTID_"), Arg("binTID_"), Arg("ma_"), Arg("errorEntry_"));
    cls.def_prop_ro("isForeignBin", &B::isForeignBin);
    cls.def_prop_ro("ownerTaskID", &B::ownerTaskID);
    cls.def_prop_ro("binTaskID", &B::binTaskID);
    cls.def_prop_ro("firstFatalError", &B::firstFatalError);
    cls.def_prop_ro("currentError", &B::currentError);
    cls.def(
        "SetCurrentError", [](B& b, nb::handle e, Truthy f) { return b.SetCurrentError(e, f); },
        Arg("errorEntry_"), Arg("bForce_") = false);
    cls.def("ClearCurError", &B::ClearCurError);
    cls.def_static(
        "_IsRegistrableEE", [](nb::handle o, nb::handle e, nb::handle b) { return B::_IsRegistrableEE(o, e, b); },
        Arg("ownerTID_"), Arg("ee_"), Arg("binTID_") = nb::none());
    cls.def("_ToString", [](B& b) { return b.B::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](B& b) { b.B::_CleanUp(); });
}

void BindTable(nb::module_& m) {
    using T = _PcFEBinTable;
    auto cls = native::GcClass<T, _AbsSlotsObject, _AOTrampoline<T>>(m, "_PcFEBinTable");
    native::DefForwardInit<T>(cls, Arg("ownerTID_"), Arg("ma_"));
    cls.def_prop_ro("ownerTaskID", &T::ownerTaskID);
    cls.def_prop_ro("feeBinTableSize", &T::feeBinTableSize);
    cls.def_prop_ro("isEmpty", &T::isEmpty);
    cls.def(
        "AddForeginErrorEntry", [](T& t, nb::handle e, Truthy f) { return t.AddForeginErrorEntry(e, f); },
        Arg("fee_"), Arg("bForce_") = false);
    cls.def(
        "GetAllPending", [](T& t, Truthy f) { return t.GetAllPending(f); },
        Arg("bFatalErrorsOnly_") = true);
    cls.def("_ToString", [](T& t) { return t.T::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](T& t) { t.T::_CleanUp(); });
}

void BindHandler(nb::module_& m) {
    using V = _Votof;
    native::BindEnumWhenNeeded<_EVotofCBID>(m, nullptr);
    auto cls = native::GcClass<V, _Pitsom, _VotofTrampoline<V>>(m, "_Votof");
    cls.def("__init__", [](nb::handle self) { _AOInitInstance<V, _VotofTrampoline<V>>(self); });
    cls.def("_ProcUnhandledXcp", [](V& v, nb::handle xcp_) { return v.V::_ProcUnhandledXcp(xcp_); }, Arg("xcp_"));
    cls.def("_ProcErrors", [](V& v, Truthy b) { return v.V::_ProcErrors(b); },
            Arg("bCheckForFEOnly_") = false);
    cls.def_prop_ro("_isSetUp", [](V& v) { return v._isSetUp(); });
    cls.def("_SetUpPcEH", [](V& v, nb::handle ma) { v._SetUpPcEH(ma); }, Arg("ma_"));
    cls.def_prop_ro("_isForeignErrorListener", [](V& v) -> nb::object {
        std::optional<bool> b = v._isForeignErrorListener();
        return b ? nb::object(nb::bool_(*b)) : nb::none();
    });
    cls.def_prop_ro("_curOwnError", [](V& v) { return v._curOwnError(); });
    // A store of the handler is never forced; the flag is taken and not used.
    cls.def(
        "_AddError", [](V& v, nb::handle e, Truthy f) { return v.V::_AddError(e, f); }, Arg("euEEntry_"),
        Arg("bForceOperation_") = false);
    cls.def(
        "_ProcErrorHandlerCallback",
        [](V& v, nb::handle id, nb::handle fe, nb::handle lst) { return v.V::_ProcErrorHandlerCallback(id, fe, lst); },
        Arg("cbID_"), Arg("curFE_") = nb::none(), Arg("lstFFE_") = nb::none());
    // The private members, under their class-private names.
    cls.def_prop_ro("_Votof__myNisipi", [](V& v) { return v._isSetUp() ? _PyFaceOf(v._EhNisipi()) : nb::none(); });
    cls.def_prop_ro("_Votof__myUniqueName", [](V& v) { return v._EhUniqueName(); });
    cls.def_prop_ro("_Votof__myXRNumber", [](V& v) -> nb::object {
        if (!v._isSetUp()) return nb::none();
        std::optional<long long> n = v._EhXRNumber();
        return n ? nb::object(nb::int_(*n)) : nb::none();
    });
    cls.def_prop_ro("_Votof__ma", [](V& v) { return _PyFaceOf(v._handlerMutex()); });
    cls.def_prop_ro("_Votof__md", [](V& v) { return _PyFaceOf(v._tableMutex()); });
    cls.def_prop_ro("_Votof__b", [](V& v) { return v._ownBin(); });
    cls.def_prop_ro("_Votof__fb", [](V& v) { return v._feBinTable(); });
    cls.def("_ToString", [](V& v) { return v.V::_ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](V& v) { v.V::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(votof, m) {
    nb::module_::import_(PITSOM_MODULE);  // the base class
    nb::module_::import_(DURAM_MODULE);   // the mutexes
    BindBin(m);
    BindTable(m);
    BindHandler(m);
}
