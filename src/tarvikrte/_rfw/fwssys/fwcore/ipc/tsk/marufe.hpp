#pragma once
// Task utilities: the execution phases of a task.
//
// A task's thread is, at any moment, in one phase: outside every phase (eNA), a thread that runs
// no callbacks (1x), framework handling (21), a callback of a runnable (3x) or of a user task
// (4x). The log entries read the phase their task was in when they render an error's header.
//
// The bag of auto-enclosed threads (_AutoEnclosedThreadsBag) is not built yet: what stands here is
// the query the log manager asks, answered by whatever the bag registers (no thread is being
// enclosed until it does).
#include <functional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {

#define TVK_ETASKXPHASEID_MEMBERS(X)           \
    X(eNA, 0)                                  \
    X(eDummyRunningAutoEnclThread, 11)         \
    X(eRunningNonDrivingXTaskSyncThread, 12)   \
    X(eRunningNonDrivingXTaskASyncThread, 13)  \
    X(eFwHandling, 21)                         \
    X(eRblSetup, 31)                           \
    X(eRblTeardown, 32)                        \
    X(eRblRun, 33)                             \
    X(eRblProcIntMsg, 34)                      \
    X(eRblProcIntQueue, 35)                    \
    X(eRblProcExtMsg, 36)                      \
    X(eRblProcExtQueue, 37)                    \
    X(eRblMisc, 38)                            \
    X(eXTaskSetup, 41)                         \
    X(eXTaskTeardown, 42)                      \
    X(eXTaskRun, 43)                           \
    X(eXTaskProcIntMsg, 44)                    \
    X(eXTaskProcExtMsg, 45)
TARVIK_DECLARE_ENUM(_ETaskXPhaseID, int, FwIntEnum, true, TVK_ETASKXPHASEID_MEMBERS)

inline constexpr bool _isNA(_ETaskXPhaseID p_) { return p_ == _ETaskXPhaseID::eNA; }
inline constexpr bool _isFwHandling(_ETaskXPhaseID p_) { return p_ == _ETaskXPhaseID::eFwHandling; }
// Both bounds inclusive; the upper bound is compared only when the lower one holds.
inline constexpr bool _isRunnableExecution(_ETaskXPhaseID p_) {
    return static_cast<int>(_ETaskXPhaseID::eRblSetup) <= static_cast<int>(p_) &&
           static_cast<int>(p_) <= static_cast<int>(_ETaskXPhaseID::eRblMisc);
}
// No upper bound: every phase from the user task's set-up on.
inline constexpr bool _isXTaskExecution(_ETaskXPhaseID p_) {
    return static_cast<int>(p_) >= static_cast<int>(_ETaskXPhaseID::eXTaskSetup);
}

// The host threads that are being enclosed as tasks right now.
struct TARVIK_API _AutoEnclosedThreadsBag {
    // Whether the calling host thread is being enclosed at this moment. Needs the GIL.
    static bool _IsProcessingCurPyThread();
    // Registers the bag's query (an empty function unregisters). Needs the GIL.
    static void _RegisterProcessingQuery(std::function<bool()> query_);
};

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETaskXPhaseID)
