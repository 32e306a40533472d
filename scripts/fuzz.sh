#!/usr/bin/env bash
# Fuzzes one reader with a coverage-guided fuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Targets:
#   datetext  the free-text date reader (src/velkit/datetext)
#   yahoo     the Yahoo Finance answer readers (src/quorvane/clients/yahoo_*), fed whole bodies
#   xbrl      the XBRL instance and linkbase reader (src/quorvane/clients/sec_xbrl*), fed a filing's
#             documents separated by form feeds
#   form4     the Form 4 ownership document reader (src/quorvane/clients/sec_form4*)
#   thirteenf the 13F reader (src/quorvane/clients/sec_thirteenf*), fed the primary document and
#             the information table separated by a form feed
# Installs clang-16 and its runtime libraries when missing (with apt-get, as root or through
# sudo), builds tests/fuzz/<target>_fuzz.cpp with the files the reader needs into build-fuzz/,
# and fuzzes a fresh copy of the seed corpus (tests/fuzz/corpus/<target>/) for the given
# seconds. CI does not run it. The exit status is non-zero when an input crashes the reader or
# misbehaves; that input is left in build-fuzz/ (crash-*, timeout-*, oom-*, leak-*), and running
# the script with the target and that input replays it alone.
# Usage: scripts/fuzz.sh [target] [seconds | input...]   (target: datetext when left out;
# seconds: FUZZ_SECONDS, else 600; with inputs named, only those are run)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-fuzz
CXX=clang++-16
PACKAGES=(clang-16 libclang-rt-16-dev)

source scripts/packages.sh
install_missing_packages "${PACKAGES[@]}"

target=datetext
if (($#)) && [[ "$1" =~ ^[a-z][a-z0-9]*$ ]]; then
  target=$1
  shift
fi
seconds=${FUZZ_SECONDS:-600}
if (($# == 1)) && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -Wall -Wextra -Isrc)
case "$target" in
  datetext)
    # The reader needs only its own two files, velkit's text helpers (on fmt) and the date
    # library's headers, with the definitions the date library's package gives its header-only
    # target. Texts longer than the reader's bound (100 characters) are refused unread; a little
    # above it tries that refusal too.
    SOURCES=(tests/fuzz/datetext_fuzz.cpp src/velkit/datetext/datetext.cpp src/velkit/datetext/daterange.cpp
      src/velkit/words.cpp)
    FLAGS+=(-DONLY_C_LOCALE=1 -DHAS_STRING_VIEW=1)
    LIBS=(-lfmt)
    MAX_LEN=120
    ;;
  yahoo)
    # The readings with the client they live in (its transport is linked, never called), the
    # data table, velkit's base files and the date library with its zone database.
    SOURCES=(tests/fuzz/yahoo_fuzz.cpp src/quorvane/clients/yahoo_*.cpp src/quorvane/clients/service_run.cpp
      src/quorvane/clients/service_http.cpp
      src/velkit/*.cpp src/velkit/table/*.cpp src/velkit/datetext/*.cpp src/velkit/pyfmt/*.cpp
      src/velkit/numeric/*.cpp)
    FLAGS+=(-DBOOST_ASIO_NO_DEPRECATED -DFMT_SHARED -DHAS_STRING_VIEW=1 -DONLY_C_LOCALE=1 -DSIMDJSON_THREADS_ENABLED=1
      -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DSPDLOG_SHARED_LIB -DUSE_OS_TZDB=1)
    LIBS=(-lsimdjson -lcurl -lsqlite3 -lspdlog -lfmt -ldate-tz -lpthread)
    MAX_LEN=16384
    ;;
  xbrl | form4 | thirteenf)
    # The reader with the SEC client it lives in (its transport is linked, never called), the
    # data table, velkit's base files, the response cache and the request pacing, and the date
    # library with its zone database. A filing's documents are large; the seeds are small ones.
    SOURCES=(tests/fuzz/${target}_fuzz.cpp src/quorvane/clients/sec_*.cpp src/quorvane/clients/service_run.cpp
      src/quorvane/clients/service_http.cpp
      src/velkit/*.cpp src/velkit/table/*.cpp src/velkit/datetext/*.cpp src/velkit/pyfmt/*.cpp
      src/velkit/numeric/*.cpp src/velkit/fetchvault/*.cpp src/velkit/pacegate/*.cpp)
    FLAGS+=(-DBOOST_ASIO_NO_DEPRECATED -DFMT_SHARED -DHAS_STRING_VIEW=1 -DONLY_C_LOCALE=1 -DSIMDJSON_THREADS_ENABLED=1
      -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL -DSPDLOG_SHARED_LIB -DUSE_OS_TZDB=1)
    LIBS=(-lpugixml -lsimdjson -lcurl -lsqlite3 -lspdlog -lfmt -ldate-tz -lpthread)
    MAX_LEN=32768
    ;;
  *)
    echo "unknown fuzz target: $target (datetext, yahoo, xbrl, form4, thirteenf)" >&2
    exit 2
    ;;
esac
mkdir -p "$BUILD_DIR"
binary="$BUILD_DIR/${target}_fuzz"
"$CXX" "${FLAGS[@]}" "${SOURCES[@]}" "${LIBS[@]}" -o "$binary"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
# Reports name functions and lines only through a symbolizer, which the runtime does not look for
# on its own: the one beside the compiler, else any on the path.
for s in /usr/lib/llvm-16/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
  if [ -x "$s" ]; then
    export ASAN_SYMBOLIZER_PATH="$s" UBSAN_SYMBOLIZER_PATH="$s"
    break
  fi
done
if (($#)); then
  exec "$binary" "$@"
fi

# A reading takes well under a second: 10 seconds for one input is a hang.
corpus="$BUILD_DIR/corpus-$target"
rm -rf "$corpus"
mkdir -p "$corpus"
cp tests/fuzz/corpus/"$target"/* "$corpus/"
stamp="$BUILD_DIR/.run-start"
touch "$stamp"
status=0
"$binary" "$corpus" -max_total_time="$seconds" -max_len="$MAX_LEN" -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$BUILD_DIR/" -print_final_stats=1 || status=$?
if ((status != 0)); then
  echo "the fuzzer stopped on an input (status $status):" >&2
  find "$BUILD_DIR" -maxdepth 1 -type f -newer "$stamp" \
    \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) -print >&2
fi
exit "$status"
