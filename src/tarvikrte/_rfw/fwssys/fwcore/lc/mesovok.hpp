#pragma once
// The key-performance marks of the start-up key-performance book, as far as the deliverables
// built so far use them.
//
// The marks are members of the execution history's enumeration _ELcKpiID. Until that deliverable
// registers them, there are none and nothing is recorded under them.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

// The marks the log manager records (Python members of _ELcKpiID).
struct TARVIK_API _LcKpiMarks {
    nb::object eGofezeCreate, eGofezeDestroy, eTextDBFirstFetch;

    // The registered marks, or nullptr while none are registered. Needs the GIL.
    static const _LcKpiMarks* _Get();
    // Registers the marks (kept for the life of the process); needs the GIL.
    static void _Register(nb::handle eGofezeCreate_, nb::handle eGofezeDestroy_, nb::handle eTextDBFirstFetch_);
};

}  // namespace tarvikrte
