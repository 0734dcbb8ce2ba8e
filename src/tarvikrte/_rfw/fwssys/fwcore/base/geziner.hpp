#pragma once
// _Geziner: the argument checks through which the runtime refuses a bad argument, and a few
// file-system and text utilities. A class of static operations only: no instance, no state.
//
// A refusal is one report of the logging interface (gofeze): an _EFwErrorCode member and a text
// fetched by its _EGilado identifier, formatted only on the reporting branch. Bad-use and fatal
// reports raise the log manager's log exception while a log manager exists: C++ callers see it
// as nanobind::python_error and must let it pass (nothing here catches it). Without a log
// manager the report goes to the early console logger and the operation answers its failure
// value (false, none or -1). `bThrowx_` decides only whether a refusal is reported, never the
// answer.
//
// Threads: any thread may call any operation, at once. Every operation requires the GIL (its
// arguments are Python objects and it uses the host's instance test, comparison and formatting).
//
// Arguments follow the host's semantics: a null handle counts as None.
#include <nanobind/nanobind.h>
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte {

class TARVIK_API _Geziner {
public:
    _Geziner() = delete;

    // Python name of the module that binds the class.
    static constexpr const char* MODULE = "tarvikrte._rfw.fwssys.fwcore.base.geziner";

    // -----------------------------------------------------------------------------------------
    // Argument checks
    // -----------------------------------------------------------------------------------------

    // The __name__ of the type of `obj_` ("int" for 5, "NoneType" for None, "type" for a class).
    static std::string _TypeName(nb::handle obj_);

    // True when `obj_` is an instance of `class_` (one class; a tuple is one candidate) or of
    // one of its entries (a list or list subclass: candidates in list order, first match wins).
    // Always reported: an empty list (FE_00101), a candidate that is no class (FE_00102, then
    // still tested). Reported with `bThrowx_`: no match (FE_00103). Errors of the host's
    // instance test pass to the caller.
    static bool _IsInstance(nb::handle obj_, nb::handle class_, bool bThrowx_ = true);
    // The no-match report of _IsInstance (FE_00103) for an object of the class named `typeName_`,
    // for a caller that kept only that name.
    static void _ReportNotInstance(const std::string& typeName_, nb::handle class_);

    // The attribute `attrname_` of `obj_`, or None (missing or None: FE_00105; None object or
    // a name that is no text: FE_00104; both reported with `bThrowx_`). Only the host's
    // AttributeError becomes None; every other error of the lookup passes.
    static nb::object _GetAttribute(nb::handle obj_, nb::handle attrname_, bool bThrowx_ = true);
    static nb::object _GetAttribute(nb::handle obj_, std::string_view attrname_, bool bThrowx_ = true);

    // How many of the texts in the list `attrNames_` name attributes of `obj_` whose value is
    // not None (entries that are no text are skipped; duplicates count again); -1 for a None
    // object or `attrNames_` that is no list (FE_00106 with `bThrowx_`).
    static long long _GetNumAttributes(nb::handle obj_, nb::handle attrNames_, bool bThrowx_ = true);

    // Inclusive range checks with the host's rich comparison (only `<` and `>`): true unless
    // `value_` is below `minrange_` or above `maxrange_`. A None argument: FE_00108 / FE_00110 /
    // FE_00112; out of range: FE_00109 / FE_00111 / FE_00113 (reported with `bThrowx_`).
    // Comparison errors of the host pass to the caller.
    static bool _CheckRange(nb::handle value_, nb::handle minrange_, nb::handle maxrange_, bool bThrowx_ = true);
    static bool _CheckMinRange(nb::handle value_, nb::handle minrange_, bool bThrowx_ = true);
    static bool _CheckMaxRange(nb::handle value_, nb::handle maxrange_, bool bThrowx_ = true);

    // The same checks for C++ numbers (converted to Python numbers, so reports render them as
    // the host does). Needs the GIL like the others.
    template <native::CppNumber V, native::CppNumber L, native::CppNumber H>
    static bool _CheckRange(V value_, L minrange_, H maxrange_, bool bThrowx_ = true) {
        return _CheckRange(nb::cast(value_), nb::cast(minrange_), nb::cast(maxrange_), bThrowx_);
    }
    template <native::CppNumber V, native::CppNumber L>
    static bool _CheckMinRange(V value_, L minrange_, bool bThrowx_ = true) {
        return _CheckMinRange(nb::cast(value_), nb::cast(minrange_), bThrowx_);
    }
    template <native::CppNumber V, native::CppNumber H>
    static bool _CheckMaxRange(V value_, H maxrange_, bool bThrowx_ = true) {
        return _CheckMaxRange(nb::cast(value_), nb::cast(maxrange_), bThrowx_);
    }

    // -----------------------------------------------------------------------------------------
    // File-system and text utilities
    // -----------------------------------------------------------------------------------------

    // Creates the directory with every missing parent. True when created, or when it exists and
    // `ignoreExists_`; else false (no text: _IsInstance's report; exists: FE_00078; creation
    // failed: FE_00011 through _LogSysExceptionEC; all with `bThrowx_`).
    static bool _MkDir(nb::handle dirPath_, bool ignoreExists_ = true, bool bThrowx_ = true);
    static bool _MkDir(std::string_view dirPath_, bool ignoreExists_ = true, bool bThrowx_ = true);

    // The absolute path of the log file (a str): the working directory or `filePath_`
    // (normalised, made absolute); a directory gets the default file name
    // "tarvik_log__HH_MM_SS_mmm.txt" (local time) joined to it. Creates nothing.
    static nb::object _GetLogFilePath(nb::handle filePath_ = nb::handle());

    // Position of the first element of the list `alist_` equal to `item_`, or -1 (also for a
    // container that is no list).
    static long long _GetIndex(nb::handle alist_, nb::handle item_);

    // The greatest length among a dict's keys or a list's elements; 0 for anything else and for
    // an empty dict or list.
    static long long _GetMaxLen(nb::handle sequence_);

    // True for a text with at least one character (after strip() with `bStripBefore_`).
    // Reported with `bThrowx_` through _LogFatalEC: no text (FE_00032), empty (FE_00034).
    static bool _IsNonEmptyString(nb::handle obj_, bool bStripBefore_ = true, bool bThrowx_ = false);

    // True for a text that is a valid identifier (FE_00089 with `bThrowx_` otherwise).
    static bool _IsIdentifier(nb::handle str_, bool bThrowx_ = false);

    // True only for the text "true" (neither "true" nor "false": FE_00090 with `bThrowx_`).
    static bool _ToBool(nb::handle str_, bool bThrowx_ = false);

    // The text with its first character in lower case, or None for no text.
    static nb::object _DeCapialize(nb::handle str_, bool bThrowx_ = false);

    // `astr_` with its first `count_` occurrences of `substrOld_` replaced by `substrNew_`
    // (None deletes them); None for a bad or empty argument (always reported, FE_00091).
    // `count_` below 1 answers `astr_` unchanged.
    static nb::object _ReplaceSubstring(nb::handle astr_, nb::handle substrOld_, nb::handle substrNew_,
                                        nb::handle count_);
    static nb::object _ReplaceSubstring(nb::handle astr_, nb::handle substrOld_, nb::handle substrNew_,
                                        long long count_ = 1);
};

}  // namespace tarvikrte
