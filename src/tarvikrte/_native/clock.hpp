#pragma once
// The runtime's one clock: monotonic, counted in nanosecond ticks. Every start clock, expiry test
// and elapsed-time reading of the runtime uses it, so readings taken anywhere compare with each
// other. It never goes backwards and is not affected by changes of the wall-clock time.
#include <cstdint>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// Ticks per unit of the nanosecond tick.
inline constexpr std::int64_t TICKS_PER_SECOND = 1'000'000'000;
inline constexpr std::int64_t TICKS_PER_MSECOND = 1'000'000;
inline constexpr std::int64_t TICKS_PER_USECOND = 1'000;
inline constexpr std::int64_t TICKS_PER_NSECOND = 1;

// The current reading of CLOCK_MONOTONIC in nanoseconds (at least 0). Needs no GIL; callable
// from any thread, also while the interpreter is finalising.
TARVIK_API std::int64_t GetCurTicksNS() noexcept;

}  // namespace tarvikrte::native
