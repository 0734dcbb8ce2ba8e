// Module `runuti`: the text database engine _Runuti, its instance _FwTextDB, the creation status
// and the console printer; re-exports _EGilado (and the text table accessor it builds from).
#include <dlfcn.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <string>
#include "tarvikrte/_native/fwenum.hpp"
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

using namespace nb::literals;

namespace {

// This module's own file: the engine's file for the package-root probe.
std::string OwnFile() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFile), &info) != 0 && info.dli_fname != nullptr) return info.dli_fname;
    return {};
}

nb::object Stamp(const std::optional<std::int64_t>& t) {
    return t ? nb::object(nb::int_(*t)) : nb::object(nb::none());
}

}  // namespace

TARVIK_MODULE(runuti, m) {
    nb::module_::import_("tarvikrte._rfw.fwtdb.gilado");
    nb::module_ vobav = nb::module_::import_("tarvikrte._rfw.fwtdb.vobav");
    native::OfferEnum<_EGilado>(m);  // built when first needed (see gilado)
    m.attr("_GetVobavines") = vobav.attr("_GetVobavines");

    // The probe walks up from this face's shared object to the package root: one level per
    // package below it.
    _Runuti::_SetEngineModuleFile(OwnFile(), native::FaceHolderDepth());

    nb::object status = native::BindEnum<_ETextDBCreateStatus>(m);
    native::AddProperty(status, "isTDBIdle", nb::cpp_function([](_ETextDBCreateStatus s) {
                            return s == _ETextDBCreateStatus::eTDBIdle; }));
    native::AddProperty(status, "isTDBCreated", nb::cpp_function([](_ETextDBCreateStatus s) {
                            return s == _ETextDBCreateStatus::eTDBCreated; }));
    native::AddProperty(status, "isTDBFailed", nb::cpp_function([](_ETextDBCreateStatus s) {
                            return s == _ETextDBCreateStatus::eTDBFailed; }));
    native::AddProperty(status, "isTDBDestroyed", nb::cpp_function([](_ETextDBCreateStatus s) {
                            return s == _ETextDBCreateStatus::eTDBDestroyed; }));

    m.def("_TDBPrint", [](nb::handle msg_) {
        // The host's print: any object is printed by its text form.
        native::PrintLine(msg_);
    }, "msg_"_a.none());

    nb::class_<_FwTextDB>(m, "_FwTextDB")
        .def(nb::new_([](Truthy bRelMode_, Truthy bReCreate_) {
                 return _FwTextDB::Construct(bRelMode_, bReCreate_);
             }), "bRelMode_"_a.none() = true, "bReCreate_"_a.none() = false)
        .def_prop_ro("_fwTextList", &_FwTextDB::_fwTextList)
        .def_prop_ro("_dbSize", &_FwTextDB::_dbSize)
        .def("_IsFwTextAvailable", [](const _FwTextDB& db, nb::handle id) { return db._IsFwTextAvailable(id); },
             "fwTxtID_"_a.none())
        .def("_GetFwText", [](_FwTextDB& db, nb::handle id) { return db._GetFwText(id); }, "fwTxtID_"_a.none())
        .def("_Destroy", [](_FwTextDB& db, Truthy onFailure_) { db._Destroy(onFailure_); },
             "onFailure_"_a.none() = false)
        .def_static("_GetCreateStatus", &_FwTextDB::_GetCreateStatus)
        .def_static("_CreateDB", [](Truthy bRelMode_, Truthy bReCreate_) {
                        return _FwTextDB::_CreateDB(bRelMode_, bReCreate_);
                    }, "bRelMode_"_a.none() = true, "bReCreate_"_a.none() = false)
        .def_static("_DestroyDB", &_FwTextDB::_DestroyDB);

    nb::class_<_Runuti> engine(m, "_Runuti");
    engine.def(nb::init<>())
        .def_static("GetText", [](nb::handle id) { return _Runuti::GetText(id); }, "fwTxtID_"_a.none())
        .def_static("IsTextAvailable", [](nb::handle id) { return _Runuti::IsTextAvailable(id); },
                    "fwTxtID_"_a.none())
        .def_static("GetCreateStatus", &_Runuti::GetCreateStatus)
        .def_static("_GetDBTimestamps", [] {
            auto [first, created] = _Runuti::_GetDBTimestamps();
            return nb::make_tuple(Stamp(first), Stamp(created));
        })
        .def_static("_CreateDB", [](Truthy bRelMode_, Truthy bReCreate_) {
                        return _Runuti::_CreateDB(bRelMode_, bReCreate_);
                    }, "bRelMode_"_a.none() = true, "bReCreate_"_a.none() = false)
        .def_static("_DestroyDB", &_Runuti::_DestroyDB)
        .def_static("_GetTarvikRootAbsPath", [] {
            _Runuti::RootPath root = _Runuti::_GetTarvikRootAbsPath();
            nb::object path = root.path ? nb::object(nb::str(root.path->c_str())) : nb::none();
            nb::object flag = root.installed ? nb::object(nb::bool_(*root.installed)) : nb::none();
            return nb::make_tuple(path, flag);
        })
        .def_static("_GCD", &_Runuti::_GCD, nb::rv_policy::reference)
        .def_static("_HexDecode", [](nb::handle id, nb::handle hex) { return _Runuti::_HexDecode(id, hex); },
                    "fwTxtID_"_a.none(), "hexTxt_"_a.none());

    nb::class_<_Runuti::_CD>(engine, "_CD")
        .def(nb::init<>())
        .def_prop_ro("_cc", &_Runuti::_CD::CipherName)
        .def_prop_ro("_bn", [](const _Runuti::_CD& cd) {
            return nb::bytes(reinterpret_cast<const char*>(cd._bn().data()), cd._bn().size());
        })
        .def_prop_ro("_dnb", &_Runuti::_CD::_dnb);
}
