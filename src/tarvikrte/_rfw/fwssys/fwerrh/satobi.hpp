#pragma once
// Error codes: the one catalogue of error codes that every error report of the system names.
//
// Every member has two numeric faces. Its stored value is the enumeration's own value; its net
// value is the number the code stands for. In the fatal families FE_LCSF_, VFE_ and FE_ the stored
// value is the net value plus the fatal marker FE_OFFSET (0x8000); in VUE_ and UE_ both are equal.
// Other C++ code names a code as _EFwErrorCode::FE_00416 and passes it to Python through the
// enumeration's converter; the helpers below give what a log line needs of a code.
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi_members.inc"

namespace tarvikrte {

// The fatal marker added to the net value of a fatal family's member.
inline constexpr int FE_OFFSET = 0x8000;

TARVIK_DECLARE_ENUM(_EFwErrorCode, int, IntEnum, true, TVK_FW_ERROR_CODE_MEMBERS)

// The stored value of a code (the enumeration's own integer value).
inline constexpr int StoredValue(_EFwErrorCode errCode_) { return static_cast<int>(errCode_); }

// The net value: the stored value without the fatal marker. Only a stored value strictly above
// the marker counts as fatal.
TARVIK_API int netValue(_EFwErrorCode errCode_);
// The net value (toInt) and the signed error code, the net value negated (toSInt).
TARVIK_API int toInt(_EFwErrorCode errCode_);
TARVIK_API int toSInt(_EFwErrorCode errCode_);
// "0x%04X" of the stored value (not of the net value): FE_00001 gives "0xA711".
TARVIK_API std::string toStr(_EFwErrorCode errCode_);
// True when the stored value carries the fatal marker.
TARVIK_API bool IsFatalErrorCode(_EFwErrorCode errCode_);
// The member's name ("FE_00416"), or nullptr when the value is no member of the catalogue.
TARVIK_API const char* ErrorCodeName(_EFwErrorCode errCode_);

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EFwErrorCode)
