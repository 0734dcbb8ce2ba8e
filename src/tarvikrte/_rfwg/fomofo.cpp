#include "tarvikrte/_rfwg/fomofo.hpp"

#include <string>
#include <utility>
#include <vector>

namespace tarvikrte {
namespace {

// The class object, kept for the life of the process (never released: read until the end).
PyObject* gCls = nullptr;

// One item to load: the attribute `attr` of the module `module` (under the package), or the
// module itself when `attr` is null; `entry` is where it goes, or null for a module that is only
// loaded.
struct Item {
    const char* entry;
    const char* module;
    const char* attr;
};

// Load order of each group (the order in which a fill imports the modules); the assignment
// order is `kGroup1Entries` / `kGroup2Entries`.
constexpr Item kGroup1[] = {
    {"_Mgofeze", "_rfw.fwssys.fwcore.logging.gofeze", nullptr},
    {"_CXTaskXcpImpl", "_rfw.fwssys.fwerrh.logs.kenuva", "_XTaskXcpImpl"},
    {"_IIDezezad", "_rfw.fwssys.fwmsg.msg.sipuba", "_IDezezad"},
    {"_CKefedaz", "_rfw.fwssys.fwmsg.apiimpl.kefedaz", "_Kefedaz"},
    {"_CXMessage", "_rfwg.venupas", "_XMessage"},
    {"_CXPayload", "_rfwg.venupas", "_XPayload"},
    {"_CXTaskConfig", "_rfwg.vuzoro", "_XTaskConfig"},
    {"_CXTaskError", "_rfwg.ziremos", "_XTaskError"},
    {"_CXTskXcp", "_rfwg.ziremos", "_XTskXcp"},
    {"_CPTException", "_rfwg.ziremos", "_PTException"},
    {"_CPTWrappedException", "_rfwg.ziremos", "_PTWrappedException"},
};
constexpr const char* kGroup1Entries[] = {
    "_Mgofeze",    "_IIDezezad",    "_CXMessage",     "_CXPayload", "_CXTaskError",         "_CKefedaz",
    "_CPTException", "_CXTaskConfig", "_CXTaskXcpImpl", "_CXTskXcp", "_CPTWrappedException",
};

constexpr Item kGroup2[] = {
    {nullptr, "_rfw.fwssys.fwcore.logging.kafura", nullptr},
    {"_CTaskManager", "_rfw.fwssys.fwcore.ipc.tsk.biblum", "_TaskManager"},
    {"_CFwApiConnectorAP", "_rfw.fwssys.fwctrl.tesuv", "_FwApiConnectorAP"},
    {"_CLokop", "_rfw.fwssys.fwctrl.lokop", "_Lokop"},
    {"_Mfomaba", "_rfw.fwssys.fwmt.api.fomaba", nullptr},
    {"_CRCTAgent", "_rfwpia.tifmev", "_RCTAgent"},
    {"_CRCMTAgent", "_rfwpia.tifmev", "_RCMTAgent"},
    {"_CRegumil", "_rfw.fwssys.fwmp.api.regumil", "_Regumil"},
    {"_CXProcessAgent", "_rfw.fwssys.fwmp.api.supseb", "_XProcessAgent"},
    {"_CGunim", "_rfwa.gunim", "_Gunim"},
    {"_CRteConfig", "_rfwg.kifov", "_RteConfig"},
};
constexpr const char* kGroup2Entries[] = {
    "_Mfomaba", "_CRCTAgent",   "_CRCMTAgent", "_CLokop",         "_CRteConfig",
    "_CTaskManager", "_CGunim", "_CRegumil",   "_CXProcessAgent", "_CFwApiConnectorAP",
};

template <std::size_t N, std::size_t M>
void Fill(const char* flag_, const Item (&items_)[N], const char* const (&order_)[M]) {
    if (gCls == nullptr) return;
    nb::handle cls(gCls);
    if (!cls.attr(flag_).is_none()) return;
    // Load everything first: a failure raises here, before any entry is assigned.
    std::vector<std::pair<const char*, nb::object>> loaded;
    for (const Item& it : items_) {
        nb::object mod = nb::module_::import_((std::string("tarvikrte.") + it.module).c_str());
        nb::object value = it.attr ? nb::object(mod.attr(it.attr)) : mod;
        if (it.entry) loaded.emplace_back(it.entry, std::move(value));
    }
    for (const char* name : order_) {
        for (auto& [entry, value] : loaded) {
            if (std::string(entry) == name) cls.attr(name) = value;
        }
    }
}

}  // namespace

void _GImpDpy::_SetClass(nb::handle cls_) {
    if (gCls == nullptr) gCls = nb::borrow(cls_).release().ptr();
}

nb::object _GImpDpy::Entry(const char* name_) {
    if (gCls == nullptr) return nb::none();
    return nb::handle(gCls).attr(name_);
}

void _GImpDpy::_Do() { Fill("_Mgofeze", kGroup1, kGroup1Entries); }

void _GImpDpy::_DoP() { Fill("_CLokop", kGroup2, kGroup2Entries); }

}  // namespace tarvikrte
