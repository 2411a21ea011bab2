#!/usr/bin/env bash
# Regrows the kept corpus from what the end-to-end tests send: runs them (in a network namespace
# of their own) with record.mjs preloaded, then merges the new streams into tests/fuzz/corpus,
# keeping only those that reach code the corpus does not reach yet.
#   tests/fuzz/seed.sh [site binary]   (default build/robust/site; the fuzzer is built first)
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=$(realpath "${1:-build/robust/site}")
recorded=$(mktemp -d)
trap 'rm -rf "$recorded"' EXIT
tests/fuzz/run.sh --build-only
unshare -n sh -c "ip link set lo up && FUZZ_RECORD_DIR=$recorded NODE_OPTIONS=--import=$PWD/tests/fuzz/record.mjs \
  SITE_BINARY=$binary node --test --test-concurrency=1 tests/e2e/" >/dev/null || true
echo "recorded $(ls "$recorded" | wc -l) connections"
build/fuzz/tests/fuzz/request_fuzz -merge=1 -max_len=65536 -dict=tests/fuzz/http.dict tests/fuzz/corpus "$recorded"
