# Thin front door: the work is done by scripts/ and CMake.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: all setup configure build run test test-sanitize bench clean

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
	$(MAKE) test-sanitize

# The unit tests once more, built with AddressSanitizer and UBSan.
test-sanitize:
	@test -f $(BUILD_DIR)-asan/build.ninja || cmake -S . -B $(BUILD_DIR)-asan -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DZA_SANITIZE=ON -DZA_BUILD_BENCH=OFF -DZA_BUILD_INTEGRATION=OFF
	cmake --build $(BUILD_DIR)-asan --target unit_tests
	cd $(BUILD_DIR)-asan && ctest --output-on-failure -j2 --timeout 600 -L unit

bench: setup
	$(MAKE) build
	bench/run $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan
