#pragma once
// The framework's state epoch: one process-wide count that goes up at every change of a state
// that a send reads and may keep as read: the life cycle's state and failure record, its proxy's
// mode, the life-cycle manager's collaborators, the published API connector, the runtime
// configuration, the task table, the dispatch registrations and every registration at a seam
// (seam.hpp). A reader that derived an answer from those states keeps it while the count stays
// where it was when it began to read; a changed count sends it back to the owners.
//
// A writer bumps the count after its change is in place (under its own lock, or right after
// it), so a reader that loads the new count sees the change. A reader loads the count before it
// reads the states and keeps its answer with that count: a change during its reading leaves it
// with an answer that the next reading takes again. Every writer of such a state calls
// BumpStateEpoch; a new state of that kind must too.
//
// Threads: any thread, with or without the GIL; no lock.
#include <cstdint>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// The count as it stands now.
TARVIK_API std::uint64_t StateEpoch() noexcept;
// One more: a state that readers may keep changed.
TARVIK_API void BumpStateEpoch() noexcept;

}  // namespace tarvikrte::native
