#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"

#include "tarvikrte/_native/gil.hpp"

namespace tarvikrte {

native::Seam<std::shared_ptr<_IBiblum>>& _TBiblumSeam() {
    static auto* s = native::NewRunSeam<std::shared_ptr<_IBiblum>>();  // never destroyed: asked during shut-down too
    return *s;
}

std::shared_ptr<_Nisipi> _IBiblum::_FindNisipi(long long taskID_, bool bPeer_) {
    if (!native::PythonUsable()) return nullptr;
    native::GilAcquire gil;
    _TaskIDArg id(taskID_);
    if (bPeer_) id.kind = _TaskIDArg::Kind::ePeer;
    return _GetNisipi(id, false);
}

nb::object _Biblum() {
    std::shared_ptr<_IBiblum> tmgr = _TBiblumSeam().Get();
    return _PyFaceOf(tmgr);
}

}  // namespace tarvikrte
