# Top-level driver. `make run` and `make test` work on a fresh Debian 12
# machine: both install what is missing first.

FUZZ_SECONDS ?= 30
JOBS ?= $(shell nproc)
ARGS ?=
CMAKE ?= cmake
CTEST ?= ctest
# A stage whose filter matches nothing must fail, not pass with
# "No tests were found".
CTEST_FLAGS := --output-on-failure --no-tests=error
# ctest's parallelism in slots: a CPU-bound test takes as many slots as one
# CPU has (VESK_CTEST_SLOTS_PER_CPU in tests/CMakeLists.txt), a waiting
# end-to-end test one.
CTEST_SLOTS_PER_CPU := 3
CTEST_SLOTS := $(shell expr $(CTEST_SLOTS_PER_CPU) \* $(JOBS))

SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1

.PHONY: all deps build run run-config test build-main test-main build-bench build-asan run-asan test-asan \
	build-tsan run-tsan test-tsan build-fuzz run-fuzz test-fuzz bench clean

all: build

deps:
	./scripts/install-deps.sh

# The plain tree: veskserver, its tests and the benchmark programs, which are
# built here so that a change cannot break them unseen (and their reporting
# is tested here); `make bench` runs them from a Release tree of their own.
# `make test` builds the benchmark programs after the plain tests, which do
# not need them.
# Every tree is built with clang: it compiles the test code, most of what a
# tree builds, in less than half GCC's time (a unity file of the SDT engine's
# tests: 6.6-7.3 s against 15-18.5 s), and the sanitizer and fuzz trees need
# it anyway. scripts/install-deps.sh installs it.
CLANG := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
CONFIGURE_MAIN = $(CMAKE) -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CLANG) \
	-DVESK_CTEST_SLOTS_PER_CPU=$(CTEST_SLOTS_PER_CPU)

build: deps
	$(CONFIGURE_MAIN)
	$(CMAKE) --build build -j $(JOBS)

# `make run` and `make run-config` configure the tree only when it has none
# yet: from then on ninja re-runs cmake by itself whenever a CMakeLists.txt
# changes, and a configure on every start cost seconds before --help.
build/build.ninja: | deps
	$(CONFIGURE_MAIN)

# Only the program: `make run` has no use for the tests.
run: deps build/build.ninja
	$(CMAKE) --build build -j $(JOBS) --target veskserver
	./build/veskserver $(ARGS)

# veskconfig needs a graphical session; run it as the user who runs the server.
run-config: deps build/build.ninja
	$(CMAKE) --build build -j $(JOBS) --target veskconfig
	./build/veskconfig

# Each stage's build and test seconds go to STAGE_TIMES; `make test` prints
# them as a table at its end (and a failing stage prints the table so far).
STAGE_TIMES ?= $(CURDIR)/build/stage-times.txt
TIMED = $(CURDIR)/tools/timed-stage.sh $(STAGE_TIMES)

# The stages' builds run one after another in a builder beside the earlier
# stages' tests, at idle priority, so that the CPU the waiting tests leave
# is used (tools/test-pipeline.sh); the tests run one stage at a time.
test: deps
	@rm -f $(STAGE_TIMES)
	MAKE="$(MAKE)" STAGE_TIMES="$(STAGE_TIMES)" ./tools/test-pipeline.sh build/pipeline build-main \
	    "bench:build-bench asan:build-asan tsan:build-tsan fuzz:build-fuzz" \
	    "test-main run-asan:asan run-tsan:tsan run-fuzz:fuzz"
	@echo "make test: all stages passed"

build-main:
	$(TIMED) plain build $(CONFIGURE_MAIN)
	$(TIMED) plain build $(CMAKE) --build build -j $(JOBS) --target vesk_tests

test-main:
	cd build && $(TIMED) plain test $(CTEST) $(CTEST_FLAGS) -j $(CTEST_SLOTS)

build-bench:
	$(TIMED) bench build $(CMAKE) --build build -j $(JOBS)

# The sanitizer tree compiles the code under test at -O1, keeping asserts
# and the lock-rank check (no NDEBUG); test code stays at -O0 (tests/).
# At -O0 the sanitized server and stack nodes were so slow that on two
# loaded cores the flood test never filled the server's table and waited out
# its 90 s bound for the line, and the suite took 538 s; at -O1 it took
# 335 s, for 52 s more of build (322 to 374 s).
ASAN_DEBUG_FLAGS := -g -O1
build-asan:
	$(TIMED) asan build $(CMAKE) -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_BUILD_BENCH=OFF \
	    "-DCMAKE_CXX_FLAGS_DEBUG=$(ASAN_DEBUG_FLAGS)" $(CLANG) \
	    -DVESK_CTEST_SLOTS_PER_CPU=$(CTEST_SLOTS_PER_CPU)
	$(TIMED) asan build $(CMAKE) --build build-asan -j $(JOBS) --target vesk_tests

run-asan:
	cd build-asan && $(TIMED) asan test $(CTEST) $(CTEST_FLAGS) -j $(CTEST_SLOTS)

test-asan: build-asan
	$(MAKE) --no-print-directory run-asan

# ThreadSanitizer over the Qt-free libraries' tests (vesk_tests holds no test
# that links Qt, so neither Qt-side library nor veskserver is built); later
# stack libraries add their labels here.
TSAN_LABELS ?= acn_base|acn_sockets|platform|acn_discovery|acn_sdt|acn_dmp|acn_component
build-tsan:
	$(TIMED) tsan build $(CMAKE) -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TSAN=ON -DVESK_BUILD_BENCH=OFF \
	    $(CLANG) \
	    -DVESK_CTEST_SLOTS_PER_CPU=$(CTEST_SLOTS_PER_CPU)
	$(TIMED) tsan build $(CMAKE) --build build-tsan -j $(JOBS) --target vesk_tests

run-tsan:
	cd build-tsan && $(TIMED) tsan test $(CTEST) $(CTEST_FLAGS) -j $(CTEST_SLOTS) -L '$(TSAN_LABELS)'

test-tsan: build-tsan
	$(MAKE) --no-print-directory run-tsan

# The fuzz targets and the code they reach at -O1 instead of -O2 (NDEBUG
# as before): under ASan, UBSan and coverage instrumentation -O2 cost a
# sixth more build time (198 s against 166 s on two cores), and the targets
# ran no slower at -O1 (as many inputs or more in the same seconds).
FUZZ_FLAGS := -O1 -g -DNDEBUG
build-fuzz:
	$(TIMED) fuzz build $(CMAKE) -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(FUZZ_FLAGS)" $(CLANG) \
	    -DVESK_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
	$(TIMED) fuzz build $(CMAKE) --build build-fuzz -j $(JOBS) --target vesk_fuzzers

run-fuzz:
	$(TIMED) fuzz test ./tools/run-fuzzers.sh build-fuzz fuzz/corpus $(FUZZ_SECONDS) $(JOBS)

test-fuzz: build-fuzz
	$(MAKE) --no-print-directory run-fuzz

bench: deps
	$(CMAKE) -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)
	./tools/run-benchmarks.sh build-bench

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench
