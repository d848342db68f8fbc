# Convenience front end over CMake. BUILD selects the build folder,
# CMAKE_FLAGS passes extra settings (CI adds -DZX_WERROR=ON, the sanitizers).
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo clean

all: build

build:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./examples/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
