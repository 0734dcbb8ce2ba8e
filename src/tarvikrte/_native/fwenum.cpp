#include "tarvikrte/_native/fwenum.hpp"

#include <map>
#include <stdexcept>
#include <string>

namespace tarvikrte::native {

namespace {
// Classes live for the whole process: never released, so nothing is decref'd after finalisation.
std::map<std::string, PyObject*>& Registry() {
    static auto* r = new std::map<std::string, PyObject*>();
    return *r;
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
    nb::handle cls = FindEnumClass(info.name);
    if (!cls.is_valid()) throw std::runtime_error(std::string("enumeration not bound yet: ") + info.name);
    return cls(value);
}

bool EnumFromPython(const EnumInfo& info, nb::handle obj, long long& value) {
    nb::handle cls = FindEnumClass(info.name);
    if (!cls.is_valid() || !obj.is_valid()) return false;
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
