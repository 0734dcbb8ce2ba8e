#include "tarvikrte/_native/fwenum.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvikrte::native {

// Members are singletons of their class, so a member is found by its address. Values of a compact
// range index a vector; scattered values (error codes) go through a hash map.
struct EnumTable {
    PyObject* cls = nullptr;
    long long lo = 0;
    std::vector<PyObject*> dense;                      // value - lo -> member, or null
    std::unordered_map<long long, PyObject*> sparse;   // used when `dense` is empty
    std::unordered_map<const PyObject*, long long> values;
    // The class's own map of values to members, where it keeps the pseudo-members it has made
    // for flag combinations (looked up on the first combination; kept for the process).
    mutable std::atomic<PyObject*> valueMap{nullptr};

    PyObject* Member(long long v) const {
        if (!dense.empty()) {
            if (v < lo || v - lo >= static_cast<long long>(dense.size())) return nullptr;
            return dense[static_cast<std::size_t>(v - lo)];
        }
        auto it = sparse.find(v);
        return it == sparse.end() ? nullptr : it->second;
    }
};

namespace {
// Classes, their members and tables live for the whole process: never released, so nothing is
// decref'd after finalisation. Written only while a class is built (with the GIL held).
std::map<std::string, PyObject*>& Registry() {
    static auto* r = new std::map<std::string, PyObject*>();
    return *r;
}
std::map<std::string, const EnumTable*>& Tables() {
    static auto* t = new std::map<std::string, const EnumTable*>();
    return *t;
}

const EnumTable* BuildTable(const EnumInfo& info, nb::handle cls) {
    auto* t = new EnumTable();
    t->cls = cls.ptr();
    long long lo = 0, hi = -1;
    for (const EnumMember& m : info.Members()) {
        if (hi < lo) lo = hi = m.value;
        lo = std::min(lo, m.value);
        hi = std::max(hi, m.value);
    }
    const bool compact = info.count > 0 && hi - lo < static_cast<long long>(2 * info.count + 64);
    if (compact) {
        t->lo = lo;
        t->dense.assign(static_cast<std::size_t>(hi - lo + 1), nullptr);
    }
    for (const EnumMember& m : info.Members()) {
        // An alias answers its canonical member, which keeps the first value it was given.
        PyObject* member = cls.attr(m.name).inc_ref().ptr();
        if (t->Member(m.value) == nullptr) {
            if (compact) t->dense[static_cast<std::size_t>(m.value - lo)] = member;
            else t->sparse.emplace(m.value, member);
        }
        t->values.emplace(member, m.value);
    }
    return t;
}

const EnumTable* TableOf(const EnumInfo& info) {
    const EnumTable* t = info.table.load(std::memory_order_acquire);
    if (t != nullptr) return t;
    auto it = Tables().find(info.name);
    if (it == Tables().end()) return nullptr;
    info.table.store(it->second, std::memory_order_release);
    return it->second;
}
PyObject* g_bases[6] = {};

const char* HostBaseName(EnumBase which) {
    switch (which) {
        case EnumBase::Enum: return "Enum";
        case EnumBase::IntEnum: return "IntEnum";
        case EnumBase::IntFlag: return "IntFlag";
        default: return nullptr;
    }
}
}  // namespace

void RegisterEnumBase(EnumBase which, nb::handle cls) {
    Py_XINCREF(cls.ptr());
    g_bases[static_cast<int>(which)] = cls.ptr();
}

nb::handle EnumBaseClass(EnumBase which) {
    PyObject*& slot = g_bases[static_cast<int>(which)];
    if (slot == nullptr) {
        const char* host = HostBaseName(which);
        if (host == nullptr) throw std::runtime_error("framework enumeration base used before it was built");
        slot = nb::module_::import_("enum").attr(host).inc_ref().ptr();
    }
    return slot;
}

nb::object CreateEnumBase(nb::handle module, const char* name, const char* hostBase) {
    nb::object enumMod = nb::module_::import_("enum");
    nb::object host = enumMod.attr(hostBase);
    nb::object meta = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(host.ptr())));
    nb::tuple bases = nb::make_tuple(host);
    nb::object ns = meta.attr("__prepare__")(name, bases);
    ns["__module__"] = module.attr("__name__");
    ns["__qualname__"] = name;
    return meta(name, bases, ns);
}

nb::object BuildEnum(nb::handle module, const EnumInfo& info) {
    return BuildEnumOn(module, info, EnumBaseClass(info.base));
}

namespace {

nb::object EnumModule() {
    static PyObject* mod = nb::module_::import_("enum").release().ptr();  // kept for the process
    return nb::borrow(mod);
}

// The class through the host's functional API: every member made by the enumeration metaclass.
nb::object BuildThroughHost(nb::handle module, const EnumInfo& info, nb::handle base) {
    nb::list members;
    for (const EnumMember& m : info.Members()) members.append(nb::make_tuple(m.name, m.value));
    nb::dict kwargs;
    kwargs["module"] = module.attr("__name__");
    kwargs["qualname"] = info.name;
    return base(info.name, members, **kwargs);
}

// Whether a member name is taken by an attribute of a base class (the metaclass then puts a
// redirecting property in its place; such a class is left to the metaclass).
bool NameTakenByBase(nb::handle base, const EnumInfo& info) {
    nb::tuple mro = nb::borrow<nb::tuple>(base.attr("__mro__"));
    for (nb::handle b : mro) {
        PyObject* dict = reinterpret_cast<PyTypeObject*>(b.ptr())->tp_dict;
        for (const EnumMember& m : info.Members())
            if (PyDict_GetItemString(dict, m.name) != nullptr) return true;
    }
    return false;
}

void Check(int rc_) {
    if (rc_ != 0) throw nb::python_error();
}

// The class made by the enumeration metaclass without members, and its members then added the way
// the metaclass adds each member of a class body (created by the class's member constructor, value,
// name, owning class, initialisation and sort order set, an alias for a value already taken, the
// class attribute, the name and value maps), with the interpreter's own operations instead of one
// call of Python per step. A real enumeration class of `base`, member for member the same as the
// functional API makes it; the flag classes (whose masks follow every member) are left to it.
nb::object BuildDirectly(nb::handle module, const EnumInfo& info, nb::handle base) {
    nb::dict kwargs;
    kwargs["module"] = module.attr("__name__");
    kwargs["qualname"] = info.name;
    nb::object cls = base(info.name, nb::list(), **kwargs);
    nb::object newMember = cls.attr("_new_member_");
    const bool useArgs = PyObject_IsTrue(cls.attr("_use_args_").ptr()) == 1;
    nb::object memberType = cls.attr("_member_type_");
    const bool plainObject = memberType.ptr() == reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    nb::object names = cls.attr("_member_names_"), byName = cls.attr("_member_map_"),
               byValue = cls.attr("_value2member_map_");
    nb::str kValue("_value_"), kName("_name_"), kObjClass("__objclass__"), kInit("__init__"), kSort("_sort_order_");
    // The host's own member initialisation does nothing: it is called only when a class replaces it.
    const bool ownInit = !cls.attr(kInit).is(EnumModule().attr("Enum").attr(kInit));
    for (const EnumMember& m : info.Members()) {
        nb::object value = nb::steal(PyLong_FromLongLong(m.value));
        if (!value.is_valid()) throw nb::python_error();
        nb::object member = useArgs ? newMember(cls, value) : newMember(cls);
        PyObject* given = nullptr;
        if (_PyObject_LookupAttr(member.ptr(), kValue.ptr(), &given) < 0) throw nb::python_error();
        if (given == nullptr) {
            nb::object v = plainObject ? value : memberType(value);
            Check(PyObject_SetAttr(member.ptr(), kValue.ptr(), v.ptr()));
            value = std::move(v);
        } else {
            value = nb::steal(given);
        }
        nb::str name(m.name);
        Check(PyObject_SetAttr(member.ptr(), kName.ptr(), name.ptr()));
        Check(PyObject_SetAttr(member.ptr(), kObjClass.ptr(), cls.ptr()));
        if (ownInit) member.attr(kInit)(value);
        nb::object order = nb::steal(PyLong_FromSsize_t(PyList_GET_SIZE(names.ptr())));
        Check(PyObject_SetAttr(member.ptr(), kSort.ptr(), order.ptr()));
        if (PyObject* canonical = PyDict_GetItemWithError(byValue.ptr(), value.ptr())) {
            member = nb::borrow(canonical);  // an alias
        } else {
            if (PyErr_Occurred()) throw nb::python_error();
            Check(PyList_Append(names.ptr(), name.ptr()));
        }
        // The metaclass's own check (no reassigned member) holds: the name is new.
        Check(PyType_Type.tp_setattro(cls.ptr(), name.ptr(), member.ptr()));
        Check(PyDict_SetItem(byName.ptr(), name.ptr(), member.ptr()));
        if (PyDict_SetDefault(byValue.ptr(), value.ptr(), member.ptr()) == nullptr) throw nb::python_error();
    }
    return cls;
}

}  // namespace

nb::object BuildEnumOn(nb::handle module, const EnumInfo& info, nb::handle base) {
    nb::object enumMod = EnumModule();
    const bool flag = PyObject_IsSubclass(base.ptr(), enumMod.attr("Flag").ptr()) == 1;
    nb::object cls = flag || NameTakenByBase(base, info) ? BuildThroughHost(module, info, base)
                                                         : BuildDirectly(module, info, base);
    // The host's check of a unique class finds an alias, a member whose value an earlier member
    // has; a class without one passes unchanged, so the check runs only to raise its error.
    if (info.unique && nb::len(nb::object(cls.attr("_member_map_"))) != nb::len(nb::object(cls.attr("_member_names_"))))
        cls = enumMod.attr("unique")(cls);
    Registry()[info.name] = cls.inc_ref().ptr();
    Tables()[info.name] = BuildTable(info, cls);
    info.table.store(nullptr, std::memory_order_release);  // a re-built class: look it up anew
    nb::setattr(module, info.name, cls);
    return cls;
}

nb::handle FindEnumClass(const char* name) {
    auto it = Registry().find(name);
    return it == Registry().end() ? nb::handle() : nb::handle(it->second);
}

namespace {
// Sets a class attribute the way the enumeration metaclass lets one be set (never over a member),
// without a call into its Python-level check for each of the many extras.
void SetClassAttr(nb::handle cls, const char* name, PyObject* value) {
    nb::object held = nb::steal(value);
    if (!held.is_valid()) throw nb::python_error();
    nb::str key(name);
    const bool enumClass = PyObject_IsInstance(cls.ptr(), EnumModule().attr("EnumMeta").ptr()) == 1;
    if (!enumClass) {
        nb::setattr(cls, key, held);
        return;
    }
    PyObject* members = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "_member_map_");
    if (members != nullptr && PyDict_Check(members) && PyDict_Contains(members, key.ptr()) == 1) {
        PyErr_Format(PyExc_AttributeError, "cannot reassign member '%s'", name);
        throw nb::python_error();
    }
    Check(PyType_Type.tp_setattro(cls.ptr(), key.ptr(), held.ptr()));
}
}  // namespace

void AddProperty(nb::handle cls, const char* name, nb::object getter) {
    SetClassAttr(cls, name, PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyProperty_Type), getter.ptr()));
}

void AddStatic(nb::handle cls, const char* name, nb::object function) {
    SetClassAttr(cls, name, PyStaticMethod_New(function.ptr()));
}

nb::object EnumToPython(const EnumInfo& info, long long value) {
    const EnumTable* t = TableOf(info);
    if (t == nullptr) throw std::runtime_error(std::string("enumeration not bound yet: ") + info.name);
    if (PyObject* member = t->Member(value)) return nb::borrow(member);
    // A flag combination: the pseudo-member the class made for it before, found where the class
    // itself looks first; else the class makes it (and keeps it there).
    PyObject* map = t->valueMap.load(std::memory_order_acquire);
    if (map == nullptr) {
        map = PyObject_GetAttrString(t->cls, "_value2member_map_");
        if (map != nullptr && !PyDict_CheckExact(map)) Py_CLEAR(map);
        if (map == nullptr) PyErr_Clear();
        else t->valueMap.store(map, std::memory_order_release);  // two threads may both store: both hold it
    }
    if (map != nullptr) {
        nb::object key = nb::steal(PyLong_FromLongLong(value));
        if (!key.is_valid()) throw nb::python_error();
        if (PyObject* found = PyDict_GetItemWithError(map, key.ptr())) return nb::borrow(found);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return nb::handle(t->cls)(value);
}

const char* MemberName(const EnumInfo& info, long long value) {
    for (const EnumMember& m : info.Members())
        if (m.value == value) return m.name;
    return "";
}

bool EnumFromPython(const EnumInfo& info, nb::handle obj, long long& value) {
    const EnumTable* t = TableOf(info);
    if (t == nullptr || !obj.is_valid()) return false;
    if (auto it = t->values.find(obj.ptr()); it != t->values.end()) {
        value = it->second;
        return true;
    }
    // No member: a flag combination of the class, or no instance at all.
    nb::handle cls = t->cls;
    int isInst = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (isInst != 1) {
        PyErr_Clear();
        return false;
    }
    PyObject* v = PyObject_GetAttrString(obj.ptr(), "value");
    if (v == nullptr) {
        PyErr_Clear();
        return false;
    }
    value = PyLong_AsLongLong(v);
    Py_DECREF(v);
    if (value == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace tarvikrte::native
