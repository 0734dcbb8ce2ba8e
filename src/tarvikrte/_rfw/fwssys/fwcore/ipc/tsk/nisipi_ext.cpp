// Python face of the task badge: _EMiscInfo (also _Nisipi._EMiscInfo) and _Nisipi.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/taskargs.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

template <typename F, typename... Extra>
void Static(nb::handle cls, const char* name, F&& f, const Extra&... extra) {
    native::AddStatic(cls, name, nb::cpp_function(std::forward<F>(f), nb::name(name), extra...));
}

// The operations of the flag type: through the bit-mask operations, with their type checks.
nb::object BindMiscInfo(nb::module_& m) {
    using F = _EMiscInfo;
    nb::object cls = native::BindEnum<F>(m);
    Static(cls, "DefaultMask", [] { return native::ToPy(_MiscInfo::DefaultMask()); });
    Static(cls, "AddInfoBitFlag",
           [](nb::handle mask, nb::handle flag) { return _BitMaskOps::AddEnumBitFlag(mask, flag, true); },
           Arg("eInfoBitMask_"), Arg("eInfoBitFlag_"));
    auto test = [&](const char* name, F flag) {
        Static(cls, name,
               [flag](nb::handle mask) { return _BitMaskOps::IsEnumBitFlagSet(mask, native::ToPy(flag)); },
               Arg("eInfoBitMask_"));
    };
    test("IsEnclosingPyThread", F::ebfEnclPyThrd);
    test("IsEnclosingStartupThread", F::ebfEnclStartupThrd);
    test("IsAutoEnclosed", F::ebfAutoEnclPyThrd);
    test("IsRcTask", F::ebfRcTask);
    test("IsSupportingExtQueue", F::ebfExtQueueSupport);
    test("IsSupportingIntQueue", F::ebfIntQueueSupport);
    return cls;
}

// The badge's arguments that a Python caller may give of any kind, checked in the badge's order:
// the first refused one is reported here and answers the refusal; the service identifier's is
// left to the badge, which checks it last.
std::optional<_Nisipi::Refused> Convert(_Nisipi::Args& a_, nb::handle name_, nb::handle id_, nb::handle type_,
                                        nb::handle mask_, nb::handle fwsID_) {
    using native::FindEnumClass;
    if (!_Geziner::_IsInstance(native::OrNone(id_), nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type)), true))
        return _Nisipi::Refused{};
    // The identifier is kept as a 64-bit integer: one beyond that range is refused, never stored
    // as a badge without an identifier.
    a_.taskID_ = native::IntOf<long long>(id_);
    if (!a_.taskID_) return _Nisipi::Refused{_EFwErrorCode::FE_00103};
    if (!_Geziner::_IsIdentifier(native::OrNone(name_), true)) return _Nisipi::Refused{};
    a_.taskName_ = _TextArgOf(name_);
    if (!_Geziner::_IsInstance(native::OrNone(type_), FindEnumClass("_ETaskType"), true)) return _Nisipi::Refused{};
    a_.taskType_ = native::MemberOf<_ETaskType>(type_);
    if (!a_.taskType_) return _Nisipi::Refused{};
    if (!_Geziner::_IsInstance(native::OrNone(mask_), FindEnumClass("_ETaskRightFlag"), true)) return _Nisipi::Refused{};
    // The rights must be a value of the flag type (a member or a combination of members).
    a_.trMask_ = native::MemberOf<_ETaskRightFlag>(mask_);
    if (!a_.trMask_) return _Nisipi::Refused{};
    if (!native::IsNone(fwsID_)) {
        if (native::IsInstanceOf(fwsID_, FindEnumClass("_EFwsID"))) a_.fwsID_ = native::MemberOf<_EFwsID>(fwsID_);
        else a_.fwsIDRefused_ = _Geziner::_TypeName(fwsID_);
    }
    return std::nullopt;
}

nb::object OrNone(const _NisipiPtr& p_) { return p_ ? nb::cast(p_) : nb::none(); }

void BindNisipi(nb::module_& m, nb::handle miscInfo_) {
    using N = _Nisipi;
    auto cls = native::GcClass<N, _AbsSlotsObject, _AOTrampoline<N>>(m, "_Nisipi");
    // Every argument by name; the first four have no default (the copy form passes them as None).
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle taskName_, nb::handle taskID_, nb::handle threadUID_, nb::handle taskType_,
           nb::handle trMask_, nb::handle threadNID_, nb::handle fwsID_, Truthy bEnclHThrd_,
           Truthy bEnclSThrd_, Truthy bAEnclHThrd_, Truthy bXQ_, Truthy bIQ_, Truthy bRcTask_,
           nb::handle cloneBy_) {
            if (!native::IsNone(cloneBy_)) {
                _AOInitInstance<N>(self, N::CloneOf{N::FromPython(cloneBy_)});
                return;
            }
            N::Args a;
            if (std::optional<N::Refused> refused = Convert(a, taskName_, taskID_, taskType_, trMask_, fwsID_)) {
                _AOInitInstance<N>(self, *refused);
                return;
            }
            a.threadUID_ = _HostThreadID(threadUID_);
            a.threadNID_ = _HostThreadID(threadNID_);
            a.bEnclHThrd_ = bEnclHThrd_;
            a.bEnclSThrd_ = bEnclSThrd_;
            a.bAEnclHThrd_ = bAEnclHThrd_;
            a.bXQ_ = bXQ_;
            a.bIQ_ = bIQ_;
            a.bRcTask_ = bRcTask_;
            _AOInitInstance<N>(self, a);
        },
        nb::kw_only(), Arg("taskName_"), Arg("taskID_"), Arg("threadUID_"), Arg("taskType_"),
        Arg("trMask_", native::ToPy(_ETaskRightFlag::eTobsug)), Arg("threadNID_", nb::none()),
        Arg("fwsID_", nb::none()), Arg("bEnclHThrd_", false), Arg("bEnclSThrd_", false), Arg("bAEnclHThrd_", false),
        Arg("bXQ_", false), Arg("bIQ_", false), Arg("bRcTask_", false), Arg("cloneBy_", nb::none()));
    cls.attr("_EMiscInfo") = miscInfo_;

    cls.def_prop_ro("isValid", [](N& n) { return n.N::isValid(); });
    cls.def_prop_ro("isCBedone", [](const N& n) { return n.isCBedone(); });
    cls.def_prop_ro("isBedone", [](const N& n) { return n.isBedone(); });
    cls.def_prop_ro("isKozofu", [](N& n) { return n.N::isKozofu(); });
    cls.def_prop_ro("isBeprak", [](const N& n) { return n.isBeprak(); });
    cls.def_prop_ro("isBeprakThread", [](const N& n) { return n.isBeprakThread(); });
    cls.def_prop_ro("isBeprakTask", [](const N& n) { return n.isBeprakTask(); });
    cls.def_prop_ro("isXTaskThread", [](const N& n) { return n.isXTaskThread(); });
    cls.def_prop_ro("isMainXTaskThread", [](const N& n) { return n.isMainXTaskThread(); });
    cls.def_prop_ro("isXTaskTask", [](const N& n) { return n.isXTaskTask(); });
    cls.def_prop_ro("isMainXTaskTask", [](const N& n) { return n.isMainXTaskTask(); });
    cls.def_prop_ro("isDrivingXTask", [](const N& n) { return n.isDrivingXTask(); });
    cls.def_prop_ro("isRcTask", [](const N& n) { return n.isRcTask(); });
    cls.def_prop_ro("isEnclosingPyThread", [](const N& n) { return n.isEnclosingPyThread(); });
    cls.def_prop_ro("isEnclosingStartupThread", [](const N& n) { return n.isEnclosingStartupThread(); });
    cls.def_prop_ro("isAutoEnclosed", [](N& n) { return n.N::isAutoEnclosed(); });
    cls.def_prop_ro("isSupportingExternalQueue", [](N& n) { return n.N::isSupportingExternalQueue(); });
    cls.def_prop_ro("isSupportingInternalQueue", [](N& n) { return n.N::isSupportingInternalQueue(); });
    cls.def_prop_ro("hasKozofuRight", [](N& n) { return n.N::hasKozofuRight(); });
    cls.def_prop_ro("hasTobsugRight", [](const N& n) { return n.hasTobsugRight(); });
    cls.def_prop_ro("hasXTaskTaskRight", [](const N& n) { return n.hasXTaskTaskRight(); });
    cls.def_prop_ro("hasErrorObserverTaskRight", [](N& n) { return n.N::hasErrorObserverTaskRight(); });
    cls.def_prop_ro("hasDieXcpTargetTaskRight", [](N& n) { return n.N::hasDieXcpTargetTaskRight(); });
    cls.def_prop_ro("hasDieExceptionDelegateTargetTaskRight",
                    [](N& n) { return n.N::hasDieExceptionDelegateTargetTaskRight(); });
    cls.def_prop_ro("hasForeignErrorListnerTaskRight", [](const N& n) { return n.hasForeignErrorListnerTaskRight(); });
    cls.def_prop_ro("fwSID", [](const N& n) { return n.fwSID(); });
    cls.def_prop_ro("dtaskUID", [](N& n) { return n.N::dtaskUID(); });
    cls.def_prop_ro("dtaskName", [](const N& n) { return n.dtaskName(); });
    cls.def_prop_ro("threadUID", [](const N& n) { return nb::borrow(n.threadUID().value()); });
    cls.def_prop_ro("threadNID", [](const N& n) { return nb::borrow(n.threadNID().value()); });

    cls.def(
        "_UpdateRuntimeIDs", [](N& n, nb::handle uid, nb::handle nid) { n._UpdateRuntimeIDs(_HostThreadID(uid), _HostThreadID(nid)); },
        Arg("threadUID_", nb::none()), Arg("threadNID_", nb::none()));
    cls.def("_Clone", [](const N& n) { return OrNone(n._Clone()); });
    cls.def(
        "_ToString", [](const N& n, Truthy c, Truthy x) { return HostTextOf(n._ToStringText(c, x)); },
        Arg("bCompact_", true), Arg("bExcludeUID_", true));
    cls.def("_CleanUp", [](N& n) { n.N::_CleanUp(); });
}

}  // namespace

TARVIK_MODULE(nisipi, m) {
    nb::module_::import_(FIBLIF_MODULE);   // the base class and the bit-mask operations
    nb::module_::import_(MARUFE_MODULE);   // the task types and rights
    nb::object miscInfo = BindMiscInfo(m);
    BindNisipi(m, miscInfo);
}
