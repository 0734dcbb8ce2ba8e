#include "tarvikrte/_rfwg/vuzoro.hpp"
