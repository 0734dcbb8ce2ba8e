#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"

// The execution phases are header-only; this unit keeps the deliverable's shape.
