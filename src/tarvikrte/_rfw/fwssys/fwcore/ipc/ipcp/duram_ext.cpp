// Python face of the framework's semaphores and mutex.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

nb::object NoArgs() { return nb::steal(PyTuple_New(0)); }

// The hooks of a class, bound qualified: super() from a Python subclass reaches this class's code.
template <typename T, typename Cls>
void BindHooks(Cls& cls) {
    cls.def("_Take", [](T& t) { return t.T::_Take(); });
    cls.def("_TakeNowait", [](T& t) { return t.T::_TakeNowait(); });
    cls.def("_Give", [](T& t) { return t.T::_Give(); });
    cls.def("_CleanUp", [](T& t) { t.T::_CleanUp(); });
    cls.def("_ToString", [](T& t) {
        return t.T::_ToString(nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New()));
    });
}

void BindSemaphores(nb::module_& m) {
    using S = _SemaphoreBase;
    nb::class_<S, _SyncResourceBase, _AOTrampoline<S>> base(m, "_SemaphoreBase");
    base.def(
        "__init__",
        [](nb::handle self, nb::handle count, native::Truthy bounded) {
            _AOInitInstance<S>(self, count, bounded);
        },
        Arg("initialCount_"), Arg("bBounded_"));
    BindHooks<S>(base);
    // A number of tries beyond 64 bits is refused: nothing released.
    base.def("_TryRelease", [](S& s, native::IntArg n) { return n.value ? s.S::_TryRelease(*n.value) : 0LL; },
             nb::arg("maxTryNum_") = 1);
    base.def_prop_ro("_initialCount", [](S& s) { return s.S::_initialCount(); });

    nb::class_<_Semaphore, S, _AOTrampoline<_Semaphore>>(m, "_Semaphore")
        .def("__init__", [](nb::handle self, nb::handle count) { _AOInitInstance<_Semaphore>(self, count); },
             Arg("initialCount_", 1));

    nb::class_<_BoundedSemaphore, S, _AOTrampoline<_BoundedSemaphore>>(m, "_BoundedSemaphore")
        .def("__init__",
             [](nb::handle self, nb::handle count) { _AOInitInstance<_BoundedSemaphore>(self, count); },
             Arg("initialCount_"))
        .def_prop_ro("maxCount", &_BoundedSemaphore::maxCount);

    nb::class_<_BinarySemaphore, _BoundedSemaphore, _AOTrampoline<_BinarySemaphore>>(m, "_BinarySemaphore")
        .def("__init__",
             [](nb::handle self, native::Truthy take) { _AOInitInstance<_BinarySemaphore>(self, take); },
             Arg("take_", true));
}

void BindMutex(nb::module_& m) {
    using M = _Mutex;
    nb::class_<M, _SyncResourceBase, _AOTrampoline<M>> cls(m, "_Mutex");
    // A mutex made by Python is the application's: it has no row of the runtime's lock order.
    cls.def("__init__", [](nb::handle self, native::Truthy take) { _AOInitInstance<M>(self, native::LockRow::eNone, take); },
            Arg("take_", false));
    cls.attr("_Mutex__INVALID_TID") = M::_INVALID_TID();
    // Scoped use: entry takes (and answers the mutex whatever the take answered), exit gives
    // while the mutex is valid and never suppresses the block's exception.
    cls.def("__enter__", [](nb::handle self) {
        native::ApplicationTake app;  // Python's take: its own code runs under it
        nb::cast<M&>(self).Take();
        return nb::borrow(self);
    });
    cls.def("__exit__", [](M& mtx, nb::args) {
        if (mtx._isValid()) mtx.Give();
    });
    cls.def_prop_ro("_Mutex__h", &M::_owner);
    BindHooks<M>(cls);
}

}  // namespace

TARVIK_MODULE(duram, m) {
    nb::module_::import_(PIMEBAV_MODULE);
    // The free marker of the mutex's owner slot is fixed for the process when this module loads;
    // so is the way thread identifiers are read (which asks the host once).
    _Mutex::_LoadInvalidTID();
    _Marufe::GetCurPyThreadRuntimeID();
    BindSemaphores(m);
    BindMutex(m);
    (void)NoArgs;
}
