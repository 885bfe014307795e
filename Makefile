# Thin front door: the work is done by scripts/ and CMake.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: all setup configure build run test bench clean

all: build

setup:
	scripts/setup

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR)

# The assistant multicasts on every interface; see README for running it isolated.
run: setup
	$(MAKE) build
	$(BUILD_DIR)/zephal-assistant $(ARGS)

test: setup
	$(MAKE) build
	cd $(BUILD_DIR) && ctest --output-on-failure -j2 --timeout 600

bench: setup
	$(MAKE) build
	bench/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
