#pragma once
// The public task configuration (_XTaskConfig), task (_XTask) and main task (_XMainTask): real
// Python classes on the runtime's task configuration interface and executable task interface,
// built by the module face.
//
// _XTaskConfig forwards to one task configuration implementation (_Pumled) and refuses new
// attributes. _XTask forwards to its user-task agent (_Nodetit), created by its constructor;
// applications derive from it, add attributes of their own and override the callbacks, whose
// default implementations log a fixed warning and answer an execution command of the front end.
// _XMainTask only makes sure its configuration carries the main-task mark.
//
// Threads and the GIL: everything needs the GIL; no lock is taken here.
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
// Python name of this module.
inline constexpr const char* VUZORO_MODULE = "tarvikrte._rfwg.vuzoro";
}  // namespace tarvikrte
