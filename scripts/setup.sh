#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and builds.
# Usage: scripts/setup.sh [build-dir [target...]]   (every target when none is named;
# BUILD_TYPE, QUORVANE_WERROR, QUORVANE_BENCH and QUORVANE_UNITY honoured)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config ccache
  libboost1.81-dev libcurl4-openssl-dev libssl-dev libsqlite3-dev zlib1g-dev
  nlohmann-json3-dev libsimdjson-dev libpugixml-dev libfmt-dev libspdlog-dev
  libhowardhinnant-date-dev tzdata libreadline-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev tmux
)

source scripts/packages.sh
install_missing_packages "${PACKAGES[@]}"

BUILD_DIR="${1:-build}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
WERROR="${QUORVANE_WERROR:-OFF}"
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi
# The compiler cache may reuse objects built against the shared precompiled header.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DQUORVANE_WERROR="$WERROR" \
  -DQUORVANE_BENCH="${QUORVANE_BENCH:-OFF}" -DQUORVANE_UNITY="${QUORVANE_UNITY:-ON}" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
targets=()
for t in "${@:2}"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
