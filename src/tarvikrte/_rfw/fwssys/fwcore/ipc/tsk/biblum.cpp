#include "tarvikrte/_rfw/fwssys/fwcore/ipc/tsk/biblum.hpp"

namespace tarvikrte {

native::Seam<std::shared_ptr<_IBiblum>>& _TBiblumSeam() {
    static auto* s = new native::Seam<std::shared_ptr<_IBiblum>>();  // never destroyed: asked during shut-down too
    return *s;
}

nb::object _Biblum() {
    std::shared_ptr<_IBiblum> tmgr = _TBiblumSeam().Get();
    return _PyFaceOf(tmgr);
}

}  // namespace tarvikrte
