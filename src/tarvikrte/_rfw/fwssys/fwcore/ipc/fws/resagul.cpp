#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"

#include <algorithm>
#include <vector>

namespace tarvikrte {

namespace {
// Written while modules load and read by callers that hold the GIL: the GIL orders both.
std::vector<_IRblCallbacks::Lookup>& Lookups() {
    static auto* lookups = new std::vector<_IRblCallbacks::Lookup>();  // never destroyed
    return *lookups;
}
}  // namespace

void _IRblCallbacks::_RegisterLookup(Lookup lookup_) {
    auto& all = Lookups();
    if (lookup_ != nullptr && std::find(all.begin(), all.end(), lookup_) == all.end()) all.push_back(lookup_);
}

const _IRblCallbacks* _IRblCallbacks::_FromPython(nb::handle obj_) {
    if (!obj_.is_valid() || obj_.is_none()) return nullptr;
    for (Lookup lookup : Lookups())
        if (const _IRblCallbacks* rbl = lookup(obj_)) return rbl;
    return nullptr;
}

}  // namespace tarvikrte
