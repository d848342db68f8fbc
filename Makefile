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

.PHONY: all build test demo install package clean fuzz

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./examples/demo.sh $(BUILD)

# installs both programs, their manual pages and the user guide under PREFIX
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# builds the Debian package (zx81tape_VERSION_ARCH.deb) in the build folder
package: build
	cd $(BUILD) && cpack -G DEB

fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DZX_FUZZ=ON -DZX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
