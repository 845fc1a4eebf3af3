# Shared by the scripts: steps that name themselves when they fail, package
# installation and tool checks.
#
# Every script runs under `set -Eeuo pipefail` with tovu_on_error as its ERR
# trap: a failing command stops the script with the step it belonged to, the
# command and its exit status. Output of a command is never thrown away where
# it could be the only explanation of a failure; where it has to go somewhere
# other than the terminal it goes to a file that is printed when the command
# fails.

set -Eeuo pipefail

TOVU_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
TOVU_JOBS="${TOVU_JOBS:-$(nproc 2>/dev/null || echo 2)}"
TOVU_STEP="starting"

# Debian packages the build needs, per purpose.
TOVU_PACKAGES_LINUX="cmake ninja-build g++ gcc python3 git nlohmann-json3-dev libspdlog-dev libfmt-dev libgtest-dev libbenchmark-dev ccache"
# wine64 without its recommends puts its programs in /usr/lib/wine only;
# tovu_find_wine looks there as well as on PATH.
TOVU_PACKAGES_WINDOWS="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest"

# Folders searched for the wine programs after PATH.
TOVU_WINE_DIRS="/usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin"

# Starts a named step: printed now, and named again if anything in it fails.
tovu_step() {
  TOVU_STEP="$*"
  printf '\n==> %s\n' "$*"
}
tovu_log() { tovu_step "$@"; }

tovu_on_error() {
  local status="$1" command="$2" where="$3"
  printf '\nFAILED: step "%s" (exit status %s)\n  command: %s\n  at: %s\n' \
    "$TOVU_STEP" "$status" "$command" "$where" >&2
  exit "$status"
}
trap 'tovu_on_error $? "$BASH_COMMAND" "${BASH_SOURCE[0]:-bash}:${LINENO}"' ERR

tovu_fail() {
  printf '\nFAILED: step "%s"\n' "$TOVU_STEP" >&2
  printf '  %s\n' "$@" >&2
  exit 1
}

# Runs a command with its output in a file (so that no pipe of the caller is
# held open by what it leaves running); prints the file if the command fails.
tovu_run_logged() {
  local log="$1"
  shift
  local status=0
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    printf 'Output of "%s" (%s):\n' "$*" "$log" >&2
    cat "$log" >&2
    tovu_on_error "$status" "$*" "${BASH_SOURCE[1]:-bash}:${BASH_LINENO[0]}"
  fi
}

# Installs the Debian packages that are missing, when running as root; lists
# them and stops otherwise.
tovu_install_packages() {
  tovu_step "Checking the Debian packages"
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "No dpkg-query: not a Debian system, packages are not checked; the tool check follows."
    return 0
  fi
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    echo "All installed: $*"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    tovu_fail "Missing Debian packages: ${missing[*]}" \
      "Install them (as root: apt-get install --no-install-recommends ${missing[*]}) and run again."
  fi
  tovu_step "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Finds a wine program on PATH or where Debian's packages put it; prints its
# path, or nothing.
tovu_find_wine() {
  local name="$1" dir
  if command -v "$name" >/dev/null 2>&1; then
    command -v "$name"
    return 0
  fi
  for dir in $TOVU_WINE_DIRS; do
    if [ -x "$dir/$name" ]; then
      echo "$dir/$name"
      return 0
    fi
  done
}

# Checks that every program a purpose needs is there ("linux", "analysis":
# the sanitizer and fuzz builds, or "windows"),
# naming each missing one with the package that brings it.
tovu_check_tools() {
  tovu_step "Checking the tools ($*)"
  local problems=() purpose
  local -a needs
  for purpose in "$@"; do
    case "$purpose" in
      linux)
        needs=("cmake:cmake" "ninja:ninja-build" "gcc:gcc" "g++:g++" "python3:python3")
        ;;
      analysis)
        needs=("clang-14:clang-14" "clang++-14:clang-14")
        ;;
      windows)
        needs=("x86_64-w64-mingw32-gcc-posix:gcc-mingw-w64-x86-64-posix"
               "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix"
               "x86_64-w64-mingw32-objdump:binutils-mingw-w64-x86-64")
        ;;
    esac
    local need tool pkg
    for need in "${needs[@]}"; do
      tool="${need%%:*}"
      pkg="${need#*:}"
      if ! command -v "$tool" >/dev/null 2>&1; then
        problems+=("$tool not found (Debian package $pkg)")
      fi
    done
    case "$purpose" in
      linux)
        local header
        for header in nlohmann/json.hpp:nlohmann-json3-dev spdlog/spdlog.h:libspdlog-dev \
                      fmt/format.h:libfmt-dev gtest/gtest.h:libgtest-dev benchmark/benchmark.h:libbenchmark-dev; do
          if [ ! -e "/usr/include/${header%%:*}" ]; then
            problems+=("/usr/include/${header%%:*} not found (Debian package ${header#*:})")
          fi
        done
        ;;
      analysis)
        local runtime rt
        runtime="$(clang-14 -print-runtime-dir 2>/dev/null || true)"
        for rt in asan ubsan_standalone tsan fuzzer; do
          if [ -z "$runtime" ] || [ ! -e "$runtime/libclang_rt.${rt}-x86_64.a" ]; then
            problems+=("clang's ${rt} runtime libclang_rt.${rt}-x86_64.a not found (Debian package libclang-rt-14-dev)")
          fi
        done
        ;;
      windows)
        if [ ! -f /usr/src/googletest/googletest/CMakeLists.txt ]; then
          problems+=("/usr/src/googletest not found (Debian package googletest)")
        fi
        TOVU_WINE="$(tovu_find_wine wine64)"
        [ -n "$TOVU_WINE" ] || TOVU_WINE="$(tovu_find_wine wine)"
        TOVU_WINESERVER="$(tovu_find_wine wineserver)"
        if [ -z "$TOVU_WINE" ]; then
          problems+=("wine64 not found on PATH nor in $TOVU_WINE_DIRS (Debian package wine64)")
        fi
        if [ -z "$TOVU_WINESERVER" ]; then
          problems+=("wineserver not found on PATH nor in $TOVU_WINE_DIRS (Debian package wine64)")
        fi
        ;;
    esac
  done
  if command -v cmake >/dev/null 2>&1; then
    local version
    version="$(cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')"
    if [ -z "$version" ] || ! printf '3.25\n%s\n' "$version" | sort -C -V; then
      problems+=("cmake ${version:-of unknown version} is older than 3.25 (Debian 12's cmake is 3.25)")
    fi
  fi
  if [ ${#problems[@]} -ne 0 ]; then
    tovu_fail "${problems[@]}" "Install what is missing (as root the script does it) and run again."
  fi
  echo "All found."
}

# Configures one preset and builds it whole, or only the targets named.
tovu_build_preset() {
  local preset="$1"
  shift
  tovu_step "Configuring preset ${preset}"
  cmake --preset "$preset" -S "$TOVU_ROOT" --log-level=WARNING
  if [ $# -eq 0 ]; then
    tovu_step "Building preset ${preset}"
    cmake --build --preset "$preset" -j "$TOVU_JOBS"
  else
    tovu_step "Building preset ${preset} ($*)"
    cmake --build --preset "$preset" -j "$TOVU_JOBS" --target "$@"
  fi
}
