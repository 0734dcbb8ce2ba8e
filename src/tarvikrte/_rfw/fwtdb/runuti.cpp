#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <nanobind/stl/string.h>

#include <atomic>
#include <cstring>
#include <string.h>  // explicit_bzero: a wipe the compiler keeps
#include <filesystem>
#include <stdexcept>
#include <time.h>

#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hold.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti_cipher.hpp"
#include "tarvikrte/_rfw/fwtdb/vobav.hpp"

namespace tarvikrte {

namespace {

using runuti_cipher::Lib;

constexpr const char* kMsgSingleton = "[FwTDB] Violation against singleton of text DB.\n";
constexpr const char* kMsgNoRetry = "[FwTDB] Violation against no-retry of failed attempts to create text DB.\n";
constexpr const char* kMsgNoRecreation = "[FwTDB] Violation against no-recreation after destroy text DB.\n";
constexpr const char* kMsgFatal = "[FwTDB] Unexpected fatal error while trying to create text DB.\n";
constexpr const char* kMsgFailed = "[FwTDB] Failed to create text DB.\n";
constexpr const char* kMsgInvalidId = "[FwTDB] Invalid fw text id object: ";
constexpr const char* kMsgMissing = "[FwTDB] Missing text for passed in id: ";
constexpr const char* kMsgNoRoot = "Non-existing zun root path: ";
constexpr const char* kMsgUnexpectedRoot = "Unexpected path while trying to identify zun root path: ";

// The names the root probe expects, kept as the hexadecimal text of their bytes: the package
// root directory and the parent directory that marks a source tree.
constexpr const char* kPDRDNHex = "74 61 72 76 69 6b 72 74 65";
constexpr const char* kPDRDPNHex = "73 72 63";
constexpr long long kTicksPerUSecond = 1000;

// The database lock guards the engine and the instance state. It is re-entrant (a console message
// may run Python that fetches a text) and releases the GIL while it waits, so a thread that holds
// it can take the GIL to print. Taken after any lock of a caller (a text is fetched anywhere), and
// nothing but the console is called under it: a leaf (lock_order.hpp). Fork-safe.
constinit native::Lasting<native::RecursiveLock> g_dbLockHome{native::LockRow::eTextDatabase};
native::RecursiveLock& g_dbLock = g_dbLockHome.value;

// Class-level statics of _FwTextDB.
struct DbClassState {
    _ETextDBCreateStatus status TVK_GUARDED_BY(g_dbLock) = _ETextDBCreateStatus::eTDBIdle;  // __txtDbCSt
    std::shared_ptr<_FwTextDB> theFwTxtDB TVK_GUARDED_BY(g_dbLock);                           // __theFwTxtDB
};

// Class-level statics of _Runuti.
struct EngineState {
    std::shared_ptr<_FwTextDB> txtDB TVK_GUARDED_BY(g_dbLock);  // __txtDB
    bool bRelMode TVK_GUARDED_BY(g_dbLock) = true;              // __bRelMode
    std::optional<std::int64_t> createTimestamp TVK_GUARDED_BY(g_dbLock);
    std::optional<std::int64_t> firstFetchTimestamp TVK_GUARDED_BY(g_dbLock);
    bool probeNamesSet TVK_GUARDED_BY(g_dbLock) = false;
    std::string PDRDN TVK_GUARDED_BY(g_dbLock), PDRDPN TVK_GUARDED_BY(g_dbLock);  // __PDRDN, __PDRDPN
    int PDRDBwD TVK_GUARDED_BY(g_dbLock) = 0;                                      // __PDRDBwD
    std::string engineFile TVK_GUARDED_BY(g_dbLock);  // registered by the module face
    int engineDepth TVK_GUARDED_BY(g_dbLock) = -1;
};

// Never destroyed: they may hold Python objects, which must not be released after finalisation.
DbClassState& ClassState() {
    static auto* s = new DbClassState();
    return *s;
}
EngineState& Engine() {
    static auto* s = new EngineState();
    return *s;
}

std::int64_t CurTicksUS() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return ns / kTicksPerUSecond;  // non-negative: floor division
}

std::string DecodeHexName(const char* groups) {
    std::string out;
    const char* p = groups;
    while (*p) {
        if (*p == ' ') { ++p; continue; }
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

// The host's path rules (os.path.normpath / dirname / basename) on POSIX, done lexically.
std::string NormPath(const std::string& p) {
    if (p.empty()) return ".";
    std::string n = std::filesystem::path(p).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n.empty() ? "." : n;
}
std::string DirName(const std::string& p) {
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return "";
    std::string head = p.substr(0, pos + 1);
    // Trailing slashes are stripped unless the head is the root.
    if (head.find_first_not_of('/') != std::string::npos)
        while (!head.empty() && head.back() == '/') head.pop_back();
    return head;
}
std::string BaseName(const std::string& p) {
    auto pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}
bool PathExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Where the engine's code lies when the module face has not registered itself: the runtime
// library, which sits directly in the package root.
std::string RuntimeLibraryFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CurTicksUS), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
    return {};
}

bool IsGiladoMember(nb::handle obj, long long& value) {
    return obj.is_valid() && native::EnumFromPython(native::InfoOf<_EGilado>(), obj, value);
}

std::string TypeNameOf(nb::handle obj) {
    return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))).attr("__name__"));
}

std::vector<std::uint8_t> FromHex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0) throw std::invalid_argument("text table entry has an odd number of hexadecimal digits");
    std::vector<std::uint8_t> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            throw std::invalid_argument("non-hexadecimal digit in text table entry at position " +
                                        std::to_string(hi < 0 ? 2 * i : 2 * i + 1));
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

// The entries of an instance, by text number. Never changed once built; a destruction drops the
// instance's reference and a fetch in flight keeps its own.
struct TextTable {
    struct Slot {
        std::string_view bytes;
        bool present = false;
        bool undecoded = false;  // handed over as text that is no hexadecimal
    };
    std::vector<std::string> owned;  // entries handed over by a replaced accessor
    std::vector<Slot> slots = std::vector<Slot>(kGiladoCount);

    std::string HexOf(const Slot& s_) const { return s_.undecoded ? std::string(s_.bytes) : VobavHex(s_.bytes); }
};

// What a fetch reads once the database is created: the table of the instance that serves it, set
// when an instance is built and cleared when it is destroyed. From then on a fetch takes no lock,
// as the data it reads no longer changes; the first fetch of the process (its time stamp, the lazy
// creation) and every fetch that cannot be served go the locked way. Every table ever served
// stays alive for the process, so a fetch that read the pointer just before a destruction still
// reads whole entries.
std::atomic<const TextTable*> g_served{nullptr};
std::atomic<bool> g_firstFetchDone{false};

void Serve(const std::shared_ptr<const TextTable>& table_) TVK_REQUIRES(g_dbLock) {
    static auto* kept = new std::vector<std::shared_ptr<const TextTable>>();  // never dropped
    kept->push_back(table_);
    g_served.store(table_.get(), std::memory_order_release);
}
void StopServing() { g_served.store(nullptr, std::memory_order_release); }

// The stored bytes of `id_` when a fetch may decode them without the lock.
std::optional<std::string_view> ServedBytes(_EGilado id_) {
    if (!g_firstFetchDone.load(std::memory_order_acquire)) return std::nullopt;
    const TextTable* t = g_served.load(std::memory_order_acquire);
    const auto v = static_cast<std::size_t>(id_);
    if (t == nullptr || v >= t->slots.size()) return std::nullopt;
    const TextTable::Slot& slot = t->slots[v];
    if (!slot.present || slot.undecoded) return std::nullopt;
    return slot.bytes;
}

// A mapping handed over by a replaced `_GetVobavines`: its hexadecimal texts become bytes once;
// a text that is no hexadecimal is kept as it is and fails at each fetch, as a stored entry would.
std::shared_ptr<TextTable> TableFromMapping(nb::handle mapping_) {
    auto table = std::make_shared<TextTable>();
    std::vector<std::optional<std::string>> texts(kGiladoCount);
    for (nb::handle key : mapping_) {
        long long v = 0;
        if (!IsGiladoMember(key, v))
            throw nb::type_error(("text table key is no text identifier: " + TypeNameOf(key)).c_str());
        nb::object entry = mapping_[key];
        if (entry.is_none()) {
            texts[v].reset();
        } else if (nb::isinstance<nb::str>(entry)) {
            texts[v] = nb::cast<std::string>(entry);
        } else {
            throw nb::type_error(("text table entry is no text: " + TypeNameOf(entry)).c_str());
        }
    }
    table->owned.reserve(kGiladoCount);
    std::vector<bool> undecoded(kGiladoCount, false);
    for (std::size_t v = 0; v < texts.size(); ++v) {
        if (!texts[v]) continue;
        try {
            std::vector<std::uint8_t> bytes = FromHex(*texts[v]);
            table->owned.emplace_back(bytes.begin(), bytes.end());
        } catch (const std::invalid_argument&) {
            table->owned.push_back(std::move(*texts[v]));
            undecoded[v] = true;
        }
        table->slots[v] = {table->owned.back(), true, undecoded[v]};
    }
    return table;
}

// The entries the next construction reads: the generated table, or (for a replaced accessor)
// what the runuti module's `_GetVobavines` answers.
std::shared_ptr<TextTable> TakeTextTable() {
    if (native::PythonUsable()) {
        native::GilAcquire gil;
        PyObject* modules = PySys_GetObject("modules");  // borrowed
        nb::handle runuti = modules ? PyDict_GetItemString(modules, "tarvikrte._rfw.fwtdb.runuti") : nullptr;
        nb::handle vobav = modules ? PyDict_GetItemString(modules, "tarvikrte._rfw.fwtdb.vobav") : nullptr;
        if (runuti.is_valid() && nb::hasattr(runuti, "_GetVobavines")) {
            nb::object accessor = runuti.attr("_GetVobavines");
            bool original = vobav.is_valid() && nb::hasattr(vobav, "_GetVobavines") &&
                            accessor.is(vobav.attr("_GetVobavines"));
            if (!original) {
                native::PythonAllowed allowed(
                    "a replaced accessor stands in for the generated table, read once by the "
                    "construction under the database's lock");
                nb::object mapping = accessor();
                std::shared_ptr<TextTable> table = TableFromMapping(mapping);
                // The mapping is consumed: what the accessor handed over is emptied, so that a
                // later construction reads a fresh one.
                if (nb::hasattr(mapping, "clear")) mapping.attr("clear")();
                return table;
            }
        }
    }
    // The generated entries lie in the library for the life of the process.
    auto table = std::make_shared<TextTable>();
    for (const VobavEntry& e : VobavEntries()) table->slots[static_cast<std::size_t>(e.id)] = {e.Bytes(), true, false};
    return table;
}

// Scratch room for one decrypted text: on the stack for the usual lengths; wiped when the fetch
// ends, so that no plain text outlives it.
class PlainBuffer {
public:
    explicit PlainBuffer(std::size_t n_) : n_(n_) {
        if (n_ > sizeof small_) big_.reset(new char[n_]);
    }
    ~PlainBuffer() { explicit_bzero(data(), n_); }
    PlainBuffer(const PlainBuffer&) = delete;
    PlainBuffer& operator=(const PlainBuffer&) = delete;
    char* data() { return big_ ? big_.get() : small_; }

private:
    std::size_t n_;
    char small_[512];
    std::unique_ptr<char[]> big_;
};

// The key schedule of the build's key, made once per process and read only after.
const AES_KEY& TextKey() {
    static const AES_KEY* key = [] {
        auto* k = new AES_KEY();  // never freed
        if (Lib().AES_set_encrypt_key(VobavCipherKey().data(), 256, k) != 0) throw std::runtime_error("the text key is no AES-256 key");
        return k;
    }();
    return *key;
}

// The cipher as the library's default provider implements it, fetched once per process. A context
// made from the library's legacy cipher object looks its implementation up again at every
// initialisation; one made from the fetched cipher goes straight to it.
const EVP_CIPHER* FetchedCipher() {
    static EVP_CIPHER* fetched = Lib().EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);  // never freed
    return fetched;
}

// The first texts of a process are decrypted with the library's block and mode functions, the
// later ones with its cipher object. The first cipher object of a process starts the library's
// provider machinery: about 3 ms and 2 MB, as much as the rest of the text database's loading,
// for the dozen texts the package reads while it loads (and all that a short-lived child may
// read). The cipher object then decrypts a long text three times faster (its AES uses the
// processor's instructions), so a process that reads many texts pays the start-up once.
constexpr int kTextsBeforeCipherObject = 256;
std::atomic<int> g_textsDecrypted{0};

// This thread's decryption state over the key, for either way: GCM over the block function, or a
// cipher context. Each is set up on the thread's first use of it: a decryption sets only the
// nonce, the bytes and the tag. Both are freed when the thread ends (no Python involved).
class ThreadCipher {
public:
    ThreadCipher() = default;
    ~ThreadCipher() {
        // Either was made through the library, which is loaded then.
        if (gcm_ != nullptr) Lib().CRYPTO_gcm128_release(gcm_);
        if (ctx_ != nullptr) Lib().EVP_CIPHER_CTX_free(ctx_);
    }
    ThreadCipher(const ThreadCipher&) = delete;
    ThreadCipher& operator=(const ThreadCipher&) = delete;

    GCM128_CONTEXT* Modes() {
        if (gcm_ != nullptr) return gcm_;
        gcm_ = Lib().CRYPTO_gcm128_new(const_cast<AES_KEY*>(&TextKey()), reinterpret_cast<block128_f>(Lib().AES_encrypt));
        if (gcm_ == nullptr) throw std::bad_alloc();
        return gcm_;
    }

    EVP_CIPHER_CTX* Object(const EVP_CIPHER* cipher_) {
        if (ctx_ != nullptr) return ctx_;
        EVP_CIPHER_CTX* ctx = Lib().EVP_CIPHER_CTX_new();
        if (ctx == nullptr) throw std::bad_alloc();
        const EVP_CIPHER* cipher = FetchedCipher() != nullptr ? FetchedCipher() : cipher_;
        bool ok = Lib().EVP_DecryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
                  Lib().EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                  Lib().EVP_DecryptInit_ex(ctx, nullptr, nullptr, VobavCipherKey().data(), nullptr) == 1;
        if (!ok) {
            Lib().EVP_CIPHER_CTX_free(ctx);
            throw std::runtime_error("the text cipher cannot be set up");
        }
        return ctx_ = ctx;
    }

private:
    GCM128_CONTEXT* gcm_ = nullptr;
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

bool DecryptWithModes(const std::array<std::uint8_t, 12>& nonce_, const unsigned char* in_, std::size_t len_,
                      unsigned char* out_);
bool DecryptWithObject(const EVP_CIPHER* cipher_, const std::array<std::uint8_t, 12>& nonce_, const unsigned char* in_,
                       std::size_t len_, unsigned char* out_);
thread_local ThreadCipher t_cipher;


}  // namespace

// ---------------------------------------------------------------------------------------------
// _TDBPrint

void _TDBPrint(std::string_view msg_) {
    if (!native::PythonUsable()) return;
    native::GilAcquire gil;
    native::PrintLine(native::Str(msg_));
}

// ---------------------------------------------------------------------------------------------
// _FwTextDB

struct _FwTextDB::State {
    std::optional<std::size_t> s;          // __s
    std::optional<bool> bR;                // __bR
    bool built = false;                    // __at holds entries
    std::shared_ptr<const TextTable> at;   // __at: one slot per text number
    std::optional<std::vector<int>> am;    // __am: members without an entry
    PyObject* pyList = nullptr;            // the list answered by _fwTextList
};

_FwTextDB::_FwTextDB() : st_(std::make_unique<State>()) {}

_FwTextDB::~_FwTextDB() {
    // The list is released only while Python can take it back; at exit it is left alone.
    if (st_ && st_->pyList != nullptr && native::PythonUsable()) {
        native::GilAcquire gil;
        Py_DECREF(st_->pyList);
    }
}

std::shared_ptr<_FwTextDB> _FwTextDB::Construct(bool bRelMode_, bool bReCreate_) {
    native::Hold hold(g_dbLock);
    std::shared_ptr<_FwTextDB> self(new _FwTextDB());
    DbClassState& cs = ClassState();
    switch (cs.status) {
        case _ETextDBCreateStatus::eTDBCreated: _TDBPrint(kMsgSingleton); return self;
        case _ETextDBCreateStatus::eTDBFailed: _TDBPrint(kMsgNoRetry); return self;
        case _ETextDBCreateStatus::eTDBDestroyed:
            if (!bReCreate_) {
                _TDBPrint(kMsgNoRecreation);
                return self;
            }
            cs.status = _ETextDBCreateStatus::eTDBIdle;
            break;
        case _ETextDBCreateStatus::eTDBIdle: break;
    }

    // Entries are kept by text number, so that a member missing from the table leaves its own
    // slot empty instead of shifting every later entry to a wrong position.
    State& st = *self->st_;
    st.at = TakeTextTable();
    st.am.emplace();
    st.s = st.at->slots.size();
    st.bR = bRelMode_;
    for (std::size_t v = 0; v < st.at->slots.size(); ++v)
        if (!st.at->slots[v].present) st.am->push_back(static_cast<int>(v));
    st.built = true;

    if (!st.at->slots[0].present) {
        self->_Destroy(true);
        cs.status = _ETextDBCreateStatus::eTDBFailed;
        _TDBPrint(kMsgFatal);
        return self;
    }
    cs.status = _ETextDBCreateStatus::eTDBCreated;
    cs.theFwTxtDB = self;
    Serve(st.at);
    return self;
}

bool _FwTextDB::_isInvalid() const { return !st_->built; }

bool _FwTextDB::_bR() const { return st_->bR.value_or(false); }

nb::object _FwTextDB::_fwTextList() {
    native::Hold hold(g_dbLock);
    if (_isInvalid()) return nb::none();
    if (st_->pyList == nullptr) {
        nb::list l;
        for (const TextTable::Slot& e : st_->at->slots) {
            if (e.present) l.append(native::Str(st_->at->HexOf(e)));
            else l.append(nb::none());
        }
        st_->pyList = l.release().ptr();
    }
    return nb::borrow(st_->pyList);
}

std::size_t _FwTextDB::_dbSize() const {
    native::Hold hold(g_dbLock);
    return _isInvalid() ? 0 : st_->s.value_or(0);
}

bool _FwTextDB::_IsFwTextAvailable(_EGilado fwTxtID_) const {
    native::Hold hold(g_dbLock);
    if (_isInvalid()) return false;
    auto v = static_cast<std::size_t>(fwTxtID_);
    return v < st_->at->slots.size() && st_->at->slots[v].present;
}

bool _FwTextDB::_IsFwTextAvailable(nb::handle fwTxtID_) const {
    long long v = 0;
    if (!IsGiladoMember(fwTxtID_, v)) return false;
    return _IsFwTextAvailable(static_cast<_EGilado>(v));
}

std::optional<_TDBEntry> _FwTextDB::_StoredEntry(_EGilado fwTxtID_) {
    native::Hold hold(g_dbLock);
    if (_isInvalid()) return std::nullopt;
    if (_IsFwTextAvailable(fwTxtID_)) {
        const TextTable::Slot& slot = st_->at->slots[static_cast<std::size_t>(fwTxtID_)];
        return _TDBEntry{st_->at, slot.bytes, slot.undecoded};
    }
    // A member without an entry answers nothing after its message: reading another slot would
    // hand out a wrong text.
    _TDBPrint(std::string(kMsgMissing) + std::string(GiladoCompactName(fwTxtID_)) + "\n");
    return std::nullopt;
}

std::optional<_TDBEntry> _FwTextDB::_StoredEntryOfNonMember(nb::handle fwTxtID_) {
    native::Hold hold(g_dbLock);
    if (_isInvalid()) return std::nullopt;
    _TDBPrint(std::string(kMsgInvalidId) + TypeNameOf(fwTxtID_) + "\n");
    // The instance may have been destroyed by the message's own output.
    if (!_bR() || _isInvalid()) return std::nullopt;
    const TextTable::Slot& slot = st_->at->slots[0];
    return _TDBEntry{st_->at, slot.bytes, slot.undecoded};
}

std::optional<std::string> _FwTextDB::_GetFwText(_EGilado fwTxtID_) {
    std::optional<_TDBEntry> e = _StoredEntry(fwTxtID_);
    if (!e) return std::nullopt;
    return e->undecoded ? std::string(e->bytes) : VobavHex(e->bytes);
}

nb::object _FwTextDB::_GetFwText(nb::handle fwTxtID_) {
    long long v = 0;
    std::optional<_TDBEntry> e =
        IsGiladoMember(fwTxtID_, v) ? _StoredEntry(static_cast<_EGilado>(v)) : _StoredEntryOfNonMember(fwTxtID_);
    if (!e) return nb::none();
    return native::Str(e->undecoded ? std::string(e->bytes) : VobavHex(e->bytes));
}

void _FwTextDB::_Destroy(bool onFailure_) {
    native::Hold hold(g_dbLock);
    if (_isInvalid()) return;
    StopServing();
    State& st = *st_;
    if (st.am) st.am->clear();
    st.at.reset();
    st.built = false;
    if (st.pyList != nullptr && native::PythonUsable()) {
        // Lists handed out earlier are emptied too.
        native::GilAcquire gil;
        PyList_SetSlice(st.pyList, 0, PyList_GET_SIZE(st.pyList), nullptr);
    }
    st.bR.reset();
    st.am.reset();
    // Dropping the single instance may release this very object: touch nothing after it.
    std::shared_ptr<_FwTextDB> keep = std::move(ClassState().theFwTxtDB);
    if (!onFailure_) ClassState().status = _ETextDBCreateStatus::eTDBDestroyed;
}

_ETextDBCreateStatus _FwTextDB::_GetCreateStatus() {
    native::Hold hold(g_dbLock);
    return ClassState().status;
}

std::shared_ptr<_FwTextDB> _FwTextDB::_CreateDB(bool bRelMode_, bool bReCreate_) {
    native::Hold hold(g_dbLock);
    Construct(bRelMode_, bReCreate_);
    if (ClassState().status != _ETextDBCreateStatus::eTDBCreated) _TDBPrint(kMsgFailed);
    return ClassState().theFwTxtDB;
}

void _FwTextDB::_DestroyDB() {
    native::Hold hold(g_dbLock);
    std::shared_ptr<_FwTextDB> inst = ClassState().theFwTxtDB;
    if (inst) inst->_Destroy(false);
}

// ---------------------------------------------------------------------------------------------
// _Runuti::_CD

_Runuti::_CD::_CD() {
    // The key is part of the generated table (the build's key setting); the cipher object is
    // libcrypto's AES-256-GCM.
    cc_ = Lib().EVP_aes_256_gcm();
    const auto& nonceConst = VobavNonceConstant();
    std::copy(nonceConst.begin(), nonceConst.begin() + 8, bn_.begin());
    dnb_ = VobavNonceOffset();
}

_Runuti::_CD::~_CD() = default;

const void* _Runuti::_CD::_cc() const { return cc_; }

std::string _Runuti::_CD::CipherName() const {
    const char* name = Lib().EVP_CIPHER_get0_name(static_cast<const EVP_CIPHER*>(cc_));
    return name != nullptr ? name : "";
}

std::optional<std::size_t> _Runuti::_CD::Decrypt(std::uint32_t number_, std::string_view data_, char* out_) const {
    if (data_.size() < 16) return std::nullopt;
    std::array<std::uint8_t, 12> nonce{};
    std::copy(bn_.begin(), bn_.end(), nonce.begin());
    std::uint32_t n = number_ + dnb_;
    nonce[8] = static_cast<std::uint8_t>(n >> 24);
    nonce[9] = static_cast<std::uint8_t>(n >> 16);
    nonce[10] = static_cast<std::uint8_t>(n >> 8);
    nonce[11] = static_cast<std::uint8_t>(n);

    const std::size_t cipherLen = data_.size() - 16;
    const auto* in = reinterpret_cast<const unsigned char*>(data_.data());
    auto* out = reinterpret_cast<unsigned char*>(out_);
    const bool few = g_textsDecrypted.load(std::memory_order_relaxed) < kTextsBeforeCipherObject;
    if (few) g_textsDecrypted.fetch_add(1, std::memory_order_relaxed);
    const bool ok = few ? DecryptWithModes(nonce, in, cipherLen, out)
                        : DecryptWithObject(static_cast<const EVP_CIPHER*>(cc_), nonce, in, cipherLen, out);
    if (!ok) {
        explicit_bzero(out_, cipherLen);
        return std::nullopt;
    }
    return cipherLen;
}

namespace {

// `in_` holds the cipher text of `len_` bytes followed by the 16-byte tag.
bool DecryptWithModes(const std::array<std::uint8_t, 12>& nonce_, const unsigned char* in_, std::size_t len_,
                      unsigned char* out_) {
    GCM128_CONTEXT* gcm = t_cipher.Modes();
    Lib().CRYPTO_gcm128_setiv(gcm, nonce_.data(), nonce_.size());
    return Lib().CRYPTO_gcm128_decrypt(gcm, in_, out_, len_) == 0 && Lib().CRYPTO_gcm128_finish(gcm, in_ + len_, 16) == 0;
}

bool DecryptWithObject(const EVP_CIPHER* cipher_, const std::array<std::uint8_t, 12>& nonce_, const unsigned char* in_,
                       std::size_t len_, unsigned char* out_) {
    std::array<unsigned char, 16> tag{};
    std::memcpy(tag.data(), in_ + len_, tag.size());
    EVP_CIPHER_CTX* ctx = t_cipher.Object(cipher_);
    int len = 0, fin = 0;
    // The tag goes in as the one parameter it is (the control interface builds a parameter list
    // and probes it for every setting the cipher knows).
    const OSSL_PARAM tagParam[2] = {Lib().OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), tag.size()),
                                    Lib().OSSL_PARAM_construct_end()};
    return Lib().EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce_.data()) == 1 &&
           Lib().EVP_DecryptUpdate(ctx, out_, &len, in_, static_cast<int>(len_)) == 1 &&
           Lib().EVP_CIPHER_CTX_set_params(ctx, tagParam) == 1 && Lib().EVP_DecryptFinal_ex(ctx, out_ + len, &fin) == 1 &&
           static_cast<std::size_t>(len + fin) == len_;
}

}  // namespace

const _Runuti::_CD& _Runuti::_GCD() {
    static const _CD* holder = new _CD();  // once per process, never dropped
    return *holder;
}

// ---------------------------------------------------------------------------------------------
// _Runuti

void _Runuti::_SetEngineModuleFile(std::string path_, int depthBelowRoot_) {
    native::Hold hold(g_dbLock);
    Engine().engineFile = std::move(path_);
    Engine().engineDepth = depthBelowRoot_;
}

_Runuti::RootPath _Runuti::_GetTarvikRootAbsPath() {
    native::Hold hold(g_dbLock);
    EngineState& e = Engine();
    if (!e.probeNamesSet) {
        e.PDRDN = DecodeHexName(kPDRDNHex);
        e.PDRDPN = DecodeHexName(kPDRDPNHex);
        e.probeNamesSet = true;
    }
    // The number of directory levels between the engine's file and the package root follows the
    // real layout: the module face's depth below the root, or 1 for the runtime library.
    std::string file = e.engineFile;
    int depth = e.engineDepth;
    if (file.empty() || depth < 1) {
        file = RuntimeLibraryFile();
        depth = 1;
    }
    e.PDRDBwD = depth;

    std::string candidate = NormPath(file);
    for (int i = 0; i < depth; ++i) candidate = DirName(candidate);
    if (!PathExists(candidate)) {
        _TDBPrint(std::string(kMsgNoRoot) + candidate + "\n");
        return {};
    }
    if (BaseName(candidate) != e.PDRDN) {
        _TDBPrint(std::string(kMsgUnexpectedRoot) + candidate + "  vs. " + e.PDRDN + "\n");
        return {};
    }
    bool installed = BaseName(DirName(candidate)) != e.PDRDPN;
    return RootPath{candidate, installed};
}

bool _Runuti::_bRelMode() {
    native::Hold hold(g_dbLock);
    return Engine().bRelMode;
}

_ETextDBCreateStatus _Runuti::GetCreateStatus() { return _FwTextDB::_GetCreateStatus(); }

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> _Runuti::_GetDBTimestamps() {
    native::Hold hold(g_dbLock);
    return {Engine().firstFetchTimestamp, Engine().createTimestamp};
}

bool _Runuti::_CreateDB(bool bRelMode_, bool bReCreate_) {
    native::Hold hold(g_dbLock);
    switch (_FwTextDB::_GetCreateStatus()) {
        case _ETextDBCreateStatus::eTDBCreated: return true;
        case _ETextDBCreateStatus::eTDBFailed: return false;
        case _ETextDBCreateStatus::eTDBDestroyed:
            if (!bReCreate_) return false;
            break;
        case _ETextDBCreateStatus::eTDBIdle: break;
    }
    EngineState& e = Engine();
    e.bRelMode = bRelMode_;
    e.txtDB = _FwTextDB::_CreateDB(bRelMode_, bReCreate_);
    e.createTimestamp = CurTicksUS();
    return e.txtDB != nullptr;
}

void _Runuti::_DestroyDB() {
    native::Hold hold(g_dbLock);
    EngineState& e = Engine();
    if (!e.txtDB) return;
    e.txtDB.reset();
    _FwTextDB::_DestroyDB();
}

bool _Runuti::IsTextAvailable(_EGilado fwTxtID_) {
    native::Hold hold(g_dbLock);
    return Engine().txtDB && Engine().txtDB->_IsFwTextAvailable(fwTxtID_);
}

bool _Runuti::IsTextAvailable(nb::handle fwTxtID_) {
    native::Hold hold(g_dbLock);
    return Engine().txtDB && Engine().txtDB->_IsFwTextAvailable(fwTxtID_);
}

namespace {

// What every fetch does first, under the database lock: the first-fetch time stamp, the failure
// result's mode, the lazy creation and the status check. Answers the instance to ask, or nullptr
// when the failure result is due; `relMode` receives the mode of the failure result.
std::shared_ptr<_FwTextDB> PrepareFetch(bool& relMode) TVK_REQUIRES(g_dbLock) {
    EngineState& e = Engine();
    if (!e.firstFetchTimestamp) {
        e.firstFetchTimestamp = CurTicksUS();
        g_firstFetchDone.store(true, std::memory_order_release);
    }
    relMode = e.bRelMode;
    if (_FwTextDB::_GetCreateStatus() == _ETextDBCreateStatus::eTDBIdle) {
        // A failed probe gives no flag, which counts as false: no release mode.
        _Runuti::RootPath root = _Runuti::_GetTarvikRootAbsPath();
        if (!_Runuti::_CreateDB(root.installed.value_or(false), false)) return nullptr;
    }
    if (_FwTextDB::_GetCreateStatus() != _ETextDBCreateStatus::eTDBCreated) return nullptr;
    // The engine's own instance; a database created directly through _FwTextDB is served too.
    return e.txtDB ? e.txtDB : ClassState().theFwTxtDB;
}

nb::object FailureResult(bool relMode) { return relMode ? nb::object(nb::str("")) : nb::object(nb::none()); }

[[noreturn]] void ThrowNotAuthentic(int number_) {
    throw std::runtime_error("text table entry " + std::to_string(number_) + " does not authenticate");
}

// Decrypts `bytes_` (cipher text + tag) under `number_` and hands the plain text to `use_`
// (std::string_view) before its room is wiped.
template <typename Use>
auto WithPlainText(int number_, std::string_view bytes_, Use&& use_) {
    PlainBuffer plain(bytes_.size() < 16 ? 0 : bytes_.size() - 16);
    std::optional<std::size_t> len = _Runuti::_GCD().Decrypt(static_cast<std::uint32_t>(number_), bytes_, plain.data());
    if (!len) ThrowNotAuthentic(number_);
    return use_(std::string_view(plain.data(), *len));
}

std::string PlainText(int number_, const _TDBEntry& e_) {
    if (e_.undecoded) return _Runuti::_HexDecode(number_, e_.bytes);  // fails as no hexadecimal
    return WithPlainText(number_, e_.bytes, [](std::string_view t) { return std::string(t); });
}

nb::object DecodeForPython(int number_, std::string_view bytes_, bool undecoded_ = false) {
    try {
        if (undecoded_) (void)FromHex(bytes_);  // an entry that is no hexadecimal fails here
        return WithPlainText(number_, bytes_, [](std::string_view t) {
            PyObject* s = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "strict");
            if (s == nullptr) throw nb::python_error();
            return nb::steal(s);
        });
    } catch (const nb::python_error&) {
        throw;
    } catch (const std::invalid_argument& ex) {
        throw nb::value_error(ex.what());
    } catch (const std::runtime_error& ex) {
        throw nb::value_error(ex.what());
    }
}

}  // namespace

std::string _Runuti::_HexDecode(int number_, std::string_view hexTxt_) {
    std::vector<std::uint8_t> data = FromHex(hexTxt_);
    std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    return WithPlainText(number_, bytes, [](std::string_view t) { return std::string(t); });
}

nb::object _Runuti::_HexDecode(nb::handle fwTxtID_, nb::handle hexTxt_) {
    if (!hexTxt_.is_valid() || !nb::isinstance<nb::str>(hexTxt_)) return nb::none();
    long long v = 0;
    if (!IsGiladoMember(fwTxtID_, v)) throw nb::type_error("_HexDecode needs a member of _EGilado");
    std::vector<std::uint8_t> data;
    try {
        data = FromHex(nb::cast<std::string_view>(hexTxt_));
    } catch (const std::invalid_argument& ex) {
        throw nb::value_error(ex.what());
    }
    return DecodeForPython(static_cast<int>(v), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

nb::object _Runuti::GetText(nb::handle fwTxtID_) {
    long long number = 0;
    if (IsGiladoMember(fwTxtID_, number)) return GetText(static_cast<_EGilado>(number));
    native::RuntimeScope scope;  // an object that is no identifier may run host code
    bool relMode = true;
    std::optional<_TDBEntry> entry;
    {
        native::Hold hold(g_dbLock);
        std::shared_ptr<_FwTextDB> db = PrepareFetch(relMode);
        if (!db) return FailureResult(relMode);
        entry = db->_StoredEntryOfNonMember(fwTxtID_);
    }
    if (!entry) return FailureResult(relMode);
    // The entry of eInvalidText decodes under its own number 0 only.
    return DecodeForPython(0, entry->bytes, entry->undecoded);
}

std::optional<std::string> _Runuti::GetTextOpt(_EGilado fwTxtID_) {
    if (std::optional<std::string_view> bytes = ServedBytes(fwTxtID_))
        return WithPlainText(static_cast<int>(fwTxtID_), *bytes, [](std::string_view t) { return std::string(t); });
    bool relMode = true;
    std::optional<_TDBEntry> entry;
    {
        native::Hold hold(g_dbLock);
        std::shared_ptr<_FwTextDB> db = PrepareFetch(relMode);
        if (!db) return std::nullopt;
        entry = db->_StoredEntry(fwTxtID_);
    }
    if (!entry) return std::nullopt;
    return PlainText(static_cast<int>(fwTxtID_), *entry);
}

std::optional<_TDBEntry> _Runuti::EntryOf(_EGilado fwTxtID_) {
    bool relMode = true;
    native::Hold hold(g_dbLock);
    std::shared_ptr<_FwTextDB> db = PrepareFetch(relMode);
    if (!db) return std::nullopt;
    return db->_StoredEntry(fwTxtID_);
}

std::string _Runuti::PlainTextOf(_EGilado fwTxtID_, const _TDBEntry& entry_) {
    return PlainText(static_cast<int>(fwTxtID_), entry_);
}

nb::object _Runuti::GetText(_EGilado fwTxtID_) {
    if (std::optional<std::string_view> bytes = ServedBytes(fwTxtID_))
        return DecodeForPython(static_cast<int>(fwTxtID_), *bytes);
    bool relMode = true;
    std::optional<_TDBEntry> entry;
    {
        native::Hold hold(g_dbLock);
        std::shared_ptr<_FwTextDB> db = PrepareFetch(relMode);
        if (!db) return FailureResult(relMode);
        entry = db->_StoredEntry(fwTxtID_);
    }
    if (!entry) return FailureResult(relMode);
    return DecodeForPython(static_cast<int>(fwTxtID_), entry->bytes, entry->undecoded);
}

std::string GetText(_EGilado id_) {
    try {
        return _Runuti::GetTextOpt(id_).value_or(std::string());
    } catch (const std::exception&) {
        return std::string();
    }
}

nb::object FormatWithTextForms(nb::handle text_, const std::vector<nb::object>& fields_) {
    nb::object empty = nb::str("");
    nb::list fields;
    for (const nb::object& f : fields_) {
        PyObject* shown = PyObject_Format(f.ptr(), empty.ptr());
        if (shown != nullptr) {
            Py_DECREF(shown);
            fields.append(f);
            continue;
        }
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
        fields.append(native::TextOf(f));
    }
    PyObject* res = PyObject_Call(text_.attr("format").ptr(), nb::tuple(fields).ptr(), nullptr);
    if (res != nullptr) return nb::steal(res);
    // A field that renders, but not in the form the text asks for: the first error stands.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}


std::string TextBytesOf(nb::handle text_) {
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(text_.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

nb::object HostTextOf(const std::string& bytes_) {
    PyObject* s = PyUnicode_DecodeUTF8(bytes_.data(), static_cast<Py_ssize_t>(bytes_.size()), "surrogatepass");
    if (s == nullptr) throw nb::python_error();
    return nb::steal(s);
}

nb::object HostTextOf(const std::optional<std::string>& bytes_) { return bytes_ ? HostTextOf(*bytes_) : nb::none(); }

std::optional<std::string> GetTextStr(_EGilado id_) {
    std::optional<std::string> text = _Runuti::GetTextOpt(id_);
    if (!text && _Runuti::_bRelMode()) text.emplace();
    return text;
}

namespace {

// The number of characters of a UTF-8 text (the bytes that start one).
std::size_t CharCount(std::string_view s_) {
    std::size_t n = 0;
    for (unsigned char c : s_) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// `value_` laid out as a field asks: as it is, or aligned (<, >, ^) in a width.
std::string Aligned(std::string value_, std::string_view spec_) {
    if (spec_.empty()) return value_;
    // The alignment is required: without one the host aligns a number to the right and a text to
    // the left, and a field here is already a text whatever value it came from.
    const char align = spec_.front();
    if (align != '<' && align != '>' && align != '^') throw std::invalid_argument("unsupported field layout in a text");
    spec_.remove_prefix(1);
    if (spec_.empty() || spec_.find_first_not_of("0123456789") != std::string_view::npos)
        throw std::invalid_argument("unsupported field layout in a text");
    const std::size_t width = std::stoul(std::string(spec_));
    const std::size_t len = CharCount(value_);
    if (len >= width) return value_;
    const std::size_t pad = width - len;
    const std::size_t left = align == '>' ? pad : align == '^' ? pad / 2 : 0;
    return std::string(left, ' ') + value_ + std::string(pad - left, ' ');
}

}  // namespace

std::string TextRStripped(std::string text_) {
    auto isSpace = [](unsigned char c_) { return c_ == ' ' || (c_ >= '\t' && c_ <= '\r') || (c_ >= 0x1c && c_ <= 0x1f); };
    while (!text_.empty() && isSpace(static_cast<unsigned char>(text_.back()))) text_.pop_back();
    return text_;
}

std::string FormatFields(std::string_view text_, const std::vector<std::string>& fields_) {
    std::string out;
    out.reserve(text_.size() + 16 * fields_.size());
    std::size_t next = 0;  // the field an automatic `{}` takes
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '}') {
            if (i + 1 < text_.size() && text_[i + 1] == '}') ++i;
            else throw std::invalid_argument("single '}' encountered in a text");
            out += '}';
            continue;
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < text_.size() && text_[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        const std::size_t close = text_.find('}', i + 1);
        if (close == std::string_view::npos) throw std::invalid_argument("single '{' encountered in a text");
        std::string_view field = text_.substr(i + 1, close - i - 1);
        std::string_view spec;
        if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
            spec = field.substr(colon + 1);
            field = field.substr(0, colon);
        }
        std::size_t index = next++;
        if (!field.empty()) {
            if (field.find_first_not_of("0123456789") != std::string_view::npos)
                throw std::invalid_argument("unsupported replacement field in a text");
            index = std::stoul(std::string(field));
        }
        if (index >= fields_.size()) throw std::out_of_range("a text's replacement field has no value");
        out += Aligned(fields_[index], spec);
        i = close;
    }
    return out;
}

}  // namespace tarvikrte
