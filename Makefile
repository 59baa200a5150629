# The two commands: `make run` and `make test`. Everything else is plumbing.
BUILD ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
SAMPLE ?= $(BUILD)/sample-volume

.PHONY: all deps configure build run test bench sanitize fuzz clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The main job: a scan report of the large files in the home folder.
run: build
	@./scripts/run-report.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@./bench/run-all.sh $(BUILD)

# ASan+UBSan build and test run, and ThreadSanitizer for the platform runtime.
sanitize: deps
	@cmake -S . -B $(BUILD)-asan -DTW_SANITIZE=address -DTW_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)
	@cmake -S . -B $(BUILD)-tsan -DTW_SANITIZE=thread -DTW_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target test_platform test_foundation
	@cd $(BUILD)-tsan && ctest --output-on-failure -R 'platform|foundation'

# libFuzzer targets for the parsers of outside input, each run FUZZ_SECONDS (default 20).
fuzz: deps
	@cmake -S . -B $(BUILD)-fuzz -DTW_FUZZ=ON -DTW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	@./fuzz/run.sh $(BUILD)-fuzz

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
