#!/usr/bin/env bash
# Builds the request fuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) in
# build/fuzz and runs it from the kept corpus. A crash, a hang or a sanitizer report ends it with a
# failing status and leaves the input in build/fuzz/findings/.
#   tests/fuzz/run.sh [seconds]      fuzz that long (default 60)
#   tests/fuzz/run.sh --build-only   only build
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
  -DSITE_SANITIZE=ON -DSITE_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target request_fuzz
[ "${1:-}" = --build-only ] && exit 0

seconds=${1:-60}
# New inputs go to a scratch directory first; the kept corpus only grows through seed.sh.
mkdir -p "$build/grown" "$build/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/tests/fuzz/request_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=65536 -print_final_stats=1 \
  -dict=tests/fuzz/http.dict -artifact_prefix="$build/findings/" "$build/grown" tests/fuzz/corpus
