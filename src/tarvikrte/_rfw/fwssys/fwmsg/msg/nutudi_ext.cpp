// Python face of the framework message header: _DezezadHeader with its nested _EFwMsgFlag, and
// _EMsgHeaderCtorErrorID.
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/nutudi.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba_bind.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

using H = _DezezadHeader;
using F = _EFwMsgFlag;
using Err = _EMsgHeaderCtorErrorID;

nb::object BindFlag(nb::module_& m) {
    nb::object cls = native::BindEnum<F>(m);
    // The compact name drops the three characters "ebf".
    native::AddProperty(cls, "compactName", nb::cpp_function([](nb::handle self) -> nb::object {
                            nb::object name = nb::getattr(self, "name", nb::none());
                            if (!native::IsStr(name)) return nb::none();
                            return nb::steal(PyUnicode_Substring(name.ptr(), 3, PY_SSIZE_T_MAX));
                        }));
    auto flag = [](F f) { return native::ToPy(f); };
    native::AddStatic(cls, "IsBroadcast", nb::cpp_function([flag](nb::handle mask) {
                          nb::list flags;
                          flags.append(flag(F::ebfFwBroadcast));
                          flags.append(flag(F::ebfXTaskBroadcast));
                          flags.append(flag(F::ebfGlobalBroadcast));
                          return _BitMaskOps::IsAnyEnumBitFlagSet(mask, flags, false);
                      }, nb::name("IsBroadcast"), Arg("eFwMsgBitMask_")));
    auto test = [&](const char* name, F which) {
        native::AddStatic(cls, name, nb::cpp_function([flag, which](nb::handle mask) {
                              return _BitMaskOps::IsEnumBitFlagSet(mask, flag(which));
                          }, nb::name(name), Arg("eFwMsgBitMask_")));
    };
    test("IsGlobalBroadcast", F::ebfGlobalBroadcast);
    test("IsFwBroadcast", F::ebfFwBroadcast);
    test("IsXTaskBroadcast", F::ebfXTaskBroadcast);
    native::AddStatic(cls, "AddFwMsgBitFlag", nb::cpp_function([](nb::handle mask, nb::handle f) {
                          return _BitMaskOps::AddEnumBitFlag(mask, f);
                      }, nb::name("AddFwMsgBitFlag"), Arg("eFwMsgBitMask_"), Arg("eFwMsgBitFlag_")));
    return cls;
}

void BindErrors(nb::module_& m) {
    native::BindEnumWhenNeeded<Err>(m, [](nb::handle cls) {
        native::AddMemberProperty<Err>(cls, "isError", [](Err e) { return e != Err::eNone; });
        native::AddMemberProperty<Err>(cls, "isIgnorableError",
                                       [](Err e) { return e == Err::eFetchingBiblum || e == Err::eFetchingCurNisipi; });
        native::AddMemberTests<Err>(cls, {{"isInvalidMsgID", Err::eInvalidMsgID},
                                         {"isBadMsgType", Err::eBadMsgType},
                                         {"isBadMsgChannel", Err::eBadMsgChannel},
                                         {"isBroadcastAsSender", Err::eBroadcastAsSender},
                                         {"isDifferentPeersForInternalMsg", Err::eDifferentPeersForInternalMsg},
                                         {"isFetchingBiblum", Err::eFetchingBiblum},
                                         {"isFetchingCurNisipi", Err::eFetchingCurNisipi},
                                         {"isFetchingSenderNisipi", Err::eFetchingSenderNisipi},
                                         {"isFetchingReceiverNisipi", Err::eFetchingReceiverNisipi},
                                         {"isMissingSpecificLabelForUnspecifiedReceiver", Err::eMissingSpecificLabelForUnspecifiedReceiver},
                                         {"isSenderMissingExtQueueSupport", Err::eSenderMissingExtQueueSupport},
                                         {"isSenderMissingIntQueueSupport", Err::eSenderMissingIntQueueSupport},
                                         {"isReceiverMissingExtQueueSupport", Err::eReceiverMissingExtQueueSupport},
                                         {"isReceiverMissingForDirectAddressing", Err::eReceiverMissingForDirectAddressing}});
    });
}

void BindHeader(nb::module_& m) {
    using T = _IDezezadHeaderTrampoline<H>;
    nb::class_<H, _IDezezadHeader, T> cls(
        m, "_DezezadHeader", nb::type_slots(native::GcSlots<H, &H::Traverse, &H::Clear>()));
    nb::object flag = BindFlag(m);
    nb::setattr(cls, "_EFwMsgFlag", flag);
    nb::delattr(m, "_EFwMsgFlag");
    flag.attr("__qualname__") = "_DezezadHeader._EFwMsgFlag";

    cls.def(
        "__init__",
        [](nb::handle self, const _MsgID& t, const _MsgID& ch, const _MsgID& c, const _MsgID& l, const _MsgID& s,
           const _MsgID& r, Truthy skip) {
            if (_AOInitInstance<H, T>(self)) nb::cast<H*>(self)->_Construct(t, ch, c, l, s, r, skip);
        },
        Arg("typeID_"), Arg("channelID_"), Arg("clusterID_"), Arg("labelID_"), Arg("senderID_"), Arg("receiverID_"),
        Arg("bSkipCheck_") = false);
    cls.def("__eq__", [](H& h, nb::handle o) { return h.Equals(H::FromPython(o)); }, Arg("other_"));
    cls.def("__ne__", [](H& h, nb::handle o) { return !h.Equals(H::FromPython(o)); }, Arg("other_"));
    cls.def("__hash__", [](H& h) {
        std::optional<Py_hash_t> v = h.Hash();
        if (!v) throw nb::type_error("unhashable: an invalid _DezezadHeader has no hash");
        return *v;
    });
    BindHeaderFlags<H>(cls, false);
    BindHeaderIDs<H>(cls);
    cls.def_prop_ro("_DezezadHeader__bm", [](H& h) -> nb::object {
        std::optional<int> bm = h._bitMask();
        return bm ? native::ToPy(static_cast<F>(*bm)) : nb::none();
    });
    cls.def("Clone", [](H& h) { return h.H::Clone().object(); });
    cls.def("_ToString", [](H& h, Truthy v) { return h.H::_ToStringText(v); }, Arg("bValuesOnly_") = false);
    cls.def("_CleanUp", [](H& h) { h.H::_CleanUp(); });
    native::DefPickleState(cls);
    _HeaderTravel<H>::Bind(m, cls);
}

}  // namespace

TARVIK_MODULE(nutudi, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwcore.types.sidalir");  // the enumeration bases
    nb::module_::import_(SIPUBA_MODULE);                                // the base class
    BindErrors(m);
    BindHeader(m);
}
