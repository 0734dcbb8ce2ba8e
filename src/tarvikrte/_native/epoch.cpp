#include "tarvikrte/_native/epoch.hpp"

#include <atomic>

namespace tarvikrte::native {
namespace {
std::atomic<std::uint64_t> g_epoch{1};
}  // namespace

std::uint64_t StateEpoch() noexcept { return g_epoch.load(std::memory_order_acquire); }

void BumpStateEpoch() noexcept { g_epoch.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace tarvikrte::native
