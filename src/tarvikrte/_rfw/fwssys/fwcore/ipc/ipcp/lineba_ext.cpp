// Python face of the synchronisation resource guard.
#include <nanobind/stl/shared_ptr.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/lineba.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using G = _DuramGuard;
using T = G::_TaskEntry;
using R = G::_SResEntry;

// A resource given from Python: its core, or nullptr for None and for anything that is no
// resource (the guard books only resources).
_SyncResCorePtr CoreOf(nb::handle obj) {
    if (_SyncResourceBase* r = _SyncResourceBase::_FromPython(obj)) return r->_core();
    return nullptr;
}

// A task identifier from Python; nothing for an integer beyond 64 bits, which identifies no task
// (the guard then books and releases nothing).
std::optional<long long> TaskID(nb::handle id) {
    if (!native::IsInt(id)) throw nb::type_error("taskID_: an integer is due");
    return native::IntOf<long long>(id);
}

nb::object NoneText(nb::handle) { return nb::none(); }

template <typename Cls>
void BindProtocolHooks(Cls& cls) {
    using C = typename Cls::Type;
    cls.def("_ToString", [](nb::handle) { return nb::none(); });
    cls.def("_CleanUp", [](C& c) { c.C::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(lineba, m) {
    nb::module_::import_(FIBLIF_MODULE);
    nb::module_::import_(PIMEBAV_MODULE);

    nb::class_<G, _AbsSlotsObject> cls(m, "_DuramGuard");
    cls.def(nb::new_([] { return G::_New(); }));
    cls.def_static("_GetInstance", &G::_GetInstance);
    cls.def_static("_CreateInstance", &G::_CreateInstance);
    cls.def_static("_ClsDepInjection", &G::_ClsDepInjection, nb::arg("dinjCmd_"));
    cls.def_static("_DepInjection", &G::_ClsDepInjection, nb::arg("dinjCmd_"));
    cls.def_prop_ro("numResources", &G::numResources);
    cls.def(
        "GuardSyncResource",
        [](G& g, nb::handle sres, nb::handle tid, nb::handle peer) {
            if (std::optional<long long> t = TaskID(tid)) g.GuardSyncResource(CoreOf(sres), *t, CoreOf(peer));
        },
        Arg("sres_"), nb::arg("taskID_"), Arg("syncPeer_", nb::none()));
    cls.def(
        "DisregardSyncResource",
        [](G& g, nb::handle sres, nb::handle tid) {
            if (std::optional<long long> t = TaskID(tid)) g.DisregardSyncResource(CoreOf(sres), *t);
        },
        Arg("sres_"), nb::arg("taskID_"));
    cls.def(
        "ReleaseAcquiredSyncResources",
        [](G& g, nb::handle tid) {
            if (std::optional<long long> t = TaskID(tid)) g.ReleaseAcquiredSyncResources(*t);
        },
        nb::arg("taskID_"));
    cls.def_prop_ro("_DuramGuard__ar", [](G& g) {
        nb::list out;
        for (const auto& e : g._Entries()) out.append(nb::cast(e));
        return out;
    });
    BindProtocolHooks(cls);

    nb::class_<T, _AbsSlotsObject> te(cls, "_TaskEntry");
    // An identifier beyond 64 bits identifies no task: the entry is refused, left cleaned up.
    te.def(nb::new_([](native::IntArg tid, native::Truthy lock) {
               auto e = std::make_shared<T>(tid.value.value_or(0), lock);
               if (!tid.value) e->CleanUp();
               return e;
           }),
           nb::arg("taskID_"), Arg("lock_"));
    te.def_prop_ro("dtaskUID", &T::dtaskUID);
    te.def_prop_ro("numLocks", &T::numLocks);
    te.def("IncNumLocks", &T::IncNumLocks);
    te.def("DecNumLocks", &T::DecNumLocks);
    te.def("__eq__", [](const T& a, nb::handle b) {
        T* other = nullptr;
        return nb::try_cast<T*>(b, other) && other != nullptr && a == *other;
    });
    te.attr("__hash__") = nb::none();
    BindProtocolHooks(te);

    nb::class_<R, _AbsSlotsObject> re(cls, "_SResEntry");
    re.def(nb::new_([](nb::handle sres) { return std::make_shared<R>(CoreOf(sres)); }), Arg("sres_"));
    re.def_prop_ro("sres", [](const R& r) { return r.sres() ? _SyncResourceBase::_PyFace(*r.sres()) : nb::none(); });
    re.def_prop_ro("tasks", [](const R& r) {
        nb::list out;
        for (const auto& t : r.tasks()) out.append(nb::cast(t));
        return out;
    });
    re.def_prop_ro("numTasks", &R::numTasks);
    re.def_prop_ro("numLocks", &R::numLocks);
    // A count beyond 64 bits is more than any entry holds: refused, as a count above the holds is.
    re.def(
        "DecNumLocks",
        [](R& r, native::IntArg n) {
            if (n.value) r.DecNumLocks(*n.value);
        },
        nb::arg("decVal_"));
    re.def(
        "UpdateTask",
        [](R& r, nb::handle tid, native::Truthy adding) {
            std::optional<long long> t = TaskID(tid);
            return t ? r.UpdateTask(*t, adding) : nullptr;
        },
        nb::arg("taskID_"), Arg("bAdding_"));
    re.def("__eq__", [](const R& a, nb::handle b) {
        R* other = nullptr;
        return nb::try_cast<R*>(b, other) && other != nullptr && a == *other;
    });
    re.attr("__hash__") = nb::none();
    BindProtocolHooks(re);
    (void)NoneText;
}
