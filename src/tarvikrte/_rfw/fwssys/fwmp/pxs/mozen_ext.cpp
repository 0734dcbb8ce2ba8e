// Python face of the exit data and the data-exchange record.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/mozen.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// The record of a finished object; a TypeError for one made without its constructor.
_PxsDataExchange& Record(nb::handle self_) {
    _PxsDataExchange* d = native::NativeOf<_PxsDataExchange>(self_);
    if (d == nullptr) throw nb::type_error("_PxsDataExchange: the object is not initialised");
    return *d;
}

void BindExitData(nb::module_& m) {
    using X = _ChildProcExitData;
    nb::class_<X> cls(m, "_ChildProcExitData", nb::type_slots(native::GcSlots<X, &X::Traverse, &X::Clear>()));
    cls.def(nb::init<>());
    cls.def_prop_rw(
        "exitCode", [](const X& x) { return x.exitCode(); },
        [](X& x, nb::handle xc_) { x.SetExitCode(xc_); }, nb::arg("xc_").none());
    cls.def_prop_rw(
        "exitData", [](const X& x) { return x.exitData(); },
        [](X& x, nb::handle xd_) { x.SetExitData(xd_); }, nb::arg("xd_").none());
    cls.def_prop_rw(
        "errorID", [](const X& x) { return x.errorID(); },
        [](X& x, nb::handle errID_) { x.SetErrorID(errID_); }, nb::arg("errID_").none());
    cls.def_prop_ro("isProcessSucceeded", &X::isProcessSucceeded);
    cls.def("__str__", [](const X&) { return nb::str(""); });
    cls.def("__getstate__", [](const X& x) { return x._GetState(); });
    cls.def("__setstate__", [](X& x, nb::handle state) {
        X restored;
        restored._SetState(state);
        new (&x) X(std::move(restored));
    });
}

void BindRecord(nb::module_& m) {
    using D = _PxsDataExchange;
    nb::class_<D> cls(m, "_PxsDataExchange", nb::type_slots(native::GcSlots<D, &D::Traverse, &D::Clear>()));
    cls.def(
        "__init__",
        [](D* d, nb::handle rteSeed_, nb::handle rteTokenName_, nb::handle maxSDSize_, nb::handle bXcpTracking_) {
            new (d) D(rteSeed_, rteTokenName_, maxSDSize_, bXcpTracking_);
        },
        nb::arg("rteSeed_").none(), nb::arg("rteTokenName_").none(), nb::arg("maxSDSize_").none(),
        nb::arg("bXcpTracking_").none());
    cls.def_prop_ro("isValid", &D::isValid);
    cls.def_prop_ro("isXcpTrackingEnabled", &D::isXcpTrackingEnabled);
    cls.def_prop_ro("childRteSeed", &D::childRteSeed);
    cls.def_prop_ro("rteTokenName", &D::rteTokenName);
    cls.def_prop_ro("childProcessStartArgs", &D::childProcessStartArgs);
    cls.def_prop_ro("childProcessStartKwargs", &D::childProcessStartKwargs);
    cls.def_prop_ro("childProcessMaxSDSize", &D::childProcessMaxSDSize);
    // The state and the parent seed have no query of their own; their fields are visible for the
    // tests of the exchange.
    cls.def_prop_ro("_PxsDataExchange__st", [](const D& d) { return d.state(); });
    cls.def_prop_ro("_PxsDataExchange__p", &D::parentRteSeed);
    cls.def("_SetPStartArgs", [](D& d, nb::args args_, nb::kwargs kwargs_) { return d._SetPStartArgs(args_, kwargs_); });
    cls.def("AttchToChildProcess", [](nb::handle self) { Record(self).AttchToChildProcess(self); });
    cls.def("_CleanUp", &D::_CleanUp);
    cls.def("__str__", [](nb::handle self) { return Record(self).ToString(self); });
    cls.def("__getstate__", [](const D& d) { return d._GetState(); });
    cls.def("__setstate__", [](D& d, nb::handle state) {
        D restored;
        restored._SetState(state);
        new (&d) D(std::move(restored));
    });

    // The state enumeration is declared inside the record's class, and found there by pickle.
    nb::object state = native::BindEnum<_ERteDataState>(m);
    native::AddMemberProperty<_ERteDataState>(state, "compactName", [](_ERteDataState s) {
        const char* name = native::MemberName(s);
        return nb::str(name[0] == '\0' ? name : name + 1);
    });
    native::NestEnum(m, cls, state);
}

}  // namespace

TARVIK_MODULE(mozen, m) {
    BindExitData(m);
    BindRecord(m);
}
