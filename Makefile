# Thin wrapper: set-up, build, run, test, demo. CMake does the building.
SHELL := /bin/bash
DEBIAN_PACKAGES := cmake g++ libboost1.81-dev libboost-url1.81-dev libssl-dev zlib1g-dev libnghttp2-dev \
	libgtest-dev chromium curl nghttp2-client openssl iproute2 clang libclang-rt-14-dev
JOBS ?= $(shell nproc)

.PHONY: all setup packages npm build debug run test test-unit test-debug test-client test-e2e test-browser fuzz demo clean

all: build

# Installs the Debian packages that are missing (only when root) and the npm packages.
packages:
	@missing=$$(for p in $(DEBIAN_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done; \
	  command -v npm >/dev/null || echo nodejs npm); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:" $$missing; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages (install them as root):" $$missing; exit 1; \
	  fi; \
	fi

npm:
	@if [ -f client/package-lock.json ]; then \
	  if [ ! -d client/node_modules ] || [ client/package-lock.json -nt client/node_modules/.package-lock.json ]; then \
	    cd client && npm ci --no-audit --no-fund; \
	  fi; \
	fi

setup: packages npm

build: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

debug: setup
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

run: build
	./build/release/site

test-unit: build
	ctest --preset release -j $(JOBS)

test-debug: debug
	ctest --preset debug -j $(JOBS)

test-client: setup
	@if [ -f client/package.json ]; then cd client && npm test; fi

# The server listens on the fixed port 8080, so files that start it run one at a time.
test-e2e: build
	SITE_BINARY=$(CURDIR)/build/release/site node --test --test-concurrency=1 tests/e2e/

test-browser: build
	@if ls tests/browser/*.test.mjs >/dev/null 2>&1; then \
	  SITE_BINARY=$(CURDIR)/build/release/site node --test --test-concurrency=1 tests/browser/; fi

# The request fuzzer (clang, ASan, UBSan) from its kept corpus; a crash or sanitizer report fails.
FUZZ_SECONDS ?= 60
fuzz: setup
	tests/fuzz/run.sh $(FUZZ_SECONDS)

test: test-unit test-debug test-client test-e2e test-browser fuzz

demo: build
	node tests/e2e/fixtures/demo.mjs $(CURDIR)/build/release/site

clean:
	rm -rf build
