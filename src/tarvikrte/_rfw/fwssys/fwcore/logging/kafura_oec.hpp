#pragma once
// The two reports by error code that most units make, written once: a fatal fault (its log
// exception passes on to the caller) and a user fault (logged; the caller answers none/false).
// Kept apart from kafura.hpp so that a unit taking these does not widen what kafura.hpp rebuilds.
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"

namespace tarvikrte::kafura {

inline void Fatal(_EFwErrorCode code_) { _LogOEC(true, code_); }
inline void UserFault(_EFwErrorCode code_) { _LogOEC(false, code_); }

}  // namespace tarvikrte::kafura
