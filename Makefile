# Set-up commands. `make run` and `make test` install what is missing, build and run.
BUILD_DIR ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# The compiler cache keys on paths relative to the checkout: another clone reuses its work.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps configure build run test package clean windows-deps windows windows-test

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds only the two programs that the demo runs.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kelmprog kelmprogrammer
	@bash scripts/run-demo $(BUILD_DIR)

test: build
	@bash scripts/check-layers
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The Debian package, $(BUILD_DIR)/kelmprogrammer_VERSION-REVISION_ARCH.deb (CPack).
package: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target package

# The Windows programs, cross-built with mingw-w64 (see the README's Windows section).
# windows-deps builds the Windows libraries from Debian's sources into a cache outside the clone;
# windows builds both programs and the setup program; windows-test runs their tests under wine.
WINDOWS_BUILD_DIR ?= build-windows

windows-deps:
	@bash scripts/install-deps --windows
	@bash scripts/windows-deps

windows:
	@bash scripts/install-deps --windows
	@bash scripts/windows-build $(WINDOWS_BUILD_DIR)

windows-test: windows
	@bash scripts/windows-test $(WINDOWS_BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) build-*
