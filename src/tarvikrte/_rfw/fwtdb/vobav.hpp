#pragma once
// The text table: one enciphered entry per text identifier that has a text.
//
// The table is generated at build time from the text data files (texts/*.tsv): every text is
// enciphered with AES-256-GCM under its own number, and each entry holds the bytes of the cipher
// text followed by the 16-byte tag, decrypted as they lie. Python sees an entry as the lower-case
// hexadecimal text of those bytes. The key, the nonce base and the nonce offset are those of the
// build and are read by the text database engine (runuti.hpp).
#include <nanobind/nanobind.h>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {

struct VobavEntry {
    _EGilado id;
    const char* data;  // cipher text, then the tag
    std::size_t size;
    std::string_view Bytes() const { return {data, size}; }
};

// The entries, ascending by identifier; members without a text have no entry.
TARVIK_API std::span<const VobavEntry> VobavEntries();

// The cipher parameters the table was enciphered with.
TARVIK_API const std::array<std::uint8_t, 32>& VobavCipherKey();
TARVIK_API const std::array<std::uint8_t, 10>& VobavNonceConstant();  // the first 8 bytes are the nonce base
TARVIK_API std::uint32_t VobavNonceOffset();

// The lower-case hexadecimal text of an entry's bytes: the form in which Python sees entries.
TARVIK_API std::string VobavHex(std::string_view bytes_);

// `_GetVobavines`: a new mapping from each member of _EGilado that has an entry to its entry (as
// hexadecimal text). Needs the GIL and the bound _EGilado class.
TARVIK_API nb::dict _GetVobavines();

}  // namespace tarvikrte
