// The seam is a template, and the thread-safety analysis checks a template where it is
// instantiated: this unit instantiates it whole, so the analysis checks its locking once for every
// seam of the runtime (scripts/thread_safety.py finds this unit as the one of seam.hpp).
#include "tarvikrte/_native/seam.hpp"

#include <memory>

namespace tarvikrte::native {

template class Seam<std::shared_ptr<int>>;
template std::shared_ptr<int> Seam<std::shared_ptr<int>>::GetOrCreate(std::shared_ptr<int> (*&&)());
template std::shared_ptr<int> Seam<std::shared_ptr<int>>::Withdraw(const std::shared_ptr<int>&);
template std::shared_ptr<int> Seam<std::shared_ptr<int>>::Withdraw(int* const&);

}  // namespace tarvikrte::native
