#!/usr/bin/env bash
# Fuzzes the free-text date reader (src/velkit/datetext) with a coverage-guided fuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs clang-16 and its runtime libraries
# when missing (with apt-get, as root or through sudo), builds tests/fuzz/datetext_fuzz.cpp with
# the reader's two source files into build-fuzz/, and fuzzes a fresh copy of the seed corpus
# (tests/fuzz/corpus/datetext/) for FUZZ_SECONDS. CI does not run it. The exit status is non-zero
# when an input crashes the reader or misbehaves; that input is left in build-fuzz/ (crash-*,
# timeout-*, oom-*, leak-*), and running the script with it replays it alone.
# Usage: scripts/fuzz.sh [input...]   (FUZZ_SECONDS: fuzzing time, default 600; with inputs named,
# only those are run)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-fuzz
CXX=clang++-16
PACKAGES=(clang-16 libclang-rt-16-dev)

source scripts/packages.sh
install_missing_packages "${PACKAGES[@]}"

# The reader needs only its own two files, velkit's text helpers (on fmt) and the date library's
# headers, with the definitions the date library's package gives its header-only target.
SOURCES=(tests/fuzz/datetext_fuzz.cpp src/velkit/datetext/datetext.cpp src/velkit/datetext/daterange.cpp
  src/velkit/words.cpp)
FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -Wall -Wextra -Isrc -DONLY_C_LOCALE=1 -DHAS_STRING_VIEW=1)
mkdir -p "$BUILD_DIR"
binary="$BUILD_DIR/datetext_fuzz"
"$CXX" "${FLAGS[@]}" "${SOURCES[@]}" -lfmt -o "$binary"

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

# Texts longer than the reader's bound (100 characters) are refused unread; a little above it
# tries that refusal too. A reading takes microseconds: 10 seconds for one input is a hang.
MAX_LEN=120
corpus="$BUILD_DIR/corpus-datetext"
rm -rf "$corpus"
mkdir -p "$corpus"
cp tests/fuzz/corpus/datetext/* "$corpus/"
stamp="$BUILD_DIR/.run-start"
touch "$stamp"
status=0
"$binary" "$corpus" -max_total_time="${FUZZ_SECONDS:-600}" -max_len="$MAX_LEN" -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$BUILD_DIR/" -print_final_stats=1 || status=$?
if ((status != 0)); then
  echo "the fuzzer stopped on an input (status $status):" >&2
  find "$BUILD_DIR" -maxdepth 1 -type f -newer "$stamp" \
    \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) -print >&2
fi
exit "$status"
