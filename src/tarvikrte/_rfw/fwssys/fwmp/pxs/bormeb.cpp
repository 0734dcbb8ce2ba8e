#include "tarvikrte/_rfw/fwssys/fwmp/pxs/bormeb.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/hostlocks.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/fubusi.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/mozen.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/tamozog.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

namespace {

using G = _PxsTokenGuide;

// The front end's enumeration of child-process settings; looked up at each guide construction
// (a handful per process), so a front end that is missing only means the built-in default.
constexpr const char* kFrontEnd = "tarvikrte.api";

PyObject* g_tokenClass = nullptr;  // _FwPxsToken, built on first use, never released
PyObject* g_module = nullptr;      // this module, for the lazy class

// Costly to import, and only a child-process result token needs it: looked up on first use.
native::HostRef g_sharedMemory{native::HostRef::kOnFirstUse, "multiprocessing.shared_memory", "SharedMemory"};

nb::object Str(nb::handle o_) {
    nb::object s = nb::steal(PyObject_Str(o_.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return s;
}

nb::object Concat(nb::handle a_, nb::handle b_) {
    nb::object s = nb::steal(PyUnicode_Concat(Str(a_).ptr(), Str(b_).ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return s;
}

bool Greater(nb::handle a_, nb::handle b_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), Py_GT);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

nb::object Int(long long v_) { return nb::int_(v_); }

// Raises the host error `type_` with `msg_` (as nanobind::python_error, which the callers catch as
// an ordinary error).
[[noreturn]] void RaiseHost(PyObject* type_, const char* msg_) {
    PyErr_SetString(type_, msg_);
    throw nb::python_error();
}

nb::object Code(_EPxsTXErrorID e_) { return Int(static_cast<long long>(e_)); }

// The message prefix of the token's failures: the current process identifier in its text. Made
// only for a failure: a child that writes its outcome fetches no text.
nb::object Prefix() { return Str(FormatText(_EGilado::eLogMsg_PxsException_TID_009, Int(::getpid()))); }

// ---------------------------------------------------------------------------------------------
// The block's bytes
// ---------------------------------------------------------------------------------------------

// The writable bytes of a token's block (its `buf`), held for the scope. A token whose view is
// closed has none: the host's error is raised.
class BlockBytes {
public:
    explicit BlockBytes(nb::handle token_) {
        // The host's view itself: its `buf` is a property of Python code that answers this field.
        nb::object buf = nb::getattr(token_, TVK_ATTR_NAME("_buf"), nb::none());
        if (PyObject_GetBuffer(buf.ptr(), &view_, PyBUF_WRITABLE) != 0) throw nb::python_error();
    }
    ~BlockBytes() { PyBuffer_Release(&view_); }
    BlockBytes(const BlockBytes&) = delete;
    BlockBytes& operator=(const BlockBytes&) = delete;

    char* data() const { return static_cast<char*>(view_.buf); }
    long long size() const { return static_cast<long long>(view_.len); }

private:
    Py_buffer view_{};
};

// Whether the size word of `g_` can be stored and loaded with one access in the block of `size_`
// bytes at `data_`.
bool AtomicWordUsable(const G& g_, const char* data_, long long size_) {
    const long long w = g_._sizeWord();
    return w >= 0 && w + 8 <= size_ && reinterpret_cast<std::uintptr_t>(data_ + w) % 8 == 0;
}

// The first `g_._headerSize()` bytes of the block, the size word loaded first with acquire
// order: everything the writer copied before it stored that word is visible afterwards.
nb::bytes CopyHeader(const G& g_, const BlockBytes& b_) {
    const long long h = g_._headerSize();
    if (b_.size() < h) RaiseHost(PyExc_IndexError, "the token is smaller than its header");
    std::string copy(static_cast<std::size_t>(h), '\0');
    if (AtomicWordUsable(g_, b_.data(), b_.size())) {
        const long long w = g_._sizeWord();
        const std::uint64_t word =
            __atomic_load_n(reinterpret_cast<const std::uint64_t*>(b_.data() + w), __ATOMIC_ACQUIRE);
        std::memcpy(copy.data(), b_.data(), static_cast<std::size_t>(h));
        for (long long i = 0; i < 8 && w + i < h; ++i)
            copy[static_cast<std::size_t>(w + i)] = reinterpret_cast<const char*>(&word)[i];
    } else {
        std::memcpy(copy.data(), b_.data(), static_cast<std::size_t>(h));
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return nb::bytes(copy.data(), copy.size());
}

// Writes the payload after the header's place in the block of `size_` bytes at `data_`, then
// publishes the header: the size word last, with one release store (or, without a usable word,
// the header copied after a release fence).
void Publish(const G& g_, char* data_, long long size_, nb::bytes header_, nb::bytes payload_) {
    const long long h = static_cast<long long>(header_.size());
    const long long l = static_cast<long long>(payload_.size());
    if (h + l > size_) RaiseHost(PyExc_IndexError, "the token bytes do not fit the block");
    std::memcpy(data_ + h, payload_.c_str(), static_cast<std::size_t>(l));

    const char* hdr = header_.c_str();
    const nb::bytes initialPayload = g_._initialPayload();
    const char* initial = initialPayload.c_str();
    const long long w = g_._sizeWord();
    bool oneWord = AtomicWordUsable(g_, data_, size_) && h == g_._headerSize();
    for (long long i = 0; oneWord && i < h; ++i)
        if ((i < w || i >= w + 8) && hdr[i] != initial[i]) oneWord = false;  // differs outside the word
    if (!oneWord) {
        std::atomic_thread_fence(std::memory_order_release);
        std::memcpy(data_, hdr, static_cast<std::size_t>(h));
        return;
    }
    std::memcpy(data_, hdr, static_cast<std::size_t>(w));
    if (w + 8 < h) std::memcpy(data_ + w + 8, hdr + w + 8, static_cast<std::size_t>(h - w - 8));
    std::uint64_t word = 0;
    char* bytes = reinterpret_cast<char*>(&word);
    for (long long i = 0; i < 8; ++i) bytes[i] = w + i < h ? hdr[w + i] : data_[w + i];
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(data_ + w), word, __ATOMIC_RELEASE);
}

nb::bytes SerialisedHeader(nb::handle sz_) { return PxsDumps(nb::cast(_PxsTokenHeader(sz_))); }

// The size field of a token header read back from a block; anything else in the block is no
// header (a TypeError, which the readers take as a failed read).
nb::object HeaderSize(nb::handle header_) {
    _PxsTokenHeader* h = nullptr;
    if (!nb::try_cast<_PxsTokenHeader*>(header_, h) || h == nullptr) throw nb::type_error("not a token header");
    return h->_sz;
}

// The size fields of the token headers read lately, by their bytes. Decoding a header runs the
// host's unpickler (a class found by name, an instance made), and a parent reads each child's
// header at least twice (whether it is ready, then the read) while children that hand back results
// of one size write the same header bytes: the bytes alone decide what they decode to, so a header
// seen before is answered from here. Only a size that is a host integer is kept. Touched only with
// the GIL held.
class HeaderSizes {
public:
    std::optional<long long> Find(const nb::bytes& header_) const {
        const std::string_view h(header_.c_str(), header_.size());
        for (std::size_t i = 0; i < count_; ++i)
            if (seen_[i].first == h) return seen_[i].second;
        return std::nullopt;
    }

    void Note(const nb::bytes& header_, nb::handle size_) {
        if (!PyLong_CheckExact(size_.ptr())) return;
        int overflow = 0;
        const long long size = PyLong_AsLongLongAndOverflow(size_.ptr(), &overflow);
        if (overflow != 0 || (size == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return;
        }
        seen_[next_] = {std::string(header_.c_str(), header_.size()), size};
        next_ = (next_ + 1) % kKept;
        count_ = std::min(count_ + 1, kKept);
    }

private:
    static constexpr std::size_t kKept = 16;
    std::array<std::pair<std::string, long long>, kKept> seen_{};
    std::size_t count_ = 0;  // the entries in use
    std::size_t next_ = 0;   // the entry the next header replaces
};

HeaderSizes g_headerSizes;

// The size field of the header whose bytes are `header_`.
nb::object LoadHeaderSize(const nb::bytes& header_) {
    if (std::optional<long long> known = g_headerSizes.Find(header_)) return Int(*known);
    nb::object size = HeaderSize(PxsLoads(header_));
    g_headerSizes.Note(header_, size);
    return size;
}

long long BlockSize(nb::handle token_) { return nb::cast<long long>(token_.attr("size")); }

// ---------------------------------------------------------------------------------------------
// The guide's default supplied-data size
// ---------------------------------------------------------------------------------------------

// `DefaultSuppliedDataMaxSize` of the front end's EXmpPredefinedID, or None when there is none.
nb::object FrontEndDefault() {
    PyObject* mod = PyImport_ImportModule(kFrontEnd);
    if (mod == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    nb::object api = nb::steal(mod);
    PyObject* ids = PyObject_GetAttrString(api.ptr(), "EXmpPredefinedID");
    if (ids == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    PyObject* v = PyObject_GetAttrString(ids, "DefaultSuppliedDataMaxSize");
    Py_DECREF(ids);
    if (v == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::none();
    }
    return nb::steal(v);
}

// The front end's default: a positive integer is clamped to the supplied-data limits; anything else falls back
// to the built-in default.
long long DefaultSDSize(long long min_, long long max_) {
    nb::object v = FrontEndDefault();
    if (!native::IsInt(v)) return G::kBuiltInDefaultSDSize;
    int overflow = 0;
    long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return max_;
    if (overflow < 0 || n <= 0) return G::kBuiltInDefaultSDSize;
    return n < min_ ? min_ : (n > max_ ? max_ : n);
}

// The aligned 8-byte word that holds every byte in which a header of the token's range differs
// from the initial header (sampled at sizes that change each byte of the size field), or -1.
long long FindSizeWord(nb::bytes ip_, long long ho_, long long maxTokenPld_) {
    const std::string initial(ip_.c_str(), ip_.size());
    long long lo = -1, hi = -1;
    for (long long add : {1LL, 0xFFLL, 0xFF00LL, 0xFF0000LL, 0x7F000000LL, maxTokenPld_}) {
        nb::bytes other = SerialisedHeader(Int(ho_ + add));
        if (other.size() != initial.size()) return -1;
        for (std::size_t i = 0; i < initial.size(); ++i) {
            if (other.c_str()[i] == initial[i]) continue;
            const long long at = static_cast<long long>(i);
            lo = lo < 0 ? at : std::min(lo, at);
            hi = std::max(hi, at);
        }
    }
    if (lo < 0 || lo / 8 != hi / 8) return -1;
    return lo / 8 * 8;
}

// ---------------------------------------------------------------------------------------------
// The token class
// ---------------------------------------------------------------------------------------------

nb::handle SharedMemory() { return g_sharedMemory(); }

native::HostRef g_shmOpen{native::HostRef::kOnFirstUse, "_posixshmem", "shm_open"};
native::HostRef g_mmap{native::HostRef::kOnFirstUse, "mmap", "mmap"};

void SetField(nb::handle self_, nb::handle name_, nb::handle value_) {
    if (PyObject_SetAttr(self_.ptr(), name_.ptr(), value_.ptr()) != 0) throw nb::python_error();
}

native::HostRef g_trackerModule{native::HostRef::kOnFirstUse, "multiprocessing.resource_tracker"};

// What a block's maker or remover tells the host's resource tracker: the function the host calls,
// and the command of the line it writes.
struct TrackerNotice {
    const char* function;
    const char* command;
};
constexpr TrackerNotice kRegister{"register", "REGISTER"};
constexpr TrackerNotice kUnregister{"unregister", "UNREGISTER"};

// Writes `line_` to the pipe of the host's resource tracker, once this process has one (started or
// inherited) and this thread can take the tracker's lock at once, then without the GIL. False when
// nothing was written: no tracker yet, the lock held (by another thread, or by this one within the
// tracker's own code), the pipe gone with its tracker, a signal.
bool WriteToStartedTracker(nb::handle tracker_, const std::string& line_) {
    nb::object lock = nb::getattr(tracker_, "_lock", nb::none());
    if (lock.is_none() || native::Truth(lock.attr("_is_owned")())) return false;
    if (!native::Truth(lock.attr("acquire")(false))) return false;
    bool written = false;
    try {
        nb::object fd = nb::getattr(tracker_, "_fd", nb::none());
        if (native::IsInt(fd)) {
            const int raw = nb::cast<int>(fd);
            native::GilRelease unlocked;
            // A line within the pipe's atomic size is written whole or not at all.
            written = ::write(raw, line_.data(), line_.size()) == static_cast<ssize_t>(line_.size());
        }
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    lock.attr("release")();
    return written;
}

// Tells the host's resource tracker that this process made or removed the block `path_`, in the
// line the host writes. The host probes the tracker's pipe with a write of its own before each
// line, a cost paid on each child a parent makes: a tracker that runs gets the one line, and what
// that cannot do is left to the host's call, which starts a tracker anew when there is none.
void TellTracker(const TrackerNotice& notice_, nb::handle path_) {
    nb::handle module = g_trackerModule();
    Py_ssize_t length = 0;
    const char* name = PyUnicode_AsUTF8AndSize(path_.ptr(), &length);
    if (name == nullptr) throw nb::python_error();
    const std::string line = std::string(notice_.command) + ":" + std::string(name, length) + ":shared_memory\n";
    // The host's limit for a line it writes whole; a longer one, or one outside ASCII, gets the
    // host's own error.
    const bool plain = line.size() <= 512 && PyUnicode_IS_ASCII(path_.ptr());
    nb::object tracker = nb::getattr(module, "_resource_tracker", nb::none());
    if (plain && !tracker.is_none() && WriteToStartedTracker(tracker, line)) return;
    module.attr(notice_.function)(path_, "shared_memory");
}

// The block's name as the host's shared memory names it: "/<name_>".
nb::object BlockPath(nb::handle name_) {
    nb::object path = nb::steal(PyUnicode_Concat(native::Str("/").ptr(), name_.ptr()));
    if (!path.is_valid()) throw nb::python_error();
    return path;
}

// Maps the whole block opened as `fd_` and gives the token the host's fields for it, so that the
// host's view, names and size work on it. On a failure the descriptor is closed.
void MapBlock(nb::handle self_, nb::handle path_, nb::handle fd_) {
    const int raw = nb::cast<int>(fd_);
    struct stat st {};
    if (::fstat(raw, &st) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        ::close(raw);
        throw nb::python_error();
    }
    nb::object map, view;
    try {
        map = g_mmap()(fd_, nb::int_(static_cast<long long>(st.st_size)));
        view = nb::steal(PyMemoryView_FromObject(map.ptr()));
        if (!view.is_valid()) throw nb::python_error();
    } catch (...) {
        ::close(raw);  // the map, if any, holds a descriptor of its own and closes it when dropped
        throw;
    }
    SetField(self_, TVK_ATTR_NAME("_name"), path_);
    SetField(self_, TVK_ATTR_NAME("_fd"), fd_);
    SetField(self_, TVK_ATTR_NAME("_mmap"), map);
    SetField(self_, TVK_ATTR_NAME("_size"), nb::int_(static_cast<long long>(st.st_size)));
    SetField(self_, TVK_ATTR_NAME("_buf"), view);
}

// Opens the block `name_` as the host's shared memory opens an existing one (the same system
// calls, errors and fields), but leaves the host's resource tracker alone. The block's creator
// registered it there, and whoever removes the block tells the tracker: a second registration by
// the opener added nothing but two pipe writes to another process, in the child's entry, where
// every step is paid for each child. It also never starts a tracker of the opener's own, which
// would end with the opener and remove the parent's block as a leak.
void OpenBlock(nb::handle self_, nb::handle name_) {
    nb::object path = BlockPath(name_);
    MapBlock(self_, path, g_shmOpen()(path, nb::int_(O_RDWR), nb::arg("mode") = 0600));
}

// Creates the block `name_` of `size_` bytes as the host's shared memory creates a named one: the
// same system calls, errors and fields, and the block registered at the host's resource tracker.
// A block that cannot be sized or mapped is removed again.
void CreateBlock(nb::handle self_, nb::handle name_, long long size_) {
    nb::object path = BlockPath(name_);
    const char* raw = PyUnicode_AsUTF8(path.ptr());
    if (raw == nullptr) throw nb::python_error();
    const int flags = O_CREAT | O_EXCL | O_RDWR;
    nb::object fd = g_shmOpen()(path, nb::int_(flags), nb::arg("mode") = 0600);
    try {
        if (::ftruncate(nb::cast<int>(fd), static_cast<off_t>(size_)) != 0) {
            PyErr_SetFromErrno(PyExc_OSError);
            ::close(nb::cast<int>(fd));
            throw nb::python_error();
        }
        MapBlock(self_, path, fd);
        SetField(self_, TVK_ATTR_NAME("_flags"), nb::int_(flags));
        TellTracker(kRegister, path);
    } catch (...) {
        // A block its maker cannot hand out (nor the tracker remove) is not left behind: the
        // caller never gets the token that would remove it.
        ::shm_unlink(raw);
        throw;
    }
}

// The host's own open or creation of a named block: a name (in ASCII for a creation, whose name
// goes to the tracker as it is), and a size that the host accepts (one above zero for a creation).
std::optional<long long> PlainSize(nb::handle name_, nb::handle size_, bool create_) {
    if (!native::IsStr(name_) || !PyLong_CheckExact(size_.ptr())) return std::nullopt;
    if (create_ && !PyUnicode_IS_ASCII(name_.ptr())) return std::nullopt;
    int overflow = 0;
    const long long size = PyLong_AsLongLongAndOverflow(size_.ptr(), &overflow);
    if (overflow != 0 || size < (create_ ? 1 : 0)) return std::nullopt;
    return size;
}

// Releases the token's view, map and descriptor, each once, as the host's close does.
void CloseBlock(nb::handle self_) {
    nb::object buf = nb::getattr(self_, TVK_ATTR_NAME("_buf"), nb::none());
    if (!buf.is_none()) {
        buf.attr("release")();
        SetField(self_, TVK_ATTR_NAME("_buf"), nb::none());
    }
    nb::object map = nb::getattr(self_, TVK_ATTR_NAME("_mmap"), nb::none());
    if (!map.is_none()) {
        map.attr("close")();
        SetField(self_, TVK_ATTR_NAME("_mmap"), nb::none());
    }
    nb::object fd = nb::getattr(self_, TVK_ATTR_NAME("_fd"), nb::none());
    if (native::IsInt(fd) && nb::cast<long long>(fd) >= 0) {
        const int raw = nb::cast<int>(fd);
        SetField(self_, TVK_ATTR_NAME("_fd"), nb::int_(-1));
        if (::close(raw) != 0 && errno != EINTR) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw nb::python_error();
        }
    }
}

// Removes the token's block, as the host's unlink does: the name, then the tracker told.
void UnlinkBlock(nb::handle self_) {
    nb::object path = nb::getattr(self_, TVK_ATTR_NAME("_name"), nb::none());
    if (!native::IsStr(path) || PyUnicode_GetLength(path.ptr()) == 0) return;
    const char* raw = PyUnicode_AsUTF8(path.ptr());
    if (raw == nullptr) throw nb::python_error();
    if (::shm_unlink(raw) != 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
        throw nb::python_error();
    }
    TellTracker(kUnregister, path);
}

// Every token a thread makes or removes registers or unregisters its block at the host's resource
// tracker under the tracker's lock, and a child may make tokens of its own (a child that runs
// children). Held across every fork, the lock is never found in a child taken by a thread the
// child does not have. A host without that lock needs nothing.
void HoldTrackerLockAcrossForks() {
    nb::object tracker = nb::module_::import_("multiprocessing.resource_tracker");
    PyObject* lock = nullptr;
    if (PyObject* inst = PyObject_GetAttrString(tracker.ptr(), "_resource_tracker")) {
        lock = PyObject_GetAttrString(inst, "_lock");
        Py_DECREF(inst);
    }
    if (lock == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return;
    }
    native::HoldAcrossForks(nb::steal(lock));
}

// A child-side failure of the write.
nb::object WriteFailure(nb::handle msg_, nb::handle xcp_, nb::handle maxXPS_) {
    return _PxsException::Create(_EPxsXcpKind::eTargetSide, msg_, Code(_EPxsTXErrorID::eWriteRteToken), xcp_, maxXPS_);
}

// A parent-side failure of the read; the token is removed first.
nb::object ReadFailure(nb::handle self_, nb::handle msg_, nb::handle xcp_ = nb::handle()) {
    _FwPxsToken::_CloseUnlink(self_);
    return _PxsException::Create(_EPxsXcpKind::eParentSide, msg_, Code(_EPxsTXErrorID::eUnlinkRteToken), xcp_);
}

// The payload written in place of refused exit data: the exception itself while the guide tracks
// child exceptions and it serialises, else the failure payload.
nb::bytes Replacement(const G& g_, nb::handle recorded_) {
    if (g_._isTrackingProcessXcp()) {
        nb::object data = _PxsException::_Serialize(recorded_);
        if (!data.is_none()) return nb::borrow<nb::bytes>(data);
    }
    return g_._processFailurePayload();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _PxsTokenHeader
// ---------------------------------------------------------------------------------------------
int _PxsTokenHeader::Traverse(visitproc visit, void* arg) const {
    Py_VISIT(_sz.ptr());
    return 0;
}

void _PxsTokenHeader::Clear() {
    nb::object old = std::move(_sz);
    _sz = nb::none();
}

// ---------------------------------------------------------------------------------------------
// _PxsTokenGuide
// ---------------------------------------------------------------------------------------------
_PxsTokenGuide::_PxsTokenGuide(bool bXcpTrackingDisabled_)
    : ho_(kHeaderOffset),
      xdps_(kTokenReserve),
      d_(-1),
      mpsds_(kMaxProcessSDataSize),
      mxps_(bXcpTrackingDisabled_ ? 0 : kPxsMaxXcpPayloadSize) {
    fp_ = PxsDumps(nb::none());
    ip_ = SerialisedHeader(Int(ho_));
    d_ = DefaultSDSize(_minProcessSDataSize(), mpsds_);
    sizeWord_ = FindSizeWord(ip_, ho_, _maxTokenPldSize());
}

void _PxsTokenGuide::_CheckUnforced(bool bForce_) {
    if (bForce_ || !_MstrSeam().IsPresent()) return;
    nb::object xcp = _PxsException::Create(_EPxsXcpKind::eParentSide, nb::handle(), nb::handle());
    _PxsException::SetError(xcp);
    throw nb::python_error();
}

native::Seam<nb::object>& _PxsTokenGuide::_MstrSeam() {
    static auto* s = new native::Seam<nb::object>();  // never destroyed: the guide is dropped at finalisation
    return *s;
}

nb::object _PxsTokenGuide::Create(bool bXcpTrackingDisabled_, bool bForce_) {
    return nb::type<_PxsTokenGuide>()(bXcpTrackingDisabled_, bForce_);
}

nb::object _PxsTokenGuide::_mstr() {
    nb::object guide = _MstrSeam().Get();
    return guide ? guide : nb::none();
}

void _PxsTokenGuide::_ReleaseAtFinalisation() noexcept {
    _MstrSeam().Register({});  // the guide handed back is dropped here
}

_PxsTokenGuide* _PxsTokenGuide::FromPython(nb::handle obj_) { return native::NativeOf<_PxsTokenGuide>(obj_); }

nb::object _PxsTokenGuide::_GetProcessPayloadSize(nb::handle maxSDSize_) const {
    nb::object v = native::IsNone(maxSDSize_) ? Int(d_) : nb::borrow(maxSDSize_);
    nb::object xcp = Int(mxps_);
    nb::object larger = Greater(xcp, v) ? xcp : v;
    nb::object sum = nb::steal(PyNumber_Add(Int(_headerSize() + xdps_).ptr(), larger.ptr()));
    if (!sum.is_valid()) throw nb::python_error();
    return sum;
}

// ---------------------------------------------------------------------------------------------
// _FwPxsToken
// ---------------------------------------------------------------------------------------------
nb::handle _FwPxsToken::Class() {
    if (g_tokenClass == nullptr) {
        if (g_module == nullptr) throw std::runtime_error("the token module is not loaded");
        _BuildClass(g_module);
    }
    return g_tokenClass;
}

// The host's close and unlink run host code that gives the GIL up (the unlink's system call):
// inside a runtime scope, a daemon thread that comes here at exit (a join that releases its
// child's connection) parks instead of being ended by the host inside these frames.
void _FwPxsToken::_Close(nb::handle self_) {
    native::RuntimeScope scope;
    try {
        CloseBlock(self_);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void _FwPxsToken::_CloseUnlink(nb::handle self_) {
    _Close(self_);
    _Unlink(self_);
}

void _FwPxsToken::_Unlink(nb::handle self_) {
    native::RuntimeScope scope;
    try {
        UnlinkBlock(self_);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

namespace {

// What the write of an outcome does with the block it writes to, whichever way it was opened.
class OutcomeBlock {
public:
    virtual long long Size() = 0;
    virtual nb::object Name() = 0;
    virtual void Publish(const G& g_, nb::bytes header_, nb::bytes payload_) = 0;
    virtual void Close() = 0;

protected:
    ~OutcomeBlock() = default;
};

// A token of the Python class.
class TokenOutcomeBlock final : public OutcomeBlock {
public:
    explicit TokenOutcomeBlock(nb::handle token_) : t_(token_) {}
    long long Size() override { return BlockSize(t_); }
    nb::object Name() override { return t_.attr("name"); }
    void Publish(const G& g_, nb::bytes header_, nb::bytes payload_) override {
        BlockBytes b(t_);
        ::tarvikrte::Publish(g_, b.data(), b.size(), header_, payload_);
    }
    void Close() override { _FwPxsToken::_Close(t_); }

private:
    nb::handle t_;
};

// A block the child mapped itself.
class ChildOutcomeBlock final : public OutcomeBlock {
public:
    explicit ChildOutcomeBlock(_FwPxsChildBlock& b_) : b_(b_) {}
    long long Size() override { return b_.size(); }
    nb::object Name() override { return b_.name(); }
    void Publish(const G& g_, nb::bytes header_, nb::bytes payload_) override {
        if (b_.data() == nullptr) RaiseHost(PyExc_ValueError, "the token's block is closed");
        ::tarvikrte::Publish(g_, b_.data(), b_.size(), header_, payload_);
    }
    void Close() override { b_.Close(); }

private:
    _FwPxsChildBlock& b_;
};

// The child's write of its outcome into the block `b_`, which is closed on return (see _WriteClose).
nb::object WriteOutcome(OutcomeBlock& b_, nb::handle tknPld_, nb::handle tkng_, nb::handle maxSDSize_) {
    native::RuntimeScope scope;  // serialising the exit data runs host code
    const G* g = G::FromPython(tkng_);
    const long long size = b_.Size();
    if (_ChildProcExitData::FromPython(tknPld_) == nullptr || g == nullptr || size < g->_minTokenPldSize()) {
        nb::object min = g != nullptr ? Int(g->_minTokenPldSize()) : native::Str(_CommonDefines::_CHAR_SIGN_DASH);
        nb::object msg = FormatText(_EGilado::eLogMsg_PxsException_TID_014, b_.Name(), Int(size), min);
        b_.Close();
        return _PxsException::Create(_EPxsXcpKind::eTargetSide, msg, Code(_EPxsTXErrorID::eWriteRteToken));
    }
    const long long capacity = size - g->_headerSize();
    const nb::object maxXPS = Int(g->_maxXcpPayloadSize());
    nb::object recorded;
    nb::bytes payload;

    try {
        payload = PxsDumps(tknPld_);
        const nb::object len = Int(static_cast<long long>(payload.size()));
        const bool overMax = Greater(len, maxSDSize_);
        if (overMax || static_cast<long long>(payload.size()) > capacity) {
            nb::object msg = overMax ? FormatText(_EGilado::eLogMsg_PxsException_TID_015, len, maxSDSize_)
                                     : FormatText(_EGilado::eLogMsg_PxsException_TID_004, len, Int(capacity));
            payload = nb::bytes();
            recorded = WriteFailure(Concat(Prefix(), msg), nb::handle(), maxXPS);
            payload = Replacement(*g, recorded);
        }
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object msg = Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_005));
        recorded = WriteFailure(msg, e.value(), maxXPS);
        payload = Replacement(*g, recorded);
    }

    const long long l = static_cast<long long>(payload.size());
    const nb::object sz = Int(g->_headerOffset() + l);
    nb::bytes header;
    try {
        header = SerialisedHeader(sz);
        if (static_cast<long long>(header.size()) != g->_headerSize()) {
            nb::object msg = FormatText(_EGilado::eLogMsg_PxsException_TID_006, Int(g->_headerSize()),
                                        Int(static_cast<long long>(header.size())));
            if (!recorded.is_valid()) recorded = WriteFailure(Concat(Prefix(), msg), nb::handle(), maxXPS);
            b_.Close();
            return recorded;
        }
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object msg = Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_007, sz));
        if (!recorded.is_valid()) recorded = WriteFailure(msg, e.value(), maxXPS);
        b_.Close();
        return recorded;
    }

    try {
        b_.Publish(*g, header, payload);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object msg =
            Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_008, Int(g->_headerSize() + l)));
        // With the maximum as well: the exception then carries its message and code, from which
        // the child takes its exit status.
        recorded = WriteFailure(msg, e.value(), maxXPS);
    }
    b_.Close();
    return recorded.is_valid() ? recorded : nb::none();
}

}  // namespace

nb::object _FwPxsToken::_WriteClose(nb::handle self_, nb::handle tknPld_, nb::handle tkng_, nb::handle maxSDSize_) {
    TokenOutcomeBlock b(self_);
    return WriteOutcome(b, tknPld_, tkng_, maxSDSize_);
}

nb::object _FwPxsToken::_IsReadyToLoad(nb::handle self_) {
    native::RuntimeScope scope;
    const nb::object guide = G::_mstr();  // kept for the call: host code runs meanwhile
    const G* g = G::FromPython(guide);
    if (g == nullptr) return native::ToPy(_EPxsTXErrorID::eLowLevelTokenError);
    try {
        nb::bytes copy;
        {
            BlockBytes b(self_);
            copy = CopyHeader(*g, b);
        }
        const bool ready = Greater(LoadHeaderSize(copy), Int(g->_headerOffset()));
        return native::ToPy(ready ? _EPxsTXErrorID::eSuccess : _EPxsTXErrorID::eDontCare);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return native::ToPy(_EPxsTXErrorID::eLowLevelTokenError);
    }
}

nb::object _FwPxsToken::_ReadUnlink(nb::handle self_) {
    native::RuntimeScope scope;  // deserialising the payload runs host code
    const nb::object guide = G::_mstr();  // kept for the call: host code runs meanwhile
    const G* g = G::FromPython(guide);
    const long long size = BlockSize(self_);
    if (g == nullptr)  // no guide, no way to read the header: the header read fails
        return ReadFailure(self_, Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_011, Int(size))));
    if (size < g->_minTokenPldSize() || size > g->_maxTokenPldSize())
        return ReadFailure(self_, Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_010, Int(size))));

    nb::object l;
    try {
        nb::bytes copy;
        {
            BlockBytes b(self_);
            copy = CopyHeader(*g, b);
        }
        l = nb::steal(PyNumber_Subtract(LoadHeaderSize(copy).ptr(), Int(g->_headerOffset()).ptr()));
        if (!l.is_valid()) throw nb::python_error();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object msg = Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_011, Int(size)));
        return ReadFailure(self_, msg, e.value());
    }

    const nb::object h = Int(g->_headerSize());
    auto badLength = [&] {
        nb::object msg = Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_012, Int(size), h, l));
        return ReadFailure(self_, msg);
    };
    long long len = 0;
    try {
        if (!native::IsInt(l) || Greater(Int(1), l)) return badLength();
        int overflow = 0;
        len = PyLong_AsLongLongAndOverflow(l.ptr(), &overflow);
        if (overflow != 0 || size < g->_headerSize() + len) return badLength();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return badLength();
    }

    try {
        nb::bytes data;
        {
            BlockBytes b(self_);
            if (g->_headerSize() + len > b.size()) RaiseHost(PyExc_IndexError, "the payload lies beyond the block");
            data = nb::bytes(b.data() + g->_headerSize(), static_cast<std::size_t>(len));
        }
        nb::object payload = PxsLoads(data);
        _CloseUnlink(self_);
        return payload;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object msg = Concat(Prefix(), FormatText(_EGilado::eLogMsg_PxsException_TID_013, Int(size), h, l));
        return ReadFailure(self_, msg, e.value());
    }
}

// ---------------------------------------------------------------------------------------------
// _FwPxsTokenMgr
// ---------------------------------------------------------------------------------------------
namespace {

// The process's guide, or, while none is installed, a guide of the process's own for the sizes
// that do not depend on the tracking switch.
nb::object GuideForSizes() {
    nb::object g = G::_mstr();
    return g.is_none() ? G::Create(false, true) : g;
}

bool IsValidSDSize(const G& g_, nb::handle size_) {
    if (!native::IsInt(size_)) return false;
    return !Greater(Int(g_._minProcessSDataSize()), size_) && !Greater(size_, Int(g_._maxProcessSDataSize()));
}

[[noreturn]] void RaiseCreateFailure(nb::handle name_, nb::handle err_, bool bNameTaken_) {
    nb::object msg = Str(FormatText(_EGilado::eLogMsg_PxsTokenMgr_TID_001, name_, TypeName(err_), err_));
    if (bNameTaken_) msg = Concat(msg, FormatText(_EGilado::eLogMsg_PxsTokenMgr_TID_002, name_));
    nb::object xcp = _PxsException::Create(_EPxsXcpKind::eParentSide, msg, Code(_EPxsTXErrorID::eCreateRteToken));
    PyException_SetCause(xcp.ptr(), nb::borrow(err_).release().ptr());
    _PxsException::SetError(xcp);
    throw nb::python_error();
}

[[noreturn]] void RaiseOpenFailure(nb::handle msg_, nb::handle err_ = nb::handle()) {
    nb::object xcp = _PxsException::Create(_EPxsXcpKind::eTargetSide, msg_, Code(_EPxsTXErrorID::eOpenRteToken));
    if (err_.is_valid()) PyException_SetCause(xcp.ptr(), nb::borrow(err_).release().ptr());
    _PxsException::SetError(xcp);
    throw nb::python_error();
}

}  // namespace

bool _FwPxsTokenMgr::IsXcpTrackingDisabled() {
    const nb::object guide = G::_mstr();
    const G* g = G::FromPython(guide);
    return g != nullptr && g->_isTrackingProcessXcp();
}

nb::object _FwPxsTokenMgr::CheckSuppliedDataSize(nb::handle maxSDSize_) {
    nb::object guide = GuideForSizes();
    const G& g = *G::FromPython(guide);
    nb::object size = native::IsNone(maxSDSize_) ? Int(g._defaultProcessSDataSize()) : nb::borrow(maxSDSize_);
    if (IsValidSDSize(g, size)) return nb::make_tuple(size, nb::none());
    nb::object msg = FormatText(_EGilado::eLogMsg_PxsTokenMgr_TID_005, native::TextOf(size), Int(g._minProcessSDataSize()),
                                Int(g._maxProcessSDataSize()));
    return nb::make_tuple(size, msg);
}

nb::str _FwPxsTokenMgr::_MakeTokenName(nb::handle puid_) {
    nb::object puid = nb::steal(PyNumber_Long(puid_.ptr()));  // an integer in decimal
    if (!puid.is_valid()) throw nb::python_error();
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct tm local {};
    const time_t secs = now.tv_sec;
    ::localtime_r(&secs, &local);
    char clock[32];
    std::strftime(clock, sizeof clock, "%H_%M_%S__", &local);
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(now.tv_usec / 1000));
    std::string head = "nubot_" + std::to_string(::getpid()) + "_";
    nb::object name = Concat(Concat(native::Str(head), Str(puid)), native::Str(std::string("__") + clock + ms));
    return nb::borrow<nb::str>(name);
}

nb::object _FwPxsTokenMgr::CreateToken(nb::handle puid_, nb::handle maxSDSize_) {
    native::RuntimeScope scope;
    if (!native::IsInt(puid_)) {
        nb::object err = nb::handle(PyExc_TypeError)(native::Str("the process UID must be an integer"));
        RaiseCreateFailure(Str(native::OrNone(puid_)), err, false);
    }
    const nb::str name = _MakeTokenName(puid_);
    nb::object token;
    try {
        nb::object guide = G::_mstr();
        if (guide.is_none()) RaiseHost(PyExc_RuntimeError, "no token layout guide is installed in this process");
        const G& g = *G::FromPython(guide);
        // Only sizes the manager would accept: anything else is no size for a block.
        nb::object check = CheckSuppliedDataSize(maxSDSize_);
        nb::object refusal = nb::borrow<nb::tuple>(check)[1];
        if (!refusal.is_none()) {
            // The text itself, not its UTF-8 form: a refused size may be shown with lone surrogates.
            PyErr_SetObject(PyExc_ValueError, Str(refusal).ptr());
            throw nb::python_error();
        }
        nb::object size = g._GetProcessPayloadSize(maxSDSize_);
        try {
            token = _FwPxsToken::Class()(name, true, size);
        } catch (nb::python_error& e) {
            if (e.matches(PyExc_FileExistsError)) RaiseCreateFailure(name, e.value(), true);  // not ours
            throw;
        }
        BlockBytes b(token);
        const nb::bytes ip = g._initialPayload();
        if (static_cast<long long>(ip.size()) > b.size()) RaiseHost(PyExc_IndexError, "the token is smaller than its header");
        std::memcpy(b.data(), ip.c_str(), ip.size());
        return token;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        if (_PxsException::IsInstance(e.value(), _EPxsXcpKind::eParentSide)) throw;  // the name was taken
        if (token.is_valid()) _FwPxsToken::_CloseUnlink(token);
        RaiseCreateFailure(name, e.value(), false);
    }
}

namespace {

// The name of a token to open, stripped; a refusal for anything that names none.
nb::object NameToOpen(nb::handle tokeName_) {
    nb::object name;
    if (native::IsStr(tokeName_)) {
        name = nb::borrow(tokeName_).attr("strip")();
        if (!PyUnicode_Check(name.ptr()) || PyUnicode_GET_LENGTH(name.ptr()) == 0) name = nb::object();
    }
    if (!name.is_valid())
        RaiseOpenFailure(FormatText(_EGilado::eLogMsg_PxsTokenMgr_TID_003, Str(native::OrNone(tokeName_))));
    return name;
}

// The refusal of an open of the token `name_` that failed with the host's error in flight.
[[noreturn]] void RaiseFailedOpen(nb::handle name_, const nb::python_error& e_) {
    RaiseOpenFailure(FormatText(_EGilado::eLogMsg_PxsTokenMgr_TID_004, name_, TypeName(e_.value()), e_.value()),
                     e_.value());
}

}  // namespace

nb::object _FwPxsTokenMgr::OpenToken(nb::handle tokeName_) {
    native::RuntimeScope scope;
    const nb::object name = NameToOpen(tokeName_);
    try {
        return _FwPxsToken::Class()(name);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        RaiseFailedOpen(name, e);
    }
}

std::unique_ptr<_FwPxsChildBlock> _FwPxsTokenMgr::OpenChildBlock(nb::handle tokeName_) {
    native::RuntimeScope scope;
    const nb::object name = NameToOpen(tokeName_);
    try {
        return std::make_unique<_FwPxsChildBlock>(name);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        RaiseFailedOpen(name, e);
    }
}

// ---------------------------------------------------------------------------------------------
// _FwPxsChildBlock
// ---------------------------------------------------------------------------------------------

// As the host's open of a block by name: the shared-memory object "/<name>" opened for reading and
// writing (a signal that interrupts it is delivered, and the open tried again unless its handler
// raised), its whole length mapped shared, with the host's audit event of a mapping; each failure
// raises the host's error with the host's text.
_FwPxsChildBlock::_FwPxsChildBlock(nb::handle name_) : name_(nb::borrow(name_)) {
    nb::object path = nb::steal(PyUnicode_Concat(native::Str("/").ptr(), name_.ptr()));
    if (!path.is_valid()) throw nb::python_error();
    const char* raw = PyUnicode_AsUTF8(path.ptr());
    if (raw == nullptr) throw nb::python_error();
    int fd = -1;
    while ((fd = ::shm_open(raw, O_RDWR, 0600)) < 0 && errno == EINTR)
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
    if (fd < 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
        throw nb::python_error();
    }
    fd_ = fd;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        Close();
        throw nb::python_error();
    }
    const auto length = static_cast<Py_ssize_t>(st.st_size);
    if (PySys_Audit("mmap.__new__", "iniL", fd_, length, 0, 0LL) < 0) {
        Close();
        throw nb::python_error();
    }
    if (length == 0) {
        Close();
        RaiseHost(PyExc_ValueError, "cannot mmap an empty file");
    }
    void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
        PyErr_SetFromErrno(PyExc_OSError);
        Close();
        throw nb::python_error();
    }
    map_ = map;
    size_ = static_cast<long long>(length);
}

void _FwPxsChildBlock::Close() noexcept {
    if (map_ != nullptr) ::munmap(map_, static_cast<std::size_t>(size_));
    if (fd_ >= 0) ::close(fd_);
    map_ = nullptr;
    fd_ = -1;
}

nb::object _FwPxsChildBlock::_WriteClose(nb::handle tknPld_, nb::handle tkng_, nb::handle maxSDSize_) {
    ChildOutcomeBlock b(*this);
    return WriteOutcome(b, tknPld_, tkng_, maxSDSize_);
}

bool _FwPxsTokenMgr::_DepInjection(_EDepInjCmd dinjCmd_, bool bXcpTrackingDisabled_) {
    if (_DepInj::isDeInject(dinjCmd_)) return true;  // the guide stays for the life of the process
    const nb::object installed = G::_mstr();
    if (const G* g = G::FromPython(installed)) {
        // A later framework start in the same process finds its guide in place; with the same
        // switch there is nothing to do.
        return g->_isTrackingProcessXcp() == !bXcpTrackingDisabled_;
    }
    nb::object guide;
    try {
        guide = G::Create(bXcpTrackingDisabled_, false);
    } catch (nb::python_error& e) {
        if (_PxsException::IsInstance(e.value(), _EPxsXcpKind::eParentSide)) return false;
        throw;
    }
    const G& g = *G::FromPython(guide);
    if (g._isTrackingProcessXcp()) _PxsException::_DepInjection(Int(g._maxXcpPayloadSize()));
    return true;
}

void _FwPxsToken::_SetModule(nb::handle module_) {
    if (g_module == nullptr) g_module = module_.inc_ref().ptr();
}

void _FwPxsToken::_BuildClass(nb::handle module_) {
    _SetModule(module_);
    if (g_tokenClass != nullptr) {
        nb::setattr(module_, "_FwPxsToken", g_tokenClass);
        return;
    }
    nb::handle base = SharedMemory();  // may import, releasing the GIL meanwhile
    if (g_tokenClass != nullptr) {
        nb::setattr(module_, "_FwPxsToken", g_tokenClass);
        return;
    }
    HoldTrackerLockAcrossForks();
    // The class's open of a token by name finds what it uses in place, also in a child that
    // starts as a copy of this process.
    g_shmOpen();
    g_mmap();
    using T = _FwPxsToken;
    nb::object cls =
        native::PyClass(module_, "_FwPxsToken", base)
            .Method(
                "__init__",
                [](nb::handle self, nb::handle name, nb::handle create, nb::handle size) {
                    const bool creates = native::Truth(create);
                    if (std::optional<long long> plain = PlainSize(name, size, creates); !plain)
                        SharedMemory().attr("__init__")(self, name, create, size);
                    else if (creates)
                        CreateBlock(self, name, *plain);
                    else
                        OpenBlock(self, name);
                },
                nb::arg("name").none() = nb::none(), nb::arg("create").none() = false, nb::arg("size").none() = 0)
            // The host's view and name are released only through _Close and _CloseUnlink: whoever
            // else closes or unlinks a token (the host's own machinery included) changes nothing.
            .Method("close", [](nb::handle) {})
            .Method("unlink", [](nb::handle) {})
            // A token dropped without _Close still gives its view and descriptor back.
            .Method("__del__", [](nb::handle self) { T::_Close(self); })
            .Method("_Close", [](nb::handle self) { T::_Close(self); })
            .Method("_CloseUnlink", [](nb::handle self) { T::_CloseUnlink(self); })
            .Static("_GetTokenGuide", [] { return G::_mstr(); })
            .Property("_tokenName", [](nb::handle self) { return self.attr("name"); })
            .Method(
                "_WriteClose",
                [](nb::handle self, nb::handle tknPld_, nb::handle tkng_, nb::handle maxSDSize_) {
                    return T::_WriteClose(self, tknPld_, tkng_, maxSDSize_);
                },
                nb::arg("tknPld_").none(), nb::arg("tkng_").none(), nb::arg("maxSDSize_").none())
            .Method("_IsReadyToLoad", [](nb::handle self) { return T::_IsReadyToLoad(self); })
            .Method("_ReadUnlink", [](nb::handle self) { return T::_ReadUnlink(self); })
            .Finish();
    g_tokenClass = cls.inc_ref().ptr();
}

}  // namespace tarvikrte
