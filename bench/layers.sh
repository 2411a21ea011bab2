#!/bin/sh
# Load benchmark of the site against nginx (see bench/layers.mjs), in a network namespace of its
# own so that port 8080 is free whatever else runs on the machine. Needs wrk, nginx and taskset
# (Debian: apt-get install -y wrk nginx util-linux) and a Release build:
#   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release && cmake --build build/bench -j8
#   bench/layers.sh
# Knobs (environment): SITE_BINARY (build/bench/site), SERVER_CPUS (1-2), CLIENT_CPUS (3-6),
# DURATION (10 s a run), WARMUP (2 s), ROUNDS (3), CONNECTIONS (64), NGINX, KEEP_LOGS=1,
# LOGS=null (the site's standard output and the access logs to /dev/null instead of files).
# NGINX_SENDFILE=off (nginx copies bodies through write(2) as the site does, instead of sendfile(2)).
set -e
cd "$(dirname "$0")/.."
exec unshare -n sh -c 'ip link set lo up && exec node bench/layers.mjs'
