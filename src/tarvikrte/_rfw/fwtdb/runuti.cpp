#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <nanobind/stl/string.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <time.h>

#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/locks.hpp"
#include "tarvikrte/_rfw/fwtdb/vobav.hpp"

namespace tarvikrte {

namespace {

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

// One lock guards the engine and the instance state. It is re-entrant (a console message may
// run Python that fetches a text) and releases the GIL while it waits, so a thread that holds it
// can take the GIL to print.
native::RecursiveLock& DbLock() {
    static auto* lock = new native::RecursiveLock();
    return *lock;
}

// Class-level statics of _FwTextDB.
struct DbClassState {
    _ETextDBCreateStatus status = _ETextDBCreateStatus::eTDBIdle;  // __txtDbCSt
    std::shared_ptr<_FwTextDB> theFwTxtDB;                           // __theFwTxtDB
};

// Class-level statics of _Runuti.
struct EngineState {
    std::shared_ptr<_FwTextDB> txtDB;  // __txtDB
    bool bRelMode = true;              // __bRelMode
    std::optional<std::int64_t> createTimestamp;
    std::optional<std::int64_t> firstFetchTimestamp;
    bool probeNamesSet = false;
    std::string PDRDN, PDRDPN;  // __PDRDN, __PDRDPN
    int PDRDBwD = 0;             // __PDRDBwD
    std::string engineFile;      // registered by the module face
    int engineDepth = -1;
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

// The mapping the next construction reads: the generated table, or (for a replaced accessor)
// what the runuti module's `_GetVobavines` answers. Result: one slot per member, by value.
std::vector<std::optional<std::string>> TakeTextTable() {
    std::vector<std::optional<std::string>> slots(kGiladoCount);
    if (native::PythonUsable()) {
        native::GilAcquire gil;
        nb::object modules = nb::module_::import_("sys").attr("modules");
        nb::object runuti = modules.attr("get")("tarvikrte._rfw.fwtdb.runuti");
        nb::object vobav = modules.attr("get")("tarvikrte._rfw.fwtdb.vobav");
        if (!runuti.is_none() && nb::hasattr(runuti, "_GetVobavines")) {
            nb::object accessor = runuti.attr("_GetVobavines");
            bool original = !vobav.is_none() && nb::hasattr(vobav, "_GetVobavines") &&
                            accessor.is(vobav.attr("_GetVobavines"));
            if (!original) {
                nb::object mapping = accessor();
                for (nb::handle key : mapping) {
                    long long v = 0;
                    if (!IsGiladoMember(key, v))
                        throw nb::type_error(("text table key is no text identifier: " + TypeNameOf(key)).c_str());
                    nb::object entry = mapping[key];
                    if (entry.is_none()) {
                        slots[v].reset();
                    } else if (nb::isinstance<nb::str>(entry)) {
                        slots[v] = nb::cast<std::string>(entry);
                    } else {
                        throw nb::type_error(("text table entry is no text: " + TypeNameOf(entry)).c_str());
                    }
                }
                // The mapping is consumed: what the accessor handed over is emptied, so that a
                // later construction reads a fresh one.
                if (nb::hasattr(mapping, "clear")) mapping.attr("clear")();
                return slots;
            }
        }
    }
    for (const VobavEntry& e : VobavEntries()) slots[static_cast<std::size_t>(e.id)] = std::string(e.hex);
    return slots;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _TDBPrint

void _TDBPrint(std::string_view msg_) {
    if (!native::PythonUsable()) return;
    native::GilAcquire gil;
    nb::module_::import_("builtins").attr("print")(nb::str(msg_.data(), msg_.size()));
}

// ---------------------------------------------------------------------------------------------
// _FwTextDB

struct _FwTextDB::State {
    std::optional<std::size_t> s;                // __s
    std::optional<bool> bR;                      // __bR
    bool built = false;                          // __at holds entries
    std::vector<std::optional<std::string>> at;  // __at: one slot per text number
    std::optional<std::vector<int>> am;          // __am: members without an entry
    PyObject* pyList = nullptr;                  // the list answered by _fwTextList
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
    std::lock_guard guard(DbLock());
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
    st.s = st.at.size();
    st.bR = bRelMode_;
    for (std::size_t v = 0; v < st.at.size(); ++v)
        if (!st.at[v]) st.am->push_back(static_cast<int>(v));
    st.built = true;

    if (!st.at[0]) {
        self->_Destroy(true);
        cs.status = _ETextDBCreateStatus::eTDBFailed;
        _TDBPrint(kMsgFatal);
        return self;
    }
    cs.status = _ETextDBCreateStatus::eTDBCreated;
    cs.theFwTxtDB = self;
    return self;
}

bool _FwTextDB::_isInvalid() const { return !st_->built; }

bool _FwTextDB::_bR() const { return st_->bR.value_or(false); }

nb::object _FwTextDB::_fwTextList() {
    std::lock_guard guard(DbLock());
    if (_isInvalid()) return nb::none();
    if (st_->pyList == nullptr) {
        nb::list l;
        for (const auto& e : st_->at) {
            if (e) l.append(nb::str(e->data(), e->size()));
            else l.append(nb::none());
        }
        st_->pyList = l.release().ptr();
    }
    return nb::borrow(st_->pyList);
}

std::size_t _FwTextDB::_dbSize() const {
    std::lock_guard guard(DbLock());
    return _isInvalid() ? 0 : st_->s.value_or(0);
}

bool _FwTextDB::_IsFwTextAvailable(_EGilado fwTxtID_) const {
    std::lock_guard guard(DbLock());
    if (_isInvalid()) return false;
    auto v = static_cast<std::size_t>(fwTxtID_);
    return v < st_->at.size() && st_->at[v].has_value();
}

bool _FwTextDB::_IsFwTextAvailable(nb::handle fwTxtID_) const {
    long long v = 0;
    if (!IsGiladoMember(fwTxtID_, v)) return false;
    return _IsFwTextAvailable(static_cast<_EGilado>(v));
}

std::optional<std::string> _FwTextDB::_GetFwText(_EGilado fwTxtID_) {
    std::lock_guard guard(DbLock());
    if (_isInvalid()) return std::nullopt;
    if (_IsFwTextAvailable(fwTxtID_)) return st_->at[static_cast<std::size_t>(fwTxtID_)];
    // A member without an entry answers nothing after its message: reading another slot would
    // hand out a wrong text.
    _TDBPrint(std::string(kMsgMissing) + std::string(GiladoCompactName(fwTxtID_)) + "\n");
    return std::nullopt;
}

nb::object _FwTextDB::_GetFwText(nb::handle fwTxtID_) {
    std::lock_guard guard(DbLock());
    if (_isInvalid()) return nb::none();
    long long v = 0;
    std::optional<std::string> entry;
    if (IsGiladoMember(fwTxtID_, v)) {
        entry = _GetFwText(static_cast<_EGilado>(v));
    } else {
        _TDBPrint(std::string(kMsgInvalidId) + TypeNameOf(fwTxtID_) + "\n");
        // The instance may have been destroyed by the message's own output.
        if (!_bR() || _isInvalid()) return nb::none();
        entry = st_->at[0];
    }
    if (!entry) return nb::none();
    return nb::str(entry->data(), entry->size());
}

void _FwTextDB::_Destroy(bool onFailure_) {
    std::lock_guard guard(DbLock());
    if (_isInvalid()) return;
    State& st = *st_;
    if (st.am) st.am->clear();
    st.at.clear();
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
    std::lock_guard guard(DbLock());
    return ClassState().status;
}

std::shared_ptr<_FwTextDB> _FwTextDB::_CreateDB(bool bRelMode_, bool bReCreate_) {
    std::lock_guard guard(DbLock());
    Construct(bRelMode_, bReCreate_);
    if (ClassState().status != _ETextDBCreateStatus::eTDBCreated) _TDBPrint(kMsgFailed);
    return ClassState().theFwTxtDB;
}

void _FwTextDB::_DestroyDB() {
    std::lock_guard guard(DbLock());
    std::shared_ptr<_FwTextDB> inst = ClassState().theFwTxtDB;
    if (inst) inst->_Destroy(false);
}

// ---------------------------------------------------------------------------------------------
// _Runuti::_CD

_Runuti::_CD::_CD() {
    // The key is part of the generated table (the build's key setting); the cipher object is
    // libcrypto's AES-256-GCM.
    cc_ = EVP_aes_256_gcm();
    const auto& nonceConst = VobavNonceConstant();
    std::copy(nonceConst.begin(), nonceConst.begin() + 8, bn_.begin());
    dnb_ = VobavNonceOffset();
}

_Runuti::_CD::~_CD() = default;

const void* _Runuti::_CD::_cc() const { return cc_; }

std::string _Runuti::_CD::CipherName() const {
    const char* name = EVP_CIPHER_get0_name(static_cast<const EVP_CIPHER*>(cc_));
    return name != nullptr ? name : "";
}

std::optional<std::string> _Runuti::_CD::Decrypt(std::uint32_t number_, const std::vector<std::uint8_t>& data) const {
    if (data.size() < 16) return std::nullopt;
    std::array<std::uint8_t, 12> nonce{};
    std::copy(bn_.begin(), bn_.end(), nonce.begin());
    std::uint32_t n = number_ + dnb_;
    nonce[8] = static_cast<std::uint8_t>(n >> 24);
    nonce[9] = static_cast<std::uint8_t>(n >> 16);
    nonce[10] = static_cast<std::uint8_t>(n >> 8);
    nonce[11] = static_cast<std::uint8_t>(n);

    const std::size_t cipherLen = data.size() - 16;
    std::string plain(cipherLen, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) throw std::bad_alloc();
    int len = 0, fin = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::vector<std::uint8_t> tag(data.end() - 16, data.end());
    bool ok = EVP_DecryptInit_ex(ctx, static_cast<const EVP_CIPHER*>(cc_), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, VobavCipherKey().data(), nonce.data()) == 1 &&
              EVP_DecryptUpdate(ctx, out, &len, data.data(), static_cast<int>(cipherLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, out + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    plain.resize(static_cast<std::size_t>(len + fin));
    return plain;
}

const _Runuti::_CD& _Runuti::_GCD() {
    static const _CD* holder = new _CD();  // once per process, never dropped
    return *holder;
}

// ---------------------------------------------------------------------------------------------
// _Runuti

void _Runuti::_SetEngineModuleFile(std::string path_, int depthBelowRoot_) {
    std::lock_guard guard(DbLock());
    Engine().engineFile = std::move(path_);
    Engine().engineDepth = depthBelowRoot_;
}

_Runuti::RootPath _Runuti::_GetTarvikRootAbsPath() {
    std::lock_guard guard(DbLock());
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
    std::lock_guard guard(DbLock());
    return Engine().bRelMode;
}

_ETextDBCreateStatus _Runuti::GetCreateStatus() { return _FwTextDB::_GetCreateStatus(); }

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> _Runuti::_GetDBTimestamps() {
    std::lock_guard guard(DbLock());
    return {Engine().firstFetchTimestamp, Engine().createTimestamp};
}

bool _Runuti::_CreateDB(bool bRelMode_, bool bReCreate_) {
    std::lock_guard guard(DbLock());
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
    std::lock_guard guard(DbLock());
    EngineState& e = Engine();
    if (!e.txtDB) return;
    e.txtDB.reset();
    _FwTextDB::_DestroyDB();
}

bool _Runuti::IsTextAvailable(_EGilado fwTxtID_) {
    std::lock_guard guard(DbLock());
    return Engine().txtDB && Engine().txtDB->_IsFwTextAvailable(fwTxtID_);
}

bool _Runuti::IsTextAvailable(nb::handle fwTxtID_) {
    std::lock_guard guard(DbLock());
    return Engine().txtDB && Engine().txtDB->_IsFwTextAvailable(fwTxtID_);
}

namespace {

// Steps 1 to 4 of a fetch, under the database lock: the first-fetch time stamp, the failure
// result's mode, the lazy creation and the status check. Answers the instance to ask, or nullptr
// when the failure result is due; `relMode` receives the mode of the failure result.
std::shared_ptr<_FwTextDB> PrepareFetch(bool& relMode) {
    EngineState& e = Engine();
    if (!e.firstFetchTimestamp) e.firstFetchTimestamp = CurTicksUS();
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

nb::object DecodeForPython(int number, const std::string& hex) {
    std::string plain;
    try {
        plain = _Runuti::_HexDecode(number, hex);
    } catch (const std::exception& ex) {
        throw nb::value_error(ex.what());
    }
    PyObject* s = PyUnicode_DecodeUTF8(plain.data(), static_cast<Py_ssize_t>(plain.size()), "strict");
    if (s == nullptr) throw nb::python_error();
    return nb::steal(s);
}

}  // namespace

std::string _Runuti::_HexDecode(int number_, std::string_view hexTxt_) {
    const _CD& cd = _GCD();
    std::vector<std::uint8_t> data = FromHex(hexTxt_);
    std::optional<std::string> plain = cd.Decrypt(static_cast<std::uint32_t>(number_), data);
    if (!plain) throw std::runtime_error("text table entry " + std::to_string(number_) + " does not authenticate");
    return *plain;
}

nb::object _Runuti::_HexDecode(nb::handle fwTxtID_, nb::handle hexTxt_) {
    if (!hexTxt_.is_valid() || !nb::isinstance<nb::str>(hexTxt_)) return nb::none();
    long long v = 0;
    if (!IsGiladoMember(fwTxtID_, v)) throw nb::type_error("_HexDecode needs a member of _EGilado");
    return DecodeForPython(static_cast<int>(v), nb::cast<std::string>(hexTxt_));
}

nb::object _Runuti::GetText(nb::handle fwTxtID_) {
    bool relMode = true;
    std::optional<std::string> entry;
    long long number = 0;
    {
        std::lock_guard guard(DbLock());
        std::shared_ptr<_FwTextDB> db = PrepareFetch(relMode);
        if (!db) return FailureResult(relMode);
        nb::object stored = db->_GetFwText(fwTxtID_);
        if (stored.is_none()) return FailureResult(relMode);
        entry = nb::cast<std::string>(stored);
        // An object that is no text identifier was answered the entry of eInvalidText, which
        // decodes under its own number 0 only.
        if (!IsGiladoMember(fwTxtID_, number)) number = 0;
    }
    return DecodeForPython(static_cast<int>(number), *entry);
}

std::optional<std::string> _Runuti::GetTextOpt(_EGilado fwTxtID_) {
    bool relMode = true;
    std::optional<std::string> entry;
    {
        std::lock_guard guard(DbLock());
        std::shared_ptr<_FwTextDB> db = PrepareFetch(relMode);
        if (!db) return std::nullopt;
        entry = db->_GetFwText(fwTxtID_);
    }
    if (!entry) return std::nullopt;
    return _HexDecode(static_cast<int>(fwTxtID_), *entry);
}

nb::object _Runuti::GetText(_EGilado fwTxtID_) {
    bool relMode = true;
    std::optional<std::string> entry;
    {
        std::lock_guard guard(DbLock());
        std::shared_ptr<_FwTextDB> db = PrepareFetch(relMode);
        if (!db) return FailureResult(relMode);
        entry = db->_GetFwText(fwTxtID_);
    }
    if (!entry) return FailureResult(relMode);
    return DecodeForPython(static_cast<int>(fwTxtID_), *entry);
}

std::string GetText(_EGilado id_) {
    try {
        return _Runuti::GetTextOpt(id_).value_or(std::string());
    } catch (const std::exception&) {
        return std::string();
    }
}

}  // namespace tarvikrte
