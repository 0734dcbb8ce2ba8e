#include "tarvikrte/_native/clock.hpp"

#include <time.h>

namespace tarvikrte::native {

std::int64_t GetCurTicksNS() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);  // cannot fail for this clock id on Linux
    return static_cast<std::int64_t>(ts.tv_sec) * TICKS_PER_SECOND + static_cast<std::int64_t>(ts.tv_nsec);
}

}  // namespace tarvikrte::native
