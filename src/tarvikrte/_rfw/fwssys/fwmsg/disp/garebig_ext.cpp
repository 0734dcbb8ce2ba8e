// Python face of the framework queue: _Garebig with its nested flag enumerations EQOption and
// EQState, the destruction marker and the factories.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// Moves an enumeration built on the module into the class that nests it.
void NestEnum(nb::module_& m, nb::handle cls, nb::object en, const char* name) {
    nb::setattr(cls, name, en);
    nb::delattr(m, name);
    en.attr("__qualname__") = nb::str(cls.attr("__qualname__")) + nb::str(".") + nb::str(name);
}

template <typename F, typename... Names>
void Static(nb::handle cls, const char* name, F&& f, Names... names) {
    native::AddStatic(cls, name, nb::cpp_function(std::forward<F>(f), nb::name(name), Arg(names)...));
}

void BindOption(nb::module_& m, nb::handle queue) {
    nb::object cls = native::BindEnum<EQOption>(m);
    Static(cls, "IsQOptionFlagSet", [](nb::handle mask, nb::handle flags) {
        return !IsNone(mask) && _BitMaskOps::IsEnumBitFlagSet(mask, flags);
    }, "qoptMask_", "qoptFlags_");
    Static(cls, "AddQOptionFlag", [](nb::handle mask, nb::handle flags) { return _BitMaskOps::AddEnumBitFlag(mask, flags); },
           "qoptMask_", "qoptFlags_");
    Static(cls, "RemoveQOptionFlag",
           [](nb::handle mask, nb::handle flags) { return _BitMaskOps::RemoveEnumBitFlag(mask, flags); }, "qoptMask_",
           "qoptFlags_");
    NestEnum(m, queue, cls, "EQOption");
}

void BindState(nb::module_& m, nb::handle queue) {
    nb::object cls = native::BindEnum<EQState>(m);
    Static(cls, "IsQStateSet", [](nb::handle mask, nb::handle flags) { return _BitMaskOps::IsEnumBitFlagSet(mask, flags); },
           "qsMask_", "qsFlags_");
    Static(cls, "AddQState", [](nb::handle mask, nb::handle flags) { return _BitMaskOps::AddEnumBitFlag(mask, flags); },
           "qsMask_", "qsFlags_");
    Static(cls, "RemoveQState", [](nb::handle mask, nb::handle flags) { return _BitMaskOps::RemoveEnumBitFlag(mask, flags); },
           "qsMask_", "qsFlags_");
    Static(cls, "IsBlockingState", [](nb::handle mask) {
        return !IsNone(mask) && mask.equal(native::ToPy(EQState::eIdle));
    }, "qsMask_");
    auto stateTest = [](EQState which) {
        return [which](nb::handle mask) { return !IsNone(mask) && _BitMaskOps::IsEnumBitFlagSet(mask, native::ToPy(which)); };
    };
    Static(cls, "IsBlockingEmptyState", stateTest(EQState::eEmpty), "qsMask_");
    Static(cls, "IsBlockingFullState", stateTest(EQState::eFull), "qsMask_");
    Static(cls, "IsBlockingDtorState", stateTest(EQState::eDtor), "qsMask_");
    NestEnum(m, queue, cls, "EQState");
}

// The nested marker class __InvalidQueueEntry and its one instance.
void BindMarker(nb::module_& m, nb::handle queue) {
    nb::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "_Garebig.__InvalidQueueEntry";
    ns["__slots__"] = nb::tuple();
    nb::object cls = native::PyClass::Builtin("type")("__InvalidQueueEntry", nb::make_tuple(native::PyClass::Builtin("object")), ns);
    nb::object marker = cls();
    _Garebig::_SetInvalidQEntry(marker);
    nb::setattr(queue, "_Garebig__InvalidQueueEntry", cls);
    nb::setattr(queue, "_Garebig__theInvalidQEntry", marker);
}

// ---- the time-outs, converted here once ----------------------------------------------------

using W = _Garebig::_EWait;

// The span of a finite time-out; nothing for any other (after IsFiniteTimeout's report of an
// object that is no time-out).
std::optional<std::chrono::nanoseconds> FiniteSpan(nb::handle timeout_) {
    if (!_Timeout::IsFiniteTimeout(timeout_)) return std::nullopt;
    const _Timeout* t = _Timeout::FromPython(timeout_);
    return std::chrono::nanoseconds(t != nullptr ? t->toNSec().value_or(0) : 0);
}

// The wait of the private workers: none, unbounded (None), or the span of a finite time-out.
// Nothing for a time-out that is not finite, reported as the user error `code_` with `text_`.
std::optional<_Garebig::_Wait> WaitOf(bool bBlock_, nb::handle timeout_, _EFwErrorCode code_, _EGilado text_) {
    if (!bBlock_) return _Garebig::_Wait{};
    if (IsNone(timeout_)) return _Garebig::_Wait{W::eBlock};
    std::optional<std::chrono::nanoseconds> span = FiniteSpan(timeout_);
    if (!span) {
        gofeze::_LogErrorEC(code_, gofeze::MsgArg(nb::handle(FormatText(text_, nb::str(timeout_)))));
        return std::nullopt;
    }
    return _Garebig::_Wait{W::eTimed, *span};
}

// The slice of PopBlockingQueue: None is the default slice (0); an int counts its milliseconds
// (none below 0, the longest beyond 64 bits), a number of another kind by its value as the host
// compares it with 0 (a positive fraction at least 1 ms).
std::chrono::milliseconds SliceOf(nb::handle sleepTimeMS_) {
    long long ms = 0;
    if (IsNone(sleepTimeMS_)) return std::chrono::milliseconds(0);
    if (native::IsInt(sleepTimeMS_)) {
        int overflow = 0;
        ms = PyLong_AsLongLongAndOverflow(sleepTimeMS_.ptr(), &overflow);
        if (overflow > 0) ms = LLONG_MAX;
        if (overflow < 0 || ms < 0) ms = 0;
    } else {
        const double v = PyFloat_AsDouble(sleepTimeMS_.ptr());
        if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
        ms = v > 0 ? static_cast<long long>(std::min(v, 1e12)) : 0;
        if (v > 0 && ms == 0) ms = 1;
    }
    return std::chrono::milliseconds(ms);
}

nb::object OptMask(const _Garebig& q) {
    std::optional<int> v = q._optionMask();
    return v ? native::ToPy(static_cast<EQOption>(*v)) : nb::none();
}
nb::object StateMask(const _Garebig& q) {
    std::optional<int> v = q._stateMask();
    return v ? native::ToPy(static_cast<EQState>(*v)) : nb::none();
}

}  // namespace

TARVIK_MODULE(garebig, m) {
    nb::module_::import_(FIBLIF_MODULE);  // the object bases

    using Q = _Garebig;
    nb::class_<Q, _AbsSlotsObject, _AOTrampoline<Q>> cls(
        m, "_Garebig", nb::type_slots(native::GcSlots<Q, &Q::Traverse, &Q::Clear>()));
    BindOption(m, cls);
    BindState(m, cls);
    BindMarker(m, cls);
    cls.attr("_Garebig__BLOCKING_QUEUE_DEFAULT_WAIT_TIMEOUT_MS") = Q::BLOCKING_QUEUE_DEFAULT_WAIT_TIMEOUT_MS;

    native::DefConstructInit(cls, &Q::_Construct, Arg("optFlags_") = nb::none(), Arg("maxSize_") = nb::none(),
                             Arg("bFIFO_") = true);
    cls.def_static("GetFiniteQueueMinSize", [] { return Q::FINITE_QUEUE_MIN_SIZE; });
    cls.def_static("GetFiniteQueueDefaultSize", [] { return Q::FINITE_QUEUE_DEFAULT_SIZE; });
    cls.def_static("CreateInstance", [](nb::handle s, nb::handle f) { return Q::CreateInstance(s, f); },
                   Arg("maxSize_") = nb::none(), Arg("bFIFO_") = true);
    cls.def_static("CreateInstanceBlockingOnSize",
                   [](nb::handle s, nb::handle f) { return Q::CreateInstanceBlockingOnSize(s, f); },
                   Arg("maxSize_") = nb::none(), Arg("bFIFO_") = true);
    cls.def_static("CreateInstanceExceptionOnSize",
                   [](nb::handle s, nb::handle f) { return Q::CreateInstanceExceptionOnSize(s, f); },
                   Arg("maxSize_") = nb::none(), Arg("bFIFO_") = true);

    cls.def_prop_ro("isFIFO", &Q::isFIFO);
    cls.def_prop_ro("qsize", &Q::qsize);
    cls.def_prop_ro("isEmpty", &Q::isEmpty);
    cls.def_prop_ro("isFull", &Q::isFull);
    cls.def_prop_ro("capacity", &Q::capacity);
    cls.def_prop_ro("hasInfiniteSize", &Q::hasInfiniteSize);
    cls.def_prop_ro("hasFiniteSize", &Q::hasFiniteSize);
    cls.def_prop_ro("isBlockingOnQueueSize", &Q::isBlockingOnQueueSize);
    cls.def_prop_ro("isRaisingExceptionOnQueueSize", &Q::isRaisingExceptionOnQueueSize);
    cls.def_prop_ro("_Garebig__mp", &OptMask);
    cls.def_prop_ro("_Garebig__ms", &StateMask);

    cls.def("Push", &Q::Push, Arg("elem_"));
    cls.def(
        "PushWait",
        [](Q& q, nb::handle e, nb::handle t) {
            std::optional<std::chrono::nanoseconds> span = FiniteSpan(t);
            return span && q.PushWait(e, *span);
        },
        Arg("elem_"), Arg("timeout_"));
    cls.def("PushNowait", &Q::PushNowait, Arg("elem_"));
    cls.def("Pop", &Q::Pop);
    cls.def(
        "PopWait",
        [](Q& q, nb::handle t) {
            std::optional<std::chrono::nanoseconds> span = FiniteSpan(t);
            return span ? q.PopWait(*span) : nb::none();
        },
        Arg("timeout_"));
    cls.def("PopNowait", &Q::PopNowait);
    cls.def(
        "PopBlockingQueue", [](Q& q, nb::handle ms) { return q.PopBlockingQueue(SliceOf(ms)); },
        Arg("sleepTimeMS_") = nb::none());
    // The workers refuse after the shut-down has begun before they look at the time-out.
    cls.def(
        "_Garebig__Push",
        [](Q& q, nb::handle e, Truthy b, nb::handle t) {
            if (pufum::ShutdownBegun()) return false;
            std::optional<Q::_Wait> wait = WaitOf(b, t, _EFwErrorCode::UE_00132, _EGilado::eLogMsg_Garebig_TID_001);
            return wait && q._Push(e, *wait);
        },
        Arg("elem_"), Arg("bBlock_"), Arg("timeout_") = nb::none());
    cls.def(
        "_Garebig__Pop",
        [](Q& q, Truthy b, nb::handle t) -> nb::object {
            if (pufum::ShutdownBegun()) return nb::none();
            std::optional<Q::_Wait> wait = WaitOf(b, t, _EFwErrorCode::UE_00133, _EGilado::eLogMsg_Garebig_TID_002);
            return wait ? q._Pop(*wait) : nb::none();
        },
        Arg("bBlock_"), Arg("timeout_") = nb::none());
    cls.def("_CleanUp", [](Q& q) { q.Q::_CleanUp(); });
    cls.def("_ToString", [](Q& q) { return nb::str(""); });
}
