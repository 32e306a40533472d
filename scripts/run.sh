#!/usr/bin/env bash
# Sets up (missing Debian packages), builds, and starts the console on the simulated broker.
# Extra arguments are passed to the console (see `quorvane --help`).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
scripts/setup.sh "$BUILD_DIR" quorvane >&2
exec "$BUILD_DIR/quorvane" "$@"
