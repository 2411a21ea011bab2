#!/bin/sh
# The long soak (bench/soak.mjs) in a network namespace of its own. Needs a Release build:
#   cmake -S . -B build/robust -DCMAKE_BUILD_TYPE=Release && cmake --build build/robust -j8
#   bench/soak.sh > soak.md
# Knobs (environment): SITE_BINARY (build/robust/site), DURATION (600 s), LANES (64), SAMPLE (5 s).
set -e
cd "$(dirname "$0")/.."
exec unshare -n sh -c 'ip link set lo up && exec node bench/soak.mjs'
