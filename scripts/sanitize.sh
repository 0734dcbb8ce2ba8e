#!/usr/bin/env bash
# Builds the runtime with AddressSanitizer and UndefinedBehaviorSanitizer into build/asan and runs
# the tests over it. Arguments go to pytest, as with scripts/test.sh (a folder or file of tests
# runs only those). Any report fails the run: the sanitizers end the process they find a fault in,
# and the test that started it fails.
#
# The interpreter itself is not built with the sanitizers, so their run-time library is preloaded
# into it and into every process it starts (the tests' fresh interpreters and child processes
# inherit the environment). The host's small-object allocator is switched off, so that every
# object the runtime touches lies in a block the sanitizer watches.
#
# Leaks: the interpreter does not free all it allocated when it ends, so the leak check stays off in
# the run of the suite. TARVIKRTE_SANITIZE_LEAKS=1 turns it on, with the interpreter's own
# allocations left out (scripts/sanitize-leaks.supp); its reports are to be read, not counted: a
# runtime object that a Python object still held at exit, or that a thread the host ended kept on
# purpose, shows there too.
set -euo pipefail
cd "$(dirname "$0")/.."
export TARVIKRTE_BUILD_DIR="${TARVIKRTE_SANITIZE_BUILD_DIR:-build/asan}"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# Build tools run during the build under the sanitizers too; their leaks are not the runtime's.
ASAN_OPTIONS=detect_leaks=0 TARVIKRTE_TEST_MODULES=ON TARVIKRTE_WERROR=OFF bash scripts/build.sh \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
. scripts/_env.sh
ensure_python_env >/dev/null

# The sanitizer's library of the compiler that built the runtime, and its C++ library: the
# sanitizer looks up the C++ library's exception entry when it starts, and the interpreter does not
# load that library itself.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$TARVIKRTE_BUILD_DIR/CMakeCache.txt")
asan=$(readlink -f "$("$cxx" -print-file-name=libasan.so)")
stdcxx=$(readlink -f "$("$cxx" -print-file-name=libstdc++.so)")
[ -f "$asan" ] && [ -f "$stdcxx" ] || { echo "no AddressSanitizer or C++ library beside $cxx" >&2; exit 1; }

# Each report goes to a file of its own (the process that found the fault ends with the exit code
# below): a test may keep a child's output to itself.
reports="$PWD/$TARVIKRTE_BUILD_DIR/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
leaks="${TARVIKRTE_SANITIZE_LEAKS:-0}"
export LD_PRELOAD="$asan:$stdcxx${LD_PRELOAD:+:$LD_PRELOAD}"
# This toolchain's sanitizer allocator takes no lock around fork(): a child forked while another
# thread held one of its region locks waits for that lock for ever. The quarantine of freed blocks
# takes one on nearly every free (its batches come from the allocator), and the periodic return of
# memory to the system holds one longest: both are off. A use after free is then caught until the
# block is reused rather than while it sits in the quarantine.
export ASAN_OPTIONS="quarantine_size_mb=0:allocator_release_to_os_interval_ms=-1:detect_leaks=$leaks:allocator_may_return_null=1:halt_on_error=1:exitcode=86:log_path=$reports/asan:suppressions=$PWD/scripts/sanitize-asan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=$reports/ubsan"
export PYTHONMALLOC=malloc
export PYTEST_DISABLE_PLUGIN_AUTOLOAD=1
# The runtime's locks unchecked, as an application takes them: the test command (scripts/test.sh)
# runs the checked mode, whose takes all go the checked way, so this run is the one that puts the
# locks' own fast take and give under the sanitizers.
export TARVIKRTE_LOCK_ORDER="${TARVIKRTE_LOCK_ORDER:-0}"
# A test of the process's memory measures the allocator, and the sanitizer's keeps freed blocks
# for a while on purpose: that test runs in the test command only.
rc=0
"$PY" -m pytest -p xdist.plugin -p pytest_timeout -n "${TARVIKRTE_SANITIZE_JOBS:-$(nproc)}" --dist loadfile \
  --deselect tests/reliability/test_task_cycles.py::test_a_thousand_start_and_stop_cycles_leave_nothing_behind \
  "$@" || rc=$?
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/* >&2
  echo "sanitizer reports: $(ls "$reports" | wc -l) (in $reports)" >&2
  rc=$((rc == 0 ? 1 : rc))
fi
exit "$rc"
