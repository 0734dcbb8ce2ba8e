#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"

#include <cstdio>
#include <unordered_map>

namespace tarvikrte {

namespace {
// Stored value -> member name, built once from the member table.
const std::unordered_map<long long, const char*>& NamesByValue() {
    static const auto* names = [] {
        auto* map = new std::unordered_map<long long, const char*>();
        for (const native::EnumMember& m : native::InfoOf<_EFwErrorCode>().Members())
            map->emplace(m.value, m.name);
        return map;
    }();
    return *names;
}
}  // namespace

bool IsFatalErrorCode(_EFwErrorCode errCode_) { return FE_OFFSET < StoredValue(errCode_); }

int netValue(_EFwErrorCode errCode_) {
    const int stored = StoredValue(errCode_);
    return IsFatalErrorCode(errCode_) ? stored - FE_OFFSET : stored;
}

int toInt(_EFwErrorCode errCode_) { return netValue(errCode_); }

int toSInt(_EFwErrorCode errCode_) { return -1 * netValue(errCode_); }

std::string toStr(_EFwErrorCode errCode_) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(StoredValue(errCode_)));
    return text;
}

const char* ErrorCodeName(_EFwErrorCode errCode_) {
    const auto& names = NamesByValue();
    auto it = names.find(StoredValue(errCode_));
    return it == names.end() ? nullptr : it->second;
}

}  // namespace tarvikrte
