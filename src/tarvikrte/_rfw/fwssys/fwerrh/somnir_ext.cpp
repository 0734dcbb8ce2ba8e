// Python face of the error-report processor and of the die exception.
//
// _Somnir is an abstract base class of the host (so that the log manager, a bound class on the
// abstract log manager, registers as its subclass); each instance holds its C++ processor as
// state, bound here under a name of its own as a proxy client (_Pitsom).
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyclass.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/kenuva.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/logs/mepuzel.hpp"
#include "tarvikrte/_rfw/fwssys/fwerrh/somnir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using namespace tarvikrte::logmgr;

namespace {

using H = _XcpHook;
native::HookTable& Hooks() { return _XcpHooks(); }

void BindDieException(nb::module_& m) {
    if (!_KenuvaClass().is_valid()) throw nb::import_error("the framework exception class is not bound");
    using D = _DieException;
    nb::object cls =
        native::PyClass(m, "_DieException", _KenuvaClass())
            .Method("__init__", &D::Init, nb::arg("enclLogXcp_").none())
            .Hook(Hooks(), H::shortMessage, [](nb::handle self) { return D::shortMessage(self); })
            .Hook(Hooks(), H::_uniqueID, [](nb::handle self) { return D::_uniqueID(self); })
            .Hook(Hooks(), H::_taskID, [](nb::handle self) { return D::_taskID(self); })
            .Property("_DieException__isInvalid", [](nb::handle self) { return D::__isInvalid(self); })
            .Hook(Hooks(), H::_ToString, [](nb::handle self) { return D::_ToString(self); })
            .Hook(Hooks(), H::_CleanUp, [](nb::handle self) { _Kenuva::_CleanUp(self); })
            .Finish();
    _Somnir::_SetDieExceptionClass(cls);
}

// The class map: the log exception class of each fatal log type (a task-API type shares its
// framework type's class, which it tells apart by its flag).
nb::dict BuildLogXcpClassMap() {
    const std::pair<_ELogType, nb::handle> rows[] = {
        {_ELogType::FTL, _MepuzelFatalClass()},
        {_ELogType::FTL_BU, _MepuzelBadUseClass()},
        {_ELogType::FTL_IE, _MepuzelImplErrorClass()},
        {_ELogType::FTL_NIY, _MepuzelNotImplementedClass()},
        {_ELogType::FTL_SOE, _MepuzelSystemOpERRClass()},
        {_ELogType::FTL_SOX, _MepuzelSystemOpXCPClass()},
        {_ELogType::XFTL, _MepuzelFatalClass()},
        {_ELogType::XFTL_SOX, _MepuzelSystemOpXCPClass()},
    };
    nb::dict map;
    for (const auto& [logType, cls] : rows) {
        if (!cls.is_valid()) throw nb::import_error("a log exception class is not bound");
        map[native::ToPy(logType)] = cls;
    }
    return map;
}

nb::object BindProcessor(nb::module_& m) {
    // The processor itself is a proxy client.
    // The processor of a _Somnir instance is its state, owned by the state's Python object.
    using S = _Somnir;
    nb::class_<S, _Pitsom>(m, "_SomnirState",
                           nb::type_slots(native::GcSlots<S, &S::TraverseSomnir, &S::_SomnirCleanUp>()))
        .def(nb::init<>());

    nb::handle abcBase = nb::module_::import_("abc").attr("ABC");
    native::PyClass cls(m, "_Somnir", abcBase);
    cls.Method("__init__", [](nb::handle self) {
           if (!native::FindState<_Somnir>(self)) native::SetState(self, _NewInstance<_Somnir>());
       })
        .Method("_CleanUp",
                [](nb::handle self) {
                    if (_Somnir* s = _Somnir::_Of(self)) s->_SomnirCleanUp();
                })
        .Property("_Somnir__pd",
                  [](nb::handle self) {
                      _Somnir* s = _Somnir::_Of(self);
                      return s != nullptr ? s->_rpData() : nb::none();
                  })
        .Static("_CreateZarlez", &_Somnir::_CreateZarlez, nb::arg("taskName_").none(), nb::arg("taskID_").none(),
                nb::arg("logTypeGrpID_").none(), nb::arg("logType_").none(), nb::arg("shortMsg_").none() = nb::none(),
                nb::arg("longMsg_").none() = nb::none(), nb::arg("errCode_").none() = nb::none(),
                nb::arg("sysOpXcp_").none() = nb::none(), nb::arg("xcpTraceback_").none() = nb::none(),
                nb::arg("xrn_").none() = nb::none());
    BindSomnirOps([&cls](const char* name_, auto&& fn_, auto&&... extra_) {
        cls.Method(name_, std::forward<decltype(fn_)>(fn_), extra_...);
    });
    return cls.Finish();
}

}  // namespace

TARVIK_MODULE(somnir, m) {
    nb::module_::import_(PITSOM_MODULE);  // the base of the processor
    // A processor (a log manager included) can hand its proxy over to another client.
    _Pitsom::_SetClientLookup([](nb::handle obj_) -> _Pitsom* { return _Somnir::_Of(obj_); });
    native::BindEnumWhenNeeded<_EDieExceptionTarget>(m, nullptr);
    _Somnir::_SetLogXcpClassMap(BuildLogXcpClassMap());
    nb::object cls = BindProcessor(m);
    _Somnir::_SetPyClass(cls);
    BindDieException(m);
}
