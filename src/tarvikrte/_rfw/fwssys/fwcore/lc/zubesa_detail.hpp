#pragma once
// Helpers shared by the life-cycle manager's units (zubesa*.cpp), not part of its interface.
#include <memory>
#include <utility>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/zubesa.hpp"

namespace tarvikrte::zubesa_detail {

// A lock held for a scope (and released early with Release). The lock stays alive meanwhile.
class TARVIK_LOCAL Hold {
public:
    explicit Hold(_LcManager::LockPtr l_) : l_(std::move(l_)) {
        if (this->l_) this->l_->lock();
    }
    ~Hold() { Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    void Release() {
        if (l_) l_->unlock();
        l_.reset();
    }

private:
    _LcManager::LockPtr l_;
};

// The native interface of a held Python object; null for none or an empty slot.
template <class I>
std::shared_ptr<I> Of(const nb::object& o_) {
    return (o_.is_valid() && !o_.is_none()) ? _InterfaceOf<I>(o_) : nullptr;
}

inline std::shared_ptr<_Kamades> TaskManager() {
    return std::dynamic_pointer_cast<_Kamades>(_TBiblumSeam().Get());
}

inline bool IsKBI(const nb::python_error& e_) { return e_.matches(PyExc_KeyboardInterrupt); }

}  // namespace tarvikrte::zubesa_detail
