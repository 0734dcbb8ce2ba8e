// Python face of the synchronisation resource base: _SyncResourceBase with its nested _EDuramType,
// the host lock aliases, and _SyncLock, the face of a resource's API lock or resource lock.
#include <cmath>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/pimebav.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using B = _SyncResourceBase;

std::optional<bool> OptBool(nb::handle h) {
    if (native::IsNone(h)) return std::nullopt;
    return native::Truth(h);
}

// Python subclasses of the base define the concrete operations themselves.
template <class T>
class _SyncResTrampoline : public _AOTrampoline<T> {
public:
    using _AOTrampoline<T>::_AOTrampoline;
    std::optional<bool> _Take() override {
        if (nb::object f = this->Override("_Take"); f.is_valid()) return OptBool(f());
        return T::_Take();
    }
    std::optional<bool> _TakeWait(nb::handle timeout_) override {
        if (nb::object f = this->Override("_TakeWait"); f.is_valid()) return OptBool(f(timeout_));
        return T::_TakeWait(timeout_);
    }
    std::optional<bool> _TakeNowait() override {
        if (nb::object f = this->Override("_TakeNowait"); f.is_valid()) return OptBool(f());
        return T::_TakeNowait();
    }
    std::optional<bool> _Give() override {
        if (nb::object f = this->Override("_Give"); f.is_valid()) return OptBool(f());
        return T::_Give();
    }
    long long _TryRelease(long long maxTryNum_) override {
        if (nb::object f = this->Override("_TryRelease"); f.is_valid())
            return native::IntOf<long long>(f(maxTryNum_)).value_or(0);  // what is no count released nothing
        return T::_TryRelease(maxTryNum_);
    }
    std::optional<long long> _initialCount() const override {
        if (nb::object v = this->Override("_initialCount"); v.is_valid()) {
            return native::IntOf<long long>(v);  // None, or what no count is: none
        }
        return T::_initialCount();
    }
};

// A resource's API lock or resource lock as a host-like lock object.
struct _SyncLock {
    _SyncResCorePtr core;
    bool api = true;

    _SyncRLock* RLock() const {
        if (api) return &core->apiLock;
        return core->resRLock ? &*core->resRLock : nullptr;
    }
    _SyncSemaphore* Semaphore() const { return api || !core->resSemaphore ? nullptr : &*core->resSemaphore; }

    bool Acquire(nb::handle blocking_, nb::handle timeout_) {
        const bool block = native::Truth(blocking_);
        double secs = -1;
        if (!native::IsNone(timeout_)) secs = nb::cast<double>(timeout_);
        if (std::isnan(secs)) throw nb::value_error("timeout value must be a number, not NaN");
        if (!block && secs != -1) throw nb::value_error("can't specify a timeout for a non-blocking call");
        if (secs < 0 && secs != -1) throw nb::value_error("timeout value must be a non-negative number");
        std::int64_t ns = _SYNC_WAIT_FOREVER;
        if (!block) ns = 0;
        else if (secs >= 0) ns = static_cast<std::int64_t>(std::min(secs * 1e9, 9.2e18));
        native::ApplicationTake app;  // Python's take: its own code runs under it
        if (_SyncRLock* l = RLock()) return _SyncTake(*l, ns);
        return Semaphore()->Acquire(ns);
    }
    void Release() {
        if (_SyncRLock* l = RLock()) {
            if (!l->Release()) throw std::runtime_error("cannot release un-acquired lock");
            return;
        }
        if (!Semaphore()->Release()) throw nb::value_error(_SyncSemaphore::TOO_MANY_RELEASES);
    }
};

nb::object LockFace(const B& b, bool api) {
    const _SyncResCorePtr& core = b._core();
    const bool present = api ? core->apiLockPresent.load() : core->resLockPresent.load();
    if (!present || (!api && !core->resRLock && !core->resSemaphore)) return nb::none();
    return nb::cast(_SyncLock{core, api});
}

void BindLock(nb::module_& m) {
    nb::class_<_SyncLock>(m, "_SyncLock")
        .def("acquire", &_SyncLock::Acquire, Arg("blocking", true), Arg("timeout", -1))
        .def("release", &_SyncLock::Release)
        .def("__enter__", [](_SyncLock& l) { return l.Acquire(nb::bool_(true), nb::int_(-1)); })
        .def("__exit__", [](_SyncLock& l, nb::args) { l.Release(); });
}

void BindBase(nb::module_& m) {
    nb::class_<B, _AbsSlotsObject, _SyncResTrampoline<B>> cls(m, "_SyncResourceBase");

    native::NestEnum(m, cls, native::BindEnum<_EDuramType>(m));

    cls.def(
        "__init__",
        [](nb::handle self, nb::handle type, nb::handle count) {
            _AOInitInstance<B, _SyncResTrampoline<B>>(self, type, count);
        },
        Arg("eDuramType_"), Arg("initialCount_", 0));
    // Identity: a resource equals itself only, and hashes as an object.
    cls.def("__eq__", [](nb::handle self, nb::handle other) { return self.is(other); }, Arg("other_"));
    cls.attr("__hash__") = nb::module_::import_("builtins").attr("object").attr("__hash__");

    cls.def_prop_ro("isMutex", &B::isMutex);
    cls.def_prop_ro("isSemaphore", &B::isSemaphore);
    cls.def_prop_ro("isBinarySemaphore", &B::isBinarySemaphore);
    cls.def_prop_ro("isBoundedSemaphore", &B::isBoundedSemaphore);
    cls.def_prop_ro("initialCount", &B::initialCount);
    cls.def_prop_ro("counter", &B::counter);

    // A take from Python is the application's: its own code runs under what it took
    // (native::ApplicationTake).
    cls.def("Take", [](B& b, nb::handle peer) { native::ApplicationTake app; return b.Take(peer); }, Arg("syncPeer_", nb::none()));
    cls.def("TakeWait", [](B& b, nb::handle t) { native::ApplicationTake app; return b.TakeWait(t); }, Arg("timeout_"));
    cls.def("TakeNowait", [](B& b) { native::ApplicationTake app; return b.TakeNowait(); });
    cls.def("Give", [](B& b) { return b.Give(); });

    cls.def_prop_ro("_isValid", &B::_isValid);
    cls.def_prop_ro("_initialCount", [](B& b) { return b.B::_initialCount(); });
    cls.def_prop_rw(
        "_counter", [](B& b) { return b._counter(); },
        [](B& b, nb::handle v) {
            if (native::IsNone(v)) return b._SetCounter(std::nullopt);
            if (!native::IsInt(v)) throw nb::type_error("_counter: an integer or None is due");
            // A count beyond 64 bits is no count: refused, the counter stays.
            if (std::optional<long long> c = native::IntOf<long long>(v)) b._SetCounter(c);
        },
        nb::arg("value").none());
    cls.def_prop_ro("_apiLock", [](B& b) { return LockFace(b, true); });
    cls.def_prop_ro("_resLock", [](B& b) { return LockFace(b, false); });
    cls.def("_IncCounter", &B::_IncCounter);
    cls.def("_DecCounter", &B::_DecCounter);
    cls.def_static("_IsDuramGuardEnabled", &B::_IsDuramGuardEnabled);
    cls.def_static("_HelperA", &B::_HelperA);
    cls.def_static(
        "_DepInjection", [](_EDepInjCmd cmd, native::Truthy enabled) { B::_DepInjection(cmd, enabled); },
        nb::arg("dinjCmd_"), Arg("bEnabled_"));
    cls.def("_ToString", [](B& b) { return b.B::_ToString(nb::steal<nb::args>(PyTuple_New(0)), nb::steal<nb::kwargs>(PyDict_New())); });
    cls.def("_CleanUp", [](B& b) { b.B::_CleanUp(); });
    // A number of tries beyond 64 bits is refused: nothing released.
    cls.def("_TryRelease", [](B& b, native::IntArg n) { return n.value ? b.B::_TryRelease(*n.value) : 0LL; },
            nb::arg("maxTryNum_") = 1);
    cls.def("_Take", [](B& b) { native::ApplicationTake app; return b.B::_Take(); });
    cls.def("_TakeWait", [](B& b, nb::handle t) { native::ApplicationTake app; return b.B::_TakeWait(t); }, Arg("timeout_"));
    cls.def("_TakeNowait", [](B& b) { native::ApplicationTake app; return b.B::_TakeNowait(); });
    cls.def("_Give", [](B& b) { return b.B::_Give(); });
}

}  // namespace

TARVIK_MODULE(pimebav, m) {
    nb::module_::import_(FIBLIF_MODULE);

    // The host's lock types under the names other modules import.
    nb::module_ threading = nb::module_::import_("threading");
    m.attr("_PyRLock") = threading.attr("RLock");
    m.attr("_PySemaphore") = threading.attr("Semaphore");
    m.attr("_PyBoundedSemaphore") = threading.attr("BoundedSemaphore");

    BindLock(m);
    BindBase(m);

}
