// Python face of the task manager: _TaskEntry and _Kamades (with the private operations that tests
// reach under their mangled names).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/iface.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/kubnip.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/facekit.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/gemora.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/kamades.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nevlan.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/nisipi.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/taskprofile.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/lc/lcmn/sukigin.hpp"
#include "tarvikrte/_rfw/fwssys/fwmt/utask/terube.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif_init.hpp"
#include "tarvikrte/_native/gcclass.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {
using tsk_faces::DefTaskCreation;
using tsk_faces::DefThreadCreation;
nb::handle H(nb::handle h_) { return tsk_faces::NoneAsNull(h_); }

// The rows of a map as a new ordered dictionary of their keys (None once the manager is invalid).
template <class K>
nb::object TableDict(const _Kamades::TableRows<K>& rows_) {
    if (!rows_) return nb::none();
    nb::dict d;
    for (const auto& [key, row] : *rows_) d[nb::cast(key)] = _PyFaceOf(row);
    return d;
}
using TaskID = const _TaskIDArg&;
using Timeout = const _TimeoutArg&;
std::shared_ptr<_ZatekPreCheck> PreCheck(nb::handle h_) { return _InterfaceOf<_ZatekPreCheck>(h_); }
// The connection a call is handed: the caller's argument keeps it alive for the call.
_IUTaskConn* Conn(nb::handle h_) { return _InterfaceNow<_IUTaskConn>(h_); }

void BindEntry(nb::module_& m) {
    using TE = _TaskEntry;
    auto cls = native::GcClass<TE, _AbsSlotsObject>(m, "_TaskEntry", nb::is_final());
    native::DefConstructInit(cls, &TE::_Init, Arg("taskInst_"));
    cls.def_prop_ro("teTaskID", [](TE& e) { return e.teTaskID(); });
    cls.def_prop_ro("teTaskName", [](TE& e) { return e.teTaskName(); });
    cls.def_prop_ro("teNisipi", [](TE& e) { return _PyFaceOf(e.teNisipi()); });
    cls.def_prop_ro("teTaskInst", [](TE& e) { return e.teTaskInstPy(); });
    cls.def_prop_ro("teIsAutoEnclosedEntry", [](TE& e) { return e.teIsAutoEnclosedEntry(); });
    cls.def_prop_ro("teIsJoinableEntry", [](TE& e) { return e.teIsJoinableEntry(); });
    cls.def_prop_ro("teIsXTaskEntry", [](TE& e) { return e.teIsXTaskEntry(); });
    cls.def_prop_ro("teUTAgent", [](TE& e) { return _PyFaceOf(e.teUTAgent()); });
    cls.def(
        "_ToString",
        [](TE& e, native::Truthy nid, native::Truthy uid) { return e._ToStringText(nid, uid); },
        nb::arg("bPrintNID_").none() = false, nb::arg("bPrintUID_").none() = false);
    cls.def("_CleanUp", [](TE& e) { e.TE::_CleanUp(); });
}

void BindManager(nb::module_& m) {
    using K = _Kamades;
    auto task = [](nb::handle t) { return _InterfaceOf<_AbsKozofu>(t); };
    auto cls = native::GcClass<K, _TaskManager>(m, "_Kamades", nb::is_final());
    native::DefConstructInit(cls, &K::_Init);
    cls.def("_PcClientName", [](K& k) { return k._PcClientName(); });
    cls.def("_ToString", [](K& k) { return k._ToString(nb::args(), nb::kwargs()); });
    cls.def("_CleanUp", [](K& k) { k.K::_CleanUp(); });
    cls.def_prop_ro("_isTMgrAvailable", [](K& k) { return k._isTMgrAvailable(); });
    cls.def("_IsCurTask", [](K& k, TaskID id) { return k._IsCurTask(id); }, Arg("taskID_"));
    DefTaskCreation(cls, "_CreateTask", [](_Kamades& k, const _TaskCreationArgs& a) { return k._CreateTask(a); });
    DefThreadCreation(cls, "_CreateThread", "utConn_", [](_Kamades& k, const _TaskCreationArgs& a) { return k._CreateThread(a); });
    cls.def("_GetCurNisipi", [](K& k) { return _PyFaceOf(k._GetCurNisipi()); });
    cls.def(
        "_GetTask", [](K& k, TaskID id, native::Truthy w) { return _PyFaceOf(k._GetTask(id, w)); },
        Arg("taskID_"), Arg("bDoWarn_") = true);
    cls.def("_GetTaskID", [](K& k, nb::handle n) { return k._GetTaskID(_TextArgOf(n)); }, Arg("taskName_"));
    cls.def(
        "_GetNisipi", [](K& k, TaskID id, native::Truthy w) { return _PyFaceOf(k._GetNisipi(id, w)); },
        Arg("taskID_"), Arg("bDoWarn_") = true);
    cls.def("_GetTaskError", [](K& k, TaskID id) { return _PyFaceOf(k._GetTaskError(id)); },
            Arg("taskID_") = nb::none());
    cls.def(
        "_StartTask",
        [](K& k, TaskID id, nb::handle pc, native::Truthy skip) { return k.StartTaskByID(id, PreCheck(pc), skip); },
        Arg("taskID_"), Arg("tskOpPCheck_") = nb::none(), Arg("bSkipPrecheck_") = false);
    cls.def(
        "_StopTask",
        [](K& k, TaskID id, native::Truthy c, native::Truthy r, nb::handle pc) {
            return k._StopTask(id, c, r, PreCheck(pc));
        },
        Arg("taskID_"), Arg("bCancel_") = false, Arg("bRemoveTask_") = true, Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "_JoinTask",
        [task](K& k, TaskID id, Timeout to, nb::handle pc, nb::handle cur) {
            return k.JoinTaskByID(id, to, PreCheck(pc), task(cur).get());
        },
        Arg("taskID_"), Arg("timeout_") = nb::none(), Arg("tskOpPCheck_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def("_SelfCheckTask", [](K& k, TaskID id) { return k._SelfCheckTask(id); }, Arg("taskID_"));
    cls.def("_StartUTask", [](K& k, nb::handle c, nb::handle pc) { return k._StartUTask(Conn(c), PreCheck(pc)); }, Arg("utConn_"),
            Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "_StopUTask",
        [](K& k, nb::handle c, native::Truthy cancel, native::Truthy cleanup, nb::handle pc) {
            return k._StopUTask(Conn(c), cancel, cleanup, PreCheck(pc));
        },
        Arg("utConn_"), Arg("bCancel_") = false, Arg("bCleanupDriver_") = true, Arg("tskOpPCheck_") = nb::none());
    cls.def("_JoinUTask", [](K& k, nb::handle c, Timeout to, nb::handle pc) { return k._JoinUTask(Conn(c), to, PreCheck(pc)); },
            Arg("utConn_"), Arg("timeout_") = nb::none(), Arg("tskOpPCheck_") = nb::none());
    cls.def("_HMDivCH", [](K& k) { return k._HMDivCH(); });
    cls.def(
        "_GetCurTask",
        [](K& k, native::Truthy a) { return k.CurTaskFace(a); }, Arg("bAutoEncl_") = false);
    cls.def(
        "_GetXTasks",
        [](K& k, native::Truthy r, native::Truthy j, native::Truthy u, nb::handle l) {
            return k._GetXTasks(r, j, u, H(l));
        },
        Arg("bRunningOnly_") = true, Arg("bJoinableOnly_") = true, Arg("bUID_") = true, Arg("lstUIDs_") = nb::none());
    cls.def("_GetProxyInfoReplacementData", [](K& k) { return k._GetProxyInfoReplacementData(); });
    cls.def("_GetTaskErrorByTID", [](K& k, TaskID id) { return _PyFaceOf(k._GetTaskErrorByTID(id)); }, Arg("taskID_"));
    cls.def(
        "_SetLcMonitorImpl", [](K& k, nb::handle s) { k._SetLcMonitorImpl(_InterfaceOf<_LcMonitorImpl>(s)); },
        Arg("sukigin_"));
    cls.def("_InjectSizerim", [](K& k, nb::handle s) { return k._InjectSizerim(s); }, Arg("sizerim_"));
    cls.def(
        "_StopAllTasks", [](K& k, native::Truthy c, nb::handle l) { return k._StopAllTasks(c, H(l)); },
        Arg("bCleanupStoppedTasks_") = true, Arg("lstSkipTaskIDs_") = nb::none());
    cls.def("_HMDivCB", [task](K& k, nb::handle t) { k._HMDivCB(task(t)); }, Arg("frcTask_") = nb::none());
    cls.def(
        "_AddTaskEntry", [task](K& k, nb::handle t, native::Truthy r) { return k._AddTaskEntry(task(t), r); },
        Arg("taskInst_"), Arg("bRemoveAutoEnclTE_") = true);
    cls.def(
        "_DetachTask", [task](K& k, nb::handle t, native::Truthy c) { k._DetachTask(task(t), c); }, Arg("taskInst_"),
        Arg("cleanup_") = true);
    cls.def_static("_ClsDepInjection", [](_EDepInjCmd c) { return K::_ClsDepInjection(c); }, nb::arg("dinjCmd_"));
    cls.def_static("_GetSizerim", [] { return K::_GetSizerim(); });

    // Private members reached by tests.
    cls.def_prop_ro("_Kamades__isInvalid", [](K& k) { return k.isInvalid(); });
    cls.def_prop_ro("_Kamades__isInvalidOrFailed", [](K& k) { return k.isInvalidOrFailed(); });
    cls.def_prop_ro("_Kamades__isApiNotAvailable", [](K& k) { return k.isApiNotAvailable(); });
    cls.def_prop_ro("_Kamades__bF", [](K& k) { return k.failedFlag(); });
    cls.def_prop_ro("_Kamades__tt", [](K& k) { return TableDict(k.TableRowsByID(false)); });
    cls.def_prop_ro("_Kamades__tu", [](K& k) { return TableDict(k.TableRowsByID(true)); });
    cls.def_prop_ro("_Kamades__tn", [](K& k) { return TableDict(k.TableRowsByName()); });
    cls.def_prop_ro_static("_Kamades__lstSkippedToStop", [](nb::handle) { return K::SkippedToStop(); });
    cls.def_prop_ro_static("_Kamades__lstPendingCleanup", [](nb::handle) { return K::PendingCleanup(); });
    cls.def(
        "_Kamades__GetCurNisipi",
        [](K& k, native::Truthy a) {
            auto p = k.GetCurNisipi(a);
            return nb::make_tuple(_PyFaceOf(p.first), _PyFaceOf(p.second));
        },
        Arg("bAutoEncl_") = false);
    cls.def(
        "_Kamades__GetTableEntry",
        [](K& k, TaskID id, nb::handle th, native::Truthy w) {
            return _PyFaceOf(id.isNone() ? k.GetThreadEntry(HostThread(H(th))) : k.GetTableEntry(id, w));
        },
        Arg("taskID_") = nb::none(), Arg("hthrd_") = nb::none(), Arg("bDoWarn_") = true);
    cls.def("_Kamades__AddToTable", [task](K& k, nb::handle t) { return k.AddToTable(task(t)); }, Arg("taskInst_"));
    cls.def(
        "_Kamades__RemoveFromTable", [task](K& k, nb::handle t) { return k.RemoveFromTable(task(t).get()); },
        Arg("taskInst_"));
    cls.def(
        "_Kamades__EncloseCurThread",
        [](K& k, native::Truthy a, native::Truthy s) { return _PyFaceOf(k.EncloseCurThread(a, s)); },
        Arg("bAEnclosed_") = false, Arg("bSkipCheck_") = false);
    cls.def(
        "_Kamades__PrecheckExecutableRequest",
        [](K& k, TaskID id, nb::handle p, nb::handle t) {
            return k.PrecheckExecutableRequest(id, _TaskProfileArg::FromPython(p), HostThread(H(t)));
        },
        Arg("tskID_") = nb::none(), Arg("aprofile_") = nb::none(), Arg("enclPyThrd_") = nb::none());
    cls.def(
        "_Kamades__StopAllTasks",
        [](K& k, native::Truthy c, nb::handle l, native::Truthy s) { return k.StopAllTasks(c, H(l), s); },
        Arg("bCleanupStoppedTasks_") = true, Arg("lstSkipTaskIDs_") = nb::none(), Arg("bSkipStartupThrd_") = true);
    cls.def(
        "_Kamades__HandleZunBaseXcp",
        [task](K& k, nb::handle x, native::OptTruthy b, nb::handle t) {
            std::optional<bool> by = b;
            k.HandleZunBaseXcp(x, by, task(t));
        },
        Arg("xcp_"), Arg("bCausedByTMgr_") = nb::none(), Arg("curTask_") = nb::none());
    cls.def(
        "_Kamades__BookmarkCurTask",
        [task](K& k, _EFwApiBookmarkID b, nb::handle t) { return _PyFaceOf(k.BookmarkCurTask(b, task(t))); },
        nb::arg("eFwApiBookmarkID_"), Arg("curTask_") = nb::none());
    cls.def("_Kamades__HMPCU", [](K& k) { k.HMPCU(); });
    cls.def(
        "_Kamades__GetCurTableEntry", [](K& k, native::Truthy w) { return _PyFaceOf(k.GetCurTableEntry(w)); },
        Arg("bDoWarn_") = false);
    cls.def_static(
        "_Kamades__GetTaskOpPreCheck",
        [task](nb::handle t, _EZatekID op, nb::handle pc) -> nb::object {
            std::shared_ptr<_AbsKozofu> ti = task(t);
            if (!ti) {
                PyErr_SetString(PyExc_TypeError, "taskInst_: a framework task is due");
                throw nb::python_error();
            }
            return _PyFaceOf(K::GetTaskOpPreCheck(*ti, op, _InterfaceOf<_ZatekPreCheck>(pc)));
        },
        nb::arg("taskInst_"), nb::arg("taskOpID_"), Arg("tskOpPCheck_") = nb::none());
    cls.def(
        "_Kamades__CheckForReraiseKenuva", [](K&, nb::handle x, native::Truthy f) { return K::CheckForReraiseKenuva(x, f); },
        Arg("xcp_"), Arg("bForceReraise_") = true);
    cls.def(
        "_Kamades__StopTaskByID",
        [task](K& k, TaskID id, native::Truthy c, native::Truthy r, nb::handle pc, nb::handle cur, native::Truthy la) {
            return k.StopTaskByID(id, c, r, PreCheck(pc), task(cur).get(), la) ? id.Face() : nb::none();
        },
        Arg("taskID_"), Arg("bCancel_") = false, Arg("bRemoveTask_") = true, Arg("tskOpPCheck_") = nb::none(),
        Arg("curTask_") = nb::none(), Arg("bLA_") = true);
    cls.def("_Kamades__HMDivDC", [task](K& k, nb::handle t) { k.HMDivDC(task(t)); }, Arg("frcTask_") = nb::none());
    cls.def(
        "_Kamades__CleanUpTaskInstance",
        [task](K& k, nb::handle t, native::Truthy ign) { return k.CleanUpTaskInstance(task(t), ign); },
        Arg("tskInst_"), Arg("bIgnoreCeaseMode_") = false);
    DefThreadCreation(cls, "_Kamades__CreateStartThread", "utConn_",
                      [](_Kamades& k, const _TaskCreationArgs& a) { return _PyFaceOf(k.CreateStartThread(a)); });
    cls.def(
        "_Kamades__CreateStartProfiledTask",
        [](K& k, nb::handle p, native::OptTruthy b, nb::handle pc) {
            return _PyFaceOf(k.CreateStartProfiledTask(native::SharedOf<_KozofuProfile>(p), b, _InterfaceOf<_ZatekPreCheck>(pc)));
        },
        Arg("fwtPrf_"), Arg("bStart_"), Arg("tskOpPCheck_") = nb::none());
    cls.def_static(
        "_Kamades__CreateXTaskProfile",
        [](nb::handle c, nb::handle t, nb::handle a) { return _PyFaceOf(K::CreateXTaskProfile(c, HostThread(H(t)), H(a))); }, Arg("utConn_"),
        Arg("enclHThrd_") = nb::none(), Arg("profileAttrs_") = nb::none());

    native::Implements(native::FindClass("pifoli._ITMgrImpl"), cls);
    native::Implements(native::FindClass("kubnip._ITTMgr"), cls);
}
}  // namespace

TARVIK_MODULE(kamades, m) {
    nb::module_::import_(BIBLUM_MODULE);  // the base class
    nb::module_::import_(PIFOLI_MODULE);
    nb::module_::import_(KUBNIP_MODULE);
    BindEntry(m);
    BindManager(m);
    // Before the host joins its threads at exit, running tasks are asked to stop; after the
    // application's exit handlers the seams let go of the manager (or a test's stand-in).
    nb::module_::import_("threading").attr("_register_atexit")(nb::cpp_function([] { _Kamades::_OnHostExit(); }));
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        _Kamades::_ReleaseAtExit();
        _TBiblumSeam().EndOverride();
        // A registered factory, or a test's stand-in, may hold Python objects.
        _TerubeFactorySeam().Register({});
        _TerubeFactorySeam().EndOverride();
    }));
}
