// vobavgen: builds the enciphered text table of the runtime from the text data files.
//
//   vobavgen --out <generated .inc> --key <64 hex digits> [--strict] <file.tsv>...
//
// Each data file holds one row per text identifier, UTF-8, tab-separated:
//   <value>\t<member name>\t<fields>\t<text>
// with the escapes \n \t \r \\ in the text (anything else is literal); lines starting with # and
// blank lines are ignored. Every row is checked against the member list of _EGilado
// (gilado_members.inc): the value must be a member's value and the name that member's name, each
// identifier may appear only once, and a text with fields must use positional replacement fields
// only (all automatic or all numbered) whose count is the declared one.
//
// Without --strict a faulty row is reported and left out, and identifiers without a row are
// counted in a warning (their members then have no entry); with --strict every such finding is an
// error and nothing is written.
//
// Each text is enciphered with AES-256-GCM: the key given, a 12-byte nonce made of the 8-byte
// nonce base and the big-endian 32-bit sum of the text's number and the nonce offset, no
// associated data. The entry is the cipher text followed by the 16-byte tag, written as a string
// literal of its bytes with its length, so that the runtime decrypts it as it lies in the library.
// The output is a C++ fragment included by the text table module.
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarvikrte/_rfw/fwtdb/gilado_members.inc"

namespace {

#define TVK_GILADO_NAME_(n, v) #n,
const char* const kMembers[] = {TVK_GILADO_MEMBERS(TVK_GILADO_NAME_)};
#undef TVK_GILADO_NAME_
constexpr int kMemberCount = static_cast<int>(std::size(kMembers));

// The nonce of an entry: the first 8 bytes of this constant, then BE32(number + offset).
constexpr std::array<std::uint8_t, 10> kNonceConstant = {0x8e, 0xd2, 0xcb, 0x51, 0xcf,
                                                         0xe6, 0x74, 0xea, 0x78, 0x6b};
constexpr std::uint32_t kNonceOffset = 0x2f1b;

struct Row {
    int value = 0;
    std::string text;
};

struct Findings {
    bool strict = false;
    int errors = 0;
    // A finding is an error in strict mode, a warning otherwise (the row is left out).
    void Report(const std::string& where, const std::string& what) {
        std::cerr << "vobavgen: " << (strict ? "error: " : "warning: ") << where << ": " << what << "\n";
        ++errors;
    }
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return cols;
        start = tab + 1;
    }
}

std::optional<long long> ParseInt(const std::string& s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// \n \t \r \\ become their characters; a backslash before anything else stays as it is.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[i + 1];
            if (n == 'n') { out += '\n'; ++i; continue; }
            if (n == 't') { out += '\t'; ++i; continue; }
            if (n == 'r') { out += '\r'; ++i; continue; }
            if (n == '\\') { out += '\\'; ++i; continue; }
        }
        out += s[i];
    }
    return out;
}

// Counts the positional fields of a format text the way the host's str.format reads its top
// level: "{{" and "}}" are literal braces, "{name:spec}" / "{name!conv}" is a field. Answers the
// number of arguments the text consumes, or an explanation of why it is no valid text.
struct FieldCount {
    int count = 0;
    std::string error;
};

FieldCount CountFields(std::string_view t) {
    FieldCount r;
    int autos = 0;
    int maxIndex = -1;
    bool numbered = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '}') {
            if (i + 1 < t.size() && t[i + 1] == '}') { ++i; continue; }
            r.error = "single '}' (literal braces must be doubled)";
            return r;
        }
        if (c != '{') continue;
        if (i + 1 < t.size() && t[i + 1] == '{') { ++i; continue; }
        // A field: up to the matching '}' (format specs may nest one level of fields).
        int depth = 1;
        std::size_t j = i + 1;
        for (; j < t.size() && depth > 0; ++j) {
            if (t[j] == '{') ++depth;
            else if (t[j] == '}') --depth;
        }
        if (depth != 0) {
            r.error = "unterminated '{' (literal braces must be doubled)";
            return r;
        }
        std::string_view field = t.substr(i + 1, j - i - 2);
        std::string_view name = field.substr(0, field.find_first_of(":!"));
        if (name.empty()) {
            ++autos;
        } else {
            for (char d : name)
                if (d < '0' || d > '9') {
                    r.error = "replacement field '" + std::string(name) + "' is not positional";
                    return r;
                }
            numbered = true;
            maxIndex = std::max(maxIndex, std::stoi(std::string(name)));
        }
        i = j - 1;
    }
    if (autos > 0 && numbered) {
        r.error = "mixes automatic and numbered fields";
        return r;
    }
    r.count = autos > 0 ? autos : maxIndex + 1;
    return r;
}

// The texts are served as UTF-8; a row that is not valid UTF-8 would fail at every fetch.
bool IsUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : -1;
        if (extra < 0 || (extra == 1 && c < 0xc2) || i + static_cast<std::size_t>(extra) >= s.size()) return false;
        std::uint32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

std::optional<std::array<std::uint8_t, 32>> ParseKey(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < 32; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[2 * i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1])))
            return std::nullopt;
        key[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return key;
}

std::vector<std::uint8_t> Encipher(EVP_CIPHER_CTX* ctx, const std::array<std::uint8_t, 32>& key, int number,
                                   const std::string& text) {
    std::array<std::uint8_t, 12> nonce{};
    std::copy(kNonceConstant.begin(), kNonceConstant.begin() + 8, nonce.begin());
    std::uint32_t n = static_cast<std::uint32_t>(number) + kNonceOffset;
    nonce[8] = static_cast<std::uint8_t>(n >> 24);
    nonce[9] = static_cast<std::uint8_t>(n >> 16);
    nonce[10] = static_cast<std::uint8_t>(n >> 8);
    nonce[11] = static_cast<std::uint8_t>(n);

    std::vector<std::uint8_t> out(text.size() + 16);
    int len = 0, fin = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + len, &fin) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + len + fin) == 1;
    if (!ok) throw std::runtime_error("AES-256-GCM enciphering failed");
    out.resize(static_cast<std::size_t>(len + fin) + 16);
    return out;
}

// `"\x..\x..", <length>`: every byte as a hexadecimal escape (an escape always ends at the next
// backslash or at the closing quote, so no digit of the following byte is taken in).
std::string ByteLiteral(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string lit = "\"";
    lit.reserve(bytes.size() * 4 + 16);
    for (std::uint8_t b : bytes) {
        lit += "\\x";
        lit += digits[b >> 4];
        lit += digits[b & 15];
    }
    return lit + "\", " + std::to_string(bytes.size());
}

template <std::size_t N>
std::string ByteList(const std::array<std::uint8_t, N>& bytes) {
    std::ostringstream s;
    for (std::size_t i = 0; i < N; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02x", bytes[i]);
        s << (i ? ", " : "") << buf;
    }
    return s.str();
}

void ReadFile(const std::string& path, std::map<int, Row>& rows, std::map<int, std::string>& seenAt,
              Findings& f) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        f.Report(path, "cannot be read");
        return;
    }
    std::string line;
    int ln = 0;
    while (std::getline(in, line)) {
        ++ln;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string where = path + ":" + std::to_string(ln);
        std::vector<std::string> cols = SplitTabs(line);
        if (cols.size() != 4) {
            f.Report(where, "expected 4 tab-separated columns, found " + std::to_string(cols.size()));
            continue;
        }
        auto value = ParseInt(cols[0]);
        auto fields = ParseInt(cols[2]);
        if (!value || *value >= kMemberCount) {
            f.Report(where, "'" + cols[0] + "' is not the value of a text identifier (0.." +
                                std::to_string(kMemberCount - 1) + ")");
            continue;
        }
        int v = static_cast<int>(*value);
        if (cols[1] != kMembers[v]) {
            f.Report(where, "identifier " + std::to_string(v) + " is " + kMembers[v] + ", not " + cols[1]);
            continue;
        }
        if (!fields) {
            f.Report(where, "field count '" + cols[2] + "' is not a number");
            continue;
        }
        if (auto prev = seenAt.find(v); prev != seenAt.end()) {
            f.Report(where, std::string(kMembers[v]) + " already has a row at " + prev->second);
            continue;
        }
        std::string text = Unescape(cols[3]);
        if (!IsUtf8(text)) {
            f.Report(where, std::string(kMembers[v]) + ": the text is not valid UTF-8");
            continue;
        }
        if (*fields > 0) {
            FieldCount fc = CountFields(text);
            if (!fc.error.empty()) {
                f.Report(where, std::string(kMembers[v]) + ": " + fc.error);
                continue;
            }
            if (fc.count != *fields) {
                f.Report(where, std::string(kMembers[v]) + ": the text has " + std::to_string(fc.count) +
                                    " fields, the row declares " + cols[2]);
                continue;
            }
        }
        seenAt[v] = where;
        rows[v] = Row{v, std::move(text)};
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string outPath, keyHex;
    Findings findings;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) outPath = argv[++i];
        else if (a == "--key" && i + 1 < argc) keyHex = argv[++i];
        else if (a == "--strict") findings.strict = true;
        else files.push_back(a);
    }
    auto key = ParseKey(keyHex);
    if (outPath.empty() || !key) {
        std::cerr << "usage: vobavgen --out <file> --key <64 hex digits> [--strict] <file.tsv>...\n";
        return 2;
    }

    std::map<int, Row> rows;
    std::map<int, std::string> seenAt;
    for (const std::string& f : files) ReadFile(f, rows, seenAt, findings);

    std::vector<int> missing;
    for (int v = 0; v < kMemberCount; ++v)
        if (!rows.count(v)) missing.push_back(v);
    if (!missing.empty()) {
        std::ostringstream s;
        s << missing.size() << " of " << kMemberCount << " text identifiers have no text:";
        for (std::size_t i = 0; i < missing.size() && i < 12; ++i) s << " " << missing[i];
        if (missing.size() > 12) s << " ...";
        if (findings.strict) findings.Report("texts", s.str());
        else std::cerr << "vobavgen: warning: " << s.str() << "\n";
    }
    if (findings.strict && findings.errors > 0) {
        std::cerr << "vobavgen: " << findings.errors << " error(s); the text table was not written\n";
        return 1;
    }

    std::ostringstream gen;
    gen << "// Generated by vobavgen from the text data files. Do not edit.\n";
    gen << "constexpr std::array<std::uint8_t, 32> kVobavKey = {" << ByteList(*key) << "};\n";
    gen << "constexpr std::array<std::uint8_t, 10> kVobavNonceConst = {" << ByteList(kNonceConstant) << "};\n";
    gen << "constexpr std::uint32_t kVobavNonceOffset = " << kNonceOffset << "u;\n";
    gen << "constexpr std::array<VobavEntry, " << rows.size() << "> kVobavTable = {{\n";
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    try {
        for (const auto& [v, row] : rows)
            gen << "    {_EGilado::" << kMembers[v] << ", " << ByteLiteral(Encipher(ctx, *key, v, row.text)) << "},\n";
    } catch (const std::exception& e) {
        EVP_CIPHER_CTX_free(ctx);
        std::cerr << "vobavgen: error: " << e.what() << "\n";
        return 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    gen << "}};\n";

    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    out << gen.str();
    if (!out) {
        std::cerr << "vobavgen: error: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}
