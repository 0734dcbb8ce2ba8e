#pragma once
// The framework thread (_Bedone) as the task manager sees it: its factory _CreateThread, which
// builds a framework thread that runs a target, drives a user task or adopts a running host
// thread. The deliverable of the framework thread registers its factory when it loads; tests
// register stand-ins through the same seam. Without a registered factory no thread is built.
//
// The factory needs the GIL; it may raise task or framework exceptions (nb::python_error).
#include <nanobind/nanobind.h>
#include <functional>
#include <memory>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class _AbsKozofu;

// The arguments of _Bedone._CreateThread (null handles: none).
struct _BedoneCreateArgs {
    nb::handle fwthrdPrf_;
    nb::handle utaskConn_;
    nb::handle taskName_;
    nb::handle enclHThrd_;
    bool bAEnclHThrd_ = false;
    bool bASEnclHThrd_ = false;
    nb::handle thrdTgtCIF_;
    nb::handle args_;
    nb::handle kwargs_;
    nb::handle tpAttrs_;
};

using _BedoneFactory = std::function<std::shared_ptr<_AbsKozofu>(const _BedoneCreateArgs&)>;

// The new framework thread, not yet in any table and not started, or nullptr when it was not built
// (or no factory is registered).
TARVIK_API std::shared_ptr<_AbsKozofu> _CreateBedoneThread(const _BedoneCreateArgs& a_);
// Registers the factory (an empty function removes it); answers the one it replaces.
TARVIK_API _BedoneFactory _RegisterBedoneFactory(_BedoneFactory factory_);

}  // namespace tarvikrte
