// Python face of the outcome catalogue and the runtime seed.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/fubusi.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using X = _PxsTXErrorIDs;

void BindTXErrorID(nb::module_& m) {
    native::BindEnumWhenNeeded<_EPxsTXErrorID>(m, [](nb::handle cls) {
        native::AddMemberProperty<_EPxsTXErrorID>(cls, "compactName", [](_EPxsTXErrorID e) { return X::compactName(e); });
        native::AddMemberTest(cls, "_isSuccess", _EPxsTXErrorID::eSuccess);
        native::AddMemberTest(cls, "_isDontCare", _EPxsTXErrorID::eDontCare);
        native::AddMemberTest(cls, "_isLowLevelTokenError", _EPxsTXErrorID::eLowLevelTokenError);
        native::AddStatic(cls, "_FromInt",
                          nb::cpp_function([](nb::handle errID_, nb::handle default_) { return X::_FromInt(errID_, default_); },
                                           nb::arg("errID_").none(), nb::arg("default_").none() = nb::none()));
        native::AddStatic(cls, "_FromInt2Str",
                          nb::cpp_function([](nb::handle val_) { return X::_FromInt2Str(val_); }, nb::arg("val_").none()));
    });

    // The platform's signal numbers, from the host's C module (`signal` wraps the same numbers in
    // enumerations that cost its import); SIGKILL is SIGTERM where there is none.
    nb::object signal = nb::module_::import_("_signal");
    nb::object term = signal.attr("SIGTERM");
    nb::object kill = nb::hasattr(signal, "SIGKILL") ? signal.attr("SIGKILL") : term;
    X::_SetSignalNumbers(nb::cast<int>(nb::int_(term)), nb::cast<int>(nb::int_(kill)));
}

void BindSeed(nb::module_& m) {
    using S = _PxsSeed;
    nb::class_<S> cls(m, "_PxsSeed");
    cls.def(nb::init<>());
    cls.def_static("CheckCreateMasterSeed", &S::CheckCreateMasterSeed);
    cls.def_static("_Reset", &S::_Reset);
    cls.def_prop_ro("seed", &S::seed);
    // The master flag has no query of its own; its field is visible for the tests of the exchange.
    cls.def_prop_ro("_PxsSeed__bM", &S::_isMaster);
    cls.def_prop_ro("_PxsSeed__s", &S::seed);
    cls.def("CloneAndUpdateChild", &S::CloneAndUpdateChild);
    cls.def("__str__", [](const S&) { return nb::str(""); });
    cls.def("__getstate__", [](const S& s) { return nb::make_tuple(s.seed(), s._isMaster()); });
    cls.def("__setstate__", [](S& s, nb::tuple state) {
        long long seed = 0;
        if (state.size() != 2 || !native::IsInt(state[0]) || !nb::try_cast<long long>(state[0], seed))
            throw nb::type_error("_PxsSeed: a state of (seed, master flag) is expected");
        const bool master = native::Truth(state[1]);
        new (&s) S(S::Restored(seed, master));
    });
}

}  // namespace

TARVIK_MODULE(fubusi, m) {
    BindTXErrorID(m);
    BindSeed(m);
}
