#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"

#include <algorithm>
#include <vector>

namespace tarvikrte {

namespace {
// Written while modules load and read by callers that hold the GIL: the GIL orders both.
std::vector<_IKozofu::Lookup>& Lookups() {
    static auto* lookups = new std::vector<_IKozofu::Lookup>();  // never destroyed
    return *lookups;
}
}  // namespace

void _IKozofu::_RegisterLookup(Lookup lookup_) {
    auto& all = Lookups();
    if (lookup_ != nullptr && std::find(all.begin(), all.end(), lookup_) == all.end()) all.push_back(lookup_);
}

std::shared_ptr<_IKozofu> _IKozofu::_FromPython(nb::handle obj_) {
    if (!obj_.is_valid() || obj_.is_none()) return nullptr;
    for (Lookup lookup : Lookups())
        if (auto task = lookup(obj_)) return task;
    return nullptr;
}

}  // namespace tarvikrte
