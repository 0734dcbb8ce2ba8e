#pragma once
// The small checks of Python objects (pyutil.hpp) by the short names that the runtime's code writes
// unqualified inside namespace tarvikrte: the none test, the object or None, the host's truth and
// text of a value, the type tests. Declared here once for every unit that opts in, instead of a
// list of its own at the top of each unit. Included by a unit's own files only (its .cpp files and
// a header that only they include), after their other headers; the interface header of a module
// never includes it, so its includers' names stay as they are. A unit declares only its own short
// names besides (its enumerations, most often).
#include "tarvikrte/_native/pyutil.hpp"

namespace tarvikrte {

using native::Contains;
using native::GetOrNone;
using native::HandleOrNone;
using native::IsDict;
using native::IsInstanceOf;
using native::IsInt;
using native::IsList;
using native::IsNone;
using native::IsStr;
using native::OrNone;
using native::Str;
using native::TextOf;
using native::Truth;
using native::TypeName;

}  // namespace tarvikrte
