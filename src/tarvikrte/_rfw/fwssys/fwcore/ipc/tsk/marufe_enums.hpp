#pragma once
// Enumerations of the task utilities that the layers below the tasks name: the execution phase
// of a task (_ETaskXPhaseID), which log entries and the log manager record, and the result of a
// task's self-check (_ETaskSelfCheckResultID), which the life-cycle proxy client answers. They are
// part of the task utilities (the marufe module makes their Python classes) and declared here on
// their own, so that those layers need not depend on the task layer.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/fwenum.hpp"

namespace tarvikrte {

// A task's thread is, at any moment, in one phase: outside every phase (eNA), a thread that runs
// no callbacks (1x), framework handling (21), a callback of a runnable (3x) or of a user task
// (4x); tear-down comes before run in both callback groups. Log entries show the values.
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
    const int v = static_cast<int>(p_);
    return static_cast<int>(_ETaskXPhaseID::eRblSetup) <= v && v <= static_cast<int>(_ETaskXPhaseID::eRblMisc);
}
// No upper bound: every phase from the user task's set-up on.
inline constexpr bool _isXTaskExecution(_ETaskXPhaseID p_) {
    return static_cast<int>(p_) >= static_cast<int>(_ETaskXPhaseID::eXTaskSetup);
}

#define TVK_ETASKSELFCHECKRESULTID_MEMBERS(X) X(eScrNA, 0) X(eScrOK, 1) X(eScrStop, 2) X(eScrAbort, 3)
TARVIK_DECLARE_ENUM(_ETaskSelfCheckResultID, int, FwIntEnum, true, TVK_ETASKSELFCHECKRESULTID_MEMBERS)

// A range test: no result yet (eScrNA) counts as passed.
inline constexpr bool _isScrNOK(_ETaskSelfCheckResultID r_) {
    return static_cast<int>(r_) > static_cast<int>(_ETaskSelfCheckResultID::eScrOK);
}
inline constexpr bool _isScrStop(_ETaskSelfCheckResultID r_) { return r_ == _ETaskSelfCheckResultID::eScrStop; }
inline constexpr bool _isScrAbort(_ETaskSelfCheckResultID r_) { return r_ == _ETaskSelfCheckResultID::eScrAbort; }

}  // namespace tarvikrte

TARVIK_ENUM_CASTER(tarvikrte::_ETaskXPhaseID)
TARVIK_ENUM_CASTER(tarvikrte::_ETaskSelfCheckResultID)
