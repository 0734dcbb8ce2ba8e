#include "tarvikrte/_rfwg/kifov.hpp"
