#pragma once
// Log entries: the record of one log request (_Zitom), its class-wide header format tags and the
// rendering of its header and text.
//
// Construction is two steps, like the profiles of the object foundation: the C++ constructor
// only empties the fields; _InitZitom then runs the set-up (or the cloning) once the object is
// reachable from Python, i.e. after the module face has placed it in its Python instance (the C++
// factories _Create build that instance too). The entry's record holds the entry's Python object
// as its item, which only exists then and which owns the entry; and the set-up asks the entry's
// own queries (virtual), which must already dispatch to a derived class.
//
// Deriving (the error log and the fatal log):
//
//     class _Zarlez : public _Zitom {
//     public:
//         _Zarlez();                              // its own fields, all empty
//         void _InitZarlez(...);                  // its checks, then _InitZitom(..., doSkipSetup_, cloneby_)
//         bool _isClone() const override;         // and the other hooks below
//         void _CleanUp() override;               // extends: calls _Zitom::_CleanUp() first
//     };
//
// The Python properties and operations bound on _Zitom call the C++ virtuals, so a derived
// class overrides the C++ virtual and inherits the binding. The protocol hooks _CleanUp and
// _ToString are bound qualified (fiblif convention); a derived class that extends _CleanUp binds
// its own qualified _CleanUp.
//
// Threads and the GIL: every operation reads or writes Python objects and requires the GIL; the
// GIL is what serialises a late rendering in a sink's thread with the entry's other users (the
// task-name fill-in of the header writes the entry). The class-wide tags are atomics: they are
// read without a lock.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <array>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe_enums.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/fanibil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* ZITOM_MODULE = "tarvikrte._rfw.fwssys.fwcore.logging.zitom";

// The twelve header format tags, in the order of their declaration. Every tag exists twice:
// once for framework entries (__fmttagInclX) and once for user entries (__ufmttagInclX).
enum class _EZitomFmtTag : int {
    UniqueID = 0,
    Timestamp,
    TaskName,
    TaskID,
    FuncName,
    FileName,
    LineNo,
    Callstack,
    RaisedByInfo,
    EuNum,
    ErrorImpact,
    TExecPhase,
};
inline constexpr int _ZITOM_FMT_TAG_COUNT = 12;

// The second base of the Python class, the record provider interface _IRDLogRP, is an abstract
// Python class; the module face registers _Zitom with it (isinstance holds for every entry), and
// _Zitom implements its three members itself.
class TARVIK_API _Zitom : public _AOHooks<_AbsSlotsObject>, public _IRDLogRP {
public:
    // An invalid entry, every field none (not cleaned up); _InitZitom completes the construction.
    _Zitom();
    ~_Zitom() override;

    // The rest of the construction: nothing with `doSkipSetup_`, else a copy of `cloneby_` or,
    // without one, the set-up of a new entry from the arguments. Call once,
    // right after the constructor, when the object is reachable from Python (see the file
    // comment). Never raises for bad arguments: it reports through the early console logger and
    // leaves an invalid entry. Handles may be invalid (= None). Needs the GIL.
    void _InitZitom(nb::handle logType_, nb::handle taskName_ = nb::handle(), nb::handle taskID_ = nb::handle(),
                    nb::handle shortMsg_ = nb::handle(), nb::handle longMsg_ = nb::handle(),
                    nb::handle cloneby_ = nb::handle(), bool doSkipSetup_ = false, nb::handle xrn_ = nb::handle(),
                    nb::handle bXTaskTask_ = nb::handle());

    // C++ factory: a new entry as its Python instance (which owns it), constructed as the class's
    // constructor does it. Needs the GIL.
    static nb::object _New(nb::handle logType_, nb::handle taskName_ = nb::handle(), nb::handle taskID_ = nb::handle(),
                           nb::handle shortMsg_ = nb::handle(), nb::handle longMsg_ = nb::handle(),
                           nb::handle cloneby_ = nb::handle(), bool doSkipSetup_ = false, nb::handle xrn_ = nb::handle(),
                           nb::handle bXTaskTask_ = nb::handle());
    // The same, shared.
    static std::shared_ptr<_Zitom> _Create(nb::handle logType_, nb::handle taskName_ = nb::handle(),
                                           nb::handle taskID_ = nb::handle(), nb::handle shortMsg_ = nb::handle(),
                                           nb::handle longMsg_ = nb::handle(), nb::handle cloneby_ = nb::handle(),
                                           bool doSkipSetup_ = false, nb::handle xrn_ = nb::handle(),
                                           nb::handle bXTaskTask_ = nb::handle());

    // ---- read-only accessors (all overridable) ----------------------------------------------
    virtual bool isValid() const { return __t.has_value(); }
    virtual bool isInvalid() const { return !__t.has_value(); }
    virtual bool isFwApiLog() const;
    virtual bool isError() const;
    virtual bool isUserError() const;
    virtual bool isFatalError() const;
    virtual bool isKPI() const;
    virtual bool isWarning() const;
    virtual bool isFreeLog() const;
    virtual bool isClone() const { return _isClone(); }
    virtual bool isPendingResolution() const { return _isPendingResolution(); }
    virtual bool hasErrorImpact() const { return false; }           // error log: overrides
    virtual bool hasNoErrorImpact() const { return true; }          // error log: overrides
    virtual bool hasNoImpactByFrcLinkage() const { return false; }  // error log: overrides
    virtual nb::object uniqueID() const { return __uid; }           // int, or None after clean-up
    virtual std::optional<_ELogType> logType() const { return __t; }
    virtual std::optional<_EErrorImpact> errorImpact() const { return std::nullopt; }  // error log: overrides
    virtual nb::object header();  // the header with highlighting off (may write __tn)
    virtual nb::object message() const;
    virtual nb::object shortMessage() const { return __ms; }
    virtual nb::object longMessage() const { return __ml; }
    virtual nb::object dtaskName() const { return __tn; }
    virtual nb::object dtaskUID() const { return __tid; }
    virtual nb::object lineNo() const { return __no; }
    virtual nb::object fileName() const;
    virtual nb::object filePath() const { return __fp; }
    virtual nb::object functionName() const { return __fn; }
    virtual nb::object timestampMS() const;
    virtual nb::object errorCode() const { return nb::none(); }  // error log: overrides
    virtual nb::object xrNumber() const { return _xrNumber(); }
    virtual _ETaskXPhaseID taskXPhase() const { return __xph.value_or(_ETaskXPhaseID::eNA); }
    virtual nb::object callstack() const { return nb::none(); }  // fatal log: overrides

    // ---- operations --------------------------------------------------------------------------
    virtual bool IsMyTaskError(nb::handle myTID_) const;
    virtual bool IsForeignTaskError(nb::handle myTID_) const { return !IsMyTaskError(myTID_); }
    std::shared_ptr<_Zitom> Clone() { return _Clone(); }

    // ---- log record provider -----------------------------------------------------------------
    nb::object _recStr() override;  // ToString() of the protocol, rendered at each call
    nb::object _bopafe() override;  // __lr, or None
    void _CleanUpLE() override;     // CleanUp() of the protocol
    _BopafePtr _record() const;  // __lr for C++ users (holding it holds its Python object), or nullptr

    // ---- internal hooks (overridable), in the order the class defines them -----------------
    virtual bool _isClone() const { return false; }
    virtual bool _isPendingResolution() const { return false; }
    virtual std::optional<_ELogType> _logTypeGrpID() const;
    virtual nb::object _xrNumber() const { return __xrn; }
    virtual nb::object _errorCode2String() const { return nb::none(); }
    virtual nb::object _causedBySystemException() const { return nb::none(); }
    virtual nb::object _nestedLogXcp() const { return nb::none(); }
    virtual nb::object _taskInstance() const { return nb::none(); }
    // A plain entry cannot be cloned: reports VUE_00038 (user error) and answers nullptr (None).
    virtual std::shared_ptr<_Zitom> _Clone();
    virtual void _SetCleanUpPermission(bool bCleanupPermitted_) { (void)bCleanupPermitted_; }
    virtual void _ForceCleanUp() { CleanUp(); }
    // Applies each argument that is not None (invalid handle = None), unvalidated. `logType_`
    // must be None or an _ELogType member, `eTaskExecPhaseID_` None or an _ETaskXPhaseID member
    // (anything else raises TypeError before anything is applied). `bCleanupPermitted_` reaches
    // _SetCleanUpPermission only when it is a boolean (the fatal log ignores any other value).
    virtual void _Adapt(nb::handle logType_ = nb::handle(), nb::handle shortMsg_ = nb::handle(),
                        nb::handle uniqueID_ = nb::handle(), nb::handle bCleanupPermitted_ = nb::handle(),
                        nb::handle eTaskExecPhaseID_ = nb::handle(), nb::handle taskName_ = nb::handle(),
                        nb::handle taskID_ = nb::handle());

    // Protocol hooks: _ToString renders the entry's text (never None); _CleanUp empties all
    // thirteen fields (the record is dropped, not cleaned up). Derived classes extend _CleanUp
    // and call this one first.
    void _CleanUp() override;
    nb::object _ToString(nb::args args_, nb::kwargs kwargs_) override;
    // The same text for C++ callers.
    nb::object _RenderText();

    // The header (class-private __GetHeader): None when the entry has no type label. The result
    // does not depend on `bHighlight_`.
    nb::object __GetHeader(bool bHighlight_ = false);

    // ---- class-wide format tags and switches -----------------------------------------------
    static bool _IsCompactOutputFormatEnabled() { return s_bCOFE.load(); }
    static bool _IsLogHighlightingEnabled() { return s_bLHE.load(); }  // __bLHE
    static bool _GetFmtTag(bool bUserFmt_, _EZitomFmtTag tag_);       // __fmttagInclX / __ufmttagInclX
    // `bHLMode_` set: only __bLHE changes. Otherwise the nine always-written tags of the selected
    // set, and the last three where given. The command is accepted and not inspected.
    static void _ClsDepInjection(_EDepInjCmd dinjCmd_, std::optional<bool> bHLMode_ = std::nullopt,
                                 bool bUserFmt_ = false, bool includeUniqueID_ = true, bool includeTimestamp_ = true,
                                 bool includeTaskName_ = false, bool includeTaskID_ = false,
                                 bool includeFuncName_ = true, bool includeFileName_ = true,
                                 bool includeLineNo_ = true, bool includeCallstack_ = true,
                                 bool includeRaisedByInfo_ = true, std::optional<bool> includeEuNum_ = std::nullopt,
                                 std::optional<bool> includeErrImp_ = std::nullopt,
                                 std::optional<bool> includeExecPhase_ = std::nullopt);

    // Garbage collection of entries that are never cleaned up (entry and record refer to each
    // other; a fatal log and its log exception too). Called only for an entry whose Python object
    // owns it (every entry is built as a Python instance): the entry then reports every Python
    // object it holds. C++ holders of the entry (std::shared_ptr made from the Python object) hold
    // a reference to that Python object, so the collector sees them as outside owners and never
    // frees an entry they still use. The entry holds its record as a Python object (shared with
    // its clones), which reports its own fields (its item is the source entry's Python object).
    // _GcClear drops the record and the other references. Derived classes extend both and call
    // these first.
    virtual int _GcTraverse(visitproc visit, void* arg);
    virtual void _GcClear();

protected:
    // Raw slots for derived classes.
    const std::optional<_ELogType>& _slotT() const { return __t; }
    const nb::object& _slotTN() const { return __tn; }
    const nb::object& _slotTST() const { return __tst; }

private:
    void __Reset();  // all thirteen fields none, in the order of the declaration
    void __Setup(nb::handle logType_, nb::handle taskName_, nb::handle taskID_, nb::handle shortMsg_,
                 nb::handle longMsg_, nb::handle xrn_, nb::handle bXTaskTask_);
    void __CopyFrom(const _Zitom& src_);
    nb::object __TypeLabel();
    nb::object __FullHeader(const nb::object& label_);
    nb::object __CompactHeader(const nb::object& label_);
    void __FillTaskName();  // __tn := the calling thread's name when it is None

    // The thirteen fields, in the order of the declaration.
    std::optional<_ELogType> __t;          // log type; none marks an invalid entry
    nb::object __fp;                       // file path (never filled)
    nb::object __fn;                       // function name (never filled)
    nb::object __no;                       // line number (never filled)
    nb::object __uid;                      // -1 until numbered; None after clean-up
    nb::object __ml;                       // long message, as passed
    nb::object __ms;                       // short message
    nb::object __tst;                      // host date-time of the construction, or None
    nb::object __tn;                       // task (thread) name
    nb::object __tid;                      // task identifier
    nb::object __xrn;                      // run number of the logging task's execution unit
    std::optional<_ETaskXPhaseID> __xph;   // execution phase
    nb::object __lr;                       // the entry's record: a _Bopafe its Python object owns, or None

    static std::atomic<bool> s_bCOFE;
    static std::atomic<bool> s_bLHE;
    static std::array<std::atomic<bool>, _ZITOM_FMT_TAG_COUNT> s_fmtTags;
    static std::array<std::atomic<bool>, _ZITOM_FMT_TAG_COUNT> s_ufmtTags;
};

// Trampoline of the entries for Python subclasses: the protocol's hooks, plus the hooks the
// rendering asks for (read like fields), so that a Python subclass of _Zitom supplies them as
// properties. The error log and the fatal log answer these hooks in C++ and bind their classes
// with the object foundation's trampoline only.
template <class B>
class TARVIK_LOCAL _ZitomTrampoline : public _AOTrampoline<B> {
public:
    using _AOTrampoline<B>::_AOTrampoline;

    std::optional<_EErrorImpact> errorImpact() const override {
        if (nb::object v = this->Override("errorImpact"); v.is_valid()) {
            if (v.is_none()) return std::nullopt;
            return nb::cast<_EErrorImpact>(v);
        }
        return B::errorImpact();
    }
    nb::object errorCode() const override { return Value("errorCode", [this] { return B::errorCode(); }); }
    nb::object callstack() const override { return Value("callstack", [this] { return B::callstack(); }); }
    nb::object _errorCode2String() const override {
        return Value("_errorCode2String", [this] { return B::_errorCode2String(); });
    }
    nb::object _causedBySystemException() const override {
        return Value("_causedBySystemException", [this] { return B::_causedBySystemException(); });
    }
    nb::object _nestedLogXcp() const override {
        return Value("_nestedLogXcp", [this] { return B::_nestedLogXcp(); });
    }
    nb::object _taskInstance() const override {
        return Value("_taskInstance", [this] { return B::_taskInstance(); });
    }

private:
    template <typename F>
    nb::object Value(const char* name_, F cpp_) const {
        if (nb::object v = this->Override(name_); v.is_valid()) return v;
        return cpp_();
    }
};

}  // namespace tarvikrte
