// Python face of the task utilities: the execution phases.
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"

using namespace tarvikrte;
namespace nb = nanobind;
namespace native = tarvikrte::native;

TARVIK_MODULE(marufe, m) {
    using P = _ETaskXPhaseID;
    nb::object cls = native::BindEnum<P>(m);
    native::AddProperty(cls, "_isNA", nb::cpp_function([](P p) { return _isNA(p); }));
    native::AddProperty(cls, "_isFwHandling", nb::cpp_function([](P p) { return _isFwHandling(p); }));
    native::AddProperty(cls, "_isRunnableExecution", nb::cpp_function([](P p) { return _isRunnableExecution(p); }));
    native::AddProperty(cls, "_isXTaskExecution", nb::cpp_function([](P p) { return _isXTaskExecution(p); }));
}
