#pragma once
// Framework task interface: what the rest of the runtime asks of a framework task or framework
// thread without depending on the task modules. Only the members used so far.
//
// Framework tasks are protocol objects; a caller handed one as a Python object reaches this
// interface through _InterfaceOf<_IKozofu> (fiblif.hpp). Every operation needs the GIL.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"

namespace tarvikrte {

class TARVIK_API _IKozofu {
public:
    virtual ~_IKozofu() = default;
    // The connection of the user task this task drives; nullptr for a task that drives none.
    virtual std::shared_ptr<_IUTaskConn> _utConn() = 0;
};

}  // namespace tarvikrte
