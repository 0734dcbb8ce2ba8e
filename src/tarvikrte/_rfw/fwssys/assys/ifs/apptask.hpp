#pragma once
// An application's task object (an instance of the public task class, or of an application's class
// derived from it) as the runtime asks it for its identity and state: whether it is attached to the
// framework, running or terminated, and its identifier.
//
// The public task class answers these queries from the user task behind the object (its agent's
// _ITobsug). Where the object's class answers them as the public task class does (none of them,
// nor the attribute look-up, replaced: native::AnswersAsXTask), they are read from that user task
// here, as its properties would read them; otherwise the application's class answers them itself,
// and they are asked of the object by their names, as the application's code would ask them.
//
// The public task's face registers how the user task behind one of its objects is found
// (_AppTaskUTaskSeam); without it every object is asked by name.
//
// Threads and the GIL: everything needs the GIL. An object asked by name runs the application's
// code: ask it without holding a runtime lock.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/seam.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"

namespace tarvikrte {

// The user task behind an object of the public task class (none for an object without one).
using _AppTaskUTaskFn = std::shared_ptr<_ITobsug> (*)(nb::handle xt_);
TARVIK_API native::Seam<_AppTaskUTaskFn>& _AppTaskUTaskSeam();

class TARVIK_API AppTask {
public:
    // How a query by name that the object does not answer ends.
    enum class Missing {
        eRaise,   // the AttributeError passes
        eIsNone,  // the answer is none
    };

    // The object is borrowed: it outlives the wrapper.
    explicit AppTask(nb::handle xt_, Missing missing_ = Missing::eRaise);

    // Whether the queries are read from the user task (the class answers them as the public one).
    bool answersNatively() const { return native_; }

    bool isAttachedToFW();
    bool isDetachedFromFW();
    bool isRunning();
    bool isTerminated();
    // The task's identifier as the object answers it (none for a task without one).
    nb::object taskUID();

private:
    enum class Q { isAttachedToFW, isDetachedFromFW, isRunning, isTerminated, taskUID, kCount };
    static PyObject* NameOf(Q q_);
    nb::object Ask(Q q_) const;
    bool AskFlag(Q q_) const;

    nb::handle xt_;
    Missing missing_;
    bool native_ = false;
    std::shared_ptr<_ITobsug> ut_;
};

}  // namespace tarvikrte
