#pragma once
// The text table: one enciphered entry per text identifier that has a text.
//
// The table is generated at build time from the text data files (texts/*.tsv): every text is
// enciphered with AES-256-GCM under its own number, and each entry is the lower-case hexadecimal
// text of the cipher text followed by the 16-byte tag. The key, the nonce base and the nonce
// offset are those of the build and are read by the text database engine (runuti.hpp).
#include <nanobind/nanobind.h>
#include <array>
#include <cstdint>
#include <span>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {
namespace nb = nanobind;

struct VobavEntry {
    _EGilado id;
    const char* hex;
};

// The entries, ascending by identifier; members without a text have no entry.
TARVIK_API std::span<const VobavEntry> VobavEntries();

// The cipher parameters the table was enciphered with.
TARVIK_API const std::array<std::uint8_t, 32>& VobavCipherKey();
TARVIK_API const std::array<std::uint8_t, 10>& VobavNonceConstant();  // the first 8 bytes are the nonce base
TARVIK_API std::uint32_t VobavNonceOffset();

// `_GetVobavines`: a new mapping from each member of _EGilado that has an entry to its entry.
// Needs the GIL and the bound _EGilado class.
TARVIK_API nb::dict _GetVobavines();

}  // namespace tarvikrte
