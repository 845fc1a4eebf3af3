#!/usr/bin/env bash
# The whole suite: the generated files are current; the Linux tests; the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer; the threaded
# tests under ThreadSanitizer and each fuzz target briefly; the Windows DLL
# and its tests under wine. A failing step stops the script and names itself.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/analysis.sh"
cd "$TOVU_ROOT"

tovu_install_packages $TOVU_PACKAGES_LINUX $TOVU_PACKAGES_WINDOWS
tovu_install_packages $TOVU_PACKAGES_ANALYSIS
tovu_check_tools linux analysis windows

# Tests write their logs below the build tree, never into the home folder.
export XDG_STATE_HOME="$TOVU_ROOT/build/state"

tovu_step "Checking that the generated sources are current"
python3 tools/sdkgen/generate.py --check
tovu_step "Testing the generator"
python3 -m unittest discover -s tools/sdkgen/tests

tovu_build_preset linux
tovu_step "Testing preset linux"
ctest --preset linux -j "$TOVU_JOBS"

tovu_build_preset linux-asan
tovu_step "Testing preset linux-asan"
ctest --preset linux-asan -j "$TOVU_JOBS"

tovu_run_tsan
tovu_run_fuzz_briefly

tovu_build_preset windows
tovu_step "Starting wine for preset windows ($TOVU_WINE)"
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$TOVU_ROOT/build/wineprefix}"
mkdir -p "$WINEPREFIX"
# One persistent wine server for the whole run, started before anything else
# and with its output in a file: wine's helper processes must not hold ctest's
# output pipes open. Each test program then starts fast.
"$TOVU_WINESERVER" -k >/dev/null 2>&1 || true  # none may be running
trap '"$TOVU_WINESERVER" -k >/dev/null 2>&1 || true' EXIT
tovu_run_logged "$TOVU_ROOT/build/wineserver.log" "$TOVU_WINESERVER" -p
tovu_run_logged "$TOVU_ROOT/build/wineboot.log" "$TOVU_WINE" wineboot --init

tovu_step "Testing preset windows under wine"
ctest --preset windows -j "$TOVU_JOBS"

tovu_log "All tests passed"
