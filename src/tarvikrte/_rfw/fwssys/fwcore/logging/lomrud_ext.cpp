// Python face of the abstract log manager.
#include <nanobind/trampoline.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/logging/lomrud.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

namespace {

// Lets a log manager written in Python replace the operations; C++ callers of the installed
// manager then reach the Python versions.
struct PyAbsFumut : _AbsFumut {
    NB_TRAMPOLINE(_AbsFumut, 9);

    nb::object ToString() override { NB_OVERRIDE(ToString); }
    void CleanUp() override { NB_OVERRIDE(CleanUp); }
    nb::object _AddLog(nb::handle logType_, nb::handle msg_, nb::handle errCode_, nb::handle sysOpXcp_,
                       nb::handle xcpTraceback_, nb::handle unhZunBaseXcp_, nb::handle gofezeOpOption_) override {
        NB_OVERRIDE(_AddLog, logType_, msg_, errCode_, sysOpXcp_, xcpTraceback_, unhZunBaseXcp_, gofezeOpOption_);
    }
    nb::object _GetCurrentXTaskError() override { NB_OVERRIDE(_GetCurrentXTaskError); }
    nb::object _GetCurrentXTaskErrorEntry(nb::handle xuErrUniqueID_) override {
        NB_OVERRIDE(_GetCurrentXTaskErrorEntry, xuErrUniqueID_);
    }
    nb::object _ClearCurrentXTaskError() override { NB_OVERRIDE(_ClearCurrentXTaskError); }
    // Answered by the Python class when it defines them; the base's answers otherwise.
    bool _isReleaseModeEnabled() const override {
        nb::object v = nb::getattr(nb_trampoline.base(), "_isReleaseModeEnabled", nb::none());
        return !v.is_none() && native::Truth(v);
    }
    // The logging interface asks for the summary without argument.
    void _PrintSummary(bool bLcCall_) override {
        nb::object f = nb::getattr(nb_trampoline.base(), "_PrintSummary", nb::none());
        if (f.is_none()) return _AbsFumut::_PrintSummary(bLcCall_);
        if (bLcCall_)
            f(nb::arg("bLcCall_") = true);
        else
            f();
    }
    // A log manager written in Python receives the log type by position and only the fields the
    // request passes, by name.
    nb::object _AddLogRequest(const _LogRequest& req_) override {
        nb::object f = nb::getattr(nb_trampoline.base(), "_AddLog", nb::none());
        if (f.is_none()) return _AbsFumut::_AddLogRequest(req_);
        nb::dict fields = native::GivenKeywords({{"msg_", req_.msg_},
                                                 {"errCode_", req_.errCode_},
                                                 {"sysOpXcp_", req_.sysOpXcp_},
                                                 {"xcpTraceback_", req_.xcpTraceback_},
                                                 {"unhZunBaseXcp_", req_.unhZunBaseXcp_}});
        if (req_.bOptionPassed_)
            fields["gofezeOpOption_"] = req_.gofezeOpOption_ ? native::ToPy(*req_.gofezeOpOption_) : nb::none();
        return f(native::ToPy(req_.logType), **fields);
    }
};

}  // namespace

TARVIK_MODULE(lomrud, m) {
    nb::class_<_AbsFumut, PyAbsFumut>(m, "_AbsFumut")
        .def(nb::init<>())
        .def_static("GetInstance", [] { return _AbsFumut::GetInstance(); })
        .def_prop_rw_static(
            "_sgltn", [](nb::handle) { return _AbsFumut::GetInstance(); },
            [](nb::handle, nb::handle lm_) { _AbsFumut::_SetInstance(lm_); },
            nb::for_setter(nb::arg("cls_")), nb::for_setter(nb::arg("lm_").none()))
        .def("ToString", &_AbsFumut::ToString)
        .def("CleanUp", &_AbsFumut::CleanUp)
        .def("_AddLog", &_AbsFumut::_AddLog, nb::arg("logType_").none(), nb::arg("msg_").none() = nb::none(),
             nb::arg("errCode_").none() = nb::none(), nb::arg("sysOpXcp_").none() = nb::none(),
             nb::arg("xcpTraceback_").none() = nb::none(), nb::arg("unhZunBaseXcp_").none() = nb::none(),
             nb::arg("gofezeOpOption_").none() = nb::none())
        .def("_GetCurrentXTaskError", &_AbsFumut::_GetCurrentXTaskError)
        .def("_GetCurrentXTaskErrorEntry", &_AbsFumut::_GetCurrentXTaskErrorEntry,
             nb::arg("xuErrUniqueID_").none())
        .def("_ClearCurrentXTaskError", &_AbsFumut::_ClearCurrentXTaskError);

    // A log manager still installed when the interpreter exits is let go while Python still runs.
    nb::module_::import_("atexit").attr("register")(
        nb::cpp_function([] { _AbsFumut::_SetInstance(nb::none()); }, nb::name("_DropLogManagerAtExit")));
}
