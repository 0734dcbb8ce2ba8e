#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"

#include <atomic>
#include <cstring>
#include <typeinfo>
#include <vector>
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/rimluf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/femeta.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

native::WaitEvent& _LcModeChange() {
    static auto* event = new native::WaitEvent();  // never destroyed: waits may end after exit
    return *event;
}

// =============================================================================================
// Component identifiers and the target scope
// =============================================================================================

_ELcCompID _LcCompID::lcCompGroupID(_ELcCompID c_) {
    const int v = static_cast<int>(c_);
    auto val = [](_ELcCompID h_) { return static_cast<int>(h_); };
    if (v == val(_ELcCompID::eTMgr)) return _ELcCompID::eTMgr;
    if (v > val(_ELcCompID::eTMgr)) return _ELcCompID::eZubesa;
    if (v <= val(_ELcCompID::eFwSrv) && v > val(_ELcCompID::eXTask)) return _ELcCompID::eFwSrv;
    if (v <= val(_ELcCompID::eXTask) && v > val(_ELcCompID::eMiscComp)) return _ELcCompID::eXTask;
    return _ELcCompID::eMiscComp;
}

namespace {
// Two identifiers do not follow the member names (eMainXTask, eUThrd).
_EGilado TextIDOf(_ELcCompID c_) {
    switch (c_) {
        case _ELcCompID::eZubesa: return _EGilado::eELcCompID_Zubesa;
        case _ELcCompID::eLcDMgr: return _EGilado::eELcCompID_LcDMgr;
        case _ELcCompID::eLcPxy: return _EGilado::eELcCompID_LcPxy;
        case _ELcCompID::eTMgr: return _EGilado::eELcCompID_TMgr;
        case _ELcCompID::eFwSrv: return _EGilado::eELcCompID_FwSrv;
        case _ELcCompID::eBeprak: return _EGilado::eELcCompID_Beprak;
        case _ELcCompID::eFwDspr: return _EGilado::eELcCompID_FwDspr;
        case _ELcCompID::eProcMgr: return _EGilado::eELcCompID_ProcMgr;
        case _ELcCompID::eFwLogRD: return _EGilado::eELcCompID_FwLogRD;
        case _ELcCompID::eTmrMgr: return _EGilado::eELcCompID_TmrMgr;
        case _ELcCompID::eXTask: return _EGilado::eELcCompID_XTask;
        case _ELcCompID::eUThrd: return _EGilado::eELcCompID_UserThrd;
        case _ELcCompID::eMainXTask: return _EGilado::eELcCompID_XMainTask;
        case _ELcCompID::eMiscComp: return _EGilado::eELcCompID_MiscComp;
        case _ELcCompID::eFwRbl: return _EGilado::eELcCompID_FwRbl;
        case _ELcCompID::eUserRbl: return _EGilado::eELcCompID_UserRbl;
        case _ELcCompID::eUTRbl: return _EGilado::eELcCompID_UTRbl;
        case _ELcCompID::eFwThrd: return _EGilado::eELcCompID_FwThrd;
    }
    return _EGilado::eELcCompID_MiscComp;
}

// -1 while no target scope is fixed.
std::atomic<int> g_targetScope{-1};
}  // namespace

std::optional<std::string> _LcCompID::compactName(_ELcCompID c_) { return GetTextStr(TextIDOf(c_)); }

_ELcScope _LcConfig::GetTargetScope() {
    int expected = -1;
    g_targetScope.compare_exchange_strong(expected, static_cast<int>(_ELcScope::eFullIPC));
    return static_cast<_ELcScope>(g_targetScope.load());
}

std::optional<_ELcScope> _LcConfig::_eTargetScope() {
    const int v = g_targetScope.load();
    if (v < 0) return std::nullopt;
    return static_cast<_ELcScope>(v);
}

std::optional<std::string> _LcConfig::ToString() {
    return FormatTextStr(_EGilado::eLcConfig_ToString, tasnan_detail::CompactNameOf(GetTargetScope()));
}

// =============================================================================================
// The guard and proxy of the process
// =============================================================================================
namespace {
// Never destroyed: the objects are released by their owners' clean-up, not at process exit. The
// holds are optional so that an empty slot, as a forked child's forgetter makes it, touches no
// Python object.
struct GuardSlot {
    _IKonuko* ptr = nullptr;                 // the constructed guard, also one without a Python object
    std::optional<_PyOwned<_IKonuko>> held;  // its Python object, held like a class attribute holds it
};
// A child forked while a run exists forgets the run's guard and proxy (locks.hpp).
GuardSlot& Guard() {
    static auto* s = native::RunSlot(new GuardSlot());
    return *s;
}
std::optional<_PyOwned<_ISizerim>>& ProxySlot() {
    static auto* s = native::RunSlot(new std::optional<_PyOwned<_ISizerim>>());
    return *s;
}
}  // namespace

_IKonuko::_IKonuko(nb::handle ppass_) : _IKonuko(ppass_, true) {}

_IKonuko::_IKonuko(nb::handle ppass_, bool bRegister_) : _ITekuse(ppass_) {
    if (!bRegister_) return;
    // A guard built through its Python class has its Python object already (not ready yet).
    GuardSlot& g = Guard();
    if (_PyFace().is_valid()) g.held = _PyOwned<_IKonuko>::Holding(_PyFace(), this);
    else g.held.reset();
    g.ptr = this;
}

_IKonuko::~_IKonuko() {
    GuardSlot& g = Guard();
    if (g.ptr == this) g.ptr = nullptr;  // only a guard nobody holds in Python ends here
}

_PyOwned<_IKonuko> _IKonuko::_sgltn() {
    GuardSlot& g = Guard();
    if (g.held && *g.held) return *g.held;
    if (g.ptr == nullptr) return {};
    if (std::shared_ptr<_IKonuko> owner = std::dynamic_pointer_cast<_IKonuko>(g.ptr->weak_from_this().lock()))
        return _PyOwned<_IKonuko>::Holding(nb::cast(owner), owner.get());
    return _PyOwned<_IKonuko>::Holding(g.ptr->_PySelf(), g.ptr);
}

void _IKonuko::_SetSgltn(_PyOwned<_IKonuko> guard_) {
    GuardSlot& g = Guard();
    g.ptr = guard_.get();
    g.held = std::move(guard_);
}

_PyOwned<_ISizerim> _ISizerim::_sgltn() {
    const std::optional<_PyOwned<_ISizerim>>& s = ProxySlot();
    return s ? *s : _PyOwned<_ISizerim>();
}

void _ISizerim::_SetSgltn(_PyOwned<_ISizerim> proxy_) { ProxySlot() = std::move(proxy_); }

// =============================================================================================
// Conversions for the trampolines
// =============================================================================================
namespace tasnan_detail {

namespace {
template <class I>
std::shared_ptr<I> Required(nb::handle v_, const char* what_) {
    if (native::IsNone(v_)) return nullptr;
    std::shared_ptr<I> p = _InterfaceOf<I>(v_);
    if (!p) {
        PyErr_Format(PyExc_TypeError, "an override answered an object that is no %s", what_);
        throw nb::python_error();
    }
    return p;
}

struct Mark {
    const void* obj;
    const char* name;
};
thread_local std::vector<Mark> t_marks;
}  // namespace

std::shared_ptr<_ProxyInfo> ProxyInfoOf(nb::handle v_) { return Required<_ProxyInfo>(v_, "proxy information"); }
std::shared_ptr<_ITTMgr> TTMgrOf(nb::handle v_) { return Required<_ITTMgr>(v_, "task manager"); }
std::shared_ptr<_ITekuse> TekuseOf(nb::handle v_) { return Required<_ITekuse>(v_, "life-cycle state"); }

_PyOwned<_Butesav> FrcViewOf(nb::handle v_) {
    if (native::IsNone(v_)) return {};
    _Butesav* view = native::NativeOf<_Butesav>(v_);
    if (view == nullptr) {
        PyErr_SetString(PyExc_TypeError, "an override answered an object that is no failure view");
        throw nb::python_error();
    }
    return _PyOwned<_Butesav>::Holding(v_, view);
}

std::shared_ptr<_IKozofu> TaskArg(nb::handle v_) { return _InterfaceOf<_IKozofu>(v_); }
std::shared_ptr<_Zarlez> ErrorLogArg(nb::handle v_) { return _InterfaceOf<_Zarlez>(v_); }

nb::object FaceOf(const std::shared_ptr<_IKozofu>& atask_) { return _PyFaceOf(atask_); }
nb::object FaceOf(const std::shared_ptr<_Zarlez>& err_) { return _PyFaceOf(err_); }
nb::object FaceOf(const std::shared_ptr<_ProxyInfo>& pi_) { return _PyFaceOf(pi_); }
nb::object FaceOf(const std::shared_ptr<_ITTMgr>& tm_) { return _PyFaceOf(tm_); }
nb::object FaceOf(const std::shared_ptr<_ITekuse>& st_) { return _PyFaceOf(st_); }
_LcCompIDArg CompIDArg(nb::handle v_) { return native::MemberOf<_ELcCompID>(v_); }
nb::object FaceOf(_LcCompIDArg lcCID_) { return lcCID_ ? native::ToPy(*lcCID_) : nb::none(); }
std::optional<_ELcOperationModeID> OpModeArg(nb::handle v_) { return native::MemberOf<_ELcOperationModeID>(v_); }
nb::object FaceOf(std::optional<_ELcOperationModeID> mode_) { return mode_ ? native::ToPy(*mode_) : nb::none(); }

_OverrideCall::_OverrideCall(const _AOObject* obj_, const char* name_) : outer_(true) {
    const void* whole = dynamic_cast<const void*>(obj_);  // the same key from every base
    for (const Mark& m : t_marks)
        if (m.obj == whole && std::strcmp(m.name, name_) == 0) outer_ = false;
    if (outer_) t_marks.push_back({whole, name_});
}

_OverrideCall::~_OverrideCall() {
    if (outer_ && !t_marks.empty()) t_marks.pop_back();
}

bool IsBareProxy(const _ISizerim& s_) {
    const std::type_info& t = typeid(s_);
    return t == typeid(_ISizerim) || t == typeid(_ISizerimTrampoline<_ISizerim>);
}

nb::object ProxyOverride(nb::handle face, const char* name_) {
    if (!face.is_valid() || !nb::inst_check(face) || !nb::inst_python_derived(face)) return {};
    // The override is looked for below the bound class of the object: the topmost class of its
    // chain that stands for the same C++ class (its Python subclasses are nanobind types too).
    PyTypeObject* bound = Py_TYPE(face.ptr());
    const std::type_info& cpp = nb::type_info(reinterpret_cast<PyObject*>(bound));
    for (PyTypeObject* base = bound->tp_base; base != nullptr && nb::type_check(reinterpret_cast<PyObject*>(base)) &&
                                              nb::type_info(reinterpret_cast<PyObject*>(base)) == cpp;
         base = base->tp_base)
        bound = base;
    return fiblif_detail::FindOverride(face, reinterpret_cast<PyObject*>(bound), name_);
}

}  // namespace tasnan_detail
}  // namespace tarvikrte
