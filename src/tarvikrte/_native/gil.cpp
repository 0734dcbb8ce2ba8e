#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte::native {

bool PythonUsable() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

GilRelease::GilRelease() {
    if (PythonUsable() && PyGILState_Check()) state_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
    if (state_ != nullptr) PyEval_RestoreThread(state_);
}

GilAcquire::GilAcquire() : state_(PyGILState_Ensure()) {}

GilAcquire::~GilAcquire() { PyGILState_Release(state_); }

}  // namespace tarvikrte::native
