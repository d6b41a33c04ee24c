# Each target does its own set-up: scripts/setup installs what is missing, then the
# build runs. BUILD_DIR and JOBS may be overridden.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CTEST = ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all setup configure build test run bench clean

all: build

setup:
	bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Tests that need no services run as they are; those labelled "services" run
# inside scripts/with-services (private D-Bus, Xvfb, PulseAudio, Secret Service),
# one at a time, since they share the one sound server, display and key ring.
test: build
	$(CTEST) -LE services
	bash scripts/with-services $(CTEST) -L services -j 1 --no-tests=ignore

run: build
	$(BUILD_DIR)/app/dravo-app

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD_DIR)
