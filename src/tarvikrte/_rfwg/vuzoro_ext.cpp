// Python face of the public task configuration, task and main task.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/frontend.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/apptask.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/gofeze.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/api/pumled.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/mekotu.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/nodetit_face.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/tobsug.hpp"
#include "tarvikrte/_rfwg/vuzoro.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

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
// What help() shows of the three classes: the application reaches them as tarvik.TaskConfig,
// tarvik.Task and tarvik.MainTask, so their texts use those names.
// =============================================================================================
struct PropertyDoc {
    const char* name;
    const char* text;
};

// Puts each text on the property of that name that `cls_` defines itself (a property's text is
// its own, writable field; the getters made here carry only a generated signature).
template <std::size_t N>
void DocumentProperties(nb::handle cls_, const PropertyDoc (&docs_)[N]) {
    for (const PropertyDoc& d : docs_) nb::setattr(cls_.attr(d.name), "__doc__", nb::str(d.text));
}

constexpr const char* kTaskConfigDoc =
    "tarvik.TaskConfig: the settings of one task, handed to its constructor as `taskConfig_`.\n"
    "\n"
    "    cfg = tarvik.TaskConfig()\n"
    "    cfg.runPhaseFrequencyMS = 20          # a cycle every 20 ms (default 100)\n"
    "    cfg.isExternalQueueEnabled = True     # the task receives messages\n"
    "    task = MyTask(taskConfig_=cfg)\n"
    "\n"
    "Each setting enables a callback of the task (see help(tarvik.Task)). Only the settings below\n"
    "can be assigned; any other attribute raises AttributeError.\n"
    "\n"
    "A flag (isSetupPhaseEnabled, isExternalQueueEnabled and the other is... settings) takes the truth\n"
    "of whatever it is given, as `if value:` reads it: 1 or \"yes\" switch it on, 0, None or \"\" off,\n"
    "and so does the text \"False\" switch it on, since a text that is not empty is true. A flag\n"
    "refuses no value.\n"
    "\n"
    "A period (runPhaseFrequencyMS, runPhaseMaxProcessingTimeMS) reads an int as milliseconds and a\n"
    "float as seconds, and is read back in milliseconds: 20 and 0.02 are both 20 ms, while 10.0 is\n"
    "10 seconds (10000 ms), not 10 ms. A period that is not a number, or is negative, is refused with\n"
    "an error line and leaves the configuration invalid (`isValid` False); so is an aliasName that is\n"
    "not a text. A task made with an invalid configuration is refused too.\n"
    "\n"
    "A task freezes the configuration it is made with; a later change is refused with an error line.";

constexpr PropertyDoc kTaskConfigProperties[] = {
    {"isValid", "bool: whether the configuration can be used (False after a refused setting)."},
    {"isFrozen", "bool: whether a task has taken the configuration; it can no longer be changed."},
    {"isMainTask", "bool: whether it configures the application's main task (tarvik.MainTask)."},
    {"isRcTask", "bool, read-only: whether it configures a remote-controlled task; always False for a TaskConfig."},
    {"isPrivilegedTask", "bool, default False: whether the task has the rights of a privileged task."},
    {"isSyncTask",
     "bool, default False: whether the task is synchronous: it runs on the thread that calls its Start(), "
     "which returns when the task has ended."},
    {"aliasName", "str or None (the default): a name of the task's own, shown as its taskName until it starts."},
    {"isRunPhaseEnabled",
     "bool, read-only: whether the task has a run phase (RunXTask); False while the external queue is blocking."},
    {"isSetupPhaseEnabled", "bool, default False: whether SetUpXTask is called once, before the first cycle."},
    {"isTeardownPhaseEnabled", "bool, default False: whether TearDownXTask is called once, after the last cycle."},
    {"isInternalQueueEnabled", "bool, read-only: always False (a task has no queue of messages to itself)."},
    {"isExternalQueueEnabled",
     "bool, default False: whether the task receives messages: ProcessExternalMessage is called for each."},
    {"isExternalQueueBlocking",
     "bool, default False: with isExternalQueueEnabled, the task has no cycles: its thread waits for messages "
     "and handles each as it arrives."},
    {"isCyclicRunPhase", "bool, read-only: whether the run phase repeats (runPhaseFrequencyMS above 0)."},
    {"isSingleCycleRunPhase", "bool, read-only: whether the run phase is a single cycle (runPhaseFrequencyMS 0)."},
    {"runPhaseFrequencyMS",
     "The period of the run phase: int milliseconds or float seconds, read back in ms (default 100); 0 makes "
     "the run phase a single cycle."},
    {"runPhaseMaxProcessingTimeMS",
     "The longest time one run-phase cycle is meant to take: int milliseconds or float seconds, read back in "
     "ms (default 50)."},
};

constexpr const char* kTaskDoc =
    "tarvik.Task: the base class of an application's tasks (the runtime's _XTask).\n"
    "\n"
    "A task runs on a thread of its own once started. Derive from it, define the callbacks your\n"
    "configuration uses, make the task after tarvik.StartTarvik() and start it:\n"
    "\n"
    "    class Hello(tarvik.Task):\n"
    "        def RunXTask(self):\n"
    "            return tarvik.EExecutionCmdID.STOP\n"
    "\n"
    "    task = Hello()              # or Hello(taskConfig_=cfg), cfg a tarvik.TaskConfig\n"
    "    task.Start()\n"
    "    task.Join()\n"
    "\n"
    "Callbacks, called on the task's own thread; each answers an EExecutionCmdID (CONTINUE goes on,\n"
    "STOP ends the task, CANCEL ends it canceled, ABORT or None ends it failed; a failure line names the\n"
    "callback and its answer):\n"
    "\n"
    "    RunXTask(self)                       once per cycle; every task defines it, unless its\n"
    "                                         external queue is enabled and blocking\n"
    "    SetUpXTask(self, *args)              once before the first cycle, with Start()'s arguments\n"
    "                                         (TaskConfig.isSetupPhaseEnabled); without a set-up phase\n"
    "                                         Start()'s arguments go to every RunXTask instead\n"
    "    TearDownXTask(self)                  once after the last cycle (isTeardownPhaseEnabled)\n"
    "    ProcessExternalMessage(self, xmsg_)  once per message sent to the task (isExternalQueueEnabled)\n"
    "\n"
    "This class defines all four. Its RunXTask counts as missing: a class that does not define its\n"
    "own is refused when the task is made (an error line; the task stays unattached). The other\n"
    "three are used when the configuration enables them and the class does not define them: they\n"
    "log a framework warning and answer CONTINUE (SetUpXTask) or STOP (the other two; for\n"
    "ProcessExternalMessage that ends the task at its first message).\n"
    "\n"
    "taskUID, the identifier that messages are sent to, is None until Start(): start a receiver\n"
    "before you hand its taskUID to its senders.\n"
    "\n"
    "A refused request answers False, 0, None or -1. Errors are logged at the default log level;\n"
    "some refusals only log a framework warning, shown with the start option\n"
    "`--fw-log-level warning`: a second Start() of a task, a send from a thread that is not a task.";

constexpr PropertyDoc kTaskProperties[] = {
    {"isAttachedToFW",
     "bool: whether the framework drives the task (False for a refused task and after DetachFromFW())."},
    {"isDetachedFromFW", "bool: not isAttachedToFW."},
    {"isStarted", "bool: whether the task was started."},
    {"isPendingRun", "bool: whether the task was started and has not begun to run yet."},
    {"isRunning",
     "bool: whether the task's state is running. It reads the task's state, not its thread: False as soon as "
     "a stop or cancel request is taken (isStopping or isCanceling is then True), while the callback that runs "
     "may still go on. isTerminated (or Join() answering True) tells that the task has ended."},
    {"isDone", "bool: whether the task ended normally (a callback answered STOP, or Stop())."},
    {"isCanceled", "bool: whether the task ended canceled (a callback answered CANCEL, or Cancel())."},
    {"isFailed",
     "bool: whether the task failed: a callback raised or answered ABORT or None, or it set a fatal error."},
    {"isTerminated", "bool: whether the task has ended: done, canceled or failed."},
    {"isTerminating", "bool: whether the task is ending: stopping, canceling or aborting."},
    {"isStopping", "bool: whether the task was asked to stop and has not ended yet."},
    {"isCanceling", "bool: whether the task was asked to cancel and has not ended yet."},
    {"isAborting", "bool: whether the task is ending as failed."},
    {"isSyncTask", "bool: whether the task is synchronous (TaskConfig.isSyncTask)."},
    {"isErrorFree", "bool: whether the task has no current error."},
    {"isFatalErrorFree", "bool: whether the task has no current error, or one that is not fatal."},
    {"taskUID",
     "int or None: the task's identifier, the receiver of messages sent to it; None until Start() and for a "
     "refused task."},
    {"taskName", "str or None: the task's name, e.g. XTask_501001 once it runs."},
    {"aliasName", "str or None: the alias name of the task's configuration (TaskConfig.aliasName)."},
    {"taskCompoundUID", "tarvik.CompoundTUID or None: the task's identifier with its unique number."},
    {"currentError",
     "tarvik.TaskError or None: the task's current error (set by SetError..., LogError on its thread, or a "
     "refusal of one of its requests)."},
    {"taskConfig", "The task's configuration as the framework holds it (frozen), or None for a refused task."},
    {"currentRunPhaseIterationNo",
     "int: the number of the current run-phase cycle, from 0; -1 while the task does not run."},
    {"isFirstRunPhaseIteration", "bool: whether the current run-phase cycle is the first."},
    {"isMainTask", "bool: whether the task is the application's main task (tarvik.MainTask)."},
};

constexpr const char* kMainTaskDoc =
    "tarvik.MainTask: the application's main task, a tarvik.Task of which a run has at most one.\n"
    "\n"
    "Messages sent to EXmsgPredefinedID.MainTask reach it. Without a configuration it is a\n"
    "synchronous task with a single-cycle run phase: Start() runs it on the calling thread and\n"
    "returns when it has ended.";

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
    if (ne(nb::cast(p.aliasName()), native::OrNone(alias_))) return nb::none();
    if (ne(nb::bool_(p.isPrivilegedTask()), native::OrNone(bPrivileged_))) return nb::none();
    return cfg_;
}

// The configuration the profile factories make: of a synchronous task, whose period is always set
// (0 by default), or of an asynchronous one, whose period is set only when given. A refused period
// or alias cleans the configuration up, so the order of the two decides which refusal is logged.
nb::object NewTaskProfile(bool bSync_, nb::handle alias_, nb::handle bPrivileged_, nb::handle runFreqMS_) {
    nb::object cfg = NewXTaskConfig();
    nb::object hold;
    _Pumled& p = Impl(cfg, hold);
    p.set_isSyncTask(bSync_);
    p.set_isPrivilegedTask(native::Truth(bPrivileged_));
    if (bSync_) p.set_runPhaseFrequencyMS(runFreqMS_);
    if (!IsNone(alias_)) p.set_aliasName(alias_);
    if (!bSync_ && !IsNone(runFreqMS_)) p.set_runPhaseFrequencyMS(runFreqMS_);
    return Checked(cfg, alias_, bPrivileged_);
}

void BindTaskConfig(nb::module_& m) {
    nb::handle base = NeedClass("kubnip._ITaskConfig");
    native::PyClass cls(m, "_XTaskConfig", base);
    cls.Attr("__doc__", nb::str(kTaskConfigDoc));
    cls.Method("__init__", [base](nb::handle self) {
        base.attr("__init__")(self);
        if (!native::GetState(self).is_none()) return;  // the implementation is never replaced
        // The bound class itself: a configuration is made often (each task makes one), and a
        // look-up through the module table would import by name every time.
        PyTypeObject* implCls = native::BoundTypeOf<_Pumled>();
        if (implCls == nullptr) throw nb::import_error("class not available: _Pumled");
        nb::object impl = nb::handle(reinterpret_cast<PyObject*>(implCls))();
        native::SetState(self, impl);
        nb::cast<_Pumled&>(impl)._SetPublicFace(self);
    }, nb::sig("def __init__(self) -> None"), "A configuration with the default settings.");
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
    }, nb::arg("name").none(), nb::arg("value").none(), nb::sig("def __setattr__(self, name: str, value) -> None"),
       "Sets one of the settings; any other name raises AttributeError.");
    cls.Method("__str__", [](nb::handle self) {
        nb::object hold;
        return native::TextOf(nb::cast(Impl(self, hold).ToString()));
    }, nb::sig("def __str__(self) -> str"), "The settings, one a line.");
#define TVK_RO_(name)                                                                    \
    cls.GetterOver(#name, base, [](nb::handle self) -> nb::object {                      \
        nb::object hold;                                                                 \
        return nb::cast(Impl(self, hold).name());                                        \
    });
// `value` turns the value set into the setter's argument: a flag takes its truth.
#define TVK_RW_(name, value)                                                             \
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
                                Impl(self, hold).set_##name(value(vv_));                 \
                            },                                                           \
                            nb::arg("vv_").none())));
    TVK_RO_(isValid)
    TVK_RO_(isFrozen)
    TVK_RO_(isMainTask)
    TVK_RO_(isRcTask)
    TVK_RW_(isPrivilegedTask, native::Truth)
    TVK_RW_(isSyncTask, native::Truth)
    TVK_RW_(aliasName, nb::borrow)
    TVK_RO_(isRunPhaseEnabled)
    TVK_RW_(isSetupPhaseEnabled, native::Truth)
    TVK_RW_(isTeardownPhaseEnabled, native::Truth)
    TVK_RO_(isInternalQueueEnabled)
    TVK_RW_(isExternalQueueEnabled, native::Truth)
    TVK_RW_(isExternalQueueBlocking, native::Truth)
    TVK_RO_(isCyclicRunPhase)
    TVK_RO_(isSingleCycleRunPhase)
    TVK_RW_(runPhaseFrequencyMS, nb::borrow)
    TVK_RW_(runPhaseMaxProcessingTimeMS, nb::borrow)
#undef TVK_RO_
#undef TVK_RW_
    cls.Static("GetDefaultRunPhaseFrequencyMS", [] { return _Pumled::GetDefaultRunPhaseFrequencyMS(); },
               "The default run-phase period (ms).");
    cls.Static("GetDefaultRunPhaseMaxProcessingTimeMS", [] { return _Pumled::GetDefaultRunPhaseMaxProcessingTimeMS(); },
               "The default maximum processing time of a run-phase cycle (ms).");
    Op<true>(cls, "CloneProfile", [](nb::handle self) {
        nb::object hold;
        return Impl(self, hold).CloneProfile();
    }, nb::sig("def CloneProfile(self) -> _XTaskCfgBase"),
       "A copy of the settings in the runtime's own configuration object, an _XTaskCfgBase (not a TaskConfig:\n"
       "an application that needs a second configuration makes one).");
    Op(cls, "_AssignProfile", [](nb::handle self, nb::handle rhs_) {
        nb::object hold;
        _Pumled& impl = Impl(self, hold);
        return impl._AssignProfile(rhs_) ? nb::cast(impl._store()) : nb::none();
    }, nb::arg("rhs_").none());
    cls.Static(
        "_CreateSyncTaskProfile",
        [](nb::handle alias_, nb::handle bPrivileged_, nb::handle runFreqMS_) {
            return NewTaskProfile(true, alias_, bPrivileged_, runFreqMS_);
        },
        nb::arg("alias_").none() = nb::none(), nb::arg("bPrivileged_").none() = false, nb::arg("runFreqMS_").none() = 0);
    cls.Static(
        "_CreateAsyncTaskProfile",
        [](nb::handle alias_, nb::handle bPrivileged_, nb::handle runFreqMS_) {
            return NewTaskProfile(false, alias_, bPrivileged_, runFreqMS_);
        },
        nb::arg("alias_").none() = nb::none(), nb::arg("bPrivileged_").none() = false,
        nb::arg("runFreqMS_").none() = nb::none());
    nb::object made = cls.Finish();
    native::RegisterClass("vuzoro._XTaskConfig", made);
    DocumentProperties(made, kTaskConfigProperties);
    gCfgCls = made.inc_ref().ptr();
    _XTaskCfgBase::_SetPublicConfigClass(nb::handle(gCfgCls));
}

// =============================================================================================
// _XTask
// =============================================================================================
constexpr const char* kAgent = "_XTask__a";

// The user task of a task object's agent, or nullptr (the agent's answers without one follow).
nodetit_face::UTaskUse UT(nb::handle self_) {
    nb::object agent = nb::getattr(self_, TVK_ATTR_NAME(kAgent), nb::none());
    // The agent is read at once, under the GIL, while `agent` holds it.
    _Nodetit* n = IsNone(agent) ? nullptr : _InterfaceNow<_Nodetit>(agent);
    return n != nullptr && !n->isInvalid() ? nodetit_face::UTaskUse(n->_uTaskFace(), n->UTaskNow())
                                           : nodetit_face::UTaskUse();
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

// The binding of a default callback, as its class's `__get__` answers it: the object itself when
// read from the class, a bound method when read from an instance. It is the class's native
// binding slot too, so that a user task's creation, which reads each callback on the task, binds
// an inherited default without calling `__get__` through the interpreter. A `__get__` assigned to
// the class later takes the slot back, as the host's slot update does for any class.
PyObject* BindDefaultCallback(PyObject* self_, PyObject* inst_, PyObject*) {
    if (inst_ == nullptr || inst_ == Py_None) return Py_NewRef(self_);
    return PyMethod_New(self_, inst_);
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
        PyObject* bound = BindDefaultCallback(self.ptr(), inst.ptr(), nullptr);
        if (bound == nullptr) throw nb::python_error();
        return nb::steal(bound);
    }, nb::arg("inst").none(), nb::arg("owner").none() = nb::none());
    nb::object cls = cb.Finish();
    reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_descr_get = &BindDefaultCallback;
    nb::delattr(m, "_XTaskDefaultCallback");
    return cls;
}

void BindCallbacks(native::PyClass& cls, nb::handle cbCls) {
    cls.Attr("SetUpXTask", DefaultCallbackObject(cbCls, "SetUpXTask", nb::cpp_function([](nb::handle, nb::args) {
                                                     return RunDefault(kSetUp);
                                                 }, nb::name("SetUpXTask"), nb::arg("self"), nb::arg("args_"),
                                                 nb::sig("def SetUpXTask(self, *args_) -> tarvik.EExecutionCmdID"),
                                                 "The set-up phase: called once before the first cycle, with "
                                                 "Start()'s arguments, when TaskConfig.isSetupPhaseEnabled is set. "
                                                 "This default, used when the class defines none, logs a framework "
                                                 "warning and answers CONTINUE.")));
    cls.Attr("RunXTask", DefaultCallbackObject(cbCls, "RunXTask", nb::cpp_function([](nb::handle, nb::args) {
                                                   return RunDefault(kRun);
                                               }, nb::name("RunXTask"), nb::arg("self"), nb::arg("args_"),
                                               nb::sig("def RunXTask(self, *args_) -> tarvik.EExecutionCmdID"),
                                               "One cycle of the run phase. Every task's class defines its own "
                                               "(unless its external queue is enabled and blocking): this default "
                                               "counts as missing, and a task without its own is refused when it "
                                               "is made. Called directly, it logs a framework warning and answers "
                                               "STOP.")));
    cls.Attr("TearDownXTask", DefaultCallbackObject(cbCls, "TearDownXTask",
                                                    nb::cpp_function([](nb::handle) { return RunDefault(kTearDown); },
                                                                     nb::name("TearDownXTask"), nb::arg("self"),
                                                                     nb::sig("def TearDownXTask(self) -> "
                                                                             "tarvik.EExecutionCmdID"),
                                                                     "The tear-down phase: called once after the "
                                                                     "last cycle when TaskConfig."
                                                                     "isTeardownPhaseEnabled is set. This default, "
                                                                     "used when the class defines none, logs a "
                                                                     "framework warning and answers STOP.")));
    cls.Attr("ProcessExternalMessage",
             DefaultCallbackObject(cbCls, "ProcessExternalMessage",
                                   nb::cpp_function([](nb::handle, nb::handle) { return RunDefault(kPxm); },
                                                    nb::name("ProcessExternalMessage"), nb::arg("self"),
                                                    nb::arg("xmsg_").none(),
                                                    nb::sig("def ProcessExternalMessage(self, xmsg_: tarvik.IMessage)"
                                                            " -> tarvik.EExecutionCmdID"),
                                                    "Handles one message sent to the task (an IMessage, valid only "
                                                    "during the call) when TaskConfig.isExternalQueueEnabled is set. "
                                                    "This default, used when the class defines none, logs a "
                                                    "framework warning and answers STOP, which ends the task.")));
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
       nb::sig("def SendMessage(self, rxTask_, msgLabelID_: int = EXmsgPredefinedID.DontCare, "
               "msgClusterID_: int = EXmsgPredefinedID.DontCare, msgPayload_: tarvik.Payload | None = None) "
               "-> int | None"),
       "Sends a message to `rxTask_` (a task, its taskUID, or EXmsgPredefinedID.Broadcast) as the task of the "
       "calling thread; its unique number, or 0 or None when refused. Only a task's thread sends: a send from "
       "another thread answers 0 with a framework warning (--fw-log-level warning shows it).");
    Op<true>(cls, "BroadcastMessage", [](nb::handle self, nb::handle lbl, nb::handle clr, nb::handle pld) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? Opt(a->BroadcastMessage(lbl, clr, pld)) : nb::object(nb::int_(0));
    }, nb::arg("msgLabelID_").none(), nb::arg("msgClusterID_").none() = dontCare,
       nb::arg("msgPayload_").none() = nb::none(),
       nb::sig("def BroadcastMessage(self, msgLabelID_: int, msgClusterID_: int = EXmsgPredefinedID.DontCare, "
               "msgPayload_: tarvik.Payload | None = None) -> int | None"),
       "Sends a message to every task that receives messages, as the task of the calling thread; its unique "
       "number, or 0 or None when refused (as SendMessage).");
    Op<true>(cls, "TriggerExternalQueueProcessing", [](nb::handle self) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? Opt(a->TriggerExternalQueueProcessing()) : nb::object(nb::int_(-1));
    }, nb::sig("def TriggerExternalQueueProcessing(self) -> int"),
       "From the task's own thread: processes its non-blocking external queue now; the count, or -1.");
    Op<true>(cls, "SelfCheck", [](nb::handle self) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a && a->SelfCheck();
    }, nb::sig("def SelfCheck(self) -> bool"),
       "Whether the task may go on (False once it is asked to stop or has failed).");
    Op<true>(cls, "SelfCheckSleep", [](nb::handle self, nb::handle t) {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a && a->SelfCheckSleep(t);
    }, nb::arg("sleepTime_").none() = nb::none(), nb::sig("def SelfCheckSleep(self, sleepTime_=None) -> bool"),
       "Sleeps `sleepTime_` (int ms, float s; 20 ms by default), then answers as SelfCheck.");
    Op<true>(cls, "ToString", [](nb::handle self) -> nb::object {
        std::shared_ptr<_Nodetit> a = Agent(self);
        return a ? a->ToString() : nb::str("");
    }, nb::sig("def ToString(self) -> str"), "The task's text form.");
}

PyObject* gTaskCls = nullptr;

// The task interface's initialisers as they were found when this module loaded (never destroyed:
// it holds Python objects).
nodetit_face::InterfaceInits& TaskBaseInits() {
    static auto* b = new nodetit_face::InterfaceInits();
    return *b;
}

void BindTask(nb::module_& m) {
    nb::handle base = NeedClass("kubnip._IXTask");
    TaskBaseInits().Take(base);
    // The agent's class, made by the agent's module, which this module imports first: found once
    // here, as the base is, instead of by its name at each task's creation (held by the method).
    nb::object agentCls = nb::borrow(NeedClass("nodetit._Nodetit"));
    nb::object cbCls = MakeCallbackClass(m);
    native::PyClass cls(m, "_XTask", base);
    cls.Attr("__doc__", nb::str(kTaskDoc));
    cls.Method("__init__", [base, agentCls](nb::handle self, nb::handle taskConfig_) {
        if (!TaskBaseInits().Unchanged()) base.attr("__init__")(self);
        nb::object cfg = IsNone(taskConfig_) ? NewXTaskConfig() : nb::borrow(taskConfig_);
        nb::setattr(self, TVK_ATTR_NAME(kAgent), agentCls(self, cfg));
    }, nb::arg("taskConfig_").none() = nb::none(),
       nb::sig("def __init__(self, taskConfig_: tarvik.TaskConfig | None = None) -> None"),
       "A task with `taskConfig_` (a default TaskConfig when None). The framework checks the class and the "
       "configuration: a task it refuses (an error line says why) stays unattached (isAttachedToFW False).");
    BindCallbacks(cls, cbCls);
    BindTaskQueries(cls, base);
    BindTaskOperations(cls);
    nb::object made = cls.Finish();
    DocumentProperties(made, kTaskProperties);
    gTaskCls = made.inc_ref().ptr();
    native::SetXTaskClass(made);
    // The runtime reads the queries of this class's objects from their user tasks as these
    // properties do (AppTask).
    _AppTaskUTaskSeam().Register([](nb::handle xt_) -> std::shared_ptr<_ITobsug> {
        std::shared_ptr<_Nodetit> n = Agent(xt_);
        return n ? n->UTask() : nullptr;
    });
}

// =============================================================================================
// _XMainTask
// =============================================================================================
void BindMainTask(nb::module_& m) {
    nb::handle taskCls(gTaskCls);
    native::PyClass cls(m, "_XMainTask", taskCls);
    cls.Attr("__doc__", nb::str(kMainTaskDoc));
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
    }, nb::arg("taskConfig_").none() = nb::none(),
       nb::sig("def __init__(self, taskConfig_: tarvik.TaskConfig | None = None) -> None"),
       "The main task with `taskConfig_`, marked as the main task (by default synchronous, one cycle).");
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
