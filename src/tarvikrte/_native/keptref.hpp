#pragma once
// A pointer to an object with a reference to the Python object that keeps it alive (the object's
// own Python object, or one that holds it): the pointer stays valid while this is held, whatever
// runs meanwhile, and no shared-ownership record is made for it (a shared owner of an object that
// nothing in C++ owns is a new record each time). Released with the GIL held.
#include <nanobind/nanobind.h>
#include <utility>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

template <class T>
class TARVIK_API KeptRef {
public:
    KeptRef() = default;
    // `p_`, which lives in (or is kept by) the Python object `keep_`; none keeps nothing.
    KeptRef(nanobind::object keep_, T* p_) : keep_(p_ != nullptr ? std::move(keep_) : nanobind::object()), p_(p_) {}
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    nanobind::object keep_;
    T* p_ = nullptr;
};

}  // namespace tarvikrte::native
