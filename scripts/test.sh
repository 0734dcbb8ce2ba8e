#!/usr/bin/env bash
# Builds the runtime and runs every test. Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export TARVIKRTE_BUILD_DIR="${TARVIKRTE_BUILD_DIR:-build/release}"
exec "${PYTHON:-python3}" -m pytest "$@"
