#pragma once
// Log records: the record types and the colours that every line carries to the outputs.
//
// Both enumerations are plain integer enumerations of the host. The log types of the log
// definitions take their base values from _ELRType, so this module loads before them.
#include <string_view>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {

#define TVK_ELRTYPE_MEMBERS(X) \
    X(LR_FREE, 0)              \
    X(LR_TRC, 10)              \
    X(LR_DBG, 20)              \
    X(LR_INF, 30)              \
    X(LR_KPI, 40)              \
    X(LR_WNG, 50)              \
    X(LR_ERR, 60)              \
    X(LR_FTL, 70)
TARVIK_DECLARE_ENUM(_ELRType, int, IntEnum, true, TVK_ELRTYPE_MEMBERS)

// NONE is fixed at -1, every later member one above the member before it.
#define TVK_ECOLORCODE_MEMBERS(X) \
    X(NONE, -1)                   \
    X(END, 0)                     \
    X(GREEN, 1)                   \
    X(BLUE, 2)                    \
    X(RED, 3)                     \
    X(YELLOW, 4)
TARVIK_DECLARE_ENUM(_EColorCode, int, IntEnum, true, TVK_ECOLORCODE_MEMBERS)

// Predicates of the record types.
inline constexpr bool isFree(_ELRType t_) { return t_ == _ELRType::LR_FREE; }
inline constexpr bool isInfo(_ELRType t_) { return t_ == _ELRType::LR_INF; }
inline constexpr bool isWarning(_ELRType t_) { return t_ == _ELRType::LR_WNG; }
inline constexpr bool isError(_ELRType t_) {
    return static_cast<int>(t_) >= static_cast<int>(_ELRType::LR_ERR);
}
inline constexpr bool isFatal(_ELRType t_) { return t_ == _ELRType::LR_FTL; }

// Predicates of the colours. NONE and END are no colours.
inline constexpr bool isColor(_EColorCode c_) {
    return static_cast<int>(c_) > static_cast<int>(_EColorCode::END);
}
inline constexpr bool isEnd(_EColorCode c_) { return c_ == _EColorCode::END; }
inline constexpr bool isGreen(_EColorCode c_) { return c_ == _EColorCode::GREEN; }
inline constexpr bool isBlue(_EColorCode c_) { return c_ == _EColorCode::BLUE; }
inline constexpr bool isRed(_EColorCode c_) { return c_ == _EColorCode::RED; }
inline constexpr bool isYellow(_EColorCode c_) { return c_ == _EColorCode::YELLOW; }

// The ANSI escape text of a colour; END gives the reset sequence, NONE has none (empty view
// with a null data pointer, so callers can tell "no escape" from an empty text).
TARVIK_API std::string_view code(_EColorCode c_);

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ELRType)
TARVIK_ENUM_CASTER(tarvikrte::_EColorCode)
