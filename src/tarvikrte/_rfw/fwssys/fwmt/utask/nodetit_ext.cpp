// Python face of the user task agent: _Nodetit, a real class on the agent interface _IUTAgent (and
// so on the front end's ITask), whose operations are implemented here on the C++ state each
// instance holds. Every public operation is marked as overriding the interface operation of the
// same name.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"

using namespace tarvikrte;
namespace nb = nanobind;
using native::Arg;
using native::Truth;

namespace {

using N = _Nodetit;
using Ref = native::StateRef<N>;

Ref St(nb::handle self_) { return native::StateOf<N>(self_); }

// The user task of a valid agent, or nullptr (the invalid agent's fixed answers follow).
std::shared_ptr<_Tobsug> UT(nb::handle self_) { return St(self_)->UTask(); }

nb::object Opt(std::optional<long long> v_) { return v_ ? nb::object(nb::int_(*v_)) : nb::none(); }

// An operation of the public task interface: marked with `override` when the marker is there.
template <typename F, typename... Extra>
void Op(native::PyClass& cls_, const char* name_, F&& f_, const Extra&... extra_) {
    nb::handle marker = _OverrideDecorator();
    if (marker.is_valid()) cls_.DecoratedMethod(name_, marker, std::forward<F>(f_), extra_...);
    else cls_.Method(name_, std::forward<F>(f_), extra_...);
}

void BindQueries(native::PyClass& cls) {
#define TVK_AGENT_FLAG_(name, inner)                                          \
    cls.Property(#name, [](nb::handle self) {                                 \
        std::shared_ptr<_Tobsug> ut = UT(self);                               \
        return ut && ut->inner();                                             \
    });
    TVK_AGENT_FLAG_(isAttachedToFW, _isAttachedToFW)
    TVK_AGENT_FLAG_(isStarted, _isStarted)
    TVK_AGENT_FLAG_(isPendingRun, _isPendingRun)
    TVK_AGENT_FLAG_(isRunning, _isRunning)
    TVK_AGENT_FLAG_(isDone, _isDone)
    TVK_AGENT_FLAG_(isCanceled, _isCanceled)
    TVK_AGENT_FLAG_(isFailed, _isFailed)
    TVK_AGENT_FLAG_(isTerminated, _isTerminated)
    TVK_AGENT_FLAG_(isTerminating, _isTerminating)
    TVK_AGENT_FLAG_(isStopping, _isStopping)
    TVK_AGENT_FLAG_(isCanceling, _isCanceling)
    TVK_AGENT_FLAG_(isAborting, _isAborting)
    TVK_AGENT_FLAG_(isSyncTask, _isSyncTask)
    TVK_AGENT_FLAG_(isErrorFree, _isErrorFree)
    TVK_AGENT_FLAG_(isFatalErrorFree, _isFatalErrorFree)
#undef TVK_AGENT_FLAG_
#define TVK_AGENT_OBJ_(name, inner)                                           \
    cls.Property(#name, [](nb::handle self) -> nb::object {                   \
        std::shared_ptr<_Tobsug> ut = UT(self);                               \
        return ut ? ut->inner() : nb::none();                                 \
    });
    TVK_AGENT_OBJ_(taskUID, _taskUID)
    TVK_AGENT_OBJ_(taskName, _taskName)
    TVK_AGENT_OBJ_(aliasName, _taskAliasName)
    TVK_AGENT_OBJ_(taskCompoundUID, _taskCompUID)
    TVK_AGENT_OBJ_(currentError, _currentError)
    TVK_AGENT_OBJ_(taskConfig, _taskConfig)
#undef TVK_AGENT_OBJ_
    cls.Property("isDetachedFromFW", [](nb::handle self) {
        std::shared_ptr<_Tobsug> ut = UT(self);
        return !ut || !ut->_isAttachedToFW();
    });
    cls.Property("currentRunPhaseIterationNo", [](nb::handle self) { return St(self)->currentRunPhaseIterationNo(); });
    cls.Property("isFirstRunPhaseIteration", [](nb::handle self) {
        nb::object n = nb::getattr(self, "currentRunPhaseIterationNo", nb::none());
        return !native::IsNone(n) && PyObject_RichCompareBool(n.ptr(), nb::int_(0).ptr(), Py_EQ) == 1;
    });
    cls.Property("isMainTask", [](nb::handle self) {
        nb::object cfg = nb::getattr(self, "taskConfig", nb::none());
        return !native::IsNone(cfg) && Truth(nb::getattr(cfg, "isMainTask", nb::none()));
    });
    // The internal queries: no validity test (an invalid agent's fields are none).
    cls.Property("_xUnit", [](nb::handle self) { return St(self)->_uTaskFace(); });
    cls.Property("_xtInst", [](nb::handle self) { return St(self)->_xtInst(); });
    cls.Property("_uTask", [](nb::handle self) { return St(self)->_uTaskFace(); });
    cls.Property("_Nodetit__isInvalid", [](nb::handle self) { return St(self)->isInvalid(); });
}

void BindOperations(native::PyClass& cls) {
    Op(cls, "Start", [](nb::handle self, nb::args a, nb::kwargs k) {
        std::shared_ptr<_Tobsug> ut = UT(self);
        return ut && ut->_Start(a, k);
    });
    Op(cls, "Stop", [](nb::handle self) {
        std::shared_ptr<_Tobsug> ut = UT(self);
        return ut && ut->_Stop();
    });
    Op(cls, "Cancel", [](nb::handle self) {
        std::shared_ptr<_Tobsug> ut = UT(self);
        return ut && ut->_Stop(true);
    });
    Op(
        cls, "Join",
        [](nb::handle self, nb::handle t) {
            std::shared_ptr<_Tobsug> ut = UT(self);
            return ut && ut->_Join(t);
        },
        Arg("maxWaitTime_") = nb::none());
    Op(cls, "DetachFromFW", [](nb::handle self) {
        if (std::shared_ptr<_Tobsug> ut = UT(self)) ut->_DetachFromFW();
    });
    Op(
        cls, "GetTaskOwnedData",
        [](nb::handle self, nb::handle d) -> nb::object {
            std::shared_ptr<_Tobsug> ut = UT(self);
            return ut ? ut->_GetTaskOwnedData(Truth(d)) : nb::none();
        },
        Arg("bDeserialize_") = true);
    Op(
        cls, "SetTaskOwnedData",
        [](nb::handle self, nb::handle v, nb::handle s) {
            if (std::shared_ptr<_Tobsug> ut = UT(self)) ut->_SetTaskOwnedData(v, Truth(s));
        },
        Arg("taskOwnedData_"), Arg("bSerialize_") = false);
    nb::object dontCare = nb::getattr(native::EXmsgPredefinedIDClass(), "DontCare", nb::none());
    Op(
        cls, "SendMessage",
        [](nb::handle self, nb::handle rx, nb::handle lbl, nb::handle clr, nb::handle pld) {
            return Opt(St(self)->SendMessage(rx, lbl, clr, pld));
        },
        Arg("rxTask_"), Arg("msgLabelID_") = dontCare, Arg("msgClusterID_") = dontCare, Arg("msgPayload_") = nb::none());
    Op(
        cls, "BroadcastMessage",
        [](nb::handle self, nb::handle lbl, nb::handle clr, nb::handle pld) {
            return Opt(St(self)->BroadcastMessage(lbl, clr, pld));
        },
        Arg("msgLabelID_"), Arg("msgClusterID_") = dontCare, Arg("msgPayload_") = nb::none());
    Op(cls, "TriggerExternalQueueProcessing", [](nb::handle self) { return Opt(St(self)->TriggerExternalQueueProcessing()); });
    Op(cls, "ClearCurrentError", [](nb::handle self) {
        std::shared_ptr<_Tobsug> ut = UT(self);
        return ut && ut->_ClearCurrentError();
    });
    auto setError = [](nb::handle self, bool bFatal_, nb::handle msg, nb::handle code) {
        if (std::shared_ptr<_Tobsug> ut = UT(self)) ut->_SetTaskError(bFatal_, msg, code);
    };
    Op(cls, "SetError", [setError](nb::handle self, nb::handle msg) { setError(self, false, msg, nb::none()); },
       Arg("errorMsg_"));
    Op(cls, "SetErrorEC", [setError](nb::handle self, nb::handle msg, nb::handle code) { setError(self, false, msg, code); },
       Arg("errorMsg_"), Arg("errorCode_"));
    Op(cls, "SetFatalError", [setError](nb::handle self, nb::handle msg) { setError(self, true, msg, nb::none()); },
       Arg("errorMsg_"));
    Op(cls, "SetFatalErrorEC",
       [setError](nb::handle self, nb::handle msg, nb::handle code) { setError(self, true, msg, code); },
       Arg("errorMsg_"), Arg("errorCode_"));
    Op(cls, "SelfCheck", [](nb::handle self) { return St(self)->SelfCheck(); });
    Op(
        cls, "SelfCheckSleep", [](nb::handle self, nb::handle t) { return St(self)->SelfCheckSleep(t); },
        Arg("sleepTime_") = nb::none());
    Op(cls, "ToString", [](nb::handle self) { return St(self)->ToString(); });
    cls.Method("__str__", [](nb::handle self) { return St(self)->ToString(); });
}

}  // namespace

TARVIK_MODULE(nodetit, m) {
    nb::module_::import_(TOBSUG_MODULE);  // the user task each agent creates
    nb::module_::import_(KUBNIP_MODULE);  // the agent interface, the base of the class
    // The C++ state of the agents: a bound class of its own, kept by the agent class (its only
    // name), never by the module.
    nb::object stateCls = nb::class_<N, _AbsSlotsObject>(m, "_NodetitState", nb::is_final(),
                                                         nb::type_slots(native::GcSlots<N, &N::_GcTraverse, &N::_GcClear>()));
    nb::delattr(m, "_NodetitState");

    nb::handle base = native::FindClass("kubnip._IUTAgent");
    if (!base.is_valid()) throw nb::import_error("the user task agent interface is not available");
    native::PyClass cls(m, "_Nodetit", base);
    cls.Method(
        "__init__",
        [base](nb::handle self, nb::handle xti, nb::handle cfg) {
            if (native::FindState<N>(self)) return;  // constructed already
            nb::object state = _NewInstance<N>();
            native::SetState(self, state);
            base.attr("__init__")(self);
            nb::inst_ptr<N>(state)->_Init(self, xti, cfg);
        },
        Arg("xti_"), Arg("xtCfg_"));
    BindQueries(cls);
    BindOperations(cls);
    cls.Attr("_Nodetit__State", stateCls);
    nb::object agentCls = cls.Finish();
    native::RegisterClass("nodetit._Nodetit", agentCls);
}
