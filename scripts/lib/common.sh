# Shared by the scripts: package installation and tool checks.

TOVU_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
TOVU_JOBS="${TOVU_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian packages the build needs, per purpose.
TOVU_PACKAGES_LINUX="cmake ninja-build g++ gcc python3 git nlohmann-json3-dev libspdlog-dev libfmt-dev libgtest-dev libbenchmark-dev ccache"
TOVU_PACKAGES_WINDOWS="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest"

tovu_log() { printf '\n==> %s\n' "$*"; }

# Installs the packages that are missing, when running as root.
tovu_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them (as root: apt-get install ${missing[*]}) and run again." >&2
    return 1
  fi
  tovu_log "Installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configure and build one preset.
tovu_build_preset() {
  local preset="$1"
  tovu_log "Configuring preset ${preset}"
  cmake --preset "$preset" -S "$TOVU_ROOT" >/dev/null
  tovu_log "Building preset ${preset}"
  cmake --build --preset "$preset" -j "$TOVU_JOBS"
}
