# Convenience front end over CMake. BUILD selects the build folder,
# CMAKE_FLAGS passes extra settings (CI adds -DZX_WERROR=ON, the sanitizers).
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# make fuzz: the libFuzzer targets (clang), each run for FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
FUZZ_TARGETS ?=
# make bench: the benchmark table, each figure the median of BENCH_RUNS runs.
BENCH_BUILD ?= build-bench
BENCH_RUNS ?= 7

.PHONY: all build test demo install package bench clean fuzz robustness repair-bench

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./examples/demo.sh $(BUILD)

# installs both programs (stripped), their manual pages and the user guide under PREFIX
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# builds the Debian package (zx81tape_VERSION_ARCH.deb) in the build folder
package: build
	cd $(BUILD) && cpack -G DEB

fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DZX_FUZZ=ON -DZX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/make_corpus.sh $(FUZZ_BUILD) $(FUZZ_BUILD)/seeds
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# times both programs against copying the same bytes (Release, -O2, its own
# build folder) and prints the table, then the microbenchmarks when built
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DZX_BENCH=ON -DZX_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/zx_bench $(BENCH_BUILD)/tapereader $(BENCH_BUILD)/tapewriter $(BENCH_RUNS)
	if [ -x $(BENCH_BUILD)/bench/micro_bench ]; then $(BENCH_BUILD)/bench/micro_bench; fi

clean:
	rm -rf $(BUILD)

# The signal conditioning bench: decodes its table of signals and writes the results into docs/conditioning.md.
robustness: build
	cmake --build $(BUILD) --target robustness -j $(JOBS)
	$(BUILD)/robustness docs/conditioning.md

# The repair bench: decodes a BASIC program's recordings with and without repair by structure and writes the results into docs/repair.md.
repair-bench: build
	cmake --build $(BUILD) --target repair_bench -j $(JOBS)
	$(BUILD)/repair_bench docs/repair.md
