// Python face of _Geziner: static operations only. Every argument is taken as a Python object
// (None included) and flags by their truth value, so no input is refused by the binding itself.
#include <nanobind/stl/string.h>
#include "tarvikrte/_native/module.hpp"
#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/base/geziner.hpp"
#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"
#include "tarvikrte/_native/faceprelude.hpp"

TARVIK_MODULE(geziner, m) {
    nb::class_<_Geziner>(m, "_Geziner")
        // Argument checks
        .def_static("_TypeName", [](nb::handle obj_) { return _Geziner::_TypeName(obj_); }, Arg("obj_"))
        .def_static(
            "_IsInstance",
            [](nb::handle obj_, nb::handle class_, Truthy bThrowx_) {
                return _Geziner::_IsInstance(obj_, class_, bThrowx_);
            },
            Arg("obj_"), Arg("class_"), Arg("bThrowx_") = true)
        .def_static(
            "_GetAttribute",
            [](nb::handle obj_, nb::handle attrname_, Truthy bThrowx_) {
                return _Geziner::_GetAttribute(obj_, attrname_, bThrowx_);
            },
            Arg("obj_"), Arg("attrname_"), Arg("bThrowx_") = true)
        .def_static(
            "_GetNumAttributes",
            [](nb::handle obj_, nb::handle attrNames_, Truthy bThrowx_) {
                return _Geziner::_GetNumAttributes(obj_, attrNames_, bThrowx_);
            },
            Arg("obj_"), Arg("attrNames_"), Arg("bThrowx_") = true)
        .def_static(
            "_CheckRange",
            [](nb::handle value_, nb::handle minrange_, nb::handle maxrange_, Truthy bThrowx_) {
                return _Geziner::_CheckRange(value_, minrange_, maxrange_, bThrowx_);
            },
            Arg("value_"), Arg("minrange_"), Arg("maxrange_"), Arg("bThrowx_") = true)
        .def_static(
            "_CheckMinRange",
            [](nb::handle value_, nb::handle minrange_, Truthy bThrowx_) {
                return _Geziner::_CheckMinRange(value_, minrange_, bThrowx_);
            },
            Arg("value_"), Arg("minrange_"), Arg("bThrowx_") = true)
        .def_static(
            "_CheckMaxRange",
            [](nb::handle value_, nb::handle maxrange_, Truthy bThrowx_) {
                return _Geziner::_CheckMaxRange(value_, maxrange_, bThrowx_);
            },
            Arg("value_"), Arg("maxrange_"), Arg("bThrowx_") = true)
        // File-system and text utilities
        .def_static(
            "_MkDir",
            [](nb::handle dirPath_, Truthy ignoreExists_, Truthy bThrowx_) {
                return _Geziner::_MkDir(dirPath_, ignoreExists_, bThrowx_);
            },
            Arg("dirPath_"), Arg("ignoreExists_") = true, Arg("bThrowx_") = true)
        .def_static("_GetLogFilePath", [](nb::handle filePath_) { return _Geziner::_GetLogFilePath(filePath_); },
                    Arg("filePath_") = nb::none())
        .def_static("_GetIndex", [](nb::handle alist_, nb::handle item_) { return _Geziner::_GetIndex(alist_, item_); },
                    Arg("alist_"), Arg("item_"))
        .def_static("_GetMaxLen", [](nb::handle sequence_) { return _Geziner::_GetMaxLen(sequence_); },
                    Arg("sequence_"))
        .def_static(
            "_IsNonEmptyString",
            [](nb::handle obj_, Truthy bStripBefore_, Truthy bThrowx_) {
                return _Geziner::_IsNonEmptyString(obj_, bStripBefore_, bThrowx_);
            },
            Arg("obj_"), Arg("bStripBefore_") = true, Arg("bThrowx_") = false)
        .def_static(
            "_IsIdentifier",
            [](nb::handle str_, Truthy bThrowx_) { return _Geziner::_IsIdentifier(str_, bThrowx_); },
            Arg("str_"), Arg("bThrowx_") = false)
        .def_static(
            "_ToBool", [](nb::handle str_, Truthy bThrowx_) { return _Geziner::_ToBool(str_, bThrowx_); },
            Arg("str_"), Arg("bThrowx_") = false)
        .def_static(
            "_DeCapialize",
            [](nb::handle str_, Truthy bThrowx_) { return _Geziner::_DeCapialize(str_, bThrowx_); },
            Arg("str_"), Arg("bThrowx_") = false)
        .def_static(
            "_ReplaceSubstring",
            [](nb::handle astr_, nb::handle substrOld_, nb::handle substrNew_, nb::handle count_) {
                return _Geziner::_ReplaceSubstring(astr_, substrOld_, substrNew_, count_);
            },
            Arg("astr_"), Arg("substrOld_"), Arg("substrNew_"), Arg("count_") = 1);
}
