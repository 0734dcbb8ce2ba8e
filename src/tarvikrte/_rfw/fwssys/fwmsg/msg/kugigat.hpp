#pragma once
// The framework payload _Kugigat: a dictionary of parameters and the flag that tells whether the
// payload is marshaled (serialised) when its message goes from one task to another.
//
// In Python, _Kugigat is a real subclass of the front end's IPayload (made at import on the bound
// C++ class and IPayload); create payloads through that class, never by casting a C++ object.
//
// Ownership: a dictionary given to the constructor is copied (shallow) by default or adopted; the
// values stay the caller's. A payload owns its values only when it was rebuilt from a dump (the
// receiving side of a marshaled message): only then does its clean-up release the framework
// objects among them and empty the dictionary. Owner-protected objects are left to their owners.
//
// Threads and the GIL: every operation needs the GIL; a payload belongs to one thread at a time.
//
// What the container raises for a key or a dictionary (an unhashable key, a derived dictionary
// whose own operations raise) passes through as nanobind::python_error, never left pending; the
// public payload (venupas) answers it as a refusal.
#include <nanobind/nanobind.h>
#include <optional>
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/msg/sipuba.hpp"

namespace tarvikrte {

// Python name of this module.
inline constexpr const char* KUGIGAT_MODULE = "tarvikrte._rfw.fwssys.fwmsg.msg.kugigat";

class TARVIK_API _Kugigat : public _AOHooks<_AbsSlotsObject> {
public:
    _Kugigat();
    ~_Kugigat() override;

    // The container from `cont_` (None: a new dictionary; a dictionary: its copy, or itself with
    // `bShallowCopy_` false) and the serialisation flag; anything else is refused (UE_00136).
    void _Construct(nb::handle cont_, bool bShallowCopy_, bool bSkipSerDes_);
    // A new payload (an instance of the Python class _Kugigat).
    static _PyOwned<_Kugigat> Create(nb::handle cont_ = nb::handle(), bool bShallowCopy_ = true, bool bSkipSerDes_ = false);
    // A payload of the Python class _Kugigat restored around `cont_` with the serialisation flag
    // `bMarshaled_`, as loading its pickled state restores it (made by the class's __new__, owning
    // its values): the receiving side of a message whose container travelled alone.
    static _PyOwned<_Kugigat> Restore(nb::handle cont_, bool bMarshaled_);
    static _Kugigat* FromPython(nb::handle obj_);
    // The Python class, registered by the module face.
    static nb::handle PyClass();
    static void _SetPyClass(nb::handle cls_);

    bool isValidPayload() const { return !d_.is_none(); }
    std::optional<bool> isMarshalingRequired() const { return bS_; }
    long long numParameters() const;
    nb::object container() const { return d_; }

    bool IsIncludingParameter(nb::handle paramkey_);
    nb::object GetParameter(nb::handle paramkey_) { return _GetParameter(paramkey_, false); }
    nb::object GetParameterRaiseException(nb::handle paramkey_) { return _GetParameter(paramkey_, true); }
    bool AddParameter(nb::handle paramkey_, nb::handle paramval_) { return _AddParameter(paramkey_, paramval_, true); }
    bool AddParameterNoOverwrite(nb::handle paramkey_, nb::handle paramval_) {
        return _AddParameter(paramkey_, paramval_, false);
    }
    bool UpdateContainer(nb::handle dictParams_, bool bShallowCopy_ = true) {
        return _UpdateContainer(dictParams_, bShallowCopy_, true);
    }
    bool UpdateContainerNoOverwrite(nb::handle dictParams_, bool bShallowCopy_ = true) {
        return _UpdateContainer(dictParams_, bShallowCopy_, false);
    }
    nb::object DetachContainer();
    // The protocol's clean-up (CleanUp of the bound class, without the Python face's own CleanUp)
    // of a payload whose container was handed over: `self_` is its Python object. Its hook then has
    // nothing to release, so an instance of exactly the runtime's class without attributes of its
    // own, whose class defines no hook of its own in Python, is only marked cleaned up; any other
    // goes through the whole protocol. Requires the GIL.
    void _CleanUpDetached(nb::handle self_);

    // The private workers.
    nb::object _GetParameter(nb::handle paramkey_, bool bRaiseExceptionOnKeyNotFound_ = false);
    bool _AddParameter(nb::handle paramkey_, nb::handle paramval_, bool bOverwrite_ = true);
    bool _UpdateContainer(nb::handle dictParams_, bool bShallowCopy_ = true, bool bOverwrite_ = true);

    void _CleanUp() override;
    nb::object _ToString(nb::args, nb::kwargs) override { return nb::none(); }

    // Serialisation: the container, the flag and the clean-up flag; a restored payload owns its
    // values.
    nb::object _GetState();
    void _SetState(nb::handle state_);
    bool _ownsValues() const { return bOwned_; }

    int Traverse(visitproc visit, void* arg) const;
    void Clear();

private:
    nb::object d_ = nb::none();
    std::optional<bool> bS_;
    bool bOwned_ = false;
};

}  // namespace tarvikrte
