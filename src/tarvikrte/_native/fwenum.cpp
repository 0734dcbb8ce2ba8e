#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/pyutil.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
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
    // The pseudo-members found there, by value: a flag class's values are powers of two, whose
    // hashes share their low bits, so the class's map finds a combination only after many probes
    // (a task's rights mask is converted several times at every start). A pseudo-member is made
    // once and stays in the class's map, so a value found there keeps its object. Read and
    // written with the GIL held; holds a reference to each (kept for the process, as the class
    // keeps them); at most kMaxCombos of them.
    static constexpr std::size_t kMaxCombos = 64;
    mutable std::unordered_map<long long, PyObject*> combos;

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
    // The member map holds one entry per declared name, in declaration order (aliases included).
    PyObject* byName = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "_member_map_");
    const bool inOrder = byName != nullptr && PyDict_Check(byName) &&
                         PyDict_GET_SIZE(byName) == static_cast<Py_ssize_t>(info.count);
    Py_ssize_t pos = 0;
    for (const EnumMember& m : info.Members()) {
        // An alias answers its canonical member, which keeps the first value it was given.
        PyObject* key = nullptr;
        PyObject* found = nullptr;
        PyObject* member = inOrder && PyDict_Next(byName, &pos, &key, &found) && PyUnicode_CompareWithASCIIString(key, m.name) == 0
                               ? Py_NewRef(found)
                               : cls.attr(m.name).inc_ref().ptr();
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

nb::object NestEnum(nb::handle module, nb::handle cls, nb::handle en) {
    nb::object name = en.attr("__name__");
    nb::setattr(cls, name, en);
    nb::delattr(module, name);
    en.attr("__qualname__") = nb::str("{}.{}").format(cls.attr("__qualname__"), name);
    return nb::borrow(en);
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

// The members' names, interned as the metaclass's attribute setting interns them.
std::vector<nb::object> MemberNames(const EnumInfo& info) {
    std::vector<nb::object> names;
    names.reserve(info.count);
    for (const EnumMember& m : info.Members()) {
        names.push_back(nb::steal(PyUnicode_InternFromString(m.name)));
        if (!names.back().is_valid()) throw nb::python_error();
    }
    return names;
}

// Whether a member name is taken by an attribute of a base class (the metaclass then puts a
// redirecting property in its place; such a class is left to the metaclass).
bool NameTakenByBase(nb::handle base, const std::vector<nb::object>& names) {
    PyObject* mro = reinterpret_cast<PyTypeObject*>(base.ptr())->tp_mro;
    for (Py_ssize_t i = 0; mro != nullptr && i < PyTuple_GET_SIZE(mro); ++i) {
        PyObject* dict = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_dict;
        for (const nb::object& n : names) {
            const int found = PyDict_Contains(dict, n.ptr());
            if (found < 0) throw nb::python_error();
            if (found == 1) return true;
        }
    }
    return false;
}

void Check(int rc_) {
    if (rc_ != 0) throw nb::python_error();
}

// Sets a class attribute with the type's own operation: what the enumeration metaclass's
// __setattr__ ends in for a name that is no member, without running that Python code.
void SetTypeAttr(nb::handle cls_, const char* name_, PyObject* value_) {
    nb::object key = nb::steal(PyUnicode_InternFromString(name_));
    if (!key.is_valid()) throw nb::python_error();
    Check(PyType_Type.tp_setattro(cls_.ptr(), key.ptr(), value_));
}

// What the enumeration metaclass gives every class on one base before its members: the attributes
// of an empty class that the host's functional API makes on that base (member constructor, member
// and value types, value representation, the operations it puts in place of the mixed-in type's,
// the flag boundary and masks), taken once per base. Bases are made whole before the first
// enumeration on them is built and are not changed after, so the attributes hold for every class.
struct ClassTemplate {
    PyObject* meta = nullptr;       // the base's metaclass
    PyObject* dict = nullptr;       // the class body, without the per-class names and containers
    PyObject* newMember = nullptr;  // `__new__`, set after the class is made, as the metaclass sets it
    PyObject* memberNew = nullptr;  // `_new_member_`
    PyObject* memberType = nullptr; // `_member_type_`
    bool useArgs = false;
    bool ownInit = false;           // a member initialisation other than the host's (which does nothing)
    bool flag = false;
};

PyObject* OwnItem(PyObject* dict_, const char* key_) {
    PyObject* v = PyDict_GetItemString(dict_, key_);
    if (v == nullptr) throw std::runtime_error(std::string("enumeration template without ") + key_);
    return v;
}

const ClassTemplate& TemplateOf(nb::handle base) {
    // Bases live for the process, like the templates (never released: nothing is decref'd after
    // finalisation). Written only while a class is built, with the GIL held.
    static auto* templates = new std::unordered_map<PyObject*, ClassTemplate>();
    if (auto it = templates->find(base.ptr()); it != templates->end()) return it->second;
    nb::dict kwargs;
    kwargs["module"] = "enum";
    kwargs["qualname"] = "_Template";
    nb::object proto = base("_Template", nb::list(), **kwargs);
    PyObject* own = reinterpret_cast<PyTypeObject*>(proto.ptr())->tp_dict;
    ClassTemplate t;
    t.meta = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(proto.ptr()))).inc_ref().ptr();
    t.dict = PyDict_Copy(own);
    if (t.dict == nullptr) throw nb::python_error();
    // Made anew for each class: its names, its containers, and what the host makes of a class body.
    for (const char* k : {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__new__",
                          "_member_names_", "_member_map_", "_value2member_map_", "_unhashable_values_"})
        if (PyDict_DelItemString(t.dict, k) != 0) PyErr_Clear();
    t.newMember = nb::borrow(OwnItem(own, "__new__")).release().ptr();
    t.memberNew = nb::borrow(OwnItem(own, "_new_member_")).release().ptr();
    t.memberType = nb::borrow(OwnItem(own, "_member_type_")).release().ptr();
    t.useArgs = PyObject_IsTrue(OwnItem(own, "_use_args_")) == 1;
    t.ownInit = !proto.attr("__init__").is(EnumModule().attr("Enum").attr("__init__"));
    t.flag = PyObject_IsSubclass(proto.ptr(), EnumModule().attr("Flag").ptr()) == 1;
    return templates->emplace(base.ptr(), t).first->second;
}

bool SingleBit(unsigned long long v_) { return v_ != 0 && (v_ & (v_ - 1)) == 0; }

// Whether the fast way below makes this class exactly as the metaclass would: plain integer values,
// and for a flag class values whose bits a 64-bit mask holds (the host's masks are unbounded).
bool DirectlyBuildable(const EnumInfo& info, const ClassTemplate& t) {
    if (!t.flag) return true;
    for (const EnumMember& m : info.Members())
        if (m.value < 0 || m.value >= (1LL << 62)) return false;
    return true;
}

// The class as the enumeration metaclass makes it from a class body of these members, built in
// the host's own steps without the metaclass's Python code: the class from the base's template
// body (type.__new__, as the metaclass calls it), then each member as the metaclass's member
// placeholder makes it (created by the class's member constructor, value, name, owning class,
// initialisation and sort order set; the flag masks; an alias for a value already taken, and for
// a flag class a member of several bits listed by name only; the class attribute, the name and
// value maps), then the flag classes' iteration order. The interpreter's own operations do each
// step instead of a call of Python per step; the test of the package's enumerations compares every
// class with the one the host's functional API makes.
nb::object BuildDirectly(nb::handle module, const EnumInfo& info, const std::vector<nb::object>& memberNames,
                         nb::handle base, const ClassTemplate& t) {
    nb::object body = nb::steal(PyDict_Copy(t.dict));
    if (!body.is_valid()) throw nb::python_error();
    nb::object names = nb::steal(PyList_New(0)), byName = nb::steal(PyDict_New()), byValue = nb::steal(PyDict_New()),
               unhashable = nb::steal(PyList_New(0));
    if (!names.is_valid() || !byName.is_valid() || !byValue.is_valid() || !unhashable.is_valid())
        throw nb::python_error();
    nb::object qualname = nb::steal(PyUnicode_InternFromString(info.name));
    if (!qualname.is_valid()) throw nb::python_error();
    Check(PyDict_SetItemString(body.ptr(), "_member_names_", names.ptr()));
    Check(PyDict_SetItemString(body.ptr(), "_member_map_", byName.ptr()));
    Check(PyDict_SetItemString(body.ptr(), "_value2member_map_", byValue.ptr()));
    Check(PyDict_SetItemString(body.ptr(), "_unhashable_values_", unhashable.ptr()));
    Check(PyDict_SetItemString(body.ptr(), "__module__", nb::object(module.attr("__name__")).ptr()));
    Check(PyDict_SetItemString(body.ptr(), "__qualname__", qualname.ptr()));
    nb::object args = nb::make_tuple(qualname, nb::make_tuple(base), body);
    nb::object cls = nb::steal(PyType_Type.tp_new(reinterpret_cast<PyTypeObject*>(t.meta), args.ptr(), nullptr));
    if (!cls.is_valid()) throw nb::python_error();
    SetTypeAttr(cls, "__new__", t.newMember);

    PyObject* classDict = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    const bool plainObject = t.memberType == reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    static PyObject* kValue = PyUnicode_InternFromString("_value_");
    static PyObject* kName = PyUnicode_InternFromString("_name_");
    static PyObject* kObjClass = PyUnicode_InternFromString("__objclass__");
    static PyObject* kInit = PyUnicode_InternFromString("__init__");
    static PyObject* kSort = PyUnicode_InternFromString("_sort_order_");
    unsigned long long flagMask = 0, singlesMask = 0;
    std::vector<long long> listed;  // the values of the members listed by name, in their order
    for (std::size_t i = 0; i < info.count; ++i) {
        const EnumMember& m = info.members[i];
        const nb::object& name = memberNames[i];
        nb::object value = nb::steal(PyLong_FromLongLong(m.value));
        if (!value.is_valid()) throw nb::python_error();
        PyObject* callArgs[] = {cls.ptr(), value.ptr()};
        nb::object member = nb::steal(PyObject_Vectorcall(t.memberNew, callArgs, t.useArgs ? 2 : 1, nullptr));
        if (!member.is_valid()) throw nb::python_error();
        PyObject* given = nullptr;
        if (_PyObject_LookupAttr(member.ptr(), kValue, &given) < 0) throw nb::python_error();
        if (given == nullptr) {
            nb::object v = plainObject ? value : nb::steal(PyObject_CallOneArg(t.memberType, value.ptr()));
            if (!v.is_valid()) throw nb::python_error();
            Check(PyObject_SetAttr(member.ptr(), kValue, v.ptr()));
            value = std::move(v);
        } else {
            value = nb::steal(given);
        }
        Check(PyObject_SetAttr(member.ptr(), kName, name.ptr()));
        Check(PyObject_SetAttr(member.ptr(), kObjClass, cls.ptr()));
        if (t.ownInit) {
            nb::object init = nb::steal(PyObject_GetAttr(member.ptr(), kInit));
            if (!init.is_valid()) throw nb::python_error();
            nb::object done = nb::steal(PyObject_CallOneArg(init.ptr(), value.ptr()));
            if (!done.is_valid()) throw nb::python_error();
        }
        nb::object order = nb::steal(PyLong_FromSsize_t(PyList_GET_SIZE(names.ptr())));
        if (!order.is_valid()) throw nb::python_error();
        Check(PyObject_SetAttr(member.ptr(), kSort, order.ptr()));
        const auto bits = static_cast<unsigned long long>(m.value);
        if (t.flag) {
            flagMask |= bits;
            if (SingleBit(bits)) singlesMask |= bits;
        }
        if (PyObject* canonical = PyDict_GetItemWithError(byValue.ptr(), value.ptr())) {
            member = nb::borrow(canonical);  // an alias
        } else {
            if (PyErr_Occurred()) throw nb::python_error();
            // A flag class lists its single bits by name; a member of several bits is found by
            // name and value only.
            if (!t.flag || SingleBit(bits)) {
                Check(PyList_Append(names.ptr(), name.ptr()));
                listed.push_back(m.value);
            }
        }
        // The metaclass's own check (no reassigned member) holds: the name is new. The class's
        // attribute cache is invalidated once, below.
        Check(PyDict_SetItem(classDict, name.ptr(), member.ptr()));
        Check(PyDict_SetItem(byName.ptr(), name.ptr(), member.ptr()));
        if (PyDict_SetDefault(byValue.ptr(), value.ptr(), member.ptr()) == nullptr) throw nb::python_error();
    }
    PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    if (t.flag) {
        int width = 0;
        while (width < 64 && (flagMask >> width) != 0) ++width;
        auto setInt = [&](const char* key, unsigned long long v) {
            nb::object o = nb::steal(PyLong_FromUnsignedLongLong(v));
            if (!o.is_valid()) throw nb::python_error();
            SetTypeAttr(cls, key, o.ptr());
        };
        setInt("_flag_mask_", flagMask);
        setInt("_singles_mask_", singlesMask);
        setInt("_all_bits_", (1ULL << width) - 1);
        // Iteration follows the values unless the single bits were declared out of their order.
        if (!std::is_sorted(listed.begin(), listed.end()))
            SetTypeAttr(cls, "_iter_member_", nb::object(cls.attr("_iter_member_by_def_")).ptr());
    }
    return cls;
}

}  // namespace

nb::object BuildEnumOn(nb::handle module, const EnumInfo& info, nb::handle base) {
    nb::object enumMod = EnumModule();
    nb::object cls;
    const std::vector<nb::object> names = MemberNames(info);
    if (NameTakenByBase(base, names)) {
        cls = BuildThroughHost(module, info, base);
    } else {
        const ClassTemplate& t = TemplateOf(base);
        cls = DirectlyBuildable(info, t) ? BuildDirectly(module, info, names, base, t)
                                         : BuildThroughHost(module, info, base);
    }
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

namespace {

// An enumeration whose class is built when first needed (BindEnumWhenNeeded).
struct PendingEnum {
    const EnumInfo* info = nullptr;
    void (*extras)(nb::handle cls) = nullptr;
    std::vector<PyObject*> modules;  // the module that owns it, then those that offer it
    bool building = false;
};

// The enumerations still to be built, by name; an entry leaves once its class is built. Read and
// written with the GIL held, like the registry; modules live as long as the process.
std::map<std::string, PendingEnum, std::less<>>& Pending() {
    static auto* p = new std::map<std::string, PendingEnum, std::less<>>();
    return *p;
}

// Builds the class of the pending enumeration `name` (nothing for a name that is not pending).
// The build calls only the interpreter's C operations (see BuildDirectly), and the collector, whose
// finalisers would run Python code, is held off meanwhile: the GIL stays with this thread until the
// class is complete, registered and set on every module that shows it.
void BuildPending(std::string_view name) {
    auto it = Pending().find(name);
    if (it == Pending().end()) return;
    PendingEnum& p = it->second;
    if (p.building) throw std::runtime_error("enumeration needed while its class is being built: " + std::string(name));
    p.building = true;
    const int collecting = PyGC_Disable();
    try {
        nb::object cls = BuildEnumOn(p.modules.front(), *p.info, EnumBaseClass(p.info->base));
        if (p.extras != nullptr) p.extras(cls);
        for (std::size_t i = 1; i < p.modules.size(); ++i) nb::setattr(p.modules[i], p.info->name, cls);
    } catch (...) {
        p.building = false;
        if (collecting) PyGC_Enable();
        throw;
    }
    if (collecting) PyGC_Enable();
    Pending().erase(it);
}

// The module's `__getattr__` (and `__dir__`) for the pending enumerations it shows: a read builds
// the class; any other name goes to the hook the module had before, or fails as the host's does.
void HookModule(nb::handle module) {
    static auto* hooked = new std::vector<PyObject*>();
    if (std::find(hooked->begin(), hooked->end(), module.ptr()) != hooked->end()) return;
    hooked->push_back(module.ptr());
    PyObject* dict = PyModule_GetDict(module.ptr());
    PyObject* prior = PyDict_GetItemString(dict, "__getattr__");
    nb::object before = prior != nullptr ? nb::borrow(prior) : nb::object();
    auto shows = [mod = module.ptr()](const PendingEnum& p) {
        return std::find(p.modules.begin(), p.modules.end(), mod) != p.modules.end();
    };
    nb::handle mod = module;
    module.attr("__getattr__") = nb::cpp_function(
        [mod, before, shows](nb::str name) -> nb::object {
            const char* n = PyUnicode_AsUTF8(name.ptr());
            if (n == nullptr) throw nb::python_error();
            auto it = Pending().find(std::string_view(n));
            if (it != Pending().end() && shows(it->second)) {
                BuildPending(n);
                if (PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(mod.ptr()), name.ptr())) return nb::borrow(v);
                if (PyErr_Occurred()) throw nb::python_error();
            }
            // The hook the module had answers any other name, its missing ones without a throw either.
            if (before.is_valid()) return nb::steal(PyObject_CallOneArg(before.ptr(), name.ptr()));
            return MissingModuleAttribute(mod, name);
        },
        nb::name("__getattr__"), nb::arg("name"));
    if (PyDict_GetItemString(dict, "__dir__") == nullptr) {
        module.attr("__dir__") = nb::cpp_function(
            [mod, shows]() {
                PyObject* keys = PyDict_Keys(PyModule_GetDict(mod.ptr()));
                if (keys == nullptr) throw nb::python_error();
                nb::list names = nb::steal<nb::list>(keys);
                for (const auto& [n, p] : Pending())
                    if (shows(p)) names.append(nb::str(n.c_str()));
                Check(PyList_Sort(names.ptr()));
                return names;
            },
            nb::name("__dir__"));
    }
}

}  // namespace

nb::handle EnumClassOf(const EnumInfo& info) {
    if (const EnumTable* t = TableOf(info)) return nb::handle(t->cls);
    return FindEnumClass(info.name);
}

nb::handle FindEnumClass(const char* name) {
    auto it = Registry().find(name);
    if (it != Registry().end()) return nb::handle(it->second);
    BuildPending(name);
    it = Registry().find(name);
    return it == Registry().end() ? nb::handle() : nb::handle(it->second);
}

void BindEnumWhenNeeded(nb::handle module, const EnumInfo& info, void (*extras)(nb::handle cls)) {
    // The base's class template is made now, while the package loads: making it runs the host's
    // enumeration code, which the build must not.
    nb::handle base = EnumBaseClass(info.base);
    (void)TemplateOf(base);
    PendingEnum& p = Pending()[info.name];
    p.info = &info;
    p.extras = extras;
    p.modules.assign(1, module.ptr());
    HookModule(module);
}

void OfferEnum(nb::handle module, const EnumInfo& info) {
    auto it = Pending().find(std::string_view(info.name));
    if (it == Pending().end()) {
        nb::handle cls = FindEnumClass(info.name);
        if (!cls.is_valid()) throw std::runtime_error(std::string("enumeration not bound yet: ") + info.name);
        nb::setattr(module, info.name, cls);
        return;
    }
    it->second.modules.push_back(module.ptr());
    HookModule(module);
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

void SetEnumClassAttr(nb::handle cls, const char* name, nb::handle value) {
    SetClassAttr(cls, name, Py_NewRef(value.ptr()));
}

void AddProperty(nb::handle cls, const char* name, nb::object getter) {
    SetClassAttr(cls, name, PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyProperty_Type), getter.ptr()));
}

void AddStatic(nb::handle cls, const char* name, nb::object function) {
    SetClassAttr(cls, name, PyStaticMethod_New(function.ptr()));
}

nb::object EnumToPython(const EnumInfo& info, long long value) {
    const EnumTable* t = TableOf(info);
    if (t == nullptr) {
        BuildPending(info.name);  // a class built when first needed: needed now
        t = TableOf(info);
    }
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
        if (auto it = t->combos.find(value); it != t->combos.end()) return nb::borrow(it->second);
        nb::object key = nb::steal(PyLong_FromLongLong(value));
        if (!key.is_valid()) throw nb::python_error();
        if (PyObject* found = PyDict_GetItemWithError(map, key.ptr())) {
            if (t->combos.size() < EnumTable::kMaxCombos) t->combos.emplace(value, nb::handle(found).inc_ref().ptr());
            return nb::borrow(found);
        }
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
    int isInst = IsInstanceRaw(obj.ptr(), cls.ptr());
    if (isInst != 1) {
        PyErr_Clear();
        return false;
    }
    // A flag combination of an integer class (made by the class itself) holds its value as the
    // integer it is: read in place instead of through the enumeration's `value` property.
    if (PyLong_Check(obj.ptr()) && PyType_IsSubtype(Py_TYPE(obj.ptr()), reinterpret_cast<PyTypeObject*>(cls.ptr()))) {
        int overflow = 0;
        value = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
        if (!(value == -1 && PyErr_Occurred()) && overflow == 0) return true;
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
