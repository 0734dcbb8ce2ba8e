#pragma once
// The public task error (_XTaskError), task exception (_XTskXcp) and child-process exceptions
// (_PTException, _PTWrappedException): real Python classes on the front end's interfaces, built by
// the module face. Each wraps one runtime record at construction and answers every query from it
// for its whole life; none of them has a state of its own, a lock or a clean-up.
//
// The public forms read their records through the records' properties (`_isFatalError`,
// `message`, ...), as any object offering them may stand in for the runtime's record. The runtime
// itself reads the record that a public form of its own class keeps in C++: the task API's fatal
// error query asks the task error's record, the die query of a task exception its wrapper.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
// Python name of this module.
inline constexpr const char* ZIREMOS_MODULE = "tarvikrte._rfwg.ziremos";

namespace ziremos {
// The public task error's class and where an instance keeps its record (the byte offset of its
// slot), registered once by the face; registers the fatal query of the task API with them.
TARVIK_API void RegisterTaskErrorLayout(PyTypeObject* cls_, Py_ssize_t recordSlot_);
}  // namespace ziremos
}  // namespace tarvikrte
