#include "tarvikrte/_rfw/fwssys/fwcore/types/sidalir.hpp"

namespace tarvikrte {

long long _GetBitPosition(nb::handle intFlag_, bool bRightMostBitPos_) {
    nb::int_ value(intFlag_);
    long long res = -1;
    long long bits = nb::cast<long long>(value.attr("bit_length")());
    for (long long i = 0; i < bits; ++i) {
        nb::object bit = nb::int_(1).attr("__lshift__")(i);
        if (nb::cast<bool>(nb::bool_(value.attr("__and__")(bit)))) {
            res = i;
            if (bRightMostBitPos_) break;
        }
    }
    return res;
}

}  // namespace tarvikrte
