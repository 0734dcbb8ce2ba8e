#pragma once
// The implementation registry (_GImpDpy, imported by the API glue as _GII): the classes and modules
// that the API glue hands out or calls, in two groups that are filled on first use.
//
// The entries are kept here, in C++, and read anew at each use, so that tests can plant stand-ins:
// the Python class `_GImpDpy` shows them as its class attributes (its metaclass reads, sets and
// deletes them; its own dictionary mirrors them), None until their group is filled, never emptied. Group 1 (flag entry `_Mgofeze`) holds
// what the five group-1 commands and the public-form factories need; group 2 (flag entry
// `_CLokop`) what every other command needs. A group is assigned whole only after every item of
// it was loaded, so a failed load leaves the group empty and the next call loads it again from the
// start.
//
// A fill imports each deliverable of its group (so that a face made on first import exists) and
// takes the class or module from the deliverable's C++ side: the class its face registered, the
// bound C++ type, the module itself. The registry also remembers what it loaded itself into each
// entry, so that a caller can tell the runtime's own class or module from a planted stand-in and
// serve the former natively.
//
// Threads and the GIL: every operation needs the GIL and may raise (nb::python_error). No lock:
// two threads that find a group empty both load and assign the same objects; the assignments run
// without releasing the GIL, so a thread that sees a flag entry set sees its whole group.
#include <nanobind/nanobind.h>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte {

// A class attribute of one of the API glue's classes whose value the C++ side keeps, so that the
// glue reads and assigns it without a look-up by name, while Python reads, assigns and deletes it
// as the class's attribute (through a property of the class's metaclass, KeptAttrProperty) and
// sees it in the class's own dictionary, which mirrors it. Needs the GIL.
class TARVIK_API KeptClassAttr {
public:
    // Once, with the class and the attribute's name (kept for the process).
    void Bind(nb::handle owner_, const char* attrName_);
    bool IsBound() const { return cls_ != nullptr; }
    // As an attribute read of the class answers it: a descriptor is bound as a class attribute is
    // (`__get__(None, cls)`); AttributeError once deleted.
    nb::object Read() const;
    void Store(nb::handle v_);
    // As a `del` of the class attribute: AttributeError when there is none.
    void Delete();

private:
    void Put(PyObject* v_);
    [[noreturn]] void RaiseMissing() const;
    PyObject* cls_ = nullptr;
    PyObject* key_ = nullptr;
    const char* name_ = nullptr;
    PyObject* value_ = nullptr;
};

// The property of a metaclass that shows `attr_` (read, assigned with any value, None included,
// and deleted); made by a face for its class's metaclass.
TARVIK_API nb::object KeptAttrProperty(KeptClassAttr& attr_);

struct TARVIK_API _GImpDpy {
    _GImpDpy() = delete;

    // The 21 entries: group 1 first, each group in assignment order.
    enum class Id : int {
        _Mgofeze, _IIDezezad, _CXMessage, _CXPayload, _CXTaskError, _CKefedaz, _CPTException, _CXTaskConfig,
        _CXTaskXcpImpl, _CXTskXcp, _CPTWrappedException,
        _Mfomaba, _CRCTAgent, _CRCMTAgent, _CLokop, _CRteConfig, _CTaskManager, _CGunim, _CRegumil,
        _CXProcessAgent, _CFwApiConnectorAP,
    };
    static constexpr int kCount = 21;
    static const char* NameOf(Id id_);

    // Called once by the module face with the Python class that shows the entries.
    static void _SetClass(nb::handle cls_);
    // The entry as an attribute read of the class answers it (a descriptor planted there bound as
    // a class attribute is); None until something is assigned.
    static nb::object Entry(Id id_);
    // Assigns the entry, as an assignment of the class attribute does; deletes it, as a `del` of
    // the class attribute does (a read then raises AttributeError until it is assigned again).
    static void SetEntry(Id id_, nb::handle value_);
    static void DeleteEntry(Id id_);
    // The entry as the class shows it (for the face's metaclass).
    static KeptClassAttr& Kept(Id id_);
    // True when `obj_` is what the registry itself loaded into the entry (false before the
    // entry's group was first filled, and for anything planted there).
    static bool IsOwn(Id id_, nb::handle obj_);

    // Fills group 1 unless `_Mgofeze` is set; a failed load raises and assigns nothing.
    static void _Do();
    // Fills group 2 unless `_CLokop` is set; likewise.
    static void _DoP();
};

}  // namespace tarvikrte
