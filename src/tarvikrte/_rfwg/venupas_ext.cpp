// Python face of the public payload, message header and message.
#include <structmember.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/fofufu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/kugigat.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"
#include "tarvikrte/_rfwg/venupas.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit_face.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using native::FrontEnd;
using native::FrontEndClass;

namespace {

using nodetit_face::Op;

// Where the slot `name_` of the class `cls_` lies in an instance.
Py_ssize_t SlotOffset(PyObject* cls_, const char* name_) {
    PyObject* d = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls_)->tp_dict, name_);  // borrowed
    if (d == nullptr || Py_TYPE(d) != &PyMemberDescr_Type)
        throw nb::import_error((std::string("the slot ") + name_ + " of a public message class is missing").c_str());
    return reinterpret_cast<PyMemberDescrObject*>(d)->d_member->offset;
}

bool OptTrue(std::optional<bool> v_) { return v_.value_or(false); }

// The slots of the public message and its header's view, where an instance of exactly the class
// holds them (found once the classes are built): the getters read and write them in place, as
// the attribute access would, and an instance of a subclass by its attribute.
struct SlotAt {
    PyObject* cls = nullptr;
    Py_ssize_t offset = 0;
    // Whether `self_` is an instance of exactly the class.
    bool Of(nb::handle self_) const { return cls != nullptr && Py_TYPE(self_.ptr()) == reinterpret_cast<PyTypeObject*>(cls); }
    // The slot's value (None for an unset slot).
    nb::object Get(nb::handle self_) const {
        PyObject* v = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self_.ptr()) + offset);
        return v != nullptr ? nb::borrow(v) : nb::none();
    }
    // Stores `v_`; the old value is released last, as a setattr does.
    void Set(nb::handle self_, nb::handle v_) const {
        PyObject*& slot = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self_.ptr()) + offset);
        PyObject* old = slot;
        slot = Py_NewRef(v_.ptr());
        Py_XDECREF(old);
    }
};
SlotAt g_msgSlot, g_msgHeaderSlot, g_headerSlot;  // `_XMessage__xmsg`, `_XMessage__xhh`, `_h`

nb::object GetSlot(const SlotAt& at_, nb::handle self_, const char* name_) {
    return at_.Of(self_) ? at_.Get(self_) : nb::getattr(self_, name_, nb::none());
}

// ---- payload ------------------------------------------------------------------------------------
constexpr const char* kP = "_XPayload__p";

// What a payload operation answers, or `refused_` when the container refused the key or the
// dictionary it was handed (an unhashable key, a key whose hash raises, a derived dictionary whose
// own operations raise): the answer for a key the payload does not hold or could not store, as for
// every other value that does not fit. An interrupt passes.
template <typename R, typename F>
R OrRefused(R refused_, F&& f_) {
    try {
        return f_();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return refused_;
    }
}

PyTypeObject* g_xpayloadClass = nullptr;  // the public payload class; lives as long as the process
Py_ssize_t g_payloadSlot = 0;              // where its framework payload lies in an instance

// The slot of the framework payload of an instance of exactly the public payload class.
PyObject*& PayloadSlot(nb::handle self_) {
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self_.ptr()) + g_payloadSlot);
}

// The framework payload of a valid public payload (kept alive by `hold_`), or nullptr. An instance
// of the class itself is read from its slot; one of a subclass through the attribute.
_Kugigat* Inner(nb::handle self_, nb::object& hold_) {
    if (Py_TYPE(self_.ptr()) == g_xpayloadClass && g_payloadSlot != 0) {
        PyObject* p = PayloadSlot(self_);
        hold_ = p != nullptr ? nb::borrow(p) : nb::none();
    } else {
        hold_ = nb::getattr(self_, TVK_ATTR_NAME(kP), nb::none());
    }
    return hold_.is_none() ? nullptr : _Kugigat::FromPython(hold_);
}

// No attribute of its own beside its slots (none was ever set on the instance).
bool NoInstanceAttrs(PyObject* obj_) {
    if (Py_TYPE(obj_)->tp_dictoffset == 0) return true;
    PyObject** d = _PyObject_GetDictPtr(obj_);
    return d == nullptr || *d == nullptr || PyDict_GET_SIZE(*d) == 0;
}

// A payload's container when it may travel alone (see _PayloadTravel): a marshaled framework
// payload of the runtime's own class, neither object with attributes of its own (the message path
// then asks for plain values). Its dump would hold exactly that container and the flags that the
// rebuild restores.
nb::object TravellingContainer(nb::handle pld_) {
    if (!NoInstanceAttrs(pld_.ptr())) return {};
    nb::object h;
    _Kugigat* k = Inner(pld_, h);
    if (k == nullptr || Py_TYPE(h.ptr()) != reinterpret_cast<PyTypeObject*>(_Kugigat::PyClass().ptr()) ||
        !NoInstanceAttrs(h.ptr()) || k->_bCleanedUp() || !k->isValidPayload() ||
        k->isMarshalingRequired() != std::optional<bool>(true))
        return {};
    return k->container();
}

// DetachContainer of a payload whose isMarshalingRequired is true: as the class's own operation.
void DetachMarshaled(nb::handle pld_) {
    nb::object h;
    _Kugigat* k = Inner(pld_, h);
    if (k == nullptr || !k->isMarshalingRequired().value_or(false)) return;
    (void)k->DetachContainer();
    // The framework payload class itself defines no CleanUp of its own in Python: its protocol's
    // clean-up runs at once (a subclass is asked for its own).
    if (h.type().is(_Kugigat::PyClass())) k->_CleanUpDetached(h);
    else k->CleanUp();
    if (Py_TYPE(pld_.ptr()) == g_xpayloadClass && g_payloadSlot != 0) {
        PyObject* old = PayloadSlot(pld_);
        PayloadSlot(pld_) = Py_NewRef(Py_None);
        Py_XDECREF(old);
    } else {
        nb::setattr(pld_, TVK_ATTR_NAME(kP), nb::none());
    }
}

// The framework payload an instance of exactly the public payload class holds, read from its slot.
bool FrameworkPayload(nb::handle pld_, _Kugigat*& out_) {
    PyObject* p = PayloadSlot(pld_);
    out_ = p == nullptr || p == Py_None ? nullptr : _Kugigat::FromPython(p);
    return out_ != nullptr || p == nullptr || p == Py_None;
}

// The receiver's payload around its copy of the container, as the load of the payload's dump
// rebuilds it: made by the class's __new__, its framework payload restored in its slot.
nb::object RebuildPayload(nb::handle cont_) {
    nb::object self = nb::steal(g_xpayloadClass->tp_new(g_xpayloadClass, nb::tuple().ptr(), nullptr));
    if (!self.is_valid()) throw nb::python_error();
    const _PyOwned<_Kugigat> p = _Kugigat::Restore(cont_, true);
    if (Py_TYPE(self.ptr()) == g_xpayloadClass && g_payloadSlot != 0) {
        PyObject* old = PayloadSlot(self);
        PayloadSlot(self) = Py_NewRef(p.object().ptr());
        Py_XDECREF(old);
    } else {
        nb::setattr(self, TVK_ATTR_NAME(kP), p.object());
    }
    return self;
}

void BindPayload(nb::module_& m) {
    nb::handle base = native::NeedFrontEndClass(native::IXPayloadClass(), "IXPayload");
    native::PyClass cls(m, "_XPayload", base);
    cls.Attr("__doc__", nb::str(
        "tarvik.Payload: the parameters a message carries, each stored under a key; made by\n"
        "tarvik.CreatePayload(dict) or Payload(dict).\n"
        "\n"
        "    task.SendMessage(receiverUID, LABEL, CLUSTER, tarvik.CreatePayload({\"n\": 7}))\n"
        "\n"
        "The receiver reads them from xmsg_.msgPayload (GetParameter(key)). A payload is pickled when\n"
        "it is sent, so the receiver gets a copy; with bSkipSerDes_ True it gets the same objects. A\n"
        "send that answers 0 leaves the payload as it was, to be sent again."));
    cls.Attr("__slots__", nb::make_tuple(kP));
    cls.Method(
        "__init__",
        [base](nb::handle self, nb::handle cont_, Truthy bSkipSerDes_) {
            nb::getattr(base, TVK_ATTR_NAME("__init__"))(self);
            nb::setattr(self, TVK_ATTR_NAME(kP), nb::none());
            if (pufum::_IsSubsysMsgDisabled()) return;
            const _PyOwned<_Kugigat> p = _Kugigat::Create(cont_, true, bSkipSerDes_);
            nb::setattr(self, TVK_ATTR_NAME(kP), p.object());
            if (!p->isValidPayload()) {
                p->CleanUp();
                nb::setattr(self, TVK_ATTR_NAME(kP), nb::none());
            }
        },
        nb::arg("cont_").none() = nb::none(), nb::arg("bSkipSerDes_").none() = false,
        nb::sig("def __init__(self, cont_: dict | None = None, bSkipSerDes_: bool = False) -> None"),
        "A payload holding the parameters of the dictionary `cont_`; sent without pickling when `bSkipSerDes_`.");
    cls.GetterOver("isValidPayload", base, [](nb::handle self) { return !nb::getattr(self, TVK_ATTR_NAME(kP), nb::none()).is_none(); });
    cls.GetterOver("isMarshalingRequired", base, [](nb::handle self) -> nb::object {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        return nb::bool_(k != nullptr && k->isMarshalingRequired().value_or(false));
    });
    cls.GetterOver("isCustomMarshalingRequired", base, [](nb::handle) { return false; });
    cls.GetterOver("numParameters", base, [](nb::handle self) -> nb::object {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        return nb::int_(k ? OrRefused(0LL, [k] { return k->numParameters(); }) : 0);
    });
    Op<true>(cls, "IsIncludingParameter", [](nb::handle self, nb::handle key) {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        return k != nullptr && OrRefused(false, [k, key] { return k->IsIncludingParameter(key); });
    }, nb::arg("paramKey_").none(), nb::sig("def IsIncludingParameter(self, paramKey_: collections.abc.Hashable) -> bool"),
       "Whether the payload holds a parameter under `paramKey_`.");
    Op<true>(cls, "GetParameter", [](nb::handle self, nb::handle key) -> nb::object {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        return k ? OrRefused(nb::object(nb::none()), [k, key] { return k->GetParameter(key); }) : nb::none();
    }, nb::arg("paramKey_").none(), nb::sig("def GetParameter(self, paramKey_: collections.abc.Hashable) -> typing.Any"),
       "The parameter stored under `paramKey_`, or None.");
    Op<true>(cls, "DetachContainer", [](nb::handle self) -> nb::object {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        if (k == nullptr) return nb::none();
        nb::object cont = k->DetachContainer();
        k->CleanUp();
        nb::setattr(self, TVK_ATTR_NAME(kP), nb::none());
        return cont;
    }, nb::sig("def DetachContainer(self) -> dict | None"),
       "Hands the container over and leaves the payload without one; the container, or None.");
    cls.GetterOver("payloadContainer", base, [](nb::handle self) -> nb::object {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        return k ? k->container() : nb::none();
    });
    Op<true>(cls, "SetParameter", [](nb::handle self, nb::handle key, nb::handle val) {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        return k != nullptr && OrRefused(false, [k, key, val] { return k->AddParameter(key, val); });
    }, nb::arg("paramKey_").none(), nb::arg("paramValue_").none(),
       nb::sig("def SetParameter(self, paramKey_: collections.abc.Hashable, paramValue_: typing.Any) -> bool"),
       "Stores `paramValue_` under `paramKey_`; whether it did.");
    Op<true>(cls, "UpdatePayloadContainer", [](nb::handle self, nb::handle d, Truthy shallow) {
        nb::object h;
        _Kugigat* k = Inner(self, h);
        const bool bShallow = shallow;
        return k != nullptr && OrRefused(false, [k, d, bShallow] { return k->UpdateContainer(d, bShallow); });
    }, nb::arg("dictParams_").none(), nb::arg("bShallowCopy_").none() = true,
       nb::sig("def UpdatePayloadContainer(self, dictParams_: dict, bShallowCopy_: bool = True) -> bool"),
       "Adds the parameters of the dictionary `dictParams_`; whether it did.");
    nb::object made = cls.Finish();
    g_xpayloadClass = reinterpret_cast<PyTypeObject*>(made.inc_ref().ptr());
    native::RegisterClass("venupas._XPayload", made);
    g_payloadSlot = SlotOffset(made.ptr(), kP);
    venupas::RegisterXPayloadLayout(g_xpayloadClass, g_payloadSlot);
    _RegisterPayloadTravel(
        _PayloadTravel{g_xpayloadClass, TravellingContainer, RebuildPayload, DetachMarshaled, FrameworkPayload});
}

// ---- header ---------------------------------------------------------------------------------------
// What a header view reads: the header it wraps (`_h`), or, in a view that a delivered message made
// of its header, that message, whose header is read from its values while it holds them (no
// header object is made for the view) and otherwise from its header object.
struct HeaderRead {
    nb::object hold;
    _IDezezadHeader* h = nullptr;
    const _DezezadHeader::Values* v = nullptr;
    explicit operator bool() const { return h != nullptr || v != nullptr; }
};

// `bObject_`: the header object is needed (made from the values when the message holds them).
HeaderRead Header(nb::handle self_, bool bObject_ = false) {
    HeaderRead r;
    r.hold = GetSlot(g_headerSlot, self_, "_h");
    if (r.hold.is_none()) return r;
    if (_Fofufu* m = _Fofufu::ExactlyOf(r.hold)) {
        if (!bObject_ && (r.v = m->_headerValues()) != nullptr) return r;
        if (!OptTrue(m->isValid())) return r;
        r.hold = m->header();
    }
    _IDezezadHeader* h = _IDezezadHeader::FromPython(r.hold);
    if (h && OptTrue(h->isValid())) r.h = h;
    return r;
}

PyObject* gHeaderCls = nullptr;

void BindHeader(nb::module_& m) {
    nb::handle base = native::NeedFrontEndClass(FrontEndClass(FrontEnd::IMessageHeader), "IMessageHeader");
    native::PyClass cls(m, "_XMessageHeader", base);
    cls.Attr("__doc__", nb::str("The header of a received message (a tarvik.IMessageHeader): its label, cluster, sender "
                                "and receiver."));
    cls.Attr("__slots__", nb::make_tuple("_h"));
    cls.Method(
        "__init__",
        [base](nb::handle self, nb::handle hh_) {
            nb::setattr(self, TVK_ATTR_NAME("_h"), nb::none());
            nb::getattr(base, TVK_ATTR_NAME("__init__"))(self);
            _IDezezadHeader* h = native::IsNone(hh_) ? nullptr : _IDezezadHeader::FromPython(hh_);
            if (h && OptTrue(h->isValid())) nb::setattr(self, TVK_ATTR_NAME("_h"), hh_);
        },
        nb::arg("hh_").none());
    Op<true>(cls, "__str__", [](nb::handle self) -> nb::object {
        HeaderRead r = Header(self, true);
        return r.h ? r.h->ToString(nb::args(), nb::kwargs()) : nb::none();
    });
    cls.GetterOver("isInternalMessage", base, [](nb::handle self) {
        HeaderRead r = Header(self);
        if (r.v) return _XMsgHeaderImpl::IsInternal(*r.v);
        return r.h != nullptr && OptTrue(r.h->isInternalMsg());
    });
    cls.GetterOver("isBroadcastMessage", base, [](nb::handle self) {
        HeaderRead r = Header(self);
        const int bits = static_cast<int>(_EFwMsgFlag::ebfXTaskBroadcast) | static_cast<int>(_EFwMsgFlag::ebfGlobalBroadcast);
        if (r.v) return (r.v->bm & bits) != 0;
        return r.h != nullptr && (OptTrue(r.h->isXTaskBroadcastMsg()) || OptTrue(r.h->isGlobalBroadcastMsg()));
    });
#define TVK_HDR_ID_(pub, inner, ofValues)                            \
    cls.GetterOver(pub, base, [](nb::handle self) -> _MsgID {        \
        HeaderRead r = Header(self);                                 \
        if (r.v) return ofValues;                                    \
        return r.h ? r.h->inner() : _MsgID();                        \
    });
    TVK_HDR_ID_("msgLabel", labelID, _XMsgHeaderImpl::PublicLabel(*r.v))
    TVK_HDR_ID_("msgCluster", clusterID, _XMsgHeaderImpl::PublicCluster(*r.v))
    TVK_HDR_ID_("msgSender", senderID, r.v->s)
    TVK_HDR_ID_("msgReceiver", receiverID, r.v->r)
#undef TVK_HDR_ID_
    cls.Method("_Detach", [](nb::handle self) { nb::setattr(self, TVK_ATTR_NAME("_h"), nb::none()); });
    cls.Property("_XMessageHeader__isValidHeader", [](nb::handle self) { return static_cast<bool>(Header(self)); });
    gHeaderCls = cls.Finish().inc_ref().ptr();
}

// ---- message --------------------------------------------------------------------------------------
constexpr const char* kM = "_XMessage__xmsg";
constexpr const char* kH = "_XMessage__xhh";
PyObject* gMessageCls = nullptr;  // the public message class; lives as long as the process

_IDezezad* Msg(nb::handle self_, nb::object& hold_) {
    hold_ = GetSlot(g_msgSlot, self_, kM);
    if (hold_.is_none()) return nullptr;
    if (_Fofufu* m = _Fofufu::ExactlyOf(hold_)) return m;
    return _IDezezad::FromPython(hold_);
}

void BindMessage(nb::module_& m) {
    nb::handle base = native::NeedFrontEndClass(FrontEndClass(FrontEnd::IMessage), "IMessage");
    native::PyClass cls(m, "_XMessage", base);
    cls.Attr("__doc__", nb::str("A received message (a tarvik.IMessage), handed to a task's ProcessExternalMessage: "
                                "valid only during that call."));
    cls.Attr("__slots__", nb::make_tuple(kM, kH));
    cls.Method(
        "__init__",
        [base](nb::handle self, nb::handle xm_) {
            nb::setattr(self, TVK_ATTR_NAME(kH), nb::none());
            nb::setattr(self, TVK_ATTR_NAME(kM), nb::none());
            nb::getattr(base, TVK_ATTR_NAME("__init__"))(self);
            if (pufum::_IsSubsysMsgDisabled()) return;
            _IDezezad* msg = native::IsNone(xm_) ? nullptr : _IDezezad::FromPython(xm_);
            if (msg == nullptr || !OptTrue(msg->isValid())) return;
            // The header's view is made when the callback first reads it.
            nb::setattr(self, TVK_ATTR_NAME(kM), xm_);
        },
        nb::arg("xm_").none());
    Op<true>(cls, "__str__", [](nb::handle self) -> nb::object {
        nb::object hold;
        _IDezezad* msg = Msg(self, hold);
        return msg ? msg->ToString(nb::args(), nb::kwargs()) : nb::none();
    });
    cls.GetterOver("msgUniqueID", base, [](nb::handle self) -> nb::object {
        nb::object hold;
        _IDezezad* msg = Msg(self, hold);
        return msg ? nb::object(msg->uniqueID().object()) : nb::none();
    });
    cls.GetterOver("msgHeader", base, [](nb::handle self) -> nb::object {
        nb::object hold;
        _IDezezad* msg = Msg(self, hold);
        if (msg == nullptr) return nb::none();
        nb::object hh = GetSlot(g_msgHeaderSlot, self, kH);
        if (hh.is_none()) {
            // A message that holds its header as values shows them without a header object.
            _Fofufu* f = _Fofufu::ExactlyOf(hold);
            hh = f != nullptr && f->_headerValues() != nullptr ? venupas::NewXMessageHeaderOf(hold)
                                                               : venupas::NewXMessageHeader(msg->header());
            if (g_msgHeaderSlot.Of(self)) g_msgHeaderSlot.Set(self, hh);
            else nb::setattr(self, TVK_ATTR_NAME(kH), hh);
        }
        return hh;
    });
    cls.GetterOver("msgPayload", base, [](nb::handle self) -> nb::object {
        nb::object hold;
        _IDezezad* msg = Msg(self, hold);
        return msg ? msg->payload() : nb::none();
    });
    cls.Method("_Detach", [](nb::handle self) { venupas::DetachXMessage(self); });
    cls.Property("_XMessage__isInvalidMsg", [](nb::handle self) { return nb::getattr(self, TVK_ATTR_NAME(kM), nb::none()).is_none(); });
    gMessageCls = cls.Finish().inc_ref().ptr();
    native::RegisterClass("venupas._XMessage", nb::handle(gMessageCls));
}


// The layout of the two classes, for the native making and detaching of a delivered message.
void RegisterLayout() {
    venupas::XMessageLayout layout;
    layout.msgCls = reinterpret_cast<PyTypeObject*>(gMessageCls);
    layout.msgSlot = SlotOffset(gMessageCls, kM);
    layout.headerSlot = SlotOffset(gMessageCls, kH);
    layout.headerCls = reinterpret_cast<PyTypeObject*>(gHeaderCls);
    layout.headerWrapped = SlotOffset(gHeaderCls, "_h");
    g_msgSlot = SlotAt{gMessageCls, layout.msgSlot};
    g_msgHeaderSlot = SlotAt{gMessageCls, layout.headerSlot};
    g_headerSlot = SlotAt{gHeaderCls, layout.headerWrapped};
    venupas::RegisterXMessageLayout(layout);
}

}  // namespace

TARVIK_MODULE(venupas, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwmsg.msg.kugigat");  // the framework payload
    BindPayload(m);
    BindHeader(m);
    BindMessage(m);
    RegisterLayout();
}
