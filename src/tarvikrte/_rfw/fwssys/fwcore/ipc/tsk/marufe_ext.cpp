// Python face of the task utilities: the enumerations with their predicates and static
// operations, _TaskIDDefines, _Marufe, _StartupThread, _AutoEnclosedThreadsBag, the two callback
// guides and the module aliases of the host's thread facilities.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/marufe.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/kafura.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// The time-out of a join: a number of seconds (as the host's float() takes it), None for none.
std::optional<_Marufe::Seconds> JoinTimeout(nb::handle timeoutSEC_) {
    if (native::IsNone(timeoutSEC_)) return std::nullopt;
    const double sec = PyFloat_AsDouble(timeoutSEC_.ptr());
    if (sec == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return _Marufe::Seconds(sec);
}

using native::AddMemberPredicates;
using native::AddMemberTests;

template <typename F, typename... Extra>
void Static(nb::handle cls, const char* name, F&& f, const Extra&... extra) {
    native::AddStatic(cls, name, nb::cpp_function(std::forward<F>(f), nb::name(name), extra...));
}
template <typename F, typename... Extra>
void Method(nb::handle cls, const char* name, F&& f, const Extra&... extra) {
    nb::setattr(cls, name, nb::cpp_function(std::forward<F>(f), nb::name(name), nb::is_method(), extra...));
}

// The low 64 bits of a flag value of any size.
unsigned long long LowBits(nb::handle flag_) { return PyLong_AsUnsignedLongLongMask(flag_.ptr()); }

// ---------------------------------------------------------------------------------------------
// Task types and resources
// ---------------------------------------------------------------------------------------------
void BindTaskTypes(nb::module_& m) {
    using T = _ETaskType;
    native::BindEnumWhenNeeded<T>(m, [](nb::handle cls) {
        AddMemberPredicates<T>(cls, {{"isCBedone", isCBedone}, {"isBedone", isBedone}, {"isKozofu", isKozofu},
                                     {"isBeprak", isBeprak}, {"isBeprakThread", isBeprakThread},
                                     {"isBeprakTask", isBeprakTask}, {"isXTaskThread", isXTaskThread},
                                     {"isMainXTaskThread", isMainXTaskThread}, {"isXTaskTask", isXTaskTask},
                                     {"isMainXTaskTask", isMainXTaskTask}});
    });

    using R = _ETaskResFlag;
    native::BindEnumWhenNeeded<R>(m, [](nb::handle res) {
        Static(res, "_IsResourceFlagSet",
               [](nb::handle mask, nb::handle flags) { return _BitMaskOps::IsEnumBitFlagSet(mask, flags); },
               Arg("resMask_"), Arg("resFlags_"));
        Static(res, "_AddResourceFlag",
               [](nb::handle mask, nb::handle flags) { return _BitMaskOps::AddEnumBitFlag(mask, flags); },
               Arg("resMask_"), Arg("resFlags_"));
        Static(res, "_GetRessourcesMask",
               [](Truthy enableTimer) {
                   nb::object none = native::ToPy(R::eNone);
                   if (!enableTimer) return none;
                   return _BitMaskOps::AddEnumBitFlag(none, native::ToPy(R::eTimer));
               },
               Arg("enableTimer_", false));
    });
}

// ---------------------------------------------------------------------------------------------
// Task rights
// ---------------------------------------------------------------------------------------------
nb::object Right(_ETaskRightFlag f_) { return native::ToPy(f_); }

bool IsRightFlagSet(nb::handle mask_, _ETaskRightFlag flag_) {
    return _BitMaskOps::IsEnumBitFlagSet(mask_, Right(flag_));
}

bool IsValidTaskRightMask(nb::handle mask_) { return _TaskRights::_CheckTaskRightMask(mask_).has_value(); }

// A user-task mask never gains the framework-task right, neither from the mask nor from the flags.
bool AddsKozofuRight(nb::handle flags_) {
    auto holds = [](nb::handle f) { return native::IsInt(f) && (LowBits(f) & 0x8000ULL) != 0; };
    if (!PyList_Check(flags_.ptr())) return holds(flags_);
    for (nb::handle f : nb::borrow<nb::list>(flags_))
        if (holds(f)) return true;
    return false;
}

void BindTaskRights(nb::module_& m) {
    using F = _ETaskRightFlag;
    using TR = _TaskRights;
    nb::object cls = native::BindEnum<F>(m);
    // Properties of any rights value, also one carrying bits that no member names.
    auto prop = [&](const char* name, bool (*test)(F)) {
        native::AddProperty(cls, name, nb::cpp_function([test](nb::handle self) {
                                if (!native::IsInstanceOf(self, native::FindEnumClass("_ETaskRightFlag")))
                                    throw nb::type_error("a rights predicate is asked of a rights value");
                                return test(static_cast<F>(LowBits(self) & 0x7FFFFFFFFFFFFFFFULL));
                            }));
    };
    prop("hasKozofuRight", [](F f) { return TR::hasKozofuRight(f); });
    prop("hasTobsugRight", [](F f) { return TR::hasTobsugRight(f); });
    prop("hasXTaskTaskRight", [](F f) { return TR::hasXTaskTaskRight(f); });
    prop("hasErrorObserverTaskRight", [](F f) { return TR::hasErrorObserverTaskRight(f); });
    prop("hasDieXcpTargetTaskRight", [](F f) { return TR::hasDieXcpTargetTaskRight(f); });
    prop("hasDieExceptionDelegateTargetTaskRight", [](F f) { return TR::hasDieExceptionDelegateTargetTaskRight(f); });
    prop("hasForeignErrorListnerTaskRight", [](F f) { return TR::hasForeignErrorListnerTaskRight(f); });

    Static(cls, "_ETaskRightFlag__IsTaskRightFlagSet",
           [](nb::handle mask, nb::handle flags) { return _BitMaskOps::IsEnumBitFlagSet(mask, flags); },
           Arg("trMask_"), Arg("trFlags_"));
    Static(cls, "_KozofuRightDefaultMask", [] { return TR::_KozofuRightDefaultMask(); });
    Static(cls, "_TobsugRightDefaultMask", [] { return TR::_TobsugRightDefaultMask(); });
    Static(cls, "_AddKozofuRightFlag",
           [](nb::handle mask, nb::handle flags) -> nb::object {
               nb::object res = _BitMaskOps::AddEnumBitFlag(mask, Right(F::eKozofu));
               if (res.is_none()) return res;
               return _BitMaskOps::AddEnumBitFlag(res, flags);
           },
           Arg("trMask_"), Arg("trFlags_"));
    Static(cls, "_AddTobsugRightFlag",
           [](nb::handle mask, nb::handle flags) -> nb::object {
               if (IsRightFlagSet(mask, F::eKozofu) || AddsKozofuRight(flags)) {
                   kafura::_LogOEC(true, _EFwErrorCode::VFE_00314);
                   return nb::none();
               }
               return _BitMaskOps::AddEnumBitFlag(mask, flags);
           },
           Arg("trMask_"), Arg("trFlags_"));
    Static(cls, "_AddXTaskTaskRight",
           [](nb::handle mask) -> nb::object {
               if (!IsValidTaskRightMask(mask)) {
                   kafura::_LogOEC(true, _EFwErrorCode::VFE_00315);
                   return nb::none();
               }
               return _BitMaskOps::AddEnumBitFlag(mask, Right(F::eXTaskTask));
           },
           Arg("trMask_"));
    Static(cls, "_AddUnitTestTaskRight",
           [](nb::handle mask) -> nb::object {
               if (!IsValidTaskRightMask(mask)) {
                   kafura::_LogOEC(true, _EFwErrorCode::VFE_00316);
                   return nb::none();
               }
               return _BitMaskOps::AddEnumBitFlag(mask, Right(F::eUTTask));
           },
           Arg("trMask_"));
    Static(cls, "_IsValidTaskRightMask", [](nb::handle mask) { return IsValidTaskRightMask(mask); }, Arg("trMask_"));
    Static(cls, "_IsValidKozofuRightMask",
           [](nb::handle mask) {
               return IsValidTaskRightMask(mask) && IsRightFlagSet(mask, F::eKozofu) && !IsRightFlagSet(mask, F::eTobsug);
           },
           Arg("trMask_"));
    Static(cls, "_IsValidTobsugRightMask",
           [](nb::handle mask) {
               return IsValidTaskRightMask(mask) && IsRightFlagSet(mask, F::eTobsug) && !IsRightFlagSet(mask, F::eKozofu);
           },
           Arg("trMask_"));
}

// ---------------------------------------------------------------------------------------------
// Phases, contexts, feasibility, bookmarks, self-check results, run progress, execution steps
// ---------------------------------------------------------------------------------------------
void BindPhasesAndStates(nb::module_& m) {
    using P = _ETaskXPhaseID;
    native::BindEnumWhenNeeded<P>(m, [](nb::handle phase) {
        AddMemberPredicates<P>(phase, {{"_isNA", _isNA}, {"_isFwHandling", _isFwHandling},
                                       {"_isRunnableExecution", _isRunnableExecution},
                                       {"_isXTaskExecution", _isXTaskExecution}});
    });

    using C = _ETaskApiContextID;
    native::BindEnumWhenNeeded<C>(m, [](nb::handle ctx) {
        AddMemberPredicates<C>(ctx, {{"isDontCare", isDontCare}, {"isSetup", isSetup}, {"isRun", isRun},
                                     {"isTeardown", isTeardown}, {"isProcessingQueue", isProcessingQueue}});
    });

    using PF = _EProcessingFeasibilityID;
    native::BindEnumWhenNeeded<PF>(m, [](nb::handle feas) {
        AddMemberTests<PF>(feas, {{"isFeasible", PF::eFeasible}, {"isUnfeasible", PF::eUnfeasible},
                                  {"isAborting", PF::eAborting}, {"isInCeaseMode", PF::eInCeaseMode},
                                  {"isLcCoreInoperable", PF::eLcCoreInoperable},
                                  {"isSizerimUnavailable", PF::eSizerimUnavailable},
                                  {"isOwnLcCompFailureSet", PF::eOwnLcCompFailureSet}});
    });

    using B = _EFwApiBookmarkID;
    native::BindEnumWhenNeeded<B>(m, [](nb::handle bm) {
        AddMemberPredicates<B>(bm, {{"_isXTaskApiRequest", _isXTaskApiRequest},
                                    {"_isXTaskApiBeginAction", _isXTaskApiBeginAction}});
    });

    using S = _ETaskSelfCheckResultID;
    native::BindEnumWhenNeeded<S>(m, [](nb::handle scr) {
        AddMemberPredicates<S>(scr, {{"_isScrNOK", _isScrNOK}, {"_isScrStop", _isScrStop}, {"_isScrAbort", _isScrAbort}});
    });

    using RP = _ERunProgressID;
    native::BindEnumWhenNeeded<RP>(m, [](nb::handle rp) {
        AddMemberPredicates<RP>(rp, {{"isReadyToRun", isReadyToRun}, {"isExecuteSetupDone", isExecuteSetupDone},
                                     {"isPostRunPhase", isPostRunPhase}});
    });

    native::BindEnumWhenNeeded<_ERblExecStepID>(m, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Service identifiers and runnable types
// ---------------------------------------------------------------------------------------------
void BindServicesAndRunnableTypes(nb::module_& m) {
    using S = _EFwsID;
    native::BindEnumWhenNeeded<S>(m, [](nb::handle fws) {
        AddMemberTests<S>(fws, {{"isLanum", S::eLanum}, {"isPabar", S::ePabar}, {"isSudemip", S::eSudemip},
                                {"isFwsPMgr", S::eBomizap}, {"isFwsTmrMgr", S::eFwsTmrMgr}});
    });

    using T = _ERblType;
    native::BindEnumWhenNeeded<T>(m, [](nb::handle rt) {
        AddMemberPredicates<T>(rt, {{"isXTaskRunnable", isXTaskRunnable}, {"isMainXTaskRunnable", isMainXTaskRunnable},
                                    {"isFwRunnable", isFwRunnable}, {"isBeprakRunnable", isBeprakRunnable},
                                    {"isFwDispatcherRunnable", isFwDispatcherRunnable},
                                    {"isFwProcessMgrRunnable", isFwProcessMgrRunnable},
                                    {"isFwLogRDRunnable", isFwLogRDRunnable}, {"isNelamuMgrRunnable", isNelamuMgrRunnable}});
        native::AddMemberProperty<T>(rt, "toFwcID", [](T t) { return toFwcID(t); });
        // The life-cycle component identifier; as its plain value while the life-cycle definitions
        // (which own the enumeration's class) are not loaded.
        native::AddMemberProperty<T>(rt, "toLcCompID", [](T t) -> nb::object {
            const _ELcCompID id = toLcCompID(t);
            if (native::FindEnumClass("_ELcCompID").is_valid()) return native::ToPy(id);
            return nb::int_(static_cast<int>(id));
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Callback identifiers and tags
// ---------------------------------------------------------------------------------------------
// The identifier member at the lowest set bit of a tag value, as the host's enumeration answers
// it (its value error for a value without bits passes on).
nb::object IdentifierAt(const char* idClass_, nb::handle tag_) {
    long long pos = _GetBitPosition(tag_, true);
    return native::FindEnumClass(idClass_)(pos);
}

// Four static mask operations of a tag enumeration.
template <typename Tag>
void BindMaskOps(nb::handle cls) {
    Static(cls, "IsEnabledApiFunction",
           [](nb::handle mask, nb::handle tag) { return _BitMaskOps::IsEnumBitFlagSet(mask, tag); }, Arg("eApiMask_"),
           Arg("apiFTag_"));
    Static(cls, "DefaultApiMask", [] { return Tag::eNone; });
    Static(cls, "AddApiFuncTag", [](nb::handle mask, nb::handle tag) { return _BitMaskOps::AddEnumBitFlag(mask, tag); },
           Arg("eApiMask_"), Arg("apiFTag_"));
}

// IsEnabled<name>(eApiMask_): whether the mask enables `tag`.
template <typename Tag>
void BindIsEnabled(nb::handle cls, const std::string& name, Tag tag) {
    Static(cls, name.c_str(),
           [tag](nb::handle mask) { return _BitMaskOps::IsEnumBitFlagSet(mask, native::ToPy(tag)); },
           Arg("eApiMask_"));
}

// The identifiers of an API and its function tags: each identifier names its function, and a tag
// (with its kind's test `testName_`) names the function of the identifier at its bit position.
template <class I, class T, class Test>
nb::object BindApiIdsAndTags(nb::module_& m, const char* idClass_, const char* testName_, Test test_) {
    nb::object ids = native::BindEnum<I>(m);
    native::AddMemberProperty<I>(ids, "functionName", [](I i) { return HostTextOf(functionName(i)); });
    nb::object tags = native::BindEnum<T>(m);
    native::AddMemberProperty<T>(tags, testName_, test_);
    native::AddProperty(tags, "functionName", nb::cpp_function([idClass_](nb::handle self) {
                            return IdentifierAt(idClass_, self).attr("functionName");
                        }));
    return tags;
}

void BindUTaskApi(nb::module_& m) {
    using T = _EUTaskApiFuncTag;
    nb::object tags = BindApiIdsAndTags<_EUTaskApiID, T>(m, "_EUTaskApiID", "isXTaskExecutionAPI",
                                                         [](T t) { return isXTaskExecutionAPI(t); });
    Method(tags, "MapToTaskExecutionPhaseID", [](T t) { return MapToTaskExecutionPhaseID(t); });
    BindIsEnabled(tags, "IsEnabledRunXTask", T::eXFTRunXTask);
    BindIsEnabled(tags, "IsEnabledSetUpXTask", T::eXFTSetUpXTask);
    BindIsEnabled(tags, "IsEnabledTearDownXTask", T::eXFTTearDownXTask);
    BindMaskOps<T>(tags);
}

void BindRblApi(nb::module_& m) {
    using T = _ERblApiFuncTag;
    nb::object tags = BindApiIdsAndTags<_ERblApiID, T>(m, "_ERblApiID", "isRunnableExecutionAPI",
                                                       [](T t) { return isRunnableExecutionAPI(t); });
    // bUTask_ is asked only for the tags whose callback runs in a user-task phase as well.
    Method(
        tags, "MapToTaskExecutionPhaseID",
        [](T t, Truthy bUTask) {
            const _ETaskXPhaseID asRbl = MapToTaskExecutionPhaseID(t, false);
            if (asRbl == MapToTaskExecutionPhaseID(t, true)) return asRbl;
            return MapToTaskExecutionPhaseID(t, bUTask);
        },
        Arg("bUTask_", false));
    // In the order the class declares them.
    const std::pair<const char*, T> tests[] = {
        {"RunExecutable", T::eRFTRunExecutable},
        {"SetUpExecutable", T::eRFTSetUpExecutable},
        {"TearDownExecutable", T::eRFTTearDownExecutable},
        {"OnTimeoutExpired", T::eRFTOnTimeoutExpired},
        {"ProcessExternalMsg", T::eRFTProcessExternalMsg},
        {"ProcessInternalMsg", T::eRFTProcessInternalMsg},
        {"ProcessExternalQueue", T::eRFTProcessExternalQueue},
        {"ProcessInternalQueue", T::eRFTProcessInternalQueue},
        {"OnRunProgressNotification", T::eRFTOnRunProgressNotification},
        {"ProcFwcErrorHandlerCallback", T::eRFTProcFwcErrorHandlerCallback},
        {"PrepareCeasing", T::eRFTPrepareCeasing},
        {"RunCeaseIteration", T::eRFTRunCeaseIteration},
    };
    for (const auto& [name, tag] : tests) BindIsEnabled(tags, std::string("IsEnabled") + name, tag);
    BindMaskOps<T>(tags);
}

// ---------------------------------------------------------------------------------------------
// _TaskIDDefines, _Marufe
// ---------------------------------------------------------------------------------------------
nb::object Object() { return native::PyClass::Builtin("object"); }

void BindTaskIDDefines(nb::module_& m) {
    using D = _TaskIDDefines;
    nb::object cls = native::PyClass(m, "_TaskIDDefines", Object())
                         .Attr("_STARTUP_THREAD_ID", nb::int_(D::_STARTUP_THREAD_ID))
                         .Attr("_TASK_ID_RANGE_SIZE", nb::int_(D::_TASK_ID_RANGE_SIZE))
                         .Attr("_TASK_ID_BASE_FACTOR", nb::int_(D::_TASK_ID_BASE_FACTOR))
                         .Attr("_TASK_ID_RANGE_MAXSIZE", nb::int_(D::_TASK_ID_RANGE_MAXSIZE))
                         .Attr("_ENCL_TASK_ID_BASE_FACTOR", nb::int_(D::_ENCL_TASK_ID_BASE_FACTOR))
                         .Attr("_INVALID_TASK_ID", nb::int_(D::_INVALID_TASK_ID()))
                         .Attr("_NATIVE_THREAD_ID_SUPPORT_EVAL", nb::int_(D::_NATIVE_THREAD_ID_SUPPORT_EVAL()))
                         .Attr("_PUID_BASE", nb::int_(D::_PUID_BASE))
                         .Attr("_UTASK_ID_BASE", nb::int_(D::_UTASK_ID_BASE))
                         .Attr("_KOZOFU_ID_BASE", nb::int_(D::_KOZOFU_ID_BASE))
                         .Attr("_AENCL_TASK_ID_BASE", nb::int_(D::_AENCL_TASK_ID_BASE))
                         .Static("GetStartupThreadID", [] { return D::GetStartupThreadID(); })
                         .Finish();
    native::RegisterClass("_TaskIDDefines", cls);
}

void BindMarufe(nb::module_& m) {
    using M = _Marufe;
    nb::object cls =
        native::PyClass(m, "_Marufe", Object())
            .Attr("_Marufe__thrdPreRunDelayMS", nb::none())
            .Static(
                "GetNextTaskID",
                [](Truthy tobsug, Truthy enclS, Truthy aEnclH) {
                    const bool bTobsug = tobsug, bEnclS = enclS, bAEnclH = aEnclH;
                    // The start-up thread's identifier as its record holds it.
                    if (bEnclS) {
                        return _CompoundTUID(_StartupThread::_GetInstance().dtaskUID(), nb::none());
                    }
                    return _CompoundTUID(M::GetNextTaskID(bTobsug, false, bAEnclH));
                },
                Arg("bTobsug_"), Arg("bEnclSThrd_", false), Arg("bAEnclHThrd_", false))
            .Static("GetNextProcessID", [] { return _CompoundTUID(M::GetNextProcessID()); })
            .Static("GetInvalidTaskID", [] { return M::GetInvalidTaskID(); })
            .Static("IsValidKozofuID", [](nb::handle id) { return M::IsValidKozofuID(id); }, Arg("tskID_"))
            .Static("IsValidTobsugID", [](nb::handle id) { return M::IsValidTobsugID(id); }, Arg("tskID_"))
            .Static("IsValidAliasName", [](nb::handle n) { return M::IsValidAliasName(n); }, Arg("aliasName_"))
            .Static("_DepInjection", [](_EDepInjCmd c) { M::_DepInjection(c); }, nb::arg("dinjCmd_"))
            .Static("IsNativeThreadIdSupported", [] { return M::IsNativeThreadIdSupported(); })
            .Static("IsCurPyThread", [](nb::handle t) { return M::IsCurPyThread(HostThread(t)); }, Arg("hthrd_"))
            .Static("IsStartupThread", [](nb::handle t) { return M::IsStartupThread(HostThread(t)); }, Arg("hthrd_"))
            .Static("IsMainPyThread", [](nb::handle t) { return M::IsMainPyThread(HostThread(t)); }, Arg("hthrd_"))
            .Static("GetStartupThread", [] { return _StartupThread::_GetInstancePy(); })
            .Static("GetMainPyThread", [] { return M::GetMainPyThread().py(); })
            .Static("GetCurPyThread", [] { return M::GetCurPyThread().py(); })
            .Static("GetPyThreadUID", [](nb::handle t) { return M::GetPyThreadUID(HostThread(t)); }, Arg("hthrd_"))
            .Static("GetCurPyThreadUID", [] { return M::GetCurPyThreadUID(); })
            .Static("GetCurPyThreadRuntimeID", [] { return M::GetCurPyThreadRuntimeID(); })
            .Static("JoinPyThread", [](nb::handle t, nb::handle s) { M::JoinPyThread(HostThread(t), JoinTimeout(s)); },
                    Arg("thrd_"), Arg("timeoutSEC_", nb::none()))
            .Static("SleepMS", [](nb::handle ms, nb::handle) { M::SleepMS(ms); }, Arg("timeMS_"), Arg("bSMS_", false))
            .Static("_IsGilDisabled", [] { return M::_IsGilDisabled(); })
            .Static("_StartHThread", [](nb::handle t, Truthy n) { return M::_StartHThread(HostThread(t), n); },
                    Arg("hthrd_"), Arg("bNPRD_", true))
            .Static("_HMVPR", [] { M::_HMVPR(); })
            .Static("_Marufe__HMPRVZ", [] { return M::_HMPRVZ(); })
            .Finish();
    native::RegisterClass("_Marufe", cls);
}

// ---------------------------------------------------------------------------------------------
// _StartupThread, _AutoEnclosedThreadsBag
// ---------------------------------------------------------------------------------------------
void BindStartupThread(nb::module_& m) {
    using S = _StartupThread;
    auto cls = native::GcClass<S>(m, "_StartupThread");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle taskID) {
            // Constructed already: the record stays as it is.
            if (!native::NeedsConstruction<S>(self)) return;
            new (nb::inst_ptr<S>(self)) S();
            nb::inst_mark_ready(self);
            S::_Init(self, taskID);
        },
        Arg("taskID_", nb::none()));
    cls.def_static("_GetInstance", [] { return S::_GetInstancePy(); });
    cls.def_static(
        "_DepInjection",
        [](_EDepInjCmd c, nb::handle f) {
            _GivenArg<bool> freeze;
            if (!IsNone(f)) freeze = native::IsBool(f) ? _GivenArg<bool>::Of(f.is(Py_True)) : _GivenArg<bool>::Refused();
            S::_DepInjection(c, freeze);
        },
        nb::arg("dinjCmd_"),
        Arg("bFreezeUpdate_", nb::none()));
    cls.def("CleanUp", &S::CleanUp);
    cls.def("ToString", &S::ToString);
    cls.def("__str__", &S::ToString);
    cls.def_prop_ro("hostThreadName", &S::hostThreadName);
    cls.def_prop_ro("hostThreadUID", &S::hostThreadUID);
    cls.def_prop_ro("dtaskName", &S::dtaskName);
    cls.def_prop_ro("dtaskUID", &S::dtaskUID);
    cls.def_prop_ro("isMainPyThread", &S::isMainPyThread);
    native::RegisterClass("_StartupThread", cls);
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] { S::_ReleaseAtExit(); }));
}

void BindAutoEnclosedThreadsBag(nb::module_& m) {
    using B = _AutoEnclosedThreadsBag;
    native::PyClass(m, "_AutoEnclosedThreadsBag", Object())
        .Static("_IsProcessingCurPyThread", [](nb::handle t) { return B::_IsProcessingCurPyThread(HostThread(t)); },
                Arg("curPyThrd_", nb::none()))
        .Static("_AddPyThread", [](nb::handle t) { B::_AddPyThread(HostThread(t)); }, Arg("pythrd_"))
        .Static("_RemovePyThread", [](nb::handle t) { B::_RemovePyThread(HostThread(t)); }, Arg("pythrd_"))
        .Static("_DepInjection", [](_EDepInjCmd c) { B::_DepInjection(c); }, nb::arg("dinjCmd_"))
        .Finish();
}

// ---------------------------------------------------------------------------------------------
// Callback guides
// ---------------------------------------------------------------------------------------------
// An excluded mask as a guide's construction takes it: None is none given, anything but a member
// of the guide's tags is refused.
template <class Tag>
_GivenArg<Tag> GivenMask(nb::handle v_) {
    if (IsNone(v_)) return {};
    std::optional<Tag> tag = native::MemberOf<Tag>(v_);
    return tag ? _GivenArg<Tag>::Of(*tag) : _GivenArg<Tag>::Refused();
}

// What the two callback guides bind alike: their masks and the operations on their callbacks.
template <class G>
void BindGuideShared(nb::class_<G, _AbsSlotsObject, _AOTrampoline<G>>& cls) {
    cls.def_prop_ro("apiMask", &G::apiMask);
    cls.def_prop_ro("exclApiMask", &G::exclApiMask);
    cls.def_prop_ro("_xcmdReturn", &G::_xcmdReturn);
    cls.def(
        "_IsProvidingApiFunction", [](const G& g, nb::handle t) { return g._IsProvidingApiFunction(t); },
        Arg("apiFTag_"));
    cls.def(
        "_SetGetReturnedExecCmd", [](G& g, nb::handle x, Truthy c) { return g._SetGetReturnedExecCmd(x, c); },
        Arg("xcmd_"), Arg("bApplyConvertBefore_", true));
    cls.def(
        "_ToString", [](G& g, Truthy c) { return g.G::_ToStringText(c); }, Arg("bCompact_", true));
    cls.def("_CleanUp", [](G& g) { g.G::_CleanUp(); });
}

void BindUTaskApiGuide(nb::module_& m) {
    using G = _UTaskApiGuide;
    auto cls = native::GcClass<G, _AbsSlotsObject, _AOTrampoline<G>>(m, "_UTaskApiGuide");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle fwthrd, nb::handle xm) {
            if (!_AOInitInstance<G>(self)) return;  // constructed already: the guide stays as it is
            nb::cast<G*>(self)->_Construct(fwthrd, GivenMask<_EUTaskApiFuncTag>(xm));
        },
        Arg("fwthrd_"), Arg("xtXM_"));
    cls.def_prop_ro("_bedone", &G::_bedone);
    cls.def_prop_ro("isProvidingSetUpXTask", &G::isProvidingSetUpXTask);
    cls.def_prop_ro("isProvidingTearDownXTask", &G::isProvidingTearDownXTask);
    cls.def_prop_rw(
        "runXTask", [](const G& g) { return g.runXTask().py(); },
        [](G& g, nb::handle v) { g.setRunXTask(AppCallable(v)); }, Arg("val_"));
    cls.def_prop_rw(
        "setUpXTask", [](const G& g) { return g.setUpXTask().py(); },
        [](G& g, nb::handle v) { g.setSetUpXTask(AppCallable(v)); }, Arg("val_"));
    cls.def_prop_rw(
        "tearDownXTask", [](const G& g) { return g.tearDownXTask().py(); },
        [](G& g, nb::handle v) { g.setTearDownXTask(AppCallable(v)); }, Arg("val_"));
    BindGuideShared(cls);
}

void BindARblApiGuide(nb::module_& m) {
    using G = _ARblApiGuide;
    using T = _ERblApiFuncTag;
    auto cls = native::GcClass<G, _AbsSlotsObject, _AOTrampoline<G>>(m, "_ARblApiGuide");
    cls.def(
        "__init__",
        [](nb::handle self, nb::handle rbl, nb::handle xm) {
            if (!_AOInitInstance<G>(self)) return;
            nb::cast<G*>(self)->_Construct(rbl, GivenMask<_ERblApiFuncTag>(xm));
        },
        Arg("rbl_"), Arg("rblXM_"));
    cls.def_prop_ro("_runnable", &G::_runnable);

    // The callback properties in tag order, then the two without tag.
    const char* props[] = {"runExecutable",    "setUpRunnable",     "tearDownRunnable",
                           "procInternalMsg",  "procExternalMsg",   "procInternalQueue",
                           "procExternalQueue", "onTimeoutExpired", "onRunProgressNotification",
                           "prepareCeasing",   "runCeaseIteration", "procFwcErrorHandlerCallback",
                           "getRunLoopCycleTimeout", "procFwcTENotification"};
    for (int i = 0; i < static_cast<int>(G::Slot::count_); ++i) {
        const auto slot = static_cast<G::Slot>(i);
        cls.def_prop_rw(
            props[i], [slot](const G& g) { return g.callbackFace(slot); },
            [slot](G& g, nb::handle v) { g.setCallback(slot, AppCallable(v)); }, Arg("vv_"));
    }
    const std::pair<const char*, T> predicates[] = {
        {"_isProvidingRunExecutable", T::eRFTRunExecutable},
        {"_isProvidingSetUpRunnable", T::eRFTSetUpExecutable},
        {"_isProvidingTearDownRunnable", T::eRFTTearDownExecutable},
        {"_isProvidingProcessInternalMsg", T::eRFTProcessInternalMsg},
        {"_isProvidingProcessExternalMsg", T::eRFTProcessExternalMsg},
        {"_isProvidingProcessInternalQueue", T::eRFTProcessInternalQueue},
        {"_isProvidingProcessExternalQueue", T::eRFTProcessExternalQueue},
        {"_isProvidingOnTimeoutExpired", T::eRFTOnTimeoutExpired},
        {"_isProvidingOnRunProgressNotification", T::eRFTOnRunProgressNotification},
        {"_isProvidingPrepareCeasing", T::eRFTPrepareCeasing},
        {"_isProvidingRunCeaseIteration", T::eRFTRunCeaseIteration},
        {"_isProvidingProcFwcErrorHandlerCallback", T::eRFTProcFwcErrorHandlerCallback},
    };
    for (const auto& [name, tag] : predicates)
        cls.def_prop_ro(name, [tag](const G& g) { return g._isProviding(tag); });
    BindGuideShared(cls);
}

void BindAliases(nb::module_& m) {
    nb::module_ threading = nb::module_::import_("threading");
    m.attr("_PyThread") = threading.attr("Thread");
    m.attr("_PyRLock") = threading.attr("RLock");
    m.attr("_PySleep") = nb::module_::import_("time").attr("sleep");
}

}  // namespace

TARVIK_MODULE(marufe, m) {
    // The Python bases of the classes bound here: the enumeration bases and the object protocol.
    nb::module_::import_(SIDALIR_MODULE);
    nb::module_::import_(FIBLIF_MODULE);

    BindAliases(m);
    BindTaskTypes(m);
    BindTaskRights(m);
    BindPhasesAndStates(m);
    BindServicesAndRunnableTypes(m);
    BindUTaskApi(m);
    BindRblApi(m);
    BindTaskIDDefines(m);
    BindMarufe(m);
    BindStartupThread(m);
    BindAutoEnclosedThreadsBag(m);
    BindUTaskApiGuide(m);
    BindARblApiGuide(m);
}
