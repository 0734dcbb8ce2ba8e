#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {
namespace {
// Every offset look-up and the text table rely on a member's value being its position.
#define TVK_GILADO_VALUE_(n, v) v,
constexpr long long kGiladoValues[] = {TVK_GILADO_MEMBERS(TVK_GILADO_VALUE_)};
#undef TVK_GILADO_VALUE_
constexpr bool ValuesArePositions() {
    for (std::size_t i = 0; i < std::size(kGiladoValues); ++i)
        if (kGiladoValues[i] != static_cast<long long>(i)) return false;
    return true;
}
static_assert(ValuesArePositions(), "gilado_members.inc: a member's value must be its position");
static_assert(kGiladoCount == 791);
}  // namespace

std::string_view GiladoName(_EGilado id_) {
    const auto& info = native::InfoOf<_EGilado>();
    auto v = static_cast<long long>(id_);
    // The member table is in declaration order, so a member's value is its index.
    if (!IsGiladoValue(v) || static_cast<std::size_t>(v) >= info.count) return {};
    return info.members[v].name;
}

std::string_view GiladoCompactName(_EGilado id_) {
    std::string_view name = GiladoName(id_);
    return name.empty() ? name : name.substr(1);
}

}  // namespace tarvikrte
