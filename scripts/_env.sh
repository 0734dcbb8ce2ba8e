# Sourced by the other scripts: the interpreter they use, and the system packages a build needs.
#
# The build and test tools go into the active virtual environment, or else into a project-local
# one (.venv), never into the interpreter the user has on PATH. $PYTHON names another
# interpreter to make that environment from.

ensure_system_packages() {
  local missing=()
  [ -f /usr/include/openssl/evp.h ] || missing+=(libssl-dev)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  # clang: the test command's thread-safety pass (scripts/thread_safety.py); it sets the switch.
  if [ "${TARVIKRTE_NEED_CLANG:-0}" = 1 ]; then command -v clang++ >/dev/null 2>&1 || missing+=(clang); fi
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then sudo=(sudo -n)
    else
      echo "missing system packages: ${missing[*]} (install them with: sudo apt-get install ${missing[*]})" >&2
      return 1
    fi
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "missing system packages: ${missing[*]}" >&2; return 1
  fi
  # Said before it happens: the package lists are updated and the packages installed system-wide.
  echo "installing the missing system packages ${missing[*]} with apt-get (apt-get update, then" \
       "apt-get install${sudo:+ through sudo}); install them yourself first to avoid this" >&2
  "${sudo[@]}" apt-get update -qq && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The runtime builds only for CPython 3.11 (it uses interpreter internals of that version): says so
# and fails for any other interpreter, before anything is installed or compiled.
require_cpython_311() {
  local found
  found=$("$1" -c 'import platform, sys; print(platform.python_implementation(), platform.python_version(),
    "ok" if sys.implementation.name == "cpython" and sys.version_info[:2] == (3, 11) else "no")' 2>/dev/null) ||
    { echo "cannot run the interpreter $1" >&2; return 1; }
  [ "${found##* }" = ok ] && return 0
  echo "tarvikrte builds only for CPython 3.11, but $1 is ${found% *}: set PYTHON to a CPython 3.11" \
       "interpreter (the virtual environment is made from it)" >&2
  return 1
}

ensure_python_env() {
  if [ -n "${VIRTUAL_ENV:-}" ] && [ -z "${PYTHON:-}" ]; then
    PY="$VIRTUAL_ENV/bin/python"
  else
    local venv="${TARVIKRTE_VENV:-.venv}"
    if [ ! -x "$venv/bin/python" ]; then
      require_cpython_311 "${PYTHON:-python3}" || return 1
      "${PYTHON:-python3}" -m venv "$venv" || { echo "cannot make the virtual environment $venv" >&2; return 1; }
    fi
    PY="$PWD/$venv/bin/python"
    [ "${venv#/}" != "$venv" ] && PY="$venv/bin/python"
  fi
  require_cpython_311 "$PY" || return 1
  export PATH="$(dirname "$PY"):$PATH"
  local out
  if ! out=$("$PY" -m pip install -q --disable-pip-version-check -r requirements-dev.txt 2>&1); then
    printf '%s\n' "$out" >&2; return 1
  fi
  # A machine-wide pip setting may name package folders this machine lacks; pip says so per
  # package, which is noise here.
  printf '%s\n' "$out" | grep -v -E "^WARNING: Location '.*' is ignored" | grep . >&2 || true
}
