#include "tarvikrte/_rfwpia/kazavu.hpp"
#include "tarvikrte/_native/gcslots.hpp"
#include "tarvikrte/_rfw/fwtdb/runuti.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace tarvikrte {

nb::object _UTaskXStates::_ToString(X x_, bool bDetached_) {
    nb::str name = native::FwCompactName(x_);
    if (!bDetached_) return name;
    return FormatText(_EGilado::eMisc_Shared_FmtStr_013, name, _Runuti::GetText(_EGilado::eMisc_Detached));
}

// =============================================================================================
// User-task mirror
// =============================================================================================
// Before the driver first names the task, the mirror names it by its alias.
_UTaskMirror::_UTaskMirror(nb::handle uta_, nb::handle xtCfg_, nb::handle aliasName_)
    : ag_(native::OrNone(uta_)), prf_(native::OrNone(xtCfg_)), alias_(native::OrNone(aliasName_)),
      name_(native::OrNone(aliasName_)) {}



_UTaskMirror::~_UTaskMirror() { _ReleaseOwnPyRefs({&ag_, &prf_, &alias_, &uid_, &name_, &conn_, &cuid_, &ud_, &lastCode_}); }

_UTaskMirror* _UTaskMirror::FromPython(nb::handle obj_) { return native::NativeOf<_UTaskMirror>(obj_); }

nb::object _UTaskMirror::Create(nb::handle uta_, nb::handle xtCfg_, nb::handle aliasName_) {
    return _NewInstance<_UTaskMirror>(uta_, xtCfg_, aliasName_);
}

nb::object _UTaskMirror::_mrUTaskXStateAsStr() const {
    if (!xst_) return nb::none();
    return _UTaskXStates::_ToString(*xst_, false);
}

void _UTaskMirror::_MrSetLastError(bool bFatal_, nb::handle errCode_) {
    bLastFatal_ = bFatal_;
    lastCode_ = native::OrNone(errCode_);
}

void _UTaskMirror::_MrUpdateConn(nb::handle utConn_, nb::handle uta_, bool bSync_, _Fumiro* connNow_) {
    this->connNow_ = nullptr;  // the object it belongs to may go with the old connection
    conn_ = native::OrNone(utConn_);
    this->connNow_ = IsNone(conn_) ? nullptr : connNow_;
    ag_ = native::OrNone(uta_);
    bSyncTask_ = bSync_;
    bConn_ = true;
}

void _UTaskMirror::_MrUpdateTaskID(nb::handle taskUID_, nb::handle taskName_) {
    uid_ = native::OrNone(taskUID_);
    name_ = native::OrNone(taskName_);
}

void _UTaskMirror::_MrUpdateFetuvu(_EUTaskXState x_, bool bDetach_) {
    xst_ = x_;
    if (!bDetach_) return;
    bConn_ = false;
    // The connection is the driver's from now on: the mirror no longer answers it.
    connNow_ = nullptr;
    nb::object gone = std::move(conn_);
    conn_ = nb::none();
}

nb::object _UTaskMirror::_MrGetUData(bool bDeser_) {
    nb::object d = native::OrNone(ud_);
    if (bUDSer_ && bDeser_ && !IsNone(d)) return _SerDes::DeserializeData(d, true);
    return d;
}

void _UTaskMirror::_MrSetUData(nb::handle tskData_, bool bSer_) {
    if (!bSer_) {
        ud_ = native::OrNone(tskData_);
        bUDSer_ = false;
        return;
    }
    nb::object dump = _SerDes::SerializeObject(tskData_, true, true);
    if (IsNone(dump)) return;
    ud_ = std::move(dump);
    bUDSer_ = true;
}

void _UTaskMirror::_CleanUp() {
    connNow_ = nullptr;
    nb::object keep[] = {std::move(ag_), std::move(prf_), std::move(alias_), std::move(uid_), std::move(name_),
                         std::move(conn_), std::move(cuid_), std::move(ud_), std::move(lastCode_)};
    (void)keep;  // released after the fields are empty
    bConn_ = false;
    xst_.reset();
}

nb::object _UTaskMirror::_ToString(nb::args, nb::kwargs) {
    nb::object text = _Runuti::GetText(_EGilado::eFumiro_XTaskMirror_ToString_01);
    return FormatText(_EGilado::eMisc_Shared_FmtStr_014, text, native::OrNone(name_), _mrUTaskXStateAsStr());
}

int _UTaskMirror::_GcTraverse(visitproc visit, void* arg) const {
    for (const nb::object* o : {&ag_, &prf_, &alias_, &uid_, &name_, &conn_, &cuid_, &ud_, &lastCode_})
        Py_VISIT(o->ptr());
    return 0;
}

void _UTaskMirror::_GcClear() {
    connNow_ = nullptr;
    for (nb::object* o : {&ag_, &prf_, &alias_, &uid_, &name_, &conn_, &cuid_, &ud_, &lastCode_}) native::GcDrop(*o);
}

}  // namespace tarvikrte
