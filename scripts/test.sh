#!/usr/bin/env bash
# Sets up (missing Debian packages), builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
# Optimised without debug info: the quickest full build on a small machine.
export BUILD_TYPE="${BUILD_TYPE:-Release}"
scripts/setup.sh "$BUILD_DIR"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" --timeout 300
