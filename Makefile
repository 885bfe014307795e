# Thin front door: the work is done by scripts/ and CMake.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
ARGS ?=
FUZZ_SECONDS ?= 60
RELEASE_DIR ?= build-release
WINDOWS_DIR ?= build-windows

.PHONY: all setup configure build run test test-sanitize bench fuzz package package-test package-previous windows windows-configure test-windows windows-installer clean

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
	$(MAKE) test-windows

# The unit tests once more, built with AddressSanitizer and UBSan.
test-sanitize:
	@test -f $(BUILD_DIR)-asan/build.ninja || cmake -S . -B $(BUILD_DIR)-asan -G Ninja \
	  -DCMAKE_BUILD_TYPE=Debug -DZA_SANITIZE=ON -DZA_BUILD_BENCH=OFF -DZA_BUILD_INTEGRATION=OFF
	cmake --build $(BUILD_DIR)-asan --target unit_tests fuzz_harnesses
	cd $(BUILD_DIR)-asan && ctest --output-on-failure -j2 --timeout 600 -L 'unit|fuzz'

# Every fuzz harness for FUZZ_SECONDS each, built by clang with libFuzzer, ASan and UBSan.
fuzz: setup
	@test -f $(BUILD_DIR)-fuzz/build.ninja || CC=clang CXX=clang++ cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZA_SANITIZE=ON -DZA_FUZZ_LIBFUZZER=ON -DZA_BUILD_TESTS=OFF \
	  -DZA_BUILD_BENCH=OFF
	cmake --build $(BUILD_DIR)-fuzz --target fuzz_harnesses
	fuzz/run $(BUILD_DIR)-fuzz $(FUZZ_SECONDS)

bench: setup
	$(MAKE) build
	bench/run $(BUILD_DIR)

# The release build and its Debian package, $(RELEASE_DIR)/zephal-assistant_<version>_amd64.deb
# (cmake/package.cmake). Compiler flags as Debian's own packages use them: hardened, and with
# the source folder mapped to "." so no build path reaches the binaries. Every timestamp in the
# package is the last commit's time, so two builds of one commit are identical (TZ=UTC: ZIP
# archives store local times).
# Then $(RELEASE_DIR)/SHA256SUMS for the packages and, when built, this version's Windows setup
# and zip, signed when ZA_GPG_KEY names a gpg key (scripts/release-sums).
package: setup
	@test -f $(RELEASE_DIR)/build.ninja || { eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	  CFLAGS="$$CFLAGS $$CPPFLAGS" CXXFLAGS="$$CXXFLAGS $$CPPFLAGS" env -u SOURCE_DATE_EPOCH \
	  cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DZA_BUILD_TESTS=OFF -DZA_BUILD_FUZZ=OFF -DZA_BUILD_BENCH=OFF; }
	TZ=UTC cmake --build $(RELEASE_DIR) --target zephal_package
	cd $(RELEASE_DIR) && SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct) cpack -G DEB
	scripts/release-sums $(RELEASE_DIR) $(WINDOWS_DIR)

# The package installed into a fresh minimal Debian 12 and tried there as a user would, upgraded
# from the previous release's package, and checked by piuparts (as root; downloads a system,
# cached in $(RELEASE_DIR)/package-test/): see scripts/package-test.
package-test: package package-previous
	RELEASE_DIR=$(RELEASE_DIR) scripts/package-test

# The upgrade's starting point: this tree packaged as <version>~previous, which sorts below
# <version>, in $(RELEASE_DIR)/previous/ (flags as for package).
package-previous: setup
	@test -f $(RELEASE_DIR)/previous/build.ninja || { eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	  CFLAGS="$$CFLAGS $$CPPFLAGS" CXXFLAGS="$$CXXFLAGS $$CPPFLAGS" env -u SOURCE_DATE_EPOCH \
	  cmake -S . -B $(RELEASE_DIR)/previous -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DZA_BUILD_TESTS=OFF -DZA_BUILD_FUZZ=OFF -DZA_BUILD_BENCH=OFF \
	    -DZA_VERSION="$$(sed -n 's/^set(ZA_VERSION "\([^"]*\)".*/\1/p' CMakeLists.txt)~previous"; }
	TZ=UTC cmake --build $(RELEASE_DIR)/previous --target zephal_package
	cd $(RELEASE_DIR)/previous && SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct) cpack -G DEB

# The Windows executable, $(WINDOWS_DIR)/zephal-assistant.exe, cross-built with MinGW-w64
# (cmake/mingw-w64.cmake). The build-time tools and outputs (front end, icons, the bridge
# archive) come from the native build in $(BUILD_DIR).
windows: windows-configure
	cmake --build $(WINDOWS_DIR) --target zephal-assistant

windows-configure: setup configure
	cmake --build $(BUILD_DIR) --target resgen cptables zephal_frontend zephal_icons zephal_bridge_archive
	@test -f $(WINDOWS_DIR)/build.ninja || cmake -S . -B $(WINDOWS_DIR) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DZA_HOST_BUILD=$(abspath $(BUILD_DIR)) -DZA_BUILD_FUZZ=OFF -DZA_BUILD_BENCH=OFF

# The Windows executable and its tests (cmake/windows-tests.cmake), each program run under wine
# inside a private network namespace by tests/support/wine-run; the executable also by the
# native integration tests, against the native zephal-sim and peers.
test-windows: windows-configure
	cmake --build $(BUILD_DIR) --target integration_tests zephal-sim
	cmake --build $(WINDOWS_DIR) --target zephal-assistant windows_tests
	cd $(WINDOWS_DIR) && ctest --output-on-failure -j2 --timeout 600

# The Windows executable's installer and a plain zip of it, $(WINDOWS_DIR)/zephal-assistant-
# <version>-setup.exe and -windows-amd64.zip (cmake/windows-installer.cmake, packaging/windows/).
# Timed by the last commit, so two builds of one commit are identical. Signed with Authenticode
# when ZA_SIGN_CERT and ZA_SIGN_KEY name a certificate and key (packaging/windows/README.md).
windows-installer: windows
	SOURCE_DATE_EPOCH=$$(git log -1 --format=%ct) cmake --build $(WINDOWS_DIR) --target zephal_windows_installer

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan $(BUILD_DIR)-fuzz $(RELEASE_DIR) $(WINDOWS_DIR)
