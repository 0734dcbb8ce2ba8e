#!/usr/bin/env bash
# Installs what a fresh machine lacks and builds the runtime into $TARVIKRTE_BUILD_DIR
# (default build/release). The package is then importable with PYTHONPATH=<build dir>/python.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TARVIKRTE_BUILD_DIR:-build/release}"
PY="${PYTHON:-python3}"

need_apt=()
[ -f /usr/include/openssl/evp.h ] || need_apt+=(libssl-dev)
command -v g++ >/dev/null 2>&1 || need_apt+=(g++)
# clang: the test command's thread-safety pass (scripts/thread_safety.py).
command -v clang++ >/dev/null 2>&1 || need_apt+=(clang)
if [ ${#need_apt[@]} -gt 0 ]; then
  if command -v apt-get >/dev/null 2>&1; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}" >/dev/null
  else
    echo "missing system packages: ${need_apt[*]}" >&2; exit 1
  fi
fi
"$PY" -m pip install -q --disable-pip-version-check -r requirements-dev.txt 2>&1 | grep -v -E '^WARNING: (Running pip as|Location)' || true

# The build tree is where the tests import the package from, so it also holds the test-support
# modules (never installed); TARVIKRTE_TEST_MODULES=OFF leaves them out.
# A compiler cache, where the machine has one, makes rebuilds and other checkouts' builds cheap.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  # The units share a precompiled header; these let the cache see through it.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" "${launcher[@]}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$(command -v "$PY")" \
  -DTARVIKRTE_TEST_MODULES="${TARVIKRTE_TEST_MODULES:-ON}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
