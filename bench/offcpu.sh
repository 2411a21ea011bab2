#!/bin/sh
# Scheduler profile of the site and its peers under one of the benchmark's loads (see
# bench/offcpu.mjs), in a network namespace of its own. Needs what bench/layers.sh needs and perf
# (Debian: apt-get install -y linux-perf), run as root; a build with frame pointers names the
# site's own frames:
#   cmake -S . -B build/profile -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_CXX_FLAGS='-fno-omit-frame-pointer -mno-omit-leaf-frame-pointer'
#   cmake --build build/profile -j8 --target site
#   SITE_BINARY=build/profile/site CASES=2,5 bench/offcpu.sh
# Knobs (environment): those of bench/layers.sh (SITE_BINARY, SERVER_CPUS, CLIENT_CPUS, PEERS,
# which defaults to nginx-static here, ...), CASES (2, GET / plain), PROFILE_SECONDS (2 s
# recorded, from 1 s into a wrk run), KEEP_PERF=1 (keep the perf data).
set -e
cd "$(dirname "$0")/.."
exec unshare -n sh -c 'ip link set lo up && exec node bench/offcpu.mjs'
