#pragma once
// The proxy client base, as far as the deliverables built so far use it: a client that holds a
// life-cycle proxy hands it over to another client.
//
// The error-report processor (somnir) is a proxy client; it implements this interface.
#include <nanobind/nanobind.h>
#include <memory>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {
namespace nb = nanobind;

class _ISizerim;

class TARVIK_API _Pitsom {
public:
    virtual ~_Pitsom() = default;

    virtual bool _PcIsSizerimSet() const = 0;
    // The proxy the client holds, or nullptr / its Python object (None).
    virtual std::shared_ptr<_ISizerim> _PcSizerim() const = 0;
    virtual nb::object _PcGetSizerim() const = 0;
};

}  // namespace tarvikrte
