// The log reader service interface is header-only: its operations are empty virtual bodies.
#include "tarvikrte/_rfw/fwssys/fwcore/logrd/nifas.hpp"
