#!/usr/bin/env bash
# Runs the fuzz targets for as long as asked, all at once, one process each:
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# SECONDS defaults to 600; targets: call_api trigger_event log_masking (all
# by default). The working corpora stay in build/fuzz/corpus, findings land
# in build/fuzz/artifacts, each target's output in build/fuzz/<target>.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/analysis.sh"
cd "$TOVU_ROOT"

seconds="${1:-600}"
[ $# -gt 0 ] && shift
targets="${*:-$TOVU_FUZZ_TARGETS}"

tovu_install_packages $TOVU_PACKAGES_LINUX $TOVU_PACKAGES_ANALYSIS
tovu_check_tools linux analysis
tovu_build_fuzz

pids=()
for target in $targets; do
  tovu_log "Fuzzing ${target} for ${seconds} s"
  tovu_run_fuzz_target "$target" "$seconds" 2>"build/fuzz/${target}.log" &
  pids+=("$!")
done

status=0
set -- $targets
for pid in "${pids[@]}"; do
  target="$1"
  shift
  if wait "$pid"; then
    tovu_log "${target}: no finding"
  else
    tovu_log "${target}: FINDING, see build/fuzz/${target}.log and build/fuzz/artifacts/${target}"
    status=1
  fi
  grep -E '^stat::|cov: ' "build/fuzz/${target}.log" | tail -n 8
done
exit "$status"
