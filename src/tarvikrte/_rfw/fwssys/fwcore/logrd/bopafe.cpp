#include "tarvikrte/_rfw/fwssys/fwcore/logrd/bopafe.hpp"

namespace tarvikrte {

std::string_view code(_EColorCode c_) {
    if (!isColor(c_)) return isEnd(c_) ? std::string_view("\x1b[0m") : std::string_view();
    if (isGreen(c_)) return "\x1b[32m";
    if (isBlue(c_)) return "\x1b[34m";
    if (isRed(c_)) return "\x1b[31m";
    return "\x1b[33m";  // YELLOW, the last colour
}

}  // namespace tarvikrte
