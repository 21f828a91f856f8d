# The two set-up commands for a fresh machine: `make demo` and `make test`.
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# `make install`: PREFIX (default: the build's CMAKE_INSTALL_PREFIX, /usr/local)
# and DESTDIR (a staging root) as usual.
PREFIX     ?=
DESTDIR    ?=
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all bootstrap configure build install test demo bench check-asan check-tsan fuzz format tidy clean

all: build

bootstrap:
	@scripts/bootstrap

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

configure: bootstrap $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip $(if $(PREFIX),--prefix "$(PREFIX)")

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	@scripts/demo $(BUILD)

bench: configure
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLAXO_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	@scripts/run-benchmarks $(BUILD)-bench

check-asan: bootstrap
	cmake -S . -B $(BUILD)-asan -G Ninja -DKLAXO_SANITIZE=address -DKLAXO_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) --timeout 900

check-tsan: bootstrap
	cmake -S . -B $(BUILD)-tsan -G Ninja -DKLAXO_SANITIZE=thread -DKLAXO_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD)-tsan -j $(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j $(JOBS) --timeout 900

# The libFuzzer targets of fuzz/, built with clang, ASan and UBSan (only the
# libraries and the targets), each run for FUZZ_SECONDS; fails on a crash.
fuzz: bootstrap
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKLAXO_FUZZ=ON \
	  -DKLAXO_BUILD_TESTS=OFF -DKLAXO_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target klaxo_fuzzers
	@scripts/run-fuzzers $(BUILD)-fuzz $(FUZZ_SECONDS)

format:
	find src host tests bench tools fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

tidy: build
	find src host -name '*.cpp' | xargs clang-tidy -p $(BUILD) --quiet

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
