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
    // A mask a C++ caller computed, as FromPython takes its member of the flag type.
    static _TaskRightsArg Of(_ETaskRightFlag mask_);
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

// A task name as a caller hands it to a profile's setter: none, a text (kept stripped, as the
// profile stores it, in the bytes of TextBytesOf), or a value of another kind, kept as its class's
// name: the name rule reports it where it reaches it, as the text check would.
struct TARVIK_API _TaskNameArg {
    std::optional<std::string> text;  // a text: its stripped form
    std::string typeName;             // another kind: the class's name

    // The value a caller passed (an invalid handle counts as None).
    static _TaskNameArg FromPython(nb::handle v_);
    bool isNone() const { return !text && typeName.empty(); }
};

// Start arguments as a caller hands them to a profile's setter: a list (the positional ones), a
// dictionary (the keyword ones), or a value of another kind (None included), kept as its class's
// name: the setter reports it where it reaches it, as the type check would. The containers are
// the caller's (the setter stores copies): an argument is made, copied and dropped with the GIL.
struct TARVIK_API _StartArgsArg {
    std::optional<nb::list> list;
    std::optional<nb::dict> dict;
    std::string typeName;  // the class's name (for the report of a value of the other kind)

    // The value a caller passed (an invalid handle counts as None).
    static _StartArgsArg FromPython(nb::handle v_);
};

// An integer as a caller hands it to a profile's setter (a start delay, a queue size): none, an
// integer (a host bool included, as the type test takes it), or a value of another kind, kept as
// its class's name: the setter reports it where it reaches it, as the type and range tests would.
struct TARVIK_API _IntArg {
    bool bNone = true;
    std::optional<long long> value;  // an integer that 64 bits hold
    bool bBool = false;              // given as True or False
    std::string digits;              // an integer beyond 64 bits: its decimal digits
    std::string typeName;            // the class's name

    // The value a caller passed (an invalid handle counts as None).
    static _IntArg FromPython(nb::handle v_);
    bool isNone() const { return bNone; }
    // The type test: false (after its report) for a value that is no integer.
    bool CheckInt() const;
    // The type test, then `value >= min_` (false after the report of either).
    bool CheckMin(long long min_) const;
    // The integer as the host has it (True and False stay the host's bools); None for none.
    nb::object Face() const;
};

class TARVIK_API _AbsTaskProfile : public _AbsFwProfile {
public:
    // ---- queries of the shared attributes (None while neither valid nor frozen) -----------------
    bool isEnclosingPyThread();
    bool isEnclosingStartupThread();
    std::optional<bool> isAutoStartEnclHThrdEnabled();
    std::optional<long long> dtaskUID();
    std::optional<std::string> dtaskName();  // in the bytes of TextBytesOf
    std::optional<_ETaskRightFlag> taskRightsMask();
    HostThread enclosedPyThread() { return HostThread(_GetProfileAttr(KeyHandleOf(_ECommonKey::eEnclosedPyThread))); }
    nb::object args() { return _GetProfileAttr(KeyHandleOf(_ECommonKey::eArgs)); }
    nb::object kwargs() { return _GetProfileAttr(KeyHandleOf(_ECommonKey::eKwargs)); }

    // Fixes the task identifier (nothing: none) and name (each profile has its own rules).
    virtual bool Freeze(std::optional<long long> tskID_, const std::optional<std::string>& tskName_) = 0;

    bool SetArgs(const _StartArgsArg& args_) { return ArgsSetter(args_, true); }
    bool SetKwargs(const _StartArgsArg& kwargs_) { return ArgsSetter(kwargs_, false); }

protected:
    // The reports of one argument setter: frozen profile, invalid profile, arguments given already.
    struct ArgsCodes {
        _EFwErrorCode frozen, invalid, given;
    };
    // The reports of the two argument setters of a profile class.
    virtual const ArgsCodes& _ArgsCodes(bool bList_) const = 0;

    // The attribute under the key `key_`, a key table's text (None while neither valid nor frozen).
    nb::object Attr(const std::string& key_) { return _GetProfileAttr(_KeyObj(key_)); }
    // The object of the shared key `k_` (the one _KeyObj keeps for its text), found at the first
    // ask of each key and kept for the life of the process (borrowed): every task's profile asks
    // its shared attributes by these keys in its creation, freeze and clean-up. GIL.
    static nb::handle KeyHandleOf(_ECommonKey k_);
    // The attribute dictionary, for the setters to store into.
    nb::dict Attrs() { return nb::borrow<nb::dict>(profileAttributes()); }
    // The texts of the shared keys, as the handler tables name them.
    static const std::string& KeyArgs() { return _KeyText(_ECommonKey::eArgs); }
    static const std::string& KeyKwargs() { return _KeyText(_ECommonKey::eKwargs); }
    static const std::string& KeyTaskName() { return _KeyText(_ECommonKey::eTaskName); }
    static const std::string& KeyTaskRights() { return _KeyText(_ECommonKey::eTaskRights); }
    static const std::string& KeyEnclosedPyThread() { return _KeyText(_ECommonKey::eEnclosedPyThread); }
    static const std::string& KeyAutoStart() { return _KeyText(_ECommonKey::eAutoStartEnclosedPyThread); }
    static const std::string& KeyTaskID() { return _KeyText(_ECommonKey::eTaskID); }
    // A profile of class P for C++ callers: its Python object is made first, then constructed
    // from `args_`.
    template <class P>
    static std::shared_ptr<P> NewProfile(const typename P::Args& args_) {
        std::shared_ptr<P> p = _InterfaceOf<P>(_NewInstance<P>());
        p->_Construct(args_);
        return p;
    }
    // A refusal, reported through the task API's logging interface.
    static void Report(_EFwErrorCode code_);

    // The values a handler of the list is called with (the attribute's value first, then the
    // values of its companions, absent ones as None), each read as the argument its setter takes.
    // The call's arguments hold them for as long as the handler runs.
    static constexpr std::size_t kMaxCompanions = 4;
    class HandlerCall {
    public:
        // `companions_`: `n_` values, held by the caller for as long as the call lasts.
        HandlerCall(nb::handle value_, PyObject* const* companions_, std::size_t n_)
            : value_(value_), companions_(companions_), n_(n_) {}
        // The value (0) or companion (1 and on) as the argument type A takes it from Python.
        template <class A>
        A Get(std::size_t i_) const { return A::FromPython(At(i_)); }
        HostThread Thread(std::size_t i_) const { return HostThread(At(i_)); }

    private:
        nb::handle At(std::size_t i_) const;
        nb::handle value_;
        PyObject* const* companions_;
        std::size_t n_;
    };
    // One row of a profile class's handler table: the attribute it handles, the name of its
    // operation (under which a Python subclass may override it), the attributes whose values it
    // takes along (none: the value alone), and the C++ operation, called with the values. Each
    // profile class keeps its table in C++ and makes the handler list of a class from it when the
    // class registers.
    struct HandlerRow {
        using KeyFn = const std::string& (*)();
        KeyFn key;
        const char* op;
        std::vector<KeyFn> companions;
        bool (*apply)(_AbsTaskProfile& p_, const HandlerCall& call_);
    };

    // Whether a handler list is registered under this profile's class: a list registered for the
    // class before (e.g. by a Python subclass with handlers of its own) is kept; else the one made
    // from `rows_` is registered now. False when registration failed.
    template <class P>
    bool RegisteredHandlers(const std::vector<HandlerRow>& rows_) {
        // The class's own name object: a type's name is always a text.
        nb::object name = _ClassNameObj();
        if (!PyUnicode_Check(name.ptr())) throw nb::type_error("a profile class's name is no text");
        if (!native::IsNone(_GetProfileHandlersListOf(name))) return true;
        nb::type_object rec = nb::borrow<nb::type_object>(nb::type<_ProfileAttributeHandler>());
        if (!rec.is_valid()) throw std::runtime_error("the profile handler records are not bound yet");
        nb::list l;
        for (const HandlerRow& row : rows_) {
            nb::object r = rec(_KeyObj(row.key()), HandlerFunction(row, nb::borrow<nb::type_object>(nb::type<P>()), &OfProfile<P>),
                               CompanionKeys(row));
            // The list's record says which operation its handler runs, so that the profile's
            // validation runs it without the host's call (the class's bound type and reader:
            // those the handler was made with).
            nb::inst_ptr<_ProfileAttributeHandler>(r)->_SetNative(&RunNative<P>, &row);
            l.append(r);
        }
        // Nothing above released the GIL: no other profile registered meanwhile.
        return _SetProfileHandlersList(name, l);
    }
    // Whether the handler list registered under this profile's class is the one RegisteredHandlers
    // made for class P from `rows_`: the same records in the same order, each still running its
    // row's C++ operation. Applying attributes through such a list runs the rows' operations and
    // nothing else, so a C++ caller that knows which rows its attributes reach may run those rows'
    // setters itself on a profile of class P that overrides none (within RethrowAsHandlerError's
    // conversion). Any other list (none yet, one of the application's, a list changed from
    // Python) answers false.
    template <class P>
    bool HasOwnHandlers(const std::vector<HandlerRow>& rows_) {
        return IsHandlerListOf(_GetProfileHandlersList(), rows_, &RunNative<P>);
    }
    // Called in a catch block: rethrows the exception being handled as the call of a row's
    // handler raises it (a Python error as it is, a C++ one as the Python error of its class).
    [[noreturn]] static void RethrowAsHandlerError();
    // Adds the constructor's attribute dictionary `tpAttrs_` (None: nothing) to `local_`; false
    // when it is no dictionary or names a key given already (reported with `dupCode_`).
    static bool MergeAttrs(nb::dict& local_, nb::handle tpAttrs_, _EFwErrorCode dupCode_);
    // The first step of a driving setter: false (after its report) unless the status is eNone.
    bool DrivingGate(_EFwErrorCode frozen_, _EFwErrorCode valid_, _EFwErrorCode invalid_);
    // The name rule: the stripped name in `name_`, false when refused.
    static bool NameRule(const _TaskNameArg& taskName_, std::optional<std::string>& name_);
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
    // Empties the start arguments (the first step of a clean-up, which empties the attributes
    // after it).
    void ClearStartArgs();

private:
    bool ArgsSetter(const _StartArgsArg& value_, bool bList_);
    using OfFn = _AbsTaskProfile* (*)(nb::handle);
    template <class P>
    static _AbsTaskProfile* OfProfile(nb::handle obj_) { return native::NativeOf<P>(obj_); }
    // The handler of a row as the handler list holds it: called with the profile, the value and
    // the companions' values, it runs the operation of a Python subclass that overrides the row's
    // operation of the bound class `cppType_`, else the row's C++ operation on the profile that
    // `of_` finds.
    static nb::object HandlerFunction(const HandlerRow& row_, const nb::type_object& cppType_, OfFn of_);
    // What the handler of `row_` does when called with the profile `self_`, the value and the
    // companions' values (`rest_`, `n_` of them): answers the override's result or the operation's.
    static nb::object RunRow(const HandlerRow& row_, nb::handle cppType_, OfFn of_, nb::handle self_, nb::handle value_,
                             PyObject* const* rest_, std::size_t n_);
    // The same for a row of a table of profile class P, called with the handler's arguments
    // (`ctx_`: the row), raising what the handler's call would raise as a Python error.
    template <class P>
    static void RunNative(const void* ctx_, PyObject* const* args_, std::size_t n_) {
        RunRowRaising(*static_cast<const HandlerRow*>(ctx_), nb::type<P>(), &OfProfile<P>, args_, n_);
    }
    static void RunRowRaising(const HandlerRow& row_, nb::handle cppType_, OfFn of_, PyObject* const* args_, std::size_t n_);
    static nb::object CompanionKeys(const HandlerRow& row_);
    // Whether `list_` is a plain list of exactly the records made from `rows_` with `fn_`, in order.
    static bool IsHandlerListOf(nb::handle list_, const std::vector<HandlerRow>& rows_,
                                _ProfileAttributeHandler::NativeFn fn_);
};

}  // namespace tarvikrte
