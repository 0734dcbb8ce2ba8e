#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprofile.hpp"

#include <nanobind/stl/optional.h>
#include <array>
#include <new>
#include <stdexcept>
#include <string>

#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using VS = _EValidationStatus;

namespace {

// A built-in type as the type checks take it.
nb::type_object PyType(PyTypeObject* t_) { return nb::borrow<nb::type_object>(reinterpret_cast<PyObject*>(t_)); }

// The decimal digits of an integer (of any size; a subclass's own text form is not asked).
std::string DecimalOf(nb::handle int_) {
    nb::int_ plain = nb::steal<nb::int_>(PyNumber_Long(int_.ptr()));
    if (!plain.is_valid()) throw nb::python_error();
    nb::str text = nb::steal<nb::str>(PyObject_Str(plain.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return native::Utf8Of(text);
}

// The host's class of an error that a C++ operation raised, as a bound function's call gives
// it to its caller.
PyObject* HostClassOf(const nb::builtin_exception& e_) {
    switch (e_.type()) {
        case nb::exception_type::stop_iteration: return PyExc_StopIteration;
        case nb::exception_type::index_error: return PyExc_IndexError;
        case nb::exception_type::key_error: return PyExc_KeyError;
        case nb::exception_type::value_error: return PyExc_ValueError;
        case nb::exception_type::type_error: return PyExc_TypeError;
        case nb::exception_type::buffer_error: return PyExc_BufferError;
        case nb::exception_type::import_error: return PyExc_ImportError;
        case nb::exception_type::attribute_error: return PyExc_AttributeError;
        default: return PyExc_RuntimeError;
    }
}
PyObject* HostClassOf(const std::exception& e_) {
    if (dynamic_cast<const std::bad_alloc*>(&e_) != nullptr) return PyExc_MemoryError;
    if (dynamic_cast<const std::out_of_range*>(&e_) != nullptr) return PyExc_IndexError;
    if (dynamic_cast<const std::overflow_error*>(&e_) != nullptr) return PyExc_OverflowError;
    if (dynamic_cast<const std::domain_error*>(&e_) != nullptr || dynamic_cast<const std::invalid_argument*>(&e_) != nullptr ||
        dynamic_cast<const std::length_error*>(&e_) != nullptr || dynamic_cast<const std::range_error*>(&e_) != nullptr)
        return PyExc_ValueError;
    return PyExc_RuntimeError;
}

}  // namespace

_TaskRightsArg _TaskRightsArg::FromPython(nb::handle v_) {
    _TaskRightsArg a;
    if (IsNone(v_)) return a;
    if (!native::IsInstanceOf(v_, native::EnumClass<_ETaskRightFlag>())) {
        a.kind = Kind::eOther;
        a.typeName = _Geziner::_TypeName(v_);
        return a;
    }
    a.kind = Kind::eMask;
    a.mask = _TaskRights::_ValidMaskOf(v_);  // a value of the flag type: nothing to report
    return a;
}

_TaskRightsArg _TaskRightsArg::Of(_ETaskRightFlag mask_) {
    _TaskRightsArg a;
    a.kind = Kind::eMask;
    // The bits FromPython reads of a member (all but the sign's), tested as it tests them.
    const auto m = static_cast<_ETaskRightFlag>(static_cast<unsigned long long>(mask_) & 0x7FFFFFFFFFFFFFFFULL);
    if (_TaskRights::_IsValidTaskRightMask(m)) a.mask = m;
    return a;
}

std::optional<_ETaskRightFlag> _TaskRightsArg::Checked() const {
    if (kind == Kind::eOther) {
        _Geziner::_ReportNotInstance(typeName, native::EnumClass<_ETaskRightFlag>());
        return std::nullopt;
    }
    return mask;
}

_FlagArg _FlagArg::FromPython(nb::handle v_) {
    _FlagArg a;
    if (IsNone(v_)) return a;
    if (PyBool_Check(v_.ptr())) a.value = v_.ptr() == Py_True;
    else a.typeName = _Geziner::_TypeName(v_);
    return a;
}

std::optional<bool> _FlagArg::Checked() const {
    if (!typeName.empty()) _Geziner::_ReportNotInstance(typeName, PyType(&PyBool_Type));
    return value;
}

_TaskNameArg _TaskNameArg::FromPython(nb::handle v_) {
    _TaskNameArg a;
    if (IsNone(v_)) return a;
    if (PyUnicode_Check(v_.ptr())) a.text = TextBytesOf(v_.attr("strip")());
    else a.typeName = _Geziner::_TypeName(v_);
    return a;
}

_StartArgsArg _StartArgsArg::FromPython(nb::handle v_) {
    _StartArgsArg a;
    a.typeName = _Geziner::_TypeName(native::OrNone(v_));
    if (IsNone(v_)) return a;
    if (native::IsInstanceOf(v_, PyType(&PyList_Type))) a.list = nb::borrow<nb::list>(v_);
    else if (native::IsInstanceOf(v_, PyType(&PyDict_Type))) a.dict = nb::borrow<nb::dict>(v_);
    return a;
}

_IntArg _IntArg::FromPython(nb::handle v_) {
    _IntArg a;
    a.bNone = IsNone(v_);
    if (a.bNone) return a;
    a.typeName = _Geziner::_TypeName(v_);
    if (!native::IsInstanceOf(v_, PyType(&PyLong_Type))) return a;
    a.bBool = PyBool_Check(v_.ptr());
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(v_.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow == 0) a.value = v;
    else a.digits = DecimalOf(v_);
    return a;
}

bool _IntArg::CheckInt() const {
    if (value || !digits.empty()) return true;
    _Geziner::_ReportNotInstance(typeName, PyType(&PyLong_Type));
    return false;
}

bool _IntArg::CheckMin(long long min_) const { return CheckInt() && _Geziner::_CheckMinRange(Face(), nb::int_(min_), true); }

nb::object _IntArg::Face() const {
    if (bBool) return nb::bool_(*value != 0);
    if (value) return nb::int_(*value);
    if (digits.empty()) return nb::none();
    nb::int_ v = nb::steal<nb::int_>(PyLong_FromString(digits.c_str(), nullptr, 10));
    if (!v.is_valid()) throw nb::python_error();
    return v;
}

nb::handle _AbsTaskProfile::HandlerCall::At(std::size_t i_) const {
    if (i_ == 0) return value_;
    return i_ <= n_ ? nb::handle(companions_[i_ - 1]) : nb::none();
}

void _AbsTaskProfile::Report(EC code_) { tomvar::_LogOEC(true, code_); }

nb::handle _AbsTaskProfile::KeyHandleOf(_ECommonKey k_) {
    static PyObject* objs[static_cast<std::size_t>(_ECommonKey::count_)] = {};  // read and written with the GIL
    PyObject*& o = objs[static_cast<std::size_t>(k_)];
    if (o == nullptr) o = _KeyObj(_KeyText(k_)).ptr();
    return o;
}

std::optional<bool> _AbsTaskProfile::isAutoStartEnclHThrdEnabled() {
    return native::OptTruthy{_GetProfileAttr(KeyHandleOf(_ECommonKey::eAutoStartEnclosedPyThread)).ptr()};
}

std::optional<long long> _AbsTaskProfile::dtaskUID() {
    return native::IntOf<long long>(_GetProfileAttr(KeyHandleOf(_ECommonKey::eTaskID)));
}

std::optional<std::string> _AbsTaskProfile::dtaskName() {
    nb::object name = _GetProfileAttr(KeyHandleOf(_ECommonKey::eTaskName));
    return native::IsStr(name) ? std::optional<std::string>(TextBytesOf(name)) : std::nullopt;
}

std::optional<_ETaskRightFlag> _AbsTaskProfile::taskRightsMask() {
    return native::MemberOf<_ETaskRightFlag>(_GetProfileAttr(KeyHandleOf(_ECommonKey::eTaskRights)));
}

bool _AbsTaskProfile::isEnclosingPyThread() {
    // Asked several times in each task's creation: the thread is only tested for none (no wrapper
    // of it is made).
    return isValid() && !IsNone(_GetProfileAttr(KeyHandleOf(_ECommonKey::eEnclosedPyThread), true));
}

bool _AbsTaskProfile::isEnclosingStartupThread() {
    return isEnclosingPyThread() && _Marufe::IsStartupThread(enclosedPyThread());
}

namespace {

// Whether every key of the plain dictionary `d_` is a plain text: then nothing that reads or
// stores its items runs Python code, and the dictionary is read in place, unchanged meanwhile.
bool HasPlainTextKeys(PyObject* d_) {
    if (!PyDict_CheckExact(d_)) return false;
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(d_, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

}  // namespace

bool _AbsTaskProfile::MergeAttrs(nb::dict& local_, nb::handle tpAttrs_, EC dupCode_) {
    if (IsNone(tpAttrs_)) return true;
    if (!_Geziner::_IsInstance(tpAttrs_, PyType(&PyDict_Type), true)) return false;
    if (HasPlainTextKeys(tpAttrs_.ptr())) {
        // The usual set: its items in their order, without a list of its keys.
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(tpAttrs_.ptr(), &pos, &key, &value)) {
            if (value == Py_None) continue;
            const int found = PyDict_Contains(local_.ptr(), key);
            if (found < 0) throw nb::python_error();
            if (found == 1) {
                Report(dupCode_);
                return false;
            }
            if (PyDict_SetItem(local_.ptr(), key, value) < 0) throw nb::python_error();
        }
        return true;
    }
    nb::list keys = nb::steal<nb::list>(PyDict_Keys(tpAttrs_.ptr()));
    for (nb::handle key : keys) {
        nb::object value = native::GetOrNone(tpAttrs_, key);
        if (value.is_none()) continue;
        if (native::Contains(local_, key)) {
            Report(dupCode_);
            return false;
        }
        local_[key] = value;
    }
    return true;
}

bool _AbsTaskProfile::DrivingGate(EC frozen_, EC valid_, EC invalid_) {
    if (Status() == VS::eNone) return true;
    if (isFrozen()) {
        Report(frozen_);
    } else if (isValid()) {
        SetStatus(VS::eInvalid);
        Report(valid_);
    } else {
        Report(invalid_);
    }
    return false;
}

bool _AbsTaskProfile::NameRule(const _TaskNameArg& taskName_, std::optional<std::string>& name_) {
    // The refusals of the text check, with its codes and texts.
    if (!taskName_.text) {
        gofeze::_LogFatalEC(EC::FE_00032, gofeze::MsgArg(FormatText(_EGilado::eLogMsg_StrUtil_TID_001,
                                                                    native::Str(taskName_.typeName))));
        return false;
    }
    if (taskName_.text->empty()) {
        gofeze::_LogFatalEC(EC::FE_00034, gofeze::MsgArg(FormatText(_EGilado::eLogMsg_StrUtil_TID_003)));
        return false;
    }
    name_ = taskName_.text;
    return true;
}

std::optional<_ETaskRightFlag> _AbsTaskProfile::RightsRule(const _TaskRightsArg& trMask_, bool bDriving_, bool bTobsugOnly_,
                                                           EC code_) {
    using TR = _TaskRights;
    if (trMask_.isNone()) {
        _ETaskRightFlag m = TR::_TobsugRightDefaultMask();
        if (bDriving_) m = TR::_AddXTaskTaskRight(m).value_or(m);
        return m;
    }
    std::optional<_ETaskRightFlag> m = trMask_.Checked();
    if (!m) return std::nullopt;
    bool ok = true;
    if (bDriving_)
        ok = (TR::_IsValidKozofuRightMask(*m) || TR::_IsValidTobsugRightMask(*m)) && TR::hasXTaskTaskRight(*m);
    else if (bTobsugOnly_)
        ok = TR::_IsValidTobsugRightMask(*m);
    if (!ok) {
        Report(code_);
        return std::nullopt;
    }
    return m;
}

bool _AbsTaskProfile::ArgsSetter(const _StartArgsArg& value_, bool bList_) {
    const ArgsCodes& c = _ArgsCodes(bList_);
    if (isFrozen()) {
        Report(c.frozen);
        return false;
    }
    if (!isValid()) {
        Report(c.invalid);
        return false;
    }
    const bool bKind = bList_ ? value_.list.has_value() : value_.dict.has_value();
    if (!bKind) {
        _Geziner::_ReportNotInstance(value_.typeName, PyType(bList_ ? &PyList_Type : &PyDict_Type));
    }
    bool res = bKind;
    if (res && !IsNone(bList_ ? args() : kwargs())) {
        Report(c.given);
        res = false;
    }
    if (!res) {
        SetStatus(VS::eInvalid);
        return false;
    }
    if (bList_) {
        nb::list copy = nb::steal<nb::list>(PySequence_List(value_.list->ptr()));
        if (!copy.is_valid()) throw nb::python_error();
        profileAttributes()[_ATTR_KEY_ARGS()] = copy;
    } else {
        nb::dict copy = nb::steal<nb::dict>(PyDict_Copy(value_.dict->ptr()));
        if (!copy.is_valid()) throw nb::python_error();
        profileAttributes()[_ATTR_KEY_KWARGS()] = copy;
    }
    SetStatus(VS::eValid);
    return isValid();
}

bool _AbsTaskProfile::FreezeGate(EC frozen_, EC invalid_) {
    if (isFrozen()) {
        Report(frozen_);
        return false;
    }
    if (!isValid()) {
        Report(invalid_);
        return false;
    }
    return true;
}

bool _AbsTaskProfile::FreezeWith(std::optional<long long> tskID_, const std::optional<std::string>& tskName_,
                                 EC failCode_) {
    nb::dict attrs = Attrs();
    attrs[KeyHandleOf(_ECommonKey::eTaskID)] = nb::cast(tskID_);
    if (tskName_) attrs[KeyHandleOf(_ECommonKey::eTaskName)] = native::Str(*tskName_);
    if (IsNone(args())) attrs[KeyHandleOf(_ECommonKey::eArgs)] = nb::list();
    if (IsNone(kwargs())) attrs[KeyHandleOf(_ECommonKey::eKwargs)] = nb::dict();
    const bool res = _AbsFwProfile::Freeze();
    if (!res) Report(failCode_);
    return res;
}

nb::object _AbsTaskProfile::RunRow(const HandlerRow& row_, nb::handle cppType_, OfFn of_, nb::handle self_, nb::handle value_,
                                   PyObject* const* rest_, std::size_t n_) {
    if (n_ > row_.companions.size() || n_ > kMaxCompanions)
        throw nb::type_error((std::string(row_.op) + "() takes at most " + std::to_string(row_.companions.size() + 2) +
                              " positional arguments").c_str());
    if (nb::object f = fiblif_detail::FindOverride(self_, cppType_, row_.op); f.is_valid()) {
        // The override is called with the value and the companions, as the handler was.
        std::array<PyObject*, kMaxCompanions + 1> args{value_.ptr()};
        for (std::size_t i = 0; i < n_; ++i) args[i + 1] = rest_[i];
        nb::object res = nb::steal(PyObject_Vectorcall(f.ptr(), args.data(), n_ + 1, nullptr));
        if (!res.is_valid()) throw nb::python_error();
        return res;
    }
    _AbsTaskProfile* p = of_(self_);
    if (p == nullptr)
        throw nb::type_error((std::string(row_.op) + "(): the first argument is no profile of its class").c_str());
    return nb::bool_(row_.apply(*p, HandlerCall(value_, rest_, n_)));
}

void _AbsTaskProfile::RunRowRaising(const HandlerRow& row_, nb::handle cppType_, OfFn of_, PyObject* const* args_,
                                    std::size_t n_) {
    if (n_ < 2) throw std::logic_error("a profile handler is called with the profile and the value");
    try {
        RunRow(row_, cppType_, of_, args_[0], args_[1], args_ + 2, n_ - 2);
    } catch (...) {
        RethrowAsHandlerError();
    }
}

void _AbsTaskProfile::RethrowAsHandlerError() {
    try {
        throw;
    } catch (nb::python_error&) {
        throw;
    } catch (const nb::builtin_exception& e) {
        PyErr_SetString(HostClassOf(e), e.what());
        throw nb::python_error();
    } catch (const std::exception& e) {
        PyErr_SetString(HostClassOf(e), e.what());
        throw nb::python_error();
    }
}

nb::object _AbsTaskProfile::HandlerFunction(const HandlerRow& row_, const nb::type_object& cppType_, OfFn of_) {
    if (row_.companions.size() > kMaxCompanions) throw std::logic_error("a profile handler takes too many companions");
    const HandlerRow* row = &row_;  // a row of a class's static table: it outlives every list
    nb::type_object type = cppType_;
    auto call = [row, type, of_](nb::handle self, nb::handle value, nb::args rest) -> nb::object {
        return RunRow(*row, type, of_, self, value, &PyTuple_GET_ITEM(rest.ptr(), 0), nb::len(rest));
    };
    return nb::cpp_function(std::move(call), nb::name(row_.op));
}

bool _AbsTaskProfile::IsHandlerListOf(nb::handle list_, const std::vector<HandlerRow>& rows_,
                                      _ProfileAttributeHandler::NativeFn fn_) {
    if (!list_.is_valid() || !PyList_CheckExact(list_.ptr())) return false;
    if (PyList_GET_SIZE(list_.ptr()) != static_cast<Py_ssize_t>(rows_.size())) return false;
    const auto* recType = reinterpret_cast<PyTypeObject*>(nb::type<_ProfileAttributeHandler>().ptr());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // A record's fields are set once, when it is made: one marked with a row of this table
        // holds that row's key, companions and handler (the collector's clear removes the mark).
        PyObject* rec = PyList_GET_ITEM(list_.ptr(), static_cast<Py_ssize_t>(i));
        if (Py_TYPE(rec) != recType || !nb::inst_ready(rec)) return false;
        const auto* own = nb::inst_ptr<_ProfileAttributeHandler>(rec);
        if (own->nativeFn() != fn_ || own->nativeCtx() != &rows_[i]) return false;
    }
    return true;
}

nb::object _AbsTaskProfile::CompanionKeys(const HandlerRow& row_) {
    if (row_.companions.empty()) return nb::none();
    nb::list keys;
    for (HandlerRow::KeyFn key : row_.companions) keys.append(_KeyObj(key()));
    return nb::tuple(keys);
}

void _AbsTaskProfile::ClearStartArgs() {
    for (_ECommonKey key : {_ECommonKey::eArgs, _ECommonKey::eKwargs}) {
        // The key object kept for the text (every profile's clean-up asks for the same two keys).
        const nb::handle k = KeyHandleOf(key);
        nb::object v = _GetProfileAttr(k, true);  // the application's container
        if (IsNone(v)) continue;
        _NoneAttrBeforeCleanUp(k);
        // A plain list or dictionary is emptied as its own `clear` empties it.
        if (PyList_CheckExact(v.ptr())) {
            if (PyList_SetSlice(v.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw nb::python_error();
        } else if (PyDict_CheckExact(v.ptr())) {
            PyDict_Clear(v.ptr());
        } else {
            v.attr("clear")();
        }
    }
}

}  // namespace tarvikrte
