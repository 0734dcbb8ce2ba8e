#include "tarvikrte/_rfwg/fomofo.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/regumil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/api/supseb.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"
#include "tarvikrte/_rfwa/gunim.hpp"

namespace tarvikrte {

void KeptClassAttr::Bind(nb::handle owner_, const char* attrName_) {
    if (cls_ != nullptr) return;
    key_ = PyUnicode_InternFromString(attrName_);
    if (key_ == nullptr) throw nb::python_error();
    name_ = attrName_;
    cls_ = nb::borrow(owner_).release().ptr();
}

// The host's refusal of a class attribute that is not there (a read or a `del`).
[[noreturn]] void KeptClassAttr::RaiseMissing() const {
    PyErr_Format(PyExc_AttributeError, "type object '%s' has no attribute '%s'",
                 reinterpret_cast<PyTypeObject*>(cls_)->tp_name, name_);
    throw nb::python_error();
}

nb::object KeptClassAttr::Read() const {
    if (value_ == nullptr) RaiseMissing();
    descrgetfunc get = Py_TYPE(value_)->tp_descr_get;
    if (get == nullptr) return nb::borrow(value_);
    PyObject* r = get(value_, nullptr, cls_);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

void KeptClassAttr::Store(nb::handle v_) { Put(v_.ptr()); }

void KeptClassAttr::Delete() {
    if (value_ == nullptr) RaiseMissing();
    Put(nullptr);
}

void KeptClassAttr::Put(PyObject* v_) {
    PyObject* old = value_;
    value_ = Py_XNewRef(v_);
    // The class's own dictionary mirrors the value (a type's dictionary is written directly and the
    // type told: an assignment through the type would reach the metaclass's property again).
    auto* type = reinterpret_cast<PyTypeObject*>(cls_);
    int rc = v_ != nullptr ? PyDict_SetItem(type->tp_dict, key_, v_) : PyDict_DelItem(type->tp_dict, key_);
    PyType_Modified(type);
    Py_XDECREF(old);  // last: its release may run Python
    if (rc != 0) throw nb::python_error();
}

nb::object KeptAttrProperty(KeptClassAttr& attr_) {
    KeptClassAttr* a = &attr_;
    nb::object fget = nb::cpp_function([a](nb::handle) { return a->Read(); }, nb::is_method());
    nb::object fset = nb::cpp_function([a](nb::handle, nb::handle value) { a->Store(value); }, nb::is_method(),
                                       nb::arg("value").none());
    nb::object fdel = nb::cpp_function([a](nb::handle) { a->Delete(); }, nb::is_method());
    return nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type))(fget, fset, fdel);
}

namespace {
using Id = _GImpDpy::Id;

// The class that shows the entries, kept for the life of the process (never released).
PyObject* gCls = nullptr;

constexpr const char* kNames[_GImpDpy::kCount] = {
    "_Mgofeze", "_IIDezezad", "_CXMessage", "_CXPayload", "_CXTaskError", "_CKefedaz", "_CPTException",
    "_CXTaskConfig", "_CXTaskXcpImpl", "_CXTskXcp", "_CPTWrappedException",
    "_Mfomaba", "_CRCTAgent", "_CRCMTAgent", "_CLokop", "_CRteConfig", "_CTaskManager", "_CGunim", "_CRegumil",
    "_CXProcessAgent", "_CFwApiConnectorAP",
};
// The entries, as the class shows them.
KeptClassAttr gEntry[_GImpDpy::kCount];
// What the registry's last fill of each group put into each entry (strong references, replaced by
// a later fill, never released otherwise).
PyObject* gOwn[_GImpDpy::kCount] = {};

constexpr int Index(Id id_) { return static_cast<int>(id_); }

// A class as the deliverable's C++ side holds it: the class its face registered under `Name`.
template <const char* Name>
nb::handle Registered() {
    return native::FindClass(Name);
}
// The Python type bound for the C++ type T.
template <typename T>
nb::handle Bound() {
    return nb::type<T>();
}

// One item to load: the deliverable `module` (under the package) is imported, and `cls` gives the
// class that goes into `entry`, or the module itself goes there when `cls` is null; none for a
// deliverable that is only loaded.
struct Item {
    std::optional<Id> entry;
    const char* module;
    nb::handle (*cls)();
};

constexpr char kKefedaz[] = "kefedaz._Kefedaz";
constexpr char kXMessage[] = "venupas._XMessage";
constexpr char kXPayload[] = "venupas._XPayload";
constexpr char kXTaskConfig[] = "vuzoro._XTaskConfig";
constexpr char kXTaskError[] = "ziremos._XTaskError";
constexpr char kXTskXcp[] = "ziremos._XTskXcp";
constexpr char kPTException[] = "ziremos._PTException";
constexpr char kPTWrappedException[] = "ziremos._PTWrappedException";
constexpr char kFwApiConnectorAP[] = "tesuv._FwApiConnectorAP";
constexpr char kLokop[] = "lokop._Lokop";
constexpr char kRCTAgent[] = "tifmev._RCTAgent";
constexpr char kRCMTAgent[] = "tifmev._RCMTAgent";
constexpr char kRteConfig[] = "kifov._RteConfig";

// Load order of each group (the order in which a fill imports the deliverables); the assignment
// order is `kGroup1Entries` / `kGroup2Entries`.
const Item kGroup1[] = {
    {Id::_Mgofeze, "_rfw.fwssys.fwcore.logging.gofeze", nullptr},
    {Id::_CXTaskXcpImpl, "_rfw.fwssys.fwerrh.logs.kenuva", _XTaskXcpImplClass},
    {Id::_IIDezezad, "_rfw.fwssys.fwmsg.msg.sipuba", Bound<_IDezezad>},
    {Id::_CKefedaz, "_rfw.fwssys.fwmsg.apiimpl.kefedaz", Registered<kKefedaz>},
    {Id::_CXMessage, "_rfwg.venupas", Registered<kXMessage>},
    {Id::_CXPayload, "_rfwg.venupas", Registered<kXPayload>},
    {Id::_CXTaskConfig, "_rfwg.vuzoro", Registered<kXTaskConfig>},
    {Id::_CXTaskError, "_rfwg.ziremos", Registered<kXTaskError>},
    {Id::_CXTskXcp, "_rfwg.ziremos", Registered<kXTskXcp>},
    {Id::_CPTException, "_rfwg.ziremos", Registered<kPTException>},
    {Id::_CPTWrappedException, "_rfwg.ziremos", Registered<kPTWrappedException>},
};
constexpr Id kGroup1Entries[] = {
    Id::_Mgofeze,      Id::_IIDezezad,     Id::_CXMessage,     Id::_CXPayload, Id::_CXTaskError,
    Id::_CKefedaz,     Id::_CPTException,  Id::_CXTaskConfig,  Id::_CXTaskXcpImpl, Id::_CXTskXcp,
    Id::_CPTWrappedException,
};

const Item kGroup2[] = {
    {std::nullopt, "_rfw.fwssys.fwcore.logging.kafura", nullptr},
    {Id::_CTaskManager, "_rfw.fwssys.fwcore.ipc.tsk.biblum", Bound<_TaskManager>},
    {Id::_CFwApiConnectorAP, "_rfw.fwssys.fwctrl.tesuv", Registered<kFwApiConnectorAP>},
    {Id::_CLokop, "_rfw.fwssys.fwctrl.lokop", Registered<kLokop>},
    {Id::_Mfomaba, "_rfw.fwssys.fwmt.api.fomaba", nullptr},
    {Id::_CRCTAgent, "_rfwpia.tifmev", Registered<kRCTAgent>},
    {Id::_CRCMTAgent, "_rfwpia.tifmev", Registered<kRCMTAgent>},
    {Id::_CRegumil, "_rfw.fwssys.fwmp.api.regumil", Bound<_Regumil>},
    {Id::_CXProcessAgent, "_rfw.fwssys.fwmp.api.supseb", Bound<_XProcessAgent>},
    {Id::_CGunim, "_rfwa.gunim", Bound<_Gunim>},
    {Id::_CRteConfig, "_rfwg.kifov", Registered<kRteConfig>},
};
constexpr Id kGroup2Entries[] = {
    Id::_Mfomaba, Id::_CRCTAgent, Id::_CRCMTAgent, Id::_CLokop,         Id::_CRteConfig,
    Id::_CTaskManager, Id::_CGunim, Id::_CRegumil, Id::_CXProcessAgent, Id::_CFwApiConnectorAP,
};

bool IsFilled(Id flag_) { return !gEntry[Index(flag_)].Read().is_none(); }

template <std::size_t N, std::size_t M>
void Fill(Id flag_, const Item (&items_)[N], const Id (&order_)[M]) {
    if (gCls == nullptr) return;
    if (IsFilled(flag_)) return;
    // Load everything first: a failure raises here, before any entry is assigned.
    std::vector<std::pair<Id, nb::object>> loaded;
    for (const Item& it : items_) {
        nb::object mod = nb::module_::import_((std::string("tarvikrte.") + it.module).c_str());
        if (!it.entry) continue;
        nb::object value = mod;
        if (it.cls != nullptr) {
            nb::handle cls = it.cls();
            if (!cls.is_valid())
                throw nb::import_error((std::string("a class of tarvikrte.") + it.module + " is not made").c_str());
            value = nb::borrow(cls);
        }
        loaded.emplace_back(*it.entry, std::move(value));
    }
    for (Id id : order_) {
        for (auto& [entry, value] : loaded) {
            if (entry != id) continue;
            gEntry[Index(id)].Store(value);
            PyObject* old = gOwn[Index(id)];
            gOwn[Index(id)] = value.inc_ref().ptr();
            Py_XDECREF(old);
        }
    }
}

}  // namespace

const char* _GImpDpy::NameOf(Id id_) { return kNames[Index(id_)]; }

void _GImpDpy::_SetClass(nb::handle cls_) {
    if (gCls != nullptr) return;
    gCls = nb::borrow(cls_).release().ptr();
    for (int i = 0; i < kCount; ++i) {
        gEntry[i].Bind(cls_, kNames[i]);
        gEntry[i].Store(nb::none());
    }
}

nb::object _GImpDpy::Entry(Id id_) {
    if (gCls == nullptr) return nb::none();
    return gEntry[Index(id_)].Read();
}

void _GImpDpy::SetEntry(Id id_, nb::handle value_) {
    if (gCls != nullptr) gEntry[Index(id_)].Store(value_);
}

void _GImpDpy::DeleteEntry(Id id_) {
    if (gCls != nullptr) gEntry[Index(id_)].Delete();
}

KeptClassAttr& _GImpDpy::Kept(Id id_) { return gEntry[Index(id_)]; }

bool _GImpDpy::IsOwn(Id id_, nb::handle obj_) {
    PyObject* own = gOwn[Index(id_)];
    return own != nullptr && own == obj_.ptr();
}

void _GImpDpy::_Do() { Fill(Id::_Mgofeze, kGroup1, kGroup1Entries); }

void _GImpDpy::_DoP() { Fill(Id::_CLokop, kGroup2, kGroup2Entries); }

}  // namespace tarvikrte
