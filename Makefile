# The two commands: `make run` and `make test`. Everything else is plumbing.
BUILD ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
SAMPLE ?= $(BUILD)/sample-volume
# Where `cmake --install` puts things; `make package` builds for /usr.
PREFIX ?= /usr/local

.PHONY: all deps configure build run test bench sanitize sanitize-address sanitize-thread package fuzz clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The main job: `tidewell scan` over the bundled sample volume (built on first use).
# Builds only the command and the helper, with the build's output in $(BUILD)/run.log.
run:
	@./scripts/run.sh $(BUILD) $(PREFIX) $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@./bench/run-all.sh $(BUILD)

# The whole test suite under AddressSanitizer with UndefinedBehaviorSanitizer, then the
# queue runtime's and the finders' tests under ThreadSanitizer. Any report fails.
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
TSAN_TESTS = test_platform test_foundation test_scan test_junk test_space test_dff test_startup
# -O1 with line tables only: half the compile time of -O2 -g, and reports still name
# the function and line.
SAN_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_BUILD_BENCH=OFF \
	-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

sanitize: sanitize-address sanitize-thread

sanitize-address: deps
	@cmake -S . -B $(BUILD)-asan $(SAN_FLAGS) -DTW_SANITIZE=address >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS)
	@cd $(BUILD)-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS)

# Only the listed test programs are built; ctest leaves out the others' placeholders.
sanitize-thread: deps
	@cmake -S . -B $(BUILD)-tsan $(SAN_FLAGS) -DTW_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target $(TSAN_TESTS)
	@cd $(BUILD)-tsan && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -E '_NOT_BUILT$$'

# A Debian package (tidewell_<version>_<arch>.deb) of everything `cmake --install`
# installs, built for /usr: in $(BUILD) when that is made for /usr already (as CI's is),
# else in $(BUILD)-package with only what the package holds, so the tests' build is never
# reconfigured or relinked by it.
PACKAGE_BUILD = $(if $(filter /usr,$(PREFIX)),$(BUILD),$(BUILD)-package)
package: deps
	@cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target package_programs
	@cd $(PACKAGE_BUILD) && cpack -G DEB >/dev/null && ls $(CURDIR)/$(PACKAGE_BUILD)/tidewell_*.deb

# libFuzzer targets for the parsers of outside input, each run FUZZ_SECONDS (default 20).
fuzz: deps
	@cmake -S . -B $(BUILD)-fuzz -DTW_FUZZ=ON $(SAN_FLAGS) \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	@./fuzz/run.sh $(BUILD)-fuzz

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-package
