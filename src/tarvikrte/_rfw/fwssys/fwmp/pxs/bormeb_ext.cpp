// Python face of the result token, its header, its layout guide and its manager.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/bormeb.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

void BindHeader(nb::module_& m) {
    using H = _PxsTokenHeader;
    nb::class_<H> cls(m, "_PxsTokenHeader", nb::type_slots(native::GcSlots<H, &H::Traverse, &H::Clear>()));
    cls.def("__init__", [](H* h, nb::handle sz_) { new (h) H(sz_); }, nb::arg("sz_").none());
    cls.def_rw("_sz", &H::_sz, nb::arg("value").none());
    // Serialised as its class and its one field: the same length for every size of the token's range.
    cls.def("__reduce__", [](nb::handle self) {
        const H* h = native::NativeOf<H>(self);
        if (h == nullptr) throw nb::type_error("_PxsTokenHeader: the object is not initialised");
        return nb::make_tuple(self.type(), nb::make_tuple(h->_sz));
    });
}

void BindGuide(nb::module_& m) {
    using G = _PxsTokenGuide;
    nb::class_<G> cls(m, "_PxsTokenGuide");
    cls.def(
        "__init__",
        [](nb::handle self, native::Truthy bXcpTrackingDisabled_, native::Truthy bForce_) {
            if (!native::NeedsConstruction<G>(self)) throw nb::type_error("__init__(): the guide is built already");
            const bool force = bForce_;
            G::_CheckUnforced(force);
            new (nb::inst_ptr<G>(self)) G(bXcpTrackingDisabled_);
            nb::inst_mark_ready(self);
            if (!force) G::_MstrSeam().RegisterFirst(nb::borrow(self));
        },
        nb::arg("bXcpTrackingDisabled_").none() = false, nb::arg("bForce_").none() = false);
    cls.def_prop_ro_static("_mstr", [](nb::handle) { return G::_mstr(); });
    cls.attr("_PxsTokenGuide__DPSDS") = G::kBuiltInDefaultSDSize;
    cls.def_prop_ro("_isTrackingProcessXcp", &G::_isTrackingProcessXcp);
    cls.def_prop_ro("_headerSize", &G::_headerSize);
    cls.def_prop_ro("_headerOffset", &G::_headerOffset);
    cls.def_prop_ro("_minProcessSDataSize", &G::_minProcessSDataSize);
    cls.def_prop_ro("_maxProcessSDataSize", &G::_maxProcessSDataSize);
    cls.def_prop_ro("_defaultProcessSDataSize", &G::_defaultProcessSDataSize);
    cls.def_prop_ro("_maxXcpPayloadSize", &G::_maxXcpPayloadSize);
    cls.def_prop_ro("_minTokenPldSize", &G::_minTokenPldSize);
    cls.def_prop_ro("_maxTokenPldSize", &G::_maxTokenPldSize);
    cls.def_prop_ro("_initialPayload", &G::_initialPayload);
    cls.def_prop_ro("_processFailurePayload", &G::_processFailurePayload);
    cls.def("_GetProcessPayloadSize", &G::_GetProcessPayloadSize, nb::arg("maxSDSize_").none() = nb::none());
}

void BindManager(nb::module_& m) {
    using M = _FwPxsTokenMgr;
    nb::class_<M> cls(m, "_FwPxsTokenMgr");
    cls.def(nb::init<>());
    cls.def_static("IsXcpTrackingDisabled", &M::IsXcpTrackingDisabled);
    cls.def_static("CheckSuppliedDataSize", &M::CheckSuppliedDataSize, nb::arg("maxSDSize_").none() = nb::none());
    cls.def_static("CreateToken", &M::CreateToken, nb::arg("puid_").none(), nb::arg("maxSDSize_").none() = nb::none());
    cls.def_static("OpenToken", &M::OpenToken, nb::arg("tokeName_").none());
    cls.def_static(
        "_DepInjection",
        [](nb::handle dinjCmd_, native::Truthy bXcpTrackingDisabled_) {
            std::optional<_EDepInjCmd> cmd = native::NeedMember<_EDepInjCmd>(dinjCmd_, "dinjCmd_");
            if (!cmd) throw nb::type_error("dinjCmd_: an _EDepInjCmd member is expected, not None");
            return M::_DepInjection(*cmd, bXcpTrackingDisabled_);
        },
        nb::arg("dinjCmd_").none(), nb::arg("bXcpTrackingDisabled_").none() = false);
    cls.def_static("_FwPxsTokenMgr__MakeTokenName", &M::_MakeTokenName, nb::arg("puid_").none());
}

}  // namespace

TARVIK_MODULE(bormeb, m) {
    BindHeader(m);
    BindGuide(m);
    BindManager(m);
    // The host clears the module's names when it finalises; the guide goes with this one.
    static int releaseTag = 0;
    m.attr("_PxsTokenGuide__sgltnRelease") =
        nb::capsule(&releaseTag, [](void*) noexcept { _PxsTokenGuide::_ReleaseAtFinalisation(); });
    _FwPxsToken::_SetModule(m);
    native::LazyAttributes(m, {"_FwPxsToken"}, &_FwPxsToken::_BuildClass);
}
