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

nb::object BuildEnumOn(nb::handle module, const EnumInfo& info, nb::handle base) {
    nb::list members;
    for (const EnumMember& m : info.Members()) members.append(nb::make_tuple(m.name, m.value));
    nb::dict kwargs;
    kwargs["module"] = module.attr("__name__");
    kwargs["qualname"] = info.name;
    nb::object cls = base(info.name, members, **kwargs);
    if (info.unique) cls = nb::module_::import_("enum").attr("unique")(cls);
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

void AddProperty(nb::handle cls, const char* name, nb::object getter) {
    nb::setattr(cls, name, nb::module_::import_("builtins").attr("property")(getter));
}

void AddStatic(nb::handle cls, const char* name, nb::object function) {
    nb::setattr(cls, name, nb::module_::import_("builtins").attr("staticmethod")(function));
}

nb::object EnumToPython(const EnumInfo& info, long long value) {
    const EnumTable* t = TableOf(info);
    if (t == nullptr) throw std::runtime_error(std::string("enumeration not bound yet: ") + info.name);
    if (PyObject* member = t->Member(value)) return nb::borrow(member);
    return nb::handle(t->cls)(value);  // a flag combination: the class makes its pseudo-member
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
