#!/bin/sh
# Idle-connection memory and throughput of the site beside nginx, and fresh clients at the
# descriptor limit (bench/connections.mjs), in a
# network namespace of its own. Needs wrk and nginx (Debian: apt-get install -y wrk nginx) and a
# Release build:
#   cmake -S . -B build/robust -DCMAKE_BUILD_TYPE=Release && cmake --build build/robust -j8
#   bench/connections.sh
# Knobs (environment): SITE_BINARY (build/robust/site), CONNECTIONS (10000), WRK_CONNECTIONS (256),
# WRK_SECONDS (10); for the fresh clients at the descriptor limit LOCKOUT_LIMIT (256), LOCKOUT_ATTACKERS
# (1000), LOCKOUT_WAIT (60 s); PARTS (idle,lockout) picks the parts. The descriptor limits are raised
# with prlimit, which needs the hard limit or root.
set -e
cd "$(dirname "$0")/.."
exec unshare -n sh -c 'ip link set lo up && exec node bench/connections.mjs'
