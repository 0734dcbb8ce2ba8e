#pragma once
// GIL discipline of the runtime: never block while holding the GIL, touch Python only with it,
// and call no Python once the interpreter is finalising.
#include <Python.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// True while native code may call into Python at all.
TARVIK_API bool PythonUsable();

// Releases the GIL for its scope if this thread holds it (and Python is still usable); a no-op
// on threads that do not hold it. Put one around every blocking wait.
class TARVIK_API GilRelease {
public:
    GilRelease();
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_ = nullptr;
};

// Takes the GIL for its scope from any thread, held or not. Only valid while PythonUsable().
class TARVIK_API GilAcquire {
public:
    GilAcquire();
    ~GilAcquire();
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    PyGILState_STATE state_;
};

}  // namespace tarvikrte::native
