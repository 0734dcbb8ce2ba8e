#include "tarvikrte/_rfw/fwssys/fwmp/pxs/mozen.hpp"

#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/tamozog.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"

namespace tarvikrte {

namespace {

nb::tuple StateTuple(nb::handle state_, std::size_t size_, const char* what_) {
    if (!state_.is_valid() || !PyTuple_Check(state_.ptr()) || nb::len(state_) != size_) {
        PyErr_Format(PyExc_ValueError, "%s: a state of %zu fields is expected", what_, size_);
        throw nb::python_error();
    }
    return nb::borrow<nb::tuple>(state_);
}

nb::str CompactName(_ERteDataState s_) {
    const char* name = native::MemberName(s_);
    return nb::str(name[0] == '\0' ? name : name + 1);
}

// A count for the text form: the length of a stored start-argument container, "-" when none is
// stored yet.
nb::object CountOf(nb::handle container_) {
    if (native::IsNone(container_)) return native::Str(_CommonDefines::_CHAR_SIGN_DASH);
    return nb::int_(nb::len(container_));
}

int Visit(visitproc visit, void* arg, std::initializer_list<const nb::object*> fields_) {
    for (const nb::object* f : fields_) Py_VISIT(f->ptr());
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// _ChildProcExitData
// ---------------------------------------------------------------------------------------------
_ChildProcExitData::_ChildProcExitData() : xc_(nb::int_(0)), xd_(nb::none()) {}

void _ChildProcExitData::SetExitCode(nb::handle xc_) {
    if (native::IsInt(xc_)) this->xc_ = nb::borrow(xc_);
}

void _ChildProcExitData::SetErrorID(nb::handle errID_) {
    if (std::optional<_EPxsTXErrorID> e = native::MemberOf<_EPxsTXErrorID>(errID_)) ei_ = *e;
}

nb::object _ChildProcExitData::_GetState() const { return nb::make_tuple(xc_, xd_, native::ToPy(ei_)); }

void _ChildProcExitData::_SetState(nb::handle state_) {
    nb::tuple st = StateTuple(state_, 3, "_ChildProcExitData");
    std::optional<_EPxsTXErrorID> e = native::MemberOf<_EPxsTXErrorID>(st[2]);
    if (!e) throw nb::value_error("_ChildProcExitData: the error identifier is no member of _EPxsTXErrorID");
    xc_ = nb::borrow(st[0]);
    xd_ = nb::borrow(st[1]);
    ei_ = *e;
}

_ChildProcExitData* _ChildProcExitData::FromPython(nb::handle obj_) { return native::NativeOf<_ChildProcExitData>(obj_); }

int _ChildProcExitData::Traverse(visitproc visit, void* arg) const { return Visit(visit, arg, {&xc_, &xd_}); }

void _ChildProcExitData::Clear() {
    native::GcDrop(xd_);
    native::GcDrop(xc_);
}

// ---------------------------------------------------------------------------------------------
// _PxsDataExchange
// ---------------------------------------------------------------------------------------------
_PxsDataExchange::_PxsDataExchange(nb::handle rteSeed_, nb::handle rteTokenName_, nb::handle maxSDSize_,
                                   nb::handle bXcpTracking_) {
    if (native::NativeOf<_PxsSeed>(rteSeed_) == nullptr) return;  // invalid, silently
    c_ = nb::borrow(rteSeed_);
    m_ = native::OrNone(maxSDSize_);
    t_ = native::OrNone(rteTokenName_);
    bX_ = native::OrNone(bXcpTracking_);
    st_ = _ERteDataState::eInit;
}

nb::object _PxsDataExchange::isXcpTrackingEnabled() const {
    if (!isValid()) return nb::bool_(false);
    return bX_;
}

bool _PxsDataExchange::_SetPStartArgs(nb::handle args_, nb::handle kwargs_) {
    if (!isValid() || *st_ != _ERteDataState::eInit) return false;
    a_ = nb::none();
    k_ = nb::none();
    nb::object args = nb::steal(PySequence_Tuple(native::IsNone(args_) ? nb::tuple().ptr() : args_.ptr()));
    if (!args.is_valid()) throw nb::python_error();
    nb::object kwargs = nb::steal(PyDict_New());
    if (!kwargs.is_valid()) throw nb::python_error();
    if (!native::IsNone(kwargs_) && PyDict_Update(kwargs.ptr(), kwargs_.ptr()) != 0) throw nb::python_error();
    a_ = std::move(args);
    k_ = std::move(kwargs);
    return true;
}

void _PxsDataExchange::AttchToChildProcess(nb::handle self_) {
    if (!isValid()) return;
    if (*st_ != _ERteDataState::eInit) {
        nb::object msg = FormatText(_EGilado::eLogMsg_PxsDataExchange_TID_001, ToString(self_));
        nb::object code = nb::int_(static_cast<int>(_EPxsTXErrorID::eAttchToChildProcess));
        nb::object xcp = _PxsException::Create(_EPxsXcpKind::eBase, msg, code);
        _PxsException::SetError(xcp);
        throw nb::python_error();
    }
    _PxsSeed* seed = native::NativeOf<_PxsSeed>(c_);
    if (seed == nullptr) throw nb::type_error("_PxsDataExchange: the child runtime seed is no _PxsSeed");
    // The clone keeps what the parent sent; the record's seed now stands for this child.
    nb::object parentSeed = nb::cast(seed->CloneAndUpdateChild());
    st_ = _ERteDataState::eAttachedToChild;
    p_ = std::move(parentSeed);
}

void _PxsDataExchange::_CleanUp() {
    // In the order __a, __c, __k, __m, __p, __t, __bX, __st.
    for (nb::object* f : {&a_, &c_, &k_, &m_, &p_, &t_, &bX_}) native::GcDrop(*f);
    st_.reset();
}

nb::object _PxsDataExchange::ToString(nb::handle self_) const {
    if (!isValid()) return native::Str(_CommonDefines::_STR_EMPTY);
    nb::object clsName = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self_.ptr()))).attr("__name__");
    nb::object shortName = nb::steal(PyUnicode_Substring(clsName.ptr(), 1, PyUnicode_GET_LENGTH(clsName.ptr())));
    if (!shortName.is_valid()) throw nb::python_error();
    nb::object head = FormatText(_EGilado::eLogMsg_PxsDataExchange_TID_003, shortName, CompactName(*st_));
    if (*st_ == _ERteDataState::eInit)
        return FormatText(_EGilado::eLogMsg_PxsDataExchange_TID_004, head, c_, CountOf(a_), CountOf(k_));
    return FormatText(_EGilado::eLogMsg_PxsDataExchange_TID_005, head, c_, p_);
}

nb::object _PxsDataExchange::_GetState() const {
    nb::object st = st_ ? native::ToPy(*st_) : nb::none();
    return nb::make_tuple(st, bX_, a_, k_, t_, c_, p_, m_);
}

void _PxsDataExchange::_SetState(nb::handle state_) {
    nb::tuple s = StateTuple(state_, 8, "_PxsDataExchange");
    std::optional<_ERteDataState> st;
    if (!s[0].is_none()) {
        st = native::MemberOf<_ERteDataState>(s[0]);
        if (!st) throw nb::value_error("_PxsDataExchange: the state is no member of _ERteDataState");
    }
    st_ = st;
    bX_ = nb::borrow(s[1]);
    a_ = nb::borrow(s[2]);
    k_ = nb::borrow(s[3]);
    t_ = nb::borrow(s[4]);
    c_ = nb::borrow(s[5]);
    p_ = nb::borrow(s[6]);
    m_ = nb::borrow(s[7]);
}

int _PxsDataExchange::Traverse(visitproc visit, void* arg) const {
    return Visit(visit, arg, {&bX_, &a_, &k_, &t_, &c_, &p_, &m_});
}

void _PxsDataExchange::Clear() {
    for (nb::object* f : {&a_, &k_, &c_, &p_, &t_, &m_, &bX_}) native::GcDrop(*f);
}

}  // namespace tarvikrte
