#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/epoch.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/fws/resagul_names.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/assys/pufum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/ladin.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/sotuf.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/ipcp/duram.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/fetuvu.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gomure.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kedriz.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprotocol.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/bobnip.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/tasnan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/butesav.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/zarlez.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/garebig.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/disp/pinon.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwpia/fiplud.hpp"

namespace tarvikrte {

namespace {

using namespace resagul_names;
using Cease = _ELcCeaseTLBState;
using Feas = _EProcessingFeasibilityID;

// The texts of two objects, one after the other, in the bytes of TextBytesOf: a name may hold a
// lone surrogate (an application's task name), which a strict UTF-8 form would refuse.
std::string ConcatText(nb::handle a_, nb::handle b_) { return TextBytesOf(nb::str(a_) + nb::str(b_)); }

// The name of a Python object's class (its __name__).
std::string TypeNameOf(nb::handle obj_) {
    PyObject* name = PyType_GetName(Py_TYPE(obj_.ptr()));
    if (name == nullptr) throw nb::python_error();
    return nb::cast<std::string>(nb::steal(name));
}

// The class name of a runtime object (the bound class's name for a C++ object without one).
std::string ClassNameOf(_AOObject& obj_, const char* fallback_) {
    nb::object face = obj_._PyFace();
    if (!face.is_valid()) return fallback_;
    return TypeNameOf(face);
}

// The ten execution steps in member order.
constexpr Step kStepOrder[_RunnableExecutionPlan::kSteps] = {
    Step::eSetUpExecutable,
    Step::eTeardownExecutable,
    Step::eRunExecutable,
    Step::eCustomManagedExternalQueue,
    Step::eAutoManagedExternalQueue,
    Step::eAutoManagedExternalQueue_By_RunExecutable,
    Step::eCustomManagedInternalQueue_By_RunExecutable,
    Step::eCustomManagedInternalQueue_By_AutoManagedExternalQueue,
    Step::eAutoManagedInternalQueue_By_RunExecutable,
    Step::eAutoManagedInternalQueue_By_AutoManagedExternalQueue,
};
constexpr int StepIndex(Step s_) { return static_cast<int>(s_) - static_cast<int>(Step::eSetUpExecutable); }

// The nine execution callbacks in member order.
constexpr T kExecTags[] = {T::eRFTRunExecutable,       T::eRFTSetUpExecutable,      T::eRFTTearDownExecutable,
                           T::eRFTProcessInternalMsg,  T::eRFTProcessExternalMsg,   T::eRFTProcessInternalQueue,
                           T::eRFTProcessExternalQueue, T::eRFTOnTimeoutExpired,    T::eRFTOnRunProgressNotification};

// ---------------------------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------------------------
// The caught exception as the engine hands it on: a task exception of the front end that is not
// one of the runtime's own, and any exception that is neither a task exception nor a framework
// exception, becomes a _ZunBaseException with the formatted traceback.
nb::object WrapCaught(nb::handle xcp_) {
    const bool bTaskXcp = native::IsInstanceOf(xcp_, native::ITaskExceptionClass());
    const bool bFwXcp = native::IsInstanceOf(xcp_, _ZunXcpRootBaseClass());
    if ((bTaskXcp || bFwXcp) && !(bTaskXcp && !_IsXTXcp(xcp_))) return nb::borrow(xcp_);
    nb::object tb = gofeze::_GetFormattedTracebackOf(xcp_);
    return _ZunBaseException::Create(xcp_, tb);
}

// The method name of a tag's callback (that of its lowest flag).
std::optional<std::string> FuncName(T tag_) {
    const long long v = _EnumInt(tag_);
    if (v == 0) return std::nullopt;
    return std::string(functionName(static_cast<_ERblApiID>(__builtin_ctzll(static_cast<unsigned long long>(v)))));
}

// The task manager's operations, or nullptr while there is none.
std::shared_ptr<_ITMgrImpl> TaskManager() { return std::dynamic_pointer_cast<_ITMgrImpl>(_TBiblumSeam().Get()); }

// The bound task for a callee that takes shared ownership: an alias that owns nothing (the pin keeps
// the task alive), so that no frame of the run releases a Python object when the host ends it.
std::shared_ptr<_AbsKozofu> NoOwner(const _PyHeld<_AbsKozofu>::Pin& pin_) {
    return std::shared_ptr<_AbsKozofu>(std::shared_ptr<void>(), pin_.get());
}

}  // namespace

// =============================================================================================
// _RunnableApiExecutor
// =============================================================================================
_RunnableApiExecutor::~_RunnableApiExecutor() { _ReleaseOwnPyRefs({&ak_, &aa_, &p2_, &p1_, &xh_, &af_}); }

bool _RunnableApiExecutor::Refuse(EC code_) {
    ReportFatal(code_);
    CleanUp();
    return false;
}

void _RunnableApiExecutor::_Construct(bool bUtRbl_, std::shared_ptr<_ARblApiGuide> apiGuide_, std::optional<T> tag,
                                      nb::handle xcpHdlr_, _AbsRunnable* rblHandler_) {
    if (apiGuide_) ag_.Set(std::move(apiGuide_));
    else ag_.reset();
    ConstructRest(bUtRbl_, tag, xcpHdlr_, rblHandler_);
}

void _RunnableApiExecutor::_ConstructWithGuideFace(bool bUtRbl_, nb::handle apiGuide_, std::optional<T> tag,
                                                   nb::handle xcpHdlr_, _AbsRunnable* rblHandler_) {
    ag_.SetPy(apiGuide_);  // anything but a guide holds none
    ConstructRest(bUtRbl_, tag, xcpHdlr_, rblHandler_);
}

void _RunnableApiExecutor::ConstructOwn(bool bUtRbl_, const _PyHeld<_ARblApiGuide>::Pin& apiGuide_, T tag_,
                                        _AbsRunnable& rbl_) {
    ag_.SetAs(apiGuide_);
    ConstructRest(bUtRbl_, tag_, nb::none(), &rbl_);
}

void _RunnableApiExecutor::ConstructRest(bool bUtRbl_, std::optional<T> tag, nb::handle xcpHdlr_,
                                         _AbsRunnable* rblHandler_) {
    _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
    xh_ = native::OrNone(xcpHdlr_);
    xhRbl_ = rblHandler_;
    this->fid_ = tag;
    bTD_ = false;
    if (!tag) return (void)Refuse(EC::VFE_00135);
    if (IsNone(xcpHdlr_) && rblHandler_ == nullptr) return (void)Refuse(EC::VFE_00136);
    if (!guide) return (void)Refuse(EC::VFE_00137);
    // The guide's runnable, read once: nothing below runs Python before it is held.
    const nb::object rblFace = guide->_runnable();
    _AbsRunnable* rbl = _AbsRunnable::FromPython(rblFace);
    if (rbl == nullptr) return (void)Refuse(EC::VFE_00138);
    const long long v = _EnumInt(*tag);
    if (v < _EnumInt(T::eRFTRunExecutable) || v > _EnumInt(T::eRFTOnRunProgressNotification))
        return (void)Refuse(EC::VFE_00139);
    if (!Resolve()) return (void)CleanUp();
    const Ph phase = MapToTaskExecutionPhaseID(*tag, bUtRbl_);
    if (_isNA(phase)) return (void)Refuse(EC::VFE_00140);
    r_.SetReached(rbl, rblFace);
    xph_ = phase;
}

bool _RunnableApiExecutor::Resolve() {
    _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
    if (!guide || !fid_) return false;
    using Slot = _ARblApiGuide::Slot;
    Slot slot;
    switch (*fid_) {
        case T::eRFTRunExecutable: slot = Slot::runExecutable; break;
        case T::eRFTSetUpExecutable: slot = Slot::setUpRunnable; break;
        case T::eRFTProcessExternalMsg: slot = Slot::procExternalMsg; break;
        case T::eRFTProcessInternalMsg: slot = Slot::procInternalMsg; break;
        case T::eRFTOnTimeoutExpired: slot = Slot::onTimeoutExpired; break;
        case T::eRFTTearDownExecutable: slot = Slot::tearDownRunnable; break;
        case T::eRFTProcessExternalQueue: slot = Slot::procExternalQueue; break;
        case T::eRFTProcessInternalQueue: slot = Slot::procInternalQueue; break;
        case T::eRFTOnRunProgressNotification: slot = Slot::onRunProgressNotification; break;
        default: ReportFatal(EC::VFE_00146); return false;
    }
    nb::object cb = guide->callback(slot).py();
    if (IsNone(cb) && !guide->_isProviding(*fid_)) {
        ReportFatal(EC::VFE_00147);
        return false;
    }
    af_ = cb;
    nat_ = IsNone(cb);
    return true;
}

void _RunnableApiExecutor::_SetExecutorParams(nb::handle param1_, nb::handle param2_, nb::handle args_,
                                              nb::handle kwargs_) {
    if (!fid_) return;
    p1_ = native::OrNone(param1_);
    p2_ = native::OrNone(param2_);
    aa_ = native::OrNone(args_);
    ak_ = native::OrNone(kwargs_);
}

// The callback in the call form of its tag; a refusal reports its code and answers none without
// calling (`called_` false).
nb::object _RunnableApiExecutor::CallCallback(_AbsRunnable& rbl_, bool& called_) {
    called_ = false;
    // The call's objects are held for the call: a clean-up from another thread may drop the fields.
    nb::object cb = af_, p1 = p1_, p2 = p2_, aa = aa_, ak = ak_;
    const auto id = static_cast<_ERblApiID>(__builtin_ctzll(static_cast<unsigned long long>(_EnumInt(*fid_))));
    switch (*fid_) {
        case T::eRFTSetUpExecutable:
        case T::eRFTRunExecutable:
        case T::eRFTProcessExternalQueue:
        case T::eRFTProcessInternalQueue: {
            called_ = true;
            // A C++ class's own callback takes no start arguments.
            if (nat_) return rbl_._CallNative(id);
            std::optional<_ERblType> t = rbl_._rblType();
            _PyHeld<_Kedriz>::Pin card = rbl_._xcardPin();
            if ((t && isXTaskRunnable(*t)) || !card) return cb();
            nb::object args = card->args(), kwargs = card->kwargs();
            PyObject* kw = nb::len(kwargs) > 0 ? kwargs.ptr() : nullptr;
            PyObject* r = PyObject_Call(cb.ptr(), args.ptr(), kw);
            if (r == nullptr) throw nb::python_error();
            return nb::steal(r);
        }
        case T::eRFTTearDownExecutable:
            if (bTD_.value_or(false)) return native::ToPy(X::Stop());
            bTD_ = true;
            called_ = true;
            return nat_ ? rbl_._CallNative(id) : cb();
        case T::eRFTProcessExternalMsg:
        case T::eRFTProcessInternalMsg: {
            if (IsNone(p1)) return ReportFatal(EC::VFE_00143), nb::none();
            if (!IsNone(p2)) {
                std::shared_ptr<_Sotuf> w = _InterfaceOf<_Sotuf>(p2);
                if (!w || !w->isValid()) return ReportFatal(EC::VFE_00144), nb::none();
            }
            called_ = true;
            return nat_ ? rbl_._CallNative(id, p1, p2) : cb(p1, p2);
        }
        case T::eRFTOnTimeoutExpired: {
            if (IsNone(p1) || IsNone(aa) || IsNone(ak)) return ReportFatal(EC::VFE_00142), nb::none();
            called_ = true;
            if (nat_) return rbl_._CallNative(id, p1, aa, ak);
            nb::object args = nb::steal(PySequence_Tuple(aa.ptr()));
            if (!args.is_valid()) throw nb::python_error();
            args = nb::make_tuple(p1) + nb::borrow<nb::tuple>(args);
            nb::object kw = PyDict_Check(ak.ptr()) ? ak : nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))(ak);
            PyObject* r = PyObject_Call(cb.ptr(), args.ptr(), kw.ptr());
            if (r == nullptr) throw nb::python_error();
            return nb::steal(r);
        }
        case T::eRFTOnRunProgressNotification:
            if (IsNone(p1)) return ReportFatal(EC::VFE_00145), nb::none();
            called_ = true;
            return nat_ ? rbl_._CallNative(id, p1) : cb(p1);
        default: return nb::none();
    }
}

nb::object _RunnableApiExecutor::HandleXcp(nb::handle xcp_) {
    if (xhRbl_ != nullptr) return native::ToPy(xhRbl_->_HandleXcp(xcp_));
    return xh_(xcp_);
}

void _RunnableApiExecutor::ProcXRAbort(_AbsRunnable& rbl_) {
    rbl_._SetFetuvu(S::eFailedByXCmdReturn);
    rbl_._CheckNotifyLcFailure();
}

std::optional<Cmd> _RunnableApiExecutor::_Execute() {
    if (!fid_) return er_;
    er_ = X::Abort();
    if (IsNone(af_) && !nat_) return er_;
    _PyHeld<_AbsRunnable>::Pin rbl = r_.pin();
    _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
    nb::object value = nb::none();
    std::optional<Cmd> recorded;  // the command of a callback's answer, converted once
    // The value of the front end's command when the callback answered one, read once for the
    // check of its kind and for its conversion: the answer is an integer (its value is fixed), and
    // only the runtime's own code runs between the two.
    std::optional<long long> feValue;
    try {
        try {
            rbl->_RblSetTaskXPhase(*xph_);
            if (guide) guide->_NoteAnswer(nb::handle());  // until the callback has answered
            bool called = false;
            value = CallCallback(*rbl, called);
            if (!IsNone(value) && !PyBool_Check(value.ptr()) && !(feValue = X::FrontEndValue(value)) &&
                !native::MemberOf<Cmd>(value) && !native::IsInstanceOf(value, native::EExecutionCmdIDClass())) {
                const std::string typeName = TypeNameOf(value);
                nb::object callback = HostTextOf(CallbackNameOf(rbl->_GetTaskApiContext(), rbl->_isXTaskAgent()));
                gofeze::_LogErrorEC(EC::UE_00259, gofeze::MsgArg(nb::handle(FormatText(
                                                      _EGilado::eMisc_Shared_BAD_XCMD_RETURN_TYPE, callback,
                                                      nb::repr(value), typeName))));
                value = native::ToPy(X::Stop());
            }
            rbl->_RblSetTaskXPhase(Ph::eFwHandling);
            const bool bScrNOK = rbl->_isSelfCheckNOK();
            // A command taken from the task's state is no answer of the callback.
            if (guide) guide->_NoteAnswer(bScrNOK ? nb::handle() : nb::handle(value));
            if (bScrNOK) {
                value = native::ToPy(X::MapExecState2ExecCmdID(static_cast<const _IExecutionState&>(*rbl)));
                feValue.reset();
            }
            // One conversion: the guide keeps the command as converted here.
            const Cmd cmd = feValue ? X::FromFrontEndValue(*feValue) : X::ConvertFrom(value);
            value = native::ToPy(cmd);
            recorded = cmd;
            // The command itself: read back from `value` (its own member) it is this answer again.
            if (guide) guide->_SetReturnedExecCmd(cmd);
            if (!bScrNOK && X::isAbort(cmd)) ProcXRAbort(*rbl);
        } catch (nb::python_error& e) {
            recorded.reset();
            nb::object xcp = nb::borrow(e.value());
            value = HandleXcp(WrapCaught(xcp));
        } catch (nb::builtin_exception& e) {
            recorded.reset();
            value = HandleXcp(WrapCaught(native::PyXcpOf(e)));
        }
    } catch (...) {
        // When the host ends the thread, nothing of Python may run any more.
        if (!native::CaughtForcedUnwind()) er_ = X::ConvertFrom(value);
        throw;
    }
    er_ = recorded ? *recorded : X::ConvertFrom(value);
    p1_ = nb::none();
    aa_ = nb::none();
    ak_ = nb::none();
    return er_;
}

std::optional<std::string> _RunnableApiExecutor::_ToStringText() {
    if (!fid_) return std::nullopt;
    _PyHeld<_AbsRunnable>::Pin rbl = r_.pin();
    const std::optional<std::string> name = rbl ? std::optional<std::string>(rbl->_runnableName()) : std::nullopt;
    return FormatTextStr(_EGilado::eMisc_Shared_FmtStr_002, ClassNameOf(*this, "_RunnableApiExecutor"), name,
                         FuncName(*fid_));
}

std::optional<std::string> _RunnableApiExecutor::_logPrefix() {
    _PyHeld<_AbsRunnable>::Pin rbl = r_.pin();
    const std::optional<std::string> name = rbl ? std::optional<std::string>(rbl->_runnableName()) : std::nullopt;
    const std::optional<std::string> fn = fid_ ? FuncName(*fid_) : std::nullopt;
    return FormatTextStr(_EGilado::eMisc_Shared_FmtStr_003, name, fn);
}

void _RunnableApiExecutor::_CleanUp() {
    r_.reset();
    er_.reset();
    aa_ = nb::none();
    af_ = nb::none();
    nat_ = false;
    ag_.reset();
    ak_ = nb::none();
    p1_ = nb::none();
    p2_ = nb::none();
    xh_ = nb::none();
    xhRbl_ = nullptr;
    bTD_.reset();
    fid_.reset();
    xph_.reset();
}

int _RunnableApiExecutor::_GcTraverse(visitproc visit, void* arg) const {
    for (const nb::object* o : {&ak_, &aa_, &p2_, &p1_, &xh_, &af_})
        if (o->is_valid()) Py_VISIT(o->ptr());
    if (int r = ag_.Traverse(visit, arg)) return r;
    return r_.Traverse(visit, arg);
}

void _RunnableApiExecutor::_GcClear() {
    for (nb::object* o : {&ak_, &aa_, &p2_, &p1_, &xh_, &af_}) native::GcDrop(*o);
    ag_.Clear();
    r_.Clear();
}

// =============================================================================================
// _RunnableExecutionPlan, _RunnableExecutorTable
// =============================================================================================
namespace {
// The dictionary a plan or table is handed from Python, kept as it is: an invalid object for None.
nb::object KeptDict(nb::handle d_, const char* what_) {
    if (IsNone(d_)) return {};
    if (!PyDict_Check(d_.ptr())) throw nb::type_error((std::string(what_) + " must be a dict or None").c_str());
    return nb::borrow(d_);
}

// The value stored under `key_`, or an invalid object when there is none.
nb::object DictGet(const nb::object& d_, nb::handle key_) {
    PyObject* v = PyDict_GetItemWithError(d_.ptr(), key_.ptr());
    if (v == nullptr) {
        if (PyErr_Occurred()) throw nb::python_error();
        return {};
    }
    return nb::borrow(v);
}

// Empties a kept dictionary and lets it go; what it held is released here, with the GIL.
void EmptyKeptDict(nb::object& d_) {
    nb::object d = std::move(d_);
    d_ = nb::object();
    if (d.is_valid()) PyDict_Clear(d.ptr());
}
}  // namespace

_RunnableExecutionPlan::_RunnableExecutionPlan(const bool (&steps_)[kSteps]) {
    std::copy(std::begin(steps_), std::end(steps_), std::begin(s_));
}

_RunnableExecutionPlan::_RunnableExecutionPlan(nb::handle dictSteps_) : ds_(KeptDict(dictSteps_, "dictSteps_")) {
    valid_ = ds_.is_valid();
}

_RunnableExecutionPlan::~_RunnableExecutionPlan() { _ReleasePyRefs({&ds_}); }

bool _RunnableExecutionPlan::_IsIncludingExecStep(Step step_) const {
    const int i = StepIndex(step_);
    if (!valid_ || i < 0 || i >= kSteps) return false;
    if (!ds_.is_valid()) return s_[i];
    nb::object flag = DictGet(ds_, native::ToPy(step_));
    return flag.is_valid() && native::Truth(flag);
}

std::optional<std::string> _RunnableExecutionPlan::_ToStringText() {
    if (!valid_) return std::nullopt;
    std::string res;
    if (gofeze::_IsReleaseModeEnabled()) return res;
    nb::object fmt = _Runuti::GetText(_EGilado::eMisc_Shared_FmtStr_032);
    auto append = [&](Step step_) {
        const std::string name = native::MemberName(step_);
        res += nb::cast<std::string>(nb::str(fmt.attr("format")(native::Str(std::string_view(name).substr(1)))));
    };
    if (!ds_.is_valid()) {
        for (int i = 0; i < kSteps; ++i)
            if (s_[i]) append(kStepOrder[i]);
        return res;
    }
    // The dictionary's own order; a snapshot, since a flag's truth may run Python code.
    nb::list items = nb::steal<nb::list>(PyDict_Items(ds_.ptr()));
    for (nb::handle item : items) {
        std::optional<Step> step = native::MemberOf<Step>(item[0]);
        if (step && native::Truth(item[1])) append(*step);
    }
    return res;
}

void _RunnableExecutionPlan::_CleanUp() {
    valid_ = false;
    std::fill(std::begin(s_), std::end(s_), false);
    EmptyKeptDict(ds_);
}

int _RunnableExecutionPlan::_GcTraverse(visitproc visit, void* arg) const {
    if (ds_.is_valid()) Py_VISIT(ds_.ptr());
    return 0;
}

void _RunnableExecutionPlan::_GcClear() { native::GcDrop(ds_); }

_RunnableExecutorTable::_RunnableExecutorTable(std::vector<Entry> executors_) : dx_(std::move(executors_)) {}

_RunnableExecutorTable::_RunnableExecutorTable(nb::handle dictExecutors_)
    : dxPy_(KeptDict(dictExecutors_, "dictExecutors_")) {
    valid_ = dxPy_.is_valid();
}

_RunnableExecutorTable::~_RunnableExecutorTable() { _ReleasePyRefs({&dxPy_}); }

_RunnableApiExecutorRef _RunnableExecutorTable::_GetApiExecutor(T fid_) const {
    if (!valid_) return {};
    if (dxPy_.is_valid()) {
        _PyHeld<_RunnableApiExecutor> held;
        nb::object v = DictGet(dxPy_, native::ToPy(fid_));
        return v.is_valid() && held.SetPy(v) && held ? held.pin() : _RunnableApiExecutorRef();
    }
    for (const Entry& e : dx_)
        if (e.tag == fid_) return e.executor->pin();
    return {};
}

void _RunnableExecutorTable::_CleanUp() {
    if (!valid_) return;
    valid_ = false;
    std::vector<Entry> dx = std::move(dx_);
    dx_.clear();
    for (Entry& e : dx)
        if (_RunnableApiExecutorRef ex = e.executor->pin()) ex->CleanUp();
    if (dxPy_.is_valid()) {
        // Each executor in the dictionary's order (a snapshot: a clean-up may run Python code),
        // then the dictionary is emptied.
        nb::list held = nb::steal<nb::list>(PyDict_Values(dxPy_.ptr()));
        for (nb::handle v : held)
            if (std::shared_ptr<_RunnableApiExecutor> ex = _InterfaceOf<_RunnableApiExecutor>(v)) ex->CleanUp();
        EmptyKeptDict(dxPy_);
    }
}

// The executors are the table's alone: each is reported as the Python object it is.
int _RunnableExecutorTable::_GcTraverse(visitproc visit, void* arg) const {
    for (const Entry& e : dx_)
        if (int r = e.executor->Traverse(visit, arg)) return r;
    if (dxPy_.is_valid()) Py_VISIT(dxPy_.ptr());
    return 0;
}

void _RunnableExecutorTable::_GcClear() {
    std::vector<Entry> dx = std::move(dx_);
    dx_.clear();
    native::GcDrop(dxPy_);
}

// =============================================================================================
// _AbsRunnable: construction and data model
// =============================================================================================
_AbsRunnable::_AbsRunnable() : messaging_(*this) {}

_AbsRunnable::~_AbsRunnable() = default;

_AbsRunnable* _AbsRunnable::FromPython(nb::handle obj_) {
    _AbsRunnable* p = nullptr;
    if (!obj_.is_valid() || obj_.is_none() || !nb::try_cast<_AbsRunnable*>(obj_, p)) return nullptr;
    return p;
}


namespace {
// The runtime classes that define their list, with it. Filled by the faces at import and read
// under the GIL.
std::vector<std::pair<PyObject*, _AbsRunnable::MCApiNamesOfClass>>& MCApiNamesTable() {
    static auto* table = new std::vector<std::pair<PyObject*, _AbsRunnable::MCApiNamesOfClass>>();
    return *table;
}

_AbsRunnable::MCApiNamesOfClass MCApiNamesOf(PyObject* cls_) {
    for (const auto& [cls, names] : MCApiNamesTable())
        if (cls == cls_) return names;
    return nullptr;
}
}  // namespace

nb::object _AbsRunnable::MCApiNamesToPy(const MCApiNames& names_) {
    if (!names_) return nb::none();
    nb::list out;
    for (const std::string& name : *names_) out.append(nb::str(name.c_str(), name.size()));
    return out;
}

void _AbsRunnable::RegisterMCApiMNL(nb::handle cls_, MCApiNamesOfClass names_) {
    MCApiNamesTable().emplace_back(cls_.ptr(), names_);
}

namespace {
// The class of `cls_`'s chain that defines the hook, and the hook (none: no class defines it),
// found as the look-up of the class attribute would find it: the first class that defines it.
std::pair<PyObject*, PyObject*> MCApiHookOf(nb::handle cls_) {
    static PyObject* const key = PyUnicode_InternFromString("_GetMCApiMNL");
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls_.ptr())->tp_mro;
    for (Py_ssize_t i = 0, n = mro != nullptr ? PyTuple_GET_SIZE(mro) : 0; i < n; ++i) {
        PyObject* cls = PyTuple_GET_ITEM(mro, i);
        PyObject* hook = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(cls)->tp_dict, key);
        if (hook != nullptr) return {cls, hook};
        if (PyErr_Occurred()) throw nb::python_error();
    }
    return {nullptr, nullptr};
}
}  // namespace

bool _AbsRunnable::HasNoMCApiNames(nb::handle cls_) {
    if (!PyType_Check(cls_.ptr())) return false;
    MCApiNamesOfClass names = MCApiNamesOf(MCApiHookOf(cls_).first);
    if (names == nullptr) return false;
    const MCApiNames list = names();
    return list && list->empty();
}

nb::object _AbsRunnable::GetMCApiMNL(nb::handle cls_) {
    if (!PyType_Check(cls_.ptr())) return nb::none();
    if (auto [cls, hook] = MCApiHookOf(cls_); cls != nullptr) {
        if (MCApiNamesOfClass names = MCApiNamesOf(cls)) return MCApiNamesToPy(names());
        // A Python subclass's own hook: bound as the class attribute would be, then called.
        descrgetfunc get = Py_TYPE(hook)->tp_descr_get;
        nb::object bound = get != nullptr ? nb::steal(get(hook, nullptr, cls_.ptr())) : nb::borrow(hook);
        if (!bound.is_valid()) throw nb::python_error();
        return bound();
    }
    return nb::none();
}

nb::object _AbsRunnable::_CallNative(_ERblApiID, nb::handle, nb::handle, nb::handle) { return nb::none(); }

nb::object _AbsRunnable::CallSlot(_ERblApiID id_) {
    _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
    if (!guide) return nb::none();
    nb::object cb = guide->callback(static_cast<_ARblApiGuide::Slot>(id_)).py();
    if (IsNone(cb)) return _CallNative(id_);
    return cb();
}

void _AbsRunnable::_Construct(const _RblSetUpArgs& args_, bool doSkipSetup_) {
    if (doSkipSetup_) return;
    SetUp(args_);
}

void _AbsRunnable::FailConstruction(std::optional<EC> code_) {
    if (code_) ReportFatal(*code_);
    if (_PyHeld<_RunnableExecutorTable>::Pin table = xtors_.pin()) {
        table->CleanUp();
        xtors_.reset();
    }
    xtorsDue_ = xtorsCleanedUp_ = false;
    if (xp_) {
        xp_->CleanUp();
        xp_.reset();
        native::BumpDispatchAgentEpoch(ChangeKey());
    }
    if (_PyHeld<_ARblApiGuide>::Pin guide = ag_.pin(); guide && guide->apiMask()) {
        guide->CleanUp();
        ag_.reset();
    }
    _Votof::_CleanUp();
    CleanUp();
}

bool _AbsRunnable::SetUp(const _RblSetUpArgs& args_) {
    // Runnable type.
    const std::optional<_ERblType> type = args_.rblType.given ? args_.rblType.value : _ERblType::eUserRbl;
    if (!type) return FailConstruction(EC::VFE_00091), false;
    // Run-log alert: checked, not kept.
    if (args_.runLogAlert.refused()) return FailConstruction(EC::VFE_00092), false;
    // Execution card: the runnable's own copy. This runnable's objects are made here and owned by
    // their Python objects: each is kept as its Python object until its field holds it (a shared
    // owner of one would be a new ownership record, dropped again by the field).
    nb::object card;
    if (args_.txCard.given) {
        _Kedriz* given = args_.txCard.value.value_or(nullptr);
        if (given == nullptr || !given->isValid()) return FailConstruction(EC::VFE_00093), false;
        card = given->_ClonePy();
    } else {
        card = _NewInstance<_Kedriz>(_Kedriz::Args{});
    }
    // User-task connection.
    const bool bXTask = isXTaskRunnable(*type);
    std::shared_ptr<_IUTaskConn> conn;
    if (bXTask || args_.utaskConn.given) {
        conn = args_.utaskConn.value.value_or(nullptr);
        if (!bXTask || !conn) return FailConstruction(EC::VFE_00095), false;
        if (!conn->_isUTAgentAttachedToFW()) return FailConstruction(EC::VFE_00096), false;
    }
    // Exclusion mask: without messaging no message or queue callback is looked up.
    _GivenArg<T> mask = args_.rblXM;
    if (pufum::_IsSubsysMsgDisabled() && !mask.refused())
        mask = _GivenArg<T>::Of(mask.value.value_or(T::eNone) | T::eRFTProcessExternalMsg | T::eRFTProcessInternalMsg |
                                T::eRFTProcessExternalQueue | T::eRFTProcessInternalQueue);
    if (mask.refused()) return FailConstruction(EC::VFE_00098), false;
    // API guide: finds the callbacks (it reports its own refusal).
    {
        nb::object guide = _NewInstance<_ARblApiGuide>();
        nb::inst_ptr<_ARblApiGuide>(guide)->_Construct(_PySelf(), mask, this);
        ag_.SetPy(guide);
    }
    if (!_isProvidingAny()) return FailConstruction(std::nullopt), false;
    // Framework main runnable: the cease and error-handler callbacks are required.
    if (isBeprakRunnable(*type)) {
        for (T tag : {T::eRFTRunCeaseIteration, T::eRFTPrepareCeasing, T::eRFTProcFwcErrorHandlerCallback})
            if (!_isProviding(tag)) return FailConstruction(EC::VFE_00099), false;
    }
    if (std::optional<EC> code = CheckCombination()) return FailConstruction(*code), false;
    BuildPlan();
    if (!xp_) return FailConstruction(std::nullopt), false;
    // The executors, made on first use from the guide as it is now.
    xtorsDue_ = true;
    xtorsCleanedUp_ = false;
    xtorsUT_ = bXTask;
    if (_PyHeld<_ARblApiGuide>::Pin guide = ag_.pin()) guide->_SetBeforeChange(&_AbsRunnable::BeforeGuideChange);

    t_ = type;
    md_ = std::make_shared<_Mutex>(native::LockRow::eTaskData);
    xc_.SetPy(card);
    if (conn) utc_.Set(std::move(conn));
    if (isFwDispatcherRunnable(*type)) _RunnableMessaging::_RegisterFwDisp(*this);
    return true;
}

std::optional<EC> _AbsRunnable::CheckCombination() const {
    auto has = [this](T t_) { return _isProviding(t_); };
    if (has(T::eRFTProcessInternalMsg) && has(T::eRFTProcessInternalQueue)) return EC::VFE_00127;
    if (has(T::eRFTProcessExternalMsg) && has(T::eRFTProcessExternalQueue)) return EC::VFE_00128;
    if (has(T::eRFTRunExecutable) && has(T::eRFTProcessExternalQueue)) return EC::VFE_00129;
    if (!has(T::eRFTRunExecutable) && !has(T::eRFTProcessExternalQueue) && !has(T::eRFTProcessExternalMsg))
        return EC::VFE_00130;
    return std::nullopt;
}

void _AbsRunnable::BuildPlan() {
    bool steps[_RunnableExecutionPlan::kSteps] = {};
    auto set = [&](Step s_) { steps[StepIndex(s_)] = true; };
    const bool bRun = _isProvidingRunExecutable();
    if (_isProvidingSetUpRunnable()) set(Step::eSetUpExecutable);
    if (_isProvidingTearDownRunnable()) set(Step::eTeardownExecutable);
    if (_isProvidingCustomManagedExternalQueue()) {
        set(Step::eCustomManagedExternalQueue);
    } else {
        set(Step::eRunExecutable);
        if (_isProvidingAutoManagedExternalQueue())
            set(bRun ? Step::eAutoManagedExternalQueue_By_RunExecutable : Step::eAutoManagedExternalQueue);
    }
    if (_isProvidingCustomManagedInternalQueue())
        set(bRun ? Step::eCustomManagedInternalQueue_By_RunExecutable
                 : Step::eCustomManagedInternalQueue_By_AutoManagedExternalQueue);
    else if (_isProvidingAutoManagedInternalQueue())
        set(bRun ? Step::eAutoManagedInternalQueue_By_RunExecutable
                 : Step::eAutoManagedInternalQueue_By_AutoManagedExternalQueue);
    xp_ = std::make_shared<_RunnableExecutionPlan>(steps);
    native::BumpDispatchAgentEpoch(ChangeKey());  // whether the engine processes its external queue
}

_PyHeld<_RunnableExecutorTable>::Pin _AbsRunnable::ExecutorTable() {
    if (!xtors_ && xtorsDue_) {
        _PyHeld<_RunnableExecutorTable>::Pin made = BuildExecutorTable();
        // Making its objects may have run Python that made one or emptied the runnable: the new
        // one is dropped then, unused (its executors were never constructed).
        if (made && !xtors_ && xtorsDue_) {
            if (xtorsCleanedUp_) {
                made->CleanUp();
            } else {
                const _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
                // Nothing of Python runs from here to the hold: the guide is as it was made.
                for (const _RunnableExecutorTable::Entry& e : made->entries())
                    e.executor->raw()->ConstructOwn(xtorsUT_, guide, e.tag, *this);
                if (guide) guide->_SetBeforeChange(nullptr);  // its changes concern the table no more
            }
            xtors_.SetAs(made);
        }
    }
    return xtors_.pin();
}

_PyHeld<_RunnableExecutorTable>::Pin _AbsRunnable::BuildExecutorTable() {
    // Each object made here is held as the Python object just made: its interface is the one the
    // construction answers, not looked up again. A table made after its clean-up gets none.
    std::vector<_RunnableExecutorTable::Entry> dx;
    for (T tag : kExecTags) {
        if (xtorsCleanedUp_ || !isRunnableExecutionAPI(tag) || !_isProviding(tag)) continue;
        nb::object ex = _NewInstance<_RunnableApiExecutor>();
        auto held = std::make_unique<_PyHeld<_RunnableApiExecutor>>();
        held->SetReached(nb::inst_ptr<_RunnableApiExecutor>(ex), ex);
        dx.push_back({tag, std::move(held)});
    }
    nb::object table = _NewInstance<_RunnableExecutorTable>(std::move(dx));
    _PyHeld<_RunnableExecutorTable> held;
    held.SetReached(nb::inst_ptr<_RunnableExecutorTable>(table), table);
    return held.take();
}

void _AbsRunnable::BeforeGuideChange(nb::handle rbl_) {
    _AbsRunnable* rbl = FromPython(rbl_);
    if (rbl != nullptr && rbl->xtorsDue_ && !rbl->xtorsCleanedUp_) rbl->ExecutorTable();
}

nb::object _AbsRunnable::_xtableFace() {
    const _PyHeld<_RunnableExecutorTable>::Pin keep = ExecutorTable();
    return xtors_.face();
}

_RunnableApiExecutorRef _AbsRunnable::Executor(T tag_) {
    _PyHeld<_RunnableExecutorTable>::Pin table = ExecutorTable();
    return table ? table->_GetApiExecutor(tag_) : _RunnableApiExecutorRef();
}

// =============================================================================================
// _AbsRunnable: queries
// =============================================================================================
std::shared_ptr<_Kedriz> _AbsRunnable::_xcard() const { return xc_.get(); }
_PyHeld<_Kedriz>::Pin _AbsRunnable::_xcardPin() const { return xc_.pin(); }
std::shared_ptr<_ARblApiGuide> _AbsRunnable::_apiGuide() const { return ag_.get(); }
nb::object _AbsRunnable::_cbRegistryFace() { return messaging_.OwnRegistryFace(); }

long long _AbsRunnable::RunPhaseFreqMS() const {
    _PyHeld<_Kedriz>::Pin card = xc_.pin();
    return card ? card->runPhaseFreqMS().value_or(0) : 0;
}

long long _AbsRunnable::CeasePeriodMS() const {
    _PyHeld<_Kedriz>::Pin card = xc_.pin();
    std::optional<long long> ms = card ? card->cyclicCeaseTimespanMS() : std::nullopt;
    return ms.value_or(_Kedriz::DEFAULT_CEASE_CYCLE_TIMESPAN_MS);
}

template <typename Q>
bool _AbsRunnable::TaskQuery(Q query_) const {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task && query_(*task);
}

#define TVK_RBL_TASK_QUERY_(name, query)                                                           \
    bool _AbsRunnable::name() {                                                                    \
        return TaskQuery([](_AbsKozofu& t_) { return t_.query(); });                               \
    }
TVK_RBL_TASK_QUERY_(_isStarted, isStarted)
TVK_RBL_TASK_QUERY_(_isPendingRun, isPendingRun)
TVK_RBL_TASK_QUERY_(_isRunning, isRunning)
TVK_RBL_TASK_QUERY_(_isDone, isDone)
TVK_RBL_TASK_QUERY_(_isCanceled, isCanceled)
TVK_RBL_TASK_QUERY_(_isFailed, isFailed)
TVK_RBL_TASK_QUERY_(_isStopping, isStopping)
TVK_RBL_TASK_QUERY_(_isCanceling, isCanceling)
TVK_RBL_TASK_QUERY_(_isAborting, isAborting)
TVK_RBL_TASK_QUERY_(_isTerminated, isTerminated)
TVK_RBL_TASK_QUERY_(_isTerminating, isTerminating)
TVK_RBL_TASK_QUERY_(_isAlive, isAlive)
TVK_RBL_TASK_QUERY_(_isPendingStopRequest, isPendingStopRequest)
TVK_RBL_TASK_QUERY_(_isPendingCancelRequest, isPendingCancelRequest)
#undef TVK_RBL_TASK_QUERY_

bool _AbsRunnable::isRunning() const { return TaskQuery([](_AbsKozofu& t_) { return t_.isRunning(); }); }
bool _AbsRunnable::isAborting() const { return TaskQuery([](_AbsKozofu& t_) { return t_.isAborting(); }); }
bool _AbsRunnable::isFailed() const { return TaskQuery([](_AbsKozofu& t_) { return t_.isFailed(); }); }
bool _AbsRunnable::isCanceling() const { return TaskQuery([](_AbsKozofu& t_) { return t_.isCanceling(); }); }

bool _AbsRunnable::_isInLcCeaseMode() const {
    return TaskQuery([](_AbsKozofu& t_) { return !_isNone(t_.ceaseTLBState()); });
}

bool _AbsRunnable::_isEndingCease() const {
    return TaskQuery([](_AbsKozofu& t_) {
        std::shared_ptr<_LcCeaseTLB> tlb = t_.lcCeaseTLB();
        return tlb && tlb->_isEndingCease();
    });
}

std::optional<S> _AbsRunnable::TaskState() const {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->dfetuvuID() : std::nullopt;
}

std::optional<S> _AbsRunnable::TaskStateOutsideCease() const {
    const _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task || !_isNone(task->ceaseTLBState())) return std::nullopt;
    return task->dfetuvuID();
}

// The command mapping of the execution state (invalid, cease mode, running, aborting or failed,
// canceling) on one reading of the task's state: every reading asks the task's host thread. The
// task is pinned once for the cease mode and the state.
Cmd _AbsRunnable::MapState() const {
    if (_isInvalid()) return X::Abort();
    const _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return X::Stop();
    if (!_isNone(task->ceaseTLBState())) {
        std::shared_ptr<_LcCeaseTLB> tlb = task->lcCeaseTLB();
        return tlb && tlb->_isEndingCease() ? X::Abort() : X::Stop();
    }
    const std::optional<S> st = task->dfetuvuID();
    if (!st) return X::Stop();
    if (G::isRunning(*st)) return X::Continue();
    if (G::isAborting(*st) || G::isFailed(*st)) return X::Abort();
    if (G::isCanceling(*st)) return X::Cancel();
    return X::Stop();
}

bool _AbsRunnable::_isAttachedToFW() { return t_.has_value() && _dtaskProfile() != nullptr; }

bool _AbsRunnable::_isStartable() {
    if (_isInvalid()) return false;
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return static_cast<bool>(tp_);
    return task->isValid() && !task->isStarted();
}

bool _AbsRunnable::_hpKA() const {
    _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
    if (_isInvalid() || !guide) return false;
    nb::object xcr = guide->_xcmdReturn();
    return !IsNone(xcr) && X::isAbort(X::ConvertFrom(xcr));
}

std::optional<std::string> _AbsRunnable::_abortingAnswer() const {
    _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
    return (_isInvalid() || !guide) ? std::nullopt : guide->_abortingAnswer();
}

std::optional<std::int64_t> _AbsRunnable::_taskUID() { return _taskID(); }
std::shared_ptr<_AbsKozofu> _AbsRunnable::_dTaskPtr() const { return ft_.get(); }

bool _AbsRunnable::_isSelfCheckNOK() const {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task && _isScrNOK(task->_selfCheckResult());
}
std::shared_ptr<_IUTaskConn> _AbsRunnable::_utConn() const { return utc_.get(); }
std::optional<std::string> _AbsRunnable::_taskName() { return _runnableName(); }

std::shared_ptr<_ITaskConfig> _AbsRunnable::_taskConfig() {
    _PyHeld<_IUTaskConn>::Pin conn = utc_.pin();
    return conn ? conn->_taskConfig() : nullptr;
}

std::shared_ptr<_IUTAgent> _AbsRunnable::_utAgent() {
    _PyHeld<_IUTaskConn>::Pin conn = utc_.pin();
    return conn ? conn->_utAgent() : nullptr;
}

_UsePin<_ITaskConfig> _AbsRunnable::_utAgentTaskConfigPin() {
    _PyHeld<_IUTaskConn>::Pin conn = utc_.pin();
    return conn ? conn->_utAgentTaskConfigPin() : _UsePin<_ITaskConfig>();
}

std::string _AbsRunnable::_runnableName() {
    if (_isInvalid()) return ClassNameOf(*this, "_AbsRunnable");
    if (rn_) return *rn_;
    return _UpdateRunnableName();
}

std::optional<std::string> _AbsRunnable::_dtaskName() {
    std::shared_ptr<_Nisipi> badge = nisipi();
    return badge ? badge->dtaskName() : std::nullopt;
}

std::string _AbsRunnable::_logPrefixCtr() {
    return _logPrefix() + nb::cast<std::string>(nb::str(FormatText(_EGilado::eMisc_LogPrefix_ExecCounter, _xrNumber())));
}

long long _AbsRunnable::_xrNumber() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return 0;
    return task->_xrNumber().value_or(0);
}

std::shared_ptr<_LcDynamicTLB> _AbsRunnable::_lcDynamicTLB() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->lcDynamicTLB() : nullptr;
}

std::shared_ptr<_LcCeaseTLB> _AbsRunnable::_lcCeaseTLB() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->lcCeaseTLB() : nullptr;
}

std::optional<long long> _AbsRunnable::_taskID() {
    std::shared_ptr<_Nisipi> badge = nisipi();
    // Asked as the badge answers it: a badge's class may answer its identifier itself.
    return badge ? badge->dtaskUID() : std::nullopt;
}

std::shared_ptr<_AbsFwProfile> _AbsRunnable::_dtaskProfile() {
    if (tp_) return tp_.get();
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->_daprofile() : nullptr;
}

std::string _AbsRunnable::_logPrefix() {
    return ConcatText(FormatText(_EGilado::eMisc_LogPrefix_Runnable),
                      FormatText(_EGilado::eMisc_Shared_FmtStr_010, HostTextOf(_runnableName())));
}

Cease _AbsRunnable::_lcCeaseState() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->ceaseTLBState() : Cease::eNone;
}

std::string _AbsRunnable::_UpdateRunnableName() { return *RenameRunnable(); }

const std::optional<std::string>& _AbsRunnable::RenameRunnable() {
    // The prefix is a constant text, read without a fetch at each naming; the name is made in
    // place, in one buffer of its final size.
    auto prefixed = [this](const std::string& name_) -> const std::optional<std::string>& {
        const std::string prefix = _AbsKozofu::TaskNamePrefix(_EGilado::eMisc_TNPrefix_Runnable);
        std::string& rn = rn_.emplace();
        rn.reserve(prefix.size() + name_.size());
        rn.append(prefix).append(name_);
        return rn_;
    };
    if (const std::optional<std::string> name = _dtaskName()) return prefixed(*name);
    // The profile held here is read through its hold (a shared owner of it would be a new
    // ownership record while only its Python object owns it); else the task's.
    _PyHeld<_AbsFwProfile>::Pin held = tp_.pin();
    std::shared_ptr<_AbsFwProfile> taskProf = held ? nullptr : _dtaskProfile();
    _AbsFwProfile* prof = held ? held.get() : taskProf.get();
    nb::object name = prof && prof->isValid() ? prof->_GetProfileAttr(_AbsFwProfile::_ATTR_KEY_TASK_NAME()) : nb::none();
    if (!IsNone(name)) return prefixed(TextBytesOf(nb::str(name)));
    rn_ = ClassNameOf(*this, "_AbsRunnable");
    return rn_;
}

// The provided callbacks, as the API guide found them.
bool _AbsRunnable::_isProviding(T tag_) const {
    const _ARblApiGuide* guide = ag_.raw();
    return guide != nullptr && guide->_isProviding(tag_);
}
bool _AbsRunnable::_isProvidingAny() const {
    const _ARblApiGuide* guide = ag_.raw();
    return guide != nullptr && guide->apiMask().has_value();
}
bool _AbsRunnable::_isProvidingRunExecutable() const { return _isProviding(T::eRFTRunExecutable); }
bool _AbsRunnable::_isProvidingSetUpRunnable() const { return _isProviding(T::eRFTSetUpExecutable); }
bool _AbsRunnable::_isProvidingTearDownRunnable() const { return _isProviding(T::eRFTTearDownExecutable); }
bool _AbsRunnable::_isProvidingOnRunProgressNotification() const {
    return _isProviding(T::eRFTOnRunProgressNotification);
}
bool _AbsRunnable::_isProvidingProcFwcErrorHandlerCallback() const {
    return _isProviding(T::eRFTProcFwcErrorHandlerCallback);
}
bool _AbsRunnable::_isProvidingPrepareCeasing() const { return _isProviding(T::eRFTPrepareCeasing); }
bool _AbsRunnable::_isProvidingRunCeaseIteration() const { return _isProviding(T::eRFTRunCeaseIteration); }
bool _AbsRunnable::_isProvidingCustomManagedInternalQueue() const { return _isProviding(T::eRFTProcessInternalQueue); }
bool _AbsRunnable::_isProvidingAutoManagedInternalQueue() const { return _isProviding(T::eRFTProcessInternalMsg); }
bool _AbsRunnable::_isProvidingInternalQueue() const {
    return _isProvidingCustomManagedInternalQueue() || _isProvidingAutoManagedInternalQueue();
}
bool _AbsRunnable::_isProvidingCustomManagedExternalQueue() const { return _isProviding(T::eRFTProcessExternalQueue); }
bool _AbsRunnable::_isProvidingAutoManagedExternalQueue() const { return _isProviding(T::eRFTProcessExternalMsg); }
bool _AbsRunnable::_isProvidingExternalQueue() const {
    return _isProvidingCustomManagedExternalQueue() || _isProvidingAutoManagedExternalQueue();
}

// =============================================================================================
// _AbsRunnable: task binding
// =============================================================================================
void _AbsRunnable::_RblUnsetTaskProfile() {
    messaging_.DropQueues();
    tp_.reset();
}

void _AbsRunnable::_RblSetTaskProfile(std::shared_ptr<_AbsFwProfile> prof) {
    if (!prof || !prof->isValid()) return ReportFatal(EC::VFE_00106);
    if (tp_) return ReportFatal(EC::VFE_00107);
    if (ft_) return ReportFatal(EC::VFE_00108);
    nb::object iq = nb::none(), xq = nb::none();
    bool bNewRegistry = false;
    if (!pufum::_IsSubsysMsgDisabled()) {
        iq = prof->internalQueue();
        xq = prof->externalQueue();
        if (IsNone(iq) == _isProvidingInternalQueue() || IsNone(xq) == _isProvidingExternalQueue())
            return ReportFatal(EC::VFE_00109);
        bNewRegistry = !IsNone(xq) && !(t_ && isFwDispatcherRunnable(*t_));
    }
    messaging_.TakeQueues(iq, xq, bNewRegistry);
    tp_.Set(std::move(prof));
    // The card takes the name as the runnable keeps it (no copy of it is made for the call).
    const std::optional<std::string>& name = RenameRunnable();
    if (_PyHeld<_Kedriz>::Pin card = xc_.pin()) card->_UpdateUniqueName(name);
}

void _AbsRunnable::_RblUnsetTask() {
    const void* was = ChangeKey();
    ft_.reset();
    native::BumpDispatchAgentEpoch(was);
}

void _AbsRunnable::_RblSetTask(std::shared_ptr<_AbsKozofu> task) {
    if (ft_) return ReportFatal(EC::VFE_00101);
    if (!tp_) return ReportFatal(EC::VFE_00102);
    if (!task || task->_daprofile().get() != tp_.raw()) return ReportFatal(EC::VFE_00103);
    _PyHeld<_Nevlan>::Pin err = task->_HeldTskError().pin();  // what taskError answers
    if (!err || err->isFatalError() || err->isNoImpactFatalErrorByFrcLinkage()) return ReportFatal(EC::VFE_00104);
    ft_.Set(task);
    native::BumpDispatchAgentEpoch(ChangeKey());
    _SetUpPcEH(md_);
    if (!_isForeignErrorListener()) {
        ft_.reset();
        native::BumpDispatchAgentEpoch(task.get());
        return ReportFatal(EC::VFE_00105);
    }
    const std::optional<std::string>& name = RenameRunnable();
    _PyHeld<_Kedriz>::Pin card = xc_.pin();
    if (card) card->_UpdateUniqueName(name);
    if (t_ && isXTaskRunnable(*t_)) return;
    // A framework runnable's callbacks get the task's start arguments.
    _PyHeld<_AbsFwProfile>::Pin prof = tp_.pin();
    if (!card || !prof) return;
    nb::object args = prof->_GetProfileAttr(_AbsFwProfile::_ATTR_KEY_ARGS());
    nb::object kwargs = prof->_GetProfileAttr(_AbsFwProfile::_ATTR_KEY_KWARGS());
    nb::object a = IsNone(args) ? nb::tuple() : nb::steal(PySequence_Tuple(args.ptr()));
    if (!a.is_valid()) throw nb::python_error();
    nb::object k = IsNone(kwargs) ? nb::dict() : nb::handle(reinterpret_cast<PyObject*>(&PyDict_Type))(kwargs);
    card->_SetStartArgs(nb::borrow<nb::args>(a), nb::borrow<nb::kwargs>(k));
}

void _AbsRunnable::_RblSetTaskXPhase(Ph xphaseID_) {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (task) task->_SetTaskXPhase(xphaseID_);
}

void _AbsRunnable::_RblSetTaskAContext(Ctx eACtxID_) {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (task) task->_SetTaskApiContext(eACtxID_);
}

Ph _AbsRunnable::_GetTaskXPhase() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->_GetTaskXPhase().value_or(Ph::eNA) : Ph::eNA;
}

Ctx _AbsRunnable::_GetTaskApiContext() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->_GetTaskApiContext().value_or(Ctx::eDontCare) : Ctx::eDontCare;
}

void _AbsRunnable::_IncEuRNumber() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return;
    task->_IncEuRNumber();
    _PyHeld<_IUTaskConn>::Pin conn = utc_.pin();
    if (conn) conn->_IncEuRNumber();
}

std::shared_ptr<_Nisipi> _AbsRunnable::nisipi() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->nisipi() : nullptr;
}

// The badge the task holds is looked at in place; a task that answers its badge otherwise is asked.
bool _AbsRunnable::_EhHasNisipi() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return false;
    return task->_HeldTskBadge() || task->nisipi() != nullptr;
}

bool _AbsRunnable::_EhHasTaskError() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return false;
    return task->_HeldTskError() || task->taskError() != nullptr;
}

std::shared_ptr<_Nevlan> _AbsRunnable::taskError() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task ? task->taskError() : nullptr;
}

nb::object _AbsRunnable::OnTimeoutExpired(nb::handle timer_, nb::args args_) {
    (void)timer_, (void)args_;
    return native::ToPy(X::Stop());
}

// =============================================================================================
// _AbsRunnable: task state, run progress, tear-down
// =============================================================================================
std::optional<S> _AbsRunnable::_SetFetuvu(S newState_) {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    // The task's badge is looked at in place (the task answers its badge as it holds it).
    if (!task || !task->_HeldTskBadge()) return std::nullopt;
    if (static_cast<int>(newState_) < static_cast<int>(S::eProcessingCanceled)) {
        ReportFatal(EC::VFE_00110);
        return std::nullopt;
    }
    // A task that ends gracefully and delivers its external queue itself keeps its registration
    // until its run took over what the dispatcher's back-log holds for it (_isAwaitingBackLog); it
    // takes no new message meanwhile, as it no longer operates.
    const bool bGraceful = newState_ == S::eProcessingStopped || newState_ == S::eProcessingCanceled;
    if (!isTerminating() && !(t_ && isFwDispatcherRunnable(*t_)) && !(bGraceful && IsEngineProcessingXQueue()))
        messaging_.WithdrawDefaultFilter();
    return task->_CheckSetFetuvu(newState_);
}


Cmd _AbsRunnable::_NotifyRunProgress(_ERunProgressID eRunProgressID_) {
    if (_isInLcCeaseMode()) return _isAborting() ? X::Abort() : X::Stop();
    if (!_isProvidingOnRunProgressNotification()) return X::OK();
    _RunnableApiExecutorRef ex = Executor(T::eRFTOnRunProgressNotification);
    if (!ex) return X::Abort();
    ex->_SetExecutorParams(native::ToPy(eRunProgressID_));
    return _EvalXR(ex.get(), X::Abort(), std::nullopt, S::eRunProgressAborted, isPostRunPhase(eRunProgressID_));
}

Cmd _AbsRunnable::_ExecuteTeardown() {
    if (_isInvalid()) return X::Stop();
    return _ExecuteTeardownStep();
}

Cmd _AbsRunnable::_ExecuteTeardownStep() {
    _RunnableExecutionPlanPtr plan = xp_;
    if (!plan || !plan->_IsIncludingExecStep(Step::eTeardownExecutable)) return X::Continue();
    _ClearCurUserError();  // the tear-down runs whatever it answers
    _RunnableApiExecutorRef ex = Executor(T::eRFTTearDownExecutable);
    if (!ex) return X::Abort();
    return _EvalXR(ex.get(), X::Abort(), false, S::eTeardownAborted, false);
}

// =============================================================================================
// _AbsRunnable: execution command evaluation and processing feasibility
// =============================================================================================
Cmd _AbsRunnable::_EvalXR(_RunnableApiExecutor* executor_, Cmd xres_, std::optional<bool> bCheckBefore_,
                          std::optional<S> abortState_, bool bSkipErrProc_) {
    const S abortState = abortState_.value_or(S::eProcessingAborted);
    const bool bCheckBefore = bCheckBefore_ == true;
    const bool bCheckAfter = bCheckBefore_ == false;
    Cmd cmd = X::Continue();
    if (bCheckBefore) cmd = _HMPKMU();
    if (X::isContinue(cmd)) {
        if (executor_ == nullptr) {
            cmd = xres_;
            if (X::isStop(cmd) && isCanceling()) cmd = X::Cancel();
        } else {
            cmd = executor_->_Execute().value_or(X::Abort());
        }
        if (X::isContinue(cmd) && bCheckAfter) cmd = _HMPKMU();
    }
    if (X::isContinue(cmd) && !bSkipErrProc_ && !_isAborting() && !_isInLcCeaseMode()) cmd = _ProcErrors();
    if (X::isContinue(cmd)) return cmd;

    const std::optional<S> st = TaskState();
    std::optional<S> newState;
    if (X::isAbort(cmd)) {
        if (!(st && G::isAborting(*st))) newState = abortState;
    } else if (st && (G::isRunning(*st) || G::isPendingStopRequest(*st) || G::isPendingCancelRequest(*st))) {
        newState = X::isCancel(cmd) ? S::eProcessingCanceled : S::eProcessingStopped;
    }
    if (newState) _SetFetuvu(*newState);
    return cmd;
}

Feas _AbsRunnable::_GetProcessingFeasibility(const std::shared_ptr<_Zitom>& entry) {
    Feas res = Feas::eFeasible;
    if (_isInvalid()) res = Feas::eUnfeasible;
    else if (_PcIsSizerimModeShutdown()) res = Feas::eSizerimUnavailable;
    else if (!_PcIsLcCoreOperable()) res = Feas::eLcCoreInoperable;
    else if (_isAborting()) res = Feas::eAborting;
    else if (_isInLcCeaseMode() &&
             !(t_ && isBeprakRunnable(*t_) && static_cast<int>(_lcCeaseState()) > static_cast<int>(Cease::eEnterCeasing) &&
               static_cast<int>(_lcCeaseState()) < static_cast<int>(Cease::eDeceased)))
        res = Feas::eInCeaseMode;

    nb::object view = nb::none();
    if (res == Feas::eFeasible) {
        if (_PcHasLcAnyFailureState()) {
            _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
            view = _PcGetLcCompFrcView(toLcCompID(*t_), NoOwner(task));
            if (!IsNone(view)) res = Feas::eOwnLcCompFailureSet;
        }
        if (res == Feas::eFeasible && entry && entry->hasNoErrorImpact()) res = Feas::eUnfeasible;
    }
    if (res != Feas::eFeasible && entry && entry->IsMyTaskError(nb::cast(_taskID()))) {
        if (auto err = std::dynamic_pointer_cast<_Zarlez>(entry)) err->_UpdateErrorImpact(_EErrorImpact::eNIByOwnerCondition);
    }
    if (!IsNone(view)) {
        _Butesav* v = nullptr;
        if (nb::try_cast<_Butesav*>(view, v) && v != nullptr) v->CleanUp();
    }
    return res;
}

Cmd _AbsRunnable::_ProcErrorHandlerCallback(nb::handle cbID_, nb::handle curFE_, nb::handle lstFFE_) {
    if (_isProvidingProcFwcErrorHandlerCallback()) {
        _PyHeld<_ARblApiGuide>::Pin guide = ag_.pin();
        nb::object cb = guide ? guide->callback(_ARblApiGuide::Slot::procFwcErrorHandlerCallback).py() : nb::none();
        if (!IsNone(cb))
            return X::ConvertFrom(cb(nb::arg("cbID_") = native::OrNone(cbID_), nb::arg("curFE_") = native::OrNone(curFE_),
                                     nb::arg("lstFFE_") = native::OrNone(lstFFE_)));
        if (guide)
            return X::ConvertFrom(_CallNative(_ERblApiID::eProcFwcErrorHandlerCallback, native::OrNone(cbID_),
                                              native::OrNone(curFE_), native::OrNone(lstFFE_)));
    }
    std::optional<_EVotofCBID> id = native::MemberOf<_EVotofCBID>(cbID_);
    if (id == _EVotofCBID::eProcessBeprakLcFailure || id == _EVotofCBID::eProcessObservedForeignFatalErrors)
        return _isAborting() ? X::Abort() : X::Continue();
    const Feas feas = _GetProcessingFeasibility(IsNone(curFE_) ? nullptr : _InterfaceOf<_Zitom>(curFE_));
    if (feas == Feas::eUnfeasible) return _isAborting() ? X::Abort() : X::Continue();
    if (feas != Feas::eFeasible) return X::Abort();
    _PyHeld<_Kedriz>::Pin card = xc_.pin();
    if (card && card->isLcFailureReportPermissionEnabled().value_or(false))
        _PcNotifyLcFailure(toLcCompID(*t_), _InterfaceOf<_Zarlez>(curFE_), NoOwner(ft_.pin()));
    else
        ReportUser(EC::VUE_00009);
    return X::Abort();
}

bool _AbsRunnable::_ClearCurUserError() {
    {
        // Nearly every cycle finds no error: the record is asked in place.
        _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
        if (!task || task->isErrorFree()) return true;
    }
    std::shared_ptr<_Nevlan> err = taskError();
    if (!err || err->isErrorFree()) return true;
    if (err->isUserError()) {
        err->ClearError();
        return true;
    }
    if (!isAborting() && !isFailed()) {
        ReportFatal(EC::VFE_00987);
        _SetFetuvu(S::eProcessingAborted);
    }
    return false;
}

bool _AbsRunnable::_OnTENotification(nb::handle errLog_) {
    if (_isInvalid() || _isInLcCeaseMode()) return false;
    if (_GetProcessingFeasibility(IsNone(errLog_) ? nullptr : _InterfaceOf<_Zitom>(errLog_)) != Feas::eFeasible)
        return false;
    return _AddError(errLog_);
}

Cmd _AbsRunnable::_HandleXcp(nb::handle xcp_, bool bCaughtByApiXtor_) {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return X::MapExecState2ExecCmdID(static_cast<const _IExecutionState&>(*this));
    return task->_HandleXcp(xcp_, bCaughtByApiXtor_).value_or(X::Abort());
}

bool _AbsRunnable::_CheckNotifyLcFailure() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return task && task->_CheckNotifyLcFailure();
}

// =============================================================================================
// _AbsRunnable: run driver
// =============================================================================================
struct _AbsRunnable::RunScope {
    // The starter's semaphore, owned by the run's caller for the whole run (the thread body's own
    // record, or the Python caller's argument): looked at, not shared.
    _BinarySemaphore* sem = nullptr;
    bool bSemGiven = false;
    bool bSetup = false;

    // The starter waits for the semaphore without a time-out: it is given once, on every path.
    void GiveStart() {
        if (bSemGiven || !sem) return;
        bSemGiven = true;
        sem->Give();
    }
};

// The exception caught in a run step: wrapped where needed and handed to the task's exception
// handling (not caught by the API executor).
Cmd _AbsRunnable::HandleCaught(nb::handle xcp_) { return _HandleXcp(WrapCaught(xcp_), false); }

void _AbsRunnable::_Run(const std::shared_ptr<_BinarySemaphore>& semStart_) {
    // The run is runtime code that runs Python: the exit closing waits for it to reach a wait (or a
    // bounded time), and a run that comes back from a wait after the close parks there.
    native::RuntimeScope scope;
    nb::object keep = _PySelf();  // the runnable stays alive for its run, whatever other threads do
    RunScope run;
    run.sem = semStart_.get();
    // The pre-run delay, when configured, is slept only once the starter has its semaphore.
    struct GiveOnExit {
        RunScope& run;
        ~GiveOnExit() { run.GiveStart(); }
    } giveOnExit{run};

    _RunnableExecutionPlanPtr plan = xp_;
    run.bSetup = plan && plan->_IsIncludingExecStep(Step::eSetUpExecutable);

    bool bXcpCaught = false;
    std::exception_ptr pending;
    try {
        DriveRun(run);
    } catch (nb::python_error& e) {
        bXcpCaught = true;
        nb::object xcp = nb::borrow(e.value());
        try {
            HandleCaught(xcp);
        } catch (...) {
            pending = std::current_exception();
        }
    } catch (nb::builtin_exception& e) {
        bXcpCaught = true;
        try {
            HandleCaught(native::PyXcpOf(e));
        } catch (...) {
            pending = std::current_exception();
        }
    }
    FinalSection(run, bXcpCaught);
    if (pending) std::rethrow_exception(pending);
}

void _AbsRunnable::DriveRun(RunScope& run_) {
    {
        // The run begins in the framework's handling. A task's start put it there already (and its
        // block took the phase over when it was made): the phase is set again, with its block,
        // only where it is another.
        _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
        if (task && task->_tskXPhase() != Ph::eFwHandling) task->_SetTaskXPhase(Ph::eFwHandling);
    }
    PreRunStep(run_);
    if (!isRunning()) return;
    // The run's notifications answer a command that the run does not use: a runnable without the
    // progress callback is notified of nothing, and the state queries that only decide whether a
    // notification is made are not asked. Its callbacks are found once, at its construction.
    const bool bProgress = _isProvidingOnRunProgressNotification();
    auto notify = [this, bProgress](_ERunProgressID id_) {
        if (bProgress) _NotifyRunProgress(id_);
    };
    // Whether the task still runs is asked again only after a step that ran code (the set-up, a
    // notification). With nothing run since the last answer, a new one could differ only by a
    // request to end made in between, and the steps that follow meet such a request as they meet
    // one made just after the ask. Every ask saved here is on the way to the run phase's first
    // wait, the GIL's release that the starter (released by the pre-run step) waits for.
    if (run_.bSetup) {
        notify(_ERunProgressID::eReadyToRun);
        if (!bProgress || isRunning()) {
            _RblSetTaskAContext(Ctx::eSetup);
            SetUpPhase();
            _RblSetTaskAContext(Ctx::eDontCare);
        }
    }
    bool bRunPhase = false;
    if (!run_.bSetup || isRunning()) {
        notify(run_.bSetup ? _ERunProgressID::eExecuteSetupDone : _ERunProgressID::eReadyToRun);
        if (!bProgress || isRunning()) {
            bRunPhase = true;
            _RblSetTaskAContext(Ctx::eRun);
            RunPhase();
            _RblSetTaskAContext(Ctx::eDontCare);
            if (!isAborting()) {
                if (bProgress && isRunning()) notify(_ERunProgressID::eExecuteRunDone);
                // The task's dynamic block is asked through the task's hold of it, for the one
                // question: no shared owner is made for it.
                auto csds = [this] {
                    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
                    if (!task) return false;
                    const _PyHeld<_LcDynamicTLB>::Pin dtlb = task->_HeldLcDynTLB().pin();
                    return dtlb && dtlb->_isCsdsEnabled();
                };
                _RunnableExecutionPlanPtr plan = xp_;
                if (!_isInLcCeaseMode() && !csds() && plan &&
                    plan->_IsIncludingExecStep(Step::eTeardownExecutable)) {
                    _RblSetTaskAContext(Ctx::eTeardown);
                    _ExecuteTeardownStep();
                    _RblSetTaskAContext(Ctx::eDontCare);
                    notify(_ERunProgressID::eExecuteTeardownDone);
                }
            }
        }
    }
    // Messages accepted while the task ran without reaching its run phase (its set-up ended it) are
    // delivered all the same, as the run phase's last batch would have.
    if (!bRunPhase && IsEngineProcessingXQueue())
        if (_PyHeld<_Garebig>::Pin q = messaging_._xqPin()) messaging_.LastExtBatch(*q, false);
    if (bProgress && !isAborting()) notify(_ERunProgressID::eRunDone);
}

// The engine itself delivers the external queue's messages (one callback per message).
bool _AbsRunnable::IsEngineProcessingXQueue() const {
    _RunnableExecutionPlanPtr plan = xp_;
    return plan && (plan->_IsIncludingExecStep(Step::eAutoManagedExternalQueue) ||
                    plan->_IsIncludingExecStep(Step::eAutoManagedExternalQueue_By_RunExecutable));
}

Cmd _AbsRunnable::PreRunStep(RunScope& run_) {
    bool verdict = true;
    if (!ft_) {
        verdict = false;
        ReportFatal(EC::VFE_00122);
    } else {
        // The task's own hold of its error record serves the test: no shared hold is made for it.
        _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
        _PyHeld<_Nevlan>::Pin err = task ? task->_HeldTskError().pin() : _PyHeld<_Nevlan>::Pin();
        if (!err || err->isFatalError() || err->isNoImpactFatalErrorByFrcLinkage()) {
            verdict = false;
            ReportFatal(EC::VFE_00124);
        }
    }
    if (verdict) verdict = messaging_.RegisterDefaultFilter();
    if (verdict) {
        // Both pins hold what they point to through the clearing, which may log.
        _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
        _PyHeld<_Nevlan>::Pin err = task ? task->_HeldTskError().pin() : _PyHeld<_Nevlan>::Pin();
        if (err && !err->isErrorFree()) err->ClearError();
    }
    const Cmd cmd = _EvalXR(nullptr, verdict ? X::Continue() : X::Stop(), true, S::ePreRunAborted, false);
    if (run_.sem) {
        run_.GiveStart();
        _Marufe::SleepPreRunDelay();
    }
    return cmd;
}


Cmd _AbsRunnable::SetUpPhase() {
    _RunnableExecutionPlanPtr plan = xp_;
    if (!plan || !plan->_IsIncludingExecStep(Step::eSetUpExecutable)) return X::Continue();
    _RunnableApiExecutorRef ex = Executor(T::eRFTSetUpExecutable);
    if (!ex) return X::Abort();
    return _EvalXR(ex.get(), X::Abort(), false, S::eSetupAborted, false);
}

void _AbsRunnable::FinalSection(RunScope& run_, bool bXcpCaught_) {
    if (_isInvalid()) {
        ReportFatal(EC::VFE_00114);
        run_.GiveStart();
        return;
    }
    if (!isTerminating()) {
        std::optional<S> st;
        if (bXcpCaught_) st = S::eProcessingAborted;
        else if (!_isTerminated()) st = S::eProcessingStopped;
        if (st) {
            ReportFatal(EC::VFE_00565);
            _SetFetuvu(*st);
        }
    }
    // A run that failed before its last batch leaves accepted messages behind: reported and released
    // (the queue takes nothing more).
    if (IsEngineProcessingXQueue()) messaging_.EndIntake();
    // The starter sees the task's state once it wakes.
    run_.GiveStart();
    _RunnableExecutionPlanPtr plan = xp_;
    // The state is read last: only a user task's runnable with a tear-down asks it.
    if (t_ && isXTaskRunnable(*t_) && plan && plan->_IsIncludingExecStep(Step::eTeardownExecutable) && _isTerminated()) {
        if (_PyHeld<_AbsKozofu>::Pin task = ft_.pin()) task->DetachFromTMgr();
    }
    CeaseCheckAtEnd();
    CeaseDispatch();
}

// =============================================================================================
// _AbsRunnable: run phase and run loop
// =============================================================================================
Cmd _AbsRunnable::RunPhase() {
    _RunnableExecutionPlanPtr plan = xp_;
    if (!plan) return X::Abort();
    if (plan->_IsIncludingExecStep(Step::eCustomManagedExternalQueue))
        return TakeUpRequestToEnd(CustomManagedExtQueuePhase());
    const bool bBlocking = plan->_IsIncludingExecStep(Step::eAutoManagedExternalQueue);
    if (!bBlocking && !plan->_IsIncludingExecStep(Step::eAutoManagedExternalQueue_By_RunExecutable))
        return TakeUpRequestToEnd(RunLoop());
    // The engine processes the external queue: once the run phase is over, nothing more goes in.
    _RunnableMessaging::IntakeClosure closure{messaging_._xqPin()};
    const Cmd cmd = TakeUpRequestToEnd(bBlocking ? messaging_._ExecuteAutoManagedExtQueue(false) : RunLoop());
    if (closure.q) messaging_.LastExtBatch(*closure.q, bBlocking);
    return cmd;
}

// A request to end (stop or cancel) that ended the run phase without a cycle's evaluation taking
// it up (a blocking pop or a batch found it) is taken up as that evaluation takes it up: the task's
// state moves on from the pending request, so that the task ends canceled or done as it was asked,
// whatever its tear-down answers.
Cmd _AbsRunnable::TakeUpRequestToEnd(Cmd cmd_) {
    if (X::isAbort(cmd_) || X::isContinue(cmd_)) return cmd_;
    const std::optional<S> st = TaskState();
    if (!st || !(G::isPendingStopRequest(*st) || G::isPendingCancelRequest(*st))) return cmd_;
    return _EvalXR(nullptr, G::isPendingCancelRequest(*st) ? X::Cancel() : X::Stop(), std::nullopt, std::nullopt, true);
}

Cmd _AbsRunnable::CustomManagedExtQueuePhase() {
    const Ctx saved = _GetTaskApiContext();
    _RblSetTaskAContext(Ctx::eProcExtQueue);
    _RunnableApiExecutorRef ex = Executor(T::eRFTProcessExternalQueue);
    _RblSetTaskXPhase(Ph::eRblProcExtQueue);
    const Cmd cmd = ex ? _EvalXR(ex.get(), X::Abort(), false, std::nullopt, false) : X::Abort();
    _RblSetTaskXPhase(Ph::eFwHandling);
    _RblSetTaskAContext(saved);
    return cmd;
}

Cmd _AbsRunnable::RunLoop() {
    _RunnableExecutionPlanPtr plan = xp_;
    if (!plan || !ExecutorTable()) return X::Abort();
    const bool bRun = plan->_IsIncludingExecStep(Step::eRunExecutable);
    const bool bAutoXQ = plan->_IsIncludingExecStep(Step::eAutoManagedExternalQueue_By_RunExecutable);
    const bool bAutoIQ = plan->_IsIncludingExecStep(Step::eAutoManagedInternalQueue_By_RunExecutable);
    const bool bCustomIQ = plan->_IsIncludingExecStep(Step::eCustomManagedInternalQueue_By_RunExecutable);
    _RunnableApiExecutorRef runEx = Executor(T::eRFTRunExecutable);
    const long long period = RunPhaseFreqMS();

    Cmd cmd = X::Continue();
    while (X::isContinue(cmd)) {
        bool bEnd = false, bInvalid = false;
        std::exception_ptr pending;
        try {
            do {
                if (_isInvalid()) {
                    bEnd = bInvalid = true;
                    break;
                }
                _IncEuRNumber();
                if (!_ClearCurUserError()) {
                    bEnd = true;
                    break;
                }
                const std::optional<S> st = TaskState();
                cmd = _EvalXR(nullptr,
                              st && G::isAborting(*st) ? X::Abort() : (st && G::isRunning(*st) ? X::Continue() : X::Stop()),
                              std::nullopt, std::nullopt, true);
                if (!X::isContinue(cmd)) break;
                // The registry's own targets, once it was made (another thread may make it meanwhile).
                if (messaging_.hasMadeRegistry())
                    if (_PyHeld<_DispatchRegistry>::Pin cbr = messaging_.OwnRegistry()) cbr->_DropInvalidTargets();
                if (bCustomIQ && !X::isContinue(cmd = messaging_._ExecuteCustomManagedIntQueue())) break;
                if (bAutoIQ && !X::isContinue(cmd = messaging_._ExecuteAutoManagedIntQueue())) break;
                if (bAutoXQ && !X::isContinue(cmd = messaging_._ExecuteAutoManagedExtQueue(true))) break;
                if (bRun && runEx) {
                    cmd = _EvalXR(runEx.get(), X::Abort(), true, S::eProcessingAborted, false);
                    if (X::isContinue(cmd) && !isRunning())
                        cmd = _EvalXR(nullptr, isAborting() ? X::Abort() : X::Stop(), std::nullopt, std::nullopt, false);
                }
            } while (false);
        } catch (nb::python_error& e) {
            nb::object xcp = nb::borrow(e.value());
            try {
                cmd = HandleCaught(xcp);
            } catch (...) {
                pending = std::current_exception();
            }
        } catch (nb::builtin_exception& e) {
            try {
                cmd = HandleCaught(native::PyXcpOf(e));
            } catch (...) {
                pending = std::current_exception();
            }
        }
        // End of the cycle: a single cycle stops, a cyclic run phase sleeps its full period.
        if (X::isContinue(cmd)) {
            if (period == 0) {
                cmd = X::Stop();
                if (isRunning()) _SetFetuvu(S::eProcessingStopped);
            } else {
                SleepPeriod(period);
            }
        }
        if (pending) std::rethrow_exception(pending);
        if (bEnd) return bInvalid ? X::Abort() : cmd;
    }
    return cmd;
}

// The sleep between two cycles: the whole period, unless the task is asked to end (its framework
// task wakes it at once) or the life cycle enters a shut-down mode (its change of mode wakes the
// sleep): the next cycle then follows either as it would after the period.
void _AbsRunnable::SleepPeriod(long long periodMS_) {
    cw_.SleepMS(periodMS_, [this] { return !isRunning() || _PcIsLcShutdownModePending(); });
}

void _AbsRunnable::_InterruptWaits() {
    messaging_.InterruptQueueWait();
    cw_.Wake();
}

// =============================================================================================
// _AbsRunnable: the runnable as its task's dispatch agent
// =============================================================================================
bool _AbsRunnable::_SendXMessage(nb::handle msg_) { return messaging_._SendMessage(msg_); }
bool _AbsRunnable::_SendXMsgEnvelope(const _XMsgEnvelope& env_) { return messaging_._SendXMsgEnvelope(env_); }
bool _AbsRunnable::_WouldSendXMsg(const _XMsgEnvelope& env_) { return messaging_.WouldSendXMsg(env_); }

bool _AbsRunnable::_isOperating() {
    if (_isInvalid() || _isInLcCeaseMode()) return false;
    // One reading of the task's state answers both: terminated, or terminating.
    const std::optional<S> st = TaskState();
    return !(st && (G::isTerminated(*st) || G::isTerminating(*st)));
}
bool _AbsRunnable::_isFwAgent() { return t_ && isFwRunnable(*t_); }
bool _AbsRunnable::_isXTaskAgent() { return t_ && isXTaskRunnable(*t_); }
std::optional<long long> _AbsRunnable::_agentTaskID() { return _taskID(); }
std::optional<std::string> _AbsRunnable::_agentName() { return _runnableName(); }

std::optional<Cmd> _AbsRunnable::_PushMessage(nb::handle msg_, nb::handle msgDump_, nb::handle pldDump_,
                                              std::optional<bool> bCustomPL_, nb::handle customDesCB_, nb::handle callback_) {
    return messaging_._PushMessage(msg_, _MsgTransport::Of(std::nullopt, std::nullopt, msgDump_, pldDump_, bCustomPL_, customDesCB_),
                                   callback_);
}

// Read under the dispatcher's data mutex: only the task's state and the engine's own fields (no
// lock of the runnable), so that no lock is taken after it that a sender could hold before it.
bool _AbsRunnable::_isAwaitingBackLog() {
    if (_isInvalid() || messaging_.hasTakenBackLog() || !IsEngineProcessingXQueue()) return false;
    const std::optional<S> st = TaskState();
    return st && (G::isRunning(*st) || G::isStopping(*st));
}

bool _AbsRunnable::_AdoptBackLogged(_BackLoggedMsg&& msg_) { return messaging_.AdoptBackLogged(std::move(msg_)); }
std::optional<Cmd> _AbsRunnable::_PushXMsg(nb::handle xmsg_) { return messaging_._PushXMsg(xmsg_); }
bool _AbsRunnable::_RefusesForRoom(const std::function<nb::object()>& msg_) { return messaging_.RefusesForRoom(msg_); }

// =============================================================================================
// _AbsRunnable: ceasing
// =============================================================================================
std::shared_ptr<_LcCeaseTLB> _AbsRunnable::_CreateCeaseTLB(bool bEnding_) {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return nullptr;
    return task->_AbsKozofu::CreateLcCeaseTLB(md_, bEnding_);
}

void _AbsRunnable::_UpdateCeaseTLB(bool bEnding_) {
    if (std::shared_ptr<_LcCeaseTLB> tlb = _lcCeaseTLB()) tlb->UpdateCeaseState(bEnding_);
}

// The runnable's side of the walk of its task's cease block: the task's block and state as the
// runnable reads them, the card's cease period, the prepare-ceasing and cease-iteration callbacks,
// and the tear-down step at the pre-shut-down gate unless a life-cycle failure is present.
struct _AbsRunnable::CeaseWalk final : tsk_detail::CeaseWalker {
    explicit CeaseWalk(_AbsRunnable& r_)
        : CeaseWalker({EC::VFE_00132, EC::VFE_00133, EC::VFE_00134, EC::VFE_00131}),
          r(r_),
          bIterate(r_._isProvidingRunCeaseIteration()) {}

    std::shared_ptr<_LcCeaseTLB> CeaseBlock() override { return r._lcCeaseTLB(); }
    _ELcCeaseTLBState CeaseState() override { return r._lcCeaseState(); }
    bool IsInvalid() override { return r._isInvalid(); }
    bool IsAborting() override { return r._isAborting(); }
    long long CeasePeriodMS() override { return r.CeasePeriodMS(); }
    // The framework main runnable's callback drives the coordinator through the gates itself, so it
    // is used only where the monitor leaves the coordinated shut-down to it; any other runnable's
    // is used whenever it provides one. The callback is called directly, its answer not used.
    bool PrepareCeasingByCallback(const std::shared_ptr<_LcCeaseTLB>& block_) override {
        const bool bBeprak = r.t_ && isBeprakRunnable(*r.t_);
        if (!r._isProvidingPrepareCeasing() || !((block_ && block_->_isCsdsManagedByMR()) || !bBeprak)) return false;
        r.CallSlot(_ERblApiID::ePrepareCeasing);
        return true;
    }
    void RunCeaseIteration() override {
        if (bIterate) r.CallSlot(_ERblApiID::eRunCeaseIteration);
    }
    void TearDownAtPreShutdown() override {
        if (!r._PcHasLcAnyFailureState()) r._ExecuteTeardownStep();
    }

    _AbsRunnable& r;
    const bool bIterate;
};

// The cease-block check at the end of the run (`__HelperH`).
void _AbsRunnable::CeaseCheckAtEnd() {
    if (_isInvalid()) return;
    std::shared_ptr<_LcDynamicTLB> dtlb = _lcDynamicTLB();
    if (t_ && isBeprakRunnable(*t_) && dtlb && dtlb->_hasLcMonitor() && !_isInLcCeaseMode())
        _CreateCeaseTLB(_isAborting());
    bool bCreate = dtlb && dtlb->_isCsdsEnabled();
    if (MayNotifyLcFailure() && _CheckNotifyLcFailure()) bCreate = true;
    if (!_isInLcCeaseMode() && bCreate) _CreateCeaseTLB(_isAborting());
}

// The failure notification finds nothing to notify for a task that holds no current error and
// neither aborts nor failed (nearly every run ends so): it is not asked then, nor the life cycle's
// failure record that it looks at first.
bool _AbsRunnable::MayNotifyLcFailure() const {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    return !task || !task->isErrorFree() || task->isAborting() || task->isFailed();
}

// The cease dispatch (`__HelperK`): the block of a runnable under coordinated shut-down, then the
// walk: prepare ceasing, ceasing, ending, in this order.
void _AbsRunnable::CeaseDispatch() {
    if (_isInvalid()) return;
    if (!(t_ && isBeprakRunnable(*t_)) && !_isInLcCeaseMode()) {
        std::shared_ptr<_LcDynamicTLB> dtlb = _lcDynamicTLB();
        if (!dtlb || !dtlb->_isCsdsEnabled()) return;
        _CreateCeaseTLB(_isAborting());
    }
    CeaseWalk(*this).Walk();
}

// =============================================================================================
// _AbsRunnable: life-cycle client face
// =============================================================================================
bool _AbsRunnable::_PcIsMonitoringLcModeChange() {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return false;
    std::optional<S> st = task->dfetuvuID();
    return st && (G::isRunning(*st) || G::isStopping(*st));
}

nb::object _AbsRunnable::_PcClientName() { return HostTextOf(_runnableName()); }

_ETaskSelfCheckResultID _AbsRunnable::_PcSelfCheck() {
    using R = _ETaskSelfCheckResultID;
    const bool bInvalid = _isInvalid();
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    const R provisional = bInvalid ? R::eScrStop : (task ? task->_selfCheckResult() : R::eScrNA);
    if (bInvalid) return R::eScrStop;
    if (_isScrNOK(provisional) || !_isStarted()) return provisional;
    if (_isInLcCeaseMode()) return R::eScrStop;
    if (isRunning() && pufum::CoordinatedShutdownBegun()) {
        try {
            for (long long total = 0; isRunning() && total <= 100; total += 10) _Marufe::SleepMS(10);
        } catch (nb::python_error& e) {
            // An interrupt of the wait only ends the wait: the self-check answers all the same.
            if (e.matches(PyExc_KeyboardInterrupt)) pufum::_BookKBI(nb::str("keyboard interrupt during a self-check"));
        }
    }
    if (isRunning()) return R::eScrOK;
    if (isAborting() || isFailed()) return R::eScrAbort;
    if (isTeardown(_GetTaskApiContext())) return R::eScrOK;
    return R::eScrStop;
}

void _AbsRunnable::_PcSetSizerim(nb::handle lcPxy_, bool bForceUnset_) {
    if (_PcIsSizerimSet()) return;
    _Pitsom::_PcSetSizerim(lcPxy_, bForceUnset_);
    if (!_PcIsSizerimSet()) return;
    _PyHeld<_IUTaskConn>::Pin conn = utc_.pin();
    if (conn) conn->_PcSetSizerim(_PySelf(), bForceUnset_);
}

Cmd _AbsRunnable::ModeReaction(bool bPreShutdown_, bool bShutdown_) {
    if (_isInvalid()) return X::Abort();
    Cmd cmd = _isAborting() ? X::Abort() : X::Stop();
    bool bEnding = X::isAbort(cmd);
    if (bPreShutdown_ && !X::isAbort(cmd)) {
        bool bOwnFailure = false;
        const Feas feas = _GetProcessingFeasibility();
        if (feas != Feas::eFeasible) {
            if (feas != Feas::eInCeaseMode && feas != Feas::eOwnLcCompFailureSet) cmd = X::Abort();
            else if (feas != Feas::eInCeaseMode) bOwnFailure = true;
        }
        if (!X::isAbort(cmd)) {
            if (!bOwnFailure && _PcHasLcAnyFailureState())
                bOwnFailure = _PcHasLcCompAnyFailureState(toLcCompID(*t_), NoOwner(ft_.pin()));
            if (bOwnFailure) cmd = X::Abort();
        }
        bEnding = X::isAbort(cmd);
    }
    if (bShutdown_) bEnding = _isInLcCeaseMode() ? _isAborting() : true;
    if (!_isInLcCeaseMode()) _CreateCeaseTLB(bEnding);
    else _UpdateCeaseTLB(bEnding);
    return cmd;
}

Cmd _AbsRunnable::_HMPKME(std::optional<_ELcOperationModeID> mode) {
    if (!mode) return X::Continue();
    switch (*mode) {
        case _ELcOperationModeID::eLcCeaseMode: return ModeReaction(false, false);
        case _ELcOperationModeID::eLcPreShutdown: return ModeReaction(true, false);
        case _ELcOperationModeID::eLcShutdown: return ModeReaction(false, true);
        default: return X::Continue();
    }
}

// =============================================================================================
// _AbsRunnable: control, text form, identity, clean-up
// =============================================================================================
std::optional<bool> _AbsRunnable::_StartImpl() {
    if (!_isStartable()) {
        ReportUser(EC::VUE_00007);
        return std::nullopt;
    }
    if (!ft_ && !tp_) {
        ReportFatal(EC::VFE_00121);
        return std::nullopt;
    }
    std::shared_ptr<_ITMgrImpl> tmgr = TaskManager();
    if (ft_) {
        std::shared_ptr<_AbsKozofu> t = ft_.get();
        return tmgr && t && tmgr->_StartTask(_TaskIDArg(t->dtaskUID()));
    }
    _TaskCreationArgs a;
    a.profile_ = _TaskProfileArg::Of(tp_.get());
    a.bStart_ = native::OptTruthy{Py_True};
    return tmgr && tmgr->_CreateTask(a).has_value();
}

bool _AbsRunnable::_Start(nb::args args_, nb::kwargs kwargs_) {
    (void)args_, (void)kwargs_;
    return _StartImpl().value_or(false);
}

bool _AbsRunnable::_Stop(bool bCancel_, bool bCleanupDriver_) {
    if (!ft_) return false;
    if (std::shared_ptr<_ITMgrImpl> tmgr = TaskManager()) tmgr->_StopTask(_taskID(), bCancel_, bCleanupDriver_);
    return false;
}

bool _AbsRunnable::_Join(nb::handle timeout_) {
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return false;
    if (task->isEnclosingStartupThread()) {
        ReportUser(EC::VUE_00008);
        return false;
    }
    std::shared_ptr<_Timeout> timeout;
    if (!IsNone(timeout_)) timeout = _Timeout::CreateTimeout(timeout_);
    if (std::shared_ptr<_ITMgrImpl> tmgr = TaskManager()) tmgr->_JoinTask(_taskID(), timeout);
    return false;
}

bool _AbsRunnable::_SelfCheck() {
    if (_isInvalid()) return false;
    _PyHeld<_AbsKozofu>::Pin task = ft_.pin();
    if (!task) return true;
    std::optional<_ETaskSelfCheckResultID> r = task->_SelfCheckTask();
    return !(r && _isScrNOK(*r));
}

std::string _AbsRunnable::_ToStringText(bool bCompact_) {
    std::string cls = ClassNameOf(*this, "_AbsRunnable");
    if (_isInvalid()) return cls;
    std::shared_ptr<_Nisipi> badge = nisipi();
    std::shared_ptr<_AbsFwProfile> prof = badge ? nullptr : _dtaskProfile();
    if (!badge && !prof) return cls;
    nb::object text = badge ? HostTextOf(badge->_ToStringText(bCompact_)) : prof->_GetProfileAttr(_AbsFwProfile::_ATTR_KEY_TASK_NAME());
    if (IsNone(text)) return cls;
    return ConcatText(FormatText(_EGilado::eMisc_TNPrefix_Runnable), text);
}

nb::object _AbsRunnable::_ToString(nb::args args_, nb::kwargs kwargs_) {
    bool bCompact = true;
    if (nb::len(args_) > 0) bCompact = Truth(args_[0]);
    else if (kwargs_.contains("bCompact_")) bCompact = Truth(kwargs_["bCompact_"]);
    return HostTextOf(_ToStringText(bCompact));
}

bool _AbsRunnable::_IsSame(const _AbsRunnable* other_) const { return other_ == this; }

namespace {
// The members of a runnable that hold Python objects, taken out of it under its data mutex and let
// go of once the mutex is given back. Letting go of an object's last hold runs Python: a finaliser,
// a weak reference's callback, a collection it sets off, which may finalise any object of the
// application (its task's start arguments and payloads, its callbacks, values it set in the task's
// profile). Code run there may take a lock that another thread takes before the data mutex, or wait
// for such a thread. Let go of in the order the clean-up empties the runnable.
struct RunnableParts {
    _PyHeld<_ARblApiGuide>::Pin ag;
    _PyHeld<_AbsKozofu>::Pin ft;
    _PyHeld<_AbsFwProfile>::Pin tp;
    _PyHeld<_Kedriz>::Pin xc;
    _RunnableExecutionPlanPtr xp;
    _RunnableMessaging::Parts messaging;
    _PyHeld<_IUTaskConn>::Pin utc;
    _PyHeld<_RunnableExecutorTable>::Pin xtors;

    void Release() {
        _LetGo(ag);
        _LetGo(ft);
        _LetGo(tp);
        _LetGo(xc);
        _LetGo(xp);
        messaging.Release();
        _LetGo(utc);
        _LetGo(xtors);
    }
};
}  // namespace

void _AbsRunnable::_CleanUp() {
    if (_isInvalid()) return;
    // A cleaned-up dispatcher runnable (a refused service among them) is no longer the process's
    // dispatcher: later runnables never register their filters with it or send through it.
    _RunnableMessaging::_WithdrawFwDisp(*this);
    const _MutexPtr md = md_;
    const bool bCeaseMode = _isInLcCeaseMode();
    const void* key = ChangeKey();
    _Votof::_CleanUp();
    // The clean-ups of the parts, while the runnable still holds them. The data mutex guards none of
    // them (it guards the error handler's and the cease block's state), each guards itself, and each
    // lets go of what the application gave it (callbacks, start arguments, its user task), which
    // runs Python: they run before the hold.
    messaging_.CleanUpRegistry();
    if (_PyHeld<_Kedriz>::Pin card = xc_.pin()) card->CleanUp();
    if (_PyHeld<_RunnableExecutorTable>::Pin table = xtors_.pin()) table->CleanUp();
    else xtorsCleanedUp_ = xtorsDue_;
    if (xp_) xp_->CleanUp();
    if (_PyHeld<_ARblApiGuide>::Pin guide = ag_.pin()) {
        guide->_SetBeforeChange(nullptr);  // the table is cleaned up: one made later has no executor
        guide->CleanUp();
    }
    if (_PyHeld<_IUTaskConn>::Pin conn = utc_.pin()) {
        conn->_DisconnectUTask(false);
        if (_AOObject* o = _AOObjectOf(conn.get())) o->CleanUp();
    }
    // The runnable is emptied under the hold, after any other holder of the data mutex is done; what
    // its members held is let go of after it.
    RunnableParts parts;
    {
        _MutexHold hold(md);
        t_.reset();
        parts.ag = _TakeHeld(ag_);
        md_.reset();
        rn_.reset();
        parts.ft = _TakeHeld(ft_);
        parts.tp = _TakeHeld(tp_);
        parts.xc = _TakeHeld(xc_);
        parts.xp = std::move(xp_);
        parts.messaging = messaging_.TakeOut();
        parts.utc = _TakeHeld(utc_);
        parts.xtors = _TakeHeld(xtors_);
        xtorsDue_ = xtorsCleanedUp_ = false;
    }
    parts.Release();
    native::BumpDispatchAgentEpoch(key);  // an invalid runnable no longer operates
    if (!bCeaseMode && md) md->CleanUp();
}

int _AbsRunnable::_GcTraverse(visitproc visit, void* arg) const {
    if (int r = _Votof::_GcTraverse(visit, arg)) return r;
    if (int r = messaging_.Traverse(visit, arg)) return r;
    if (int r = utc_.Traverse(visit, arg)) return r;
    if (int r = tp_.Traverse(visit, arg)) return r;
    if (int r = ft_.Traverse(visit, arg)) return r;
    // The owned members are Python objects of their own: each reports its own holds.
    if (int r = ag_.Traverse(visit, arg)) return r;
    if (int r = xtors_.Traverse(visit, arg)) return r;
    return xc_.Traverse(visit, arg);
}

void _AbsRunnable::_GcClear() {
    _Votof::_GcClear();
    messaging_.Clear();
    utc_.Clear();
    tp_.Clear();
    ft_.Clear();
    ag_.Clear();
    xtors_.Clear();
    xtorsDue_ = xtorsCleanedUp_ = false;
    xc_.Clear();
}

}  // namespace tarvikrte
