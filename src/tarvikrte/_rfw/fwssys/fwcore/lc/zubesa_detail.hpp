#pragma once
// Helpers shared by the life-cycle manager's units (zubesa*.cpp), not part of its interface.
#include <memory>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/konuko.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/mesovok.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/sizerim.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zukila.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/satobi.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte::zubesa_detail {

using EC = _EFwErrorCode;
using T = _EGilado;
using P = _EMesovok;
using K = _ELcKpiID;
using S = _ELcScope;
using native::Hold;

inline std::shared_ptr<_Kamades> TaskManager() {
    return std::dynamic_pointer_cast<_Kamades>(_TBiblumSeam().Get());
}

inline bool IsKBI(const nb::python_error& e_) { return e_.matches(PyExc_KeyboardInterrupt); }

// A fatal report of the manager itself: to the early console logger.
inline void Fatal(EC code_) { kafura::_LogOEC(true, code_); }

// Books `code_` (with `msg_`, or none) as the life cycle's set-up failure.
inline void Book(EC code_, const _LcFailureMsg& msg_ = {}) { _LcFailure::CheckSetLcSetupFailure(code_, msg_, false); }

inline nb::object Text(T id_) { return _Runuti::GetText(id_); }

// Prints the life-cycle result. A result that cannot go out (a console that refuses the line) does
// not change what the run answers: the error is dropped as unraisable; an interrupt passes.
inline void PrintLcResult() {
    try {
        _LcFailure::_PrintLcResult();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        e.discard_as_unraisable("_LcManager: printing the life-cycle result");
    }
}

// The texts of `items_` joined by the text table's list separator (", " when it has none).
inline nb::object JoinTexts(nb::handle items_) {
    nb::list texts;
    for (nb::handle i : items_) texts.append(nb::str(i));
    nb::object sep = Text(T::eMisc_Shared_FmtStr_027);
    if (!PyUnicode_Check(sep.ptr())) sep = nb::str(", ");
    PyObject* joined = PyUnicode_Join(sep.ptr(), texts.ptr());
    if (joined == nullptr) throw nb::python_error();
    return nb::steal(joined);
}

// A field of a life-cycle failure view. The runtime's view (_Butesav) answers it through C++; any
// other object, which a Python override of the life-cycle state's view answered instead, is asked
// for it by its name.
enum class FrcField { eErrorMessage, eErrorCode, eCompactString };
nb::object FrcViewField(nb::handle view_, FrcField f_);

}  // namespace tarvikrte::zubesa_detail
