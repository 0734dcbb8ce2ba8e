#include "tarvikrte/_rfwg/fomofo.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvikrte {
namespace {
using Id = _GImpDpy::Id;

// The class object, kept for the life of the process (never released: read until the end).
PyObject* gCls = nullptr;

constexpr const char* kNames[_GImpDpy::kCount] = {
    "_Mgofeze", "_IIDezezad", "_CXMessage", "_CXPayload", "_CXTaskError", "_CKefedaz", "_CPTException",
    "_CXTaskConfig", "_CXTaskXcpImpl", "_CXTskXcp", "_CPTWrappedException",
    "_Mfomaba", "_CRCTAgent", "_CRCMTAgent", "_CLokop", "_CRteConfig", "_CTaskManager", "_CGunim", "_CRegumil",
    "_CXProcessAgent", "_CFwApiConnectorAP",
};
// The entry names as interned texts, made with the class (never released).
PyObject* gKeys[_GImpDpy::kCount] = {};
// What the registry's last fill of each group put into each entry (strong references, replaced by
// a later fill, never released otherwise).
PyObject* gOwn[_GImpDpy::kCount] = {};

constexpr int Index(Id id_) { return static_cast<int>(id_); }

// One item to load: the attribute `attr` of the module `module` (under the package), or the
// module itself when `attr` is null; `entry` is where it goes, or none for a module that is only
// loaded.
struct Item {
    std::optional<Id> entry;
    const char* module;
    const char* attr;
};

// Load order of each group (the order in which a fill imports the modules); the assignment
// order is `kGroup1Entries` / `kGroup2Entries`.
const Item kGroup1[] = {
    {Id::_Mgofeze, "_rfw.fwssys.fwcore.logging.gofeze", nullptr},
    {Id::_CXTaskXcpImpl, "_rfw.fwssys.fwerrh.logs.kenuva", "_XTaskXcpImpl"},
    {Id::_IIDezezad, "_rfw.fwssys.fwmsg.msg.sipuba", "_IDezezad"},
    {Id::_CKefedaz, "_rfw.fwssys.fwmsg.apiimpl.kefedaz", "_Kefedaz"},
    {Id::_CXMessage, "_rfwg.venupas", "_XMessage"},
    {Id::_CXPayload, "_rfwg.venupas", "_XPayload"},
    {Id::_CXTaskConfig, "_rfwg.vuzoro", "_XTaskConfig"},
    {Id::_CXTaskError, "_rfwg.ziremos", "_XTaskError"},
    {Id::_CXTskXcp, "_rfwg.ziremos", "_XTskXcp"},
    {Id::_CPTException, "_rfwg.ziremos", "_PTException"},
    {Id::_CPTWrappedException, "_rfwg.ziremos", "_PTWrappedException"},
};
constexpr Id kGroup1Entries[] = {
    Id::_Mgofeze,      Id::_IIDezezad,     Id::_CXMessage,     Id::_CXPayload, Id::_CXTaskError,
    Id::_CKefedaz,     Id::_CPTException,  Id::_CXTaskConfig,  Id::_CXTaskXcpImpl, Id::_CXTskXcp,
    Id::_CPTWrappedException,
};

const Item kGroup2[] = {
    {std::nullopt, "_rfw.fwssys.fwcore.logging.kafura", nullptr},
    {Id::_CTaskManager, "_rfw.fwssys.fwcore.ipc.tsk.biblum", "_TaskManager"},
    {Id::_CFwApiConnectorAP, "_rfw.fwssys.fwctrl.tesuv", "_FwApiConnectorAP"},
    {Id::_CLokop, "_rfw.fwssys.fwctrl.lokop", "_Lokop"},
    {Id::_Mfomaba, "_rfw.fwssys.fwmt.api.fomaba", nullptr},
    {Id::_CRCTAgent, "_rfwpia.tifmev", "_RCTAgent"},
    {Id::_CRCMTAgent, "_rfwpia.tifmev", "_RCMTAgent"},
    {Id::_CRegumil, "_rfw.fwssys.fwmp.api.regumil", "_Regumil"},
    {Id::_CXProcessAgent, "_rfw.fwssys.fwmp.api.supseb", "_XProcessAgent"},
    {Id::_CGunim, "_rfwa.gunim", "_Gunim"},
    {Id::_CRteConfig, "_rfwg.kifov", "_RteConfig"},
};
constexpr Id kGroup2Entries[] = {
    Id::_Mfomaba, Id::_CRCTAgent, Id::_CRCMTAgent, Id::_CLokop,         Id::_CRteConfig,
    Id::_CTaskManager, Id::_CGunim, Id::_CRegumil, Id::_CXProcessAgent, Id::_CFwApiConnectorAP,
};

// The entry as `getattr(_GImpDpy, name)` answers it, or null with the host's error set. A plain
// value is taken from the class's attribute cache; a descriptor planted there is bound as the
// attribute read binds it.
PyObject* Read(Id id_) {
    PyObject* key = gKeys[Index(id_)];
    PyObject* v = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(gCls), key);  // borrowed
    if (v != nullptr && Py_TYPE(v)->tp_descr_get == nullptr) return Py_NewRef(v);
    return PyObject_GetAttr(gCls, key);
}

bool IsFilled(Id flag_) {
    PyObject* v = Read(flag_);
    if (v == nullptr) throw nb::python_error();
    bool filled = v != Py_None;
    Py_DECREF(v);
    return filled;
}

template <std::size_t N, std::size_t M>
void Fill(Id flag_, const Item (&items_)[N], const Id (&order_)[M]) {
    if (gCls == nullptr) return;
    if (IsFilled(flag_)) return;
    // Load everything first: a failure raises here, before any entry is assigned.
    std::vector<std::pair<Id, nb::object>> loaded;
    for (const Item& it : items_) {
        nb::object mod = nb::module_::import_((std::string("tarvikrte.") + it.module).c_str());
        nb::object value = it.attr ? nb::object(mod.attr(it.attr)) : mod;
        if (it.entry) loaded.emplace_back(*it.entry, std::move(value));
    }
    nb::handle cls(gCls);
    for (Id id : order_) {
        for (auto& [entry, value] : loaded) {
            if (entry != id) continue;
            cls.attr(gKeys[Index(id)]) = value;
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
    for (int i = 0; i < kCount; ++i) {
        gKeys[i] = PyUnicode_InternFromString(kNames[i]);
        if (gKeys[i] == nullptr) throw nb::python_error();
    }
    gCls = nb::borrow(cls_).release().ptr();
}

nb::object _GImpDpy::Entry(Id id_) {
    if (gCls == nullptr) return nb::none();
    PyObject* v = Read(id_);
    if (v == nullptr) throw nb::python_error();
    return nb::steal(v);
}

nb::object _GImpDpy::Entry(const char* name_) {
    if (gCls == nullptr) return nb::none();
    for (int i = 0; i < kCount; ++i)
        if (std::strcmp(kNames[i], name_) == 0) return Entry(static_cast<Id>(i));
    return nb::handle(gCls).attr(name_);
}

bool _GImpDpy::IsOwn(Id id_, nb::handle obj_) {
    PyObject* own = gOwn[Index(id_)];
    return own != nullptr && own == obj_.ptr();
}

void _GImpDpy::_Do() { Fill(Id::_Mgofeze, kGroup1, kGroup1Entries); }

void _GImpDpy::_DoP() { Fill(Id::_CLokop, kGroup2, kGroup2Entries); }

}  // namespace tarvikrte
