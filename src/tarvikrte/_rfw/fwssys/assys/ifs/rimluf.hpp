#pragma once
// Framework task interface: what the rest of the runtime asks of a framework task or framework
// thread without depending on the task modules. Only the members used so far.
//
// Registration: a module that binds framework tasks to Python registers a look-up that answers
// the framework task a Python object stands for. Callers that are handed a Python object ask
// _FromPython; tests register fakes the same way.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class TARVIK_API _IKozofu {
public:
    virtual ~_IKozofu() = default;
    // The connection of the user task this task drives; nullptr for a task that drives none.
    virtual std::shared_ptr<_IUTaskConn> _utConn() const = 0;

    // Answers the framework task `obj_` stands for, or nullptr when it stands for none of the
    // look-up's tasks. Called with the GIL held.
    using Lookup = std::shared_ptr<_IKozofu> (*)(nb::handle obj_);
    // Adds a look-up (a second registration of the same function is ignored).
    static void _RegisterLookup(Lookup lookup_);
    // The framework task of `obj_` by the registered look-ups, or nullptr. Requires the GIL.
    static std::shared_ptr<_IKozofu> _FromPython(nb::handle obj_);
};

}  // namespace tarvikrte
