#!/usr/bin/env bash
# The whole suite: the generated files are current; the Linux tests; the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer; the threaded
# tests under ThreadSanitizer and each fuzz target briefly; the Windows DLL
# and its tests under wine.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/analysis.sh"
cd "$TOVU_ROOT"

tovu_install_packages $TOVU_PACKAGES_LINUX $TOVU_PACKAGES_WINDOWS
tovu_install_packages $TOVU_PACKAGES_ANALYSIS

# Tests write their logs below the build tree, never into the home folder.
export XDG_STATE_HOME="$TOVU_ROOT/build/state"

if [ -f tools/sdkgen/generate.py ]; then
  tovu_log "Checking that the generated sources are current"
  python3 tools/sdkgen/generate.py --check
  python3 -m unittest discover -s tools/sdkgen/tests
fi

tovu_build_preset linux
tovu_log "Testing preset linux"
ctest --preset linux -j "$TOVU_JOBS"

tovu_build_preset linux-asan
tovu_log "Testing preset linux-asan"
ctest --preset linux-asan -j "$TOVU_JOBS"

tovu_run_tsan
tovu_run_fuzz_briefly

tovu_build_preset windows
tovu_log "Testing preset windows under wine"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$TOVU_ROOT/build/wineprefix}"
mkdir -p "$WINEPREFIX"
# One persistent wine server for the whole run, started before anything else
# and with its output detached: wine's helper processes must not hold ctest's
# output pipes open. Each test program then starts fast.
wineserver -k >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineboot --init >/dev/null 2>&1 || true
ctest --preset windows -j "$TOVU_JOBS"

tovu_log "All tests passed"
