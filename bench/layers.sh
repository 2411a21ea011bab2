#!/bin/sh
# Load benchmark of the site against nginx and h2o (see bench/layers.mjs and bench/peers.mjs), in a
# network namespace of its own so that port 8080 is free whatever else runs on the machine. Needs
# wrk, nginx, h2o and taskset (Debian: apt-get install -y wrk nginx h2o util-linux) and a Release
# build:
#   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench -j8
#   bench/layers.sh
# Knobs (environment): SITE_BINARY (build/bench/site), SERVER_CPUS (the first third of the
# machine's CPUs), CLIENT_CPUS (the rest), DURATION (6 s a run), WARMUP (1 s), ROUNDS (5),
# CONNECTIONS (64, the keep-alive cases), PACED_CONNECTIONS (2000), CLOSE_CONNECTIONS (100, the
# new-connection cases), CASES (e.g. 1,5: their places in the list in peers.mjs), PEERS (e.g.
# nginx-static,h2o-static), NGINX, H2O, KEEP_LOGS=1, LOGS=null (the site's standard output and
# the access logs to /dev/null instead of files), NGINX_SENDFILE=off (nginx copies bodies through
# write(2) as the site does, instead of sendfile(2)).
set -e
cd "$(dirname "$0")/.."
exec unshare -n sh -c 'ip link set lo up && exec node bench/layers.mjs'
