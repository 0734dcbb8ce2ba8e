#include "tarvikrte/_rfwg/ziremos.hpp"

#include <optional>
#include "tarvikrte/_rfw/fwssys/fwmt/api/fomaba.hpp"
#include "tarvikrte/_rfwpia/zupoli.hpp"

namespace tarvikrte::ziremos {
namespace {
// Filled once, while the package loads; only read afterwards.
PyTypeObject* g_errCls = nullptr;
Py_ssize_t g_errRecordSlot = 0;

// Whether the public task error `xte_` is fatal, when it is of the runtime's own class and keeps
// a task error record of the runtime's own class (the answer of its `isFatalError` then); none
// otherwise, as a Python subclass of either may answer its own way.
std::optional<bool> OwnTaskErrorFatal(nb::handle xte_) {
    if (g_errCls == nullptr || Py_TYPE(xte_.ptr()) != g_errCls) return std::nullopt;
    PyObject* rec = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(xte_.ptr()) + g_errRecordSlot);
    if (rec == nullptr || !nb::type<_XTaskErrorImpl>().is(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(rec)))))
        return std::nullopt;
    return nb::inst_ptr<_XTaskErrorImpl>(nb::handle(rec))->isFatalError();
}
}  // namespace

void RegisterTaskErrorLayout(PyTypeObject* cls_, Py_ssize_t recordSlot_) {
    g_errCls = cls_;
    g_errRecordSlot = recordSlot_;
    fomaba::_XTaskErrorFatalSeam().Register(&OwnTaskErrorFatal);
}

}  // namespace tarvikrte::ziremos
