#include "tarvikrte/_rfw/fwssys/assys/ifs/bagnut.hpp"

namespace tarvikrte {

native::Seam<_BeprakFactory>& _BeprakFactorySeam() {
    static auto* s = new native::Seam<_BeprakFactory>();
    return *s;
}

}  // namespace tarvikrte
