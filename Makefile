# Each target does its own set-up: scripts/setup installs what is missing, then the
# build runs. BUILD_DIR, JOBS and PREFIX may be overridden (DESTDIR stages an install).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# Where `make install` puts Dravo for this user.
PREFIX ?= $(HOME)/.local
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Room for several checkouts' objects, so one build does not evict another's.
export CCACHE_MAXSIZE ?= 20G
# Tests mostly wait (a window, a notice, a sound server, a thread): a services test's CPU
# time is about a quarter of its wall time, so twice as many run side by side as there are
# jobs; those that process audio in real time take four slots each, a browser file two
# (cmake/Dravo.cmake, ui/CMakeLists.txt).
SERVICES_JOBS ?= $(shell echo $$((2 * $(JOBS))))
CTEST = ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 600

.PHONY: all setup configure build app test test-models run run-headless install uninstall dist bench clean

all: build

# The tests also need what only they use (their Python environment, npm pieces and the
# assistants' tools): `make test` and `make test-models` ask setup for it (the flag reaches setup through their prerequisites), `make run` never.
setup:
	@echo "== setting up: installing what the build needs (scripts/setup$(if $(SETUP_FLAGS), $(SETUP_FLAGS)))"
	bash scripts/setup $(SETUP_FLAGS)

test-models bench: SETUP_FLAGS = --tests
# The first window needs no local model server: when only the program is asked for,
# llama-server builds after it, in the background (scripts/setup --server-later), and
# the next build ships it. Any other goal (build, test, install, dist) waits for it.
ifneq ($(MAKECMDGOALS),)
ifeq ($(filter-out app run run-headless,$(MAKECMDGOALS)),)
SETUP_FLAGS = --server-later
endif
endif
LLAMA_PLACED = $(BUILD_DIR)/app/llama-runtime/linux-x86_64/llama-server
# Said after a build without it: where its background build stands.
LLAMA_NOTE = [ -x $(LLAMA_PLACED) ] || echo "== local models are unavailable in this build: llama-server is not built \
yet (its background build's log .deps/llama-server-build.log ends: $$(tail -n1 .deps/llama-server-build.log 2>/dev/null)); \
the next make app or make run ships it once it is done"

configure: setup
	@echo "== configuring $(BUILD_DIR)"
	cmake -S . -B $(BUILD_DIR) -G Ninja

# Everything: the program, the tests, the benchmarks and their fixtures.
build: configure
	@echo "== building everything in $(BUILD_DIR) with $(JOBS) jobs"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target all benchmarks

# The program alone, with what it needs at run time (its web interface, its
# application module, the local inference server), and no test or benchmark.
app: configure
	@echo "== building dravo-app in $(BUILD_DIR) with $(JOBS) jobs"
	cmake --build $(BUILD_DIR) -j $(JOBS) --target dravo-app
	@$(LLAMA_NOTE)

# The real models the tests run on (scripts/test-models): asked of the model hub by
# name, else made from the closest model it serves; cached outside the repository.
test-models: setup
	bash scripts/test-models $(BUILD_DIR)

# What the services tests need (everything but the programs of the tests without
# services: target `before_unit_tests`) is built while setup fetches what only the tests use
# (mostly downloads) and the real models are made beside it at the lowest priority, so
# they take what the build leaves of the processors (once it is built, they go on at
# normal priority where the system allows it); the second test-model run finds them
# made and prints its report. Then the tests labelled "services", side by side, each
# inside scripts/with-services of its own (private D-Bus, Xvfb, PulseAudio, Secret
# Service, system bus): they mostly wait, and those that keep pace with audio are
# sensitive to what else runs, so beside them runs only work at idle priority, in the
# processor time they leave (scripts/beside-services): the rest of the build, the tests
# that only compute (the real models on speech, no deadline) and the benchmarks' build.
# That work starts as soon as the build above is done, so the processors the model
# step's last, single-threaded part leaves idle (a minute on 2 cores) go to it; the tests
# that only compute wait for the models, and for the second test-model run, which takes
# READY away while it looks again. What is left when the services tests end goes
# on at normal priority. Then the other
# tests, two a job (most wait on a thread, a file or a page; a browser file takes two
# slots), once their programs are built. A run that failed ends with the failed tests'
# names and why (scripts/failed-tests), since ctest's own list scrolls away.
test: configure
	bash scripts/format --check
	@echo "== building the program and the services tests in $(BUILD_DIR) with $(JOBS) jobs, while scripts/setup --tests fetches what only the tests use and scripts/test-models makes the real models ($(BUILD_DIR)/setup-tests.log)"
	@mkdir -p $(BUILD_DIR); rm -f $(BUILD_DIR)/services-done $(BUILD_DIR)/unit-tests-built $(BUILD_DIR)/models-ready; \
	  { bash scripts/setup --tests && nice -n 19 bash scripts/test-models $(BUILD_DIR); } \
	  >$(BUILD_DIR)/setup-tests.log 2>&1 & setup=$$!; \
	  beside=""; trap 'kill $$setup $$beside 2>/dev/null; exit 130' INT TERM; \
	  if cmake --build $(BUILD_DIR) -j $(JOBS) --target before_unit_tests; then \
	    echo "== beside the rest of the model step, then beside the services tests, at idle priority: the other tests' build, the tests that only compute and the benchmarks' build ($(BUILD_DIR)/beside-services.log)"; \
	    bash scripts/beside-services $(BUILD_DIR) $(JOBS) $(BUILD_DIR)/services-done $(BUILD_DIR)/unit-tests-built \
	      $(BUILD_DIR)/models-ready >$(BUILD_DIR)/beside-services.log 2>&1 & beside=$$!; \
	  fi; \
	  while kill -0 $$setup 2>/dev/null && bash scripts/raise-priority $$setup 2>/dev/null; do sleep 5; done; \
	  if ! wait $$setup; then cat $(BUILD_DIR)/setup-tests.log >&2; [ -z "$$beside" ] || kill $$beside; exit 1; fi; \
	  [ -n "$$beside" ] || exit 1; \
	  bash scripts/test-models $(BUILD_DIR) || { kill $$beside; exit 1; }; \
	  touch $(BUILD_DIR)/models-ready; echo "== what the tests use is ready"; \
	  echo "== the services tests, with the work above beside them at idle priority"; \
	  $(CTEST) -j $(SERVICES_JOBS) -L services --no-tests=ignore --output-junit services-tests.xml; tested=$$?; touch $(BUILD_DIR)/services-done; \
	  while [ ! -e $(BUILD_DIR)/unit-tests-built ] && kill -0 $$beside 2>/dev/null; do sleep 1; done; \
	  unit=1; if [ -e $(BUILD_DIR)/unit-tests-built ]; then \
	    echo "== the tests without services"; $(CTEST) -j $(SERVICES_JOBS) -LE 'services|compute' --output-junit unit-tests.xml; unit=$$?; fi; \
	  if ! wait $$beside; then cat $(BUILD_DIR)/beside-services.log >&2; \
	    echo "== the other tests' build or a test that only computes failed, or the benchmarks did not build (above)" >&2; exit 1; fi; \
	  echo "== beside the services tests, the tests that only compute: $$(grep -E '^[0-9]+% tests passed' $(BUILD_DIR)/beside-services.log | tail -n1); the benchmarks are built"; \
	  [ $$unit -eq 0 ] || python3 scripts/failed-tests $(BUILD_DIR)/unit-tests.xml "the tests without services that failed" >&2; \
	  [ $$tested -eq 0 ] || python3 scripts/failed-tests $(BUILD_DIR)/services-tests.xml "the services tests that failed" >&2; \
	  [ $$tested -eq 0 ] && [ $$unit -eq 0 ]

# Needs an X display; without one it says so and, on a terminal, offers run-headless.
run: app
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
run-headless: app
	@mkdir -p $(BUILD_DIR)/screenshots
	bash scripts/with-services bash -c '\
	  log=$$(mktemp); $(BUILD_DIR)/app/dravo-app 2>"$$log" & app=$$!; \
	  for i in $$(seq 300); do grep -q "page loaded.*\"main\"" "$$log" && break; sleep 0.1; done; \
	  id=$$(timeout 30 xdotool search --sync --onlyvisible --name "^Dravo( · .*)?$$" | head -n1); \
	  [ -n "$$id" ] || { cat "$$log" >&2; echo "run-headless: the main window did not appear" >&2; kill $$app; exit 1; }; \
	  sleep 1; import -window "$$id" $(BUILD_DIR)/screenshots/main-window.png; \
	  kill -TERM $$app; wait $$app; rm -f "$$log"; \
	  echo "run-headless: saved $(BUILD_DIR)/screenshots/main-window.png"'

# The program and its runtime files in $(PREFIX)/lib/dravo/, the launcher
# $(PREFIX)/bin/dravo-app, the desktop file and the icon under $(PREFIX)/share/; an
# existing launch-at-login entry is pointed at the installed program.
install: app
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Removes everything `make install` put in place (it needs no build).
uninstall:
	cmake -DPREFIX="$(PREFIX)" -P cmake/uninstall.cmake

# The release for the updater in $(BUILD_DIR)/dist: the installed folder packed as
# dravo-{version}-linux-x86_64.tar.gz, its .minisig (DIST_KEY, by default the build's own
# key) and latest.json offering it at DIST_URL (DIST_NOTES: a release-notes file).
dist: app
	cmake -DBUILD="$(abspath $(BUILD_DIR))" -DOUT="$(abspath $(BUILD_DIR))/dist" -DKEY="$(DIST_KEY)" \
	  -DURL="$(DIST_URL)" -DNOTES_FILE="$(DIST_NOTES)" -P cmake/install_dist.cmake

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf $(BUILD_DIR)
