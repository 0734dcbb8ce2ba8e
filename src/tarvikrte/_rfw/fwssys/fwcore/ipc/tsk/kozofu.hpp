#pragma once
// The framework task (_Kozofu), as far as the deliverables built so far use it: a framework task
// is an abstract framework task (_AbsKozofu, gomure.hpp), through which the log manager, the error
// logs, the synchronisation resources and the life-cycle state see it.
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
