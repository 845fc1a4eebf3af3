#!/usr/bin/env bash
# Installs what is missing (as root), builds the Linux library and runs the
# example host. A failing step stops the script and names itself.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cd "$TOVU_ROOT"

tovu_install_packages $TOVU_PACKAGES_LINUX
tovu_check_tools linux
tovu_build_preset linux

tovu_step "Running the example host"
# The example writes its log below a folder of the build tree.
XDG_STATE_HOME="$TOVU_ROOT/build/linux/state" "$TOVU_ROOT/build/linux/bin/tovu_example_host"

tovu_log "Built: build/linux/bin/libvelmo_tovu.so"
