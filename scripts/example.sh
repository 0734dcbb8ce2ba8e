#!/usr/bin/env bash
# Builds the runtime and runs the example application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
. scripts/_env.sh
ensure_python_env >/dev/null
PYTHONPATH="${TARVIKRTE_BUILD_DIR:-build/release}/python" exec "$PY" examples/hello.py
