#include "tarvikrte/_native/epoch.hpp"

#include <atomic>
#include <vector>

namespace tarvikrte::native {
namespace {
std::atomic<std::uint64_t> g_epoch{1};
std::atomic<std::uint64_t> g_agentEpoch{1};

// The keys of the last changes of the agents' epoch: the change that moved the count from `e` to
// e + 1 is in the slot e % kChanges, tagged e + 1 once written (0 while it is being written).
constexpr std::uint64_t kChanges = 4096;
struct Change {
    std::atomic<std::uint64_t> tag{0};
    std::atomic<const void*> key{nullptr};
};
Change g_changes[kChanges];
}  // namespace

std::uint64_t DispatchAgentEpoch() noexcept { return g_agentEpoch.load(std::memory_order_acquire); }

void BumpDispatchAgentEpoch(const void* key_) noexcept {
    const std::uint64_t e = g_agentEpoch.fetch_add(1);
    Change& c = g_changes[e % kChanges];
    c.tag.store(0);
    c.key.store(key_);
    c.tag.store(e + 1);
}

bool DispatchAgentChangesSince(std::uint64_t from_, std::uint64_t to_, std::vector<const void*>& keys_) {
    if (to_ < from_ || to_ - from_ > kChanges) return false;
    keys_.reserve(keys_.size() + (to_ - from_));
    for (std::uint64_t e = from_; e < to_; ++e) {
        const Change& c = g_changes[e % kChanges];
        const std::uint64_t tag = c.tag.load();
        const void* key = c.key.load();
        // Not written yet, overwritten by a later change, or a change of any agent.
        if (tag != e + 1 || c.tag.load() != tag || key == nullptr) return false;
        keys_.push_back(key);
    }
    return true;
}

std::uint64_t StateEpoch() noexcept { return g_epoch.load(std::memory_order_acquire); }

void BumpStateEpoch() noexcept { g_epoch.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace tarvikrte::native
