// The argument checks and the file-system and text utilities of _Geziner.
//
// Host semantics are kept by doing the work through the host itself: its instance test, rich
// comparison, attribute lookup, `str.format`, and the `os`, `os.path` and `datetime` modules.
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"

#include <Python.h>
#include <nanobind/stl/string.h>
#include <optional>
#include <utility>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {
namespace {

using EC = _EFwErrorCode;

// Bad-use report; may raise the log manager's log exception (passes to the caller).
void BadUse(EC code_, nb::handle msg_) { gofeze::_LogBadUseEC(code_, gofeze::MsgArg(msg_)); }
void Fatal(EC code_, nb::handle msg_) { gofeze::_LogFatalEC(code_, gofeze::MsgArg(msg_)); }

// Host rich comparison `a_ op_ b_`; host errors pass as nb::python_error.
bool Compare(nb::handle a_, nb::handle b_, int op_) {
    int r = PyObject_RichCompareBool(a_.ptr(), b_.ptr(), op_);
    if (r < 0) throw nb::python_error();
    return r == 1;
}

// getattr(obj_, name_, None): only the host's AttributeError becomes None.
nb::object GetAttrOrNone(nb::handle obj_, nb::handle name_) {
    PyObject* res = PyObject_GetAttr(obj_.ptr(), name_.ptr());
    if (res) return nb::steal(res);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::none();
}

// A snapshot of a list's entries in list order (a list subclass included), so that a callee
// that changes the list cannot make the walk read past its end.
nb::list Snapshot(nb::handle list_) {
    PyObject* copy = PyList_GetSlice(list_.ptr(), 0, PyList_GET_SIZE(list_.ptr()));
    if (!copy) throw nb::python_error();
    return nb::steal<nb::list>(copy);
}

// The __name__ of a class as the expected-classes text shows it. An entry without a name (a
// tuple of classes passed as one candidate) is shown by its text form rather than failing the
// report itself.
nb::object ClassName(nb::handle cls_) {
    nb::object name = GetAttrOrNone(cls_, nb::str("__name__"));
    return name.is_none() ? nb::str(cls_) : name;
}

// The expected-classes text of _IsInstance: the class name, or "[" + names joined by the
// separator text and stripped + "]" for a list.
nb::object ClassesAsStr(nb::handle class_) {
    if (!IsList(class_)) return ClassName(class_);
    nb::list names;
    for (nb::handle c : Snapshot(class_)) names.append(ClassName(c));
    nb::object sep = FormatText(_EGilado::eMisc_Shared_FmtStr_015);
    if (!PyUnicode_Check(sep.ptr())) sep = nb::str("");
    nb::object joined = sep.attr("join")(names).attr("strip")();
    return nb::str(_CommonDefines::_CHAR_SIGN_LEFT_SQUARED_BRACKET.data()) + joined +
           nb::str(_CommonDefines::_CHAR_SIGN_RIGHT_SQUARED_BRACKET.data());
}

nb::object TypeNameObj(nb::handle obj_) { return nb::str(_Geziner::_TypeName(obj_).c_str()); }


// Host modules, each looked up once.
native::HostRef g_osPath{"os.path"};
native::HostRef g_os{"os"};
native::HostRef g_datetime{"_datetime", "datetime"};  // the class `datetime` re-exports
nb::handle OsPath() { return g_osPath(); }
nb::handle Os() { return g_os(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Argument checks
// ---------------------------------------------------------------------------------------------

std::string _Geziner::_TypeName(nb::handle obj_) {
    PyTypeObject* t = Py_TYPE(OrNone(obj_).ptr());
    return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(t)).attr("__name__"));
}

bool _Geziner::_IsInstance(nb::handle obj_, nb::handle class_, bool bThrowx_) {
    nb::object obj = OrNone(obj_), cls = OrNone(class_);
    auto matches = [&obj](nb::handle c_) {
        if (!PyType_Check(c_.ptr())) BadUse(EC::FE_00102, FormatText(_EGilado::eLogMsg_Util_TID_002, c_));
        int r = PyObject_IsInstance(obj.ptr(), c_.ptr());
        if (r < 0) throw nb::python_error();
        return r == 1;
    };
    if (IsList(cls)) {
        nb::list candidates = Snapshot(cls);
        if (nb::len(candidates) == 0) BadUse(EC::FE_00101, FormatText(_EGilado::eLogMsg_Util_TID_001));
        for (nb::handle c : candidates)
            if (matches(c)) return true;
    } else if (matches(cls)) {  // a tuple is one candidate: the host then treats it as classes
        return true;
    }

    if (!bThrowx_) return false;
    _ReportNotInstance(_TypeName(obj), cls);
    return false;
}

void _Geziner::_ReportNotInstance(const std::string& typeName_, nb::handle class_) {
    BadUse(EC::FE_00103, FormatText(_EGilado::eLogMsg_Util_TID_003, nb::str(typeName_.c_str()), ClassesAsStr(OrNone(class_))));
}

nb::object _Geziner::_GetAttribute(nb::handle obj_, nb::handle attrname_, bool bThrowx_) {
    nb::object obj = OrNone(obj_), name = OrNone(attrname_);
    if (obj.is_none() || !IsStr(name)) {
        if (bThrowx_) BadUse(EC::FE_00104, FormatText(_EGilado::eLogMsg_Util_TID_004, obj, name));
        return nb::none();
    }
    nb::object res = GetAttrOrNone(obj, name);
    if (res.is_none() && bThrowx_) BadUse(EC::FE_00105, FormatText(_EGilado::eLogMsg_Util_TID_005, TypeNameObj(obj), name));
    return res;
}

nb::object _Geziner::_GetAttribute(nb::handle obj_, std::string_view attrname_, bool bThrowx_) {
    nb::str name(attrname_.data(), attrname_.size());
    return _GetAttribute(obj_, name, bThrowx_);
}

long long _Geziner::_GetNumAttributes(nb::handle obj_, nb::handle attrNames_, bool bThrowx_) {
    nb::object obj = OrNone(obj_), names = OrNone(attrNames_);
    if (obj.is_none() || !IsList(names)) {
        if (bThrowx_) BadUse(EC::FE_00106, FormatText(_EGilado::eLogMsg_Util_TID_006, TypeNameObj(obj), TypeNameObj(names)));
        return -1;
    }
    long long count = 0;
    for (nb::handle n : Snapshot(names)) {
        if (!IsStr(n)) continue;
        if (!GetAttrOrNone(obj, n).is_none()) ++count;
    }
    return count;
}

bool _Geziner::_CheckRange(nb::handle value_, nb::handle minrange_, nb::handle maxrange_, bool bThrowx_) {
    nb::object v = OrNone(value_), lo = OrNone(minrange_), hi = OrNone(maxrange_);
    if (v.is_none() || lo.is_none() || hi.is_none()) {
        if (bThrowx_) BadUse(EC::FE_00108, FormatText(_EGilado::eLogMsg_Util_TID_008, v, lo, hi));
        return false;
    }
    // Both comparisons are always made (a host operand may count on it).
    const bool below = Compare(v, lo, Py_LT);
    const bool above = Compare(v, hi, Py_GT);
    if (!below && !above) return true;
    if (bThrowx_) BadUse(EC::FE_00109, FormatText(_EGilado::eLogMsg_Util_TID_009, v, lo, hi));
    return false;
}

bool _Geziner::_CheckMinRange(nb::handle value_, nb::handle minrange_, bool bThrowx_) {
    nb::object v = OrNone(value_), lo = OrNone(minrange_);
    if (v.is_none() || lo.is_none()) {
        if (bThrowx_) BadUse(EC::FE_00110, FormatText(_EGilado::eLogMsg_Util_TID_010, v, lo));
        return false;
    }
    if (!Compare(v, lo, Py_LT)) return true;
    if (bThrowx_) BadUse(EC::FE_00111, FormatText(_EGilado::eLogMsg_Util_TID_011, v, lo));
    return false;
}

bool _Geziner::_CheckMaxRange(nb::handle value_, nb::handle maxrange_, bool bThrowx_) {
    nb::object v = OrNone(value_), hi = OrNone(maxrange_);
    if (v.is_none() || hi.is_none()) {
        if (bThrowx_) BadUse(EC::FE_00112, FormatText(_EGilado::eLogMsg_Util_TID_012, v, hi));
        return false;
    }
    if (!Compare(v, hi, Py_GT)) return true;
    if (bThrowx_) BadUse(EC::FE_00113, FormatText(_EGilado::eLogMsg_Util_TID_013, v, hi));
    return false;
}

// ---------------------------------------------------------------------------------------------
// File-system utilities
// ---------------------------------------------------------------------------------------------

bool _Geziner::_MkDir(nb::handle dirPath_, bool ignoreExists_, bool bThrowx_) {
    nb::object path = OrNone(dirPath_);
    if (!_IsInstance(path, reinterpret_cast<PyObject*>(&PyUnicode_Type), bThrowx_)) return false;

    if (Truth(OsPath().attr("isdir")(path))) {
        if (ignoreExists_) return true;
        if (bThrowx_) BadUse(EC::FE_00078, FormatText(_EGilado::eLogMsg_FSUtil_TID_001, path));
        return false;
    }

    try {
        Os().attr("makedirs")(path);
        return true;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;  // SystemExit, KeyboardInterrupt: not ours
        if (bThrowx_) {
            nb::handle xcp = e.value();
            nb::object msg = FormatText(_EGilado::eLogMsg_FSUtil_TID_002, path, nb::str(xcp));
            nb::object tb = gofeze::_GetFormattedTracebackOf(xcp);
            gofeze::_LogSysExceptionEC(EC::FE_00011, gofeze::MsgArg(msg), xcp, gofeze::MsgArg(tb));
        }
        return false;
    }
}

bool _Geziner::_MkDir(std::string_view dirPath_, bool ignoreExists_, bool bThrowx_) {
    nb::str path(dirPath_.data(), dirPath_.size());
    return _MkDir(path, ignoreExists_, bThrowx_);
}

nb::object _Geziner::_GetLogFilePath(nb::handle filePath_) {
    nb::handle os = Os();
    nb::handle ospath = OsPath();
    nb::object path;
    if (IsNone(filePath_)) {
        path = os.attr("getcwd")();
    } else {
        path = ospath.attr("normpath")(filePath_);
        if (!Truth(ospath.attr("isabs")(path))) path = ospath.attr("join")(os.attr("getcwd")(), path);
    }
    if (!Truth(ospath.attr("isdir")(path))) return path;

    // The local time of day, truncated to milliseconds: "HH:MM:SS.mmm" -> "HH_MM_SS_mmm".
    nb::object now = g_datetime().attr("now")();
    nb::object iso = now.attr("isoformat")(nb::arg("timespec") = "milliseconds");
    nb::object timePart = iso.attr("split")("T", 1)[1];
    timePart = timePart.attr("replace")(":", "_").attr("replace")(".", "_");
    nb::object fileName = nb::str("tarvik_log__") + timePart + nb::str(".txt");
    return ospath.attr("normpath")(ospath.attr("join")(path, fileName));
}

// ---------------------------------------------------------------------------------------------
// Text and container utilities
// ---------------------------------------------------------------------------------------------

long long _Geziner::_GetIndex(nb::handle alist_, nb::handle item_) {
    if (!IsList(alist_)) return -1;
    try {
        return nb::cast<long long>(alist_.attr("index")(OrNone(item_)));
    } catch (nb::python_error& e) {
        if (e.matches(PyExc_ValueError)) return -1;
        throw;
    }
}

long long _Geziner::_GetMaxLen(nb::handle sequence_) {
    nb::object seq = OrNone(sequence_);
    nb::object items;
    if (PyDict_Check(seq.ptr())) {
        items = seq.attr("keys")();
    } else if (IsList(seq)) {
        items = nb::borrow(seq);
    } else {
        return 0;
    }
    // An empty dict or list has no greatest length: 0, like every other non-measurable value.
    long long maxLen = 0;
    bool first = true;
    for (nb::handle e : items) {
        long long n = static_cast<long long>(nb::len(e));
        if (first || n > maxLen) maxLen = n;
        first = false;
    }
    return maxLen;
}

bool _Geziner::_IsNonEmptyString(nb::handle obj_, bool bStripBefore_, bool bThrowx_) {
    nb::object obj = OrNone(obj_);
    if (!IsStr(obj)) {
        if (bThrowx_) Fatal(EC::FE_00032, FormatText(_EGilado::eLogMsg_StrUtil_TID_001, TypeNameObj(obj)));
        return false;
    }
    nb::object text = bStripBefore_ ? nb::object(obj.attr("strip")()) : nb::borrow(obj);
    const bool res = nb::len(text) > 0;
    if (!res && bThrowx_) Fatal(EC::FE_00034, FormatText(_EGilado::eLogMsg_StrUtil_TID_003));
    return res;
}

bool _Geziner::_IsIdentifier(nb::handle str_, bool bThrowx_) {
    nb::object s = OrNone(str_);
    bool res = false;
    if (IsStr(s)) {
        int r = PyUnicode_IsIdentifier(s.ptr());
        if (r < 0) throw nb::python_error();
        res = r == 1;
    }
    if (!res && bThrowx_) BadUse(EC::FE_00089, FormatText(_EGilado::eLogMsg_StrUtil_TID_004, s));
    return res;
}

bool _Geziner::_ToBool(nb::handle str_, bool bThrowx_) {
    nb::object s = OrNone(str_);
    std::optional<bool> res = _CommonDefines::_StrToBool(s);
    if (res.has_value()) return *res;
    if (bThrowx_) BadUse(EC::FE_00090, FormatText(_EGilado::eLogMsg_StrUtil_TID_006, s));
    return false;
}

nb::object _Geziner::_DeCapialize(nb::handle str_, bool bThrowx_) {
    nb::object s = OrNone(str_);
    if (!_IsInstance(s, reinterpret_cast<PyObject*>(&PyUnicode_Type), bThrowx_)) return nb::none();
    if (nb::len(s) == 0) return nb::borrow(s);
    nb::object first = s[0];
    if (Truth(first.attr("islower")())) return nb::borrow(s);
    nb::object rest = s.attr("__getitem__")(nb::slice(nb::int_(1), nb::none(), nb::none()));
    return first.attr("lower")() + rest;
}

nb::object _Geziner::_ReplaceSubstring(nb::handle astr_, nb::handle substrOld_, nb::handle substrNew_,
                                       nb::handle count_) {
    nb::object a = OrNone(astr_), o = OrNone(substrOld_), n = OrNone(substrNew_), c = OrNone(count_);
    const bool refused = !IsStr(a) || !IsStr(o) || !(n.is_none() || IsStr(n)) || !native::IsInt(c) ||
                         PyUnicode_GetLength(a.ptr()) == 0 || PyUnicode_GetLength(o.ptr()) == 0;
    if (refused) {
        BadUse(EC::FE_00091, FormatText(_EGilado::eLogMsg_StrUtil_TID_005, nb::str(a), nb::str(o), nb::str(n), c));
        return nb::none();
    }
    if (Compare(c, nb::int_(1), Py_LT)) return nb::borrow(a);

    // A count beyond what any text can hold replaces every occurrence (-1) instead of failing
    // the host's conversion to a machine size.
    int overflow = 0;
    long long count = PyLong_AsLongLongAndOverflow(c.ptr(), &overflow);
    if (count == -1 && PyErr_Occurred()) throw nb::python_error();
    Py_ssize_t maxCount = (overflow != 0 || count > PY_SSIZE_T_MAX) ? -1 : static_cast<Py_ssize_t>(count);

    nb::object newText = n.is_none() ? nb::str(_CommonDefines::_STR_EMPTY.data(), _CommonDefines::_STR_EMPTY.size())
                                     : nb::borrow(n);
    PyObject* res = PyUnicode_Replace(a.ptr(), o.ptr(), newText.ptr(), maxCount);
    if (!res) throw nb::python_error();
    return nb::steal(res);
}

nb::object _Geziner::_ReplaceSubstring(nb::handle astr_, nb::handle substrOld_, nb::handle substrNew_,
                                       long long count_) {
    nb::int_ count(count_);
    return _ReplaceSubstring(astr_, substrOld_, substrNew_, count);
}

}  // namespace tarvikrte
