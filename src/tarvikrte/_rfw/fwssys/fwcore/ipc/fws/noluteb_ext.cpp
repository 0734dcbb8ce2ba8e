// Python face of the framework service base _AbsFwService with its nested service table, table
// entry and state counter.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/noluteb.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_bind.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using F = _AbsFwService;
using T = _CFwsTable;

T::FwsID FwsIDOf(nb::handle sid_) { return native::MemberOf<_EFwsID>(sid_); }

// The identifiers of a list as the table takes them: up to the first entry that is no identifier,
// which stands as nothing at the end; a value that cannot be iterated at all is such an entry.
std::vector<T::FwsID> FwsIDList(nb::handle lst_) {
    std::vector<T::FwsID> ids;
    if (Py_TYPE(lst_.ptr())->tp_iter == nullptr) return {std::nullopt};
    for (nb::handle item : nb::borrow<nb::iterable>(lst_)) {
        ids.push_back(FwsIDOf(item));
        if (!ids.back()) break;
    }
    return ids;
}

// A service as the table takes it: none is not given, anything else than a service is refused.
T::ServiceArg ServiceOf(nb::handle fwc_) {
    if (IsNone(fwc_)) return {};
    std::shared_ptr<F> s = _InterfaceOf<F>(fwc_);
    return s ? T::ServiceArg::Of(std::move(s)) : T::ServiceArg::Refused();
}

std::optional<std::vector<T::FwsID>> OptFwsIDList(nb::handle lst_) {
    if (IsNone(lst_)) return std::nullopt;
    return FwsIDList(lst_);
}

// The class-level injection with its arguments as Python hands them (none: not given).
nb::object DepInjection(std::optional<_EDepInjCmd> cmd_, nb::handle sid_, nb::handle lst_) {
    if (!IsNone(sid_)) return F::_ClsDepInjection(cmd_, FwsIDOf(sid_));
    return F::_ClsDepInjection(cmd_, std::nullopt, OptFwsIDList(lst_));
}

void BindEntry(nb::handle scope) {
    nb::class_<_CFwsEntry>(scope, "_CFwsEntry")
        .def(
            "__init__",
            [](_CFwsEntry* e, nb::handle sid) { new (e) _CFwsEntry(native::MemberOf<_EFwsID>(sid)); },
            Arg("fwSID_"))
        .def_prop_ro("fwsInst", &_CFwsEntry::fwsInst)
        .def_prop_ro("_CFwsEntry__sid", [](_CFwsEntry& e) { return e._sid(); })
        .def_prop_ro("_CFwsEntry__i", &_CFwsEntry::fwsInst)
        .def("SetInst", [](_CFwsEntry& e, nb::handle i) { e.SetInst(i); }, Arg("inst_"))
        .def("CleanUp", &_CFwsEntry::CleanUp);
}

void BindTable(nb::handle scope) {
    nb::class_<T>(scope, "_CFwsTable")
        .def(nb::init<>())
        .def_static("_IsDefinedFws", [](nb::handle s, Truthy w) { return T::_IsDefinedFws(FwsIDOf(s), w); },
                    Arg("fwSID_"), Arg("bWarn_") = false)
        .def_static("_IsActiveFws", [](nb::handle s) { return T::_IsActiveFws(FwsIDOf(s)); }, Arg("fwSID_"))
        .def_static("_GetSize", [](Truthy a) { return T::_GetSize(a); }, Arg("bActiveOnly") = true)
        .def_static("_HMDivCC",
                    [] {
                        nb::list l;
                        for (const std::shared_ptr<F>& s : T::_HMDivCC()) l.append(_PyFaceOf(s));
                        return l;
                    })
        .def_static("_SetFwsInst", [](nb::handle s, nb::handle f) { T::_SetFwsInst(FwsIDOf(s), ServiceOf(f)); }, Arg("fwSID_"), Arg("fwc_"))
        .def_static("_GetFwsInstance", [](nb::handle s) { return _PyFaceOf(T::_GetFwsInstance(FwsIDOf(s))); }, Arg("fwSID_"))
        .def_static("_InitTable", [](nb::handle l) { T::_InitTable(OptFwsIDList(l)); }, Arg("lstFwcIDs_") = nb::none())
        .def_static("_CleanUpTable", &T::_CleanUpTable)
        .def_static(
            "_CFwsTable__IsValidRequest",
            [](nb::handle s, OptTruthy w) {
                return T::__IsValidRequest(FwsIDOf(s), w);
            },
            Arg("fwSID_"), Arg("bWarnOnly_") = nb::none())
        // The identifiers' numbers in table order (None while the table is not defined), for tests.
        .def_static("_CFwsTable__tbl", []() -> nb::object {
            std::shared_ptr<const T::Mapping> tbl = T::_Table();
            if (!tbl) return nb::none();
            nb::dict d;
            for (const T::Row& r : *tbl) d[nb::int_(r.first)] = nb::cast(r.second);
            return d;
        });
}

void BindCounter(nb::handle scope) {
    nb::class_<_HCDRS>(scope, "_HCDRS")
        .def(
            "__init__",
            [](_HCDRS* c, nb::handle mm) { new (c) _HCDRS(_InterfaceOf<_Mutex>(mm)); }, Arg("mm_"))
        .def_prop_ro("hpDrsAA", &_HCDRS::hpDrsAA)
        .def_prop_ro("hpDrsAB", &_HCDRS::hpDrsAB)
        .def_prop_ro("hpDrsAC", &_HCDRS::hpDrsAC)
        .def_prop_ro("_HCDRS__isInvalid", &_HCDRS::__isInvalid)
        .def_prop_ro("_HCDRS__c", &_HCDRS::_value)
        .def("_HMDrsBA", &_HCDRS::_HMDrsBA)
        .def("_HMDrsBB", [](_HCDRS& c, Truthy e) { c._HMDrsBB(e); }, Arg("bExpired_"))
        .def("_CleanUp", &_HCDRS::_CleanUp);
}

// The service table as the IPC subsystem deputy reaches it.
class TableHook : public _IAbsFwServiceClsHook {
public:
    nb::object _ClsDepInjection(_EDepInjCmd dinjCmd_, nb::handle fwSID_, nb::handle lstFwcIDs_) override {
        return DepInjection(dinjCmd_, fwSID_, lstFwcIDs_);
    }
};

}  // namespace

TARVIK_MODULE(noluteb, m) {
    nb::module_::import_(RESAGUL_MODULE);  // the runnable base
    nb::module_::import_(DURAM_MODULE);    // the data mutex of the counter

    auto cls = native::GcClass<F, _AbsRunnable, _AbsRunnableTrampoline<F>>(m, "_AbsFwService");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle type, nb::handle xm, nb::handle alert, nb::handle card) {
            if (_AOInitInstance<F, _AbsRunnableTrampoline<F>>(self))
                nb::inst_ptr<F>(self)->_ConstructFws(RblSetUpArgsOf(type, nb::none(), xm, alert, card));
        },
        Arg("rblType_"), Arg("rblXM_") = nb::none(), Arg("runLogAlert_") = nb::none(), Arg("txCard_") = nb::none());
    BindEntry(cls);
    BindTable(cls);
    BindCounter(cls);
    cls.def_prop_ro("_fwSID", [](F& f) { return f._fwSID(); });
    cls.def_prop_ro("_fwSSM", [](F& f) { return f._fwSSM(); });
    cls.def_static("IsDefinedFws", [](nb::handle s, Truthy w) { return F::IsDefinedFws(FwsIDOf(s), w); },
                   Arg("fwSID_"), Arg("bWarn_") = false);
    cls.def_static("IsActiveFws", [](nb::handle s) { return F::IsActiveFws(FwsIDOf(s)); }, Arg("fwSID_"));
    cls.def_static("GetDefinedFwsNum", &F::GetDefinedFwsNum);
    cls.def_static("_GetFwsInstance", [](nb::handle s) { return _PyFaceOf(F::_GetFwsInstance(FwsIDOf(s))); }, Arg("fwSID_"));
    BindMCApiMNL(cls, &F::_GetMCApiMNL);
    cls.def_static("_HMDrsBB", [](Truthy e) { F::_HMDrsBB(e); }, Arg("bExpired_"));
    cls.def_static(
        "_ClsDepInjection", [](nb::handle c, nb::handle s, nb::handle l) {
            return DepInjection(native::MemberOf<_EDepInjCmd>(c), s, l);
        },
        Arg("dinjCmd_"), Arg("fwSID_") = nb::none(), Arg("lstFwcIDs_") = nb::none());
    cls.def(
        "_ToString",
        [](F& f, Truthy v, nb::handle a) {
            return f._ToStringFws(v, F::AnnexText(a));
        },
        Arg("bVerbose_") = false, Arg("annex_") = nb::none());
    cls.def("_CleanUp", [](F& f) { f.F::_CleanUp(); });
    cls.def_prop_ro("_AbsFwService__sid", [](F& f) { return f._fwSID(); });
    cls.def_prop_ro("_AbsFwService__ssm", [](F& f) { return f._fwSSM(); });
    cls.attr("_AbsFwService__mcamn") = nb::none();

    _AbsFwServiceClsHookSeam().Register(std::make_shared<TableHook>());
}
