#include "tarvikrte/_rfwpia/tifmev.hpp"
