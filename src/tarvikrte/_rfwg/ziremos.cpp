#include "tarvikrte/_rfwg/ziremos.hpp"
