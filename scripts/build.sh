#!/usr/bin/env bash
# Installs what the build needs and builds the runtime into $TARVIKRTE_BUILD_DIR (default
# build/release). The package is then importable with PYTHONPATH=<build dir>/python. Arguments go
# to CMake's configure step after the script's own (scripts/sanitize.sh sets the compiler's
# sanitizer flags this way).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/_env.sh
BUILD_DIR="${TARVIKRTE_BUILD_DIR:-build/release}"
ensure_system_packages
ensure_python_env

# A compiler cache, where the machine has one, makes rebuilds and other checkouts' builds cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  # The units share a precompiled header; these let the cache see through it.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The build tree is where the tests import the package from, so it also holds the test-support
# modules (never installed); TARVIKRTE_TEST_MODULES=OFF leaves them out. A compiler warning fails
# this build (TARVIKRTE_WERROR=OFF relaxes that; `pip install .` never fails on one).
cmake -S . -B "$BUILD_DIR" "${launcher[@]}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$PY" \
  -DTARVIKRTE_TEST_MODULES="${TARVIKRTE_TEST_MODULES:-ON}" -DTARVIKRTE_WERROR="${TARVIKRTE_WERROR:-ON}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
