# Entry points: `make run` starts the daemon on a simulated board,
# `make test` builds and runs every test, `make test-sanitize` repeats the
# tests under AddressSanitizer+UBSan and under ThreadSanitizer, `make fuzz`
# runs every fuzz target (clang) for FUZZ_SECONDS each, `make test-sim` runs
# the virtual-time scenarios (hours of appliance time each). `make soak` runs
# the fault soak (MINUTES, SEED; SANITIZE=address for the ASan+UBSan build),
# `make soak-ci` its two-minute form. `make test-prom` runs the monitoring
# kit's tests and a fleet of simulated boards watched by Prometheus.
JOBS ?= $(shell nproc)
# Every target first installs the Debian packages it needs and the machine
# lacks (tools/setup.sh; as root, else it names the command and stops).
SETUP = tools/setup.sh
CTEST_FLAGS ?= --output-on-failure -j$(JOBS)

.PHONY: all build test test-sim test-page test-prom test-sanitize test-asan test-tsan run bench bench-smoke clean fuzz fuzz-build fuzz-ci soak soak-ci cross cross-unit cross-e2e cross-test deb

all: build

build:
	$(SETUP) build
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS)

test: build
	$(SETUP) test
	cd build && ctest $(CTEST_FLAGS) -LE "sim|page|prom"

test-sim: build
	$(SETUP) sim
	cd build && ctest $(CTEST_FLAGS) -L sim

# The live status page in headless Chromium beside a running simulated board
# (about two minutes: the board must qualify first).
test-page: build
	$(SETUP) page
	cd build && ctest --output-on-failure -L page

# The rules, dashboard and metrics checks of monitoring/, and three simulated
# boards with node exporters and Prometheus on loopback (about two minutes).
test-prom: build
	$(SETUP) prom
	cd build && ctest --output-on-failure -L "monitoring|prom"

test-asan:
	$(SETUP) sanitize
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest $(CTEST_FLAGS) -LE "e2e|sim|page|prom"

test-tsan:
	$(SETUP) sanitize
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest $(CTEST_FLAGS) -LE "e2e|sim|page|prom"

test-sanitize: test-asan test-tsan

FUZZ_SECONDS ?= 60

fuzz-build:
	$(SETUP) fuzz
	CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j$(JOBS) --target fuzz_all

# Keeps new corpus entries in fuzz/corpus.
fuzz: fuzz-build
	tools/fuzz.sh $(FUZZ_SECONDS)

# CI: about 20 s each, the tree's corpus untouched.
fuzz-ci: fuzz-build
	KEEP=0 tools/fuzz.sh 20

# The board: `make cross ARCH=armhf|arm64` builds solvaned and spiWrite for
# it; `make cross-e2e ARCH=...` runs the end-to-end tests (label e2e) with
# that solvaned and spiWrite under qemu-user, the tests, the board and its
# stand-ins natively (E2E_TESTS: a ctest -R pattern to run a part only);
# `make cross-test` builds both ARM targets' unit tests and runs them under
# qemu-user, runs the end-to-end tests against both, then builds and
# inspects the armhf package;
# `make deb ARCH=armhf|arm64|amd64` builds the Debian package in build-$(ARCH).
ARCH ?= armhf
CROSS_DIR = build-$(ARCH)
CROSS_TOOLCHAIN = $(if $(filter amd64,$(ARCH)),,-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-$(ARCH).cmake)

cross:
	$(SETUP) $(if $(filter amd64,$(ARCH)),deb,cross)
	cmake -S . -B $(CROSS_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CROSS_TOOLCHAIN)
	cmake --build $(CROSS_DIR) -j$(JOBS) --target solvaned spiWrite

cross-unit: cross
	cmake --build $(CROSS_DIR) -j$(JOBS)
	cd $(CROSS_DIR) && ctest $(CTEST_FLAGS) -LE sim

QEMU_armhf = qemu-arm -L /usr/arm-linux-gnueabihf
QEMU_arm64 = qemu-aarch64 -L /usr/aarch64-linux-gnu
E2E_TESTS ?=

cross-e2e: cross
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS) --target test_e2e
	cd build && SOLVANE_E2E_DAEMON=$(abspath $(CROSS_DIR))/bin/solvaned \
	  SOLVANE_E2E_SPIWRITE=$(abspath $(CROSS_DIR))/bin/spiWrite SOLVANE_E2E_EMULATOR="$(QEMU_$(ARCH))" \
	  ctest $(CTEST_FLAGS) -L e2e $(if $(E2E_TESTS),-R '$(E2E_TESTS)')

deb: cross
	rm -f $(CROSS_DIR)/solvaned_*.deb
	cd $(CROSS_DIR) && cpack -G DEB
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS) --target test_package
	cd build && SOLVANE_DEB="$$(ls $(abspath $(CROSS_DIR))/solvaned_*_$(ARCH).deb)" SOLVANE_DEB_ARCH=$(ARCH) \
	  ctest $(CTEST_FLAGS) -L package

# arm64's end-to-end run leaves out the four long runs of the discipline
# (docs/arm-board.md), to keep CI's time.
CROSS_E2E_ARM64 = ^(BoardProgram|Faults|Panel|StartUp|RegisterCommand)\.|^Seconds\.StatusEverySecond

cross-test:
	$(MAKE) cross-unit ARCH=armhf
	$(MAKE) cross-unit ARCH=arm64
	$(MAKE) cross-e2e ARCH=armhf
	$(MAKE) cross-e2e ARCH=arm64 E2E_TESTS='$(CROSS_E2E_ARM64)'
	$(MAKE) deb ARCH=armhf

run: build
	tools/run-simulated.sh

# The fault soak (docs/soak.md). Under ASan a small quarantine for freed
# memory lets the resident memory level off, so the soak's memory check
# looks at the daemon rather than at ASan.
MINUTES ?= 15
SEED ?= 1
SOAK_BUILD := $(if $(filter address,$(SANITIZE)),build-asan,$(if $(filter thread,$(SANITIZE)),build-tsan,build))
SOAK_TYPE := $(if $(SANITIZE),Debug,RelWithDebInfo)

soak:
	$(SETUP) soak
	cmake -S . -B $(SOAK_BUILD) -DCMAKE_BUILD_TYPE=$(SOAK_TYPE) -DSANITIZE=$(SANITIZE)
	cmake --build $(SOAK_BUILD) -j$(JOBS) --target solvane-soak
	ASAN_OPTIONS=$${ASAN_OPTIONS:-quarantine_size_mb=8} \
	  $(SOAK_BUILD)/bin/solvane-soak --minutes $(MINUTES) --seed $(SEED)

soak-ci:
	$(SETUP) soak
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS) --target solvane-soak
	build/bin/solvane-soak --short --minutes 2 --seed $(SEED)

clean:
	rm -rf build build-asan build-tsan build-fuzz build-armhf build-arm64 build-amd64

# The daemon's per-second cost with and without its savings, side by side
# (docs/performance.md). BENCH_SECONDS per daemon, default 120.
bench:
	$(SETUP) bench
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j$(JOBS) --target solvaned solvaned-baseline solvane-board spiWrite
	BENCH_SECONDS=$(BENCH_SECONDS) BENCH_WARMUP=$(BENCH_WARMUP) tools/bench.sh

# CI: the benchmark runs at all (10 s per daemon); its figures are not checked.
bench-smoke:
	$(MAKE) bench BENCH_SECONDS=10 BENCH_WARMUP=5
