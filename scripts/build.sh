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
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$(command -v "$PY")" \
  -DTARVIKRTE_TEST_MODULES="${TARVIKRTE_TEST_MODULES:-ON}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
