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
#include <vector>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {

// The count as it stands now.
TARVIK_API std::uint64_t StateEpoch() noexcept;
// One more: a state that readers may keep changed.
TARVIK_API void BumpStateEpoch() noexcept;

// The dispatch agents' epoch: a second count, kept apart so that the frequent changes it follows
// do not send every send back to the owners. It goes up at every change that may change what a
// task's runnable answers as a dispatch agent (whether it operates, whether it awaits the
// dispatcher's back-log): its task's state, its cease mode, its engine's plan, its back-log
// taken, its or its task's clean-up, a callback's clean-up. Each change names what changed when
// it can, so that the dispatch registry's periodic drop of invalid targets looks only at the
// registrations of what changed.
TARVIK_API std::uint64_t DispatchAgentEpoch() noexcept;
// `key_` names what changed: the task whose runnable's answers may change, a callback, a
// dispatch target or registration card; none when the change may concern any agent.
TARVIK_API void BumpDispatchAgentEpoch(const void* key_ = nullptr) noexcept;
// The keys of the changes that moved the count from `from_` to `to_` (two readings of it), added
// to `keys_`: false when they are not all known (a change without a key, or too many since), so
// that any agent may have changed.
TARVIK_API bool DispatchAgentChangesSince(std::uint64_t from_, std::uint64_t to_, std::vector<const void*>& keys_);

}  // namespace tarvikrte::native
