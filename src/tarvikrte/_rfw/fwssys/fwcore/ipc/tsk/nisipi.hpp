#pragma once
// Task badge (_Nisipi): the identity card of a task or framework thread: its name and task
// identifier, task type, rights, the misc-info bits (_EMiscInfo: how the task relates to its host
// thread, remote control, message queues), the two identifiers of its host thread and, for the
// framework's service tasks, the service identifier.
//
// A badge validates its arguments once, when it is constructed; a refused badge cleans itself up
// and stays invalid: every query answers false or none. After construction only the host thread's
// identifiers change (_UpdateRuntimeIDs), and only with values that passed their check.
//
// The framework thread and task create badges in C++ with the constructors below (the arguments are
// the Python values the Python face takes, checked by the same rules); the state record, the error
// record, the abstract task, the log manager and the synchronisation resources read them.
//
// Threads and the GIL: every operation needs the GIL (the checks report through the logging
// interface, whose bad-use report raises while a log manager runs). The badge takes no lock: its
// fields are written by the constructor, _UpdateRuntimeIDs and _CleanUp only.
#include <nanobind/nanobind.h>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

namespace native {
class SharedArena;  // arena.hpp
}

// Python name of this module.
inline constexpr const char* NISIPI_MODULE = "tarvikrte._rfw.fwssys.fwcore.ipc.tsk.nisipi";

// ---------------------------------------------------------------------------------------------
// Misc-info flags
// ---------------------------------------------------------------------------------------------
#define TVK_EMISCINFO_MEMBERS(X)                                                                   \
    X(ebfNone, 0) X(ebfEnclPyThrd, 0x01) X(ebfAutoEnclPyThrd, 0x02) X(ebfEnclStartupThrd, 0x04)   \
    X(ebfRcTask, 0x08) X(ebfExtQueueSupport, 0x10) X(ebfIntQueueSupport, 0x20)
TARVIK_DECLARE_ENUM(_EMiscInfo, long long, FwIntFlag, true, TVK_EMISCINFO_MEMBERS)
TVK_MARUFE_FLAG_OPS(_EMiscInfo)

// The operations of the flag type for C++ masks (the Python face attaches the same names to the
// class, where they go through the bit-mask operations with their type checks).
struct TARVIK_API _MiscInfo {
    using F = _EMiscInfo;
    _MiscInfo() = delete;
    static constexpr F DefaultMask() { return F::ebfNone; }
    static constexpr F AddInfoBitFlag(F mask_, F flag_) { return mask_ | flag_; }
    static constexpr bool IsEnclosingPyThread(F m_) { return _HasAnyBit(m_, F::ebfEnclPyThrd); }
    static constexpr bool IsEnclosingStartupThread(F m_) { return _HasAnyBit(m_, F::ebfEnclStartupThrd); }
    static constexpr bool IsAutoEnclosed(F m_) { return _HasAnyBit(m_, F::ebfAutoEnclPyThrd); }
    static constexpr bool IsRcTask(F m_) { return _HasAnyBit(m_, F::ebfRcTask); }
    static constexpr bool IsSupportingExtQueue(F m_) { return _HasAnyBit(m_, F::ebfExtQueueSupport); }
    static constexpr bool IsSupportingIntQueue(F m_) { return _HasAnyBit(m_, F::ebfIntQueueSupport); }
};

// ---------------------------------------------------------------------------------------------
// Host thread identifier
// ---------------------------------------------------------------------------------------------
// One of the two identifiers of a badge's host thread: the unique identifier the framework takes
// of a host thread, or the thread's native identifier. The framework's own badges hold integers;
// a badge made in Python keeps whatever value it was given and hands it back as it is, so the
// identifier stays the host's object. Needs the GIL; copies share the object.
class TARVIK_API _HostThreadID {
public:
    _HostThreadID() = default;  // none
    explicit _HostThreadID(nb::handle id_) : o_(native::OrNone(id_)) {}

    bool isNone() const { return o_.is_none(); }
    // The identifier as a C++ integer (nothing for none, for a value that is no integer and for
    // one beyond the range).
    std::optional<long long> asInteger() const { return native::IntOf<long long>(o_); }
    // The same identifier, as the host compares them; may raise.
    bool sameAs(const _HostThreadID& other_) const { return o_.equal(other_.o_); }
    // The value as it was given (None for none): what the faces and text forms hand on.
    nb::handle value() const { return o_; }

    int Traverse(visitproc visit, void* arg) const {
        Py_VISIT(o_.ptr());
        return 0;
    }
    void clear() { o_ = nb::none(); }

private:
    // The badge's destructor lets both of its identifiers go at once (_ReleaseOwnPyRefs), as a
    // destructor of their holder must (also in a thread without the GIL).
    friend class _Nisipi;
    nb::object o_ = nb::none();
};

// ---------------------------------------------------------------------------------------------
// Task badge
// ---------------------------------------------------------------------------------------------
class _Nisipi;
using _NisipiPtr = std::shared_ptr<_Nisipi>;

class TARVIK_API _Nisipi : public _AOHooks<_AbsSlotsObject>, public _ITaskBadge {
public:
    using _EMiscInfo = tarvikrte::_EMiscInfo;

    // The arguments of a new badge. A value left empty is refused by the check of its field, as
    // the check refuses None there. The service identifier is optional; a value of another kind
    // that a Python caller gave for it is kept as its class's name, refused in its turn.
    struct Args {
        std::optional<std::string> taskName_;
        std::optional<long long> taskID_;
        _HostThreadID threadUID_;
        std::optional<_ETaskType> taskType_;
        std::optional<_ETaskRightFlag> trMask_ = _ETaskRightFlag::eTobsug;
        _HostThreadID threadNID_;
        std::optional<_EFwsID> fwsID_;
        std::optional<std::string> fwsIDRefused_;
        bool bEnclHThrd_ = false, bEnclSThrd_ = false, bAEnclHThrd_ = false;
        bool bXQ_ = false, bIQ_ = false, bRcTask_ = false;
    };

    // A badge that its caller's conversion of the arguments refused (reported there), with the
    // code of the refusal's auto-generated line where it has one.
    struct Refused {
        std::optional<_EFwErrorCode> code;
    };

    // The source of the copy form (nullptr: a value that is no badge; its holder keeps it alive
    // for the construction).
    struct CloneOf {
        const _Nisipi* src;
    };

    // A new badge: the arguments checked, then the fields and the misc-info bits set; refused
    // arguments leave an invalid badge.
    explicit _Nisipi(const Args& args_);
    explicit _Nisipi(Refused refused_);
    // The copy form: a copy of `cloneBy_` (VFE_00250 for no badge, VFE_00251 for an invalid one;
    // the badge then stays invalid).
    explicit _Nisipi(CloneOf cloneBy_);
    ~_Nisipi() override;

    // The badge of a Python object, or nullptr when it is no constructed badge.
    static _Nisipi* FromPython(nb::handle obj_);

    // ---- queries ------------------------------------------------------------------------------
    // Stand-ins of tests answer the virtual queries from their own values; the rights that decide
    // the impact of errors are also the log manager's view of the badge (_ITaskBadge).
    virtual bool isValid() { return t_.has_value(); }
    bool isCBedone() const { return t_ && tarvikrte::isCBedone(*t_); }
    bool isBedone() const { return t_ && tarvikrte::isBedone(*t_); }
    virtual bool isKozofu() { return t_ && tarvikrte::isKozofu(*t_); }
    bool isBeprak() const { return t_ && tarvikrte::isBeprak(*t_); }
    bool isBeprakThread() const { return t_ && tarvikrte::isBeprakThread(*t_); }
    bool isBeprakTask() const { return t_ && tarvikrte::isBeprakTask(*t_); }
    bool isXTaskThread() const { return t_ && tarvikrte::isXTaskThread(*t_); }
    bool isMainXTaskThread() const { return t_ && tarvikrte::isMainXTaskThread(*t_); }
    bool isXTaskTask() const { return t_ && tarvikrte::isXTaskTask(*t_); }
    bool isMainXTaskTask() const { return t_ && tarvikrte::isMainXTaskTask(*t_); }
    bool isDrivingXTask() const { return isXTaskTask() || isXTaskThread(); }

    bool isRcTask() const { return bm_ && _MiscInfo::IsRcTask(*bm_); }
    bool isEnclosingPyThread() const { return bm_ && _MiscInfo::IsEnclosingPyThread(*bm_); }
    bool isEnclosingStartupThread() const { return bm_ && _MiscInfo::IsEnclosingStartupThread(*bm_); }
    virtual bool isAutoEnclosed() { return bm_ && _MiscInfo::IsAutoEnclosed(*bm_); }
    virtual bool isSupportingExternalQueue() { return bm_ && _MiscInfo::IsSupportingExtQueue(*bm_); }
    virtual bool isSupportingInternalQueue() { return bm_ && _MiscInfo::IsSupportingIntQueue(*bm_); }

    virtual bool hasKozofuRight() { return rm_ && _TaskRights::hasKozofuRight(*rm_); }
    bool hasTobsugRight() const { return rm_ && _TaskRights::hasTobsugRight(*rm_); }
    bool hasXTaskTaskRight() const { return rm_ && _TaskRights::hasXTaskTaskRight(*rm_); }
    virtual bool hasErrorObserverTaskRight() { return rm_ && _TaskRights::hasErrorObserverTaskRight(*rm_); }
    virtual bool hasDieXcpTargetTaskRight() { return rm_ && _TaskRights::hasDieXcpTargetTaskRight(*rm_); }
    virtual bool hasDieExceptionDelegateTargetTaskRight() {
        return rm_ && _TaskRights::hasDieExceptionDelegateTargetTaskRight(*rm_);
    }
    bool hasForeignErrorListnerTaskRight() const { return rm_ && _TaskRights::hasForeignErrorListnerTaskRight(*rm_); }

    // The values as stored (None while invalid, and for a field not set).
    std::optional<_EFwsID> fwSID() const { return c_; }
    // The task identifier (nothing while invalid); a stand-in may answer its own.
    virtual std::optional<long long> dtaskUID() { return tid_; }
    // The task identifier as this badge stores it, whatever a stand-in answers.
    std::optional<long long> _taskID() const { return tid_; }
    // The task name (nothing while invalid).
    std::optional<std::string> dtaskName() const { return n_; }
    const _HostThreadID& threadUID() const { return uid_; }
    const _HostThreadID& threadNID() const { return nid_; }
    std::optional<_ETaskType> _taskType() const { return t_; }
    std::optional<_EMiscInfo> _miscInfoMask() const { return bm_; }
    std::optional<_ETaskRightFlag> _rightsMask() const { return rm_; }

    // ---- operations ---------------------------------------------------------------------------
    // Sets the host thread's identifiers (none leaves a field). A value that is no integer is
    // reported and not stored.
    void _UpdateRuntimeIDs(const _HostThreadID& threadUID_ = {}, const _HostThreadID& threadNID_ = {});
    // A new badge that is a copy of this one, or nullptr; made in `arena_` when one is given (the
    // copy that a holder makes together with other objects of its own).
    _NisipiPtr _Clone(native::SharedArena* arena_ = nullptr) const;
    // The text form, or None while invalid.
    std::optional<std::string> _ToStringText(bool bCompact_ = true, bool bExcludeUID_ = true) const;

    void _CleanUp() override;
    // Positional or named `bCompact_`, `bExcludeUID_` (both true when not given).
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;

    // For the host's cycle collector: the values handed in may be any objects.
    int _GcTraverse(visitproc visit_, void* arg_) const;
    void _GcClear();

protected:
    _Nisipi();  // an empty (invalid) badge, for stand-ins of tests

private:
    void CopyFrom(const _Nisipi& src_);
    bool Refuse();                                   // clean-up; answers false
    bool RefuseWith(_EFwErrorCode code_);            // the code's auto-generated line, clean-up
    bool Check(const Args& args_);                   // the arguments of a new badge
    void ClearFields();

    std::optional<_EFwsID> c_;              // `__c`: framework service identifier
    std::optional<std::string> n_;          // `__n`: task name
    std::optional<_ETaskType> t_;           // `__t`: task type (none: invalid)
    std::optional<_EMiscInfo> bm_;          // `__bm`: misc-info bits
    std::optional<_ETaskRightFlag> rm_;     // `__rm`: rights
    _HostThreadID nid_;                     // `__nid`: native identifier of the host thread
    std::optional<long long> tid_;          // `__tid`: task identifier
    _HostThreadID uid_;                     // `__uid`: unique identifier of the host thread
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_EMiscInfo)
