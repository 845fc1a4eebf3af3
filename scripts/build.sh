#!/usr/bin/env bash
# Installs what is missing (as root), builds the Linux library and runs the
# example host.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cd "$TOVU_ROOT"

tovu_install_packages $TOVU_PACKAGES_LINUX
tovu_build_preset linux

tovu_log "Running the example host"
# The example writes its log below a folder of the build tree.
XDG_STATE_HOME="$TOVU_ROOT/build/linux/state" "$TOVU_ROOT/build/linux/bin/tovu_example_host"
