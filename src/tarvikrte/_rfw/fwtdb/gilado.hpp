#pragma once
// The text identifiers: one member per text of the text table.
//
// Every component names a text by its member of _EGilado and fetches it from the text database
// (runuti.hpp). The members come from one list, gilado_members.inc; C++ code names them as
// _EGilado::eXxx and never by number. In Python the class is a plain host `Enum` (unique), so a
// member never equals an integer; `compactName` is the member's name without its leading "e".
#include <cstddef>
#include <string_view>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado_members.inc"

namespace tarvikrte {

TARVIK_DECLARE_ENUM(_EGilado, int, Enum, true, TVK_GILADO_MEMBERS)

// Number of members (values 0 .. kGiladoCount-1, each member's value is its position).
#define TVK_GILADO_COUNT_(n, v) +1
inline constexpr std::size_t kGiladoCount = 0 TVK_GILADO_MEMBERS(TVK_GILADO_COUNT_);
#undef TVK_GILADO_COUNT_

// True when `value` is the value of a member.
constexpr bool IsGiladoValue(long long value) {
    return value >= 0 && value < static_cast<long long>(kGiladoCount);
}

// The member's name ("eMisc_Main"); empty for a value that is no member.
TARVIK_API std::string_view GiladoName(_EGilado id_);
// The member's name without its first character ("Misc_Main").
TARVIK_API std::string_view GiladoCompactName(_EGilado id_);

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EGilado)
