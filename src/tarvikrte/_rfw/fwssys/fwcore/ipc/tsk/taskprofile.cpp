#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprofile.hpp"

#include <nanobind/stl/optional.h>
#include <string>

#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfwpia/tomvar.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

using EC = _EFwErrorCode;
using VS = _EValidationStatus;

namespace {

nb::handle PyType(PyTypeObject* t_) { return nb::handle(reinterpret_cast<PyObject*>(t_)); }

}  // namespace

_TaskRightsArg _TaskRightsArg::FromPython(nb::handle v_) {
    _TaskRightsArg a;
    if (IsNone(v_)) return a;
    if (!native::IsInstanceOf(v_, native::FindEnumClass("_ETaskRightFlag"))) {
        a.kind = Kind::eOther;
        a.typeName = _Geziner::_TypeName(v_);
        return a;
    }
    a.kind = Kind::eMask;
    a.mask = _TaskRights::_CheckTaskRightMask(v_);  // a value of the flag type: nothing to report
    return a;
}

std::optional<_ETaskRightFlag> _TaskRightsArg::Checked() const {
    if (kind == Kind::eOther) {
        _Geziner::_ReportNotInstance(typeName, native::FindEnumClass("_ETaskRightFlag"));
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

void _AbsTaskProfile::Report(EC code_) { tomvar::_LogOEC(true, code_); }

bool _AbsTaskProfile::isEnclosingPyThread() { return isValid() && !enclosedPyThread().isNone(); }

bool _AbsTaskProfile::isEnclosingStartupThread() {
    return isEnclosingPyThread() && _Marufe::IsStartupThread(enclosedPyThread());
}

bool _AbsTaskProfile::MergeAttrs(nb::dict& local_, nb::handle tpAttrs_, EC dupCode_) {
    if (IsNone(tpAttrs_)) return true;
    if (!_Geziner::_IsInstance(tpAttrs_, PyType(&PyDict_Type), true)) return false;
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

bool _AbsTaskProfile::NameRule(nb::handle taskName_, nb::object& name_) {
    if (!_Geziner::_IsNonEmptyString(taskName_, true, true)) return false;
    name_ = taskName_.attr("strip")();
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

bool _AbsTaskProfile::ArgsSetter(nb::handle value_, bool bList_) {
    const ArgsCodes& c = _ArgsCodes(bList_);
    if (isFrozen()) {
        Report(c.frozen);
        return false;
    }
    if (!isValid()) {
        Report(c.invalid);
        return false;
    }
    bool res = _Geziner::_IsInstance(native::OrNone(value_), PyType(bList_ ? &PyList_Type : &PyDict_Type), true);
    if (res && !IsNone(bList_ ? args() : kwargs())) {
        Report(c.given);
        res = false;
    }
    if (!res) {
        SetStatus(VS::eInvalid);
        return false;
    }
    nb::object copy = bList_ ? nb::steal(PySequence_List(value_.ptr())) : nb::steal(PyDict_Copy(value_.ptr()));
    if (!copy.is_valid()) throw nb::python_error();
    profileAttributes()[bList_ ? _ATTR_KEY_ARGS() : _ATTR_KEY_KWARGS()] = copy;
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
    nb::object attrs = profileAttributes();
    attrs[_ATTR_KEY_TASK_ID()] = nb::cast(tskID_);
    if (tskName_) attrs[_ATTR_KEY_TASK_NAME()] = native::Str(*tskName_);
    if (IsNone(args())) attrs[_ATTR_KEY_ARGS()] = nb::list();
    if (IsNone(kwargs())) attrs[_ATTR_KEY_KWARGS()] = nb::dict();
    const bool res = _AbsFwProfile::Freeze();
    if (!res) Report(failCode_);
    return res;
}

nb::object _AbsTaskProfile::HandlerFunction(const HandlerRow& row_, nb::handle cppType_, OfFn of_) {
    if (row_.companions.size() > kMaxCompanions) throw std::logic_error("a profile handler takes too many companions");
    const HandlerRow* row = &row_;  // a row of a class's static table: it outlives every list
    nb::object type = nb::borrow(cppType_);
    auto call = [row, type, of_](nb::handle self, nb::handle value, nb::args rest) -> nb::object {
        const std::size_t n = nb::len(rest);
        if (n > row->companions.size())
            throw nb::type_error((std::string(row->op) + "() takes at most " + std::to_string(row->companions.size() + 2) +
                                  " positional arguments").c_str());
        if (nb::object f = fiblif_detail::FindOverride(self, type, row->op); f.is_valid()) return f(value, *rest);
        _AbsTaskProfile* p = of_(self);
        if (p == nullptr)
            throw nb::type_error((std::string(row->op) + "(): the first argument is no profile of its class").c_str());
        Companions c{};
        for (std::size_t i = 0; i < n; ++i) c[i] = rest[i];
        return nb::bool_(row->apply(*p, value, c));
    };
    return nb::cpp_function(std::move(call), nb::name(row_.op));
}

nb::object _AbsTaskProfile::CompanionKeys(const HandlerRow& row_) {
    if (row_.companions.empty()) return nb::none();
    nb::list keys;
    for (HandlerRow::KeyFn key : row_.companions) keys.append(key());
    return nb::tuple(keys);
}

void _AbsTaskProfile::ClearStartArgs() {
    for (const nb::object& key : {_ATTR_KEY_ARGS(), _ATTR_KEY_KWARGS()}) {
        nb::object v = _GetProfileAttr(key, true);
        if (IsNone(v)) continue;
        profileAttributes()[key] = nb::none();
        v.attr("clear")();
    }
}

}  // namespace tarvikrte
