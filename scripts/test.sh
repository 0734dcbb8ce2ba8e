#!/usr/bin/env bash
# Builds the runtime (any compiler warning fails it), runs every test in the checked mode of the
# runtime's locks and clang's thread-safety pass. Extra arguments go to pytest (`-n 0` runs in one process). TARVIKRTE_THREAD_SAFETY=0 leaves
# the clang pass out, and with it the need for clang.
set -euo pipefail
cd "$(dirname "$0")/.."
tsa_on="${TARVIKRTE_THREAD_SAFETY:-1}"
[ "$tsa_on" = 0 ] || tsa_on=1
TARVIKRTE_TEST_MODULES=ON TARVIKRTE_WERROR=ON TARVIKRTE_NEED_CLANG="$tsa_on" bash scripts/build.sh
. scripts/_env.sh
ensure_python_env >/dev/null
export TARVIKRTE_BUILD_DIR="${TARVIKRTE_BUILD_DIR:-build/release}"
# Only the plugins the project pins: one found in the environment must not change the run.
export PYTEST_DISABLE_PLUGIN_AUTOLOAD=1
# The checked mode of the runtime's locks (src/tarvikrte/_native/lockcheck.hpp) for every test and
# every process a test starts: a take against the lock order, a take-over of a gone holder's lock
# or application code under a runtime lock fails the test (tests/conftest.py). 0 turns it off.
export TARVIKRTE_LOCK_ORDER="${TARVIKRTE_LOCK_ORDER:-1}"
# Clang's thread-safety analysis over every unit that takes a lock runs beside the suite, with a
# unit of deliberately wrong locking that it must reject; either failing fails the command.
tsa=
if [ "$tsa_on" = 1 ]; then
  "$PY" scripts/thread_safety.py "$TARVIKRTE_BUILD_DIR" &
  tsa=$!
fi
# Most cases start a fresh interpreter and wait for it, so one worker per core (the cores this
# process may use) runs them side by side. Each test file stays whole on one worker, in its own
# order, as its module-level state and fixtures expect.
rc=0
"$PY" -m pytest -p xdist.plugin -p pytest_timeout -n "$(nproc)" --dist loadfile "$@" || rc=$?
if [ -n "$tsa" ]; then wait "$tsa" || rc=$((rc == 0 ? 1 : rc)); fi
exit "$rc"
