# Each target does its own set-up: scripts/setup installs what is missing, then the
# build runs. BUILD_DIR and JOBS may be overridden.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Room for several checkouts' objects, so one build does not evict another's.
export CCACHE_MAXSIZE ?= 20G
CTEST = ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600 -j $(JOBS)

.PHONY: all setup configure build test run run-headless bench clean

all: build

setup:
	bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Tests that need no services run as they are; those labelled "services" run
# inside scripts/with-services (private D-Bus, Xvfb, PulseAudio, Secret Service, system bus),
# one at a time, since they share the one sound server, display and key ring.
test: build
	$(CTEST) -LE services
	bash scripts/with-services --system-bus $(CTEST) -L services -j 1 --no-tests=ignore

# Needs an X display; without one it says so and, on a terminal, offers run-headless.
run: build
	@if [ -z "$$DISPLAY" ]; then \
	  echo "make run: no X display (DISPLAY is unset); 'make run-headless' runs Dravo on a private display and saves a screenshot"; \
	  if [ -t 0 ] && [ -t 1 ]; then \
	    printf 'Run make run-headless now? [y/N] '; read answer; \
	    case "$$answer" in y|Y|yes) exec $(MAKE) --no-print-directory run-headless;; esac; \
	  fi; \
	  exit 1; \
	fi
	$(BUILD_DIR)/app/dravo-app

# Dravo on a private display (scripts/with-services): waits for the main window, saves
# $(BUILD_DIR)/screenshots/main-window.png and quits.
run-headless: build
	@mkdir -p $(BUILD_DIR)/screenshots
	bash scripts/with-services bash -c '\
	  log=$$(mktemp); $(BUILD_DIR)/app/dravo-app 2>"$$log" & app=$$!; \
	  for i in $$(seq 300); do grep -q "page loaded.*\"main\"" "$$log" && break; sleep 0.1; done; \
	  id=$$(timeout 30 xdotool search --sync --onlyvisible --name "^Dravo( · .*)?$$" | head -n1); \
	  [ -n "$$id" ] || { cat "$$log" >&2; echo "run-headless: the main window did not appear" >&2; kill $$app; exit 1; }; \
	  sleep 1; import -window "$$id" $(BUILD_DIR)/screenshots/main-window.png; \
	  kill -TERM $$app; wait $$app; rm -f "$$log"; \
	  echo "run-headless: saved $(BUILD_DIR)/screenshots/main-window.png"'

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD_DIR)
