#include "tarvikrte/_rfwg/rukador_api.hpp"

#include <memory>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwg/fomofo.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"
#include "tarvikrte/_rfwg/rukador_xtor.hpp"
#include "tarvikrte/_rfwg/venupas.hpp"

namespace tarvikrte::rukador {
namespace {
using C = _EApiCmdID;
using native::Truth;

// How a row serves its command.
enum class Serve {
    Call,          // the operation on the entry with A, K
    Construct,     // the entry called with A, K
    Payload,       // Construct, then an invalid payload becomes none
    Join,          // Call, then the pair is unpacked into the result and the caller's list
    NewView,       // the entry called without arguments
    ConfigureView, // `_ConfigureRtePolicy` of _CGunim with A, K, then a new _CRteConfig view
    NoArgs,        // the operation on the entry without arguments
    RCTA,          // _CRCMTAgent or _CRCTAgent called with A only
};

struct Row {
    C cmd;
    const char* entry;
    const char* op;
    Serve how;
};

// The command table, in dispatch order; rows 0 to 4 are group 1.
constexpr Row kRows[] = {
    {C::eCreatePayload, "_CXPayload", nullptr, Serve::Payload},
    {C::eSendMessage, "_CKefedaz", "_SendXMsg", Serve::Call},
    {C::eBroadcastMessage, "_CKefedaz", "_BroadcastXMsg", Serve::Call},
    {C::eGetDefaultRunPhaseFrequencyMS, "_CXTaskConfig", "GetDefaultRunPhaseFrequencyMS", Serve::Call},
    {C::eGetDefaultRunPhaseMaxProcessingTimeMS, "_CXTaskConfig", "GetDefaultRunPhaseMaxProcessingTimeMS", Serve::Call},
    {C::eStartZunFW, "_CLokop", "FwApiStartZunFW", Serve::Call},
    {C::eStopZunFW, "_CLokop", "FwApiStopZunFW", Serve::Call},
    {C::eJoinZunFW, "_CLokop", "FwApiJoinZunFW", Serve::Call},
    {C::eJoinTasks, "_CLokop", "FwApiJoinTasks", Serve::Join},
    {C::eJoinProcesses, "_CLokop", "FwApiJoinProcesses", Serve::Join},
    {C::eTerminateProcesses, "_CLokop", "FwApiTerminateProcesses", Serve::Call},
    {C::eIsCurTaskErrorFree, "_Mfomaba", "_XIsErrorFree", Serve::Call},
    {C::eIsCurTaskFatalErrorFree, "_Mfomaba", "_XIsFatalErrorFree", Serve::Call},
    {C::eGetCurTaskError, "_Mfomaba", "_XGetCurrentError", Serve::Call},
    {C::eClearCurTaskError, "_Mfomaba", "_XClearCurrentError", Serve::Call},
    {C::eSetCurTaskError, "_Mfomaba", "_XSetError", Serve::Call},
    {C::eSetCurTaskErrorEC, "_Mfomaba", "_XSetErrorEC", Serve::Call},
    {C::eSetCurTaskFatalError, "_Mfomaba", "_XSetFatalError", Serve::Call},
    {C::eSetCurTaskFatalErrorEC, "_Mfomaba", "_XSetFatalErrorEC", Serve::Call},
    {C::eIsFwAvailable, "_CLokop", "FwApiIsFwAvailable", Serve::Call},
    {C::eIsLcFailureFree, "_CLokop", "FwApiIsLcErrorFree", Serve::Call},
    {C::eIsTaskRunning, "_CLokop", "FwApiIsXTaskRunning", Serve::Call},
    {C::eIsFTPythonVersion, "_CLokop", "FwApiIsFTPythonVersion", Serve::Call},
    {C::eGetLcFailure, "_CLokop", "FwApiGetLcFailure", Serve::Call},
    {C::eGetTarvikFeVersion, "_CLokop", "FwApiGetTarvikFeVer", Serve::Call},
    {C::eGetTarvikRteVersion, "_CLokop", "FwApiGetTarvikRteVer", Serve::Call},
    {C::eGetPythonVersion, "_CLokop", "FwApiGetPythonVer", Serve::Call},
    {C::eGetPlatform, "_CLokop", "FwApiGetPlatform", Serve::Call},
    {C::eGetAvailableCpuCoresCount, "_CLokop", "FwApiAvailableCpuCoresCount", Serve::Call},
    {C::eLogTrace, "_Mfomaba", "_XLogTrace", Serve::Call},
    {C::eLogDebug, "_Mfomaba", "_XLogDebug", Serve::Call},
    {C::eLogInfo, "_Mfomaba", "_XLogInfo", Serve::Call},
    {C::eLogWarning, "_Mfomaba", "_XLogWarning", Serve::Call},
    {C::eLogError, "_Mfomaba", "_XLogError", Serve::Call},
    {C::eLogErrorEC, "_Mfomaba", "_XLogErrorEC", Serve::Call},
    {C::eLogFatal, "_Mfomaba", "_XLogFatal", Serve::Call},
    {C::eLogFatalEC, "_Mfomaba", "_XLogFatalEC", Serve::Call},
    {C::eMepuzel, "_Mfomaba", "_XMepuzel", Serve::Call},
    {C::eMepuzelEC, "_Mfomaba", "_XMepuzelEC", Serve::Call},
    {C::eRtePolicyGetConfig, "_CRteConfig", nullptr, Serve::NewView},
    {C::eRtePolicyConfigure, "_CGunim", "_ConfigureRtePolicy", Serve::ConfigureView},
    {C::eIsCurrentStartMethod, "_CRegumil", "_MPIsCurrentStartMethod", Serve::Call},
    {C::eGetSystemDefaultStartMethodID, "_CRegumil", "_MPGetSystemDefaultStartMethodID", Serve::Call},
    {C::eIsValidStartMethodName, "_CRegumil", "_MPIsValidStartMethodName", Serve::Call},
    {C::eGetDefinedStartMethdsNameList, "_CRegumil", "_MPGetDefinedStartMethdsNameList", Serve::Call},
    {C::eGetCurrentStartMethodID, "_CRegumil", "_MPGetCurrentStartMethodID", Serve::Call},
    {C::eGetCurrentStartMethodName, "_CRegumil", "_MPGetCurrentStartMethodName", Serve::Call},
    {C::eMapStartMethodToID, "_CRegumil", "_MPMapStartMethodToID", Serve::Call},
    {C::eCurrentProcessStartMethodAsString, "_CRegumil", "_MPCurrentStartMethodAsString", Serve::Call},
    {C::eGetCTask, "_CFwApiConnectorAP", "_APGetCurRcTask", Serve::NoArgs},
    {C::eCreateRCTA, nullptr, nullptr, Serve::RCTA},
    {C::eCreatePA, "_CXProcessAgent", nullptr, Serve::Construct},
};
static_assert(std::size(kRows) == _ApiCmds::kCount);

// The table holds the commands in the order of their values, from 1 on.
constexpr bool RowsInValueOrder() {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<std::size_t>(kRows[i].cmd) != i + 1) return false;
    return true;
}
static_assert(RowsInValueOrder());

const Row& RowOf(C c_) { return kRows[static_cast<std::size_t>(c_) - 1]; }

// Group 1 is filled on demand: before the first start's finalize step its entries are none.
void NeedGroup1() {
    if (_GImpDpy::Entry("_Mgofeze").is_none()) _GImpDpy::_Do();
}

// `_hpA` made a tuple (a tuple passed unchanged).
nb::tuple PositionalOf(nb::handle apir_) {
    nb::object a = apir_.attr("_hpA");
    if (PyTuple_Check(a.ptr())) return nb::borrow<nb::tuple>(a);
    PyObject* t = PySequence_Tuple(a.ptr());
    if (t == nullptr) throw nb::python_error();
    return nb::steal<nb::tuple>(t);
}

// `_hpA2` copied into a new dictionary; none (or any non-mapping) fails as `**` does.
nb::dict KeywordsOf(nb::handle apir_) {
    nb::object k = apir_.attr("_hpA2");
    if (PyDict_Check(k.ptr())) return nb::steal<nb::dict>(PyDict_Copy(k.ptr()));
    if (!PyMapping_Check(k.ptr()) || !PyObject_HasAttrString(k.ptr(), "keys")) {
        PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %s", Py_TYPE(k.ptr())->tp_name);
        throw nb::python_error();
    }
    PyObject* d = PyDict_New();
    if (d == nullptr) throw nb::python_error();
    nb::dict out = nb::steal<nb::dict>(d);
    if (PyDict_Update(out.ptr(), k.ptr()) < 0) throw nb::python_error();
    return out;
}

nb::object CallWith(nb::handle fn_, nb::handle args_, nb::handle kwargs_) {
    PyObject* r = PyObject_Call(fn_.ptr(), args_.ptr(), kwargs_.is_valid() ? kwargs_.ptr() : nullptr);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

// A join's pair, unpacked like `a, b = pair`: exactly two elements.
std::pair<nb::object, nb::object> Unpack2(nb::handle pair_) {
    PyObject* lst = PySequence_List(pair_.ptr());
    if (lst == nullptr) throw nb::python_error();
    nb::list items = nb::steal<nb::list>(lst);
    Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    if (n != 2) {
        if (n < 2) PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        else PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        throw nb::python_error();
    }
    return {nb::borrow(items[0]), nb::borrow(items[1])};
}

// Serves one row; `result_` holds the operation's answer as soon as it is there, so a failure of
// the result handling afterwards leaves it in place.
void ServeRow(const Row& row_, nb::handle apir_, nb::object& result_) {
    switch (row_.how) {
        case Serve::Call:
        case Serve::Join: {
            nb::tuple a = PositionalOf(apir_);
            nb::dict k = KeywordsOf(apir_);
            nb::object fn = _GImpDpy::Entry(row_.entry).attr(row_.op);
            nb::object answer = CallWith(fn, a, k);
            if (row_.how == Serve::Call) {
                result_ = std::move(answer);
                return;
            }
            auto [first, second] = Unpack2(answer);
            result_ = first;
            nb::object out = apir_.attr("_hpA3");
            if (!PyList_Check(out.ptr())) return;
            if (PyList_SetSlice(out.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw nb::python_error();
            if (PyList_Check(second.ptr()) && PyList_GET_SIZE(second.ptr()) > 0) {
                out.attr("extend")(second);
            }
            return;
        }
        case Serve::Construct:
        case Serve::Payload: {
            nb::tuple a = PositionalOf(apir_);
            nb::dict k = KeywordsOf(apir_);
            result_ = CallWith(_GImpDpy::Entry(row_.entry), a, k);
            if (row_.how == Serve::Payload && !Truth(result_.attr("isValidPayload"))) result_ = nb::none();
            return;
        }
        case Serve::NewView:
            result_ = _GImpDpy::Entry(row_.entry)();
            return;
        case Serve::ConfigureView: {
            nb::tuple a = PositionalOf(apir_);
            nb::dict k = KeywordsOf(apir_);
            CallWith(_GImpDpy::Entry(row_.entry).attr(row_.op), a, k);  // its answer is dropped
            result_ = _GImpDpy::Entry("_CRteConfig")();
            return;
        }
        case Serve::NoArgs:
            result_ = _GImpDpy::Entry(row_.entry).attr(row_.op)();
            return;
        case Serve::RCTA: {
            nb::tuple a = PositionalOf(apir_);
            if (a.size() == 0) {
                PyErr_SetString(PyExc_IndexError, "tuple index out of range");
                throw nb::python_error();
            }
            const char* entry = Truth(a[0]) ? "_CRCMTAgent" : "_CRCTAgent";
            result_ = CallWith(_GImpDpy::Entry(entry), a, nb::handle());
            return;
        }
    }
}

// UE_00273 through the logging interface's own entry, so a request that fails before the first
// start still reports its own error.
void ReportFailure(const nb::python_error& e_, nb::handle cmd_) {
    nb::object xcp = nb::borrow(e_.value());
    nb::object kn = nb::none();
    if (cmd_.is_valid()) {
        PyObject* n = PyObject_GetAttrString(cmd_.ptr(), "_hpKN");
        if (n != nullptr) kn = nb::steal(n);
        else if (PyErr_ExceptionMatches(PyExc_Exception)) PyErr_Clear();
        else throw nb::python_error();
    }
    nb::object msg = FormatText(_EGilado::eMisc_Shared_FmtStr_004, native::TypeName(xcp), kn, xcp);
    gofeze::_LogErrorEC(_EFwErrorCode::UE_00273, gofeze::MsgArg(nb::handle(msg)));
}

// The holder's state: its class and the executor's function object, kept for the process.
PyObject* gHolderCls = nullptr;
PyObject* gXtor = nullptr;
constexpr const char* kXtorAttr = "_HCAAFH__ApiXtor";

}  // namespace

nb::object _HMAIF(nb::handle apir_) {
    nb::object result = nb::none();
    nb::object cmd;
    try {
        cmd = apir_.attr("_hpK");
        // A member of the enumeration (every front-end request) finds its row by value, without
        // asking the member's properties or comparing it with each row.
        if (std::optional<C> c = native::MemberOf<C>(cmd)) {
            const Row& row = RowOf(*c);
            if (_ApiCmds::_hpP(*c)) NeedGroup1();
            else _GImpDpy::_DoP();
            ServeRow(row, apir_, result);
            return result;
        }
        bool group1 = Truth(cmd.attr("_hpP"));
        if (group1) NeedGroup1();
        else _GImpDpy::_DoP();
        std::size_t first = group1 ? 0 : _ApiCmds::kGroup1Count;
        std::size_t last = group1 ? _ApiCmds::kGroup1Count : _ApiCmds::kCount;
        for (std::size_t i = first; i < last; ++i) {
            nb::object member = native::ToPy(kRows[i].cmd);
            int eq = PyObject_RichCompareBool(cmd.ptr(), member.ptr(), Py_EQ);
            if (eq < 0) throw nb::python_error();
            if (eq == 1) {
                ServeRow(kRows[i], apir_, result);
                break;
            }
        }
    } catch (nb::python_error& e) {
        nb::handle itx = native::ITaskExceptionClass();
        if (itx.is_valid() && e.matches(itx)) throw;
        if (!e.matches(PyExc_Exception)) throw;
        ReportFailure(e, cmd);
    }
    return result;
}

void _HCAAFH::_SetUp(nb::handle cls_, nb::handle xtor_) {
    if (gHolderCls == nullptr) gHolderCls = nb::borrow(cls_).release().ptr();
    if (gXtor == nullptr) gXtor = nb::borrow(xtor_).release().ptr();
}

void _HCAAFH::_HMAI2() {
    if (gHolderCls == nullptr) return;
    nb::handle(gHolderCls).attr(kXtorAttr) = nb::handle(gXtor);
}

nb::object _HCAAFH::_HMAI() {
    if (gHolderCls == nullptr) return nb::none();
    nb::object x = nb::handle(gHolderCls).attr(kXtorAttr);
    if (x.is_none()) {
        _HMAI2();
        x = nb::handle(gHolderCls).attr(kXtorAttr);
    }
    return x;
}

bool _HCAAFH::_DepInjection(nb::handle dinjCmd_) {
    if (!Truth(dinjCmd_.attr("isFinalize"))) return false;
    _GImpDpy::_Do();
    RegisterFactories();
    _HMAI2();
    return true;
}

nb::object MakeXMessage(nb::handle msg_) {
    NeedGroup1();
    return _GImpDpy::Entry("_CXMessage")(msg_);
}

nb::object MakeXTaskError(nb::handle terr_) {
    NeedGroup1();
    return _GImpDpy::Entry("_CXTaskError")(terr_);
}

nb::object MakeXTskXcp(nb::handle txcp_) {
    NeedGroup1();
    return _GImpDpy::Entry("_CXTskXcp")(txcp_);
}

nb::object MakePTException(nb::handle xcp_) {
    NeedGroup1();
    nb::object reason = xcp_.attr("reason");
    const char* entry = native::IsStr(reason) ? "_CPTWrappedException" : "_CPTException";
    return _GImpDpy::Entry(entry)(xcp_);
}

nb::object MakeXPayload(nb::handle cont_, nb::handle bSkipSerDes_) {
    NeedGroup1();
    nb::dict k;
    k["cont_"] = native::OrNone(cont_);
    k["bSkipSerDes_"] = native::OrNone(bSkipSerDes_);
    return CallWith(_GImpDpy::Entry("_CXPayload"), nb::tuple(), k);
}

namespace {
class HolderHook final : public _IHCAAFHClsHook {
public:
    bool _DepInjection(_EDepInjCmd dinjCmd_) override {
        if (!_DepInj::isFinalize(dinjCmd_)) return false;
        _GImpDpy::_Do();
        RegisterFactories();
        _HCAAFH::_HMAI2();
        return true;
    }
};
}  // namespace

void RegisterFactories() {
    if (_HMCTXSeam().IsPresent()) return;
    _HMCTXSeam().Register([](nb::handle x) { return MakeXTskXcp(x); });
    _HMCTESeam().Register([](nb::handle x) { return MakeXTaskError(x); });
    _HMCPTXSeam().Register([](nb::handle x) { return MakePTException(x); });
    _HMCPSeam().Register([](nb::handle c, bool b) { return MakeXPayload(c, b ? Py_True : Py_False); });
    XMsgGlue glue;
    glue.make = [](nb::handle m) { return MakeXMessage(m); };
    glue.detach = [](nb::handle xm) { venupas::DetachXMessage(xm); };
    _XMsgGlueSeam().Register(std::move(glue));
}

void RegisterGlue() { _HCAAFHClsHookSeam().Register(std::make_shared<HolderHook>()); }

}  // namespace tarvikrte::rukador
