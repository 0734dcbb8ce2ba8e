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
// The entries (strong references; null until first assigned, which reads as None).
PyObject* gValue[_GImpDpy::kCount] = {};
// What the registry's last fill of each group put into each entry (strong references, replaced by
// a later fill, never released otherwise).
PyObject* gOwn[_GImpDpy::kCount] = {};

constexpr int Index(Id id_) { return static_cast<int>(id_); }

// A class as the deliverable's C++ side holds it: the class its face registered under `name_`.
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

// The entry as an attribute read of the class answers it: a plain value as it is; a descriptor
// bound as a class attribute is (`__get__(None, cls)`), so a planted staticmethod answers its
// function.
nb::object Read(Id id_) {
    PyObject* v = gValue[Index(id_)];
    if (v == nullptr) return nb::none();
    descrgetfunc get = Py_TYPE(v)->tp_descr_get;
    if (get == nullptr || gCls == nullptr) return nb::borrow(v);
    PyObject* r = get(v, nullptr, gCls);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

void Store(Id id_, nb::handle value_) {
    PyObject*& slot = gValue[Index(id_)];
    PyObject* old = slot;
    slot = nb::borrow(value_).release().ptr();
    Py_XDECREF(old);  // last: its release may run Python
}

bool IsFilled(Id flag_) { return !Read(flag_).is_none(); }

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
            Store(id, value);
            PyObject* old = gOwn[Index(id)];
            gOwn[Index(id)] = value.inc_ref().ptr();
            Py_XDECREF(old);
        }
    }
}

}  // namespace

const char* _GImpDpy::NameOf(Id id_) { return kNames[Index(id_)]; }

void _GImpDpy::_SetClass(nb::handle cls_) {
    if (gCls == nullptr) gCls = nb::borrow(cls_).release().ptr();
}

nb::object _GImpDpy::Entry(Id id_) { return Read(id_); }

void _GImpDpy::SetEntry(Id id_, nb::handle value_) { Store(id_, value_); }

bool _GImpDpy::IsOwn(Id id_, nb::handle obj_) {
    PyObject* own = gOwn[Index(id_)];
    return own != nullptr && own == obj_.ptr();
}

void _GImpDpy::_Do() { Fill(Id::_Mgofeze, kGroup1, kGroup1Entries); }

void _GImpDpy::_DoP() { Fill(Id::_CLokop, kGroup2, kGroup2Entries); }

}  // namespace tarvikrte
