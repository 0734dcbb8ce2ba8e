#pragma once
// Execution history and failure record, as far as the deliverables built so far use them: the
// key-performance marks of the start-up key-performance book, and the failure record as the
// life-cycle state sees it.
//
// The marks are members of the execution history's enumeration _ELcKpiID. Until that deliverable
// registers them, there are none and nothing is recorded under them.
//
// The failure record receives every applied transition of the life-cycle state through
// _ILcFailure. Its deliverable registers its instance when it loads; until then the state's
// reports go nowhere. Tests register stand-ins through the same seam.
#include <nanobind/nanobind.h>
#include <memory>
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

class TARVIK_API _ILcFailure {
public:
    virtual ~_ILcFailure() = default;

    // Stores the life-cycle state text, a view of its first first-failure record (None when the
    // state holds no record) and the number of records as the process's current life-cycle
    // state. Called with the GIL held and the state's lock held; the answer is not used.
    virtual void _SetCurrentTekuse(nb::handle curTekuse_, nb::handle lcFRC_, long long numFRC_) = 0;
};

// The registered failure record, or nullptr.
TARVIK_API std::shared_ptr<_ILcFailure> _LcFailureInstance();
// Registers the failure record (nullptr removes it); answers the one it replaces. Needs the GIL
// when the replaced record is a Python object's.
TARVIK_API std::shared_ptr<_ILcFailure> _RegisterLcFailure(std::shared_ptr<_ILcFailure> lcf_);

}  // namespace tarvikrte
