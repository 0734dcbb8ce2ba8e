#pragma once
// The text database: the one road from a text identifier (_EGilado) to its text.
//
// _Runuti is the engine (static operations only): it creates the single database instance on the
// first fetch (or when the life-cycle manager asks for it), records the first-fetch and creation
// time stamps, probes the package root (which decides release mode) and decodes one enciphered
// entry of the text table at every fetch. _FwTextDB is the instance: the entries in a list
// indexed by text number, with the creation status rules. No plain text is kept anywhere.
//
// Entries are held as the bytes the cipher reads (Python sees them as hexadecimal text), and each
// thread decrypts with a cipher context of its own that was set up with the key once: a fetch
// costs one slot look-up, one AES-256-GCM decryption and the host's UTF-8 decoding.
//
// Threads: every call may come from any thread, with or without the GIL. The database state is
// guarded by one lock that releases the GIL while it waits; Python is touched only with the GIL.
// Once the database is created and the first fetch is done, a fetch reads the served table without
// the lock (it no longer changes); a destruction stops that at once.
#include <nanobind/nanobind.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwtdb/gilado.hpp"

namespace tarvikrte {

// Status of the process's text database. Failed is final; destroyed is left only by an explicit
// re-creation request.
#define TVK_TDB_CREATE_STATUS_MEMBERS(X) X(eTDBIdle, 0) X(eTDBCreated, 1) X(eTDBFailed, 2) X(eTDBDestroyed, 3)
TARVIK_DECLARE_ENUM(_ETextDBCreateStatus, int, Enum, true, TVK_TDB_CREATE_STATUS_MEMBERS)

// Prints `msg_` on the host's standard output (the host's print, which appends a line break).
// Does nothing once the interpreter is finalising.
TARVIK_API void _TDBPrint(std::string_view msg_);

// An entry as a fetch reads it, kept alive by `keep` (the instance may be destroyed meanwhile):
// its bytes, or, for an entry handed over as text that is no hexadecimal, that text, which fails
// to decode at every fetch.
struct _TDBEntry {
    std::shared_ptr<const void> keep;
    std::string_view bytes;
    bool undecoded = false;
};

// The single text database instance.
class TARVIK_API _FwTextDB {
public:
    // Constructs an instance following the status rules (singleton, no retry after a failure,
    // no re-creation after a destruction unless `bReCreate_`). The object becomes the single
    // instance only when it is built; a refused object stays invalid. An exception raised by the
    // text table accessor passes through; the status then stays idle.
    static std::shared_ptr<_FwTextDB> Construct(bool bRelMode_ = true, bool bReCreate_ = false);

    // The entry list (one hexadecimal text per text number, None where a number has no entry),
    // or None while invalid. The same list object is answered until the instance is destroyed,
    // which empties it in place.
    nb::object _fwTextList();
    // 0 while invalid, else the number of entries.
    std::size_t _dbSize() const;
    // False while invalid or for an object that is not a text identifier; otherwise whether the
    // identifier has an entry.
    bool _IsFwTextAvailable(nb::handle fwTxtID_) const;
    bool _IsFwTextAvailable(_EGilado fwTxtID_) const;
    // The stored entry of `fwTxtID_`, or None. Prints "[FwTDB] Invalid fw text id object: ..."
    // for an object that is not a text identifier (answering, in release mode, the entry of
    // eInvalidText) and "[FwTDB] Missing text for passed in id: ..." for a member without entry
    // (answering None).
    nb::object _GetFwText(nb::handle fwTxtID_);
    std::optional<std::string> _GetFwText(_EGilado fwTxtID_);
    // What _GetFwText answers, as the fetch reads it: the entry of a member (nothing after the
    // missing-text message), and for an object that is no text identifier (the GIL held) the
    // entry of eInvalidText in release mode, after the invalid-object message.
    std::optional<_TDBEntry> _StoredEntry(_EGilado fwTxtID_);
    std::optional<_TDBEntry> _StoredEntryOfNonMember(nb::handle fwTxtID_);
    // Empties the instance; unless `onFailure_`, the status becomes destroyed.
    void _Destroy(bool onFailure_ = false);

    bool _isInvalid() const;  // the class-private `__isInvalid`
    bool _bR() const;         // release mode of this instance

    static _ETextDBCreateStatus _GetCreateStatus();
    // Constructs an instance; prints "[FwTDB] Failed to create text DB." when the status is not
    // created afterwards. Answers the single instance, or nullptr.
    static std::shared_ptr<_FwTextDB> _CreateDB(bool bRelMode_ = true, bool bReCreate_ = false);
    static void _DestroyDB();

    ~_FwTextDB();

    struct State;  // the entry lists, guarded by the database lock

private:
    _FwTextDB();
    std::unique_ptr<State> st_;
};

class TARVIK_API _Runuti {
public:
    // The text of `fwTxtID_` (a member of _EGilado) as a Python str. When no text can be served
    // (database not created, failed or destroyed, member without entry) the failure result: ""
    // in release mode, None otherwise. An object that is no text identifier answers the text of
    // eInvalidText in release mode after its console message. Decoding failures of a stored
    // entry raise (ValueError / UnicodeDecodeError). Requires the GIL.
    static nb::object GetText(nb::handle fwTxtID_);
    // The same for a C++ caller naming the member directly; needs the GIL but not the bound
    // Python enumeration class.
    static nb::object GetText(_EGilado fwTxtID_);
    // The text, or nullopt where the Python operation answers its failure result. Does not
    // require the GIL (it takes it only to print a console message or build the database).
    static std::optional<std::string> GetTextOpt(_EGilado fwTxtID_);
    // What a fetch does but the decryption: the stored entry of `fwTxtID_` (the database created on
    // the first call, as by a fetch), or nullopt where a fetch answers its failure result. Does
    // not require the GIL.
    static std::optional<_TDBEntry> EntryOf(_EGilado fwTxtID_);
    // The text of an entry that EntryOf answered for `fwTxtID_`; valid after the database is
    // destroyed. Takes no lock of the runtime. Throws as a fetch's decoding does.
    static std::string PlainTextOf(_EGilado fwTxtID_, const _TDBEntry& entry_);

    // False while no instance is held; else whether the identifier has an entry. Creates nothing.
    static bool IsTextAvailable(nb::handle fwTxtID_);
    static bool IsTextAvailable(_EGilado fwTxtID_);
    static _ETextDBCreateStatus GetCreateStatus();
    // (first-fetch time stamp, creation time stamp), microseconds since the epoch, or nullopt.
    static std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> _GetDBTimestamps();
    // Creates the database unless it is created, failed, or destroyed without `bReCreate_`;
    // answers whether an instance is held afterwards.
    static bool _CreateDB(bool bRelMode_ = true, bool bReCreate_ = false);
    static void _DestroyDB();
    // Release mode of the engine (`__bRelMode`): on until a creation attempt sets it.
    static bool _bRelMode();

    // The package root probe: (root directory, package-installation flag), or (nullopt, nullopt)
    // after printing why the root was not found. The flag is false when the root's parent
    // directory is named "src" (a source tree: no release mode).
    struct RootPath {
        std::optional<std::string> path;
        std::optional<bool> installed;
    };
    static RootPath _GetTarvikRootAbsPath();

    // Decodes one stored entry (hexadecimal AES-256-GCM output: cipher text, then the 16-byte
    // tag) enciphered under the number of `fwTxtID_`. None when `hexTxt_` is not a str.
    static nb::object _HexDecode(nb::handle fwTxtID_, nb::handle hexTxt_);
    // C++ form: the UTF-8 text; throws std::invalid_argument for bad hexadecimal and
    // std::runtime_error when the entry does not authenticate.
    static std::string _HexDecode(int number_, std::string_view hexTxt_);

    // The cipher holder: AES-256-GCM with the build's key, the nonce base (first 8 bytes of a
    // 10-byte constant) and the offset added to a text number to form the nonce.
    class TARVIK_API _CD {
    public:
        _CD();
        ~_CD();
        _CD(const _CD&) = delete;
        _CD& operator=(const _CD&) = delete;
        const void* _cc() const;  // the cipher (an EVP_CIPHER)
        std::string CipherName() const;
        const std::array<std::uint8_t, 8>& _bn() const { return bn_; }
        std::uint32_t _dnb() const { return dnb_; }
        // Decrypts and authenticates `data_` (cipher text + tag) under the text number's nonce into
        // `out_`, which has room for the cipher text's length; answers the plain text's length, or
        // nothing when the entry does not authenticate (`out_` is wiped then). Uses this thread's
        // cipher context, set up with the key on the thread's first decryption.
        std::optional<std::size_t> Decrypt(std::uint32_t number_, std::string_view data_, char* out_) const;

    private:
        std::array<std::uint8_t, 8> bn_{};
        const void* cc_ = nullptr;
        std::uint32_t dnb_ = 0;
    };
    static const _CD& _GCD();

    // Where the engine's module file lies and how deep below the package root it is; the module
    // face registers itself when it loads. Until then the runtime library itself (at the root).
    static void _SetEngineModuleFile(std::string path_, int depthBelowRoot_);
};

// Texts that a class reads as its constants (the names of attributes, the keys of a dictionary).
// Their entries are taken from the database when the class is bound (Take), as a fetch finds them,
// and decrypted at the first read: an import of the package decrypts none of them, and they stay
// readable after the database is destroyed, as texts fetched at binding did. `check_` (optional)
// tests the texts once, when they are decrypted, and throws when they cannot serve. Every read
// after the first costs one atomic load; any thread may read, with or without the GIL (a check may
// need it), and the first read takes no lock of the runtime: a class constant is read under other
// locks. Two threads that both find the texts missing both decrypt them and the first to finish is
// kept (the texts are the same).
enum class _IfNoText { eRefuse, eEmpty };

template <std::size_t N>
class _TextsAtFirstUse {
public:
    using Texts = std::array<std::string, N>;
    using Check = void (*)(const Texts& texts_);

    constexpr explicit _TextsAtFirstUse(std::array<_EGilado, N> ids_, Check check_ = nullptr,
                                        _IfNoText ifNoText_ = _IfNoText::eRefuse)
        : ids_(ids_), check_(check_), ifNoText_(ifNoText_) {}

    // Takes the entries now (the class is bound); at the first read when it was not called. Throws
    // std::runtime_error when the database serves no entry for one of them (unless an empty text
    // stands for it).
    void Take() const {
        if (entries_.load(std::memory_order_acquire) != nullptr) return;
        auto made = std::make_unique<Entries>();
        for (std::size_t i = 0; i < N; ++i) {
            (*made)[i] = _Runuti::EntryOf(ids_[i]);
            if (!(*made)[i] && ifNoText_ == _IfNoText::eRefuse) Refuse(i);
        }
        const Entries* first = nullptr;
        if (entries_.compare_exchange_strong(first, made.get(), std::memory_order_acq_rel)) made.release();
    }

    // The texts, in the order of their identifiers. Throws as Take does, as a fetch's decoding does,
    // and when the check refuses the texts; the next read tries again.
    const Texts& Get() const {
        if (const Texts* t = texts_.load(std::memory_order_acquire)) return *t;
        return Decrypt();
    }
    const std::string& operator[](std::size_t i_) const { return Get()[i_]; }

private:
    using Entries = std::array<std::optional<_TDBEntry>, N>;

    [[noreturn]] void Refuse(std::size_t i_) const {
        throw std::runtime_error("the text database serves no text for " + std::string(GiladoName(ids_[i_])));
    }

    const Texts& Decrypt() const {
        Take();
        const Entries& entries = *entries_.load(std::memory_order_acquire);
        auto made = std::make_unique<Texts>();
        for (std::size_t i = 0; i < N; ++i) {
            if (entries[i]) (*made)[i] = _Runuti::PlainTextOf(ids_[i], *entries[i]);
            if ((*made)[i].empty() && ifNoText_ == _IfNoText::eRefuse) Refuse(i);
        }
        if (check_ != nullptr) check_(*made);
        const Texts* first = nullptr;
        if (texts_.compare_exchange_strong(first, made.get(), std::memory_order_acq_rel)) return *made.release();
        return *first;
    }

    std::array<_EGilado, N> ids_;
    Check check_;
    _IfNoText ifNoText_;
    // Never freed: destructors read the texts at exit.
    mutable std::atomic<const Entries*> entries_{nullptr};
    mutable std::atomic<const Texts*> texts_{nullptr};
};

// Convenience for C++ callers: the text, or "" when it cannot be served.
TARVIK_API std::string GetText(_EGilado id_);

// `text_` filled by the host's str.format with `fields_`, each field that cannot render itself
// (its own __format__ or __str__ raises an ordinary error) replaced by its safe text form (see
// native::TextOf); an invalid object when even that fails. For FormatText, after its first try.
TARVIK_API nb::object FormatWithTextForms(nb::handle text_, const std::vector<nb::object>& fields_);

// The text of `id_` filled in order by the host's str.format (fields may be any Python objects).
// When the database serves no text, its answer (None) is handed on unformatted, so a report
// still goes out instead of failing on the missing text. A field that an application handed in
// may fail to render itself (a __str__ that raises): the text then shows that field's safe text
// form, so that a report about a bad value is never lost to the value itself.
template <typename... Args>
nb::object FormatText(_EGilado id_, Args&&... args_) {
    nb::object text = _Runuti::GetText(id_);
    if constexpr (sizeof...(Args) == 0) {
        return text;
    } else {
        if (!PyUnicode_Check(text.ptr())) return text;
        try {
            return text.attr("format")(args_...);
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_Exception)) throw;
            nb::object res = FormatWithTextForms(text, std::vector<nb::object>{nb::cast(args_)...});
            if (!res.is_valid()) throw;
            return res;
        }
    }
}

// The forms of GetText and FormatText for C++ callers that keep their texts as C++ strings: the
// same answers, nothing where those answer none (no text served outside release mode; "" in it).
TARVIK_API std::optional<std::string> GetTextStr(_EGilado id_);

// A host text as the UTF-8 bytes a C++ text keeps, and back (nothing is None). A lone surrogate
// (an undecodable byte of a file name, a text an application made) is kept as its three bytes, so
// that the text that comes back is the one that went in and is escaped where it is written.
TARVIK_API std::string TextBytesOf(nb::handle text_);
TARVIK_API nb::object HostTextOf(const std::string& bytes_);
TARVIK_API nb::object HostTextOf(const std::optional<std::string>& bytes_);

// `text_` with its replacement fields filled in order from `fields_` (each already in its text
// form), as the host's str.format fills the fields the texts use: `{}` and `{N}`, a width with an
// alignment (`{:<46}`, counted in characters), and `{{` / `}}`. Throws std::out_of_range for a
// field without value and std::invalid_argument for a malformed field, as the host refuses them.
TARVIK_API std::string FormatFields(std::string_view text_, const std::vector<std::string>& fields_);

// `text_` without its trailing white space, as the host's str.rstrip() takes it off the characters
// the texts of the table and the names in them hold (ASCII white space and the separators 0x1c-0x1f).
TARVIK_API std::string TextRStripped(std::string text_);

namespace runuti_detail {
// The text form a field takes in a text (the host's str() of the same value).
inline std::string FieldText(const std::string& v_) { return v_; }
inline std::string FieldText(std::string_view v_) { return std::string(v_); }
inline std::string FieldText(const char* v_) { return v_; }
inline std::string FieldText(bool v_) { return v_ ? "True" : "False"; }
template <typename I, typename = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
std::string FieldText(I v_) {
    return std::to_string(v_);
}
// Nothing is the host's None.
template <typename T>
std::string FieldText(const std::optional<T>& v_) {
    return v_ ? FieldText(*v_) : std::string("None");
}
}  // namespace runuti_detail

// FormatText with fields that are C++ values (texts, integers, flags): the text of `id_` filled in
// order, nothing where FormatText answers none.
template <typename... Args>
std::optional<std::string> FormatTextStr(_EGilado id_, const Args&... args_) {
    std::optional<std::string> text = GetTextStr(id_);
    if constexpr (sizeof...(Args) == 0) {
        return text;
    } else {
        if (!text) return text;
        return FormatFields(*text, std::vector<std::string>{runuti_detail::FieldText(args_)...});
    }
}

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETextDBCreateStatus)
