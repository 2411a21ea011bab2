#!/bin/sh
# Full-size slow clients against the site (bench/slow.mjs), in a network namespace of its own.
# Needs slowhttptest (Debian: apt-get install -y slowhttptest) and a Release build:
#   cmake -S . -B build/robust -DCMAKE_BUILD_TYPE=Release && cmake --build build/robust -j8
#   bench/slow.sh
# Knobs (environment): SITE_BINARY (build/robust/site), CONNECTIONS (2000), SECONDS (60).
set -e
cd "$(dirname "$0")/.."
exec unshare -n sh -c 'ip link set lo up && exec node bench/slow.mjs'
