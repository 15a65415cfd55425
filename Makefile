# Set-up, build and test wrappers around CMake.
#   make demo   installs what is missing (as root), builds in Release, runs the main job
#   make test   installs what is missing (as root), builds, runs every test through ctest,
#               then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
#               then every fuzz target for FUZZ_SECONDS from its seed corpus
#   make test-sanitize   only the sanitizer build and its tests
#   make fuzz-smoke      only the fuzz targets' bounded runs
#   make format          applies the tree's one C/C++ style (.clang-format)
#   make bench           builds the benchmarks and the tool in Release, makes the page set
#                        (scripts/bench_pages.sh), prints the library's tables against libtiff
#                        (BENCH_ARGS passes Google Benchmark options, e.g. --benchmark_filter=p01),
#                        then the tool against the peers' tools as whole processes
#                        (scripts/bench_tools.sh; BENCH_TOOLS=0 leaves that out)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
SANITIZE_BUILD ?= $(BUILD)-asan
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 30
FUZZ_PARALLEL ?= 2
BENCH_BUILD ?= $(BUILD)-bench
BENCH_ARGS ?=
BENCH_TOOLS ?= 1
# Under the sanitizers the heavy corpus interop tests take a reduced set of
# pages (tests read QFAX_TEST_REDUCED); every other test runs in full. That
# run also decodes with the plain build of the line decoders
# (QFAX_TEST_PLAIN_DECODERS), the Release run with the processor's choice.
SANITIZE_ENV := QFAX_TEST_REDUCED=1 QFAX_TEST_PLAIN_DECODERS=1 \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

DEB_PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
	libtiff-dev libtiff-tools libspng-dev libcli11-dev netpbm ghostscript groff-base git \
	clang clang-format libclang-rt-14-dev

.PHONY: all deps build demo test test-sanitize fuzz-build fuzz-smoke bench format clean

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages (run as root to install): $$missing"; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./scripts/demo.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory fuzz-smoke

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DQFAX_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQFAX_FUZZ=ON -DQFAX_TESTS=OFF -DQFAX_CLI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz-smoke: fuzz-build
	./fuzz/run_smoke.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQFAX_BENCH=ON -DQFAX_TESTS=OFF \
	  -DQFAX_CLI=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target qfax_bench qfax_proc_bench qfax_cli
	./scripts/bench_pages.sh $(BENCH_BUILD)/pages || true
	$(BENCH_BUILD)/bench/qfax_bench $(BENCH_ARGS)
	@if [ "$(BENCH_TOOLS)" != 0 ]; then JOBS=$(JOBS) ./scripts/bench_tools.sh $(BENCH_BUILD); fi

format:
	./scripts/check_format.sh --fix

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
