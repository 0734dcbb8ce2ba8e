#pragma once
// Binding helpers of the task faces (internal to the extension modules of this package): the task
// and thread creations that the task manager and its facade both bind, and the parameters that
// name a task and bound a wait on it.
#include "tarvikrte/_native/export.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/assys/ifs/pifoli.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/zatek.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/fiblif.hpp"

namespace tarvikrte::tsk_faces {

// An argument as the creation arguments take it: None as no handle.
inline nb::handle NoneAsNull(nb::handle h_) { return h_.is_valid() && !h_.is_none() ? h_ : nb::handle(); }

// Binds `name_` as a creation of a framework task with the task's keyword arguments; `make_`
// answers for the bound object and the arguments as the task manager takes them.
template <class Cls, class Make>
void DefTaskCreation(Cls& cls_, const char* name_, Make make_) {
    using Self = typename Cls::Type;
    using native::Arg;
    cls_.def(
        name_,
        [make_](Self& s, nb::handle prf, nb::handle rbl, nb::handle name, nb::handle encl, nb::handle rmask,
                nb::handle delayed, nb::handle args, nb::handle kwargs, nb::handle attrs, nb::handle start,
                nb::handle pc) {
            _TaskCreationArgs a;
            a.profile_ = _TaskProfileArg::FromPython(prf), a.rblOrConn_ = NoneAsNull(rbl), a.taskName_ = NoneAsNull(name);
            a.enclHThrd_ = NoneAsNull(encl), a.rmask_ = NoneAsNull(rmask), a.delayedStartMS_ = NoneAsNull(delayed);
            a.args_ = NoneAsNull(args), a.kwargs_ = NoneAsNull(kwargs), a.tpAttrs_ = NoneAsNull(attrs);
            a.bStart_ = native::OptTruthy{start.ptr()}, a.tskOpPCheck_ = _InterfaceOf<_ZatekPreCheck>(pc);
            return make_(s, a);
        },
        Arg("fwtPrf_") = nb::none(), Arg("rbl_") = nb::none(), Arg("taskName_") = nb::none(),
        Arg("enclHThrd_") = nb::none(), Arg("rmask_") = nb::none(), Arg("delayedStartMS_") = nb::none(),
        Arg("args_") = nb::none(), Arg("kwargs_") = nb::none(), Arg("tpAttrs_") = nb::none(), Arg("bStart_") = false,
        Arg("tskOpPCheck_") = nb::none());
}

// Binds `name_` as a creation of a framework thread with the thread's keyword arguments (the
// connection's named `connArg_`); `make_` as for a task.
template <class Cls, class Make>
void DefThreadCreation(Cls& cls_, const char* name_, const char* connArg_, Make make_) {
    using Self = typename Cls::Type;
    using native::Arg;
    cls_.def(
        name_,
        [make_](Self& s, nb::handle prf, nb::handle conn, nb::handle name, nb::handle encl, nb::handle start,
                nb::handle tgt, nb::handle args, nb::handle kwargs, nb::handle attrs, nb::handle pc) {
            _TaskCreationArgs a;
            a.profile_ = _TaskProfileArg::FromPython(prf), a.rblOrConn_ = NoneAsNull(conn), a.taskName_ = NoneAsNull(name);
            a.enclHThrd_ = NoneAsNull(encl), a.bStart_ = native::OptTruthy{start.ptr()}, a.thrdTgtCIF_ = NoneAsNull(tgt);
            a.args_ = NoneAsNull(args), a.kwargs_ = NoneAsNull(kwargs), a.tpAttrs_ = NoneAsNull(attrs);
            a.tskOpPCheck_ = _InterfaceOf<_ZatekPreCheck>(pc);
            return make_(s, a);
        },
        Arg("fwthrdPrf_") = nb::none(), Arg(connArg_) = nb::none(), Arg("taskName_") = nb::none(),
        Arg("enclHThrd_") = nb::none(), Arg("bStart_") = nb::none(), Arg("thrdTgtCIF_") = nb::none(),
        Arg("args_") = nb::none(), Arg("kwargs_") = nb::none(), Arg("tpAttrs_") = nb::none(),
        Arg("tskOpPCheck_") = nb::none());
}

}  // namespace tarvikrte::tsk_faces

// Parameters that take any value, converted once here: a task identifier (_TaskIDArg) and a
// time-out (_TimeoutArg) keep what the operation refuses for its own report, where it reaches it.
namespace nanobind::detail {
#define TVK_TASK_PARAM_CASTER(Type_, Convert_)                              \
    template <>                                                             \
    struct type_caster<Type_> {                                             \
        NB_TYPE_CASTER(Type_, const_name("object"))                         \
        bool from_python(handle src_, uint32_t, cleanup_list*) noexcept {   \
            try {                                                           \
                value = Convert_(src_);                                     \
                return true;                                                \
            } catch (...) {                                                 \
                return false;                                               \
            }                                                               \
        }                                                                   \
    };
TVK_TASK_PARAM_CASTER(tarvikrte::_TaskIDArg, tarvikrte::_TaskIDArg::FromPython)
TVK_TASK_PARAM_CASTER(tarvikrte::_TimeoutArg, tarvikrte::_TimeoutArg::FromPython)
#undef TVK_TASK_PARAM_CASTER
}  // namespace nanobind::detail
