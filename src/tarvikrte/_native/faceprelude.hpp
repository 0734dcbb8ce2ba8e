#pragma once
// The names every Python face (a deliverable's *_ext.cpp) writes unqualified: nanobind as `nb`,
// the runtime's classes (a face binds them) with the small object checks that the runtime's code
// writes unqualified (unitprelude.hpp), and the parameter types of almost every binding (a
// parameter that takes None, a parameter that stands for its value's truth). Included by faces
// only, after their other headers, so that no other header sees the runtime's namespace opened; a
// face declares only its own short names besides.
#include <nanobind/nanobind.h>

#include "tarvikrte/_native/pyutil.hpp"
#include "tarvikrte/_native/unitprelude.hpp"

namespace nb = nanobind;
using namespace tarvikrte;
using tarvikrte::native::Arg;
using tarvikrte::native::OptTruthy;
using tarvikrte::native::Truthy;
