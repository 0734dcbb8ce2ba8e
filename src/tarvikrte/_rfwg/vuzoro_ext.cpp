// Python face of the public task configuration, task and main task.
#include <nanobind/stl/optional.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit_face.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"
#include "tarvikrte/_rfwg/vuzoro.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using namespace tarvikrte;  // a face binds the runtime's classes

using native::PyClass;

namespace {

using nodetit_face::Op;
using nodetit_face::Opt;

nb::handle NeedClass(const char* name_) {
    nb::handle c = native::FindClass(name_);
    if (!c.is_valid()) throw nb::import_error((std::string("class not available: ") + name_).c_str());
    return c;
}

// A class of a deliverable the package has loaded (found through the host's module table).
nb::object LoadedClass(const char* module_, const char* name_) {
    return nb::module_::import_(module_).attr(name_);
}

// =============================================================================================
// _XTaskConfig
// =============================================================================================
constexpr const char* kImpl = "_XTaskConfig__impl";
PyObject* gCfgCls = nullptr;

// The implementation of a public configuration (kept alive by `hold_`). It is the instance's C++
// state, so that the runtime reaches the configuration interface of a public configuration
// directly.
_Pumled& Impl(nb::handle self_, nb::object& hold_) {
    hold_ = native::GetState(self_);
    return nb::cast<_Pumled&>(hold_);
}

nb::object NewXTaskConfig() { return nb::handle(gCfgCls)(); }

// Creates a configuration through the public setters (so the refusals are the implementation's)
// and answers it, or none when it is invalid or its alias or privileged flag differs from the ask.
nb::object Checked(nb::object cfg_, nb::handle alias_, nb::handle bPrivileged_) {
    nb::object hold;
    _Pumled& p = Impl(cfg_, hold);
    if (!p.isValid()) return nb::none();
    auto ne = [](nb::handle a, nb::handle b) {
        int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE);
        if (r < 0) throw nb::python_error();
        return r == 1;
    };
    if (ne(p.aliasName(), native::OrNone(alias_))) return nb::none();
    if (ne(nb::bool_(p.isPrivilegedTask()), native::OrNone(bPrivileged_))) return nb::none();
    return cfg_;
}

void BindTaskConfig(nb::module_& m) {
    nb::handle base = NeedClass("kubnip._ITaskConfig");
    native::PyClass cls(m, "_XTaskConfig", base);
    cls.Method("__init__", [base](nb::handle self) {
        base.attr("__init__")(self);
        if (!native::GetState(self).is_none()) return;  // the implementation is never replaced
        native::SetState(self, LoadedClass("tarvikrte._rfw.fwssys.fwmt.api.pumled", "_Pumled")());
    });
    cls.Property(kImpl, [](nb::handle self) { return native::GetState(self); });
    // A fixed field set: only the settings (properties) can be assigned.
    cls.Method("__setattr__", [](nb::handle self, nb::handle name, nb::handle value) {
        if (!native::IsStr(name)) {
            PyErr_Format(PyExc_TypeError, "attribute name must be string, not '%s'", Py_TYPE(name.ptr())->tp_name);
            throw nb::python_error();
        }
        PyObject* d = _PyType_Lookup(Py_TYPE(self.ptr()), name.ptr());
        if (d == nullptr || !PyObject_TypeCheck(d, &PyProperty_Type)) {
            PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%U'", Py_TYPE(self.ptr())->tp_name,
                         name.ptr());
            throw nb::python_error();
        }
        if (PyObject_GenericSetAttr(self.ptr(), name.ptr(), value.ptr()) < 0) throw nb::python_error();
    }, nb::arg("name").none(), nb::arg("value").none());
    cls.Method("__str__", [](nb::handle self) {
        nb::object hold;
        return native::TextOf(Impl(self, hold).ToString());
    });
#define TVK_RO_(name)                                                                    \
    cls.GetterOver(#name, base, [](nb::handle self) -> nb::object {                      \
        nb::object hold;                                                                 \
        return nb::cast(Impl(self, hold).name());                                        \
    });
#define TVK_RW_(name)                                                                    \
    cls.Attr(#name, PyClass::Builtin("property")(                                        \
                        cls.Accessor(#name,                                              \
                                     [](nb::handle self) -> nb::object {                 \
                                         nb::object hold;                                \
                                         return nb::cast(Impl(self, hold).name());       \
                                     }),                                                 \
                        cls.Function(                                                    \
                            #name,                                                       \
                            [](nb::handle self, nb::handle vv_) {                        \
                                nb::object hold;                                         \
                                Impl(self, hold).set_##name(vv_);                        \
                            },                                                           \
                            nb::arg("vv_").none())));
    TVK_RO_(isValid)
    TVK_RO_(isFrozen)
    TVK_RO_(isMainTask)
    TVK_RW_(isPrivilegedTask)
    TVK_RW_(isSyncTask)
    TVK_RW_(aliasName)
    TVK_RO_(isRunPhaseEnabled)
    TVK_RW_(isSetupPhaseEnabled)
    TVK_RW_(isTeardownPhaseEnabled)
    TVK_RO_(isInternalQueueEnabled)
    TVK_RW_(isExternalQueueEnabled)
    TVK_RW_(isExternalQueueBlocking)
    TVK_RO_(isCyclicRunPhase)
    TVK_RO_(isSingleCycleRunPhase)
    TVK_RW_(runPhaseFrequencyMS)
    TVK_RW_(runPhaseMaxProcessingTimeMS)
#undef TVK_RO_
#undef TVK_RW_
    cls.Static("GetDefaultRunPhaseFrequencyMS", [] { return _Pumled::GetDefaultRunPhaseFrequencyMS(); },
               "The default run-phase period (ms).");
    cls.Static("GetDefaultRunPhaseMaxProcessingTimeMS", [] { return _Pumled::GetDefaultRunPhaseMaxProcessingTimeMS(); },
               "The default maximum processing time of a run-phase cycle (ms).");
    Op<true>(cls, "CloneProfile", [](nb::handle self) {
        nb::object hold;
        return Impl(self, hold).CloneProfile();
    }, "A copy of this configuration's settings.");
    Op(cls, "_AssignProfile", [](nb::handle self, nb::handle rhs_) {
        nb::object hold;
        return Impl(self, hold)._AssignProfile(rhs_);
    }, nb::arg("rhs_").none());
    cls.Static(
        "_CreateSyncTaskProfile",
        [](nb::handle alias_, nb::handle bPrivileged_, nb::handle runFreqMS_) {
            nb::object cfg = NewXTaskConfig();
            nb::object hold;
            _Pumled& p = Impl(cfg, hold);
            p.set_isPrivilegedTask(bPrivileged_);
            p.set_isSyncTask(Py_True);
            p.set_runPhaseFrequencyMS(runFreqMS_);
            if (!IsNone(alias_)) p.set_aliasName(alias_);
            return Checked(cfg, alias_, bPrivileged_);
        },
        nb::arg("alias_").none() = nb::none(), nb::arg("bPrivileged_").none() = false, nb::arg("runFreqMS_").none() = 0);
    cls.Static(
        "_CreateAsyncTaskProfile",
        [](nb::handle alias_, nb::handle bPrivileged_, nb::handle runFreqMS_) {
            nb::object cfg = NewXTaskConfig();
            nb::object hold;
            _Pumled& p = Impl(cfg, hold);
            p.set_isSyncTask(Py_False);
            p.set_isPrivilegedTask(bPrivileged_);
            if (!IsNone(alias_)) p.set_aliasName(alias_);
            if (!IsNone(runFreqMS_)) p.set_runPhaseFrequencyMS(runFreqMS_);
            return Checked(cfg, alias_, bPrivileged_);
        },
        nb::arg("alias_").none() = nb::none(), nb::arg("bPrivileged_").none() = false,
        nb::arg("runFreqMS_").none() = nb::none());
    gCfgCls = cls.Finish().inc_ref().ptr();
    _XTaskCfgBase::_SetPublicConfigClass(nb::handle(gCfgCls));
}

// =============================================================================================
// _XTask
// =============================================================================================
constexpr const char* kAgent = "_XTask__a";

// The user task of a task object's agent, or nullptr (the agent's answers without one follow).
std::shared_ptr<_Tobsug> UT(nb::handle self_) {
    nb::object agent = nb::getattr(self_, TVK_ATTR_NAME(kAgent), nb::none());
    std::shared_ptr<_Nodetit> n = IsNone(agent) ? nullptr : _Nodetit::Of(agent);
    return n ? n->UTask() : nullptr;
}
std::shared_ptr<_Nodetit> Agent(nb::handle self_) {
    nb::object agent = nb::getattr(self_, TVK_ATTR_NAME(kAgent), nb::none());
    return IsNone(agent) ? nullptr : _Nodetit::Of(agent);
}

// A default callback: logs its text as a framework warning and answers the front end's command.
// Its qualified name names the class that defines it, which is how the user task tells an
// inherited default from an override.
struct DefaultCallback {
    const char* text;
    const char* answer;
};
constexpr DefaultCallback kSetUp{"Default impl of the setup phase, nothig to do, continue with run phase.", "CONTINUE"};
constexpr DefaultCallback kRun{
    "Default impl of the run phase, nothig to do, continue with teardown phase (if configured).", "STOP"};
constexpr DefaultCallback kTearDown{"Default impl of the tear down phase, nothig to do.", "STOP"};
constexpr DefaultCallback kPxm{"Default impl of the callback for processing of external messages, nothig to do.",
                               "STOP"};

nb::object RunDefault(const DefaultCallback& cb_) {
    gofeze::_LogWarning(gofeze::MsgArg(cb_.text));
    return native::EExecutionCmdIDClass().attr(cb_.answer);
}

// A callable that binds like a function, so that `task.SetUpXTask` is a bound method whose
// `__qualname__` is "_XTask.SetUpXTask".
nb::object DefaultCallbackObject(nb::handle cbCls_, const char* name_, nb::object fn_) {
    nb::object obj = cbCls_(fn_);
    nb::setattr(obj, "__qualname__", nb::str((std::string("_XTask.") + name_).c_str()));
    nb::setattr(obj, "__name__", nb::str(name_));
    nb::setattr(obj, "__doc__", fn_.attr("__doc__"));
    return obj;
}

nb::object MakeCallbackClass(nb::module_& m) {
    native::PyClass cb(m, "_XTaskDefaultCallback", nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    cb.Method("__init__", [](nb::handle self, nb::handle fn_) { nb::setattr(self, "_fn", fn_); });
    cb.Method("__call__", [](nb::handle self, nb::args a, nb::kwargs k) {
        PyObject* r = PyObject_Call(self.attr("_fn").ptr(), a.ptr(), k.ptr());
        if (r == nullptr) throw nb::python_error();
        return nb::steal(r);
    });
    cb.Method("__get__", [](nb::handle self, nb::handle inst, nb::handle) -> nb::object {
        if (IsNone(inst)) return nb::borrow(self);
        PyObject* bound = PyMethod_New(self.ptr(), inst.ptr());
        if (bound == nullptr) throw nb::python_error();
        return nb::steal(bound);
    }, nb::arg("inst").none(), nb::arg("owner").none() = nb::none());
    nb::object cls = cb.Finish();
    nb::delattr(m, "_XTaskDefaultCallback");
    return cls;
}

void BindCallbacks(native::PyClass& cls, nb::handle cbCls) {
    cls.Attr("SetUpXTask", DefaultCallbackObject(cbCls, "SetUpXTask", nb::cpp_function([](nb::handle, nb::args) {
                                                     return RunDefault(kSetUp);
                                                 }, nb::name("SetUpXTask"), nb::arg("self"), nb::arg("args_"),
                                                 "The set-up phase a task defines (it gets Start()'s arguments); "
                                                 "this default logs a note and answers CONTINUE.")));
    cls.Attr("RunXTask", DefaultCallbackObject(cbCls, "RunXTask", nb::cpp_function([](nb::handle, nb::args) {
                                                   return RunDefault(kRun);
                                               }, nb::name("RunXTask"), nb::arg("self"), nb::arg("args_"),
                                               "One cycle of the run phase, which a task defines; this default "
                                               "logs a note and answers STOP.")));
    cls.Attr("TearDownXTask", DefaultCallbackObject(cbCls, "TearDownXTask",
                                                    nb::cpp_function([](nb::handle) { return RunDefault(kTearDown); },
                                                                     nb::name("TearDownXTask"), nb::arg("self"),
                                                                     "The tear-down phase a task defines; this "
                                                                     "default logs a note and answers STOP.")));
    cls.Attr("ProcessExternalMessage",
             DefaultCallbackObject(cbCls, "ProcessExternalMessage",
                                   nb::cpp_function([](nb::handle, nb::handle) { return RunDefault(kPxm); },
                                                    nb::name("ProcessExternalMessage"), nb::arg("self"),
                                                    nb::arg("xmsg_").none(),
                                                    "Handles a message sent to the task, which a task defines; "
                                                    "this default logs a note and answers STOP.")));
}

void BindTaskQueries(native::PyClass& cls, nb::handle base) {
    nodetit_face::BindUTaskQueries<UT>(
        [&cls, base](const char* name_, auto getter_) { cls.GetterOver(name_, base, std::move(getter_)); });
    cls.GetterOver("currentRunPhaseIterationNo", base, [](nb::handle self) -> nb::object {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? a->currentRunPhaseIterationNo() : nb::object(nb::int_(-1));
    });
    cls.GetterOver("isFirstRunPhaseIteration", base, [](nb::handle self) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        if (!a) return false;
        nb::object n = a->currentRunPhaseIterationNo();
        return !IsNone(n) && PyObject_RichCompareBool(n.ptr(), nb::int_(0).ptr(), Py_EQ) == 1;
    });
    cls.GetterOver("isMainTask", base, [](nb::handle self) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a && a->isMainTask();
    });
}

void BindTaskOperations(native::PyClass& cls) {
    nodetit_face::BindUTaskOperations<UT, true>(cls);
    nb::object dontCare = nb::getattr(native::EXmsgPredefinedIDClass(), "DontCare", nb::none());
    Op<true>(cls, "SendMessage", [](nb::handle self, nb::handle rx, nb::handle lbl, nb::handle clr, nb::handle pld) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? Opt(a->SendMessage(rx, lbl, clr, pld)) : nb::object(nb::int_(0));
    }, nb::arg("rxTask_").none(), nb::arg("msgLabelID_").none() = dontCare, nb::arg("msgClusterID_").none() = dontCare,
       nb::arg("msgPayload_").none() = nb::none(),
       "Sends a message from this task to `rxTask_`; its unique number, or 0 or None when refused.");
    Op<true>(cls, "BroadcastMessage", [](nb::handle self, nb::handle lbl, nb::handle clr, nb::handle pld) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? Opt(a->BroadcastMessage(lbl, clr, pld)) : nb::object(nb::int_(0));
    }, nb::arg("msgLabelID_").none(), nb::arg("msgClusterID_").none() = dontCare,
       nb::arg("msgPayload_").none() = nb::none(),
       "Sends a message from this task to every task; its unique number, or 0 or None when refused.");
    Op<true>(cls, "TriggerExternalQueueProcessing", [](nb::handle self) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? Opt(a->TriggerExternalQueueProcessing()) : nb::object(nb::int_(-1));
    }, "From the task's own thread: processes its non-blocking external queue now; the count, or -1.");
    Op<true>(cls, "SelfCheck", [](nb::handle self) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a && a->SelfCheck();
    }, "Whether the task may go on (False once it is asked to stop or has failed).");
    Op<true>(cls, "SelfCheckSleep", [](nb::handle self, nb::handle t) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a && a->SelfCheckSleep(t);
    }, nb::arg("sleepTime_").none() = nb::none(),
       "Sleeps `sleepTime_` (int ms, float s; 20 ms by default), then answers as SelfCheck.");
    Op<true>(cls, "ToString", [](nb::handle self) -> nb::object {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? a->ToString() : nb::str("");
    }, "The task's text form.");
}

PyObject* gTaskCls = nullptr;

void BindTask(nb::module_& m) {
    nb::handle base = NeedClass("kubnip._IXTask");
    nb::object cbCls = MakeCallbackClass(m);
    native::PyClass cls(m, "_XTask", base);
    cls.Method("__init__", [base](nb::handle self, nb::handle taskConfig_) {
        base.attr("__init__")(self);
        nb::object cfg = IsNone(taskConfig_) ? NewXTaskConfig() : nb::borrow(taskConfig_);
        nb::setattr(self, kAgent, NeedClass("nodetit._Nodetit")(self, cfg));
    }, nb::arg("taskConfig_").none() = nb::none(), "A task with `taskConfig_` (a TaskConfig; a default one when None).");
    BindCallbacks(cls, cbCls);
    BindTaskQueries(cls, base);
    BindTaskOperations(cls);
    gTaskCls = cls.Finish().inc_ref().ptr();
}

// =============================================================================================
// _XMainTask
// =============================================================================================
void BindMainTask(nb::module_& m) {
    nb::handle taskCls(gTaskCls);
    native::PyClass cls(m, "_XMainTask", taskCls);
    cls.Method("__init__", [taskCls](nb::handle self, nb::handle taskConfig_) {
        nb::object mekotu = LoadedClass("tarvikrte._rfw.fwssys.fwmt.mekotu", "_Mekotu");
        nb::object cfg = native::OrNone(taskConfig_);
        if (native::IsInstanceOf(cfg, mekotu)) {
            _Mekotu& mk = nb::cast<_Mekotu&>(cfg);
            if (mk.isValid() && !mk.isMainTask()) mk._SetMainXTask(true);
        } else if (cfg.is_none() || _XTaskCfgBase::_IsValidTaskConfig(cfg)) {
            nb::dict k;
            k["xtCfg_"] = cfg;
            k["bMainXT_"] = true;
            nb::object made = nb::steal(PyObject_Call(mekotu.ptr(), nb::tuple().ptr(), k.ptr()));
            if (!made.is_valid()) throw nb::python_error();
            cfg = made;
        }
        if (IsNone(taskConfig_) && _XTaskCfgBase::_IsValidTaskConfig(cfg)) {
            nb::setattr(cfg, "isSyncTask", nb::bool_(true));
            nb::setattr(cfg, "runPhaseFrequencyMS", nb::int_(0));
        }
        taskCls.attr("__init__")(self, cfg);
    }, nb::arg("taskConfig_").none() = nb::none());
    cls.Finish();
}

}  // namespace

TARVIK_MODULE(vuzoro, m) {
    nb::module_::import_("tarvikrte._rfw.fwssys.fwmt.utask.nodetit");  // the agent and the interfaces
    nb::module_::import_("tarvikrte._rfw.fwssys.fwmt.mekotu");
    BindTaskConfig(m);
    BindTask(m);
    BindMainTask(m);
}
