#include "tarvikrte/_rfwg/rukador_api.hpp"

#include <Python.h>
#include <structmember.h>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gil.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/kefedaz.hpp"
#include "tarvikrte/_rfw/fwssys/fwmsg/apiimpl/samolam.hpp"
#include "tarvikrte/_rfw/fwssys/fwmp/pxs/tamozog.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/fomaba.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_rfwg/fomofo.hpp"
#include "tarvikrte/_rfwg/rukador.hpp"
#include "tarvikrte/_rfwg/rukador_xtor.hpp"
#include "tarvikrte/_rfwg/venupas.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte::rukador {
namespace {
using C = _EApiCmdID;
using Id = _GImpDpy::Id;

// Interned texts of the names this unit reads or binds (made once, with the GIL, never released).
struct Names {
    PyObject* hpK = PyUnicode_InternFromString("_hpK");
    PyObject* hpA = PyUnicode_InternFromString("_hpA");
    PyObject* hpA2 = PyUnicode_InternFromString("_hpA2");
    PyObject* hpA3 = PyUnicode_InternFromString("_hpA3");
    PyObject* hpP = PyUnicode_InternFromString("_hpP");
    PyObject* hpKN = PyUnicode_InternFromString("_hpKN");
    PyObject* isValidPayload = PyUnicode_InternFromString("isValidPayload");
    PyObject* msg_ = PyUnicode_InternFromString("msg_");
    PyObject* errCode_ = PyUnicode_InternFromString("errCode_");
    PyObject* xcp_ = PyUnicode_InternFromString("xcp_");
    PyObject* rcvID_ = PyUnicode_InternFromString("rcvID_");
    PyObject* lblID_ = PyUnicode_InternFromString("lblID_");
    PyObject* clrID_ = PyUnicode_InternFromString("clrID_");
    PyObject* payload_ = PyUnicode_InternFromString("payload_");
    PyObject* cont_ = PyUnicode_InternFromString("cont_");
    PyObject* bSkipSerDes_ = PyUnicode_InternFromString("bSkipSerDes_");
};
const Names& N() {
    static const Names* n = new Names();
    return *n;
}

// ---------------------------------------------------------------------------------------------
// The arguments of one command
// ---------------------------------------------------------------------------------------------

// The arguments of one command in the host's vector-call form: the positional values, then the
// values of the keywords named in `kwnames` (a tuple of texts, or null). Borrowed from the caller.
struct CmdArgs {
    PyObject* const* v = nullptr;
    Py_ssize_t npos = 0;
    PyObject* kwnames = nullptr;

    Py_ssize_t nkw() const { return kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0; }
    CmdArgs PositionalOnly() const { return {v, npos, nullptr}; }
};

// Where a row takes the parts of its request from, read only when the row needs them: a request
// object's attributes, or the front end's call itself.
class Source {
public:
    virtual ~Source() = default;
    // The positional and keyword arguments (`_hpA`, `_hpA2`).
    virtual CmdArgs All() = 0;
    // The positional arguments alone (`_hpA`).
    virtual CmdArgs Positional() = 0;
    // The caller's result list of a join (`_hpA3`).
    virtual nb::object OutList() = 0;
};

// A call of the front end: its arguments as the host passed them; no result list.
class CallSource final : public Source {
public:
    explicit CallSource(const CmdArgs& a_) : a_(a_) {}
    CmdArgs All() override { return a_; }
    CmdArgs Positional() override { return a_.PositionalOnly(); }
    nb::object OutList() override { return nb::none(); }

private:
    CmdArgs a_;
};

// A request object. `_hpA` becomes a tuple (a tuple passed unchanged); `_hpA2` is copied into a
// new dictionary, none (or any non-mapping) failing as `**` does, and its keys become keywords.
class RequestSource final : public Source {
public:
    explicit RequestSource(nb::handle apir_) : apir_(apir_) {}

    CmdArgs All() override {
        CmdArgs a = Positional();
        nb::dict k = Keywords();
        Py_ssize_t nk = PyDict_GET_SIZE(k.ptr());
        if (nk == 0) return a;
        values_.assign(a.v, a.v + a.npos);
        PyObject* names = PyTuple_New(nk);
        if (names == nullptr) throw nb::python_error();
        kwnames_ = nb::steal(names);
        PyObject *key, *value;
        Py_ssize_t pos = 0, i = 0;
        while (PyDict_Next(k.ptr(), &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "keywords must be strings");
                throw nb::python_error();
            }
            PyTuple_SET_ITEM(names, i++, Py_NewRef(key));
            values_.push_back(value);
        }
        kw_ = std::move(k);  // keeps the values alive
        return {values_.data(), a.npos, names};
    }

    CmdArgs Positional() override {
        if (!pos_.is_valid()) {
            nb::object a = Attr(N().hpA);
            if (PyTuple_Check(a.ptr())) {
                pos_ = std::move(a);
            } else {
                PyObject* t = PySequence_Tuple(a.ptr());
                if (t == nullptr) throw nb::python_error();
                pos_ = nb::steal(t);
            }
        }
        return {&PyTuple_GET_ITEM(pos_.ptr(), 0), PyTuple_GET_SIZE(pos_.ptr()), nullptr};
    }

    nb::object OutList() override { return Attr(N().hpA3); }

private:
    nb::object Attr(PyObject* name_) const {
        PyObject* v = PyObject_GetAttr(apir_.ptr(), name_);
        if (v == nullptr) throw nb::python_error();
        return nb::steal(v);
    }

    nb::dict Keywords() const {
        nb::object k = Attr(N().hpA2);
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

    nb::handle apir_;
    nb::object pos_, kwnames_;
    nb::dict kw_;
    std::vector<PyObject*> values_;
};

nb::object Call(nb::handle fn_, const CmdArgs& a_) {
    PyObject* r = PyObject_Vectorcall(fn_.ptr(), a_.v, static_cast<std::size_t>(a_.npos), a_.kwnames);
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

// ---------------------------------------------------------------------------------------------
// C++ operations that serve a row directly
// ---------------------------------------------------------------------------------------------

// Binds the positional values, then the keywords by name, to the parameters `keys_` (interned
// names); the first `required_` must be given, the others stay null when they are not. False when
// a value has no parameter, a parameter gets two, or a required one gets none: such a call is
// left to the row's bound operation, which answers it with the host's own argument error.
template <std::size_t K>
bool Bind(const CmdArgs& a_, PyObject* const (&keys_)[K], std::size_t required_, PyObject* (&out_)[K]) {
    if (a_.npos > static_cast<Py_ssize_t>(K)) return false;
    for (std::size_t i = 0; i < K; ++i) out_[i] = static_cast<Py_ssize_t>(i) < a_.npos ? a_.v[i] : nullptr;
    const Py_ssize_t nkw = a_.nkw();
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject* name = PyTuple_GET_ITEM(a_.kwnames, j);
        std::size_t i = 0;
        while (i < K && name != keys_[i] && !(PyUnicode_Check(name) && PyUnicode_Compare(name, keys_[i]) == 0)) ++i;
        if (i == K || out_[i] != nullptr) return false;
        out_[i] = a_.v[a_.npos + j];
    }
    for (std::size_t i = 0; i < required_; ++i)
        if (out_[i] == nullptr) return false;
    return true;
}

// A C++ operation serving a row: false, with nothing done, when the arguments do not fit it.
using NativeOp = bool (*)(const CmdArgs& a_, nb::object& result_);

nb::handle OrNone(PyObject* v_) { return v_ != nullptr ? nb::handle(v_) : nb::handle(Py_None); }

// The task-API logging functions, as the logging module's face binds them: the message (and the
// exception, and the error code) given as any object, a missing error code of a logger None.
template <void (*Fn)(gofeze::MsgArg)>
bool OpMsg(const CmdArgs& a_, nb::object& r_) {
    PyObject* const keys[] = {N().msg_};
    PyObject* p[1];
    if (!Bind(a_, keys, 1, p)) return false;
    Fn(nb::handle(p[0]));
    r_ = nb::none();
    return true;
}

template <void (*Fn)(gofeze::MsgArg, gofeze::ErrCodeArg), std::size_t Required>
bool OpMsgCode(const CmdArgs& a_, nb::object& r_) {
    PyObject* const keys[] = {N().msg_, N().errCode_};
    PyObject* p[2];
    if (!Bind(a_, keys, Required, p)) return false;
    Fn(nb::handle(p[0]), OrNone(p[1]));
    r_ = nb::none();
    return true;
}

bool OpMepuzel(const CmdArgs& a_, nb::object& r_) {
    PyObject* const keys[] = {N().msg_, N().xcp_};
    PyObject* p[2];
    if (!Bind(a_, keys, 2, p)) return false;
    fomaba::_XMepuzel(nb::handle(p[0]), nb::handle(p[1]));
    r_ = nb::none();
    return true;
}

bool OpMepuzelEC(const CmdArgs& a_, nb::object& r_) {
    PyObject* const keys[] = {N().msg_, N().xcp_, N().errCode_};
    PyObject* p[3];
    if (!Bind(a_, keys, 3, p)) return false;
    fomaba::_XMepuzelEC(nb::handle(p[0]), nb::handle(p[1]), nb::handle(p[2]));
    r_ = nb::none();
    return true;
}

template <typename R, R (*Fn)()>
bool OpNoArgs(const CmdArgs& a_, nb::object& r_) {
    if (a_.npos != 0 || a_.nkw() != 0) return false;
    if constexpr (std::is_same_v<R, bool>)
        r_ = nb::bool_(Fn());
    else
        r_ = Fn();
    return true;
}

// The message manager's send and broadcast requests; an omitted label or cluster is DontCare and
// an omitted payload None, as the message manager takes them.
_MsgID IdOrDontCare(PyObject* id_) { return id_ != nullptr ? _MsgID(id_) : xmsgid::ID(xmsgid::Predef::DontCare); }

bool OpSend(const CmdArgs& a_, nb::object& r_) {
    PyObject* const keys[] = {N().rcvID_, N().lblID_, N().clrID_, N().payload_};
    PyObject* p[4];
    if (!Bind(a_, keys, 1, p)) return false;
    r_ = nb::int_(_Kefedaz::_SendXMsg(p[0], IdOrDontCare(p[1]), IdOrDontCare(p[2]), _AppPayload(p[3])));
    return true;
}

bool OpBroadcast(const CmdArgs& a_, nb::object& r_) {
    PyObject* const keys[] = {N().lblID_, N().clrID_, N().payload_};
    PyObject* p[3];
    if (!Bind(a_, keys, 1, p)) return false;
    r_ = nb::int_(_Kefedaz::_BroadcastXMsg(IdOrDontCare(p[0]), IdOrDontCare(p[1]), _AppPayload(p[2])));
    return true;
}

// A C++ exception other than a host error, turned into the host error that a bound function of
// this runtime raises for it (nanobind's translation, reached through one bound function that
// rethrows it).
thread_local std::exception_ptr t_pending;
PyObject* gRethrow = nullptr;

[[noreturn]] void RaiseAsHostError() {
    t_pending = std::current_exception();
    PyObject* r = gRethrow != nullptr ? PyObject_CallNoArgs(gRethrow) : nullptr;
    t_pending = nullptr;
    Py_XDECREF(r);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a C++ exception could not be translated");
    throw nb::python_error();
}

bool CallNative(NativeOp op_, const CmdArgs& a_, nb::object& result_) {
    try {
        return op_(a_, result_);
    } catch (nb::python_error&) {
        throw;
    } catch (...) {
        if (native::CaughtForcedUnwind()) throw;
        RaiseAsHostError();
    }
}

// ---------------------------------------------------------------------------------------------
// The command table
// ---------------------------------------------------------------------------------------------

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
    Id entry;
    const char* op;     // the operation on the entry; null where the entry itself is called
    Serve how;
    NativeOp native;    // the C++ operation that serves the runtime's own entry, or null
};

namespace fm = fomaba;

// The command table, in dispatch order; rows 0 to 4 are group 1. A row with a C++ operation is
// served by it while its entry holds the runtime's own class or module; any row (and any call
// the C++ operation does not bind) is otherwise served by the entry's operation as bound there.
constexpr Row kRows[] = {
    {C::eCreatePayload, Id::_CXPayload, nullptr, Serve::Payload, nullptr},
    {C::eSendMessage, Id::_CKefedaz, "_SendXMsg", Serve::Call, OpSend},
    {C::eBroadcastMessage, Id::_CKefedaz, "_BroadcastXMsg", Serve::Call, OpBroadcast},
    {C::eGetDefaultRunPhaseFrequencyMS, Id::_CXTaskConfig, "GetDefaultRunPhaseFrequencyMS", Serve::Call, nullptr},
    {C::eGetDefaultRunPhaseMaxProcessingTimeMS, Id::_CXTaskConfig, "GetDefaultRunPhaseMaxProcessingTimeMS", Serve::Call,
     nullptr},
    {C::eStartZunFW, Id::_CLokop, "FwApiStartZunFW", Serve::Call, nullptr},
    {C::eStopZunFW, Id::_CLokop, "FwApiStopZunFW", Serve::Call, nullptr},
    {C::eJoinZunFW, Id::_CLokop, "FwApiJoinZunFW", Serve::Call, nullptr},
    {C::eJoinTasks, Id::_CLokop, "FwApiJoinTasks", Serve::Join, nullptr},
    {C::eJoinProcesses, Id::_CLokop, "FwApiJoinProcesses", Serve::Join, nullptr},
    {C::eTerminateProcesses, Id::_CLokop, "FwApiTerminateProcesses", Serve::Call, nullptr},
    {C::eIsCurTaskErrorFree, Id::_Mfomaba, "_XIsErrorFree", Serve::Call, OpNoArgs<bool, fm::_XIsErrorFree>},
    {C::eIsCurTaskFatalErrorFree, Id::_Mfomaba, "_XIsFatalErrorFree", Serve::Call,
     OpNoArgs<bool, fm::_XIsFatalErrorFree>},
    {C::eGetCurTaskError, Id::_Mfomaba, "_XGetCurrentError", Serve::Call, OpNoArgs<nb::object, fm::_XGetCurrentError>},
    {C::eClearCurTaskError, Id::_Mfomaba, "_XClearCurrentError", Serve::Call, OpNoArgs<bool, fm::_XClearCurrentError>},
    {C::eSetCurTaskError, Id::_Mfomaba, "_XSetError", Serve::Call, OpMsg<fm::_XSetError>},
    {C::eSetCurTaskErrorEC, Id::_Mfomaba, "_XSetErrorEC", Serve::Call, OpMsgCode<fm::_XSetErrorEC, 2>},
    {C::eSetCurTaskFatalError, Id::_Mfomaba, "_XSetFatalError", Serve::Call, OpMsg<fm::_XSetFatalError>},
    {C::eSetCurTaskFatalErrorEC, Id::_Mfomaba, "_XSetFatalErrorEC", Serve::Call, OpMsgCode<fm::_XSetFatalErrorEC, 2>},
    {C::eIsFwAvailable, Id::_CLokop, "FwApiIsFwAvailable", Serve::Call, nullptr},
    {C::eIsLcFailureFree, Id::_CLokop, "FwApiIsLcErrorFree", Serve::Call, nullptr},
    {C::eIsTaskRunning, Id::_CLokop, "FwApiIsXTaskRunning", Serve::Call, nullptr},
    {C::eIsFTPythonVersion, Id::_CLokop, "FwApiIsFTPythonVersion", Serve::Call, nullptr},
    {C::eGetLcFailure, Id::_CLokop, "FwApiGetLcFailure", Serve::Call, nullptr},
    {C::eGetTarvikFeVersion, Id::_CLokop, "FwApiGetTarvikFeVer", Serve::Call, nullptr},
    {C::eGetTarvikRteVersion, Id::_CLokop, "FwApiGetTarvikRteVer", Serve::Call, nullptr},
    {C::eGetPythonVersion, Id::_CLokop, "FwApiGetPythonVer", Serve::Call, nullptr},
    {C::eGetPlatform, Id::_CLokop, "FwApiGetPlatform", Serve::Call, nullptr},
    {C::eGetAvailableCpuCoresCount, Id::_CLokop, "FwApiAvailableCpuCoresCount", Serve::Call, nullptr},
    {C::eLogTrace, Id::_Mfomaba, "_XLogTrace", Serve::Call, OpMsg<fm::_XLogTrace>},
    {C::eLogDebug, Id::_Mfomaba, "_XLogDebug", Serve::Call, OpMsg<fm::_XLogDebug>},
    {C::eLogInfo, Id::_Mfomaba, "_XLogInfo", Serve::Call, OpMsg<fm::_XLogInfo>},
    {C::eLogWarning, Id::_Mfomaba, "_XLogWarning", Serve::Call, OpMsg<fm::_XLogWarning>},
    {C::eLogError, Id::_Mfomaba, "_XLogError", Serve::Call, OpMsg<fm::_XLogError>},
    {C::eLogErrorEC, Id::_Mfomaba, "_XLogErrorEC", Serve::Call, OpMsgCode<fm::_XLogErrorEC, 1>},
    {C::eLogFatal, Id::_Mfomaba, "_XLogFatal", Serve::Call, OpMsg<fm::_XLogFatal>},
    {C::eLogFatalEC, Id::_Mfomaba, "_XLogFatalEC", Serve::Call, OpMsgCode<fm::_XLogFatalEC, 1>},
    {C::eMepuzel, Id::_Mfomaba, "_XMepuzel", Serve::Call, OpMepuzel},
    {C::eMepuzelEC, Id::_Mfomaba, "_XMepuzelEC", Serve::Call, OpMepuzelEC},
    {C::eRtePolicyGetConfig, Id::_CRteConfig, nullptr, Serve::NewView, nullptr},
    {C::eRtePolicyConfigure, Id::_CGunim, "_ConfigureRtePolicy", Serve::ConfigureView, nullptr},
    {C::eIsCurrentStartMethod, Id::_CRegumil, "_MPIsCurrentStartMethod", Serve::Call, nullptr},
    {C::eGetSystemDefaultStartMethodID, Id::_CRegumil, "_MPGetSystemDefaultStartMethodID", Serve::Call, nullptr},
    {C::eIsValidStartMethodName, Id::_CRegumil, "_MPIsValidStartMethodName", Serve::Call, nullptr},
    {C::eGetDefinedStartMethdsNameList, Id::_CRegumil, "_MPGetDefinedStartMethdsNameList", Serve::Call, nullptr},
    {C::eGetCurrentStartMethodID, Id::_CRegumil, "_MPGetCurrentStartMethodID", Serve::Call, nullptr},
    {C::eGetCurrentStartMethodName, Id::_CRegumil, "_MPGetCurrentStartMethodName", Serve::Call, nullptr},
    {C::eMapStartMethodToID, Id::_CRegumil, "_MPMapStartMethodToID", Serve::Call, nullptr},
    {C::eCurrentProcessStartMethodAsString, Id::_CRegumil, "_MPCurrentStartMethodAsString", Serve::Call, nullptr},
    {C::eGetCTask, Id::_CFwApiConnectorAP, "_APGetCurRcTask", Serve::NoArgs, nullptr},
    {C::eCreateRCTA, Id::_CRCTAgent, nullptr, Serve::RCTA, nullptr},
    {C::eCreatePA, Id::_CXProcessAgent, nullptr, Serve::Construct, nullptr},
};
static_assert(std::size(kRows) == _ApiCmds::kCount);

// The table holds the commands in the order of their values, from 1 on.
constexpr std::size_t IndexOf(C c_) { return static_cast<std::size_t>(c_) - 1; }
constexpr bool RowsInValueOrder() {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<std::size_t>(kRows[i].cmd) != i + 1) return false;
    return true;
}
static_assert(RowsInValueOrder());

// The face's maker of the rows' own operations, and per row the operation it made (strong
// references, made on a row's first call with the GIL held, never released).
RowOperationMaker gMakeRowOp = nullptr;
PyObject* gRowOp[_ApiCmds::kCount] = {};

bool IsOwnEntry(std::size_t i_, nb::handle entry_) { return _GImpDpy::IsOwn(kRows[i_].entry, entry_); }

// The row's operation on the runtime's own entry: its C++ operation as the face binds it.
nb::handle OwnOperation(std::size_t i_) {
    if (gRowOp[i_] == nullptr) {
        nb::object op = gMakeRowOp != nullptr ? gMakeRowOp(kRows[i_].cmd) : nb::object(nb::none());
        if (op.is_none()) {
            PyErr_SetString(PyExc_SystemError, "the API executor's row has no operation bound");
            throw nb::python_error();
        }
        if (gRowOp[i_] == nullptr) gRowOp[i_] = op.release().ptr();  // two first calls make the same
    }
    return gRowOp[i_];
}

// The operation `op_` of a stand-in planted in the registry (a test's, implementing the entry's
// interface in Python), looked up by name at each request, as a stand-in may change between two.
nb::object StandInOperation(nb::handle entry_, const char* op_) { return entry_.attr(op_); }

// The row's operation on `entry_`.
nb::object OperationOf(std::size_t i_, nb::handle entry_) {
    if (IsOwnEntry(i_, entry_)) return nb::borrow(OwnOperation(i_));
    return StandInOperation(entry_, kRows[i_].op);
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

// The operation's answer of a Call or Join row.
nb::object CallRow(std::size_t i_, const CmdArgs& a_) {
    nb::object entry = _GImpDpy::Entry(kRows[i_].entry);
    nb::object answer;
    if (kRows[i_].native != nullptr && IsOwnEntry(i_, entry) && CallNative(kRows[i_].native, a_, answer))
        return answer;
    return Call(OperationOf(i_, entry), a_);
}

// A payload of the runtime's own class, made natively from the arguments as its construction
// takes them (`cont_`, `bSkipSerDes_`), and answered as the row answers it (none when invalid);
// false, with nothing made, for a stand-in class or arguments that do not fit (the class's own
// construction then answers them).
bool MadeNatively(nb::handle entry_, const CmdArgs& a_, nb::object& result_) {
    if (!venupas::IsXPayloadClass(entry_) || !_GImpDpy::IsOwn(Id::_CXPayload, entry_)) return false;
    PyObject* const keys[] = {N().cont_, N().bSkipSerDes_};
    PyObject* p[2];
    if (!Bind(a_, keys, 0, p)) return false;
    nb::object pld = venupas::NewXPayload(OrNone(p[0]), p[1] != nullptr ? nb::handle(p[1]) : nb::handle(Py_False));
    result_ = venupas::IsValidXPayload(pld) ? std::move(pld) : nb::object(nb::none());
    return true;
}

// Serves one row; `result_` holds the operation's answer as soon as it is there, so a failure of
// the result handling afterwards leaves it in place.
void ServeRow(std::size_t i_, Source& src_, nb::object& result_) {
    const Row& row = kRows[i_];
    switch (row.how) {
        case Serve::Call:
            result_ = CallRow(i_, src_.All());
            return;
        case Serve::Join: {
            nb::object answer = CallRow(i_, src_.All());
            auto [first, second] = Unpack2(answer);
            result_ = first;
            nb::object out = src_.OutList();
            if (!PyList_Check(out.ptr())) return;
            if (PyList_SetSlice(out.ptr(), 0, PY_SSIZE_T_MAX, nullptr) < 0) throw nb::python_error();
            if (PyList_Check(second.ptr()) && PyList_GET_SIZE(second.ptr()) > 0) out.attr("extend")(second);
            return;
        }
        case Serve::Construct:
        case Serve::Payload: {
            CmdArgs a = src_.All();
            nb::object entry = _GImpDpy::Entry(row.entry);
            if (row.how == Serve::Payload && MadeNatively(entry, a, result_)) return;
            result_ = Call(entry, a);
            if (row.how == Serve::Payload) {
                PyObject* valid = PyObject_GetAttr(result_.ptr(), N().isValidPayload);
                if (valid == nullptr) throw nb::python_error();
                if (!Truth(nb::steal(valid))) result_ = nb::none();
            }
            return;
        }
        case Serve::NewView:
            result_ = _GImpDpy::Entry(row.entry)();
            return;
        case Serve::ConfigureView: {
            CmdArgs a = src_.All();
            nb::object entry = _GImpDpy::Entry(row.entry);
            Call(OperationOf(i_, entry), a);  // its answer is dropped
            result_ = _GImpDpy::Entry(Id::_CRteConfig)();
            return;
        }
        case Serve::NoArgs:
            result_ = OperationOf(i_, _GImpDpy::Entry(row.entry))();
            return;
        case Serve::RCTA: {
            CmdArgs a = src_.Positional();
            if (a.npos == 0) {
                PyErr_SetString(PyExc_IndexError, "tuple index out of range");
                throw nb::python_error();
            }
            Id entry = Truth(a.v[0]) ? Id::_CRCMTAgent : Id::_CRCTAgent;
            result_ = Call(_GImpDpy::Entry(entry), a);
            return;
        }
    }
}

// Group 1 is filled on demand: before the first start's finalize step its entries are none.
void NeedGroup1() {
    if (_GImpDpy::Entry(Id::_Mgofeze).is_none()) _GImpDpy::_Do();
}

// Makes the command's group of the registry ready, then serves its row.
void Serve(C c_, Source& src_, nb::object& result_) {
    if (_ApiCmds::_hpP(c_)) NeedGroup1();
    else _GImpDpy::_DoP();
    ServeRow(IndexOf(c_), src_, result_);
}

// UE_00273 through the logging interface's own entry, so a request that fails before the first
// start still reports its own error. `kn_` is the command's display name (null for a command
// that is no member of the enumeration: read from `cmd_`, none when that fails).
void ReportFailure(const nb::python_error& e_, nb::handle cmd_, const char* kn_) {
    nb::object xcp = nb::borrow(e_.value());
    nb::object kn = nb::none();
    if (kn_ != nullptr) {
        kn = nb::str(kn_);
    } else if (cmd_.is_valid()) {
        PyObject* n = PyObject_GetAttr(cmd_.ptr(), N().hpKN);
        if (n != nullptr) kn = nb::steal(n);
        else if (PyErr_ExceptionMatches(PyExc_Exception)) PyErr_Clear();
        else throw nb::python_error();
    }
    nb::object msg = FormatText(_EGilado::eMisc_Shared_FmtStr_004, native::TypeName(xcp), kn, xcp);
    gofeze::_LogErrorEC(_EFwErrorCode::UE_00273, gofeze::MsgArg(nb::handle(msg)));
}

// The failure filter: a front-end task exception and what lies outside the host's ordinary
// exceptions pass on; anything else is reported.
void Filter(nb::python_error& e_, nb::handle cmd_, const char* kn_) {
    nb::handle itx = native::ITaskExceptionClass();
    if (itx.is_valid() && e_.matches(itx)) throw;
    if (!e_.matches(PyExc_Exception)) throw;
    ReportFailure(e_, cmd_, kn_);
}

// The holder's state: its `__ApiXtor` as the class shows it, and the executor's function object,
// kept for the process.
KeptClassAttr gInstalled;
PyObject* gXtor = nullptr;

// ---------------------------------------------------------------------------------------------
// The front end's command entries
// ---------------------------------------------------------------------------------------------

// One command of the front end, callable as the front end's function for it: a call reaches the
// executor installed at that moment. The runtime's own executor serves it at once, with no
// request object; any other executor is handed a request made by the front end's request class
// (`reqCls(cmd, args, kwargs)`).
struct ApiCommandObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;     // __name__, __qualname__, __doc__, __module__, as the front end sets them
    PyObject* cmd;      // the _EApiCmdID member
    PyObject* reqCls;   // the front end's request class
    C c;
};

PyObject* gApiCommandType = nullptr;

nb::object ExecuteCommand(C c_, nb::handle cmd_, const CmdArgs& a_) {
    nb::object result = nb::none();
    try {
        CallSource src(a_);
        Serve(c_, src, result);
    } catch (nb::python_error& e) {
        Filter(e, cmd_, native::MemberName(c_));
    }
    return result;
}

// A request of the front end's class for an executor other than the runtime's.
nb::object MakeRequest(const ApiCommandObject* self_, const CmdArgs& a_) {
    nb::object args = nb::steal(PyTuple_New(a_.npos));
    if (!args.is_valid()) throw nb::python_error();
    for (Py_ssize_t i = 0; i < a_.npos; ++i) PyTuple_SET_ITEM(args.ptr(), i, Py_NewRef(a_.v[i]));
    nb::dict kwargs;
    for (Py_ssize_t j = 0; j < a_.nkw(); ++j)
        if (PyDict_SetItem(kwargs.ptr(), PyTuple_GET_ITEM(a_.kwnames, j), a_.v[a_.npos + j]) < 0)
            throw nb::python_error();
    return nb::handle(self_->reqCls)(nb::handle(self_->cmd), args, kwargs);
}

PyObject* ApiCommandCall(PyObject* self_, PyObject* const* args_, std::size_t nargsf_, PyObject* kwnames_) {
    auto* self = reinterpret_cast<ApiCommandObject*>(self_);
    const CmdArgs a{args_, PyVectorcall_NARGS(nargsf_), kwnames_};
    try {
        nb::object xtor = _HCAAFH::_HMAI();
        if (xtor.ptr() == gXtor) return ExecuteCommand(self->c, self->cmd, a).release().ptr();
        nb::object req = MakeRequest(self, a);
        PyObject* r = PyObject_CallOneArg(xtor.ptr(), req.ptr());
        return r;
    } catch (nb::python_error& e) {
        e.restore();
        return nullptr;
    } catch (...) {
        if (native::CaughtForcedUnwind()) native::ParkEndedThread();
        try {
            RaiseAsHostError();
        } catch (nb::python_error& e) {
            e.restore();
        }
        return nullptr;
    }
}

PyObject* ApiCommandNew(PyTypeObject* type_, PyObject* args_, PyObject* kwargs_) {
    static const char* kwlist[] = {"cmd_", "reqCls_", nullptr};
    PyObject *cmd = nullptr, *reqCls = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args_, kwargs_, "OO:_ApiCommand", const_cast<char**>(kwlist), &cmd, &reqCls))
        return nullptr;
    std::optional<C> c;
    try {
        c = native::MemberOf<C>(cmd);
    } catch (nb::python_error& e) {
        e.restore();
        return nullptr;
    }
    if (!c) {
        PyErr_Format(PyExc_TypeError, "_ApiCommand(): cmd_ must be a member of _EApiCmdID, not %s",
                     Py_TYPE(cmd)->tp_name);
        return nullptr;
    }
    if (!PyCallable_Check(reqCls)) {
        PyErr_Format(PyExc_TypeError, "_ApiCommand(): reqCls_ must be callable, not %s", Py_TYPE(reqCls)->tp_name);
        return nullptr;
    }
    auto* self = reinterpret_cast<ApiCommandObject*>(type_->tp_alloc(type_, 0));
    if (self == nullptr) return nullptr;
    self->vectorcall = ApiCommandCall;
    self->dict = nullptr;
    self->cmd = Py_NewRef(cmd);
    self->reqCls = Py_NewRef(reqCls);
    self->c = *c;
    return reinterpret_cast<PyObject*>(self);
}

int ApiCommandTraverse(PyObject* self_, visitproc visit, void* arg) {
    auto* self = reinterpret_cast<ApiCommandObject*>(self_);
    Py_VISIT(Py_TYPE(self_));
    Py_VISIT(self->dict);
    Py_VISIT(self->cmd);
    Py_VISIT(self->reqCls);
    return 0;
}

int ApiCommandClear(PyObject* self_) {
    auto* self = reinterpret_cast<ApiCommandObject*>(self_);
    Py_CLEAR(self->dict);
    Py_CLEAR(self->cmd);
    Py_CLEAR(self->reqCls);
    return 0;
}

void ApiCommandDealloc(PyObject* self_) {
    PyTypeObject* type = Py_TYPE(self_);
    PyObject_GC_UnTrack(self_);
    ApiCommandClear(self_);
    type->tp_free(self_);
    Py_DECREF(type);
}

PyMemberDef kApiCommandMembers[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(ApiCommandObject, dict), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(ApiCommandObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot kApiCommandSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(ApiCommandNew)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ApiCommandDealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(ApiCommandTraverse)},
    {Py_tp_clear, reinterpret_cast<void*>(ApiCommandClear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_members, kApiCommandMembers},
    {0, nullptr},
};

}  // namespace

nb::object _HMAIF(nb::handle apir_) {
    nb::object result = nb::none();
    nb::object cmd;
    const char* kn = nullptr;  // the display name of a member of the enumeration
    try {
        PyObject* k = PyObject_GetAttr(apir_.ptr(), N().hpK);
        if (k == nullptr) throw nb::python_error();
        cmd = nb::steal(k);
        RequestSource src(apir_);
        // A member of the enumeration (every front-end request) finds its row by value, without
        // asking the member's properties or comparing it with each row.
        if (std::optional<C> c = native::MemberOf<C>(cmd)) {
            kn = native::MemberName(*c);
            Serve(*c, src, result);
            return result;
        }
        PyObject* p = PyObject_GetAttr(cmd.ptr(), N().hpP);
        if (p == nullptr) throw nb::python_error();
        bool group1 = Truth(nb::steal(p));
        if (group1) NeedGroup1();
        else _GImpDpy::_DoP();
        std::size_t first = group1 ? 0 : _ApiCmds::kGroup1Count;
        std::size_t last = group1 ? _ApiCmds::kGroup1Count : _ApiCmds::kCount;
        for (std::size_t i = first; i < last; ++i) {
            nb::object member = native::ToPy(kRows[i].cmd);
            int eq = PyObject_RichCompareBool(cmd.ptr(), member.ptr(), Py_EQ);
            if (eq < 0) throw nb::python_error();
            if (eq == 1) {
                ServeRow(i, src, result);
                break;
            }
        }
    } catch (nb::python_error& e) {
        Filter(e, cmd, kn);
    }
    return result;
}

KeptClassAttr& _HCAAFH::Kept() { return gInstalled; }

void _HCAAFH::_SetUp(nb::handle cls_, nb::handle xtor_) {
    if (!gInstalled.IsBound()) {
        gInstalled.Bind(cls_, "_HCAAFH__ApiXtor");
        gInstalled.Store(nb::none());
    }
    if (gXtor == nullptr) gXtor = nb::borrow(xtor_).release().ptr();
    if (gRethrow == nullptr) {
        gRethrow = nb::cpp_function([] {
                       std::exception_ptr p = t_pending;
                       std::rethrow_exception(p);
                   }).release().ptr();
    }
}

void _HCAAFH::_HMAI2() {
    if (gInstalled.IsBound()) gInstalled.Store(nb::handle(gXtor));
}

nb::object _HCAAFH::_HMAI() {
    if (!gInstalled.IsBound()) return nb::none();
    nb::object x = gInstalled.Read();
    if (x.is_none()) {
        _HMAI2();
        x = gInstalled.Read();
    }
    return x;
}

bool _HCAAFH::_DepInjection(std::optional<_EDepInjCmd> dinjCmd_) {
    if (!dinjCmd_ || !_DepInj::isFinalize(*dinjCmd_)) return false;
    _GImpDpy::_Do();
    RegisterFactories();
    _HMAI2();
    return true;
}

nb::object ApiCommandType() {
    if (gApiCommandType == nullptr) {
        PyType_Spec spec{"tarvikrte._rfwg.rukador._ApiCommand", sizeof(ApiCommandObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL, kApiCommandSlots};
        gApiCommandType = PyType_FromSpec(&spec);
        if (gApiCommandType == nullptr) throw nb::python_error();
    }
    return nb::borrow(gApiCommandType);
}

nb::object MakeXMessage(nb::handle msg_) {
    NeedGroup1();
    nb::object cls = _GImpDpy::Entry(Id::_CXMessage);
    // The runtime's own class is made natively; a stand-in the registry holds is called.
    if (venupas::IsXMessageClass(cls) && _GImpDpy::IsOwn(Id::_CXMessage, cls)) return venupas::NewXMessage(msg_);
    return cls(msg_);
}

nb::object MakeXTaskError(nb::handle terr_) {
    NeedGroup1();
    return _GImpDpy::Entry(Id::_CXTaskError)(terr_);
}

nb::object MakeXTskXcp(nb::handle txcp_) {
    NeedGroup1();
    return _GImpDpy::Entry(Id::_CXTskXcp)(txcp_);
}

namespace {
// Whether `xcp_` is of one of the runtime's own child-process exception classes itself (a Python
// subclass may answer its properties its own way).
bool IsOwnPxsException(nb::handle xcp_) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(xcp_.ptr()));
    for (_EPxsXcpKind kind : {_EPxsXcpKind::eBase, _EPxsXcpKind::eParentSide, _EPxsXcpKind::eTargetSide})
        if (_PxsException::Class(kind).ptr() == type) return true;
    return false;
}

// The reason of an exception that is no runtime exception (a stand-in, a Python subclass), as
// its property answers it.
nb::object ForeignReason(nb::handle xcp_) { return xcp_.attr("reason"); }
}  // namespace

nb::object MakePTException(nb::handle xcp_) {
    NeedGroup1();
    nb::object reason = IsOwnPxsException(xcp_) ? _PxsException::reason(xcp_) : ForeignReason(xcp_);
    Id entry = native::IsStr(reason) ? Id::_CPTWrappedException : Id::_CPTException;
    return _GImpDpy::Entry(entry)(xcp_);
}

nb::object MakeXPayload(nb::handle cont_, nb::handle bSkipSerDes_) {
    NeedGroup1();
    nb::dict k;
    k["cont_"] = native::OrNone(cont_);
    k["bSkipSerDes_"] = native::OrNone(bSkipSerDes_);
    PyObject* r = PyObject_Call(_GImpDpy::Entry(Id::_CXPayload).ptr(), nb::tuple().ptr(), k.ptr());
    if (r == nullptr) throw nb::python_error();
    return nb::steal(r);
}

namespace {
class HolderHook final : public _IHCAAFHClsHook {
public:
    bool _DepInjection(_EDepInjCmd dinjCmd_) override { return _HCAAFH::_DepInjection(dinjCmd_); }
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
    _RegisterXMsgGlue(std::move(glue));
}

void RegisterRowOperations(RowOperationMaker make_) { gMakeRowOp = make_; }

void RegisterGlue() { _HCAAFHClsHookSeam().Register(std::make_shared<HolderHook>()); }

}  // namespace tarvikrte::rukador
