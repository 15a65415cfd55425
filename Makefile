# Set-up, build and test wrappers around CMake.
#   make demo   installs what the library and the tool need (as root), builds just those in
#               Release and runs the main job
#   make test   installs what the tests need as well (as root), builds, runs every test through
#               ctest, then the Python package's tests, then the same tests built with
#               AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz target for
#               FUZZ_SECONDS from its seed corpus; it goes through all stages even when one
#               fails, and ends
#               with a summary: the counts, every skipped test with its reason, what it
#               installed, and the closing line "total: N passed, N failed, N skipped"
#   make test-windows    installs the mingw-w64 cross compiler and wine (as root; this adds the
#                        i386 architecture to dpkg), cross-builds the Windows DLLs, checks their
#                        tables and loads them under wine; make test leaves it out unless the
#                        cross compiler is installed
#   make windows-deps    only the installing part of test-windows
#   make test-sanitize   only the sanitizer build and its tests
#   make fuzz-smoke      only the fuzz targets' bounded runs
#   make python          builds the Python package (qfax) and installs it into Debian's python3
#   make test-python     only the Python package's build and its pytest suite
#   make format          applies the tree's one C/C++ style (.clang-format)
#   make bench           builds the benchmarks and the tool in Release, makes the page set
#                        (scripts/bench_pages.sh), prints the library's tables against libtiff
#                        (BENCH_ARGS passes Google Benchmark options, e.g. --benchmark_filter=p01),
#                        then the tool against the peers' tools as whole processes
#                        (scripts/bench_tools.sh; BENCH_TOOLS=0 leaves that out) and its
#                        document jobs against libtiff's tools (scripts/bench_documents.sh),
#                        then the Python package against Pillow (BENCH_PYTHON=0 leaves that out)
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
BENCH_PYTHON ?= 1
# Debian's python3, which Debian's numpy, pybind11 and pytest serve (not a
# python3 that comes first on PATH).
PYTHON ?= /usr/bin/python3
PYTHON_BUILD ?= $(BUILD)-python
# Under the sanitizers the heavy corpus interop tests take a reduced set of
# pages (tests read QFAX_TEST_REDUCED); every other test runs in full. That
# run also decodes with the plain build of the line decoders
# (QFAX_TEST_PLAIN_DECODERS), the Release run with the processor's choice.
SANITIZE_ENV := QFAX_TEST_REDUCED=1 QFAX_TEST_PLAIN_DECODERS=1 \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The Python package's (make python, test-python); make demo leaves them out.
PYTHON_PACKAGES := python3-dev pybind11-dev python3-numpy python3-pytest python3-pil

# The Debian packages of everything here; make demo installs them less
# TEST_ONLY_PACKAGES, what only the tests and the benchmarks use (the test
# frameworks, the peers' tools (qpdf, poppler's and mupdf's for PDFs among
# them), clang for the fuzz targets, the benchmark library, groff for the
# benchmarks' pages).
DEB_PACKAGES := cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
	libtiff-dev libdeflate-dev libtiff-tools libspng-dev libcli11-dev netpbm ghostscript groff-base git \
	clang clang-format libclang-rt-14-dev \
	libqpdf-dev qpdf poppler-utils mupdf-tools $(PYTHON_PACKAGES)
TEST_ONLY_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev libtiff-tools netpbm \
	ghostscript groff-base clang clang-format libclang-rt-14-dev qpdf poppler-utils mupdf-tools
DEMO_PACKAGES := $(filter-out $(TEST_ONLY_PACKAGES) $(PYTHON_PACKAGES),$(DEB_PACKAGES))

# What make test installed, for its summary; the results of each stage.
INSTALL_RECORD := $(abspath $(BUILD))/installed-packages.txt
APT_LOG := $(abspath $(BUILD))/apt.log
RELEASE_RESULTS := $(abspath $(BUILD))/ctest-results.xml
SANITIZE_RESULTS := $(abspath $(SANITIZE_BUILD))/ctest-results.xml
PYTHON_RESULTS := $(abspath $(PYTHON_BUILD))/ctest-results.xml

.PHONY: all deps deps-demo build demo test test-release test-sanitize fuzz-build fuzz-smoke \
	test-windows windows-deps python python-build test-python bench format clean

all: build

# Installs the packages of $(1) that are missing (as root), and notes them in
# INSTALL_RECORD; apt's own output goes to APT_LOG, shown when it fails.
define install_packages
@missing=$$(for p in $(1); do \
  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
done); \
if [ -n "$$missing" ]; then \
  if [ "$$(id -u)" = 0 ]; then \
    echo "installing (Debian packages, with what they need):" $$missing; \
    mkdir -p $(dir $(APT_LOG)); \
    if apt-get update >$(APT_LOG) 2>&1 && \
       DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing >>$(APT_LOG) 2>&1; then \
      count=$$(grep -c '^Setting up ' $(APT_LOG)); \
      echo "installed $$count packages (apt's output: $(APT_LOG))"; \
      echo "$$(echo $$missing) ($$count packages in all)" >>$(INSTALL_RECORD); \
    else \
      tail -20 $(APT_LOG); echo "could not install them (apt's output: $(APT_LOG))"; exit 1; \
    fi; \
  else \
    echo "missing Debian packages (run as root to install them):" $$missing; exit 1; \
  fi; \
fi
endef

deps:
	$(call install_packages,$(DEB_PACKAGES))

deps-demo:
	$(call install_packages,$(DEMO_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQFAX_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The library and the tool alone; a build folder that has the tests keeps them.
demo: deps-demo
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release \
	  $$([ -f $(BUILD)/CMakeCache.txt ] || echo -DQFAX_TESTS=OFF) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target qfax_cli
	./scripts/demo.sh $(BUILD)

test:
	@rm -f $(INSTALL_RECORD) $(RELEASE_RESULTS) $(SANITIZE_RESULTS) $(PYTHON_RESULTS)
	@rm -rf $(FUZZ_BUILD)/smoke
	@$(MAKE) --no-print-directory deps
	@status=0; \
	$(MAKE) --no-print-directory test-release || status=1; \
	$(MAKE) --no-print-directory test-python || status=1; \
	$(MAKE) --no-print-directory test-sanitize || status=1; \
	$(MAKE) --no-print-directory fuzz-smoke || status=1; \
	sh tests/support/test_summary.sh --ctest "Release build" $(RELEASE_RESULTS) \
	  --ctest "Python package" $(PYTHON_RESULTS) \
	  --ctest "Sanitizer build" $(SANITIZE_RESULTS) \
	  --fuzz "Fuzz smoke ($(FUZZ_SECONDS) s a target)" $(FUZZ_BUILD)/smoke \
	  --installed $(INSTALL_RECORD) --shared-corpus $(abspath ../shared/corpus) || status=1; \
	exit $$status

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --output-junit $(RELEASE_RESULTS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DQFAX_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) \
	  --output-junit $(SANITIZE_RESULTS)

# The package needs the tool's document reading (QFAX_CLI) and no tests of
# the C++ build.
python-build: deps
	cmake -S . -B $(PYTHON_BUILD) -DCMAKE_BUILD_TYPE=Release -DQFAX_TESTS=OFF -DQFAX_CLI=ON \
	  -DQFAX_PYTHON=ON -DPython_EXECUTABLE=$(PYTHON) $(CMAKE_FLAGS)
	cmake --build $(PYTHON_BUILD) -j $(JOBS) --target qfax_python

python: python-build
	cmake --install $(PYTHON_BUILD) --component python
	cd / && $(PYTHON) -c "import qfax; print('qfax installed in', qfax.__path__[0])"

test-python: python-build
	ctest --test-dir $(PYTHON_BUILD)/python --output-on-failure --output-junit $(PYTHON_RESULTS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQFAX_FUZZ=ON -DQFAX_TESTS=OFF -DQFAX_CLI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz-smoke: fuzz-build
	./fuzz/run_smoke.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

windows-deps: deps-demo
	bash windows/check_dlls.sh --install

# The same cross build folder as the check that ctest runs in $(BUILD).
test-windows: windows-deps
	@QFAX_WIN_JOBS=$(JOBS) bash windows/check_dlls.sh $(BUILD)/windows-cross; status=$$?; \
	if [ $$status = 77 ]; then echo "make test-windows: the check could not run in full (above)"; fi; \
	exit $$status

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DQFAX_BENCH=ON -DQFAX_TESTS=OFF \
	  -DQFAX_CLI=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target qfax_bench qfax_proc_bench qfax_cli
	./scripts/bench_pages.sh $(BENCH_BUILD)/pages || true
	$(BENCH_BUILD)/bench/qfax_bench $(BENCH_ARGS)
	@if [ "$(BENCH_TOOLS)" != 0 ]; then JOBS=$(JOBS) ./scripts/bench_tools.sh $(BENCH_BUILD); fi
	@if [ "$(BENCH_TOOLS)" != 0 ]; then ./scripts/bench_documents.sh $(BENCH_BUILD); fi
	@if [ "$(BENCH_PYTHON)" != 0 ]; then $(MAKE) --no-print-directory python-build && \
	  PYTHONPATH=$(PYTHON_BUILD)/python $(PYTHON) python/bench/decode_speed.py; fi

format:
	./scripts/check_format.sh --fix

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(PYTHON_BUILD)
