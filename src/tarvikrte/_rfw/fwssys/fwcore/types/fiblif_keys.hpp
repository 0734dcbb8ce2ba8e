#pragma once
// The attribute keys that every task profile class answers as read-only class constants, bound on
// each class that answers them. The task identifier's key is class-private: each class names it
// with its own mangled name (`_KozofuProfile__ATTR_KEY_TASK_ID`, or the base's plain name).
#include <nanobind/nanobind.h>

namespace tarvikrte::native {

template <class P, class C>
void BindCommonProfileKeys(C& cls_, const char* taskIDName_) {
    namespace nb = nanobind;
    cls_.def_prop_ro_static("_ATTR_KEY_ARGS", [](nb::handle) { return P::_ATTR_KEY_ARGS(); });
    cls_.def_prop_ro_static("_ATTR_KEY_KWARGS", [](nb::handle) { return P::_ATTR_KEY_KWARGS(); });
    cls_.def_prop_ro_static(taskIDName_, [](nb::handle) { return P::_ATTR_KEY_TASK_ID(); });
    cls_.def_prop_ro_static("_ATTR_KEY_TASK_NAME", [](nb::handle) { return P::_ATTR_KEY_TASK_NAME(); });
    cls_.def_prop_ro_static("_ATTR_KEY_TASK_RIGHTS", [](nb::handle) { return P::_ATTR_KEY_TASK_RIGHTS(); });
    cls_.def_prop_ro_static("_ATTR_KEY_ENCLOSED_PYTHREAD", [](nb::handle) { return P::_ATTR_KEY_ENCLOSED_PYTHREAD(); });
    cls_.def_prop_ro_static("_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD",
                            [](nb::handle) { return P::_ATTR_KEY_AUTO_START_ENCLOSED_PYTHREAD(); });
}

}  // namespace tarvikrte::native
