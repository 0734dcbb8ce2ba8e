#pragma once
// The base of the two profiles a task is made from (_AbsTaskProfile): the task profile
// (_KozofuProfile, gemora.hpp) and the thread profile (_BedoneProfile, kabonek.hpp). It holds what
// both do alike: the queries of the attributes they share, the registration of a handler list,
// the merge of the constructor's attribute dictionary, the status gate of a driving setter, the
// name and rights rules, the setters of the start arguments and the last steps of freezing. Only
// C++ sees it; Python sees each profile directly on the profile base.
//
// Each step reports with the codes its caller hands over, so that the two profiles keep their own
// reports. Threads and the GIL: as the profiles (every operation needs the GIL, no lock).
#include <nanobind/nanobind.h>
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte {

enum class _EFwErrorCode : int;      // satobi.hpp
enum class _ETaskRightFlag : long long;  // marufe.hpp

// A rights mask as a caller hands it to a profile's setter: none, a value of the rights flag type
// (the mask, or nothing for a combination no task may carry), or a value of another kind, kept as
// its class's name: the rights rule reports it where it reaches it, as the type check would.
struct TARVIK_API _TaskRightsArg {
    enum class Kind : unsigned char { eNone, eMask, eOther };

    Kind kind = Kind::eNone;
    std::optional<_ETaskRightFlag> mask;  // eMask: the valid mask, nothing for an invalid one
    std::string typeName;                 // eOther: the class's name

    // The value a caller passed (an invalid handle or None: none).
    static _TaskRightsArg FromPython(nb::handle v_);
    bool isNone() const { return kind == Kind::eNone; }
    // The mask as the rights check takes it: nothing for an invalid combination, and (after the
    // type check's report) for a value of another kind.
    std::optional<_ETaskRightFlag> Checked() const;
};

// A flag as a caller hands it to a profile's setter: none, True or False, or a value of another
// kind, kept as its class's name: the setter reports it where it reaches it, as the type check
// would.
struct TARVIK_API _FlagArg {
    std::optional<bool> value;
    std::string typeName;  // another kind: the class's name

    // The value a caller passed (an invalid handle counts as None).
    static _FlagArg FromPython(nb::handle v_);
    bool isNone() const { return !value && typeName.empty(); }
    // The flag; nothing (after the type check's report) for a value of another kind.
    std::optional<bool> Checked() const;
};

class TARVIK_API _AbsTaskProfile : public _AbsFwProfile {
public:
    // ---- queries of the shared attributes (None while neither valid nor frozen) -----------------
    bool isEnclosingPyThread();
    bool isEnclosingStartupThread();
    nb::object isAutoStartEnclHThrdEnabled() { return Attr(_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD()); }
    nb::object dtaskUID() { return Attr(_ATTR_KEY_TASK_ID()); }
    nb::object dtaskName() { return Attr(_ATTR_KEY_TASK_NAME()); }
    nb::object taskRightsMask() { return Attr(_ATTR_KEY_TASK_RIGHTS()); }
    HostThread enclosedPyThread() { return HostThread(Attr(_ATTR_KEY_ENCLOSED_PYTHREAD())); }
    nb::object args() { return Attr(_ATTR_KEY_ARGS()); }
    nb::object kwargs() { return Attr(_ATTR_KEY_KWARGS()); }

    // Fixes the task identifier (nothing: none) and name (each profile has its own rules).
    virtual bool Freeze(std::optional<long long> tskID_, const std::optional<std::string>& tskName_) = 0;

    bool SetArgs(nb::handle args_) { return ArgsSetter(args_, true); }
    bool SetKwargs(nb::handle kwargs_) { return ArgsSetter(kwargs_, false); }

protected:
    // The reports of one argument setter: frozen profile, invalid profile, arguments given already.
    struct ArgsCodes {
        _EFwErrorCode frozen, invalid, given;
    };
    // The reports of the two argument setters of a profile class.
    virtual const ArgsCodes& _ArgsCodes(bool bList_) const = 0;

    nb::object Attr(nb::handle key_) { return _GetProfileAttr(key_); }
    // A profile of class P for C++ callers: its Python object is made first, then constructed
    // from `args_`.
    template <class P>
    static std::shared_ptr<P> NewProfile(const typename P::Args& args_) {
        nb::object obj = _NewInstance<P>();
        std::shared_ptr<P> p = _InterfaceOf<P>(obj);
        p->_Construct(args_);
        return p;
    }
    // A refusal, reported through the task API's logging interface.
    static void Report(_EFwErrorCode code_);

    // One row of a profile class's handler table: the attribute it handles, the name of its
    // operation (under which a Python subclass may override it), the attributes whose values it
    // takes along (none: the value alone), and the C++ operation, called with the value and the
    // companions' values (an invalid handle for one not handed over). Each profile class keeps
    // its table in C++ and makes the handler list of a class from it when the class registers.
    static constexpr std::size_t kMaxCompanions = 4;
    using Companions = std::array<nb::handle, kMaxCompanions>;
    struct HandlerRow {
        using KeyFn = nb::object (*)();
        KeyFn key;
        const char* op;
        std::vector<KeyFn> companions;
        bool (*apply)(_AbsTaskProfile& p_, nb::handle value_, const Companions& companions_);
    };

    // The handler list registered under this profile's class (a list registered for the class
    // before, e.g. by a Python subclass with handlers of its own, is kept); else the one made
    // from `rows_` and registered now. None when registration failed.
    template <class P>
    nb::object RegisteredHandlers(const std::vector<HandlerRow>& rows_) {
        nb::str name = native::Str(_ClassName());
        nb::object lst = _GetProfileHandlersListOf(name);
        if (!native::IsNone(lst)) return lst;
        nb::handle rec = nb::type<_ProfileAttributeHandler>();
        if (!rec.is_valid()) throw std::runtime_error("the profile handler records are not bound yet");
        nb::list l;
        for (const HandlerRow& row : rows_)
            l.append(rec(row.key(), HandlerFunction(row, nb::type<P>(), &OfProfile<P>), CompanionKeys(row)));
        // Nothing above released the GIL: no other profile registered meanwhile.
        if (!_SetProfileHandlersList(name, l)) return nb::none();
        return l;
    }
    // Adds the constructor's attribute dictionary `tpAttrs_` (None: nothing) to `local_`; false
    // when it is no dictionary or names a key given already (reported with `dupCode_`).
    static bool MergeAttrs(nb::dict& local_, nb::handle tpAttrs_, _EFwErrorCode dupCode_);
    // The first step of a driving setter: false (after its report) unless the status is eNone.
    bool DrivingGate(_EFwErrorCode frozen_, _EFwErrorCode valid_, _EFwErrorCode invalid_);
    // The name rule: the stripped name in `name_`, false when refused.
    static bool NameRule(nb::handle taskName_, nb::object& name_);
    // The rights rule: the mask given (none: the default mask), nothing when refused; `bDriving_`:
    // the mask must carry the user-task right (reported with `code_`); `bTobsugOnly_`: it must be a
    // user-task mask.
    static std::optional<_ETaskRightFlag> RightsRule(const _TaskRightsArg& trMask_, bool bDriving_, bool bTobsugOnly_,
                                                     _EFwErrorCode code_);
    // The first step of freezing: false (after its report) when frozen already or invalid.
    bool FreezeGate(_EFwErrorCode frozen_, _EFwErrorCode invalid_);
    // The last steps of freezing: identifier (none when not given), name (when given), empty
    // start arguments where none were set, and the freeze itself (reported with `failCode_`).
    bool FreezeWith(std::optional<long long> tskID_, const std::optional<std::string>& tskName_, _EFwErrorCode failCode_);
    // Empties the start arguments (the first step of a clean-up).
    void ClearStartArgs();

private:
    bool ArgsSetter(nb::handle value_, bool bList_);
    using OfFn = _AbsTaskProfile* (*)(nb::handle);
    template <class P>
    static _AbsTaskProfile* OfProfile(nb::handle obj_) { return native::NativeOf<P>(obj_); }
    // The handler of a row as the handler list holds it: called with the profile, the value and
    // the companions' values, it runs the operation of a Python subclass that overrides the row's
    // operation of the bound class `cppType_`, else the row's C++ operation on the profile that
    // `of_` finds.
    static nb::object HandlerFunction(const HandlerRow& row_, nb::handle cppType_, OfFn of_);
    static nb::object CompanionKeys(const HandlerRow& row_);
};

}  // namespace tarvikrte
