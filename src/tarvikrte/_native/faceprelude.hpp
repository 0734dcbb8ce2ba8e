#pragma once
// The names every Python face (a deliverable's *_ext.cpp) writes unqualified: the runtime's
// namespace, nanobind as `nb`, and the three helpers of almost every binding (a parameter that
// takes None, the host's truth of a value, the none test). Included by faces only, after their
// other headers; a face declares only its own short names besides.
#include <nanobind/nanobind.h>

#include "tarvikrte/_native/pyutil.hpp"

using namespace tarvikrte;  // a face binds the runtime's classes and nothing else
namespace nb = nanobind;
using tarvikrte::native::Arg;
using tarvikrte::native::IsNone;
using tarvikrte::native::Truth;
