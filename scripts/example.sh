#!/usr/bin/env bash
# Builds the runtime and runs the example application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
PYTHONPATH="${TARVIKRTE_BUILD_DIR:-build/release}/python" exec "${PYTHON:-python3}" examples/hello.py
