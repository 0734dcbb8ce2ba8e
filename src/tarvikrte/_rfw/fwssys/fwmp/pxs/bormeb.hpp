#pragma once
// The result token of a child process and what surrounds it: the token header (_PxsTokenHeader),
// the layout guide with the token's sizes and limits (_PxsTokenGuide), the token itself, a named
// shared-memory block of the host (_FwPxsToken), and its static manager (_FwPxsTokenMgr), which
// names, creates and opens tokens and installs the process's guide.
//
// Token bytes: the serialised header at offset 0 (its one field `_sz` is 2^31 plus the payload
// length; exactly 2^31 in a fresh token), the serialised payload right after it. Every header
// with a size field in the token's range serialises to the same length, so the payload always
// starts at the guide's `_headerSize`.
//
// Publication. A child writes its payload first and the header last, and the size field, the
// only bytes of a header that change, is stored with one aligned 8-byte release store (the guide
// finds the word when it is built; a layout without such a word falls back to a fenced copy). A
// reader loads that word with an acquire load before anything else, so a header that says ready
// always stands over a complete payload, also for a reader that polls while the child writes.
//
// Access: blocks are created exclusively with owner-only access, as the host's named shared
// memory creates them, and never widened: only the parent's own user can put bytes into a block
// that the parent deserialises.
//
// Threads: no locks of its own; every operation needs the GIL, and the token operations run host
// code (pickle) inside a runtime scope. The guide singleton is decided under the GIL and never
// removed. Making and removing a block take the host's resource-tracker lock; from the building
// of the token class on, every fork holds that lock (hostlocks.hpp), so that a child making or
// removing a token never waits for a parent thread it does not have.
//
// Cleanup: the block is registered at the host's resource tracker once, by its creator, and
// unregistered by whoever removes it; opening a block by name registers nothing (the tracker
// removes a registered block that is left when the processes that share it have ended).
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

class TARVIK_API _PxsTokenHeader {
public:
    explicit _PxsTokenHeader(nb::handle sz_) : _sz(nb::borrow(sz_)) {}
    nb::object _sz;

    int Traverse(visitproc visit, void* arg) const;
    void Clear();
};

class TARVIK_API _PxsTokenGuide {
public:
    static constexpr long long kHeaderOffset = 2147483648LL;     // 2^31
    static constexpr long long kTokenReserve = 512;              // in every token size
    static constexpr long long kMaxProcessSDataSize = 2146435072LL;  // 2^31 - 2^20
    static constexpr long long kBuiltInDefaultSDSize = 10240;    // __DPSDS

    // Builds the fields: the serialised failure payload and initial header, the limits and the
    // default supplied-data size (the singleton check and the registration are the Python
    // constructor's, see Create).
    explicit _PxsTokenGuide(bool bXcpTrackingDisabled_);

    // A new guide (a Python object of the class); unforced, it becomes the singleton. Raises
    // _PxsPSException (as nanobind::python_error) for an unforced guide while a singleton exists.
    static nb::object Create(bool bXcpTrackingDisabled_, bool bForce_);
    // The singleton (`_mstr`): its Python object, or None.
    static nb::object _mstr();
    // Drops the singleton once the host finalises its modules: after the exit handlers (which may
    // still read tokens of children) and when no other thread runs Python any more.
    static void _ReleaseAtFinalisation() noexcept;
    static _PxsTokenGuide* FromPython(nb::handle obj_);
    // Around the constructor, for the Python face: an unforced guide is refused while a singleton
    // exists, and registers itself as the singleton once built (the first one wins).
    static void _CheckUnforced(bool bForce_);
    static native::Seam<nb::object>& _MstrSeam();

    bool _isTrackingProcessXcp() const { return mxps_ > 0; }
    long long _headerSize() const { return static_cast<long long>(nb::len(ip_)); }
    long long _headerOffset() const { return ho_; }
    long long _minProcessSDataSize() const { return static_cast<long long>(nb::len(fp_)); }
    long long _maxProcessSDataSize() const { return mpsds_; }
    long long _defaultProcessSDataSize() const { return d_; }
    long long _maxXcpPayloadSize() const { return mxps_; }
    long long _minTokenPldSize() const { return _headerSize() + _minProcessSDataSize(); }
    long long _maxTokenPldSize() const { return _headerSize() + xdps_ + mpsds_; }
    nb::bytes _initialPayload() const { return ip_; }
    nb::bytes _processFailurePayload() const { return fp_; }
    // The token size for a child whose supplied data may take up to `maxSDSize_` bytes (None:
    // the default); unvalidated, with the host's arithmetic.
    nb::object _GetProcessPayloadSize(nb::handle maxSDSize_) const;
    // The offset of the aligned 8-byte word that holds every byte in which headers of the token's
    // range differ from the initial one; -1 when they do not fit one such word.
    long long _sizeWord() const { return sizeWord_; }

private:
    nb::bytes ip_;   // __ip
    nb::bytes fp_;   // __fp
    long long ho_;   // __ho
    long long xdps_; // __xdps
    long long d_;    // __d
    long long mpsds_;// __mpsds
    long long mxps_; // __mxps
    long long sizeWord_ = -1;
};

// The token: static operations on instances of the Python class _FwPxsToken (a subclass of the
// host's SharedMemory, built on first use, since the host's child-process package is costly to
// import and most processes never need it).
struct TARVIK_API _FwPxsToken {
    static nb::handle Class();
    // The module the class is built in (set when the module loads).
    static void _SetModule(nb::handle module_);
    // Builds the class once and sets it on the module (the module's lazy attribute).
    static void _BuildClass(nb::handle module_);

    static void _Close(nb::handle self_);
    static void _CloseUnlink(nb::handle self_);
    // Removes the block's name only (and its entry at the host's resource tracker): the view stays
    // readable until _Close, and a later _CloseUnlink finds the name gone and changes nothing more.
    static void _Unlink(nb::handle self_);
    // Child side: None, or the _PxsTSException that tells why the write failed; the view is
    // closed on return, the block never removed.
    static nb::object _WriteClose(nb::handle self_, nb::handle tknPld_, nb::handle tkng_, nb::handle maxSDSize_);
    // Parent side: eSuccess, eDontCare or eLowLevelTokenError; the token stays open.
    static nb::object _IsReadyToLoad(nb::handle self_);
    // Parent side: the deserialised payload, or a _PxsPSException; the token is closed and
    // unlinked before the answer.
    static nb::object _ReadUnlink(nb::handle self_);
};

// A token's block as the child that writes its outcome opens it: mapped by the runtime itself,
// not through the host's shared-memory class, which that child needs for nothing else (the host's
// module, with its hashing and secrets modules, and the token class built on it were a sixth of a
// fresh child's entry). The same system calls and errors as the host's open of a block by name;
// the block is never removed here, and is unmapped and closed by _WriteClose or when dropped.
// Used by one thread with the GIL held; owned by the caller alone.
class TARVIK_API _FwPxsChildBlock {
public:
    // Opens the block of the token named `name_` (a text, without the leading slash); raises the
    // host's error (as nanobind::python_error) as the host's open does.
    explicit _FwPxsChildBlock(nb::handle name_);
    ~_FwPxsChildBlock() { Close(); }
    _FwPxsChildBlock(const _FwPxsChildBlock&) = delete;
    _FwPxsChildBlock& operator=(const _FwPxsChildBlock&) = delete;

    // As the token's _WriteClose: None, or the _PxsTSException that tells why the write failed;
    // the block is closed on return.
    nb::object _WriteClose(nb::handle tknPld_, nb::handle tkng_, nb::handle maxSDSize_);

    // The name as the host's shared memory reports it, the block's size and bytes (none once closed).
    const nb::object& name() const { return name_; }
    long long size() const { return size_; }
    char* data() const { return static_cast<char*>(map_); }
    void Close() noexcept;

private:
    nb::object name_;
    int fd_ = -1;
    void* map_ = nullptr;
    long long size_ = 0;
};

struct TARVIK_API _FwPxsTokenMgr {
    // The guide singleton's _isTrackingProcessXcp, unchanged: true while exception tracking of
    // child processes is ON, whatever the name says. Callers hand it on as the record's tracking
    // flag. False while no guide is installed.
    static bool IsXcpTrackingDisabled();
    // (size, None) for a valid size, (size, message) otherwise; None asks for the default.
    static nb::object CheckSuppliedDataSize(nb::handle maxSDSize_);
    // A new, open token owned by the caller; raises _PxsPSException.
    static nb::object CreateToken(nb::handle puid_, nb::handle maxSDSize_);
    // The open token of that name; raises _PxsTSException.
    static nb::object OpenToken(nb::handle tokeName_);
    // The block of that token for the child that writes its outcome; raises as OpenToken does.
    static std::unique_ptr<_FwPxsChildBlock> OpenChildBlock(nb::handle tokeName_);
    // Installs the guide singleton (and the exceptions' maximum while tracking is on).
    static bool _DepInjection(_EDepInjCmd dinjCmd_, bool bXcpTrackingDisabled_ = false);
    // "nubot_<pid>_<puid>__HH_MM_SS__mmm" from one reading of the local clock.
    static nb::str _MakeTokenName(nb::handle puid_);
};

}  // namespace tarvikrte
